/*
 * Tests the RAW codec, which stores planar samples after an optional header, with no dimensions of
 * its own. numpyRawFile writes files whose every sample follows a known formula, and
 * expectedSample recomputes that formula so reads can be checked sample by sample. Most tests go
 * through RecordingRegistry sessions, which record codec errors in r.errors.
 * sessionsKeepTheirOwnLayout and infoFile drive the codec slot functions directly on CodecSession
 * objects, in the order acquire, set fileName, open, read or write, close, release.
 */
#include "codec_slots.h"
#include "codec_support.h"
#include "formats/raw/raw_codec.h"
#include "libsrc/libmorvo/bytefiles.h"
#include "libsrc/libmorvo/rastertesting.h"
#include "libsrc/libmorvo/recordingregistry.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

using rastertesting::OwnedPlanes;

namespace {


// numpy writes the file: `offset` bytes of 0xEE, then `pages` pages of
// `channels` planes of width x height samples in the given byte order, the
// sample at flat index i of the whole file's samples being (i * 37 + 11)
// modulo 2 to the depth.
testsupport::ToolResult numpyRawFile(const QString &path, int offset, bool bigEndian, unsigned depth,
                                     unsigned pages, unsigned channels, unsigned width, unsigned height)
{
    // The script maps depth 8, 16 and 32 to numpy unsigned types, and the '<' or '>' prefix fixes
    // the byte order. For example, with depth 8 flat index 10 gives (370 + 11) % 256 = 125.
    const QString code = QStringLiteral(
        "import sys, numpy as np\n"
        "path, offset, order, depth, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), "
        "int(sys.argv[5])\n"
        "kind = {8: 'u1', 16: 'u2', 32: 'u4'}[depth]\n"
        "a = ((np.arange(n, dtype=np.uint64) * 37 + 11) % (1 << depth)).astype(order + kind)\n"
        "with open(path, 'wb') as f:\n"
        "    f.write(b'\\xee' * offset)\n"
        "    f.write(a.tobytes())\n");
    // The last argument is the total sample count over all pages, so pages, channels and
    // dimensions shape the file only through this product.
    return testsupport::runPython(code, {path, QString::number(offset), bigEndian ? ">" : "<",
                                         QString::number(depth),
                                         QString::number(pages * channels * width * height)});
}

// For depth 32, masking with 0xFFFFFFFF is the same as taking the value modulo 2^32. For example,
// flat index 100 at depth 8 gives 3711 % 256 = 127.
uint64_t expectedSample(uint64_t flatIndex, unsigned depth)
{
    const uint64_t v = flatIndex * 37 + 11;
    return depth == 32 ? (v & 0xFFFFFFFFu) : v % (uint64_t(1) << depth);
}

// Reads element i of plane c as an unsigned integer of the raster's depth; any depth other than 16
// or 32 is read as bytes.
uint64_t sample(const RasterPlanes &p, unsigned c, uint64_t i)
{
    const void *plane = p.planes[c];
    switch (p.info.depth) {
    case 16:
        return static_cast<const uint16_t *>(plane)[i];
    case 32:
        return static_cast<const uint32_t *>(plane)[i];
    default:
        return static_cast<const uint8_t *>(plane)[i];
    }
}

} // namespace

class TestRaw : public QObject {
    Q_OBJECT
private slots:
    void readsWithOffsetAndByteOrder_data();
    void readsWithOffsetAndByteOrder();
    void pagesAppendOnWrite();
    void oneShotWriteReadsBack();
    void sessionsKeepTheirOwnLayout();
    void infoFile();
    void readFailures_data();
    void readFailures();
};

void TestRaw::readsWithOffsetAndByteOrder_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("page");
    // Page 2 of an 8-bit 3-channel 10 x 10 layout after 512 bytes starts at
    // 512 + 3 * 2 * 100 = 1112.
    QTest::newRow("8-bit page 2 after 512") << 512 << false << 8u << 2u;
    QTest::newRow("16-bit little-endian") << 0 << false << 16u << 0u;
    QTest::newRow("16-bit big-endian after 100") << 100 << true << 16u << 1u;
    // An odd offset of 7 puts every 32-bit sample off a 4-byte boundary; page 2 starts at 7 + 3 *
    // 2 * 100 * 4 = 2407.
    QTest::newRow("32-bit big-endian after 7") << 7 << true << 32u << 2u;
    QTest::newRow("32-bit little-endian") << 64 << false << 32u << 1u;
}

void TestRaw::readsWithOffsetAndByteOrder()
{
    QFETCH(int, offset);
    QFETCH(bool, bigEndian);
    QFETCH(unsigned, depth);
    QFETCH(unsigned, page);
    // The file holds 3 pages of 3 planes of 100 samples, written page after page and plane after
    // plane.
    const unsigned channels = 3, width = 10, height = 10, pages = 3;
    const QString path = testsupport::outPath("layout.raw");
    QUILLARY_REQUIRE_TOOL(numpyRawFile(path, offset, bigEndian, depth, pages, channels, width, height));

    RecordingRegistry r;
    // Only the header offset and byte order are given here; the page size comes from the planes
    // passed to sessionReadPage.
    QCOMPARE(r.sessionStartReadRaw(path.toStdString(), offset, bigEndian), 0);
    QCOMPARE(r.sessionFormatName(), std::string("RAW"));
    // The test expects a count of 1 even though the file holds 3 pages, and it still reads page 2
    // below.
    QCOMPARE(r.sessionPageCount(), 1u);
    OwnedPlanes planes;
    QCOMPARE(allocRasterPlanes(planes.get(), width, height, channels, depth), 0);
    QCOMPARE(r.sessionReadPage(planes.get(), page), 0);
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join('\n')));
    const uint64_t n = uint64_t(width) * height;
    for (unsigned c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < n; ++i) {
            // Samples are ordered by page, then by channel, then by position. For example, page 2,
            // channel 1, i 5 gives (2 * 3 + 1) * 100 + 5 = 705.
            const uint64_t flat = (uint64_t(page) * channels + c) * n + i;
            if (sample(planes.p, c, i) != expectedSample(flat, depth))
                QFAIL(qPrintable(QStringLiteral("channel %1 sample %2: %3, expected %4")
                                     .arg(c).arg(i).arg(sample(planes.p, c, i)).arg(expectedSample(flat, depth))));
        }

    // The other byte order gives every wide sample swapped.
    if (depth > 8) {
        // Starting a new read session on the same registry replaces the layout with the opposite
        // byte order.
        QCOMPARE(r.sessionStartReadRaw(path.toStdString(), offset, !bigEndian), 0);
        QCOMPARE(r.sessionReadPage(planes.get(), page), 0);
        // Flat index of channel 0, sample 0 of the page. For example, 16-bit page 1 gives 300 * 37
        // + 11 = 11111 = 0x2B67, which is read as 0x672B.
        uint64_t v = expectedSample((uint64_t(page) * channels) * n, depth);
        if (depth == 16) {
            uint16_t s = uint16_t(v);
            swap16(&s);
            v = s;
        } else {
            uint32_t s = uint32_t(v);
            swap32(&s);
            v = s;
        }
        QCOMPARE(sample(planes.p, 0, 0), v);
    }
}

void TestRaw::pagesAppendOnWrite()
{
    const QString path = testsupport::outPath("two-pages.raw");
    OwnedPlanes first, second;
    // Two 4 x 4 single-channel 8-bit pages of 16 bytes each, filled with different patterns.
    rastertesting::fillPattern(first.p, 4, 4, 1, 8, 1);
    rastertesting::fillPattern(second.p, 4, 4, 1, 8, 2);
    RecordingRegistry r;
    QVERIFY(r.canWriteMultiPage("raw"));
    QCOMPARE(r.sessionStartWrite(path.toStdString(), "RAW"), 0);
    QCOMPARE(r.sessionWritePage(first.get(), 0), 0);
    QCOMPARE(r.sessionWritePage(second.get(), 1), 0);
    r.sessionClose();
    const QByteArray bytes = readWholeFile(path);
    // 32 bytes means the writer adds no header or padding around the two pages.
    QCOMPARE(bytes.size(), 32);
    // The page written first sits first in the file.
    QCOMPARE(bytes.left(16), QByteArray(static_cast<const char *>(first->planes[0]), 16));
    QCOMPARE(bytes.mid(16), QByteArray(static_cast<const char *>(second->planes[0]), 16));
}

void TestRaw::oneShotWriteReadsBack()
{
    // Samples go out in host order; reading with the host's order gives them back.
    const QString path = testsupport::outPath("rgb16.raw");
    OwnedPlanes page;
    rastertesting::fillPattern(page.p, 7, 5, 3, 16);
    RecordingRegistry r;
    QCOMPARE(r.writeImage(path.toStdString(), page.get(), "RAW", 0), 0);
    // 7 * 5 * 3 channels * 2 bytes = 210, the bare sample data.
    QCOMPARE(readWholeFile(path).size(), 7 * 5 * 3 * 2);
    // Reading with the host's byte order matches the order the writer used.
    QCOMPARE(r.sessionStartReadRaw(path.toStdString(), 0, hostIsBigEndian()), 0);
    OwnedPlanes back;
    allocRasterPlanes(back.get(), 7, 5, 3, 16);
    QCOMPARE(r.sessionReadPage(back.get(), 0), 0);
    QCOMPARE(rastertesting::differences(page.p, back.p), QString());
    QVERIFY(r.errors.isEmpty());
}

void TestRaw::sessionsKeepTheirOwnLayout()
{
    // Two open RAW files with different header offsets do not disturb
    // each other.
    const QString path = testsupport::outPath("shared.raw");
    QUILLARY_REQUIRE_TOOL(numpyRawFile(path, 0, false, 8, 1, 1, 16, 16));
    const QByteArray name = QFile::encodeName(path);
    const CodecDescriptor *d = rawGetCodecDescriptor();
    CodecSession a, b;
    // Both sessions share one descriptor, so any per-file layout must live in each session.
    codecSlotAcquire(d, &a);
    codecSlotAcquire(d, &b);
    // fileName points into name's buffer, so name must outlive both sessions.
    a.fileName = name.constData();
    b.fileName = name.constData();
    QCOMPARE(codecSlotOpen(d, &a, CodecModeRead), 0);
    QCOMPARE(codecSlotOpen(d, &b, CodecModeRead), 0);
    // The layout is set after open; b skips 100 header bytes while a skips none.
    QCOMPARE(rawSetReadLayout(&a, 0, false), 0);
    QCOMPARE(rawSetReadLayout(&b, 100, false), 0);
    OwnedPlanes pa, pb;
    allocRasterPlanes(pa.get(), 4, 4, 1, 8);
    allocRasterPlanes(pb.get(), 4, 4, 1, 8);
    a.target = pa.get();
    b.target = pb.get();
    // b is read before a, so a's result shows whether b's offset leaked into a.
    QCOMPARE(codecSlotReadPage(d, &b, 0), 0);
    QCOMPARE(codecSlotReadPage(d, &a, 0), 0);
    QCOMPARE(sample(pa.p, 0, 0), expectedSample(0, 8));
    // With offset 100 at depth 8, the first sample is flat index 100, that is 127.
    QCOMPARE(sample(pb.p, 0, 0), expectedSample(100, 8));
    QCOMPARE(codecSlotInfo(d, &a, 0).pages, 1u);
    for (CodecSession *s : {&a, &b}) {
        codecSlotClose(d, s);
        codecSlotRelease(d, s);
        // Release is called a second time on an already released session; afterwards the session
        // must hold no codec data or stream, and its page count must be 0.
        codecSlotRelease(d, s);
        QVERIFY(!s->codecData && !s->stream);
        QCOMPARE(codecSlotPageCount(d, s), 0u);
    }
}

void TestRaw::infoFile()
{
    const QString path = testsupport::outPath("described.raw");
    const QByteArray name = QFile::encodeName(path);
    OwnedPlanes page;
    rastertesting::fillPattern(page.p, 6, 2, 2, 16);
    const CodecDescriptor *d = rawGetCodecDescriptor();
    QStringList errors;
    CodecSession s;
    codecSlotAcquire(d, &s);
    // Collects each error message; the returned 0 is handed back to whatever code calls the
    // callback.
    s.error = [&](int, const char *text) {
        errors << text;
        return 0;
    };
    // Fails before open, and adds no message, since errors has exactly one entry at the end.
    QVERIFY(!rawWriteInfoFile(&s)); // nothing open yet
    s.fileName = name.constData();
    s.target = page.get();
    QCOMPARE(codecSlotOpen(d, &s, CodecModeWrite), 0);
    QVERIFY(rawWriteInfoFile(&s));
    // The side file is the image name plus ".info", and its content is exactly rasterInfoText of
    // the page's info.
    QCOMPARE(readWholeFile(path + ".info"), QByteArray::fromStdString(rasterInfoText(&page->info)));
    QVERIFY(readWholeFile(path + ".info").contains("width: 6\nheight: 2\n"));
    // A side file that cannot be created is a failure, said as one.
    const QByteArray unwritable = QFile::encodeName(testsupport::outPath("no-such-folder/x.raw"));
    // The side file name is built from fileName at call time, so changing it after open redirects
    // the write into a missing folder.
    s.fileName = unwritable.constData();
    QVERIFY(!rawWriteInfoFile(&s));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].contains("x.raw.info"));
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);
}

void TestRaw::readFailures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
    // The file is 2 pages of 8 * 8 bytes, 128 bytes in all; page index 9 needs bytes up to 640,
    // and the message counts pages from 1.
    QTest::newRow("page past the end") << "page 9" << "too short for page 10";
    // Offset 100 leaves 28 bytes, fewer than the 64 of the first page.
    QTest::newRow("offset past the end") << "offset" << "too short for page 1";
    QTest::newRow("negative offset") << "negative" << "negative RAW header offset";
    // Planes left unallocated give the codec no dimensions to derive a page size from.
    QTest::newRow("planes without pixels") << "no planes" << "give no RAW page layout";
    QTest::newRow("missing file") << "missing" << "cannot open for reading";
}

void TestRaw::readFailures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    const QString path = testsupport::outPath("small.raw");
    QUILLARY_REQUIRE_TOOL(numpyRawFile(path, 0, false, 8, 2, 1, 8, 8));
    RecordingRegistry r;
    const std::string file = (scenario == "missing" ? testsupport::outPath("absent.raw") : path).toStdString();
    const int64_t offset = scenario == "offset" ? 100 : scenario == "negative" ? -1 : 0;
    // Depending on the scenario, the failure comes either here or at the page read, so the page
    // read runs only when starting succeeded.
    int result = r.sessionStartReadRaw(file, offset, false);
    if (result == 0) {
        OwnedPlanes planes;
        if (scenario != "no planes")
            allocRasterPlanes(planes.get(), 8, 8, 1, 8);
        result = r.sessionReadPage(planes.get(), scenario == "page 9" ? 9 : 0);
    }
    QVERIFY(result != 0);
    // Each failure is reported through exactly one error message.
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].contains(error), qPrintable(r.errors[0]));
}

// Runs the test slots without creating a Qt application object.
QTEST_APPLESS_MAIN(TestRaw)
#include "tst_raw.moc"
