// The annotation table laid out for paper by the program itself: measured
// column widths, lines wrapped at word boundaries, an orientation that fits,
// the header row on every page, a row taller than a page continued on the
// next, and "Page N of M" below. QTextDocument lays a table row taller than
// a page out again for every page it reaches, so a day's findings would
// never finish printing; here every line is laid out once, and the work
// grows with the text.
#pragma once

#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QStringList>

class QPaintDevice;
class QPrinter;

class TableReport {
public:
    // A name or number column is as wide as its widest line up to this many
    // average characters; a wider column holds long text.
    static constexpr int kNarrowChars = 24;
    // The least a long-text column gets, in average characters.
    static constexpr int kLongMinChars = 30;

    // headers and rows are the texts as printed, line breaks kept.
    TableReport(QStringList headers, QList<QStringList> rows);

    // The widths of the columns within `available`: a narrow column its
    // natural width, the long-text ones sharing the rest (none wider than it
    // needs), each at least longMin; when that does not fit, all of them
    // shrink in proportion.
    static QList<qreal> columnWidths(const QList<qreal> &natural, const QList<bool> &longText, qreal available,
                                     qreal longMin);
    // The same rule in characters, as percentages of the page, for the HTML.
    static QList<int> percentWidths(const QStringList &headers, const QList<QStringList> &rows,
                                    QList<bool> *longText = nullptr);

    // Portrait when it gives every column what the rule asks, else landscape.
    QPageLayout::Orientation fittingOrientation(QPrinter *printer) const;
    void fitOrientation(QPrinter *printer) const;

    // Lays the table out on the printer's pages as they are set now; then
    // pageCount(), widths() and the rows' lines tell what was laid out.
    void layOut(QPrinter *printer);
    // Lays out and paints every page once; false when the printer could not
    // be opened.
    bool print(QPrinter *printer);

    int pageCount() const { return int(m_pages.size()); }
    const QList<qreal> &widths() const { return m_widths; }
    const QList<bool> &longText() const { return m_long; }
    qreal averageCharWidth() const { return m_charWidth; }
    // The lines a cell was wrapped into (row -1 is the header).
    QStringList cellLines(int row, int column) const;
    // The rows on a page, each with the first of its lines and how many.
    struct Slice {
        int row = 0;
        int firstLine = 0;
        int lines = 0;
    };
    QList<Slice> pageSlices(int page) const { return m_pages.value(page); }

private:
    struct Metrics;
    Metrics measure(QPaintDevice *device) const;
    void naturalWidths(const Metrics &metrics, QList<qreal> *natural, QList<bool> *longText) const;
    qreal neededWidth(const Metrics &metrics) const;
    void paintPage(class QPainter &painter, const Metrics &metrics, int page, qreal pageHeight) const;

    QStringList m_headers;
    QList<QStringList> m_rows;
    QFont m_font;
    QFont m_headerFont;

    QList<qreal> m_widths;
    QList<bool> m_long;
    qreal m_charWidth = 0;
    QList<QStringList> m_headerLines;
    QList<QList<QStringList>> m_lines;
    QList<QList<Slice>> m_pages;
};
