/*
 * Keeps the scale bar and the metadata bar over the view's canvas: each bar is filled from the
 * image manager, then placed at the canvas's top-left mapped into window coordinates, or hidden.
 * Whether a bar shows is read from the settings at each call, with the scale bar shown by default
 * and the metadata bar hidden. followCanvas moves only bars that are already visible, so a resize
 * never brings back a hidden one.
 */
#include "overlaybars.h"
#include "viewerkeys.h"

#include "d_bar_widget.h"
#include "dconfig.h"
#include "scalebar.h"
#include "scrollImageView.h"
#include "wvimagemanager.h"

OverlayBars::OverlayBars(QWidget *window, DConfig &settings, DScrollImageView &view, WVImageManager &manager)
    : QObject(window)
    , m_window(window)
    , m_settings(settings)
    , m_view(view)
    , m_manager(manager)
    , m_scaleBar(new DScaleBar(window))
    , m_metadataBar(new DMetaDataBar(window))
{
    // Both stay hidden until a refresh finds something to show and the settings allow it.
    m_scaleBar->hide();
    m_metadataBar->hide();
}

OverlayBars::~OverlayBars()
{
    delete m_scaleBar;
    delete m_metadataBar;
}

void OverlayBars::updateScaleBar()
{
    m_scaleBar->setScale(m_manager.pixelSizeX(0), QStringLiteral("um"));
    placeScaleBar(m_settings.value(viewerkeys::ShowScaleBar, true).toBool());
}

void OverlayBars::placeScaleBar(bool show)
{
    // An empty bar is hidden even when the setting asks for it.
    if (m_scaleBar->isEmpty() || !show)
        m_scaleBar->hide();
    else
        m_scaleBar->placeInView(m_view.canvas(), m_view.canvas()->mapTo(m_window, QPoint()));
}

void OverlayBars::refreshMetadataBar()
{
    m_metadataBar->setMetadata(m_manager.metadataHtml());
    if (!m_metadataBar->isEmpty() && m_settings.value(viewerkeys::ShowMetadataBar, false).toBool())
        m_metadataBar->placeInView(m_view.canvas(), m_view.canvas()->mapTo(m_window, QPoint()));
    else
        m_metadataBar->hide();
}

void OverlayBars::followCanvas()
{
    const QPoint offset = m_view.canvas()->mapTo(m_window, QPoint());
    if (m_scaleBar->isVisible())
        m_scaleBar->placeInView(m_view.canvas(), offset);
    if (m_metadataBar->isVisible())
        m_metadataBar->placeInView(m_view.canvas(), offset);
}

void OverlayBars::rescale()
{
    if (!m_scaleBar->isEmpty() && m_settings.value(viewerkeys::ShowScaleBar, true).toBool())
        m_scaleBar->setScale(m_manager.pixelSizeX(0), QStringLiteral("um"));
}
