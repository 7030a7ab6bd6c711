/*
 * Drives one DrawingTool at a time for a template. While that tool is drawing, every event goes to
 * it. Otherwise a left press calls make for a new node, builds the tool for the node with
 * drawingToolFor, and passes the same press on. take swaps the owned tool and relays its signals
 * as this tool's own. draw hands an existing node to a fresh tool that is begun rather than
 * pressed.
 */
#include "templatetool.h"

TemplateTool::TemplateTool(GobjectToolHost &host, const QString &type, const QString &name,
                           std::function<TreeItem *()> make)
    : GobjectTool(host), m_type(type), m_name(name), m_make(std::move(make))
{
}

void TemplateTool::take(std::unique_ptr<DrawingTool> tool)
{
    // The unique_ptr destroys the previous tool here, and Qt drops its connections with it. After
    // this, only the new tool's signals are relayed.
    m_drawing = std::move(tool);
    if (!m_drawing)
        return;
    // What the drawing tool says, the template tool says.
    connect(m_drawing.get(), &GobjectTool::cursorRequested, this, &GobjectTool::cursorRequested);
    connect(m_drawing.get(), &GobjectTool::warning, this, &GobjectTool::warning);
    connect(m_drawing.get(), &GobjectTool::selectionReported, this, &GobjectTool::selectionReported);
    connect(m_drawing.get(), &GobjectTool::removalRequested, this, &GobjectTool::removalRequested);
    connect(m_drawing.get(), &GobjectTool::pageAdvanceRequested, this, &GobjectTool::pageAdvanceRequested);
    connect(m_drawing.get(), &GobjectTool::drawn, this, &GobjectTool::drawn);
    connect(m_drawing.get(), &GobjectTool::repaintRequested, this, &GobjectTool::repaintRequested);
    connect(m_drawing.get(), &GobjectTool::placed, this, &GobjectTool::placed);
}

void TemplateTool::press(const ToolEvent &e)
{
    // drawing() turns false once the tool has finished, so the next press makes a new gobject
    // instead of reaching the finished tool.
    if (drawing()) {
        m_drawing->press(e);
        return;
    }
    // Only the left button makes a gobject.
    if (e.button != Qt::LeftButton)
        return;
    // Without a make function, or when it makes no node, the press does nothing.
    TreeItem *node = m_make ? m_make() : nullptr;
    if (!node)
        return;
    // Made here: left unusable when another tool is chosen, it goes again.
    take(drawingToolFor(m_host, node, true));
    // drawingToolFor may give no tool, and then the press is not forwarded.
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
    // With nothing being drawn, Delete or Backspace asks for the selected gobjects to be removed.
    if (drawing())
        m_drawing->key(key);
    else if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !m_host.model().selectedItems().isEmpty())
        emit removalRequested();
}

TreeItem *TemplateTool::target() const
{
    // A finished tool has no target, so draw() will not treat its node as the one already being
    // drawn.
    return drawing() ? m_drawing->target() : nullptr;
}

void TemplateTool::forget(const TreeItem *node)
{
    // forget and stop also reach a finished tool, unlike the event handlers.
    if (m_drawing)
        m_drawing->forget(node);
}

void TemplateTool::stop()
{
    if (m_drawing)
        m_drawing->stop();
}

void TemplateTool::paint(QPainter *painter) const
{
    if (drawing())
        m_drawing->paint(painter);
}

void TemplateTool::draw(TreeItem *node)
{
    // Choosing the node that is already being drawn keeps its tool and that tool's state.
    if (target() == node)
        return;
    // The current tool is stopped before take replaces and destroys it.
    if (m_drawing)
        m_drawing->stop();
    take(drawingToolFor(m_host, node, false));
    if (m_drawing)
        m_drawing->begin();
}
