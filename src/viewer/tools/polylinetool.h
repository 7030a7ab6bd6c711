// Polyline, polygon and line: a vertex per press, the loose end follows the
// mouse, a double click ends the shape, Delete takes the last vertex back.
// A line ends with its second vertex, also one dragged out from the first.
#pragma once

#include "vertextool.h"

class PolylineTool : public VertexTool
{
    Q_OBJECT

public:
    using VertexTool::VertexTool;

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;
    void doubleClick(const ToolEvent &e) override;
    void key(int key) override;

private:
    QPointF m_pressPoint;
    bool m_pressed = false;
};
