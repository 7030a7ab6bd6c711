/*
 * Draws a point gobject as a marker centred on the item position, with bounds sized from the line
 * width and the display scale. syncFromModel refreshes bounds, pen and position from the gobject.
 * paint draws the marker, draws it again with the validity pen when the gobject carries one, then
 * adds the selection frame.
 */
#include "gpoint.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

gPoint::gPoint(TreeItem &node) : VXGraphicsItemInfo(node)
{
    setFlag(ItemIsSelectable);
    syncFromModel();
}

void gPoint::syncFromModel()
{
    updateBounds();
    setPen(gobjectPen());
    setPos(gobject().position());
}

void gPoint::updateBounds()
{
    const QRectF bounds = markerBounds(gobject().lineWidth, m_scale);
    if (bounds == m_bounds)
        return;
    prepareGeometryChange();
    m_bounds = bounds;
}

QRectF gPoint::markerBounds(int lineWidth, double scale)
{
    // The marker is 5 pen widths plus 2 screen pixels, so this is one pen width larger: lineWidth
    // 2 at scale 1 gives 14 here against a 12 marker.
    const double side = 6 * (lineWidth / scale) + 2 / scale;
    return QRectF(-side / 2, -side / 2, side, side);
}

QRectF gPoint::boundingRect() const
{
    return m_bounds;
}

QPainterPath gPoint::shape() const
{
    QPainterPath path;
    const int shape = gobject().pointShape;
    // Shape 0 is hit as its circle, shapes 1 and 2 as the square bounds; any other shape yields an
    // empty path that nothing hits.
    if (shape == 0)
        path.addEllipse(boundingRect());
    else if (shape == 1 || shape == 2)
        path.addRect(boundingRect());
    return path;
}

void gPoint::drawMarker(QPainter *painter) const
{
    const double w = gobject().lineWidth / m_scale;
    const double s = 5 * w + 2 / m_scale;
    const double x = -s / 2, y = -s / 2;
    switch (gobject().pointShape) {
    case 0: {
        painter->drawEllipse(QRectF(x, y, s, s));
        // Dividing by about √2 brings the cross ends onto the circle: the corner (-s/2, -s/2) lies
        // s/√2 from the centre, so its line ends at radius s/2.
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
    if (!isPaintedOnPage() || !gobject().isPlaced())
        return;
    painter->setBrush(brush());
    painter->setPen(markerPen());
    drawMarker(painter);
    QPen validity;
    if (validityPen(painter->pen(), &validity)) {
        painter->setPen(validity);
        drawMarker(painter);
    }
    if (isSelected())
        drawSelection(painter, boundingRect());
}
