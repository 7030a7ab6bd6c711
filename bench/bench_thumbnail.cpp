// Thumbnails: the notebook's 200 x 200 thumbnail of a file (page read,
// tags, thumbnail) against libvips' vips_thumbnail, in one process, and as
// whole commands over a folder of files against `vipsthumbnail`.
//
// Files, made once per run: a 3-channel 16-bit OME-TIFF of 2048² (one
// uncompressed directory per channel, as microscopes and tifffile write
// them), a 4000 x 3000 RGB JPEG at quality 90 and a 2048² RGB PNG.
#include "bench_cases.h"
#include "benchsupport.h"
#include "peers.h"

#include "dimage.h"
#include "dtaggedcodecregistry.h"
#include "qimagethumbmeta.h"

#include <QImage>
#include <QPixmap>

#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

// Files of one format in each whole command: enough that both sides'
// start (loading their libraries) weighs less than the thumbnails.
constexpr int kFilesPerCommand = 16;
// The thumbnail's side in pixels, given to our resample, to vips_thumbnail as its width and to
// vipsthumbnail as -s, so every side aims at the same size.
constexpr int kSide = 200;

// The name keys the case names and the cache in files(), the title goes into the comparison rows,
// and the extension ends the names of the files written.
struct Format {
    const char *name;
    const char *title;
    const char *extension;
};

// For each of these registerThumbnailCases registers two one-process cases, two whole-command
// cases and two comparisons.
constexpr Format kFormats[] = {
    {"ome16", "3-channel 16-bit OME-TIFF 2048²", "ome.tif"},
    {"jpeg", "RGB JPEG 4000 x 3000", "jpg"},
    {"png", "RGB PNG 2048²", "png"},
};

// Writes three directories, one per channel, each a 2048 x 2048 16-bit grey page in uncompressed
// strips of 64 rows; only the first directory carries the OME description, whose TiffData places
// the three planes from IFD 0 on.
void writeOmeTiff(const std::string &path)
{
    constexpr unsigned side = 2048, channels = 3;
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot write " + path);
    const std::string description =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/"
        "2016-06\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" "
        "SizeX=\"2048\" SizeY=\"2048\" SizeC=\"3\" SizeZ=\"1\" SizeT=\"1\" PhysicalSizeX=\"0.1\" "
        "PhysicalSizeY=\"0.1\"><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/><Channel ID=\"Channel:0:1\" "
        "SamplesPerPixel=\"1\"/><Channel ID=\"Channel:0:2\" SamplesPerPixel=\"1\"/><TiffData IFD=\"0\" "
        "PlaneCount=\"3\"/></Pixels></Image></OME>";
    bool ok = true;
    for (unsigned c = 0; c < channels && ok; ++c) {
        // Seeds 40, 41 and 42 give each channel its own plane.
        const auto pixels = makePlane<uint16_t>(side, side, 40 + c);
        // The page fields are set again for every channel because libtiff starts each directory
        // after TIFFWriteDirectory without the previous one's fields.
        setGreyPageFields(tiff, side, side, 16, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
        if (c == 0)
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        // 2048 / 64 = 32 strips per channel, each 64 rows x 2048 samples x 2 bytes = 262144 bytes;
        // the first failed write ends both loops.
        for (unsigned s = 0; s < side / 64 && ok; ++s)
            ok = TIFFWriteEncodedStrip(tiff, s, const_cast<uint16_t *>(&pixels[size_t(s) * 64 * side]),
                                       tmsize_t(64) * side * 2) >= 0;
        // A failed strip leaves ok false, so the directory is not written and the function throws
        // after closing the file.
        ok = ok && TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

// The folder of kFilesPerCommand copies of a format's file; its first file
// serves the one-process cases.
const std::vector<std::string> &files(const Format &format)
{
    // Kept for the whole run by format name: the first call writes the folder and later calls
    // return the same list.
    static std::map<std::string, std::vector<std::string>> made;
    std::vector<std::string> &list = made[format.name];
    // The list is filled only after the first file is written, so a call that threw leaves it
    // empty and the next call writes again.
    if (!list.empty())
        return list;
    const std::filesystem::path folder = tempFolder() / (std::string("thumbnails-") + format.name);
    std::filesystem::create_directories(folder);
    const std::string first = (folder / (std::string("image-0.") + format.extension)).string();
    const std::string kind = format.name;
    bool ok = true;
    // Any name other than ome16 and jpeg is written as a PNG.
    if (kind == "ome16")
        writeOmeTiff(first);
    else if (kind == "jpeg")
        ok = makeImage(4000, 3000, 3, 8, 51).toFile(first, "JPEG", "quality 90");
    else
        ok = makeImage(2048, 2048, 3, 8, 52).toFile(first, "PNG");
    if (!ok)
        throw std::runtime_error("cannot write " + first);
    list.push_back(first);
    // The other files are byte copies of the first, overwriting any left in the folder, so every
    // file in a command has the same content.
    for (int i = 1; i < kFilesPerCommand; ++i) {
        const std::string copy = (folder / ("image-" + std::to_string(i) + "." + format.extension)).string();
        std::filesystem::copy_file(first, copy, std::filesystem::copy_options::overwrite_existing);
        list.push_back(copy);
    }
    return list;
}

// The thumbnail as the notebook made it before it read less: the whole page
// read, every channel brought to 8 bits, remapped and resampled.
QImage thumbnailOfWholePage(const std::string &file)
{
    DTaggedCodecRegistry registry;
    // Any nonzero result from startReading gives a null QImage, which checkAgainstWholePage then
    // reports as a size difference.
    if (registry.startReading(file.c_str()) != 0)
        return QImage();
    DImage page;
    registry.readPage(page.planes(), 0);
    // Page 0's tags are refreshed before displayChannels is asked for the mapping used below.
    registry.refreshTags(0);
    DImage image = page.ensureDepth(8);
    if (!image.remapChannels(registry.displayChannels()))
        return QImage();
    // Resampled bilinearly to exactly kSide x kSide before conversion to a QImage.
    return image.resample(kSide, kSide, DResizeMethod::Bilinear, true).toQImage();
}

// How the notebook's thumbnail compares with the one made from the whole
// page: equal, or their PSNR.
std::string checkAgainstWholePage(const QImage &thumbnail, const std::string &file)
{
    const QImage whole = thumbnailOfWholePage(file);
    // A null whole-page image has size 0 x 0; if the thumbnail is null too, the loops do not run
    // and the pair is reported equal.
    if (thumbnail.size() != whole.size())
        return "thumbnail size DIFFERS from the whole page's";
    double sum = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = thumbnail.pixel(x, y), b = whole.pixel(x, y);
            // Shifts 0, 8 and 16 pick the blue, green and red bytes of a QRgb; alpha is left out
            // of the sum.
            for (int shift : {0, 8, 16}) {
                const double d = double((a >> shift) & 0xFF) - double((b >> shift) & 0xFF);
                sum += d * d;
            }
        }
    // Returning on a zero sum keeps the mean square error from being zero inside the logarithm.
    if (sum == 0)
        return "thumbnail equal to the whole page's";
    // Three samples per pixel: for 200 x 200 pixels and a sum of 120000, mse is 1 and the PSNR is
    // 10 log10(65025) ≈ 48.1, truncated to 48 dB.
    const double mse = sum / (3.0 * whole.width() * whole.height());
    return "thumbnail against the whole page's: PSNR " + std::to_string(int(10 * std::log10(255.0 * 255.0 / mse))) +
           " dB";
}

} // namespace

void registerThumbnailCases()
{
    for (const Format &format : kFormats) {
        const std::string base = std::string("thumbnail/") + format.name;
        addCase(base + "/ours", [=](benchmark::State &state) {
            // Called before QImageThumbMeta is first used in the case.
            ensureApplication();
            const std::string file = files(format).front();
            const QString name = QString::fromStdString(file);
            {
                QImageThumbMeta meta;
                if (!meta.load(name) || meta.hasNoThumbnail()) {
                    state.SkipWithError("no thumbnail");
                    return;
                }
                setCheck(base + "/ours", checkAgainstWholePage(meta.thumbnail().toImage(), file));
            }
            for (auto _ : state) {
                // A fresh QImageThumbMeta in every iteration, so no load reuses the previous one's
                // state.
                QImageThumbMeta meta;
                meta.load(name);
                benchmark::DoNotOptimize(meta.hasNoThumbnail());
            }
        });
        addCase(base + "/vips", [=](benchmark::State &state) {
            const std::string file = files(format).front();
            for (auto _ : state) {
                VipsHandle out;
                // Only the width is given; the image stays in memory and vipsPixels pulls its
                // pixels so the resize is not left undone.
                vipsCheck(vips_thumbnail(file.c_str(), out.out(), kSide, nullptr), "vips_thumbnail");
                benchmark::DoNotOptimize(vipsPixels(out.get()).data());
            }
        });
        addComparison({std::string("thumbnail of a ") + format.title + ", one process, one thread each",
                       base + "/ours", base + "/vips", Goal::AtMost, 0.8});

        // Whole commands over the folder, each with its own threads.
        const std::string command = std::string("thumbnail-command/") + format.name;
        // Each iteration reports childCpuSeconds of the whole command as its time, so the
        // command's start is included.
        addManualWallCase(command + "/quillary_thumbs", [=](benchmark::State &state) {
            const std::string out = (tempFolder() / "thumbnails-ours").string();
            std::filesystem::create_directories(out);
            // The tool's arguments are the output folder followed by all kFilesPerCommand files of
            // the format.
            std::vector<std::string> argv{toolPath("quillary_thumbs"), out};
            for (const std::string &file : files(format))
                argv.push_back(file);
            for (auto _ : state)
                state.SetIterationTime(childCpuSeconds(argv));
        });
        addManualWallCase(command + "/vipsthumbnail", [=](benchmark::State &state) {
            const std::string out = (tempFolder() / "thumbnails-vips").string();
            std::filesystem::create_directories(out);
            // The -o pattern puts each thumbnail in the vips output folder, named after its input
            // file.
            std::vector<std::string> argv{"vipsthumbnail", "-s", std::to_string(kSide), "-o", out + "/%s.v"};
            for (const std::string &file : files(format))
                argv.push_back(file);
            for (auto _ : state)
                state.SetIterationTime(childCpuSeconds(argv));
        });
        Comparison whole{std::string("thumbnails of ") + std::to_string(kFilesPerCommand) + " " + format.title +
                             " files, whole command (quillary_thumbs against vipsthumbnail)",
                         command + "/quillary_thumbs", command + "/vipsthumbnail", Goal::AtMost, 0.8};
        whole.hangs = HangsOnProcessStart | HangsOnPageFaults;
        addComparison(whole);
        // oursLess and peerLess name the start cases registered below, one per command, taken off
        // each side's whole-command time.
        Comparison beyondStart(std::string("the same, less each command's start (the thumbnails alone)"),
                               command + "/quillary_thumbs", command + "/vipsthumbnail");
        beyondStart.oursLess = "thumbnail-command/start/quillary_thumbs";
        beyondStart.peerLess = "thumbnail-command/start/vipsthumbnail";
        beyondStart.hangs = HangsOnPageFaults;
        addComparison(beyondStart);
    }

    // Each command's start: the same commands on one 8 x 8 PNG, where the
    // thumbnail costs nothing and loading the programs' libraries is all.
    const std::string start = "thumbnail-command/start";
    // The tiny PNG is written on the first call only, through a function-local static, so later
    // calls inside the timed loops only return its path.
    auto tinyFile = [] {
        static const std::string path = [] {
            const std::string file = (tempFolder() / "tiny.png").string();
            if (!makeImage(8, 8, 3, 8, 53).toFile(file, "PNG"))
                throw std::runtime_error("cannot write " + file);
            return file;
        }();
        return path;
    };
    addManualWallCase(start + "/quillary_thumbs", [=](benchmark::State &state) {
        const std::string out = (tempFolder() / "thumbnails-ours").string();
        std::filesystem::create_directories(out);
        for (auto _ : state)
            state.SetIterationTime(childCpuSeconds({toolPath("quillary_thumbs"), out, tinyFile()}));
    });
    addManualWallCase(start + "/vipsthumbnail", [=](benchmark::State &state) {
        const std::string out = (tempFolder() / "thumbnails-vips").string();
        std::filesystem::create_directories(out);
        for (auto _ : state)
            state.SetIterationTime(
                childCpuSeconds({"vipsthumbnail", "-s", std::to_string(kSide), "-o", out + "/%s.v", tinyFile()}));
    });
    // The start comparison is given no goal and depends only on process start.
    Comparison starts{"start of each command: the thumbnail of one 8 x 8 PNG", start + "/quillary_thumbs",
                      start + "/vipsthumbnail"};
    starts.hangs = HangsOnProcessStart;
    addComparison(starts);
}

} // namespace bench
