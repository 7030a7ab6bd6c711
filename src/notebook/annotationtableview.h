// The annotation table's window: a view over the table's rows that lays out
// the rows it shows, as a spreadsheet shows a sheet. The columns take their
// widths from the table's rule (tablecolumns.h) for the view's width, the
// cells measured once when the table is set; a row's height is its tallest
// cell's lines at those widths, laid out when the row comes into view, and
// after a change of widths again only when it is shown again, so a resize
// costs what is shown, not the table. A cell of more than
// AnnotationTable::kShownInWindow characters shows its beginning and its
// length; a double click (or Enter) on it asks for the whole. A copy gives
// the selected cells' own characters, as a spreadsheet copies: tabs between
// cells, line breaks between rows.
#pragma once

#include "tablecolumns.h"
#include "textlines.h"

#include <QList>
#include <QTableView>

#include <memory>

struct AnnotationTable;
class AnnotationTableModel;

class AnnotationTableView : public QTableView {
    Q_OBJECT
public:
    explicit AnnotationTableView(QWidget *parent = nullptr);
    ~AnnotationTableView() override;

    void setTable(const AnnotationTable &table);
    const AnnotationTableModel *tableModel() const { return m_model; }

    // The lines a cell shows in at its column's width: its text's, then,
    // for a cut cell, those of its length.
    QStringList cellLines(int row, int column) const;
    // The lines of a column's label at its width, as many as a quarter of
    // the window holds (and which of them read right to left, as
    // TextLines::wrap says).
    QStringList headerLines(int column, QList<bool> *rightToLeft = nullptr) const;
    // Whether the column holds long text (it reads from the left).
    bool isLongText(int column) const;
    // Rows whose height was laid out since the table was set or the count
    // was reset: what showing the table cost.
    int rowsLaidOut() const { return m_rowsLaidOut; }
    void resetRowsLaidOut() { m_rowsLaidOut = 0; }

    int sizeHintForRow(int row) const override;
    // Lays out the rows a screen around index would show before it is
    // scrolled to, so that it lands where it is asked to; a row taller than
    // the window that shows already stays as it is.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

public slots:
    // The selected cells' own texts on the clipboard, inert as in the CSV:
    // one cell as it is, several as tab-separated lines, each in its
    // column (a cell between them not selected empty), a cell holding a
    // tab, line break or quote quoted as a spreadsheet quotes it.
    void copy();

signals:
    void wholeCellRequested(int row, int column);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    friend class AnnotationCellDelegate;
    friend class AnnotationHeader;

    void fitColumns();
    // The header row as tall as its labels' lines, a quarter of the window
    // at most.
    void fitHeader();
    // Lays out the rows shown whose height is not yet that of their lines,
    // keeping what the user looks at in its place.
    void fitShownRows();
    // Lays out the rows from row on (step 1) or up to it (step -1) that a
    // screen would show, row standing at from in the window; whether a
    // height changed.
    bool fitRows(int row, int step, int from = 0);
    // Whether some of the row is in the window.
    bool showsPartOf(int row) const;
    void paintCell(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    qreal textWidth(int column) const;
    // Asks for the whole text of the cell at index when it is cut.
    bool openCut(const QModelIndex &index);
    QString copiedTextAt(int row, int column) const;

    AnnotationTableModel *m_model;
    std::unique_ptr<TextLines> m_lines;
    std::unique_ptr<TextLines> m_headerLines;
    QList<TableColumns::Column> m_columns;
    qreal m_cellExtra = 0;
    // Per row: whether its height is that of its lines at the columns'
    // widths now.
    QList<bool> m_fitted;
    bool m_fitting = false;
    mutable int m_rowsLaidOut = 0;
};
