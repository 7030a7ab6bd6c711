// The second base of every gobject graphics item: the view of one gobject
// of the tree. The item draws what the gobject says (geometry in image
// pixels, page, colour, line settings) and writes back what the user does
// to it (a move, a resize, a dragged vertex). It keeps only what belongs
// to the display: the shown page, the display scale and the resize in
// progress. An item without a tree node draws a gobject of its own.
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
    explicit VXGraphicsItemInfo(GobjectKind kind);
    ~VXGraphicsItemInfo() override;
    VXGraphicsItemInfo(const VXGraphicsItemInfo &) = delete;
    VXGraphicsItemInfo &operator=(const VXGraphicsItemInfo &) = delete;

    // The gobject drawn: the tree node's, or the item's own.
    const Gobject &gobject() const { return m_node ? m_node->gobject() : m_own; }
    Gobject &gobject() { return m_node ? m_node->gobject() : m_own; }
    GobjectKind kind() const { return gobject().kind(); }

    virtual void setCurrentPage(int page);
    // Links the item to its node and shows the node's gobject.
    virtual void setItem(TreeItem *item);
    virtual void setPage(int page);
    virtual int page() const;
    virtual void setLineWidth(int width);
    virtual int lineWidth() const;
    virtual void setLineStyle(const QString &style);
    virtual QString lineStyle() const;
    virtual void drawSelection(QPainter *painter, const QRectF &rect);
    virtual void setScale(double scale);
    virtual QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const;

    TreeItem *treeItem() const { return m_node; }
    int currentPage() const { return m_currentPage; }
    double scale() const { return m_scale; }
    bool isResizing() const { return m_resize; }
    GobjectLayer *layer() const { return m_layer; }
    void setLayer(GobjectLayer *layer) { m_layer = layer; }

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

protected:
    // Shows the gobject: position, geometry, pen. Called whenever it changed.
    virtual void syncFromModel() = 0;
    // Shown when the tree shows it and it is placed.
    void applyVisibility();
    // The item's position that shows the gobject where it is; a move of
    // the item by the user moves the gobject by the same offset.
    void placeAt(const QPointF &position);
    // For itemChange: a move of the item moves the gobject; the offset.
    QPointF positionChanged(const QPointF &position);
    // False when the item must not be painted: hidden, or on another page
    // while the layer does not show every page.
    bool isPaintedOnPage() const;
    // The pen of the validity mark (green for "correct", red for
    // "incorrect") built from `base`; false when the item carries none.
    bool validityPen(const QPen &base, QPen *pen) const;
    // The layer that shows the item: the parent object of its scene, else
    // the owning layer.
    GobjectLayer *shownBy() const;
    // The pen of the gobject's colour, width (over the scale) and style.
    QPen gobjectPen() const;

    TreeItem *m_node = nullptr;
    Gobject m_own;
    bool m_resize = false;
    int m_currentPage = -1;
    double m_scale = 1.0;
    GobjectLayer *m_layer = nullptr;

private:
    bool m_shown = true;
    bool m_placing = false;
    QPointF m_placedAt;
};

// The mixin of a gobject item, null for any other item.
VXGraphicsItemInfo *itemInfo(QGraphicsItem *item);
const VXGraphicsItemInfo *itemInfo(const QGraphicsItem *item);

// A new item drawing the node's gobject, linked to it; null for a group.
std::unique_ptr<VXGraphicsItemInfo> createGobjectItem(TreeItem &node);
// A new item of the kind with a gobject of its own; null for a group.
std::unique_ptr<VXGraphicsItemInfo> createGobjectItem(GobjectKind kind);

// Truncation towards zero into whole pixels; values beyond the range of a
// 64-bit integer (and NaN) are held at its ends instead of overflowing.
qint64 truncPx(double value);
