// One large compressed page decoded strip by strip or tile by tile on the
// library's workers: the same planes as libtiff's decode, the same failure
// for a damaged strip or tile, and an abort that still stops the read.
#include "codectest.h"
#include "dthreadpool.h"
#include "tiff_test_support.h"

#include <tiffio.h>

#include <QTest>

#include <cstring>
#include <vector>

using namespace tifftest;
using testsupport::outPath;

// Each slot writes its own fixture with libtiff and reads it through a fresh Run; cleanup sets the
// shared pool back to one worker after every row.
class TestTiffReadParallel : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void samePlanes_data();
    void samePlanes();
    void damagedUnit_data();
    void damagedUnit();
    void abortStops();
};

namespace {

// Geometry and encoding shared by makePlanes, writeTiff and the tests, which set it through
// layoutFor. With the defaults, one grey 8-bit plane of 2000 x 1500 lies in 94 deflate strips of
// 16 rows: 1500 / 16 = 93.75, so the last strip holds 12 rows.
struct Layout {
    uint32_t width = 2000, height = 1500;
    uint16_t samples = 1, bits = 8;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tile = 0; // 0: strips of 16 rows
};

// Noisy samples that still compress, different in every plane.
std::vector<std::vector<uint8_t>> makePlanes(const Layout &l)
{
    // One row-major vector per sample, each width x height x bytes long; the generator state runs
    // on from plane to plane instead of restarting.
    std::vector<std::vector<uint8_t>> planes(l.samples);
    // Every layoutFor result has bits 8 or 16, so bytes is 1 or 2.
    const size_t bytes = size_t(l.bits / 8);
    // The seed is the same on every call, so a fixture written by an earlier row still matches
    // planes made again later.
    uint32_t state = 12345;
    for (uint16_t c = 0; c < l.samples; ++c) {
        planes[c].resize(size_t(l.width) * l.height * bytes);
        for (uint32_t y = 0; y < l.height; ++y)
            for (uint32_t x = 0; x < l.width; ++x) {
                // The top three bits of this linear congruential step add noise of 0 to 7 to a
                // smooth slope, which deflate and LZW with the horizontal predictor still shrink.
                state = state * 1664525u + 1013904223u;
                // At x = 7, y = 0, c = 0 the slope part is 21 / 7 = 3, plus the noise.
                const uint32_t v = (x * (3 + c) + y * 5) / 7 + ((state >> 24) & 7);
                uint8_t *at = planes[c].data() + (size_t(y) * l.width + x) * bytes;
                if (bytes == 2) {
                    // 16-bit samples are v times 37, cut to 16 bits and stored in the machine's
                    // byte order, the order libtiff takes for samples handed to it.
                    const uint16_t w = uint16_t(v * 37);
                    std::memcpy(at, &w, 2);
                } else {
                    *at = uint8_t(v);
                }
            }
    }
    return planes;
}

// Writes the planes with libtiff in the layout asked for.
bool writeTiff(const QString &path, const Layout &l, const std::vector<std::vector<uint8_t>> &planes)
{
    TIFF *t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    // The horizontal predictor is set only for LZW and deflate; PackBits files carry none.
    if (l.compression == COMPRESSION_LZW || l.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // In separate mode each strip or tile holds one sample, so perUnit is 1 and the plane loop
    // runs once per sample; contiguous units pack every sample, and the loop runs once with p = 0.
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const size_t bytes = l.bits / 8;
    const uint16_t perUnit = separate ? 1 : l.samples;
    const uint16_t planeCount = separate ? l.samples : 1;
    bool ok = true;
    if (l.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, l.tile);
        // One buffer reused for every tile; at 256 x 256 grey16 it is 131,072 bytes.
        std::vector<uint8_t> tile(size_t(l.tile) * l.tile * perUnit * bytes);
        for (uint16_t p = 0; p < planeCount; ++p)
            for (uint32_t y = 0; y < l.height; y += l.tile)
                for (uint32_t x = 0; x < l.width; x += l.tile) {
                    // Cleared first so the part of an edge tile beyond the page is zeros, not the
                    // previous tile's samples; with width 2000 the eighth tile column covers 1792
                    // to 2047, 48 columns of padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    // planes[p + s] is sample s of a contiguous unit (p is 0) or plane p of a
                    // separate one (s is 0); pixel (k, r) goes to ((r * tile + k) * perUnit + s) *
                    // bytes.
                    for (uint32_t r = 0; r < l.tile && y + r < l.height; ++r)
                        for (uint32_t k = 0; k < l.tile && x + k < l.width; ++k)
                            for (uint16_t s = 0; s < perUnit; ++s)
                                std::memcpy(&tile[((size_t(r) * l.tile + k) * perUnit + s) * bytes],
                                            &planes[p + s][((size_t(y) + r) * l.width + x + k) * bytes], bytes);
                    // ok short-circuits: after the first failed write no further tiles are written
                    // and false is returned.
                    ok = ok && TIFFWriteTile(t, tile.data(), x, y, 0, p) >= 0;
                }
    } else {
        // Rows go to libtiff one at a time, with the plane loop outermost so each plane's rows
        // arrive in increasing order.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        std::vector<uint8_t> row(size_t(l.width) * perUnit * bytes);
        for (uint16_t p = 0; p < planeCount; ++p)
            for (uint32_t y = 0; y < l.height; ++y) {
                for (uint32_t k = 0; k < l.width; ++k)
                    for (uint16_t s = 0; s < perUnit; ++s)
                        std::memcpy(&row[(size_t(k) * perUnit + s) * bytes],
                                    &planes[p + s][(size_t(y) * l.width + k) * bytes], bytes);
                ok = ok && TIFFWriteScanline(t, row.data(), y, p) >= 0;
            }
    }
    // Closing flushes the last unit and the directory; only after it is the file complete on disk.
    TIFFClose(t);
    return ok;
}

// Plane 0, then plane 1 and so on: the order run.allPlanes() is held to, whatever the file's
// planar layout.
QByteArray joined(const std::vector<std::vector<uint8_t>> &planes)
{
    QByteArray all;
    for (const auto &p : planes)
        all += QByteArray(reinterpret_cast<const char *>(p.data()), qsizetype(p.size()));
    return all;
}

// Where libtiff says the data of strip or tile `unit` lies.
bool unitPlace(const QString &path, uint32_t unit, uint64_t *offset, uint64_t *bytes)
{
    // Units are numbered as libtiff numbers strips and tiles: row by row within a plane, then
    // plane after plane in separate layouts.
    TIFF *t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!t)
        return false;
    *offset = TIFFGetStrileOffset(t, unit);
    *bytes = TIFFGetStrileByteCount(t, unit);
    TIFFClose(t);
    // Units of 16 bytes or fewer are refused, so damagedUnit's overwrite of bytes - 4 from offset
    // + 2 has room and leaves two bytes at each end.
    return *bytes > 16;
}

// Words found in a data tag change Layout's defaults; "deflate tiles grey16" gives 2000 x 1500
// 16-bit grey deflate tiles of 256. The worker counts and "client stream" in row names contain
// none of the words.
Layout layoutFor(const QString &tag)
{
    Layout l;
    if (tag.contains("rgb"))
        l.samples = 3;
    if (tag.contains("16"))
        l.bits = 16;
    if (tag.contains("lzw"))
        l.compression = COMPRESSION_LZW;
    if (tag.contains("packbits"))
        l.compression = COMPRESSION_PACKBITS;
    if (tag.contains("separate"))
        l.planar = PLANARCONFIG_SEPARATE;
    if (tag.contains("tiles"))
        l.tile = 256;
    // Tiles of 16 bytes a row, in runs of 256 that span a small page of the
    // plane's rows: a band of 5000 columns holds a whole run and part of one.
    if (tag.contains("small tiles")) {
        // "small tiles" also matched "tiles" above; this replaces its 256. 5000 / 16 gives 313
        // tile columns, the last holding 8 real columns and 8 of padding.
        l.tile = 16;
        l.width = 5000;
    }
    return l;
}

} // namespace

// Qt calls this after every test function and every data row, so each row starts from one worker
// whatever the last one set.
void TestTiffReadParallel::cleanup()
{
    DThreadPool::shared().setWorkerCount(1);
}

// Eight layouts at 1 and 4 workers give 16 rows reading the file, plus 2 rows reading a client
// stream; the layout exists only in the row name.
void TestTiffReadParallel::samePlanes_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("clientStream");
    // Every layout is large enough (6 MB of samples or more) to be split.
    for (const char *layout : {"deflate tiles grey16", "deflate small tiles grey8", "deflate tiles rgb contiguous",
                               "deflate tiles rgb separate",
                               "lzw strips rgb contiguous", "lzw strips grey16", "deflate strips rgb separate",
                               "packbits strips grey16"})
        for (int workers : {1, 4})
            QTest::newRow(qPrintable(QString("%1, %2 workers").arg(layout).arg(workers))) << workers << false;
    // The file read by position above; a client stream by turns.
    QTest::newRow("deflate tiles grey16, 4 workers, client stream") << 4 << true;
    QTest::newRow("lzw strips rgb contiguous, 4 workers, client stream") << 4 << true;
}

void TestTiffReadParallel::samePlanes()
{
    QFETCH(int, workers);
    QFETCH(bool, clientStream);
    // The layout comes from the row name, not a column, so layoutFor must find its words in every
    // row's name.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const Layout l = layoutFor(tag);
    const auto planes = makePlanes(l);
    // Only the part before the first comma names the file, so the 1-worker, 4-worker and
    // client-stream rows of a layout share one fixture, written by whichever runs first.
    const QString path = outPath(tag.section(',', 0, 0).replace(' ', '-') + ".tif");
    if (!QFile::exists(path))
        QVERIFY(writeTiff(path, l, planes));
    DThreadPool::shared().setWorkerCount(unsigned(workers));
    Run run;
    QList<quint64> progress;
    // Only the done count is kept; the check below accepts repeats but not a drop, so reported
    // progress may never go back.
    run.session.progress = [&](uint64_t done, uint64_t, const char *) { progress << done; };
    codectest::MemoryStream memory;
    if (clientStream) {
        // The whole file is loaded into memory and served through the session's stream callbacks,
        // so the codec opens it without a path.
        memory.bytes = readFile(path);
        codectest::attachStream(run.session, memory);
        QCOMPARE(codecSlotOpen(run.d, &run.session, CodecModeRead), 0);
    } else {
        QCOMPARE(run.openRead(path), 0);
    }
    QCOMPARE(run.readPage(0), 0);
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
    QCOMPARE(run.planes.info.channels, unsigned(l.samples));
    QVERIFY(run.allPlanes() == joined(planes));
    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
}

// A strip or tile libtiff cannot decode fails the page with the same report
// however many threads decode it.
void TestTiffReadParallel::damagedUnit_data()
{
    // 256-pixel tiles lie 8 to a row of 2000, so tile 17 is tile row 2, column 1, at 256, 512.
    // Strips hold 16 rows, 94 per plane, so separate strip 150 is plane 1's strip 56, at row 56 *
    // 16 = 896; contiguous strip 40 starts at row 640.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<uint32_t>("unit");
    QTest::addColumn<QString>("report");
    QTest::newRow("tile") << "deflate tiles grey16" << 17u << "the tile at 256, 512 cannot be read";
    // Band 3, the 45th tile of its second run (313 tiles a band).
    QTest::newRow("tile inside a run") << "deflate small tiles grey8" << 3 * 313u + 300u
                                       << "the tile at 4800, 48 cannot be read";
    QTest::newRow("strip of a plane") << "deflate strips rgb separate" << 150u
                                      << "row 896 of channel 1 cannot be read";
    QTest::newRow("interleaved strip") << "lzw strips rgb contiguous" << 40u << "row 640 cannot be read";
}

void TestTiffReadParallel::damagedUnit()
{
    QFETCH(QString, layout);
    QFETCH(uint32_t, unit);
    QFETCH(QString, report);
    // The damaged file is written fresh for each row, never reused from an earlier run.
    const Layout l = layoutFor(layout);
    const QString path = outPath(QString(QTest::currentDataTag()).replace(' ', '-') + "-damaged.tif");
    QVERIFY(writeTiff(path, l, makePlanes(l)));
    uint64_t offset = 0, bytes = 0;
    QVERIFY(unitPlace(path, unit, &offset, &bytes));
    // Two bytes at each end of the unit stay as written; for deflate the first two are the zlib
    // header, so decoding starts normally and fails inside the stream.
    QByteArray file = readFile(path);
    // Deflate and LZW both stop at a run of 0xFF bytes.
    std::memset(file.data() + offset + 2, 0xFF, size_t(bytes - 4));
    writeFile(path, file);

    // Pass 0 uses one worker and pass 1 four. The whole report lists must match, not just their
    // last lines, so parallel decoding may not add, drop or reorder messages.
    QStringList reports[2];
    for (int i = 0; i < 2; ++i) {
        DThreadPool::shared().setWorkerCount(i == 0 ? 1 : 4);
        Run run;
        QCOMPARE(run.openRead(path), 0);
        // openRead still returns 0, since only sample data is damaged; the page read returns 1.
        QCOMPARE(run.readPage(0), 1);
        reports[i] = run.errors;
    }
    QVERIFY2(!reports[0].isEmpty() && reports[0].last().endsWith(report), qPrintable(reports[0].join('\n')));
    QCOMPARE(reports[1], reports[0]);
}

// Separate RGB tiles give 3 planes of 8 x 6 = 48 tiles, 144 units, far more than five polls. From
// the sixth call on, abortTest answers 1, and the read must fail with a last report saying it
// stopped.
void TestTiffReadParallel::abortStops()
{
    const Layout l = layoutFor("deflate tiles rgb separate");
    const QString path = outPath("abort.tif");
    QVERIFY(writeTiff(path, l, makePlanes(l)));
    DThreadPool::shared().setWorkerCount(4);
    Run run;
    int polls = 0;
    run.session.abortTest = [&](CodecSession *) { return ++polls > 5 ? 1 : 0; };
    QCOMPARE(run.openRead(path), 0);
    QCOMPARE(run.readPage(0), 1);
    QVERIFY2(run.errors.last().contains("stopped"), qPrintable(run.errors.join('\n')));
}

QTEST_GUILESS_MAIN(TestTiffReadParallel)
#include "tst_tiff_read_parallel.moc"
