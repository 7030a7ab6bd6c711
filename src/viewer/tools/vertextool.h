// The base of the line kinds' tools: vertices added to the gobject on the
// page shown, the item shown as being drawn with its loose end following
// the mouse, and the page stepped ahead after each vertex when the gobject
// asks for it.
#pragma once

#include "drawingtool.h"

class gPolyline;

class VertexTool : public DrawingTool
{
    Q_OBJECT

public:
    using DrawingTool::DrawingTool;
    void begin() override;

protected:
    gPolyline *polyline() const;
    // All pages when the gobject's template asks for them, else the shown one.
    int vertexPage() const;
    void addVertex(const QPointF &p);
    void moveLooseEnd(const QPointF &p);
    void startDrawing();
    void end() override;
    // With automatic page advance every release steps to the page ahead.
    bool advancePage();
};

// The warning for a closed outline whose edges cross.
QString crossingWarning();
