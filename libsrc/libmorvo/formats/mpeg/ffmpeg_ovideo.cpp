/*
 * Writes RGB frames to a video file through FFmpeg's encoders and muxers, and maps the codec names
 * of a fixed table to FFmpeg's codec ids. Settings are stored by setters or setup() while no file
 * is open; open() then guesses the container, builds the stream and encoder, sets up an optional
 * bitstream filter, tries the header in memory and only then creates a hidden part file beside the
 * target. Each frame goes from rgbPicture through swscale into the encoder's pixel format, then
 * through encoder, filter and muxer. finish() drains the encoder, writes the trailer, syncs the
 * part file and renames it over the target, or removes it when anything failed.
 */
#include "ffmpeg_ovideo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace VideoIO {

namespace {

// Names looked up by FFmpeg's own lowercase codec name; a name this FFmpeg does not know maps to
// id 0, so it is neither found by name nor returned for an id.
const char *const kCodecNames[] = {
    "DEFAULT", "MPEG1VIDEO", "MPEG2VIDEO", "MPEG2VIDEO_XVMC", "H261", "H263", "RV10", "RV20", "MJPEG",
    "MJPEGB", "LJPEG", "SP5X", "MPEG4", "RAWVIDEO", "MSMPEG4V1", "MSMPEG4V2", "MSMPEG4V3", "WMV1", "WMV2",
    "H263P", "H263I", "FLV1", "SVQ1", "SVQ3", "DVVIDEO", "HUFFYUV", "CYUV", "H264", "INDEO3", "VP3",
    "THEORA", "ASV1", "ASV2", "FFV1", "4XM", "VCR1", "CLJR", "MDEC", "ROQ", "INTERPLAY_VIDEO", "XAN_WC3",
    "XAN_WC4", "RPZA", "CINEPAK", "WS_VQA", "MSRLE", "MSVIDEO1", "IDCIN", "8BPS", "SMC", "FLIC",
    "TRUEMOTION1", "VMDVIDEO", "MSZH", "ZLIB", "QTRLE", "SNOW", "TSCC", "ULTI", "QDRAW", "VIXL", "QPEG",
    "XVID", "PNG", "PPM", "PBM", "PGM", "PGMYUV", "PAM", "FFVHUFF", "RV30", "RV40", "WMV3", "LOCO", "VC1",
    "WNV1", "AASC", "INDEO2", "FRAPS", "TRUEMOTION2",
};

// The id of a table name in this FFmpeg, looked up by FFmpeg's own name.
int lookupId(const char *name)
{
    // "DEFAULT" is not an FFmpeg name: it stands for MPEG-1 video, the codec a new writer starts
    // with.
    if (strcasecmp(name, "DEFAULT") == 0)
        return AV_CODEC_ID_MPEG1VIDEO;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // For example "MPEG4" becomes "mpeg4"; a descriptor of an audio or subtitle codec yields 0,
    // like an unknown name.
    const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(lower.c_str());
    return d && d->type == AVMEDIA_TYPE_VIDEO ? int(d->id) : 0;
}

// Six significant digits, as ostream prints by default: 30000/1001 shows as 29.97.
std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

// Only names in the table are accepted, matched without regard to case; a name FFmpeg knows but
// the table lacks gives 0 (AV_CODEC_ID_NONE).
int codecIdFromName(const std::string &name)
{
    for (const char *n : kCodecNames)
        if (strcasecmp(n, name.c_str()) == 0)
            return lookupId(n);
    return 0;
}

std::string codecNameFromId(int id)
{
    // Checked first because "DEFAULT", the table's first entry, maps to the same id and would
    // otherwise be returned.
    if (id == AV_CODEC_ID_MPEG1VIDEO)
        return "MPEG1VIDEO";
    for (const char *n : kCodecNames)
        if (id != 0 && lookupId(n) == id)
            return n;
    return "NONE";
}

FfmpegOVideo::FfmpegOVideo() : m_codec(AV_CODEC_ID_MPEG1VIDEO) {}

FfmpegOVideo::~FfmpegOVideo()
{
    close();
}

void FfmpegOVideo::setFramesPerSecond(double newVal)
{
    VR_CHECK(!isOpen(), "");
    // Zero, negative and NaN rates all fail this test.
    VR_CHECK(newVal > 0, "frame rate values must be positive (" + number(newVal) + " requested).");
    // Exactly 29.97 is taken as the NTSC rate 30000/1001, which differs from 2997/100.
    if (newVal == 29.97) {
        m_fpsNum = 30000;
        m_fpsDenom = 1001;
    } else {
        // The rate goes in millionths of a hertz: 25.0 is passed as 25000000.
        rateFromMicroHertz(newVal * 1000000, &m_fpsNum, &m_fpsDenom);
    }
}

void FfmpegOVideo::setFramesPerSecond(int num, int denom)
{
    VR_CHECK(!isOpen(), "");
    VR_CHECK(num > 0 && denom > 0, "frame rate values must be positive, but " + std::to_string(num) + " / " +
                                       std::to_string(denom) + " was supplied.");
    m_fpsNum = num;
    m_fpsDenom = denom;
}

// Each setter only works while closed; -1, a member's unset value, lets addVideoStream choose
// FFmpeg's or its own default.
#define VR_SETTER(fn, member)    \
    void FfmpegOVideo::fn(int v) \
    {                            \
        VR_CHECK(!isOpen(), ""); \
        member = v;              \
    }
VR_SETTER(setBitRate, m_bitRate)
VR_SETTER(setBitRateTolerance, m_bitRateTolerance)
VR_SETTER(setWidth, m_width)
VR_SETTER(setHeight, m_height)
VR_SETTER(setGopSize, m_gopSize)
VR_SETTER(setMaxBFrames, m_maxBFrames)
#undef VR_SETTER

void FfmpegOVideo::setCodec(int codecId)
{
    VR_CHECK(!isOpen(), "");
    // Refused by id whatever name chose them; the 0 test keeps id 0 from matching a name this
    // FFmpeg lacks.
    for (const char *crashing : {"SVQ1", "ASV1", "ASV2"})
        if (codecId != 0 && codecId == lookupId(crashing))
            VR_THROW(std::string("The ") + crashing +
                     " codec segfaults (crashes) in some versions of ffmpeg.  If you believe your version of "
                     "ffmpeg has fixed this problem, please find the first ffmpeg version that supports it and "
                     "add proper LIBAVCODEC_VERSION_INT ifdefs to FfmpegOVideo::setCodec(CodecID).\n");
    // 0 is stored as it stands: open() then takes the container's default codec.
    m_codec = codecId;
}

void FfmpegOVideo::setCodec(const std::string &name)
{
    // AV_CODEC_ID_NONE is 0, the value codecIdFromName gives for any name it cannot map.
    const int newCodecId = codecIdFromName(name);
    VR_CHECK(newCodecId != AV_CODEC_ID_NONE, "No \"" + name + "\" codec could be found.");
    setCodec(newCodecId);
}

void FfmpegOVideo::setFourcc(const std::string &fourcc)
{
    // The first four characters, the first in the lowest byte as fourcc tags are stored; a shorter
    // string gives 0, which openVideo treats as no tag. "avc1" packs to 'a' | 'v' << 8 | 'c' << 16
    // | '1' << 24.
    m_codecTag = fourcc.size() < 4 ? 0
                                   : unsigned(uint8_t(fourcc[0])) | unsigned(uint8_t(fourcc[1])) << 8 |
                                         unsigned(uint8_t(fourcc[2])) << 16 | unsigned(uint8_t(fourcc[3])) << 24;
}

void FfmpegOVideo::setup(const KeyValueMap &parameters)
{
    // Any open file is finished first, since the setters below refuse to run while open.
    close();
    int num = 0;
    int denom = 0;
    if (parameters.fpsParse(num, denom))
        setFramesPerSecond(num, denom);
    // Values are written straight into the members, bypassing the setters' open check, which
    // close() above already satisfies.
    const std::pair<const char *, int *> ints[] = {
        {"bitRate", &m_bitRate}, {"bitRateTolerance", &m_bitRateTolerance}, {"width", &m_width},
        {"height", &m_height},   {"gopSize", &m_gopSize},                   {"maxBFrames", &m_maxBFrames},
    };
    for (const auto &[key, member] : ints)
        if (parameters.hasKey(key))
            *member = parameters.parseInt(key);
    if (const auto it = parameters.find("codec"); it != parameters.end()) {
        const int newCodecId = codecIdFromName(it->second);
        VR_CHECK(newCodecId != AV_CODEC_ID_NONE,
                 "The \"" + it->second + "\" codec is not recognized by your version of ffmpeg.");
        setCodec(newCodecId);
    }
    // Opened last, so the rate, sizes and codec read above apply to this file.
    if (const auto it = parameters.find("filename"); it != parameters.end())
        open(it->second);
}

KeyValueMap FfmpegOVideo::settings() const
{
    KeyValueMap m;
    // Printed with six significant digits, so a rate such as 30000/1001 reads back as 29.97.
    m["fps"] = number(double(m_fpsNum) / double(m_fpsDenom));
    m["bitRate"] = number(m_bitRate);
    m["bitRateTolerance"] = number(m_bitRateTolerance);
    m["width"] = number(getWidth());
    m["height"] = number(getHeight());
    m["depth"] = number(getDepth());
    m["gopSize"] = number(m_gopSize);
    m["maxBFrames"] = number(m_maxBFrames);
    m["codec"] = getCodecName();
    // Empty when no output context exists, even if an earlier open left a name.
    m["filename"] = oc ? m_fileName : std::string();
    return m;
}

void FfmpegOVideo::open(const std::string &fileName)
{
    ffmpegInit();
    // Closing an earlier file may rename or remove its part file before this one begins.
    close();
    m_failed = false;
    try {
        // An explicit format name wins; otherwise the container is guessed from the file name's
        // extension, and MPEG is the last resort.
        fmt = av_guess_format(m_formatName.empty() ? nullptr : m_formatName.c_str(),
                              m_formatName.empty() ? fileName.c_str() : nullptr, nullptr);
        if (!fmt)
            fmt = av_guess_format("mpeg", nullptr, nullptr);
        VR_CHECK(fmt != nullptr, "Could not allocate even the default file format descriptor for \"" + fileName +
                                     "\".  Is your memory corrupted?");
        // Codec 0 takes the container's own default video codec, which may still be none.
        if (m_codec == 0)
            m_codec = fmt->video_codec;
        VR_CHECK(avformat_alloc_output_context2(&oc, fmt, nullptr, fileName.c_str()) >= 0 && oc,
                 "Could not allocate the output media descriptor for \"" + fileName + "\".  Are you out of memory?");
        m_fileName = fileName;
        VR_CHECK(m_codec != AV_CODEC_ID_NONE,
                 "Unable to determine the system default codec for \"" + fileName + "\".");
        // The order matters: the stream and encoder must exist before the encoder opens, its
        // parameters must be on the stream before the filter copies them, and the header is tried
        // before any file is made.
        addVideoStream();
        openVideo();
        openFilter();
        // A muxer that writes no file of its own may make files at its
        // header (segments): it is not tried.
        if (!(fmt->flags & AVFMT_NOFILE)) {
            // A container whose clock cannot hold the frame rate fails here, in memory, before a
            // part file exists.
            tryHeader();
            openOutputFile();
        }
        VR_FFCHECK(avformat_write_header(oc, nullptr), "Could not write file header for \"" + fileName);
        m_headerWritten = true;
        // Checked again on the real stream, since writing the header may change its time base.
        checkClock(videoStream);
        m_frameNum = -1;
    } catch (...) {
        // cancel() marks the writer failed, so the part file is removed and no trailer is written.
        cancel();
        throw;
    }
}

// A throwaway output context with a copy of the stream writes its header into a growing memory
// buffer, so the muxer's choice of time base is seen without touching the disk.
void FfmpegOVideo::tryHeader()
{
    AVFormatContext *trial = nullptr;
    VR_CHECK(avformat_alloc_output_context2(&trial, fmt, nullptr, m_fileName.c_str()) >= 0 && trial,
             "Could not allocate the output media descriptor for \"" + m_fileName + "\".  Are you out of memory?");
    // Frees the memory buffer and the trial context on every way out, a throw included.
    struct Trial {
        AVFormatContext *context;
        ~Trial()
        {
            if (context->pb) {
                uint8_t *bytes = nullptr;
                avio_close_dyn_buf(context->pb, &bytes);
                av_free(bytes);
                context->pb = nullptr;
            }
            avformat_free_context(context);
        }
    } const owner{trial};
    AVStream *stream = avformat_new_stream(trial, nullptr);
    VR_CHECK(stream != nullptr, "");
    VR_FFCHECK(avcodec_parameters_copy(stream->codecpar, videoStream->codecpar), "");
    // The rates are copied too, as the muxer picks its time base from them.
    stream->time_base = videoStream->time_base;
    stream->avg_frame_rate = videoStream->avg_frame_rate;
    VR_FFCHECK(avio_open_dyn_buf(&trial->pb), "");
    VR_FFCHECK(avformat_write_header(trial, nullptr), "Could not write file header for \"" + m_fileName);
    // The muxer has set the trial stream's time base while writing its header.
    checkClock(stream);
}

void FfmpegOVideo::checkClock(const AVStream *stream) const
{
    // A container whose clock is coarser than a frame (Matroska and FLV
    // count milliseconds, FFmpeg's AVI 1/600 s above 1000 frames per
    // second) would give frames one time, or none at all.
    const AVRational frame{m_fpsDenom, m_fpsNum};
    const char *container = fmt->long_name ? fmt->long_name : fmt->name;
    // The clock step must not exceed a frame: a 1/1000 s clock passes at 25 frames per second
    // (1/1000 <= 1/25) but fails at 2000 (1/1000 > 1/2000).
    VR_CHECK(av_cmp_q(stream->time_base, frame) <= 0,
             std::string("the ") + container + " container keeps times in steps of " +
                 std::to_string(stream->time_base.num) + "/" + std::to_string(stream->time_base.den) +
                 " s, too coarse for " + number(double(m_fpsNum) / m_fpsDenom) + " frames per second.");
}

namespace {

// A file name beside `target` that nothing has: opened (created) here, so
// that no one else takes it, with the permissions a new file gets, or the
// existing target's.
std::string createPartFile(const std::string &target, std::string *failure)
{
    const std::filesystem::path path(target);
    // The hidden name is made in the target's own folder, so the final rename stays within one
    // file system.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
    struct stat existing {};
    const bool replaces = ::stat(target.c_str(), &existing) == 0;
    // A name left by a process that ended while writing is passed over.
    static std::atomic<unsigned> serial{0};
    // The process id and a counter shared by all writers of this process keep names apart:
    // "out/clip.mp4" from process 4242 first tries "out/.clip.mp4.4242-0.part".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(serial++) + ".part";
        // O_EXCL makes the create fail when the name exists, so a name is never shared; 0666 is
        // reduced by the umask.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *failure = std::strerror(errno);
            return {};
        }
        // Only the permission bits of the file being replaced are copied; ownership is not.
        if (replaces)
            (void)::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        return name;
    }
    *failure = "no free temporary name";
    // An empty name with the reason in failure tells the caller no file was made.
    return {};
}

// Written in place: a device, a pipe or the like, which a rename would
// replace instead of writing to it.
bool writtenInPlace(const std::string &target)
{
    struct stat existing {};
    // A missing target is written through a part file; so is an existing regular file.
    return ::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
}

bool onDisk(const std::string &name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The file's data must reach the disk before the rename makes it visible under the target's
    // name.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

void FfmpegOVideo::openOutputFile()
{
    // A link is followed: its target is the file replaced.
    std::string target = m_fileName;
    std::error_code failed;
    // Errors from these filesystem calls land in failed and leave the name as given.
    if (std::filesystem::is_symlink(target, failed)) {
        const std::filesystem::path resolved = std::filesystem::canonical(target, failed);
        if (!failed)
            target = resolved.string();
    }
    const std::string cannotOpen = "Could not open \"" + m_fileName + "\" for writing.";
    std::string written = target;
    if (!writtenInPlace(target)) {
        std::string why;
        m_partName = createPartFile(target, &why);
        VR_CHECK(!m_partName.empty(), cannotOpen + " (" + why + ")");
        // The resolved name becomes the one renamed onto in finish().
        m_fileName = target;
        // A device or pipe is opened directly and m_partName stays empty, which finish() reads as
        // written in place.
        written = m_partName;
    }
    // By path, with no other protocol: a name holding a colon is a name.
    VR_FFCHECK(avio_open(&oc->pb, ("file:" + written).c_str(), AVIO_FLAG_WRITE), cannotOpen);
    m_fileOpened = true;
}

void FfmpegOVideo::addVideoStream()
{
    VR_CHECK(m_fpsNum >= 1 && m_fpsDenom >= 1, "");
    const AVCodec *codec = avcodec_find_encoder(AVCodecID(m_codec));
    VR_CHECK(codec != nullptr, "Could not find a(n) " + getCodecName() + " encoder");
    videoStream = avformat_new_stream(oc, nullptr);
    VR_CHECK(videoStream != nullptr, "");
    m_encoder = avcodec_alloc_context3(codec);
    VR_CHECK(m_encoder != nullptr, "");
    AVCodecContext *c = m_encoder;
    // Unset values get 4 Mbit/s and a 352x288 picture.
    c->bit_rate = m_bitRate == -1 ? 4000000 : m_bitRate;
    if (m_bitRateTolerance != -1)
        c->bit_rate_tolerance = m_bitRateTolerance;
    c->width = m_width == -1 ? 352 : m_width;
    c->height = m_height == -1 ? 288 : m_height;
    // H.264's 4:2:0 pictures need even sizes; say so instead of failing deep in the encoder.
    VR_CHECK(m_codec != AV_CODEC_ID_H264 || (c->width % 2 == 0 && c->height % 2 == 0),
             "H.264 video needs an even width and height, not " + std::to_string(c->width) + "x" +
                 std::to_string(c->height) + ".");
    if (m_gopSize != -1)
        c->gop_size = m_gopSize;
    if (m_maxBFrames != -1)
        c->max_b_frames = m_maxBFrames;
    // Reduced, since some encoders (MPEG-4) refuse a denominator above 65535.
    av_reduce(&c->time_base.num, &c->time_base.den, m_fpsDenom, m_fpsNum, 65535);
    // The rate is taken back from the reduced time base, so the two always agree.
    c->framerate = AVRational{c->time_base.den, c->time_base.num};
    // The encoder's first listed pixel format, or 4:2:0 YUV when it lists none.
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (m_codec == AV_CODEC_ID_MPEG1VIDEO)
        c->mb_decision = 2;
    if (fmt->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    videoStream->time_base = c->time_base;
    // The rate the muxer states (Matroska's default duration), so a reader
    // finds the rate written, not a guess from the timestamps.
    videoStream->avg_frame_rate = c->framerate;
}

void FfmpegOVideo::openVideo()
{
    AVCodecContext *c = m_encoder;
    VR_CHECK(c != nullptr, "");
    VR_FFCHECK(avcodec_open2(c, c->codec, nullptr),
               "Could not initialize the codec.  Perhaps you've chosen an unsupported frame rate.");
    m_codecOpened = true;
    // Copied after open, when the encoder has produced its parameters and any global header.
    VR_FFCHECK(avcodec_parameters_from_context(videoStream->codecpar, c), "");
    // The tag goes on this stream only, never into FFmpeg's shared format record.
    if (m_codecTag != 0)
        videoStream->codecpar->codec_tag = m_codecTag;
    // Two pictures reused for every frame: rgbPicture, packed RGB24 filled by the caller, and
    // codecPictureGlobal in the encoder's pixel format.
    codecPictureGlobal = av_frame_alloc();
    VR_CHECK(codecPictureGlobal != nullptr, "");
    codecPictureGlobal->format = c->pix_fmt;
    codecPictureGlobal->width = c->width;
    codecPictureGlobal->height = c->height;
    VR_CHECK(av_frame_get_buffer(codecPictureGlobal, 0) >= 0, "");
    rgbPicture = av_frame_alloc();
    const std::string rgbFailure = "Could not allocate a " + std::to_string(c->width) + "x" +
                                   std::to_string(c->height) + " RGB image.  Perhaps you are out of memory.";
    VR_CHECK(rgbPicture != nullptr, rgbFailure);
    rgbPicture->format = AV_PIX_FMT_RGB24;
    rgbPicture->width = c->width;
    rgbPicture->height = c->height;
    VR_CHECK(av_frame_get_buffer(rgbPicture, 0) >= 0, rgbFailure);
}

void FfmpegOVideo::setBitstreamFilter(const std::string &name)
{
    VR_CHECK(!isOpen(), "");
    m_filterName = name;
}

// The filter sits between encoder and muxer; with no name set, packets go straight to the muxer.
void FfmpegOVideo::openFilter()
{
    if (m_filterName.empty())
        return;
    const AVBitStreamFilter *filter = av_bsf_get_by_name(m_filterName.c_str());
    VR_CHECK(filter != nullptr, "No \"" + m_filterName + "\" bitstream filter could be found.");
    VR_FFCHECK(av_bsf_alloc(filter, &m_filter), "");
    VR_FFCHECK(avcodec_parameters_copy(m_filter->par_in, videoStream->codecpar), "");
    m_filter->time_base_in = m_encoder->time_base;
    VR_FFCHECK(av_bsf_init(m_filter), "Could not set up the \"" + m_filterName + "\" bitstream filter.");
    // The filter's output parameters replace the stream's, but the fourcc set on the stream is
    // kept.
    const unsigned tag = videoStream->codecpar->codec_tag;
    VR_FFCHECK(avcodec_parameters_copy(videoStream->codecpar, m_filter->par_out), "");
    videoStream->codecpar->codec_tag = tag;
}

bool FfmpegOVideo::isOpen() const
{
    // A muxer that writes no file of its own is open without one.
    return fmt && oc && videoStream && rgbPicture && codecPictureGlobal && m_codecOpened &&
           (m_fileOpened || (fmt->flags & AVFMT_NOFILE));
}

uint8_t *FfmpegOVideo::rgbRow(int y)
{
    VR_CHECK(isOpen() && y >= 0 && y < rgbPicture->height, "");
    // Rows are linesize bytes apart, which may be more than width times 3.
    return rgbPicture->data[0] + ptrdiff_t(y) * rgbPicture->linesize[0];
}

void FfmpegOVideo::addframe(int w, int h, int d, const std::vector<unsigned char> &frame)
{
    try {
        // The frame must be exactly width x height packed RGB at the size the encoder was given.
        VR_CHECK(isOpen() && w == m_encoder->width && h == m_encoder->height && d == 3 &&
                     frame.size() == size_t(w) * size_t(h) * 3,
                 "");
        // Copied row by row because rgbPicture's rows may be padded.
        for (int y = 0; y < h; ++y)
            std::memcpy(rgbRow(y), frame.data() + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    } catch (...) {
        // Any failure ends the file: it is cancelled and its part file removed.
        cancel();
        throw;
    }
    addFromRawFrame(w, h, d);
}

// For callers that filled rgbPicture themselves through rgbRow.
void FfmpegOVideo::addFromRawFrame(int w, int h, int d)
{
    try {
        VR_CHECK(isOpen() && w == m_encoder->width && h == m_encoder->height && d == 3, "");
        writeVideoFrame();
    } catch (...) {
        cancel();
        throw;
    }
}

void FfmpegOVideo::writeVideoFrame()
{
    AVCodecContext *c = m_encoder;
    // Reused while the sizes and formats stay the same, which they do for the whole file.
    imgConvertCtx = sws_getCachedContext(imgConvertCtx, c->width, c->height, AV_PIX_FMT_RGB24, c->width,
                                         c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    VR_CHECK(imgConvertCtx != nullptr,
             "Could not initialize the colorspace converter to convert from RGB to the codec's colorspace.");
    // The encoder may still hold the previous frame's buffer; a new one is made rather than
    // overwriting it.
    VR_FFCHECK(av_frame_make_writable(codecPictureGlobal), "");
    VR_FFCHECK(sws_scale(imgConvertCtx, rgbPicture->data, rgbPicture->linesize, 0, c->height,
                         codecPictureGlobal->data, codecPictureGlobal->linesize),
               "Could not convert from RGB to the stream's pixel format.");
    ++m_frameNum;
    // Timestamps count frames in the encoder's one-frame time base: the third frame has pts 2.
    codecPictureGlobal->pts = m_frameNum;
    encodeAndWrite(codecPictureGlobal);
}

namespace {

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

} // namespace

// A null picture asks the encoder for its delayed packets; afterwards the filter is told the
// stream ended too.
void FfmpegOVideo::encodeAndWrite(AVFrame *picture)
{
    AVCodecContext *c = m_encoder;
    VR_FFCHECK(avcodec_send_frame(c, picture), "Could not encode frame " + std::to_string(m_frameNum) + ".");
    const Packet packet(av_packet_alloc());
    VR_CHECK(packet != nullptr, "");
    for (;;) {
        const int received = avcodec_receive_packet(c, packet.get());
        // EAGAIN means the encoder wants more frames; EOF that it is fully drained.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        VR_FFCHECK(received, "Could not encode frame " + std::to_string(m_frameNum) + ".");
        filterAndWrite(packet.get());
    }
    if (!picture)
        filterAndWrite(nullptr);
}

// A null packet flushes the filter; with no filter there is nothing to flush.
void FfmpegOVideo::filterAndWrite(AVPacket *packet)
{
    if (!m_filter) {
        if (packet)
            writePacket(packet);
        return;
    }
    VR_FFCHECK(av_bsf_send_packet(m_filter, packet), "Could not write frame " + std::to_string(m_frameNum) + ".");
    const Packet filtered(av_packet_alloc());
    VR_CHECK(filtered != nullptr, "");
    for (;;) {
        const int received = av_bsf_receive_packet(m_filter, filtered.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        VR_FFCHECK(received, "Could not write frame " + std::to_string(m_frameNum) + ".");
        writePacket(filtered.get());
    }
}

void FfmpegOVideo::writePacket(AVPacket *packet)
{
    // From the encoder's one-frame time base to the muxer's: with 1/25 and 1/1000, pts 2 becomes
    // 80.
    av_packet_rescale_ts(packet, m_encoder->time_base, videoStream->time_base);
    packet->stream_index = videoStream->index;
    // The muxer takes the packet's data and leaves it empty.
    VR_FFCHECK(av_interleaved_write_frame(oc, packet),
               "Could not write frame " + std::to_string(m_frameNum) +
                   ".  Perhaps you are out of disk space or have lost write permissions.");
}

// The failure message of finish() is not passed on from here.
void FfmpegOVideo::close()
{
    finish();
}

void FfmpegOVideo::cancel()
{
    m_failed = true;
    finish();
}

// Finishes or abandons the file and frees everything; returns the first failure met, or an empty
// string. Safe to call on a writer that never opened.
std::string FfmpegOVideo::finish()
{
    std::string failure;
    // A file that will not take its name needs no end; one written in
    // place is finished with what it holds.
    const bool ending = m_headerWritten && (!m_failed || m_partName.empty());
    if (ending && m_encoder && m_codecOpened) {
        try {
            encodeAndWrite(nullptr); // the encoder's delayed frames
        } catch (const VrRecoverableException &e) {
            // Caught rather than thrown, so the freeing below still runs.
            failure = e.reason();
        }
    }
    av_bsf_free(&m_filter);
    avcodec_free_context(&m_encoder);
    m_codecOpened = false;
    videoStream = nullptr;
    av_frame_free(&codecPictureGlobal);
    av_frame_free(&rgbPicture);
    if (oc) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        const std::string cannotFinish = "Could not finish \"" + m_fileName + "\"";
        if (ending) {
            const int trailer = av_write_trailer(oc);
            if (trailer < 0 && failure.empty())
                failure = cannotFinish + " (" + av_make_error_string(reason, sizeof reason, trailer) + ")";
        }
        if (m_fileOpened && !(fmt->flags & AVFMT_NOFILE)) {
            // A write the muxer did not check (its index, at the trailer)
            // leaves its error on the file.
            const int unwritten = oc->pb ? oc->pb->error : 0;
            const int closed = avio_closep(&oc->pb);
            const int error = unwritten < 0 ? unwritten : closed;
            if (error < 0 && failure.empty())
                failure = cannotFinish + " (" + av_make_error_string(reason, sizeof reason, error) + ")";
        }
        avformat_free_context(oc);
        oc = nullptr;
    }
    if (!m_partName.empty()) {
        // Renamed only when the header went out and neither a cancel nor any step above failed.
        const bool complete = m_headerWritten && !m_failed && failure.empty();
        // On the disk before it takes the name, so that a crash leaves the
        // old file or the new one, never an empty one.
        if (complete && (!onDisk(m_partName) || std::rename(m_partName.c_str(), m_fileName.c_str()) != 0))
            failure = "Could not write \"" + m_fileName + "\" (" + std::strerror(errno) + ")";
        if (!complete || !failure.empty())
            std::remove(m_partName.c_str());
        m_partName.clear();
    }
    m_frameNum = -1;
    m_fileOpened = false;
    m_headerWritten = false;
    sws_freeContext(imgConvertCtx);
    imgConvertCtx = nullptr;
    return failure;
}

} // namespace VideoIO
