// The viewer window's actions, menus and commands.
#include "tileviewer.h"

void TileViewer::createActions()
{
}

void TileViewer::createMenus()
{
}
