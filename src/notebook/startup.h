// What the entry point does before and after it builds the main window: the
// window's stored geometry, the template used last, and the last argument.
#pragma once

#include "templatepaths.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class MainWindow;

struct StartupGeometry {
    QPoint pos;
    QSize size;
};

// The window's size the first time, before any is stored: most of the
// available area (640 by 480 without one).
QSize firstStartSize(const QRect &available);

// "MainWindow/x", "y", "w", "h" of the user settings; missing values centre a
// window of firstStartSize in `available`. A stored size larger than the
// screens is cut to them. A stored position that lies off every screen is
// moved onto `available`.
StartupGeometry readStartupGeometry(const QRect &available, const QList<QRect> &screens);
// A stored size is cut to the area of all screens (a settings file may hold
// any number), and a position kept within a window's size of it.
void clampToScreens(StartupGeometry &geometry, const QRect &available, const QList<QRect> &screens);

// Loads the template used last into the window; when it cannot be read
// (after the window said so), the bundled default. True when a template was
// loaded.
bool loadStartupTemplate(MainWindow &window, const QString &lastPath);

// What the last command-line argument asks for.
struct StartupRequest {
    enum Kind { None, OpenImage, ImportServerSettings };
    Kind kind = None;
    QString path; // the image to open, or the file to import
};

// Only the last argument after the program name counts: "x.tif.qix" opens
// "x.tif" in the same folder; "*.orvanikconfig" imports server settings.
StartupRequest startupRequest(const QStringList &arguments);

// Acts on the request once the window is shown and has its template.
void actOnStartupRequest(MainWindow &window, const StartupRequest &request);
