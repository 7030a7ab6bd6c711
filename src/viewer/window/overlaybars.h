// The bars drawn over the view's canvas: the scale bar (on unless switched
// off) and the metadata bar (off unless switched on). Each shows only with
// something to show, and follows the canvas when the window changes size.
#pragma once

#include <QObject>

class DConfig;
class DMetaDataBar;
class DScaleBar;
class DScrollImageView;
class QWidget;
class WVImageManager;

class OverlayBars : public QObject {
    Q_OBJECT
public:
    // The bars are children of `window`, over `view`'s canvas. Lives no
    // longer than the settings, the view and the image manager.
    OverlayBars(QWidget *window, DConfig &settings, DScrollImageView &view, WVImageManager &manager);
    ~OverlayBars() override;

    DScaleBar *scaleBar() const { return m_scaleBar; }
    DMetaDataBar *metadataBar() const { return m_metadataBar; }

    // The scale bar at the image's pixel size, shown as the settings say.
    void updateScaleBar();
    // Shows the scale bar over the canvas, or hides it when it is empty or
    // not to be shown.
    void placeScaleBar(bool show);
    // The metadata bar with the image's metadata, shown as the settings say.
    void refreshMetadataBar();
    // Places the visible bars again over the canvas (after a resize).
    void followCanvas();
    // The scale bar at the pixel size after a zoom, when it shows anything.
    void rescale();

private:
    QWidget *m_window;
    DConfig &m_settings;
    DScrollImageView &m_view;
    WVImageManager &m_manager;
    DScaleBar *m_scaleBar = nullptr;
    DMetaDataBar *m_metadataBar = nullptr;
};
