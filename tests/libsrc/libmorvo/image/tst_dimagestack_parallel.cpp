// Work split over several workers: stacks loaded with the same pages,
// progress and reports as the single-threaded load, an abort that stops
// every worker, and banded image operations giving the same samples.
#include "dimagestack.h"
#include "dlevellut.h"
#include "dthreadpool.h"
#include "stacktesting.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>

using namespace stacktesting;
using testsupport::outPath;

namespace {

// `pages` pages of two 16-bit channels, compressed by tiffcp with `scheme`,
// at outPath(name + ".tif").
testsupport::ToolResult compressedFixture(const QString &name, int pages, const QString &scheme)
{
    const QString plain = outPath(name + "-plain.tif"), path = outPath(name + ".tif");
    // An existing compressed file counts as success and is used as it stands, so tests asking for
    // the same name (twelve-zip serves two of them) run the writer and tiffcp only once per output
    // directory.
    if (QFile::exists(path))
        return {true, {}, {}};
    // Each page is 300 x 120 with two channels; a failing writer result goes back to the caller
    // unchanged, and tiffcp is then never run.
    const testsupport::ToolResult written = writeFixture(plain, pages, 2, 300, 120);
    if (!written.ok)
        return written;
    // The tiffcp result is the fixture's result; the plain file is left beside the compressed one.
    return testsupport::runTool("tiffcp", {"-c", scheme, plain, path});
}

// Every sample of every channel, as bytes.
QByteArray samplesOf(const DImage &image)
{
    // Planes are joined in channel order, so comparing two results compares every plane byte for
    // byte; width and height are checked by the callers.
    QByteArray bytes;
    for (unsigned c = 0; c < image.samples(); ++c)
        bytes += QByteArray(static_cast<const char *>(image.channelPlane(c)), qsizetype(image.bytesPerPlane()));
    return bytes;
}

// What one load leaves behind: each kept page's bytes, the progress lines, the error texts, and
// whether the stack reports an abort.
struct Load {
    QList<QByteArray> pages;
    QStringList progress;
    QStringList errors;
    bool aborted = false;
};

// Sets the shared pool's worker count for this load only and puts it back to 1 at the end, so each
// load and each test starts from one worker; maxWidth, channel and abortTest go straight to the
// stack.
Load load(const QString &path, unsigned workers, unsigned maxWidth = 0, int channel = -1,
          DStackAbortProc abortTest = nullptr)
{
    DThreadPool::shared().setWorkerCount(workers);
    DImageStack stack;
    ProgressLog log;
    Load result;
    stack.progress = log.recorder();
    stack.abortTest = abortTest;
    // Each error text is recorded and 0 is returned to the stack; result is captured by reference
    // and outlives the load.
    stack.error = [&](int, const char *text) {
        result.errors << QString::fromUtf8(text);
        return 0;
    };
    // The return value is not checked: the pages kept, the errors and the abort flag describe the
    // outcome.
    stack.fromFile(path.toStdString(), maxWidth, 0, channel);
    for (int i = 0; i < stack.count(); ++i)
        result.pages << samplesOf(stack.imageAt(i));
    result.progress = log.calls;
    result.aborted = stack.wasAborted();
    DThreadPool::shared().setWorkerCount(1);
    return result;
}

} // namespace

class TestDImageStackParallel : public QObject {
    Q_OBJECT
private slots:
    void pool();
    void sameAsOneWorker_data();
    void sameAsOneWorker();
    void abortStopsEveryWorker_data();
    void abortStopsEveryWorker();
    void damagedPageEndsLoad();
    void bandsGiveTheSameSamples_data();
    void bandsGiveTheSameSamples();
};

void TestDImageStackParallel::pool()
{
    DThreadPool pool(4);
    QCOMPARE(pool.workerCount(), 4u);
    std::vector<std::atomic<int>> calls(1000);
    pool.forEach(calls.size(), [&](size_t i) { ++calls[i]; });
    for (const auto &c : calls)
        QCOMPARE(c.load(), 1);

    // Work split again on a worker runs there: no deadlock, no part lost.
    std::atomic<int> inner{0};
    // Eight outer calls each split eight more, so 8 x 8 = 64 increments must arrive.
    pool.forEach(8, [&](size_t) { pool.forEach(8, [&](size_t) { ++inner; }); });
    QCOMPARE(inner.load(), 64);

    std::vector<std::pair<size_t, size_t>> ranges(4);
    std::atomic<int> parts{0};
    // Ten items in three parts; the counter is atomic because parts may run on different threads,
    // and the part lengths must add back to 10.
    pool.forRanges(10, 3, [&](size_t b, size_t e) { ranges[parts++] = {b, e}; });
    size_t covered = 0;
    for (int k = 0; k < parts; ++k)
        covered += ranges[k].second - ranges[k].first;
    QCOMPARE(covered, size_t(10));
    QCOMPARE(parts.load(), 3);

    // One worker: everything on the calling thread.
    pool.setWorkerCount(1);
    QCOMPARE(pool.parallelism(), 1u);
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    // elsewhere is a plain bool written without synchronisation, which relies on every call
    // running on the caller's thread.
    pool.forEach(16, [&](size_t) { elsewhere |= std::this_thread::get_id() != caller; });
    QVERIFY(!elsewhere);
}

// Rows share the fixture "twelve-" plus the scheme; the last row fits pages to 100 pixels wide and
// loads only channel 1, the others load every channel at full size.
void TestDImageStackParallel::sameAsOneWorker_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<unsigned>("maxWidth");
    QTest::addColumn<int>("channel");
    QTest::newRow("deflate") << "zip" << 0u << -1;
    QTest::newRow("lzw") << "lzw" << 0u << -1;
    QTest::newRow("uncompressed, one session") << "none" << 0u << -1;
    QTest::newRow("deflate, fitted, one channel") << "zip" << 100u << 1;
}

void TestDImageStackParallel::sameAsOneWorker()
{
    QFETCH(QString, scheme);
    QFETCH(unsigned, maxWidth);
    QFETCH(int, channel);
    QUILLARY_REQUIRE_TOOL(compressedFixture("twelve-" + scheme, 12, scheme));
    const QString path = outPath("twelve-" + scheme + ".tif");
    // The one-worker load is the reference: loads with 2, 4 and 8 workers must give the same
    // pages, progress lines and error texts, in the same order.
    const Load one = load(path, 1, maxWidth, channel);
    QCOMPARE(one.pages.size(), 12);
    QVERIFY(one.errors.isEmpty());
    for (unsigned workers : {2u, 4u, 8u}) {
        const Load many = load(path, workers, maxWidth, channel);
        QCOMPARE(many.pages.size(), one.pages.size());
        for (int i = 0; i < one.pages.size(); ++i)
            QVERIFY2(many.pages[i] == one.pages[i], qPrintable(QStringLiteral("page %1, %2 workers").arg(i).arg(workers)));
        QCOMPARE(many.progress, one.progress);
        QCOMPARE(many.errors, one.errors);
    }
}

void TestDImageStackParallel::abortStopsEveryWorker_data()
{
    // The value counts calls of the abort test; the fixture has 40 pages, so the last row stops
    // before its final page.
    QTest::addColumn<int>("abortAtCall");
    QTest::newRow("before page 2") << 2;
    QTest::newRow("before page 7") << 7;
    QTest::newRow("before the last page") << 40;
}

void TestDImageStackParallel::abortStopsEveryWorker()
{
    QFETCH(int, abortAtCall);
    QUILLARY_REQUIRE_TOOL(compressedFixture("forty-zip", 40, "zip"));
    const QString path = outPath("forty-zip.tif");
    int calls = 0;
    // The test answers 1 from its abortAtCall-th call on; with 7, it must be called exactly seven
    // times, six pages are kept and seven progress lines are logged.
    const Load result = load(path, 4, 0, -1, [&] { return ++calls >= abortAtCall ? 1 : 0; });
    QCOMPARE(calls, abortAtCall);
    QCOMPARE(result.pages.size(), abortAtCall - 1);
    QVERIFY(result.aborted);
    // The reason, once; nothing from the workers stopped in mid-page.
    QCOMPARE(result.errors, QStringList({"Loading stack stopped at the caller's request"}));
    QCOMPARE(result.progress.size(), abortAtCall);
    // Every worker has left: the pool takes new work at once.
    DThreadPool::shared().setWorkerCount(4);
    std::atomic<int> done{0};
    DThreadPool::shared().forEach(4, [&](size_t) { ++done; });
    QCOMPARE(done.load(), 4);
    DThreadPool::shared().setWorkerCount(1);
}

void TestDImageStackParallel::damagedPageEndsLoad()
{
    // Page 5's first strip has no place in the file (it would be read from
    // the header); the workers read the pages after it, but only what
    // precedes it stays. (Data past the end of the file is blank.)
    QUILLARY_REQUIRE_TOOL(compressedFixture("twelve-zip", 12, "zip"));
    // The copy is patched with tifffile: page 5's first strip offset is set to 0, at the
    // out-of-line array when there are several strips, or at the entry's inline value (tag offset
    // + 8 in a classic TIFF entry) when there is one.
    const QString path = outPath("damaged-zip.tif");
    QUILLARY_REQUIRE_TOOL(testsupport::runPython(
        "import sys, struct, shutil, tifffile\n"
        "shutil.copy(sys.argv[2], sys.argv[1])\n"
        "with tifffile.TiffFile(sys.argv[1]) as t:\n"
        "    tag = t.pages[5].tags['StripOffsets']\n"
        "    at = tag.valueoffset if tag.count > 1 else tag.offset + 8\n"
        "with open(sys.argv[1], 'r+b') as f:\n"
        "    f.seek(at)\n"
        "    f.write(struct.pack('<I', 0))\n",
        {path, outPath("twelve-zip.tif")}));
    // Pages 0 to 4 precede the damaged page; four workers must keep the same five pages, errors
    // and progress, and the load must not count as aborted.
    const Load one = load(path, 1);
    QCOMPARE(one.pages.size(), 5);
    QVERIFY(!one.errors.isEmpty());
    const Load many = load(path, 4);
    QCOMPARE(many.pages, one.pages);
    QCOMPARE(many.errors, one.errors);
    QCOMPARE(many.progress, one.progress);
    QVERIFY(!many.aborted);
}

namespace {

// w x h with `channels` channels of `depth` bits, a slope plus noise.
DImage noisy(unsigned w, unsigned h, unsigned depth, unsigned channels)
{
    DImage image(w, h, depth, channels);
    // The generator is seeded once per image and runs on across channels, so equal arguments
    // always give equal images.
    uint32_t state = 12345;
    const double top = depth == 8 ? 255 : 65535;
    for (unsigned c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < image.pixelCount(); ++i) {
            state = state * 1664525u + 1013904223u;
            // i % w is the column and i / w the row; the slope grows with (c + 1), state >> 24
            // adds 0 to 255 of noise, and fmod wraps the sum below top, so 8-bit values end up
            // from 0 to 254 after floor.
            const double v = std::fmod(double(i % w) * (c + 1) * 0.37 + double(i / w) * 0.21 + (state >> 24), top);
            imagetesting::setSample(image, c, i, std::floor(v));
        }
    return image;
}

using Operation = std::function<DImage(const DImage &)>;

} // namespace

// Registering both types lets QTest carry an image and a callable through data columns.
Q_DECLARE_METATYPE(DImage)
Q_DECLARE_METATYPE(Operation)

void TestDImageStackParallel::bandsGiveTheSameSamples_data()
{
    QTest::addColumn<DImage>("image");
    QTest::addColumn<Operation>("operation");
    // 1201, 803, 2111 and 2053 are none of them divisible by 2, 3 or 8.
    const DImage rgb = noisy(1201, 803, 8, 3), grey16 = noisy(2111, 2053, 16, 1);
    QTest::newRow("rgb8 bicubic reduction") << rgb << Operation([](const DImage &i) {
        return i.resample(397, 0, DResizeMethod::Bicubic, true);
    });
    QTest::newRow("rgb8 bilinear enlargement") << rgb << Operation([](const DImage &i) {
        return i.resample(1650, 1402, DResizeMethod::Bilinear, false);
    });
    QTest::newRow("grey16 bicubic, taller") << grey16 << Operation([](const DImage &i) {
        return i.resample(300, 2900, DResizeMethod::Bicubic, false);
    });
    QTest::newRow("grey16 halved") << grey16 << Operation([](const DImage &i) { return i.downsample2x(); });
    QTest::newRow("grey16 to 8 bits by table") << grey16 << Operation([](const DImage &i) {
        return i.convertToDepth(8, DLutLinearDataRange, RasterPixelUnsigned);
    });
}

void TestDImageStackParallel::bandsGiveTheSameSamples()
{
    QFETCH(DImage, image);
    QFETCH(Operation, operation);
    // One worker gives the reference; each later worker count must match its width, height and
    // every byte, and the pool goes back to 1 at the end.
    DThreadPool::shared().setWorkerCount(1);
    const DImage one = operation(image);
    QVERIFY(one.width() > 0 && one.height() > 0);
    for (unsigned workers : {2u, 3u, 8u}) {
        DThreadPool::shared().setWorkerCount(workers);
        const DImage many = operation(image);
        QCOMPARE(many.width(), one.width());
        QCOMPARE(many.height(), one.height());
        QVERIFY2(samplesOf(many) == samplesOf(one), qPrintable(QStringLiteral("%1 workers").arg(workers)));
    }
    DThreadPool::shared().setWorkerCount(1);
}

QTEST_GUILESS_MAIN(TestDImageStackParallel)
#include "tst_dimagestack_parallel.moc"
