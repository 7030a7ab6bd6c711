/*
 * Reads BioRad PIC files and never writes them. Opening goes through codecOpenReader with
 * bioradReadHeader, which checks the 76-byte header and fills BioradCodecPrivate with the page
 * layout, the image size and where the notes start. It then collects the note texts and parses the
 * acquisition date and axis steps from them. readPage seeks to each image's offset and reads it
 * straight into a target plane; two or three images become the channels of one RGB page.
 * readMetadata copies the note texts into the session's tag list, which close frees, and
 * appendMetadata fills a DMetadataMap from the parsed values.
 */
#include "pic_codec.h"

#include "codec_support.h"
#include "dmetadatamap.h"
#include "dstring.h"
#include "formats/reader_common.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The header size is also the offset of the first image, since images follow the header directly.
constexpr unsigned kHeaderSize = 76;
// Each note is a 96-byte record: a little-endian type at byte 10 and up to 80 bytes of text from
// byte 16.
constexpr unsigned kNoteSize = 96;
constexpr unsigned kNoteTextOffset = 16;
constexpr unsigned kNoteTextSize = 80;
// validate needs 56 bytes so that the identifier at bytes 54 and 55 is included.
constexpr unsigned kMagicSize = 56;
// Read little-endian from header byte 54; any other value rejects the file.
constexpr uint16_t kFileId = 12345;
constexpr const char *kProgressText = "Reading BIORAD";

// The note types whose texts are kept: 1 holds the acquisition line
// ("Live ..."), 20 the axis calibration, 21 further settings.
constexpr int kNoteTypes[] = {1, 20, 21};

// bioradReadHeader fills every field at open and nothing changes them afterwards. pixelSize holds
// the x, y and z steps; each noteTexts entry joins all notes of one type, one per line.
struct BioradCodecPrivate {
    RasterInfo info;
    unsigned images = 0;
    uint64_t imageBytes = 0;
    uint64_t firstImageOffset = kHeaderSize;
    uint64_t notesOffset = 0;
    uint32_t notesIndicator = 0;
    DString dateTime;
    double pixelSize[3] = {0, 0, 0};
    DString noteTexts[3]; // types 1, 20 and 21, in that order
};

// Returns null for a null session, so every entry point can test one pointer.
BioradCodecPrivate *privateOf(CodecSession *s)
{
    return s ? static_cast<BioradCodecPrivate *>(s->codecData) : nullptr;
}

// Builds the value byte by byte, so the file's little-endian order is read the same way on any
// host.
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Maps a note type to its index in noteTexts; for example type 20 gives 1, and any unlisted type
// gives -1.
int noteSlot(int type)
{
    for (int i = 0; i < 3; ++i)
        if (kNoteTypes[i] == type)
            return i;
    return -1;
}

// Notes run from the end of the images to the end of the file; a short
// record ends them.
void bioradReadNotes(CodecSession *s, BioradCodecPrivate *p)
{
    // Clears the texts first so that reading the header again does not append the notes a second
    // time.
    for (DString &text : p->noteTexts)
        text.clear();
    // If the seek fails the texts stay empty; notesOffset equal to the file size simply reads no
    // record.
    if (codecSeek(s, static_cast<int64_t>(p->notesOffset), CodecSeekSet) != 0)
        return;
    uint8_t note[kNoteSize];
    // Stops at the first read that cannot fill a whole 96-byte record, so a trailing partial
    // record is ignored.
    while (codecReadExact(s, note, sizeof note)) {
        const char *text = reinterpret_cast<const char *>(note + kNoteTextOffset);
        // The text field need not be null-terminated, so its length is bounded at 80 bytes.
        const size_t length = strnlen(text, kNoteTextSize);
        const int slot = noteSlot(le16(note + 10));
        // Empty texts and other note types are skipped, but the loop goes on to the next record.
        if (length == 0 || slot < 0)
            continue;
        // Several notes of one type build a multi-line text in file order, each ending in a
        // newline.
        p->noteTexts[slot].append(text, length);
        p->noteTexts[slot] += '\n';
    }
}

// "Live Fri Jul 26 13:52:54 2002 ...": a date only when every field scans.
void bioradParseDate(BioradCodecPrivate *p)
{
    // dateTime stays empty unless every step below succeeds.
    p->dateTime.clear();
    const DString &text = p->noteTexts[0];
    if (text.empty())
        return;
    char weekday[16] = {};
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    // The scan starts at the first type-1 note. The widths 15 and 3 leave room for the terminators
    // of weekday[16] and month[4], and a result of 7 means every field was read.
    if (scanCLocale(text.c_str(), "Live %15s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second,
                    &year) != 7)
        return;
    // monthNumber returns 0 for a name it does not know, and then no date is set.
    const int monthNo = monthNumber(month);
    if (monthNo == 0)
        return;
    // If monthNumber maps "Jul" to 7, the example line gives "2002-07-26 13:52:54".
    p->dateTime.sprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, monthNo, day, hour, minute, second);
}

// Lines such as "AXIS_2 001 0.000000e+00 2.500000e-01 microns". The
// values carry over, so an axis without a line takes the step before it.
void bioradParseAxes(BioradCodecPrivate *p)
{
    const DString &text = p->noteTexts[1];
    if (text.empty())
        return;
    // Each axis can appear either as "AXIS_n = code origin step" or as "AXIS_n code origin step";
    // the second form reads the axis name into word.
    struct AxisScan {
        const char *first;
        const char *firstFormat;
        const char *second;
    };
    static const AxisScan axes[] = {
        {"AXIS_2 =", "AXIS_2 = %d %e %e microns ", "AXIS_2 "},
        {"AXIS_3 =", "AXIS_3 = %d %e %e microns ", "AXIS_3 "},
        {"AXIS_4 =", "AXIS_4 = %d %e %e microns ", "AXIS_4 "},
    };
    // These are declared outside the loop, so they carry over between axes. If no axis line is
    // found at all, every step stays 0.
    int code = 0;
    float origin = 0, step = 0;
    for (int i = 0; i < 3; ++i) {
        char word[32];
        // strstr finds the first occurrence anywhere in the type-20 text, not only at the start of
        // a line.
        if (const char *at = std::strstr(text.c_str(), axes[i].first))
            scanCLocale(at, axes[i].firstFormat, &code, &origin, &step);
        else if (const char *at2 = std::strstr(text.c_str(), axes[i].second))
            scanCLocale(at2, "%31s %d %e %e microns ", word, &code, &origin, &step);
        p->pixelSize[i] = std::isfinite(step) ? step : 0; // "nan" and "inf" scan as numbers
    }
    // The unit and x/y resolutions are set only when a type-20 note exists; the z step is kept
    // only in pixelSize.
    p->info.resUnit = RasterResMicrometre;
    p->info.xRes = p->pixelSize[0];
    p->info.yRes = p->pixelSize[1];
}

int bioradReadHeader(CodecSession *s, BioradCodecPrivate *p)
{
    RasterInfo &info = p->info;
    // Starts from a blank grey single-channel description; the fields below override it once the
    // header checks pass.
    info = initRasterInfo();
    info.imageMode = RasterModeGrey;
    info.channels = 1;
    info.lutCount = 0;
    info.tileWidth = info.tileHeight = 0;

    uint8_t h[kHeaderSize];
    if (codecSeek(s, 0, CodecSeekSet) != 0 || !codecReadExact(s, h, sizeof h))
        return codecFail(s, "truncated BioRad PIC header");
    if (le16(h + 54) != kFileId)
        return codecFail(s, "not a BioRad PIC file (file identifier %u)", le16(h + 54));
    const unsigned width = le16(h);
    const unsigned height = le16(h + 2);
    p->images = le16(h + 4);
    // The four bytes are copied in host byte order, without le16-style conversion.
    std::memcpy(&p->notesIndicator, h + 10, 4);
    // A byte-format field of 1 means 8-bit samples; any other value is treated as 16-bit.
    const unsigned depth = le16(h + 14) == 1 ? 8 : 16;
    if (width == 0 || height == 0 || p->images == 0)
        return codecFail(s, "BioRad PIC header without pixels (%ux%u, %u images)", width, height, p->images);
    // For example, 512 x 512 pixels at 16 bits gives 2 * 512 * 512 = 524288 bytes per image.
    p->imageBytes = uint64_t(depth / 8) * height * width;
    p->firstImageOffset = kHeaderSize;
    // Notes follow the last image; three such images put them at 3 * 524288 + 76 = 1572940.
    p->notesOffset = p->imageBytes * p->images + kHeaderSize;
    const uint64_t fileSize = codecSize(s);
    // Only the images must fit in the file; a file that ends right after them is accepted and
    // simply has no notes.
    if (p->notesOffset > fileSize)
        return codecFail(s, "header claims %u images of %ux%u at %u bits (%llu bytes) from a %llu-byte file",
                         p->images, width, height, depth, static_cast<unsigned long long>(p->notesOffset),
                         static_cast<unsigned long long>(fileSize));

    info.width = width;
    info.height = height;
    info.pages = p->images;
    info.depth = depth;
    info.pixelType = RasterPixelUnsigned;
    // Two or three images are read as colour channels of a single page rather than as separate
    // pages.
    if (p->images == 2 || p->images == 3) {
        info.channels = 3;
        info.pages = 1;
        info.imageMode = RasterModeRgb;
    }
    // The notes are parsed only after info is set, because bioradParseAxes writes the resolution
    // into info.
    bioradReadNotes(s, p);
    bioradParseDate(p);
    bioradParseAxes(p);
    // Only files with four or more images get here, since two or three were collapsed to one page
    // above.
    if (info.pages >= 2) {
        info.dimCount = 4;
        info.dims[3].axis = RasterAxisZ;
        info.zSize = info.pages;
    }
    return 0;
}

// Reads image `image` into plane `plane` of the target.
int readImage(CodecSession *s, const BioradCodecPrivate *p, unsigned image, unsigned plane)
{
    // For example, image 2 of 524288-byte images starts at 76 + 2 * 524288 = 1048652.
    const uint64_t offset = p->firstImageOffset + image * p->imageBytes;
    void *target = s->target->planes[plane];
    // The bytes land directly in the plane, so the plane must hold at least imageBytes.
    if (codecSeek(s, static_cast<int64_t>(offset), CodecSeekSet) != 0 || !codecReadExact(s, target, p->imageBytes))
        return codecFail(s, "truncated BioRad PIC image %u", image);
    // File samples are little-endian, so 16-bit data is byte-swapped only on big-endian hosts.
    if (p->info.depth == 16 && hostIsBigEndian())
        swap16Array(target, p->imageBytes / 2);
    return 0;
}

int bioradDecodePage(CodecSession *s, BioradCodecPrivate *p, unsigned page)
{
    // The message counts pages from one, while page itself counts from zero.
    if (page >= p->info.pages)
        return codecFail(s, "page %u does not exist; the file has %u", page + 1, p->info.pages);
    if (!s->target)
        return codecFail(s, "no planes to read into");
    // Planes are allocated for the whole file's layout, which for RGB files means three channels.
    if (allocRasterPlanesForInfo(s, &p->info, s->target) != 0)
        return codecFail(s, "cannot allocate planes for %ux%u pixels", p->info.width, p->info.height);
    // For grey files the page number is the image number; an RGB page reads image 0 into plane 0
    // first.
    if (readImage(s, p, page, 0) != 0)
        return 1;
    codecProgress(s, 0, 10, kProgressText);
    if (p->info.imageMode != RasterModeRgb)
        return 0;
    // Plane 2 of a two-image file stays zero, as allocated.
    for (unsigned image = 1; image < p->images; ++image)
        if (readImage(s, p, image, image) != 0)
            return 1;
    return 0;
}

// ---- codec procedures ------------------------------------------------------

// The identifier alone is two bytes where a BMP file's pixels begin, so
// the byte format (0 or 1; a BMP file's header size there) must fit too.
int bioradValidate(const uint8_t *magic, unsigned count)
{
    // Fewer than 56 bytes cannot contain the identifier at bytes 54 and 55, so the answer is -1.
    if (!magic || count < kMagicSize)
        return -1;
    // The two bytes match kFileId read little-endian, the same test bioradReadHeader makes with
    // le16.
    return magic[54] == 0x39 && magic[55] == 0x30 && le16(magic + 14) <= 1 ? 0 : -1;
}

CodecSession *bioradAcquire(CodecSession *session)
{
    return initCodecSession(session);
}

// The note texts readMetadata put into the session are the codec's.
void freeNoteTags(CodecSession *session)
{
    CodecTagList &tags = session->tags;
    for (uint32_t i = 0; tags.items && i < tags.count; ++i)
        if (tags.items[i].group == TagGroupBioRadNote)
            freeTagItem(&tags.items[i]);
    freeTagList(&tags);
}

void bioradClose(CodecSession *session)
{
    // Only reading sessions carry note copies from readMetadata.
    if (session && session->ioMode == CodecModeRead)
        freeNoteTags(session);
    codecCloseReader<BioradCodecPrivate>(session);
}

int bioradOpen(CodecSession *session, int mode)
{
    return codecOpenReader<BioradCodecPrivate>(session, mode, "BioRad PIC", bioradReadHeader);
}

unsigned bioradPageCount(CodecSession *session)
{
    const BioradCodecPrivate *p = privateOf(session);
    // An RGB file reports one page, however many images it holds.
    return p ? p->info.pages : 0;
}

RasterInfo bioradInfo(CodecSession *session, unsigned /*page*/)
{
    const BioradCodecPrivate *p = privateOf(session);
    // The page is ignored because every page of a file shares one description.
    return p ? p->info : initRasterInfo();
}

int bioradReadPage(CodecSession *session, unsigned page)
{
    if (!session || !session->stream)
        return 1;
    BioradCodecPrivate *p = privateOf(session);
    if (!p)
        return codecFail(session, "the BioRad PIC file is not open");
    // session->page is set even when the page then fails to decode.
    session->page = page;
    return bioradDecodePage(session, p, page);
}

int bioradReadMetadata(CodecSession *session, unsigned /*page*/, int group, int /*id*/, int /*type*/)
{
    // A group of -1 asks for every group; any other group is refused with 1.
    if (!privateOf(session) || (group != TagGroupBioRadNote && group != -1))
        return 1;
    const BioradCodecPrivate *p = privateOf(session);
    for (int i = 0; i < 3; ++i) {
        const DString &text = p->noteTexts[i];
        if (text.empty())
            continue;
        // The copy includes the terminator; the session's tag list owns it until close frees it.
        auto *data = static_cast<char *>(codecGlobalAlloc(text.size() + 1));
        if (!data)
            return 1;
        std::memcpy(data, text.c_str(), text.size() + 1);
        // A copy from an earlier call for the same note type is freed first, so a repeated call
        // does not leak it.
        const int old = tagListIndexOf(&session->tags, TagGroupBioRadNote, kNoteTypes[i]);
        if (old >= 0) {
            codecGlobalFree(session->tags.items[old].data);
            session->tags.items[old].data = nullptr;
        }
        // Stored as tag type 2, with a count that excludes the terminator; if storing fails, the
        // new copy is freed here.
        if (tagListSet(&session->tags, TagGroupBioRadNote, kNoteTypes[i], 2, uint32_t(text.size()), data) != 0) {
            codecGlobalFree(data);
            return 1;
        }
    }
    return 0;
}

std::string bioradMetadataText(CodecSession * /*session*/)
{
    return {};
}

int bioradAppendMetadata(CodecSession *session, DMetadataMap *map)
{
    const BioradCodecPrivate *p = privateOf(session);
    if (!p || !map)
        return 1;
    // All three axes are written, including those with a step of 0.
    static const char *const axes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        // Read as a float: its digits.
        map->insertTag(DString::fromFormat("pixel_resolution_%s", axes[i]), static_cast<float>(p->pixelSize[i]));
        map->insertTag(DString::fromFormat("pixel_resolution_unit_%s", axes[i]), "microns");
    }
    if (!p->dateTime.empty())
        map->insertTag("date_time", p->dateTime);
    // Only non-empty note types appear, each under its type number.
    static const char *const noteKeys[] = {"raw/Note01", "raw/Note20", "raw/Note21"};
    for (int i = 0; i < 3; ++i)
        if (!p->noteTexts[i].empty())
            map->insertTag(noteKeys[i], p->noteTexts[i]);
    map->parseIni(p->noteTexts[1], "=", "custom");
    return 0;
}

// The entry declares the codec read-only, with one sample per pixel, 8 to 16 bits and no colour
// table.
constexpr CodecFormatEntry kBioradFormats[] = {
    {
        .shortName = "BIORAD-PIC",
        .longName = "BioRad PIC file",
        .extensions = "pic",
        .canRead = 1,
        .canWrite = 0,
        .canReadMetadata = 1,
        .canWriteMetadata = 0,
        .canWriteMultiPage = 0,
        .limits = {.maxWidth = 0, .maxHeight = 0, .maxPages = 0, .minSamples = 1, .maxSamples = 1, .minBits = 8,
                   .maxBits = 16, .noColourTable = 1},
    },
};

// release and close both go to bioradClose.
const CodecDescriptor kBioradDescriptor{
    .size = sizeof(CodecDescriptor),
    .version = "1.0.0",
    .name = "KELVO BIORAD PIC CODEC",
    .description = "BIORAD PIC CODEC",
    .magicSize = kMagicSize,
    .formats = {.version = 1, .count = 1, .entries = kBioradFormats},
    .validate = bioradValidate,
    .acquire = bioradAcquire,
    .release = bioradClose,
    .open = bioradOpen,
    .close = bioradClose,
    .pageCount = bioradPageCount,
    .info = bioradInfo,
    .readPage = bioradReadPage,
    .writePage = nullptr,
    .readPreview = nullptr,
    .readMetadata = bioradReadMetadata,
    .addMetadata = nullptr,
    .metadataText = bioradMetadataText,
    .appendMetadata = bioradAppendMetadata,
};

} // namespace

const CodecDescriptor *bioradGetCodecDescriptor()
{
    return &kBioradDescriptor;
}
