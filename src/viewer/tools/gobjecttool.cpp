/*
 * Two helpers for the tools: an ancestry test that walks parent links, and deselecting the
 * gobjects not drawn on the page shown.
 */
#include "gobjecttool.h"

bool isWithin(const TreeItem *ancestor, const TreeItem *node)
{
    for (const TreeItem *n = node; n; n = n->parent())
        if (n == ancestor)
            return true;
    return false;
}

bool deselectOffPage(GobjectToolHost &host)
{
    bool changed = false;
    for (TreeItem *node : host.model().selectedItems())
        if (!host.isDrawnOnPage(node)) {
            node->setSelected(false);
            changed = true;
        }
    return changed;
}
