#include "gviewtools.h"

#include "primitives/gpolyline.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace {

const QString kIntersectWarning = QStringLiteral("The boundaries intersect! (can't compute area)");
// A click without a drag makes a shape of this size (image pixels).
constexpr double kClickSize = 5;

bool isDeleteKey(int key)
{
    return key == Qt::Key_Delete || key == Qt::Key_Backspace;
}

QGraphicsItem *itemOf(const TreeItem *node)
{
    auto *info = node ? dynamic_cast<VXGraphicsItemInfo *>(node->view()) : nullptr;
    return info ? info->graphicsItem() : nullptr;
}

bool contains(const TreeItem *ancestor, const TreeItem *node)
{
    for (const TreeItem *n = node; n; n = n->parent())
        if (n == ancestor)
            return true;
    return false;
}

// Draws one gobject; finished when it is done.
class DrawingTool : public GobjectTool
{
public:
    DrawingTool(GobjectToolHost &host, TreeItem *node, bool created)
        : GobjectTool(host), m_node(node), m_created(created)
    {
    }
    TreeItem *target() const override { return m_finished ? nullptr : m_node; }
    bool isFinished() const override { return m_finished; }
    void forget(const TreeItem *node) override
    {
        if (m_node && contains(node, m_node)) {
            m_node = nullptr;
            m_finished = true;
        }
    }
    void stop() override
    {
        if (!m_node || m_finished)
            return;
        end();
        m_finished = true;
        // A gobject made here and left without what its kind needs goes.
        if (m_created && !usable()) {
            TreeModel &model = m_host.gobjects();
            const QModelIndex index = model.indexOfNode(m_node);
            m_node = nullptr;
            if (index.isValid())
                model.removeRow(index.row(), index.parent());
        }
    }

protected:
    // Leaves the drawing state of the item, if any.
    virtual void end() {}
    // The gobject has what its kind needs.
    virtual bool usable() const { return m_node->gobject().isPlaced(); }
    void finish()
    {
        end();
        m_finished = true;
        m_host.drawn(m_node);
    }
    Gobject &gobject() { return m_node->gobject(); }
    // The gobject shows where it was put, above what it overlaps, and is
    // the one selected (the tree chose its row when it was made).
    void placed()
    {
        m_node->changed();
        if (QGraphicsItem *item = itemOf(m_node)) {
            m_host.raiseAboveColliding(item);
            m_host.graphicsScene().clearSelection();
            item->setSelected(true);
        }
    }

    TreeItem *m_node;
    bool m_created;
    bool m_finished = false;
};

// Ellipse, circle, rectangle and square: the press fixes one end, the drag
// the other, and the shape spans exactly from one to the other: a
// rectangle from corner to corner, a square from its corner by the larger
// side, an ellipse or circle from its centre to its outline. A click
// without a drag makes a small shape around the point.
class ShapeTool : public DrawingTool
{
public:
    using DrawingTool::DrawingTool;

    void press(const ToolEvent &e) override
    {
        if (!m_node || e.button != Qt::LeftButton)
            return;
        m_pressed = true;
        m_origin = e.point;
        m_host.setCursorShape(SizeAllCursor);
        const double h = kClickSize / 2;
        if (gobjectkind::isRound(gobject().kind()))
            gobject().setEllipse(m_origin, h, h);
        else
            gobject().setCorners(m_origin - QPointF(h, h), m_origin + QPointF(h, h));
        placed();
    }
    void move(const ToolEvent &e) override
    {
        if (!m_pressed || !(e.buttons & Qt::LeftButton))
            return;
        span(e.point);
    }
    void release(const ToolEvent &e) override
    {
        if (!m_pressed)
            return;
        m_pressed = false;
        span(e.point);
        finish();
    }

private:
    void span(const QPointF &to)
    {
        const QPointF d = to - m_origin;
        if (d.isNull())
            return;
        switch (gobject().kind()) {
        case GobjectKind::Ellipse:
            gobject().setEllipse(m_origin, d.x(), d.y());
            break;
        case GobjectKind::Circle:
            gobject().setEllipse(m_origin, std::hypot(d.x(), d.y()), 0);
            break;
        case GobjectKind::Square: {
            const double side = std::max(std::abs(d.x()), std::abs(d.y()));
            gobject().setCorners(m_origin, m_origin + QPointF(d.x() < 0 ? -side : side, d.y() < 0 ? -side : side));
            break;
        }
        default:
            gobject().setCorners(m_origin, to);
            break;
        }
        m_node->changed();
    }

    bool m_pressed = false;
    QPointF m_origin;
};

// Point and label: the press puts it down, a drag moves it.
class PlaceTool : public DrawingTool
{
public:
    using DrawingTool::DrawingTool;

    void press(const ToolEvent &e) override
    {
        if (!m_node || e.button != Qt::LeftButton)
            return;
        m_pressed = true;
        m_host.setCursorShape(SizeAllCursor);
        gobject().setPosition(e.point);
        placed();
    }
    void move(const ToolEvent &e) override
    {
        if (!m_pressed || !(e.buttons & Qt::LeftButton))
            return;
        gobject().setPosition(e.point);
        m_node->changed();
    }
    void release(const ToolEvent &e) override
    {
        if (!m_pressed)
            return;
        m_pressed = false;
        gobject().setPosition(e.point);
        m_node->changed();
        finish();
    }

private:
    bool m_pressed = false;
};

// The line kinds share the vertex handling of their item.
class VertexTool : public DrawingTool
{
public:
    VertexTool(GobjectToolHost &host, TreeItem *node, bool created) : DrawingTool(host, node, created) {}

protected:
    gPolyline *polyline() const { return dynamic_cast<gPolyline *>(itemOf(m_node)); }
    // All pages when the gobject's template asks for them, else the shown one.
    int vertexPage() const
    {
        const Gobject &g = m_node->gobject();
        return g.pageCreatedAll && !g.pageCreatedCurrent ? -1 : m_host.currentPage();
    }
    void addVertex(const QPointF &p)
    {
        gPolyline *item = polyline();
        if (!item)
            return;
        item->moveLastVertex(p.x(), p.y());
        item->addVertex(p.x(), p.y(), vertexPage());
        m_host.repaint();
    }
    void startDrawing()
    {
        if (gPolyline *item = polyline(); item && !item->isDrawing())
            item->setDrawing(true);
    }
    void begin() override
    {
        if (m_node)
            startDrawing();
    }
    void end() override
    {
        if (gPolyline *item = m_node ? polyline() : nullptr)
            item->setDrawing(false);
    }
    // One vertex is no line: a gobject left with it is dropped.
    bool usable() const override { return m_node->gobject().vertices.size() >= 2; }
    // With automatic page advance every release steps to the page ahead.
    bool advancePage()
    {
        if (!m_node->gobject().autoPageAdvance)
            return false;
        m_host.requestPage(m_host.currentPage() + m_host.pagesToSkip() + 1);
        return true;
    }
};

// Polyline, polygon and line: a vertex per press, the loose end follows the
// mouse, a double click ends the shape. A line ends with its second vertex,
// also one dragged out from the first.
class PolylineTool : public VertexTool
{
public:
    using VertexTool::VertexTool;

    void press(const ToolEvent &e) override
    {
        if (!m_node || e.button != Qt::LeftButton)
            return;
        startDrawing();
        m_host.setCursorShape(CrossCursor);
        addVertex(e.point);
        m_pressPoint = e.point;
        m_pressed = true;
        if (gobject().kind() == GobjectKind::Polygon && !gobject().isSimple())
            m_host.warn(kIntersectWarning);
    }
    void move(const ToolEvent &e) override
    {
        if (gPolyline *item = m_node ? polyline() : nullptr)
            item->moveLastVertex(e.point.x(), e.point.y());
        m_host.repaint();
    }
    void release(const ToolEvent &e) override
    {
        if (!m_node || !m_pressed)
            return;
        m_pressed = false;
        if (advancePage())
            return;
        if (gobject().kind() != GobjectKind::Line)
            return;
        // Pressed, dragged and released: the line runs from press to release.
        if (gobject().vertices.size() == 1 && e.point != m_pressPoint)
            addVertex(e.point);
        if (gobject().vertices.size() >= 2)
            finish();
    }
    void doubleClick(const ToolEvent &e) override
    {
        // A line ends on the release after its second vertex.
        if (!m_node || gobject().kind() == GobjectKind::Line || e.button != Qt::LeftButton)
            return;
        finish();
    }
    void key(int key) override
    {
        if (!isDeleteKey(key) || !m_node)
            return;
        if (gPolyline *item = polyline(); item && item->isDrawing() && gobject().kind() != GobjectKind::Line) {
            item->removeLastVertex();
            m_host.repaint();
        } else if (!m_host.graphicsScene().selectedItems().isEmpty()) {
            m_host.requestRemoval();
        }
    }

private:
    QPointF m_pressPoint;
    bool m_pressed = false;
};

// Freehand line and shape: the press starts the stroke, every move with
// the left button held adds a vertex, the release ends it.
class FreehandTool : public VertexTool
{
public:
    using VertexTool::VertexTool;

    void press(const ToolEvent &e) override
    {
        if (!m_node || e.button != Qt::LeftButton)
            return;
        startDrawing();
        m_host.setCursorShape(CrossCursor);
        addVertex(e.point);
        m_pressed = true;
    }
    void move(const ToolEvent &e) override
    {
        if (m_pressed && (e.buttons & Qt::LeftButton))
            addVertex(e.point);
    }
    void release(const ToolEvent &) override
    {
        if (!m_node || !m_pressed)
            return;
        m_pressed = false;
        if (advancePage())
            return;
        const bool crossed = gobject().traits().closed && !gobject().isSimple();
        finish();
        // An open line has no area to compute.
        if (crossed)
            m_host.warn(kIntersectWarning);
    }

private:
    bool m_pressed = false;
};

} // namespace

std::unique_ptr<GobjectTool> drawingToolFor(GobjectToolHost &host, TreeItem *node, bool created)
{
    if (!node)
        return nullptr;
    switch (node->kind()) {
    case GobjectKind::Ellipse:
    case GobjectKind::Circle:
    case GobjectKind::Rectangle:
    case GobjectKind::Square:
        return std::make_unique<ShapeTool>(host, node, created);
    case GobjectKind::Label:
    case GobjectKind::Point:
        return std::make_unique<PlaceTool>(host, node, created);
    case GobjectKind::Polyline:
    case GobjectKind::Polygon:
    case GobjectKind::Line:
        return std::make_unique<PolylineTool>(host, node, created);
    case GobjectKind::FreehandLine:
    case GobjectKind::FreehandShape:
        return std::make_unique<FreehandTool>(host, node, created);
    case GobjectKind::Group:
        break;
    }
    return nullptr;
}

// ---- select ----------------------------------------------------------------------

void SelectTool::press(const ToolEvent &e)
{
    m_pressed = true;
    m_pressPoint = m_movePoint = e.point;
    m_host.setCursorShape(SizeAllCursor);
    QGraphicsItem *hit = m_host.graphicsScene().itemAt(e.point, QTransform());
    m_band = false;
    TreeModel &model = m_host.gobjects();
    auto *view = hit ? dynamic_cast<GobjectView *>(hit) : nullptr;
    if (hit && (e.modifiers & Qt::ShiftModifier)) {
        hit->setSelected(!hit->isSelected());
        m_host.reportSelection(model.selectedIndexes());
        return;
    }
    if (hit && m_toolType == QLatin1String("Edit tool")) {
        const QModelIndex index = model.indexOfView(view);
        if (index.isValid())
            m_host.reportSelection({index});
    } else if (!hit) {
        m_band = true;
    }
    m_host.sendToScene(QEvent::GraphicsSceneMousePress, e);
}

void SelectTool::move(const ToolEvent &e)
{
    m_movePoint = e.point;
    if (m_band && m_pressed)
        m_host.repaint();
    m_host.sendToScene(QEvent::GraphicsSceneMouseMove, e);
}

void SelectTool::release(const ToolEvent &e)
{
    m_host.reportToolRelease(m_toolType);
    if (m_band) {
        const QRectF band = QRectF(m_pressPoint, e.point).normalized();
        const QList<QGraphicsItem *> inside = m_host.graphicsScene().items(band, Qt::ContainsItemBoundingRect);
        for (QGraphicsItem *item : inside)
            item->setSelected(true);
        m_band = false;
        m_host.reportSelection(m_host.gobjects().selectedIndexes());
    }
    m_host.sendToScene(QEvent::GraphicsSceneMouseRelease, e);
    m_pressed = false;
    // A move or resize changed what is measured.
    if (QGraphicsItem *grabbed = m_host.graphicsScene().mouseGrabberItem(); !grabbed)
        if (const QList<TreeItem *> selected = m_host.gobjects().selectedItems(); selected.size() == 1)
            m_host.drawn(selected.first());
}

void SelectTool::doubleClick(const ToolEvent &e)
{
    m_host.sendToScene(QEvent::GraphicsSceneMouseDoubleClick, e);
}

void SelectTool::key(int key)
{
    if (isDeleteKey(key) && !m_host.graphicsScene().selectedItems().isEmpty())
        m_host.requestRemoval();
}

void SelectTool::cancel()
{
    m_band = false;
    m_pressed = false;
}

void SelectTool::paint(QPainter *painter) const
{
    if (!m_band || !m_pressed)
        return;
    painter->setPen(QPen(QColor(0, 120, 215), 0, Qt::DashLine));
    painter->setBrush(QColor(0, 120, 215, 40));
    painter->drawRect(QRectF(m_pressPoint, m_movePoint).normalized());
}

// ---- templates -------------------------------------------------------------------

TemplateTool::TemplateTool(GobjectToolHost &host, const QString &type, const QString &name)
    : GobjectTool(host), m_type(type), m_name(name)
{
}

void TemplateTool::press(const ToolEvent &e)
{
    if (drawing()) {
        m_drawing->press(e);
        return;
    }
    // Only the left button makes a gobject.
    if (e.button != Qt::LeftButton)
        return;
    TreeItem *node = m_host.addFromTemplate(m_type, m_name);
    if (!node)
        return;
    // Made here: left unusable when another tool is chosen, it goes again.
    m_drawing = drawingToolFor(m_host, node, true);
    if (m_drawing)
        m_drawing->press(e);
}

void TemplateTool::move(const ToolEvent &e)
{
    if (drawing())
        m_drawing->move(e);
}

void TemplateTool::release(const ToolEvent &e)
{
    if (drawing())
        m_drawing->release(e);
}

void TemplateTool::doubleClick(const ToolEvent &e)
{
    if (drawing())
        m_drawing->doubleClick(e);
}

void TemplateTool::key(int key)
{
    if (drawing())
        m_drawing->key(key);
    else if (isDeleteKey(key) && !m_host.graphicsScene().selectedItems().isEmpty())
        m_host.requestRemoval();
}

TreeItem *TemplateTool::target() const
{
    return drawing() ? m_drawing->target() : nullptr;
}

void TemplateTool::forget(const TreeItem *node)
{
    if (m_drawing)
        m_drawing->forget(node);
}

void TemplateTool::stop()
{
    if (m_drawing)
        m_drawing->stop();
}

void TemplateTool::draw(TreeItem *node)
{
    if (target() == node)
        return;
    if (m_drawing)
        m_drawing->stop();
    m_drawing = drawingToolFor(m_host, node, false);
    if (m_drawing)
        m_drawing->begin();
}
