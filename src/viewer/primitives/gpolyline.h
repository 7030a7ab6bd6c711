// The item of the five line kinds (polyline, polygon, freehand line and
// shape, line). Every vertex keeps its own page, so one gobject can follow
// a structure through the pages of a stack.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QAbstractGraphicsShapeItem>
#include <QList>
#include <QPointF>

struct PolylineVertex {
    double x = 0;
    double y = 0;
    int page = -1; // -1: all pages
};

class gPolyline : public QAbstractGraphicsShapeItem, public VXGraphicsItemInfo
{
public:
    gPolyline(bool closed, bool freehand, bool simpleLine);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    void addVertex(double x, double y, int page);
    void moveLastVertex(double x, double y);
    void removeLastVertex();
    void clearVertices();
    void setDrawing(bool drawing);
    bool isDrawing() const { return m_drawing; }
    int vertexCount() const { return int(m_vertices.size()); }
    // In scene coordinates; (-1, -1) on page 0 past the end.
    PolylineVertex vertexAt(int i) const;
    // The page of every vertex, -2 when they differ or there are none.
    int commonPage() const;
    void setPage(int page) override;
    // False when two segments cross.
    bool isSimple() const;

    void setShowPrevPoints(bool show);
    bool showPrevPoints() const { return m_showPrevPoints; }
    void setVertexShape(int shape) { m_vertexShape = shape; }
    int vertexShape() const { return m_vertexShape; }
    void setFreehand(bool freehand) { m_freehand = freehand; }
    bool isFreehand() const { return m_freehand; }
    void setAutoPageAdvance(bool advance) { m_autoPageAdvance = advance; }
    bool autoPageAdvance() const { return m_autoPageAdvance; }
    bool isClosed() const { return m_closed; }
    bool isSimpleLine() const { return m_simpleLine; }
    QPointF looseEnd() const { return m_looseEnd; }
    // The kind name of the flags: "polygon", "freehand shape", ...
    QString kindName() const;

    // The pen of the segments: line width over scale, round caps and joins.
    QPen segmentPen() const;

    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

protected:
    void geometryWillChange() override { prepareGeometryChange(); }

private:
    bool isVertexShown(int i) const;
    // The segments (pairs of vertex indexes) drawn on the current page.
    QList<QPair<int, int>> shownSegments() const;
    double markerSide() const;
    void drawMarker(QPainter *painter, const QPointF &centre, int shape) const;

    QPointF m_looseEnd;
    QList<PolylineVertex> m_vertices;
    int m_pickedVertex = -1;
    bool m_drawing = false;
    bool m_closed;
    bool m_autoPageAdvance = false;
    bool m_showPrevPoints = true;
    int m_vertexShape = 0;
    bool m_freehand;
    bool m_simpleLine;
};
