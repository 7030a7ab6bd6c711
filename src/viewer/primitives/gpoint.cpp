#include "gpoint.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

gPoint::gPoint()
{
    QPen pen(QColor(255, 255, 0), 1);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    setPen(pen);
    m_lineWidth = 2.0;
    setFlag(ItemIsMovable);
    setFlag(ItemIsSelectable);
}

gPoint::gPoint(int markerShape)
{
    setPen(QPen(QBrush(Qt::black), 1));
    m_lineWidth = 2.0;
    m_shape = markerShape;
    setFlag(ItemIsMovable);
    setFlag(ItemIsSelectable);
}

bool gPoint::setPointShape(int shape)
{
    if (shape < 0 || shape > 2)
        return false;
    if (shape != m_shape) {
        prepareGeometryChange();
        m_shape = shape;
    }
    return true;
}

QPen gPoint::markerPen() const
{
    QPen p = pen();
    p.setWidthF(m_lineWidth / m_scale);
    p.setStyle(Qt::PenStyle(m_lineStyle));
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

QRectF gPoint::boundingRect() const
{
    // One pen width more than the marker.
    const double side = 6 * (m_lineWidth / m_scale) + 2 / m_scale;
    const QPointF c = m_markerRect.center();
    return QRectF(c.x() - side / 2, c.y() - side / 2, side, side);
}

QPainterPath gPoint::shape() const
{
    QPainterPath path;
    if (m_shape == 0)
        path.addEllipse(boundingRect());
    else if (m_shape == 1 || m_shape == 2)
        path.addRect(boundingRect());
    return path;
}

void gPoint::drawMarker(QPainter *painter) const
{
    const double w = m_lineWidth / m_scale;
    const double s = 5 * w + 2 / m_scale;
    const QPointF c = m_markerRect.center();
    const double x = c.x() - s / 2, y = c.y() - s / 2;
    switch (m_shape) {
    case 0: {
        painter->drawEllipse(QRectF(x, y, s, s));
        const double k = 1.414;
        painter->drawLine(QPointF(x / k, y / k), QPointF((x + s) / k, (y + s) / k));
        painter->drawLine(QPointF((x + s) / k, y / k), QPointF(x / k, (y + s) / k));
        break;
    }
    case 1:
        painter->drawRect(QRectF(x, y, s, s));
        painter->drawLine(QPointF(x, y), QPointF(x + s, y + s));
        painter->drawLine(QPointF(x + s, y), QPointF(x, y + s));
        break;
    case 2: {
        const QPointF apex(x + s / 2, y), left(x, y + s), right(x + s, y + s);
        painter->drawPolyline(QPolygonF({right, apex, left, right}));
        const QPointF inner(x + s / 2, y + 2 * s / 3);
        for (const QPointF &corner : {apex, left, right})
            painter->drawLine(inner, corner);
        break;
    }
    default:
        break;
    }
}

void gPoint::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!isPaintedOnPage(this))
        return;
    painter->setBrush(brush());
    painter->setPen(markerPen());
    drawMarker(painter);
    QPen validity;
    if (validityPen(painter->pen(), &validity)) {
        painter->setPen(validity);
        drawMarker(painter);
    }
    if (isSelected() && !m_resize)
        drawSelection(painter, boundingRect());
}
