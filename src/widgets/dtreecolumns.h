// Column widths shared by the name/value trees of the notebook and the viewer.
#pragma once

class QTreeView;

// Fits the first column (the names) to its contents, leaving the other
// columns a third of the view at least.
void fitNameColumn(QTreeView *view);
