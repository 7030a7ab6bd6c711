// The annotation layer of the image viewer: a graphics scene in image pixels
// holding one item per drawn gobject, the gobject tree that describes them,
// and the templates and edit schemas read from the templates file. It paints
// the items over the image, turns draw-mode input into new, edited and
// selected gobjects, and talks to the tools panel through signals.
#pragma once

#include "dgraphicslayer.h"
#include "primitives/gobjectlayer.h"
#include "scrollImageView.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QImage>
#include <QModelIndexList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <memory>

class QGraphicsSceneMouseEvent;
class QMenu;
class TreeItem;
class TreeModel;
class WVImageManager;
class gPolyline;

class gView : public DGraphicsLayer, public GobjectLayer
{
    Q_OBJECT

public:
    explicit gView(QWidget *parentWindow);
    ~gView() override;

    // The templates file beside the program.
    static QString templatesPath();
    // Replaces the templates and edit schemas; false when the file cannot
    // be opened (the models then stay as they were).
    bool loadTemplates(const QString &path);
    // Replaces every gobject with those of the text; false, with the
    // model's error string, when the text cannot be read.
    bool loadGobjects(const QString &xml);
    // Takes every item out of the scene without deleting it.
    void clearScene();
    void setEditSchema(const QString &type);

    TreeModel *gobjectModel() const { return m_gobjects.get(); }
    TreeModel *templateModel() const { return m_templates.get(); }
    TreeModel *editSchemaModel() const { return m_editSchemas.get(); }
    QGraphicsScene *scene() { return &m_scene; }
    QMenu *contextMenu() const { return m_contextMenu.get(); }

    // Measurement of the gobject last selected in the tree, for the status line.
    QString measurementText(double pixelSizeX, double pixelSizeY) const;
    void setProjectGraphicsToAllPages(bool all);
    void setViewCenter(const QPointF &centre) { m_viewCenter = centre; }
    QPointF viewCenter() const { return m_viewCenter; }
    void setImageManager(WVImageManager *manager) { m_manager = manager; }

    // Initial size of a new shape: ellipses, circles, rectangles and
    // squares get the rectangle centred on (x, y); labels and points move there.
    static void placeItem(QGraphicsItem *item, const QString &kind, double x, double y, double width, double height);
    // Lifts the item above every item whose bounds meet its own.
    void raiseAboveColliding(QGraphicsItem *item);
    // A scene event from a view event at the same place, in image pixels.
    void fillSceneEvent(QMouseEvent *viewEvent, QGraphicsSceneMouseEvent *sceneEvent);
    // The nodes in a property dialog filled from the first of them; after
    // OK the values go into every node and its item.
    void showProperties(const QList<TreeItem *> &items);

    // GobjectLayer
    bool projectGraphicsToAllPages() const override { return m_showOnAllPages; }
    QGraphicsItem *createItem(const QString &type, bool makeCurrent) override;
    void setCurrentItem(QGraphicsItem *item, const QString &kind) override;
    void showWarning(const QString &text, int milliseconds) override;

    // DGraphicsLayer
    void paint(QPainter *painter, const QRegion &region) override;

    // State, for the viewer window and tests.
    int currentPage() const { return m_currentPage; }
    int pagesToSkip() const { return m_pagesToSkip; }
    bool isTemplateMode() const { return m_templateMode; }
    bool isDrawing() const { return m_drawing; }
    bool isReadyToAdd() const { return m_readyToAdd; }
    QGraphicsItem *currentItem() const { return m_currentItem; }
    QString currentKind() const { return m_currentKind; }
    TreeItem *currentEnvironment() const { return m_environment; }

    static bool isPolylineKind(const QString &kind);

public slots:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

    void onPageChanged(int page);
    void onPageSkipChanged(int pageskip);
    void onSelectionChanged(const QModelIndexList &indexes);
    void onAddTemplate(const QString &selectedType, const QString &selectedName);
    void onRemoveTemplate(const QModelIndexList &indexes);
    void OnConfigChangeRequested(const QModelIndexList &indexes);
    void OnEnvSelectionChanged(const QString &type, const QString &name);
    void OnFocusInTree();
    void onShowSelAction();
    void onHideSelAction();
    void onPropertySelAction();
    void onSetVisibleRequested(bool visible);

signals:
    void movePage(int page);
    void envUpdated(QStringList envTmpList, QStringList nonEnvTmpList, QStringList envTmpListName,
                    QStringList envTmpListDesc, QStringList nonEnvTmpListName, QStringList nonEnvTmpListDesc);
    void setViewCursor(WVCursorShape _shape);
    void selectionUpdated(QModelIndexList selectedMdIdxList);
    void removeSelected();
    void mouseReleaseOnTool(QString tool_type);

protected slots:
    void onSceneChanged(const QList<QRectF> &rects);

private:
    // Painting keeps, per paint device, a picture of every item but the one
    // being dragged or drawn, and reuses it while only that item changes:
    // with thousands of gobjects a repaint is then one copy and one item.
    struct PaintCache {
        const QPaintDevice *device = nullptr;
        QTransform transform;
        QRect region;
        QGraphicsItem *excluded = nullptr;
        QImage picture;
        bool valid = false;
    };
    QGraphicsItem *activeItem() const;
    // Widens the area within which changes concern only the active item.
    void noteActiveArea();
    void invalidatePaintCache();
    PaintCache &paintCacheFor(const QPaintDevice *device);
    static void paintItems(QPainter *painter, const QList<QGraphicsItem *> &items, const QGraphicsItem *skip);

    QPointF imagePoint(const QPointF &displayPoint) const;
    void setPageAxis();
    void setItemsEnabled(bool enabled);
    // Current item as a polyline, null for the other kinds.
    gPolyline *currentPolyline() const;
    // The page of a new vertex of the polyline: all pages or the shown one.
    int vertexPage(const gPolyline *polyline) const;
    // The tree node of an item, null for items outside the tree.
    static TreeItem *nodeOf(const QGraphicsItem *item);
    void sendSceneEvent(QEvent::Type type, QMouseEvent *event);
    // Drawing ends: every item takes input again, the next press may add.
    void finishDrawing();
    void selectInRubberBand();
    // Forgets the current and measurement items when they are among these.
    void forgetItems(const QList<QGraphicsItem *> &items);

    QWidget *m_parentWindow;
    WVImageManager *m_manager = nullptr;
    QGraphicsScene m_scene;
    std::unique_ptr<TreeModel> m_gobjects;
    std::unique_ptr<TreeModel> m_templates;
    std::unique_ptr<TreeModel> m_editSchemas;
    TreeItem *m_environment = nullptr;
    int m_currentPage = 0;
    int m_pagesToSkip = 0;
    bool m_showOnAllPages = false;
    QString m_selectedToolType;
    QString m_selectedToolName;
    QString m_currentTemplateType;
    QString m_currentTemplateName;
    bool m_templateMode = false;
    bool m_drawing = false;
    bool m_readyToAdd = true;
    bool m_pressed = false;
    bool m_rubberBand = false;
    QGraphicsItem *m_currentItem = nullptr;
    QString m_currentKind;
    QGraphicsItem *m_measurementItem = nullptr;
    QString m_measurementKind;
    QPointF m_pressPos;
    QPointF m_movePos;
    QPointF m_releasePos;
    QPointF m_lastScenePos;
    QPointF m_lastScreenPos;
    QPointF m_viewCenter;
    std::unique_ptr<QMenu> m_contextMenu;
    PaintCache m_paintCaches[2];
    int m_nextPaintCache = 0;
    // The display scale the items were last given; new items start with it.
    double m_paintScale = 1.0;
    QRectF m_activeArea;
};
