// Reading TIFF and BigTIFF pages: files made by tifffile and tiffcp, the
// Go image test files against ImageMagick, and the description, preview,
// progress and abort behaviour.
#include "codec_slots.h"
#include "tiff_builder.h"
#include "tiff_test_support.h"

#include <QTest>
#include <cstring>

using namespace tifftest;
using testsupport::outPath;

namespace {

// Directory of the Go image test files. goTestdata fails with an install hint when a file is
// missing there.
const QString kGoTestdata = QStringLiteral("/usr/share/gocode/src/golang.org/x/image/testdata/");

// Interleaves planes of 8-bit samples, as ImageMagick's rgb:- gives them.
QByteArray interleave(const Run &run, unsigned channels)
{
    // Works only for 8-bit samples: sample c of pixel i goes to i * channels + c, so with 3
    // channels the green of pixel 2 lands at byte 7.
    const RasterInfo &info = run.planes.info;
    const qsizetype n = qsizetype(info.width) * info.height;
    QByteArray out(n * channels, '\0');
    for (unsigned c = 0; c < channels; ++c) {
        const auto *p = static_cast<const uint8_t *>(run.planes.planes[c]);
        for (qsizetype i = 0; i < n; ++i)
            out[i * channels + c] = char(p[i]);
    }
    return out;
}

QByteArray magick(const QString &path, const QStringList &output)
{
    // Runs ImageMagick's convert with the given output arguments, such as -depth 8 rgb:- for raw
    // samples on standard output.
    const testsupport::ToolResult r = testsupport::runTool("convert", QStringList{path} + output);
    // qFail marks the test failed but does not leave this function, so the caller still receives
    // r.out and compares it.
    if (!r.ok)
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
    return r.out;
}

// A client stream over bytes in memory.
struct Memory {
    // The whole file held in memory. pos is the read position and may lie past the end after a
    // seek.
    QByteArray bytes;
    int64_t pos = 0;
};

// Behaves like fread and returns whole items. With size 4, count 10 and 9 bytes left, it copies 8
// bytes, returns 2 and advances pos by 8. A size of 0, or a position at or past the end, gives 0.
uint64_t memRead(void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *m = static_cast<Memory *>(stream);
    const uint64_t left = m->pos < m->bytes.size() ? uint64_t(m->bytes.size() - m->pos) : 0;
    const uint64_t n = size ? std::min(count, left / size) : 0;
    std::memcpy(buffer, m->bytes.constData() + m->pos, n * size);
    m->pos += int64_t(n * size);
    return n;
}

int memSeek(void *stream, int64_t offset, int origin)
{
    auto *m = static_cast<Memory *>(stream);
    // origin 0 counts from the start, 1 from pos, and any other value from the end of the bytes.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m->pos : m->bytes.size();
    // A target before the start fails with 1 and leaves pos as it was. A target past the end is
    // accepted, and later reads then return 0.
    if (base + offset < 0)
        return 1;
    m->pos = base + offset;
    return 0;
}

uint64_t memSize(void *stream)
{
    return uint64_t(static_cast<Memory *>(stream)->bytes.size());
}

int64_t memTell(void *stream)
{
    return static_cast<Memory *>(stream)->pos;
}

} // namespace

class TestTiffRead : public QObject {
    Q_OBJECT
private slots:
    void validate_data();
    void validate();
    void descriptor();
    void tifffilePages_data();
    void tifffilePages();
    void tiffcpVariants_data();
    void tiffcpVariants();
    void jpegInTiff();
    void goTestdata_data();
    void goTestdata();
    void whiteIsZero();
    void subsampledYcbcr();
    void subFormatDetection_data();
    void subFormatDetection();
    void bigTiffIgnoresVendorTags();
    void lsmPagesSkipThumbnails();
    void descriptionFields();
    void pageInfo();
    void clientStream();
    void openTwice();
    void progressAndAbort();
    void preview_data();
    void preview();
    void previewFitsSize();
};

// expected 0 means the codec accepts the first bytes; -1 means it rejects them.
void TestTiffRead::validate_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("expected");
    QTest::newRow("II classic") << QByteArray("II*\0", 4) << 0;
    QTest::newRow("MM classic") << QByteArray("MM\0*", 4) << 0;
    QTest::newRow("II BigTIFF") << QByteArray("II+\0", 4) << 0;
    QTest::newRow("MM BigTIFF") << QByteArray("MM\0+", 4) << 0;
    QTest::newRow("EP") << QByteArray("EP*\0", 4) << 0;
    QTest::newRow("PE") << QByteArray("PE\0*", 4) << 0;
    // Fewer bytes than the descriptor's magicSize of 4 are rejected.
    QTest::newRow("three bytes") << QByteArray("II*", 3) << -1;
    // After MM the zero byte must come first. The order with * first, as seen after II, is refused
    // here.
    QTest::newRow("MM wrong order") << QByteArray("MM*\0", 4) << -1;
    QTest::newRow("PNG") << QByteArray("\x89PNG", 4) << -1;
}

void TestTiffRead::validate()
{
    QFETCH(QByteArray, magic);
    QFETCH(int, expected);
    const CodecDescriptor *d = tiffGetCodecDescriptor();
    QCOMPARE(codecSlotValidate(d, reinterpret_cast<const uint8_t *>(magic.constData()), unsigned(magic.size())), expected);
}

// The order of formats is fixed: each name's index is the subFormat number the read tests expect,
// from 0 for TIFF through 7 for OME-BigTIFF.
void TestTiffRead::descriptor()
{
    const CodecDescriptor *d = tiffGetCodecDescriptor();
    QCOMPARE(QString(d->name), QString("KELVO TIFF CODEC"));
    QCOMPARE(QString(d->version), QString("1.1.0"));
    QCOMPARE(QString(d->description), QString("Tagged Image File Format CODEC"));
    QCOMPARE(d->magicSize, 4u);
    QCOMPARE(d->formats.count, 8u);
    const char *names[] = {"TIFF", "STK", "PSIA", "FLUOVIEW", "LSM", "OME-TIFF", "BigTIFF", "OME-BigTIFF"};
    // Every format reads, but only TIFF, OME-TIFF, BigTIFF and OME-BigTIFF write.
    const int writable[] = {1, 0, 0, 0, 0, 1, 1, 1};
    for (unsigned i = 0; i < 8; ++i) {
        QCOMPARE(QString(d->formats.entries[i].shortName), QString(names[i]));
        QCOMPARE(int(d->formats.entries[i].canWrite), writable[i]);
        QCOMPARE(int(d->formats.entries[i].canRead), 1);
    }
    QCOMPARE(QString(d->formats.entries[7].extensions), QString("ome.btf|ome.tif|ome.tiff"));
    // Both optional slots must be filled, since other tests write pages and read previews through
    // them.
    QVERIFY(d->writePage && d->readPreview);
}

void TestTiffRead::tifffilePages_data()
{
    // kind and options go to makeFixture, with options as JSON writer settings. The other columns
    // are the session's subFormat, the page count and the info fields each page must report.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<unsigned>("pages");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<int>("pixelType");
    QTest::addColumn<int>("imageMode");

    QTest::newRow("8-bit RGB strips") << "u8rgb" << "" << 0 << 1u << 3u << 8u << 1 << 3;
    QTest::newRow("8-bit RGB tiles") << "u8rgb" << R"({"tile": [16, 16]})" << 0 << 1u << 3u << 8u << 1 << 3;
    QTest::newRow("8-bit RGB separate") << "u8rgbsep" << R"({"photometric": "rgb"})" << 0 << 1u << 3u << 8u << 1
                                        << 3;
    QTest::newRow("8-bit separate tiles") << "u8rgbsep" << R"({"photometric": "rgb", "tile": [16, 16]})" << 0 << 1u
                                          << 3u << 8u << 1 << 3;
    QTest::newRow("16-bit RGB") << "u16rgb" << "" << 0 << 1u << 3u << 16u << 1 << 3;
    QTest::newRow("16-bit RGB separate tiles")
        << "u16rgbsep" << R"({"photometric": "rgb", "tile": [16, 16], "byteorder": ">"})" << 0 << 1u << 3u << 16u
        << 1 << 3;
    QTest::newRow("16-bit RGB big-endian") << "u16rgb" << R"({"byteorder": ">"})" << 0 << 1u << 3u << 16u << 1 << 3;
    // A BigTIFF file opens as subFormat 6, the BigTIFF entry of the descriptor.
    QTest::newRow("16-bit RGB BigTIFF tiles")
        << "u16rgb" << R"({"bigtiff": true, "tile": [16, 32]})" << 6 << 1u << 3u << 16u << 1 << 3;
    QTest::newRow("signed 8") << "i8grey" << "" << 0 << 1u << 1u << 8u << 2 << 1;
    QTest::newRow("signed 16 deflate") << "i16grey" << R"({"compression": "zlib"})" << 0 << 1u << 1u << 16u << 2
                                       << 1;
    QTest::newRow("unsigned 32") << "u32grey" << "" << 0 << 1u << 1u << 32u << 1 << 1;
    QTest::newRow("signed 32 big-endian") << "i32grey" << R"({"byteorder": ">"})" << 0 << 1u << 1u << 32u << 2
                                          << 1;
    QTest::newRow("float 32") << "f32grey" << "" << 0 << 1u << 1u << 32u << 3 << 1;
    QTest::newRow("float 32 tiles big-endian")
        << "f32grey" << R"({"tile": [16, 16], "byteorder": ">"})" << 0 << 1u << 1u << 32u << 3 << 1;
    QTest::newRow("float 64") << "f64grey" << "" << 0 << 1u << 1u << 64u << 3 << 1;
    QTest::newRow("float 32 RGB") << "f32rgb" << "" << 0 << 1u << 3u << 32u << 3 << 3;
    QTest::newRow("1-bit") << "bits1" << "" << 0 << 1u << 1u << 1u << 1 << 1;
    QTest::newRow("1-bit tiles") << "bits1" << R"({"tile": [16, 16]})" << 0 << 1u << 1u << 1u << 1 << 1;
    // Two or five samples report a different imageMode from the three-sample RGB rows.
    QTest::newRow("two samples") << "u8two" << "" << 0 << 1u << 2u << 8u << 1 << 12;
    QTest::newRow("five separate samples") << "u8five" << "" << 0 << 1u << 5u << 8u << 1 << 12;
    QTest::newRow("three pages") << "u16pages" << "" << 0 << 3u << 1u << 16u << 1 << 1;
    QTest::newRow("three pages BigTIFF") << "u16pages" << R"({"bigtiff": true})" << 6 << 3u << 1u << 16u << 1 << 1;
}

void TestTiffRead::tifffilePages()
{
    QFETCH(QString, kind);
    QFETCH(QString, options);
    QFETCH(int, subFormat);
    QFETCH(unsigned, pages);
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    QFETCH(int, pixelType);
    QFETCH(int, imageMode);
    const QString name = QString("tifffile-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    // makeFixture writes name.tif and returns the planes it gave tifffile, concatenated over
    // pages. Every fixture here is 37 by 23.
    const QByteArray expected = makeFixture(kind, name, options);
    QVERIFY(!expected.isEmpty());

    Run run;
    QCOMPARE(run.openRead(outPath(name + ".tif")), 0);
    QCOMPARE(run.session.subFormat, subFormat);
    QCOMPARE(run.pageCount(), pages);
    QByteArray all;
    // Each page must also report the file's page count in info.pages.
    for (unsigned p = 0; p < pages; ++p) {
        QCOMPARE(run.readPage(p), 0);
        const RasterInfo &info = run.planes.info;
        QCOMPARE(info.width, 37u);
        QCOMPARE(info.height, 23u);
        QCOMPARE(info.channels, channels);
        QCOMPARE(info.depth, depth);
        QCOMPARE(int(info.pixelType), pixelType);
        QCOMPARE(int(info.imageMode), imageMode);
        QCOMPARE(info.pages, pages);
        all += run.allPlanes();
    }
    // Errors are checked after all pages, so a page that read but complained still fails the row.
    QVERIFY(run.errors.isEmpty());
    QCOMPARE(all.size(), expected.size());
    QVERIFY2(all == expected, "planes differ from what tifffile was given");
}

void TestTiffRead::tiffcpVariants_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("tiffcp");

    // tiffcp options: -c sets compression, -t with -w and -l makes 16 by 16 tiles, -p separate
    // stores samples in planes, -B and -L set byte order, and -8 writes BigTIFF.
    const QStringList variants[] = {
        {"-c", "none"},
        {"-c", "lzw"},
        {"-c", "lzw:2"},
        {"-c", "zip"},
        {"-c", "packbits"},
        {"-t", "-w", "16", "-l", "16", "-c", "lzw"},
        {"-p", "separate", "-c", "zip"},
        {"-t", "-w", "16", "-l", "16", "-p", "separate"},
        {"-B", "-c", "lzw"},
        {"-L", "-c", "packbits"},
        {"-8", "-c", "zip"},
        {"-8", "-B", "-t", "-w", "16", "-l", "16", "-p", "separate"},
    };
    // Each of the three kinds meets each of the twelve variants, except the three separate ones
    // for u16rgb. That gives 33 rows, plus the four 1-bit rows below.
    for (const QString &kind : {QString("u8rgb"), QString("u16rgb"), QString("u8grey")})
        for (const QStringList &v : variants)
            if (kind != "u16rgb" || !v.contains("separate")) // tiffcp splits 8-bit samples only
                QTest::newRow(qPrintable(kind + " " + v.join(' '))) << kind << v;
    QTest::newRow("bits1 g4") << "bits1" << QStringList{"-c", "g4"};
    QTest::newRow("bits1 g3") << "bits1" << QStringList{"-c", "g3"};
    QTest::newRow("bits1 packbits big-endian") << "bits1" << QStringList{"-B", "-c", "packbits"};
    QTest::newRow("bits1 tiles BigTIFF") << "bits1" << QStringList{"-8", "-t", "-w", "16", "-l", "16"};
}

void TestTiffRead::tiffcpVariants()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, tiffcp);
    // The data tag becomes a file name with spaces and colons made underscores, e.g.
    // tiffcp-u8rgb_-c_lzw_2 for the lzw:2 row.
    const QString name = QString("tiffcp-%1").arg(QTest::currentDataTag()).replace(' ', '_').replace(':', '_');
    // The source fixture's planes are what the converted file must decode to, so every variant
    // here is expected to be lossless.
    const QByteArray expected = makeFixture(kind, name + "-source");
    QVERIFY(!expected.isEmpty());
    const testsupport::ToolResult r =
        testsupport::runTool("tiffcp", tiffcp + QStringList{outPath(name + "-source.tif"), outPath(name + ".tif")});
    QUILLARY_REQUIRE_TOOL(r);
    const QByteArray planes = readAllPages(outPath(name + ".tif"));
    QVERIFY2(planes == expected, "planes differ from the source image");
}

void TestTiffRead::jpegInTiff()
{
    // A smooth image keeps JPEG's loss small enough for the per-sample bound below.
    const QByteArray source = makeFixture("u8rgbsmooth", "jpeg-source");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        "tiffcp", {"-c", "jpeg", outPath("jpeg-source.tif"), outPath("jpeg.tif")}));
    Run run;
    QCOMPARE(run.openRead(outPath("jpeg.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(run.planes.info.channels, 3u);
    QCOMPARE(run.planes.info.depth, 8u);
    QCOMPARE(int(run.planes.info.imageMode), int(RasterModeRgb));
    // Lossy: close to the source, and the same as ImageMagick's decode.
    const QByteArray planes = run.allPlanes();
    QCOMPARE(planes.size(), source.size());
    // Largest absolute difference over all samples of all three planes, compared as unsigned
    // bytes.
    int worst = 0;
    for (qsizetype i = 0; i < planes.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(planes[i])) - int(uint8_t(source[i]))));
    QVERIFY2(worst <= 12, qPrintable(QString("largest difference %1").arg(worst)));
    // ImageMagick writes interleaved RGB, so our planes are interleaved the same way before
    // comparing.
    const QByteArray im = magick(outPath("jpeg.tif"), {"-depth", "8", "rgb:-"});
    const QByteArray ours = interleave(run, 3);
    int worstIm = 0;
    // Grey JPEG pages too.
    makeFixture("u8grey", "jpeg-grey-source");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(
        "tiffcp", {"-c", "jpeg", outPath("jpeg-grey-source.tif"), outPath("jpeg-grey.tif")}));
    Run grey;
    QCOMPARE(grey.openRead(outPath("jpeg-grey.tif")), 0);
    QCOMPARE(grey.readPage(0), 0);
    QCOMPARE(grey.planes.info.channels, 1u);
    // Grey JPEG pages must match ImageMagick's decode exactly, not just closely.
    QCOMPARE(grey.plane(0), magick(outPath("jpeg-grey.tif"), {"-depth", "8", "gray:-"}));
    // The loop stops at the shorter buffer so it never reads past either one. The sizes are
    // compared just after.
    for (qsizetype i = 0; i < ours.size() && i < im.size(); ++i)
        worstIm = std::max(worstIm, std::abs(int(uint8_t(ours[i])) - int(uint8_t(im[i]))));
    QCOMPARE(im.size(), ours.size());
    QVERIFY2(worstIm <= 2, qPrintable(QString("largest difference from ImageMagick %1").arg(worstIm)));
}

// map picks the branch in goTestdata and the raw ImageMagick output it is compared with.
void TestTiffRead::goTestdata_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("map"); // ImageMagick's raw output that matches our channels
    QTest::newRow("LZW RGB") << "blue-purple-pink.lzwcompressed.tiff" << "rgb";
    QTest::newRow("deflate 1-bit") << "bw-deflate.tiff" << "gray";
    QTest::newRow("G3 1-bit") << "bw-gopher_ccittGroup3.tiff" << "gray";
    QTest::newRow("G4 1-bit") << "bw-gopher_ccittGroup4.tiff" << "gray";
    QTest::newRow("packbits 1-bit") << "bw-packbits.tiff" << "gray";
    QTest::newRow("uncompressed 1-bit") << "bw-uncompressed.tiff" << "gray";
    QTest::newRow("RGBA") << "no_compress.tiff" << "rgba";
    QTest::newRow("no RowsPerStrip") << "no_rps.tiff" << "rgba";
    QTest::newRow("16-bit RGB") << "video-001-16bit.tiff" << "rgb16";
    QTest::newRow("16-bit grey") << "video-001-gray-16bit.tiff" << "gray16";
    QTest::newRow("8-bit grey") << "video-001-gray.tiff" << "gray";
    QTest::newRow("palette") << "video-001-paletted.tiff" << "palette";
    QTest::newRow("strips of 64") << "video-001-strip-64.tiff" << "rgb";
    QTest::newRow("tiles 64x64") << "video-001-tile-64x64.tiff" << "rgb";
    QTest::newRow("uncompressed RGB") << "video-001-uncompressed.tiff" << "rgb";
    QTest::newRow("deflate RGB") << "video-001.tiff" << "rgb";
}

void TestTiffRead::goTestdata()
{
    QFETCH(QString, file);
    QFETCH(QString, map);
    const QString path = kGoTestdata + file;
    // The test fails rather than skips when the Go test files are not installed.
    QVERIFY2(QFile::exists(path), "install golang-golang-x-image-dev");
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.readPage(0), 0);
    const RasterInfo &info = run.planes.info;
    const qsizetype n = qsizetype(info.width) * info.height;
    QByteArray ours;
    QByteArray theirs;
    if (map == "rgb" || map == "rgba") {
        const unsigned channels = map == "rgb" ? 3 : 4;
        QCOMPARE(info.channels, channels);
        ours = interleave(run, channels);
        theirs = magick(path, {"-depth", "8", map + ":-"});
    } else if (map == "gray" && info.depth == 1) {
        // 1 is white once min-is-white pages are inverted.
        for (unsigned y = 0; y < info.height; ++y)
            for (unsigned x = 0; x < info.width; ++x) {
                // Rows are rasterLineBytes apart, each padded to whole bytes. Pixel x sits in byte
                // x / 8 at bit 7 - x % 8, so x = 10 reads bit 5 of byte 1, widened to 0 or 255 as
                // ImageMagick's 8-bit gray gives it.
                const auto *row = static_cast<const uint8_t *>(run.planes.planes[0]) + y * rasterLineBytes(info);
                ours += char(((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0);
            }
        theirs = magick(path, {"-depth", "8", "gray:-"});
    } else if (map == "gray") {
        ours = run.plane(0);
        theirs = magick(path, {"-depth", "8", "gray:-"});
    } else if (map == "gray16" || map == "rgb16") {
        QCOMPARE(info.depth, 16u);
        const unsigned channels = map == "gray16" ? 1 : 3;
        // Two-byte samples are interleaved pixel by pixel. The comparison with -endian LSB means
        // our planes must hold 16-bit samples in little-endian order.
        for (qsizetype i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                ours += run.plane(c).mid(i * 2, 2);
        theirs = magick(path, {"-depth", "16", "-endian", "LSB", (map == "gray16" ? "gray:-" : "rgb:-")});
    } else if (map == "palette") {
        // Palette pages stay indexed with a 256-entry table instead of being expanded by the
        // reader.
        QCOMPARE(int(info.imageMode), int(RasterModeIndexed));
        QCOMPARE(info.lutCount, 256u);
        const auto *index = static_cast<const uint8_t *>(run.planes.planes[0]);
        for (qsizetype i = 0; i < n; ++i) {
            // Each index is expanded through lut, taking bits 16-23, 8-15 and 0-7 in turn to match
            // the order of ImageMagick's rgb output.
            const uint32_t e = info.lut[index[i]];
            ours += char((e >> 16) & 0xFF);
            ours += char((e >> 8) & 0xFF);
            ours += char(e & 0xFF);
        }
        theirs = magick(path, {"-depth", "8", "rgb:-"});
    }
    QCOMPARE(ours.size(), theirs.size());
    QVERIFY2(ours == theirs, "pixels differ from ImageMagick's");
}

void TestTiffRead::whiteIsZero()
{
    // The fixture returns the stored bytes. Read back, each sample must be 255 minus its stored
    // value.
    const QByteArray grey = makeFixture("u8grey", "miniswhite8", R"({"photometric": "miniswhite"})");
    Run run;
    QCOMPARE(run.openRead(outPath("miniswhite8.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    const QByteArray plane = run.plane(0);
    QCOMPARE(plane.size(), grey.size());
    for (qsizetype i = 0; i < plane.size(); ++i)
        QCOMPARE(uint8_t(plane[i]), uint8_t(255 - uint8_t(grey[i])));

    // 1-bit, width 10: both bytes of every row complemented.
    TiffBuilder b;
    // Each of the 3 rows of 10 one-bit pixels takes 2 bytes, 6 in all.
    const QByteArray bits("\x80\x40\x01\x00\xff\xc0", 6);
    const uint32_t at = b.blob(bits);
    // Standard TIFF tags: width 10, height 3, 1 bit per sample, no compression, photometric 0
    // (white is zero), and one strip at at, of 3 rows and 6 bytes.
    b.longs(0, 256, {10});
    b.longs(0, 257, {3});
    b.shorts(0, 258, {1});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {0});
    b.longs(0, 273, {at});
    b.longs(0, 278, {3});
    b.longs(0, 279, {6});
    writeFile(outPath("miniswhite1.tif"), b.finish());
    Run bw;
    QCOMPARE(bw.openRead(outPath("miniswhite1.tif")), 0);
    QCOMPARE(bw.readPage(0), 0);
    // Every byte is complemented, padding bits included: 0x80 becomes 0x7f, 0x00 becomes 0xff and
    // 0xc0 becomes 0x3f.
    QCOMPARE(bw.plane(0), QByteArray("\x7f\xbf\xfe\xff\x00\x3f", 6));
}

void TestTiffRead::subsampledYcbcr()
{
    // 4 x 2 pixels in two 2x2 blocks: four Y values, then Cb and Cr. With
    // Cb = Cr = 128 every pixel is the grey of its Y.
    TiffBuilder b;
    // Each block holds its four Y values top-left, top-right, bottom-left, bottom-right, then Cb
    // and Cr.
    const QByteArray blocks("\x10\x20\x30\x40\x80\x80\x50\x60\x70\x90\x80\x80", 12);
    const uint32_t at = b.blob(blocks);
    b.longs(0, 256, {4});
    b.longs(0, 257, {2});
    b.shorts(0, 258, {8, 8, 8});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {6});
    b.longs(0, 273, {at});
    b.shorts(0, 277, {3});
    b.longs(0, 278, {2});
    b.longs(0, 279, {12});
    // Photometric 6 is YCbCr, tag 277 gives three samples, and tag 530 subsamples chroma by 2 both
    // across and down.
    b.shorts(0, 530, {2, 2});
    writeFile(outPath("ycbcr-subsampled.tif"), b.finish());
    Run run;
    QCOMPARE(run.openRead(outPath("ycbcr-subsampled.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(run.planes.info.channels, 3u);
    QCOMPARE(int(run.planes.info.imageMode), int(RasterModeRgb));
    // Row 0 takes the top Y pair of each block (10 20, then 50 60) and row 1 the bottom pair (30
    // 40, then 70 90). All three channels equal this.
    const QByteArray expected("\x10\x20\x50\x60\x30\x40\x70\x90", 8);
    for (unsigned c = 0; c < 3; ++c)
        QCOMPARE(run.plane(c), expected);
}

void TestTiffRead::subFormatDetection_data()
{
    QTest::addColumn<QList<int>>("tags");
    QTest::addColumn<int>("subFormat");
    // Each row lists the tags added to one page and the subFormat the reader must choose, numbered
    // as in the descriptor's format table.
    QTest::newRow("plain") << QList<int>{} << 0;
    // StkUIC1 by itself does not make STK; StkUIC2 or StkUIC4 does.
    QTest::newRow("StkUIC1 alone") << QList<int>{33628} << 0;
    QTest::newRow("StkUIC2") << QList<int>{33629} << 1;
    QTest::newRow("StkUIC4") << QList<int>{33631} << 1;
    QTest::newRow("PsiaData") << QList<int>{50434} << 2;
    QTest::newRow("PsiaHeader") << QList<int>{50435} << 2;
    QTest::newRow("FluoviewStamp") << QList<int>{34362} << 3;
    QTest::newRow("LSM info") << QList<int>{34412} << 4;
    // With both STK and Fluoview tags, STK wins. With both PSIA and LSM tags, PSIA wins.
    QTest::newRow("STK before Fluoview") << QList<int>{34361, 33630} << 1;
    QTest::newRow("PSIA before LSM") << QList<int>{34412, 50435} << 2;
    QTest::newRow("OME description") << QList<int>{270} << 5;
}

void TestTiffRead::subFormatDetection()
{
    QFETCH(QList<int>, tags);
    QFETCH(int, subFormat);
    TiffBuilder b;
    // A 4 by 2 grey page whose samples are the bytes of abcdefgh.
    b.greyPage(0, 4, 2, "abcdefgh");
    // The smallest records each vendor's reader takes.
    QByteArray psiaHeader(276, '\0');
    psiaHeader[100] = 4;
    psiaHeader[104] = 2;
    // Tags that need a particular type or size get a payload the vendor parser accepts. Any other
    // tag gets four bytes of type 1.
    for (int tag : tags) {
        if (tag == 270)
            b.ascii(0, 270, "<?xml version=\"1.0\"?><OME><Image ID=\"0\"><Pixels SizeX=\"4\"/></Image></OME>");
        else if (tag == 33629)
            b.raw(0, 33629, 5, 1, QByteArray(24, '\0')); // one plane
        else if (tag == 33630)
            b.raw(0, 33630, 5, 1, QByteArray(8, '\0'));
        else if (tag == 50435)
            b.raw(0, 50435, 7, 276, psiaHeader);
        else if (tag == 34412)
            b.raw(0, 34412, 1, 512, QByteArray(512, '\0'));
        else
            b.raw(0, uint16_t(tag), 1, 4, "\1\2\3\4");
    }
    const QString path = outPath(QString("detect-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    writeFile(path, b.finish());
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.session.subFormat, subFormat);
    // A PSIA header makes the page its scan data, here absent.
    if (tags.contains(50435))
        return;
    QCOMPARE(run.readPage(0), 0);
    // Vendor tags must not change how the page's own pixels are read.
    QCOMPARE(run.plane(0), QByteArray("abcdefgh"));
}

void TestTiffRead::bigTiffIgnoresVendorTags()
{
    QUILLARY_REQUIRE_TOOL(testsupport::runPython(
        "import sys, numpy, tifffile\n"
        "tifffile.imwrite(sys.argv[1], numpy.zeros((4, 5), numpy.uint8), bigtiff=True,\n"
        "    description='<OME><Image><Pixels/></Image></OME>',\n"
        "    extratags=[(33629, 4, 1, 1, True), (34361, 1, 1, 1, True), (34412, 1, 1, 1, True)])\n",
        {outPath("big-vendor.tif")}));
    // The vendor tags make no vendor format of it; its OME description
    // does make OME-BigTIFF.
    Run run;
    QCOMPARE(run.openRead(outPath("big-vendor.tif")), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatOmeBigTiff));
}

void TestTiffRead::lsmPagesSkipThumbnails()
{
    // Pages in directories 0, 2 and 4; thumbnails (NewSubfileType 1) in 1
    // and 3. The fifth directory, without a thumbnail after it, is a page.
    TiffBuilder b;
    for (int i = 0; i < 5; ++i)
        b.greyPage(i, 2, 1, QByteArray(2, char('a' + i)));
    // The LSM information tag sits only in directory 0, yet the whole file is treated as LSM.
    b.raw(0, 34412, 1, 512, QByteArray(512, '\0'));
    for (int thumbnail : {1, 3})
        b.raw(thumbnail, 254, 4, 1, QByteArray("\1\0\0\0", 4));
    writeFile(outPath("lsm-pages.tif"), b.finish());
    Run run;
    QCOMPARE(run.openRead(outPath("lsm-pages.tif")), 0);
    QCOMPARE(run.session.subFormat, int(TiffFormatLsm));
    // Five directories minus two thumbnails give three pages. Page 1 is directory 2, so its bytes
    // are cc.
    QCOMPARE(run.pageCount(), 3u);
    QCOMPARE(run.readPage(1), 0);
    QCOMPARE(run.plane(0), QByteArray("cc"));
    QCOMPARE(run.readPage(2), 0);
    QCOMPARE(run.plane(0), QByteArray("ee"));
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(run.plane(0), QByteArray("aa"));
    // A page index equal to the page count fails with 1.
    QCOMPARE(run.readPage(3), 1);
}

void TestTiffRead::descriptionFields()
{
    // A 4-bit palette page with resolutions but no ResolutionUnit.
    TiffBuilder b;
    const uint32_t at = b.blob(QByteArray("\x01\x23\x45\x67", 4));
    b.longs(0, 256, {4});
    b.longs(0, 257, {2});
    b.shorts(0, 258, {4});
    b.shorts(0, 259, {1});
    b.shorts(0, 262, {3});
    b.longs(0, 273, {at});
    b.longs(0, 278, {2});
    b.longs(0, 279, {4});
    // XResolution and YResolution are rationals of 300/1, with no ResolutionUnit tag.
    b.raw(0, 282, 5, 1, b.u32(300) + b.u32(1));
    b.raw(0, 283, 5, 1, b.u32(300) + b.u32(1));
    // Entry i of channel c is (i * 16 + c) * 256 + 0x7F, so index 5 holds 0x507F, 0x517F and
    // 0x527F.
    std::vector<uint16_t> map;
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 16; ++i)
            map.push_back(uint16_t((i * 16 + channel) * 256 + 0x7F));
    b.shorts(0, 320, map);
    writeFile(outPath("palette4.tif"), b.finish());
    Run run;
    QCOMPARE(run.openRead(outPath("palette4.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    const RasterInfo &info = run.planes.info;
    QCOMPARE(int(info.imageMode), int(RasterModeIndexed));
    QCOMPARE(info.depth, 4u);
    QCOMPARE(info.lutCount, 16u);
    // The lut keeps the high byte of each 16-bit map value under an opaque alpha: 0x50, 0x51 and
    // 0x52 give 0xFF505152.
    QCOMPARE(info.lut[5], 0xFF505152u);
    QCOMPARE(info.lut[16], 0xFF101010u); // the grey ramp beyond the table
    // Without ResolutionUnit, both the unit and the resolution read as 0, and the 300/1 values are
    // dropped.
    QCOMPARE(info.resUnit, 0u);
    QCOMPARE(info.xRes, 0.0);
    // The plane keeps the packed 4-bit indices as stored, two per byte.
    QCOMPARE(run.plane(0), QByteArray("\x01\x23\x45\x67", 4));
}

void TestTiffRead::pageInfo()
{
    makeFixture("u16pages", "info-pages");
    Run run;
    QCOMPARE(run.openRead(outPath("info-pages.tif")), 0);
    QCOMPARE(run.pageCount(), 3u);
    // Asking for page 1's info reports it without reading pixels, and moves session.page to 1.
    const RasterInfo info = codecSlotInfo(run.d, &run.session, 1);
    QCOMPARE(info.width, 37u);
    QCOMPARE(info.depth, 16u);
    QCOMPARE(info.pages, 3u);
    QCOMPARE(run.session.page, 1u);
    QVERIFY(run.errors.isEmpty());
    // A page beyond the file describes nothing, and says why.
    const RasterInfo none = codecSlotInfo(run.d, &run.session, 3);
    QCOMPARE(none.width, 0u);
    QCOMPARE(run.errors.size(), 1);
    // Reading a missing page fails with 1 and leaves planes[0] null.
    QCOMPARE(run.readPage(7), 1);
    QCOMPARE(run.planes.planes[0], nullptr);
    // Pages as the user counts them, from 1.
    QVERIFY2(run.errors.last().endsWith("page 8 does not exist; the file has 3"), qPrintable(run.errors.last()));
}

void TestTiffRead::clientStream()
{
    const QByteArray expected = makeFixture("u8rgb", "client-stream", R"({"tile": [16, 16]})");
    // Declared before run, so the bytes outlive the session that reads from them.
    Memory memory{readFile(outPath("client-stream.tif"))};
    Run run;
    run.session.stream = &memory;
    run.session.clientRead = memRead;
    run.session.clientSeek = memSeek;
    run.session.clientSize = memSize;
    run.session.clientTell = memTell;
    // No path is given, so the codec opens through the four callbacks and the stream pointer.
    QCOMPARE(codecSlotOpen(run.d, &run.session, CodecModeRead), 0);
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(run.allPlanes(), expected);
}

void TestTiffRead::openTwice()
{
    makeFixture("u16pages", "open-twice");
    Run run;
    QCOMPARE(run.openRead(outPath("open-twice.tif")), 0);
    // Opening an already open session again returns 0, and the pages stay readable afterwards.
    QCOMPARE(codecSlotOpen(run.d, &run.session, CodecModeRead), 0);
    QCOMPARE(run.pageCount(), 3u);
    QCOMPARE(run.readPage(2), 0);
    run.close();
    run.close(); // harmless once closed
    // After close, the session reports no pages and reads fail.
    QCOMPARE(run.pageCount(), 0u);
    QCOMPARE(run.readPage(0), 1);
}

void TestTiffRead::progressAndAbort()
{
    makeFixture("u8tinysep", "progress");
    Run run;
    QList<QPair<quint64, quint64>> calls;
    QString text;
    // Captures calls and text by reference. Each call records done and total and keeps the last
    // message.
    run.session.progress = [&](uint64_t done, uint64_t total, const char *t) {
        calls << qMakePair(quint64(done), quint64(total));
        text = QString::fromUtf8(t);
    };
    QCOMPARE(run.openRead(outPath("progress.tif")), 0);
    QCOMPARE(run.readPage(0), 0);
    QCOMPARE(text, QString("Reading TIFF"));
    QList<QPair<quint64, quint64>> expected;
    // Reading page 0 of this fixture reports done 0 through 7, each out of 8.
    for (quint64 i = 0; i < 8; ++i)
        expected << qMakePair(i, quint64(8));
    QCOMPARE(calls, expected);

    // An abort stops the read and is reported as a failure.
    int polls = 0;
    // The third poll asks to stop. By then three progress calls have been made.
    run.session.abortTest = [&](CodecSession *) { return ++polls > 2 ? 1 : 0; };
    calls.clear();
    QCOMPARE(run.readPage(0), 1);
    QCOMPARE(calls.size(), 3);
    // The stop is reported as an error containing stopped.
    QVERIFY(run.errors.last().contains("stopped"));
}

void TestTiffRead::preview_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("options");
    // The rows cover depths, types and sample counts that a preview turns into 8-bit RGB.
    QTest::newRow("16-bit grey") << "u16grey" << "";
    QTest::newRow("five samples") << "u8five" << "";
    QTest::newRow("1-bit") << "bits1" << "";
    QTest::newRow("32-bit float") << "f32grey" << "";
    QTest::newRow("32-bit unsigned") << "u32grey" << "";
    QTest::newRow("16-bit signed") << "i16grey" << "";
    QTest::newRow("8-bit RGB") << "u8rgb" << "";
}

void TestTiffRead::preview()
{
    QFETCH(QString, kind);
    QFETCH(QString, options);
    const QString name = "preview-" + kind;
    makeFixture(kind, name, options);
    Run full;
    QCOMPARE(full.openRead(outPath(name + ".tif")), 0);
    QCOMPARE(full.readPage(0), 0);
    // A full read of the same file gives the source info and samples that the preview is checked
    // against.
    const RasterInfo source = full.planes.info;

    Run run;
    QCOMPARE(run.openRead(outPath(name + ".tif")), 0);
    // A size of 0 by 0 keeps the full 37 by 23 size.
    QCOMPARE(run.readPreview(0, 0), 0);
    const RasterInfo &info = run.planes.info;
    QCOMPARE(info.channels, 3u);
    QCOMPARE(info.depth, 8u);
    QCOMPARE(info.width, 37u);
    QCOMPARE(info.height, 23u);
    // One-channel sources reuse plane 0 for green and blue rather than copying it.
    if (source.channels == 1) {
        QCOMPARE(run.planes.planes[1], run.planes.planes[0]);
        QCOMPARE(run.planes.planes[2], run.planes.planes[0]);
    }
    // planes[3] stays null for every row, even for the five-sample source.
    QCOMPARE(run.planes.planes[3], nullptr);
    // Sources that are already 8-bit with three or more samples keep their first three planes
    // unchanged.
    if (kind == "u8rgb" || kind == "u8five") {
        for (unsigned c = 0; c < 3; ++c)
            QCOMPARE(run.plane(c), full.plane(c));
        return;
    }
    // Converted, not relabelled: the occupied range spans 0 to 255, and the
    // order of the samples is kept.
    const QByteArray p = run.plane(0);
    QCOMPARE(p.size(), 37 * 23);
    int lo = 255, hi = 0;
    for (char v : p) {
        lo = std::min(lo, int(uint8_t(v)));
        hi = std::max(hi, int(uint8_t(v)));
    }
    QCOMPARE(lo, 0);
    QCOMPARE(hi, 255);
    if (kind == "bits1") {
        const auto *bits = static_cast<const uint8_t *>(full.planes.planes[0]);
        // For 1-bit sources the first row must be 0 or 255, by the same MSB-first bit order
        // goTestdata uses.
        for (unsigned x = 0; x < 37; ++x)
            QCOMPARE(uint8_t(p[x]), uint8_t(((bits[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0));
    }
    if (kind == "f32grey") {
        const auto *f = static_cast<const float *>(full.planes.planes[0]);
        // For floats only the order against sample 0 is checked: no larger sample may map darker.
        for (int i = 1; i < 37; ++i)
            if (f[i] > f[0])
                QVERIFY(uint8_t(p[i]) >= uint8_t(p[0]));
    }
}

void TestTiffRead::previewFitsSize()
{
    makeFixture("u8rgb", "preview-fit");
    Run run;
    QCOMPARE(run.openRead(outPath("preview-fit.tif")), 0);
    // The 37 by 23 image fitted into 10 by 10 keeps its aspect: 23 * 10 / 37 is 6.2, so the result
    // is 10 by 6.
    QCOMPARE(run.readPreview(10, 10), 0);
    QCOMPARE(run.planes.info.width, 10u);
    QCOMPARE(run.planes.info.height, 6u);
    QCOMPARE(run.planes.info.channels, 3u);
    QCOMPARE(int(run.planes.info.imageMode), int(RasterModeRgb));
}

// No GUI application object is created for these tests.
QTEST_GUILESS_MAIN(TestTiffRead)
#include "tst_tiff_read.moc"
