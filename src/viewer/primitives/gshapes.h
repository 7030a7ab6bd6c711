// The outlined shapes: ellipse, circle, rectangle and square. They share the
// pen, the press that tells a resize from a move, and the release; each
// kind resizes itself. The item's position is the shape's centre and its
// rectangle lies centred on it, as the gobject says.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

// A Qt shape item with the gobject mixin.
template <class QtBase>
class VXShapeItem : public QtBase, public VXGraphicsItemInfo
{
public:
    explicit VXShapeItem(GobjectKind kind);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    QGraphicsItem *graphicsItem() override { return this; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(QGraphicsItem::GraphicsItemChange change, const QVariant &value) override;
    void syncFromModel() override;

    // The shape's rectangle in image pixels.
    QRectF sceneRect() const { return this->rect().translated(this->pos()); }
    // The new rectangle of a resize that the mouse moved to `point` (both
    // in image pixels).
    virtual QRectF resized(const QRectF &rect, const QPointF &point) const = 0;
    // Called when a press on the outline starts a resize.
    virtual void startResize(const QRectF &rect, const QPointF &point);
    // The gobject takes the rectangle of a resize (image pixels).
    virtual void storeRect(const QRectF &rect) = 0;
    // The Qt paint without its own selected-state frame, then the validity
    // mark and the selection frame.
    void paintShape(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget, bool ellipse);

    QPointF m_previousPoint;
    QPointF m_lastPoint;
};

class gEllipse : public VXShapeItem<QGraphicsEllipseItem>
{
public:
    gEllipse() : gEllipse(GobjectKind::Ellipse) {}
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    explicit gEllipse(GobjectKind kind);
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
    void storeRect(const QRectF &rect) override;
};

class gCircle : public gEllipse
{
public:
    gCircle() : gEllipse(GobjectKind::Circle) {}

protected:
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
};

class gRect : public VXShapeItem<QGraphicsRectItem>
{
public:
    gRect() : gRect(GobjectKind::Rectangle) {}
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    // The fixed corner of the resize in progress, in item coordinates.
    QPointF anchor() const { return m_anchor - pos(); }

protected:
    explicit gRect(GobjectKind kind);
    void startResize(const QRectF &rect, const QPointF &point) override;
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
    void storeRect(const QRectF &rect) override;

    // In image pixels.
    QPointF m_anchor;
};

class gSquare : public gRect
{
public:
    gSquare() : gRect(GobjectKind::Square) {}

protected:
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
};
