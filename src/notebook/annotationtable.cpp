#include "annotationtable.h"

#include "showntext.h"
#include "tablecolumns.h"
#include "tablereport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A value is printed as the text it is, never as markup, and whole: it is
// what the user wrote or a file holds. Its line breaks stay line breaks.
// Where it holds right-to-left text, each paragraph is a block that takes
// its direction from its first letter, as the print lays it out (a page's
// cell is one paragraph to a browser).
QString htmlCell(const QString &text)
{
    const bool rightToLeft = std::any_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Direction direction = c.direction();
        return direction == QChar::DirR || direction == QChar::DirAL;
    });
    if (!rightToLeft)
        return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    QString blocks;
    for (const QString &paragraph : text.split(QLatin1Char('\n')))
        blocks += QStringLiteral("<div dir='auto'>%1</div>")
                      .arg(paragraph.isEmpty() ? QStringLiteral("<br/>") : paragraph.toHtmlEscaped());
    return blocks;
}

// A gobject document is for the viewer, not for a reader, and megabytes
// long: a long one shows its beginning and length, and where it is whole;
// one without gobjects says nothing.
QString shownCell(const QString &text, bool machineText)
{
    if (!machineText)
        return text;
    if (AnnotationTable::isEmptyDocument(text))
        return QString();
    if (!safeinput::isCut(text))
        return text;
    return safeinput::beginning(text) +
           QCoreApplication::translate("AnnotationTable", "… (%L1 characters: Save as CSV writes them all)")
               .arg(text.size());
}

QString csvCell(const QString &text)
{
    QString cell = AnnotationTable::inert(text);
    const bool quote = cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
                       cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'));
    if (!quote)
        return cell;
    cell.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

// A header cell says its column's share of the page, where percents are
// given; a cell of long text reads from the left.
QString htmlRow(const QStringList &cells, bool header, const QList<int> &percents, const QList<bool> &longText)
{
    QString row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (header)
            row += percents.isEmpty() ? QStringLiteral("<th>") : QStringLiteral("<th width='%1%'>").arg(percents.value(i));
        else
            row += longText.value(i) ? QLatin1String("<td class='text'>") : QLatin1String("<td>");
        row += cells.at(i) + (header ? QLatin1String("</th>") : QLatin1String("</td>"));
    }
    return row;
}

QString htmlPage(const QString &headerRow, const QStringList &rows, bool fullWidth)
{
    QString page = QStringLiteral("<html><head><style type='text/css'>"
                                  "th { text-align: center; padding: 0.2em; } "
                                  "td { text-align: center; padding: 0.2em; } "
                                  "td.text { text-align: left; }"
                                  "</style></head><body><table border='1' cellspacing='0'");
    page += fullWidth ? QLatin1String(" width='100%'>\n<tr>") : QLatin1String(">\n<tr>");
    page += headerRow + QLatin1String("</tr>\n");
    for (const QString &row : rows)
        page += QLatin1String("<tr>") + row + QLatin1String("</tr>\n");
    return page + QLatin1String("\n</table></body></html>");
}

QString csvLine(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString &cell : cells)
        quoted << csvCell(cell);
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

} // namespace

QString AnnotationTable::inert(const QString &text)
{
    // A spreadsheet runs a cell that starts like a formula (also behind a
    // tab or carriage return); as text it is only shown. A signed number is
    // left a number.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (text.isEmpty() || !formulaStarts.contains(text.front()) || number.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + text;
}

bool AnnotationTable::isEmptyDocument(const QString &text)
{
    // Read up to the root's first child: a gobject there, or the root's end,
    // comes early in any document the viewer writes; one that tells neither
    // in its beginning is shown as it is.
    constexpr qsizetype kLookedAt = 4096;
    QXmlStreamReader reader(text.left(kLookedAt));
    bool inRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (inRoot)
                return false;
            if (reader.name() != QLatin1String("qom"))
                return false;
            inRoot = true;
            break;
        case QXmlStreamReader::EndElement:
            return inRoot && !reader.hasError();
        case QXmlStreamReader::Characters:
            if (inRoot && !reader.isWhitespace())
                return false;
            break;
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

QList<QStringList> AnnotationTable::shownRows() const
{
    if (!machineText.contains(true))
        return rows;
    QList<QStringList> shown = rows;
    for (QStringList &row : shown) {
        for (qsizetype c = 0; c < row.size(); ++c)
            row[c] = shownCell(row.at(c), machineText.value(c));
    }
    return shown;
}

QString AnnotationTable::html() const
{
    TableReport report(headers, shownRows());
    return html(report);
}

QString AnnotationTable::html(TableReport &report) const
{
    const QList<QStringList> shown = shownRows();
    QList<bool> longText;
    bool banded = false;
    // The printed report's widths, as shares of the page.
    const QList<qreal> widths = report.paperWidths(&longText, &banded);
    const qreal total = std::accumulate(widths.begin(), widths.end(), qreal(0));
    QList<int> percents;
    for (const qreal width : widths)
        percents << std::max(1, int(std::lround(100 * width / total)));
    const auto escaped = [](const QStringList &cells) {
        QStringList html;
        for (const QString &cell : cells)
            html << htmlCell(cell);
        return html;
    };
    QStringList rowsHtml;
    for (const QStringList &row : shown)
        rowsHtml << htmlRow(escaped(row), false, percents, longText);
    // Long text takes the page's width; a table of names and numbers only
    // what it needs.
    return htmlPage(htmlRow(escaped(headers), true, percents, longText), rowsHtml, longText.contains(true));
}

bool AnnotationTable::isShownWhole(int row, int column) const
{
    const QString &text = rows.at(row).at(column);
    return machineText.value(column) ? !safeinput::isCut(text) || isEmptyDocument(text)
                                     : text.size() <= kShownInWindow;
}

QString AnnotationTable::windowBeginning(int row, int column) const
{
    const QString &text = rows.at(row).at(column);
    if (machineText.value(column) && isEmptyDocument(text))
        return QString();
    QString shown = text;
    if (!isShownWhole(row, column))
        shown = machineText.value(column) ? safeinput::beginning(text) : text.left(safeinput::cutAt(text, kShownInWindow));
    return TableColumns::drawable(shown);
}

QString AnnotationTable::windowText(int row, int column) const
{
    if (isShownWhole(row, column))
        return windowBeginning(row, column);
    return windowBeginning(row, column) + moreText(rows.at(row).at(column).size());
}

QString AnnotationTable::copiedText(int row, int column) const
{
    const QString &text = rows.at(row).at(column);
    return machineText.value(column) && isEmptyDocument(text) ? QString() : inert(text);
}

QString AnnotationTable::windowHeader(int column) const
{
    return TableColumns::drawable(safeinput::shownText(headers.at(column)));
}

QString AnnotationTable::moreText(qsizetype length)
{
    return QCoreApplication::translate("AnnotationTable", "… (%L1 characters: show all)").arg(length);
}

QString AnnotationTable::csv() const
{
    QString text = csvLine(headers);
    for (const QStringList &row : rows)
        text += csvLine(row);
    return text;
}
