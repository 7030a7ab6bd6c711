// What the notebook's graphics field drives: the image, its pixel sizes, the
// edit schema and the gobject XML in; the edited gobject XML back out
// through the annotation buttons.
#include "tileviewer.h"
#include "tileviewer_shownimage.h"

#include "dconfig.h"
#include "gview.h"
#include "operationprogress.h"
#include "viewerstatusbar.h"
#include "wvcontrolswidget.h"
#include "overlaybars.h"
#include "notifywidget.h"
#include "scalebar.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>

bool TileViewer::showImage(const QString &file)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowModal, true);
    clearImage();
    show();
    loadImage(file, -1);
    QResizeEvent again(size(), size());
    resizeEvent(&again);
    return true;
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

