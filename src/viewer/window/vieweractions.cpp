/*
 * Builds the viewer's actions from one table, gives the option actions their stored checked
 * states, and puts the actions into menus on the window's bar. Each option slot reads its action's
 * new checked state, passes it to the view or the image manager, and stores it. The overlay
 * switches store their state, check their action and emit a signal. The file, clipboard and
 * printer exports all go through renderDisplayImage, which combines the visible image region, the
 * graphics layer and the visible scale bar into one picture.
 */
#include "vieweractions.h"
#include "viewerkeys.h"

#include "atomicsavefile.h"

#include "dcodecregistry.h"
#include "dconfig.h"
#include "dgraphicslayer.h"
#include "dhelpwindow.h"
#include "dtext_qt.h"
#include "notifywidget.h"
#include "ovsession.h"
#include "scalebar.h"
#include "scrollImageView.h"
#include "wvimagemanager.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>

#include <cmath>

namespace {

const QString kVersion = QStringLiteral("1.1.18");

// Warning notices stay up for 10000 ms, that is ten seconds.
constexpr int kWarningMs = 10000;

// A function-local static holds the process-wide browser. It starts empty, so openOrvanik warns
// until setDefaultServerBrowser is called.
ViewerActions::ServerBrowser &defaultServerBrowser()
{
    static ViewerActions::ServerBrowser browser;
    return browser;
}

} // namespace

void ViewerActions::setDefaultServerBrowser(ServerBrowser browser)
{
    // Each ViewerActions copies this value when it is constructed, so a later call changes only
    // viewers built after it.
    defaultServerBrowser() = std::move(browser);
}

ViewerActions::ViewerActions(const Parts &parts)
    : QObject(parts.window)
    , m_parts(parts)
    , m_browser(defaultServerBrowser())
{
    // The actions must exist before createMenus, because the menus add them by their index in
    // m_actions.
    createActions();
    createMenus();
}

ViewerActions::~ViewerActions() = default;

bool ViewerActions::storedFlag(const QString &key, bool fallback) const
{
    // The fallback applies only when the key is absent from the settings.
    return m_parts.settings->value(key, fallback).toBool();
}

void ViewerActions::warn(const QString &text)
{
    DNotificationWidget::showWarning(text, kWarningMs, m_parts.window);
}

void ViewerActions::createActions()
{
    // A null slot leaves the action unconnected, and an empty shortcut string means no shortcut.
    struct Spec {
        Action id;
        const char *text;
        const char *shortcut;
        void (ViewerActions::*slot)();
    };
    // Options start as stored, so they agree with what the view and the
    // image manager are given from the same keys; the actions without a
    // slot here are connected by the window.
    static const Spec specs[] = {
        {Open, QT_TR_NOOP("&Open..."), QT_TR_NOOP("Ctrl+O"), &ViewerActions::open},
        {OpenOrvanik, QT_TR_NOOP("&Open from Orvanik..."), "", &ViewerActions::openOrvanik},
        {ConfigDownload, QT_TR_NOOP("&Configure download path..."), "", &ViewerActions::configDownload},
        {SaveDisplay, QT_TR_NOOP("&Save Display..."), QT_TR_NOOP("Ctrl+D"), &ViewerActions::saveDisplay},
        {SaveDisplayClipboard, QT_TR_NOOP("&Save Display to clipboard"), "", &ViewerActions::saveDisplayClipboard},
        {PrintDisplay, QT_TR_NOOP("&Print Display..."), QT_TR_NOOP("Ctrl+P"), &ViewerActions::printDisplay},
        {Exit, QT_TR_NOOP("E&xit"), QT_TR_NOOP("Ctrl+Q"), nullptr},
        {Save, QT_TR_NOOP("&Save"), QT_TR_NOOP("Ctrl+S"), nullptr},
        {Reload, QT_TR_NOOP("&Reload"), QT_TR_NOOP("Ctrl+R"), nullptr},
        {ZoomIn, QT_TR_NOOP("Zoom &In (50%)"), QT_TR_NOOP("Ctrl++"), nullptr},
        {ZoomOut, QT_TR_NOOP("Zoom &Out (50%)"), QT_TR_NOOP("Ctrl+-"), nullptr},
        {NormalSize, QT_TR_NOOP("&Normal Size"), QT_TR_NOOP("Ctrl+N"), nullptr},
        {FitToWindow, QT_TR_NOOP("Fit to &Window"), QT_TR_NOOP("Ctrl+W"), nullptr},
        {FullScreen, QT_TR_NOOP("&Full screen"), QT_TR_NOOP("Ctrl+F"), nullptr},
        {FullVirtualScreen, QT_TR_NOOP("Full &virtual screen"), QT_TR_NOOP("Ctrl+V"), nullptr},
        {UseLargeCursors, QT_TR_NOOP("Use large cursors"), "", &ViewerActions::useLargeCursors},
        {UseSmoothZoom, QT_TR_NOOP("Use smooth zoom"), "", &ViewerActions::useSmoothZoom},
        {UseDynamicEnhancement, QT_TR_NOOP("Use dynamic enhancement (Only visible area)"), "",
         &ViewerActions::useDynamicEnhancement},
        {UseWheelToPan, QT_TR_NOOP("Use Scroll Wheel to pan"), "", &ViewerActions::useWheelToPan},
        {CenterSmallImages, QT_TR_NOOP("Center small images"), "", &ViewerActions::centerSmallImages},
        {Help, QT_TR_NOOP("&Help"), "", &ViewerActions::help},
        {About, QT_TR_NOOP("&About"), "", &ViewerActions::about},
        {Formats, QT_TR_NOOP("&Formats"), "", &ViewerActions::formats},
        {StartServer, QT_TR_NOOP("&Start server"), "", nullptr},
        {StopServer, QT_TR_NOOP("&Stop server"), "", nullptr},
        {DisconnectClient, QT_TR_NOOP("&Disconnect client"), "", nullptr},
        {Controls, QT_TR_NOOP("Controls"), "", nullptr},
        {RotateRight, QT_TR_NOOP("Rotate &Right"), "", nullptr},
        {Rotate180, QT_TR_NOOP("Rotate 180 deg"), "", nullptr},
        {RotateLeft, QT_TR_NOOP("Rotate &Left"), "", nullptr},
        {ProjectMaximum, QT_TR_NOOP("Project all planes by maximum intensity"), "", nullptr},
        {ProjectMinimum, QT_TR_NOOP("Project all planes by minimum intensity"), "", nullptr},
        {ScaleBar, QT_TR_NOOP("Scale bar"), "", &ViewerActions::trigShowScale},
        {MetadataBar, QT_TR_NOOP("Metadata bar"), "", &ViewerActions::trigShowMeta},
    };
    for (const Spec &spec : specs) {
        // QT_TR_NOOP only marks the text for translation, so tr() here does the lookup at run
        // time.
        auto *action = new QAction(tr(spec.text), this);
        // The first character is tested, so an empty string "" installs no shortcut.
        if (*spec.shortcut)
            action->setShortcut(QKeySequence(tr(spec.shortcut)));
        if (spec.slot)
            connect(action, &QAction::triggered, this, spec.slot);
        // The table's id, not its row position, picks the slot in m_actions.
        m_actions[spec.id] = action;
    }
    // The fallbacks here must match those in trigShowScale and trigShowMeta, or a first toggle
    // with no stored key would disagree with the check mark. Controls is checkable but always
    // starts unchecked and is not stored.
    const std::pair<Action, bool> options[] = {
        {UseLargeCursors, storedFlag(viewerkeys::UseLargeCursors, false)},
        {UseSmoothZoom, storedFlag(viewerkeys::UseSmoothZoom, false)},
        {UseDynamicEnhancement, storedFlag(viewerkeys::UseDynamicEnhancement, false)},
        {UseWheelToPan, storedFlag(viewerkeys::UseWheelToPan, false)},
        {CenterSmallImages, storedFlag(viewerkeys::CenterSmallImages, true)},
        {Controls, false},
        {ScaleBar, storedFlag(viewerkeys::ShowScaleBar, true)},
        {MetadataBar, storedFlag(viewerkeys::ShowMetadataBar, false)},
    };
    for (const auto &[id, checked] : options) {
        m_actions[id]->setCheckable(true);
        m_actions[id]->setChecked(checked);
    }
    // The stop and disconnect commands start disabled. Nothing in this file enables them.
    m_actions[StopServer]->setEnabled(false);
    m_actions[DisconnectClient]->setEnabled(false);
}

void ViewerActions::createMenus()
{
    // In an entry list, a negative number adds a separator and any other number adds m_actions at
    // that index. Actions left out of every list, such as Open, Exit and Controls, end up on no
    // menu.
    const auto menu = [this](const QString &title, std::initializer_list<int> entries) {
        auto *m = new QMenu(title, m_parts.window);
        for (int a : entries) {
            if (a < 0)
                m->addSeparator();
            else
                m->addAction(m_actions[a]);
        }
        // Each menu is parented to the window, so the window, not this object, deletes it.
        return m;
    };
    constexpr int separator = -1;
    m_menus[FileMenu] =
        menu(tr("&File"), {SaveDisplay, SaveDisplayClipboard, PrintDisplay, separator, Save, Reload});
    m_menus[ViewMenu] = menu(tr("&View"), {ZoomIn, ZoomOut, NormalSize, separator, FitToWindow, separator,
                                           UseLargeCursors, UseWheelToPan, UseSmoothZoom, UseDynamicEnhancement,
                                           CenterSmallImages, separator, FullScreen, FullVirtualScreen});
    m_menus[ModifyMenu] =
        menu(tr("&Modify"), {RotateRight, RotateLeft, Rotate180, separator, ProjectMaximum, ProjectMinimum});
    m_menus[ServerMenu] = menu(tr("&Server"), {StartServer, StopServer, separator, DisconnectClient});
    m_menus[WindowMenu] = menu(tr("&Window"), {MetadataBar, ScaleBar});
    m_menus[HelpMenu] = menu(tr("&Help"), {Help, Formats, separator, About});
    // The Server menu stays off the bar: the link server is started by its slot only.
    for (Menu m : {FileMenu, ViewMenu, ModifyMenu, WindowMenu, HelpMenu})
        m_parts.window->menuBar()->addMenu(m_menus[m]);
}

// This uses the check marks set from the settings in createActions. The view and manager therefore
// get the same values the actions show.
void ViewerActions::applyStoredOptions()
{
    DScrollImageView *view = m_parts.view;
    WVImageManager &manager = *m_parts.manager;
    view->setUseLargeCursors(m_actions[UseLargeCursors]->isChecked());
    manager.smoothZoom = m_actions[UseSmoothZoom]->isChecked();
    manager.dynamicEnhancement = m_actions[UseDynamicEnhancement]->isChecked();
    // As in useDynamicEnhancement, the histograms are recomputed first, then the lookup tables are
    // updated, then the screen is redrawn.
    manager.computeHistograms(0, 0, 0, 0, manager.zoomLevel);
    manager.updateLuts();
    view->setWheelToPan(m_actions[UseWheelToPan]->isChecked());
    view->setCenterSmallImages(m_actions[CenterSmallImages]->isChecked());
    view->onUpdateScreen();
}

// ---- display options ----

void ViewerActions::useLargeCursors()
{
    // When the triggered signal arrives, a checkable action has already flipped its check, so
    // isChecked gives the new value.
    const bool on = m_actions[UseLargeCursors]->isChecked();
    m_parts.view->setUseLargeCursors(on);
    m_parts.settings->setValue(viewerkeys::UseLargeCursors, on);
}

void ViewerActions::useWheelToPan()
{
    const bool on = m_actions[UseWheelToPan]->isChecked();
    m_parts.view->setWheelToPan(on);
    m_parts.settings->setValue(viewerkeys::UseWheelToPan, on);
}

void ViewerActions::useSmoothZoom()
{
    const bool on = m_actions[UseSmoothZoom]->isChecked();
    m_parts.manager->smoothZoom = on;
    m_parts.view->onUpdateScreen();
    m_parts.settings->setValue(viewerkeys::UseSmoothZoom, on);
    // The signal fires after the manager, the screen and the settings are updated.
    emit smoothZoomSwitched(on);
}

void ViewerActions::useDynamicEnhancement()
{
    const bool on = m_actions[UseDynamicEnhancement]->isChecked();
    WVImageManager &manager = *m_parts.manager;
    manager.dynamicEnhancement = on;
    manager.computeHistograms(0, 0, 0, 0, manager.zoomLevel);
    manager.updateLuts();
    m_parts.view->onUpdateScreen();
    m_parts.settings->setValue(viewerkeys::UseDynamicEnhancement, on);
    emit dynamicEnhancementSwitched(on);
}

void ViewerActions::centerSmallImages()
{
    const bool on = m_actions[CenterSmallImages]->isChecked();
    // The view repaints only when its flag changes.
    m_parts.view->setCenterSmallImages(on);
    m_parts.settings->setValue(viewerkeys::CenterSmallImages, on);
}

void ViewerActions::trigSmoothZoom()
{
    // setChecked emits toggled but not triggered, so the slot is called directly. Otherwise the
    // new state would not be applied or stored.
    m_actions[UseSmoothZoom]->setChecked(!m_actions[UseSmoothZoom]->isChecked());
    useSmoothZoom();
}

void ViewerActions::trigDynamicEnhancement()
{
    m_actions[UseDynamicEnhancement]->setChecked(!m_actions[UseDynamicEnhancement]->isChecked());
    useDynamicEnhancement();
}

// ---- overlay switches ----

void ViewerActions::trigShowScale()
{
    // The toggle is read from the stored value, not the action. When the ScaleBar action fires,
    // its check has already flipped, say to false, while the stored value is still true. Negating
    // the stored value gives false, which matches the check.
    showScaleBar(!storedFlag(viewerkeys::ShowScaleBar, true));
}

void ViewerActions::trigShowMeta()
{
    showMetadataBar(!storedFlag(viewerkeys::ShowMetadataBar, false));
}

void ViewerActions::showScaleBar(bool on)
{
    m_parts.settings->setValue(viewerkeys::ShowScaleBar, on);
    // This keeps the check mark in step when showScaleBar is called directly rather than through
    // the action.
    m_actions[ScaleBar]->setChecked(on);
    emit scaleBarSwitched(on);
}

void ViewerActions::showMetadataBar(bool on)
{
    m_parts.settings->setValue(viewerkeys::ShowMetadataBar, on);
    m_actions[MetadataBar]->setChecked(on);
    emit metadataBarSwitched(on);
}

// ---- files ----

void ViewerActions::open()
{
    DConfig *settings = m_parts.settings;
    const QString file = QFileDialog::getOpenFileName(m_parts.window, tr("Open File"),
                                                      settings->getPath(viewerkeys::ImagePath),
                                                      WVImageManager::fileDialogFilter());
    // An empty name means the dialog was cancelled, and nothing is opened or stored.
    if (file.isEmpty())
        return;
    emit openRequested(file);
    // The chosen file becomes the starting point of the next open dialog and the suggested save
    // name.
    settings->setPath(viewerkeys::ImagePath, file);
}

void ViewerActions::openOrvanik()
{
    // With no browser, set either as the default or per instance, the command only warns.
    if (!m_browser) {
        warn(tr("This program has no browser for the image-database server."));
        return;
    }
    DConfig *settings = m_parts.settings;
    // Not the store's path getter: without the key it answers the working folder.
    const std::optional<Browsed> browsed =
        m_browser(settings->value(viewerkeys::DownloadPath).toString().trimmed(), m_session);
    // An empty optional means the user cancelled, so nothing is stored or opened.
    if (!browsed)
        return;
    // An empty folder leaves the stored download path unchanged.
    if (!browsed->downloadFolder.isEmpty())
        settings->setPath(viewerkeys::DownloadPath, browsed->downloadFolder);
    emit downloadOpened(browsed->files);
}

void ViewerActions::configDownload()
{
    DConfig *settings = m_parts.settings;
    // Not the store's path getter: without the key it answers the working
    // folder, often home, which Enter would take.
    const QString folder = QFileDialog::getExistingDirectory(
        m_parts.window, tr("Open Directory"),
        OVSession::folderToOffer(settings->value(viewerkeys::DownloadPath).toString()), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    QString why;
    // configuredFolder returns empty when it refuses the folder and writes the reason into why.
    // folderRefusal then turns that reason into the notice.
    if (OVSession::configuredFolder(folder, &why).isEmpty()) {
        warn(OVSession::folderRefusal(why));
        return;
    }
    settings->setPath(viewerkeys::DownloadPath, folder);
}

// ---- export ----

QImage ViewerActions::renderDisplayImage()
{
    DScrollImageView *view = m_parts.view;
    // Without a view the result is a null image. printDisplayOn checks for this, but the clipboard
    // export passes it on as is.
    if (!view)
        return QImage();
    WVImageManager &manager = *m_parts.manager;
    const QRect visible = view->visibleRect().toRect();
    // The output is exactly as large as the visible part of the image. A null image, for example
    // from an allocation failure, is returned at once.
    QImage result(visible.size(), QImage::Format_RGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::black);
    QPainter painter(&result);
    if (!visible.isEmpty()) {
        // The manager renders the inclusive pixel range from left to right and top to bottom. Only
        // the top-left rectangle of the visible size is copied, at the result's origin.
        const QImage &rendered = manager.render(unsigned(visible.left()), unsigned(visible.top()),
                                                unsigned(visible.right()), unsigned(visible.bottom()));
        painter.drawImage(QRect(QPoint(), visible.size()), rendered, QRect(QPoint(), visible.size()));
    }
    // The scale is 2 to the power zoomLevel: level 1 gives 2, level -2 gives 0.25.
    const double scale = std::ldexp(1.0, manager.zoomLevel);
    // Layer coordinates are multiplied by the scale and then shifted by minus the scroll position,
    // so the scroll position lands at the result's origin.
    painter.setTransform(QTransform::fromTranslate(-view->scrollPosition().x(), -view->scrollPosition().y()));
    painter.scale(scale, scale);
    // The layer as the view paints it, over the view's visible rectangle.
    if (DGraphicsLayer *layer = view->graphicsLayer())
        layer->paint(&painter, QRegion(visible));
    // Only a bar that is currently shown is drawn, matching what the screen shows.
    if (DScaleBar *bar = m_parts.scaleBar; bar && bar->isVisible()) {
        // The bar sits over the canvas; the image starts at the centring offset.
        const QPoint onCanvas = view->canvas()->mapFrom(m_parts.window, bar->pos()) - view->centringOffset();
        // setTransform replaces the zoomed transform, so the bar is drawn unscaled at its
        // on-screen offset.
        painter.setTransform(QTransform::fromTranslate(onCanvas.x(), onCanvas.y()));
        bar->drawBar(&painter);
    }
    return result;
}

QString ViewerActions::saveDisplayImage(QString fileName)
{
    // The test ignores case: "Shot.PNG" is kept as it is, while "shot" becomes "shot.png".
    if (!fileName.toLower().endsWith(QLatin1String(".png")))
        fileName += QStringLiteral(".png");
    // Encoded first, then written whole: a disk filling up says so, and an
    // older picture of the name stays as it was.
    QByteArray png;
    QBuffer buffer(&png);
    // Both a failure to open the buffer and a failure to encode give the same notice, and no file
    // is touched.
    if (!buffer.open(QIODevice::WriteOnly) || !renderDisplayImage().save(&buffer, "PNG")) {
        warn(tr("Cannot save the display image %1.").arg(fileName).toHtmlEscaped());
        return QString();
    }
    // saveFileWhole returns an empty string on success, or otherwise the reason for the failure.
    if (const QString reason = saveFileWhole(fileName, png); !reason.isEmpty()) {
        warn(tr("Cannot save the display image %1: %2").arg(fileName, reason).toHtmlEscaped());
        return QString();
    }
    return fileName;
}

void ViewerActions::saveDisplay()
{
    // The suggestion is the last opened image path with ".display.png" appended.
    const QString suggested = m_parts.settings->getPath(viewerkeys::ImagePath) + QStringLiteral(".display.png");
    const QString fileName = QFileDialog::getSaveFileName(nullptr, tr("Save Display Image"), suggested,
                                                          QStringLiteral("Portable Network Graphics (*.png)"));
    if (!fileName.isEmpty())
        saveDisplayImage(fileName);
}

void ViewerActions::saveDisplayClipboard()
{
    QApplication::clipboard()->setImage(renderDisplayImage());
}

void ViewerActions::printDisplay()
{
    // The printer is a member, so settings chosen in the dialog carry over to the next print.
    QPrintDialog dialog(&m_printer, m_parts.window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printDisplayOn(&m_printer);
}

void ViewerActions::printDisplayOn(QPrinter *printer)
{
    const QImage display = renderDisplayImage();
    QPainter painter;
    // An image that cannot be rendered, or a printer the painter cannot start on, ends the call
    // silently.
    if (display.isNull() || !painter.begin(printer))
        return;
    painter.save();
    const QRectF page = printer->pageRect(QPrinter::DevicePixel);
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    // The image is scaled by the smaller of the two ratios so that it fits the page. For example,
    // a page of 4000x3000 and an image of 800x400 give min(5, 7.5) = 5, so the image is printed at
    // 4000x2000.
    const double s = std::min(double(page.width()) / display.width(), double(page.height()) / display.height());
    // The origin moves to the page centre, the scale is applied, and then half the image size is
    // subtracted, which centres the image on that point.
    painter.translate(paper.x() + int(page.width()) / 2, paper.y() + int(page.height()) / 2);
    painter.scale(s, s);
    painter.translate(-display.width() / 2, -display.height() / 2);
    painter.drawImage(0, 0, display);
    painter.restore();
    painter.end();
}

// ---- boxes ----

void ViewerActions::help()
{
    // The help page is looked up under the application's directory. Failing to open it only
    // produces a warning.
    const QString page = applicationDirectory() + QStringLiteral("/doc/graphical_annotations.html");
    if (!openHelpPage(page, m_parts.window))
        warn(tr("Cannot find the help page %1.").arg(page));
}

void ViewerActions::about()
{
    QMessageBox::about(m_parts.window, tr("About Vistrel"),
                       tr("<b>Vistrel</b><br />ver: <b>%1</b><br />"
                          "The image viewer of Quillary, for microscopy images and their annotations.")
                           .arg(kVersion));
}

void ViewerActions::formats()
{
    // A local registry is built for this box alone, and its HTML list is converted from library
    // text.
    const DCodecRegistry registry;
    QMessageBox::about(nullptr, tr("Formats supported in Vistrel"),
                       QStringLiteral("<h3>Vistrel supported formats:</h3>") +
                           fromLibraryText(registry.formatsHtml()));
}
