// The base of the tools that draw one gobject (a shape, a point or label,
// a polyline, a freehand stroke): they are finished when it is done.
#pragma once

#include "gobjecttool.h"

#include <memory>

class DrawingTool : public GobjectTool
{
    Q_OBJECT

public:
    // `created`: the tool made the node, so leaving it unusable removes it.
    DrawingTool(GobjectToolHost &host, TreeItem *node, bool created);

    TreeItem *target() const override { return m_finished ? nullptr : m_node; }
    bool isFinished() const override { return m_finished; }
    void forget(const TreeItem *node) override;
    void stop() override;

protected:
    // Leaves the drawing state, if any.
    virtual void end() {}
    // The gobject has what its kind needs.
    virtual bool usable() const { return m_node->gobject().isPlaced(); }
    void finish();
    // The gobject was put where it shows: above what it overlaps, and the
    // one selected (the tree chose its row when it was made).
    void putDown();

    TreeItem *m_node;
    bool m_created;
    bool m_finished = false;
};

// The tool that draws the node, after its kind; null for a group.
std::unique_ptr<DrawingTool> drawingToolFor(GobjectToolHost &host, TreeItem *node, bool created);
