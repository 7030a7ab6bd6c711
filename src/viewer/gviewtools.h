// The annotation layer's tools: each turns the mouse and keys of the image
// view into gobjects, vertices and selections in its own way, behind one
// small interface. The layer holds the current tool and hands it every
// event; a tool reaches the layer only through `GobjectToolHost`, so a tool
// can be driven alone.
//
// - SelectTool: the "Edit tool" and the validity marks; selects, moves and
//   resizes through the items' own handlers, draws the rubber band.
// - TemplateTool: a chosen template; each left press where no gobject is
//   being drawn makes a new gobject from it and draws it with the tool of
//   its kind.
// - ShapeTool (ellipse, circle, rectangle, square), PlaceTool (point,
//   label), PolylineTool (polyline, polygon, line), FreehandTool (freehand
//   line and shape): draw one gobject, then are finished.
#pragma once

#include "treemodel.h"

#include <QEvent>
#include <QPointF>
#include <QString>

#include <memory>

class QGraphicsItem;
class QGraphicsScene;
class QMouseEvent;
class QPainter;
class gPolyline;

// A mouse event as a tool sees it: the point in image pixels (clamped to
// the image) and the view's event (zoomed-display coordinates, buttons,
// modifiers); the event is null for tests that have none.
struct ToolEvent {
    QPointF point;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    QMouseEvent *event = nullptr;
};

// Cursor shapes the layer asks the view for (Qt's numbers).
enum ToolCursor { ArrowCursor = 0, CrossCursor = 2, SizeAllCursor = 9 };

class GobjectToolHost
{
public:
    virtual ~GobjectToolHost() = default;
    virtual TreeModel &gobjects() = 0;
    virtual QGraphicsScene &graphicsScene() = 0;
    virtual int currentPage() const = 0;
    virtual int pagesToSkip() const = 0;
    // A new gobject made from the template as the last top-level row; its
    // first drawable node, null when the template makes none.
    virtual TreeItem *addFromTemplate(const QString &type, const QString &name) = 0;
    // The mouse event to the scene, so that the items' own handlers run.
    virtual void sendToScene(QEvent::Type type, const ToolEvent &event) = 0;
    virtual void raiseAboveColliding(QGraphicsItem *item) = 0;
    virtual void setCursorShape(ToolCursor cursor) = 0;
    virtual void warn(const QString &text) = 0;
    virtual void reportSelection(const QModelIndexList &indexes) = 0;
    virtual void requestRemoval() = 0;
    virtual void reportToolRelease(const QString &toolType) = 0;
    virtual void requestPage(int page) = 0;
    // A gobject was drawn or changed by the tool: its measurement is news.
    virtual void drawn(TreeItem *node) = 0;
    virtual void repaint() = 0;
};

class GobjectTool
{
public:
    explicit GobjectTool(GobjectToolHost &host) : m_host(host) {}
    virtual ~GobjectTool() = default;
    GobjectTool(const GobjectTool &) = delete;
    GobjectTool &operator=(const GobjectTool &) = delete;

    // The tool is the layer's now: a polyline chosen to be drawn shows so.
    virtual void begin() {}
    virtual void press(const ToolEvent &) {}
    virtual void move(const ToolEvent &) {}
    virtual void release(const ToolEvent &) {}
    virtual void doubleClick(const ToolEvent &) {}
    // A released key (Delete and Backspace are the ones that count).
    virtual void key(int) {}
    // A right-button release: the gesture ends without effect.
    virtual void cancel() {}
    // The gobject being drawn, null when none.
    virtual TreeItem *target() const { return nullptr; }
    // A drawing tool whose gobject is done.
    virtual bool isFinished() const { return false; }
    // The node and those below it are about to go.
    virtual void forget(const TreeItem *) {}
    // Stops drawing (another tool was chosen): a gobject this tool made and
    // left without the vertices its kind needs is removed.
    virtual void stop() {}
    // What the tool draws over the gobjects (the rubber band), in image pixels.
    virtual void paint(QPainter *) const {}

protected:
    GobjectToolHost &m_host;
};

// The tool that draws the node: a shape, a point or label, a polyline, a
// freehand stroke; null for a group. `created`: the tool made the node, so
// leaving it unusable removes it.
std::unique_ptr<GobjectTool> drawingToolFor(GobjectToolHost &host, TreeItem *node, bool created);

class SelectTool : public GobjectTool
{
public:
    SelectTool(GobjectToolHost &host, const QString &toolType) : GobjectTool(host), m_toolType(toolType) {}
    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;
    void doubleClick(const ToolEvent &e) override;
    void key(int key) override;
    void cancel() override;
    void paint(QPainter *painter) const override;
    QString toolType() const { return m_toolType; }

private:
    QString m_toolType;
    bool m_pressed = false;
    bool m_band = false;
    QPointF m_pressPoint;
    QPointF m_movePoint;
};

class TemplateTool : public GobjectTool
{
public:
    TemplateTool(GobjectToolHost &host, const QString &type, const QString &name);
    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;
    void doubleClick(const ToolEvent &e) override;
    void key(int key) override;
    TreeItem *target() const override;
    void forget(const TreeItem *node) override;
    void stop() override;
    // Draws an existing gobject next (one chosen in the tree, not placed).
    void draw(TreeItem *node);
    QString templateType() const { return m_type; }
    QString templateName() const { return m_name; }

private:
    bool drawing() const { return m_drawing && !m_drawing->isFinished(); }

    QString m_type;
    QString m_name;
    std::unique_ptr<GobjectTool> m_drawing;
};
