#include "gview.h"

#include "dconfig.h"
#include "notifywidget.h"
#include "primitives/glabel.h"
#include "primitives/gpoint.h"
#include "primitives/gpolyline.h"
#include "primitives/vxgraphicsiteminfo.h"
#include "treemodel.h"
#include "wvimagemanager.h"

#include <QAbstractGraphicsShapeItem>
#include <QFile>
#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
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
      m_editSchemas(std::make_unique<TreeModel>())
{
    connect(&m_scene, &QGraphicsScene::changed, this, &gView::onSceneChanged);
    m_gobjects->setLayer(this);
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
    // The nodes own the items: the model goes before the scene would delete them.
    clearScene();
    m_gobjects.reset();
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
    m_environment = nullptr;
    m_templates->clear();
    m_editSchemas->clear();
    const bool templates = m_templates->fromXml(text, QStringLiteral("complex_gobjects"));
    const bool schemas = m_editSchemas->fromXml(text, QStringLiteral("edit_schema"));
    if (!templates || !schemas)
        qWarning("%s: %s", qPrintable(path), qPrintable(m_templates->errorString()));
    return true;
}

bool gView::loadGobjects(const QString &xml)
{
    invalidatePaintCache();
    clearScene();
    m_measurementItem = nullptr;
    m_measurementKind.clear();
    m_gobjects->clear();
    setPageAxis();
    const bool read = m_gobjects->fromXml(xml, QStringLiteral("gobject"));
    m_currentPage = 0;
    m_currentItem = nullptr;
    m_currentKind.clear();
    return read;
}

void gView::clearScene()
{
    while (!m_scene.items().isEmpty())
        m_scene.removeItem(m_scene.items().first());
}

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

void gView::setEditSchema(const QString &type)
{
    for (int r = 0; r < m_editSchemas->rowCount(); ++r) {
        TreeItem *environment = m_editSchemas->itemFromIndex(m_editSchemas->index(r, 0));
        if (environment->gobjectType() == type) {
            m_environment = environment;
            break;
        }
    }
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
    static const QStringList measured = {
        QStringLiteral("polyline"), QStringLiteral("polygon"), QStringLiteral("freehand shape"),
        QStringLiteral("freehand line"), QStringLiteral("line"), QStringLiteral("point"), QStringLiteral("ellipse"),
        QStringLiteral("circle"), QStringLiteral("rectangle"), QStringLiteral("square")};
    const VXGraphicsItemInfo *info = itemInfo(m_measurementItem);
    if (!info || !measured.contains(m_measurementKind))
        return QString();
    return info->measurementText(pixelSizeX, pixelSizeY);
}

void gView::setProjectGraphicsToAllPages(bool all)
{
    invalidatePaintCache();
    m_showOnAllPages = all;
    emit changed(QRegion());
}

bool gView::isPolylineKind(const QString &kind)
{
    static const QStringList kinds = {QStringLiteral("polyline"), QStringLiteral("polygon"),
                                      QStringLiteral("freehand line"), QStringLiteral("freehand shape"),
                                      QStringLiteral("line")};
    return kinds.contains(kind);
}

QGraphicsItem *gView::createItem(const QString &type, bool makeCurrent)
{
    QGraphicsItem *item = TreeModel::createGraphicsItem(type).release();
    if (VXGraphicsItemInfo *info = itemInfo(item)) {
        info->setLayer(this);
        info->setScale(m_paintScale);
    }
    if (auto *label = dynamic_cast<gLabel *>(item)) {
        label->setPos(-100, -100);
        label->setText(QStringLiteral("empty description"));
    } else if (dynamic_cast<gPoint *>(item)) {
        item->setPos(-100, -100);
    }
    if (item)
        m_scene.addItem(item);
    if (makeCurrent) {
        m_currentKind = type;
        m_currentItem = item;
    }
    return item;
}

void gView::setCurrentItem(QGraphicsItem *item, const QString &kind)
{
    m_currentItem = item;
    m_currentKind = kind;
    m_drawing = true;
}

void gView::showWarning(const QString &text, int milliseconds)
{
    DNotificationWidget::showWarning(text, milliseconds, m_parentWindow);
}

void gView::placeItem(QGraphicsItem *item, const QString &kind, double x, double y, double width, double height)
{
    const QRectF rect(-width / 2, -height / 2, width, height);
    if (kind == QLatin1String("ellipse") || kind == QLatin1String("circle")) {
        if (auto *ellipse = dynamic_cast<QGraphicsEllipseItem *>(item))
            ellipse->setRect(rect);
    } else if (kind == QLatin1String("rectangle") || kind == QLatin1String("square")) {
        if (auto *box = dynamic_cast<QGraphicsRectItem *>(item))
            box->setRect(rect);
    } else if (kind != QLatin1String("label") && kind != QLatin1String("point")) {
        return;
    }
    item->setPos(x, y);
}

void gView::raiseAboveColliding(QGraphicsItem *item)
{
    double top = 0;
    const QList<QGraphicsItem *> meeting = m_scene.items(item->sceneBoundingRect(), Qt::IntersectsItemBoundingRect);
    for (const QGraphicsItem *other : meeting)
        if (other != item)
            top = std::max(top, other->zValue());
    item->setZValue(top + 1);
}

void gView::onPageChanged(int page)
{
    invalidatePaintCache();
    m_currentPage = page;
}

void gView::onPageSkipChanged(int pageskip)
{
    m_pagesToSkip = pageskip;
}

void gView::onSelectionChanged(const QModelIndexList &indexes)
{
    invalidatePaintCache();
    for (int r = 0; r < m_gobjects->rowCount(); ++r)
        m_gobjects->itemFromIndex(m_gobjects->index(r, 0))->setSelected(false);
    if (!indexes.isEmpty() && indexes.last().isValid()) {
        const TreeItem *last = m_gobjects->itemFromIndex(indexes.last());
        if (last->item()) {
            m_measurementItem = last->item();
            m_measurementKind = last->gobjectType();
        }
    }
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || index.column() != 0)
            continue;
        TreeItem *node = m_gobjects->itemFromIndex(index);
        node->setSelected(true);
        QGraphicsItem *item = node->item();
        if (!item) {
            m_drawing = false;
            continue;
        }
        const QString kind = node->gobjectType();
        if (auto *polyline = dynamic_cast<gPolyline *>(item)) {
            if (polyline->vertexCount() == 0) {
                polyline->setDrawing(true);
                setCurrentItem(item, kind);
            } else if (!m_templateMode) {
                polyline->setDrawing(false);
                // Else the next press would add a vertex to a finished shape.
                if (item == m_currentItem)
                    m_drawing = false;
            }
            continue;
        }
        const QRectF bounds = item->boundingRect();
        const bool placed = !(bounds.width() < 3 && bounds.height() < 3) && item->pos().x() >= 0 && item->pos().y() >= 0;
        if (!placed) {
            setCurrentItem(item, kind);
            m_readyToAdd = true;
        }
    }
}

void gView::onAddTemplate(const QString &selectedType, const QString &selectedName)
{
    invalidatePaintCache();
    if (!m_environment) {
        QMessageBox box(QMessageBox::Information, tr("Quillary"), tr("No edit schema is loaded"), QMessageBox::Ok,
                        m_parentWindow);
        box.exec();
        return;
    }
    for (int r = 0; r < m_templates->rowCount(); ++r) {
        const TreeItem *t = m_templates->itemFromIndex(m_templates->index(r, 0));
        if (t->gobjectType() == selectedType && t->name() == selectedName) {
            m_gobjects->addFromTemplate(t, true, m_gobjects->rowCount(), QModelIndex());
            return;
        }
    }
    m_currentKind.clear();
    m_currentItem = nullptr;
    m_drawing = false;
}

void gView::onRemoveTemplate(const QModelIndexList &indexes)
{
    invalidatePaintCache();
    // Persistent indexes follow the rows that go before them, and a row
    // whose parent went already is skipped instead of reaching a freed node.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex &index : indexes)
        rows.append(QPersistentModelIndex(index));
    for (const QPersistentModelIndex &index : std::as_const(rows)) {
        if (!index.isValid())
            continue;
        QList<QGraphicsItem *> items;
        m_gobjects->itemFromIndex(index)->graphicsItems(items);
        for (QGraphicsItem *item : std::as_const(items))
            if (item->scene() == &m_scene)
                m_scene.removeItem(item);
        forgetItems(items);
        m_gobjects->removeRow(index.row(), index.parent());
    }
}

void gView::forgetItems(const QList<QGraphicsItem *> &items)
{
    if (m_currentItem && items.contains(m_currentItem)) {
        // The shape being drawn is gone: the next press starts a new one.
        m_currentItem = nullptr;
        m_currentKind.clear();
        finishDrawing();
    }
    if (m_measurementItem && items.contains(m_measurementItem)) {
        m_measurementItem = nullptr;
        m_measurementKind.clear();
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
    for (TreeItem *node : selected)
        node->setVisible(visible);
    emit m_gobjects->layoutChanged();
    emit changed(QRegion());
}


TreeItem *gView::nodeOf(const QGraphicsItem *item)
{
    const VXGraphicsItemInfo *info = itemInfo(item);
    return info ? info->treeItem() : nullptr;
}
