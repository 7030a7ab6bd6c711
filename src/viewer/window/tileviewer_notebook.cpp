// What the notebook's graphics field drives: the image, its pixel sizes, the
// edit schema and the gobject XML in; the edited gobject XML back out
// through the annotation buttons.
#include "tileviewer.h"
#include "tileviewer_shownimage.h"

#include "dconfig.h"
#include "vistreldownload.h"
#include "gview.h"
#include "operationprogress.h"
#include "viewerstatusbar.h"
#include "wvcontrolswidget.h"
#include "overlaybars.h"
#include "notifywidget.h"
#include "scalebar.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QResizeEvent>

bool TileViewer::showImage(const QString &file)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowModal, true);
    clearImage();
    // No drawings yet: the annotation follows (setAnnotation).
    drawingsHandedOver();
    show();
    m_formImage = file;
    loadImage(file, -1);
    QResizeEvent again(size(), size());
    resizeEvent(&again);
    return true;
}

bool TileViewer::mayShow(const QString &file)
{
    if (!m_formImageOnly || file == m_formImage)
        return true;
    // The same file by another path (a link to it, a relative name).
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(m_formImage).canonicalFilePath())
        return true;
    // A link's text may hold a password: it is not shown.
    const QString refused = VistrelDownload::isLink(file) ? tr("A \"vistrel://\" link") : QFileInfo(file).fileName();
    notifyAboutImage(QMessageBox::Warning,
                     tr("%1 is not opened here: this window shows only the form's image, %2, and what is drawn "
                        "in it is saved with that image.")
                         .arg(refused, QFileInfo(m_formImage).fileName())
                         .toHtmlEscaped(),
                     8000);
    return false;
}

void TileViewer::clearImage()
{
    m_progress->cancel();
    // The old image goes before the new one is made: it takes its own off
    // the window, which the new one then starts from.
    m_image.reset();
    m_image = std::make_unique<ShownImage>(*this);
    m_view->onUpdateScreen();
}

TileViewer::ShownImage::~ShownImage()
{
    for (const QPointer<DNotificationWidget> &notice : m_notices)
        delete notice.data();
    TileViewer &w = m_window;
    // The gobjects drawn on the image, and with them a shape a tool was
    // drawing and the selection.
    w.m_graphics->clearGobjects();
    w.m_graphics->onPageChanged(0);
    w.m_manager.clear();
    w.setWindowTitle(TileViewer::tr("Vistrel"));
    w.m_statusBar->clearImageTexts();
    w.m_controls->onPageChanged(0);
    w.m_controls->setThumbnail(w.m_manager.thumbnail(w.m_controlsThumbSize), 0, 0);
    w.m_overlays->scaleBar()->hide();
}

QString TileViewer::fileName() const
{
    return m_image->file;
}

int TileViewer::currentPage() const
{
    return m_image->page;
}

void TileViewer::notifyAboutImage(QMessageBox::Icon kind, const QString &text, int milliseconds)
{
    // A child of the window made after the overlay bars lies above them.
    auto *notice = new DNotificationWidget(text, kind, this);
    const QWidget *canvas = m_view->canvas();
    notice->placeOver(QRect(canvas->mapTo(this, QPoint()), canvas->size()));
    notice->showFor(milliseconds);
    m_image->addNotice(notice);
}

void TileViewer::setPixelResolution(const QVector<double> &sizes)
{
    m_manager.pixelSizes = sizes;
    m_overlays->updateScaleBar();
}

