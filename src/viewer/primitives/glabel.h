// A label gobject: its description drawn as text at its position, with an
// outline colour that contrasts with the text colour.
#pragma once

#include "vxgraphicsiteminfo.h"

#include <QGraphicsSimpleTextItem>

class gLabel : public QGraphicsSimpleTextItem, public VXGraphicsItemInfo
{
public:
    explicit gLabel(TreeItem &node);

    // The display scale, not QGraphicsItem's transformation.
    using VXGraphicsItemInfo::setScale;
    using VXGraphicsItemInfo::scale;

    // The outline colour drawn around text of the colour.
    static QColor outlineColor(const QColor &colour);

    QGraphicsItem *graphicsItem() override { return this; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

protected:
    void syncFromModel() override;
};
