/*
 * Checks the PNG codec against the Go PNG test suite, against ImageMagick's decoding, and against
 * files built in memory. Helpers assemble chunks with zlib's CRC and deflate and pack samples into
 * plain or Adam7 rows. Other helpers unpack planes back into samples or RGBA, so two decodes, or a
 * decode and a reference, can be compared pixel by pixel. Tests reach the codec through the
 * registry, through the readFile/readImage/writeImage wrappers, or directly through the codecSlot
 * calls. The direct path is acquire, attach a stream or file name, open, read or write, then close
 * or release. Text chunks are written from tag lists and read back as "[Key: ...]" items and as
 * one joined metadata text.
 */
#include "codec_slots.h"
#include "codectest.h"
#include "dcodecregistry.h"
#include "dmetadatamap.h"
#include "formats/png/png_codec.h"

#include <QTest>

#include <array>
#include <span>
#include <zlib.h>

using namespace codectest;

namespace {

const CodecDescriptor *png()
{
    return pngGetCodecDescriptor();
}

QString goPngTestdata()
{
    // The two directories are where Debian installs the Go 1.19 sources. If neither exists the
    // result is empty, and initTestCase then fails the whole test.
    for (const char *dir : {"/usr/lib/go-1.19/src/image/png/testdata", "/usr/share/go-1.19/src/image/png/testdata"})
        if (QFile::exists(QString::fromLatin1(dir)))
            return QString::fromLatin1(dir);
    return {};
}

// ---- hand-made files -----------------------------------------------------------

void appendBigEndian(QByteArray &out, uint32_t v)
{
    // Writes the four bytes most significant first, as PNG stores all its integers.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(v >> shift & 0xFF));
}

// Builds one PNG chunk: a big-endian data length, the 4-byte type, the data, then a CRC. An empty
// IEND chunk comes to 12 bytes.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray c;
    appendBigEndian(c, uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    c += body;
    // The CRC covers the type and the data but not the length field, as PNG requires.
    appendBigEndian(c, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    return c;
}

QByteArray deflated(const QByteArray &raw)
{
    // compressBound gives a buffer large enough for any input, and compress lowers `size` to the
    // bytes it actually used.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(raw.constData()),
             uLong(raw.size()));
    out.resize(qsizetype(size));
    return out;
}

// The 13 IHDR data bytes are width, height, bit depth, colour type, compression and filter method
// (both 0), and the interlace method.
QByteArray ihdr(uint32_t w, uint32_t h, int depth, int colourType, bool adam7 = false)
{
    QByteArray d;
    appendBigEndian(d, w);
    appendBigEndian(d, h);
    d.append(char(depth)).append(char(colourType)).append(2, '\0').append(char(adam7 ? 1 : 0));
    return chunk("IHDR", d);
}

const QByteArray kSignature = QByteArray::fromHex("89504e470d0a1a0a");

// A non-interlaced PNG from unfiltered rows, with chunks before the data.
QByteArray makePng(uint32_t w, uint32_t h, int depth, int colourType, const QByteArray &rows,
                   const QByteArray &before = {})
{
    // Every row is taken to be the same length. A height of 0 divides by 1 instead, and then no
    // rows are added.
    const qsizetype rowBytes = rows.size() / qsizetype(h ? h : 1);
    QByteArray raw;
    for (uint32_t y = 0; y < h; ++y)
        raw += '\0' + rows.mid(qsizetype(y) * rowBytes, rowBytes);
    return kSignature + ihdr(w, h, depth, colourType) + before + chunk("IDAT", deflated(raw)) + chunk("IEND", {});
}

// Maps PNG colour types to samples per pixel: 2 RGB gives 3, 4 grey plus alpha gives 2, 6 RGBA
// gives 4. Grey (0) and palette (3) give 1.
int fileChannels(int colourType)
{
    return colourType == 4 ? 2 : colourType == 2 ? 3 : colourType == 6 ? 4 : 1;
}

// A PNG of the given samples (channels of each pixel in a row, values below
// 2^depth), plain or Adam7-interlaced; unfiltered.
QByteArray encodePng(uint32_t w, uint32_t h, int depth, int colourType, const std::vector<int> &samples, bool adam7,
                     const QByteArray &before = {})
{
    const int channels = fileChannels(colourType);
    auto packRow = [&](const std::vector<uint32_t> &xs, uint32_t y) {
        // The row length is rounded up to whole bytes, so 13 one-bit pixels need 2 bytes.
        QByteArray row(qsizetype((xs.size() * channels * depth + 7) / 8), '\0');
        size_t bit = 0;
        for (uint32_t x : xs)
            for (int c = 0; c < channels; ++c, bit += size_t(depth)) {
                // `samples` is in full-image order, so a pass's pixel is found by its real x and
                // y.
                const int v = samples[(size_t(y) * w + x) * size_t(channels) + size_t(c)];
                if (depth == 16) {
                    row[qsizetype(bit / 8)] = char(v >> 8);
                    row[qsizetype(bit / 8 + 1)] = char(v & 255);
                } else {
                    // Packed samples fill each byte from its high bits. At 2 bits, a sample at bit
                    // offset 2 is shifted left by 8 − 2 − 2 = 4.
                    row[qsizetype(bit / 8)] = char(uchar(row[qsizetype(bit / 8)]) | v << (8 - depth - int(bit % 8)));
                }
            }
        return '\0' + row;
    };
    // Adam7 passes: first column, first row, column step, row step.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int plain[1][4] = {{0, 0, 1, 1}};
    QByteArray raw;
    // The non-interlaced image is treated as a single pass that starts at 0 and steps by 1 in both
    // directions.
    for (const auto &pass : adam7 ? std::span<const int[4]>(passes) : std::span<const int[4]>(plain)) {
        std::vector<uint32_t> xs;
        for (uint32_t x = uint32_t(pass[0]); x < w; x += uint32_t(pass[2]))
            xs.push_back(x);
        // A pass with no columns contributes no rows at all, not even filter bytes, as Adam7
        // requires. A 1x1 image keeps only the first pass.
        if (xs.empty())
            continue;
        // A pass that has columns but starts below the last row adds nothing either. For a 1x1
        // image the third pass starts at row 4.
        for (uint32_t y = uint32_t(pass[1]); y < h; y += uint32_t(pass[3]))
            raw += packRow(xs, y);
    }
    return kSignature + ihdr(w, h, depth, colourType, adam7) + before + chunk("IDAT", deflated(raw)) +
           chunk("IEND", {});
}

// Chunk types of a file in order.
QList<QByteArray> chunkTypes(const QByteArray &file)
{
    QList<QByteArray> types;
    // Skips the 8-byte signature. Every chunk then takes 12 bytes plus its data length.
    qsizetype pos = 8;
    while (pos + 8 <= file.size()) {
        const uint32_t length = uint32_t(uchar(file[pos])) << 24 | uint32_t(uchar(file[pos + 1])) << 16 |
                                uint32_t(uchar(file[pos + 2])) << 8 | uchar(file[pos + 3]);
        types << file.mid(pos + 4, 4);
        // A length that runs past the end simply ends the loop at the next check.
        pos += 12 + qsizetype(length);
    }
    return types;
}

// ---- comparing with ImageMagick -------------------------------------------------

// RGBA samples of every pixel as ImageMagick decodes the file. The files'
// gAMA chunks would make it convert the samples; the codec stores them as
// they are, so ImageMagick is told they are sRGB already.
std::vector<int> magickRgba(const QString &path, bool sixteen, QByteArray *error)
{
    // "-endian LSB" makes 16-bit output little-endian, which the loop below rebuilds.
    const auto r = testsupport::runTool(QStringLiteral("convert"),
                                        {path, QStringLiteral("-set"), QStringLiteral("colorspace"), QStringLiteral("sRGB"),
                                         QStringLiteral("-depth"), sixteen ? QStringLiteral("16") : QStringLiteral("8"),
                                         QStringLiteral("-endian"), QStringLiteral("LSB"), QStringLiteral("rgba:-")});
    std::vector<int> out;
    if (!r.ok) {
        *error = r.err;
        return out;
    }
    const auto *b = reinterpret_cast<const uchar *>(r.out.constData());
    // At 16 bits every sample is two bytes, low byte first. At 8 bits each byte is one sample.
    if (sixteen)
        for (qsizetype i = 0; i + 1 < r.out.size(); i += 2)
            out.push_back(b[i] | b[i + 1] << 8);
    else
        out.assign(b, b + r.out.size());
    return out;
}

// Sample of channel c at pixel i, packed depths unpacked (first pixel in
// the highest bits).
int sampleAt(const Planes &p, unsigned c, unsigned i)
{
    const RasterInfo &info = p.info();
    if (info.depth == 16)
        return p.words(c)[i];
    if (info.depth == 8)
        return p.bytes(c)[i];
    // For packed depths the sample is found within its row's bytes. At depth 4, x = 3 lies in byte
    // 1 with shift 8 − 4 × 2 = 0, which is the low nibble. At depth 1, x = 0 uses shift 7.
    const unsigned x = i % info.width, y = i / info.width;
    const unsigned perByte = 8 / info.depth;
    const unsigned byte = p.bytes(c)[y * rasterLineBytes(info) + x / perByte];
    return int(byte >> (8 - info.depth * (x % perByte + 1)) & ((1u << info.depth) - 1));
}

// Our pixel as RGBA at the comparison depth; alpha is compared only when
// the page has one (grey and RGB tRNS colour keys are not turned into alpha).
struct Expected {
    std::array<int, 4> rgba{};
    bool alpha = false;
    bool skip = false;
};

Expected expectedPixel(const Planes &p, unsigned i)
{
    const RasterInfo &info = p.info();
    Expected e;
    if (info.imageMode == RasterModeIndexed) {
        const int index = sampleAt(p, 0, i);
        // The ARGB entry has alpha in its top byte. An index at or past lutCount marks the pixel
        // as skipped, so the caller does not compare it.
        e.skip = unsigned(index) >= info.lutCount; // out of range: the file is at fault
        const uint32_t argb = info.lut[index];
        e.rgba = {int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255), int(argb >> 24)};
        e.alpha = true;
        return e;
    }
    const int maxValue = info.depth == 16 ? 65535 : 255;
    // Packed grey is widened to 0..255 so it matches an 8-bit reference: 1 bit ×255, 2 bits ×85, 4
    // bits ×17.
    const int scale = info.depth < 8 ? 255 / ((1 << info.depth) - 1) : 1;
    const int grey = sampleAt(p, 0, i) * scale;
    switch (info.channels) {
    case 1:
        e.rgba = {grey, grey, grey, maxValue};
        break;
    // Alpha is compared unscaled; grey plus alpha only occurs at 8 and 16 bits.
    case 2:
        e.rgba = {grey, grey, grey, sampleAt(p, 1, i)};
        e.alpha = true;
        break;
    default:
        // Without a fourth channel, alpha is full and left out of the comparison.
        e.rgba = {sampleAt(p, 0, i), sampleAt(p, 1, i), sampleAt(p, 2, i), info.channels > 3 ? sampleAt(p, 3, i) : maxValue};
        e.alpha = info.channels > 3;
        break;
    }
    return e;
}

// Two pages hold the same samples (padding bits of packed rows aside).
bool samePlanes(const Planes &a, const Planes &b)
{
    // Only shape and depth are compared first. Mode and palette are not, so this compares raw
    // samples only.
    if (a.info().width != b.info().width || a.info().height != b.info().height ||
        a.info().channels != b.info().channels || a.info().depth != b.info().depth)
        return false;
    // Reading through sampleAt skips the unused bits at the end of packed rows.
    for (unsigned c = 0; c < a.info().channels; ++c)
        for (unsigned i = 0; i < a.info().width * a.info().height; ++i)
            if (sampleAt(a, c, i) != sampleAt(b, c, i))
                return false;
    return true;
}

// Two pages show the same RGBA pixels, whatever their depths.
bool samePixels(const Planes &a, const Planes &b)
{
    // Compares all four RGBA values, alpha included, even where expectedPixel marks it as not
    // meaningful. Packed grey is scaled to 8-bit range, so a 4-bit page can equal an 8-bit one.
    if (a.info().width != b.info().width || a.info().height != b.info().height)
        return false;
    for (unsigned i = 0; i < a.info().width * a.info().height; ++i)
        if (expectedPixel(a, i).rgba != expectedPixel(b, i).rgba)
            return false;
    return true;
}

void fillPage(Planes &page, unsigned w, unsigned h, unsigned channels, unsigned depth)
{
    allocRasterPlanes(&page.p, w, h, channels, depth);
    const uint64_t bytes = rasterPlaneBytes(page.info());
    for (unsigned c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < bytes; ++i)
            page.bytes(c)[i] = uint8_t(i * 7 + c * 31 + i / 13);
}

CodecTagItem textItem(int group, int id, const char *text)
{
    // The count is the text length without the terminator. The const_cast is there only because
    // the item's data field is not const.
    return {group, id, 2, uint32_t(std::strlen(text)), const_cast<char *>(text)};
}

} // namespace

class TestPng : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void validate_data();
    void validate();
    void descriptorAndInfo();
    void suiteMatchesImageMagick_data();
    void suiteMatchesImageMagick();
    void interlacedEqualsNonInterlaced_data();
    void interlacedEqualsNonInterlaced();
    void invalidFilesFail_data();
    void invalidFilesFail();
    void everyTruncationFails();
    void paletteTransparency();
    void twoBitExpandsToEight();
    void writeRoundTrip_data();
    void writeRoundTrip();
    void textChunksWrittenAndReadBack();
    void keywordShaping_data();
    void keywordShaping();
    void storedTextLengths();
    void sessionRereadsAndKeepsText();
    void abortEndsTheRead_data();
    void abortEndsTheRead();
    void closeFreesReadTexts();
    void writeRefusals_data();
    void writeRefusals();
    void writeErrors();

private:
    QString m_testdata;
};

void TestPng::initTestCase()
{
    m_testdata = goPngTestdata();
    QVERIFY2(!m_testdata.isEmpty(), "the PNG suite is missing (Debian package golang-1.19-src)");
}

void TestPng::validate_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("expected");
    // validateBytes gives 0 for a match and −1 otherwise. Bytes past the 8-byte signature do not
    // change the answer.
    QTest::newRow("signature") << kSignature << 0;
    QTest::newRow("signature and more") << kSignature + QByteArray::fromHex("0000000d49484452") << 0;
    // Seven bytes are too few to hold the signature, so they must be rejected.
    QTest::newRow("seven bytes") << kSignature.left(7) << -1;
    QTest::newRow("line ending changed") << QByteArray::fromHex("89504e470d0a1a0d") << -1;
    QTest::newRow("jpeg") << QByteArray::fromHex("ffd8ffe000104a46") << -1;
}

void TestPng::validate()
{
    QFETCH(QByteArray, magic);
    QTEST(validateBytes(png(), magic), "expected");
}

void TestPng::descriptorAndInfo()
{
    const CodecDescriptor *d = png();
    QCOMPARE(QByteArray(d->name), QByteArray("KELVO PNG CODEC"));
    QCOMPARE(QByteArray(d->description), QByteArray("PNG CODEC"));
    QCOMPARE(d->magicSize, 8u);
    QCOMPARE(QByteArray(d->formats.entries[0].shortName), QByteArray("PNG"));
    QCOMPARE(d->formats.entries[0].limits.maxBits, 16);
    QCOMPARE(int(d->formats.entries[0].canWriteMetadata), 1);

    // An unopened session must give no pages, an all-zero info and a failing metadata read, and
    // must still accept close and release.
    CodecSession s;
    codecSlotAcquire(d, &s);
    QCOMPARE(codecSlotPageCount(d, &s), 0u);
    QCOMPARE(codecSlotInfo(d, &s, 0).width, 0u);
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, -1, -1, -1), 1);
    QVERIFY(codecSlotMetadataText(d, &s).empty());
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);

    QByteArray name = (m_testdata + QStringLiteral("/pngsuite/basn6a08.png")).toLocal8Bit();
    codecSlotAcquire(d, &s);
    s.fileName = name.constData();
    QCOMPARE(codecSlotOpen(d, &s, CodecModeRead), 0);
    QCOMPARE(codecSlotPageCount(d, &s), 1u);
    const RasterInfo info = codecSlotInfo(d, &s, 0);
    QCOMPARE(info.width, 32u);
    QCOMPARE(info.channels, 4u);
    QCOMPARE(info.imageMode, RasterModeRgba);
    QCOMPARE(info.pages, 1u);
    // A metadata request for group 5 on a file without text returns 1 and leaves the tag list
    // without items.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, 5, -1, -1), 1);
    QVERIFY(!s.tags.items);
    QVERIFY(codecSlotMetadataText(d, &s).empty());
    // A second release must be harmless and must leave no stream or codec data behind.
    codecSlotRelease(d, &s);
    codecSlotRelease(d, &s);
    QVERIFY(!s.stream && !s.codecData);
}

// Every valid file of the suite, and Go's other valid PNGs, decode to the
// pixels ImageMagick gives, at 16 bits where the file has 16.
void TestPng::suiteMatchesImageMagick_data()
{
    QTest::addColumn<QString>("file");
    const QStringList suite = QDir(m_testdata + QStringLiteral("/pngsuite")).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // The size check catches a wrong directory that happens to hold only a few PNG files.
    QVERIFY(suite.size() >= 30);
    for (const QString &name : suite)
        QTest::newRow(qPrintable(name)) << m_testdata + QStringLiteral("/pngsuite/") + name;
    const QStringList more = QDir(m_testdata).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString &name : more)
        if (!name.startsWith(QLatin1String("invalid-")))
            QTest::newRow(qPrintable(name)) << m_testdata + QLatin1Char('/') + name;
}

void TestPng::suiteMatchesImageMagick()
{
    QFETCH(QString, file);
    Planes planes;
    const ReadOutcome r = readFile(png(), file, planes);
    QVERIFY2(r.open == 0 && r.read == 0, qPrintable(r.errorText()));
    const RasterInfo &info = planes.info();
    QCOMPARE(info.pages, 1u);
    QVERIFY(info.depth == 1 || info.depth == 4 || info.depth == 8 || info.depth == 16);
    // The depth reported at open must already match the decoded depth.
    QCOMPARE(r.infoAfterOpen.depth, info.depth);

    QByteArray error;
    const std::vector<int> reference = magickRgba(file, info.depth == 16, &error);
    QVERIFY2(!reference.empty(), error.constData());
    const unsigned n = info.width * info.height;
    // ImageMagick must give exactly four samples for every pixel.
    QCOMPARE(reference.size(), size_t(n) * 4);
    for (unsigned i = 0; i < n; ++i) {
        const Expected e = expectedPixel(planes, i);
        if (e.skip)
            continue;
        // Alpha is compared only where the page has it, so grey and RGB colour keys do not cause
        // mismatches.
        for (unsigned c = 0; c < (e.alpha ? 4u : 3u); ++c)
            if (e.rgba[c] != reference[size_t(i) * 4 + c])
                QFAIL(qPrintable(QStringLiteral("pixel %1 channel %2: %3, ImageMagick %4")
                                     .arg(i)
                                     .arg(c)
                                     .arg(e.rgba[c])
                                     .arg(reference[size_t(i) * 4 + c])));
    }
}

// Adam7 pass by pass gives the pixels of the plain file, zero samples
// included: Go's twins, and files of every layout made both ways.
void TestPng::interlacedEqualsNonInterlaced_data()
{
    QTest::addColumn<QString>("goPlain");
    QTest::addColumn<QString>("goInterlaced");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<QSize>("size");
    QTest::newRow("go rgb") << "benchRGB.png" << "benchRGB-interlace.png" << 0 << 0 << QSize();
    QTest::newRow("go grey gradient, 8 and 4 bits") << "gray-gradient.png" << "gray-gradient.interlaced.png" << 0 << 0
                                                    << QSize();
    const struct {
        int colourType;
        std::vector<int> depths;
    } layouts[] = {{0, {1, 2, 4, 8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {2, {8, 16}}, {6, {8, 16}}};
    for (const auto &layout : layouts)
        for (int depth : layout.depths)
            for (const QSize size : {QSize(13, 11), QSize(3, 2), QSize(1, 1)})
                QTest::addRow("type %d, %d bits, %dx%d", layout.colourType, depth, size.width(), size.height())
                    << "" << "" << depth << layout.colourType << size;
}

void TestPng::interlacedEqualsNonInterlaced()
{
    QFETCH(QString, goPlain);
    QFETCH(QString, goInterlaced);
    QFETCH(int, depth);
    QFETCH(int, colourType);
    QFETCH(QSize, size);
    Planes plain, interlaced;
    // Go's pairs are compared only by RGBA, because gray-gradient's two files differ in depth.
    if (!goPlain.isEmpty()) {
        QCOMPARE(readFile(png(), m_testdata + QLatin1Char('/') + goPlain, plain).read, 0);
        const ReadOutcome r = readFile(png(), m_testdata + QLatin1Char('/') + goInterlaced, interlaced);
        QVERIFY2(r.read == 0, qPrintable(r.errorText()));
        QVERIFY(samePixels(plain, interlaced));
        return;
    }
    const int channels = fileChannels(colourType);
    const uint32_t w = uint32_t(size.width()), h = uint32_t(size.height());
    std::vector<int> samples(size_t(w) * h * size_t(channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 5 == 1 ? 0 : int((i * 2654435761u >> 7) % (1u << depth));
    QByteArray before;
    // The palette has 2^depth entries, so every index drawn above is valid.
    if (colourType == 3) {
        QByteArray plte;
        for (int i = 0; i < 1 << depth; ++i)
            plte.append(char(i)).append(char(255 - i)).append(char(i / 2));
        before = chunk("PLTE", plte);
    }
    MemoryStream a, b;
    a.bytes = encodePng(w, h, depth, colourType, samples, false, before);
    // The same samples and chunks are encoded twice, once plain and once as Adam7.
    b.bytes = encodePng(w, h, depth, colourType, samples, true, before);
    const ReadOutcome ra = readImage(png(), memory(a), plain);
    const ReadOutcome rb = readImage(png(), memory(b), interlaced);
    QVERIFY2(ra.read == 0 && rb.read == 0, qPrintable(ra.errorText() + rb.errorText()));
    QCOMPARE(int(plain.info().channels), channels);
    QVERIFY(samePlanes(plain, interlaced));
    // And both hold the samples written (2-bit grey widened to 8 bits).
    const int scale = depth == 2 && colourType == 0 ? 85 : 1;
    for (unsigned i = 0; i < w * h; ++i)
        for (int c = 0; c < channels; ++c)
            QCOMPARE(sampleAt(plain, unsigned(c), i), samples[i * size_t(channels) + size_t(c)] * scale);
}

// Corrupt files fail with libpng's reason, the file name first, and leave
// no planes behind.
void TestPng::invalidFilesFail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("go invalid-crc32") << "go:invalid-crc32.png" << "CRC error";
    QTest::newRow("go invalid-noend") << "go:invalid-noend.png" << "Read Error";
    QTest::newRow("go invalid-trunc") << "go:invalid-trunc.png" << "Read Error";
    QTest::newRow("go invalid-zlib") << "go:invalid-zlib.png" << "";
    QTest::newRow("empty") << "empty" << "Read Error";
    QTest::newRow("signature damaged") << "signature" << "PNG file corrupted by ASCII conversion";
    QTest::newRow("IHDR crc") << "ihdr crc" << "CRC error";
    QTest::newRow("colour type 5") << "type 5" << "Invalid IHDR data";
    QTest::newRow("grey depth 3") << "depth 3" << "Invalid IHDR data";
    QTest::newRow("no IDAT") << "no idat" << "";
    QTest::newRow("truncated half") << "half" << "Read Error";
    QTest::newRow("truncated in IHDR") << "cut 20" << "Read Error";
    QTest::newRow("huge size") << "huge" << "cannot come from a file of";
    QTest::newRow("text chunk of 2 GB") << "huge text" << "a chunk runs past the end of the file";
    QTest::newRow("text chunk of 2 GB after the pixels") << "huge text at end" << "a chunk runs past the end of the file";
}

void TestPng::invalidFilesFail()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path;
    if (kind.startsWith(QLatin1String("go:"))) {
        path = m_testdata + QLatin1Char('/') + kind.mid(3);
    } else {
        // The good base file is 16x8 grey at 8 bits, and every corrupt variant is derived from it.
        const QByteArray rows(16 * 8, '\x40');
        const QByteArray good = makePng(16, 8, 8, 0, rows);
        QByteArray bytes;
        if (kind == QLatin1String("signature"))
            bytes = QByteArray::fromHex("89504e470d0a1a0d") + good.mid(8);
        else if (kind == QLatin1String("ihdr crc"))
            (bytes = good)[29] = char(uchar(good[29]) ^ 1);
        else if (kind == QLatin1String("type 5"))
            bytes = makePng(16, 8, 8, 5, rows);
        else if (kind == QLatin1String("depth 3"))
            bytes = makePng(16, 8, 3, 0, rows);
        else if (kind == QLatin1String("no idat"))
            bytes = kSignature + ihdr(16, 8, 8, 0) + chunk("IEND", {});
        else if (kind == QLatin1String("half"))
            bytes = good.left(good.size() / 2);
        else if (kind == QLatin1String("cut 20"))
            bytes = good.left(20);
        else if (kind == QLatin1String("huge"))
            bytes = kSignature + ihdr(900000, 900000, 16, 6) + good.mid(33);
        else if (kind == QLatin1String("huge text"))
            bytes = good.left(33) + QByteArray::fromHex("7e000000") + "tEXtTitle" + good.mid(33);
        else if (kind == QLatin1String("huge text at end"))
            bytes = good.left(good.size() - 12) + QByteArray::fromHex("7e000000") + "tEXtTitle";
        path = testsupport::outPath(kind.replace(' ', '_') + QStringLiteral(".png"));
        QVERIFY(writeBytes(path, bytes));
    }
    Planes planes;
    const ReadOutcome r = readFile(png(), path, planes);
    // Failing at either open or read is accepted, as long as an error is reported.
    QVERIFY(r.open != 0 || r.read != 0);
    QVERIFY(!r.errors.isEmpty());
    QVERIFY2(r.errorText().contains(message), qPrintable(r.errorText()));
    // The first message starts with the quoted path, a colon and a space.
    QVERIFY(r.errors.first().startsWith(QLatin1Char('"') + path + QStringLiteral("\": ")));
    // A null first plane shows that no planes were left allocated after the failure.
    QVERIFY(!planes.p.planes[0]);
}

// Whatever byte a file stops at, the read fails with a message.
void TestPng::everyTruncationFails()
{
    for (const char *name : {"pngsuite/basn6a16.png", "pngsuite/basn3p04-31i.png", "benchGray.png"}) {
        const QByteArray whole = readBytes(m_testdata + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(!whole.isEmpty());
        // Each length below 400 is tried, including 0, then every 53rd byte up to the whole file.
        for (qsizetype length = 0; length < whole.size(); length += length < 400 ? 1 : 53) {
            MemoryStream m;
            m.bytes = whole.left(length);
            Planes planes;
            const ReadOutcome r = readImage(png(), memory(m), planes);
            // The test fails if a cut file reads, fails silently, or leaves a plane allocated.
            if ((r.open == 0 && r.read == 0) || r.errors.isEmpty() || planes.p.planes[0])
                QFAIL(qPrintable(QStringLiteral("%1 cut to %2 bytes read").arg(QLatin1String(name)).arg(length)));
        }
    }
}

// A 16-entry palette with 4 tRNS values: alphas from the chunk, then 255.
void TestPng::paletteTransparency()
{
    // Palette entry i is (16i, 255 − i, i). The tRNS chunk gives alphas to the first four entries
    // only.
    QByteArray plte, trns = QByteArray::fromHex("00408001");
    for (int i = 0; i < 16; ++i)
        plte.append(char(i * 16)).append(char(255 - i)).append(char(i));
    QByteArray rows;
    for (int i = 0; i < 8; ++i)
        rows.append(char(0x01 + 0x23 * i)); // 16 pixels of 4 bits per row
    MemoryStream m;
    m.bytes = makePng(16, 1, 4, 3, rows.left(8), chunk("PLTE", plte) + chunk("tRNS", trns));
    Planes planes;
    const ReadOutcome r = readImage(png(), memory(m), planes);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    const RasterInfo &info = planes.info();
    QCOMPARE(info.imageMode, RasterModeIndexed);
    QCOMPARE(info.depth, 4u);
    QCOMPARE(info.lutCount, 16u);
    QCOMPARE(info.lut[0], 0x0000FF00u);
    // Entry 1 combines tRNS alpha 0x40 with palette colour (0x10, 0xFE, 0x01). Entry 4 lies past
    // the tRNS values, so its alpha is 255.
    QCOMPARE(info.lut[1], 0x4010FE01u);
    QCOMPARE(info.lut[3], 0x0130FC03u);
    QCOMPARE(info.lut[4] >> 24, 255u);
    QCOMPARE(info.lut[15], 0xFFF0F00Fu);
    // The indices stay packed at 4 bits as the file stored them, so plane byte 1 is 0x01 + 0x23 =
    // 0x24.
    QCOMPARE(int(planes.bytes(0)[0]), 0x01);
    QCOMPARE(int(planes.bytes(0)[1]), 0x24);

    // An index beyond the palette is a libpng warning, not an error: the
    // page reads, with the table as long as the file's.
    Planes beyond;
    const ReadOutcome b = readFile(png(), m_testdata + QStringLiteral("/invalid-palette.png"), beyond);
    QVERIFY2(b.read == 0, qPrintable(b.errorText()));
    QCOMPARE(beyond.info().lutCount, 255u);
}

// 2-bit files read as 8 bits: grey scaled to the full range, palette
// indices kept, with the header's description saying so already.
void TestPng::twoBitExpandsToEight()
{
    Planes grey, indexed;
    const ReadOutcome g = readFile(png(), m_testdata + QStringLiteral("/pngsuite/basn0g02.png"), grey);
    QVERIFY2(g.read == 0, qPrintable(g.errorText()));
    // The open already reports 8 bits, before the pixels are decoded.
    QCOMPARE(g.infoAfterOpen.depth, 8u);
    QCOMPARE(grey.info().depth, 8u);
    QCOMPARE(grey.info().imageMode, RasterModeGrey);
    QSet<int> values;
    for (unsigned i = 0; i < grey.info().width * grey.info().height; ++i)
        values.insert(grey.bytes(0)[i]);
    // Grey values 0..3 become 0, 85, 170 and 255.
    QCOMPARE(values, (QSet<int>{0, 85, 170, 255}));

    const ReadOutcome p = readFile(png(), m_testdata + QStringLiteral("/pngsuite/basn3p02.png"), indexed);
    QVERIFY2(p.read == 0, qPrintable(p.errorText()));
    QCOMPARE(indexed.info().depth, 8u);
    QCOMPARE(indexed.info().imageMode, RasterModeIndexed);
    // The palette keeps its 4 entries, and the indices keep their values without scaling.
    QCOMPARE(indexed.info().lutCount, 4u);
    values.clear();
    for (unsigned i = 0; i < indexed.info().width * indexed.info().height; ++i)
        values.insert(indexed.bytes(0)[i]);
    QCOMPARE(values, (QSet<int>{0, 1, 2, 3}));
}

void TestPng::writeRoundTrip_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<bool>("indexed");
    QTest::addColumn<unsigned>("lutEntries");
    QTest::addColumn<bool>("toFile");
    QTest::newRow("grey 8") << 1u << 8u << false << 0u << true;
    QTest::newRow("grey 16") << 1u << 16u << false << 0u << false;
    QTest::newRow("rgb 8") << 3u << 8u << false << 0u << false;
    QTest::newRow("rgb 16") << 3u << 16u << false << 0u << true;
    QTest::newRow("rgba 8") << 4u << 8u << false << 0u << false;
    QTest::newRow("rgba 16") << 4u << 16u << false << 0u << false;
    QTest::newRow("grey 1-bit, odd width") << 1u << 1u << false << 0u << false;
    QTest::newRow("grey 4-bit") << 1u << 4u << false << 0u << false;
    QTest::newRow("indexed 8-bit") << 1u << 8u << true << 200u << false;
    QTest::newRow("indexed 4-bit, table cut to 16") << 1u << 4u << true << 256u << true;
    QTest::newRow("two channels 8") << 2u << 8u << false << 0u << false;
    QTest::newRow("two channels 16") << 2u << 16u << false << 0u << false;
}

void TestPng::writeRoundTrip()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    QFETCH(bool, indexed);
    QFETCH(unsigned, lutEntries);
    QFETCH(bool, toFile);
    Planes page;
    // A width of 37 is odd, so packed rows at 1 and 4 bits end in padding bits.
    fillPage(page, 37, 23, channels, depth);
    if (indexed) {
        // At 8 bits each byte is reduced modulo the table size. At 4 bits each nibble is already
        // below 16, which is as many entries as a 4-bit table can hold.
        const unsigned entries = std::min(lutEntries, 1u << depth);
        for (uint64_t i = 0; i < rasterPlaneBytes(page.info()); ++i)
            page.bytes(0)[i] = uint8_t(depth == 8 ? page.bytes(0)[i] % entries : page.bytes(0)[i]);
        page.p.info.imageMode = RasterModeIndexed;
        // lutCount may exceed what the depth can address, as with 256 entries at 4 bits. The
        // writer then keeps only 2^depth entries, which the read-back check expects.
        page.p.info.lutCount = lutEntries;
        for (unsigned i = 0; i < lutEntries; ++i)
            page.p.info.lut[i] = 0xFF000000u | (i * 3 % 256) << 16 | (255 - i) << 8 | (i * 7 % 256);
    }
    MemoryStream m;
    // Some rows write to a file and others to memory, so both targets are tested.
    const Source target = toFile ? file(testsupport::outPath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".png"))
                                 : memory(m);
    QStringList errors;
    QCOMPARE(writeImage(png(), target, page.p, {}, &errors), 0);
    QVERIFY(errors.isEmpty());

    Planes back;
    const ReadOutcome r = readImage(png(), target, back);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    const RasterInfo &info = back.info();
    QCOMPARE(info.depth, depth);
    QCOMPARE(info.width, 37u);
    const uint64_t bytes = rasterPlaneBytes(info);
    if (channels == 2) {
        // Written as RGB with blue 0.
        QCOMPARE(info.channels, 3u);
        QCOMPARE(info.imageMode, RasterModeRgb);
        QVERIFY(std::memcmp(back.bytes(0), page.bytes(0), bytes) == 0);
        QVERIFY(std::memcmp(back.bytes(1), page.bytes(1), bytes) == 0);
        QVERIFY(std::all_of(back.bytes(2), back.bytes(2) + bytes, [](uint8_t v) { return v == 0; }));
        return;
    }
    QVERIFY(samePlanes(page, back));
    if (indexed) {
        QCOMPARE(info.imageMode, RasterModeIndexed);
        // The table read back is the written one cut to 2^depth entries.
        QCOMPARE(info.lutCount, std::min(lutEntries, 1u << depth));
        for (unsigned i = 0; i < info.lutCount; ++i)
            QCOMPARE(info.lut[i], page.info().lut[i]);
    } else {
        QCOMPARE(info.imageMode, channels == 1 ? RasterModeGrey : channels == 3 ? RasterModeRgb : RasterModeRgba);
    }
}

// The metadata map gives one chunk per tag, the metadata text a
// "Description" chunk, texts read from a PNG go back under their keyword;
// short texts are tEXt, from 40 characters on zTXt.
void TestPng::textChunksWrittenAndReadBack()
{
    DMetadataMap map;
    // 39 characters is the longest text still written as tEXt; from 40 on, zTXt is used.
    map.setTag("short", std::string(39, 's'));
    map.setTag("long", std::string(40, 'l'));
    map.setTag("pixel_resolution_x", "0.200000");
    // A key with nothing printable produces no keyword, so the tag produces no chunk.
    map.setTag(" \t ", "a key with nothing printable is left out");
    const std::string description = "whole metadata text";
    const char readBack[] = "[Key: Author]\nsomeone";
    const char other[] = "a BioRad note";
    const uint32_t number = 7;
    // The entries are the map (id 0), the whole metadata text (id 1), a text read from a PNG, a
    // note from another group, and a TIFF number that gets no chunk.
    std::array<CodecTagItem, 5> items = {
        CodecTagItem{TagGroupLibrary, 0, 0, 0, &map},
        CodecTagItem{TagGroupLibrary, 1, 0, 0, const_cast<std::string *>(&description)},
        textItem(TagGroupPngText, 0, readBack),
        textItem(TagGroupBioRadNote, 3, other),
        CodecTagItem{TagGroupTiff, 305, 4, 1, const_cast<uint32_t *>(&number)},
    };
    WriteOptions options;
    options.tags = {uint32_t(items.size()), items.data()};
    Planes page;
    fillPage(page, 8, 8, 1, 8);
    MemoryStream m;
    QStringList errors;
    QCOMPARE(writeImage(png(), memory(m), page.p, options, &errors), 0);
    QVERIFY(errors.isEmpty());

    const QList<QByteArray> types = chunkTypes(m.bytes);
    // Only the 40-character text is compressed.
    QCOMPARE(types.count("zTXt"), 1);
    // short, pixel_resolution_x, Description, Author and the note give five tEXt chunks.
    QCOMPARE(types.count("tEXt"), 5);

    Planes back;
    const ReadOutcome r = readImage(png(), memory(m), back);
    QCOMPARE(r.metadata, 0);
    const std::vector<std::string> expected = {
        "[Key: long]\n" + std::string(40, 'l'),
        "[Key: pixel_resolution_x]\n0.200000",
        "[Key: short]\n" + std::string(39, 's'),
        "[Key: Description]\nwhole metadata text",
        "[Key: Author]\nsomeone",
        "[Key: Tag 4.3]\na BioRad note",
    };
    // The blank key and the TIFF number leave six texts to read back.
    QCOMPARE(r.texts.size(), expected.size());
    // Chunk order in the file: tEXt chunks in list order with zTXt among them.
    for (const std::string &text : expected)
        QVERIFY2(std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end(), text.c_str());
    // The joined text puts spaces inside the brackets and a blank line after each entry, unlike
    // the single items.
    QVERIFY(r.metadataText.find("[ Key: Author ]\nsomeone\n\n") != std::string::npos);
    QVERIFY(r.metadataText.find("[ Key: Description ]\nwhole metadata text\n\n") != std::string::npos);
}

void TestPng::keywordShaping_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("keyword");
    QTest::newRow("plain") << QByteArray("Title") << QByteArray("Title");
    // Runs of blanks become one space, and blanks at either end go.
    QTest::newRow("blanks trimmed and merged") << QByteArray("  a   b ") << QByteArray("a b");
    QTest::newRow("control characters") << QByteArray("a\tb\nc") << QByteArray("a b c");
    QTest::newRow("latin-1 kept") << QByteArray("\xb5m size") << QByteArray("\xb5m size");
    // Byte 0xA0 is treated as a blank and becomes a plain space.
    QTest::newRow("non-breaking space") << QByteArray("a\xa0z") << QByteArray("a z");
    // A key with no printable character gives an empty keyword.
    QTest::newRow("nothing printable") << QByteArray(" \x01 ") << QByteArray();
    QTest::newRow("79 kept") << QByteArray(79, 'k') << QByteArray(79, 'k');
    // PNG keywords hold at most 79 bytes.
    QTest::newRow("80 cut") << QByteArray(80, 'k') << QByteArray(79, 'k');
    // The cut at 79 bytes ends on the space, and trimming then removes it, leaving 78 bytes.
    QTest::newRow("cut before a blank") << QByteArray(78, 'k') + " xyz" << QByteArray(78, 'k');
}

void TestPng::keywordShaping()
{
    QFETCH(QByteArray, key);
    QTEST(QByteArray::fromStdString(pngKeyword(key.toStdString())), "keyword");
}

// tEXt, zTXt and iTXt texts come back with their stored lengths (iTXt
// keeps its length apart from the tEXt one).
void TestPng::storedTextLengths()
{
    // iTXt layout: keyword, a null, compression flag 0, method 0, the language tag and a null, an
    // empty translated keyword and a null, then the text.
    const QByteArray itxt = QByteArray("Comment") + '\0' + '\0' + '\0' + "en" + '\0' + '\0' + "international text";
    // zTXt layout: keyword, a null, compression method 0, then the deflated 300-byte text.
    const QByteArray ztxt = QByteArray("Packed") + '\0' + '\0' + deflated(QByteArray(300, 'z'));
    const QByteArray text = QByteArray("Plain") + '\0' + "latin text";
    MemoryStream m;
    m.bytes = makePng(4, 1, 8, 0, QByteArray(4, 'a'), chunk("tEXt", text) + chunk("zTXt", ztxt) + chunk("iTXt", itxt));
    Planes planes;
    const ReadOutcome r = readImage(png(), memory(m), planes);
    QVERIFY2(r.read == 0 && r.metadata == 0, qPrintable(r.errorText()));
    const std::vector<std::string> expected = {"[Key: Plain]\nlatin text", "[Key: Packed]\n" + std::string(300, 'z'),
                                               "[Key: Comment]\ninternational text"};
    // The texts come back in chunk order, each at its full stored length.
    QCOMPARE(r.texts, expected);
    QCOMPARE(r.metadataText, "[ Key: Plain ]\nlatin text\n\n[ Key: Packed ]\n" + std::string(300, 'z') +
                                 "\n\n[ Key: Comment ]\ninternational text\n\n");
}

void TestPng::abortEndsTheRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("one plane") << QStringLiteral("basn0g08.png");
    QTest::newRow("interleaved") << QStringLiteral("basn2c08.png");
}

// Asked to stop, the reader fails with the reason rather than handing back a
// page with rows missing; the same session then reads the page whole.
void TestPng::abortEndsTheRead()
{
    QFETCH(QString, file);
    const std::string path = (m_testdata + QStringLiteral("/pngsuite/") + file).toStdString();
    DCodecRegistry registry;
    QStringList errors;
    registry.error = [&](int, const char *text) {
        errors << QString::fromUtf8(text);
        return 0;
    };
    int polls = 0;
    bool stop = true;
    // The reader polls before each step of work. The callback answers 1 from the fourth poll on
    // while `stop` is set.
    registry.abortTest = [&](CodecSession *) { return stop && ++polls > 3 ? 1 : 0; };
    QCOMPARE(registry.sessionStartRead(path), 0);
    Planes planes;
    QCOMPARE(registry.sessionReadPage(&planes.p, 0), 1);
    // Exactly four polls show that the read ends at the first stop request and polls no more.
    QCOMPARE(polls, 4);
    QCOMPARE(errors, QStringList{'"' + QString::fromStdString(path) + "\": reading stopped at the caller's request"});
    stop = false;
    // After a stopped read, the same session must still read the page in full. Suite images are 32
    // pixels high.
    QCOMPARE(registry.sessionReadPage(&planes.p, 0), 0);
    QCOMPARE(planes.info().height, 32u);
}

// A second readPage in one session decodes again, and the texts stay
// available after the page is read; reading the tags twice replaces them.
void TestPng::sessionRereadsAndKeepsText()
{
    MemoryStream m;
    m.bytes = readBytes(m_testdata + QStringLiteral("/pngsuite/basn6a16.png"));
    CodecSession s;
    codecSlotAcquire(png(), &s);
    attachStream(s, m);
    Planes first, second;
    s.target = &first.p;
    QCOMPARE(codecSlotOpen(png(), &s, CodecModeRead), 0);
    QCOMPARE(codecSlotReadPage(png(), &s, 0), 0);
    s.target = &second.p;
    // A second read into a different target decodes the page again, and both targets must hold the
    // same samples.
    QCOMPARE(codecSlotReadPage(png(), &s, 0), 0);
    QVERIFY(samePlanes(first, second));
    // A PNG file has only page 0.
    QVERIFY(codecSlotReadPage(png(), &s, 1) != 0);
    codecSlotRelease(png(), &s);

    MemoryStream t;
    t.bytes = makePng(2, 1, 8, 0, QByteArray(2, 'a'),
                      chunk("tEXt", QByteArray("One") + '\0' + "1") + chunk("tEXt", QByteArray("Two") + '\0' + "2"));
    codecSlotAcquire(png(), &s);
    attachStream(s, t);
    s.target = &first.p;
    QCOMPARE(codecSlotOpen(png(), &s, CodecModeRead), 0);
    QCOMPARE(codecSlotReadPage(png(), &s, 0), 0);
    // Filtering by group and id 1 returns that single item and nothing else.
    QCOMPARE(codecSlotReadMetadata(png(), &s, 0, TagGroupPngText, 1, -1), 0);
    QCOMPARE(s.tags.count, 1u);
    QCOMPARE(s.tags.items[0].id, 1);
    QCOMPARE(codecSlotReadMetadata(png(), &s, 0, -1, -1, -1), 0);
    // A second full read replaces the first list instead of appending to it, so the count stays 2.
    QCOMPARE(codecSlotReadMetadata(png(), &s, 0, -1, -1, -1), 0);
    QCOMPARE(s.tags.count, 2u);
    QCOMPARE(QByteArray(static_cast<const char *>(s.tags.items[1].data)), QByteArray("[Key: One]\n1"));
    // 12 is the length of "[Key: One]\n1" without its terminator.
    QCOMPARE(s.tags.items[1].count, 12u);
    QCOMPARE(codecSlotMetadataText(png(), &s), std::string("[ Key: One ]\n1\n\n[ Key: Two ]\n2\n\n"));
    // The test frees the items and the list it received itself before releasing the session.
    for (uint32_t i = 0; i < s.tags.count; ++i)
        freeTagItem(&s.tags.items[i]);
    freeTagList(&s.tags);
    codecSlotRelease(png(), &s);
}

// Closing a reading session frees the texts its tag list received.
void TestPng::closeFreesReadTexts()
{
    MemoryStream m;
    m.bytes = makePng(2, 1, 8, 0, QByteArray(2, 'a'), chunk("tEXt", QByteArray("One") + '\0' + "1"));
    CodecSession s;
    codecSlotAcquire(png(), &s);
    attachStream(s, m);
    QCOMPARE(codecSlotOpen(png(), &s, CodecModeRead), 0);
    QCOMPARE(codecSlotReadMetadata(png(), &s, 0, -1, -1, -1), 0);
    QCOMPARE(s.tags.count, 1u);
    codecSlotClose(png(), &s);
    QCOMPARE(s.tags.count, 0u);
    QVERIFY(!s.tags.items);
    codecSlotRelease(png(), &s);
}

void TestPng::writeRefusals_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<bool>("indexed");
    QTest::addColumn<QString>("message");
    QTest::newRow("five channels") << 5u << 8u << false << "5 channels";
    QTest::newRow("32-bit") << 1u << 32u << false << "a grey page of 32-bit samples";
    QTest::newRow("rgb 4-bit") << 3u << 4u << false << "a colour page of 4-bit samples";
    QTest::newRow("indexed without table") << 1u << 8u << true << "palette";
    QTest::newRow("index beyond the table") << 1u << 8u << true << "palette index exceeding";
    QTest::newRow("indexed 16-bit") << 1u << 16u << true << "an indexed page of 16-bit samples";
    QTest::newRow("empty") << 1u << 8u << false << "an empty page";
    QTest::newRow("missing plane") << 3u << 8u << false << "channel 1 of the page has no samples";
}

void TestPng::writeRefusals()
{
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    QFETCH(bool, indexed);
    QFETCH(QString, message);
    Planes page;
    // All rows share an 8x4 page. The data tag then decides which single fault is added.
    allocRasterPlanes(&page.p, 8, 4, channels, depth);
    if (indexed)
        page.p.info.imageMode = RasterModeIndexed;
    // An index of 9 with a 4-entry table lies outside the palette.
    if (QByteArray(QTest::currentDataTag()) == "index beyond the table") {
        page.p.info.lutCount = 4;
        page.bytes(0)[5] = 9;
    }
    // The planes stay allocated. Only the height in the description drops to 0.
    if (QByteArray(QTest::currentDataTag()) == "empty")
        page.p.info.height = 0;
    void *removed = nullptr;
    // Plane 1 is taken out so the writer finds the channel empty. It is kept aside and freed after
    // the write.
    if (QByteArray(QTest::currentDataTag()) == "missing plane")
        std::swap(removed, page.p.planes[1]);
    MemoryStream m;
    QStringList errors;
    QCOMPARE(writeImage(png(), memory(m), page.p, {}, &errors), 1);
    QVERIFY2(errors.join(' ').contains(message), qPrintable(errors.join(' ')));
    freePlaneBlock(removed);
}

void TestPng::writeErrors()
{
    Planes page;
    fillPage(page, 300, 300, 3, 8);
    MemoryStream full;
    // The memory stream refuses writes past 500 bytes, so the write must fail with libpng's write
    // error.
    full.writeLimit = 500;
    QStringList errors;
    QCOMPARE(writeImage(png(), memory(full), page.p, {}, &errors), 1);
    QVERIFY2(errors.join(' ').contains(QStringLiteral("Write Error")), qPrintable(errors.join(' ')));

    // Writes to /dev/full always fail because the device reports no free space. The file check
    // lets the test skip this where the device does not exist.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        errors.clear();
        QCOMPARE(writeImage(png(), file(QStringLiteral("/dev/full")), page.p, {}, &errors), 1);
        QVERIFY2(errors.join(' ').contains(QStringLiteral("Write Error")), qPrintable(errors.join(' ')));
    }

    // One page per file.
    MemoryStream m;
    CodecSession s;
    codecSlotAcquire(png(), &s);
    attachStream(s, m);
    s.target = &page.p;
    QCOMPARE(codecSlotOpen(png(), &s, CodecModeWrite), 0);
    QCOMPARE(codecSlotWritePage(png(), &s), 0);
    // A second page in the same session is refused.
    QCOMPARE(codecSlotWritePage(png(), &s), 1);
    codecSlotRelease(png(), &s);
    // The refused second page leaves no second IHDR in the output.
    QCOMPARE(chunkTypes(m.bytes).count("IHDR"), 1);
}

QTEST_GUILESS_MAIN(TestPng)
#include "tst_png.moc"
