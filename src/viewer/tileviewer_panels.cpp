// The window's side of the controls panel and the annotation layer: what it
// builds of them, what it hands them and what it takes from them.
#include "tileviewer.h"

#include "treemodel.h"

void TileViewer::createControls()
{
}

void TileViewer::createGraphicsLayer()
{
}

void TileViewer::fillControls()
{
}

void TileViewer::clearControls()
{
}

void TileViewer::showPageInControls(int)
{
}

void TileViewer::showThumbnailInControls()
{
}

void TileViewer::showVisibleAreaInControls(double, const QRectF &)
{
}

void TileViewer::onEnhancementChanged(int e)
{
    m_manager.selectGenerator(e);
    refreshDisplay();
}

void TileViewer::clearAnnotationScene()
{
}

void TileViewer::passViewCenterToLayer()
{
}

QString TileViewer::layerMeasurementText() const
{
    return QString();
}

void TileViewer::setEnvironment(const QString &)
{
}

void TileViewer::setAnnotation(const QString &)
{
}

QString TileViewer::annotationXml() const
{
    return TreeModel().toXml();
}

void TileViewer::onProjectGraphicsToAllPages(bool)
{
    m_view->onUpdateScreen();
}

void TileViewer::showControls()
{
}
