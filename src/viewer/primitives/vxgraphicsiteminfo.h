// The second base of every gobject graphics item: the view of one gobject
// of the tree. The item draws what its node's gobject says (geometry in
// image pixels, page, colour, line settings) and answers hit tests; it has
// no mouse handlers and changes nothing in the gobject: the tools edit the
// model, and the node tells the item to show the change. The item keeps
// only what belongs to the display: the shown page, the display scale, and
// the bounds by which its scene indexes it, which change only after the
// scene was told.
#pragma once

#include "treeitem.h"

#include <QPen>
#include <QRectF>
#include <QString>

class GobjectLayer;
class QGraphicsItem;
class QPainter;

class VXGraphicsItemInfo : public GobjectView
{
public:
    explicit VXGraphicsItemInfo(TreeItem &node);
    ~VXGraphicsItemInfo() override;
    VXGraphicsItemInfo(const VXGraphicsItemInfo &) = delete;
    VXGraphicsItemInfo &operator=(const VXGraphicsItemInfo &) = delete;

    // The gobject drawn: the node's.
    const Gobject &gobject() const { return m_node->gobject(); }
    GobjectKind kind() const { return gobject().kind(); }

    virtual void setCurrentPage(int page);
    virtual int page() const;
    virtual int lineWidth() const;
    virtual QString lineStyle() const;
    virtual void drawSelection(QPainter *painter, const QRectF &rect);
    virtual void setScale(double scale);
    virtual QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const;

    TreeItem *treeItem() const { return m_node; }
    int currentPage() const { return m_currentPage; }
    double scale() const { return m_scale; }
    GobjectLayer *layer() const { return m_layer; }
    void setLayer(GobjectLayer *layer) { m_layer = layer; }

    // The place of the gobject in the order the layer made its views: of
    // two gobjects on one z, the later one is on top.
    qint64 sequence() const { return m_sequence; }
    void setSequence(qint64 sequence) { m_sequence = sequence; }
    // Shows the gobject of another node, with the shown flag, page and
    // scale given: the layer paints gobjects without items of their own
    // through one such item. `detachNode` ends it.
    void drawAs(TreeItem &node, bool shown, int currentPage, double scale);

    virtual QGraphicsItem *graphicsItem() = 0;
    const QGraphicsItem *graphicsItem() const { return const_cast<VXGraphicsItemInfo *>(this)->graphicsItem(); }

    // GobjectView
    void gobjectChanged() override;
    void setShown(bool shown) override;
    bool isViewSelected() const override;
    void setViewSelected(bool selected) override;
    void setViewCurrentPage(int page) override { setCurrentPage(page); }
    void setViewScale(double scale) override { setScale(scale); }
    void detachNode() override { m_node = nullptr; }

    // Whether the item is drawn on the page shown: not hidden, placed, and
    // on that page (Gobject::isOnPage, every page for a shape while the
    // layer shows them all). Only what is drawn can be hit.
    bool isPaintedOnPage() const;

protected:
    // Shows the gobject: position, geometry, pen. Called whenever it changed.
    virtual void syncFromModel() = 0;
    // Shown when the tree shows it and it is placed.
    void applyVisibility();
    // The pen of the validity mark (green for "correct", red for
    // "incorrect") built from `base`; false when the item carries none.
    bool validityPen(const QPen &base, QPen *pen) const;
    // The layer that shows the item: the parent object of its scene, else
    // the owning layer.
    GobjectLayer *shownBy() const;
    // The pen of the gobject's colour, width (over the scale) and style.
    QPen gobjectPen() const;

    TreeItem *m_node;
    int m_currentPage = -1;
    double m_scale = 1.0;
    GobjectLayer *m_layer = nullptr;
    qint64 m_sequence = 0;

private:
    bool m_shown = true;
};

// The mixin of a gobject item, null for any other item.
VXGraphicsItemInfo *itemInfo(QGraphicsItem *item);
const VXGraphicsItemInfo *itemInfo(const QGraphicsItem *item);

// A new item drawing the node's gobject; null for a group. The item shows
// the gobject once the caller has it (it may still be placing it).
std::unique_ptr<VXGraphicsItemInfo> createGobjectItem(TreeItem &node);
