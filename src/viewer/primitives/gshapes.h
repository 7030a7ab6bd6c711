// The outlined shapes: ellipse, circle, rectangle and square. They share the
// pen handling, the press that tells a resize from a move, and the release;
// each kind resizes and measures itself.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

// A Qt shape item with the gobject mixin. The pen follows the line width,
// style and display scale, so lines keep their width on screen.
template <class QtBase>
class VXShapeItem : public QtBase, public VXGraphicsItemInfo
{
public:
    VXShapeItem();

    void setLineWidth(int width) override;
    void setLineStyle(const QString &style) override;
    void setScale(double scale) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

    // The new rectangle of a resize that the mouse moved to `point`.
    virtual QRectF resized(const QRectF &rect, const QPointF &point) const = 0;
    // Called when a press on the outline starts a resize.
    virtual void startResize(const QRectF &rect, const QPointF &point);
    // The Qt paint without its own selected-state frame, then the validity
    // mark and the selection frame.
    void paintShape(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget, bool ellipse);

    QPointF m_previousPoint;
    QPointF m_lastPoint;

private:
    void updatePen();
};

class gEllipse : public VXShapeItem<QGraphicsEllipseItem>
{
public:
    gEllipse() = default;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;

protected:
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
};

class gCircle : public gEllipse
{
public:
    gCircle() = default;
    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;

protected:
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
};

class gRect : public VXShapeItem<QGraphicsRectItem>
{
public:
    gRect();
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    QString measurementText(const double &pixelSizeX, const double &pixelSizeY) const override;
    // The fixed corner of the resize in progress.
    QPointF anchor() const { return m_anchor; }

protected:
    void startResize(const QRectF &rect, const QPointF &point) override;
    QRectF resized(const QRectF &rect, const QPointF &point) const override;

    QPointF m_anchor;
};

class gSquare : public gRect
{
public:
    gSquare() = default;

protected:
    QRectF resized(const QRectF &rect, const QPointF &point) const override;
};
