#include "selecttool.h"

#include "vertextool.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Truncation towards zero into whole pixels, held at the ends of the range
// of a 64-bit integer (and 0 for NaN) instead of overflowing.
double truncPx(double value)
{
    constexpr double limit = 9.2e18;
    if (std::isnan(value))
        return 0;
    return std::trunc(std::clamp(value, -limit, limit));
}

QPointF rounded(const QPointF &p)
{
    return QPointF(std::round(p.x()), std::round(p.y()));
}

// The rectangle's centre in whole pixels, as the resize steps use it.
QPointF wholeCentre(const QRectF &r)
{
    return QPointF(truncPx(truncPx(r.width()) / 2 + r.x()), truncPx(truncPx(r.height()) / 2 + r.y()));
}

// One axis of an ellipse resize: the outline follows the mouse and the
// opposite side mirrors it, so the centre stays.
void followAxis(double centre, double previous, double now, double &start, double &extent)
{
    const double d = std::abs(truncPx(previous - now));
    const double nearNow = std::abs(centre - now), nearBefore = std::abs(centre - previous);
    if (nearNow < nearBefore) {
        start += d;
        extent -= 2 * d;
    } else if (nearNow > nearBefore) {
        start -= d;
        extent += 2 * d;
    }
}

bool isShape(GobjectKind kind)
{
    return gobjectkind::isRound(kind) || gobjectkind::isBox(kind);
}

// Whether the point lies inside the figure of a shape.
bool insideFigure(const Gobject &g, const QPointF &p)
{
    const QRectF r = g.shapeRect();
    if (!gobjectkind::isRound(g.kind()))
        return r.contains(p);
    const double a = r.width() / 2, b = r.height() / 2;
    if (!(a > 0) || !(b > 0))
        return false;
    const double dx = (p.x() - r.center().x()) / a, dy = (p.y() - r.center().y()) / b;
    return dx * dx + dy * dy <= 1;
}

// A vertex of a polyline within this many image pixels of a press is picked.
constexpr double kVertexReach = 3;

void selectOnly(TreeModel &model, TreeItem *node)
{
    for (int r = 0; r < model.rowCount(); ++r)
        model.itemFromIndex(model.index(r, 0))->setSelected(false);
    if (node)
        node->setSelected(true);
}

} // namespace

QPointF SelectTool::dragPoint(const QPointF &p) const
{
    return m_host.displayScale() > 1 ? rounded(p) : p;
}

void SelectTool::press(const ToolEvent &e)
{
    m_pressed = true;
    m_moved = false;
    m_pressPoint = m_movePoint = e.point;
    m_gesture = Gesture::None;
    m_grabbed = nullptr;
    m_moving.clear();
    m_offset = QPointF();
    emit cursorRequested(SizeAllCursor);
    TreeModel &model = m_host.model();
    TreeItem *hit = m_host.hitTest(e.point);
    if (!hit) {
        // Any press on empty space deselects; the left one draws a band.
        selectOnly(model, nullptr);
        if (e.button == Qt::LeftButton)
            m_gesture = Gesture::Band;
        return;
    }
    if (e.modifiers & Qt::ShiftModifier) {
        hit->setSelected(!hit->isSelected());
        deselectOffPage(m_host);
        emit selectionReported(model.selectedIndexes());
        return;
    }
    if (m_tool == AnnotationTool::Edit) {
        const QModelIndex index = model.indexOfNode(hit);
        if (index.isValid())
            emit selectionReported({index});
    }
    m_wasSelected = hit->isSelected();
    if (!m_wasSelected)
        selectOnly(model, hit);
    else if (deselectOffPage(m_host))
        emit selectionReported(model.selectedIndexes());
    if (e.button != Qt::LeftButton)
        return;
    m_grabbed = hit;
    const Gobject &g = hit->gobject();
    if (g.isPolyline() && !g.traits().freehand) {
        // The last vertex within reach wins, of those shown on the page.
        const QPointF p(truncPx(e.point.x()), truncPx(e.point.y()));
        for (int i = 0; i < g.vertices.size(); ++i)
            if (g.isVertexOnPage(i, m_host.currentPage()) &&
                float(std::hypot(g.vertices[i].x - p.x(), g.vertices[i].y - p.y())) <= float(kVertexReach))
                m_vertex = i, m_gesture = Gesture::Vertex;
    } else if (isShape(g.kind())) {
        startResize(e);
    }
    if (m_gesture == Gesture::None) {
        m_gesture = Gesture::Move;
        for (TreeItem *node : model.selectedItems())
            m_moving.append(node);
    }
}

void SelectTool::startResize(const ToolEvent &e)
{
    const Gobject &g = m_grabbed->gobject();
    const QRectF r = g.shapeRect();
    const QPointF p = e.point;
    const QPointF c = wholeCentre(r);
    const double px = truncPx(p.x()), py = truncPx(p.y());
    // A point a little further out than the press: inside the figure means
    // the press was well inside it and moves the gobject.
    const QPointF probe(c.x() < px ? px + 5 : px - 5, c.y() < py ? py + 5 : py - 5);
    if (insideFigure(g, probe))
        return;
    m_gesture = Gesture::Resize;
    m_lastPoint = p;
    // The corner opposite the one grabbed stays where it is.
    m_anchor = QPointF(c.x() < p.x() ? r.left() : r.right(), c.y() < p.y() ? r.top() : r.bottom());
}

void SelectTool::move(const ToolEvent &e)
{
    m_movePoint = e.point;
    if (!m_pressed)
        return;
    switch (m_gesture) {
    case Gesture::Band:
        emit repaintRequested();
        break;
    case Gesture::Move:
        if (e.buttons & Qt::LeftButton)
            moveSelected(e.point);
        break;
    case Gesture::Resize:
        resize(dragPoint(e.point));
        break;
    case Gesture::Vertex: {
        const QPointF p = dragPoint(e.point);
        const int i = m_vertex;
        if (i < 0 || i >= m_grabbed->gobject().vertices.size())
            break;
        edit(m_grabbed, [&](Gobject &g) {
            g.vertices[i].x = p.x();
            g.vertices[i].y = p.y();
        });
        m_moved = true;
        if (m_grabbed->gobject().traits().closed && !m_grabbed->gobject().isSimple())
            emit warning(crossingWarning());
        break;
    }
    case Gesture::None:
        break;
    }
}

void SelectTool::moveSelected(const QPointF &point)
{
    const QPointF wanted = dragPoint(point) - dragPoint(m_pressPoint);
    const QPointF step = wanted - m_offset;
    if (step.isNull())
        return;
    m_offset = wanted;
    m_moved = true;
    for (TreeItem *node : std::as_const(m_moving))
        edit(node, [&step](Gobject &g) { g.translate(step); });
}

void SelectTool::resize(const QPointF &point)
{
    m_previousPoint = m_lastPoint;
    m_lastPoint = point;
    const Gobject &g = m_grabbed->gobject();
    const QRectF r = g.shapeRect();
    m_moved = true;
    switch (g.kind()) {
    case GobjectKind::Ellipse: {
        const QPointF c = r.center();
        double x = r.x(), y = r.y(), w = r.width(), h = r.height();
        followAxis(c.x(), m_previousPoint.x(), point.x(), x, w);
        followAxis(c.y(), m_previousPoint.y(), point.y(), y, h);
        edit(m_grabbed, [&](Gobject &e) { e.setEllipse(QRectF(x, y, w, h).center(), w / 2, h / 2); });
        break;
    }
    case GobjectKind::Circle: {
        const QPointF c = r.center();
        const double dx = std::abs(truncPx(c.x() - point.x())), dy = std::abs(truncPx(c.y() - point.y()));
        const double radius = std::sqrt(float(dx * dx + dy * dy));
        edit(m_grabbed, [&](Gobject &e) { e.setEllipse(c, radius, radius); });
        break;
    }
    case GobjectKind::Rectangle: {
        // Level with the fixed corner on either axis: nothing changes.
        if (truncPx(point.x()) == truncPx(m_anchor.x()) || truncPx(point.y()) == truncPx(m_anchor.y()))
            break;
        // The grabbed corner follows the mouse in whole pixels.
        const QPointF grabbed(m_anchor.x() == r.left() ? r.right() : r.left(),
                              m_anchor.y() == r.top() ? r.bottom() : r.top());
        const QPointF step(truncPx(point.x() - m_previousPoint.x()), truncPx(point.y() - m_previousPoint.y()));
        // What is not yet a whole pixel counts towards the next step.
        m_lastPoint = m_previousPoint + step;
        if (step.isNull())
            break;
        // Written as top-left and bottom-right corners, as drawn.
        const QRectF spanned = QRectF(m_anchor, grabbed + step).normalized();
        edit(m_grabbed, [&](Gobject &e) { e.setCorners(spanned.topLeft(), spanned.bottomRight()); });
        break;
    }
    case GobjectKind::Square: {
        const double ax = m_anchor.x(), ay = m_anchor.y();
        const double nx = truncPx(point.x()), ny = truncPx(point.y());
        if (nx == truncPx(ax) || ny == truncPx(ay))
            break;
        const double side = std::max(std::abs(truncPx(ax - point.x())), std::abs(truncPx(ay - point.y())));
        const QPointF corner(nx < ax ? ax - side : ax + side, ny < ay ? ay - side : ay + side);
        const QRectF spanned = QRectF(m_anchor, corner).normalized();
        edit(m_grabbed, [&](Gobject &e) { e.setCorners(spanned.topLeft(), spanned.bottomRight()); });
        break;
    }
    default:
        break;
    }
}

void SelectTool::release(const ToolEvent &e)
{
    emit released(m_tool);
    TreeModel &model = m_host.model();
    if (m_gesture == Gesture::Band && m_pressed) {
        const QRectF band = QRectF(m_pressPoint, e.point).normalized();
        std::function<void(TreeItem *)> within = [&](TreeItem *node) {
            for (int r = 0; r < node->childCount(); ++r) {
                TreeItem *child = node->child(r);
                const Gobject &g = child->gobject();
                if (child->view() && child->isVisible() && m_host.isDrawnOnPage(child) && band.contains(g.bounds()))
                    child->setSelected(true);
                within(child);
            }
        };
        within(model.itemFromIndex(QModelIndex()));
        emit selectionReported(model.selectedIndexes());
    } else if (m_gesture == Gesture::Move && m_pressed && !m_moved && m_wasSelected && m_grabbed) {
        // A click on one of several selected gobjects keeps that one alone.
        selectOnly(model, m_grabbed);
    }
    const bool changed = m_moved;
    endGesture();
    // A move or resize changed what is measured.
    if (const QList<TreeItem *> selected = model.selectedItems(); selected.size() == 1)
        emit drawn(selected.first());
    else if (changed)
        emit repaintRequested();
}

void SelectTool::endGesture()
{
    m_pressed = false;
    m_gesture = Gesture::None;
    m_grabbed = nullptr;
    m_moving.clear();
    m_vertex = -1;
}

void SelectTool::doubleClick(const ToolEvent &e)
{
    // A double click on a polyline draws it further.
    TreeItem *hit = m_host.hitTest(e.point);
    if (hit && hit->gobject().isPolyline())
        emit drawRequested(hit);
}

void SelectTool::key(int key)
{
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !m_host.model().selectedItems().isEmpty())
        emit removalRequested();
}

void SelectTool::cancel()
{
    endGesture();
}

void SelectTool::forget(const TreeItem *node)
{
    if (m_grabbed && isWithin(node, m_grabbed))
        endGesture();
    m_moving.removeIf([node](const TreeItem *n) { return isWithin(node, n); });
}

void SelectTool::paint(QPainter *painter) const
{
    if (m_gesture != Gesture::Band || !m_pressed)
        return;
    painter->setPen(QPen(QColor(0, 120, 215), 0, Qt::DashLine));
    painter->setBrush(QColor(0, 120, 215, 40));
    painter->drawRect(QRectF(m_pressPoint, m_movePoint).normalized());
}
