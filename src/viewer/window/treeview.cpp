/*
 * Shows the gobject model either as a tree or as a table. In tree mode a row context menu
 * collapses, expands, shows, hides or asks for the properties of the selected rows, all gathered
 * by selectedRows. In table mode the first tool rows are drawn bold, the schema rows after them
 * green and the rest blue, with column widths grown to fit the bold text. In both modes the header
 * menu toggles the name, type and description columns, and each change refits all three.
 * GobjectNameDelegate shows the model's numbered name wherever one is given.
 */
#include "treeview.h"

#include "treemodel.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>

#include <algorithm>

// The active highlight is orange and the inactive one light blue; the header gets its actions in
// both modes.
TreeView::TreeView(Mode mode, QWidget *parent) : QTreeView(parent), m_mode(mode)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Active, QPalette::Highlight, QColor(255, 85, 0));
    colours.setColor(QPalette::Inactive, QPalette::Highlight, QColor(85, 170, 255));
    setPalette(colours);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);

    QHeaderView *head = header();
    head->setContextMenuPolicy(Qt::ActionsContextMenu);
    newAction(head, tr("Collapse all"), &TreeView::onCollapseAll);
    newAction(head, tr("Expand all"), &TreeView::onExpandAll);
    newAction(head, QString(), nullptr);
    // Each column action is checkable, and triggered(bool) hands the new checked state to its show
    // slot.
    const auto columnAction = [this, head](const QString &text, void (TreeView::*slot)(bool)) {
        auto *action = new QAction(text, head);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, slot);
        head->addAction(action);
        return action;
    };
    m_nameColumn = columnAction(tr("Name"), &TreeView::onShowNameCol);
    m_typeColumn = columnAction(tr("Type"), &TreeView::onShowTypeCol);
    m_descriptionColumn = columnAction(tr("Description"), &TreeView::onShowDescrCol);

    // Table mode stops here, with no row context menu and no uniform row heights.
    if (mode != TreeMode)
        return;
    // Every gobject row is one line of the same font: with a height per
    // row, selecting a million rows laid out the text of each to find
    // where the last one is.
    setUniformRowHeights(true);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    newAction(this, tr("Collapse selected"), &TreeView::onCollapseSel);
    newAction(this, tr("Expand selected"), &TreeView::onExpandSel);
    newAction(this, QString(), nullptr);
    newAction(this, tr("Show selected"), &TreeView::onShowSel);
    newAction(this, tr("Hide selected"), &TreeView::onHideSel);
    newAction(this, QString(), nullptr);
    newAction(this, tr("Property"), &TreeView::onPropertySel);
}

// A separator without slot.
QAction *TreeView::newAction(QWidget *owner, const QString &text, void (TreeView::*slot)())
{
    auto *action = new QAction(text, owner);
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    else
        action->setSeparator(true);
    owner->addAction(action);
    return action;
}

// Rows below toolRows are tools, the next schemaRows rows are schema rows, and the rest are
// others. With 2 and 3, rows 0–1 are bold, 2–4 green and 5 onward blue. The repaint is needed
// because drawRow reads these counts.
void TreeView::setRowKinds(int toolRows, int schemaRows)
{
    m_toolRows = toolRows;
    m_schemaRows = schemaRows;
    viewport()->update();
}

// setChecked does not emit triggered, so the slots stay silent and the columns are hidden here
// directly.
void TreeView::showColumns(bool name, bool type, bool description)
{
    m_nameColumn->setChecked(name);
    m_typeColumn->setChecked(type);
    m_descriptionColumn->setChecked(description);
    setColumnHidden(0, !name);
    setColumnHidden(1, !type);
    setColumnHidden(2, !description);
    fitColumns();
}

// All three columns are resized, hidden ones included.
void TreeView::fitColumns()
{
    for (int column = 0; column < 3; ++column)
        resizeColumnToContents(column);
}

QModelIndexList TreeView::selectedRows() const
{
    const QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return QModelIndexList();
    const QItemSelection ranges = selection->selection();
    // The model's own search keeps a persistent index per row, and looks
    // through every range for every row: with a whole tree of a million rows
    // selected, or with thousands of rows chosen one by one, that is most of
    // the work. Ranges that span every column of their rows are taken whole;
    // rows two ranges share come once, in the order of the ranges.
    QModelIndexList rows;
    QSet<std::pair<QModelIndex, int>> seen;
    // With a single range no row can repeat, so the set is not used.
    const bool shared = ranges.size() > 1;
    for (const QItemSelectionRange &range : ranges) {
        const QModelIndex parent = range.parent();
        // With 3 columns, a range from 0 to 2 covers whole rows, and each row in it is taken
        // without asking the selection model.
        const bool wholeRows = range.left() == 0 && range.right() == model()->columnCount(parent) - 1;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (shared && seen.contains({parent, row}))
                continue;
            // A narrower range counts a row only if every column of that row is selected.
            if (!wholeRows && !selection->isRowSelected(row, parent))
                continue;
            if (shared)
                seen.insert({parent, row});
            // Each row is given by its column 0 index, the one the model's items are looked up by.
            rows.append(model()->index(row, 0, parent));
        }
    }
    return rows;
}

// Only the top-left changed cell becomes current; an invalid index leaves the current one as it
// is.
void TreeView::onDataChanged(const QModelIndex &topLeft, const QModelIndex &)
{
    if (topLeft.isValid())
        setCurrentIndex(topLeft);
}

void TreeView::onCollapseAll()
{
    collapseAll();
}

void TreeView::onExpandAll()
{
    expandAll();
}

// Every ancestor is expanded so that the new item can be seen before it becomes current.
void TreeView::onItemAdded(const QModelIndex &index)
{
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        expand(up);
    if (index.isValid())
        setCurrentIndex(index);
}

void TreeView::showColumn(int column, bool show)
{
    setColumnHidden(column, !show);
    fitColumns();
}

void TreeView::onShowNameCol(bool show)
{
    showColumn(0, show);
}

void TreeView::onShowTypeCol(bool show)
{
    showColumn(1, show);
}

void TreeView::onShowDescrCol(bool show)
{
    showColumn(2, show);
}

void TreeView::onCollapseSel()
{
    for (const QModelIndex &index : selectedRows())
        collapse(index);
}

void TreeView::onExpandSel()
{
    for (const QModelIndex &index : selectedRows())
        expand(index);
}

// This works only on a TreeModel. The layout signals around the change make attached views re-read
// the rows. Showing also marks the items selected, while hiding leaves their selected flag alone.
void TreeView::setSelectedVisible(bool visible)
{
    auto *gobjects = qobject_cast<TreeModel *>(model());
    if (!gobjects)
        return;
    const QModelIndexList rows = selectedRows();
    emit gobjects->layoutAboutToBeChanged();
    for (const QModelIndex &index : rows) {
        TreeItem *node = gobjects->itemFromIndex(index);
        node->setVisible(visible);
        if (visible)
            node->setSelected(true);
    }
    emit gobjects->layoutChanged();
}

void TreeView::onShowSel()
{
    setSelectedVisible(true);
}

void TreeView::onHideSel()
{
    setSelectedVisible(false);
}

void TreeView::onPropertySel()
{
    emit configChangeRequested(selectedRows());
}

// For the tool rows, the width gained in bold is added to each index's hint. With 40 pixels normal
// and 46 bold, the result is that row's width plus 6, if it exceeds the base hint.
int TreeView::sizeHintForColumn(int column) const
{
    int hint = QTreeView::sizeHintForColumn(column);
    if (m_mode != TableMode || !model())
        return hint;
    QFont boldFont = font();
    boldFont.setBold(true);
    const QFontMetrics normal(font()), bold(boldFont);
    for (int row = 0; row < std::min(m_toolRows, model()->rowCount()); ++row) {
        const QModelIndex index = model()->index(row, column);
        const QString text = index.data().toString();
        hint = std::max(hint, sizeHintForIndex(index).width() + bold.horizontalAdvance(text) - normal.horizontalAdvance(text));
    }
    return hint;
}

void TreeView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (m_mode != TableMode) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    QStyleOptionViewItem row = option;
    // The font metrics are rebuilt so that the text is laid out with the bold width.
    if (index.row() < m_toolRows) {
        row.font.setBold(true);
        row.fontMetrics = QFontMetrics(row.font);
    } else {
        const bool schema = index.row() < m_toolRows + m_schemaRows;
        row.palette.setColor(QPalette::Text, schema ? QColor(0, 140, 0) : QColor(Qt::blue));
        // Selected schema and other rows keep white text on the highlight.
        row.palette.setColor(QPalette::HighlightedText, Qt::white);
    }
    QTreeView::drawRow(painter, row, index);
}

GobjectNameDelegate::GobjectNameDelegate(QObject *parent) : LongTextDelegate(parent)
{
}

// A valid NumberedNameRole value replaces the text the base delegate set.
void GobjectNameDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    LongTextDelegate::initStyleOption(option, index);
    const QVariant numbered = index.data(TreeModel::NumberedNameRole);
    if (numbered.isValid())
        option->text = numbered.toString();
}
