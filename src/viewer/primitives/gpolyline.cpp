/*
 * Draws the line kinds from the gobject's vertex list, each vertex shown only on its own page.
 * Bounds and a cached hit shape come from the vertices, line width and scale; updateBounds drops
 * the cached shape, and so does a page change, since both decide what shows. While drawing,
 * setLooseEnd and setDrawing add a segment to the mouse, hold back the closing segment and hide
 * the selection frame. paint and shape both go by isVertexShown, so only what is drawn on the
 * current page can be hit.
 */
#include "gpolyline.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

enum MarkerShape { MarkerSquare = 0, MarkerCircle = 1, MarkerTriangle = 2 };

// Adds the quadrilateral clockwise, so that overlapping pieces of a
// winding-filled path add up instead of cancelling out.
void addClockwise(QPainterPath &path, QPolygonF quad)
{
    // Shoelace sum of the quad, twice its signed area; its sign gives the turning direction.
    double area = 0;
    for (int i = 0; i < quad.size(); ++i) {
        const QPointF &a = quad[i], &b = quad[(i + 1) % quad.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    // Positive area in y-down coordinates turns clockwise on screen.
    if (area < 0)
        std::reverse(quad.begin(), quad.end());
    // addPolygon leaves an open polygon open, so the first corner is repeated to close it.
    quad.append(quad.first());
    path.addPolygon(quad);
}

} // namespace

gPolyline::gPolyline(TreeItem &node) : VXGraphicsItemInfo(node)
{
    setFlag(ItemIsSelectable);
    syncFromModel();
}

void gPolyline::updateBounds()
{
    m_shapeValid = false;
    const QList<GobjectPoint> &vertices = gobject().vertices;
    QRectF bounds;
    if (!vertices.isEmpty()) {
        double left = vertices.first().x, right = left, top = vertices.first().y, bottom = top;
        for (const GobjectPoint &v : vertices) {
            left = std::min(left, v.x);
            right = std::max(right, v.x);
            top = std::min(top, v.y);
            bottom = std::max(bottom, v.y);
        }
        // Growing by a pen width and half a marker keeps thick segments and vertex markers inside:
        // lineWidth 2 at scale 2 gives 1 + 4/2 = 3 pixels on every side.
        const double grow = gobject().lineWidth / m_scale + markerSide() / 2;
        bounds = QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-grow, -grow, grow, grow);
    }
    // An empty vertex list leaves a null rectangle.
    if (bounds == m_bounds)
        return;
    prepareGeometryChange();
    m_bounds = bounds;
}

void gPolyline::syncFromModel()
{
    updateBounds();
    applyVisibility();
}

void gPolyline::setLooseEnd(const QPointF &point)
{
    m_looseEnd = point;
    update();
}

void gPolyline::setDrawing(bool drawing)
{
    m_drawing = drawing;
    update();
}

PolylineVertex gPolyline::vertexAt(int i) const
{
    const QList<GobjectPoint> &vertices = gobject().vertices;
    if (i < 0 || i >= vertices.size())
        return {-1.0, -1.0, 0};
    return vertices[i];
}

double gPolyline::markerSide() const
{
    // Two screen pixels plus three pen widths, in image pixels: lineWidth 2 at scale 2 gives 1 + 3
    // = 4.
    return 2 / m_scale + 3 * (gobject().lineWidth / m_scale);
}

bool gPolyline::isVertexShown(int i) const
{
    return gobject().isVertexOnPage(i, m_currentPage);
}

void gPolyline::setCurrentPage(int page)
{
    // What shows on the page is what can be hit there.
    m_shapeValid = false;
    VXGraphicsItemInfo::setCurrentPage(page);
}

QList<QPair<int, int>> gPolyline::shownSegments() const
{
    QList<QPair<int, int>> segments;
    const int n = vertexCount();
    // A closed figure no longer being drawn also gets the segment from the last vertex back to the
    // first; otherwise n - 1 segments, none for zero or one vertex. Four closed vertices give
    // (0,1), (1,2), (2,3), (3,0).
    const int count = (isClosed() && !m_drawing && n > 1) ? n : n - 1;
    for (int g = 0; g < count; ++g) {
        const int next = (g + 1) % n;
        if (isVertexShown(g) && isVertexShown(next))
            segments.append({g, next});
    }
    return segments;
}

void gPolyline::drawMarker(QPainter *painter, const QPointF &centre, int shape) const
{
    const double m = markerSide();
    const double x = centre.x() - m / 2, y = centre.y() - m / 2;
    switch (shape) {
    case MarkerSquare:
        painter->drawRect(QRectF(x, y, m, m));
        break;
    case MarkerCircle:
        painter->drawEllipse(QRectF(x, y, m, m));
        break;
    case MarkerTriangle: {
        const QPointF apex(x + m / 2, y);
        painter->drawPolyline(QPolygonF({apex, QPointF(x, y + m), QPointF(x + m, y + m), apex}));
        break;
    }
    default:
        break;
    }
}

void gPolyline::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QList<GobjectPoint> &vertices = gobject().vertices;
    if (vertices.isEmpty() || !isVisible())
        return;
    painter->save();
    auto point = [&vertices](int i) { return QPointF(vertices[i].x, vertices[i].y); };
    const int n = int(vertices.size());
    painter->setBrush(Qt::NoBrush);
    const QPen pen = segmentPen();
    painter->setPen(pen);
    const QList<QPair<int, int>> segments = shownSegments();
    for (const auto &[a, b] : segments)
        painter->drawLine(point(a), point(b));

    QPen validity;
    if (validityPen(pen, &validity)) {
        painter->setPen(validity);
        for (const auto &[a, b] : segments)
            painter->drawLine(point(a), point(b));
        painter->setPen(pen);
    }

    if (m_drawing) {
        QPen loose = pen;
        // Dotted on a solid polyline and solid otherwise, so the loose segment differs from the
        // finished ones.
        loose.setStyle(gobject().lineStyle == Qt::SolidLine ? Qt::DotLine : Qt::SolidLine);
        painter->setPen(loose);
        if (isClosed())
            painter->drawLine(m_looseEnd, point(0));
        const int lastPage = vertices.last().page;
        if (lastPage == m_currentPage || lastPage == -1)
            painter->drawLine(m_looseEnd, point(n - 1));
        painter->setPen(pen);
    }

    bool marked = false;
    if (!isFreehand()) {
        const int middle = gobject().vertexShape;
        for (int i = 0; i < n; ++i) {
            if (!isVertexShown(i))
                continue;
            // The last vertex gets a triangle and the first a circle, the others the gobject's
            // vertex shape; a single vertex counts as the last.
            const int shape = i == n - 1 ? MarkerTriangle : i == 0 ? MarkerCircle : middle;
            drawMarker(painter, point(i), shape);
            marked = true;
        }
    }
    painter->restore();
    // The painter is restored first since drawSelection sets its own pen; the frame appears only
    // when a marker or segment was drawn.
    if (isSelected() && !m_drawing && (marked || !segments.isEmpty()))
        drawSelection(painter, boundingRect());
}

QRectF gPolyline::boundingRect() const
{
    return m_bounds;
}

QPainterPath gPolyline::shape() const
{
    if (m_shapeValid)
        return m_shape;
    // A band around every segment and a square around every vertex shown
    // on the current page: what is not drawn there cannot be hit.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Half-width of the hit band, from a width of at least 5 screen pixels, so thin lines stay
    // easy to hit.
    const double d = std::max(double(gobject().lineWidth), 5.0) / m_scale / 2;
    const double m = markerSide();
    const QPointF offset(d, d);
    const QList<GobjectPoint> &vertices = gobject().vertices;
    auto local = [&](int i) { return QPointF(vertices[i].x, vertices[i].y); };
    const int n = int(vertices.size());
    // Only consecutive vertices get a band here; the vertex squares follow in the next loop.
    for (int i = 0; i + 1 < n; ++i) {
        if (!isVertexShown(i) || !isVertexShown(i + 1))
            continue;
        const QPointF a = local(i), b = local(i + 1);
        addClockwise(path, QPolygonF({a - offset, b - offset, b + offset, a + offset}));
    }
    for (int i = 0; i < n; ++i) {
        if (!isVertexShown(i))
            continue;
        const QPointF c = local(i);
        const double x = c.x() - m / 2, y = c.y() - m / 2;
        addClockwise(path, QPolygonF({QPointF(x, y), QPointF(x + m, y), QPointF(x + m, y + m), QPointF(x, y + m)}));
    }
    m_shape = path;
    m_shapeValid = true;
    return m_shape;
}

QString gPolyline::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    const Gobject &g = gobject();
    if (!m_drawing || g.vertices.isEmpty())
        return g.measurementText(pixelSizeX, pixelSizeY);
    // The length so far, up to the loose end.
    const GobjectPoint &last = g.vertices.last();
    // The length adds the open segment from the last vertex to the mouse; the micrometre value
    // scales it by the horizontal pixel size only.
    const double length = pathLength(g.vertices, false) + std::hypot(m_looseEnd.x() - last.x, m_looseEnd.y() - last.y);
    return QString::asprintf("Vertices: %lld  Length: %.4fpx %.4fum", qint64(g.vertices.size()), length,
                             length * pixelSizeX);
}
