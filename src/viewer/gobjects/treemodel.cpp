/*
 * Presents the gobject tree to Qt views as an item model. Each index carries its TreeItem as its
 * internal pointer, and the invalid index stands for the TreeRoot; the root lists three columns
 * (name, type, description) and every node below it lists one. makeNode builds rows from gobjects,
 * and makeViews gets their views from the factory; rows are inserted and removed between the
 * matching begin and end signals, each structural change counting an edit on the root. The model
 * keeps the page axis, root attributes and layout a document was read with, so toXml writes it
 * back in the same form. fromXml reads several document kinds, streaming the shown ones straight
 * into nodes.
 */
#include "treemodel.h"

#include "showntext.h"

#include <QDomDocument>

#include <unordered_map>
#include <unordered_set>

namespace {

enum Column { NameColumn = 0, TypeColumn = 1, DescriptionColumn = 2, ColumnCount = 3 };

// A text of the document as shown (by its beginning when long) or edited (whole).
QVariant shownOrWhole(const QString &text, int role)
{
    // Roles other than Edit and Display get no value.
    if (role == Qt::EditRole)
        return text;
    return role == Qt::DisplayRole ? QVariant(safeinput::shownText(text)) : QVariant();
}

} // namespace

TreeModel::TreeModel(QObject *parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<TreeRoot>())
{
}

TreeModel::~TreeModel() = default;

TreeItem *TreeModel::itemFromIndex(const QModelIndex &index) const
{
    // The invalid index stands for the root, so top-level rows have the root as parent.
    if (!index.isValid())
        return m_root.get();
    return static_cast<TreeItem *>(index.internalPointer());
}

QModelIndex TreeModel::indexOfNode(const TreeItem *node) const
{
    // Null, the root, or a node its parent no longer lists get the invalid index; row() is a
    // search among the siblings, run twice here.
    if (!node || node == m_root.get() || node->row() < 0)
        return QModelIndex();
    return createIndex(node->row(), 0, const_cast<TreeItem *>(node));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only the first column has children, as views expect.
    if (column < 0 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    TreeItem *child = itemFromIndex(parent)->child(row);
    // child() gives null past the last row, so the index stays invalid.
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    // A parent's index is always in column 0.
    return indexOfNode(itemFromIndex(index)->parent());
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return itemFromIndex(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex &parent) const
{
    // The three columns are the root's; a gobject's children list one.
    return parent.isValid() ? 1 : ColumnCount;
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
            return shownOrWhole(node->gobject().name, role);
        if (role == NumberedNameRole)
            return QStringLiteral("[%1] ").arg(index.row() + 1) + safeinput::shownText(node->gobject().name);
        if (role == Qt::CheckStateRole)
            return node->isVisible() ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case TypeColumn:
        return shownOrWhole(node->gobject().type(), role);
    case DescriptionColumn:
        return shownOrWhole(node->gobject().description(), role);
    default:
        return QVariant();
    }
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only indexes made by this model carry a node.
    if (!index.isValid() || !index.internalPointer())
        return false;
    TreeItem *node = itemFromIndex(index);
    if (index.column() == NameColumn && role == Qt::CheckStateRole) {
        // Checked shows and selects the subtree; PartiallyChecked shows it and leaves selection as
        // it was; Unchecked hides it and keeps selection. Any other value changes nothing but is
        // still announced and accepted.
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
        // setVisible reached the whole subtree, so every row below has a new check state too.
        emitChecksChanged(index);
        return true;
    }
    if (index.column() == NameColumn && role == Qt::EditRole) {
        // Only a different name goes through editGobject, so setting the same name counts no edit;
        // the row is announced either way.
        if (const QString name = value.toString(); name != node->gobject().name)
            node->editGobject().name = name;
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() == DescriptionColumn && role == Qt::EditRole) {
        node->setDescription(value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

void TreeModel::emitChecksChanged(const QModelIndex &index)
{
    emit dataChanged(index, index);
    // Announces this row, then the first column of all its children in one range, then recurses
    // into each child that has rows; a row without children ends it.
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
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case TypeColumn:
        return QStringLiteral("Type");
    case DescriptionColumn:
        return QStringLiteral("Description");
    default:
        return QVariant();
    }
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    // The root takes no flags, as views and proxies expect of it.
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == NameColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    if (index.column() == DescriptionColumn)
        return Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled;
}

std::unique_ptr<TreeItem> TreeModel::makeNode(Gobject gobject)
{
    // The children are moved out and the list reset, so the node's gobject is built without
    // children: they live in the child nodes, and toGobject puts them back.
    QList<Gobject> children = std::move(gobject.children);
    gobject.children = QList<Gobject>();
    auto node = std::make_unique<TreeItem>(std::move(gobject));
    for (Gobject &child : children)
        node->appendChild(makeNode(std::move(child)));
    return node;
}

void TreeModel::makeViews(TreeItem *node)
{
    // A view is made only when a factory is set, the gobject is graphical and the node has none
    // yet; the factory may return null. A new view takes the model's current page and scale and
    // the node's visibility.
    if (m_factory && node->gobject().isGraphical() && !node->view()) {
        node->setView(m_factory->createView(*node));
        if (GobjectView *view = node->view()) {
            view->setViewCurrentPage(m_currentPage);
            view->setViewScale(m_scale);
            view->setShown(node->isVisible());
        }
    }
    // Children are visited even when this node got no view, so groups pass the walk on to their
    // parts.
    for (int r = 0; r < node->childCount(); ++r)
        makeViews(node->child(r));
}

TreeItem *TreeModel::addRow(const QModelIndex &parent, Gobject gobject)
{
    // Unlike appendGobjects, this leaves the node hidden, as m_visible starts false; the raw
    // pointer stays valid, since the tree now owns the node.
    std::unique_ptr<TreeItem> node = makeNode(std::move(gobject));
    TreeItem *raw = node.get();
    std::vector<std::unique_ptr<TreeItem>> nodes;
    nodes.push_back(std::move(node));
    insertNodes(parent, std::move(nodes));
    return raw;
}

TreeItem *TreeModel::appendGobjects(const QModelIndex &parent, QList<Gobject> gobjects)
{
    std::vector<std::unique_ptr<TreeItem>> nodes;
    nodes.reserve(size_t(gobjects.size()));
    for (Gobject &g : gobjects) {
        nodes.push_back(makeNode(std::move(g)));
        nodes.back()->setVisible(true);
    }
    // Taken before the nodes move; null for an empty list, which inserts nothing.
    TreeItem *first = nodes.empty() ? nullptr : nodes.front().get();
    insertNodes(parent, std::move(nodes));
    return first;
}

void TreeModel::insertNodes(const QModelIndex &parent, std::vector<std::unique_ptr<TreeItem>> nodes)
{
    if (nodes.empty())
        return;
    // A parent given in any column is taken as its column 0, where the children are.
    const QModelIndex first = parent.isValid() ? parent.siblingAtColumn(0) : parent;
    TreeItem *parentNode = itemFromIndex(first);
    const int row = parentNode->childCount();
    // New rows go after the last: with 3 children and 2 nodes, rows 3 to 4. Each view is made once
    // its node is in the tree, and the edit is counted before endInsertRows.
    beginInsertRows(first, row, row + int(nodes.size()) - 1);
    for (auto &node : nodes)
        makeViews(parentNode->appendChild(std::move(node)));
    m_root->countEdit();
    endInsertRows();
}

void TreeModel::removeRow(int row, const QModelIndex &parent)
{
    const QModelIndex first = parent.isValid() ? parent.siblingAtColumn(0) : parent;
    TreeItem *parentNode = itemFromIndex(first);
    TreeItem *node = parentNode->child(row);
    // An out-of-range row does nothing and signals nothing.
    if (!node)
        return;
    beginRemoveRows(first, row, row);
    // The removed node is deleted when taken leaves scope, after endRemoveRows.
    std::unique_ptr<TreeItem> taken = parentNode->removeChild(node);
    m_root->countEdit();
    endRemoveRows();
}

void TreeModel::removeNodes(const QList<TreeItem *> &nodes)
{
    // Null and the root are never removed.
    std::unordered_set<const TreeItem *> chosen(nodes.begin(), nodes.end());
    chosen.erase(nullptr);
    chosen.erase(m_root.get());
    // True for a node that is chosen or lies below a chosen one.
    const auto goes = [&chosen](const TreeItem *node) {
        for (; node; node = node->parent())
            if (chosen.count(node))
                return true;
        return false;
    };
    // The parents of the nodes that go with their own rows (not below
    // another one chosen), each with those rows ascending.
    std::vector<TreeItem *> parents;
    std::unordered_set<TreeItem *> seen;
    // A node whose ancestor also goes is skipped: it leaves with that ancestor. Each parent is
    // listed once, in the order first met.
    for (TreeItem *node : nodes)
        if (node && node != m_root.get() && !goes(node->parent()) && seen.insert(node->parent()).second)
            parents.push_back(node->parent());
    std::vector<std::vector<int>> rows(parents.size());
    size_t runs = 0;
    for (size_t p = 0; p < parents.size(); ++p) {
        // Rows are gathered by scanning the parent's children, so they come ascending and each
        // once. A run is a block of adjacent rows: rows 2, 3, 4 and 7 make two runs.
        for (int r = 0; r < parents[p]->childCount(); ++r)
            if (chosen.count(parents[p]->child(r))) {
                if (rows[p].empty() || rows[p].back() != r - 1)
                    ++runs;
                rows[p].push_back(r);
            }
    }
    // Nothing to remove: no edit counted, no signal sent.
    if (runs == 0)
        return;
    m_root->countEdit();

    // A few runs: each removed as views expect it, the last run first so
    // that the rows before it stay.
    constexpr size_t kFewRuns = 16;
    if (runs <= kFewRuns) {
        for (size_t p = 0; p < parents.size(); ++p) {
            const std::vector<int> &r = rows[p];
            // Runs are cut from the end. For rows 2, 3, 4 and 7 the first run is {7} (start 3, end
            // 4), then {2, 3, 4} (start 0, end 3). Removing 7 first does not shift rows 2 to 4.
            for (size_t end = r.size(); end > 0;) {
                size_t start = end - 1;
                while (start > 0 && r[start - 1] == r[start] - 1)
                    --start;
                const std::vector<int> run(r.begin() + std::ptrdiff_t(start), r.begin() + std::ptrdiff_t(end));
                beginRemoveRows(indexOfNode(parents[p]), run.front(), run.back());
                std::vector<std::unique_ptr<TreeItem>> taken = parents[p]->takeChildren(run);
                endRemoveRows();
                // The nodes are deleted only after the views have heard of their removal.
                TreeItem::deleteLastFirst(taken);
                end = start;
            }
        }
        return;
    }

    // Scattered: every parent compacted in one pass, and the indexes views
    // keep moved to the new rows, or dropped with their rows.
    emit layoutAboutToBeChanged();
    // Persistent indexes are remapped by node: those whose node goes, or lies under one that goes,
    // become invalid; those among the compacted parents' children get their new row; all others
    // stay.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::unique_ptr<TreeItem>> taken;
    std::unordered_map<const TreeItem *, int> newRow;
    for (size_t p = 0; p < parents.size(); ++p) {
        for (auto &node : parents[p]->takeChildren(rows[p]))
            taken.push_back(std::move(node));
        // newRow maps each surviving child of every compacted parent to its row.
        for (int r = 0; r < parents[p]->childCount(); ++r)
            newRow.emplace(parents[p]->child(r), r);
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        const auto *node = static_cast<const TreeItem *>(index.internalPointer());
        if (goes(node)) {
            after.append(QModelIndex());
            continue;
        }
        const auto moved = newRow.find(node);
        after.append(moved == newRow.end() ? index
                                           : createIndex(moved->second, index.column(), index.internalPointer()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
    // The removed nodes outlive layoutChanged, so no view meets a deleted node while it updates.
    TreeItem::deleteLastFirst(taken);
}

void TreeModel::clear()
{
    beginResetModel();
    // Everything read with the last document is reset; the display scale is kept.
    m_axis = PageAxis();
    m_rootAttributes.clear();
    m_layout = gobjectxml::Layout::Indented;
    m_currentPage = 0;
    std::vector<std::unique_ptr<TreeItem>> taken = m_root->takeChildren();
    TreeItem::deleteLastFirst(taken);
    // The clearing counts as an edit, also of an empty tree.
    m_root->countEdit();
    endResetModel();
}

QList<Gobject> TreeModel::gobjects() const
{
    QList<Gobject> result;
    // Each top-level row gives its gobject with its whole subtree.
    for (int r = 0; r < m_root->childCount(); ++r)
        result.append(m_root->child(r)->toGobject());
    return result;
}

void TreeModel::setPageAxis(bool pagesInZ, bool pagesInT)
{
    // The vertices' pages are written by it.
    if (const PageAxis axis{pagesInZ, pagesInT}; axis != m_axis) {
        // Only a new axis counts an edit, since the writer writes vertex pages by it.
        m_axis = axis;
        m_root->countEdit();
    }
}

void TreeModel::onPageChanged(int page)
{
    for (int r = 0; r < m_root->childCount(); ++r)
        m_root->child(r)->setCurrentPage(page);
    // Stored for views made later by makeViews.
    m_currentPage = page;
}

void TreeModel::setScale(double scale)
{
    m_scale = scale;
    for (int r = 0; r < m_root->childCount(); ++r)
        m_root->child(r)->setScale(scale);
}

QModelIndexList TreeModel::selectedIndexes(const QModelIndex &parent) const
{
    QModelIndexList found;
    const TreeItem *node = itemFromIndex(parent);
    // The parent is listed before its descendants, and only when it has a selected view, so a
    // group, which has no view, never appears itself.
    if (parent.isValid() && node->view() && node->view()->isViewSelected())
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

QModelIndex TreeModel::indexOfView(const GobjectView *view, const QModelIndex &parent) const
{
    QModelIndex found;
    if (!view)
        return found;
    for (int r = 0; r < rowCount(parent); ++r) {
        const QModelIndex child = index(r, 0, parent);
        // The walk does not stop at a match: a later one in pre-order replaces it, and the whole
        // tree is searched each time.
        if (itemFromIndex(child)->view() == view)
            found = child;
        const QModelIndex below = indexOfView(view, child);
        if (below.isValid())
            found = below;
    }
    return found;
}

// ---- gobject XML ---------------------------------------------------------------

void TreeModel::writeNode(gobjectxml::Writer &writer, const TreeItem *node) const
{
    // Each open is closed after the node's children, so the elements nest as the tree does.
    writer.open(node->gobject());
    for (int r = 0; r < node->childCount(); ++r)
        writeNode(writer, node->child(r));
    writer.close();
}

QString TreeModel::toXml() const
{
    // The writer gets the axis, root attributes and layout the document was read with, so it is
    // written back in the form it came in.
    gobjectxml::Writer writer(m_axis, m_rootAttributes, m_layout);
    for (int r = 0; r < m_root->childCount(); ++r)
        writeNode(writer, m_root->child(r));
    return writer.finish();
}

bool TreeModel::fromXml(const QString &text, Document kind)
{
    // Cleared first; a failed read leaves its reason here.
    m_error.clear();
    gobjectxml::Document document;
    // What is shown and written back is read strictly; the image server's
    // gobjects leniently, and the templates file only to its limits here.
    const auto reading = kind == Document::Gobjects || kind == Document::Statistics ? gobjectxml::Reading::Strict
                                                                                     : gobjectxml::Reading::Lenient;
    // The gobjects become nodes as they are read, shown once all are.
    std::vector<std::unique_ptr<TreeItem>> nodes;
    // For these three kinds each top-level gobject becomes a visible node as soon as it is read;
    // nodes made before a refusal are dropped with the vector on return, and the model's rows stay
    // as they were.
    if (kind == Document::Gobjects || kind == Document::ServerGobjects || kind == Document::Statistics)
        document.take = [this, &nodes](Gobject &&g) {
            nodes.push_back(makeNode(std::move(g)));
            nodes.back()->setVisible(true);
        };
    if (!gobjectxml::read(text, m_axis, reading, &document, &m_error))
        return false;
    if (kind == Document::Gobjects || kind == Document::ServerGobjects) {
        // Root attributes and layout are replaced only for these two kinds; the edit is counted
        // here because insertNodes counts nothing when no node came.
        m_rootAttributes = std::move(document.rootAttributes);
        m_layout = document.layout;
        // Written back with them even where no gobject came.
        m_root->countEdit();
        insertNodes(QModelIndex(), std::move(nodes));
        // itemAdded is sent for the root even when no row was added.
        emit itemAdded(QModelIndex());
    } else if (kind == Document::Statistics) {
        if (!nodes.empty()) {
            // One row per image, named after its place: "img00", "img01", ...
            const QString imageName = QString::asprintf("img%.2d", rowCount());
            Gobject image;
            image.setGroupType(imageName);
            image.name = imageName;
            // addRow leaves the image row hidden; its gobjects go below it, and each insertion
            // counts its own edit.
            TreeItem *row = addRow(QModelIndex(), std::move(image));
            insertNodes(indexOfNode(row), std::move(nodes));
        }
    } else {
        // The reader above held the text to the limits; the templates file
        // is read whole.
        QDomDocument document;
        // A text QDomDocument cannot parse adds nothing, and the call still returns true.
        if (!document.setContent(text, false))
            return true;
        const bool templates = kind == Document::Templates;
        // Only the first gobject_tmpl below complex_gobjects, or the first environment below
        // edit_schema, is handed on, at depth 0 under the root.
        const QDomElement first = document.documentElement()
                                      .firstChildElement(templates ? QStringLiteral("complex_gobjects")
                                                                   : QStringLiteral("edit_schema"))
                                      .firstChildElement(templates ? QStringLiteral("gobject_tmpl")
                                                                   : QStringLiteral("environment"));
        if (!first.isNull()) {
            if (templates)
                readTemplate(first, 0, QModelIndex());
            else
                readEnvironment(first, 0, QModelIndex());
        }
    }
    return true;
}
