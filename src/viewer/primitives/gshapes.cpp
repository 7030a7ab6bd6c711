#include "gshapes.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The rectangle's centre in whole pixels, as the resize steps use it.
QPointF wholeCentre(const QRectF &r)
{
    return QPointF(truncPx(double(truncPx(r.width()) / 2) + r.x()), truncPx(double(truncPx(r.height()) / 2) + r.y()));
}

// One axis of an ellipse resize: the outline follows the mouse and the
// opposite side mirrors it, so the centre stays.
void followAxis(double centre, double previous, double now, double &start, double &extent)
{
    const double d = std::abs(double(truncPx(previous - now)));
    const double nearNow = std::abs(centre - now), nearBefore = std::abs(centre - previous);
    if (nearNow < nearBefore) {
        start += d;
        extent -= 2 * d;
    } else if (nearNow > nearBefore) {
        start -= d;
        extent += 2 * d;
    }
}

} // namespace

template <class QtBase>
VXShapeItem<QtBase>::VXShapeItem(GobjectKind kind) : VXGraphicsItemInfo(kind)
{
    this->setFlag(QGraphicsItem::ItemIsMovable);
    this->setFlag(QGraphicsItem::ItemIsSelectable);
    this->setFlag(QGraphicsItem::ItemSendsGeometryChanges);
}

template <class QtBase>
void VXShapeItem<QtBase>::syncFromModel()
{
    const Gobject &g = gobject();
    this->setPen(gobjectPen());
    if (!g.isPlaced()) {
        placeAt(QPointF());
        this->setRect(QRectF());
        return;
    }
    const QRectF r = g.shapeRect();
    placeAt(r.center());
    this->setRect(r.translated(-r.center()));
}

template <class QtBase>
QVariant VXShapeItem<QtBase>::itemChange(QGraphicsItem::GraphicsItemChange change, const QVariant &value)
{
    if (change == QGraphicsItem::ItemPositionHasChanged)
        positionChanged(value.toPointF());
    return QtBase::itemChange(change, value);
}

template <class QtBase>
void VXShapeItem<QtBase>::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // In image pixels: the shape's own corners are whole pixels there,
        // while in item coordinates (centred on the shape) they may be halves.
        const QPointF p = event->scenePos();
        const QRectF r = sceneRect();
        const QPointF c = wholeCentre(r);
        const qint64 px = truncPx(p.x());
        const qint64 py = truncPx(p.y());
        // A point a little further out than the press: inside the figure
        // means the press was well inside it and moves the item.
        const QPointF probe(c.x() < px ? px + 5 : px - 5, c.y() < py ? py + 5 : py - 5);
        if (this->shape().contains(this->mapFromScene(probe))) {
            m_resize = false;
        } else {
            m_lastPoint = p;
            m_resize = true;
            this->setFlag(QGraphicsItem::ItemIsMovable, false);
            startResize(r, p);
        }
    }
    QtBase::mousePressEvent(event);
}

template <class QtBase>
void VXShapeItem<QtBase>::startResize(const QRectF &, const QPointF &)
{
}

template <class QtBase>
void VXShapeItem<QtBase>::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_resize) {
        m_previousPoint = m_lastPoint;
        m_lastPoint = event->scenePos();
        const QRectF r = resized(sceneRect(), m_lastPoint);
        this->setRect(r.translated(-this->pos()));
        storeRect(r);
    }
    QtBase::mouseMoveEvent(event);
}

template <class QtBase>
void VXShapeItem<QtBase>::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    const bool resized = m_resize;
    m_resize = false;
    this->setFlag(QGraphicsItem::ItemIsMovable, true);
    QtBase::mouseReleaseEvent(event);
    // The item centres itself on the shape again.
    if (resized)
        gobjectChanged();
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
            const double side = 10.0 / m_scale;
            for (const QPointF &corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                painter->drawRect(QRectF(corner.x() - side / 2, corner.y() - side / 2, side, side));
        }
    }
    if (this->isSelected() && !m_resize) {
        const double m = 2.0 * gobject().lineWidth / m_scale;
        drawSelection(painter, this->boundingRect().adjusted(-m, -m, m, m));
    }
}

template class VXShapeItem<QGraphicsEllipseItem>;
template class VXShapeItem<QGraphicsRectItem>;

gEllipse::gEllipse(GobjectKind kind) : VXShapeItem<QGraphicsEllipseItem>(kind)
{
    syncFromModel();
}

void gEllipse::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    paintShape(painter, option, widget, true);
}

QRectF gEllipse::resized(const QRectF &rect, const QPointF &point) const
{
    const QPointF c = rect.center();
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    followAxis(c.x(), m_previousPoint.x(), point.x(), x, w);
    followAxis(c.y(), m_previousPoint.y(), point.y(), y, h);
    return QRectF(x, y, w, h);
}

void gEllipse::storeRect(const QRectF &rect)
{
    gobject().setEllipse(rect.center(), rect.width() / 2, rect.height() / 2);
}

QRectF gCircle::resized(const QRectF &rect, const QPointF &point) const
{
    const QPointF c = rect.center();
    const double dx = std::abs(double(truncPx(c.x() - point.x())));
    const double dy = std::abs(double(truncPx(c.y() - point.y())));
    const float radius = std::sqrt(float(dx * dx + dy * dy));
    return QRectF(c.x() - radius, c.y() - radius, 2.0 * radius, 2.0 * radius);
}

gRect::gRect(GobjectKind kind) : VXShapeItem<QGraphicsRectItem>(kind)
{
    syncFromModel();
}

void gRect::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    paintShape(painter, option, widget, false);
}

void gRect::startResize(const QRectF &rect, const QPointF &point)
{
    // The corner opposite the grabbed one stays where it is.
    const QPointF c = wholeCentre(rect);
    m_anchor = QPointF(c.x() < point.x() ? rect.x() : rect.x() + rect.width(),
                       c.y() < point.y() ? rect.y() : rect.y() + rect.height());
}

QRectF gRect::resized(const QRectF &rect, const QPointF &point) const
{
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const double ddx = truncPx(m_previousPoint.x() - point.x());
    const double ddy = truncPx(m_previousPoint.y() - point.y());
    const double ax = truncPx(m_anchor.x()), ay = truncPx(m_anchor.y());
    const double nx = truncPx(point.x()), ny = truncPx(point.y());
    if (nx == ax || ny == ay)
        return rect;
    const bool left = nx < ax, above = ny < ay;
    if (left) {
        x -= ddx;
        w += ddx;
    } else {
        w -= ddx;
    }
    if (above) {
        y -= ddy;
        h += ddy;
    } else {
        h -= ddy;
    }
    return QRectF(x, y, w, h);
}

void gRect::storeRect(const QRectF &rect)
{
    gobject().setCorners(rect.topLeft(), rect.bottomRight());
}

QRectF gSquare::resized(const QRectF &rect, const QPointF &point) const
{
    const double ax = truncPx(m_anchor.x()), ay = truncPx(m_anchor.y());
    const double nx = truncPx(point.x()), ny = truncPx(point.y());
    if (nx == ax || ny == ay)
        return rect;
    const double side = std::max(std::abs(double(truncPx(ax - point.x()))), std::abs(double(truncPx(ay - point.y()))));
    return QRectF(nx < ax ? ax - side : ax, ny < ay ? ay - side : ay, side, side);
}
