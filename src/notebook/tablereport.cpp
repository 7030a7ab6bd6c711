#include "tablereport.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A paragraph is laid out in parts of about this many characters, so that
// a megabyte of text never becomes one layout of its own.
constexpr qsizetype kLayoutChunk = 8192;
// A row that does not fit where it starts is continued on the next page
// when at least this many of its lines go on either page (as widows and
// orphans in a book); else it starts on a fresh page.
constexpr int kLeastLinesLeft = 3;
// The room above and below a cell's lines, in points.
constexpr qreal kRowPaddingPoints = 1;
// The header row takes at most this part of a page; a longer header is cut
// with an ellipsis, so that rows always get room.
constexpr qreal kHeaderShare = 0.25;

// The resolution of the paper the saved page's widths are taken for: a
// printer's in high-resolution mode.
constexpr int kPaperDpi = 1200;

// The lines `text` wraps into at `width`: at its line breaks, between words
// and after the separators of names, and anywhere in a word longer than a
// line; no more than maxLines of them.
QStringList wrap(const QString &text, const QFont &font, QPaintDevice *device, qreal width,
                 qsizetype maxLines = std::numeric_limits<qsizetype>::max())
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (lines.size() >= maxLines)
            break;
        if (line.isEmpty()) {
            lines << QString();
            continue;
        }
        const QString paragraph = TableColumns::withSeparatorBreaks(line);
        qsizetype pos = 0;
        while (pos < paragraph.size() && lines.size() < maxLines) {
            qsizetype end = std::min(paragraph.size(), pos + kLayoutChunk);
            if (end < paragraph.size() && paragraph.at(end - 1).isHighSurrogate())
                --end;
            const bool last = end == paragraph.size();
            QTextLayout layout(paragraph.mid(pos, end - pos), font, device);
            layout.setTextOption(option);
            layout.beginLayout();
            QList<QPair<int, int>> parts;
            for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
                textLine.setLineWidth(width);
                parts << qMakePair(textLine.textStart(), textLine.textLength());
            }
            layout.endLayout();
            // The part's last line may end where the part was cut, not where
            // the text wraps: it is laid out again with what follows.
            if (!last && parts.size() > 1)
                parts.removeLast();
            if (parts.isEmpty())
                break;
            for (const auto &[start, length] : parts)
                lines << layout.text().mid(start, length).remove(QChar(0x200B));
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

} // namespace

struct TableReport::Metrics {
    qreal charWidth = 1;
    qreal lineSpacing = 1;
    qreal headerLineSpacing = 1;
    // Left and right of a cell's text; above and below it.
    qreal padding = 1;
    qreal rowPadding = 1;
    qreal border = 1;
    QPaintDevice *device = nullptr;
};

TableReport::TableReport(QStringList headers, QList<QStringList> rows)
    : m_headers(std::move(headers))
    , m_rows(std::move(rows))
{
    for (QString &header : m_headers)
        header = TableColumns::drawable(header);
    for (QStringList &row : m_rows) {
        for (QString &cell : row)
            cell = TableColumns::drawable(cell);
    }
    m_font = QGuiApplication::font();
    m_font.setPointSizeF(9);
    m_headerFont = m_font;
    m_headerFont.setBold(true);
}

TableReport::Metrics TableReport::measure(QPaintDevice *device) const
{
    Metrics metrics;
    const QFontMetricsF body(m_font, device);
    const QFontMetricsF header(m_headerFont, device);
    metrics.device = device;
    metrics.charWidth = body.averageCharWidth();
    metrics.lineSpacing = body.lineSpacing();
    metrics.headerLineSpacing = header.lineSpacing();
    metrics.padding = body.height() / 4;
    metrics.rowPadding = kRowPaddingPoints * device->logicalDpiY() / 72.0;
    metrics.border = std::max<qreal>(1, device->logicalDpiX() / 200.0);
    return metrics;
}

TableColumns TableReport::rule(const Metrics &metrics) const
{
    return TableColumns(QFontMetricsF(m_font, metrics.device), QFontMetricsF(m_headerFont, metrics.device),
                        2 * metrics.padding + metrics.border);
}

QPageLayout::Orientation TableReport::fittingOrientation(QPrinter *printer) const
{
    return orientationFor(measure(printer), printer->pageLayout(), printer->resolution());
}

QPageLayout::Orientation TableReport::orientationFor(const Metrics &metrics, QPageLayout layout, int dpi) const
{
    // Laid out both ways: the columns that fit a page best say little of
    // the paper their rows take.
    TableReport trial(*this);
    layout.setOrientation(QPageLayout::Portrait);
    const QRectF portrait = layout.paintRectPixels(dpi);
    trial.layOut(metrics, portrait);
    const int portraitPages = trial.pageCount();
    layout.setOrientation(QPageLayout::Landscape);
    trial.layOut(metrics, layout.paintRectPixels(dpi));
    const int landscapePages = trial.pageCount();
    if (portraitPages != landscapePages)
        return portraitPages < landscapePages ? QPageLayout::Portrait : QPageLayout::Landscape;
    // As many pages either way: portrait where the columns fit it unwrapped.
    const TableColumns columns = rule(metrics);
    const qreal width = portrait.width();
    return TableColumns::fitsUnwrapped(trial.m_columns, width, columns.longMin(trial.m_columns, width))
               ? QPageLayout::Portrait
               : QPageLayout::Landscape;
}

void TableReport::fitOrientation(QPrinter *printer) const
{
    printer->setPageOrientation(fittingOrientation(printer));
}

QList<qreal> TableReport::paperWidths(const QStringList &headers, const QList<QStringList> &rows,
                                      QList<bool> *longText, bool *banded)
{
    TableReport report(headers, rows);
    // Measured as on a printer's page, margins as a PDF printer starts with.
    QImage paper(1, 1, QImage::Format_RGB32);
    paper.setDotsPerMeterX(qRound(kPaperDpi / 0.0254));
    paper.setDotsPerMeterY(qRound(kPaperDpi / 0.0254));
    const Metrics metrics = report.measure(&paper);
    QPageLayout page(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10), QPageLayout::Point);
    page.setOrientation(report.orientationFor(metrics, page, kPaperDpi));
    report.planColumns(metrics, page.paintRectPixels(kPaperDpi).width());
    *longText = report.longText();
    *banded = report.m_bands.size() > 1;
    return report.m_widths;
}

void TableReport::planColumns(const Metrics &metrics, qreal pageWidth)
{
    const TableColumns columns = rule(metrics);
    m_columns = columns.measure(m_headers, m_rows);
    m_bands.clear();
    m_widths.fill(0, m_headers.size());
    QList<bool> placed(m_headers.size(), false);
    const qreal longMin = columns.longMin(m_columns, pageWidth);
    for (const QList<int> &which : TableColumns::bands(m_columns, pageWidth, longMin)) {
        Band band;
        band.columns = which;
        TableColumns::widths(m_columns, which, pageWidth, longMin, &band.widths);
        for (int k = 0; k < which.size(); ++k) {
            if (!placed.at(which.at(k)))
                m_widths[which.at(k)] = band.widths.at(k);
            placed[which.at(k)] = true;
        }
        m_bands << band;
    }
}

void TableReport::layOut(QPrinter *printer)
{
    layOut(measure(printer), printer->pageLayout().paintRectPixels(printer->resolution()));
}

void TableReport::layOut(const Metrics &metrics, const QRectF &page)
{
    m_charWidth = metrics.charWidth;
    planColumns(metrics, page.width());
    m_pages.clear();
    for (int b = 0; b < m_bands.size(); ++b) {
        wrapBand(m_bands[b], metrics, page.height());
        paginate(b, metrics, page.height());
    }
}

void TableReport::wrapBand(Band &band, const Metrics &metrics, qreal pageHeight) const
{
    const QFontMetricsF headerMetrics(m_headerFont, metrics.device);
    const auto textWidth = [&](int k) {
        return std::max<qreal>(1, band.widths.at(k) - 2 * metrics.padding - metrics.border);
    };
    const int headerLimit =
        std::max(1, int(std::floor((kHeaderShare * pageHeight - 2 * metrics.rowPadding) / metrics.headerLineSpacing)));
    band.headerLines.clear();
    band.headerLineCount = 1;
    for (int k = 0; k < band.columns.size(); ++k) {
        // One line past the bound tells that the header is cut.
        QStringList lines =
            wrap(m_headers.at(band.columns.at(k)), m_headerFont, metrics.device, textWidth(k), headerLimit + 1);
        if (lines.size() > headerLimit) {
            lines.resize(headerLimit);
            QString &last = lines.last();
            while (!last.isEmpty() && headerMetrics.horizontalAdvance(last + u'…') > textWidth(k))
                last.chop(1);
            last += u'…';
        }
        band.headerLineCount = std::max(band.headerLineCount, int(lines.size()));
        band.headerLines << lines;
    }
    band.lines.clear();
    band.lines.reserve(m_rows.size());
    for (const QStringList &row : m_rows) {
        QList<QStringList> cells;
        for (int k = 0; k < band.columns.size(); ++k)
            cells << wrap(cellAt(row, band.columns.at(k)), m_font, metrics.device, textWidth(k));
        band.lines << cells;
    }
}

void TableReport::paginate(int b, const Metrics &metrics, qreal pageHeight)
{
    // A row goes where the last one ended when it fits there; else it is
    // continued on the next page, below the header row drawn again, when
    // kLeastLinesLeft of its lines or more go on each page, and as many as
    // the image's name takes, so that the name is whole beside each part;
    // else it starts a fresh page. A row taller than a page goes on over
    // the next ones.
    const Band &band = m_bands.at(b);
    const bool keyed = isKeyed(band);
    const qreal headerHeight = band.headerLineCount * metrics.headerLineSpacing + 2 * metrics.rowPadding;
    const qreal body = pageHeight - headerHeight - 2 * metrics.lineSpacing;
    const auto linesIn = [&](qreal height) {
        return int(std::floor((height - 2 * metrics.rowPadding) / metrics.lineSpacing));
    };
    const int perPage = std::max(1, linesIn(body));
    m_pages.append(Page{b, {}});
    qreal used = 0;
    const auto place = [&](int row, int first, int lines) {
        m_pages.last().slices << Slice{row, first, lines};
        used += lines * metrics.lineSpacing + 2 * metrics.rowPadding;
    };
    const auto newPage = [&] {
        m_pages.append(Page{b, {}});
        used = 0;
    };
    for (int r = 0; r < band.lines.size(); ++r) {
        int lines = 1;
        for (const QStringList &cell : band.lines.at(r))
            lines = std::max(lines, int(cell.size()));
        const int least =
            std::max(kLeastLinesLeft, keyed ? std::min(int(band.lines.at(r).at(0).size()), perPage / 2) : 0);
        for (int first = 0; first < lines;) {
            const bool fresh = m_pages.last().slices.isEmpty();
            const int room = fresh ? perPage : linesIn(body - used);
            const int left = lines - first;
            if (left <= room) {
                place(r, first, left);
                break;
            }
            // Leave as many lines at least for the next page too.
            int take = std::min(room, left - least);
            if (take < least) {
                if (!fresh) {
                    newPage();
                    continue;
                }
                // A page too small for the rule takes what it holds.
                take = room;
            }
            place(r, first, take);
            first += take;
            newPage();
        }
    }
}

bool TableReport::isKeyed(const Band &band) const
{
    return !band.columns.isEmpty() && band.columns.first() == 0 && !m_columns.value(0).longText;
}

QList<QList<int>> TableReport::bands() const
{
    QList<QList<int>> columns;
    for (const Band &band : m_bands)
        columns << band.columns;
    return columns;
}

QList<bool> TableReport::longText() const
{
    QList<bool> flags;
    for (const TableColumns::Column &column : m_columns)
        flags << column.longText;
    return flags;
}

QStringList TableReport::cellLines(int row, int column) const
{
    for (const Band &band : m_bands) {
        const qsizetype k = band.columns.indexOf(column);
        if (k < 0)
            continue;
        if (row < 0)
            return band.headerLines.value(k);
        return band.lines.value(row).value(k);
    }
    return {};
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
    const Band &band = m_bands.at(m_pages.at(page).band);
    const qreal pad = metrics.padding;
    QList<qreal> left{0};
    for (const qreal width : band.widths)
        left << left.last() + width;
    const QPen border(Qt::black, metrics.border);

    const qreal rowPad = metrics.rowPadding;
    const qreal headerHeight = band.headerLineCount * metrics.headerLineSpacing + 2 * rowPad;
    painter.setFont(m_headerFont);
    for (int k = 0; k < band.widths.size(); ++k) {
        const QRectF box(left.at(k), 0, band.widths.at(k), headerHeight);
        painter.fillRect(box, QColor(232, 232, 232));
        painter.setPen(border);
        painter.drawRect(box);
        const QStringList &lines = band.headerLines.at(k);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRectF(box.left() + pad, rowPad + i * metrics.headerLineSpacing, box.width() - 2 * pad,
                                    metrics.headerLineSpacing),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, lines.at(i));
    }

    painter.setFont(m_font);
    // The image's name is drawn again, in grey, beside a row's continued
    // part, so that the part reads as whose it is.
    const bool keyed = isKeyed(band);
    const QPen repeated(QColor(112, 112, 112));
    qreal y = headerHeight;
    for (const Slice &slice : m_pages.at(page).slices) {
        const qreal height = slice.lines * metrics.lineSpacing + 2 * rowPad;
        for (int k = 0; k < band.widths.size(); ++k) {
            const QRectF box(left.at(k), y, band.widths.at(k), height);
            painter.setPen(border);
            painter.drawRect(box);
            QStringList lines = band.lines.at(slice.row).at(k);
            int first = slice.firstLine;
            if (k == 0 && keyed && first > 0 && first >= lines.size()) {
                first = 0;
                if (lines.size() > slice.lines) {
                    lines.resize(slice.lines);
                    lines.last() += u'…';
                }
                painter.setPen(repeated);
            }
            // Long text reads from the left; names and numbers are centred.
            const int align = (m_columns.at(band.columns.at(k)).longText ? Qt::AlignLeft : Qt::AlignHCenter) |
                              Qt::AlignTop | Qt::TextDontClip;
            const int end = std::min(int(lines.size()), first + slice.lines);
            for (int i = first; i < end; ++i)
                painter.drawText(QRectF(box.left() + pad, y + rowPad + (i - first) * metrics.lineSpacing,
                                        box.width() - 2 * pad, metrics.lineSpacing),
                                 align, lines.at(i));
        }
        y += height;
    }
    painter.setPen(border);

    const QRectF footer(0, pageHeight - 1.5 * metrics.lineSpacing, painter.device()->width(),
                        1.5 * metrics.lineSpacing);
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignBottom,
                     QCoreApplication::translate("TableReport", "Page %1 of %2").arg(page + 1).arg(pageCount()));
}
