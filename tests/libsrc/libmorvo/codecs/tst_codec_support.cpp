/*
 * Checks the codec support layer. It covers raster size arithmetic and CodecSession I/O over real
 * files and client callbacks. It also covers the rule for opening files by name, plane allocation
 * and freeing, crop and nearest-neighbour resize (packed depths included), 16-to-8-bit scaling,
 * tag lists, TIFF byte swapping and numeric helpers. Helpers in the anonymous namespace build the
 * inputs. FakeStream with its three callbacks stands in for a client stream. gradient and
 * packedPattern fill planes with values that can be recomputed from coordinates, and packedAt
 * reads packed samples back. Several cases rely on sanitizer builds to report leaks, double frees
 * or overruns.
 */
#include "codec_support.h"
#include "dnumeric.h"
#include "fifotesting.h"
#include "testsupport.h"

#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <limits>

namespace {

// A client stream over a byte array, counting closes.
struct FakeStream {
    // The bytes the fake stream serves.
    QByteArray bytes;
    // The offset of the next read, moved by fakeRead and fakeSeek.
    int64_t pos = 0;
    // Counts fakeClose calls, so a case can check that the session closed the stream exactly once.
    int closes = 0;
};

// Works like fread: it returns whole items, never more than fit in the remaining bytes, and a size
// of 0 returns 0 instead of dividing by zero. Example: with 10 bytes at pos 4, size 1 and count 3
// copy "456" and leave pos at 7.
uint64_t fakeRead(void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *s = static_cast<FakeStream *>(stream);
    uint64_t n = std::min<uint64_t>(count, size ? (s->bytes.size() - s->pos) / size : 0);
    std::memcpy(buffer, s->bytes.constData() + s->pos, n * size);
    s->pos += n * size;
    return n;
}

int fakeSeek(void *stream, int64_t offset, int origin)
{
    auto *s = static_cast<FakeStream *>(stream);
    // Origin 0 counts from the start, 1 from the current position, and any other value from the
    // end. A target before the start returns 1 and leaves pos as it was. A target past the end is
    // allowed.
    int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : s->bytes.size();
    if (base + offset < 0)
        return 1;
    s->pos = base + offset;
    return 0;
}

int fakeClose(void *stream)
{
    // Only counts the call and reports success with 0.
    ++static_cast<FakeStream *>(stream)->closes;
    return 0;
}

// Fills one channel with each pixel's row-major index, truncated to the sample width. Pixel (x, y)
// of a w-wide plane holds y·w + x, so (7, 8) of a 10×10 plane holds 87. The caller owns the planes
// and frees them with freeRasterPlanes.
RasterPlanes gradient(unsigned w, unsigned h, unsigned depth)
{
    RasterPlanes p;
    allocRasterPlanes(&p, w, h, 1, depth);
    for (unsigned i = 0; i < w * h; ++i) {
        if (depth == 8)
            static_cast<uint8_t *>(p.planes[0])[i] = static_cast<uint8_t>(i);
        else
            static_cast<uint16_t *>(p.planes[0])[i] = static_cast<uint16_t>(i);
    }
    return p;
}

// Sample x of a packed row: its bits sit, most significant first, in the
// 32-bit big-endian window that starts at its first byte.
uint32_t packedAt(const uint8_t *row, uint64_t rowBytes, unsigned x, unsigned depth)
{
    // Example: at depth 12, x = 3 starts at bit 36, which is byte 4. The window covers bytes 4 to
    // 7, with the sample at offset 4 inside it.
    const unsigned bit = x * depth, first = bit / 8;
    uint32_t window = 0;
    for (unsigned i = 0; i < 4; ++i)
        window = (window << 8) | (first + i < rowBytes ? row[first + i] : 0u);
    // Shifts the sample's last bit down to bit 0 and masks it to depth bits. With bit 36 and depth
    // 12 the shift is 32 − 4 − 12 = 16 and the mask is 0xFFF.
    return (window >> (32 - (bit % 8) - depth)) & ((1u << depth) - 1);
}

// A packed plane whose sample (x, y) is (5x + 3y + 1) modulo its range,
// built from bytes written as ImageMagick or libtiff would pack them.
RasterPlanes packedPattern(unsigned w, unsigned h, unsigned depth)
{
    RasterPlanes p;
    // Only 1 bits are ORed in below, so this depends on allocRasterPlanes zero-filling the plane,
    // which planeAllocation checks.
    allocRasterPlanes(&p, w, h, 1, depth);
    const uint64_t line = rasterLineBytes(p.info);
    auto *bytes = static_cast<uint8_t *>(p.planes[0]);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // Example: at depth 2, sample (1, 1) is 5 + 3 + 1 = 9, and 9 & 3 = 1.
            const uint32_t v = (5 * x + 3 * y + 1) & ((1u << depth) - 1);
            for (unsigned b = 0; b < depth; ++b)
                if (v >> (depth - 1 - b) & 1u) {
                    const unsigned bit = x * depth + b;
                    // Bit 0 of a byte is its most significant, hence 0x80 shifted right by the
                    // position within the byte.
                    bytes[y * line + bit / 8] |= uint8_t(0x80u >> (bit % 8));
                }
        }
    return p;
}

} // namespace

class TestCodecSupport : public QObject {
    Q_OBJECT
private slots:
    void rasterSizes_data();
    void rasterSizes();
    void defaultInfoAndText();
    void seekPastTwoGiB();
    void clientStreams();
    void positionalFile();
    void readFileRule_data();
    void readFileRule();
    void streamWithoutReaderFailsCleanly();
    void planeAllocation();
    void sharedPlaneFreedOnce();
    void crop_data();
    void crop();
    void cropCopiesRegion();
    void resizeNearest();
    void packedCropAndResize_data();
    void packedCropAndResize();
    void sixteenToEight();
    void tagLists();
    void byteSwapping();
    void numericHelpers_data();
    void numericHelpers();
};

void TestCodecSupport::rasterSizes_data()
{
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<quint64>("lineBytes");
    QTest::addColumn<quint64>("planeBytes");
    QTest::addColumn<quint64>("colours");
    // Line bytes round bits up per row. Nine 1-bit samples take 2 bytes, and three 12-bit samples
    // (36 bits) take 5. planeBytes is line bytes times height for one plane, so 16-bit RGB at
    // width 3 gives 6 and 12. The colour count is 2 to the power depth × channels, 2^48 for 16-bit
    // RGB. It saturates at the largest quint64 when that power reaches 2^64, as in the last row.
    QTest::newRow("1-bit width 9") << 9u << 2u << 1u << 1u << quint64(2) << quint64(4) << quint64(2);
    QTest::newRow("12-bit width 3") << 3u << 1u << 12u << 1u << quint64(5) << quint64(5) << quint64(4096);
    QTest::newRow("4-bit") << 5u << 3u << 4u << 1u << quint64(3) << quint64(9) << quint64(16);
    QTest::newRow("8-bit") << 10u << 10u << 8u << 1u << quint64(10) << quint64(100) << quint64(256);
    QTest::newRow("16-bit rgb") << 3u << 2u << 16u << 3u << quint64(6) << quint64(12) << (quint64(1) << 48);
    // Above 4 GiB a plane's byte count must not wrap in 32 bits.
    QTest::newRow("huge") << 100000u << 100000u << 64u << 1u << quint64(800000) << quint64(80000000000ull)
                          << std::numeric_limits<quint64>::max();
}

void TestCodecSupport::rasterSizes()
{
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(unsigned, depth);
    QFETCH(unsigned, channels);
    RasterInfo info;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.channels = channels;
    // QTEST compares the value with the current row's entry in the named column.
    QTEST(quint64(rasterLineBytes(info)), "lineBytes");
    QTEST(quint64(rasterPlaneBytes(info)), "planeBytes");
    QTEST(quint64(rasterColorCount(info)), "colours");
}

void TestCodecSupport::defaultInfoAndText()
{
    const RasterInfo info = initRasterInfo();
    QCOMPARE(info.tSize, 1u);
    QCOMPARE(info.zSize, 1u);
    QCOMPARE(info.dimCount, 3u);
    QCOMPARE(info.dims[0].axis, RasterAxisX);
    QCOMPARE(info.dims[2].axis, RasterAxisC);
    QCOMPARE(info.dims[3].axis, RasterAxisNone);
    QCOMPARE(info.pixelType, RasterPixelUnsigned);
    QCOMPARE(info.width, 0u);

    const std::string text = rasterInfoText(&info);
    QVERIFY(text.find("dimensions: X Y C\n") != std::string::npos);
    // The text must end with the empty channel-description line, whose 21 characters include the
    // newline.
    QVERIFY(text.size() > 21 && text.compare(text.size() - 21, 21, "channelsDescription:\n") == 0);
    QVERIFY(text.find("pages: 0\nchannels: 0\n") == 0);

    RasterInfo named = info;
    named.channels = 2;
    named.setChannelDescription(1, "GFP");
    // An axis value outside the enum is written as "unknown".
    named.dims[1].axis = static_cast<RasterAxis>(9);
    const std::string t2 = rasterInfoText(&named);
    QVERIFY(t2.find("dimensions: Xunknown\n") != std::string::npos);
    QVERIFY(t2.find("channelsDescription: GFP\n") != std::string::npos);
    // A null info gives empty text.
    QVERIFY(rasterInfoText(nullptr).empty());
}

void TestCodecSupport::seekPastTwoGiB()
{
    const QString path = testsupport::outPath("sparse.bin");
    // The marker lies just past 2^31, an offset that does not fit in a signed 32-bit integer, so
    // the seek, tell and read below need 64-bit positions.
    const qint64 marker = (qint64(1) << 31) + 5;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(3) << 30)); // sparse: takes no disk
        QVERIFY(f.seek(marker));
        QVERIFY(f.write("MARK", 4) == 4);
    }
    const QByteArray name = QFile::encodeName(path);
    CodecSession s;
    initCodecSession(&s);
    s.fileName = name.constData();
    QCOMPARE(codecOpenStream(&s, CodecModeRead), 0);
    QCOMPARE(codecSize(&s), quint64(3) << 30);
    // codecSeek returns 0 on success, and codecTell then reports the exact 64-bit offset.
    QCOMPARE(codecSeek(&s, marker, CodecSeekSet), 0);
    QCOMPARE(codecTell(&s), marker);
    char buf[4];
    QVERIFY(codecReadExact(&s, buf, 4));
    QCOMPARE(QByteArray(buf, 4), QByteArray("MARK"));
    // A negative offset from the end lands 4 bytes before the 3 GiB end of the file.
    QCOMPARE(codecSeek(&s, -4, CodecSeekEnd), 0);
    QCOMPARE(codecTell(&s), (qint64(3) << 30) - 4);
    QCOMPARE(codecClose(&s), 0);
    // Closing resets the session's stream pointer to null.
    QVERIFY(s.stream == nullptr);
    QFile::remove(path);
}

void TestCodecSupport::clientStreams()
{
    FakeStream fs;
    fs.bytes = "0123456789";
    CodecSession s;
    // The session has no fileName. Giving it a stream plus read, seek and close callbacks routes
    // its I/O through those callbacks.
    s.stream = &fs;
    s.clientRead = fakeRead;
    s.clientSeek = fakeSeek;
    s.clientClose = fakeClose;
    QVERIFY(codecHasClientReader(&s));
    // No write callback is set, so the session does not count as a writer.
    QVERIFY(!codecHasClientWriter(&s));
    QCOMPARE(codecOpenStream(&s, CodecModeRead), 0);
    QCOMPARE(codecSeek(&s, 4, CodecSeekSet), 0);
    char buf[3];
    QCOMPARE(codecRead(&s, buf, 1, 3), quint64(3));
    QCOMPARE(QByteArray(buf, 3), QByteArray("456"));
    // The read left the position at 7, so only 3 bytes remain and an exact read of 10 fails.
    QVERIFY(!codecReadExact(&s, buf, 10));
    QCOMPARE(codecSeek(&s, 0, 7), 1); // unknown origin
    QCOMPARE(codecClose(&s), 0);
    QCOMPARE(fs.closes, 1);
    QVERIFY(s.stream == nullptr);
    // A second close returns -1 and does not call the client close again, so the count stays at 1.
    QCOMPARE(codecClose(&s), -1);
    QCOMPARE(fs.closes, 1);
}

// Only a regular file open for reading is read by position; reading there
// leaves the stream where it was.
void TestCodecSupport::positionalFile()
{
    const QString path = testsupport::outPath("positional.bin");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0123456789") == 10);
    }
    const QByteArray name = path.toLocal8Bit();
    CodecSession s;
    s.fileName = name.constData();
    QCOMPARE(codecOpenStream(&s, CodecModeRead), 0);
    QCOMPARE(codecSeek(&s, 2, CodecSeekSet), 0);
    char one = 0;
    QCOMPARE(codecRead(&s, &one, 1, 1), quint64(1));
    // Example: seeking to 2 and reading '2' leave the stream at 3. pread at offset 6 gives "678",
    // and the next codecRead still yields '3'.
    const int fd = codecPositionalFile(&s);
    QVERIFY(fd >= 0);
    char buf[3];
    QCOMPARE(pread(fd, buf, 3, 6), ssize_t(3));
    QCOMPARE(QByteArray(buf, 3), QByteArray("678"));
    QCOMPARE(codecRead(&s, &one, 1, 1), quint64(1));
    QCOMPARE(one, '3');
    codecClose(&s);
    // After close there is no descriptor, and the call returns -1.
    QCOMPARE(codecPositionalFile(&s), -1);

    // A device (opened here, as the library opens none by name).
    s.stream = std::fopen("/dev/null", "rb");
    // streamIsCFile marks the stream as a C FILE*. /dev/null is not a regular file, so no
    // descriptor is offered.
    s.streamIsCFile = true;
    QVERIFY(s.stream);
    QCOMPARE(codecPositionalFile(&s), -1);
    codecClose(&s);

    s.fileName = name.constData();
    s.ioMode = CodecModeWrite;
    QCOMPARE(codecOpenStream(&s, CodecModeWrite), 0);
    // A stream opened for writing gives no descriptor either.
    QCOMPARE(codecPositionalFile(&s), -1);
    codecClose(&s);

    FakeStream fs;
    CodecSession client;
    client.stream = &fs;
    client.clientRead = fakeRead;
    client.clientSeek = fakeSeek;
    // A client stream gives -1 because it has no descriptor.
    QCOMPARE(codecPositionalFile(&client), -1);
}

// What the library reads by name: a regular file, opened at once; anything
// else refused for its kind, a named pipe without waiting for a writer;
// without following links, a link too.
void TestCodecSupport::readFileRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("followLinks");
    QTest::addColumn<QString>("reason"); // empty: opened
    QTest::addColumn<int>("error");
    QTest::newRow("a regular file") << "file" << true << QString() << 0;
    QTest::newRow("a link to it") << "link" << true << QString() << 0;
    QTest::newRow("a link to it, links not followed") << "link" << false << "it is a symbolic link, not a regular file" << 0;
    QTest::newRow("a named pipe") << "pipe" << true << "it is a named pipe, not a regular file" << 0;
    QTest::newRow("a device") << "/dev/null" << true << "it is a device, not a regular file" << 0;
    QTest::newRow("a folder") << "folder" << true << "it is a folder, not a regular file" << 0;
    // Only the missing path sets an errno, ENOENT, with its strerror text. The other refusals give
    // their own reason with error 0.
    QTest::newRow("nothing there") << "missing" << true << QString::fromLocal8Bit(std::strerror(ENOENT)) << ENOENT;
}

void TestCodecSupport::readFileRule()
{
    QFETCH(QString, kind);
    QFETCH(bool, followLinks);
    QFETCH(QString, reason);
    QFETCH(int, error);
    const QString file = testsupport::outPath("rule.bin"), link = testsupport::outPath("rule-link.bin"),
                  pipe = testsupport::outPath("rule-pipe");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("abc") == 3);
    }
    // QFile::link will not replace an existing entry, so the link left by the previous row is
    // removed first.
    QFile::remove(link);
    QVERIFY(QFile::link(file, link));
    QVERIFY(fifotesting::makeFifo(pipe));
    // Each kind names one of the fixtures. Any other value, such as "/dev/null", is used as the
    // path itself.
    const QString path = kind == "file"     ? file
                         : kind == "link"   ? link
                         : kind == "pipe"   ? pipe
                         : kind == "folder" ? testsupport::outDir()
                         : kind == "missing" ? testsupport::outPath("absent.bin")
                                             : kind;
    CodecReadFile opened;
    // Opening a named pipe for reading can block until a writer appears. The call is wrapped so
    // the case checks that it comes back anyway.
    QVERIFY(fifotesting::returnsWithoutWaiting(
        pipe, [&] { opened = codecOpenReadFile(QFile::encodeName(path).constData(), followLinks); }));
    QCOMPARE(QString::fromStdString(opened.reason), reason);
    QCOMPARE(opened.error, error);
    // A file handle is returned exactly when no reason is given.
    QCOMPARE(opened.file != nullptr, reason.isEmpty());
    if (opened.file) {
        char bytes[3] = {};
        QCOMPARE(std::fread(bytes, 1, 3, opened.file), size_t(3));
        QCOMPARE(QByteArray(bytes, 3), QByteArray("abc"));
        // The handle is a C FILE* owned by the caller, so the case closes it.
        std::fclose(opened.file);
    }
}

void TestCodecSupport::streamWithoutReaderFailsCleanly()
{
    // A client handle without a read procedure must never reach fread.
    FakeStream fs;
    fs.bytes = "abc";
    CodecSession s;
    s.stream = &fs;
    s.clientSeek = fakeSeek;
    QString error;
    // Captures the last reported message. Each call overwrites it, so the second open's message
    // replaces the first.
    s.error = [&](int, const char *text) { error = QString::fromUtf8(text); return 0; };
    // Without a read callback the open fails with 1. Every later call then returns its failure
    // value (0 items, -1, size 0, end of file 1) without touching the fake stream.
    QCOMPARE(codecOpenStream(&s, CodecModeRead), 1);
    QVERIFY2(error.contains("client stream"), qPrintable(error));
    char buf[2];
    QCOMPARE(codecRead(&s, buf, 1, 2), quint64(0));
    QCOMPARE(codecWrite(&s, buf, 1, 2), quint64(0));
    QCOMPARE(codecFlush(&s), -1);
    QCOMPARE(codecSize(&s), quint64(0));
    QCOMPARE(codecEof(&s), 1);

    CodecSession missing;
    missing.fileName = "/nonexistent/dir/x.bmp";
    missing.error = s.error;
    QCOMPARE(codecOpenStream(&missing, CodecModeRead), 1);
    // The open failure names the quoted path before the reason.
    QVERIFY2(error.startsWith("\"/nonexistent/dir/x.bmp\": cannot open"), qPrintable(error));
}

void TestCodecSupport::planeAllocation()
{
    RasterPlanes p;
    // Zero channels or more than kMaxRasterChannels are rejected with 1. Exactly the maximum is
    // accepted.
    QCOMPARE(allocRasterPlanes(&p, 4, 4, 0, 8), 1);
    QCOMPARE(allocRasterPlanes(&p, 4, 4, kMaxRasterChannels + 1, 8), 1);
    QCOMPARE(allocRasterPlanes(&p, 4, 4, kMaxRasterChannels, 8), 0);
    QVERIFY(p.planes[kMaxRasterChannels - 1] != nullptr);
    // Reallocation releases the old planes (a leak would show under LSan).
    QCOMPARE(allocRasterPlanes(&p, 3, 2, 2, 16), 0);
    QCOMPARE(p.info.channels, 2u);
    // After reallocating to 2 channels, the plane slots beyond the channel count are null.
    QVERIFY(p.planes[2] == nullptr);
    const auto *px = static_cast<const uint16_t *>(p.planes[1]);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(px[i], uint16_t(0)); // zero-filled
    // An impossible size fails instead of aborting.
    QCOMPARE(allocRasterPlanes(&p, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 64), 1);
    freeRasterPlanes(&p);

    CodecSession s;
    RasterInfo info;
    info.width = 5;
    info.height = 2;
    info.channels = 3;
    info.depth = 8;
    info.setChannelDescription(0, "red");
    s.target = &p;
    // Allocates s.target from info and copies its channel descriptions along with the sizes.
    QCOMPARE(allocSessionTargetPlanes(&s, &info), 0);
    QCOMPARE(p.info.channelDescription(0), std::string("red"));
    QVERIFY(p.planes[2] != nullptr);
    freeRasterPlanes(&p);
    QVERIFY(p.planes[0] == nullptr);
    // A null info is rejected with 1.
    QCOMPARE(allocRasterPlanesForInfo(&s, nullptr, &p), 1);

    // Heap blocks, a 1080p plane, a mapped block: each starts on 64 bytes
    // (readers stream whole cache lines into them) and is zero to its end.
    for (const uint64_t bytes : {uint64_t(1), uint64_t(100), uint64_t(1920) * 1080, uint64_t(5) << 20}) {
        auto *block = static_cast<uint8_t *>(allocPlaneBlock(bytes));
        QVERIFY(block != nullptr);
        QCOMPARE(reinterpret_cast<uintptr_t>(block) % 64, uintptr_t(0));
        // Sums the first, middle and last bytes; any nonzero byte makes the sum nonzero.
        QCOMPARE(int(block[0]) + int(block[bytes / 2]) + int(block[bytes - 1]), 0);
        std::memset(block, 0xFF, bytes); // the whole block is ours (ASan checks)
        // Blocks from allocPlaneBlock are returned with freePlaneBlock, its matching release.
        freePlaneBlock(block);
    }
}

void TestCodecSupport::sharedPlaneFreedOnce()
{
    RasterPlanes p;
    QCOMPARE(allocRasterPlanes(&p, 2, 2, 1, 8), 0);
    // Fakes three channels that share one buffer. Freeing must release that buffer once and still
    // null every slot.
    p.info.channels = 3;
    p.planes[1] = p.planes[0];
    p.planes[2] = p.planes[0];
    freeRasterPlanes(&p); // a double free would stop the sanitizer build here
    QVERIFY(!p.planes[0] && !p.planes[1] && !p.planes[2]);
    QCOMPARE(p.info.channels, 3u); // description kept
}

void TestCodecSupport::crop_data()
{
    QTest::addColumn<unsigned>("x");
    QTest::addColumn<unsigned>("y");
    QTest::addColumn<unsigned>("w");
    QTest::addColumn<unsigned>("h");
    QTest::addColumn<int>("result");
    // A region must lie inside the 10×10 plane and have a nonzero size. x + w = 10 passes and 11
    // fails. In the wrapping rows, 0xFFFFFFFF + 2 becomes 1 in 32-bit arithmetic, and such regions
    // must still be refused.
    QTest::newRow("whole page") << 0u << 0u << 10u << 10u << 0;
    QTest::newRow("ends at right edge") << 5u << 0u << 5u << 3u << 0;
    QTest::newRow("one short") << 0u << 0u << 9u << 9u << 0;
    QTest::newRow("past right edge") << 5u << 0u << 6u << 3u << 1;
    QTest::newRow("past bottom edge") << 0u << 8u << 2u << 3u << 1;
    QTest::newRow("zero width") << 0u << 0u << 0u << 3u << 1;
    QTest::newRow("wrapping x") << 0xFFFFFFFFu << 0u << 2u << 2u << 1;
    QTest::newRow("wrapping h") << 0u << 2u << 2u << 0xFFFFFFFFu << 1;
}

void TestCodecSupport::crop()
{
    QFETCH(unsigned, x);
    QFETCH(unsigned, y);
    QFETCH(unsigned, w);
    QFETCH(unsigned, h);
    RasterPlanes p = gradient(10, 10, 8);
    QTEST(cropPlanes(&p, x, y, w, h), "result");
    freeRasterPlanes(&p);
}

void TestCodecSupport::cropCopiesRegion()
{
    RasterPlanes p = gradient(10, 10, 16);
    // Gradient values are 10y + x, so the 3×2 region at (7, 8) holds 87–89 and 97–99.
    QCOMPARE(cropPlanes(&p, 7, 8, 3, 2), 0);
    QCOMPARE(p.info.width, 3u);
    QCOMPARE(p.info.height, 2u);
    const auto *px = static_cast<const uint16_t *>(p.planes[0]);
    QCOMPARE(px[0], uint16_t(87));
    QCOMPARE(px[2], uint16_t(89));
    QCOMPARE(px[3], uint16_t(97));
    QCOMPARE(px[5], uint16_t(99));
    freeRasterPlanes(&p);
}

void TestCodecSupport::resizeNearest()
{
    RasterPlanes p = gradient(4, 4, 8);
    // Resizing to the current size, or to a zero dimension, returns 1 and changes nothing.
    QCOMPARE(resizePlanesNearest(&p, 4, 4), 1);
    QCOMPARE(resizePlanesNearest(&p, 0, 2), 1);
    QCOMPARE(resizePlanesNearest(&p, 2, 2), 0);
    const auto *px = static_cast<const uint8_t *>(p.planes[0]);
    // Halving 4×4 keeps rows and columns 0 and 2, whose values are 0, 2, 8 and 10.
    QCOMPARE(px[0], uint8_t(0));
    QCOMPARE(px[1], uint8_t(2));
    QCOMPARE(px[2], uint8_t(8));
    QCOMPARE(px[3], uint8_t(10));
    freeRasterPlanes(&p);

    RasterPlanes q = gradient(2, 1, 16);
    QCOMPARE(resizePlanesNearest(&q, 5, 3), 0);
    const auto *qx = static_cast<const uint16_t *>(q.planes[0]);
    // Each row repeats source row 0. The expected columns equal floor(k × 2 / 5) for k = 0…4.
    const uint16_t row[] = {0, 0, 0, 1, 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            QCOMPARE(qx[r * 5 + c], row[c]);
    freeRasterPlanes(&q);
}

void TestCodecSupport::packedCropAndResize_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::newRow("1 bit") << 1u;
    QTest::newRow("2 bits") << 2u;
    QTest::newRow("4 bits") << 4u;
    QTest::newRow("12 bits") << 12u;
}

// Regions and columns that start inside a byte keep every sample's value.
void TestCodecSupport::packedCropAndResize()
{
    QFETCH(unsigned, depth);
    // Recomputes the value packedPattern stored at (x, y), so cropped or resized samples can be
    // checked against their source coordinates.
    const auto expected = [depth](unsigned x, unsigned y) { return (5 * x + 3 * y + 1) & ((1u << depth) - 1); };

    RasterPlanes p = packedPattern(13, 4, depth);
    // Column 3 starts at bit 3 × depth: bits 3, 6 and 12 for depths 1, 2 and 4, and byte 4 bit 4
    // for 12 bits. Every depth except 4 starts mid-byte, so the crop must shift bits, not copy
    // bytes.
    QCOMPARE(cropPlanes(&p, 3, 1, 7, 3), 0);
    QCOMPARE(p.info.width, 7u);
    QCOMPARE(p.info.depth, depth);
    uint64_t line = rasterLineBytes(p.info);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 7; ++x)
            QCOMPARE(packedAt(static_cast<const uint8_t *>(p.planes[0]) + y * line, line, x, depth), expected(3 + x, 1 + y));
    freeRasterPlanes(&p);

    // 13 columns to 5 pick columns 0, 2, 5, 7 and 10; 4 rows to 2 pick 0 and 2.
    RasterPlanes q = packedPattern(13, 4, depth);
    QCOMPARE(resizePlanesNearest(&q, 5, 2), 0);
    line = rasterLineBytes(q.info);
    // These equal floor(k × 13 / 5), and the rows 0 and 2 equal floor(y × 4 / 2).
    const unsigned columns[] = {0, 2, 5, 7, 10};
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned k = 0; k < 5; ++k)
            QCOMPARE(packedAt(static_cast<const uint8_t *>(q.planes[0]) + y * line, line, k, depth),
                     expected(columns[k], 2 * y));
    freeRasterPlanes(&q);
}

void TestCodecSupport::sixteenToEight()
{
    RasterPlanes src;
    allocRasterPlanes(&src, 3, 1, 1, 16);
    auto *s16 = static_cast<uint16_t *>(src.planes[0]);
    s16[0] = 1000;
    s16[1] = 2000;
    s16[2] = 1500;
    RasterPlanes dst;
    allocRasterPlanes(&dst, 3, 1, 1, 8);
    // The source range 1000 to 2000 maps to 0 to 255. 1500 sits halfway, at 127.5, and is expected
    // as 128.
    QCOMPARE(planes16To8ByRange(&src, &dst), 0);
    const auto *d = static_cast<const uint8_t *>(dst.planes[0]);
    QCOMPARE(d[0], uint8_t(0));
    QCOMPARE(d[1], uint8_t(255));
    QCOMPARE(d[2], uint8_t(128));
    // A plane of one value maps to 0.
    s16[0] = s16[1] = s16[2] = 777;
    QCOMPARE(planes16To8ByRange(&src, &dst), 0);
    QCOMPARE(d[1], uint8_t(0));
    // Passing the 8-bit plane as the source returns -1.
    QCOMPARE(planes16To8ByRange(&dst, &dst), -1);
    freeRasterPlanes(&src);
    freeRasterPlanes(&dst);
}

void TestCodecSupport::tagLists()
{
    CodecTagList list;
    QCOMPARE(tagListIndexOf(&list, 0, 1), -1);
    int a = 1, b = 2, c = 3;
    // Setting the same group and id again replaces the stored pointer instead of adding an item.
    // The item keeps the very pointer passed, as the check on &b shows.
    QCOMPARE(tagListSet(&list, 0, 270, 2, 1, &a), 0);
    QCOMPARE(tagListSet(&list, 0, 270, 2, 1, &b), 0);
    QCOMPARE(list.count, 1u);
    QCOMPARE(list.items[0].data, static_cast<void *>(&b));
    QCOMPARE(tagListSet(&list, 0, 271, 2, 1, &c), 0);
    QCOMPARE(list.count, 2u);
    QCOMPARE(tagListIndexOf(&list, 0, 271), 1);
    QVERIFY(tagListHas(&list, 0, 270));
    // Lookup is by group and id together; the same id in group 6 is not found.
    QVERIFY(!tagListHas(&list, 6, 270));
    // A null list is rejected with 1.
    QCOMPARE(tagListSet(nullptr, 0, 1, 1, 1, &a), 1);
    freeTagList(&list);
    QCOMPARE(list.count, 0u);
    QVERIFY(list.items == nullptr);

    CodecTagItem item{0, 1, 2, 4, codecGlobalAlloc(4)};
    freeTagItem(&item);
    // Freeing an item nulls its data and zeroes its count.
    QVERIFY(item.data == nullptr && item.count == 0);

    // Group 7, id 1 carries a string object.
    std::string text = "<ome/>";
    QCOMPARE(tagListSet(&list, TagGroupLibrary, 1, 0, 0, &text), 0);
    QCOMPARE(*static_cast<std::string *>(list.items[0].data), text);
    freeTagList(&list);
}

void TestCodecSupport::byteSwapping()
{
    uint8_t b[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Type 3 has 2-byte values, so the two values in the first 4 bytes each have their bytes
    // reversed.
    swapTiffValues(3, 2, b); // SHORT
    QCOMPARE(QByteArray(reinterpret_cast<char *>(b), 4), QByteArray("\x02\x01\x04\x03"));
    uint8_t r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A RATIONAL is swapped as two separate 4-byte halves, not as one 8-byte value.
    swapTiffValues(5, 1, r); // RATIONAL: two LONGs
    QCOMPARE(QByteArray(reinterpret_cast<char *>(r), 8), QByteArray("\x04\x03\x02\x01\x08\x07\x06\x05"));
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    swapTiffValues(12, 1, d); // DOUBLE
    QCOMPARE(QByteArray(reinterpret_cast<char *>(d), 8), QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01"));
    uint8_t u[2] = {1, 2};
    swapTiffValues(2, 2, u); // ASCII is left alone
    QCOMPARE(u[0], uint8_t(1));
    QCOMPARE(clampToByte(-5), uint8_t(0));
    QCOMPARE(clampToByte(300), uint8_t(255));
    QCOMPARE(clampIntToRange(7, 0, 5), 5);
    QCOMPARE(clampIntToRange(-1, 0, 5), 0);
    const uint16_t probe = 0x0102;
    // The probe's first byte in memory is 1 only on a big-endian host.
    QCOMPARE(hostIsBigEndian(), *reinterpret_cast<const uint8_t *>(&probe) == 1);
}

void TestCodecSupport::numericHelpers_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("rounded");
    QTest::addColumn<unsigned>("clamped"); // to 0..255
    // roundHalfUp sends .5 toward positive infinity: 2.5 gives 3 and −2.5 gives −2. The clamped
    // column drops the fraction (2.5 to 2, 255.9 to 255) and limits values to 0..255. NaN clamps
    // to 0.
    QTest::newRow("2.5") << 2.5 << 3 << 2u;
    QTest::newRow("-2.5") << -2.5 << -2 << 0u;
    QTest::newRow("255.9") << 255.9 << 256 << 255u;
    QTest::newRow("300") << 300.0 << 300 << 255u;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << std::numeric_limits<int>::min() << 0u;
}

void TestCodecSupport::numericHelpers()
{
    QFETCH(double, x);
    // The NaN row skips the rounding check, so its rounded column is never compared.
    if (!std::isnan(x))
        QTEST(roundHalfUp(static_cast<float>(x)), "rounded");
    QTEST(clampToRange(x, 0, 255), "clamped");
    // A value below the range gives the lower bound.
    QCOMPARE(clampToRange(5.0, 10, 20), 10u);
}

QTEST_APPLESS_MAIN(TestCodecSupport)
#include "tst_codec_support.moc"
