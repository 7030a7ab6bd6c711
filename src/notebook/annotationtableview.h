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
    // The lines of a column's label at its width.
    QStringList headerLines(int column) const;
    // Whether the column holds long text (it reads from the left).
    bool isLongText(int column) const;
    // Rows whose height was laid out since the table was set or the count
    // was reset: what showing the table cost.
    int rowsLaidOut() const { return m_rowsLaidOut; }
    void resetRowsLaidOut() { m_rowsLaidOut = 0; }

    int sizeHintForRow(int row) const override;
    // Lays out the rows a screen around index would show before it is
    // scrolled to, so that it lands where it is asked to.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

public slots:
    // The selected cells' own texts on the clipboard: one cell as it is,
    // several as tab-separated lines, a cell holding a tab, line break or
    // quote quoted as a spreadsheet quotes it.
    void copy();

signals:
    void wholeCellRequested(int row, int column);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class AnnotationCellDelegate;
    friend class AnnotationHeader;

    void fitColumns();
    // Lays out the rows shown whose height is not yet that of their lines.
    void fitShownRows();
    // Lays out the rows from row on (step 1) or up to it (step -1) that a
    // screen would show.
    void fitRows(int row, int step);
    void paintCell(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    qreal textWidth(int column) const;
    // Asks for the whole text of the cell at index when it is cut.
    bool openCut(const QModelIndex &index);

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
