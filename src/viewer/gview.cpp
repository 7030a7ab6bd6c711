/*
 * Implements the annotation layer's behaviour: the gobject tree model creates one scene item per
 * node through createView, and the layer paints those items over the image. One tool object at a
 * time (a select tool, a template tool or a drawing tool for one node) holds the node being drawn,
 * and afterToolEvent swaps a finished tool back to a select tool. Rows removed or reset in the
 * model pass through forgetNode first, so neither the tool nor the measurement pointer outlives
 * its node. Every change to what is drawn invalidates the paint cache first.
 */
#include "gview.h"

#include "dconfig.h"
#include "notifywidget.h"
#include "primitives/gpolyline.h"
#include "primitives/vxgraphicsiteminfo.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QFile>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>

gView::gView(QWidget *parentWindow)
    : DGraphicsLayer(parentWindow),
      m_parentWindow(parentWindow),
      m_scene(this),
      m_gobjects(std::make_unique<TreeModel>()),
      m_templates(std::make_unique<TreeModel>()),
      m_editSchemas(std::make_unique<TreeModel>()),
      m_tool(std::make_unique<SelectTool>(*this, QString()))
{
    connect(&m_scene, &QGraphicsScene::changed, this, &gView::onSceneChanged);
    // The model calls createView for each node it builds, so nodes get their scene items from this
    // layer; the two connections below let the layer drop node pointers before the model frees
    // them.
    m_gobjects->setViewFactory(this);
    connect(m_gobjects.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this, &gView::onRowsAboutToBeRemoved);
    connect(m_gobjects.get(), &QAbstractItemModel::modelAboutToBeReset, this, &gView::onModelAboutToBeReset);
    // A templates file that cannot be opened is not reported here.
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
    // After m_tool is reset, currentNode would dereference a null tool, so the model must no
    // longer reach forgetNode while it is destroyed.
    disconnect(m_gobjects.get(), nullptr, this, nullptr);
    clearScene();
    m_gobjects.reset();
}

QString gView::templatesPath()
{
    return applicationDirectory() + QStringLiteral("/cix/gobject_templates.tmpl");
}

// The same text is parsed twice, once per document kind, into the two models. Parse errors only
// produce a warning, so the result is true whenever the file opens.
bool gView::loadTemplates(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // m_environment points into the edit schema model, which is about to be cleared.
    m_environment = nullptr;
    m_templates->clear();
    m_editSchemas->clear();
    const bool templates = m_templates->fromXml(text, TreeModel::Document::Templates);
    const bool schemas = m_editSchemas->fromXml(text, TreeModel::Document::EditSchemas);
    if (!templates || !schemas)
        qWarning("%s: %s", qPrintable(path), qPrintable(m_templates->errorString()));
    return true;
}

bool gView::loadGobjects(const QString &xml, TreeModel::Document kind)
{
    invalidatePaintCache();
    m_gobjects->clear();
    // The page axis is set before reading, so the nodes read from the text are assigned to pages
    // by the current image's axis.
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

void gView::clearScene()
{
    // One list, taken in order: the scene sorts every item for each list it
    // gives, so asking for the first of the rest each time grew with the
    // square of the items (a layer of 30,000 points took minutes to close).
    const QList<QGraphicsItem *> items = m_scene.items();
    for (QGraphicsItem *item : items)
        m_scene.removeItem(item);
}

// Decides which image dimension the pages run over. For example z=1, t=10, p=1 gives pages over t;
// t=1, z=20, p=1 gives pages over z; z=5, t=4 gives neither. Without an image manager every count
// is 0, so neither is chosen.
void gView::setPageAxis()
{
    auto count = [this](const char *key) { return m_manager ? m_manager->metadataValue(QLatin1String(key)).toInt() : 0; };
    const int z = count("image_num_z"), t = count("image_num_t"), p = count("image_num_p");
    bool inZ = false, inT = false;
    if (t != 0 && z == 1 && p >= 1)
        inT = true;
    else if (t == 1 && z != 0 && p >= 1)
        inZ = true;
    m_gobjects->setPageAxis(inZ, inT);
}

// Picks the first edit schema row of the type, then sends the schema's own entries and the
// templates it does not list (matched by type and name) to the tools panel.
void gView::setEditSchema(const QString &type)
{
    for (int r = 0; r < m_editSchemas->rowCount(); ++r) {
        TreeItem *environment = m_editSchemas->itemFromIndex(m_editSchemas->index(r, 0));
        if (environment->gobjectType() == type) {
            m_environment = environment;
            break;
        }
    }
    // When no row matches, m_environment keeps the schema chosen before, if any, and the lists are
    // still sent for it.
    if (!m_environment || m_editSchemas->rowCount() == 0)
        return;

    QStringList envTypes, envNames, envDescriptions, otherTypes, otherNames, otherDescriptions;
    for (int i = 0; i < m_environment->childCount(); ++i) {
        const TreeItem *t = m_environment->child(i);
        envTypes << t->gobjectType();
        envNames << t->name();
        envDescriptions << t->description();
    }
    for (int r = 0; r < m_templates->rowCount(); ++r) {
        const TreeItem *t = m_templates->itemFromIndex(m_templates->index(r, 0));
        bool listed = false;
        for (int i = 0; i < m_environment->childCount() && !listed; ++i)
            listed = m_environment->child(i)->gobjectType() == t->gobjectType() &&
                     m_environment->child(i)->name() == t->name();
        if (listed)
            continue;
        otherTypes << t->gobjectType();
        otherNames << t->name();
        otherDescriptions << t->description();
    }
    emit envUpdated(envTypes, otherTypes, envNames, envDescriptions, otherNames, otherDescriptions);
}

QString gView::measurementText(double pixelSizeX, double pixelSizeY) const
{
    // The item's own text is preferred; a node with no such item falls back to its gobject's text.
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
    // Null when the node has no view or its view is not a graphics item info.
    auto *info = node ? dynamic_cast<VXGraphicsItemInfo *>(node->view()) : nullptr;
    return info ? info->graphicsItem() : nullptr;
}

// Called by the model for each new node. The item starts with the current paint scale and page so
// it matches the items already shown; the returned view goes to the node, and the scene gets its
// graphics item.
std::unique_ptr<GobjectView> gView::createView(TreeItem &node)
{
    std::unique_ptr<VXGraphicsItemInfo> item = createGobjectItem(node);
    if (!item)
        return nullptr;
    item->setLayer(this);
    item->setScale(m_paintScale);
    item->setCurrentPage(m_currentPage);
    m_scene.addItem(item->graphicsItem());
    return item;
}

void gView::drawingStarted(QGraphicsItem *item)
{
    const VXGraphicsItemInfo *info = itemInfo(item);
    TreeItem *node = info ? info->treeItem() : nullptr;
    // When drawing starts on an item whose node is not the tool's target, the tool switches to
    // that node.
    if (node && node != currentNode())
        drawNode(node);
}

void gView::showWarning(const QString &text, int milliseconds)
{
    DNotificationWidget::showWarning(text, milliseconds, m_parentWindow);
}

void gView::warn(const QString &text)
{
    showWarning(text, 3000);
}

void gView::raiseAboveColliding(QGraphicsItem *item)
{
    // Starting from 0 keeps the result at least 1: items at z 2 and 5 give 6, and items only at
    // negative z give 1.
    double top = 0;
    const QList<QGraphicsItem *> meeting = m_scene.items(item->sceneBoundingRect(), Qt::IntersectsItemBoundingRect);
    for (const QGraphicsItem *other : meeting)
        if (other != item)
            top = std::max(top, other->zValue());
    item->setZValue(top + 1);
}

void gView::drawn(TreeItem *node)
{
    invalidatePaintCache();
    m_measurementNode = node;
    emit measurementChanged();
}

void gView::repaint()
{
    emit changed(QRegion());
}

bool gView::isTemplateMode() const
{
    // Template mode is defined by the tool's type; isDrawing and isReadyToAdd are built on it and
    // on the tool's target.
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
    return node ? node->gobjectType() : QString();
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

void gView::selectTool(const QString &toolType)
{
    // The old tool is stopped before it is destroyed.
    m_tool->stop();
    m_tool = std::make_unique<SelectTool>(*this, toolType);
}

void gView::drawNode(TreeItem *node)
{
    // In template mode the template tool keeps control and draws the node itself.
    if (auto *templates = dynamic_cast<TemplateTool *>(m_tool.get())) {
        templates->draw(node);
        return;
    }
    std::unique_ptr<GobjectTool> drawing = drawingToolFor(*this, node, false);
    // When no drawing tool fits the node, the current tool stays.
    if (!drawing)
        return;
    m_tool->stop();
    m_tool = std::move(drawing);
    m_tool->begin();
}

void gView::afterToolEvent()
{
    // A finished tool is replaced with a select tool of the last selected type.
    if (m_tool->isFinished())
        m_tool = std::make_unique<SelectTool>(*this, m_selectedToolType);
}

void gView::onSelectionChanged(const QModelIndexList &indexes)
{
    invalidatePaintCache();
    // Only top-level rows are deselected here.
    for (int r = 0; r < m_gobjects->rowCount(); ++r)
        m_gobjects->itemFromIndex(m_gobjects->index(r, 0))->setSelected(false);
    // The last index decides the measurement node, but only when it is valid and graphical.
    if (!indexes.isEmpty() && indexes.last().isValid()) {
        TreeItem *last = m_gobjects->itemFromIndex(indexes.last());
        if (last->isGraphical()) {
            m_measurementNode = last;
            emit measurementChanged();
        }
    }
    for (const QModelIndex &index : indexes) {
        // Only column-0 indexes are handled, so a row selected across several columns counts once.
        if (!index.isValid() || index.column() != 0)
            continue;
        TreeItem *node = m_gobjects->itemFromIndex(index);
        node->setSelected(true);
        if (!node->isGraphical())
            continue;
        // A gobject not placed yet (a polyline without vertices) is drawn by
        // the next presses; a polyline with vertices stops being drawn.
        if (!node->gobject().isPlaced()) {
            if (node != currentNode())
                drawNode(node);
        } else if (node->gobject().isPolyline() && !isTemplateMode()) {
            if (node == currentNode())
                selectTool(m_selectedToolType);
            else if (auto *polyline = dynamic_cast<gPolyline *>(itemOf(node)))
                polyline->setDrawing(false);
        }
    }
}

TreeItem *gView::addFromTemplate(const QString &type, const QString &name)
{
    invalidatePaintCache();
    // Without an edit schema nothing is added and the user is told.
    if (!m_environment) {
        QMessageBox box(QMessageBox::Information, tr("Quillary"), tr("No edit schema is loaded"), QMessageBox::Ok,
                        m_parentWindow);
        box.exec();
        return nullptr;
    }
    // The first template matching both type and name is used; null when none matches.
    for (int r = 0; r < m_templates->rowCount(); ++r) {
        const TreeItem *t = m_templates->itemFromIndex(m_templates->index(r, 0));
        if (t->gobjectType() == type && t->name() == name)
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
    // Persistent indexes follow the rows that go before them, and a row
    // whose parent went already is skipped instead of reaching a freed node.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex &index : indexes)
        rows.append(QPersistentModelIndex(index));
    for (const QPersistentModelIndex &index : std::as_const(rows))
        if (index.isValid())
            m_gobjects->removeRow(index.row(), index.parent());
}

void gView::onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    invalidatePaintCache();
    // The range is inclusive, and each row is looked up under the given parent before the model
    // removes it.
    for (int r = first; r <= last; ++r)
        forgetNode(m_gobjects->itemFromIndex(m_gobjects->index(r, 0, parent)));
}

void gView::onModelAboutToBeReset()
{
    invalidatePaintCache();
    forgetNode(nullptr);
}

// within is true when n is the node or lies below it, so removing a parent also forgets its
// descendants.
void gView::forgetNode(const TreeItem *node)
{
    // Null: every node goes.
    auto within = [node](const TreeItem *n) {
        for (; n; n = n->parent())
            if (n == node)
                return true;
        return node == nullptr;
    };
    if (m_measurementNode && within(m_measurementNode)) {
        m_measurementNode = nullptr;
        emit measurementChanged();
    }
    if (TreeItem *current = currentNode(); current && within(current)) {
        // With a null node the tool forgets its own target; afterToolEvent then replaces the tool
        // if forgetting finished it.
        m_tool->forget(node ? node : current);
        afterToolEvent();
    }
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
        // dataChanged is sent per node so tree views show the new visibility; a single full
        // repaint follows the loop.
        const QModelIndex index = m_gobjects->indexOfNode(node);
        emit m_gobjects->dataChanged(index, index);
    }
    emit changed(QRegion());
}
