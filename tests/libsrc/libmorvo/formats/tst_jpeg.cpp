/*
 * Tests the JPEG codec against outside tools and against its own writer. initTestCase writes a
 * synthetic PPM and uses cjpeg to make a baseline and a progressive JPEG from it, and the later
 * tests share those three files. Decoding is checked against djpeg and ImageMagick, and against
 * Go's image test files when they are installed, to within one level. Other tests damage the
 * baseline headers or cut files short to check the failures, follow progress and abort through a
 * CodecSession, and write pages back to check the round trip, the quality option, refusals and
 * write errors.
 */
#include "codec_slots.h"
#include "codectest.h"
#include "dstring.h"
#include "formats/jpeg/jpeg_codec.h"

#include <QTest>

#include <cstdio>
#include <jpeglib.h>

using namespace codectest;

namespace {

// A shorter name for the descriptor, which every test passes to the codectest helpers.
const CodecDescriptor *jpeg()
{
    return jpegGetCodecDescriptor();
}

// 83 x 61 (no multiple of a block) with edges, gradients and texture.
QByteArray sourcePpm()
{
    const int w = 83, h = 61;
    QByteArray ppm = QByteArray("P6\n83 61\n255\n");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The first channel is a ramp in x shifted by y mod 7. The second jumps at x = 40,
            // which makes a sharp vertical edge, and the third is an x * y texture. The & 0xFF
            // makes each value wrap around inside one byte.
            ppm.append(char((x * 3 + (y % 7) * 5) & 0xFF));
            ppm.append(char(x < 40 ? y * 4 : 255 - y * 4));
            ppm.append(char((x * y) & 0xFF));
        }
    return ppm;
}

QString goImageTestdata()
{
    // The first directory that exists wins. When neither exists the result is empty, which
    // decodesLikeDjpeg_data reports as a failure.
    for (const char *dir : {"/usr/lib/go-1.19/src/image/testdata", "/usr/share/go-1.19/src/image/testdata"})
        if (QFile::exists(QString::fromLatin1(dir)))
            return QString::fromLatin1(dir);
    return {};
}

const QString xImageJpeg = QStringLiteral("/usr/share/gocode/src/golang.org/x/image/testdata/go-turns-two-280x360.jpeg");

// The first offset of a marker (0xFF, code) after the start of image.
qsizetype markerOffset(const QByteArray &bytes, uchar code)
{
    // Starting at 2 skips the start-of-image marker. The result is the first place where 0xFF is
    // followed by code, or -1 when there is none.
    for (qsizetype i = 2; i + 1 < bytes.size(); ++i)
        if (uchar(bytes[i]) == 0xFF && uchar(bytes[i + 1]) == code)
            return i;
    return -1;
}

// A JPEG whose components have no colour meaning, made with libjpeg.
QByteArray jpegWithComponents(int components)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = components;
    // JCS_UNKNOWN makes libjpeg store the samples without colour conversion, and
    // jpeg_set_defaults, called after it, sets up the components to match that colour space.
    cinfo.in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    // A scan holds at most four components: one scan per component.
    std::vector<jpeg_scan_info> scans(size_t(components), jpeg_scan_info{1, {0}, 0, 63, 0, 0});
    for (int c = 0; c < components; ++c)
        scans[size_t(c)].component_index[0] = c;
    cinfo.scan_info = scans.data();
    cinfo.num_scans = components;
    jpeg_start_compress(&cinfo, TRUE);
    // Every sample is 100, so each scanline is the same buffer written again until all 8 rows are
    // done.
    std::vector<unsigned char> row(16 * size_t(components), 100);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    // jpeg_mem_dest allocated buffer; it is freed once the bytes have been copied into the
    // QByteArray.
    std::free(buffer);
    return bytes;
}

// A smooth page to write: JPEG keeps such content within a few levels.
void smoothPage(Planes &page, unsigned channels, unsigned depth, unsigned w = 48, unsigned h = 40)
{
    allocRasterPlanes(&page.p, w, h, channels, depth);
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // Example: at x = 10, y = 5, c = 1, v is 20 + 10 + 40 = 70. An 8-bit page stores
                // 70 and a 16-bit page stores 0x467F, so the high byte equals the 8-bit value.
                // Other depths keep the samples as allocated.
                const unsigned v = std::min(255u, x * 2 + y * 2 + c * 40);
                if (depth == 16)
                    page.words(c)[y * w + x] = uint16_t(v << 8 | 0x7F);
                else if (depth == 8)
                    page.bytes(c)[y * w + x] = uint8_t(v);
            }
}

// 4-bit page with a colour block every 8 columns (high nibble first).
void fourBitPage(Planes &page, bool withLut)
{
    const unsigned w = 48, h = 16;
    allocRasterPlanes(&page.p, w, h, 1, 4);
    const uint64_t line = rasterLineBytes(page.info());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Columns 0 to 7 get 0, columns 8 to 15 get 3, and so on up to 15 for columns 40 to
            // 47, so there are six flat blocks, each as wide as a JPEG block.
            const unsigned v = (x / 8) * 3 % 16;
            page.bytes(0)[y * line + x / 2] |= uint8_t(x % 2 ? v : v << 4);
        }
    if (withLut) {
        page.p.info.lutCount = 16;
        for (unsigned i = 0; i < 16; ++i)
            page.p.info.lut[i] = 0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | 128;
    }
}

// The 8-bit grey or RGB samples a page should come back as.
std::vector<std::vector<int>> expectedSamples(const Planes &page)
{
    const RasterInfo &info = page.info();
    const unsigned n = info.width * info.height;
    std::vector<std::vector<int>> out;
    if (info.depth == 4) {
        const uint64_t line = rasterLineBytes(info);
        // A 4-bit page with a colour table comes back as three channels taken from the table.
        // Without a table it comes back as grey, with v * 17 mapping 0..15 onto 0..255 (15 * 17 =
        // 255).
        out.resize(info.lutCount ? 3 : 1, std::vector<int>(n));
        for (unsigned i = 0; i < n; ++i) {
            const unsigned x = i % info.width, y = i / info.width;
            const unsigned byte = page.bytes(0)[y * line + x / 2];
            const unsigned v = x % 2 ? byte & 15 : byte >> 4;
            if (info.lutCount)
                for (unsigned c = 0; c < 3; ++c)
                    out[c][i] = int(info.lut[v] >> (16 - 8 * c) & 0xFF);
            else
                out[0][i] = int(v * 17);
        }
        return out;
    }
    // Grey stays one channel and every other count becomes three. A 2-channel page leaves the
    // third channel at 0, and a 4-channel page keeps only its first three. A 16-bit sample
    // contributes its high byte.
    out.resize(info.channels == 1 ? 1 : 3, std::vector<int>(n, 0));
    for (unsigned c = 0; c < out.size() && c < info.channels; ++c)
        for (unsigned i = 0; i < n; ++i)
            out[c][i] = info.depth == 16 ? page.words(c)[i] >> 8 : page.bytes(c)[i];
    return out;
}

QByteArray encode(const RasterPlanes &page, int quality, const char *options = nullptr)
{
    MemoryStream m;
    WriteOptions o;
    o.quality = quality;
    o.options = options;
    // Any write failure gives an empty array, which quality checks for before it compares bytes.
    if (writeImage(jpeg(), memory(m), page, o) != 0)
        return {};
    return m.bytes;
}

} // namespace

class TestJpeg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void validate_data();
    void validate();
    void descriptorAndInfo();
    void decodesLikeDjpeg_data();
    void decodesLikeDjpeg();
    void decodesLikeImageMagick_data();
    void decodesLikeImageMagick();
    void cmyk_data();
    void cmyk();
    void clientStreamReadsTheSame();
    void refusesOddComponentCounts_data();
    void refusesOddComponentCounts();
    void corruptFilesFail_data();
    void corruptFilesFail();
    void everyTruncationFails();
    void progressAndAbort();
    void writeRoundTrip_data();
    void writeRoundTrip();
    void quality_data();
    void quality();
    void writeRefusals_data();
    void writeRefusals();
    void writeErrors();

private:
    QString m_source;
    QString m_baseline;
    QString m_progressive;
};

void TestJpeg::initTestCase()
{
    m_source = testsupport::outPath(QStringLiteral("source.ppm"));
    QVERIFY(writeBytes(m_source, sourcePpm()));
    m_baseline = testsupport::outPath(QStringLiteral("baseline.jpg"));
    m_progressive = testsupport::outPath(QStringLiteral("progressive.jpg"));
    // The baseline is made at quality 90 and the progressive file with cjpeg's defaults.
    // descriptorAndInfo, corruptFilesFail, progressAndAbort and the truncation tests all read
    // these shared files.
    for (const auto &[args, out] : {std::pair{QStringList{QStringLiteral("-quality"), QStringLiteral("90")}, m_baseline},
                                    std::pair{QStringList{QStringLiteral("-progressive")}, m_progressive}}) {
        const auto r = testsupport::runTool(QStringLiteral("cjpeg"),
                                            args + QStringList{QStringLiteral("-outfile"), out, m_source});
        QUILLARY_REQUIRE_TOOL(r);
    }
}

void TestJpeg::validate_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("expected");
    QTest::newRow("jpeg") << QByteArray::fromHex("ffd8ffe0") << 0;
    QTest::newRow("three bytes") << QByteArray::fromHex("ffd8ff") << 0;
    QTest::newRow("no marker after SOI") << QByteArray::fromHex("ffd8fe") << -1;
    QTest::newRow("two bytes") << QByteArray::fromHex("ffd8") << -1;
    QTest::newRow("png") << QByteArray::fromHex("89504e47") << -1;
}

void TestJpeg::validate()
{
    QFETCH(QByteArray, magic);
    QTEST(validateBytes(jpeg(), magic), "expected");
}

void TestJpeg::descriptorAndInfo()
{
    const CodecDescriptor *d = jpeg();
    QCOMPARE(QByteArray(d->name), QByteArray("KELVO JPEG CODEC"));
    QCOMPARE(QByteArray(d->version), QByteArray("1.0.0"));
    QCOMPARE(QByteArray(d->description), QByteArray("JPEG-JFIF Compliant CODEC"));
    QCOMPARE(d->magicSize, 3u);
    QCOMPARE(d->formats.count, 1u);
    QCOMPARE(QByteArray(d->formats.entries[0].shortName), QByteArray("JPEG"));
    QCOMPARE(QByteArray(d->formats.entries[0].extensions), QByteArray("jpg|jpeg|jpe|jif|jfif"));
    QCOMPARE(d->formats.entries[0].limits.maxBits, 8);
    QVERIFY(d->writePage && d->readPreview && !d->appendMetadata);

    CodecSession s;
    codecSlotAcquire(d, &s);
    QByteArray name = m_baseline.toLocal8Bit();
    s.fileName = name.constData();
    QCOMPARE(codecSlotOpen(d, &s, CodecModeRead), 0);
    QCOMPARE(codecSlotPageCount(d, &s), 1u);
    const RasterInfo info = codecSlotInfo(d, &s, 0);
    // Straight after open, before any page has been decoded, the info reports a width of 0 and 0
    // pages.
    QCOMPARE(info.width, 0u);
    QCOMPARE(info.pages, 0u);
    // Once a page has been decoded, whole or reduced, it is described as
    // readPage gives it; a new open forgets it.
    RasterPlanes planes;
    s.target = &planes;
    // The preview is asked to fit within 8 x 8, so planes is smaller than the 83 x 61 source.
    QCOMPARE(d->readPreview(&s, 8, 8), 0);
    QVERIFY(planes.info.width <= 8);
    const RasterInfo known = codecSlotInfo(d, &s, 0);
    QCOMPARE(d->readPage(&s, 0), 0);
    s.target = nullptr;
    QCOMPARE(known.width, planes.info.width);
    QCOMPARE(known.height, planes.info.height);
    QCOMPARE(known.channels, planes.info.channels);
    QCOMPARE(known.depth, 8u);
    QCOMPARE(known.pages, 1u);
    freeRasterPlanes(&planes);
    QCOMPARE(codecSlotOpen(d, &s, CodecModeRead), 0);
    QCOMPARE(codecSlotInfo(d, &s, 0).width, 0u);
    // Metadata reading returns 1 and leaves the metadata text empty.
    QCOMPARE(codecSlotReadMetadata(d, &s, 0, -1, -1, -1), 1);
    QVERIFY(codecSlotMetadataText(d, &s).empty());
    codecSlotClose(d, &s);
    // A second close on an already closed session must return without harm, and release must leave
    // no stream behind.
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);
    QVERIFY(!s.stream);
}

// Our decoder runs the same libjpeg with its defaults, so djpeg's output is
// the reference: within one level, as the decoders may differ in rounding.
void TestJpeg::decodesLikeDjpeg_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("cjpegArgs"); // empty: use the file as it is
    QTest::addColumn<unsigned>("channels");
    const QStringList none;
    QTest::newRow("grey") << QString() << QStringList{"-grayscale"} << 1u;
    QTest::newRow("ycbcr 4:2:0") << QString() << QStringList{"-quality", "85"} << 3u;
    QTest::newRow("ycbcr 4:4:4") << QString() << QStringList{"-sample", "1x1"} << 3u;
    QTest::newRow("rgb") << QString() << QStringList{"-rgb"} << 3u;
    QTest::newRow("progressive") << QString() << QStringList{"-progressive"} << 3u;
    QTest::newRow("progressive grey") << QString() << QStringList{"-progressive", "-grayscale"} << 1u;
    QTest::newRow("restart every row") << QString() << QStringList{"-restart", "1"} << 3u;
    QTest::newRow("restart every 3 blocks") << QString() << QStringList{"-restart", "3B"} << 3u;
    QTest::newRow("arithmetic") << QString() << QStringList{"-arithmetic"} << 3u;
    QTest::newRow("x/image gopher") << xImageJpeg << none << 3u;
    const QString go = goImageTestdata();
    QVERIFY2(!go.isEmpty(), "Go's image test files are missing (Debian package golang-1.19-src)");
    const QStringList names = QDir(go).entryList({QStringLiteral("*.jpeg")}, QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 20);
    for (const QString &name : names) {
        if (name.contains(QLatin1String("cmyk")))
            continue;
        QTest::newRow(qPrintable(name)) << go + QLatin1Char('/') + name << none
                                        << (name.contains(QLatin1String("gray")) ? 1u : 3u);
    }
}

void TestJpeg::decodesLikeDjpeg()
{
    QFETCH(QString, file);
    QFETCH(QStringList, cjpegArgs);
    QFETCH(unsigned, channels);
    if (!cjpegArgs.isEmpty()) {
        // The file is named after the data tag with spaces replaced by underscores, so every row
        // writes a file of its own.
        file = testsupport::outPath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".jpg");
        const auto made = testsupport::runTool(QStringLiteral("cjpeg"),
                                               cjpegArgs + QStringList{QStringLiteral("-outfile"), file, m_source});
        QUILLARY_REQUIRE_TOOL(made);
    }
    const auto reference = testsupport::runTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), file});
    QUILLARY_REQUIRE_TOOL(reference);
    const Pnm pnm = parsePnm(reference.out);

    Planes planes;
    const ReadOutcome r = readFile(jpeg(), file, planes);
    QVERIFY2(r.open == 0 && r.read == 0, qPrintable(r.errorText()));
    QCOMPARE(planes.info().channels, channels);
    QCOMPARE(planes.info().depth, 8u);
    QCOMPARE(planes.info().pages, 1u);
    QCOMPARE(int(planes.info().width), pnm.width);
    QCOMPARE(int(planes.info().height), pnm.height);
    QCOMPARE(unsigned(pnm.channels), channels);
    // Both sides must have the same channel count as the data row, and no sample may differ by
    // more than one level.
    QVERIFY(maxDifference(planes, pnm.pixels, channels, channels) <= 1);
}

// ImageMagick's own decode of files it and cjpeg wrote.
void TestJpeg::decodesLikeImageMagick_data()
{
    QTest::addColumn<QStringList>("convertArgs");
    QTest::addColumn<unsigned>("channels");
    QTest::newRow("imagemagick grey") << QStringList{"-colorspace", "Gray", "-quality", "92"} << 1u;
    QTest::newRow("imagemagick colour") << QStringList{"-quality", "92"} << 3u;
    QTest::newRow("imagemagick progressive") << QStringList{"-interlace", "JPEG"} << 3u;
}

void TestJpeg::decodesLikeImageMagick()
{
    QFETCH(QStringList, convertArgs);
    QFETCH(unsigned, channels);
    const QString file = testsupport::outPath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".jpg");
    // convert writes the test file from the shared PPM, and the second convert decodes it to raw
    // 8-bit gray or rgb bytes for comparison.
    QUILLARY_REQUIRE_TOOL(testsupport::runTool(QStringLiteral("convert"), QStringList{m_source} + convertArgs + QStringList{file}));
    const auto reference = testsupport::runTool(
        QStringLiteral("convert"),
        {file, QStringLiteral("-depth"), QStringLiteral("8"), channels == 1 ? QStringLiteral("gray:-") : QStringLiteral("rgb:-")});
    QUILLARY_REQUIRE_TOOL(reference);

    Planes planes;
    const ReadOutcome r = readFile(jpeg(), file, planes);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    QCOMPARE(planes.info().channels, channels);
    QVERIFY(maxDifference(planes, reference.out, channels, channels) <= 1);
}

void TestJpeg::cmyk_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("imagemagick cmyk") << QString();
    QTest::newRow("go video-001.cmyk") << goImageTestdata() + QStringLiteral("/video-001.cmyk.jpeg");
}

// CMYK arrives as libjpeg delivers it: Adobe files store the inks inverted,
// and ImageMagick's decode undoes that inversion.
void TestJpeg::cmyk()
{
    QFETCH(QString, file);
    if (file.isEmpty()) {
        file = testsupport::outPath(QStringLiteral("cmyk.jpg"));
        QUILLARY_REQUIRE_TOOL(testsupport::runTool(QStringLiteral("convert"),
                                                   {m_source, QStringLiteral("-colorspace"), QStringLiteral("CMYK"), file}));
    }
    const auto reference = testsupport::runTool(QStringLiteral("convert"),
                                                {file, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("cmyk:-")});
    QUILLARY_REQUIRE_TOOL(reference);
    QByteArray inverted = reference.out;
    // Each byte of the reference is flipped with 255 - b, so that it matches the inverted inks the
    // codec passes on as they are.
    for (char &b : inverted)
        b = char(255 - uchar(b));

    Planes planes;
    const ReadOutcome r = readFile(jpeg(), file, planes);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    QCOMPARE(planes.info().channels, 4u);
    QCOMPARE(planes.info().imageMode, RasterModeUnset);
    QVERIFY(maxDifference(planes, inverted, 4, 4) <= 1);
}

void TestJpeg::clientStreamReadsTheSame()
{
    MemoryStream m;
    m.bytes = readBytes(m_progressive);
    Planes fromFile, fromMemory;
    QCOMPARE(readFile(jpeg(), m_progressive, fromFile).read, 0);
    const ReadOutcome r = readImage(jpeg(), memory(m), fromMemory);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    // A read from a client stream closes that stream exactly once.
    QCOMPARE(m.closes, 1);
    const uint64_t bytes = rasterPlaneBytes(fromFile.info());
    for (unsigned c = 0; c < 3; ++c)
        QVERIFY(std::memcmp(fromFile.bytes(c), fromMemory.bytes(c), bytes) == 0);

    // Reading the page twice in one session gives it twice.
    CodecSession s;
    codecSlotAcquire(jpeg(), &s);
    attachStream(s, m);
    Planes again;
    s.target = &again.p;
    QCOMPARE(codecSlotOpen(jpeg(), &s, CodecModeRead), 0);
    QCOMPARE(codecSlotReadPage(jpeg(), &s, 0), 0);
    QCOMPARE(codecSlotReadPage(jpeg(), &s, 0), 0);
    // The second readPage in the session must leave again identical to the first read, checked
    // here on the third channel.
    QVERIFY(std::memcmp(fromFile.bytes(2), again.bytes(2), bytes) == 0);
    // The file holds a single page, so asking for page 1 must fail.
    QVERIFY(codecSlotReadPage(jpeg(), &s, 1) != 0);
    codecSlotRelease(jpeg(), &s);
}

void TestJpeg::refusesOddComponentCounts_data()
{
    QTest::addColumn<int>("components");
    QTest::newRow("2") << 2;
    QTest::newRow("5") << 5;
}

void TestJpeg::refusesOddComponentCounts()
{
    QFETCH(int, components);
    MemoryStream m;
    m.bytes = jpegWithComponents(components);
    Planes planes;
    const ReadOutcome r = readImage(jpeg(), memory(m), planes);
    QCOMPARE(r.read, 1);
    QVERIFY2(r.errorText().contains(QStringLiteral("%1 colour components").arg(components)), qPrintable(r.errorText()));
    // An error from a memory stream is prefixed with the name "buffer.dat", in quotes.
    QVERIFY(r.errorText().startsWith(QStringLiteral("\"buffer.dat\": ")));
    QVERIFY(!planes.p.planes[0]);
}

// Every failure reaches the error callback with libjpeg's reason and
// leaves no planes behind.
void TestJpeg::corruptFilesFail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a jpeg") << "png bytes" << "Not a JPEG file";
    QTest::newRow("empty") << "empty" << "Not a JPEG file";
    QTest::newRow("only SOI") << "soi" << "JPEG datastream contains no image";
    // An empty message is contained in any text, so this row checks only that the read fails with
    // some error.
    QTest::newRow("truncated in the header") << "cut 200" << "";
    QTest::newRow("truncated baseline") << "cut half" << "Premature end of JPEG file";
    QTest::newRow("truncated progressive") << "cut half progressive" << "Premature end of JPEG file";
    QTest::newRow("no end-of-image marker") << "no eoi" << "Premature end of JPEG file";
    QTest::newRow("12-bit precision") << "precision 12" << "Unsupported JPEG data precision 12";
    QTest::newRow("huge size") << "huge" << "cannot come from a file of";
    QTest::newRow("large size, Huffman-coded") << "large" << "cannot come from a file of";
    QTest::newRow("more blocks than bits") << "blocks" << "cannot come from a file of";
    QTest::newRow("bad huffman table") << "bad dht" << "Huffman";
}

void TestJpeg::corruptFilesFail()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QByteArray baseline = readBytes(m_baseline);
    QByteArray bytes;
    if (kind == QLatin1String("png bytes")) {
        bytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(100, 'x');
    } else if (kind == QLatin1String("soi")) {
        bytes = QByteArray::fromHex("ffd8");
    } else if (kind == QLatin1String("cut 200")) {
        bytes = baseline.left(200);
    } else if (kind == QLatin1String("cut half")) {
        bytes = baseline.left(baseline.size() / 2);
    } else if (kind == QLatin1String("cut half progressive")) {
        const QByteArray p = readBytes(m_progressive);
        bytes = p.left(p.size() / 2);
    } else if (kind == QLatin1String("no eoi")) {
        bytes = baseline.left(baseline.size() - 2);
    } else if (kind == QLatin1String("precision 12")) {
        bytes = baseline;
        // SOF0 places the precision byte 4 bytes after the marker, following the two marker bytes
        // and the two length bytes.
        bytes[markerOffset(bytes, 0xC0) + 4] = 12;
    } else if (kind == QLatin1String("huge")) {
        // 60000 x 60000 pixels announced by a file of a few kilobytes.
        bytes = baseline;
        const qsizetype sof = markerOffset(bytes, 0xC0);
        // Height and width are stored as two big-endian 16-bit numbers starting 5 bytes after the
        // marker.
        bytes.replace(sof + 5, 4, QByteArray::fromHex("ea60ea60"));
    } else if (kind == QLatin1String("large")) {
        // 9000 x 9000 pixels, under the allowance that arithmetic coding
        // gets, from a Huffman-coded file of a few kilobytes.
        bytes = baseline;
        const qsizetype sof = markerOffset(bytes, 0xC0);
        bytes.replace(sof + 5, 4, QByteArray::fromHex("23282328"));
    } else if (kind == QLatin1String("blocks")) {
        // 1500 x 1500 pixels in 4:2:0 are 52 734 blocks, more than the
        // bits of the 3500-byte file.
        bytes = baseline;
        const qsizetype sof = markerOffset(bytes, 0xC0);
        bytes.replace(sof + 5, 4, QByteArray::fromHex("05dc05dc"));
    } else if (kind == QLatin1String("bad dht")) {
        bytes = baseline;
        const qsizetype dht = markerOffset(bytes, 0xC4);
        // Code counts that sum to more codes than the lengths allow.
        for (int i = 0; i < 16; ++i)
            bytes[dht + 5 + i] = char(0xFF);
    }
    const QString path = testsupport::outPath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".jpg");
    QVERIFY(writeBytes(path, bytes));
    Planes planes;
    const ReadOutcome r = readFile(jpeg(), path, planes);
    // Opening succeeds even for damaged bytes; it is the page read that must fail.
    QCOMPARE(r.open, 0);
    QCOMPARE(r.read, 1);
    QVERIFY(!r.errors.isEmpty());
    QVERIFY2(r.errorText().contains(message), qPrintable(r.errorText()));
    // The first error names the file path in quotes before libjpeg's reason.
    QVERIFY(r.errors.first().startsWith(QLatin1Char('"') + path + QStringLiteral("\": ")));
    QVERIFY(!planes.p.planes[0]);
}

// Whatever byte a file stops at, the read fails with a message.
void TestJpeg::everyTruncationFails()
{
    for (const QString &path : {m_baseline, m_progressive}) {
        const QByteArray whole = readBytes(path);
        // Every length up to 700 bytes is tried, where headers and the first scans are cut, then
        // every 37th length after that to keep the loop short. Length 0 is included.
        for (qsizetype length = 0; length < whole.size(); length += length < 700 ? 1 : 37) {
            MemoryStream m;
            m.bytes = whole.left(length);
            Planes planes;
            const ReadOutcome r = readImage(jpeg(), memory(m), planes);
            // A cut must give a failed read, at least one error, and no planes left allocated; any
            // one of these missing fails the test.
            if (r.read == 0 || r.errors.isEmpty() || planes.p.planes[0])
                QFAIL(qPrintable(QStringLiteral("%1 cut to %2 bytes read").arg(path).arg(length)));
        }
    }
}

void TestJpeg::progressAndAbort()
{
    QList<QPair<quint64, quint64>> calls;
    QByteArray text;
    CodecSession s;
    codecSlotAcquire(jpeg(), &s);
    QByteArray name = m_baseline.toLocal8Bit();
    s.fileName = name.constData();
    Planes planes;
    s.target = &planes.p;
    s.progress = [&](uint64_t done, uint64_t total, const char *t) {
        calls.append({done, total});
        text = t;
    };
    QCOMPARE(codecSlotOpen(jpeg(), &s, CodecModeRead), 0);
    QCOMPARE(codecSlotReadPage(jpeg(), &s, 0), 0);
    // The 61 calls match the 61 source rows, counting done from 0 to 60 out of a total of 61.
    QCOMPARE(calls.size(), 61);
    QCOMPARE(calls.first(), (QPair<quint64, quint64>(0, 61)));
    QCOMPARE(calls.last(), (QPair<quint64, quint64>(60, 61)));
    QCOMPARE(text, QByteArray("Reading JPEG"));

    // An abort is a failure, not a page with rows missing.
    QStringList errors;
    s.error = [&](int, const char *t) {
        errors << QString::fromUtf8(t);
        return 0;
    };
    // calls keeps growing from 61 during the second read, so the abort fires once more than 70
    // progress calls have been made, partway through the rows.
    s.abortTest = [&](CodecSession *) { return calls.size() > 70 ? 1 : 0; };
    QCOMPARE(codecSlotReadPage(jpeg(), &s, 0), 1);
    QVERIFY(!planes.p.planes[0]);
    // The abort produces exactly one error, and that error says the read was stopped.
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().contains(QStringLiteral("stopped")));
    codecSlotRelease(jpeg(), &s);
}

void TestJpeg::writeRoundTrip_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<unsigned>("channels"); // read back
    QTest::addColumn<int>("tolerance");
    QTest::newRow("grey 8-bit") << "grey8" << true << 1u << 1;
    QTest::newRow("rgb 8-bit") << "rgb8" << false << 3u << 3;
    // Tolerances follow the content: smooth grey stays within 1 level and colour within 3 or 4.
    // The hard block edges of the colour-table page allow 20.
    QTest::newRow("two channels: blue 0") << "two8" << false << 3u << 4;
    QTest::newRow("four channels: first three") << "four8" << false << 3u << 3;
    QTest::newRow("grey 16-bit: high bytes") << "grey16" << true << 1u << 1;
    QTest::newRow("rgb 16-bit") << "rgb16" << false << 3u << 3;
    QTest::newRow("4-bit grey") << "grey4" << false << 1u << 1;
    QTest::newRow("4-bit with colour table") << "lut4" << false << 3u << 20;
}

void TestJpeg::writeRoundTrip()
{
    QFETCH(QString, page);
    QFETCH(bool, toFile);
    QFETCH(unsigned, channels);
    QFETCH(int, tolerance);
    Planes source;
    if (page == QLatin1String("grey4") || page == QLatin1String("lut4"))
        fourBitPage(source, page == QLatin1String("lut4"));
    else
        smoothPage(source, page.startsWith(QLatin1String("grey")) ? 1 : page.startsWith(QLatin1String("two")) ? 2
                           : page.startsWith(QLatin1String("four")) ? 4 : 3,
                   page.endsWith(QLatin1String("16")) ? 16 : 8);

    MemoryStream m;
    const QString path = testsupport::outPath(page + QStringLiteral(".jpg"));
    const Source target = toFile ? file(path) : memory(m);
    QStringList errors;
    // Written at quality 100 with no options. The same Source is then read back, whether it points
    // to a file or to memory.
    QCOMPARE(writeImage(jpeg(), target, source.p, {100, nullptr, {}}, &errors), 0);
    QVERIFY(errors.isEmpty());

    Planes back;
    const ReadOutcome r = readImage(jpeg(), target, back);
    QVERIFY2(r.read == 0, qPrintable(r.errorText()));
    QCOMPARE(back.info().channels, channels);
    QCOMPARE(back.info().width, source.info().width);
    const auto expected = expectedSamples(source);
    // expectedSamples must give as many channels as the codec reads back.
    QCOMPARE(unsigned(expected.size()), channels);
    int worst = 0;
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned i = 0; i < expected[c].size(); ++i)
            worst = std::max(worst, std::abs(expected[c][i] - int(back.bytes(c)[i])));
    QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("largest difference %1").arg(worst)));
}

// Quality 0 is "not chosen" and gives libjpeg's default; everything else is
// clamped to 1..100 before libjpeg sees it. Equal bytes show equal quality.
void TestJpeg::quality_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<int>("sameAs");
    QTest::newRow("0: default") << 0 << QByteArray() << kJpegDefaultQuality;
    QTest::newRow("option 75") << 0 << QByteArray("quality 75") << 75;
    QTest::newRow("option 300 clamped") << 0 << QByteArray("quality 300") << 100;
    QTest::newRow("option -5 clamped") << 0 << QByteArray("quality -5") << 1;
    QTest::newRow("option 0: default") << 100 << QByteArray("quality 0") << kJpegDefaultQuality;
    // A value that is not a number leaves the result equal to quality 100 here.
    QTest::newRow("option not a number") << 0 << QByteArray("quality high") << 100;
    // "quality" as the last word, with nothing after it, is ignored, and the session's 40 stays in
    // force.
    QTest::newRow("option without value") << 40 << QByteArray("compression 3 quality") << 40;
    QTest::newRow("later option wins") << 0 << QByteArray("quality 20 quality 60") << 60;
    QTest::newRow("session 150 clamped") << 150 << QByteArray() << 100;
    QTest::newRow("session 100") << 100 << QByteArray() << 100;
}

void TestJpeg::quality()
{
    QFETCH(int, quality);
    QFETCH(QByteArray, options);
    QFETCH(int, sameAs);
    Planes page;
    smoothPage(page, 3, 8);
    const QByteArray written = encode(page.p, quality, options.isEmpty() ? nullptr : options.constData());
    const QByteArray reference = encode(page.p, sameAs);
    QVERIFY(!written.isEmpty());
    QVERIFY(written == reference);
    // Unless the expected quality is 100, the bytes must differ from a quality-100 write, which
    // shows that the setting changes the output.
    if (sameAs != 100)
        QVERIFY(encode(page.p, 100) != written);
}

void TestJpeg::writeRefusals_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<QString>("message");
    QTest::newRow("float") << 32u << 1u << 8u << "32-bit floating-point samples";
    QTest::newRow("12-bit") << 12u << 1u << 8u << "12-bit integer samples";
    QTest::newRow("no channels") << 8u << 0u << 8u << "0 channels";
    QTest::newRow("missing plane") << 8u << 3u << 8u << "channel 2 of the page has no samples";
    QTest::newRow("no width") << 8u << 1u << 0u << "Empty JPEG image";
}

void TestJpeg::writeRefusals()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, channels);
    QFETCH(unsigned, width);
    QFETCH(QString, message);
    Planes page;
    // At least one channel is allocated so that allocation succeeds; the channel count is then set
    // to the value under test.
    allocRasterPlanes(&page.p, width, 8, std::max(channels, 1u), depth);
    page.p.info.channels = channels;
    if (depth == 32)
        page.p.info.pixelType = RasterPixelFloat;
    if (channels == 3) {
        // For the three-channel row, the last plane is freed and cleared, so the writer finds
        // channel 2 with no samples.
        freePlaneBlock(page.p.planes[2]);
        page.p.planes[2] = nullptr;
    }
    MemoryStream m;
    QStringList errors;
    QCOMPARE(writeImage(jpeg(), memory(m), page.p, {}, &errors), 1);
    // Sets channels back to the count the planes were allocated with.
    page.p.info.channels = std::max(channels, 1u);
    QVERIFY2(errors.join(' ').contains(message), qPrintable(errors.join(' ')));
}

// A full disk is a failure with libjpeg's message, whether the short write
// shows at once (client stream) or only when the buffered bytes are flushed.
void TestJpeg::writeErrors()
{
    Planes page;
    smoothPage(page, 3, 8, 200, 200);
    MemoryStream full;
    // The memory stream refuses bytes beyond writeLimit, so writing this 200 x 200 page fails at
    // once on a short write.
    full.writeLimit = 1000;
    QStringList errors;
    QCOMPARE(writeImage(jpeg(), memory(full), page.p, {100, nullptr, {}}, &errors), 1);
    QVERIFY2(errors.join(' ').contains(QStringLiteral("Output file write error")), qPrintable(errors.join(' ')));
    // The stream is closed exactly once, even though the write failed.
    QCOMPARE(full.closes, 1);

    // Writes to /dev/full fail only when the buffered bytes are flushed. The check runs only where
    // that device exists.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        Planes small;
        smoothPage(small, 1, 8, 16, 16);
        errors.clear();
        QCOMPARE(writeImage(jpeg(), file(QStringLiteral("/dev/full")), small.p, {}, &errors), 1);
        QVERIFY2(errors.join(' ').contains(QStringLiteral("Output file write error")), qPrintable(errors.join(' ')));
    }
}

QTEST_GUILESS_MAIN(TestJpeg)
#include "tst_jpeg.moc"
