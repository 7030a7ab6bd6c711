/*
 * Implements the annotation layer over the image. It owns the gobject, template and edit-schema
 * tree models, a QGraphicsScene and the active tool. The gobject model asks this class, as its
 * view factory, for each node's view: a point first gets a PointMark, drawn by one shared gPoint
 * stamp, which becomes a real scene item once something needs it; every other gobject gets a
 * VXGraphicsItemInfo item in the scene. setTool wires each tool's signals, and afterToolEvent,
 * after a tool has returned, replaces a finished tool with a SelectTool and starts any draw that
 * was requested. The model's removal and reset signals make forgetNode drop every stored node
 * pointer, and the tool's, before the nodes go.
 */
#include "gview.h"
#include "gview_pointmark.h"

#include "dconfig.h"
#include "notifywidget.h"
#include "gpoint.h"
#include "gpolyline.h"
#include "selecttool.h"
#include "templatetool.h"
#include "vxgraphicsiteminfo.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QFile>
#include <QGraphicsItem>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <utility>

gView::gView(QWidget *parentWindow)
    : DGraphicsLayer(parentWindow),
      m_parentWindow(parentWindow),
      m_scene(this),
      m_gobjects(std::make_unique<TreeModel>()),
      m_templates(std::make_unique<TreeModel>()),
      m_editSchemas(std::make_unique<TreeModel>())
{
    // A tool has to exist from the start: currentNode and forgetNode call through m_tool without
    // checking it.
    setTool(std::make_unique<SelectTool>(*this, AnnotationTool::Edit));
    connect(&m_scene, &QGraphicsScene::changed, this, &gView::onSceneChanged);
    m_gobjects->setViewFactory(this);
    // These are connected before any node exists, so stored pointers are cleared while their nodes
    // are still alive.
    connect(m_gobjects.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this, &gView::onRowsAboutToBeRemoved);
    connect(m_gobjects.get(), &QAbstractItemModel::modelAboutToBeReset, this, &gView::onModelAboutToBeReset);
    // If the file cannot be opened, loadTemplates returns false and both lists stay empty.
    loadTemplates(templatesPath());

    m_contextMenu = std::make_unique<QMenu>(parentWindow);
    QAction *hide = m_contextMenu->addAction(tr("Hide selected"));
    connect(hide, &QAction::triggered, this, &gView::onHideSelAction);
    m_contextMenu->addSeparator();
    QAction *property = m_contextMenu->addAction(tr("Property"));
    connect(property, &QAction::triggered, this, &gView::onPropertySelAction);
}

gView::~gView()
{
    // The tools refer to nodes, and the nodes own the items: tools go
    // first, then the model before the scene would delete the items.
    m_tool.reset();
    // m_tool is already null at this point, so the model's teardown signals must not reach
    // forgetNode, which calls through m_tool.
    disconnect(m_gobjects.get(), nullptr, this, nullptr);
    m_gobjects.reset();
    m_stamp.reset();
}

QString gView::templatesPath()
{
    return applicationDirectory() + QStringLiteral("/cix/gobject_templates.tmpl");
}

bool gView::loadTemplates(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // m_environment points into m_editSchemas, which is cleared next, so it is dropped first.
    m_environment = nullptr;
    m_templates->clear();
    m_editSchemas->clear();
    const bool templates = m_templates->fromXml(text, TreeModel::Document::Templates);
    const bool schemas = m_editSchemas->fromXml(text, TreeModel::Document::EditSchemas);
    // A parse error is only logged. The function still returns true once the file was read, and
    // whatever was parsed stays loaded.
    if (!templates || !schemas)
        qWarning("%s: %s", qPrintable(path), qPrintable(m_templates->errorString()));
    return true;
}

bool gView::loadGobjects(const QString &xml, TreeModel::Document kind)
{
    invalidatePaintCache();
    m_gobjects->clear();
    // The axis comes from m_manager's image metadata at the time of this call.
    setPageAxis();
    // The page shown stays the page new gobjects go on.
    m_gobjects->onPageChanged(m_currentPage);
    // A field never filled holds no text: no gobjects, nothing refused.
    // (Looked at through a view: a copy of a large document costs as much
    // as a good part of reading it.)
    if (QStringView(xml).trimmed().isEmpty())
        return true;
    return m_gobjects->fromXml(xml, kind);
}

void gView::clearGobjects()
{
    // An item taken out of the scene but kept would live on beside it; the
    // nodes own their items, and deleting them is what takes them out.
    invalidatePaintCache();
    m_gobjects->clear();
}

void gView::finishDrawing()
{
    if (!currentNode())
        return;
    invalidatePaintCache();
    m_tool->stop();
    afterToolEvent();
    emit changed(QRegion());
}

void gView::setPageAxis()
{
    // Without a manager all three counts are 0, so neither axis is chosen.
    auto count = [this](const char *key) { return m_manager ? m_manager->metadataValue(QLatin1String(key)).toInt() : 0; };
    const int z = count("image_num_z"), t = count("image_num_t"), p = count("image_num_p");
    bool inZ = false, inT = false;
    // z=1, t=5, p=1 gives the time axis; z=10, t=1, p=1 gives z. z=1, t=1, p=1 takes the first
    // branch and also gives time.
    if (t != 0 && z == 1 && p >= 1)
        inT = true;
    else if (t == 1 && z != 0 && p >= 1)
        inZ = true;
    m_gobjects->setPageAxis(inZ, inT);
}

void gView::setEditSchema(const QString &type)
{
    // The first schema whose type matches is used. With no match the previous m_environment stays,
    // so its lists are emitted again.
    for (int r = 0; r < m_editSchemas->rowCount(); ++r) {
        TreeItem *environment = m_editSchemas->itemFromIndex(m_editSchemas->index(r, 0));
        if (environment->gobject().type() == type) {
            m_environment = environment;
            break;
        }
    }
    if (!m_environment || m_editSchemas->rowCount() == 0)
        return;

    // The parallel lists describe the schema's children in order, then the templates the schema
    // does not list (matched on type and name together). Index i of each list of a group belongs
    // to the same gobject.
    QStringList envTypes, envNames, envDescriptions, otherTypes, otherNames, otherDescriptions;
    for (int i = 0; i < m_environment->childCount(); ++i) {
        const TreeItem *t = m_environment->child(i);
        envTypes << t->gobject().type();
        envNames << t->gobject().name;
        envDescriptions << t->gobject().description();
    }
    for (int r = 0; r < m_templates->rowCount(); ++r) {
        const TreeItem *t = m_templates->itemFromIndex(m_templates->index(r, 0));
        bool listed = false;
        for (int i = 0; i < m_environment->childCount() && !listed; ++i)
            listed = m_environment->child(i)->gobject().type() == t->gobject().type() &&
                     m_environment->child(i)->gobject().name == t->gobject().name;
        if (listed)
            continue;
        otherTypes << t->gobject().type();
        otherNames << t->gobject().name;
        otherDescriptions << t->gobject().description();
    }
    emit envUpdated(envTypes, otherTypes, envNames, envDescriptions, otherNames, otherDescriptions);
}

QString gView::measurementText(double pixelSizeX, double pixelSizeY) const
{
    // A node with a scene item gives the item's own text. A point still drawn as a mark falls back
    // to the gobject's computation.
    const auto *info = m_measurementNode ? dynamic_cast<const VXGraphicsItemInfo *>(m_measurementNode->view()) : nullptr;
    if (info)
        return info->measurementText(pixelSizeX, pixelSizeY);
    return m_measurementNode ? m_measurementNode->gobject().measurementText(pixelSizeX, pixelSizeY) : QString();
}

void gView::setProjectGraphicsToAllPages(bool all)
{
    invalidatePaintCache();
    m_showOnAllPages = all;
    emit changed(QRegion());
}

QGraphicsItem *gView::itemOf(const TreeItem *node)
{
    GobjectView *view = node ? node->view() : nullptr;
    // Asking for a point's item promotes it: the PointMark is replaced by a real item, so this
    // call changes the node's view.
    if (auto *mark = dynamic_cast<PointMark *>(view))
        return mark->m_layer.promote(*const_cast<TreeItem *>(node), *mark);
    auto *info = dynamic_cast<VXGraphicsItemInfo *>(view);
    return info ? info->graphicsItem() : nullptr;
}

std::unique_ptr<GobjectView> gView::createView(TreeItem &node)
{
    // A point read from a document is drawn by the layer until something
    // needs its item; a point being put down gets its item when placed.
    if (node.gobject().kind() == GobjectKind::Point)
        return std::make_unique<PointMark>(*this, node, m_nextSequence++);
    // Each view gets a rising sequence number. hitTest uses it to break ties on one z, so the
    // gobject made last wins.
    return addItemFor(node, m_nextSequence++);
}

std::unique_ptr<VXGraphicsItemInfo> gView::addItemFor(TreeItem &node, qint64 sequence)
{
    std::unique_ptr<VXGraphicsItemInfo> item = createGobjectItem(node);
    // With no item for this node, it gets no view and nothing joins the scene.
    if (!item)
        return nullptr;
    item->setSequence(sequence);
    item->setLayer(this);
    // The new item gets the current paint scale and page, so it draws correctly before the next
    // change of either.
    item->setScale(m_paintScale);
    item->setCurrentPage(m_currentPage);
    m_scene.addItem(item->graphicsItem());
    return item;
}

QGraphicsItem *gView::promote(TreeItem &node, PointMark &mark)
{
    // The item keeps the mark's sequence, so its stacking among gobjects on the same z does not
    // change.
    std::unique_ptr<VXGraphicsItemInfo> item = addItemFor(node, mark.m_sequence);
    if (!item)
        return nullptr;
    item->setShown(mark.m_shown);
    QGraphicsItem *graphics = item->graphicsItem();
    graphics->setSelected(mark.m_selected);
    // The item paints where the mark was; the mark goes with this.
    invalidatePaintArea(markBounds(mark));
    // mark belongs to the node's old view: everything read from it has to happen above this line.
    node.setView(std::move(item));
    return graphics;
}

gPoint &gView::stampFor(const PointMark &mark) const
{
    // One gPoint serves all marks and is re-pointed on each call by drawAs. The returned reference
    // is good only until the next stampFor, and hitTest detaches it after each use.
    if (!m_stamp) {
        m_stamp = std::make_unique<gPoint>(*mark.m_node);
        m_stamp->setLayer(const_cast<gView *>(this));
    }
    m_stamp->drawAs(*mark.m_node, mark.m_shown, m_currentPage, m_paintScale);
    m_stamp->setSelected(mark.m_selected);
    return *m_stamp;
}

QRectF gView::markBounds(const PointMark &mark) const
{
    const Gobject &g = mark.m_node->gobject();
    // The marker box around the origin, at the paint scale, moved to the point's position.
    return gPoint::markerBounds(g.lineWidth, m_paintScale).translated(g.position());
}

QRectF gView::paintedArea(const TreeItem *node) const
{
    GobjectView *view = node ? node->view() : nullptr;
    if (const auto *mark = dynamic_cast<const PointMark *>(view))
        return mark->m_node && mark->m_node->gobject().isPlaced() ? markBounds(*mark) : QRectF();
    auto *info = dynamic_cast<VXGraphicsItemInfo *>(view);
    return info ? paintedArea(info->graphicsItem()) : QRectF();
}

QRectF gView::paintedArea(const QGraphicsItem *item) const
{
    const double o = paintOvershoot(item);
    return item->sceneBoundingRect().adjusted(-o, -o, o, o);
}

double gView::paintOvershoot(const QGraphicsItem *item) const
{
    // A shape's selection frame lies twice its line width outside, a
    // rectangle's corner handles 5 pixels; and the smoothing.
    const VXGraphicsItemInfo *info = itemInfo(item);
    const double width = info ? std::max(0.0, double(info->lineWidth())) : 0;
    // Line width 3 at paint scale 2 gives (6+8)/2 = 7 scene units around the bounding rect. A
    // negative width counts as 0, giving 8/scale.
    return (2 * width + 8) / m_paintScale;
}

void gView::markChanged(PointMark &mark)
{
    // Where it was drawn, and where it is now.
    if (mark.m_placed)
        invalidatePaintArea(gPoint::markerBounds(mark.m_width, m_paintScale).translated(mark.m_at));
    mark.noteDrawn();
    if (mark.m_placed)
        invalidatePaintArea(markBounds(mark));
    // exchange returns the old flag. A later change before the queued call runs only adds to the
    // invalidated area; only the first change schedules the repaint.
    if (std::exchange(m_markUpdatePending, true))
        return;
    // Many marks change at once (a whole tree selected): one repaint.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_markUpdatePending = false;
            emit changed(QRegion());
        },
        Qt::QueuedConnection);
}

void gView::compactMarks()
{
    // Removed marks leave null slots. The array is rebuilt only when more than half are dead, for
    // example 6 of 10.
    if (m_deadMarks * 2 <= m_marks.size())
        return;
    size_t live = 0;
    for (PointMark *mark : m_marks)
        if (mark) {
            // Each live mark learns its new index, so it can still find its slot later. The order
            // of the marks is kept.
            mark->m_slot = live;
            m_marks[live++] = mark;
        }
    m_marks.resize(live);
    m_deadMarks = 0;
}

void gView::showWarning(const QString &text, int milliseconds)
{
    DNotificationWidget::showWarning(text, milliseconds, m_parentWindow);
}

void gView::raiseAboveColliding(QGraphicsItem *item)
{
    double top = 0;
    // The item is raised to 1 above the highest z among items whose bounding rects meet it, or to
    // z 1 when none do. Marks are not scene items and are not counted.
    const QList<QGraphicsItem *> meeting = m_scene.items(item->sceneBoundingRect(), Qt::IntersectsItemBoundingRect);
    for (const QGraphicsItem *other : meeting)
        if (other != item)
            top = std::max(top, other->zValue());
    item->setZValue(top + 1);
}

TreeItem *gView::hitTest(const QPointF &point) const
{
    // The topmost: the highest z, and on one z the gobject made last; only
    // what is drawn on the page shown.
    const VXGraphicsItemInfo *best = nullptr;
    // best is chosen by z and then by sequence, not by the scene's order. Only items painted on
    // the page shown take part.
    for (QGraphicsItem *item : m_scene.items(point, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform())) {
        const VXGraphicsItemInfo *info = itemInfo(item);
        if (info && info->isPaintedOnPage() && (!best || item->zValue() > best->graphicsItem()->zValue() ||
                     (item->zValue() == best->graphicsItem()->zValue() && info->sequence() > best->sequence())))
            best = info;
    }
    // Marks lie on z 0.
    const double bestZ = best ? best->graphicsItem()->zValue() : 0;
    // An item above z 0 is above every mark.
    if (best && bestZ > 0)
        return best->treeItem();
    for (auto it = m_marks.rbegin(); it != m_marks.rend(); ++it) {
        const PointMark *mark = *it;
        if (!mark || !mark->isDrawn() || !mark->m_node->gobject().isOnPage(m_currentPage, m_showOnAllPages))
            continue;
        // A mark lies above a best item below z 0. With best on z 0, the walk stops at the first
        // mark made before best.
        if (best && (bestZ < 0 ? false : best->sequence() > mark->m_sequence))
            break;
        // The cheap box test runs before the stamp's shape test.
        if (!markBounds(*mark).contains(point))
            continue;
        gPoint &stamp = stampFor(*mark);
        const bool hit = stamp.contains(stamp.mapFromScene(point));
        // The shared stamp must not keep pointing at this node.
        stamp.detachNode();
        if (hit)
            return mark->m_node;
    }
    return best ? best->treeItem() : nullptr;
}

bool gView::isDrawnOnPage(const TreeItem *node) const
{
    const GobjectView *view = node ? node->view() : nullptr;
    if (const auto *mark = dynamic_cast<const PointMark *>(view))
        return mark->isDrawn() && node->gobject().isOnPage(m_currentPage, m_showOnAllPages);
    const auto *info = dynamic_cast<const VXGraphicsItemInfo *>(view);
    return info && info->isPaintedOnPage();
}

double gView::displayScale() const
{
    // Without a manager the display scale is 1.
    return m_manager ? m_manager->scale() : 1.0;
}

void gView::setTool(std::unique_ptr<GobjectTool> tool)
{
    // Assigning destroys the previous tool, and with it every connection it sent, so each new tool
    // is wired afresh below.
    m_tool = std::move(tool);
    GobjectTool *t = m_tool.get();
    connect(t, &GobjectTool::cursorRequested, this, [this](ToolCursor cursor) { emit setViewCursor(cursor); });
    connect(t, &GobjectTool::warning, this, [this](const QString &text) { showWarning(text, 3000); });
    connect(t, &GobjectTool::selectionReported, this, &gView::selectionUpdated);
    connect(t, &GobjectTool::removalRequested, this, [this] {
        // The panel deletes the rows selected: only those drawn here.
        if (deselectOffPage(*this))
            emit selectionUpdated(m_gobjects->selectedIndexes());
        if (!m_gobjects->selectedItems().isEmpty())
            emit removeSelected();
    });
    connect(t, &GobjectTool::released, this, &gView::mouseReleaseOnTool);
    // On page 4 with pagesToSkip 2 this asks for page 7.
    connect(t, &GobjectTool::pageAdvanceRequested, this, [this] { emit movePage(m_currentPage + m_pagesToSkip + 1); });
    connect(t, &GobjectTool::drawn, this, [this](TreeItem *node) {
        invalidatePaintArea(paintedArea(node));
        m_measurementNode = node;
        emit measurementChanged();
    });
    connect(t, &GobjectTool::repaintRequested, this, [this] { emit changed(QRegion()); });
    // The tool asking is replaced once it has returned.
    connect(t, &GobjectTool::drawRequested, this, [this](TreeItem *node) { m_drawNext = node; });
    connect(t, &GobjectTool::placed, this, [this](TreeItem *node) {
        invalidatePaintArea(paintedArea(node));
        // itemOf promotes a placed point, so a point can be raised too.
        if (QGraphicsItem *item = itemOf(node))
            raiseAboveColliding(item);
    });
}

bool gView::isTemplateMode() const
{
    return dynamic_cast<const TemplateTool *>(m_tool.get()) != nullptr;
}

bool gView::isDrawing() const
{
    return isTemplateMode() || currentNode();
}

bool gView::isReadyToAdd() const
{
    return isTemplateMode() && !currentNode();
}

TreeItem *gView::currentNode() const
{
    return m_tool->target();
}

QString gView::currentKind() const
{
    const TreeItem *node = currentNode();
    return node ? node->gobject().type() : QString();
}

void gView::onPageChanged(int page)
{
    invalidatePaintCache();
    m_currentPage = page;
    // New gobjects are made on the page shown.
    if (m_gobjects->currentPage() != page)
        m_gobjects->onPageChanged(page);
}

void gView::onPageSkipChanged(int pageskip)
{
    m_pagesToSkip = pageskip;
}

void gView::selectTool(AnnotationTool tool)
{
    invalidatePaintCache();
    // The old tool is stopped before it is replaced.
    m_tool->stop();
    m_selectedTool = tool;
    // The chosen tool is kept, so afterToolEvent can return to it once a drawing tool finishes.
    setTool(std::make_unique<SelectTool>(*this, tool));
    emit changed(QRegion());
}

void gView::drawNode(TreeItem *node)
{
    // In template mode the template tool draws the node itself and stays the active tool.
    if (auto *templates = dynamic_cast<TemplateTool *>(m_tool.get())) {
        templates->draw(node);
        return;
    }
    // Without a drawing tool for this node, the current tool stays.
    std::unique_ptr<GobjectTool> drawing = drawingToolFor(*this, node, false);
    if (!drawing)
        return;
    m_tool->stop();
    setTool(std::move(drawing));
    m_tool->begin();
}

void gView::afterToolEvent()
{
    // The finished tool is replaced first. The requested node is then taken and reset to null, so
    // it is drawn only once.
    if (m_tool->isFinished())
        setTool(std::make_unique<SelectTool>(*this, m_selectedTool));
    if (TreeItem *node = std::exchange(m_drawNext, nullptr))
        drawNode(node);
}

void gView::onSelectionChanged(const QModelIndexList &indexes)
{
    // The views say where their selection changed.
    for (int r = 0; r < m_gobjects->rowCount(); ++r)
        m_gobjects->itemFromIndex(m_gobjects->index(r, 0))->setSelected(false);
    // The last index decides what the measurement shows, but only when it is graphical.
    if (!indexes.isEmpty() && indexes.last().isValid()) {
        TreeItem *last = m_gobjects->itemFromIndex(indexes.last());
        if (last->gobject().isGraphical()) {
            m_measurementNode = last;
            emit measurementChanged();
        }
    }
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || index.column() != 0)
            continue;
        TreeItem *node = m_gobjects->itemFromIndex(index);
        node->setSelected(true);
        if (!node->gobject().isGraphical())
            continue;
        // A gobject not placed yet (a polyline without vertices) is drawn by
        // the next presses; a polyline with vertices stops being drawn.
        if (!node->gobject().isPlaced()) {
            // Selecting the node already being drawn does not start the drawing again.
            if (node != currentNode())
                drawNode(node);
        } else if (node->gobject().isPolyline() && !isTemplateMode()) {
            if (node == currentNode())
                selectTool(m_selectedTool);
            else if (auto *polyline = dynamic_cast<gPolyline *>(itemOf(node)))
                polyline->setDrawing(false);
        }
    }
}

void gView::onGobjectChosen(const QModelIndex &index)
{
    if (index.isValid() && index.model() == m_gobjects.get())
        showPageOf(m_gobjects->itemFromIndex(index));
}

void gView::showPageOf(const TreeItem *node)
{
    // A group shows the page of its first gobject.
    while (node && !node->gobject().isGraphical())
        node = node->childCount() > 0 ? node->child(0) : nullptr;
    // A hidden gobject is drawn on no page.
    if (!node || !node->isVisible() || !node->gobject().isPlaced() || isDrawnOnPage(node))
        return;
    const int page = node->gobject().firstPage();
    // A negative page means the gobject lies on no page.
    if (page < 0 || page == m_currentPage)
        return;
    // After the selection is done with: the page is loaded then.
    QMetaObject::invokeMethod(this, [this, page] { emit movePage(page); }, Qt::QueuedConnection);
}

TreeItem *gView::addFromTemplate(const QString &type, const QString &name)
{
    // A new gobject's views say where they paint, once placed.
    if (!m_environment) {
        QMessageBox box(QMessageBox::Information, tr("Quillary"), tr("No edit schema is loaded"), QMessageBox::Ok,
                        m_parentWindow);
        box.exec();
        return nullptr;
    }
    for (int r = 0; r < m_templates->rowCount(); ++r) {
        const TreeItem *t = m_templates->itemFromIndex(m_templates->index(r, 0));
        if (t->gobject().type() == type && t->gobject().name == name)
            return m_gobjects->addFromTemplate(t);
    }
    return nullptr;
}

void gView::onAddTemplate(const QString &selectedType, const QString &selectedName)
{
    if (TreeItem *node = addFromTemplate(selectedType, selectedName))
        drawNode(node);
}

void gView::onRemoveTemplate(const QModelIndexList &indexes)
{
    invalidatePaintCache();
    // All at once: one by one, every removal would move the rows and the
    // indexes kept after it.
    QList<TreeItem *> nodes;
    for (const QModelIndex &index : indexes)
        if (index.isValid() && index.model() == m_gobjects.get())
            nodes.append(m_gobjects->itemFromIndex(index));
    // Rows scattered over many runs go in one change of the layout, which
    // names no rows: what the layer keeps of them goes first.
    for (const TreeItem *node : std::as_const(nodes))
        forgetNode(node);
    m_gobjects->removeNodes(nodes);
}

void gView::onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    invalidatePaintCache();
    for (int r = first; r <= last; ++r)
        forgetNode(m_gobjects->itemFromIndex(m_gobjects->index(r, 0, parent)));
}

void gView::onModelAboutToBeReset()
{
    invalidatePaintCache();
    forgetNode(nullptr);
}

void gView::forgetNode(const TreeItem *node)
{
    // Null: every node goes.
    auto within = [node](const TreeItem *n) {
        // n is within when it is node or lies below it. With a null node every n counts.
        for (; n; n = n->parent())
            if (n == node)
                return true;
        return node == nullptr;
    };
    if (m_drawNext && within(m_drawNext))
        m_drawNext = nullptr;
    if (m_measurementNode && within(m_measurementNode)) {
        m_measurementNode = nullptr;
        emit measurementChanged();
    }
    TreeItem *current = currentNode();
    // For one subtree, the tool drops what it holds of it. On reset, the tool drops its target and
    // cancels what it was doing.
    if (node) {
        m_tool->forget(node);
    } else {
        if (current)
            m_tool->forget(current);
        m_tool->cancel();
    }
    // When the tool's target was in the subtree, afterToolEvent replaces the tool if it is now
    // finished.
    if (current && within(current))
        afterToolEvent();
}

void gView::onShowSelAction()
{
    onSetVisibleRequested(true);
}

void gView::onHideSelAction()
{
    onSetVisibleRequested(false);
}

void gView::onSetVisibleRequested(bool visible)
{
    invalidatePaintCache();
    const QList<TreeItem *> selected = m_gobjects->selectedItems();
    for (TreeItem *node : selected) {
        node->setVisible(visible);
        const QModelIndex index = m_gobjects->indexOfNode(node);
        // One signal per node, because the selected nodes need not be contiguous rows.
        emit m_gobjects->dataChanged(index, index);
    }
    emit changed(QRegion());
}
