// The annotation layer's input: the tool chosen in the panel, and the mouse
// and keys of the image view in draw mode, turned into new gobjects,
// vertices, selections and the scene events that let items edit themselves.
#include "gview.h"

#include "primitives/gpolyline.h"
#include "primitives/vxgraphicsiteminfo.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

namespace {

const QString kIntersectWarning = QStringLiteral("The boundaries intersect! (can't compute area)");
constexpr int kWarningMs = 3000;

enum Cursor : WVCursorShape { ArrowCursor = 0, CrossCursor = 2, SizeAllCursor = 9 };

bool isFreehandKind(const QString &kind)
{
    return kind == QLatin1String("freehand shape") || kind == QLatin1String("freehand line");
}

QPointF rounded(const QPointF &p)
{
    return QPointF(std::round(p.x()), std::round(p.y()));
}

bool isTool(const QString &type)
{
    return type == QLatin1String("Edit tool") || type == QLatin1String("Set as Correct") ||
           type == QLatin1String("Set as Incorrect");
}

} // namespace

QPointF gView::imagePoint(const QPointF &displayPoint) const
{
    return m_manager ? m_manager->viewToImage(displayPoint) : displayPoint;
}

gPolyline *gView::currentPolyline() const
{
    return isPolylineKind(m_currentKind) ? dynamic_cast<gPolyline *>(m_currentItem) : nullptr;
}

int gView::vertexPage(const gPolyline *polyline) const
{
    const TreeItem *node = nodeOf(polyline);
    return node && node->pageCreatedAll() && !node->pageCreatedCurrent() ? -1 : m_currentPage;
}

void gView::setItemsEnabled(bool enabled)
{
    const QList<QGraphicsItem *> items = m_scene.items();
    for (QGraphicsItem *item : items)
        item->setEnabled(enabled);
}

void gView::finishDrawing()
{
    setItemsEnabled(true);
    m_readyToAdd = true;
    m_drawing = m_templateMode;
}

void gView::OnEnvSelectionChanged(const QString &type, const QString &name)
{
    invalidatePaintCache();
    m_selectedToolType = type;
    m_selectedToolName = name;
    if (isTool(type)) {
        m_templateMode = false;
        m_drawing = false;
        // A shape left half drawn may have disabled the others.
        setItemsEnabled(true);
    } else {
        m_currentTemplateType = type;
        m_currentTemplateName = name;
        m_templateMode = true;
        m_drawing = true;
        m_readyToAdd = true;
    }
    if (gPolyline *polyline = currentPolyline())
        polyline->setDrawing(false);
}

void gView::OnFocusInTree()
{
    invalidatePaintCache();
    m_templateMode = false;
    m_drawing = false;
    setItemsEnabled(true);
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

void gView::sendSceneEvent(QEvent::Type type, QMouseEvent *event)
{
    QGraphicsSceneMouseEvent sceneEvent(type);
    fillSceneEvent(event, &sceneEvent);
    QCoreApplication::sendEvent(&m_scene, &sceneEvent);
}

void gView::mousePressEvent(QMouseEvent *event)
{
    invalidatePaintCache();
    m_pressed = true;
    m_pressPos = event->position();
    m_movePos = m_pressPos;
    const QPointF p = imagePoint(event->position());
    const bool left = event->button() == Qt::LeftButton;

    if (m_templateMode && m_readyToAdd && left) {
        // The press must not grab an existing item.
        setItemsEnabled(false);
        onAddTemplate(m_currentTemplateType, m_currentTemplateName);
    }

    if (m_drawing && left) {
        if (gPolyline *polyline = currentPolyline()) {
            polyline->setDrawing(true);
            polyline->moveLastVertex(p.x(), p.y());
            emit setViewCursor(CrossCursor);
            polyline->addVertex(p.x(), p.y(), vertexPage(polyline));
            const TreeItem *node = nodeOf(polyline);
            if (!polyline->isSimple() && node && node->gobjectType() == QLatin1String("polygon"))
                showWarning(kIntersectWarning, kWarningMs);
            m_readyToAdd = false;
            return;
        }
        if (m_currentItem) {
            placeItem(m_currentItem, m_currentKind, p.x(), p.y(), 5, 5);
            raiseAboveColliding(m_currentItem);
        }
        m_readyToAdd = false;
    }

    emit setViewCursor(SizeAllCursor);
    QGraphicsItem *hit = m_scene.itemAt(p, QTransform());
    // A band left over from a right-button press must not select later.
    m_rubberBand = false;
    if (!m_templateMode) {
        if (hit && (event->modifiers() & Qt::ShiftModifier)) {
            hit->setSelected(!hit->isSelected());
            emit selectionUpdated(m_gobjects->selectedIndexes());
            return;
        }
        if (hit && m_selectedToolType == QLatin1String("Edit tool")) {
            const QModelIndex index = m_gobjects->indexOfItem(hit);
            if (index.isValid())
                emit selectionUpdated({index});
        } else if (!hit) {
            m_rubberBand = true;
        }
    }
    sendSceneEvent(QEvent::GraphicsSceneMousePress, event);
}

void gView::mouseMoveEvent(QMouseEvent *event)
{
    m_movePos = event->position();
    const QPointF p = imagePoint(event->position());
    if (isFreehandKind(m_currentKind) && m_pressed && m_drawing && m_currentItem) {
        if (event->buttons() & Qt::LeftButton) {
            if (gPolyline *polyline = currentPolyline()) {
                polyline->moveLastVertex(p.x(), p.y());
                polyline->addVertex(p.x(), p.y(), vertexPage(polyline));
            }
        }
    } else if (isPolylineKind(m_currentKind) && m_drawing && m_currentItem) {
        if (gPolyline *polyline = currentPolyline())
            polyline->moveLastVertex(p.x(), p.y());
    } else {
        if (m_rubberBand && m_pressed)
            emit changed(QRegion());
        sendSceneEvent(QEvent::GraphicsSceneMouseMove, event);
    }
    noteActiveArea();
}

void gView::mouseReleaseEvent(QMouseEvent *event)
{
    m_releasePos = event->position();
    emit setViewCursor(ArrowCursor);

    if (event->button() == Qt::RightButton) {
        // The release does not reach the scene: end the grab of the press,
        // else the next press would go to the same item wherever it is.
        if (QGraphicsItem *grabber = m_scene.mouseGrabberItem())
            grabber->ungrabMouse();
        if (!m_gobjects->selectedItems().isEmpty())
            m_contextMenu->popup(event->globalPosition().toPoint());
        invalidatePaintCache();
        return;
    }

    if (!m_drawing && !m_templateMode)
        emit mouseReleaseOnTool(m_selectedToolType);

    static const QStringList vertexByPress = {QStringLiteral("polyline"), QStringLiteral("polygon"),
                                              QStringLiteral("line")};
    const bool wasDrawing = m_drawing;
    if (m_drawing && !vertexByPress.contains(m_currentKind))
        finishDrawing();

    // A freehand shape ends with its stroke, also when no template is chosen.
    gPolyline *polyline = currentPolyline();
    if (polyline && !(m_drawing || (wasDrawing && polyline->isFreehand())))
        polyline = nullptr;
    if (polyline) {
        const TreeItem *node = nodeOf(polyline);
        const bool advance = node ? node->autoPageAdvance() : polyline->autoPageAdvance();
        if (advance && polyline->isDrawing()) {
            emit movePage(m_currentPage + m_pagesToSkip + 1);
        } else if (polyline->isFreehand()) {
            polyline->setDrawing(false);
            // An open line has no area to compute.
            if (polyline->isClosed() && !polyline->isSimple())
                showWarning(kIntersectWarning, kWarningMs);
        } else if (polyline->isSimpleLine() && polyline->vertexCount() >= 2) {
            polyline->setDrawing(false);
            finishDrawing();
        }
    }

    if (m_rubberBand)
        selectInRubberBand();

    sendSceneEvent(QEvent::GraphicsSceneMouseRelease, event);
    // The tools panel may have marked gobjects meanwhile.
    invalidatePaintCache();
    emit changed(QRegion());
    m_pressed = false;
}

void gView::selectInRubberBand()
{
    const QRectF band = QRectF(imagePoint(m_pressPos), imagePoint(m_releasePos)).normalized();
    const QList<QGraphicsItem *> inside = m_scene.items(band, Qt::ContainsItemBoundingRect);
    for (QGraphicsItem *item : inside)
        item->setSelected(true);
    m_rubberBand = false;
    emit selectionUpdated(m_gobjects->selectedIndexes());
}

void gView::mouseDoubleClickEvent(QMouseEvent *event)
{
    invalidatePaintCache();
    if (!m_drawing) {
        sendSceneEvent(QEvent::GraphicsSceneMouseDoubleClick, event);
        return;
    }
    // A line ends on the release after its second vertex.
    if (m_currentKind == QLatin1String("line") && m_currentItem)
        return;
    finishDrawing();
    gPolyline *polyline = currentPolyline();
    if (polyline && event->button() == Qt::LeftButton)
        polyline->setDrawing(false);
}

void gView::keyPressEvent(QKeyEvent *)
{
}

void gView::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace)
        return;
    if (m_scene.selectedItems().isEmpty())
        return;
    invalidatePaintCache();
    gPolyline *polyline = currentPolyline();
    const bool undoVertex = (m_currentKind == QLatin1String("polyline") || m_currentKind == QLatin1String("polygon")) &&
                            polyline && polyline->isSelected() && polyline->isDrawing();
    if (undoVertex)
        polyline->removeLastVertex();
    else
        emit removeSelected();
}
