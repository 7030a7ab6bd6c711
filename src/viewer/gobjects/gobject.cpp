#include "gobject.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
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

bool Gobject::isComplete() const
{
    if (!isPolyline())
        return isPlaced();
    return vertices.size() >= (traits().closed ? 3 : 2);
}

bool Gobject::isOnPage(int shown, bool everyPage) const
{
    if (!isPolyline())
        return page == shown || page == -1 || everyPage;
    for (int i = 0; i < vertices.size(); ++i)
        if (isVertexOnPage(i, shown))
            return true;
    return false;
}

bool Gobject::isVertexOnPage(int i, int shown) const
{
    const int own = vertices[i].page;
    if (showPrevPoints)
        return own <= shown;
    return own == shown || own == -1;
}

int Gobject::firstPage() const
{
    if (!isPolyline())
        return page;
    for (const GobjectPoint &v : vertices)
        if (v.page >= 0)
            return v.page;
    return -1;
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

// What counts as a crossing: two segments meet at a point that is neither's
// first vertex (so segments meeting where one ends and the next begins,
// and the closing joint, do not count); parallel segments never cross.
bool crosses(const QList<GobjectPoint> &p, const Segment &a, const Segment &k)
{
    const QPointF a0(p[a.from].x, p[a.from].y), a1(p[a.to].x, p[a.to].y);
    const QPointF k0(p[k.from].x, p[k.from].y), k1(p[k.to].x, p[k.to].y);
    // Bounding boxes first: most pairs tested do not meet.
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

// Whether any two segments cross, by a sweep from left to right (Shamos
// and Hoey): the segments that the sweep line cuts are kept in their order
// along it, and only segments that become neighbours in that order are
// tested, so the work is a sort of the vertices whatever their layout.
//
// Meetings that are no crossing (at a segment's first vertex, of parallel
// segments) leave that order as it is, with one exception the sweep cannot
// see from neighbours alone: several segments through one vertex. There the
// segments that end at it (in path order) and those that pass through it
// cross each other unless all are parallel, which the segments' order
// along the sweep line (by slope where they meet) tells from its two ends.
class CrossingSweep
{
public:
    CrossingSweep(const QList<GobjectPoint> &points, std::vector<Segment> segments)
        : m_p(points), m_segments(std::move(segments)), m_order(Less{this})
    {
    }
    // The order along the sweep line asks the sweep where it is.
    CrossingSweep(const CrossingSweep &) = delete;
    CrossingSweep &operator=(const CrossingSweep &) = delete;

    bool findsCrossing()
    {
        const int count = int(m_segments.size());
        m_left.resize(size_t(count));
        m_right.resize(size_t(count));
        m_place.resize(size_t(count));
        m_placed.assign(size_t(count), false);
        // Every segment's two ends in the sweep's order, by x and then y.
        struct End {
            int vertex, segment;
            bool left;
        };
        std::vector<End> ends;
        ends.reserve(size_t(count) * 2);
        for (int s = 0; s < count; ++s) {
            const Segment &g = m_segments[size_t(s)];
            const bool forward = before(m_p[g.from], m_p[g.to]);
            m_left[size_t(s)] = forward ? g.from : g.to;
            m_right[size_t(s)] = forward ? g.to : g.from;
            ends.push_back({m_left[size_t(s)], s, true});
            ends.push_back({m_right[size_t(s)], s, false});
        }
        std::sort(ends.begin(), ends.end(),
                  [this](const End &a, const End &b) { return before(m_p[a.vertex], m_p[b.vertex]); });
        std::vector<int> meeting;
        for (size_t first = 0; first < ends.size();) {
            m_at = m_p[ends[first].vertex];
            size_t last = first;
            meeting.clear();
            while (last < ends.size() && isHere(ends[last].vertex)) {
                const Segment &g = m_segments[size_t(ends[last].segment)];
                if (isHere(g.to))
                    meeting.push_back(ends[last].segment);
                ++last;
            }
            if (meetHere(meeting))
                return true;
            for (size_t e = first; e < last; ++e)
                if (ends[e].left && insert(ends[e].segment))
                    return true;
            for (size_t e = first; e < last; ++e)
                if (!ends[e].left && remove(ends[e].segment))
                    return true;
            first = last;
        }
        return false;
    }

private:
    // Probes for the segments through the current point, before and after all of them.
    static constexpr int kLowProbe = -1;
    static constexpr int kHighProbe = -2;

    struct Less {
        const CrossingSweep *sweep;
        bool operator()(int a, int b) const { return sweep->below(a, b); }
    };

    static bool before(const GobjectPoint &a, const GobjectPoint &b)
    {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    }

    bool isHere(int vertex) const { return m_p[vertex].x == m_at.x && m_p[vertex].y == m_at.y; }

    bool crossing(int a, int b) const
    {
        return crosses(m_p, m_segments[size_t(a)], m_segments[size_t(b)]);
    }

    // Height of a segment on the sweep line at the current point; a
    // vertical segment is where the sweep is along it.
    double heightHere(int s) const
    {
        if (s < 0)
            return m_at.y;
        const GobjectPoint &l = m_p[m_left[size_t(s)]], &r = m_p[m_right[size_t(s)]];
        if (l.x == r.x)
            return std::clamp(m_at.y, l.y, r.y);
        if (m_at.x == l.x)
            return l.y;
        if (m_at.x == r.x)
            return r.y;
        return l.y + (r.y - l.y) * ((m_at.x - l.x) / (r.x - l.x));
    }

    // -1, 0 or 1 as the slope of a is below, equal to or above b's; vertical
    // segments are steepest, the probes lowest and steepest.
    int slopeOrder(int a, int b) const
    {
        const auto rank = [this](int s) {
            if (s == kLowProbe)
                return 0;
            if (s == kHighProbe || m_p[m_left[size_t(s)]].x == m_p[m_right[size_t(s)]].x)
                return 2;
            return 1;
        };
        const int ra = rank(a), rb = rank(b);
        if (ra != 1 || rb != 1)
            return (ra > rb) - (ra < rb);
        const GobjectPoint &la = m_p[m_left[size_t(a)]], &ua = m_p[m_right[size_t(a)]];
        const GobjectPoint &lb = m_p[m_left[size_t(b)]], &ub = m_p[m_right[size_t(b)]];
        const double ka = (ua.y - la.y) * (ub.x - lb.x), kb = (ub.y - lb.y) * (ua.x - la.x);
        return (ka > kb) - (ka < kb);
    }

    // The order along the sweep line: height, then slope (the order just
    // after the point), then the segment's number.
    bool below(int a, int b) const
    {
        if (a == b)
            return false;
        const double ha = heightHere(a), hb = heightHere(b);
        if (ha != hb)
            return ha < hb;
        if (const int order = slopeOrder(a, b))
            return order < 0;
        const auto rank = [](int s) { return s == kHighProbe ? std::numeric_limits<int>::max() : s; };
        return rank(a) < rank(b);
    }

    // The segments through the current point: those arriving at it (in
    // path order) with each other and with those passing through it, and
    // those passing through with each other. The ones passing through lie
    // on the sweep line at the point's height in slope order, among the
    // ones that end here (and so arrive, or leave from here and meet
    // nothing): the outermost two tell whether all are parallel.
    bool meetHere(std::vector<int> &meeting) const
    {
        const auto low = m_order.lower_bound(kLowProbe), high = m_order.upper_bound(kHighProbe);
        for (auto it = low; it != high; ++it)
            if (!isHere(m_right[size_t(*it)])) {
                meeting.push_back(*it);
                break;
            }
        for (auto it = high; it != low;)
            if (!isHere(m_right[size_t(*--it)])) {
                meeting.push_back(*it);
                break;
            }
        for (size_t i = 1; i < meeting.size(); ++i)
            if (crossing(meeting.front(), meeting[i]))
                return true;
        return false;
    }

    bool insert(int s)
    {
        const auto [it, inserted] = m_order.insert(s);
        // Only a height that is no number (coordinates near the ends of the
        // doubles) makes two segments equal; such a one is left out.
        if (!inserted)
            return false;
        m_placed[size_t(s)] = true;
        m_place[size_t(s)] = it;
        if (it != m_order.begin() && crossing(*std::prev(it), s))
            return true;
        const auto next = std::next(it);
        return next != m_order.end() && crossing(s, *next);
    }

    bool remove(int s)
    {
        if (!m_placed[size_t(s)])
            return false;
        const auto next = m_order.erase(m_place[size_t(s)]);
        return next != m_order.begin() && next != m_order.end() && crossing(*std::prev(next), *next);
    }

    const QList<GobjectPoint> &m_p;
    std::vector<Segment> m_segments;
    std::vector<int> m_left, m_right;
    GobjectPoint m_at;
    std::set<int, Less> m_order;
    std::vector<std::set<int, Less>::iterator> m_place;
    std::vector<bool> m_placed;
};

} // namespace

bool isSimplePath(const QList<GobjectPoint> &p, bool closed)
{
    const int n = int(p.size());
    if (n < 3)
        return true;
    // A segment of no length, or with a coordinate that is no finite
    // number, meets nothing: parallel to every other, as the crossing test
    // sees it.
    std::vector<Segment> segments;
    segments.reserve(size_t(n));
    auto add = [&](int from, int to) {
        const GobjectPoint &a = p[from], &b = p[to];
        if (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y) &&
            (a.x != b.x || a.y != b.y))
            segments.push_back({from, to});
    };
    for (int i = 0; i + 1 < n; ++i)
        add(i, i + 1);
    if (closed)
        add(n - 1, 0);
    return !CrossingSweep(p, std::move(segments)).findsCrossing();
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
