/*
 * Shared steps of the vertex-drawing tools. They append a vertex on the page given by vertexPage,
 * move the gPolyline's loose end and ask for a repaint, switch the item's drawing state on and
 * off, and ask for a page step when the gobject has autoPageAdvance.
 */
#include "vertextool.h"

#include "gpolyline.h"

QString crossingWarning()
{
    return QStringLiteral("The boundaries intersect! (can't compute area)");
}

gPolyline *VertexTool::polyline() const
{
    return m_node ? dynamic_cast<gPolyline *>(m_node->view()) : nullptr;
}

int VertexTool::vertexPage() const
{
    const Gobject &g = m_node->gobject();
    // -1 stands for all pages. It is used when pageCreatedAll is set and pageCreatedCurrent is
    // not.
    return g.pageCreatedAll && !g.pageCreatedCurrent ? -1 : m_host.currentPage();
}

void VertexTool::addVertex(const QPointF &p)
{
    const int page = vertexPage();
    edit(m_node, [&](Gobject &g) { g.vertices.append({p.x(), p.y(), page}); });
    // The loose end starts on the new vertex, so no stray segment shows until the mouse moves.
    moveLooseEnd(p);
}

void VertexTool::moveLooseEnd(const QPointF &p)
{
    if (gPolyline *item = polyline())
        item->setLooseEnd(p);
    emit repaintRequested();
}

void VertexTool::startDrawing()
{
    if (gPolyline *item = polyline())
        item->setDrawing(true);
}

void VertexTool::begin()
{
    startDrawing();
}

void VertexTool::end()
{
    if (gPolyline *item = polyline())
        item->setDrawing(false);
}

bool VertexTool::advancePage()
{
    if (!m_node->gobject().autoPageAdvance)
        return false;
    emit pageAdvanceRequested();
    // True tells the caller that the release was spent on the page step.
    return true;
}
