// Point and label: the press puts it down, a drag moves it.
#pragma once

#include "drawingtool.h"

class PlaceTool : public DrawingTool
{
    Q_OBJECT

public:
    using DrawingTool::DrawingTool;

    void press(const ToolEvent &e) override;
    void move(const ToolEvent &e) override;
    void release(const ToolEvent &e) override;

private:
    void putAt(const QPointF &point);

    bool m_pressed = false;
};
