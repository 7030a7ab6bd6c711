/*
 * Opens the program's local help pages. openHelpPage refuses a path that is not an existing file,
 * then tries the desktop's URL handler, and only when that fails shows the page in a DHelpWindow.
 * That window is a direct child of the parent, reused while it is open and made anew otherwise.
 * The window's title follows the title of whichever page its browser has loaded.
 */
#include "dhelpwindow.h"

#include "dwindowkeys.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

DHelpWindow::DHelpWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("helpWindow"));
    // A closed window is deleted, so openHelpPage finds no child and makes a new window the next
    // time.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Help"));
    // Pages on the web go to the desktop; the local pages stay here.
    m_browser->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    // Runs after each page load, including links followed inside the browser. A page without a
    // title falls back to "Help".
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = m_browser->documentTitle();
        setWindowTitle(title.isEmpty() ? tr("Help") : title);
    });
    addCloseKeys(this);

    // Wide enough for the pages' full-width pictures (1000 pixels), within the screen.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Without any screen, a 1280×1024 area stands in, so the sizing below still yields a window.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    // On a 1920×1080 area this gives min(1100, 1728) = 1100 by 918. On 1024×768 it gives 921 by
    // 652.
    const QSize size(std::min(1100, area.width() * 9 / 10), area.height() * 85 / 100);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area));
}

void DHelpWindow::showPage(const QString &path)
{
    m_browser->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool openHelpPage(const QString &path, QWidget *parent)
{
    // A directory or a missing path gives false without opening any window.
    if (!QFileInfo(path).isFile())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    // Only a direct child is reused, so another window's nested help window is never taken. A null
    // parent always gets a new window.
    DHelpWindow *window = parent ? parent->findChild<DHelpWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new DHelpWindow(parent);
    window->showPage(path);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}
