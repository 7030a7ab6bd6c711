// The video codec over FFmpeg: clips made by the ffmpeg command read as
// multi-page RGB images, and stacks write as video that ffprobe describes.
#include "codec_slots.h"
#include "codectest.h"
#include "dimagestack.h"
#include "dmetadatamap.h"
#include "formats/mpeg/ffmpeg_codec.h"
#include "formats/mpeg/ffmpeg_ivideo.h"

#include "dstring.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

using namespace codectest;

namespace {

const CodecDescriptor *video()
{
    return ffmpegGetCodecDescriptor();
}

const QStringList kSource{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4"};

// Makes a clip from FFmpeg's test pattern (10 frames of 64x48 at 25 fps,
// unless `source` says otherwise).
QString makeClip(const QString &name, const QStringList &encoding, const QStringList &source = kSource)
{
    const QString path = testsupport::outPath(name);
    const auto made = testsupport::runTool("ffmpeg", QStringList{"-v", "error", "-y"} + source + encoding + QStringList{path});
    if (!made.ok)
        qWarning("%s", made.err.constData());
    return made.ok ? path : QString();
}

// ffprobe's description of the first video stream and the container.
QJsonObject probe(const QString &path)
{
    const auto r = testsupport::runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                    "-show_entries",
                                                    "stream=codec_name,codec_tag_string,width,height,nb_frames,"
                                                    "nb_read_frames,r_frame_rate,avg_frame_rate:format=format_name,"
                                                    "duration",
                                                    "-of", "json", path});
    if (!r.ok)
        return {};
    const QJsonObject all = QJsonDocument::fromJson(r.out).object();
    QJsonObject o = all["streams"].toArray().first().toObject();
    o["format_name"] = all["format"].toObject()["format_name"];
    o["duration"] = all["format"].toObject()["duration"];
    return o;
}

// The frames ffmpeg itself decodes.
int decodedFrames(const QJsonObject &p)
{
    return p["nb_read_frames"].toString().toInt();
}

// ffprobe's average frame rate of the stream, its base rate when the
// container states none, as a number.
double averageRate(const QJsonObject &p)
{
    QStringList rate = p["avg_frame_rate"].toString().split('/');
    if (rate.value(0).toDouble() <= 0 || rate.value(1).toDouble() <= 0)
        rate = p["r_frame_rate"].toString().split('/');
    return rate.value(0).toDouble() / rate.value(1).toDouble();
}

struct Session {
    CodecSession s;
    QStringList errors;
    QByteArray name;
    Planes planes;
    Session(const QString &path, int mode, const char *options = nullptr) : name(path.toLocal8Bit())
    {
        codecSlotAcquire(video(), &s);
        s.fileName = name.constData();
        s.options = options;
        s.error = [this](int, const char *text) {
            errors << QString::fromUtf8(text);
            return 0;
        };
        s.target = &planes.p;
        opened = codecSlotOpen(video(), &s, mode);
    }
    ~Session() { codecSlotRelease(video(), &s); }
    int opened = 1;
};

// ffmpeg's own RGB frames of a file, one after another.
QByteArray ffmpegRgb(const QString &path)
{
    const auto r = testsupport::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return r.ok ? r.out : QByteArray();
}

// A page's planes, interleaved as RGB24.
QByteArray interleaved(const RasterPlanes &p)
{
    const RasterInfo &i = p.info;
    QByteArray out(int(i.width * i.height * 3), '\0');
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned k = 0; k < i.width * i.height; ++k)
            out[int(k * 3 + c)] = char(static_cast<const uint8_t *>(p.planes[c])[k]);
    return out;
}

// Fills an 8-bit page with one colour per channel.
void fillPage(RasterPlanes &p, unsigned width, unsigned height, std::initializer_list<int> colour, unsigned depth = 8)
{
    freeRasterPlanes(&p);
    QCOMPARE(allocRasterPlanes(&p, width, height, unsigned(colour.size()), depth), 0);
    unsigned c = 0;
    for (int v : colour)
        std::memset(p.planes[c++], v, size_t(rasterPlaneBytes(p.info)));
}

// A stack of `pages` pages of one colour.
DImageStack colourStack(int pages, std::initializer_list<int> colour)
{
    DImageStack stack;
    for (int i = 0; i < pages; ++i) {
        DImage image;
        image.create(64, 48, unsigned(colour.size()), 8);
        unsigned c = 0;
        for (int v : colour)
            std::memset(image.channelPlane(c++), v, size_t(image.bytesPerPlane()));
        stack.append(image);
    }
    return stack;
}

// The stack's errors go to `errors`.
void collectErrors(DImageStack &stack, QStringList *errors)
{
    stack.error = [errors](int, const char *text) {
        *errors << QString::fromUtf8(text);
        return 0;
    };
}

double planeMean(const DImage &image, unsigned c)
{
    const auto *p = static_cast<const uint8_t *>(image.channelPlane(c));
    double sum = 0;
    for (uint64_t k = 0; k < image.pixelCount(); ++k)
        sum += p[k];
    return sum / double(image.pixelCount());
}

// Every frame ffmpeg decodes from a file, once each whatever its time
// (`-fps_mode passthrough`), as RGB24, one after another.
QByteArray ffmpegFrames(const QString &path)
{
    const auto r = testsupport::runTool(
        "ffmpeg", {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    return r.ok ? r.out : QByteArray();
}

struct PacketSpan {
    int pos;
    int size;
};

// Where the video stream's packets lie in the file: ffprobe gives where
// each begins (its container header, for some) and its size; with `own`,
// the packets' own bytes, which ffmpeg copies out, are found from there
// (in containers that keep them whole).
QVector<PacketSpan> packetSpans(const QString &path, bool own)
{
    const auto listed = testsupport::runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                         "packet=pos,size", "-of", "json", path});
    const auto copied = testsupport::runTool(
        "ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "rawvideo", "-"});
    if (!listed.ok || !copied.ok)
        return {};
    const QByteArray bytes = readBytes(path);
    QVector<PacketSpan> spans;
    int copiedAt = 0;
    for (const QJsonValue &v : QJsonDocument::fromJson(listed.out).object()["packets"].toArray()) {
        const int size = v.toObject()["size"].toString().toInt();
        const int listedPos = v.toObject()["pos"].toString().toInt();
        const int pos = own ? int(bytes.indexOf(copied.out.mid(copiedAt, size), listedPos)) : listedPos;
        if (pos < 0)
            return {};
        spans.append({pos, size});
        copiedAt += size;
    }
    return spans;
}

// A file's bytes as damage leaves them (`how`, on the video packets
// `packets`): "overwrite" fills each packet's bytes with noise, "zero" with
// zero bytes (an index listing frames the file has lost), "cut" keeps the
// file from the first transport-stream programme table at or after the
// first of them.
QByteArray damaged(const QString &path, const QString &how, const QVector<int> &packets)
{
    QByteArray bytes = readBytes(path);
    const QVector<PacketSpan> spans = packetSpans(path, how != "cut");
    for (int k : packets)
        if (k >= spans.size())
            return {};
    QRandomGenerator noise(63);
    if (how == "cut") {
        for (int at = spans[packets.first()].pos / 188 * 188; at + 188 <= bytes.size(); at += 188) {
            const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData() + at);
            if (b[0] == 0x47 && (b[1] & 0x5F) == 0x40 && b[2] == 0)
                return bytes.mid(at);
        }
        return {};
    }
    for (int k : packets)
        for (int i = spans[k].pos; i < spans[k].pos + spans[k].size; ++i)
            bytes[i] = how == "zero" ? '\0' : char(noise.bounded(256));
    return bytes;
}

} // namespace

class TestVideo : public QObject
{
    Q_OBJECT

private slots:
    void clipsReadAsMultiPageImages_data();
    void clipsReadAsMultiPageImages();
    void framesEqualFfmpeg_data();
    void framesEqualFfmpeg();
    void damagedClipsReadAsFfmpegDecodesThem_data();
    void damagedClipsReadAsFfmpegDecodesThem();
    void sharedPlanesAreReplaced();
    void unreadableFilesFail_data();
    void unreadableFilesFail();
    void truncatedFileHasTheFramesItHolds();
    void longVideoKeepsItsCount();
    void playlistsReachNoOtherProtocol();
    void recognition_data();
    void recognition();
    void writesEveryWritableFormat_data();
    void writesEveryWritableFormat();
    void writeOptionsSetTheFrameRate();
    void writtenVideosReadBack_data();
    void writtenVideosReadBack();
    void coarseClocksRefuseHighRates();
    void refusedWritesLeaveTheFileAsItWas_data();
    void refusedWritesLeaveTheFileAsItWas();
    void writeRefusals_data();
    void writeRefusals();
    void greyPagesWriteGrey();
};

void TestVideo::clipsReadAsMultiPageImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<QString>("formatName");
    const QString mov = "mov,mp4,m4a,3gp,3g2,mj2";
    const QStringList twelve{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.48"};
    const QStringList thirty{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1.2"};
    // Frames 15 on come 0.9 s later: a variable frame rate.
    const QStringList variable{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-vf",
                               "setpts='(N/30+gte(N\\,15)*0.9)/TB'", "-fps_mode", "passthrough"};
    QTest::newRow("AVI MPEG-4 XVID") << "a.avi" << QStringList{"-c:v", "mpeg4", "-vtag", "XVID"} << kSource << 5
                                     << "avi";
    QTest::newRow("AVI MPEG-4 FMP4 with B-frames")
        << "fmp4.avi" << QStringList{"-c:v", "mpeg4", "-vtag", "FMP4", "-bf", "2"} << thirty << 5 << "avi";
    QTest::newRow("AVI MJPG") << "mjpg.avi" << QStringList{"-c:v", "mjpeg"} << thirty << 5 << "avi";
    QTest::newRow("AVI FFV1, 12 frames") << "ffv1.avi" << QStringList{"-c:v", "ffv1"} << twelve << 5 << "avi";
    QTest::newRow("MKV") << "m.mkv" << QStringList{"-c:v", "mpeg4"} << kSource << 10 << "matroska,webm";
    QTest::newRow("MKV at a variable rate") << "vfr.mkv" << QStringList{"-c:v", "mpeg4"} << variable << 10
                                            << "matroska,webm";
    QTest::newRow("MP4 H.264 avc1 with B-frames")
        << "h.mp4" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3"} << thirty << 7 << mov;
    QTest::newRow("MP4 HEVC hev1")
        << "hevc.mp4" << QStringList{"-c:v", "libx265", "-tag:v", "hev1", "-x265-params", "log-level=none"} << thirty
        << 7 << mov;
    QTest::newRow("MOV ProRes apch") << "prores.mov" << QStringList{"-c:v", "prores_ks", "-profile:v", "3"} << thirty
                                     << 7 << mov;
    QTest::newRow("MOV MPEG-4") << "q.mov" << QStringList{"-c:v", "mpeg4"} << kSource << 7 << mov;
    QTest::newRow("MPEG-1") << "v.mpg" << QStringList{"-c:v", "mpeg1video", "-f", "mpeg"} << kSource << 0 << "mpeg";
    QTest::newRow("MPEG-TS") << "t.ts" << QStringList{"-c:v", "mpeg2video"} << thirty << 1 << "mpegts";
    QTest::newRow("OGG Theora") << "o.ogv" << QStringList{"-c:v", "libtheora"} << kSource << 9 << "ogg";
    QTest::newRow("FLV") << "f.flv" << QStringList{"-c:v", "flv"} << kSource << 12 << "flv";
    QTest::newRow("WMV") << "w.wmv" << QStringList{"-c:v", "wmv2"} << kSource << 6 << "asf";
    QTest::newRow("raw H.264") << "raw.h264" << QStringList{"-c:v", "libx264", "-bf", "3", "-f", "h264"} << thirty << 2
                               << "h264";
    QTest::newRow("raw HEVC") << "raw.hevc"
                              << QStringList{"-c:v", "libx265", "-x265-params", "log-level=none", "-f", "hevc"}
                              << thirty << 2 << "hevc";
}

// Every frame ffmpeg decodes is one page, and there is no other; the rate
// is the stream's.
void TestVideo::clipsReadAsMultiPageImages()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(QStringList, source);
    QFETCH(int, subFormat);
    QFETCH(QString, formatName);
    const QString path = makeClip(name, encoding, source);
    QVERIFY2(!path.isEmpty(), "ffmpeg could not make the clip");
    const QJsonObject p = probe(path);
    const int pages = decodedFrames(p);
    QVERIFY(pages > 0);

    Session session(path, CodecModeRead);
    QCOMPARE(session.opened, 0);
    QCOMPARE(session.s.subFormat, subFormat);
    QCOMPARE(int(codecSlotPageCount(video(), &session.s)), pages);
    const RasterInfo info = codecSlotInfo(video(), &session.s, 0);
    QCOMPARE(info.tSize, unsigned(pages));
    QCOMPARE(info.zSize, 1u);

    QStringList errors;
    DImageStack stack;
    collectErrors(stack, &errors);
    QVERIFY(stack.fromFile(path.toStdString()));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QCOMPARE(stack.count(), pages);
    QCOMPARE(stack.width(), 64u);
    QCOMPARE(stack.height(), 48u);
    QCOMPARE(stack.samples(), 3u);
    QCOMPARE(stack.depth(), 8u);
    const DMetadataMap &tags = stack.metadata();
    QCOMPARE(QString::fromStdString(tags.getTag("format_name")), formatName);
    QVERIFY(!std::string(tags.getTag("codec_name")).empty());
    const double rate = averageRate(p);
    // Numbers that read back as the rate, not six decimals of it.
    QCOMPARE(tags.getTagDouble("frames_per_second"), rate);
    QCOMPARE(tags.getTagDouble("pixel_resolution_t"), 1 / rate);
    QCOMPARE(std::string(tags.getTag("pixel_resolution_unit_t")), std::string("seconds"));
}

// Pages equal what `ffmpeg -pix_fmt rgb24` makes of the frames: its colour
// route for each pixel format (the fast one for 4:2:0, the generic one with
// vertical chroma filtering for 4:1:0), the stream's matrix and range.
void TestVideo::framesEqualFfmpeg_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::newRow("FFV1 BGR") << "lossless.avi" << QStringList{"-c:v", "ffv1", "-pix_fmt", "bgr0"};
    QTest::newRow("H.264 4:2:0 BT.709") << "bt709.avi"
                                        << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
                                                       "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    QTest::newRow("FFV1 4:1:0 63x47") << "yuv410.avi"
                                      << QStringList{"-vf", "scale=63:47", "-c:v", "ffv1", "-pix_fmt", "yuv410p"};
    QTest::newRow("FFV1 10-bit 4:4:4") << "yuv444p10.avi"
                                       << QStringList{"-c:v", "ffv1", "-pix_fmt", "yuv444p10le"};
    QTest::newRow("MJPEG full range") << "fullrange.avi" << QStringList{"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"};
    // Rows of no whole number of eight pixels: the fast route's last pixels.
    QTest::newRow("MPEG-4 385x96") << "width385.avi" << QStringList{"-vf", "scale=385:96", "-c:v", "mpeg4"};
    // A colour matrix code no standard gives, which the MPEG-2 decoder
    // passes on as it stands: the default matrix, as ffmpeg takes.
    QTest::newRow("MPEG-2 stating colour matrix 65")
        << "matrix65.mpg" << QStringList{"-c:v", "mpeg2video", "-bsf:v", "mpeg2_metadata=matrix_coefficients=65"};
}

void TestVideo::framesEqualFfmpeg()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    const QString path = makeClip(name, encoding);
    QVERIFY(!path.isEmpty());
    const QByteArray reference = ffmpegRgb(path);
    Session session(path, CodecModeRead);
    QCOMPARE(session.opened, 0);
    const RasterInfo info = codecSlotInfo(video(), &session.s, 0);
    const int frameBytes = int(info.width * info.height * 3);
    QCOMPARE(reference.size(), 10 * frameBytes);
    const unsigned pages = codecSlotPageCount(video(), &session.s);
    QCOMPARE(pages, 10u);
    std::array<void *, 3> firstPlanes{};
    for (unsigned page = 0; page < pages; ++page) {
        QCOMPARE(codecSlotReadPage(video(), &session.s, page), 0);
        QVERIFY2(interleaved(session.planes.p) == reference.mid(int(page) * frameBytes, frameBytes),
                 qPrintable(QString("page %1").arg(page)));
        // Page after page into the same planes.
        const std::array<void *, 3> planes{session.planes.p.planes[0], session.planes.p.planes[1],
                                           session.planes.p.planes[2]};
        if (page == 0)
            firstPlanes = planes;
        QVERIFY(planes == firstPlanes);
    }
    QVERIFY(codecSlotReadPage(video(), &session.s, pages) != 0);
    QVERIFY(session.errors.takeLast().contains("past the video's 10 frames"));
    // Backward: the file reopens and decodes up to the page again.
    QCOMPARE(codecSlotReadPage(video(), &session.s, 2), 0);
    QVERIFY(interleaved(session.planes.p) == reference.mid(2 * frameBytes, frameBytes));
    QVERIFY(session.errors.isEmpty());
}

// Files from the real world: frames whose bytes are lost, a transport
// stream cut in the middle of a group of pictures, an index listing frames
// that hold nothing. Every frame ffmpeg decodes is a page, in its order, and
// nothing else is: whatever the count says at first, a page past the frames
// that decode fails with the reason and the count becomes theirs, and a
// count short of them grows as its last page is read; reading a page
// directly gives what reading up to it gives.
void TestVideo::damagedClipsReadAsFfmpegDecodesThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QVector<int>>("packets");
    QTest::addColumn<int>("decoded");
    const QStringList thirty{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1.2"};
    const QStringList sixty{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2.4"};
    const QVector<int> frame10{10};
    QTest::newRow("AVI Motion JPEG, frame 10 overwritten")
        << "mjpg-damaged.avi" << QStringList{"-c:v", "mjpeg"} << thirty << "overwrite" << frame10 << 29;
    QTest::newRow("AVI MPEG-4, frame 10 overwritten")
        << "mpeg4-damaged.avi" << QStringList{"-c:v", "mpeg4", "-vtag", "XVID"} << thirty << "overwrite" << frame10
        << 29;
    QTest::newRow("AVI MPEG-4 with B-frames, frame 10 overwritten")
        << "mpeg4-bf-damaged.avi" << QStringList{"-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2"} << thirty
        << "overwrite" << frame10 << 27;
    QTest::newRow("MP4 H.264, frame 10 overwritten")
        << "h264-damaged.mp4" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"} << thirty << "overwrite"
        << frame10 << 29;
    QTest::newRow("Matroska MPEG-4, frame 10 overwritten")
        << "mpeg4-damaged.mkv" << QStringList{"-c:v", "mpeg4"} << thirty << "overwrite" << frame10 << 29;
    QTest::newRow("transport stream starting mid-GOP")
        << "mid-gop.ts" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30"} << sixty << "cut"
        << QVector<int>{23} << 30;
    // The decoder gives more frames than the stream has packets: the count
    // follows them up.
    QTest::newRow("MPEG-4 with B-frames in a transport stream starting mid-GOP")
        << "mid-gop-mpeg4.ts" << QStringList{"-c:v", "mpeg4", "-bf", "2", "-g", "30"} << sixty << "cut"
        << QVector<int>{31} << 27;
    QTest::newRow("MP4 whose index lists 5 zeroed frames")
        << "zeroed.mp4" << QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"} << thirty << "zero"
        << QVector<int>{25, 26, 27, 28, 29} << 25;
}

void TestVideo::damagedClipsReadAsFfmpegDecodesThem()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(QStringList, source);
    QFETCH(QString, damage);
    QFETCH(QVector<int>, packets);
    QFETCH(int, decoded);
    const QString whole = makeClip("whole-" + name, encoding, source);
    QVERIFY2(!whole.isEmpty(), "ffmpeg could not make the clip");
    const QByteArray bytes = damaged(whole, damage, packets);
    QVERIFY2(!bytes.isEmpty(), "the clip has no packet to damage");
    const QString path = testsupport::outPath(name);
    QVERIFY(writeBytes(path, bytes));
    const QByteArray reference = ffmpegFrames(path);
    const int frameBytes = 64 * 48 * 3;
    QCOMPARE(reference.size() % frameBytes, 0);
    const int frames = reference.size() / frameBytes;
    // The damage is the one the row names.
    QCOMPARE(frames, decoded);
    auto frame = [&](int k) { return reference.mid(k * frameBytes, frameBytes); };

    // Page after page, as a stack loads and the viewer steps.
    {
        Session session(path, CodecModeRead);
        QCOMPARE(session.opened, 0);
        const unsigned counted = codecSlotPageCount(video(), &session.s);
        for (int page = 0; page < frames; ++page) {
            // Never past the frames read and the one decoded after them.
            QVERIFY(codecSlotPageCount(video(), &session.s) <= std::max(counted, unsigned(page) + 1));
            QCOMPARE(codecSlotReadPage(video(), &session.s, unsigned(page)), 0);
            QVERIFY2(interleaved(session.planes.p) == frame(page), qPrintable(QString("page %1").arg(page)));
        }
        QVERIFY2(session.errors.isEmpty(), qPrintable(session.errors.join('\n')));
        QVERIFY(codecSlotReadPage(video(), &session.s, unsigned(frames)) != 0);
        QCOMPARE(codecSlotPageCount(video(), &session.s), unsigned(frames));
        QCOMPARE(codecSlotInfo(video(), &session.s, 0).tSize, unsigned(frames));
        QCOMPARE(session.errors.size(), 1);
        const QString expected = counted > unsigned(frames)
                                     ? QString("page %1 does not exist: only %2 of the video's frames decode")
                                     : QString("page %1 is past the video's %2 frames");
        QVERIFY2(session.errors.first().endsWith(expected.arg(frames + 1).arg(frames)),
                 qPrintable(session.errors.first()));
    }
    // Straight to the last page the count names, then back.
    {
        Session session(path, CodecModeRead);
        QCOMPARE(session.opened, 0);
        const unsigned counted = codecSlotPageCount(video(), &session.s);
        if (counted > unsigned(frames)) {
            QVERIFY(codecSlotReadPage(video(), &session.s, counted - 1) != 0);
            QCOMPARE(codecSlotPageCount(video(), &session.s), unsigned(frames));
        }
        // Fewer counted: the last page counted finds the frame after it.
        for (unsigned last = counted; last < unsigned(frames); ++last) {
            QCOMPARE(codecSlotReadPage(video(), &session.s, last - 1), 0);
            QVERIFY2(interleaved(session.planes.p) == frame(int(last) - 1), qPrintable(QString("page %1").arg(last - 1)));
            QCOMPARE(codecSlotPageCount(video(), &session.s), last + 1);
        }
        for (int page : {frames - 1, frames / 2, 15, 0}) {
            QCOMPARE(codecSlotReadPage(video(), &session.s, unsigned(page)), 0);
            QVERIFY2(interleaved(session.planes.p) == frame(page), qPrintable(QString("page %1").arg(page)));
        }
    }
    // Loaded as a stack: every frame, and at most the one error of the page
    // the count named wrongly.
    QStringList errors;
    DImageStack stack;
    collectErrors(stack, &errors);
    QVERIFY(stack.fromFile(path.toStdString()));
    QCOMPARE(stack.count(), frames);
    QVERIFY2(errors.size() <= 1, qPrintable(errors.join('\n')));
}

// Planes that share memory (a channel repeated) are replaced, not written
// through one another.
void TestVideo::sharedPlanesAreReplaced()
{
    const QString path = makeClip("shared.avi", {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    QVERIFY(!path.isEmpty());
    const QByteArray reference = ffmpegRgb(path);
    Session session(path, CodecModeRead);
    QCOMPARE(session.opened, 0);
    RasterPlanes &planes = session.planes.p;
    QCOMPARE(allocRasterPlanes(&planes, 64, 48, 3, 8), 0);
    freePlaneBlock(planes.planes[2]);
    planes.planes[2] = planes.planes[1];
    QCOMPARE(codecSlotReadPage(video(), &session.s, 1), 0);
    QVERIFY(planes.planes[1] != planes.planes[2]);
    QVERIFY(interleaved(planes) == reference.mid(64 * 48 * 3, 64 * 48 * 3));
}

void TestVideo::unreadableFilesFail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "missing.avi" << QByteArray() << "Could not open \"";
    QTest::newRow("garbage") << "garbage.avi" << QByteArray("RIFF\0\0\0\0AVI LIST", 16) + QByteArray(300, 'x')
                             << "Could not";
    QTest::newRow("audio only") << "sine.wav" << QByteArray() << "Could not find any video streams in \"%1\".  Is this an audio file?";
}

void TestVideo::unreadableFilesFail()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const QString path = testsupport::outPath(name);
    if (name == "sine.wav")
        QUILLARY_REQUIRE_TOOL(testsupport::runTool(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.5", path}));
    else if (!content.isEmpty())
        QVERIFY(writeBytes(path, content));
    Session session(path, CodecModeRead);
    QVERIFY(session.opened != 0);
    QCOMPARE(session.s.codecData, nullptr);
    QVERIFY(!session.errors.isEmpty());
    QVERIFY2(session.errors.first().contains(error.contains("%1") ? error.arg(path) : error),
             qPrintable(session.errors.first()));
}

// An AVI cut short states all its frames, but holds only some: those are
// its pages, as ffmpeg decodes them.
void TestVideo::truncatedFileHasTheFramesItHolds()
{
    const QString whole = makeClip("whole.avi", {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    QVERIFY(!whole.isEmpty());
    const QByteArray bytes = readBytes(whole);
    const QString cut = testsupport::outPath("cut.avi");
    QVERIFY(writeBytes(cut, bytes.left(bytes.size() / 2)));
    const QByteArray reference = ffmpegRgb(cut);
    const int frameBytes = 64 * 48 * 3;
    const int decodable = int(reference.size() / frameBytes);
    QVERIFY(decodable > 0 && decodable < 10);
    QCOMPARE(decodedFrames(probe(cut)), decodable);

    Session session(cut, CodecModeRead);
    QCOMPARE(session.opened, 0);
    QCOMPARE(int(codecSlotPageCount(video(), &session.s)), decodable);
    for (int page = 0; page < decodable; ++page) {
        QCOMPARE(codecSlotReadPage(video(), &session.s, unsigned(page)), 0);
        QVERIFY(interleaved(session.planes.p) == reference.mid(page * frameBytes, frameBytes));
    }
}

// Past 2^31 microseconds (about 36 minutes) the duration no longer fits 32
// bits; a Matroska file states no frame count, so the count comes from it.
void TestVideo::longVideoKeepsItsCount()
{
    const QString path = testsupport::outPath("long.mkv");
    QUILLARY_REQUIRE_TOOL(testsupport::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                          "color=size=16x16:rate=1:duration=2200", "-c:v", "mpeg4",
                                                          "-g", "10000", path}));
    Session session(path, CodecModeRead);
    QCOMPARE(session.opened, 0);
    QCOMPARE(codecSlotPageCount(video(), &session.s), 2200u);
}

// Input opens with the file protocol alone: a playlist naming a network
// address is refused before anything connects.
void TestVideo::playlistsReachNoOtherProtocol()
{
    const QString path = testsupport::outPath("remote.m3u8");
    QVERIFY(writeBytes(path, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/segment.ts\n"
                             "#EXT-X-ENDLIST\n"));
    Session session(path, CodecModeRead);
    QVERIFY(session.opened != 0);
    QVERIFY2(session.errors.join('\n').contains("not on whitelist"), qPrintable(session.errors.join('\n')));
}

void TestVideo::recognition_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<int>("entry");
    const QByteArray pad(16, '\0');
    QTest::newRow("too short") << QByteArray("OggS", 4) << -1;
    QTest::newRow("zeros") << pad << -1;
    QTest::newRow("AVI") << (QByteArray("RIFF\1\2\3\4AVI ") + pad) << 5;
    QTest::newRow("WAVE") << (QByteArray("RIFF\1\2\3\4WAVE") + pad) << -1;
    QTest::newRow("Ogg") << (QByteArray("OggS") + pad) << 9;
    QTest::newRow("Matroska") << (QByteArray("\x1A\x45\xDF\xA3") + pad) << 10;
    QTest::newRow("ASF") << QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) << 6;
    QTest::newRow("OLE2") << (QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + pad) << 8;
    QTest::newRow("MP4 ftyp first") << (QByteArray("\0\0\0\x18" "ftypqt  ", 12) + pad) << 0;
    QTest::newRow("QuickTime moov") << (QByteArray("\0\0\1\0moov", 8) + pad) << 7;
    QTest::newRow("MPEG start code") << (QByteArray("\0\0\1\xBA", 4) + pad) << 0;
    QTest::newRow("transport stream, SDT first") << QByteArray("\x47\x40\x11\x10\x00\x42\xf0\x25", 8) + pad << 1;
    QTest::newRow("transport stream, PAT first") << QByteArray("\x47\x40\x00\x10\x00\x00\xb0\x0d", 8) + pad << 1;
    QTest::newRow("G then text") << QByteArray("GIF89a") + pad << -1;
    QTest::newRow("FLV") << (QByteArray("FLV\1") + pad) << 8;
    // Elementary streams: a start code, then the first unit's header.
    QTest::newRow("H.264, sequence parameter set") << QByteArray("\0\0\0\1\x67\x64\0\x0a", 8) + pad << 2;
    QTest::newRow("H.264, delimiter after a short start code") << QByteArray("\0\0\1\x09\xf0", 5) + pad << 2;
    QTest::newRow("HEVC, video parameter set") << QByteArray("\0\0\0\1\x40\x01\x0c\x01", 8) + pad << 2;
    QTest::newRow("HEVC unit of a second layer") << QByteArray("\0\0\0\1\x40\x09\x0c\x01", 8) + pad << -1;
    QTest::newRow("start code, then a slice") << QByteArray("\0\0\0\1\x65\x88", 6) + pad << -1;
    // Motion-JPEG-A frames, as the writer makes them; a JPEG image is not video.
    QTest::newRow("Motion-JPEG-A") << QByteArray("\xff\xd8\xff\xe1\0\x2a\0\0\0\0mjpg", 14) + pad << 3;
    QTest::newRow("JPEG image") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + pad << -1;
}

void TestVideo::recognition()
{
    QFETCH(QByteArray, magic);
    QFETCH(int, entry);
    QCOMPARE(validateBytes(video(), magic), entry);
}

void TestVideo::writesEveryWritableFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("tag");
    const QString mov = "mov,mp4,m4a,3gp,3g2,mj2";
    QTest::newRow("MPEG") << "MPEG" << "out.mpg" << "mpeg" << "mpeg1video" << "";
    QTest::newRow("MPEG2") << "MPEG2" << "out.m2v" << "mpegvideo" << "mpeg2video" << "";
    QTest::newRow("MPEG4") << "MPEG4" << "out.m4v" << mov << "h264" << "";
    QTest::newRow("MJPEG") << "MJPEG" << "out.mjpeg" << "" << "mjpeg" << "";
    QTest::newRow("AVI") << "AVI" << "out.avi" << "avi" << "mpeg4" << "XVID";
    QTest::newRow("WMV") << "WMV" << "out.wmv" << "asf" << "msmpeg4v3" << "";
    QTest::newRow("QuickTime") << "QuickTime" << "out.mov" << mov << "h264" << "";
    QTest::newRow("Flash") << "Flash" << "out.swf" << "swf" << "flv1" << "";
    QTest::newRow("Matroska") << "Matroska" << "out.mkv" << "matroska,webm" << "mpeg4" << "";
    QTest::newRow("FLV") << "FLV" << "out.flv" << "flv" << "flv1" << "";
}

void TestVideo::writesEveryWritableFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(QString, tag);
    const QString path = testsupport::outPath(name);
    QStringList errors;
    DImageStack stack = colourStack(5, {200, 100, 50});
    collectErrors(stack, &errors);
    QVERIFY2(stack.toFile(path.toStdString(), format.toStdString()), qPrintable(errors.join('\n')));

    const QJsonObject p = probe(path);
    QVERIFY2(!p.isEmpty(), "ffprobe cannot read the written video");
    if (!container.isEmpty())
        QCOMPARE(p["format_name"].toString(), container);
    QCOMPARE(p["codec_name"].toString(), codec);
    if (!tag.isEmpty())
        QCOMPARE(p["codec_tag_string"].toString(), tag);
    QCOMPARE(p["width"].toInt(), 64);
    QCOMPARE(p["height"].toInt(), 48);
    QCOMPARE(p["nb_read_frames"].toString(), QString("5"));

    // Every page written reads back, found by its bytes; the colour survives
    // the lossy round trip, channels in their order.
    errors.clear();
    DImageStack back;
    back.error = stack.error;
    QVERIFY(back.fromFile(path.toStdString()));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QCOMPARE(back.count(), 5);
    QCOMPARE(back.width(), 64u);
    const double expected[3] = {200, 100, 50};
    for (unsigned c = 0; c < 3; ++c)
        QVERIFY2(std::abs(planeMean(back.imageAt(0), c) - expected[c]) < 12,
                 qPrintable(QString("channel %1: %2").arg(c).arg(planeMean(back.imageAt(0), c))));
}

void TestVideo::writeOptionsSetTheFrameRate()
{
    const QString path = testsupport::outPath("rate.avi");
    {
        Session session(path, CodecModeWrite, "fps 10 bitrate 800000 fps");
        QCOMPARE(session.opened, 0);
        session.s.subFormat = 5;
        for (int i = 0; i < 3; ++i) {
            fillPage(session.planes.p, 64, 48, {i * 60, 0, 0});
            QCOMPARE(codecSlotWritePage(video(), &session.s), 0);
        }
    }
    const QJsonObject p = probe(path);
    QCOMPARE(p["r_frame_rate"].toString(), QString("10/1"));
    QCOMPARE(p["nb_read_frames"].toString(), QString("3"));
}

// Pages written through a session with an options text; false with the
// errors when one fails.
bool writeSession(const QString &path, int subFormat, const char *options, int pages, QStringList *errors)
{
    QFile::remove(path);
    Session session(path, CodecModeWrite, options);
    if (session.opened != 0)
        return false;
    session.s.subFormat = subFormat;
    bool ok = true;
    for (int i = 0; i < pages && ok; ++i) {
        fillPage(session.planes.p, 64, 48, {i * 15, 100, 200 - i * 10});
        ok = codecSlotWritePage(video(), &session.s) == 0;
    }
    *errors = session.errors;
    return ok;
}

// The library's own videos read back with the pages and the rate written,
// high-speed cameras' thousands of frames per second among them.
void TestVideo::writtenVideosReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<double>("rate");
    QTest::newRow("AVI") << "back.avi" << 5 << 12.5;
    QTest::newRow("QuickTime") << "back.mov" << 7 << 12.5;
    QTest::newRow("Matroska") << "back.mkv" << 10 << 12.5;
    QTest::newRow("MPEG4") << "back.m4v" << 2 << 12.5;
    QTest::newRow("WMV") << "back.wmv" << 6 << 12.5;
    QTest::newRow("FLV") << "back.flv" << 12 << 12.5;
    QTest::newRow("QuickTime at 5000 frames per second") << "fast.mov" << 7 << 5000.0;
}

void TestVideo::writtenVideosReadBack()
{
    QFETCH(QString, name);
    QFETCH(int, subFormat);
    QFETCH(double, rate);
    const QString path = testsupport::outPath(name);
    QStringList errors;
    const QByteArray options = "fps " + QByteArray::number(rate);
    QVERIFY2(writeSession(path, subFormat, options.constData(), 15, &errors), qPrintable(errors.join('\n')));
    const QJsonObject p = probe(path);
    QCOMPARE(decodedFrames(p), 15);
    QCOMPARE(averageRate(p), rate);

    Session session(path, CodecModeRead);
    QCOMPARE(session.opened, 0);
    QCOMPARE(codecSlotPageCount(video(), &session.s), 15u);
    DMetadataMap tags;
    QCOMPARE(video()->appendMetadata(&session.s, &tags), 0);
    // Numbers that read back as the rate, not six decimals of it.
    QCOMPARE(tags.getTagDouble("frames_per_second"), rate);
    QCOMPARE(tags.getTagDouble("pixel_resolution_t"), 1 / rate);
}

// A clock of milliseconds (Matroska), or the 1/600 s that FFmpeg's AVI
// takes above 1000 frames per second, cannot keep a high-speed camera's
// frames apart: such a write is refused, with the reason.
void TestVideo::coarseClocksRefuseHighRates()
{
    QStringList errors;
    for (const auto &[name, entry] : {std::pair{"fast.mkv", 10}, std::pair{"fast.avi", 5}}) {
        QVERIFY(!writeSession(testsupport::outPath(name), entry, "fps 5000", 2, &errors));
        QVERIFY2(errors.join('\n').contains("too coarse for 5000 frames per second"), qPrintable(errors.join('\n')));
    }
}

// A write refused at its first page (a clock too coarse for the rate, a
// rate the encoder cannot keep, a page it cannot take) or at a later one
// leaves the file of the video's name byte for byte as it was, and nothing
// beside it; the errors say why in the user's words, not where in the
// source a check failed. A write that goes through replaces the file.
void TestVideo::refusedWritesLeaveTheFileAsItWas_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<QString>("options");
    QTest::addColumn<unsigned>("firstDepth");
    QTest::addColumn<unsigned>("secondWidth");
    QTest::addColumn<QString>("error");
    const QString coarse = "cannot write the video: the %1 container keeps times in steps of 1/1000 s, too coarse "
                           "for 5000 frames per second.";
    QTest::newRow("Matroska at 5000 frames per second")
        << "keep.mkv" << 10 << "fps 5000" << 8u << 64u << coarse.arg("Matroska");
    QTest::newRow("WMV at 5000 frames per second")
        << "keep.wmv" << 6 << "fps 5000" << 8u << 64u << coarse.arg("ASF (Advanced / Active Streaming Format)");
    QTest::newRow("FLV at 5000 frames per second")
        << "keep.flv" << 12 << "fps 5000" << 8u << 64u << coarse.arg("FLV (Flash Video)");
    QTest::newRow("AVI at 5000 frames per second")
        << "keep.avi" << 5 << "fps 5000" << 8u << 64u << "too coarse for 5000 frames per second.";
    QTest::newRow("MPEG-1 at 12.5 frames per second")
        << "keep.mpg" << 0 << "fps 12.5" << 8u << 64u
        << "cannot write the video: Could not initialize the codec.  Perhaps you've chosen an unsupported frame rate.";
    QTest::newRow("16-bit first page") << "keep.mov" << 7 << "" << 16u << 64u << "8 bits per sample, not 16";
    QTest::newRow("second page of another size")
        << "keep.mov" << 7 << "" << 8u << 32u << "page 2 is 32x48, the video 64x48";
    QTest::newRow("nothing refused") << "keep.mkv" << 10 << "fps 25" << 8u << 64u << "";
}

void TestVideo::refusedWritesLeaveTheFileAsItWas()
{
    QFETCH(QString, name);
    QFETCH(int, subFormat);
    QFETCH(QString, options);
    QFETCH(unsigned, firstDepth);
    QFETCH(unsigned, secondWidth);
    QFETCH(QString, error);
    const QString folder = testsupport::outPath(QString(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/" + name;
    QUILLARY_REQUIRE_TOOL(
        testsupport::runTool("ffmpeg", QStringList{"-v", "error", "-y"} + kSource + QStringList{path}));
    const QByteArray before = readBytes(path);
    QVERIFY(!before.isEmpty());

    QStringList errors;
    {
        const QByteArray optionText = options.toLatin1();
        Session session(path, CodecModeWrite, optionText.constData());
        QCOMPARE(session.opened, 0);
        session.s.subFormat = subFormat;
        for (unsigned page = 0; page < 3; ++page) {
            session.s.page = page;
            fillPage(session.planes.p, page == 1 ? secondWidth : 64, 48, {int(page) * 50, 100, 150},
                     page == 0 ? firstDepth : 8);
            codecSlotWritePage(video(), &session.s);
        }
        codecSlotClose(video(), &session.s);
        errors = session.errors;
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
    if (error.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(readBytes(path) != before);
        Session back(path, CodecModeRead);
        QCOMPARE(back.opened, 0);
        QCOMPARE(codecSlotPageCount(video(), &back.s), 3u);
        return;
    }
    QVERIFY2(readBytes(path) == before, "the refused write changed the file");
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().startsWith('"' + path + "\": ") && errors.first().contains(error),
             qPrintable(errors.first()));
    for (const QString &e : errors)
        for (const char *location : {"Failed assertion", "Function", "Line", ".cpp", "\n"})
            QVERIFY2(!e.contains(location), qPrintable(e));
}

void TestVideo::writeRefusals_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("secondWidth");
    QTest::addColumn<QString>("error");
    QTest::newRow("1-bit page") << 1u << 64u << "8 bits per sample, not 1";
    QTest::newRow("4-bit page") << 4u << 64u << "8 bits per sample, not 4";
    QTest::newRow("16-bit page") << 16u << 64u << "8 bits per sample, not 16";
    QTest::newRow("second page of another size") << 8u << 32u << "is 32x48, the video 64x48";
}

void TestVideo::writeRefusals()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, secondWidth);
    QFETCH(QString, error);
    const QString path = testsupport::outPath("refused.avi");
    QFile::remove(path);
    Session session(path, CodecModeWrite);
    QCOMPARE(session.opened, 0);
    session.s.subFormat = 5;
    fillPage(session.planes.p, 64, 48, {1, 1, 1}, depth);
    if (depth == 8) {
        QCOMPARE(codecSlotWritePage(video(), &session.s), 0);
        fillPage(session.planes.p, secondWidth, 48, {1, 1, 1});
    }
    QVERIFY(codecSlotWritePage(video(), &session.s) != 0);
    QVERIFY(!session.errors.isEmpty());
    QVERIFY2(session.errors.last().contains(error), qPrintable(session.errors.last()));
}

void TestVideo::greyPagesWriteGrey()
{
    const QString path = testsupport::outPath("grey.mkv");
    DImageStack stack = colourStack(3, {120});
    QVERIFY(stack.toFile(path.toStdString(), "Matroska"));
    DImageStack back;
    QVERIFY(back.fromFile(path.toStdString()));
    QCOMPARE(back.count(), 3);
    for (unsigned c = 0; c < 3; ++c)
        QVERIFY(std::abs(planeMean(back.imageAt(0), c) - 120) < 6);
}

QTEST_GUILESS_MAIN(TestVideo)
#include "tst_video.moc"
