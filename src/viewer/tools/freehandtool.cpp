/*
 * Draws a freehand gobject with one left-button drag: the press starts it with the first vertex,
 * each move adds a vertex, and the release finishes it unless advancePage takes over.
 */
#include "freehandtool.h"

void FreehandTool::press(const ToolEvent &e)
{
    if (!m_node || e.button != Qt::LeftButton)
        return;
    startDrawing();
    emit cursorRequested(CrossCursor);
    addVertex(e.point);
    m_pressed = true;
}

void FreehandTool::move(const ToolEvent &e)
{
    if (m_pressed && (e.buttons & Qt::LeftButton))
        addVertex(e.point);
}

void FreehandTool::release(const ToolEvent &)
{
    if (!m_node || !m_pressed)
        return;
    m_pressed = false;
    if (advancePage())
        return;
    // This is read before finish, which may remove the node.
    const Gobject &g = m_node->gobject();
    const bool crossed = g.traits().closed && !g.isSimple();
    finish();
    // An open line has no area to compute.
    if (crossed)
        emit warning(crossingWarning());
}
