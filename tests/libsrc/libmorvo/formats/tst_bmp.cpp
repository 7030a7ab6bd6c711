/*
 * Tests the BMP codec by reading files from ImageMagick's convert and from Go's image test data,
 * and comparing their pixels with convert's own decode. Small files built with BmpFixture pin down
 * bit fields, RLE escapes, colour-table limits and a table of malformed headers, each of which
 * must fail with exactly one reason, from a file and from memory. Pages are also written, read
 * back and checked by convert, and the one-page session, progress and stopping are exercised.
 * initTestCase must run first, as it makes the 37 x 23 base picture and the RLE8 file that later
 * tests read.
 */
#include "codec_slots.h"
#include "dcodecregistry.h"
#include "formats/bmp/bmp_codec.h"
#include "libsrc/libmorvo/bytefiles.h"
#include "libsrc/libmorvo/rastertesting.h"
#include "libsrc/libmorvo/recordingregistry.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>
#include <climits>

using rastertesting::OwnedPlanes;

namespace {

// Folder of Debian's golang-golang-x-image-dev test images, read by goTestImages,
// everyTruncationFailsCleanly and progressAndAbort.
const QString kGoTestdata = QStringLiteral("/usr/share/gocode/src/golang.org/x/image/testdata/");

using Registry = RecordingRegistry;

// Keeps only the low 8 bits of each value, so le16 can pass v >> 8 unmasked: le16(0x1234) gives
// bytesOf({0x1234, 0x12}), the bytes 34 12.
QByteArray bytesOf(std::initializer_list<unsigned> values)
{
    QByteArray b;
    for (unsigned v : values)
        b += char(v & 0xFF);
    return b;
}

QByteArray le16(unsigned v)
{
    return bytesOf({v, v >> 8});
}

// Little-endian from two halves: le32(54) gives 36 00 00 00.
QByteArray le32(uint32_t v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A hand-made BMP: the headers from these fields, then `table` (masks and
// colour table), then `pixels`. The pixel offset follows the table unless
// given.
struct BmpFixture {
    // 40 is the common info header size; 12 switches bytes() to the core layout with 16-bit width
    // and height, and larger sizes are padded with zeros.
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 2;
    unsigned planes = 1;
    unsigned bits = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    QByteArray table;
    QByteArray pixels;
    // -1 means the offset is computed; any other value is written as it stands, so malformed cases
    // can point it at 0, into the headers or past the end.
    int64_t pixelOffset = -1;

    QByteArray bytes() const
    {
        // For a 40-byte header the fields sum to exactly 40 bytes (4 + 4 + 4 + 2 + 2 + 4 * 6), so
        // the padding step adds nothing.
        QByteArray info = le32(headerSize);
        if (headerSize == 12) {
            info += le16(uint32_t(width)) + le16(uint32_t(height)) + le16(planes) + le16(bits);
        } else {
            info += le32(uint32_t(width)) + le32(uint32_t(height)) + le16(planes) + le16(bits);
            // The image size field takes pixels.size(), followed by the two resolution fields.
            info += le32(compression) + le32(uint32_t(pixels.size())) + le32(2834) + le32(2834);
            info += le32(coloursUsed) + le32(0);
            info += QByteArray(int(headerSize) - info.size(), '\0');
        }
        // Default offset for validEightBit: 14 + 40 + 1024 = 1078, the same offset
        // greyWriteHasFullRangePalette expects from the writer.
        const uint32_t offset = pixelOffset >= 0 ? uint32_t(pixelOffset) : uint32_t(14 + info.size() + table.size());
        const QByteArray body = info + table + pixels;
        // The file header is 14 bytes: signature, total size, the zero reserved fields and the
        // pixel offset.
        return "BM" + le32(uint32_t(14 + body.size())) + le32(0) + le32(offset) + body;
    }
};

// A grey colour table of n 4-byte entries.
QByteArray greyTable(unsigned n)
{
    // Entries are blue, green, red, zero, each set to grey level i, so greyTable(256) is 1024
    // bytes and an index reads back as its own grey value.
    QByteArray t;
    for (unsigned i = 0; i < n; ++i)
        t += bytesOf({i, i, i, 0});
    return t;
}

// A valid 4 x 2 8-bit file: the base that the malformed cases damage.
BmpFixture validEightBit()
{
    // Four 8-bit pixels fill a row without padding; rows are stored bottom-up, so 01..04 is the
    // image's bottom row, as singlePage checks.
    BmpFixture f;
    f.table = greyTable(256);
    f.pixels = QByteArray::fromHex("01020304" "05060708");
    return f;
}


// ImageMagick's own decode of a file as 8-bit RGB or RGBA bytes.
testsupport::ToolResult imageMagickPixels(const QString &path, bool alpha)
{
    // rgb:- and rgba:- write raw interleaved samples to standard output, and -depth 8 gives one
    // byte per sample, matching rastertesting::interleaved.
    return testsupport::runTool(QStringLiteral("convert"),
                                {path, QStringLiteral("-depth"), QStringLiteral("8"),
                                 alpha ? QStringLiteral("rgba:-") : QStringLiteral("rgb:-")});
}

// Bit count and compression as the file's header states them.
std::pair<unsigned, unsigned> headerFormat(const QByteArray &file)
{
    // Byte 14 is the low byte of the info header size. A 12-byte core header has its bit count at
    // 24 and no compression field; otherwise the bit count is at 28 and the compression's low byte
    // at 30. Anything under 34 bytes gives {0, 0}.
    const auto *b = reinterpret_cast<const uint8_t *>(file.constData());
    if (file.size() < 34)
        return {0, 0};
    if (b[14] == 12)
        return {unsigned(b[24] | b[25] << 8), 0};
    return {unsigned(b[28] | b[29] << 8), unsigned(b[30])};
}

// Bytes as a hex text in failure messages.
QByteArray firstDifference(const QByteArray &ours, const QByteArray &theirs, int pixelBytes)
{
    // Empty when both match. Otherwise, for a 3-byte pixel and a first mismatch at byte 7, px is 6
    // and the message shows pixel 2 from both sides.
    if (ours.size() != theirs.size())
        return "sizes " + QByteArray::number(ours.size()) + " vs " + QByteArray::number(theirs.size());
    for (int i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i]) {
            const int px = i / pixelBytes * pixelBytes;
            return "pixel " + QByteArray::number(i / pixelBytes) + ": ours " + ours.mid(px, pixelBytes).toHex() +
                   " theirs " + theirs.mid(px, pixelBytes).toHex();
        }
    return {};
}

} // namespace

class TestBmp : public QObject {
    Q_OBJECT
private slots:
    // initTestCase makes m_base and m_rle8, which later slots depend on.
    void initTestCase();
    void validate();
    void imageMagickFiles_data();
    void imageMagickFiles();
    void masksLeftOut();
    void goTestImages_data();
    void goTestImages();
    void bitFields_data();
    void bitFields();
    void rle4AndRle8Escapes_data();
    void rle4AndRle8Escapes();
    void coloursUsedAboveTableSize();
    void roundTrip_data();
    void roundTrip();
    void greyWriteHasFullRangePalette();
    void unwritableLayoutsRefused_data();
    void unwritableLayoutsRefused();
    void malformed_data();
    void malformed();
    void everyTruncationFailsCleanly();
    void singlePage();
    void progressAndAbort_data();
    void progressAndAbort();

private:
    // The 37 x 23 PNG made in initTestCase; the source of every convert-made BMP.
    QString m_base;
    // An 8-bit RLE file from m_base, used by progressAndAbort.
    QString m_rle8;
};

void TestBmp::initTestCase()
{
    // 37 pixels wide: every depth has row padding to skip.
    m_base = testsupport::outPath("base.png");
    // A fixed seed makes the plasma picture the same on each run.
    const auto r = testsupport::runTool(QStringLiteral("convert"),
                                        {QStringLiteral("-size"), QStringLiteral("37x23"), QStringLiteral("-seed"),
                                         QStringLiteral("3"), QStringLiteral("plasma:fractal"), m_base});
    QUILLARY_REQUIRE_TOOL(r);
    m_rle8 = testsupport::outPath("rle8-base.bmp");
    // 200 colours fit an 8-bit palette, and the BMP3: prefix selects the writer that emits RLE8.
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(QStringLiteral("convert"),
                                               {m_base, QStringLiteral("-colors"), QStringLiteral("200"),
                                                QStringLiteral("-compress"), QStringLiteral("RLE"), "BMP3:" + m_rle8}));
}

void TestBmp::validate()
{
    const CodecDescriptor *d = bmpGetCodecDescriptor();
    const uint8_t bm[] = {'B', 'M'};
    const uint8_t ba[] = {'B', 'A'};
    // Only two bytes "BM" pass; one byte, another signature or no data give -1.
    QCOMPARE(codecSlotValidate(d, bm, 2), 0);
    QCOMPARE(codecSlotValidate(d, bm, 1), -1);
    QCOMPARE(codecSlotValidate(d, ba, 2), -1);
    QCOMPARE(codecSlotValidate(d, nullptr, 0), -1);
    // Red 0x112 keeps only 0x12, and alpha is set to 0xFF; roundTrip's palette relies on this
    // masking.
    QCOMPARE(makeOpaqueArgb(0x112, 0x34, 0x56), 0xFF123456u);
}

void TestBmp::imageMagickFiles_data()
{
    // Each row's options end with a format prefix that the test completes with the output path;
    // bits and compression are what the header must state (1 is RLE8, 3 bit fields).
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<unsigned>("bits");
    QTest::addColumn<unsigned>("compression");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<bool>("alpha");
    const QString none = QStringLiteral("None");
    QTest::newRow("palette 1-bit") << QStringList{"-colors", "2", "-type", "palette", "BMP3:"} << 1u << 0u << 1u
                                   << false;
    QTest::newRow("palette 4-bit") << QStringList{"-colors", "16", "-compress", none, "BMP3:"} << 4u << 0u << 1u
                                   << false;
    QTest::newRow("palette 8-bit") << QStringList{"-colors", "200", "-compress", none, "BMP3:"} << 8u << 0u << 1u
                                   << false;
    QTest::newRow("RLE8") << QStringList{"-colors", "200", "-compress", "RLE", "BMP3:"} << 8u << 1u << 1u << false;
    QTest::newRow("OS/2 core header") << QStringList{"-colors", "16", "BMP2:"} << 4u << 0u << 1u << false;
    QTest::newRow("24-bit") << QStringList{"-type", "truecolor", "BMP3:"} << 24u << 0u << 3u << false;
    QTest::newRow("RGB565") << QStringList{"-define", "bmp:subtype=RGB565", "BMP:"} << 16u << 3u << 3u << false;
    const QStringList withAlpha{"-alpha", "set", "-channel", "A", "-fx", "(i+j)/(w+h)", "+channel"};
    QTest::newRow("ARGB1555") << withAlpha + QStringList{"-define", "bmp:subtype=ARGB1555", "BMP:"} << 16u << 3u
                              << 4u << true;
    QTest::newRow("32-bit V5 with alpha")
        << withAlpha + QStringList{"BMP:"} << 32u << 3u << 4u << true;
}

void TestBmp::imageMagickFiles()
{
    QFETCH(QStringList, options);
    QFETCH(unsigned, bits);
    QFETCH(unsigned, compression);
    QFETCH(unsigned, channels);
    QFETCH(bool, alpha);
    // The path comes from the row name, with spaces made dashes and slashes dropped: "OS/2 core
    // header" becomes OS2-core-header.bmp.
    const QString path = testsupport::outPath(QString(QTest::currentDataTag()).replace(' ', '-').remove('/') + ".bmp");
    // Appending turns, say, "BMP3:" into "BMP3:/path/file.bmp".
    options.last() += path;
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(QStringLiteral("convert"), QStringList{m_base} + options));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Confirms that convert wrote the intended layout, so the row really tests that path of the
    // reader.
    const auto format = headerFormat(file.readAll());
    QCOMPARE(format.first, bits);
    QCOMPARE(format.second, compression);

    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(path.toStdString(), planes.get()), 0);
    QVERIFY2(registry.errors.isEmpty(), qPrintable(registry.errors.join('\n')));
    QCOMPARE(planes->info.width, 37u);
    QCOMPARE(planes->info.height, 23u);
    QCOMPARE(planes->info.channels, channels);
    // Only paletted depths are expected to read as indexed at the file's own depth.
    if (bits <= 8) {
        QCOMPARE(planes->info.depth, bits);
        QCOMPARE(planes->info.imageMode, RasterModeIndexed);
    }
    const auto theirs = imageMagickPixels(path, alpha);
    QUILLARY_REQUIRE_TOOL(theirs);
    const QByteArray ours = rastertesting::interleaved(planes.p, alpha);
    QVERIFY2(ours == theirs.out, firstDifference(ours, theirs.out, alpha ? 4 : 3).constData());
}

void TestBmp::masksLeftOut()
{
    // ImageMagick's BMP3 writer marks 16-bit pixels as bit fields but
    // leaves the masks out (and cannot read the file back). The usual 5-5-5
    // masks are meant: the pixels are those of the same page written with
    // its masks in a V5 header.
    const QString bare = testsupport::outPath("rgb555-bare.bmp");
    const QString v5 = testsupport::outPath("rgb555-v5.bmp");
    // Same base and subtype through both writers, so the pixels can be compared.
    for (const QString &target : {"BMP3:" + bare, "BMP:" + v5})
        QUILLARY_REQUIRE_TOOL(testsupport::runTool(
            QStringLiteral("convert"), {m_base, QStringLiteral("-define"), QStringLiteral("bmp:subtype=RGB555"), target}));
    QCOMPARE(headerFormat(readWholeFile(bare)), std::make_pair(16u, 3u));
    // A pixel offset of 54 (14 + 40) leaves no room for masks between header and pixels.
    QCOMPARE(readWholeFile(bare).mid(10, 4), le32(54));
    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(bare.toStdString(), planes.get()), 0);
    const auto theirs = imageMagickPixels(v5, false);
    QUILLARY_REQUIRE_TOOL(theirs);
    const QByteArray ours = rastertesting::interleaved(planes.p);
    QVERIFY2(ours == theirs.out, firstDifference(ours, theirs.out, 3).constData());
}

void TestBmp::goTestImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("alpha");
    // colormap: 8-bit with a V5 header; video-001: 24-bit; yellow_rose-small:
    // 32-bit stored top-down; -v5: 32-bit bit fields with alpha.
    QTest::newRow("colormap") << "colormap" << false;
    QTest::newRow("video-001") << "video-001" << false;
    QTest::newRow("yellow_rose-small") << "yellow_rose-small" << false;
    QTest::newRow("yellow_rose-small-v5") << "yellow_rose-small-v5" << true;
}

void TestBmp::goTestImages()
{
    QFETCH(QString, name);
    QFETCH(bool, alpha);
    const QString bmp = kGoTestdata + name + ".bmp";
    if (!QFile::exists(bmp))
        QFAIL(qPrintable("missing " + bmp + " (Debian package golang-golang-x-image-dev)"));
    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(bmp.toStdString(), planes.get()), 0);
    QVERIFY2(registry.errors.isEmpty(), qPrintable(registry.errors.join('\n')));
    // The reference is the PNG shipped beside each BMP, decoded by convert.
    const auto theirs = imageMagickPixels(kGoTestdata + name + ".png", alpha);
    QUILLARY_REQUIRE_TOOL(theirs);
    QByteArray ours = rastertesting::interleaved(planes.p, alpha);
    QByteArray expected = theirs.out;
    if (alpha) {
        // Colour under a fully transparent pixel is not kept by the PNG.
        for (qsizetype i = 0; i + 3 < ours.size(); i += 4)
            if (ours[i + 3] == 0 && expected[i + 3] == 0)
                ours.replace(i, 3, expected.mid(i, 3));
    }
    QVERIFY2(ours == expected, firstDifference(ours, expected, alpha ? 4 : 3).constData());
}

void TestBmp::bitFields_data()
{
    QTest::addColumn<unsigned>("bits");
    QTest::addColumn<unsigned>("compression");
    QTest::addColumn<QByteArray>("masks");
    QTest::addColumn<QByteArray>("pixels"); // one row of two pixels, padded
    QTest::addColumn<QByteArray>("expected"); // RGB or RGBA per pixel
    QTest::addColumn<unsigned>("channels");
    // Plain 16-bit pixels are 5-5-5.
    QTest::newRow("16-bit plain") << 16u << 0u << QByteArray() << le16(0x7FFF) + le16(0x001F)
                                  << QByteArray::fromHex("ffffff" "0000ff") << 3u;
    // Wide fields keep their top 8 bits.
    QTest::newRow("10-10-10") << 32u << 3u << le32(0x3FF00000) + le32(0xFFC00) + le32(0x3FF)
                              << le32(0x3FF00000 | (0x200 << 10) | 0x0FF) + le32(0x000FFC00)
                              << QByteArray::fromHex("ff803f" "00ff00") << 3u;
    // Compression 6 with a fourth mask for alpha: 0x80112233 splits into red 33, green 22, blue
    // 11, alpha 80.
    QTest::newRow("alpha field") << 32u << 6u << le32(0xFF) + le32(0xFF00) + le32(0xFF0000) + le32(0xFF000000)
                                 << le32(0x80112233) + le32(0x00445566)
                                 << QByteArray::fromHex("33221180" "66554400") << 4u;
}

void TestBmp::bitFields()
{
    QFETCH(unsigned, bits);
    QFETCH(unsigned, compression);
    QFETCH(QByteArray, masks);
    QFETCH(QByteArray, pixels);
    QFETCH(QByteArray, expected);
    QFETCH(unsigned, channels);
    BmpFixture f;
    // Two pixels make rows of 4 or 8 bytes, so no padding follows the test pixels.
    f.width = 2;
    f.height = 1;
    f.bits = bits;
    f.compression = compression;
    // The masks sit right after the 40-byte header, and the computed pixel offset counts them.
    f.table = masks;
    f.pixels = pixels;
    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(writeScratchFile("fields.bmp", f.bytes()).toStdString(), planes.get()), 0);
    QCOMPARE(planes->info.channels, channels);
    QCOMPARE(planes->info.imageMode, channels == 4 ? RasterModeRgba : RasterModeRgb);
    QCOMPARE(rastertesting::interleaved(planes.p, channels == 4).toHex(), expected.toHex());
}

void TestBmp::rle4AndRle8Escapes_data()
{
    QTest::addColumn<unsigned>("bits");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected"); // image rows, top first, one byte per pixel
    // 6 x 3, stored bottom-up. Row 2 (bottom): a run then literals; row 1:
    // a delta of 2 right and 1 up skips the rest of row 1 and the start of
    // row 0; row 0 ends with a run clipped at the right edge.
    QTest::newRow("RLE8") << 8u
                          << QByteArray::fromHex("0207" "0003010203" "00" "0000"
                                                 "0105" "00020201" "0409" "0001")
                          << QByteArray::fromHex("000000090909" "050000000000" "070701020300");
    // Nibbles: a run alternates its two values; an odd literal count is
    // padded to a whole 16-bit word.
    QTest::newRow("RLE4") << 4u
                          << QByteArray::fromHex("0512" "0000"
                                                 "0005" "12345000" "0000"
                                                 "06ab" "0001")
                          << QByteArray::fromHex("0a0b0a0b0a0b" "010203040500" "010201020100");
}

void TestBmp::rle4AndRle8Escapes()
{
    QFETCH(unsigned, bits);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    BmpFixture f;
    f.width = 6;
    f.height = 3;
    f.bits = bits;
    // Compression 1 is RLE8 and 2 is RLE4.
    f.compression = bits == 8 ? 1 : 2;
    // A full grey table keeps every index in range, and each sample reads back as its index.
    f.table = greyTable(1u << bits);
    f.pixels = data;
    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(writeScratchFile("rle.bmp", f.bytes()).toStdString(), planes.get()), 0);
    QCOMPARE(planes->info.depth, bits);
    QByteArray got;
    // sampleAt counts rows from the top, matching the expected bytes' order.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 6; ++x)
            got += char(rastertesting::sampleAt(planes.p, 0, x, y));
    QCOMPARE(got.toHex(), expected.toHex());
}

void TestBmp::coloursUsedAboveTableSize()
{
    // A count beyond 256 keeps the first 256 entries, never writes past them.
    BmpFixture f = validEightBit();
    f.coloursUsed = 5000;
    Registry registry;
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(writeScratchFile("colours-5000.bmp", f.bytes()).toStdString(), planes.get()), 0);
    // The count is capped at 256 entries, and the last entry (ff ff ff 00 in the file) reads as
    // opaque white.
    QCOMPARE(planes->info.lutCount, 256u);
    QCOMPARE(planes->info.lut[255], 0xFFFFFFFFu);
}

void TestBmp::roundTrip_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<bool>("withLut");
    // Grey rows carry no table; the writer must supply one.
    QTest::newRow("1-bit grey") << 1u << 1u << false;
    QTest::newRow("4-bit indexed") << 1u << 4u << true;
    QTest::newRow("8-bit grey") << 1u << 8u << false;
    QTest::newRow("8-bit indexed") << 1u << 8u << true;
    QTest::newRow("RGB") << 3u << 8u << false;
    QTest::newRow("RGBA") << 4u << 8u << false;
}

void TestBmp::roundTrip()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    QFETCH(bool, withLut);
    OwnedPlanes page;
    // Thirteen pixels wide, so rows need padding to four bytes at most depths: 2 bytes at 1 bit, 7
    // at 4 bits, 13 at 8, 39 for RGB.
    rastertesting::fillPattern(page.p, 13, 7, channels, depth);
    if (withLut) {
        // One entry per possible index: 16 or 256. i * 7 passes 255 from i = 37 on and is masked
        // by makeOpaqueArgb.
        page->info.lutCount = 1u << depth;
        for (unsigned i = 0; i < page->info.lutCount; ++i)
            page->info.lut[i] = makeOpaqueArgb(i * 3, 255 - i, i * 7);
    }
    const QString path = testsupport::outPath(QString(QTest::currentDataTag()).replace(' ', '-') + ".bmp");
    Registry registry;
    QCOMPARE(registry.writeImage(path.toStdString(), page.get(), "BMP", std::string()), 0);
    QVERIFY2(registry.errors.isEmpty(), qPrintable(registry.errors.join('\n')));

    OwnedPlanes back;
    QCOMPARE(registry.loadImage(path.toStdString(), back.get()), 0);
    QVERIFY2(rastertesting::differences(page.p, back.p).isEmpty(),
             qPrintable(rastertesting::differences(page.p, back.p)));
    if (withLut) {
        // The palette must survive exactly, not only the pixels.
        QCOMPARE(back->info.lutCount, page->info.lutCount);
        QVERIFY(std::equal(page->info.lut.begin(), page->info.lut.begin() + page->info.lutCount,
                           back->info.lut.begin()));
    }
    // Another reader sees the same colours (it ignores alpha in a plain
    // 32-bit file, so colours only).
    const auto theirs = imageMagickPixels(path, false);
    QUILLARY_REQUIRE_TOOL(theirs);
    const QByteArray ours = rastertesting::interleaved(back.p);
    QVERIFY2(ours == theirs.out, firstDifference(ours, theirs.out, 3).constData());
}

void TestBmp::greyWriteHasFullRangePalette()
{
    OwnedPlanes page;
    rastertesting::fillPattern(page.p, 5, 3, 1, 8);
    const QString path = testsupport::outPath("grey8.bmp");
    Registry registry;
    QCOMPARE(registry.writeImage(path.toStdString(), page.get(), "BMP", std::string()), 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // 14 + 40 + 256 * 4 = 1078; three rows of 5 bytes padded to 8 give 24 bytes of pixels.
    QCOMPARE(bytes.mid(10, 4), le32(1078));
    QCOMPARE(bytes.size(), 1078 + 3 * 8);
    QCOMPARE(bytes.mid(54, 4).toHex(), QByteArray("00000000"));
    // Entry 255 is white in blue-green-red-zero order, so grey values map one to one.
    QCOMPARE(bytes.mid(54 + 4 * 255, 4).toHex(), QByteArray("ffffff00"));

    // One bit: black and white, so a mask reads back as white elsewhere too.
    OwnedPlanes mask;
    // The two table entries at 54 must be black then white.
    rastertesting::fillPattern(mask.p, 9, 2, 1, 1);
    const QString maskPath = testsupport::outPath("grey1.bmp");
    QCOMPARE(registry.writeImage(maskPath.toStdString(), mask.get(), "BMP", std::string()), 0);
    QFile m(maskPath);
    QVERIFY(m.open(QIODevice::ReadOnly));
    QCOMPARE(m.readAll().mid(54, 8).toHex(), QByteArray("00000000ffffff00"));
}

void TestBmp::unwritableLayoutsRefused_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::newRow("16-bit grey") << 1u << 16u;
    QTest::newRow("two channels") << 2u << 8u;
    QTest::newRow("five channels") << 5u << 8u;
    QTest::newRow("16-bit RGB") << 3u << 16u;
    QTest::newRow("2-bit") << 1u << 2u;
}

void TestBmp::unwritableLayoutsRefused()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    OwnedPlanes page;
    rastertesting::fillPattern(page.p, 4, 4, channels, depth);
    const QString path = testsupport::outPath("refused.bmp");
    Registry registry;
    // Each layout must give exactly one error naming BMP's limit.
    QVERIFY(registry.writeImage(path.toStdString(), page.get(), "BMP", std::string()) != 0);
    QCOMPARE(registry.errors.size(), 1);
    QVERIFY2(registry.errors[0].contains("BMP cannot hold"), qPrintable(registry.errors[0]));
    // No headers over missing rows.
    QCOMPARE(QFileInfo(path).size(), 0);
    QVERIFY(registry.writeImageToMemory(page.get(), "BMP").empty());
}

void TestBmp::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const BmpFixture good = validEightBit();
    const QByteArray goodBytes = good.bytes();
    // Copies the valid fixture, applies one change and returns its bytes, so each row differs from
    // a good file in one field.
    auto with = [&](auto change) {
        BmpFixture f = good;
        change(f);
        return f.bytes();
    };
    QTest::newRow("only BM") << QByteArray("BM") << "truncated BMP file header";
    // goodBytes is 1086 bytes: 54 of headers, 1024 of table, 8 of pixels; 10 bytes cut the 14-byte
    // file header.
    QTest::newRow("file header cut") << goodBytes.left(10) << "truncated BMP file header";
    QTest::newRow("info header cut") << goodBytes.left(30) << "truncated BMP info header";
    QTest::newRow("header size 99") << with([](BmpFixture &f) { f.headerSize = 99; }) << "info header size 99";
    QTest::newRow("two planes") << with([](BmpFixture &f) { f.planes = 2; }) << "plane count 2";
    QTest::newRow("bit count 7") << with([](BmpFixture &f) { f.bits = 7; }) << "bit count 7";
    QTest::newRow("bit count 0") << with([](BmpFixture &f) { f.bits = 0; }) << "bit count 0";
    QTest::newRow("JPEG compression") << with([](BmpFixture &f) { f.compression = 4; }) << "compression 4";
    // RLE4 is only valid with 4-bit pixels.
    QTest::newRow("RLE4 with 8 bits") << with([](BmpFixture &f) { f.compression = 2; }) << "compression 2";
    QTest::newRow("width 0") << with([](BmpFixture &f) { f.width = 0; }) << "invalid BMP width 0";
    QTest::newRow("width -3") << with([](BmpFixture &f) { f.width = -3; }) << "invalid BMP width -3";
    QTest::newRow("height 0") << with([](BmpFixture &f) { f.height = 0; }) << "invalid BMP height 0";
    // Only the text's start is checked; the number is not.
    QTest::newRow("height INT_MIN") << with([](BmpFixture &f) { f.height = INT_MIN; }) << "invalid BMP height";
    QTest::newRow("pixel offset 0") << with([](BmpFixture &f) { f.pixelOffset = 0; }) << "offset is 0";
    // 20 lies inside the 54 bytes of headers.
    QTest::newRow("pixel offset in header") << with([](BmpFixture &f) { f.pixelOffset = 20; }) << "offset 20";
    QTest::newRow("pixel offset past end") << with([](BmpFixture &f) { f.pixelOffset = 99999; }) << "offset 99999";
    // 554 bytes end partway through the table that runs from 54 to 1078.
    QTest::newRow("colour table cut") << goodBytes.left(54 + 500) << "outside the file";
    QTest::newRow("no colour table") << with([](BmpFixture &f) { f.table.clear(); }) << "without a colour table";
    QTest::newRow("pixel rows cut") << goodBytes.left(goodBytes.size() - 5) << "truncated BMP pixel data";
    // INT_MAX columns of 8-bit pixels need far more bytes than the file has.
    QTest::newRow("huge width") << with([](BmpFixture &f) { f.width = INT_MAX; }) << "truncated BMP pixel data";
    QTest::newRow("huge height 24-bit") << with([](BmpFixture &f) {
        f.bits = 24;
        f.height = -INT_MAX;
        f.table.clear();
    }) << "truncated BMP pixel data";
    QTest::newRow("huge RLE8") << with([](BmpFixture &f) {
        f.compression = 1;
        f.width = 60000;
        f.height = 60000;
        f.pixels = QByteArray::fromHex("0001");
    }) << "not believable";
    QTest::newRow("RLE8 without end") << with([](BmpFixture &f) {
        f.compression = 1;
        // A run of four, an end of row, then a lone 02 with no second byte.
        f.pixels = QByteArray::fromHex("0401" "0000" "02");
    }) << "truncated BMP RLE data";
    QTest::newRow("RLE8 literal cut") << with([](BmpFixture &f) {
        f.compression = 1;
        // A literal of four pixels with only two bytes present.
        f.pixels = QByteArray::fromHex("0004" "0102");
    }) << "truncated BMP RLE data";
    QTest::newRow("bit fields without green") << with([](BmpFixture &f) {
        f.bits = 16;
        f.compression = 3;
        f.table = le32(0xF800) + le32(0) + le32(0x1F);
        f.pixels = QByteArray(16, '\0');
    }) << "without red, green or blue";
    QTest::newRow("bit fields with holes") << with([](BmpFixture &f) {
        f.bits = 32;
        f.compression = 3;
        // Red's mask has a gap in its bits.
        f.table = le32(0xFF0F0000) + le32(0xFF00) + le32(0xFF);
        f.pixels = QByteArray(32, '\0');
    }) << "colour mask 0xff0f0000";
    QTest::newRow("16-bit mask too wide") << with([](BmpFixture &f) {
        f.bits = 16;
        f.compression = 3;
        // A mask past bit 15 cannot fit a 16-bit pixel.
        f.table = le32(0x1F0000) + le32(0x7E0) + le32(0x1F);
        f.pixels = QByteArray(16, '\0');
    }) << "colour mask 0x001f0000";
    QTest::newRow("bit fields cut") << with([](BmpFixture &f) {
        f.bits = 32;
        f.compression = 3;
        f.table = le32(0xFF0000) + le32(0xFF00) + le32(0xFF);
        f.pixels = QByteArray(32, '\0');
    }).left(60) << "truncated BMP colour masks";
}

void TestBmp::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString path = writeScratchFile("malformed.bmp", bytes);
    Registry registry;
    OwnedPlanes planes;
    QVERIFY(registry.loadImage(path.toStdString(), planes.get()) != 0);
    QCOMPARE(registry.errors.size(), 1);
    // From a file, the reason starts with the quoted path; from memory only the reason itself is
    // checked.
    QVERIFY2(registry.errors[0].startsWith('"' + path + "\": "), qPrintable(registry.errors[0]));
    QVERIFY2(registry.errors[0].contains(error), qPrintable(registry.errors[0]));

    // The same bytes from memory fail the same way.
    Registry memory;
    OwnedPlanes fromMemory;
    QVERIFY(memory.loadImageFromMemory(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(),
                                       fromMemory.get()) != 0);
    QCOMPARE(memory.errors.size(), 1);
    QVERIFY2(memory.errors[0].contains(error), qPrintable(memory.errors[0]));
}

void TestBmp::everyTruncationFailsCleanly()
{
    // Every prefix of real files, from memory: each loads or says why,
    // and the sanitizers watch every read.
    const QStringList made{"RLE8", "RGB565", "core"};
    const QList<QStringList> options{{"-colors", "200", "-compress", "RLE", "BMP3:"},
                                     {"-define", "bmp:subtype=RGB565", "BMP:"},
                                     {"-colors", "16", "BMP2:"}};
    QStringList files{kGoTestdata + "yellow_rose-small-v5.bmp"};
    for (qsizetype i = 0; i < made.size(); ++i) {
        files << testsupport::outPath("cut-" + made[i] + ".bmp");
        QStringList args = QStringList{m_base} + options[i];
        // As in imageMagickFiles, the last option's format prefix takes the output path.
        args.last() += files.last();
        QUILLARY_REQUIRE_TOOL(testsupport::runTool(QStringLiteral("convert"), args));
    }
    for (const QString &name : files) {
        QFile f(name);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray all = f.readAll();
        // Each proper prefix from 1 byte up: a success must report nothing, a failure exactly one
        // error.
        for (qsizetype n = 1; n < all.size(); ++n) {
            Registry registry;
            OwnedPlanes planes;
            const int r = registry.loadImageFromMemory(reinterpret_cast<const uint8_t *>(all.constData()),
                                                       uint64_t(n), planes.get());
            QVERIFY2(r != 0 || registry.errors.isEmpty(), qPrintable(name));
            QVERIFY2(r == 0 || registry.errors.size() == 1, qPrintable(name + " at " + QString::number(n)));
        }
    }
}

void TestBmp::singlePage()
{
    Registry registry;
    const QString path = writeScratchFile("one-page.bmp", validEightBit().bytes());
    QCOMPARE(registry.sessionStartRead(path.toStdString()), 0);
    QCOMPARE(registry.sessionPageCount(), 1u);
    QCOMPARE(registry.sessionFormatName(), std::string("BMP"));
    OwnedPlanes planes;
    // Pages count from 0 here, but the message counts from 1, so index 1 is "page 2".
    QVERIFY(registry.sessionReadPage(planes.get(), 1) != 0);
    QVERIFY(registry.errors.join('\n').contains("page 2 does not exist"));
    QCOMPARE(registry.sessionReadPage(planes.get(), 0), 0);
    QCOMPARE(rastertesting::sampleAt(planes.p, 0, 0, 1), 1u); // first file row is the bottom row
    QCOMPARE(rastertesting::sampleAt(planes.p, 0, 3, 0), 8u);
    // A second close must be harmless, and afterwards no pages remain.
    registry.sessionClose();
    registry.sessionClose();
    QCOMPARE(registry.sessionPageCount(), 0u);
}

void TestBmp::progressAndAbort_data()
{
    QTest::addColumn<QString>("file");
    // An uncompressed 24-bit file and an RLE8 file, so both row loops report.
    QTest::newRow("rows") << kGoTestdata + "video-001.bmp";
    QTest::newRow("RLE8") << m_rle8;
}

void TestBmp::progressAndAbort()
{
    QFETCH(QString, file);
    QVERIFY2(QFile::exists(file), qPrintable(file));
    Registry registry;
    QList<std::tuple<quint64, quint64, QString>> calls;
    registry.progress = [&](uint64_t done, uint64_t total, const char *text) {
        calls.append({done, total, QString::fromUtf8(text)});
    };
    OwnedPlanes planes;
    QCOMPARE(registry.loadImage(file.toStdString(), planes.get()), 0);
    const quint64 rows = planes->info.height;
    // One progress call per row, the last reporting all rows of all rows.
    QCOMPARE(quint64(calls.size()), rows);
    QCOMPARE(calls.last(), std::make_tuple(rows, rows, QStringLiteral("Reading BMP")));

    // Asked to stop, the codec reads no further rows.
    calls.clear();
    int asked = 0;
    // The comma expression counts the call, then returns 1 to ask for a stop.
    registry.abortTest = [&](CodecSession *) { return ++asked, 1; };
    // A stop is a failure with its reason, not a page with rows missing.
    QVERIFY(registry.loadImage(file.toStdString(), planes.get()) != 0);
    // One query and one progress call show the codec stops at its first check.
    QCOMPARE(asked, 1);
    QCOMPARE(calls.size(), 1);
    QVERIFY2(registry.lastError().endsWith("reading stopped at the caller's request"),
             qPrintable(registry.lastError()));
}

// Runs without creating an application object; none of these tests needs one.
QTEST_APPLESS_MAIN(TestBmp)
#include "tst_bmp.moc"
