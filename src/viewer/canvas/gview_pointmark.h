// A point gobject that the annotation layer draws itself, without a scene
// item of its own, until something asks for its item (gView::itemOf).
#pragma once

#include "gview.h"
#include "treeitem.h"

#include <utility>

class gView::PointMark : public GobjectView
{
public:
    PointMark(gView &layer, TreeItem &node, qint64 sequence)
        : m_layer(layer), m_node(&node), m_sequence(sequence), m_slot(layer.m_marks.size())
    {
        layer.m_marks.push_back(this);
        noteDrawn();
    }
    ~PointMark() override
    {
        m_layer.m_marks[m_slot] = nullptr;
        if (++m_layer.m_deadMarks == m_layer.m_marks.size()) {
            m_layer.m_marks.clear();
            m_layer.m_deadMarks = 0;
        }
        if (m_node)
            m_node->forgetView();
    }
    PointMark(const PointMark &) = delete;
    PointMark &operator=(const PointMark &) = delete;

    void gobjectChanged() override { m_layer.markChanged(*this); }
    void setShown(bool shown) override
    {
        if (std::exchange(m_shown, shown) != shown)
            m_layer.markChanged(*this);
    }
    bool isViewSelected() const override { return m_selected; }
    void setViewSelected(bool selected) override
    {
        // An item that is not shown cannot be selected.
        selected = selected && isDrawn();
        if (std::exchange(m_selected, selected) != selected)
            m_layer.markChanged(*this);
    }
    // The layer's page and scale are the mark's.
    void setViewCurrentPage(int) override {}
    void setViewScale(double) override {}
    void detachNode() override { m_node = nullptr; }

    // Shown by the tree and placed: what makes an item visible.
    bool isDrawn() const { return m_node && m_shown && m_node->gobject().isPlaced(); }
    // Where the mark is drawn now; it may have been painted there.
    void noteDrawn()
    {
        m_placed = m_node && m_node->gobject().isPlaced();
        m_at = m_placed ? m_node->gobject().position() : QPointF();
        m_width = m_node ? m_node->gobject().lineWidth : 0;
    }

    gView &m_layer;
    TreeItem *m_node;
    const qint64 m_sequence;
    size_t m_slot;
    bool m_shown = true;
    bool m_selected = false;
    // Where it was drawn last (at the scale painted now), see noteDrawn.
    bool m_placed = false;
    QPointF m_at;
    int m_width = 0;
};
