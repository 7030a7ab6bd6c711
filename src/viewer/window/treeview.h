// The two lists of the annotation tools panel: the tool table (table mode,
// tool rows in bold, the edit schema's templates in green, the other
// templates in blue) and the gobject tree (tree mode, with a context menu
// acting on the selected rows). The header's context menu collapses and
// expands the tree and shows or hides the three columns.
#pragma once

#include "longtextedit.h"

#include <QModelIndexList>
#include <QTreeView>

class QAction;
class TreeModel;

// Shows column 0 of a gobject tree with its row numbers; edits it whole.
class GobjectNameDelegate : public LongTextDelegate
{
    Q_OBJECT

public:
    explicit GobjectNameDelegate(QObject *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

class TreeView : public QTreeView
{
    Q_OBJECT

public:
    enum Mode { TreeMode, TableMode };

    explicit TreeView(Mode mode, QWidget *parent = nullptr);

    Mode mode() const { return m_mode; }
    // Rows drawn as tools and as templates of the edit schema (table mode).
    void setRowKinds(int toolRows, int schemaRows);
    int toolRowCount() const { return m_toolRows; }
    int schemaRowCount() const { return m_schemaRows; }
    // Checks the header's column actions and shows the columns to match.
    void showColumns(bool name, bool type, bool description);
    // Each column as wide as its contents.
    void fitColumns();
    // The selected rows, as indexes of column 0.
    QModelIndexList selectedRows() const;

signals:
    void configChangeRequested(QModelIndexList selectedIdxList);

public slots:
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onCollapseAll();
    void onExpandAll();
    void onItemAdded(const QModelIndex &index);
    void onShowNameCol(bool show);
    void onShowTypeCol(bool show);
    void onShowDescrCol(bool show);
    void onCollapseSel();
    void onExpandSel();
    void onShowSel();
    void onHideSel();
    void onPropertySel();

protected:
    // Room for the bold tool rows of the table.
    int sizeHintForColumn(int column) const override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void showColumn(int column, bool show);
    void setSelectedVisible(bool visible);
    QAction *newAction(QWidget *owner, const QString &text, void (TreeView::*slot)());

    Mode m_mode;
    int m_toolRows = 4;
    int m_schemaRows = 0;
    QAction *m_nameColumn = nullptr;
    QAction *m_typeColumn = nullptr;
    QAction *m_descriptionColumn = nullptr;
};
