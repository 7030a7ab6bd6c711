#include "startup.h"

#include "dconfig.h"
#include "mainwindow.h"
#include "networkconfig.h"
#include "sidecarname.h"
#include "usersettings.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// Without a screen to measure.
const QSize kFallbackSize(640, 480);
} // namespace

QSize firstStartSize(const QRect &available)
{
    // The tree, the thumbnail with its tags and the form side by side need
    // most of the screen; a small first window hides the file names.
    return available.isEmpty() ? kFallbackSize : available.size() * 0.85;
}

StartupGeometry readStartupGeometry(const QRect &available, const QList<QRect> &screens)
{
    const QSize firstSize = firstStartSize(available);
    const QPoint centred = centredWindowOrigin(available, firstSize);
    UserSettings settings;
    StartupGeometry g;
    g.pos = QPoint(settings.value(SettingsKey::WindowX, centred.x()).toInt(),
                   settings.value(SettingsKey::WindowY, centred.y()).toInt());
    g.size = QSize(settings.value(SettingsKey::WindowWidth, firstSize.width()).toInt(),
                   settings.value(SettingsKey::WindowHeight, firstSize.height()).toInt());
    clampToScreens(g, available, screens);
    g.pos = keepOnScreen(g.pos, g.size, screens, available);
    return g;
}

void clampToScreens(StartupGeometry &geometry, const QRect &available, const QList<QRect> &screens)
{
    QRect desktop = available;
    for (const QRect &screen : screens)
        desktop |= screen;
    if (desktop.isEmpty())
        return;
    // Neither larger than the screens nor placed so far off them that the
    // window's far edge is beyond what a coordinate holds.
    geometry.size = QSize(std::clamp(geometry.size.width(), 0, desktop.width()),
                          std::clamp(geometry.size.height(), 0, desktop.height()));
    geometry.pos = QPoint(std::clamp(geometry.pos.x(), desktop.left() - geometry.size.width(), desktop.right()),
                          std::clamp(geometry.pos.y(), desktop.top() - geometry.size.height(), desktop.bottom()));
}

bool loadStartupTemplate(MainWindow &window, const QString &lastPath)
{
    if (window.loadTemplateFile(lastPath, false))
        return true;
    // Without a form nothing can be shown or saved: the image the command
    // line names would not even open.
    const QString fallback = defaultTemplatePath();
    return QFileInfo(fallback) != QFileInfo(lastPath) && window.loadTemplateFile(fallback, false);
}

StartupRequest startupRequest(const QStringList &arguments)
{
    StartupRequest request;
    if (arguments.size() < 2)
        return request;
    const QString last = arguments.last();
    const QFileInfo info(last);
    const QString suffix = info.suffix().toLower();
    if (isSidecarPath(last)) {
        request.kind = StartupRequest::OpenImage;
        request.path = info.path() + QLatin1Char('/') + info.completeBaseName();
    } else if (suffix == QLatin1String("orvanikconfig")) {
        request.kind = StartupRequest::ImportServerSettings;
        request.path = last;
    }
    return request;
}

void actOnStartupRequest(MainWindow &window, const StartupRequest &request)
{
    switch (request.kind) {
    case StartupRequest::OpenImage:
        window.openImageFile(request.path);
        break;
    case StartupRequest::ImportServerSettings:
        // Writes the user settings only; the window's own record keeps its
        // values until it is loaded again.
        NetworkConfig::importServerConfig(request.path, &window);
        break;
    case StartupRequest::None:
        break;
    }
}
