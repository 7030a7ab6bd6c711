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
    explicit gPolyline(GobjectKind kind);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    // At the scene point (image pixels), on the page.
    void addVertex(double x, double y, int page);
    void moveLastVertex(double x, double y);
    void removeLastVertex();
    void clearVertices();
    void setDrawing(bool drawing);
    bool isDrawing() const { return m_drawing; }
    int vertexCount() const { return int(gobject().vertices.size()); }
    // In scene coordinates; (-1, -1) on page 0 past the end.
    PolylineVertex vertexAt(int i) const;
    // The page of every vertex, -2 when they differ or there are none.
    int commonPage() const { return gobject().commonPage(); }
    void setPage(int page) override;
    // False when two segments cross.
    bool isSimple() const { return gobject().isSimple(); }

    void setShowPrevPoints(bool show);
    bool showPrevPoints() const { return gobject().showPrevPoints; }
    void setVertexShape(int shape);
    int vertexShape() const { return gobject().vertexShape; }
    bool isFreehand() const { return gobject().traits().freehand; }
    void setAutoPageAdvance(bool advance) { gobject().autoPageAdvance = advance; }
    bool autoPageAdvance() const { return gobject().autoPageAdvance; }
    bool isClosed() const { return gobject().traits().closed; }
    bool isSimpleLine() const { return gobject().traits().simpleLine; }
    // The loose end in scene coordinates.
    QPointF looseEnd() const { return m_looseEnd; }
    QString kindName() const { return gobjectkind::name(kind()); }

    // The pen of the segments: line width over scale, round caps and joins.
    QPen segmentPen() const { return gobjectPen(); }

    // While drawing, the length up to the loose end.
    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;
    QGraphicsItem *graphicsItem() override { return this; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void syncFromModel() override;

private:
    bool isVertexShown(int i) const;
    // The segments (pairs of vertex indexes) drawn on the current page.
    QList<QPair<int, int>> shownSegments() const;
    double markerSide() const;
    void drawMarker(QPainter *painter, const QPointF &centre, int shape) const;
    void geometryChanged();
    // Sets the bounds the scene indexes the item by from the vertices'
    // bounds, the line width and the scale, telling the scene first.
    void updateBounds();

    QPointF m_looseEnd;
    int m_pickedVertex = -1;
    bool m_drawing = false;
    // The vertices' bounds in scene coordinates, and the hit-test shape in
    // item coordinates, kept while the vertices stay.
    QRectF m_bounds;
    QRectF m_itemBounds;
    mutable QPainterPath m_shape;
    mutable bool m_shapeValid = false;
};
