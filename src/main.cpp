#include "dconfig.h"
#include "mainwindow.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The server browser's web engine shares its GL contexts with the
    // widgets; this must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    const StartupGeometry geometry = readStartupGeometry(defaultAvailableArea(), availableScreenAreas());
    const QString templatePath = lastTemplatePath();

    MainWindow window;
    window.move(geometry.pos);
    window.resize(geometry.size);
    window.show();
    window.loadTemplateFile(templatePath, false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);

    // Decoded from the locale's encoding, so names with non-ASCII characters work.
    actOnStartupRequest(window, startupRequest(QCoreApplication::arguments()));

    return app.exec();
}
