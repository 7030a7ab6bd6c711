// The annotation table laid out for paper by the program itself: column
// widths by the table's rule (tablecolumns.h), lines wrapped between words,
// an orientation that fits, a table too wide for the page printed in bands
// of columns one after the other (as a spreadsheet prints a wide sheet, the
// first column again in each: TableColumns::bands; a band of columns empty
// in every row left out, as a spreadsheet's empty page), the header row on every
// page and bounded to a quarter of it, a tall row continued on the next page
// (three of its lines at least on each, the image's name again beside the
// rest), the page turned the way that takes fewer pages, and "Page N of M"
// below. QTextDocument lays a table row taller than a page out
// again for every page it reaches, so a day's findings would never finish
// printing; here every line is laid out once, and the work grows with the
// text. Text is drawn as TableColumns::drawable makes it: a control
// character is shown, never taken by the painter as a command; every other
// character is printed as it is (textlines.h).
//
// The text is measured once for a resolution (each distinct piece shaped
// once), and a page's layout is made from those widths once and kept: the
// orientation tried both ways, the print and the saved page's widths share
// them, so a command shapes the table's text once however many layouts it
// weighs.
#pragma once

#include "tablecolumns.h"

#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>

class QPaintDevice;
class QPainter;
class QPrinter;

class TableReport {
public:
    // headers and rows are the texts as printed, line breaks kept.
    TableReport(QStringList headers, QList<QStringList> rows);
    ~TableReport();
    TableReport(const TableReport &) = delete;
    TableReport &operator=(const TableReport &) = delete;

    // The orientation that takes fewer pages, laid out both ways; where
    // they take as many, portrait when every column fits at its natural
    // width beside long text at its least, else landscape.
    QPageLayout::Orientation fittingOrientation(QPrinter *printer);
    void fitOrientation(QPrinter *printer);

    // Lays the table out on the printer's pages as they are set now (or
    // takes the layout made before for such pages); then pageCount(),
    // bands(), widths() and the rows' lines tell what was laid out.
    void layOut(QPrinter *printer);
    // Lays out and paints every page once; false when the printer could not
    // be opened.
    bool print(QPrinter *printer);

    // The widths the columns get on A4 turned as the print turns it (each
    // as in the first band that holds it), for the saved page; banded says
    // whether the print needs more than one band.
    QList<qreal> paperWidths(QList<bool> *longText, bool *banded);

    // How often the text was measured, and pages laid out, since this
    // report was made: what a command cost.
    int measurements() const { return m_measurements; }
    int layoutsMade() const { return m_layoutsMade; }

    int pageCount() const;
    // The columns of each band, in the order their pages are printed.
    QList<QList<int>> bands() const;
    int pageBand(int page) const;
    // Each column's width as in the first band that holds it.
    QList<qreal> widths() const;
    QList<bool> longText() const;
    qreal averageCharWidth() const;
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
    QList<Slice> pageSlices(int page) const;

private:
    struct Measured;
    struct Band {
        QList<int> columns;
        QList<qreal> widths;
        // Per column of the band: the header's lines, bounded, and each
        // row's lines, with which of them read right to left (TextLines::wrap;
        // empty for a cell of none).
        QList<QStringList> headerLines;
        QList<QList<bool>> headerRightToLeft;
        QList<QList<QStringList>> lines;
        QList<QList<QList<bool>>> rightToLeft;
        int headerLineCount = 1;
    };
    struct Page {
        int band = 0;
        QList<Slice> slices;
    };
    // The table laid out on pages of one size at one resolution.
    struct Layout {
        QSizeF page;
        int dpi = 0;
        QList<Band> bands;
        QList<qreal> widths;
        QList<Page> pages;
    };

    // The text measured at dpi, once.
    const Measured &measured(int dpi);
    // The layout on pages of that size, made once.
    std::shared_ptr<Layout> laidOut(int dpi, const QRectF &page);
    QPageLayout::Orientation orientationFor(QPageLayout layout, int dpi);
    // The bands and their widths within the page's width.
    void planColumns(const Measured &measured, qreal pageWidth, Layout &layout) const;
    void wrapBand(Band &band, const Measured &measured, qreal pageHeight) const;
    void paginate(int band, const Measured &measured, qreal pageHeight, Layout &layout) const;
    // Whether the band starts with the image's name, drawn again beside a
    // row's continued part.
    bool isKeyed(const Band &band) const;
    void paintPage(QPainter &painter, const Measured &measured, int page, qreal pageHeight) const;

    QStringList m_headers;
    QList<QStringList> m_rows;
    // Per column: no row holds anything in it.
    QList<bool> m_empty;
    QFont m_font;
    QFont m_headerFont;

    std::unique_ptr<Measured> m_measured;
    // The layouts of the page sizes asked for, the one last laid out in
    // m_current (the one the accessors tell of).
    QList<std::shared_ptr<Layout>> m_layouts;
    std::shared_ptr<Layout> m_current;
    int m_measurements = 0;
    int m_layoutsMade = 0;
};
