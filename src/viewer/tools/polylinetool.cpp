#include "polylinetool.h"

#include "gpolyline.h"

void PolylineTool::press(const ToolEvent &e)
{
    if (!m_node || e.button != Qt::LeftButton)
        return;
    startDrawing();
    emit cursorRequested(CrossCursor);
    addVertex(e.point);
    m_pressPoint = e.point;
    m_pressed = true;
    const Gobject &g = m_node->gobject();
    if (g.kind() == GobjectKind::Polygon && !g.isSimple())
        emit warning(crossingWarning());
}

void PolylineTool::move(const ToolEvent &e)
{
    if (m_node)
        moveLooseEnd(e.point);
}

void PolylineTool::release(const ToolEvent &e)
{
    if (!m_node || !m_pressed)
        return;
    m_pressed = false;
    if (advancePage())
        return;
    if (m_node->gobject().kind() != GobjectKind::Line)
        return;
    // Pressed, dragged and released: the line runs from press to release.
    if (m_node->gobject().vertices.size() == 1 && e.point != m_pressPoint)
        addVertex(e.point);
    if (m_node->gobject().vertices.size() >= 2)
        finish();
}

void PolylineTool::doubleClick(const ToolEvent &e)
{
    // A line ends on the release after its second vertex; a polyline or
    // polygon without its vertices yet goes on being drawn.
    if (!m_node || m_node->gobject().kind() == GobjectKind::Line || e.button != Qt::LeftButton || !usable())
        return;
    finish();
}

void PolylineTool::key(int key)
{
    if ((key != Qt::Key_Delete && key != Qt::Key_Backspace) || !m_node)
        return;
    gPolyline *item = polyline();
    if (item && item->isDrawing() && m_node->gobject().kind() != GobjectKind::Line) {
        if (!m_node->gobject().vertices.isEmpty())
            edit(m_node, [](Gobject &g) { g.vertices.removeLast(); });
        emit repaintRequested();
    } else if (!m_host.model().selectedItems().isEmpty()) {
        emit removalRequested();
    }
}
