// The edit tool and the validity marks: a press on a gobject selects it
// (Shift toggles it), a drag moves the selected gobjects, a drag from the
// outline of a shape resizes it, a drag from a vertex of a polyline moves
// that vertex, a double click on a polyline draws it further; a drag on
// empty space selects what the band encloses. Every change goes into the
// gobject values of the model.
#pragma once

#include "gobjecttool.h"

#include <QList>

class SelectTool : public GobjectTool
{
    Q_OBJECT

public:
    SelectTool(GobjectToolHost &host, AnnotationTool tool) : GobjectTool(host), m_tool(tool) {}

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;
    void doubleClick(const ToolEvent &e) override;
    void key(int key) override;
    void cancel() override;
    void forget(const TreeItem *node) override;
    TreeItem *active() const override { return m_grabbed; }
    void paint(QPainter *painter) const override;
    AnnotationTool tool() const { return m_tool; }

private:
    enum class Gesture { None, Band, Move, Resize, Vertex };

    // The point the drag works with: whole pixels when zoomed in, where a
    // screen pixel is a fraction of one and a slow drag would add up to
    // nothing.
    QPointF dragPoint(const QPointF &p) const;
    void startResize(const ToolEvent &e);
    void resize(const QPointF &point);
    void moveSelected(const QPointF &point);
    void endGesture();

    AnnotationTool m_tool;
    Gesture m_gesture = Gesture::None;
    bool m_pressed = false;
    bool m_wasSelected = false;
    bool m_moved = false;
    QPointF m_pressPoint;
    QPointF m_movePoint;
    QPointF m_lastPoint;
    QPointF m_previousPoint;
    // The corner opposite the grabbed one, while a rectangle or square is resized.
    QPointF m_anchor;
    int m_vertex = -1;
    TreeItem *m_grabbed = nullptr;
    // The gobjects being moved and where the move took them so far.
    QList<TreeItem *> m_moving;
    QPointF m_offset;
};
