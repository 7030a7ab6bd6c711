// The viewer window's actions and menus, the stored display options,
// rotation and projection, the export of what the view shows (PNG file,
// clipboard, printer) and the help, format list and about boxes.
#include "tileviewer.h"
#include "tileviewer_keys.h"

#include "dcodecregistry.h"
#include "dconfig.h"
#include "dgraphicslayer.h"
#include "dhelpwindow.h"
#include "ovwebaccessdialog.h"
#include "scalebar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QScopeGuard>

#include <cmath>

namespace {

const QString kUseLargeCursors = QStringLiteral("UseLargeCursors");
const QString kUseWheelToPan = QStringLiteral("UseWheelToPan");
const QString kUseSmoothZoom = QStringLiteral("UseSmoothZoom");
const QString kUseDynamicEnhancement = QStringLiteral("UseDynamicEnhancement");
const QString kCenterSmallImages = QStringLiteral("CenterSmallImages");
const QString kShowMetadataBar = QStringLiteral("ShowMetadataBar");
const QString kImagePath = QStringLiteral("ImagePath");
const QString kVersion = QStringLiteral("1.1.18");

// The wait cursor until the returned guard goes.
[[nodiscard]] auto waitCursor()
{
    // Override cursors stack in Qt, so each set here is paired with one restore in the guard.
    // [[nodiscard]] matters because a discarded guard would be destroyed at once and restore the
    // cursor immediately.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QApplication::restoreOverrideCursor(); });
}

} // namespace

// The slot may be a TileViewer member or a QWidget member such as close, because connect takes it
// as it is. The action is parented to the window, which owns and deletes it. An empty shortcut
// leaves the action without one.
template <typename Slot>
QAction *TileViewer::newAction(const QString &text, const QString &shortcut, Slot slot)
{
    auto *action = new QAction(text, this);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// setChecked runs after connect but emits toggled, not triggered, so the initial state does not
// run the slot. Only a click or a trigger runs it.
QAction *TileViewer::newOption(const QString &text, void (TileViewer::*slot)(), bool checked)
{
    QAction *action = newAction(text, QString(), slot);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// The fallback is returned when the key has never been stored. A first run therefore starts with
// the default given at each call, for example true for centring small images and for the scale
// bar.
bool TileViewer::storedFlag(const QString &key, bool fallback) const
{
    return m_settings->value(key, fallback).toBool();
}

// Must run before createMenus. The menu builder treats a null entry as a separator, so an action
// not yet created there would quietly become a separator.
void TileViewer::createActions()
{
    using Self = TileViewer;
    m_openAction = newAction(tr("&Open..."), tr("Ctrl+O"), &Self::open);
    m_openOrvanikAction = newAction(tr("&Open from Orvanik..."), QString(), &Self::openOrvanik);
    m_configDownloadAction = newAction(tr("&Configure download path..."), QString(), &Self::configDownload);
    m_saveDisplayAction = newAction(tr("&Save Display..."), tr("Ctrl+D"), &Self::saveDisplay);
    m_saveDisplayClipboardAction = newAction(tr("&Save Display to clipboard"), QString(), &Self::saveDisplayClipboard);
    m_printDisplayAction = newAction(tr("&Print Display..."), tr("Ctrl+P"), &Self::printDisplay);
    m_exitAction = newAction(tr("E&xit"), tr("Ctrl+Q"), &QWidget::close);
    m_saveAction = newAction(tr("&Save"), tr("Ctrl+S"), &Self::onSaveBtnClicked);
    m_reloadAction = newAction(tr("&Reload"), tr("Ctrl+R"), &Self::onReloadBtnClicked);
    m_zoomInAction = newAction(tr("Zoom &In (50%)"), tr("Ctrl++"), qOverload<>(&Self::zoomIn));
    m_zoomOutAction = newAction(tr("Zoom &Out (50%)"), tr("Ctrl+-"), qOverload<>(&Self::zoomOut));
    m_normalSizeAction = newAction(tr("&Normal Size"), tr("Ctrl+N"), &Self::normalSize);
    m_fitToWindowAction = newAction(tr("Fit to &Window"), tr("Ctrl+W"), &Self::fitToWindow);
    m_fullScreenAction = newAction(tr("&Full screen"), tr("Ctrl+F"), &Self::fullScreen);
    m_fullVirtualScreenAction = newAction(tr("Full &virtual screen"), tr("Ctrl+V"), &Self::fullVirtualScreen);
    // The options start as stored, so they agree with what the view and
    // the image manager are given from the same keys.
    m_useLargeCursorsAction =
        newOption(tr("Use large cursors"), &Self::useLargeCursors, storedFlag(kUseLargeCursors, false));
    m_useSmoothZoomAction = newOption(tr("Use smooth zoom"), &Self::useSmoothZoom, storedFlag(kUseSmoothZoom, false));
    m_useDynamicEnhancementAction =
        newOption(tr("Use dynamic enhancement (Only visible area)"), &Self::useDynamicEnhancement,
                  storedFlag(kUseDynamicEnhancement, false));
    m_useWheelToPanAction =
        newOption(tr("Use Scroll Wheel to pan"), &Self::useWheelToPan, storedFlag(kUseWheelToPan, false));
    m_centerSmallImagesAction =
        newOption(tr("Center small images"), &Self::centerSmallImages, storedFlag(kCenterSmallImages, true));
    m_helpAction = newAction(tr("&Help"), QString(), &Self::help);
    m_aboutAction = newAction(tr("&About"), QString(), &Self::about);
    m_formatsAction = newAction(tr("&Formats"), QString(), &Self::formats);
    m_startServerAction = newAction(tr("&Start server"), QString(), &Self::serverStart);
    m_stopServerAction = newAction(tr("&Stop server"), QString(), &Self::serverStop);
    // Stop and disconnect start disabled. serverStart, serverStop and the client connect and
    // disconnect handlers switch them as the server state changes.
    m_stopServerAction->setEnabled(false);
    m_disconnectClientAction = newAction(tr("&Disconnect client"), QString(), &Self::serverDisconnect);
    m_disconnectClientAction->setEnabled(false);
    // Not stored, so the controls option always starts unchecked.
    m_showControlsAction = newOption(tr("Controls"), &Self::showControls, false);
    m_rotateRightAction = newAction(tr("Rotate &Right"), QString(), &Self::onRotate90);
    m_rotate180Action = newAction(tr("Rotate 180 deg"), QString(), &Self::onRotate180);
    m_rotateLeftAction = newAction(tr("Rotate &Left"), QString(), &Self::onRotate270);
    m_projectMaxAction = newAction(tr("Project all planes by maximum intesity"), QString(), &Self::onProjectMax);
    m_projectMinAction = newAction(tr("Project all planes by minimum intesity"), QString(), &Self::onProjectMin);
    m_scaleBarAction = newOption(tr("Scale bar"), &Self::trigShowScale, storedFlag(viewerkeys::ShowScaleBar, true));
    m_metadataBarAction = newOption(tr("Metadata bar"), &Self::trigShowMeta, storedFlag(kShowMetadataBar, false));
}

void TileViewer::createMenus()
{
    // Entries are added in list order. A nullptr entry becomes a separator, which is how the lists
    // below group their items.
    const auto menu = [this](const QString &title, const QList<QAction *> &entries) {
        auto *m = new QMenu(title, this);
        for (QAction *a : entries) {
            if (a)
                m->addAction(a);
            else
                m->addSeparator();
        }
        return m;
    };
    m_fileMenu = menu(tr("&File"), {m_saveDisplayAction, m_saveDisplayClipboardAction, m_printDisplayAction, nullptr,
                                    m_saveAction, m_reloadAction});
    m_viewMenu = menu(tr("&View"), {m_zoomInAction, m_zoomOutAction, m_normalSizeAction, nullptr, m_fitToWindowAction,
                                    nullptr, m_useLargeCursorsAction, m_useWheelToPanAction, m_useSmoothZoomAction,
                                    m_useDynamicEnhancementAction, m_centerSmallImagesAction, nullptr,
                                    m_fullScreenAction, m_fullVirtualScreenAction});
    m_modifyMenu = menu(tr("&Modify"), {m_rotateRightAction, m_rotateLeftAction, m_rotate180Action, nullptr,
                                        m_projectMaxAction, m_projectMinAction});
    m_serverMenu = menu(tr("&Server"), {m_startServerAction, m_stopServerAction, nullptr, m_disconnectClientAction});
    m_windowMenu = menu(tr("&Window"), {m_metadataBarAction, m_scaleBarAction});
    m_helpMenu = menu(tr("&Help"), {m_helpAction, m_formatsAction, nullptr, m_aboutAction});
    // The Server menu stays off the bar: the link server is started by its slot only.
    for (QMenu *m : {m_fileMenu, m_viewMenu, m_modifyMenu, m_windowMenu, m_helpMenu})
        menuBar()->addMenu(m);
}

// ---- files ----

void TileViewer::open()
{
    // The dialog opens at the last stored image path. That path is updated only after a file was
    // chosen and handed to loadImage, so cancelling leaves it as it was.
    const QString file = QFileDialog::getOpenFileName(this, tr("Open File"), m_settings->getPath(kImagePath),
                                                      WVImageManager::fileDialogFilter());
    if (file.isEmpty())
        return;
    loadImage(file, -1);
    m_settings->setPath(kImagePath, file);
}

void TileViewer::openOrvanik()
{
    // The dialog is local and runs modally, and nothing changes unless it is accepted. The chosen
    // download folder is stored before loading, so later dialogs and received files use it.
    // cancelOperation stops any running work before the new load.
    OVWebAccessDialog dialog;
    dialog.setPath(m_settings->getPath(viewerkeys::DownloadPath));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_settings->setPath(viewerkeys::DownloadPath, dialog.downloadPath());
    cancelOperation();
    loadDownload({dialog.imageFileName(), dialog.gobFileName()}, -1);
}

void TileViewer::configDownload()
{
    // Cancelling returns an empty string, which leaves the stored folder unchanged.
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Directory"),
                                                             m_settings->getPath(viewerkeys::DownloadPath),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        m_settings->setPath(viewerkeys::DownloadPath, folder);
}

// ---- zoom ----

void TileViewer::zoomIn()
{
    // The first argument is +1 to zoom in, -1 to zoom out and 0 for normal size, all with false.
    // fitToWindow instead passes a computed level with true.
    changeZoom(1, false);
}

void TileViewer::zoomIn(QPointF center)
{
    changeZoom(1, false, center);
}

void TileViewer::zoomOut()
{
    changeZoom(-1, false);
}

void TileViewer::zoomOut(QPointF center)
{
    changeZoom(-1, false, center);
}

void TileViewer::normalSize()
{
    changeZoom(0, false);
}

void TileViewer::fitToWindow()
{
    // The manager computes the level to fit the canvas area, not the whole window. This is the
    // only call here that passes true.
    changeZoom(m_manager.fitZoomLevel(m_view->canvasRect().size()), true);
}

// ---- display options ----

void TileViewer::useLargeCursors()
{
    // Each option slot reads the action's already toggled state and applies it. It then stores the
    // state under the key createActions read it from, so the next start matches.
    const bool on = m_useLargeCursorsAction->isChecked();
    m_view->setUseLargeCursors(on);
    m_settings->setValue(kUseLargeCursors, on);
}

void TileViewer::useWheelToPan()
{
    const bool on = m_useWheelToPanAction->isChecked();
    m_view->setWheelToPan(on);
    m_settings->setValue(kUseWheelToPan, on);
}

void TileViewer::useSmoothZoom()
{
    const bool on = m_useSmoothZoomAction->isChecked();
    m_manager.smoothZoom = on;
    // The view repaints after the manager's flag is set. The peer is told last, so its own control
    // stays in step.
    m_view->onUpdateScreen();
    m_settings->setValue(kUseSmoothZoom, on);
    m_parser->sendShowSmoothZoom(on);
}

void TileViewer::useDynamicEnhancement()
{
    const bool on = m_useDynamicEnhancementAction->isChecked();
    m_manager.dynamicEnhancement = on;
    // Histograms are recomputed before the lookup tables are updated, and both happen before the
    // repaint.
    m_manager.computeHistograms(0, 0, 0, 0, m_manager.zoomLevel);
    m_manager.updateLuts();
    m_view->onUpdateScreen();
    m_settings->setValue(kUseDynamicEnhancement, on);
    m_parser->sendShowDynEnhance(on);
}

void TileViewer::centerSmallImages()
{
    const bool on = m_centerSmallImagesAction->isChecked();
    // The view repaints only when its flag changes.
    m_view->setCenterSmallImages(on);
    m_settings->setValue(kCenterSmallImages, on);
}

void TileViewer::trigSmoothZoom()
{
    // setChecked does not emit triggered, so the check is flipped and then the slot is called
    // directly. The link client's toggle messages reach these two methods.
    m_useSmoothZoomAction->setChecked(!m_useSmoothZoomAction->isChecked());
    useSmoothZoom();
}

void TileViewer::trigDynamicEnhancement()
{
    m_useDynamicEnhancementAction->setChecked(!m_useDynamicEnhancementAction->isChecked());
    useDynamicEnhancement();
}

// ---- overlay switches ----

void TileViewer::trigShowScale()
{
    // Toggles the stored value rather than reading the action, so a menu click and a call from
    // elsewhere flip the same switch. The check is then set to match. Example: stored true gives
    // on = false, which is stored and hides the bar. Nothing is stored while there is no scale
    // bar.
    if (!m_scaleBar)
        return;
    const bool on = !storedFlag(viewerkeys::ShowScaleBar, true);
    m_settings->setValue(viewerkeys::ShowScaleBar, on);
    m_scaleBarAction->setChecked(on);
    placeScaleBar(on);
}

void TileViewer::trigShowMeta()
{
    if (!m_metadataBar)
        return;
    // Follows the scale bar pattern, but with false as the default, so a first toggle turns the
    // bar on.
    const bool on = !storedFlag(kShowMetadataBar, false);
    m_settings->setValue(kShowMetadataBar, on);
    m_metadataBarAction->setChecked(on);
    // Shown and placed, or hidden, by the stored switch.
    refreshMetadataBar();
}

// ---- rotation and projection ----

void TileViewer::onRotate90()
{
    onRotate(90);
}

void TileViewer::onRotate180()
{
    onRotate(180);
}

void TileViewer::onRotate270()
{
    // Left rotation is passed as -90 degrees, not 270.
    onRotate(-90);
}

// The view is laid out again only when the level-0 image size changes, and it keeps the visible
// centre. Example: rotating a 4000×3000 image by 90 gives 3000×4000, so the view is resized. A 180
// turn keeps 4000×3000, so layout and scroll stay as they were. The new size is recorded in either
// case.
void TileViewer::layOutShownImage()
{
    const DImage &image = m_manager.pyramid.imageAt(0);
    const int width = int(image.width()), height = int(image.height());
    if (width != m_laidOutWidth || height != m_laidOutHeight)
        m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_view->visibleCenter());
    m_laidOutWidth = width;
    m_laidOutHeight = height;
}

void TileViewer::onRotate(double deg)
{
    {
        // The inner block ends the wait cursor before the thumbnail is sent and the display
        // refreshed.
        const auto wait = waitCursor();
        m_manager.rotate(deg);
        layOutShownImage();
    }
    m_parser->sendThumbnailChanged(m_manager.thumbnail(m_peerThumbSize));
    refreshDisplay();
}

void TileViewer::onProjectMax()
{
    projectPlanes(true);
}

void TileViewer::onProjectMin()
{
    projectPlanes(false);
}

void TileViewer::projectPlanes(bool maximum)
{
    // Any running operation is cancelled first. operationStart and operationStop bracket only the
    // projection and layout work.
    cancelOperation();
    operationStart();
    {
        const auto wait = waitCursor();
        if (maximum)
            m_manager.projectMaximum();
        else
            m_manager.projectMinimum();
        // The projection has the file's layout, not that of a rotated page.
        layOutShownImage();
    }
    operationStop();
    m_parser->sendThumbnailChanged(m_manager.thumbnail(m_peerThumbSize));
    refreshDisplay();
}

// ---- export ----

void TileViewer::paintGraphicsLayer(QPainter *painter)
{
    if (DGraphicsLayer *layer = m_view->graphicsLayer())
        layer->paint(painter, QRegion(m_view->visibleRect().toRect()));
}

// Renders the visible part at screen size in three layers. First comes a black RGB32 image the
// size of the visible rect, then the manager's pixels for that rect, then the graphics layer and
// the scale bar. Returns a null image when there is no view or the image cannot be made, for
// example for an empty visible rect.
QImage TileViewer::renderDisplayImage()
{
    if (!m_view)
        return QImage();
    const QRect visible = m_view->visibleRect().toRect();
    QImage result(visible.size(), QImage::Format_RGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::black);
    QPainter painter(&result);
    if (!visible.isEmpty()) {
        const QImage &rendered = m_manager.render(unsigned(visible.left()), unsigned(visible.top()),
                                                  unsigned(visible.right()), unsigned(visible.bottom()));
        painter.drawImage(QRect(QPoint(), visible.size()), rendered, QRect(QPoint(), visible.size()));
    }
    // The layer is painted in image coordinates. Translating by the scroll position and scaling by
    // 2^zoomLevel maps them onto this image; for example, zoomLevel -2 gives 0.25 and 1 gives 2.
    const double scale = std::ldexp(1.0, m_manager.zoomLevel);
    painter.setTransform(QTransform::fromTranslate(-m_view->scrollPosition().x(), -m_view->scrollPosition().y()));
    painter.scale(scale, scale);
    paintGraphicsLayer(&painter);
    if (m_scaleBar && m_scaleBar->isVisible()) {
        // The bar sits over the canvas; the image starts at the centring offset.
        const QPoint onCanvas = m_view->canvas()->mapFrom(this, m_scaleBar->pos()) - m_view->centringOffset();
        // setTransform replaces the current transform rather than combining with it, so the bar is
        // drawn at canvas scale, without the zoom.
        painter.setTransform(QTransform::fromTranslate(onCanvas.x(), onCanvas.y()));
        m_scaleBar->drawBar(&painter);
    }
    return result;
}

QString TileViewer::saveDisplayImage(QString fileName)
{
    // The extension check ignores case: "shot" becomes "shot.png" and "Shot.PNG" is kept. Returns
    // the name actually written, or an empty string after reporting a failure. A null render also
    // fails the save.
    if (!fileName.toLower().endsWith(QLatin1String(".png")))
        fileName += QStringLiteral(".png");
    if (!renderDisplayImage().save(fileName, "PNG")) {
        operationMessage(1, tr("Cannot save the display image %1.").arg(fileName));
        return QString();
    }
    return fileName;
}

void TileViewer::saveDisplay()
{
    // The suggestion is the last image path plus a suffix, for example "/data/a.tif.display.png".
    const QString suggested = m_settings->getPath(kImagePath) + QStringLiteral(".display.png");
    const QString fileName = QFileDialog::getSaveFileName(nullptr, tr("Save Display Image"), suggested,
                                                          QStringLiteral("Portable Network Graphics (*.png)"));
    if (!fileName.isEmpty())
        saveDisplayImage(fileName);
}

void TileViewer::saveDisplayClipboard()
{
    QApplication::clipboard()->setImage(renderDisplayImage());
}

void TileViewer::printDisplay()
{
    // m_printer is a member, so choices made in the dialog carry over to the next print.
    QPrintDialog dialog(&m_printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printDisplayOn(&m_printer);
}

void TileViewer::printDisplayOn(QPrinter *printer)
{
    const QImage display = renderDisplayImage();
    QPainter painter;
    // Nothing is printed when rendering gives a null image or the painter cannot start on the
    // printer.
    if (display.isNull() || !painter.begin(printer))
        return;
    painter.save();
    const QRectF page = printer->pageRect(QPrinter::DevicePixel);
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    // s is the largest scale that fits the whole image on the printable page while keeping its
    // aspect ratio, and the image is centred on the page. Example: a page of 2000×3000 device
    // pixels and an image of 1000×500 give s = min(2, 6) = 2, so the image prints at 2000×1000,
    // centred vertically.
    const double s = std::min(double(page.width()) / display.width(), double(page.height()) / display.height());
    painter.translate(paper.x() + int(page.width()) / 2, paper.y() + int(page.height()) / 2);
    painter.scale(s, s);
    painter.translate(-display.width() / 2, -display.height() / 2);
    painter.drawImage(0, 0, display);
    painter.restore();
    painter.end();
}

// ---- boxes ----

void TileViewer::help()
{
    // The page is looked up beside the application. A failure to open it is reported through the
    // operation message, not a box.
    const QString page = applicationDirectory() + QStringLiteral("/doc/graphical_annotations.html");
    if (!openHelpPage(page, this))
        operationMessage(1, tr("Cannot find the help page %1.").arg(page));
}

void TileViewer::about()
{
    QMessageBox::about(this, tr("About Vistrel"),
                       tr("<b>Vistrel</b><br />ver: <b>%1</b><br />"
                          "The image viewer of Quillary, for microscopy images and their annotations.")
                           .arg(kVersion));
}

void TileViewer::formats()
{
    // The registry is built only to list its formats as HTML, which is converted from std::string.
    const DCodecRegistry registry;
    QMessageBox::about(nullptr, tr("Formats supported in Vistrel"),
                       QStringLiteral("<h3>Vistrel supported formats:</h3>") +
                           QString::fromStdString(registry.formatsHtml()));
}
