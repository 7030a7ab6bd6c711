// What the gobject items need of the annotation layer that shows them. The
// layer implements it; items reach it through the parent object of their
// scene or through their owning-layer pointer.
#pragma once

#include <QString>

class QGraphicsItem;

class GobjectLayer
{
public:
    virtual ~GobjectLayer() = default;

    // Items off the shown page are painted too while this is set.
    virtual bool projectGraphicsToAllPages() const = 0;
    // The polyline item is being drawn from now on (a double click, the
    // property dialog, or a press on a polyline without vertices).
    virtual void drawingStarted(QGraphicsItem *item) = 0;
    virtual void showWarning(const QString &text, int milliseconds) = 0;
};
