// Ellipse, circle, rectangle and square: the press fixes one end, the drag
// the other, and the shape spans exactly from one to the other: a rectangle
// from corner to corner, a square from its corner by the larger side, an
// ellipse or circle from its centre to its outline. A click without a drag
// makes a small shape around the point.
#pragma once

#include "drawingtool.h"

class ShapeTool : public DrawingTool
{
    Q_OBJECT

public:
    using DrawingTool::DrawingTool;

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;

private:
    void span(const QPointF &to);

    bool m_pressed = false;
    QPointF m_origin;
};
