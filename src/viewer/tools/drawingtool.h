// The base of the tools that draw one gobject (a shape, a point or label,
// a polyline, a freehand stroke): they are finished when it is done.
#pragma once

#include "gobjecttool.h"

#include <memory>

class DrawingTool : public GobjectTool
{
    Q_OBJECT

public:
    // `created`: the tool made the node, so leaving it unusable removes it;
    // a node it did not make gets back the vertices it had.
    DrawingTool(GobjectToolHost &host, TreeItem *node, bool created);

    TreeItem *target() const override { return m_finished ? nullptr : m_node; }
    bool isFinished() const override { return m_finished; }
    void forget(const TreeItem *node) override;
    void stop() override;

protected:
    // Leaves the drawing state, if any.
    virtual void end() {}
    // The gobject has what its kind needs.
    bool usable() const { return m_node->gobject().isComplete(); }
    // Ends the drawing by the kind's rule: a gobject with what its kind
    // needs is done, one without is dropped (see stop).
    void finish();
    // The gobject was put where it shows: above what it overlaps, and the
    // one selected (the tree chose its row when it was made).
    void putDown();

    TreeItem *m_node;
    bool m_created;
    bool m_finished = false;
    // The vertices of a node the tool did not make, as they were.
    QList<GobjectPoint> m_before;
};

// The tool that draws the node, after its kind; null for a group.
std::unique_ptr<DrawingTool> drawingToolFor(GobjectToolHost &host, TreeItem *node, bool created);
