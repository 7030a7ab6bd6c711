/*
 * Shared behaviour of every gobject item: it holds the node whose gobject it draws, the current
 * page, display scale and owning layer, and turns a gobject change into a resync, a visibility
 * update and a repaint. The node calls in through the GobjectView overrides; subclasses supply
 * syncFromModel and graphicsItem. Pens are sized in image pixels divided by the scale, so their
 * width on screen stays the same at any zoom. createGobjectItem picks the item class from the
 * gobject's kind.
 */
#include "vxgraphicsiteminfo.h"

#include "glabel.h"
#include "gobjectlayer.h"
#include "gpoint.h"
#include "gpolyline.h"
#include "gshapes.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

VXGraphicsItemInfo::VXGraphicsItemInfo(TreeItem &node) : m_node(&node)
{
}

VXGraphicsItemInfo::~VXGraphicsItemInfo()
{
    // The scene may delete an item before its node does: the node must not
    // delete it a second time.
    if (m_node)
        m_node->forgetView();
}

void VXGraphicsItemInfo::setCurrentPage(int page)
{
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    // Repaint only; subclasses whose hit shape depends on the page drop it before calling this.
    graphicsItem()->update();
}

int VXGraphicsItemInfo::page() const
{
    // A polyline keeps a page on every vertex, so it reports -1 instead of one page.
    return gobject().isPolyline() ? -1 : gobject().page;
}

int VXGraphicsItemInfo::lineWidth() const
{
    return gobject().lineWidth;
}

QString VXGraphicsItemInfo::lineStyle() const
{
    return gobject().lineStyleName();
}

void VXGraphicsItemInfo::drawSelection(QPainter *painter, const QRectF &rect)
{
    // Red and yellow dashes alternate, so the frame shows on any image.
    QPen red(Qt::red, 0);
    red.setDashPattern({2, 6});
    painter->setPen(red);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
    QPen yellow(Qt::yellow, 0);
    yellow.setDashPattern({0, 4, 2, 2});
    painter->setPen(yellow);
    painter->drawRect(rect);
}

void VXGraphicsItemInfo::setScale(double scale)
{
    // A zoom of zero or less would make every line infinitely wide.
    if (scale == m_scale || !(scale > 0) || !std::isfinite(scale))
        return;
    m_scale = scale;
    // A new scale changes pen widths and bounds, so the whole sync runs again.
    gobjectChanged();
}

QString VXGraphicsItemInfo::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    return gobject().measurementText(pixelSizeX, pixelSizeY);
}

void VXGraphicsItemInfo::gobjectChanged()
{
    syncFromModel();
    applyVisibility();
    graphicsItem()->update();
}

void VXGraphicsItemInfo::drawAs(TreeItem &node, bool shown, int currentPage, double scale)
{
    // Every display field is set before the sync, so bounds and pen are built for this node, page
    // and scale.
    m_node = &node;
    m_currentPage = currentPage;
    m_scale = scale;
    m_shown = shown;
    syncFromModel();
    applyVisibility();
}

void VXGraphicsItemInfo::setShown(bool shown)
{
    m_shown = shown;
    applyVisibility();
}

void VXGraphicsItemInfo::applyVisibility()
{
    // A gobject not placed yet is neither drawn nor hit by a click.
    graphicsItem()->setVisible(m_shown && gobject().isPlaced());
}

bool VXGraphicsItemInfo::isViewSelected() const
{
    return graphicsItem()->isSelected();
}

void VXGraphicsItemInfo::setViewSelected(bool selected)
{
    graphicsItem()->setSelected(selected);
}

bool VXGraphicsItemInfo::isPaintedOnPage() const
{
    if (!graphicsItem()->isVisible())
        return false;
    const GobjectLayer *layer = shownBy();
    // The layer's flag lets items show off their own page; without a layer it counts as unset.
    return gobject().isOnPage(m_currentPage, layer && layer->projectGraphicsToAllPages());
}

bool VXGraphicsItemInfo::validityPen(const QPen &base, QPen *pen) const
{
    const Gobject &g = gobject();
    if (!g.hasTag(QStringLiteral("validity")))
        return false;
    const QString value = g.tagValue(QStringLiteral("validity"));
    QColor colour;
    if (value == QLatin1String("correct"))
        colour = QColor(0, 128, 0);
    else if (value == QLatin1String("incorrect"))
        colour = QColor(255, 0, 0);
    else
        return false;
    *pen = base;
    pen->setColor(colour);
    // Two screen pixels wide and dotted, so the base line shows through the gaps.
    pen->setWidthF(2.0 / m_scale);
    pen->setStyle(Qt::DotLine);
    return true;
}

GobjectLayer *VXGraphicsItemInfo::shownBy() const
{
    const QGraphicsItem *self = graphicsItem();
    // The scene's parent takes precedence over the stored owning layer.
    if (self->scene())
        if (auto *layer = dynamic_cast<GobjectLayer *>(self->scene()->parent()))
            return layer;
    return m_layer;
}

QPen VXGraphicsItemInfo::gobjectPen() const
{
    const Gobject &g = gobject();
    // Styles 1 to 5 are Qt's solid through dash-dot-dot lines; any other value falls back to
    // solid.
    const int style = g.lineStyle >= 1 && g.lineStyle <= 5 ? g.lineStyle : 1;
    // Width 3 at scale 1.5 draws 2 image pixels, 3 pixels on screen.
    return QPen(QBrush(g.effectiveColour()), g.lineWidth / m_scale, Qt::PenStyle(style), Qt::RoundCap, Qt::RoundJoin);
}

VXGraphicsItemInfo *itemInfo(QGraphicsItem *item)
{
    return dynamic_cast<VXGraphicsItemInfo *>(item);
}

const VXGraphicsItemInfo *itemInfo(const QGraphicsItem *item)
{
    return dynamic_cast<const VXGraphicsItemInfo *>(item);
}

std::unique_ptr<VXGraphicsItemInfo> createGobjectItem(TreeItem &node)
{
    switch (node.gobject().kind()) {
    case GobjectKind::Ellipse:
        return std::make_unique<gEllipse>(node);
    case GobjectKind::Circle:
        return std::make_unique<gCircle>(node);
    case GobjectKind::Rectangle:
        return std::make_unique<gRect>(node);
    case GobjectKind::Square:
        return std::make_unique<gSquare>(node);
    case GobjectKind::Polyline:
    case GobjectKind::Polygon:
    case GobjectKind::FreehandLine:
    case GobjectKind::FreehandShape:
    case GobjectKind::Line:
        return std::make_unique<gPolyline>(node);
    case GobjectKind::Label:
        return std::make_unique<gLabel>(node);
    case GobjectKind::Point:
        return std::make_unique<gPoint>(node);
    // A group has no item of its own, so it gets null.
    case GobjectKind::Group:
        break;
    }
    return nullptr;
}
