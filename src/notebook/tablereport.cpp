#include "tablereport.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A paragraph is laid out in parts of about this many characters, so that
// a megabyte of text never becomes one layout of its own.
constexpr qsizetype kLayoutChunk = 8192;
// A paragraph longer than this holds long text without being measured.
constexpr qsizetype kSurelyLong = 4 * TableReport::kNarrowChars;
// A row continued on the next page leaves at least this many of its lines
// on the page it starts on; fewer start it on a fresh page.
constexpr int kLeastLinesLeft = 3;

// The lines `text` wraps into at `width`: at its line breaks, at word
// boundaries, and anywhere in a word longer than a line.
QStringList wrap(const QString &text, const QFont &font, QPaintDevice *device, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QStringView paragraph : QStringView(text).split(u'\n')) {
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        qsizetype pos = 0;
        while (pos < paragraph.size()) {
            qsizetype end = std::min(paragraph.size(), pos + kLayoutChunk);
            if (end < paragraph.size() && paragraph.at(end - 1).isHighSurrogate())
                --end;
            const bool last = end == paragraph.size();
            QTextLayout layout(paragraph.mid(pos, end - pos).toString(), font, device);
            layout.setTextOption(option);
            layout.beginLayout();
            QList<QPair<int, int>> parts;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                parts << qMakePair(line.textStart(), line.textLength());
            }
            layout.endLayout();
            // The part's last line may end where the part was cut, not where
            // the text wraps: it is laid out again with what follows.
            if (!last && parts.size() > 1)
                parts.removeLast();
            if (parts.isEmpty())
                break;
            for (const auto &[start, length] : parts)
                lines << layout.text().mid(start, length);
            pos += last ? paragraph.size() : parts.last().first + parts.last().second;
        }
    }
    return lines;
}

// A row's cell, or an empty one where the row is short.
const QString &cellAt(const QStringList &row, int column)
{
    static const QString none;
    return column < row.size() ? row.at(column) : none;
}

qreal sum(const QList<qreal> &values)
{
    return std::accumulate(values.begin(), values.end(), qreal(0));
}

} // namespace

struct TableReport::Metrics {
    qreal charWidth = 1;
    qreal lineSpacing = 1;
    qreal ascent = 1;
    qreal headerLineSpacing = 1;
    qreal padding = 1;
    qreal border = 1;
    QPaintDevice *device = nullptr;
};

TableReport::TableReport(QStringList headers, QList<QStringList> rows)
    : m_headers(std::move(headers))
    , m_rows(std::move(rows))
{
    m_font = QGuiApplication::font();
    m_font.setPointSizeF(9);
    m_headerFont = m_font;
    m_headerFont.setBold(true);
}

QList<qreal> TableReport::columnWidths(const QList<qreal> &natural, const QList<bool> &longText, qreal available,
                                       qreal longMin)
{
    QList<qreal> widths = natural;
    QList<int> open;
    qreal narrow = 0;
    for (int c = 0; c < natural.size(); ++c) {
        if (longText.value(c))
            open << c;
        else
            narrow += natural.at(c);
    }
    const auto shrinkToFit = [&] {
        const qreal total = sum(widths);
        if (total > available && total > 0) {
            for (qreal &width : widths)
                width *= available / total;
        }
    };
    if (open.isEmpty() || available - narrow < open.size() * longMin) {
        for (const int c : open)
            widths[c] = longMin;
        shrinkToFit();
        return widths;
    }
    // The rest is shared evenly, but a column that needs less than its share
    // gets what it needs and leaves the remainder to the others.
    std::sort(open.begin(), open.end(), [&](int a, int b) { return natural.at(a) < natural.at(b); });
    qreal rest = available - narrow;
    while (!open.isEmpty()) {
        const qreal need = std::max(natural.at(open.first()), longMin);
        if (need > rest / open.size())
            break;
        widths[open.first()] = need;
        rest -= need;
        open.removeFirst();
    }
    for (const int c : open)
        widths[c] = rest / open.size();
    return widths;
}

QList<int> TableReport::percentWidths(const QStringList &headers, const QList<QStringList> &rows,
                                      QList<bool> *longText)
{
    QList<qreal> natural(headers.size(), 1);
    QList<bool> isLong(headers.size(), false);
    for (int c = 0; c < headers.size(); ++c) {
        for (const QStringView line : QStringView(headers.at(c)).split(u'\n'))
            natural[c] = std::max(natural.at(c), qreal(std::min<qsizetype>(line.size(), kNarrowChars)));
        for (const QStringList &row : rows) {
            for (const QStringView line : QStringView(cellAt(row, c)).split(u'\n')) {
                natural[c] = std::max(natural.at(c), qreal(line.size()));
                isLong[c] = isLong.at(c) || line.size() > kNarrowChars;
            }
        }
    }
    if (longText)
        *longText = isLong;
    // A page of about a hundred characters, or as many as the columns need.
    qreal needed = 0;
    for (int c = 0; c < natural.size(); ++c)
        needed += isLong.at(c) ? kLongMinChars : natural.at(c);
    const QList<qreal> widths = columnWidths(natural, isLong, std::max<qreal>(100, needed), kLongMinChars);
    const qreal total = sum(widths);
    QList<int> percents;
    for (const qreal width : widths)
        percents << std::max(1, int(std::lround(100 * width / total)));
    return percents;
}

TableReport::Metrics TableReport::measure(QPaintDevice *device) const
{
    Metrics metrics;
    const QFontMetricsF body(m_font, device);
    const QFontMetricsF header(m_headerFont, device);
    metrics.device = device;
    metrics.charWidth = body.averageCharWidth();
    metrics.lineSpacing = body.lineSpacing();
    metrics.ascent = body.ascent();
    metrics.headerLineSpacing = header.lineSpacing();
    metrics.padding = body.height() / 4;
    metrics.border = std::max<qreal>(1, device->logicalDpiX() / 200.0);
    return metrics;
}

void TableReport::naturalWidths(const Metrics &metrics, QList<qreal> *natural, QList<bool> *longText) const
{
    const QFontMetricsF body(m_font, metrics.device);
    const QFontMetricsF header(m_headerFont, metrics.device);
    const qreal narrowMax = kNarrowChars * metrics.charWidth;
    natural->fill(0, m_headers.size());
    longText->fill(false, m_headers.size());
    for (int c = 0; c < m_headers.size(); ++c) {
        qreal widest = 0;
        // A long header wraps; it never makes its column one of long text.
        for (const QString &line : m_headers.at(c).split(u'\n'))
            widest = std::max(widest, std::min(narrowMax, header.horizontalAdvance(line)));
        bool isLong = false;
        for (const QStringList &row : m_rows) {
            for (const QStringView line : QStringView(cellAt(row, c)).split(u'\n')) {
                if (line.size() > kSurelyLong) {
                    isLong = true;
                    widest = std::max(widest, line.size() * metrics.charWidth);
                    continue;
                }
                const qreal width = body.horizontalAdvance(line.toString());
                isLong = isLong || width > narrowMax;
                widest = std::max(widest, width);
            }
        }
        // Half a character more, so that what was measured on one line is
        // laid out on one line whatever the rounding.
        (*natural)[c] = widest + metrics.charWidth / 2 + 2 * metrics.padding + metrics.border;
        (*longText)[c] = isLong;
    }
}

qreal TableReport::neededWidth(const Metrics &metrics) const
{
    QList<qreal> natural;
    QList<bool> isLong;
    naturalWidths(metrics, &natural, &isLong);
    qreal needed = 0;
    for (int c = 0; c < natural.size(); ++c)
        needed += isLong.at(c) ? kLongMinChars * metrics.charWidth + 2 * metrics.padding : natural.at(c);
    return needed;
}

QPageLayout::Orientation TableReport::fittingOrientation(QPrinter *printer) const
{
    QPageLayout portrait = printer->pageLayout();
    portrait.setOrientation(QPageLayout::Portrait);
    const qreal room = portrait.paintRectPixels(printer->resolution()).width();
    return neededWidth(measure(printer)) <= room ? QPageLayout::Portrait : QPageLayout::Landscape;
}

void TableReport::fitOrientation(QPrinter *printer) const
{
    printer->setPageOrientation(fittingOrientation(printer));
}

void TableReport::layOut(QPrinter *printer)
{
    const Metrics metrics = measure(printer);
    m_charWidth = metrics.charWidth;
    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    QList<qreal> natural;
    naturalWidths(metrics, &natural, &m_long);
    m_widths = columnWidths(natural, m_long, page.width(), kLongMinChars * metrics.charWidth + 2 * metrics.padding);

    const auto textWidth = [&](int c) { return std::max<qreal>(1, m_widths.at(c) - 2 * metrics.padding - metrics.border); };
    m_headerLines.clear();
    int headerLines = 1;
    for (int c = 0; c < m_headers.size(); ++c) {
        m_headerLines << wrap(m_headers.at(c), m_headerFont, printer, textWidth(c));
        headerLines = std::max(headerLines, int(m_headerLines.last().size()));
    }
    m_lines.clear();
    m_lines.reserve(m_rows.size());
    for (const QStringList &row : m_rows) {
        QList<QStringList> cells;
        for (int c = 0; c < m_headers.size(); ++c)
            cells << wrap(cellAt(row, c), m_font, printer, textWidth(c));
        m_lines << cells;
    }

    // Rows that fit on a page are kept whole; a taller one is continued on
    // the pages that follow, below the header row drawn again.
    const qreal headerHeight = headerLines * metrics.headerLineSpacing + 2 * metrics.padding;
    const qreal body = page.height() - headerHeight - 2 * metrics.lineSpacing;
    const auto linesIn = [&](qreal height) { return int(std::floor((height - 2 * metrics.padding) / metrics.lineSpacing)); };
    const int perPage = std::max(1, linesIn(body));
    m_pages.clear();
    m_pages.append(QList<Slice>());
    qreal used = 0;
    const auto place = [&](int row, int first, int lines) {
        m_pages.last() << Slice{row, first, lines};
        used += lines * metrics.lineSpacing + 2 * metrics.padding;
    };
    const auto newPage = [&] {
        m_pages.append(QList<Slice>());
        used = 0;
    };
    for (int r = 0; r < m_lines.size(); ++r) {
        int lines = 1;
        for (const QStringList &cell : m_lines.at(r))
            lines = std::max(lines, int(cell.size()));
        if (lines <= linesIn(body - used) || (lines <= perPage && m_pages.last().isEmpty())) {
            place(r, 0, lines);
            continue;
        }
        if (lines <= perPage) {
            newPage();
            place(r, 0, lines);
            continue;
        }
        for (int first = 0; first < lines;) {
            const int room = m_pages.last().isEmpty() ? perPage : linesIn(body - used);
            if (room < std::min(kLeastLinesLeft, perPage)) {
                newPage();
                continue;
            }
            const int take = std::min(room, lines - first);
            place(r, first, take);
            first += take;
            if (first < lines)
                newPage();
        }
    }
}

QStringList TableReport::cellLines(int row, int column) const
{
    if (row < 0)
        return m_headerLines.value(column);
    return m_lines.value(row).value(column);
}

bool TableReport::print(QPrinter *printer)
{
    layOut(printer);
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const Metrics metrics = measure(printer);
    const qreal pageHeight = printer->pageLayout().paintRectPixels(printer->resolution()).height();
    for (int page = 0; page < pageCount(); ++page) {
        if (page > 0)
            printer->newPage();
        paintPage(painter, metrics, page, pageHeight);
    }
    return painter.end();
}

void TableReport::paintPage(QPainter &painter, const Metrics &metrics, int page, qreal pageHeight) const
{
    const qreal pad = metrics.padding;
    QList<qreal> left{0};
    for (const qreal width : m_widths)
        left << left.last() + width;
    const QPen border(Qt::black, metrics.border);

    int headerLines = 1;
    for (const QStringList &lines : m_headerLines)
        headerLines = std::max(headerLines, int(lines.size()));
    const qreal headerHeight = headerLines * metrics.headerLineSpacing + 2 * pad;
    painter.setFont(m_headerFont);
    for (int c = 0; c < m_widths.size(); ++c) {
        const QRectF box(left.at(c), 0, m_widths.at(c), headerHeight);
        painter.fillRect(box, QColor(232, 232, 232));
        painter.setPen(border);
        painter.drawRect(box);
        const QStringList &lines = m_headerLines.at(c);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRectF(box.left() + pad, pad + i * metrics.headerLineSpacing, box.width() - 2 * pad,
                                    metrics.headerLineSpacing),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, lines.at(i));
    }

    painter.setFont(m_font);
    qreal y = headerHeight;
    for (const Slice &slice : m_pages.at(page)) {
        const qreal height = slice.lines * metrics.lineSpacing + 2 * pad;
        for (int c = 0; c < m_widths.size(); ++c) {
            const QRectF box(left.at(c), y, m_widths.at(c), height);
            painter.drawRect(box);
            const QStringList &lines = m_lines.at(slice.row).at(c);
            // Long text reads from the left; names and numbers are centred.
            const int align = (m_long.at(c) ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignTop | Qt::TextDontClip;
            const int end = std::min(int(lines.size()), slice.firstLine + slice.lines);
            for (int i = slice.firstLine; i < end; ++i)
                painter.drawText(QRectF(box.left() + pad, y + pad + (i - slice.firstLine) * metrics.lineSpacing,
                                        box.width() - 2 * pad, metrics.lineSpacing),
                                 align, lines.at(i));
        }
        y += height;
    }

    const QRectF footer(0, pageHeight - 1.5 * metrics.lineSpacing, painter.device()->width(),
                        1.5 * metrics.lineSpacing);
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignBottom,
                     QCoreApplication::translate("TableReport", "Page %1 of %2").arg(page + 1).arg(pageCount()));
}
