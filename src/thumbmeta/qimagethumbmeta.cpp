// Reading an image file through the image library: its tags, and its first
// page brought to 8-bit display channels and scaled to the thumbnail.
#include "qimagethumbmeta.h"

#include "codec_support.h"
#include "dimage_qt.h"
#include "dtext_qt.h"
#include "dtaggedcodecregistry.h"
#include "safeinput.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>

#include <limits>

#include <unistd.h>

namespace {

// Pages holding more sample bytes than this are shrunk by the codec's
// preview as they are read, instead of being read whole, converted whole
// and only then scaled.
constexpr quint64 kPreviewAboveBytes = quint64(64) << 20;

class WaitCursor {
public:
    WaitCursor()
        : m_shown(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (m_shown)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (m_shown)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool m_shown;
};

quint64 pageBytes(const RasterInfo &page)
{
    const quint64 plane = rasterPlaneBytes(page);
    if (page.channels > 0 && plane > std::numeric_limits<quint64>::max() / page.channels)
        return std::numeric_limits<quint64>::max();
    return plane * page.channels;
}

// Half the machine's memory: a page above it would be read (and converted)
// at the cost of everything else, or not at all.
quint64 readablePageBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return quint64(4) << 30;
    return quint64(pages) * quint64(pageSize) / 2;
}

// As the image library names files in its messages.
QString quoted(const QString &fileName)
{
    return QLatin1Char('"') + fileName + QLatin1Char('"');
}

// The thumbnail's size for a page: the box's side on the longer side.
QSize fittedSize(unsigned width, unsigned height)
{
    int w = QImageThumbMeta::kThumbnailSide;
    int h = QImageThumbMeta::kThumbnailSide;
    if (!DImage::resampleTargetSize(width, height, w, h, true))
        return QSize(int(width), int(height));
    return QSize(w, h);
}

// Page 0 as 8-bit samples in the three display channels, scaled to fit the
// thumbnail; null when memory ran out on the way.
QImage thumbnailImage(const DImage &page, const std::vector<int> &displayChannels)
{
    const RasterInfo &info = *page.info();
    if (page.samples() == 1 && info.imageMode == RasterModeIndexed && info.lutCount > 0 && page.depth() <= 8) {
        // Colour-table samples are indexes: looked up before scaling, never
        // stretched over their range or blended with their neighbours.
        const QImage colours = page.ensureTypedDepth().toQImage();
        if (colours.isNull())
            return QImage();
        return colours.scaled(fittedSize(page.width(), page.height()), Qt::IgnoreAspectRatio,
                              Qt::SmoothTransformation);
    }
    const DImage small = page.thumbnail(displayChannels, QImageThumbMeta::kThumbnailSide);
    return small.isEmpty() ? QImage() : small.toQImage();
}

} // namespace

bool QImageThumbMeta::load(const QString &fileName)
{
    return read(fileName, true);
}

bool QImageThumbMeta::loadTags(const QString &fileName)
{
    m_thumbnail = QPixmap();
    return read(fileName, false);
}

bool QImageThumbMeta::read(const QString &fileName, bool withThumbnail)
{
    m_errorText.clear();
    // A named pipe would block the program at open, a device never end.
    if (const QString kind = safeinput::specialFileKind(fileName); !kind.isEmpty()) {
        m_errorText = tr("%1 is %2, not a regular file").arg(quoted(fileName), kind);
        return false;
    }
    const WaitCursor wait;
    QStringList reports;
    DTaggedCodecRegistry registry;
    // Failures only: a notice (a plane shown blank) leaves a thumbnail.
    registry.error = [&reports](int code, const char *text) {
        if (code != 0)
            reports << fromLibraryText(text ? text : "");
        return 0;
    };
    // The library takes the name in the file system's encoding.
    const QByteArray encodedName = QFile::encodeName(fileName);
    if (registry.startReading(encodedName.constData()) != 0) {
        m_errorText = reports.isEmpty() ? tr("%1 cannot be opened").arg(quoted(fileName)) : reports.join('\n');
        registry.sessionClose();
        return false;
    }

    DImage page;
    const RasterInfo declared = registry.pageDescription(0);
    const quint64 bytes = pageBytes(declared);
    int result = 0;
    if (bytes > readablePageBytes()) {
        // Not even tried: a page this large would take the memory the
        // program needs, if it could be had at all.
        result = 1;
        reports << tr("%1: a page of %2 x %3 pixels and %4 samples needs %5 MB, more than this computer can spare")
                       .arg(quoted(fileName))
                       .arg(declared.width)
                       .arg(declared.height)
                       .arg(declared.channels)
                       .arg(bytes >> 20);
    } else if (bytes > kPreviewAboveBytes && !withThumbnail) {
        // The tags need the page's description, not its pixels.
        registry.setPageDescription(declared);
    } else if (bytes > kPreviewAboveBytes) {
        int width = kThumbnailSide;
        int height = kThumbnailSide;
        DImage::resampleTargetSize(declared.width, declared.height, width, height, true);
        result = registry.readPreview(page.planes(), unsigned(width), unsigned(height));
    } else {
        result = DImage::readForThumbnail(registry, page, kThumbnailSide);
    }
    // A page that failed to read is still described by what its file declares.
    if (result != 0 && declared.width > 0)
        registry.setPageDescription(declared);
    registry.refreshTags(0);
    readTags(fileName, registry);

    if (withThumbnail) {
        const bool pageRead = result == 0 && !page.isEmpty();
        m_thumbnail = QPixmap::fromImage(pageRead ? thumbnailImage(page, registry.displayChannels()) : QImage());
        if (m_thumbnail.isNull()) {
            if (!pageRead)
                m_errorText = reports.isEmpty() ? tr("%1: the first page cannot be read").arg(quoted(fileName))
                                                : reports.join('\n');
            else
                m_errorText = tr("%1: not enough memory to make the thumbnail").arg(quoted(fileName));
        }
    }
    registry.sessionClose();
    return true;
}

QStringList imageFileFilters()
{
    const DCodecRegistry registry;
    QString text = QStringLiteral("*.") + fromLibraryText(registry.allExtensions());
    text.chop(1);
    text.replace(QLatin1Char('|'), QStringLiteral("|*."));
    return text.split(QLatin1Char('|'));
}
