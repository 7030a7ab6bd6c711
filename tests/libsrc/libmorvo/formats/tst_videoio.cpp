// The video classes on their own: stepping and seeking, the parameter map,
// the failure messages, FFmpeg's log capture, the managers and the lists.
#include "codectest.h"
#include "formats/mpeg/ffmpeg_ivideo.h"
#include "formats/mpeg/ffmpeg_ovideo.h"
#include "formats/mpeg/rgb_split.h"
#include "formats/mpeg/video_managers.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <climits>
#include <cmath>

#include <atomic>
#include <thread>

#include <memory>

extern "C" {
#include <libavutil/log.h>
}

using namespace VideoIO;

namespace {

// Bytes in one packed BGR frame of the 64x48 test clip: 64 * 48 * 3 = 9216, three bytes per pixel.
const int kFrameBytes = 64 * 48 * 3;

// Makes a 0.4 s clip at 25 fps, so ten frames, with the lossless FFV1 codec, so frames the reader
// decodes can be compared byte for byte with ffmpeg's own decode. An empty path means the tool
// failed, and initTestCase fails on it.
QString makeLosslessClip()
{
    const QString path = testsupport::outPath("steps.avi");
    const auto made = testsupport::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                      "testsrc=size=64x48:rate=25:duration=0.4", "-c:v", "ffv1",
                                                      "-pix_fmt", "bgr0", path});
    return made.ok ? path : QString();
}

// ffmpeg's BGR frames of the file.
QByteArray ffmpegBgr(const QString &path)
{
    // Decodes the whole file to raw bgr24 on standard output, so frame k lies at bytes k *
    // kFrameBytes up to (k + 1) * kFrameBytes; an empty array on failure.
    const auto r = testsupport::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    return r.ok ? r.out : QByteArray();
}

// Copies the reader's current BGR buffer into a QByteArray so it compares directly with slices of
// m_frames.
QByteArray current(const FfmpegIVideo &v)
{
    const std::vector<unsigned char> *bgr = v.currBGR();
    return QByteArray(reinterpret_cast<const char *>(bgr->data()), int(bgr->size()));
}

// Runs f and returns the text of a VrRecoverableException it throws, or an empty string when it
// returns normally; other exception types pass through. Callers match with startsWith or contains
// because the messages carry more text.
template <class F>
QString failureOf(F &&f)
{
    try {
        f();
    } catch (const VrRecoverableException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestVideoIO : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stepsAndSeeks();
    void withoutBgrConversion();
    void openParameters_data();
    void openParameters();
    void closedReaderRefuses();
    void parsing_data();
    void parsing();
    void frameRates_data();
    void frameRates();
    void writerSettingsAndCodecs();
    void failedFrameWritesAreReported();
    void logCapture();
    void logCaptureAcrossThreads();
    void listsAndManagers();
    void rgbSplit_data();
    void rgbSplit();

private:
    // Path of the clip made once in initTestCase and read by every test that decodes video.
    QString m_clip;
    // ffmpeg's reference decode of m_clip: ten frames back to back, 10 * 9216 = 92160 bytes.
    QByteArray m_frames;
};

void TestVideoIO::initTestCase()
{
    m_clip = makeLosslessClip();
    QVERIFY2(!m_clip.isEmpty(), "ffmpeg could not make the clip");
    m_frames = ffmpegBgr(m_clip);
    // Ten follows from 0.4 s at 25 fps; later slices such as mid(9 * kFrameBytes) rely on it.
    QCOMPARE(m_frames.size(), 10 * kFrameBytes);
}

void TestVideoIO::stepsAndSeeks()
{
    FfmpegIVideo v;
    v.open(m_clip.toStdString());
    // After open no frame has been decoded yet, so the number is -1, and stepping back from there
    // is refused without changing it.
    QCOMPARE(v.currFrameNum(), -1);
    QVERIFY(!v.step(-1));
    QCOMPARE(v.currFrameNum(), -1);
    QVERIFY(v.seek(0));
    QCOMPARE(v.currFrameNum(), 0);
    QCOMPARE(current(v), m_frames.left(kFrameBytes));
    // A step of zero succeeds and stays on frame 0.
    QVERIFY(v.step(0));
    QCOMPARE(v.currFrameNum(), 0);
    QVERIFY(v.seek(6));
    QCOMPARE(current(v), m_frames.mid(6 * kFrameBytes, kFrameBytes));
    QVERIFY(v.seek(3)); // backwards: reopens
    QCOMPARE(v.currFrameNum(), 3);
    QCOMPARE(current(v), m_frames.mid(3 * kFrameBytes, kFrameBytes));
    // Every frame the decoder holds back comes out at the end; past it the
    // last picture repeats and the count goes on.
    QVERIFY(v.seek(9));
    QCOMPARE(current(v), m_frames.mid(9 * kFrameBytes, kFrameBytes));
    // Frame 9 is the last; next() still succeeds, the number becomes 10 and the picture is frame 9
    // again.
    QVERIFY(v.next());
    QCOMPARE(v.currFrameNum(), 10);
    QCOMPARE(current(v), m_frames.mid(9 * kFrameBytes, kFrameBytes));
    QCOMPARE(v.framesPerSecond(), 25.0);
    QCOMPARE(v.width(), 64);
    QCOMPARE(v.depth(), 3);
}

// The codec's way: no BGR picture is held, from the open on (a forged
// header would have it zero-filled at any size), frames go to RGB planes;
// turned on again, next() converts as before.
void TestVideoIO::withoutBgrConversion()
{
    FfmpegIVideo v;
    // Turned off before open, so the BGR buffer stays empty from the open on.
    v.setBgrConversion(false);
    v.open(m_clip.toStdString());
    QVERIFY(v.currBGR()->empty());
    QVERIFY(v.seek(4));
    QVERIFY(v.currBGR()->empty());
    // One byte per pixel per plane; copyRgbPlanes fills them from the current frame, here frame 4.
    std::vector<uint8_t> red(64 * 48), green(64 * 48), blue(64 * 48);
    v.copyRgbPlanes(red.data(), green.data(), blue.data());
    const QByteArray expected = m_frames.mid(4 * kFrameBytes, kFrameBytes);
    for (int i = 0; i < 64 * 48; ++i) {
        // In the BGR reference pixel i is bytes 3i (blue), 3i + 1 (green) and 3i + 2 (red); pixel
        // 10 has blue at 30 and red at 32. Green is not checked.
        QCOMPARE(blue[size_t(i)], uint8_t(expected[3 * i]));
        QCOMPARE(red[size_t(i)], uint8_t(expected[3 * i + 2]));
    }
    QVERIFY(v.seek(2)); // reopening keeps the setting
    QVERIFY(v.currBGR()->empty());
    // After seek(2) the reader is on frame 2, so next() lands on frame 3 and fills the BGR buffer
    // again.
    v.setBgrConversion(true);
    QVERIFY(v.next());
    QCOMPARE(current(v), m_frames.mid(3 * kFrameBytes, kFrameBytes));
    QCOMPARE(v.currFrame().size(), size_t(kFrameBytes));
}

void TestVideoIO::openParameters_data()
{
    // Each row gives the keys put in the open map and the expected start of the failure message,
    // empty when open must succeed.
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("failure");
    QTest::newRow("filename") << QStringList{"filename"} << "";
    // Keys match case-sensitively, so "FileName" leaves the filename missing.
    QTest::newRow("case of the key") << QStringList{"FileName"} << "The filename must be specified\n\n    Failed assertion : ";
    QTest::newRow("preciseFrames accepted") << QStringList{"filename", "preciseFrames"} << "";
    QTest::newRow("unknown key") << QStringList{"filename", "fps"} << "Unrecognnized argument name: fps    Function: ";
}

void TestVideoIO::openParameters()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, failure);
    KeyValueMap map;
    for (const QString &k : keys)
        map[k.toStdString()] = k == "fps" ? "25" : m_clip.toStdString();
    FfmpegIVideo v;
    const QString message = failureOf([&] { v.open(map); });
    if (failure.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(v.isOpen());
    } else {
        QVERIFY2(message.startsWith(failure), qPrintable(message));
        // The message names the reader's own source file, not the file of the caller.
        QVERIFY(message.contains("tst_videoio") == false && message.contains("ffmpeg_ivideo.cpp"));
        QVERIFY(!v.isOpen());
    }
}

void TestVideoIO::closedReaderRefuses()
{
    FfmpegIVideo v;
    // On a closed reader width() fails an isOpen() assertion, next() throws a plain message, and
    // framesPerSecond() returns a negative value instead of throwing.
    QVERIFY(failureOf([&] { v.width(); }).contains("Failed assertion : isOpen()"));
    QVERIFY(failureOf([&] { v.next(); }).startsWith("No video file is open."));
    QVERIFY(v.framesPerSecond() < 0);
    const QString missing = testsupport::outPath("missing.mkv");
    const QString message = failureOf([&] { v.open(missing.toStdString()); });
    QVERIFY2(message.startsWith("Could not open \"" + missing + "\".  Make sure the filename is correct"),
             qPrintable(message));
    // The message carries FFmpeg's numeric error code and the text used for a code with no known
    // name.
    QVERIFY2(message.contains("ffmpeg error -2: Unrecognized ffmpeg error code."), qPrintable(message));
    QVERIFY(!v.isOpen());
}

void TestVideoIO::parsing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("failure");
    // parseInt takes a 0x prefix as hex and a leading 0 as octal, so "0x10" gives 16 and "010"
    // gives 8.
    QTest::newRow("hex") << "n" << "0x10" << 16 << "";
    QTest::newRow("octal") << "n" << "010" << 8 << "";
    // Text after the digits is refused; the message gives 2, the index where "12abc" stops being a
    // number.
    QTest::newRow("trailing text") << "n" << "12abc" << 0
                                   << "Parse error at character 2 when attempting to convert n's value of 12abc to an integer.";
    // 99999999999 is beyond INT_MAX (2147483647), so it is refused.
    QTest::newRow("too large") << "n" << "99999999999" << 0 << "Out-of-range error";
    // fpsParse yields a numerator over a millionth denominator: 25 becomes 25000000 / 1000000.
    QTest::newRow("fps") << "fps" << "25" << 25000000 << "";
    QTest::newRow("fpsNum alone") << "fpsNum" << "30000" << 0
                                  << "Either both or neither of \"fpsNum\" and \"fpsDenom\" must be supplied.";
    QTest::newRow("fps not a number") << "fps" << "2x" << 0 << "Invalid character at position 1 in \"2x\"";
}

void TestVideoIO::parsing()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, expected);
    QFETCH(QString, failure);
    KeyValueMap map;
    map[key.toStdString()] = value.toStdString();
    // A key with an empty value does not count as present for hasKey.
    map["empty"] = "";
    QVERIFY(!map.hasKey("empty"));
    int result = 0;
    int denom = 0;
    const QString message = failureOf([&] {
        if (key == "n")
            result = map.parseInt("n");
        else
            QVERIFY(map.fpsParse(result, denom));
    });
    // With no failure expected any message fails the row; otherwise the message must start with
    // the expected text.
    QVERIFY2(failure.isEmpty() ? message.isEmpty() : message.startsWith(failure), qPrintable(message));
    if (failure.isEmpty())
        QCOMPARE(result, expected);
}

void TestVideoIO::frameRates_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("fps");
    QTest::newRow("25") << 25.0 << "25";
    QTest::newRow("NTSC") << 29.97 << "29.97";
    // In these rows the stored text keeps six significant digits, so 25.000001 reads "25" and
    // 2147.483648 reads "2147.48".
    QTest::newRow("a millionth over 25") << 25.000001 << "25";
    // Past 2147 frames per second a millionth no longer fits: the rate
    // still does.
    QTest::newRow("high-speed camera") << 5000.0 << "5000";
    // 2147.483648 * 1e6 = 2147483648, one past INT_MAX, the first rate whose millionths do not fit
    // an int.
    QTest::newRow("just past the int") << 2147.483648 << "2147.48";
    QTest::newRow("a million") << 1e6 << "1e+06";
}

void TestVideoIO::frameRates()
{
    QFETCH(double, rate);
    QFETCH(QString, fps);
    FfmpegOVideo w;
    w.setFramesPerSecond(rate);
    QCOMPARE(QString::fromStdString(w.settings().at("fps")), fps);
    KeyValueMap map;
    // Seventeen significant digits, so the text parses back to the same double.
    map["fps"] = QByteArray::number(rate, 'g', 17).toStdString();
    int num = 0, denom = 0;
    QVERIFY(map.fpsParse(num, denom));
    QVERIFY(num > 0 && denom > 0);
    // Whatever the denominator, num / denom must lie within a millionth of the rate, relative
    // above 1 and absolute below it.
    QVERIFY2(std::abs(double(num) / denom - rate) <= 1e-6 * std::max(rate, 1.0),
             qPrintable(QString("%1/%2").arg(num).arg(denom)));
    // Only where rate * 1e6 fits an int is the millionth denominator required; 25 gives 25000000 /
    // 1000000.
    if (rate * 1e6 <= INT_MAX) {
        QCOMPARE(denom, 1000000);
        QCOMPARE(num, int(rate * 1e6));
    }
}

void TestVideoIO::writerSettingsAndCodecs()
{
    FfmpegOVideo w;
    const KeyValueMap s = w.settings();
    // Defaults of a new writer, read back as strings.
    QCOMPARE(s.at("fps"), std::string("29.97"));
    QCOMPARE(s.at("bitRate"), std::string("-1"));
    QCOMPARE(s.at("width"), std::string("352"));
    QCOMPARE(s.at("codec"), std::string("MPEG1VIDEO"));
    QCOMPARE(s.at("filename"), std::string());
    w.setFramesPerSecond(25.0);
    QCOMPARE(w.settings().at("fps"), std::string("25"));
    QVERIFY(failureOf([&] { w.setFramesPerSecond(0.0); }).startsWith("frame rate values must be positive (0 requested)."));
    w.setCodec("mpeg4");
    // The codec name is stored upper-case: "mpeg4" reads back as "MPEG4".
    QCOMPARE(w.getCodecName(), std::string("MPEG4"));
    QVERIFY(failureOf([&] { w.setCodec("SVQ1"); }).startsWith("The SVQ1 codec segfaults"));
    QVERIFY(failureOf([&] { w.setCodec("NOPE"); }).startsWith("No \"NOPE\" codec could be found."));
    // Gone from today's FFmpeg: not found rather than some other codec.
    QCOMPARE(codecIdFromName("MPEG2VIDEO_XVMC"), 0);
    QCOMPARE(codecNameFromId(codecIdFromName("DEFAULT")), std::string("MPEG1VIDEO"));

    // Open, a setter is refused; odd sizes are refused for H.264.
    const QString path = testsupport::outPath("setup.mpg");
    // The file gets known content first, so the test can see whether a failed write changes it.
    QVERIFY(codectest::writeBytes(path, "what was there"));
    // setup with a filename opens the writer at once.
    w.setup(KeyValueMap{{{"filename", path.toStdString()}, {"width", "64"}, {"height", "48"}, {"codec", "MPEG1VIDEO"}}});
    QVERIFY(w.isOpen());
    QVERIFY(failureOf([&] { w.setWidth(10); }).contains("!isOpen()"));
    // Ten bytes for a 64x48x3 frame that needs 9216 makes addframe throw.
    QVERIFY(!failureOf([&] { w.addframe(64, 48, 3, std::vector<unsigned char>(10)); }).isEmpty());
    QVERIFY(!w.isOpen()); // a bad frame closes the writer
    // and the video is not written: the file there stays, nothing is beside it.
    QCOMPARE(codectest::readBytes(path), QByteArray("what was there"));
    // No other file whose name contains "setup" is left beside it; QDir::Hidden also lists
    // dot-files.
    QCOMPARE(QDir(testsupport::outDir()).entryList({"*setup*"}, QDir::Files | QDir::Hidden), QStringList{"setup.mpg"});
    w.setup(KeyValueMap{{{"filename", path.toStdString()}}});
    w.addframe(64, 48, 3, std::vector<unsigned char>(64 * 48 * 3, 90));
    // finish returns empty text here, after a full frame of value 90 was added.
    QCOMPARE(w.finish(), std::string());
    // The file now starts with the MPEG pack start code 00 00 01 BA, so the old content is
    // replaced.
    QVERIFY(codectest::readBytes(path).startsWith(QByteArray("\0\0\1\xba", 4))); // an MPEG program stream
    FfmpegOVideo h264;
    h264.setCodec("H264");
    // 63 is odd, so opening is refused before any file is made for H.264.
    h264.setWidth(63);
    h264.setHeight(48);
    QVERIFY(failureOf([&] { h264.open(testsupport::outPath("odd.mp4").toStdString()); })
                .startsWith("H.264 video needs an even width and height, not 63x48."));
}

// A full disk: the encoded frame cannot be written, and the writer says so.
void TestVideoIO::failedFrameWritesAreReported()
{
    FfmpegOVideo w;
    w.setFormatName("avi");
    // RAWVIDEO frames are not compressed: each 320x240x3 frame is 230400 bytes.
    w.setCodec("RAWVIDEO");
    w.setWidth(320);
    w.setHeight(240);
    // On Linux /dev/full opens normally but every write to it fails for lack of space.
    w.open("/dev/full");
    QVERIFY(w.isOpen());
    const std::vector<unsigned char> frame(320 * 240 * 3, 7);
    const QString message = failureOf([&] {
        // The loop ends at the first exception; at most four frames are tried.
        for (int i = 0; i < 4; ++i)
            w.addframe(320, 240, 3, frame);
    });
    QVERIFY2(message.startsWith("Could not write frame "), qPrintable(message));
    QVERIFY(message.contains("Perhaps you are out of disk space"));
    QVERIFY(!w.isOpen());
}

void TestVideoIO::logCapture()
{
    // Initialised and emptied first, so only this test's messages are seen.
    ffmpegInit();
    ffmpegLogClear();
    av_log(nullptr, AV_LOG_VERBOSE, "quiet\n");
    av_log(nullptr, AV_LOG_DEBUG, "quieter\n");
    // Verbose and debug messages are not captured; an error message is, formatted with its
    // arguments.
    QCOMPARE(ffmpegLogText(), std::string());
    av_log(nullptr, AV_LOG_ERROR, "loud %d\n", 7);
    QCOMPARE(ffmpegLogText(), std::string("loud 7\n"));
    const std::string big(20000, 'x');
    for (int i = 0; i < 3; ++i)
        av_log(nullptr, AV_LOG_ERROR, "%s\n", big.c_str());
    // Three 20001-byte lines overflow the capture; its text stays at 16383 bytes.
    QCOMPARE(ffmpegLogText().size(), size_t(16383));
    ffmpegLogClear();
}

// Readers on several threads, each decoding with FFmpeg's own threads, while
// others log, read and empty the capture: every line stays whole (and the
// ThreadSanitizer build checks the locking).
void TestVideoIO::logCaptureAcrossThreads()
{
    ffmpegInit();
    // Atomic because three reader threads add to it at once.
    std::atomic<int> framesRead{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            FfmpegIVideo v;
            v.open(m_clip.toStdString());
            // Each reader stops after frame 9, so it makes ten next() calls; three readers give
            // 30.
            while (v.currFrameNum() < 9 && v.next())
                framesRead.fetch_add(1);
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                av_log(nullptr, AV_LOG_ERROR, "line %d of thread %d\n", i, t);
                if (i % 50 == 49)
                    ffmpegLogClear();
            }
        });
    QStringList seen;
    // The main thread reads the capture a hundred times while the others run.
    for (int i = 0; i < 100; ++i)
        seen << QString::fromStdString(ffmpegLogText());
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(framesRead.load(), 30);
    seen << QString::fromStdString(ffmpegLogText());
    // A line that was cut or mixed with another fails this match; decoder lines lack "of thread"
    // and are skipped.
    static const QRegularExpression whole(QStringLiteral("^line \\d+ of thread \\d$"));
    for (const QString &text : seen)
        for (const QString &line : text.split('\n'))
            if (line.contains("of thread"))
                QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    ffmpegLogClear();
}

void TestVideoIO::listsAndManagers()
{
    QVERIFY(ffmpegInputFormatNames().count("avi"));
    QVERIFY(ffmpegOutputFormatNames().count("matroska"));
    QVERIFY(ffmpegVideoDecoders().count("h264"));
    // There is one input format per input format name.
    QCOMPARE(ffmpegInputFormats().size(), ffmpegInputFormatNames().size());

    // The default reader manager creates an FfmpegIVideo, owned here by the unique_ptr.
    std::unique_ptr<IVideo> reader(iVideoManager()->createVideo());
    QVERIFY(dynamic_cast<FfmpegIVideo *>(reader.get()));
    QCOMPARE(reader->currFrameNum(), -1);
    const std::set<std::string> encoders = oVideoManager()->encoderNames();
    QVERIFY(encoders.count("mpeg1video") && encoders.count("mpeg4"));
    // The encoder names hold video encoders: the audio encoder aac is absent.
    QVERIFY(!encoders.count("aac"));

    auto *replacement = new FfmpegOVideoManager;
    // The replacement manager goes in and the previous one comes back, deleted here through the
    // unique_ptr.
    std::unique_ptr<OVideoManager> previous(setOVideoManager(replacement));
    QVERIFY(previous != nullptr);
    QCOMPARE(oVideoManager(), replacement);
    // After clearing, both accessors throw instead of returning null.
    clearVideoManagers();
    QVERIFY(failureOf([] { iVideoManager(); }).startsWith("iVideoManager is NULL"));
    QVERIFY(failureOf([] { oVideoManager(); }).startsWith("oVideoManager is NULL"));
}

// Every route the processor runs splits as the plain loop does: blocks,
// the pixels before the planes' alignment and after the last block, planes
// aligned alike (streamed) and unlike (stored), and nothing past the end.
void TestVideoIO::rgbSplit_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("redOffset");
    QTest::addColumn<int>("greenOffset");
    QTest::addColumn<int>("blueOffset");
    // Offsets move each plane past a 64-byte-aligned start; equal offsets keep the planes aligned
    // alike, different ones do not.
    QTest::newRow("none") << 0 << 0 << 0 << 0;
    QTest::newRow("fewer than a block") << 31 << 0 << 0 << 0;
    QTest::newRow("one block") << 64 << 0 << 0 << 0;
    // 1920 * 3 + 17 = 5777 pixels.
    QTest::newRow("blocks and a tail") << 1920 * 3 + 17 << 0 << 0 << 0;
    QTest::newRow("aligned alike, off a line") << 1000 << 5 << 5 << 5;
    // With offset 10 the distance to the next 64-byte boundary is longer than the 20 pixels.
    QTest::newRow("head longer than the pixels") << 20 << 10 << 10 << 10;
    QTest::newRow("aligned unlike") << 1000 << 0 << 16 << 33;
}

void TestVideoIO::rgbSplit()
{
    QFETCH(int, pixels);
    QFETCH(int, redOffset);
    QFETCH(int, greenOffset);
    QFETCH(int, blueOffset);
    const size_t n = size_t(pixels);
    std::vector<uint8_t> packed(3 * n);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = uint8_t(i * 7 + i / 251);
    constexpr uint8_t kGuard = 0xA5;
    // Each route availableSplitRoutes returns is tried with both store modes on fresh planes.
    for (const SplitRoute route : availableSplitRoutes())
        for (const PlaneStores stores : {PlaneStores::Cached, PlaneStores::Streamed}) {
            std::vector<uint8_t> memory[3];
            uint8_t *planes[3];
            const int offsets[3] = {redOffset, greenOffset, blueOffset};
            for (int k = 0; k < 3; ++k) {
                // n bytes for the plane plus 192 spare: up to 63 to reach a 64-byte boundary, the
                // offset (at most 33 here) and guard bytes after.
                memory[k].assign(n + 192, kGuard);
                const auto address = reinterpret_cast<uintptr_t>(memory[k].data());
                // (64 - address % 64) % 64 is the distance to the next multiple of 64: 24 for an
                // address ending in 40, and 0, not 64, for an aligned one.
                planes[k] = memory[k].data() + (64 - address % 64) % 64 + size_t(offsets[k]);
            }
            splitRgb(route, stores, packed.data(), planes[0], planes[1], planes[2], n);
            for (int k = 0; k < 3; ++k) {
                for (size_t i = 0; i < n; ++i)
                    if (planes[k][i] != packed[3 * i + size_t(k)])
                        QFAIL(qPrintable(QString("route %1, stores %2, channel %3, pixel %4: %5 for %6")
                                             .arg(int(route)).arg(int(stores)).arg(k).arg(i).arg(planes[k][i])
                                             .arg(packed[3 * i + size_t(k)])));
                // Every byte outside the n-byte plane must still hold the guard, so nothing is
                // written before or after it.
                for (uint8_t *p = memory[k].data(); p < memory[k].data() + memory[k].size(); ++p)
                    if (p < planes[k] || p >= planes[k] + n)
                        QCOMPARE(*p, kGuard);
            }
        }
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestVideoIO)
#include "tst_videoio.moc"
