// What the gobject items need of the annotation layer that shows them. The
// layer implements it; items reach it through the parent object of their
// scene or through their owning-layer pointer.
#pragma once

class GobjectLayer
{
public:
    virtual ~GobjectLayer() = default;

    // Items off the shown page are painted too while this is set.
    virtual bool projectGraphicsToAllPages() const = 0;
};
