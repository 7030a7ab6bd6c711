// The annotation layer of the image viewer: a graphics scene in image pixels
// holding an item per drawn gobject (a view of the gobject tree; a point
// read from a document is drawn by the layer until its item is needed), the
// gobject tree itself, and the templates and edit schemas read from the
// templates file. It paints the gobjects over the image, hands draw-mode input
// to the current tool (tools/), which edits the gobject model, and talks to
// the tools panel through signals.
#pragma once

#include "dgraphicslayer.h"
#include "gobjectlayer.h"
#include "scrollImageView.h"
#include "gobjecttool.h"
#include "treemodel.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QImage>
#include <QModelIndexList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

class QGraphicsSceneMouseEvent;
class QMenu;
class TreeItem;
class TreeModel;
class VXGraphicsItemInfo;
class WVImageManager;
class gPoint;

class gView : public DGraphicsLayer, public GobjectLayer, public GobjectViewFactory, public GobjectToolHost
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
    // model's error string and the gobjects removed, when the text cannot
    // be read. `kind` is Gobjects, or ServerGobjects for a document from
    // the image server, which is only shown.
    bool loadGobjects(const QString &xml, TreeModel::Document kind = TreeModel::Document::Gobjects);
    // Removes every gobject; their items leave the scene as they go.
    void clearGobjects();
    // Ends what a tool is drawing by its kind's rule: a gobject with the
    // vertices its kind needs is done, one without is dropped. Before the
    // gobjects are handed on, so no half-drawn shape is.
    void finishDrawing();
    void setEditSchema(const QString &type);

    TreeModel *gobjectModel() const { return m_gobjects.get(); }
    TreeModel *templateModel() const { return m_templates.get(); }
    QGraphicsScene *scene() { return &m_scene; }
    QMenu *contextMenu() const { return m_contextMenu.get(); }

    // Measurement of the gobject last selected in the tree or drawn, for
    // the status line.
    QString measurementText(double pixelSizeX, double pixelSizeY) const;
    void setProjectGraphicsToAllPages(bool all);
    void setImageManager(WVImageManager *manager) { m_manager = manager; }

    // The nodes in a property dialog filled from the first of them; after
    // OK the values go into every node and its item.
    void showProperties(const QList<TreeItem *> &items);

    // The item drawing the node, null for groups. A point read from a
    // document has none until it is asked for here: it is made then.
    static QGraphicsItem *itemOf(const TreeItem *node);

    // GobjectLayer
    bool projectGraphicsToAllPages() const override { return m_showOnAllPages; }

    // GobjectViewFactory
    std::unique_ptr<GobjectView> createView(TreeItem &node) override;

    // GobjectToolHost
    TreeModel &model() override { return *m_gobjects; }
    int currentPage() const override { return m_currentPage; }

    TreeItem *hitTest(const QPointF &point) const override;
    bool isDrawnOnPage(const TreeItem *node) const override;
    double displayScale() const override;

    // DGraphicsLayer
    void paint(QPainter *painter, const QRegion &region) override;

    // State, for the viewer window and tests.
    GobjectTool *tool() const { return m_tool.get(); }
    // A template is chosen: each press where nothing is being drawn makes
    // a gobject from it.
    bool isTemplateMode() const;
    // A gobject is being drawn, or a template is chosen.
    bool isDrawing() const;
    // A template is chosen and the next press makes a new gobject.
    bool isReadyToAdd() const;
    // The gobject being drawn and its item and kind.
    TreeItem *currentNode() const;
    // The pages a polyline with automatic page advance steps over.
    int pagesToSkip() const { return m_pagesToSkip; }
    // The bytes of the pictures points are copied from.
    qint64 markPictureBytes() const { return m_markPictureBytes; }
    QGraphicsItem *currentItem() const { return itemOf(currentNode()); }
    QString currentKind() const;
    TreeItem *currentEnvironment() const { return m_environment; }

public slots:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

    void onPageChanged(int page);
    void onPageSkipChanged(int pageskip);
    // A fixed tool of the panel: editing, or marking gobjects correct or
    // incorrect.
    void selectTool(AnnotationTool tool);
    void onSelectionChanged(const QModelIndexList &indexes);
    // A gobject chosen in the tree: when it is not drawn on the page shown,
    // the viewer goes to its page (movePage).
    void onGobjectChosen(const QModelIndex &index);
    void onAddTemplate(const QString &selectedType, const QString &selectedName);
    void onRemoveTemplate(const QModelIndexList &indexes);
    void OnConfigChangeRequested(const QModelIndexList &indexes);
    // A template chosen in the panel: presses make gobjects from it.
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
    void mouseReleaseOnTool(AnnotationTool tool);
    // The measured gobject changed (drawn, moved, resized, chosen).
    void measurementChanged();

protected slots:
    void onSceneChanged(const QList<QRectF> &rects);

private:
    // A point gobject read from a document is drawn by the layer itself
    // until its item is asked for: a million points then cost no million
    // scene items.
    class PointMark;
    // A gobject in the order of painting: an item, or a point without one.
    struct Painted {
        QGraphicsItem *item = nullptr;
        PointMark *mark = nullptr;
    };
    // Painting keeps, per paint device, a picture of every item but the one
    // being dragged or drawn, and reuses it while only that item changes:
    // with thousands of gobjects a repaint is then one copy and one item.
    // A change of a few gobjects paints only their areas anew.
    struct PaintCache {
        const QPaintDevice *device = nullptr;
        QTransform transform;
        QRect region;
        QGraphicsItem *excluded = nullptr;
        // Where the excluded item has been: the picture lacks it there.
        QRectF excludedArea;
        QImage picture;
        bool valid = false;
        // Areas (image pixels) changed since the picture was painted.
        std::vector<QRectF> stale;
    };
    // Beyond so many changed areas a picture is painted whole.
    static constexpr size_t kMaxStaleAreas = 64;
    QGraphicsItem *activeItem() const;
    // Widens the area within which changes concern only the active item.
    void noteActiveArea();
    void invalidatePaintCache();
    // What was painted in the area (image pixels) changed.
    void invalidatePaintArea(const QRectF &area);
    // Where the node's view paints, in image pixels.
    QRectF paintedArea(const TreeItem *node) const;
    QRectF paintedArea(const QGraphicsItem *item) const;
    // How far an item paints beyond its bounding rectangle, in image pixels.
    double paintOvershoot(const QGraphicsItem *item) const;
    PaintCache &paintCacheFor(const QPaintDevice *device);
    // Paints the stale areas of the picture anew; false when they are too
    // much of it (it is then painted whole).
    bool repaintStale(PaintCache &cache, QGraphicsItem *active);
    void paintGobjects(QPainter *painter, const std::vector<Painted> &order, const QGraphicsItem *skip) const;
    // Paints the mark as a copy of a picture of a point alike; false when
    // it must be drawn directly.
    bool paintMarkPicture(QPainter *painter, const QTransform &base, const PointMark &mark) const;
    // What meets the area (everything when whole), or any of the areas,
    // the highest z first and, on one z, the gobject made last first.
    std::vector<Painted> paintOrder(const QRectF &area, bool whole);
    // Items are taken as far as they paint beyond their bounds.
    std::vector<Painted> paintOrder(const std::vector<QRectF> &areas, double itemOvershoot);
    std::vector<Painted> paintOrder(QList<QGraphicsItem *> items, const std::function<bool(const QRectF &)> &meets);
    // A new item for the node, in the scene, painted in the place of sequence.
    std::unique_ptr<VXGraphicsItemInfo> addItemFor(TreeItem &node, qint64 sequence);
    // The item of a point drawn without one, made now in its place.
    QGraphicsItem *promote(TreeItem &node, PointMark &mark);
    // The one item point marks are drawn and hit-tested with, showing the mark's node.
    gPoint &stampFor(const PointMark &mark) const;
    QRectF markBounds(const PointMark &mark) const;
    // A point mark changed: the layer paints anew where it was and is.
    void markChanged(PointMark &mark);
    void compactMarks();

    QPointF imagePoint(const QPointF &displayPoint) const;
    ToolEvent toolEvent(QMouseEvent *event) const;
    void setPageAxis();
    // The tool takes the events from now on; what it says reaches the layer.
    void setTool(std::unique_ptr<GobjectTool> tool);
    // Draws the node next: in the chosen template's tool, or alone (and
    // back to the chosen tool when it is done).
    void drawNode(TreeItem *node);
    // A new gobject made from the template as the last top-level row; its
    // first drawable node, null when the template makes none.
    TreeItem *addFromTemplate(const QString &type, const QString &name);
    // Lifts the item above every item whose bounds meet its own.
    void raiseAboveColliding(QGraphicsItem *item);
    void showWarning(const QString &text, int milliseconds);
    // A drawing tool whose gobject is done gives way to selecting.
    void afterToolEvent();
    void showPageOf(const TreeItem *node);
    void onRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void onModelAboutToBeReset();
    void forgetNode(const TreeItem *node);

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
    AnnotationTool m_selectedTool = AnnotationTool::Edit;
    std::unique_ptr<GobjectTool> m_tool;
    TreeItem *m_measurementNode = nullptr;
    // A gobject the tool asked to draw next.
    TreeItem *m_drawNext = nullptr;
    std::unique_ptr<QMenu> m_contextMenu;
    PaintCache m_paintCaches[2];
    int m_nextPaintCache = 0;
    // The display scale the items were last given; new items start with it.
    double m_paintScale = 1.0;
    QRectF m_activeArea;
    // The item whose area that is.
    const QGraphicsItem *m_activeAreaItem = nullptr;
    // Views are numbered as they are made: the order of painting.
    qint64 m_nextSequence = 0;
    // The point marks in the order they were made; null where one went.
    std::vector<PointMark *> m_marks;
    size_t m_deadMarks = 0;
    mutable std::unique_ptr<gPoint> m_stamp;
    // What a point looks like decides its picture: style, validity,
    // selection, scales and the fraction of a device pixel it lies on.
    using MarkPictureKey = std::tuple<int, QRgb, int, int, int, bool, double, double, double, double, double>;
    struct MarkPicture {
        QImage image;
        QPoint origin;
    };
    mutable std::map<MarkPictureKey, MarkPicture> m_markPictures;
    // The pictures' pixels: held to the budget, each picture to the side.
    static constexpr qint64 kMarkPictureBudget = qint64(32) << 20;
    static constexpr double kMarkPictureSide = 512;
    mutable qint64 m_markPictureBytes = 0;
    bool m_markUpdatePending = false;
};
