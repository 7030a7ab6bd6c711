/*
 * Implements the shared life of the tools that draw a single gobject, and picks the tool for a
 * node by the kind of its gobject. A tool holds its node until it finishes, stops, or the node is
 * about to be removed. finish keeps a complete gobject and emits drawn. stop drops an incomplete
 * one: it removes a node the tool created, or restores the saved vertices of one it did not.
 */
#include "drawingtool.h"

#include "freehandtool.h"
#include "placetool.h"
#include "polylinetool.h"
#include "shapetool.h"

DrawingTool::DrawingTool(GobjectToolHost &host, TreeItem *node, bool created)
    : GobjectTool(host), m_node(node), m_created(created)
{
    // Vertices are saved only for a node the tool did not make, so that stop can restore them.
    if (node && !created)
        m_before = node->gobject().vertices;
}

void DrawingTool::forget(const TreeItem *node)
{
    // When the node or any ancestor of it is about to go, the tool lets go of the node and counts
    // as finished, so a later stop does nothing.
    if (m_node && isWithin(node, m_node)) {
        m_node = nullptr;
        m_finished = true;
    }
}

void DrawingTool::stop()
{
    if (!m_node || m_finished)
        return;
    end();
    m_finished = true;
    if (usable())
        return;
    // Left without what its kind needs, it is never kept half drawn: a
    // gobject made here goes, one drawn further gets its vertices back.
    if (!m_created) {
        edit(m_node, [this](Gobject &g) { g.vertices = m_before; });
        return;
    }
    TreeModel &model = m_host.model();
    const QModelIndex index = model.indexOfNode(m_node);
    // The pointer is cleared before the row is removed, so the tool never holds a node that is
    // gone.
    m_node = nullptr;
    if (index.isValid())
        model.removeRow(index.row(), index.parent());
}

void DrawingTool::finish()
{
    if (!usable()) {
        stop();
        return;
    }
    end();
    m_finished = true;
    emit drawn(m_node);
}

void DrawingTool::putDown()
{
    TreeModel &model = m_host.model();
    // Only top-level rows are deselected here before the node is selected.
    for (int r = 0; r < model.rowCount(); ++r)
        model.itemFromIndex(model.index(r, 0))->setSelected(false);
    m_node->setSelected(true);
    emit placed(m_node);
}

std::unique_ptr<DrawingTool> drawingToolFor(GobjectToolHost &host, TreeItem *node, bool created)
{
    if (!node)
        return nullptr;
    // Groups, like a null node, get no tool.
    switch (node->gobject().kind()) {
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
