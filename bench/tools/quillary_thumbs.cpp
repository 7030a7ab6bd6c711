// quillary_thumbs OUTDIR FILE...
//
// The notebook's thumbnail of every file, made by the library routines the
// notebook calls when a file becomes current (the page read for the
// thumbnail, the tags, the thumbnail, the Qt image), its pixels saved as
// OUTDIR/NAME.raw: the command the benchmarks run as a whole process
// against `vipsthumbnail -s 200 -o OUTDIR/%s.v FILE...` (libvips' own
// format, as plain: the notebook shows thumbnails and never encodes them,
// so neither side should spend its time compressing). It links the
// image library and Qt Gui only, as a small command would; the notebook's
// own start-up (widgets, web engine, keyring) is not a thumbnail's cost.
#include "dimage.h"
#include "dtaggedcodecregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

constexpr int kSide = 200;

QImage thumbnailOf(const QString &fileName, size_t *tagCount)
{
    DTaggedCodecRegistry registry;
    if (registry.startReading(QFile::encodeName(fileName).constData()) != 0)
        return QImage();
    DImage page;
    const int r = DImage::readForThumbnail(registry, page, kSide);
    registry.refreshTags(0);
    *tagCount = registry.tags().size() + registry.metadataText().size();
    QImage image;
    if (r == 0 && !page.isEmpty()) {
        const RasterInfo &info = *page.info();
        if (page.samples() == 1 && info.imageMode == RasterModeIndexed && info.lutCount > 0 && page.depth() <= 8)
            image = page.ensureTypedDepth().toQImage().scaled(kSide, kSide, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation);
        else
            image = page.thumbnail(registry.displayChannels(), kSide).toQImage();
    }
    registry.sessionClose();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quillary_thumbs OUTDIR FILE...\n");
        return 2;
    }
    const QDir out(args[1]);
    int failed = 0;
    for (qsizetype i = 2; i < args.size(); ++i) {
        size_t tags = 0;
        const QImage thumbnail = thumbnailOf(args[i], &tags);
        const QString name = QFileInfo(args[i]).completeBaseName();
        QFile file(out.filePath(name + QStringLiteral(".raw")));
        const QByteArray pixels(reinterpret_cast<const char *>(thumbnail.constBits()), thumbnail.sizeInBytes());
        if (thumbnail.isNull() || tags == 0 || !file.open(QIODevice::WriteOnly) || file.write(pixels) != pixels.size()) {
            std::fprintf(stderr, "%s: no thumbnail\n", qPrintable(args[i]));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
