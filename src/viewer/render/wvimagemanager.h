// The viewer's image model: the shown page as a resolution pyramid, the zoom
// exponent and the view/image mapping, the channel map and names, the
// metadata of the open file, the display lookup tables and the render into
// a 32-bit display image.
#pragma once

#include "dchannelluts.h"
#include "dimagepyramid.h"
#include "dtaggedcodecregistry.h"
#include "wvliveenhancement.h"
#include "wvrender.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

class WVImageManager : public QObject {
    Q_OBJECT
public:
    explicit WVImageManager(QObject *parent = nullptr);
    ~WVImageManager() override;

    // Handed to the read handle on every open and to the projections.
    CodecProgressProc progress;
    CodecErrorProc error;
    CodecAbortProc abortTest;

    DImagePyramid pyramid;
    int zoomLevel = 0;
    // 1: interpolate when magnifying. 1: tables from the visible area before every render.
    int smoothZoom = 0;
    int dynamicEnhancement = 0;
    // Image channel (0-based) shown in red, green, blue, (unused), yellow,
    // magenta, cyan; -1 for none.
    int channelMap[kDisplayChannels] = {0, 1, 2, -1, -1, -1, -1};
    DChannelHistograms histograms;
    // One table per image channel, then the table of unmapped display channels.
    WVLutTables luts;
    int selectedGenerator = 0;
    QVector<double> pixelSizes = QVector<double>(3, 0.0);
    // Threads that draw a render, the calling one included; the render
    // threads start with the first render that needs them.
    int renderThreadCount;

    // ---- loading and state ----
    // page < 0 opens a new file at page 0 and resets the channel map and
    // names. False when the file cannot be opened or has no such page; the
    // shown image, channel map and names then stay.
    bool loadImage(const QString &fileName, int page);
    // Why the last loadImage failed, as the image library said it (empty
    // when it gave no reason). pageCount is what the reader counts once the
    // page is read, fewer or more than before; a new file that fails keeps
    // the count of the one shown.
    QString loadError() const { return m_error; }
    // What the library noted about the page the last loadImage read, each
    // note its own line: a plane it shows blank and why.
    QString loadNotices() const { return m_notices.join(QLatin1Char('\n')); }
    bool openFile(const QString &fileName);
    void clear();
    bool isEmpty() const { return pyramid.isEmpty(); }
    int pageCount() const { return m_pageCount; }
    QString fileName() const { return m_fileName; }
    const QStringList &channelNames() const { return m_channelNames; }
    QString metadataHtml() const { return m_metadataHtml; }
    const QHash<QString, QVariant> &metadata() const { return m_metadata; }
    // Replaces the hash, as read from a file; buildMetadataHtml makes its HTML.
    void setMetadata(const QHash<QString, QVariant> &hash) { m_metadata = hash; }

    // ---- channels ----
    int displayChannel(int i) const;
    // channel is 1-based (0 = none); a channel the image does not have is none.
    void setDisplayChannel(int i, int channel);
    QStringList generatorNames() const;
    void selectGenerator(int index);
    WVLutGenerator *generator(int index) const;
    const QList<WVLiveEnhancement *> &generators() const { return m_generatorList; }
    const QList<WVLiveEnhancement *> &modifiers() const { return m_modifierList; }
    WVNegativeLutModifier &negativeModifier() { return m_negative; }
    WVBrightnessContrastLutModifier &brightnessContrastModifier() { return m_brightnessContrast; }
    WVLevelsLutModifier &levelsModifier() { return m_levels; }
    void updateLuts();

    // ---- metadata ----
    QVariant metadataValue(const QString &key) const;
    QString infoText() const;
    void readMetadata(const QString &fileName);
    void buildMetadataHtml();
    void updateChannelNames();

    // ---- zoom ----
    bool zoomIn();
    bool zoomOut();
    bool resetZoom();
    bool setZoom(int z, bool force = false);
    int fitZoomLevel(QSize size) const;
    double scale() const;
    int displayWidth() const;
    int displayHeight() const;

    // ---- coordinates: zoomed display <-> full-resolution image ----
    QPointF viewToImage(QPointF p) const;
    QPointF imageToView(QPointF p) const;
    QRectF viewToImageRect(QRectF r) const;
    QRectF imageToViewRect(QRectF r) const;

    // ---- pixel sizes (micrometres) ----
    double pixelSizeX(double factor = 0) const;
    double pixelSizeY(double factor = 0) const;
    bool hasNoPixelSize() const { return pixelSizes.value(0) == 0 && pixelSizes.value(1) == 0; }

    // ---- rendering: corners inclusive, written to the display image's top-left ----
    const QImage &render(unsigned x1, unsigned y1, unsigned x2, unsigned y2);
    const QImage &renderZoomed(unsigned x1, unsigned y1, unsigned x2, unsigned y2);
    // Level clamp(-z, 0, 10000); the whole level for a rectangle of zero width or height.
    void computeHistograms(unsigned x1, unsigned y1, unsigned x2, unsigned y2, int z);
    const QImage &displayImage() const { return m_display; }
    // For tests and tools: a display image of another size than the desktop.
    void setDisplaySize(QSize size);

    // ---- operations ----
    void rotate(double degrees);
    void projectMaximum();
    void projectMinimum();
    QPixmap thumbnail(QSize size);
    static QString fileDialogFilter();

signals:
    void repaintRequired();

public slots:
    void onLutsChanged();

private:
    // Selects pyramid level -z (level 0 for z > 0); z follows when the level exists.
    void restoreZoom(int z);
    void resetChannelMap(int channels);
    void project(bool maximum);
    // The level-0 image, or the stack's empty image.
    const DImage &fullImage() const { return pyramid.imageAt(0); }
    // Image channel c when the shown image has it, else -1.
    int checkedChannel(int c) const;
    void renderBands(unsigned columns, unsigned rows, const uint8_t *const *rowPointers, const int *strides,
                     bool zoomed, int x0, int y0, float s);
    void fillParams(const DImage &image, const int *lutIndex);
    void prepareRows(const DImage &image, uint64_t offset, std::vector<const uint8_t *> &rows,
                     std::vector<int> &strides, int *lutIndex, const uint8_t *zeroLine);

    QImage m_display;
    DRenderParams m_params;
    // The channel map as rendered: channels the image lacks count as none.
    int m_checkedMap[kDisplayChannels] = {-1, -1, -1, -1, -1, -1, -1};
    DRenderCrew m_renderCrew;
    QString m_fileName;
    // Size and modification time of the open file, to notice a replaced file.
    qint64 m_fileSize = -1;
    QDateTime m_fileTime;
    DTaggedCodecRegistry m_registry;
    WVLinearFullRangeLutGenerator m_fullRange;
    WVLinearDataRangeLutGenerator m_dataRange;
    WVLinearDataToleranceLutGenerator m_tolerance;
    WVLinearEqualizedLutGenerator m_equalized;
    QList<WVLiveEnhancement *> m_generatorList;
    WVBrightnessContrastLutModifier m_brightnessContrast;
    WVNegativeLutModifier m_negative;
    WVLevelsLutModifier m_levels;
    QList<WVLiveEnhancement *> m_modifierList;
    QStringList m_channelNames;
    int m_pageCount = 0;
    QString m_error;
    QStringList m_notices;
    QString m_metadataHtml;
    QHash<QString, QVariant> m_metadata;
};
