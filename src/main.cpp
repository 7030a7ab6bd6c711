#include "dconfig.h"
#include "mainwindow.h"
#include "startup.h"
#include "viewerserverbrowser.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The server browser's web engine shares its GL contexts with the
    // widgets; this must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The program's viewers browse the image-database server in its web
    // engine; the notebook's library and its tests do without one.
    ViewerActions::setDefaultServerBrowser(viewerServerBrowser());

    const StartupGeometry geometry = readStartupGeometry(defaultAvailableArea(), availableScreenAreas());
    const QString templatePath = lastTemplatePath();

    MainWindow window;
    window.move(geometry.pos);
    window.resize(geometry.size);
    window.show();
    loadStartupTemplate(window, templatePath);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);

    // Decoded from the locale's encoding, so names with non-ASCII characters work.
    actOnStartupRequest(window, startupRequest(QCoreApplication::arguments()));

    return app.exec();
}
