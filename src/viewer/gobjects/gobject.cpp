#include "gobject.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

// ---- kind and tags -----------------------------------------------------------

QString Gobject::type() const
{
    return m_kind == GobjectKind::Group ? m_groupType : gobjectkind::name(m_kind);
}

void Gobject::setType(const QString &type)
{
    m_kind = gobjectkind::fromName(type);
    m_groupType = m_kind == GobjectKind::Group ? type : QString();
}

void Gobject::setGroupType(const QString &type)
{
    m_kind = GobjectKind::Group;
    m_groupType = type;
}

QString Gobject::foldedType() const
{
    return m_kind == GobjectKind::Group ? m_groupType : gobjectkind::folded(m_kind);
}

bool Gobject::hasTag(const QString &name) const
{
    return std::any_of(tags.begin(), tags.end(), [&name](const GobjectTag &t) { return t.name == name; });
}

QString Gobject::tagValue(const QString &name) const
{
    for (auto it = tags.crbegin(); it != tags.crend(); ++it)
        if (it->name == name)
            return it->value;
    return QString();
}

void Gobject::setTag(const QString &name, const QString &value)
{
    bool found = false;
    for (GobjectTag &t : tags)
        if (t.name == name) {
            t.value = value;
            found = true;
        }
    if (!found)
        tags.append({name, value});
}

void Gobject::removeTag(const QString &name)
{
    tags.removeIf([&name](const GobjectTag &t) { return t.name == name; });
}

QColor Gobject::effectiveColour() const
{
    if (colour.isValid())
        return colour;
    // What a new item of the kind is drawn in.
    return m_kind == GobjectKind::Point ? QColor(255, 255, 0) : QColor(Qt::black);
}

// ---- geometry ----------------------------------------------------------------

bool Gobject::isPlaced() const
{
    if (!isGraphical())
        return false;
    if (isPolyline())
        return !vertices.isEmpty();
    return vertices.size() >= traits().shapeVertices;
}

int Gobject::commonPage() const
{
    if (!isPolyline())
        return page;
    if (vertices.isEmpty())
        return -2;
    const int first = vertices.first().page;
    for (const GobjectPoint &v : vertices)
        if (v.page != first)
            return -2;
    return first;
}

void Gobject::setPage(int newPage)
{
    if (newPage == -2)
        return;
    page = newPage;
    for (GobjectPoint &v : vertices)
        v.page = newPage;
}

QPointF Gobject::centre() const
{
    if (vertices.isEmpty())
        return QPointF();
    if (gobjectkind::isBox(m_kind))
        return shapeRect().center();
    if (isPolyline())
        return bounds().center();
    return QPointF(vertices[0].x, vertices[0].y);
}

double Gobject::semiAxisX() const
{
    if (!isPlaced() || !gobjectkind::isRound(m_kind))
        return 0;
    const GobjectPoint &c = vertices[0], &v = vertices[1];
    if (m_kind == GobjectKind::Circle)
        return std::hypot(v.x - c.x, v.y - c.y);
    return std::abs(v.x - c.x);
}

double Gobject::semiAxisY() const
{
    if (!isPlaced() || !gobjectkind::isRound(m_kind))
        return 0;
    if (m_kind == GobjectKind::Circle)
        return semiAxisX();
    return std::abs(vertices[2].y - vertices[0].y);
}

QRectF Gobject::shapeRect() const
{
    if (!isPlaced())
        return QRectF();
    if (gobjectkind::isRound(m_kind)) {
        const double a = semiAxisX(), b = semiAxisY();
        return QRectF(vertices[0].x - a, vertices[0].y - b, 2 * a, 2 * b);
    }
    if (gobjectkind::isBox(m_kind))
        return QRectF(QPointF(vertices[0].x, vertices[0].y), QPointF(vertices[1].x, vertices[1].y)).normalized();
    return bounds();
}

void Gobject::setEllipse(const QPointF &c, double a, double b)
{
    a = std::abs(a);
    b = std::abs(b);
    vertices = {{c.x(), c.y(), page}, {c.x() + a, c.y(), page}};
    if (m_kind != GobjectKind::Circle)
        vertices.append({c.x(), c.y() + b, page});
}

void Gobject::setCorners(const QPointF &first, const QPointF &second)
{
    vertices = {{first.x(), first.y(), page}, {second.x(), second.y(), page}};
}

void Gobject::setPosition(const QPointF &point)
{
    vertices = {{point.x(), point.y(), page}};
}

QPointF Gobject::position() const
{
    return vertices.isEmpty() ? QPointF() : QPointF(vertices[0].x, vertices[0].y);
}

void Gobject::translate(const QPointF &offset)
{
    for (GobjectPoint &v : vertices) {
        v.x += offset.x();
        v.y += offset.y();
    }
}

QRectF Gobject::bounds() const
{
    if (vertices.isEmpty())
        return QRectF();
    if (gobjectkind::isRound(m_kind) || gobjectkind::isBox(m_kind))
        return isPlaced() ? shapeRect() : QRectF();
    double left = vertices[0].x, right = left, top = vertices[0].y, bottom = top;
    for (const GobjectPoint &v : vertices) {
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        top = std::min(top, v.y);
        bottom = std::max(bottom, v.y);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// ---- measurements --------------------------------------------------------------

double polygonArea(const QList<GobjectPoint> &points)
{
    const qsizetype n = points.size();
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const GobjectPoint &a = points[i], &b = points[(i + 1) % n];
        sum += a.x * b.y - b.x * a.y;
    }
    return std::abs(sum) / 2;
}

double pathLength(const QList<GobjectPoint> &points, bool closed)
{
    double length = 0;
    for (qsizetype i = 0; i + 1 < points.size(); ++i)
        length += std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
    if (closed && points.size() > 1)
        length += std::hypot(points.first().x - points.last().x, points.first().y - points.last().y);
    return length;
}

double ellipsePerimeter(double a, double b)
{
    a = std::abs(a);
    b = std::abs(b);
    if (a + b == 0)
        return 0;
    const double h = ((a - b) / (a + b)) * ((a - b) / (a + b));
    return std::numbers::pi * (a + b) * (1 + 3 * h / (10 + std::sqrt(4 - 3 * h)));
}

namespace {

// One segment of a path: from vertex `from` to vertex `to`.
struct Segment {
    int from, to;
};

// The spec of a crossing: two segments meet at a point that is neither's
// first vertex (so segments meeting where one ends and the next begins,
// and the closing joint, do not count); parallel segments never cross.
bool crosses(const QList<GobjectPoint> &p, const Segment &a, const Segment &k)
{
    const QPointF a0(p[a.from].x, p[a.from].y), a1(p[a.to].x, p[a.to].y);
    const QPointF k0(p[k.from].x, p[k.from].y), k1(p[k.to].x, p[k.to].y);
    // Bounding boxes first: most pairs that share a cell do not meet.
    if (std::max(a0.x(), a1.x()) < std::min(k0.x(), k1.x()) || std::max(k0.x(), k1.x()) < std::min(a0.x(), a1.x()) ||
        std::max(a0.y(), a1.y()) < std::min(k0.y(), k1.y()) || std::max(k0.y(), k1.y()) < std::min(a0.y(), a1.y()))
        return false;
    QPointF at;
    if (QLineF(a0, a1).intersects(QLineF(k0, k1), &at) != QLineF::BoundedIntersection)
        return false;
    // The tolerance grows with the coordinates, whose rounding it absorbs.
    const double size = std::max({1.0, std::abs(at.x()), std::abs(at.y())});
    const double tolerance = 1e-12 * size;
    auto same = [&](const QPointF &q) {
        return std::abs(q.x() - at.x()) <= tolerance && std::abs(q.y() - at.y()) <= tolerance;
    };
    return !same(k0) && !same(a0);
}

} // namespace

bool isSimplePath(const QList<GobjectPoint> &p, bool closed)
{
    const int n = int(p.size());
    if (n < 3)
        return true;
    std::vector<Segment> segments;
    segments.reserve(size_t(n));
    for (int i = 0; i + 1 < n; ++i)
        segments.push_back({i, i + 1});
    if (closed)
        segments.push_back({n - 1, 0});

    // Only segments that share a cell of a grid can cross. The cell is about
    // as large as a segment, so each segment meets a few cells and each
    // cell holds a few segments: sorting the (cell, segment) pairs costs the
    // most. A long segment is cut into pieces of a cell's length.
    double left = p[0].x, top = p[0].y, right = left, bottom = top, total = 0;
    for (const GobjectPoint &v : p) {
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        top = std::min(top, v.y);
        bottom = std::max(bottom, v.y);
    }
    for (const Segment &s : segments)
        total += std::hypot(p[s.to].x - p[s.from].x, p[s.to].y - p[s.from].y);
    const double extent = std::max(right - left, bottom - top);
    double cell = 2 * total / double(segments.size());
    // Degenerate outlines (every vertex on one spot) and cells too small
    // for the grid's index both fall back to a coarser grid.
    cell = std::max({cell, extent / 1e6, 1e-9});
    const double columns = std::floor((right - left) / cell) + 1;

    std::vector<std::pair<int64_t, int>> entries;
    entries.reserve(segments.size() * 2);
    const double slack = 1e-9 * std::max(1.0, extent);
    for (int s = 0; s < int(segments.size()); ++s) {
        const GobjectPoint &a = p[segments[size_t(s)].from], &b = p[segments[size_t(s)].to];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const int pieces = std::max(1, int(std::ceil(length / cell)));
        int64_t lastKey = -1;
        for (int i = 0; i < pieces; ++i) {
            const double t0 = double(i) / pieces, t1 = double(i + 1) / pieces;
            const double x0 = a.x + (b.x - a.x) * t0, x1 = a.x + (b.x - a.x) * t1;
            const double y0 = a.y + (b.y - a.y) * t0, y1 = a.y + (b.y - a.y) * t1;
            const int64_t cx0 = int64_t((std::min(x0, x1) - slack - left) / cell);
            const int64_t cx1 = int64_t((std::max(x0, x1) + slack - left) / cell);
            const int64_t cy0 = int64_t((std::min(y0, y1) - slack - top) / cell);
            const int64_t cy1 = int64_t((std::max(y0, y1) + slack - top) / cell);
            for (int64_t cy = std::max<int64_t>(cy0, 0); cy <= cy1; ++cy)
                for (int64_t cx = std::max<int64_t>(cx0, 0); cx <= cx1; ++cx) {
                    const int64_t key = cy * int64_t(columns) + cx;
                    if (key != lastKey)
                        entries.emplace_back(key, s);
                    lastKey = key;
                }
        }
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    for (size_t first = 0; first < entries.size();) {
        size_t last = first;
        while (last < entries.size() && entries[last].first == entries[first].first)
            ++last;
        for (size_t i = first; i < last; ++i)
            for (size_t j = i + 1; j < last; ++j)
                if (crosses(p, segments[size_t(entries[i].second)], segments[size_t(entries[j].second)]))
                    return false;
        first = last;
    }
    return true;
}

bool Gobject::isSimple() const
{
    return !isPolyline() || isSimplePath(vertices, traits().closed);
}

double Gobject::area() const
{
    if (gobjectkind::isRound(m_kind))
        return std::numbers::pi * semiAxisX() * semiAxisY();
    if (gobjectkind::isBox(m_kind)) {
        const QRectF r = shapeRect();
        return r.width() * r.height();
    }
    if (isPolyline() && traits().closed)
        return polygonArea(vertices);
    return 0;
}

double Gobject::length() const
{
    if (gobjectkind::isRound(m_kind))
        return ellipsePerimeter(semiAxisX(), semiAxisY());
    if (gobjectkind::isBox(m_kind)) {
        const QRectF r = shapeRect();
        return 2 * r.width() + 2 * r.height();
    }
    if (isPolyline())
        return pathLength(vertices, traits().closed);
    return 0;
}

QString Gobject::measurementText(double px, double py) const
{
    if (!isPlaced())
        return QString();
    const QPointF c = centre();
    const QString centreText =
        QString::asprintf("Center: [%.2fx%.2f]px [%.4fx%.4f]um", c.x(), c.y(), c.x() * px, c.y() * py);
    switch (m_kind) {
    case GobjectKind::Ellipse: {
        // Full axes; the major one with the pixel size of its own direction.
        const double w = 2 * semiAxisX(), h = 2 * semiAxisY();
        const bool wide = w >= h;
        return QString::asprintf("Major axis: %.2fpx %.4fum  Minor axis: %.2fpx %.4fum  ", wide ? w : h,
                                 wide ? w * px : h * py, wide ? h : w, wide ? h * py : w * px) +
               centreText;
    }
    case GobjectKind::Circle:
        return QString::asprintf("Radius: %.2fpx %.4fum  ", semiAxisX(), semiAxisX() * px) + centreText;
    case GobjectKind::Rectangle:
    case GobjectKind::Square: {
        const QRectF r = shapeRect();
        return QString::asprintf("Width: %.2fpx %.4fum  Height: %.2fpx %.4fum  ", r.width(), r.width() * px,
                                 r.height(), r.height() * py) +
               centreText;
    }
    case GobjectKind::Polyline:
    case GobjectKind::FreehandLine:
    case GobjectKind::Line:
        return QString::asprintf("Vertices: %lld  Length: %.4fpx %.4fum", qint64(vertices.size()), length(),
                                 length() * px);
    case GobjectKind::Polygon:
    case GobjectKind::FreehandShape:
        return QString::asprintf("Vertices: %lld  Perimeter: %.4fpx %.4fum  Area: %.2fpx2 %.4fum2",
                                 qint64(vertices.size()), length(), length() * px, area(), area() * px * py);
    default:
        return QString();
    }
}
