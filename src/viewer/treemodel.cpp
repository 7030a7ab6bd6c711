/*
 * Implements the Qt item model over a tree of TreeItem nodes under a hidden root, whose three
 * column values serve as the header. Each valid index carries its node as the internal pointer;
 * itemFromIndex maps an index back to its node, with an invalid index standing for the root, and
 * indexOfNode rebuilds an index from the node's row among its parent's children. Rows enter
 * through addRow and insertNodes and leave through removeRow and clear, each inside the begin/end
 * calls that views rely on. Check-state edits change visibility and selection, then announce the
 * change down the subtree, and page and scale changes go to every top-level node.
 */
#include "treemodel.h"

#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "primitives/gshapes.h"

#include <QGraphicsItem>

namespace {

// The numbers match the order of the root's three column values, so headerData(section) names the
// same column that data() serves.
enum Column { NameColumn = 0, TypeColumn = 1, DescriptionColumn = 2 };

// Column values of the nodes made by addRow: one value, so such a node reports a columnCount of 1
// for the rows below it, while the root reports 3 for the top-level rows.
QList<QVariant> dummyColumns()
{
    return {QStringLiteral("dummy")};
}

} // namespace

// The root is never shown as a row: its column values feed headerData and its children are the
// top-level rows.
TreeModel::TreeModel(QObject *parent)
    : QAbstractItemModel(parent),
      m_root(std::make_unique<TreeItem>(
          QList<QVariant>{QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Description")}, nullptr))
{
}

TreeModel::~TreeModel() = default;

// The static_cast holds because every valid index this model makes comes from createIndex with a
// TreeItem pointer.
TreeItem *TreeModel::itemFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return m_root.get();
    return static_cast<TreeItem *>(index.internalPointer());
}

// Gives the invalid index for null, for the root and for a node whose parent does not list it (row
// -1), so the parent of a top-level row is the invalid root index; the result is always in column
// 0.
QModelIndex TreeModel::indexOfNode(const TreeItem *node) const
{
    if (!node || node == m_root.get() || node->row() < 0)
        return QModelIndex();
    return createIndex(node->row(), 0, const_cast<TreeItem *>(node));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only the first column has children, as views expect.
    if (column < 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    // A null child gives an invalid index rather than one carrying a null pointer.
    TreeItem *child = itemFromIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    // The parent's index is built in column 0 whatever the column of the child index.
    return indexOfNode(itemFromIndex(index)->parent());
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    // Rows hang only under column 0, matching index().
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemFromIndex(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex &parent) const
{
    // The count comes from the parent node's own column values: 3 below the root, 1 below a node
    // made by addRow.
    return itemFromIndex(parent)->columnCount();
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const TreeItem *node = itemFromIndex(index);
    switch (index.column()) {
    case NameColumn:
        // The row number is shown by the view (NumberedNameRole): in the
        // display text it would change under every row removed above it
        // without a change being announced, and an editor starting from it
        // would carry the prefix into the name.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return node->name();
        // For row 0 named "Cell" this gives "[1] Cell"; the number is the row below its own
        // parent, not a count over the whole tree.
        if (role == NumberedNameRole)
            return QStringLiteral("[%1] ").arg(index.row() + 1) + node->name();
        // The check box shows visibility only; selection is not reflected in it.
        if (role == Qt::CheckStateRole)
            return node->isVisible() ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case TypeColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(node->gobjectType()) : QVariant();
    case DescriptionColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(node->description()) : QVariant();
    default:
        return QVariant();
    }
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // An index without a node pointer is refused, as itemFromIndex would otherwise cast null.
    if (!index.isValid() || !index.internalPointer())
        return false;
    TreeItem *node = itemFromIndex(index);
    // Checked shows and selects, PartiallyChecked shows and leaves selection as it is, Unchecked
    // hides; any other value changes nothing but is still announced and accepted.
    if (index.column() == NameColumn && role == Qt::CheckStateRole) {
        switch (value.toInt()) {
        case Qt::Checked:
            node->setVisible(true);
            node->setSelected(true);
            break;
        case Qt::PartiallyChecked:
            node->setVisible(true);
            break;
        case Qt::Unchecked:
            node->setVisible(false);
            break;
        default:
            break;
        }
        // The setters act on the whole subtree, so every row below must be repainted too.
        emitChecksChanged(index);
        return true;
    }
    if (index.column() == NameColumn && role == Qt::EditRole) {
        node->setName(value.toString());
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() == DescriptionColumn && role == Qt::EditRole) {
        node->setDescription(value.toString());
        // The description is stored as a tag for every node; only a label node whose item is a
        // gLabel also gets the text drawn.
        if (node->gobjectType() == QLatin1String("label"))
            if (auto *label = dynamic_cast<gLabel *>(node->item()))
                label->setText(value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

// Each level announces its own index, then one range over its children in column 0 (where the
// check box lives), then recurses into children that have rows; for a node with three leaf
// children this is two dataChanged signals.
void TreeModel::emitChecksChanged(const QModelIndex &index)
{
    emit dataChanged(index, index);
    const int rows = rowCount(index);
    if (rows == 0)
        return;
    emit dataChanged(this->index(0, 0, index), this->index(rows - 1, 0, index));
    for (int r = 0; r < rows; ++r)
        if (rowCount(this->index(r, 0, index)) > 0)
            emitChecksChanged(this->index(r, 0, index));
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_root->data(section);
    return QVariant();
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    // The root takes no flags, as views and proxies expect of it.
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only the name column is checkable and selectable; Type is shown but never edited.
    if (index.column() == NameColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    if (index.column() == DescriptionColumn)
        return Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

TreeItem *TreeModel::addRow(const QModelIndex &parent, QGraphicsItem *item)
{
    // The node starts without a parent and is appended by insertNodes; the returned pointer stays
    // valid while the model keeps the node.
    auto node = std::make_unique<TreeItem>(dummyColumns(), nullptr);
    node->setItem(item);
    TreeItem *raw = node.get();
    std::vector<std::unique_ptr<TreeItem>> nodes;
    nodes.push_back(std::move(node));
    insertNodes(parent, std::move(nodes));
    return raw;
}

void TreeModel::insertNodes(const QModelIndex &parent, std::vector<std::unique_ptr<TreeItem>> nodes)
{
    if (nodes.empty())
        return;
    // Children hang under column 0, so a parent index from another column is moved there first.
    const QModelIndex first = parent.isValid() ? parent.siblingAtColumn(0) : parent;
    TreeItem *parentNode = itemFromIndex(first);
    const int row = parentNode->childCount();
    // New nodes go after the existing children: with 3 children and 2 new nodes the rows announced
    // are 3 to 4.
    beginInsertRows(first, row, row + int(nodes.size()) - 1);
    for (auto &node : nodes)
        parentNode->appendChild(std::move(node));
    endInsertRows();
}

GobjectNameDelegate::GobjectNameDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

void GobjectNameDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The numbered text replaces only the painted text; an editor still starts from the EditRole
    // value, the bare name.
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant numbered = index.data(TreeModel::NumberedNameRole);
    if (numbered.isValid())
        option->text = numbered.toString();
}

void TreeModel::removeRow(int row, const QModelIndex &parent)
{
    const QModelIndex first = parent.isValid() ? parent.siblingAtColumn(0) : parent;
    TreeItem *parentNode = itemFromIndex(first);
    TreeItem *node = parentNode->child(row);
    // A missing row is ignored without any signal.
    if (!node)
        return;
    beginRemoveRows(first, row, row);
    // The taken node is destroyed when this method returns, after endRemoveRows, so the node, its
    // subtree and their items go only once the views have been told.
    std::unique_ptr<TreeItem> taken = parentNode->removeChild(node);
    endRemoveRows();
}

void TreeModel::clear()
{
    // Page state goes back to its initial values together with the rows.
    beginResetModel();
    m_pagesInZ = false;
    m_pagesInT = false;
    m_currentPage = 0;
    // Taking the last child each time means no remaining row changes place; the returned pointer
    // is discarded, deleting each node at once, and the reset replaces per-row signals.
    while (m_root->childCount() > 0)
        m_root->removeChild(m_root->child(m_root->childCount() - 1));
    endResetModel();
}

// Maps each of the eleven type names to a new item; the five polyline kinds differ only in the
// three flags given to gPolyline. Any other name, including a group type, yields null.
std::unique_ptr<QGraphicsItem> TreeModel::createGraphicsItem(const QString &type)
{
    if (type == QLatin1String("ellipse"))
        return std::make_unique<gEllipse>();
    if (type == QLatin1String("circle"))
        return std::make_unique<gCircle>();
    if (type == QLatin1String("rectangle"))
        return std::make_unique<gRect>();
    if (type == QLatin1String("square"))
        return std::make_unique<gSquare>();
    if (type == QLatin1String("polyline"))
        return std::make_unique<gPolyline>(false, false, false);
    if (type == QLatin1String("polygon"))
        return std::make_unique<gPolyline>(true, false, false);
    if (type == QLatin1String("freehand line"))
        return std::make_unique<gPolyline>(false, true, false);
    if (type == QLatin1String("freehand shape"))
        return std::make_unique<gPolyline>(true, true, false);
    if (type == QLatin1String("line"))
        return std::make_unique<gPolyline>(false, false, true);
    if (type == QLatin1String("label"))
        return std::make_unique<gLabel>();
    if (type == QLatin1String("point"))
        return std::make_unique<gPoint>();
    return nullptr;
}

void TreeModel::setPageAxis(bool pagesInZ, bool pagesInT)
{
    // Only stored here; no node is told.
    m_pagesInZ = pagesInZ;
    m_pagesInT = pagesInT;
}

// Each top-level node passes the page down its subtree, and the model keeps the page for
// currentPage.
void TreeModel::onPageChanged(int page)
{
    for (int r = 0; r < m_root->childCount(); ++r)
        m_root->child(r)->setCurrentPage(page);
    m_currentPage = page;
}

// Not stored in the model; only the nodes receive the scale.
void TreeModel::setScale(double scale)
{
    for (int r = 0; r < m_root->childCount(); ++r)
        m_root->child(r)->setScale(scale);
}

// Pre-order walk through column 0: a node is listed before its children, the root never, and only
// graphical nodes whose item is selected.
QModelIndexList TreeModel::selectedIndexes(const QModelIndex &parent) const
{
    QModelIndexList found;
    const TreeItem *node = itemFromIndex(parent);
    if (parent.isValid() && node->isGraphical() && node->item() && node->item()->isSelected())
        found.append(parent);
    for (int r = 0; r < rowCount(parent); ++r)
        found += selectedIndexes(index(r, 0, parent));
    return found;
}

QList<TreeItem *> TreeModel::selectedItems() const
{
    QList<TreeItem *> nodes;
    m_root->collectSelected(nodes);
    return nodes;
}

// Scanning goes on after a match, and later matches (deeper below, or in later rows) overwrite it,
// so the last match in pre-order wins; a null item never matches and gives the invalid index.
QModelIndex TreeModel::indexOfItem(const QGraphicsItem *item, const QModelIndex &parent) const
{
    QModelIndex found;
    for (int r = 0; r < rowCount(parent); ++r) {
        const QModelIndex child = index(r, 0, parent);
        if (item && itemFromIndex(child)->item() == item)
            found = child;
        const QModelIndex below = indexOfItem(item, child);
        if (below.isValid())
            found = below;
    }
    return found;
}
