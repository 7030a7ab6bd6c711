// The annotation layer's input: the tool chosen in the panel, and the mouse
// and keys of the image view in draw mode, handed to the current tool.
#include "gview.h"

#include "selecttool.h"
#include "templatetool.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

QPointF gView::imagePoint(const QPointF &displayPoint) const
{
    return m_manager ? m_manager->viewToImage(displayPoint) : displayPoint;
}

ToolEvent gView::toolEvent(QMouseEvent *event) const
{
    return ToolEvent{imagePoint(event->position()), event->button(), event->buttons(), event->modifiers()};
}

void gView::OnEnvSelectionChanged(const QString &type, const QString &name)
{
    invalidatePaintCache();
    m_tool->stop();
    // Once the tree is worked in again, it is with the edit tool.
    m_selectedTool = AnnotationTool::Edit;
    setTool(std::make_unique<TemplateTool>(*this, type, name, [this, type, name] { return addFromTemplate(type, name); }));
    emit changed(QRegion());
}

void gView::OnFocusInTree()
{
    // Working in the tree means editing; a validity mark chosen stays.
    selectTool(m_selectedTool == AnnotationTool::ViewZoom ? AnnotationTool::Edit : m_selectedTool);
}

// What the tools change, the views of the gobjects say where: the picture
// of the others is painted anew there only.
void gView::mousePressEvent(QMouseEvent *event)
{
    m_tool->press(toolEvent(event));
    afterToolEvent();
}

void gView::mouseMoveEvent(QMouseEvent *event)
{
    m_tool->move(toolEvent(event));
    noteActiveArea();
}

void gView::mouseReleaseEvent(QMouseEvent *event)
{
    emit setViewCursor(ArrowCursor);
    if (event->button() == Qt::RightButton) {
        m_tool->cancel();
        if (!m_gobjects->selectedItems().isEmpty())
            m_contextMenu->popup(event->globalPosition().toPoint());
        return;
    }
    m_tool->release(toolEvent(event));
    afterToolEvent();
    emit changed(QRegion());
}

void gView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_tool->doubleClick(toolEvent(event));
    afterToolEvent();
}

void gView::keyPressEvent(QKeyEvent *)
{
}

void gView::keyReleaseEvent(QKeyEvent *event)
{
    m_tool->key(event->key());
    afterToolEvent();
    emit changed(QRegion());
}
