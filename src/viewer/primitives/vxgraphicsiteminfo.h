// The second base of every gobject graphics item: the link to its tree node,
// the page it belongs to, its line settings and the display scale.
#pragma once

#include <QPen>
#include <QRectF>
#include <QString>

class GobjectLayer;
class QGraphicsItem;
class QPainter;
class TreeItem;

class VXGraphicsItemInfo
{
public:
    VXGraphicsItemInfo() = default;
    virtual ~VXGraphicsItemInfo();
    VXGraphicsItemInfo(const VXGraphicsItemInfo &) = delete;
    VXGraphicsItemInfo &operator=(const VXGraphicsItemInfo &) = delete;

    virtual void setCurrentPage(int page);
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

    TreeItem *treeItem() const { return m_treeItem; }
    int currentPage() const { return m_currentPage; }
    double lineWidthF() const { return m_lineWidth; }
    int lineStyleCode() const { return m_lineStyle; }
    double scale() const { return m_scale; }
    bool isResizing() const { return m_resize; }
    GobjectLayer *layer() const { return m_layer; }
    void setLayer(GobjectLayer *layer) { m_layer = layer; }

    // The style code of a name, 0 for a name outside the table.
    static int lineStyleCodeOf(const QString &name);

protected:
    // Called before a new line width or scale is stored; items whose bounds
    // follow them tell their scene here.
    virtual void geometryWillChange() {}
    // False when the item must not be painted: hidden, or on another page
    // while the layer does not show every page.
    bool isPaintedOnPage(const QGraphicsItem *self) const;
    // The pen of the validity mark (green for "correct", red for
    // "incorrect") built from `base`; false when the item carries none.
    bool validityPen(const QPen &base, QPen *pen) const;
    // The layer that shows the item: the parent object of its scene, else
    // the owning layer.
    GobjectLayer *shownBy(const QGraphicsItem *self) const;

    TreeItem *m_treeItem = nullptr;
    bool m_resize = false;
    int m_currentPage = -1;
    int m_page = -1;
    double m_lineWidth = 1.0;
    int m_lineStyle = 1;
    double m_scale = 1.0;
    GobjectLayer *m_layer = nullptr;
};

// The mixin of a gobject item, null for any other item.
VXGraphicsItemInfo *itemInfo(QGraphicsItem *item);
const VXGraphicsItemInfo *itemInfo(const QGraphicsItem *item);

// Truncation towards zero into whole pixels; values beyond the range of a
// 64-bit integer (and NaN) are held at its ends instead of overflowing.
qint64 truncPx(double value);
