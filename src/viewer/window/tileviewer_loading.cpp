// Opening an image (a local file or a "vistrel://" link), moving between its
// pages, zooming around a point, turning and projecting it, and keeping the
// panel, the overview, the status bar and the link peer in step with the view.
#include "tileviewer.h"
#include "tileviewer_shownimage.h"
#include "viewerkeys.h"

#include "annotatorcontrolswidget.h"
#include "dconfig.h"
#include "gview.h"
#include "notifywidget.h"
#include "operationprogress.h"
#include "vistreldownload.h"
#include "pagesliders.h"
#include "overlaybars.h"
#include "treemodel.h"
#include "viewerstatusbar.h"
#include "wvcontrolswidget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QStatusBar>

#include <cmath>

namespace {

// The wait cursor until the returned guard goes.
[[nodiscard]] auto waitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QApplication::restoreOverrideCursor(); });
}

} // namespace

void TileViewer::loadImage(const QString &file, int page)
{
    // Before a link is followed: nothing is downloaded only to be refused.
    if (!mayShow(file))
        return;
    m_progress->cancel();
    if (VistrelDownload::isLink(file))
        loadDownload(m_vistrelDownload->download(file), page);
    else
        loadFile(file, page);
}

void TileViewer::loadDownload(const OVDownloadedFiles &files, int page)
{
    VistrelDownload::reportErrors(files, this);
    // Only the document saved beside this very image belongs to it; a name
    // left from an earlier download of the same client does not.
    if (!files.image.isEmpty() && loadFile(files.image, page) && files.gobjects == files.image + QStringLiteral(".gox"))
        loadGobjectsFile(files.gobjects);
}

void TileViewer::loadGobjectsFile(const QString &file)
{
    QFile in(file);
    const bool opened = in.open(QIODevice::ReadOnly);
    const QString xml = opened ? QString::fromUtf8(in.readAll()) : QString();
    if (opened && m_graphics->loadGobjects(xml, TreeModel::Document::ServerGobjects)) {
        if (m_graphics->gobjectModel()->rowCount() > 0)
            m_annotator->expandAndSelectAll();
        m_view->onUpdateScreen();
        return;
    }
    const QString reason = opened ? m_graphics->gobjectModel()->errorString() : in.errorString();
    notifyAboutImage(QMessageBox::Warning, tr("Cannot read the gobjects of %1: %2").arg(file, reason).toHtmlEscaped(),
                     5000);
}

bool TileViewer::loadFile(const QString &name, int page)
{
    if (name.isEmpty())
        return false;
    m_progress->operationStart();
    const int pagesBefore = m_manager.pageCount();
    // The reader's words, without the file name they start with.
    const QString named = QLatin1Char('"') + name + QStringLiteral("\": ");
    const auto unnamed = [&named](QString said) { return said.startsWith(named) ? said.mid(named.size()) : said; };
    if (!m_manager.loadImage(name, page)) {
        m_progress->operationStop();
        const QString reason = unnamed(m_manager.loadError());
        const QString text = reason.isEmpty() ? tr("Cannot load %1.").arg(name) : tr("Cannot load %1: %2").arg(name, reason);
        notifyAboutImage(QMessageBox::Information, text.toHtmlEscaped(), 5000);
        if (page >= 0 && name == m_image->file)
            keepShownPage();
        return false;
    }
    m_settings->setPath(viewerkeys::ImagePath, name);
    setWindowTitle(name);
    m_statusBar->infoLabel()->setText(m_manager.infoText());
    if (name != m_image->file)
        m_image->saidNotices.clear();
    m_image->file = name;
    m_image->page = std::max(page, 0);
    if (page < 0) {
        refreshControls();
        m_link->pushImageState();
        // What the reader set aside while opening the file (an OME
        // description that is not well-formed), where the user looks.
        const QString aside = m_manager.metadataValue(QStringLiteral("ome_xml_problem")).toString();
        if (!aside.isEmpty())
            notifyAboutImage(QMessageBox::Information, aside.toHtmlEscaped(), 8000);
    } else if (m_manager.pageCount() != pagesBefore) {
        showPageCount();
    }
    // What the page shows that the file does not hold (a plane shown blank
    // because its file is missing), and why.
    // Each is shown once for the file, and a few at a time: the notice
    // must not cover the image it speaks of.
    if (const QString notices = m_manager.loadNotices(); !notices.isEmpty()) {
        QStringList lines;
        for (const QString &line : notices.split(QLatin1Char('\n'))) {
            // A sentence of its own once its file's name is taken off.
            QString said = unnamed(line);
            if (said.size() < line.size() && !said.isEmpty())
                said[0] = said.at(0).toUpper();
            if (!m_image->saidNotices.contains(said)) {
                m_image->saidNotices.insert(said);
                lines << said.toHtmlEscaped();
            }
        }
        constexpr int kShownNotices = 3;
        if (lines.size() > kShownNotices) {
            const qsizetype more = lines.size() - kShownNotices;
            lines.erase(lines.begin() + kShownNotices, lines.end());
            lines << tr("… and %n more notice(s) about this page.", nullptr, int(more));
        }
        if (!lines.isEmpty())
            notifyAboutImage(QMessageBox::Information, lines.join(QStringLiteral("<br>")), 8000);
    }
    const int width = static_cast<int>(m_manager.pyramid.width());
    const int height = static_cast<int>(m_manager.pyramid.height());
    // The controls do not announce a page they are given: the layer hears
    // of it here, so it draws on the page they show.
    m_controls->onPageChanged(m_image->page);
    m_graphics->onPageChanged(m_image->page);
    showThumbnailInControls();
    m_link->parser()->sendPageChanged(m_image->page);
    sendThumbnailToPeer();
    m_pageSliders->showPage(m_image->page);
    m_progress->operationStop();
    if (QSize(width, height) == m_image->laidOut) {
        m_view->onUpdateScreen();
    } else {
        m_manager.setZoom(m_manager.fitZoomLevel(m_view->canvasRect().size()), false);
        m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_view->visibleCenter());
    }
    m_image->laidOut = QSize(width, height);
    return true;
}

void TileViewer::keepShownPage()
{
    showPageCount();
    const int page = m_image->page;
    m_controls->onPageChanged(page);
    m_graphics->onPageChanged(page);
    m_pageSliders->showPage(page);
}

void TileViewer::showPageCount()
{
    m_controls->setNumPages(m_manager.pageCount());
    m_pageSliders->setUp();
    m_link->parser()->sendNumPagesChanged(m_manager.pageCount());
}

void TileViewer::loadPageOfShownFile(int page)
{
    // Stepping never leaves the file's pages: before the first it would
    // reopen the file as new, past the last there is nothing to show.
    if (!m_image->file.isEmpty() && page >= 0 && page < m_manager.pageCount())
        loadImage(m_image->file, page);
}

void TileViewer::onOtherInstanceMessage(const QString &message)
{
    static const QString prefix = QStringLiteral("-file ");
    if (!message.startsWith(prefix, Qt::CaseInsensitive))
        return;
    const QString file = message.mid(prefix.size());
    if (!file.isEmpty())
        loadImage(file, -1);
}

void TileViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void TileViewer::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data->hasUrls())
        return;
    event->acceptProposedAction();
    loadImage(data->urls().constFirst().toLocalFile(), -1);
}

void TileViewer::onPageChanged(int page)
{
    loadPageOfShownFile(page);
}

void TileViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        loadPageOfShownFile(m_image->page + 1);
        event->accept();
    }
}

void TileViewer::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageUp) {
        loadPageOfShownFile(m_image->page - 1);
        event->accept();
    } else if (event->key() == Qt::Key_PageDown) {
        loadPageOfShownFile(m_image->page + 1);
        event->accept();
    }
}

void TileViewer::onVisCenterChanged(QPointF p)
{
    m_progress->cancel();
    m_view->centerOn(m_manager.imageToView(p), false);
}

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
    if (!changed)
        return;
    m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_manager.imageToView(p));
    m_overlays->rescale();
}

void TileViewer::updateVisArea(QRectF r)
{
    const QRectF inImage = m_manager.viewToImageRect(r);
    m_controls->onViewChanged(m_manager.scale(), inImage);
    m_link->parser()->sendVisibleAreaChanged(inImage);
    m_link->parser()->sendScaleChanged(m_manager.scale());
    m_viewCenter = m_view->visibleCenter();
}

void TileViewer::onVisCursorMoved(QPoint p)
{
    const QPointF image = m_manager.viewToImage(QPointF(p));
    // The pixel under the mouse: zoomed in, a pixel covers [x, x + 1).
    const int x = static_cast<int>(std::floor(image.x()));
    const int y = static_cast<int>(std::floor(image.y()));
    QString text;
    if (m_manager.pixelSizeX(0) != 0) {
        text = QString::asprintf("[%dx%d]px [%.4fx%.4f]um", x, y, x * m_manager.pixelSizeX(1),
                                 y * m_manager.pixelSizeY(1));
    } else {
        text = tr("[%1x%2]").arg(x).arg(y);
    }
    if (m_view->inputMode() == 1) {
        const QString measurement = layerMeasurementText();
        if (!measurement.isEmpty())
            text = measurement;
    }
    m_statusBar->cursorLabel()->setText(text);
}

void TileViewer::refreshControls()
{
    m_controls->setChannelNames(m_manager.channelNames(), m_manager.displayChannel(0), m_manager.displayChannel(1),
                                m_manager.displayChannel(2));
    m_controls->setEnhancementNames(m_manager.generatorNames(), m_manager.selectedGenerator);
    m_controls->setMetadata(m_manager.metadata());
    m_controls->setNumPages(m_manager.pageCount());
    m_pageSliders->setUp();
    m_overlays->updateScaleBar();
    m_overlays->refreshMetadataBar();
}

void TileViewer::refreshDisplay()
{
    m_view->onUpdateScreen();
    showThumbnailInControls();
    updateVisArea(m_view->visibleRect());
}

QRectF TileViewer::visibleRect() const
{
    return m_view->visibleRect();
}

QPoint TileViewer::displayToGlobal(QPointF displayPoint) const
{
    const QPointF onCanvas = displayPoint - m_view->scrollPosition() + m_view->centringOffset();
    return m_view->canvas()->mapToGlobal(onCanvas.toPoint());
}

void TileViewer::sendThumbnailToPeer()
{
    m_link->parser()->sendThumbnailChanged(m_manager.thumbnail(m_link->peerThumbnailSize()));
}

void TileViewer::layOutShownImage()
{
    const DImage &image = m_manager.pyramid.imageAt(0);
    const QSize size(int(image.width()), int(image.height()));
    if (size != m_image->laidOut)
        m_view->setImageSize(QSize(m_manager.displayWidth(), m_manager.displayHeight()), m_view->visibleCenter());
    m_image->laidOut = size;
}

// The annotations are not turned: the gobjects keep their image coordinates.
void TileViewer::onRotate(double deg)
{
    {
        const auto wait = waitCursor();
        m_manager.rotate(deg);
        layOutShownImage();
    }
    sendThumbnailToPeer();
    refreshDisplay();
}

void TileViewer::projectPlanes(bool maximum)
{
    m_progress->cancel();
    m_progress->operationStart();
    {
        const auto wait = waitCursor();
        if (maximum)
            m_manager.projectMaximum();
        else
            m_manager.projectMinimum();
        // The projection has the file's layout, not that of a rotated page.
        layOutShownImage();
    }
    m_progress->operationStop();
    sendThumbnailToPeer();
    refreshDisplay();
}
