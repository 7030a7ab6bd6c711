// The viewer's browser of the image-database server: the embedded web page
// dialog, which downloads the image the user picks (and its gobjects) into
// the download folder. Apart from the viewer so that only the programs that
// set it on a viewer link the web engine.
#pragma once

#include "vieweractions.h"

// For ViewerActions::setServerBrowser.
ViewerActions::ServerBrowser viewerServerBrowser();
