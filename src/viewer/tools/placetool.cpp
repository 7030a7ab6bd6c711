/*
 * Places a point or label under the mouse. A left press puts the gobject there and puts it down, a
 * drag with the left button held moves it, and the release sets it a last time and finishes it.
 */
#include "placetool.h"

void PlaceTool::press(const ToolEvent &e)
{
    if (!m_node || e.button != Qt::LeftButton)
        return;
    m_pressed = true;
    emit cursorRequested(SizeAllCursor);
    putAt(e.point);
    // The position is set before putDown, so the gobject goes down at the pressed point.
    putDown();
}

void PlaceTool::move(const ToolEvent &e)
{
    if (m_pressed && (e.buttons & Qt::LeftButton))
        putAt(e.point);
}

void PlaceTool::release(const ToolEvent &e)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    putAt(e.point);
    finish();
}

void PlaceTool::putAt(const QPointF &point)
{
    edit(m_node, [&point](Gobject &g) { g.setPosition(point); });
}
