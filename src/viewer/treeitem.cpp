/*
 * A node of the annotation tree. Each node owns its children through unique_ptr and, for a
 * graphical type, a QGraphicsItem whose VXGraphicsItemInfo can point back to the node. Setters
 * walk the whole subtree with forSubtree and change only graphical nodes that have an item.
 * Getters on a graphical node read its item. A non-graphical node answers from its first child, or
 * with a default when it has no children.
 */
#include "treeitem.h"

#include "primitives/glabel.h"
#include "primitives/gpolyline.h"
#include "primitives/vxgraphicsiteminfo.h"

#include <QAbstractGraphicsShapeItem>
#include <QGraphicsItem>
#include <QPen>

#include <algorithm>

namespace {

const QString kLabel = QStringLiteral("label");
const QString kPoint = QStringLiteral("point");

// Built once as a static. isGraphicalType matches type names against it exactly, so spelling and
// case must agree.
const QStringList &graphicalTypes()
{
    static const QStringList types = {
        QStringLiteral("ellipse"),       QStringLiteral("circle"),         QStringLiteral("rectangle"),
        QStringLiteral("square"),        QStringLiteral("polyline"),       QStringLiteral("polygon"),
        QStringLiteral("label"),         QStringLiteral("point"),          QStringLiteral("freehand line"),
        QStringLiteral("freehand shape"), QStringLiteral("line")};
    return types;
}

} // namespace

TreeItem::TreeItem(const QList<QVariant> &columnValues, TreeItem *parent)
    : m_columnValues(columnValues), m_parent(parent)
{
}

TreeItem::~TreeItem()
{
    // The item must not call back into a node that is going away.
    if (VXGraphicsItemInfo *info = itemInfo(m_item.get()))
        info->setItem(nullptr);
}

TreeItem *TreeItem::child(int row) const
{
    // Any row out of range, negative ones included, gives null.
    if (row < 0 || row >= childCount())
        return nullptr;
    return m_children[size_t(row)].get();
}

int TreeItem::row() const
{
    // The root counts as row 0. A node not found in its parent's list gives -1.
    if (!m_parent)
        return 0;
    const auto &siblings = m_parent->m_children;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto &c) { return c.get() == this; });
    return it == siblings.end() ? -1 : int(it - siblings.begin());
}

TreeItem *TreeItem::appendChild(std::unique_ptr<TreeItem> node)
{
    // The parent is set before the move, because node is empty afterwards. The returned pointer
    // stays valid while this node owns the child.
    node->m_parent = this;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

std::unique_ptr<TreeItem> TreeItem::removeChild(TreeItem *node)
{
    const auto it = std::find_if(m_children.begin(), m_children.end(), [node](const auto &c) { return c.get() == node; });
    // A node that is not a direct child gives null and changes nothing. Otherwise ownership passes
    // to the caller.
    if (it == m_children.end())
        return nullptr;
    std::unique_ptr<TreeItem> taken = std::move(*it);
    m_children.erase(it);
    return taken;
}

QVariant TreeItem::data(int column) const
{
    // QList::value gives an empty QVariant for a column out of range.
    return m_columnValues.value(column);
}

void TreeItem::setData(const QVariant &value, int column)
{
    // An empty node takes the value as its first column, whatever column was asked for. Otherwise
    // only an existing column holding a different value is overwritten.
    if (m_columnValues.isEmpty()) {
        m_columnValues.append(value);
        return;
    }
    if (column >= 0 && column < m_columnValues.size() && m_columnValues[column] != value)
        m_columnValues[column] = value;
}

bool TreeItem::isGraphicalType(const QString &type)
{
    return graphicalTypes().contains(type);
}

QString TreeItem::foldType(const QString &type)
{
    // Maps the variants to the type they are drawn as: "line" and "freehand line" become polyline,
    // and "freehand shape" becomes polygon. Any other type comes back unchanged.
    if (type == QLatin1String("freehand line") || type == QLatin1String("line"))
        return QStringLiteral("polyline");
    if (type == QLatin1String("freehand shape"))
        return QStringLiteral("polygon");
    return type;
}

QString TreeItem::foldedType() const
{
    return foldType(m_type);
}

bool TreeItem::isGraphical() const
{
    return isGraphicalType(m_type);
}

void TreeItem::setItem(QGraphicsItem *item)
{
    // Setting the same item again must stop here, because reset would delete the very item it
    // keeps.
    if (item == m_item.get())
        return;
    // The old item's info is unlinked from this node before reset deletes that item.
    if (VXGraphicsItemInfo *info = itemInfo(m_item.get()))
        info->setItem(nullptr);
    m_item.reset(item);
}

// Drops ownership without deleting the item. m_item is null afterwards.
void TreeItem::forgetItem()
{
    (void)m_item.release();
}

void TreeItem::linkItem()
{
    if (!isGraphical())
        return;
    if (VXGraphicsItemInfo *info = itemInfo(m_item.get()))
        info->setItem(this);
}

template <class F>
void TreeItem::forSubtree(F &&f)
{
    // Pre-order: the node itself first, then each child's subtree in row order.
    f(*this);
    for (const auto &c : m_children)
        c->forSubtree(f);
}

void TreeItem::setVisible(bool visible)
{
    forSubtree([visible](TreeItem &n) {
        if (n.isGraphical() && n.m_item)
            n.m_item->setVisible(visible);
        // The flag is stored on every node, graphical or not.
        n.m_visible = visible;
    });
}

void TreeItem::setSelected(bool selected)
{
    forSubtree([selected](TreeItem &n) {
        if (n.isGraphical() && n.m_item)
            n.m_item->setSelected(selected);
    });
}

void TreeItem::setColor(const QColor &colour)
{
    forSubtree([&colour](TreeItem &n) {
        if (n.isGraphical() && n.m_item) {
            // A label takes the colour through gLabel::setColor. Other shape items get a new solid
            // pen that keeps only the old width.
            if (auto *label = dynamic_cast<gLabel *>(n.m_item.get())) {
                label->setColor(colour);
            } else if (auto *shape = dynamic_cast<QAbstractGraphicsShapeItem *>(n.m_item.get())) {
                // The width stays real: rounding it would thin lines at
                // every zoom but 1 until the width changed again.
                shape->setPen(QPen(QBrush(colour), shape->pen().widthF(), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            }
        }
    });
    // A second pass stores the colour on every node. color() falls back to it for a graphical item
    // that is neither a label nor a shape.
    forSubtree([&colour](TreeItem &n) { n.m_colour = colour; });
}

void TreeItem::setLineWidth(int width)
{
    forSubtree([width](TreeItem &n) {
        if (VXGraphicsItemInfo *info = n.isGraphical() ? itemInfo(n.m_item.get()) : nullptr)
            info->setLineWidth(width);
    });
}

void TreeItem::setLineStyle(const QString &style)
{
    forSubtree([&style](TreeItem &n) {
        // Labels and points are skipped; lineStyle() reports solid for them.
        if (n.m_type == kLabel || n.m_type == kPoint)
            return;
        if (VXGraphicsItemInfo *info = n.isGraphical() ? itemInfo(n.m_item.get()) : nullptr)
            info->setLineStyle(style);
    });
}

void TreeItem::setCurrentPage(int page)
{
    forSubtree([page](TreeItem &n) {
        if (VXGraphicsItemInfo *info = n.isGraphical() ? itemInfo(n.m_item.get()) : nullptr) {
            info->setCurrentPage(page);
            // Each item is repainted so it draws itself for the new page.
            n.m_item->update();
        }
    });
}

void TreeItem::setPage(int page)
{
    forSubtree([page](TreeItem &n) {
        if (VXGraphicsItemInfo *info = n.isGraphical() ? itemInfo(n.m_item.get()) : nullptr)
            info->setPage(page);
    });
}

void TreeItem::setScale(double scale)
{
    forSubtree([scale](TreeItem &n) {
        if (VXGraphicsItemInfo *info = n.isGraphical() ? itemInfo(n.m_item.get()) : nullptr)
            info->setScale(scale);
    });
}

void TreeItem::setResolutions(double xy, double z, double t)
{
    // Resolutions and image details are copied to every node, graphical or not.
    forSubtree([=](TreeItem &n) {
        n.m_resolutionXY = xy;
        n.m_resolutionZ = z;
        n.m_resolutionT = t;
    });
}

void TreeItem::setImageInfo(const QString &name, int width, int height)
{
    forSubtree([&](TreeItem &n) {
        n.m_imageName = name;
        n.m_imageWidth = width;
        n.m_imageHeight = height;
    });
}

QColor TreeItem::color() const
{
    if (isGraphical()) {
        if (const auto *label = dynamic_cast<const gLabel *>(m_item.get()))
            return label->brush().color();
        if (const auto *shape = dynamic_cast<const QAbstractGraphicsShapeItem *>(m_item.get()))
            return shape->pen().color();
        // Neither a label nor a shape: the stored colour if one is valid, else black.
        return m_colour.isValid() ? m_colour : QColor(Qt::black);
    }
    return m_children.empty() ? QColor(Qt::black) : m_children.front()->color();
}

int TreeItem::lineWidth() const
{
    if (isGraphical()) {
        const VXGraphicsItemInfo *info = itemInfo(m_item.get());
        // Without an info, the node's own m_lineWidth is returned.
        return info ? info->lineWidth() : m_lineWidth;
    }
    return m_children.empty() ? 1 : m_children.front()->lineWidth();
}

QString TreeItem::lineStyle() const
{
    if (isGraphical()) {
        const VXGraphicsItemInfo *info = itemInfo(m_item.get());
        if (m_type == kLabel || m_type == kPoint || !info)
            return QStringLiteral("solid");
        return info->lineStyle();
    }
    return m_children.empty() ? QStringLiteral("solid") : m_children.front()->lineStyle();
}

int TreeItem::page() const
{
    if (isGraphical()) {
        // A polyline's page comes from gPolyline::commonPage rather than from its info.
        if (const auto *polyline = dynamic_cast<const gPolyline *>(m_item.get()))
            return polyline->commonPage();
        const VXGraphicsItemInfo *info = itemInfo(m_item.get());
        return info ? info->page() : -1;
    }
    return m_children.empty() ? -1 : m_children.front()->page();
}

bool TreeItem::isSelected() const
{
    // A graphical node without an item is never selected.
    if (isGraphical())
        return m_item && m_item->isSelected();
    if (m_children.empty())
        return false;
    // A group is selected only when every child is. An empty group never is.
    return std::all_of(m_children.begin(), m_children.end(), [](const auto &c) { return c->isSelected(); });
}

void TreeItem::graphicsItems(QList<QGraphicsItem *> &items) const
{
    // Items are collected depth-first, the node's own before its children's.
    if (isGraphical() && m_item)
        items.append(m_item.get());
    for (const auto &c : m_children)
        c->graphicsItems(items);
}

void TreeItem::collectSelected(QList<TreeItem *> &nodes)
{
    // Only graphical nodes whose item is selected are appended, in pre-order. Group nodes
    // themselves are never appended.
    forSubtree([&nodes](TreeItem &n) {
        if (n.isGraphical() && n.m_item && n.m_item->isSelected())
            nodes.append(&n);
    });
}
