// A point gobject: a marker (circle, rectangle or triangle with its
// crossing lines) centred on the item position.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QAbstractGraphicsShapeItem>

class gPoint : public QAbstractGraphicsShapeItem, public VXGraphicsItemInfo
{
public:
    gPoint();
    explicit gPoint(int markerShape);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    bool setPointShape(int shape);
    int pointShape() const { return m_shape; }


    // The pen the marker is drawn with: line width over scale, the line
    // style, round caps and joins.
    QPen markerPen() const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void geometryWillChange() override { prepareGeometryChange(); }

private:
    void drawMarker(QPainter *painter) const;

    int m_shape = 0;
    QRectF m_markerRect{-5, -5, 10, 10};
};
