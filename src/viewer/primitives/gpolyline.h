// The item of the five line kinds (polyline, polygon, freehand line and
// shape, line). Every vertex keeps its own page, so one gobject can follow
// a structure through the pages of a stack. The vertices are the gobject's,
// in image pixels; the item adds what belongs to drawing: the loose end that
// follows the mouse, and the vertex being dragged.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QAbstractGraphicsShapeItem>
#include <QList>
#include <QPainterPath>
#include <QPointF>

using PolylineVertex = GobjectPoint;

class gPolyline : public QAbstractGraphicsShapeItem, public VXGraphicsItemInfo
{
public:
    explicit gPolyline(TreeItem &node);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    // While the polyline is being drawn, its loose end (image pixels)
    // follows the mouse and the closing segment waits.
    void setLooseEnd(const QPointF &point);
    QPointF looseEnd() const { return m_looseEnd; }
    void setDrawing(bool drawing);
    bool isDrawing() const { return m_drawing; }
    int vertexCount() const { return int(gobject().vertices.size()); }
    // In image pixels; (-1, -1) on page 0 past the end.
    PolylineVertex vertexAt(int i) const;
    // The page of every vertex, -2 when they differ or there are none.
    int commonPage() const { return gobject().commonPage(); }
    // False when two segments cross.
    bool isSimple() const { return gobject().isSimple(); }
    bool showPrevPoints() const { return gobject().showPrevPoints; }
    int vertexShape() const { return gobject().vertexShape; }
    bool isFreehand() const { return gobject().traits().freehand; }
    bool autoPageAdvance() const { return gobject().autoPageAdvance; }
    bool isClosed() const { return gobject().traits().closed; }
    QString kindName() const { return gobjectkind::name(kind()); }

    // The pen of the segments: line width over scale, round caps and joins.
    QPen segmentPen() const { return gobjectPen(); }

    // While drawing, the length up to the loose end.
    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;
    QGraphicsItem *graphicsItem() override { return this; }
    void setCurrentPage(int page) override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void syncFromModel() override;

private:
    bool isVertexShown(int i) const;
    // The segments (pairs of vertex indexes) drawn on the current page.
    QList<QPair<int, int>> shownSegments() const;
    double markerSide() const;
    void drawMarker(QPainter *painter, const QPointF &centre, int shape) const;
    // Sets the bounds the scene indexes the item by from the vertices, the
    // line width and the scale, telling the scene first.
    void updateBounds();

    QPointF m_looseEnd;
    bool m_drawing = false;
    QRectF m_bounds;
    // The hit-test shape, kept while the vertices stay.
    mutable QPainterPath m_shape;
    mutable bool m_shapeValid = false;
};
