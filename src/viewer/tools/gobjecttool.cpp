#include "gobjecttool.h"

bool isWithin(const TreeItem *ancestor, const TreeItem *node)
{
    for (const TreeItem *n = node; n; n = n->parent())
        if (n == ancestor)
            return true;
    return false;
}
