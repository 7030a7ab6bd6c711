// Writing TIFF and BigTIFF: what tiffinfo says of the files, what tifffile
// reads from them, and what reads back through the codec.
#include "codec_slots.h"
#include "dmetadatamap.h"
#include "tiff_test_support.h"

#include <QTest>
#include <cstring>

using namespace tifftest;
using testsupport::outPath;

namespace {

// A page whose samples count up from `seed` in a pattern that shows any
// mix-up of rows, channels or bytes.
RasterPlanes makePage(unsigned w, unsigned h, unsigned channels, unsigned depth,
                      RasterPixelType type = RasterPixelUnsigned, RasterImageMode mode = RasterModeUnset,
                      unsigned seed = 0)
{
    // Allocates the planes for the given size and depth before they are filled; each channel gets
    // its own plane of rasterPlaneBytes bytes, and every later loop walks those same per-channel
    // planes.
    RasterPlanes p;
    allocRasterPlanes(&p, w, h, channels, depth);
    p.info.pixelType = type;
    p.info.imageMode = mode;
    const uint64_t bytes = rasterPlaneBytes(p.info);
    for (unsigned c = 0; c < channels; ++c) {
        auto *b = static_cast<uint8_t *>(p.planes[c]);
        // Fills every byte, including any row padding. For example, byte 5 of channel 1 with seed
        // 0 is (35 + 31 + 0 + 1) & 0xFF = 67, so a channel swap or a shifted row changes the
        // expected bytes.
        for (uint64_t i = 0; i < bytes; ++i)
            b[i] = static_cast<uint8_t>((i * 7 + c * 31 + seed * 13 + i / 5) & 0xFF);
    }
    // For depths that do not end on a byte boundary, the last byte of each row is masked.
    // Otherwise the padding bits could carry values that a reader need not keep, and the
    // byte-for-byte comparisons would fail on bits that are not pixels.
    if (depth == 1 || depth % 8) {
        // Bits beyond the last pixel of a row are not part of the page.
        const uint64_t line = rasterLineBytes(p.info);
        // Counts the padding bits in a row. With 13 one-bit pixels in a 2-byte line, tail is 16 -
        // 13 = 3, and 0xFF << 3 truncated to a byte is 0xF8, which keeps the top five bits. When a
        // row fills its bytes exactly, tail is 0 and the mask is 0xFF.
        const unsigned tail = unsigned(line * 8 - uint64_t(w) * depth);
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned y = 0; y < h; ++y)
                static_cast<uint8_t *>(p.planes[c])[y * line + line - 1] &= uint8_t(0xFF << tail);
    }
    // Only 32-bit float pages are rewritten here; 64-bit float pages keep the byte pattern. The
    // arithmetic gives ordinary finite values: for i = 4 in channel 0 the sample is 1 - 100 =
    // -99.0.
    if (type == RasterPixelFloat && depth == 32) {
        for (unsigned c = 0; c < channels; ++c) {
            auto *f = static_cast<float *>(p.planes[c]);
            for (uint64_t i = 0; i < uint64_t(w) * h; ++i)
                f[i] = float(i) * 0.25f - 100.0f + float(c);
        }
    }
    return p;
}

// Writes the pages through one Run, passing each list index as the page number. It stops at the
// first page that fails, copies the errors and returns 1 without closing the Run. It returns 0
// only when no error was recorded, including errors raised while closing.
int writeFilePages(const QString &path, const QList<RasterPlanes *> &pages, const QByteArray &options = {},
                   int subFormat = TiffFormatTiff, QStringList *errors = nullptr)
{
    Run run;
    if (run.openWrite(path, subFormat, options) != 0)
        return 1;
    for (int i = 0; i < pages.size(); ++i)
        if (run.writePage(pages[i], unsigned(i)) != 0) {
            if (errors)
                *errors = run.errors;
            return 1;
        }
    // The close comes before the errors are read, so failures reported while the file is finished
    // also count.
    run.close();
    if (errors)
        *errors = run.errors;
    return run.errors.isEmpty() ? 0 : 1;
}

// QTest::qFail records the failure but does not leave this function. If the tool fails, whatever
// it printed is still returned, and the caller's contains checks fail as well.
QString tiffinfo(const QString &path)
{
    const testsupport::ToolResult r = testsupport::runTool("tiffinfo", {path});
    if (!r.ok)
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
    return QString::fromUtf8(r.out);
}

// What tifffile reads; compressions it lacks go through tiffcp first.
QByteArray tifffileReads(const QString &path)
{
    // The uncompressed copy sits beside the tested file, under the same name with ".plain.tif"
    // added. Because the copy is always taken, every compression goes through the same path.
    const QString plain = path + ".plain.tif";
    const testsupport::ToolResult r = testsupport::runTool("tiffcp", {"-c", "none", path, plain});
    if (!r.ok) {
        QTest::qFail(r.err.constData(), __FILE__, __LINE__);
        return {};
    }
    return tifffilePlanes(plain);
}

} // namespace

class TestTiffWrite : public QObject {
    Q_OBJECT
private slots:
    void layoutAndCompression_data();
    void layoutAndCompression();
    void tifffileReadsUncompressed_data();
    void tifffileReadsUncompressed();
    void oneBitKeepsItsMeaning();
    void resolution_data();
    void resolution();
    void palette();
    void multiPage_data();
    void multiPage();
    void sessionTags();
    void libraryTags();
    void writeErrorsAreReported();
    void progressAndAbort();
};

// Each row gives the channel count, the depth, the option text and a list of substrings that must
// all appear in the tiffinfo output. Rows with no options check the codec's defaults.
void TestTiffWrite::layoutAndCompression_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QStringList>("expected");
    const QString lzw = "Compression Scheme: LZW", none = "Compression Scheme: None";
    const QString separate = "Planar Configuration: separate image planes";
    const QString contiguous = "Planar Configuration: single image plane";
    // With default options, one 8-bit channel is written as LZW with predictor 1 (none), separate
    // planes and min-is-black. Three 8-bit channels get horizontal differencing, a single
    // contiguous plane and RGB.
    QTest::newRow("grey default LZW") << 1u << 8u << QByteArray()
                                      << QStringList{lzw, "Predictor: none 1", separate, "min-is-black"};
    QTest::newRow("RGB default LZW") << 3u << 8u << QByteArray()
                                     << QStringList{lzw, "Predictor: horizontal differencing 2", contiguous,
                                                    "RGB color"};
    QTest::newRow("16-bit packbits") << 1u << 16u << QByteArray("compression packbits")
                                     << QStringList{"Compression Scheme: PackBits"};
    // Fax compression on an 8-bit page, and LZW on a 1-bit page, both come out uncompressed rather
    // than failing the write.
    QTest::newRow("8-bit fax is none") << 1u << 8u << QByteArray("compression fax") << QStringList{none};
    QTest::newRow("1-bit lzw is none") << 1u << 1u << QByteArray("compression lzw") << QStringList{none};
    // The page written by the test function is 19 rows high, so "Rows/Strip: 19" means a fax page
    // is stored as a single strip.
    QTest::newRow("1-bit fax") << 1u << 1u << QByteArray("compression fax")
                               << QStringList{"Compression Scheme: CCITT Group 4", "Rows/Strip: 19"};
    // A "compression" word with no value after it leaves the default LZW in force. When the key is
    // given twice, the last value given is the one used.
    QTest::newRow("compression last word") << 1u << 8u << QByteArray("compression") << QStringList{lzw};
    QTest::newRow("later pair wins") << 1u << 8u << QByteArray("compression none compression packbits")
                                     << QStringList{"Compression Scheme: PackBits"};
    QTest::newRow("none") << 1u << 8u << QByteArray("compression none") << QStringList{none};
    // Four 8-bit samples are written as RGB plus one extra sample, in separate planes. Two samples
    // give grey plus one extra sample, and five samples give RGB plus two.
    QTest::newRow("four samples") << 4u << 8u << QByteArray()
                                  << QStringList{"Samples/Pixel: 4", "RGB color", separate,
                                                 "Extra Samples: 1<unspecified>"};
    QTest::newRow("16-bit RGB separate") << 3u << 16u << QByteArray() << QStringList{separate, "Samples/Pixel: 3"};
    QTest::newRow("two samples") << 2u << 8u << QByteArray()
                                 << QStringList{"min-is-black", "Extra Samples: 1<unspecified>"};
    QTest::newRow("five samples") << 5u << 16u << QByteArray("compression none")
                                  << QStringList{"RGB color", "Extra Samples: 2<unspecified, unspecified>"};
}

void TestTiffWrite::layoutAndCompression()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    QFETCH(QByteArray, options);
    QFETCH(QStringList, expected);
    // The file name comes from the data tag with spaces turned into hyphens, so each row writes
    // its own file.
    const QString path = outPath(QString("layout-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    // A width of 29 is odd, so rows do not line up with word boundaries. For 1-bit rows it also
    // leaves padding bits at the end of each row.
    RasterPlanes page = makePage(29, 19, channels, depth);
    QCOMPARE(writeFilePages(path, {&page}, options), 0);
    const QString info = tiffinfo(path);
    for (const QString &e : expected)
        QVERIFY2(info.contains(e), qPrintable(e + " not in:\n" + info));
    // Every file is expected to carry this Software prefix. With no resolution given, it is also
    // expected to say 72 by 72 pixels per inch.
    QVERIFY(info.contains("Software: KELVO TIFF WRAPPER <"));
    QVERIFY(info.contains("Resolution: 72, 72 pixels/inch"));

    const QByteArray written = planesOf(page);
    RasterInfo back;
    // The page is checked in three ways: read back through the codec, checked for channel count
    // and depth, and read by tifffile from an uncompressed copy. All three must give the bytes
    // that were written.
    QCOMPARE(readAllPages(path, &back), written);
    QCOMPARE(back.channels, channels);
    QCOMPARE(back.depth, depth);
    QCOMPARE(tifffileReads(path), written);
    freeRasterPlanes(&page);
}

void TestTiffWrite::tifffileReadsUncompressed_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("sampleFormat");
    // Each row pairs a depth and a pixel type with the Sample Format text that tiffinfo should
    // print for it.
    QTest::newRow("signed 8") << 8u << int(RasterPixelSigned) << "signed integer";
    QTest::newRow("signed 16") << 16u << int(RasterPixelSigned) << "signed integer";
    QTest::newRow("unsigned 32") << 32u << int(RasterPixelUnsigned) << "unsigned integer";
    QTest::newRow("float 32") << 32u << int(RasterPixelFloat) << "IEEE floating point";
    QTest::newRow("float 64") << 64u << int(RasterPixelFloat) << "IEEE floating point";
}

void TestTiffWrite::tifffileReadsUncompressed()
{
    QFETCH(unsigned, depth);
    QFETCH(int, type);
    QFETCH(QString, sampleFormat);
    const QString path = outPath(QString("types-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    RasterPlanes page = makePage(23, 17, 1, depth, RasterPixelType(type));
    // With "compression none", tifffile can read the file as it is, so no tiffcp copy is needed
    // here.
    QCOMPARE(writeFilePages(path, {&page}, "compression none"), 0);
    QVERIFY(tiffinfo(path).contains("Sample Format: " + sampleFormat));
    QCOMPARE(tifffilePlanes(path), planesOf(page));
    RasterInfo back;
    QCOMPARE(readAllPages(path, &back), planesOf(page));
    // The pixel type must survive the round trip, not only the bytes. A signed page read back as
    // unsigned would still match byte for byte.
    QCOMPARE(int(back.pixelType), type);
    freeRasterPlanes(&page);
}

void TestTiffWrite::oneBitKeepsItsMeaning()
{
    // A set bit is white going in, and stays white coming back.
    RasterPlanes page = makePage(13, 5, 1, 1);
    // The same 13-by-5 one-bit page is written once uncompressed and once with fax compression.
    // The last word of the options names the file, giving "one-bit-none.tif" and
    // "one-bit-fax.tif".
    for (const QByteArray &options : {QByteArray("compression none"), QByteArray("compression fax")}) {
        const QString path = outPath("one-bit-" + options.split(' ').last() + ".tif");
        QCOMPARE(writeFilePages(path, {&page}, options), 0);
        QVERIFY(tiffinfo(path).contains("min-is-black"));
        QCOMPARE(readAllPages(path), planesOf(page));
        QCOMPARE(tifffileReads(path), planesOf(page));
    }
    freeRasterPlanes(&page);
}

void TestTiffWrite::resolution_data()
{
    QTest::addColumn<unsigned>("unit");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<unsigned>("readUnit");
    QTest::addColumn<double>("readX");
    QTest::addColumn<double>("readY");
    // Each row gives the unit, x and y that are written, then the unit and resolutions expected
    // back. Unit 0, unit 1, and unit 5 with a zero x all fall back to 72 pixels per inch. Pixel
    // sizes become pixels per centimetre: 0.01 mm gives 10 / 0.01 = 1000, 0.5 µm gives 10000 / 0.5
    // = 20000, and 500 nm is 0.5 µm, so it also gives 20000.
    QTest::newRow("none given") << 0u << 0.0 << 0.0 << 2u << 72.0 << 72.0;
    QTest::newRow("no unit") << 1u << 5.0 << 5.0 << 2u << 72.0 << 72.0;
    QTest::newRow("inch") << 2u << 300.0 << 150.0 << 2u << 300.0 << 150.0;
    QTest::newRow("centimetre") << 3u << 100.0 << 100.0 << 3u << 100.0 << 100.0;
    QTest::newRow("millimetre pixels") << 4u << 0.01 << 0.02 << 3u << 1000.0 << 500.0;
    QTest::newRow("micrometre pixels") << 5u << 0.5 << 0.25 << 3u << 20000.0 << 40000.0;
    QTest::newRow("nanometre pixels") << 6u << 500.0 << 250.0 << 3u << 20000.0 << 40000.0;
    QTest::newRow("zero micrometres") << 5u << 0.0 << 0.5 << 2u << 72.0 << 72.0;
}

void TestTiffWrite::resolution()
{
    QFETCH(unsigned, unit);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(unsigned, readUnit);
    QFETCH(double, readX);
    QFETCH(double, readY);
    const QString path = outPath(QString("resolution-%1.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    RasterPlanes page = makePage(8, 8, 1, 8);
    page.info.resUnit = unit;
    page.info.xRes = x;
    page.info.yRes = y;
    QCOMPARE(writeFilePages(path, {&page}), 0);
    RasterInfo back;
    readAllPages(path, &back);
    QCOMPARE(back.resUnit, readUnit);
    // The tolerance is relative, 1e-5 of the expected value, so 72 and 40000 are held to the same
    // precision.
    QVERIFY(qAbs(back.xRes - readX) < readX * 1e-5);
    QVERIFY(qAbs(back.yRes - readY) < readY * 1e-5);
    // QString::arg prints 72.0 as "72", which matches the way tiffinfo writes whole resolutions.
    const QString expectedText = QString("Resolution: %1, %2 %3")
                                     .arg(readX)
                                     .arg(readY)
                                     .arg(readUnit == 2 ? "pixels/inch" : "pixels/cm");
    QVERIFY2(tiffinfo(path).contains(expectedText), qPrintable(expectedText));
    freeRasterPlanes(&page);
}

void TestTiffWrite::palette()
{
    // An 8-bit indexed page with a 16-entry table. Its pixel bytes are not limited to the range
    // 0–15.
    RasterPlanes page = makePage(16, 4, 1, 8, RasterPixelUnsigned, RasterModeIndexed);
    page.info.lutCount = 16;
    for (unsigned i = 0; i < 16; ++i)
        page.info.lut[i] = 0xFF000000u | (i * 16u << 16) | ((255 - i) << 8) | (i * 3);
    const QString path = outPath("palette.tif");
    QCOMPARE(writeFilePages(path, {&page}), 0);
    QVERIFY(tiffinfo(path).contains("palette color"));
    RasterInfo back;
    QCOMPARE(readAllPages(path, &back), planesOf(page));
    QCOMPARE(int(back.imageMode), int(RasterModeIndexed));
    // The table comes back with 256 entries. The first 16 match what was written, and entry 16 has
    // only its top byte set.
    QCOMPARE(back.lutCount, 256u);
    for (unsigned i = 0; i < 16; ++i)
        QCOMPARE(back.lut[i], page.info.lut[i]);
    QCOMPARE(back.lut[16], 0xFF000000u);
    freeRasterPlanes(&page);
}

void TestTiffWrite::multiPage_data()
{
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<QByteArray>("magic");
    // Both formats are little-endian, marked "II", and differ only in the version byte of the
    // header.
    QTest::newRow("TIFF") << int(TiffFormatTiff) << QByteArray("II*\0", 4);
    QTest::newRow("BigTIFF") << int(TiffFormatBigTiff) << QByteArray("II+\0", 4);
}

void TestTiffWrite::multiPage()
{
    QFETCH(int, subFormat);
    QFETCH(QByteArray, magic);
    const QString path = outPath(QString("pages-%1.tif").arg(QTest::currentDataTag()));
    // The three pages share a layout but use seeds 1 to 3, so their bytes differ. Pages swapped or
    // repeated in the file would then fail the comparison.
    RasterPlanes pages[3] = {makePage(21, 11, 3, 8, RasterPixelUnsigned, RasterModeRgb, 1),
                             makePage(21, 11, 3, 8, RasterPixelUnsigned, RasterModeRgb, 2),
                             makePage(21, 11, 3, 8, RasterPixelUnsigned, RasterModeRgb, 3)};
    QCOMPARE(writeFilePages(path, {&pages[0], &pages[1], &pages[2]}, {}, subFormat), 0);
    QCOMPARE(readFile(path).left(4), magic);
    const QByteArray expected = planesOf(pages[0]) + planesOf(pages[1]) + planesOf(pages[2]);
    Run run;
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.session.subFormat, subFormat);
    QCOMPARE(run.pageCount(), 3u);
    QCOMPARE(readAllPages(path), expected);
    QCOMPARE(tifffileReads(path), expected);
    for (RasterPlanes &p : pages)
        freeRasterPlanes(&p);
}

void TestTiffWrite::sessionTags()
{
    RasterPlanes page = makePage(8, 8, 1, 8);
    char description[] = "a page with tags";
    uint16_t geoKeys[] = {1, 1, 0, 0};
    uint32_t privateValues[] = {7, 65536};
    // Types 2, 3 and 4 are the TIFF ASCII, SHORT and LONG types. The description's count is
    // sizeof, so its terminating zero is included. The value 65536 only fits a LONG.
    CodecTagItem items[] = {
        {TagGroupTiff, 270, 2, sizeof(description), description},
        {TagGroupTiff, 34735, 3, 4, geoKeys},
        {TagGroupTiff, 65000, 4, 2, privateValues},
        {TagGroupTiff, 256, 4, 1, privateValues}, // the page's own layout: refused
        {TagGroupPngText, 1, 2, 0, nullptr},      // other groups are not TIFF's
    };
    const QString path = outPath("session-tags.tif");
    Run run;
    QCOMPARE(run.openWrite(path), 0);
    // The tags are attached for page 0 only and cleared before close. A refused tag adds one error
    // mentioning "tag 256", yet writePage still returns 0. The PNG text group is skipped without
    // an error.
    run.session.tags = CodecTagList{5, items};
    QCOMPARE(run.writePage(&page, 0), 0);
    run.session.tags = CodecTagList();
    run.close();
    QCOMPARE(run.errors.size(), 1);
    QVERIFY(run.errors.first().contains("tag 256"));
    const testsupport::ToolResult r = testsupport::runPython(
        "import tifffile, sys\n"
        "t = tifffile.TiffFile(sys.argv[1]).pages[0].tags\n"
        "print(t[270].value, list(t[34735].value), list(t[65000].value), t[256].value)\n",
        {path});
    QUILLARY_REQUIRE_TOOL(r);
    // The width read back is 8, the page's own, not the value 7 that the refused item pointed at.
    QCOMPARE(QString::fromUtf8(r.out).trimmed(), QString("a page with tags [1, 1, 0, 0] [7, 65536] 8"));
    freeRasterPlanes(&page);
}

void TestTiffWrite::libraryTags()
{
    // The outgoing map's pixel sizes and channel names travel in page 0's
    // description and come back as tags; the map's other tags stay behind,
    // and a description among the session's own tags wins.
    DMetadataMap map;
    map.setTag("pixel_resolution_x", "0.125");
    map.setTag("pixel_resolution_unit_x", "microns");
    map.setTag("channel_1_name", "two\nlines");
    map.setTag("objective", "x60");
    char description[] = "the caller's own";
    // A library-group item carries the map itself rather than a TIFF value, so its number, type
    // and count are all zero.
    CodecTagItem library{TagGroupLibrary, 0, 0, 0, &map};
    CodecTagItem both[] = {library, {TagGroupTiff, 270, 2, sizeof(description), description}};
    RasterPlanes page = makePage(8, 4, 2, 16);
    const QString path = outPath("library-tags.tif"), own = outPath("library-tags-own.tif");
    // The first file gets only the map. The second gets the map plus the caller's own description.
    // Both are written the same way after that.
    for (const auto &[file, tags] : {std::pair{path, CodecTagList{1, &library}}, std::pair{own, CodecTagList{2, both}}}) {
        Run run;
        QCOMPARE(run.openWrite(file), 0);
        // Tags are set for page 0 and cleared for page 1, so the second page is expected to have
        // an empty description.
        run.session.tags = tags;
        QCOMPARE(run.writePage(&page, 0), 0);
        run.session.tags = CodecTagList();
        QCOMPARE(run.writePage(&page, 1), 0);
        run.close();
        QVERIFY(run.errors.isEmpty());
    }
    const testsupport::ToolResult r = testsupport::runPython(
        "import tifffile, sys\n"
        "for path in sys.argv[1:]:\n"
        "    print(repr([p.description for p in tifffile.TiffFile(path).pages]))\n",
        {path, own});
    QUILLARY_REQUIRE_TOOL(r);
    // Only the first two printed lines are compared. The expected text begins with "morvo_tags=1"
    // and lists the map's pixel and channel tags in name order. The line break inside the channel
    // name has become a space, and "objective" is left out.
    QCOMPARE(QString::fromUtf8(r.out).split('\n').mid(0, 2),
             QStringList({"['morvo_tags=1\\nchannel_1_name=two lines\\npixel_resolution_unit_x=microns\\n"
                          "pixel_resolution_x=0.125', '']", // tifffile drops the last line break
                          "[\"the caller's own\", '']"}));

    // Reading the tags back gives the map's three tags from the first file. From the second file,
    // whose description is the caller's own text, it gives none.
    for (const auto &[file, expected] : {std::pair{path, 3}, std::pair{own, 0}}) {
        Run run;
        QCOMPARE(run.openRead(file), 0);
        DMetadataMap back;
        QCOMPARE(codecSlotAppendMetadata(run.d, &run.session, &back), 0);
        // Besides the baseline texts under "custom/".
        back.removeTagsWithPrefix("custom/");
        QCOMPARE(int(back.size()), expected);
        if (expected) {
            QCOMPARE(back.getTag("pixel_resolution_x"), DString("0.125"));
            QCOMPARE(back.getTag("channel_1_name"), DString("two lines"));
        }
    }
    freeRasterPlanes(&page);
}

namespace {

// A client stream whose writes fail once `room` bytes are used up.
struct FullDisk {
    // The bytes written so far. The buffer grows as writes go past its end, but it never grows
    // beyond room.
    QByteArray bytes;
    int64_t pos = 0;
    int64_t room = 0;
};

// A write is all or nothing. If it would pass room, nothing is copied and 0 items are reported.
// Otherwise the buffer grows as needed, and bytes already there are overwritten after a seek back.
uint64_t fullWrite(const void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *d = static_cast<FullDisk *>(stream);
    const int64_t n = int64_t(size * count);
    if (d->pos + n > d->room)
        return 0;
    if (d->bytes.size() < d->pos + n)
        d->bytes.resize(d->pos + n);
    std::memcpy(d->bytes.data() + d->pos, buffer, size_t(n));
    d->pos += n;
    return count;
}

uint64_t fullRead(void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *d = static_cast<FullDisk *>(stream);
    const uint64_t left = d->pos < d->bytes.size() ? uint64_t(d->bytes.size() - d->pos) : 0;
    // Only whole items are read. With size 4 and 10 bytes left, at most 2 items are returned. A
    // zero size reads nothing.
    const uint64_t n = size ? std::min(count, left / size) : 0;
    std::memcpy(buffer, d->bytes.constData() + d->pos, n * size);
    d->pos += int64_t(n * size);
    return n;
}

int fullSeek(void *stream, int64_t offset, int origin)
{
    auto *d = static_cast<FullDisk *>(stream);
    // Origin 0 counts from the start and 1 from the current position. Any other origin counts from
    // the end of the bytes written so far.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? d->pos : d->bytes.size();
    d->pos = base + offset;
    return d->pos < 0 ? 1 : 0;
}

int fullFlush(void *)
{
    return 0;
}

uint64_t fullSize(void *stream)
{
    return uint64_t(static_cast<FullDisk *>(stream)->bytes.size());
}

int64_t fullTell(void *stream)
{
    return static_cast<FullDisk *>(stream)->pos;
}

// The session keeps a pointer to the disk, so the FullDisk must outlive the Run.
void attach(Run &run, FullDisk &disk)
{
    run.session.stream = &disk;
    run.session.clientWrite = fullWrite;
    run.session.clientRead = fullRead;
    run.session.clientSeek = fullSeek;
    run.session.clientFlush = fullFlush;
    run.session.clientSize = fullSize;
    run.session.clientTell = fullTell;
    run.session.ioMode = CodecModeWrite;
}

} // namespace

void TestTiffWrite::writeErrorsAreReported()
{
    // A 64-by-64 8-bit page written uncompressed needs 4096 bytes of pixels, far more than the
    // 600-byte room, so the write must fail partway through.
    RasterPlanes page = makePage(64, 64, 1, 8);
    FullDisk disk;
    disk.room = 600;
    Run run;
    attach(run, disk);
    run.session.options = "compression none";
    // There is no file path, so the codec is opened directly on the client stream instead of
    // through openWrite.
    QCOMPARE(codecSlotOpen(run.d, &run.session, CodecModeWrite), 0);
    QCOMPARE(run.writePage(&page, 0), 1);
    QVERIFY(!run.errors.isEmpty());

    // The same page fits when there is room.
    FullDisk roomy;
    // This second disk has no compression option, so the default is used. After closing, its bytes
    // are saved to a real file and read back through the normal path.
    roomy.room = 1 << 20;
    Run ok;
    attach(ok, roomy);
    QCOMPARE(codecSlotOpen(ok.d, &ok.session, CodecModeWrite), 0);
    QCOMPARE(ok.writePage(&page, 0), 0);
    ok.close();
    QVERIFY(ok.errors.isEmpty());
    writeFile(outPath("client-written.tif"), roomy.bytes);
    QCOMPARE(readAllPages(outPath("client-written.tif")), planesOf(page));
    freeRasterPlanes(&page);
}

void TestTiffWrite::progressAndAbort()
{
    RasterPlanes page = makePage(5, 4, 2, 8);
    const QString path = outPath("write-progress.tif");
    Run run;
    QList<quint64> done;
    QString text;
    // Every call must report a total of 8, which matches 4 rows times 2 channels. The steps are
    // recorded in order, and the last text given is kept.
    run.session.progress = [&](uint64_t d, uint64_t total, const char *t) {
        done << d;
        text = QString::fromUtf8(t);
        QCOMPARE(total, quint64(8));
    };
    QCOMPARE(run.openWrite(path), 0);
    QCOMPARE(run.writePage(&page, 0), 0);
    QCOMPARE(text, QString("Writing TIFF"));
    // The calls count from 0 to 7 and never reach 8.
    QCOMPARE(done, (QList<quint64>{0, 1, 2, 3, 4, 5, 6, 7}));

    // An abort ends the page early and says so; the file stays readable.
    run.session.abortTest = [](CodecSession *) { return 1; };
    // With the abort test always returning 1, page 1 fails. Close still finishes the file, and the
    // last error says the writing stopped.
    QCOMPARE(run.writePage(&page, 1), 1);
    run.close();
    QVERIFY(run.errors.last().contains("stopped"));
    Run back;
    QCOMPARE(back.openRead(path), 0);
    // The aborted page still counts as a page. Page 0 reads back unchanged.
    QCOMPARE(back.pageCount(), 2u);
    QCOMPARE(back.readPage(0), 0);
    QCOMPARE(back.allPlanes(), planesOf(page));
    // Its rows were never written: strips without data, blank as tifffile
    // shows them, and said so.
    QCOMPARE(back.readPage(1), 0);
    // The rows that were never written read back as zero bytes. This does not count as an error;
    // it gives a single notice, where rows 1 to 4 and page 2 are counted from 1.
    QCOMPARE(back.allPlanes(), QByteArray(back.allPlanes().size(), '\0'));
    QVERIFY2(back.errors.isEmpty(), qPrintable(back.errors.join("; ")));
    QCOMPARE(back.notices, QStringList{'"' + path + "\": rows 1 to 4 of page 2 hold no data in the file: they are "
                                                    "shown blank"});
    freeRasterPlanes(&page);
}

QTEST_GUILESS_MAIN(TestTiffWrite)
#include "tst_tiff_write.moc"
