// Rotation, projections, thumbnails and the open-file filter of the image manager.
#include "wvimagemanager.h"

#include "dimagestack.h"
#include "dtext_qt.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

// Rotates the level-0 image, rebuilds every pyramid level from the result, then re-enters the
// current zoom level on the new pyramid. Histograms and tables are left as they were.
void WVImageManager::rotate(double degrees)
{
    const DImage image = fullImage();
    pyramid.createFrom(image.rotate(degrees));
    // The rotated pyramid can have different level sizes, so the current level and view are
    // derived again from the stored zoom level.
    restoreZoom(zoomLevel);
}

void WVImageManager::projectMaximum()
{
    project(true);
}

void WVImageManager::projectMinimum()
{
    project(false);
}

// Reads the file named by the file_path and file_name metadata again as a stack and reduces it
// with DImageStack::fileProjection, passing `maximum` through. The result replaces the pyramid,
// and the histograms and tables are rebuilt from the whole new level 0.
void WVImageManager::project(bool maximum)
{
    const QString path = metadataValue(QStringLiteral("file_path")).toString() + QLatin1Char('/') +
                         metadataValue(QStringLiteral("file_name")).toString();
    DImage projected;
    {
        DTaggedCodecRegistry registry;
        registry.progress = progress;
        registry.error = error;
        registry.abortTest = abortTest;
        projected = DImageStack::fileProjection(registry, QFile::encodeName(path).constData(), maximum);
    }
    pyramid.createFrom(projected);
    restoreZoom(zoomLevel);
    // A first corner of 0 and a last corner of UINT_MAX make computeHistograms take its
    // whole-plane branch. The last argument picks level 0.
    computeHistograms(0, 0, UINT_MAX, UINT_MAX, 0);
    updateLuts();
}

QPixmap WVImageManager::thumbnail(QSize size)
{
    // A thumbnail is never larger than the display image it is rendered through.
    size = size.boundedTo(m_display.size());
    if (isEmpty() || size.isEmpty())
        return QPixmap();
    // Switches the view to the smallest pyramid level that still covers the requested size. The
    // original zoom is restored before returning, so callers see no change.
    const int level = pyramid.smallestLevelCovering(static_cast<unsigned>(size.width()),
                                                    static_cast<unsigned>(size.height()));
    const int previousZoom = zoomLevel;
    const bool switched = zoomLevel != -level;
    if (switched)
        restoreZoom(-level);

    const DImage &image = pyramid.imageCurrent();
    const unsigned W = image.width(), H = image.height();
    const int dynamic = dynamicEnhancement;
    // With dynamic enhancement on, the tables are built once from the whole chosen level. The flag
    // is then cleared so that the tile renders below do not rebuild them from each tile.
    if (dynamic == 1) {
        computeHistograms(0, 0, UINT_MAX, UINT_MAX, zoomLevel);
        updateLuts();
        dynamicEnhancement = 0;
    }
    const unsigned tileW = static_cast<unsigned>(m_display.width());
    const unsigned tileH = static_cast<unsigned>(m_display.height());
    // At least one pixel on each side, also for a long thin level.
    const QSize target = QSize(int(std::min(W, unsigned(INT_MAX))), int(std::min(H, unsigned(INT_MAX))))
                             .scaled(size, Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1));
    QImage result;
    // The level fits the display image: one render fills its top-left W×H pixels, which are copied
    // and scaled to the target. For example, a 1000×250 level asked into 200×200 gives a 200×50
    // target.
    if (W <= tileW && H <= tileH) {
        render(0, 0, W - 1, H - 1);
        result = m_display.copy(0, 0, int(W), int(H)).scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        // A level larger than the display image: render it in tiles and
        // draw each, reduced, into its place.
        const double fx = double(target.width()) / W, fy = double(target.height()) / H;
        result = QImage(target, QImage::Format_RGB32);
        result.fill(0);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Tiles step by the display size. For W = 3000 and tileW = 1024, x is 0, 1024 and 2048,
        // and the last tile is 952 wide. Each render fills the top-left w×h of m_display, which is
        // then drawn scaled into the matching place in the result.
        for (unsigned y = 0; y < H; y += tileH)
            for (unsigned x = 0; x < W; x += tileW) {
                const unsigned w = std::min(tileW, W - x), h = std::min(tileH, H - y);
                render(x, y, x + w - 1, y + h - 1);
                painter.drawImage(QRectF(x * fx, y * fy, w * fx, h * fy), m_display, QRectF(0, 0, w, h));
            }
    }
    dynamicEnhancement = dynamic;
    // Brings back the zoom level the caller had, which also makes the pyramid's current level the
    // one shown before.
    if (switched)
        restoreZoom(previousZoom);
    return QPixmap::fromImage(result);
}

// Builds a Qt file-dialog filter string. The '|'-separated extension list becomes one "All images"
// entry; for example, "tif|png" gives "All images (*.tif *.png);;". The per-format filter and "All
// files" follow.
QString WVImageManager::fileDialogFilter()
{
    DCodecRegistry registry;
    const QStringList extensions =
        fromLibraryText(registry.allExtensions()).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QString filter = QStringLiteral("All images (*.") + extensions.join(QStringLiteral(" *.")) + QStringLiteral(");;");
    filter += fromLibraryText(registry.filterForAllFormats()).replace(QLatin1Char('|'), QStringLiteral(" *."));
    filter += QStringLiteral("All files (*.*)");
    return filter;
}
