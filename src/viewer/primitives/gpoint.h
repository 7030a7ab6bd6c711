// A point gobject: a marker (circle, rectangle or triangle with its
// crossing lines) centred on the item position, which is the point.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QAbstractGraphicsShapeItem>

class gPoint : public QAbstractGraphicsShapeItem, public VXGraphicsItemInfo
{
public:
    explicit gPoint(TreeItem &node);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    // 0 circle, 1 rectangle, 2 triangle; any other draws no marker.
    int pointShape() const { return gobject().pointShape; }

    // The pen the marker is drawn with: line width over scale, the line
    // style, round caps and joins.
    QPen markerPen() const { return gobjectPen(); }

    // The marker's bounds around the point: one pen width more than the
    // marker.
    static QRectF markerBounds(int lineWidth, double scale);

    QGraphicsItem *graphicsItem() override { return this; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void syncFromModel() override;

private:
    void drawMarker(QPainter *painter) const;
    // The bounds follow the line width and the scale; the scene hears of a
    // change before the bounds it indexes by change.
    void updateBounds();

    QRectF m_bounds;
};
