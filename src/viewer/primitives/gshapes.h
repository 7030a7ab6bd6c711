// The outlined shapes: ellipse, circle, rectangle and square. The item's
// position is the shape's centre and its rectangle lies centred on it, as
// the gobject says; the Qt item tells its scene before its extent changes
// (a new rectangle or pen).
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QPen>

// A Qt shape item with the gobject mixin.
template <class QtBase>
class VXShapeItem : public QtBase, public VXGraphicsItemInfo
{
public:
    explicit VXShapeItem(TreeItem &node);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    QGraphicsItem *graphicsItem() override { return this; }

protected:
    void syncFromModel() override;
    // The Qt paint without its own selected-state frame, then the validity
    // mark and the selection frame.
    void paintShape(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget, bool ellipse);
};

class gEllipse : public VXShapeItem<QGraphicsEllipseItem>
{
public:
    explicit gEllipse(TreeItem &node);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
};

class gCircle : public gEllipse
{
public:
    using gEllipse::gEllipse;
};

class gRect : public VXShapeItem<QGraphicsRectItem>
{
public:
    explicit gRect(TreeItem &node);
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
};

class gSquare : public gRect
{
public:
    using gRect::gRect;
};
