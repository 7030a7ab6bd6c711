#include "dtreecolumns.h"

#include <QTreeView>

void fitNameColumn(QTreeView *view)
{
    view->resizeColumnToContents(0);
    // A hidden view has no width of its own yet.
    const int most = view->isVisible() ? view->viewport()->width() * 2 / 3 : 0;
    if (most > 0 && view->columnWidth(0) > most)
        view->setColumnWidth(0, most);
}
