// What the gobject items and the tree model need of the annotation layer
// that shows them. The layer implements it; items reach it through the
// parent object of their scene or through their owning-layer pointer.
#pragma once

#include <QString>

class QGraphicsItem;

class GobjectLayer
{
public:
    virtual ~GobjectLayer() = default;

    // Items off the shown page are painted too while this is set.
    virtual bool projectGraphicsToAllPages() const = 0;
    // A new item of the kind, placed in the layer's scene; null for a type
    // that has no item. The tree node that receives it becomes its owner.
    virtual QGraphicsItem *createItem(const QString &type, bool makeCurrent) = 0;
    // The item that is being drawn from now on, with its kind name.
    virtual void setCurrentItem(QGraphicsItem *item, const QString &kind) = 0;
    virtual void showWarning(const QString &text, int milliseconds) = 0;
};
