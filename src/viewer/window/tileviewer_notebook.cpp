// What the notebook's graphics field drives: the image, its pixel sizes, the
// edit schema and the gobject XML in; the edited gobject XML back out
// through the annotation buttons.
#include "tileviewer.h"

#include "dconfig.h"
#include "gview.h"
#include "operationprogress.h"
#include "viewerstatusbar.h"
#include "wvcontrolswidget.h"
#include "overlaybars.h"
#include "scalebar.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>

bool TileViewer::showImage(const QString &file)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowModal, true);
    m_graphics->clearGobjects();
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
    m_manager.clear();
    setWindowTitle(tr("Vistrel"));
    m_statusBar->infoLabel()->clear();
    m_fileName.clear();
    m_laidOutWidth = 0;
    m_laidOutHeight = 0;
    m_controls->onPageChanged(0);
    m_graphics->onPageChanged(0);
    m_controls->setThumbnail(m_manager.thumbnail(m_controlsThumbSize), 0, 0);
    m_view->onUpdateScreen();
    m_overlays->scaleBar()->hide();
}

void TileViewer::setPixelResolution(const QVector<double> &sizes)
{
    m_manager.pixelSizes = sizes;
    m_overlays->updateScaleBar();
}

