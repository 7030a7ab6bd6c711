// The annotation layer's tools: each turns the mouse and keys of the image
// view into a change of gobject values in the model, in its own way, behind
// one small interface. The layer holds the current tool and hands it every
// event; a tool reaches the layer only through `GobjectToolHost` (the
// model, the page shown, hit tests and the display scale) and tells it what
// it wants through its signals, so a tool can be driven alone.
//
// Every change a tool makes to a gobject goes through `GobjectTool::edit`:
// the one place where a change of a gobject's values could be recorded.
#pragma once

#include "treemodel.h"

#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>

class QPainter;

// The fixed tools of the tools panel; templates are chosen by their own
// type and name. Only the panel gives them labels.
enum class AnnotationTool { ViewZoom, Edit, SetCorrect, SetIncorrect };

// A mouse event as a tool sees it: the point in image pixels (clamped to
// the image), the button, the buttons held and the modifiers.
struct ToolEvent {
    QPointF point;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};

// Cursor shapes the layer asks the view for (Qt's numbers).
enum ToolCursor { ArrowCursor = 0, CrossCursor = 2, SizeAllCursor = 9 };

class GobjectToolHost
{
public:
    virtual ~GobjectToolHost() = default;
    virtual TreeModel &model() = 0;
    // The page shown: new gobjects and vertices go on it.
    virtual int currentPage() const = 0;
    // The topmost gobject drawn at the point (image pixels) on the page
    // shown; null when there is none.
    virtual TreeItem *hitTest(const QPointF &point) const = 0;
    // Whether the gobject is drawn on the page shown: only such gobjects
    // are hit, selected in the view, moved, marked or deleted there.
    virtual bool isDrawnOnPage(const TreeItem *node) const
    {
        return node && node->gobject().isPlaced() && node->gobject().isOnPage(currentPage());
    }
    // Screen pixels per image pixel: distances the hand can aim at (a
    // vertex within reach) are screen pixels.
    virtual double displayScale() const = 0;
};

class GobjectTool : public QObject
{
    Q_OBJECT

public:
    explicit GobjectTool(GobjectToolHost &host) : m_host(host) {}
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
    // The gobject being changed by the mouse (drawn, moved or resized), for
    // the layer's painting; null when none.
    virtual TreeItem *active() const { return target(); }
    // A drawing tool whose gobject is done.
    virtual bool isFinished() const { return false; }
    // The node and those below it are about to go.
    virtual void forget(const TreeItem *) {}
    // Stops drawing (another tool was chosen): a gobject this tool made and
    // left without the vertices its kind needs is removed.
    virtual void stop() {}
    // What the tool draws over the gobjects (the rubber band, the loose end
    // of a line being drawn), in image pixels.
    virtual void paint(QPainter *) const {}

signals:
    void cursorRequested(ToolCursor cursor);
    void warning(const QString &text);
    // Gobjects were selected or deselected; the indexes of all selected.
    void selectionReported(const QModelIndexList &indexes);
    void removalRequested();
    // A release while nothing was drawn, with the tool that had it.
    void released(AnnotationTool tool);
    // A polyline with automatic page advance wants the next page; the
    // layer knows how many pages that steps over.
    void pageAdvanceRequested();
    // A gobject was drawn or changed: its measurement is news.
    void drawn(TreeItem *node);
    // What the tool paints changed.
    void repaintRequested();
    // A polyline is to be drawn next (a double click on it, or a press on
    // one without vertices).
    void drawRequested(TreeItem *node);
    // A new gobject was put down: it goes above what it overlaps.
    void placed(TreeItem *node);

protected:
    // Changes the gobject of the node in place, an edit the model counts;
    // its item shows it anew. The one road of a tool's changes into the
    // model.
    template <class Change>
    void edit(TreeItem *node, Change &&change)
    {
        change(node->editGobject());
        node->changed();
    }

    GobjectToolHost &m_host;
};

// Whether `ancestor` is the node or lies above it.
bool isWithin(const TreeItem *ancestor, const TreeItem *node);
// Lets go of the selected gobjects not drawn on the page shown (a load
// selects the whole tree): what the view moves, marks or deletes is what
// it shows. True when any was let go.
bool deselectOffPage(GobjectToolHost &host);
