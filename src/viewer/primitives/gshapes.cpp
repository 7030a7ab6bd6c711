/*
 * Shared code of the ellipse and rectangle items: syncFromModel puts the Qt item at the shape's
 * centre with its rectangle centred on the origin, and paintShape draws the Qt shape, then the
 * validity mark and a selection frame. The template is defined here and instantiated below for the
 * two Qt bases.
 */
#include "gshapes.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

template <class QtBase>
VXShapeItem<QtBase>::VXShapeItem(TreeItem &node) : VXGraphicsItemInfo(node)
{
    this->setFlag(QGraphicsItem::ItemIsSelectable);
}

template <class QtBase>
void VXShapeItem<QtBase>::syncFromModel()
{
    const Gobject &g = gobject();
    this->setPen(gobjectPen());
    if (!g.isPlaced()) {
        // An unplaced gobject collapses to an empty rectangle at the origin.
        this->setPos(QPointF());
        this->setRect(QRectF());
        return;
    }
    const QRectF r = g.shapeRect();
    this->setPos(r.center());
    // Example: a shape rectangle at (10, 20) of size 40 × 30 gives position (30, 35) and item
    // rectangle (-20, -15, 40, 30).
    this->setRect(r.translated(-r.center()));
}

template <class QtBase>
void VXShapeItem<QtBase>::paintShape(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget,
                                     bool ellipse)
{
    if (!isPaintedOnPage() || !gobject().isPlaced())
        return;
    // Our own frame replaces the one Qt draws around selected items.
    QStyleOptionGraphicsItem plain(*option);
    plain.state &= ~QStyle::State_Selected;
    QtBase::paint(painter, &plain, widget);

    QPen pen;
    if (validityPen(painter->pen(), &pen)) {
        const QRectF r = this->rect();
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        if (ellipse) {
            painter->drawEllipse(r);
        } else {
            painter->drawRect(r);
            // Corner squares 10 screen pixels wide at any zoom.
            const double side = 10.0 / m_scale;
            for (const QPointF &corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                painter->drawRect(QRectF(corner.x() - side / 2, corner.y() - side / 2, side, side));
        }
    }
    if (this->isSelected()) {
        // The frame is pushed out by two pen widths so it clears the outline.
        const double m = 2.0 * gobject().lineWidth / m_scale;
        drawSelection(painter, this->boundingRect().adjusted(-m, -m, m, m));
    }
}

// The member definitions live only in this file, so the two used bases are instantiated here.
template class VXShapeItem<QGraphicsEllipseItem>;
template class VXShapeItem<QGraphicsRectItem>;

gEllipse::gEllipse(TreeItem &node) : VXShapeItem<QGraphicsEllipseItem>(node)
{
    syncFromModel();
}

void gEllipse::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    paintShape(painter, option, widget, true);
}

gRect::gRect(TreeItem &node) : VXShapeItem<QGraphicsRectItem>(node)
{
    syncFromModel();
}

void gRect::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    paintShape(painter, option, widget, false);
}
