#include "gpolyline.h"

#include "gobjectlayer.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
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
    double area = 0;
    for (int i = 0; i < quad.size(); ++i) {
        const QPointF &a = quad[i], &b = quad[(i + 1) % quad.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    // Positive area in y-down coordinates turns clockwise on screen.
    if (area < 0)
        std::reverse(quad.begin(), quad.end());
    quad.append(quad.first());
    path.addPolygon(quad);
}

} // namespace

gPolyline::gPolyline(bool closed, bool freehand, bool simpleLine)
    : m_closed(closed), m_freehand(freehand), m_simpleLine(simpleLine)
{
    setFlag(ItemIsMovable);
    setFlag(ItemIsSelectable);
    QPen pen(QBrush(Qt::black), 1);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    setPen(pen);
}

void gPolyline::addVertex(double x, double y, int page)
{
    prepareGeometryChange();
    m_vertices.append({x - pos().x(), y - pos().y(), page});
}

void gPolyline::moveLastVertex(double x, double y)
{
    if (!m_drawing)
        return;
    m_looseEnd = QPointF(x, y) - pos();
    update();
}

void gPolyline::removeLastVertex()
{
    if (!m_vertices.isEmpty()) {
        prepareGeometryChange();
        m_vertices.removeLast();
    }
    if (m_vertices.isEmpty())
        setDrawing(true);
}

void gPolyline::clearVertices()
{
    prepareGeometryChange();
    m_vertices.clear();
}

QString gPolyline::kindName() const
{
    if (m_closed)
        return m_freehand ? QStringLiteral("freehand shape") : QStringLiteral("polygon");
    if (m_freehand)
        return QStringLiteral("freehand line");
    return m_simpleLine ? QStringLiteral("line") : QStringLiteral("polyline");
}

void gPolyline::setDrawing(bool drawing)
{
    m_drawing = drawing;
    if (drawing)
        if (GobjectLayer *layer = shownBy(this))
            layer->setCurrentItem(this, kindName());
    update();
}

PolylineVertex gPolyline::vertexAt(int i) const
{
    if (i < 0 || i >= m_vertices.size())
        return {-1.0, -1.0, 0};
    const PolylineVertex &v = m_vertices[i];
    return {v.x + pos().x(), v.y + pos().y(), v.page};
}

int gPolyline::commonPage() const
{
    if (m_vertices.isEmpty())
        return -2;
    const int page = m_vertices.first().page;
    for (const PolylineVertex &v : m_vertices)
        if (v.page != page)
            return -2;
    return page;
}

void gPolyline::setPage(int page)
{
    if (page == -2)
        return;
    for (PolylineVertex &v : m_vertices)
        v.page = page;
    update();
}

bool gPolyline::isSimple() const
{
    const int n = int(m_vertices.size());
    if (n < 2)
        return true;
    auto point = [this](int i) { return QPointF(m_vertices[i].x, m_vertices[i].y); };
    for (int a = 0; a <= n - 2; ++a) {
        const QLineF segA(point(a), point(a + 1));
        const int lastK = m_closed ? n - 1 : n - 2;
        for (int k = a + 1; k <= lastK; ++k) {
            const QLineF segK(point(k), point((k + 1) % n));
            QPointF at;
            if (segA.intersects(segK, &at) != QLineF::BoundedIntersection)
                continue;
            // The joint of adjacent segments is no crossing. The tolerance
            // grows with the coordinates, whose rounding it absorbs.
            const double size = std::max({1.0, std::abs(at.x()), std::abs(at.y())});
            const double tolerance = 1e-12 * size;
            auto same = [&](const QPointF &p) {
                return std::abs(p.x() - at.x()) <= tolerance && std::abs(p.y() - at.y()) <= tolerance;
            };
            if (same(point(k)) || same(point(a)))
                continue;
            return false;
        }
    }
    return true;
}

void gPolyline::setShowPrevPoints(bool show)
{
    m_showPrevPoints = show;
    update();
}

QPen gPolyline::segmentPen() const
{
    QPen p = pen();
    p.setWidthF(m_lineWidth / m_scale);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    p.setStyle(Qt::PenStyle(m_lineStyle));
    return p;
}

double gPolyline::markerSide() const
{
    return 2 / m_scale + 3 * (m_lineWidth / m_scale);
}

bool gPolyline::isVertexShown(int i) const
{
    const int page = m_vertices[i].page;
    if (m_showPrevPoints)
        return page <= m_currentPage;
    return page == m_currentPage || page == -1;
}

QList<QPair<int, int>> gPolyline::shownSegments() const
{
    QList<QPair<int, int>> segments;
    const int n = int(m_vertices.size());
    const int count = (m_closed && !m_drawing && n > 1) ? n : n - 1;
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
    if (m_vertices.isEmpty() || !isVisible())
        return;
    auto point = [this](int i) { return QPointF(m_vertices[i].x, m_vertices[i].y); };
    const int n = int(m_vertices.size());
    painter->setBrush(brush());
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
        loose.setStyle(m_lineStyle == Qt::SolidLine ? Qt::DotLine : Qt::SolidLine);
        painter->setPen(loose);
        if (m_closed)
            painter->drawLine(m_looseEnd, point(0));
        const int lastPage = m_vertices.last().page;
        if (lastPage == m_currentPage || lastPage == -1)
            painter->drawLine(m_looseEnd, point(n - 1));
        painter->setPen(pen);
    }

    bool marked = false;
    if (!m_freehand) {
        for (int i = 0; i < n; ++i) {
            if (!isVertexShown(i))
                continue;
            const int shape = i == n - 1 ? MarkerTriangle : i == 0 ? MarkerCircle : m_vertexShape;
            drawMarker(painter, point(i), shape);
            marked = true;
        }
    }
    if (isSelected() && !m_drawing && (marked || !segments.isEmpty()))
        drawSelection(painter, boundingRect());
}

QRectF gPolyline::boundingRect() const
{
    if (m_vertices.isEmpty())
        return QRectF();
    double left = m_vertices.first().x, right = left, top = m_vertices.first().y, bottom = top;
    for (const PolylineVertex &v : m_vertices) {
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        top = std::min(top, v.y);
        bottom = std::max(bottom, v.y);
    }
    const double grow = m_lineWidth / m_scale + markerSide() / 2;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-grow, -grow, grow, grow);
}

QPainterPath gPolyline::shape() const
{
    // A band around every segment and a square around every vertex.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const double d = std::max(m_lineWidth, 5.0) / m_scale / 2;
    const double m = markerSide();
    const QPointF offset(d, d);
    const int n = int(m_vertices.size());
    for (int i = 0; i + 1 < n; ++i) {
        const QPointF a(m_vertices[i].x, m_vertices[i].y), b(m_vertices[i + 1].x, m_vertices[i + 1].y);
        addClockwise(path, QPolygonF({a - offset, b - offset, b + offset, a + offset}));
    }
    for (const PolylineVertex &v : m_vertices) {
        const double x = v.x - m / 2, y = v.y - m / 2;
        addClockwise(path, QPolygonF({QPointF(x, y), QPointF(x + m, y), QPointF(x + m, y + m), QPointF(x, y + m)}));
    }
    return path;
}

QString gPolyline::measurementText(const double &pixelSizeX, const double &pixelSizeY) const
{
    if (m_vertices.isEmpty())
        return QString();
    const int n = int(m_vertices.size());
    QPointF a, b;
    if (m_drawing) {
        a = QPointF(vertexAt(n - 1).x, vertexAt(n - 1).y);
        b = m_looseEnd + pos();
    } else {
        b = QPointF(vertexAt(n - 1).x, vertexAt(n - 1).y);
        if (n > 1)
            a = QPointF(vertexAt(n - 2).x, vertexAt(n - 2).y);
    }
    const double length = QLineF(a, b).length();
    return QString::asprintf("Line: [%.2fx%.2f]px-[%.2fx%.2f]px -> [%.4fx%.4f]um-[%.4fx%.4f]um  Length: %.4fpx %.4fum",
                             a.x(), a.y(), b.x(), b.y(), a.x() * pixelSizeX, a.y() * pixelSizeY, b.x() * pixelSizeX,
                             b.y() * pixelSizeY, length, length * pixelSizeX);
}

void gPolyline::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    m_resize = false;
    if (!m_freehand) {
        if (event->button() == Qt::LeftButton) {
            const QPointF p(truncPx(event->pos().x()), truncPx(event->pos().y()));
            for (int i = 0; i < m_vertices.size(); ++i) {
                const float distance = float(std::hypot(m_vertices[i].x - p.x(), m_vertices[i].y - p.y()));
                if (distance <= 3.0f) {
                    m_pickedVertex = i;
                    m_resize = true;
                }
            }
            if (m_resize)
                setFlag(ItemIsMovable, false);
        }
        if (m_vertices.isEmpty())
            setDrawing(true);
    }
    QAbstractGraphicsShapeItem::mousePressEvent(event);
}

void gPolyline::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_freehand && m_resize && m_pickedVertex >= 0 && m_pickedVertex < m_vertices.size()) {
        prepareGeometryChange();
        m_vertices[m_pickedVertex].x = event->pos().x();
        m_vertices[m_pickedVertex].y = event->pos().y();
        if (m_closed && !isSimple())
            if (GobjectLayer *layer = shownBy(this))
                layer->showWarning(QStringLiteral("The boundaries intersect! (can't compute area)"), 3000);
        update();
    }
    QAbstractGraphicsShapeItem::mouseMoveEvent(event);
}

void gPolyline::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    m_resize = false;
    setFlag(ItemIsMovable, true);
    QAbstractGraphicsShapeItem::mouseReleaseEvent(event);
    update();
    if (scene())
        scene()->update();
}

void gPolyline::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *)
{
    // Qt's own double-click handler would run a second press.
    setDrawing(!m_drawing);
}
