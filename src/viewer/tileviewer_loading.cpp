// Opening an image (a local file or a "vistrel://" link), moving between its
// pages, zooming around a point, and keeping the panel, the overview, the
// status bar and the link peer in step with the view.
#include "tileviewer.h"
#include "tileviewer_keys.h"

#include "annotatorcontrolswidget.h"
#include "dconfig.h"
#include "gview.h"
#include "notifywidget.h"
#include "ovaccesswrapper.h"
#include "ovbrowserlogic.h"
#include "ovlinkurl.h"
#include "scalebar.h"
#include "treemodel.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

#include <cmath>

namespace {

// A name starting with this prefix is downloaded first and the downloaded copy is opened; any
// other name is opened as a local path.
const QString kLinkScheme = QStringLiteral("vistrel://");

} // namespace

// Downloads the linked image, and any gobjects document the server offers with it, into the
// configured download folder. doDownload returns only when the download is done, because the
// Cancel button lives on this stack frame. On error it warns for ten seconds and still returns
// whatever names the downloader reports, which may be empty.
OVDownloadedFiles TileViewer::downloadLink(const QString &link)
{
    const OVLinkUrl url(link);
    OVAccessWrapper downloader;
    downloader.setDownloadFolder(m_settings->getPath(viewerkeys::DownloadPath));
    if (m_serverAccount) {
        // Asked once a window and server, as the server dialogs do.
        downloader.setServerAccount(m_serverAccount(), [this](const QUrl &origin) {
            // An origin already agreed to in this window is allowed without asking again; the
            // question defaults to No.
            if (m_plainHttpAllowed.contains(origin))
                return true;
            if (QMessageBox::question(this, tr("Unencrypted connection"), ovbrowser::plainHttpQuestion(origin),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                return false;
            // Only a Yes is remembered, so a refusal is asked again next time.
            m_plainHttpAllowed << origin;
            return true;
        });
    }
    // The downloader's counts pass through operationProgressDT, which halves both until the total
    // fits an int.
    connect(&downloader, &OVAccessWrapper::inProcess, this, &TileViewer::operationProgressDT);
    // A download may take long or stall: it can be cancelled at any moment.
    QPushButton cancel(tr("Cancel download"));
    m_statusBar->addPermanentWidget(&cancel);
    connect(&cancel, &QPushButton::clicked, &downloader, &OVAccessWrapper::doCancel);
    // This comes before the download because operationProgress ignores updates while no operation
    // is running.
    operationStart();
    downloader.doDownload(url.url(), QUrl());
    m_statusBar->removeWidget(&cancel);
    operationStop();
    if (!downloader.errorText().isEmpty())
        DNotificationWidget::showWarning(tr("Cannot download %1: %2")
                                             .arg(url.url().toString(QUrl::RemoveUserInfo), downloader.errorText())
                                             .toHtmlEscaped(),
                                         10000, this);
    return {downloader.imageFileName(), downloader.gobjectsFileName()};
}

// Cancelling first ends a running operation, because the image library's abort test reads
// m_operationRunning. Page -1 opens the file as new; a page of 0 or more steps within it.
void TileViewer::loadImage(const QString &file, int page)
{
    cancelOperation();
    if (file.startsWith(kLinkScheme))
        loadDownload(downloadLink(file), page);
    else
        loadFile(file, page);
}

// The gobjects are loaded only after the image has loaded, and only when the gobjects file is
// named after it: "a.tif" pairs only with "a.tif.gox".
void TileViewer::loadDownload(const OVDownloadedFiles &files, int page)
{
    // Only the document saved beside this very image belongs to it; a name
    // left from an earlier download of the same client does not.
    if (!files.image.isEmpty() && loadFile(files.image, page) && files.gobjects == files.image + QStringLiteral(".gox"))
        loadGobjectsFile(files.gobjects);
}

// On success with a non-empty model, every gobject is expanded and selected. On failure, the
// reason comes from the file if it could not be opened, or otherwise from the model's parse error.
void TileViewer::loadGobjectsFile(const QString &file)
{
    QFile in(file);
    const bool opened = in.open(QIODevice::ReadOnly);
    const QString xml = opened ? QString::fromUtf8(in.readAll()) : QString();
    if (opened && m_graphics->loadGobjects(xml)) {
        if (m_graphics->gobjectModel()->rowCount() > 0)
            m_annotator->expandAndSelectAll();
        m_view->onUpdateScreen();
        return;
    }
    const QString reason = opened ? m_graphics->gobjectModel()->errorString() : in.errorString();
    DNotificationWidget::showWarning(tr("Cannot read the gobjects of %1: %2").arg(file, reason).toHtmlEscaped(), 5000,
                                     this);
}

// Returns false for an empty name or a failed load. On failure the window's file name, page and
// title are left as they were.
bool TileViewer::loadFile(const QString &name, int page)
{
    if (name.isEmpty())
        return false;
    operationStart();
    if (!m_manager.loadImage(name, page)) {
        operationStop();
        DNotificationWidget::showInformation(tr("Cannot load %1.").arg(name.toHtmlEscaped()), 5000, this);
        return false;
    }
    m_settings->setPath(QStringLiteral("ImagePath"), name);
    setWindowTitle(name);
    m_infoLabel->setText(m_manager.infoText());
    m_fileName = name;
    // A negative page is a fresh open: the page shown becomes 0, the controls are rebuilt and the
    // image state is pushed. Page steps skip that work.
    m_currentPage = std::max(page, 0);
    if (page < 0) {
        refreshControls();
        pushImageState();
    }
    // The size is read now so it can be compared below with the size last laid out.
    const int width = static_cast<int>(m_manager.pyramid.width());
    const int height = static_cast<int>(m_manager.pyramid.height());
    showPageInControls(m_currentPage);
    showThumbnailInControls();
    m_parser->sendPageChanged(m_currentPage);
    m_parser->sendThumbnailChanged(m_manager.thumbnail(m_peerThumbSize));
    setPageSliders(m_currentPage);
    operationStop();
    // The same pixel size as the last layout keeps the zoom and position, as when stepping to
    // another page of the same file. Any other size is fitted to the canvas around the current
    // visible center.
    if (width == m_laidOutWidth && height == m_laidOutHeight) {
        m_view->onUpdateScreen();
    } else {
        m_manager.setZoom(m_manager.fitZoomLevel(m_view->canvasRect().size()), false);
        m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_view->visibleCenter());
    }
    m_laidOutWidth = width;
    m_laidOutHeight = height;
    return true;
}

// Returns -1 when no file is shown or the page lies outside [0, pageCount); with 5 pages, page 5
// gives -1.
int TileViewer::navigablePage(int page) const
{
    if (m_fileName.isEmpty() || page < 0 || page >= m_manager.pageCount())
        return -1;
    return page;
}

void TileViewer::loadPageOfShownFile(int page)
{
    // Stepping never leaves the file's pages: before the first it would
    // reopen the file as new, past the last there is nothing to show.
    if (navigablePage(page) >= 0)
        loadImage(m_fileName, page);
}

void TileViewer::onOtherInstanceMessage(const QString &message)
{
    // The prefix matches in any case, so "-FILE x" also works. Everything after its six characters
    // is taken as the path.
    static const QString prefix = QStringLiteral("-file ");
    if (!message.startsWith(prefix, Qt::CaseInsensitive))
        return;
    const QString file = message.mid(prefix.size());
    if (!file.isEmpty())
        loadImage(file, -1);
}

void TileViewer::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drag carrying a URI list is accepted here; the drop then checks for URLs.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void TileViewer::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data->hasUrls())
        return;
    event->acceptProposedAction();
    // Only the first URL is opened. A non-local URL becomes an empty name, which loadFile rejects.
    loadImage(data->urls().constFirst().toLocalFile(), -1);
}

void TileViewer::onPageChanged(int page)
{
    loadPageOfShownFile(page);
}

void TileViewer::onSliderT(int)
{
    onPageSliderMoved();
}

void TileViewer::onSliderZ(int)
{
    onPageSliderMoved();
}

void TileViewer::onPageSliderMoved()
{
    // A slider moved while an operation runs starts no second load.
    if (m_operationRunning)
        return;
    // The page is the time index times the plane count plus the plane; with 3 planes, T=2 and Z=1
    // give page 7. A plane count of 0 counts as 1.
    loadPageOfShownFile(m_sliderT->value() * std::max(depthPlanes(), 1) + m_sliderZ->value());
}

void TileViewer::keyPressEvent(QKeyEvent *event)
{
    // Space steps forward on press, while PageUp and PageDown act on release.
    if (event->key() == Qt::Key_Space) {
        loadPageOfShownFile(m_currentPage + 1);
        event->accept();
    }
}

void TileViewer::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageUp) {
        // On page 0 this asks for page -1, which navigablePage refuses, so nothing happens.
        loadPageOfShownFile(m_currentPage - 1);
        event->accept();
    } else if (event->key() == Qt::Key_PageDown) {
        loadPageOfShownFile(m_currentPage + 1);
        event->accept();
    }
}

void TileViewer::setPageSliders(int page)
{
    // This is the inverse of onPageSliderMoved: page 7 with 3 planes sets Z to 1 and T to 2.
    const int z = depthPlanes() > 0 ? depthPlanes() : 1;
    // The sliders follow the page; moving them here must not load it again.
    const QSignalBlocker quietZ(m_sliderZ);
    const QSignalBlocker quietT(m_sliderT);
    m_sliderZ->setValue(page % z);
    m_sliderT->setValue(page / z);
}

void TileViewer::onChannelsChanged(int r, int g, int b, int y, int m, int c)
{
    // Display slots 0, 1, 2, 4, 5 and 6 take r, g, b, y, m and c; slot 3 is not set here.
    const std::pair<int, int> channels[] = {{0, r}, {1, g}, {2, b}, {4, y}, {5, m}, {6, c}};
    for (const auto &[display, channel] : channels)
        m_manager.setDisplayChannel(display, channel);
    refreshDisplay();
}

void TileViewer::onRepaintRequired()
{
    m_view->onUpdateScreen();
}

void TileViewer::onVisCenterChanged(QPointF p)
{
    // Any stepwise repaint or load in progress is stopped before the view jumps.
    cancelOperation();
    m_view->centerOn(m_manager.imageToView(p), false);
}

void TileViewer::onVisCenterSelected(QPointF)
{
    m_view->onUpdateScreen();
}

void TileViewer::onZoomChanged(int z)
{
    changeZoom(z, false);
}

void TileViewer::changeZoom(int z)
{
    changeZoom(z, false);
}

void TileViewer::changeZoom(int z, bool z_is_absolute)
{
    changeZoom(z, z_is_absolute, QPointF(-1, -1));
}

// A negative z zooms out, 0 resets, and a positive z zooms in, unless z_is_absolute makes z the
// level itself. A center of (-1,-1) means the visible center. The image point under the center is
// found before the zoom and placed back under it afterwards.
void TileViewer::changeZoom(int z, bool z_is_absolute, QPointF center)
{
    QPointF p = m_manager.viewToImage(m_view->visibleCenter());
    if (center.x() != -1 && center.y() != -1)
        p = m_manager.viewToImage(center);
    bool changed = false;
    if (z_is_absolute)
        changed = m_manager.setZoom(z, false);
    else if (z < 0)
        changed = m_manager.zoomOut();
    else if (z == 0)
        changed = m_manager.resetZoom();
    else
        changed = m_manager.zoomIn();
    // An unchanged zoom leaves the view and the scale bar alone.
    if (!changed)
        return;
    m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_manager.imageToView(p));
    // The scale bar is updated only when it exists, is not empty and the setting allows it
    // (default on).
    if (m_scaleBar && !m_scaleBar->isEmpty() && m_settings->value(viewerkeys::ShowScaleBar, true).toBool())
        m_scaleBar->setScale(m_manager.pixelSizeX(0), QStringLiteral("um"));
}

void TileViewer::updateVisArea(QRectF r)
{
    // The visible rectangle in image pixels, together with the scale, goes to the controls and to
    // the link peer.
    const QRectF inImage = m_manager.viewToImageRect(r);
    showVisibleAreaInControls(m_manager.scale(), inImage);
    m_parser->sendVisibleAreaChanged(inImage);
    m_parser->sendScaleChanged(m_manager.scale());
    m_viewCenter = m_view->visibleCenter();
    passViewCenterToLayer();
}

void TileViewer::onVisCursorMoved(QPoint p)
{
    const QPointF image = m_manager.viewToImage(QPointF(p));
    // The position is rounded to the nearest pixel. With a size of 0.25, x=100 shows as 25.0000
    // um.
    const int x = static_cast<int>(std::lround(image.x()));
    const int y = static_cast<int>(std::lround(image.y()));
    QString text;
    if (m_manager.pixelSizeX(0) != 0) {
        text = QString::asprintf("[%dx%d]px [%.4fx%.4f]um", x, y, x * m_manager.pixelSizeX(1),
                                 y * m_manager.pixelSizeY(1));
    } else {
        text = tr("[%1x%2]").arg(x).arg(y);
    }
    // In input mode 1, a non-empty measurement from the layer replaces the position text.
    if (m_view->inputMode() == 1) {
        const QString measurement = layerMeasurementText();
        if (!measurement.isEmpty())
            text = measurement;
    }
    m_cursorLabel->setText(text);
}

void TileViewer::refreshControls()
{
    fillControls();
    setupPageSliders();
    updateScaleBar();
    refreshMetadataBar();
}

// Repaints the view, then refreshes the thumbnail and sends the visible area anew.
void TileViewer::refreshDisplay()
{
    m_view->onUpdateScreen();
    showThumbnailInControls();
    updateVisArea(m_view->visibleRect());
}
