// What the notebook's graphics field drives: the image, its pixel sizes, the
// edit schema and the gobject XML in; the edited gobject XML back out
// through the annotation buttons.
#include "tileviewer.h"
#include "tileviewer_keys.h"

#include "dconfig.h"
#include "scalebar.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>

bool TileViewer::showImage(const QString &file)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowModal, true);
    clearAnnotationScene();
    clearImage();
    show();
    loadImage(file, -1);
    QResizeEvent again(size(), size());
    resizeEvent(&again);
    return true;
}

void TileViewer::clearImage()
{
    cancelOperation();
    m_manager.clear();
    setWindowTitle(tr("Vistrel"));
    m_infoLabel->clear();
    m_fileName.clear();
    m_laidOutWidth = 0;
    m_laidOutHeight = 0;
    clearControls();
    m_view->onUpdateScreen();
    if (m_scaleBar)
        m_scaleBar->hide();
}

void TileViewer::setPixelResolution(const QVector<double> &sizes)
{
    m_manager.pixelSizes = sizes;
    updateScaleBar();
}

void TileViewer::updateScaleBar()
{
    if (!m_scaleBar)
        return;
    m_scaleBar->setScale(m_manager.pixelSizeX(0), QStringLiteral("um"));
    placeScaleBar(m_settings->value(viewerkeys::ShowScaleBar, true).toBool());
}

// An annotation that could not be read is never handed back: the text
// written would be the empty tree, over what is still in the sidecar.
void TileViewer::onApplyBtnClicked()
{
    if (!m_annotationRefused)
        emit dataUpdated(annotationXml(), false);
}

void TileViewer::onSaveBtnClicked()
{
    if (!m_annotationRefused)
        emit dataUpdated(annotationXml(), true);
}

void TileViewer::onNextBtnClicked()
{
    if (!m_annotationRefused)
        emit dataUpdated(annotationXml(), true);
    emit loadNextRequest();
}

void TileViewer::onPrevBtnClicked()
{
    if (!m_annotationRefused)
        emit dataUpdated(annotationXml(), true);
    emit loadPrevRequest();
}

void TileViewer::onOkBtnClicked()
{
    if (!m_annotationRefused)
        emit dataUpdated(annotationXml(), false);
    QCoreApplication::processEvents();
    close();
}

void TileViewer::onDiscardRefusedAnnotation()
{
    if (!m_annotationRefused)
        return;
    const auto answer = QMessageBox::question(
        this, tr("Discard unreadable annotations"),
        tr("The graphical annotations of this image could not be read. Discard them? The next Save, OK, Prev or "
           "Next then replaces them with what you draw now."),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Discard)
        setAnnotationRefused(false);
}

void TileViewer::onCancelBtnClicked()
{
    close();
}

void TileViewer::onReloadBtnClicked()
{
    emit reloadRequest();
}

void TileViewer::toolIndexChanged(int index)
{
    m_view->setInputMode(index);
}
