#include "tablereport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cmath>

namespace {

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
// Layouts kept: a page each way for the print, and the saved page's.
constexpr qsizetype kLayoutsKept = 4;

// A row's cell, or an empty one where the row is short.
const QString &cellAt(const QStringList &row, int column)
{
    static const QString none;
    return column < row.size() ? row.at(column) : none;
}

} // namespace

// The table's text measured for one resolution: what every layout at that
// resolution is made of.
struct TableReport::Measured {
    int dpi = 0;
    // Measured as on a printer's page of that resolution.
    QImage paper;
    std::unique_ptr<TextLines> body;
    std::unique_ptr<TextLines> header;
    std::unique_ptr<TableColumns> rule;
    QList<TableColumns::Column> columns;
    qreal charWidth = 1;
    qreal lineSpacing = 1;
    qreal headerLineSpacing = 1;
    // Left and right of a cell's text; above and below it.
    qreal padding = 1;
    qreal rowPadding = 1;
    qreal border = 1;
};

TableReport::TableReport(QStringList headers, QList<QStringList> rows)
    : m_headers(std::move(headers))
    , m_rows(std::move(rows))
{
    for (QString &header : m_headers)
        header = TableColumns::drawable(header);
    m_empty.fill(true, m_headers.size());
    for (QStringList &row : m_rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            row[c] = TableColumns::drawable(row.at(c));
            if (c < m_empty.size() && !row.at(c).isEmpty())
                m_empty[c] = false;
        }
    }
    m_font = QGuiApplication::font();
    m_font.setPointSizeF(9);
    m_headerFont = m_font;
    m_headerFont.setBold(true);
}

TableReport::~TableReport() = default;

const TableReport::Measured &TableReport::measured(int dpi)
{
    if (m_measured && m_measured->dpi == dpi)
        return *m_measured;
    m_layouts.clear();
    m_current.reset();
    auto measured = std::make_unique<Measured>();
    measured->dpi = dpi;
    measured->paper = QImage(1, 1, QImage::Format_RGB32);
    measured->paper.setDotsPerMeterX(qRound(dpi / 0.0254));
    measured->paper.setDotsPerMeterY(qRound(dpi / 0.0254));
    measured->body = std::make_unique<TextLines>(m_font, &measured->paper);
    measured->header = std::make_unique<TextLines>(m_headerFont, &measured->paper);
    const QFontMetricsF &body = measured->body->metrics();
    measured->charWidth = body.averageCharWidth();
    measured->lineSpacing = body.lineSpacing();
    measured->headerLineSpacing = measured->header->lineSpacing();
    measured->padding = body.height() / 4;
    measured->rowPadding = kRowPaddingPoints * dpi / 72.0;
    measured->border = std::max<qreal>(1, dpi / 200.0);
    measured->rule = std::make_unique<TableColumns>(*measured->body, *measured->header,
                                                    2 * measured->padding + measured->border);
    measured->columns = measured->rule->measure(m_headers, m_rows);
    m_measured = std::move(measured);
    ++m_measurements;
    return *m_measured;
}

std::shared_ptr<TableReport::Layout> TableReport::laidOut(int dpi, const QRectF &page)
{
    const Measured &text = measured(dpi);
    for (const std::shared_ptr<Layout> &layout : std::as_const(m_layouts)) {
        if (layout->dpi == dpi && layout->page == page.size())
            return layout;
    }
    auto layout = std::make_shared<Layout>();
    layout->dpi = dpi;
    layout->page = page.size();
    planColumns(text, page.width(), *layout);
    for (int b = 0; b < layout->bands.size(); ++b) {
        wrapBand(layout->bands[b], text, page.height());
        paginate(b, text, page.height(), *layout);
    }
    ++m_layoutsMade;
    if (m_layouts.size() >= kLayoutsKept)
        m_layouts.removeFirst();
    m_layouts << layout;
    return layout;
}

QPageLayout::Orientation TableReport::fittingOrientation(QPrinter *printer)
{
    return orientationFor(printer->pageLayout(), printer->resolution());
}

QPageLayout::Orientation TableReport::orientationFor(QPageLayout layout, int dpi)
{
    // Laid out both ways: the columns that fit a page best say little of
    // the paper their rows take. The text is measured once for both.
    layout.setOrientation(QPageLayout::Portrait);
    const QRectF portrait = layout.paintRectPixels(dpi);
    const qsizetype portraitPages = laidOut(dpi, portrait)->pages.size();
    layout.setOrientation(QPageLayout::Landscape);
    const qsizetype landscapePages = laidOut(dpi, layout.paintRectPixels(dpi))->pages.size();
    if (portraitPages != landscapePages)
        return portraitPages < landscapePages ? QPageLayout::Portrait : QPageLayout::Landscape;
    // As many pages either way: portrait where the columns fit it unwrapped.
    const Measured &text = measured(dpi);
    const qreal width = portrait.width();
    return TableColumns::fitsUnwrapped(text.columns, width, text.rule->longMin(text.columns, width))
               ? QPageLayout::Portrait
               : QPageLayout::Landscape;
}

void TableReport::fitOrientation(QPrinter *printer)
{
    printer->setPageOrientation(fittingOrientation(printer));
}

QList<qreal> TableReport::paperWidths(QList<bool> *longText, bool *banded)
{
    // A4 with the margins a PDF printer starts with, turned as the print
    // turns it: the print of a default printer has laid it out already.
    QPageLayout page(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10), QPageLayout::Point);
    page.setOrientation(orientationFor(page, kPaperDpi));
    const std::shared_ptr<Layout> layout = laidOut(kPaperDpi, page.paintRectPixels(kPaperDpi));
    *longText = TableReport::longText();
    *banded = layout->bands.size() > 1;
    return layout->widths;
}

void TableReport::planColumns(const Measured &text, qreal pageWidth, Layout &layout) const
{
    const QList<TableColumns::Column> &columns = text.columns;
    layout.bands.clear();
    layout.widths.fill(0, m_headers.size());
    QList<bool> placed(m_headers.size(), false);
    const qreal longMin = text.rule->longMin(columns, pageWidth);
    for (const QList<int> &which : TableColumns::bands(columns, pageWidth, longMin)) {
        Band band;
        band.columns = which;
        TableColumns::widths(columns, which, pageWidth, longMin, &band.widths);
        for (int k = 0; k < which.size(); ++k) {
            if (!placed.at(which.at(k)))
                layout.widths[which.at(k)] = band.widths.at(k);
            placed[which.at(k)] = true;
        }
        layout.bands << band;
    }
    // A band that holds, beside the image's name printed in another band,
    // only columns empty in every row is no page to read: it is left out,
    // as a spreadsheet leaves out its empty pages.
    const auto blank = [&](const Band &band) {
        return std::all_of(band.columns.begin(), band.columns.end(), [&](int c) { return c == 0 || m_empty.at(c); })
               && std::any_of(band.columns.begin(), band.columns.end(), [](int c) { return c != 0; });
    };
    const auto namesElsewhere = [&](const Band &band) {
        return std::any_of(layout.bands.begin(), layout.bands.end(), [&](const Band &other) {
            return &other != &band && !blank(other) && other.columns.contains(0);
        });
    };
    QList<Band> kept;
    for (const Band &band : std::as_const(layout.bands)) {
        if (!blank(band) || (band.columns.contains(0) && !namesElsewhere(band)))
            kept << band;
    }
    if (!kept.isEmpty())
        layout.bands = kept;
}

void TableReport::layOut(QPrinter *printer)
{
    const int dpi = printer->resolution();
    m_current = laidOut(dpi, printer->pageLayout().paintRectPixels(dpi));
}

void TableReport::wrapBand(Band &band, const Measured &text, qreal pageHeight) const
{
    const auto textWidth = [&](int k) {
        return std::max<qreal>(1, band.widths.at(k) - 2 * text.padding - text.border);
    };
    const int headerLimit =
        std::max(1, int(std::floor((kHeaderShare * pageHeight - 2 * text.rowPadding) / text.headerLineSpacing)));
    band.headerLines.clear();
    band.headerRightToLeft.clear();
    band.headerLineCount = 1;
    for (int k = 0; k < band.columns.size(); ++k) {
        QList<bool> rightToLeft;
        const QStringList lines =
            text.header->wrapCut(m_headers.at(band.columns.at(k)), textWidth(k), headerLimit, &rightToLeft);
        band.headerLineCount = std::max(band.headerLineCount, int(lines.size()));
        band.headerLines << lines;
        band.headerRightToLeft << rightToLeft;
    }
    band.lines.clear();
    band.lines.reserve(m_rows.size());
    band.rightToLeft.clear();
    band.rightToLeft.reserve(m_rows.size());
    for (const QStringList &row : m_rows) {
        QList<QStringList> cells;
        QList<QList<bool>> directions;
        cells.reserve(band.columns.size());
        directions.reserve(band.columns.size());
        for (int k = 0; k < band.columns.size(); ++k) {
            QList<bool> rightToLeft;
            cells << text.body->wrap(cellAt(row, band.columns.at(k)), textWidth(k), TextLines::kAllLines, &rightToLeft);
            directions << rightToLeft;
        }
        band.lines << cells;
        band.rightToLeft << directions;
    }
}

void TableReport::paginate(int b, const Measured &text, qreal pageHeight, Layout &layout) const
{
    // A row goes where the last one ended when it fits there; else it is
    // continued on the next page, below the header row drawn again, when
    // kLeastLinesLeft of its lines or more go on each page, and as many as
    // the image's name takes, so that the name is whole beside each part;
    // else it starts a fresh page. A row taller than a page goes on over
    // the next ones.
    const Band &band = layout.bands.at(b);
    const bool keyed = isKeyed(band);
    const qreal headerHeight = band.headerLineCount * text.headerLineSpacing + 2 * text.rowPadding;
    const qreal body = pageHeight - headerHeight - 2 * text.lineSpacing;
    const auto linesIn = [&](qreal height) {
        return int(std::floor((height - 2 * text.rowPadding) / text.lineSpacing));
    };
    const int perPage = std::max(1, linesIn(body));
    QList<Page> &pages = layout.pages;
    pages.append(Page{b, {}});
    qreal used = 0;
    const auto place = [&](int row, int first, int lines) {
        pages.last().slices << Slice{row, first, lines};
        used += lines * text.lineSpacing + 2 * text.rowPadding;
    };
    const auto newPage = [&] {
        pages.append(Page{b, {}});
        used = 0;
    };
    for (int r = 0; r < band.lines.size(); ++r) {
        int lines = 1;
        for (const QStringList &cell : band.lines.at(r))
            lines = std::max(lines, int(cell.size()));
        const int least =
            std::max(kLeastLinesLeft, keyed ? std::min(int(band.lines.at(r).at(0).size()), perPage / 2) : 0);
        for (int first = 0; first < lines;) {
            const bool fresh = pages.last().slices.isEmpty();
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
    return !band.columns.isEmpty() && band.columns.first() == 0 && m_measured &&
           !m_measured->columns.value(0).longText;
}

int TableReport::pageCount() const
{
    return m_current ? int(m_current->pages.size()) : 0;
}

int TableReport::pageBand(int page) const
{
    return m_current ? m_current->pages.value(page).band : 0;
}

QList<TableReport::Slice> TableReport::pageSlices(int page) const
{
    return m_current ? m_current->pages.value(page).slices : QList<Slice>();
}

QList<qreal> TableReport::widths() const
{
    return m_current ? m_current->widths : QList<qreal>();
}

qreal TableReport::averageCharWidth() const
{
    return m_measured ? m_measured->charWidth : 0;
}

QList<QList<int>> TableReport::bands() const
{
    QList<QList<int>> columns;
    if (m_current) {
        for (const Band &band : m_current->bands)
            columns << band.columns;
    }
    return columns;
}

QList<bool> TableReport::longText() const
{
    QList<bool> flags;
    if (m_measured) {
        for (const TableColumns::Column &column : m_measured->columns)
            flags << column.longText;
    }
    return flags;
}

QStringList TableReport::cellLines(int row, int column) const
{
    if (!m_current)
        return {};
    for (const Band &band : m_current->bands) {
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
    const Measured &text = measured(printer->resolution());
    const qreal pageHeight = printer->pageLayout().paintRectPixels(printer->resolution()).height();
    for (int page = 0; page < pageCount(); ++page) {
        if (page > 0)
            printer->newPage();
        paintPage(painter, text, page, pageHeight);
    }
    return painter.end();
}

void TableReport::paintPage(QPainter &painter, const Measured &text, int page, qreal pageHeight) const
{
    const Band &band = m_current->bands.at(m_current->pages.at(page).band);
    const qreal pad = text.padding;
    QList<qreal> left{0};
    for (const qreal width : band.widths)
        left << left.last() + width;
    const QPen border(Qt::black, text.border);

    const qreal rowPad = text.rowPadding;
    const qreal headerHeight = band.headerLineCount * text.headerLineSpacing + 2 * rowPad;
    painter.setFont(m_headerFont);
    for (int k = 0; k < band.widths.size(); ++k) {
        const QRectF box(left.at(k), 0, band.widths.at(k), headerHeight);
        painter.fillRect(box, QColor(232, 232, 232));
        painter.setPen(border);
        painter.drawRect(box);
        const QStringList &lines = band.headerLines.at(k);
        for (int i = 0; i < lines.size(); ++i)
            text.header->draw(painter,
                              QRectF(box.left() + pad, rowPad + i * text.headerLineSpacing, box.width() - 2 * pad,
                                     text.headerLineSpacing),
                              Qt::AlignHCenter, lines.at(i), band.headerRightToLeft.at(k).value(i));
    }

    painter.setFont(m_font);
    // The image's name is drawn again, in grey, beside a row's continued
    // part, so that the part reads as whose it is.
    const bool keyed = isKeyed(band);
    const QPen repeated(QColor(112, 112, 112));
    qreal y = headerHeight;
    for (const Slice &slice : m_current->pages.at(page).slices) {
        const qreal height = slice.lines * text.lineSpacing + 2 * rowPad;
        for (int k = 0; k < band.widths.size(); ++k) {
            const QRectF box(left.at(k), y, band.widths.at(k), height);
            painter.setPen(border);
            painter.drawRect(box);
            QStringList lines = band.lines.at(slice.row).at(k);
            const QList<bool> &rightToLeft = band.rightToLeft.at(slice.row).at(k);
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
            const Qt::Alignment align =
                text.columns.at(band.columns.at(k)).longText ? Qt::AlignLeft : Qt::AlignHCenter;
            const int end = std::min(int(lines.size()), first + slice.lines);
            for (int i = first; i < end; ++i)
                text.body->draw(painter,
                                QRectF(box.left() + pad, y + rowPad + (i - first) * text.lineSpacing,
                                       box.width() - 2 * pad, text.lineSpacing),
                                align, lines.at(i), rightToLeft.value(i));
        }
        y += height;
    }
    painter.setPen(border);

    const QRectF footer(0, pageHeight - 1.5 * text.lineSpacing, painter.device()->width(),
                        1.5 * text.lineSpacing);
    painter.drawText(footer, Qt::AlignHCenter | Qt::AlignBottom,
                     QCoreApplication::translate("TableReport", "Page %1 of %2").arg(page + 1).arg(pageCount()));
}
