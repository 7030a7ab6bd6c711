/*
 * Reads Olympus OIB files as a codec. The open call builds a compound-document reader over the
 * session's own stream and parses two UTF-16 INI texts: the stream map and the main parameter
 * stream. From these it derives the raster description, the pixel sizes and the display channels.
 * The OibCodecParams block hangs off session->codecData; oibOpen creates it, oibClose frees it,
 * and every later entry point reaches it through oibParams and does nothing when it is absent.
 * Page reads go to oibReadPlanes, and metadata comes only as tags built from the parsed
 * parameters.
 */
#include "oib_codec.h"

#include "formats/codec_private.h"
#include "oib_private.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The eight bytes a compound document starts with, the same ones CompoundFileHeader::hasSignature
// compares.
const uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The length of "OibSaveInfo/": what a key of the stream map has before
// the stream's own name.
constexpr size_t kSaveInfoPrefix = 12;

// The compound document over the session's stream, so files and client
// streams (memory) read alike.
class SessionSource : public CompoundFileSource {
public:
    // Keeps only the session pointer, so the session must outlive the CompoundFile that owns this
    // source.
    explicit SessionSource(CodecSession *session) : m_session(session) {}
    bool open() override { return codecOpenStream(m_session, CodecModeRead) == 0; }
    void close() override
    {
        if (m_session->stream)
            codecClose(m_session);
    }
    uint64_t size() override { return codecSize(m_session); }
    // Offsets above INT64_MAX cannot pass as the signed seek argument and read nothing. A failed
    // seek also gives 0, which the compound reader takes as a short read.
    uint64_t readAt(uint64_t offset, void *buffer, uint64_t bytes) override
    {
        if (offset > uint64_t(INT64_MAX) || codecSeek(m_session, int64_t(offset), CodecSeekSet) != 0)
            return 0;
        return codecRead(m_session, buffer, 1, bytes);
    }

private:
    CodecSession *m_session;
};

// A null probe, or one shorter than the eight signature bytes, is refused with -1 before any
// comparison.
int oibValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < sizeof kCompoundSignature)
        return -1;
    return std::memcmp(magic, kCompoundSignature, sizeof kCompoundSignature) == 0 ? 0 : -1;
}

CodecSession *oibAcquire(CodecSession *session)
{
    return initCodecSession(session);
}

// Serves as both release and close in the descriptor. oibOpen also calls it first, so a session
// reopened without closing drops its earlier private block.
void oibClose(CodecSession *session)
{
    codecDeletePrivate<OibCodecParams>(session);
}

// The key of the stream map whose value is `value`, as a stream path in
// the plane storage; empty when there is none.
DString storagePathOfKey(const OibCodecParams *p, const DString &key)
{
    // A key too short to hold the prefix cannot name a stream. Only the length is checked: the
    // first twelve characters are dropped whatever they are, so key "OibSaveInfo/S1" with folder
    // "F" gives "/F/S1".
    if (key.size() < kSaveInfoPrefix)
        return {};
    return "/" + p->thumbFolderName + "/" + key.mid(kSaveInfoPrefix);
}

// The contrast section of channel c's colour table.
DMetadataMap channelLut(OibCodecParams *p, unsigned c)
{
    DMetadataMap lut;
    // The stream map lists the table's file name as a value. Looking that value up gives the key
    // that carries the stream's name. Channel index 0 gives a name ending "_LUT1.lut".
    const DString fileName = p->thumbFolderName + "/" + p->mainName + DString::fromFormat("_LUT%u.lut", c + 1);
    const DString path = storagePathOfKey(p, p->oibInfo.keyOfValue(fileName));
    DString text;
    // A missing or unreadable table leaves the map empty, so every contrast reads as 0 and
    // dominantComponent returns -1.
    if (!path.empty() && oibReadStreamText(*p->storage, path, &text))
        lut.parseIni(text, "=", DString(), "ColorLUTData");
    return lut;
}

// The channel a colour table shows as red (0), green (1) or blue (2): the
// one component strictly above both others; -1 on a tie.
int dominantComponent(const DMetadataMap &lut)
{
    const int v[3] = {lut.getTagInt("Red/Contrast", 0), lut.getTagInt("Green/Contrast", 0),
                      lut.getTagInt("Blue/Contrast", 0)};
    // Example: contrasts 10, 200, 5 give 1 (green). Contrasts 200, 200, 5 give -1, because neither
    // 200 is strictly above the other.
    for (int i = 0; i < 3; ++i)
        if (v[i] > v[(i + 1) % 3] && v[i] > v[(i + 2) % 3])
            return i;
    return -1;
}

unsigned axisSize(const OibAxis &axis)
{
    // Zero or negative counts become 0; callers that need at least one position wrap the result in
    // std::max(..., 1u).
    return axis.maxSize > 0 ? unsigned(axis.maxSize) : 0;
}

void readAxes(OibCodecParams *p)
{
    const DMetadataMap &m = p->mainInfo;
    // All eight axis sections are read. A missing key leaves 0, 0.0 or an empty string.
    for (unsigned i = 0; i < kOibAxes; ++i) {
        const DString s = DString::fromFormat("Axis %u Parameters Common", i);
        OibAxis &a = p->axes[i];
        a.maxSize = m.getTagInt(s + "/MaxSize", 0);
        a.startPosition = m.getTagDouble(s + "/StartPosition", 0.0);
        a.endPosition = m.getTagDouble(s + "/EndPosition", 0.0);
        a.axisCode = m.getTag(s + "/AxisCode");
        a.axisName = m.getTag(s + "/AxisName");
        a.pixUnit = m.getTag(s + "/PixUnit");
        a.unitName = m.getTag(s + "/UnitName");
    }
}

// Extent over samples along x, y, z and t, in micrometres and seconds.
void derivePixelSizes(OibCodecParams *p)
{
    // The four output slots x, y, z and t take axes 0, 1, 3 and 4; the channel axis 2 is skipped.
    static const unsigned axisOf[4] = {0, 1, 3, 4};
    for (unsigned i = 0; i < 4; ++i) {
        const OibAxis &a = p->axes[axisOf[i]];
        // The step is the span over the count, and a zero count gives 0 instead of a division.
        // Example: start 0, end 1000, MaxSize 500 and PixUnit "nm" give 2, which becomes 0.002
        // micrometres.
        double size = a.maxSize != 0 ? std::fabs(a.endPosition - a.startPosition) / a.maxSize : 0.0;
        if (i < 3 && a.pixUnit == "nm")
            size /= 1000.0;
        if (i == 3 && a.pixUnit == "ms")
            size /= 1000.0;
        // Positions that overflow or are NaN give a non-finite step, which is stored as 0 so the
        // tags never carry inf or NaN.
        p->pixelSizes[i] = std::isfinite(size) ? size : 0.0;
    }
}

void deriveChannels(OibCodecParams *p)
{
    // Relies on info.channels, so oibLoadInfo must set it before this call.
    const unsigned channels = p->info.channels;
    p->channelNames.clear();
    // Names stop at the first section without a non-negative physical channel number, and at most
    // 16 are taken. channelNames can therefore be shorter than the channel count.
    for (unsigned k = 1; k <= std::min(channels, 16u); ++k) {
        const DString s = DString::fromFormat("Channel %u Parameters", k);
        if (p->mainInfo.getTagInt(s + "/Physical CH Number", -1) < 0)
            break;
        p->channelNames.push_back(p->mainInfo.getTag(s + "/DyeName"));
    }
    // By default channels 0, 1 and 2 show as red, green and blue where they exist. A one-channel
    // file shows channel 0 as red and leaves the other colours -1.
    p->displayChannels.assign(3, -1);
    for (unsigned j = 0; j < std::min(channels, 3u); ++j)
        p->displayChannels[j] = int(j);
    // Later channels win.
    for (unsigned c = 0; c < channels; ++c) {
        // Reads every channel's colour table from the storage, so the storage, thumbFolderName and
        // mainName must already be set.
        const int component = dominantComponent(channelLut(p, c));
        if (component >= 0)
            p->displayChannels[component] = int(c);
    }
}

int oibLoadInfo(CodecSession *s, OibCodecParams *p)
{
    RasterInfo &info = p->info;
    // Every page is grey, untiled and without colour tables, with one sample plane per channel.
    info.imageMode = RasterModeGrey;
    info.tileWidth = info.tileHeight = 0;
    info.lutCount = 0;

    // The CompoundFile owns a SessionSource over this same session, so the document reads through
    // the session's stream whether that is a file or client memory.
    p->storage = std::make_unique<CompoundFile>(s->fileName ? s->fileName : "", std::make_unique<SessionSource>(s));
    if (!p->storage->open()) {
        static const char *const reasons[] = {"", "cannot be opened", "is not a compound document",
                                              "is a damaged compound document"};
        const int r = p->storage->result();
        // Result codes 1 to 3 choose the message. Any other failing code is reported as damage,
        // and reasons[0] is never used.
        return codecFail(s, "the file %s", reasons[r >= 1 && r <= 3 ? r : 3]);
    }
    DString text;
    if (!oibReadStreamText(*p->storage, "/OibInfo.txt", &text))
        return codecFail(s, "the compound document has no OIB stream map (OibInfo.txt)");
    p->oibInfo.parseIni(text, "=");
    // MainFileName names the parameter stream at the storage root. The map entry keyed by that
    // name holds the file's own name, from which mainName is cut.
    const DString mainFileName = p->oibInfo.getTag("OibSaveInfo/MainFileName");
    p->thumbFolderName = p->oibInfo.getTag("OibSaveInfo/ThumbFolderName");
    p->mainName = p->oibInfo.getTag("OibSaveInfo/" + mainFileName);
    // Drops the last four characters, the extension; a name of four characters or fewer is kept
    // whole.
    if (p->mainName.size() > 4)
        p->mainName.resize(p->mainName.size() - 4);
    if (!oibReadStreamText(*p->storage, "/" + mainFileName, &p->mainText))
        return codecFail(s, "the OIB parameter stream \"%s\" is missing or unreadable", mainFileName.c_str());
    p->mainInfo.parseIni(p->mainText, "=");

    const int axisCount = p->mainInfo.getTagInt("Axis Parameter Common/AxisCount", 0);
    readAxes(p);
    const std::vector<OibAxis> &axes = p->axes;
    const int depthBytes = p->mainInfo.getTagInt("Reference Image Parameter/ImageDepth", 0);
    // ImageDepth counts bytes, so 1 to 8 become 8 to 64 bits. Anything else becomes 0, which
    // oibReadPlanes refuses.
    info.depth = depthBytes > 0 && depthBytes <= 8 ? unsigned(depthBytes) * 8 : 0;
    info.width = axisSize(axes[0]);
    info.height = axisSize(axes[1]);
    info.channels = axisSize(axes[2]);
    // Checked before any per-channel buffer or loop is sized from this count.
    if (info.channels > kMaxRasterChannels)
        return codecFail(s, "the OIB file claims %u channels", info.channels);
    derivePixelSizes(p);

    // One page per plane position along z, t and lambda, among the axes the
    // file counts; an axis without positions is one position, not none.
    uint64_t pages = 1;
    // Axes beyond AxisCount are ignored even when their sections exist. Example: AxisCount 5 with
    // z 10 and t 3 gives 30 pages.
    if (axisCount > 3)
        pages *= std::max(axisSize(axes[3]), 1u);
    if (axisCount > 4)
        pages *= std::max(axisSize(axes[4]), 1u);
    if (axisCount > 6)
        pages *= std::max(axisSize(axes[6]), 1u);
    // Every page has planes of its own in the file: no more than it can hold.
    info.pages = unsigned(std::min<uint64_t>(pages, p->storage->core()->directory.entryCount()));
    info.zSize = std::max(axisSize(axes[3]), 1u);
    info.tSize = std::max(axisSize(axes[4]), 1u);
    // Kept raw rather than clamped: oibPlaneFileName adds a Z, T or L part to a plane name only
    // when its count is above 0.
    p->zCount = axes[3].maxSize;
    p->tCount = axes[4].maxSize;
    p->lambdaCount = axes[6].maxSize;

    info.pixelType = RasterPixelUnsigned;
    info.resUnit = RasterResMicrometre;
    info.xRes = p->pixelSizes[0];
    info.yRes = p->pixelSizes[1];
    // Needs the channel count and the open storage set up above.
    deriveChannels(p);

    if (info.zSize > 1 || info.tSize > 1) {
        // Extra dimensions appear only when z or t varies. If both vary there are 5, with z at
        // index 3 and t at 4; if only one varies there are 4, with that one at index 3.
        info.dimCount = info.zSize > 1 && info.tSize > 1 ? 5 : 4;
        info.dims[3].axis = info.zSize > 1 ? RasterAxisZ : RasterAxisT;
        if (info.dimCount == 5)
            info.dims[4].axis = RasterAxisT;
    }
    return 0;
}

int oibOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    // Frees any earlier private block first, so a reopened session starts from nothing.
    oibClose(session);
    auto *p = codecNewPrivate<OibCodecParams>(session);
    if (!p)
        return codecFail(session, "out of memory");
    // Stored before loading, so the failure path's oibClose finds the block and frees it.
    session->codecData = p;
    if (mode != CodecModeRead)
        return codecFail(session, "OIB files cannot be written");
    // After a failure no params remain, so later calls fail or report nothing.
    if (oibLoadInfo(session, p) != 0) {
        oibClose(session);
        return 1;
    }
    return 0;
}

unsigned oibPageCount(CodecSession *session)
{
    const OibCodecParams *p = oibParams(session);
    return p ? p->info.pages : 0;
}

// Every page has the same description, so the page argument is ignored.
RasterInfo oibInfo(CodecSession *session, unsigned /*page*/)
{
    const OibCodecParams *p = oibParams(session);
    return p ? p->info : initRasterInfo();
}

int oibReadPage(CodecSession *session, unsigned page)
{
    OibCodecParams *p = oibParams(session);
    if (!p)
        return 1;
    // Records the requested page; oibReadPlanes may decode the last page instead when this one is
    // past the end.
    session->page = page;
    return oibReadPlanes(session, p, page);
}

// Metadata was already parsed at open, so this only reports whether the file is open.
int oibReadMetadata(CodecSession *session, unsigned, int, int, int)
{
    return oibParams(session) ? 0 : 1;
}

// The file has no metadata text of its own: its parameters come as tags.
std::string oibMetadataText(CodecSession * /*session*/)
{
    return {};
}

int oibAppendMetadata(CodecSession *session, DMetadataMap *map)
{
    const OibCodecParams *p = oibParams(session);
    if (!p || !map || !p->storage)
        return 1;
    // Resolutions are set for all four axes, even when they are 0. A unit tag is added only where
    // the size is positive: microns for x, y and z, seconds for t.
    static const char *const axisLetters[4] = {"x", "y", "z", "t"};
    for (unsigned i = 0; i < 4; ++i)
        map->setTag(DString("pixel_resolution_") + axisLetters[i], p->pixelSizes[i]);
    for (unsigned i = 0; i < 4; ++i)
        if (p->pixelSizes[i] > 0)
            map->setTag(DString("pixel_resolution_unit_") + axisLetters[i], i < 3 ? "microns" : "seconds");

    DString date = p->mainInfo.getTag("Acquisition Parameters Common/ImageCaputreDate");
    // A value wrapped in single quotes loses them, so "'abc'" becomes "abc". An empty value sets
    // no tag.
    if (date.size() >= 2 && date.front() == '\'' && date.back() == '\'')
        date = date.substring(1, date.size() - 1);
    if (!date.empty())
        map->setTag("date_time", date);

    // Names are numbered from 0, matching the channel indexes in the display tags below.
    for (size_t i = 0; i < p->channelNames.size(); ++i)
        map->setTag(DString::fromFormat("channel_%zu_name", i), p->channelNames[i]);
    if (p->displayChannels.size() >= 3) {
        map->setTag("display_channel_red", p->displayChannels[0]);
        map->setTag("display_channel_green", p->displayChannels[1]);
        map->setTag("display_channel_blue", p->displayChannels[2]);
    }
    // Every other parameter goes under "custom/" with its section/key name, except the Sequential
    // Group and ProfileSaveInfo sections.
    for (const auto &[key, value] : p->mainInfo)
        if (!key.matchesPrefix("Sequential Group") && !key.matchesPrefix("ProfileSaveInfo"))
            map->setTag("custom/" + key, value);
    return 0;
}

// The limits promise one 16-bit sample per pixel, while oibLoadInfo takes the depth from the file
// itself.
constexpr CodecFormatEntry kOibFormats[] = {
    {
        .shortName = "OIB",
        .longName = "Olympus Image Binary",
        .extensions = "oib",
        .canRead = 1,
        .canWrite = 0,
        .canReadMetadata = 1,
        .canWriteMetadata = 0,
        .canWriteMultiPage = 0,
        .limits = {.maxWidth = 0, .maxHeight = 0, .maxPages = 0, .minSamples = 1, .maxSamples = 1,
                   .minBits = 16, .maxBits = 16, .noColourTable = 1},
    },
};

// magicSize matches the eight signature bytes oibValidate needs.
const CodecDescriptor kOibDescriptor{
    .size = sizeof(CodecDescriptor),
    .version = "1.0.5",
    .name = "Olympus Image Binary CODEC",
    .description = "Olympus Image Binary CODEC",
    .magicSize = 8,
    .formats = {.version = 1, .count = 1, .entries = kOibFormats},
    .validate = oibValidate,
    .acquire = oibAcquire,
    .release = oibClose,
    .open = oibOpen,
    .close = oibClose,
    .pageCount = oibPageCount,
    .info = oibInfo,
    .readPage = oibReadPage,
    .writePage = nullptr,
    .readPreview = nullptr,
    .readMetadata = oibReadMetadata,
    .addMetadata = nullptr,
    .metadataText = oibMetadataText,
    .appendMetadata = oibAppendMetadata,
};

} // namespace

const CodecDescriptor *oibGetCodecDescriptor()
{
    return &kOibDescriptor;
}
