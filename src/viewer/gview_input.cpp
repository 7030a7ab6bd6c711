// The annotation layer's input: the tool chosen in the panel, and the mouse
// and keys of the image view in draw mode, handed to the current tool; the
// scene events that let items edit themselves.
#include "gview.h"

#include "treemodel.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QGraphicsItem>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

namespace {

QPointF rounded(const QPointF &p)
{
    return QPointF(std::round(p.x()), std::round(p.y()));
}

bool isToolRow(const QString &type)
{
    return type == QLatin1String("Edit tool") || type == QLatin1String("Set as Correct") ||
           type == QLatin1String("Set as Incorrect");
}

} // namespace

QPointF gView::imagePoint(const QPointF &displayPoint) const
{
    return m_manager ? m_manager->viewToImage(displayPoint) : displayPoint;
}

ToolEvent gView::toolEvent(QMouseEvent *event) const
{
    return ToolEvent{imagePoint(event->position()), event->button(), event->buttons(), event->modifiers(), event};
}

void gView::OnEnvSelectionChanged(const QString &type, const QString &name)
{
    invalidatePaintCache();
    m_selectedToolType = type;
    m_selectedToolName = name;
    if (isToolRow(type)) {
        selectTool(type);
    } else {
        m_tool->stop();
        m_tool = std::make_unique<TemplateTool>(*this, type, name);
    }
    emit changed(QRegion());
}

void gView::OnFocusInTree()
{
    invalidatePaintCache();
    selectTool(isToolRow(m_selectedToolType) ? m_selectedToolType : QStringLiteral("Edit tool"));
}

void gView::fillSceneEvent(QMouseEvent *viewEvent, QGraphicsSceneMouseEvent *sceneEvent)
{
    // The items move and resize in whole pixels by the difference of two
    // positions; zoomed in, every screen pixel would be a fraction of one
    // and a slow drag would add up to nothing. Below zoom 2 the positions
    // are whole already.
    QPointF p = imagePoint(viewEvent->position());
    if (m_manager && m_manager->scale() > 1)
        p = rounded(p);
    const QPointF screen = viewEvent->globalPosition();
    sceneEvent->setScenePos(p);
    sceneEvent->setButtonDownScenePos(viewEvent->button(), p);
    sceneEvent->setLastScenePos(rounded(m_lastScenePos));
    sceneEvent->setScreenPos(screen.toPoint());
    sceneEvent->setButtonDownScreenPos(viewEvent->button(), screen.toPoint());
    sceneEvent->setLastScreenPos(rounded(m_lastScreenPos).toPoint());
    sceneEvent->setButtons(viewEvent->buttons());
    sceneEvent->setButton(viewEvent->button());
    sceneEvent->setModifiers(viewEvent->modifiers());
    sceneEvent->setAccepted(false);
    m_lastScenePos = p;
    m_lastScreenPos = screen;
}

void gView::sendToScene(QEvent::Type type, const ToolEvent &event)
{
    QGraphicsSceneMouseEvent sceneEvent(type);
    if (event.event) {
        fillSceneEvent(event.event, &sceneEvent);
    } else {
        sceneEvent.setScenePos(event.point);
        sceneEvent.setButtonDownScenePos(event.button, event.point);
        sceneEvent.setLastScenePos(m_lastScenePos);
        sceneEvent.setButtons(event.buttons);
        sceneEvent.setButton(event.button);
        sceneEvent.setModifiers(event.modifiers);
        m_lastScenePos = event.point;
    }
    QCoreApplication::sendEvent(&m_scene, &sceneEvent);
}

void gView::mousePressEvent(QMouseEvent *event)
{
    invalidatePaintCache();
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
        // The release does not reach the scene: end the grab of the press,
        // else the next press would go to the same item wherever it is.
        if (QGraphicsItem *grabber = m_scene.mouseGrabberItem())
            grabber->ungrabMouse();
        m_tool->cancel();
        if (!m_gobjects->selectedItems().isEmpty())
            m_contextMenu->popup(event->globalPosition().toPoint());
        invalidatePaintCache();
        return;
    }
    m_tool->release(toolEvent(event));
    afterToolEvent();
    // The tools panel may have marked gobjects meanwhile.
    invalidatePaintCache();
    emit changed(QRegion());
}

void gView::mouseDoubleClickEvent(QMouseEvent *event)
{
    invalidatePaintCache();
    m_tool->doubleClick(toolEvent(event));
    afterToolEvent();
}

void gView::keyPressEvent(QKeyEvent *)
{
}

void gView::keyReleaseEvent(QKeyEvent *event)
{
    invalidatePaintCache();
    m_tool->key(event->key());
    afterToolEvent();
    emit changed(QRegion());
}
