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

QRectF wholeRect(const QRectF &r)
{
    return QRectF(truncPx(r.x()), truncPx(r.y()), truncPx(r.width()), truncPx(r.height()));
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

QString centreText(const QPointF &c, double px, double py)
{
    return QString::asprintf("Center: [%.2fx%.2f]px [%.4fx%.4f]um", c.x(), c.y(), c.x() * px, c.y() * py);
}

} // namespace

template <class QtBase>
VXShapeItem<QtBase>::VXShapeItem()
{
    this->setPen(QPen(QBrush(Qt::black), 1));
    this->setFlag(QGraphicsItem::ItemIsMovable);
    this->setFlag(QGraphicsItem::ItemIsSelectable);
}

template <class QtBase>
void VXShapeItem<QtBase>::setLineWidth(int width)
{
    if (double(width) == m_lineWidth)
        return;
    VXGraphicsItemInfo::setLineWidth(width);
    updatePen();
}

template <class QtBase>
void VXShapeItem<QtBase>::setLineStyle(const QString &style)
{
    if (style == lineStyle())
        return;
    VXGraphicsItemInfo::setLineStyle(style);
    updatePen();
}

template <class QtBase>
void VXShapeItem<QtBase>::setScale(double scale)
{
    if (scale == m_scale)
        return;
    VXGraphicsItemInfo::setScale(scale);
    updatePen();
}

template <class QtBase>
void VXShapeItem<QtBase>::updatePen()
{
    QPen pen = this->pen();
    pen.setWidthF(m_lineWidth / m_scale);
    pen.setStyle(Qt::PenStyle(m_lineStyle));
    this->setPen(pen);
}

template <class QtBase>
void VXShapeItem<QtBase>::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPointF p = event->pos();
        const QRectF r = this->rect();
        const QPointF c = wholeCentre(r);
        const qint64 px = truncPx(p.x());
        const qint64 py = truncPx(p.y());
        // A point a little further out than the press: inside the figure
        // means the press was well inside it and moves the item.
        const QPointF probe(c.x() < px ? px + 5 : px - 5, c.y() < py ? py + 5 : py - 5);
        if (this->shape().contains(probe)) {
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
        m_lastPoint = event->pos();
        this->setRect(resized(this->rect(), m_lastPoint));
    }
    QtBase::mouseMoveEvent(event);
}

template <class QtBase>
void VXShapeItem<QtBase>::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    m_resize = false;
    this->setFlag(QGraphicsItem::ItemIsMovable, true);
    QtBase::mouseReleaseEvent(event);
}

template <class QtBase>
void VXShapeItem<QtBase>::paintShape(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget,
                                     bool ellipse)
{
    if (!isPaintedOnPage(this))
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
        const double m = 2.0 * m_lineWidth / m_scale;
        drawSelection(painter, this->boundingRect().adjusted(-m, -m, m, m));
    }
}

template class VXShapeItem<QGraphicsEllipseItem>;
template class VXShapeItem<QGraphicsRectItem>;

void gEllipse::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    paintShape(painter, option, widget, true);
}

QRectF gEllipse::resized(const QRectF &rect, const QPointF &point) const
{
    const QRectF r = wholeRect(rect);
    const QPointF c = wholeCentre(r);
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    followAxis(c.x(), m_previousPoint.x(), point.x(), x, w);
    followAxis(c.y(), m_previousPoint.y(), point.y(), y, h);
    return QRectF(x, y, w, h);
}

QString gEllipse::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    const double w = std::abs(rect().width()), h = std::abs(rect().height());
    const bool wide = w >= h;
    const double major = wide ? w : h, minor = wide ? h : w;
    const double majorSize = wide ? pixelSizeX : pixelSizeY, minorSize = wide ? pixelSizeY : pixelSizeX;
    return QString::asprintf("Major axis: %.2fpx %.4fum  Minor axis: %.2fpx %.4fum  ", major, major * majorSize, minor,
                             minor * minorSize) +
           centreText(pos() + rect().center(), pixelSizeX, pixelSizeY);
}

QRectF gCircle::resized(const QRectF &rect, const QPointF &point) const
{
    const QPointF c = wholeCentre(wholeRect(rect));
    const double dx = std::abs(double(truncPx(c.x() - point.x())));
    const double dy = std::abs(double(truncPx(c.y() - point.y())));
    const float radius = std::sqrt(float(dx * dx + dy * dy));
    return QRectF(c.x() - radius, c.y() - radius, 2.0 * radius, 2.0 * radius);
}

QString gCircle::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    const double radius = std::abs(rect().width()) / 2;
    return QString::asprintf("Radius: %.2fpx %.4fum  ", radius, radius * pixelSizeX) +
           centreText(pos() + rect().center(), pixelSizeX, pixelSizeY);
}

gRect::gRect()
{
    QPen pen = this->pen();
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    setPen(pen);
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
    const QRectF r = wholeRect(rect);
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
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

QString gRect::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    const double w = std::abs(rect().width()), h = std::abs(rect().height());
    return QString::asprintf("Width: %.2fpx %.4fum  Height: %.2fpx %.4fum  ", w, w * pixelSizeX, h, h * pixelSizeY) +
           centreText(pos() + rect().center(), pixelSizeX, pixelSizeY);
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
