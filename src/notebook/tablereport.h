// The annotation table laid out for paper by the program itself: column
// widths by the table's rule (tablecolumns.h), lines wrapped between words,
// an orientation that fits, a table too wide for the page printed in bands
// of columns one after the other (as a spreadsheet prints a wide sheet, the
// first column again in each: TableColumns::bands), the header row on every
// page and bounded to a quarter of it, a tall row continued on the next page
// (three of its lines at least on each, the image's name again beside the
// rest), the page turned the way that takes fewer pages, and "Page N of M"
// below. QTextDocument lays a table row taller than a page out
// again for every page it reaches, so a day's findings would never finish
// printing; here every line is laid out once, and the work grows with the
// text. Text is drawn as TableColumns::drawable makes it: a control
// character is shown, never taken by the painter as a command.
#pragma once

#include "tablecolumns.h"

#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPaintDevice;
class QPainter;
class QPrinter;

class TableReport {
public:
    // headers and rows are the texts as printed, line breaks kept.
    TableReport(QStringList headers, QList<QStringList> rows);

    // The orientation that takes fewer pages, laid out both ways; where
    // they take as many, portrait when every column fits at its natural
    // width beside long text at its least, else landscape.
    QPageLayout::Orientation fittingOrientation(QPrinter *printer) const;
    void fitOrientation(QPrinter *printer) const;

    // Lays the table out on the printer's pages as they are set now; then
    // pageCount(), bands(), widths() and the rows' lines tell what was laid
    // out.
    void layOut(QPrinter *printer);
    // Lays out and paints every page once; false when the printer could not
    // be opened.
    bool print(QPrinter *printer);

    // The widths the columns get on A4 turned as the print turns it (each
    // as in the first band that holds it), for the saved page; banded says
    // whether the print needs more than one band.
    static QList<qreal> paperWidths(const QStringList &headers, const QList<QStringList> &rows,
                                    QList<bool> *longText, bool *banded);

    int pageCount() const { return int(m_pages.size()); }
    // The columns of each band, in the order their pages are printed.
    QList<QList<int>> bands() const;
    int pageBand(int page) const { return m_pages.value(page).band; }
    // Each column's width as in the first band that holds it.
    const QList<qreal> &widths() const { return m_widths; }
    QList<bool> longText() const;
    qreal averageCharWidth() const { return m_charWidth; }
    // The lines a cell was wrapped into (row -1 is the header), as in the
    // first band that holds the column.
    QStringList cellLines(int row, int column) const;
    // The rows on a page, each with the first of its lines and how many;
    // a row's part after its first is drawn with the image's name again.
    struct Slice {
        int row = 0;
        int firstLine = 0;
        int lines = 0;
    };
    QList<Slice> pageSlices(int page) const { return m_pages.value(page).slices; }

private:
    struct Metrics;
    struct Band {
        QList<int> columns;
        QList<qreal> widths;
        // Per column of the band: the header's lines, bounded, and each
        // row's lines.
        QList<QStringList> headerLines;
        QList<QList<QStringList>> lines;
        int headerLineCount = 1;
    };
    struct Page {
        int band = 0;
        QList<Slice> slices;
    };

    Metrics measure(QPaintDevice *device) const;
    QPageLayout::Orientation orientationFor(const Metrics &metrics, QPageLayout layout, int dpi) const;
    void layOut(const Metrics &metrics, const QRectF &page);
    TableColumns rule(const Metrics &metrics) const;
    // The bands and their widths within the page's width.
    void planColumns(const Metrics &metrics, qreal pageWidth);
    void wrapBand(Band &band, const Metrics &metrics, qreal pageHeight) const;
    void paginate(int band, const Metrics &metrics, qreal pageHeight);
    // Whether the band starts with the image's name, drawn again beside a
    // row's continued part.
    bool isKeyed(const Band &band) const;
    void paintPage(QPainter &painter, const Metrics &metrics, int page, qreal pageHeight) const;

    QStringList m_headers;
    QList<QStringList> m_rows;
    QFont m_font;
    QFont m_headerFont;

    QList<TableColumns::Column> m_columns;
    QList<Band> m_bands;
    QList<qreal> m_widths;
    qreal m_charWidth = 0;
    QList<Page> m_pages;
};
