// Freehand line and shape: the press starts the stroke, every move with the
// left button held adds a vertex, the release ends it.
#pragma once

#include "vertextool.h"

class FreehandTool : public VertexTool
{
    Q_OBJECT

public:
    using VertexTool::VertexTool;

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;

private:
    bool m_pressed = false;
};
