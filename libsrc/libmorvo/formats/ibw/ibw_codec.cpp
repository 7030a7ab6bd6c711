/*
 * Reads Igor binary wave files of version 5 as 8-bit grey pages. ibwOpen hands ibwReadHeader to
 * codecOpenReader; it reads the 384 header bytes in the file's byte order, checks the wave type,
 * dimensions and sizes against the file, fills the RasterInfo and loads the note stored after the
 * data and formula. ibwReadPage then seeks to one page's slice of the data, swaps bytes when the
 * file's order differs from the host's, and scales the values to 0..255. The note kept in the
 * private block later supplies a date-time tag and custom tags.
 */
#include "ibw_codec.h"

#include "codec_support.h"
#include "dmetadatamap.h"
#include "dstring.h"
#include "formats/reader_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The data starts right after the two fixed headers, at 64 + 320 = 384 bytes.
constexpr unsigned kFileHeaderSize = 64;
constexpr unsigned kWaveHeaderSize = 320;
constexpr uint64_t kDataOffset = kFileHeaderSize + kWaveHeaderSize;
constexpr const char *kProgressText = "Reading IBW";

// Igor's wave type is a set of flags: one number kind, optionally complex
// (two values per point) and, for integers, unsigned.
enum IbwTypeFlag : unsigned {
    IbwComplex = 0x01,
    IbwFloat32 = 0x02,
    IbwFloat64 = 0x04,
    IbwInt8 = 0x08,
    IbwInt16 = 0x10,
    IbwInt32 = 0x20,
    IbwUnsigned = 0x40,
};

// File-header fields read at offsets 0, 4, 8 and 12; sizes are in bytes.
struct IbwFileHeader {
    int16_t version = 0;
    int32_t waveSize = 0;
    int32_t formulaSize = 0;
    int32_t noteSize = 0;
};

// Fields read by readWaveHeader. A dims entry of 0 marks an unused dimension.
struct IbwWaveHeader {
    uint32_t creationDate = 0;
    uint32_t modificationDate = 0;
    int32_t points = 0;
    uint16_t type = 0;
    int32_t dims[4] = {0, 0, 0, 0};
    double scaleA[4] = {0, 0, 0, 0};
    double scaleB[4] = {0, 0, 0, 0};
    int16_t fullScaleValid = 0;
    double topFullScale = 0;
    double bottomFullScale = 0;
};

// Session state filled by ibwReadHeader and read by page decoding and metadata; the offsets are
// absolute file positions.
struct IbwCodecPrivate {
    RasterInfo info;
    IbwFileHeader fileHeader;
    IbwWaveHeader waveHeader;
    uint64_t dataOffset = kDataOffset;
    // True only when the version field's bytes are 05 00; any other file is read big-endian.
    bool littleEndianFile = true;
    uint64_t dataEnd = 0;
    uint64_t noteOffset = 0;
    uint64_t dataBytes = 0;
    unsigned bytesPerPoint = 0;
    unsigned bytesPerValue = 0; // of one number: half a complex point
    DString note;
};

IbwCodecPrivate *privateOf(CodecSession *s)
{
    return s ? static_cast<IbwCodecPrivate *>(s->codecData) : nullptr;
}

// Numbers in the file's byte order.
class FieldReader {
public:
    FieldReader(const uint8_t *bytes, bool littleEndian) : m_bytes(bytes), m_little(littleEndian) {}

    // Builds a number from width bytes: little-endian puts byte i at bit 8*i, big-endian reverses
    // that, so bytes 05 00 give 5 or 0x0500. The caller keeps offset + width inside the buffer.
    uint64_t unsignedAt(unsigned offset, unsigned width) const
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = 8 * (m_little ? i : width - 1 - i);
            v |= uint64_t(m_bytes[offset + i]) << shift;
        }
        return v;
    }
    uint16_t u16(unsigned offset) const { return static_cast<uint16_t>(unsignedAt(offset, 2)); }
    int16_t i16(unsigned offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(unsigned offset) const { return static_cast<uint32_t>(unsignedAt(offset, 4)); }
    int32_t i32(unsigned offset) const { return static_cast<int32_t>(u32(offset)); }
    // The eight assembled bytes are taken as the bits of a double.
    double f64(unsigned offset) const
    {
        const uint64_t bits = unsignedAt(offset, 8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const uint8_t *m_bytes;
    bool m_little;
};

// Bytes of one number of the wave type; 0 for a type that is not numeric
// (text waves, unknown flags) or names more than one number kind.
unsigned valueBytes(unsigned type)
{
    // Drops the complex and unsigned flags to leave the number kind. For example 0x50 (unsigned
    // int16) gives 2 bytes, while 0x42 (unsigned float32) gives 0. A kind of 0 or two kinds at
    // once, such as 0x06, reaches the default.
    const unsigned kind = type & ~unsigned(IbwComplex | IbwUnsigned);
    const bool integer = kind == IbwInt8 || kind == IbwInt16 || kind == IbwInt32;
    if ((type & IbwUnsigned) && !integer)
        return 0;
    switch (kind) {
    case IbwFloat32: return 4;
    case IbwFloat64: return 8;
    case IbwInt8: return 1;
    case IbwInt16: return 2;
    case IbwInt32: return 4;
    default: return 0;
    }
}

// Offsets are relative to the wave header, which starts at file offset 64.
void readWaveHeader(const FieldReader &w, IbwWaveHeader &h)
{
    h.creationDate = w.u32(4);
    h.modificationDate = w.u32(8);
    h.points = w.i32(12);
    h.type = w.u16(16);
    for (unsigned i = 0; i < 4; ++i) {
        h.dims[i] = w.i32(68 + 4 * i);
        h.scaleA[i] = w.f64(84 + 8 * i);
        h.scaleB[i] = w.f64(116 + 8 * i);
    }
    h.fullScaleValid = w.i16(168);
    h.topFullScale = w.f64(172);
    h.bottomFullScale = w.f64(180);
}

// The note, with every carriage return made a line feed.
int ibwReadNote(CodecSession *s, IbwCodecPrivate *p)
{
    // noteSize was already checked to be non-negative. The string is sized first so the read fills
    // it, and an empty note skips the seek.
    const uint64_t size = uint64_t(p->fileHeader.noteSize);
    p->note = DString(std::string(size, '\0'));
    if (size && (codecSeek(s, static_cast<int64_t>(p->noteOffset), CodecSeekSet) != 0 ||
                 !codecReadExact(s, p->note.data(), size)))
        return codecFail(s, "truncated IBW note");
    std::replace(p->note.begin(), p->note.end(), '\r', '\n');
    return 0;
}

int ibwReadHeader(CodecSession *s, IbwCodecPrivate *p)
{
    p->info = initRasterInfo();
    uint8_t bytes[kDataOffset];
    if (codecSeek(s, 0, CodecSeekSet) != 0 || !codecReadExact(s, bytes, sizeof bytes))
        return codecFail(s, "truncated IBW headers");
    // A big-endian version 5 reads as 0x0500 here only if the check is wrong, so the order is
    // settled before any field is decoded.
    p->littleEndianFile = bytes[0] == 0x05 && bytes[1] == 0x00;
    const FieldReader f(bytes, p->littleEndianFile);
    IbwFileHeader &fh = p->fileHeader;
    fh.version = f.i16(0);
    if (fh.version != 5)
        return codecFail(s, "not an IBW file of version 5 (version %d)", fh.version);
    fh.waveSize = f.i32(4);
    fh.formulaSize = f.i32(8);
    fh.noteSize = f.i32(12);
    IbwWaveHeader &wh = p->waveHeader;
    readWaveHeader(FieldReader(bytes + kFileHeaderSize, p->littleEndianFile), wh);

    p->bytesPerValue = valueBytes(wh.type);
    if (p->bytesPerValue == 0)
        return codecFail(s, "IBW wave type 0x%x is not a numeric wave", wh.type);
    // A complex point holds two numbers, so complex float32 takes 8 bytes.
    p->bytesPerPoint = p->bytesPerValue * ((wh.type & IbwComplex) ? 2 : 1);
    if (wh.points <= 0 || fh.formulaSize < 0 || fh.noteSize < 0)
        return codecFail(s, "IBW header with %d points, formula size %d and note size %d", wh.points,
                         fh.formulaSize, fh.noteSize);
    // Unused dimensions are 0; a wave with a later one has all before it.
    uint64_t sizes[4];
    // Each factor is at most 2^31 and the product is at most the point count before it is
    // multiplied, so it fits in 64 bits.
    uint64_t product = 1; // stays within the point count, so never wraps
    for (unsigned i = 0; i < 4; ++i) {
        if (wh.dims[i] < 0 || (i > 0 && wh.dims[i] > 0 && wh.dims[i - 1] == 0))
            return codecFail(s, "IBW dimension sizes %d x %d x %d x %d are not valid", wh.dims[0], wh.dims[1],
                             wh.dims[2], wh.dims[3]);
        sizes[i] = wh.dims[i] > 0 ? uint64_t(wh.dims[i]) : 1;
        product *= sizes[i];
        // Once the product passes the point count the equality check below must fail, so the loop
        // stops early.
        if (product > uint64_t(wh.points))
            break;
    }
    const uint64_t pages = sizes[2] * sizes[3];
    // For example, dims 100, 50, 3, 0 with 15000 points give a 100 x 50 image of 3 pages. A zero
    // first dimension is rejected.
    if (wh.dims[0] == 0 || product != uint64_t(wh.points))
        return codecFail(s, "IBW dimension sizes %d x %d x %d x %d do not make %d points", wh.dims[0], wh.dims[1],
                         wh.dims[2], wh.dims[3], wh.points);

    p->dataOffset = kDataOffset;
    p->dataBytes = uint64_t(wh.points) * p->bytesPerPoint;
    p->dataEnd = kDataOffset + p->dataBytes;
    // Layout after the headers: data, then formula, then note. The note's end must lie within the
    // file.
    p->noteOffset = p->dataEnd + uint64_t(fh.formulaSize);
    const uint64_t fileSize = codecSize(s);
    if (p->noteOffset + uint64_t(fh.noteSize) > fileSize)
        return codecFail(s, "header claims %llu data bytes, a %d-byte formula and a %d-byte note from a %llu-byte file",
                         static_cast<unsigned long long>(p->dataBytes), fh.formulaSize, fh.noteSize,
                         static_cast<unsigned long long>(fileSize));

    RasterInfo &info = p->info;
    info.width = static_cast<unsigned>(sizes[0]);
    info.height = static_cast<unsigned>(sizes[1]);
    info.pages = static_cast<unsigned>(pages);
    info.channels = 1;
    info.imageMode = RasterModeGrey;
    // Every numeric type becomes one 8-bit grey channel; convertPoints does the scaling.
    info.depth = 8;
    info.pixelType = RasterPixelUnsigned;
    info.lutCount = 0;
    return ibwReadNote(s, p);
}

// Scales the values over their own range to 0..255, as (v - min) / step
// with step = (max - min) / 256 (256 for a constant wave). Values that are
// not numbers become 0; infinities the ends of the range.
template <typename T>
void scaleToBytes(const uint8_t *values, uint64_t count, unsigned stride, uint8_t *out)
{
    // Reads the first number of each point, stride bytes apart. The memcpy allows unaligned data.
    auto at = [&](uint64_t i) {
        T v;
        std::memcpy(&v, values + i * stride, sizeof v);
        return double(v);
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (uint64_t i = 0; i < count; ++i) {
        const double v = at(i);
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // Halves, so that the span of any two doubles stays finite.
    const double halfSpan = high > low ? high / 2 - low / 2 : 128;
    const double halfStep = halfSpan / 256;
    for (uint64_t i = 0; i < count; ++i) {
        const double v = at(i);
        double q = std::isnan(v) ? 0 : (v / 2 - low / 2) / halfStep;
        // Also catches NaN from an infinity minus an infinity, and the negative results from
        // -infinity.
        if (!(q >= 0))
            q = 0;
        out[i] = q >= 255 ? 255 : static_cast<uint8_t>(q);
    }
}

void convertPoints(const IbwCodecPrivate *p, const uint8_t *values, uint64_t count, uint8_t *out)
{
    const unsigned type = p->waveHeader.type;
    const unsigned stride = p->bytesPerPoint;
    const bool isUnsigned = type & IbwUnsigned;
    // The number kind picks the element type, and the unsigned flag picks its signedness.
    switch (type & ~unsigned(IbwComplex | IbwUnsigned)) {
    case IbwFloat32: return scaleToBytes<float>(values, count, stride, out);
    case IbwFloat64: return scaleToBytes<double>(values, count, stride, out);
    case IbwInt16:
        return isUnsigned ? scaleToBytes<uint16_t>(values, count, stride, out)
                          : scaleToBytes<int16_t>(values, count, stride, out);
    case IbwInt32:
        return isUnsigned ? scaleToBytes<uint32_t>(values, count, stride, out)
                          : scaleToBytes<int32_t>(values, count, stride, out);
    // Only int8 is left here. Unsigned bytes are already 0..255 and are copied as they are, while
    // signed bytes are scaled.
    default:
        if (isUnsigned)
            std::memcpy(out, values, count); // already 8-bit grey
        else
            scaleToBytes<int8_t>(values, count, stride, out);
    }
}

int ibwDecodePage(CodecSession *s, IbwCodecPrivate *p, unsigned page)
{
    if (p->info.pages == 0)
        return codecFail(s, "the wave has no pages");
    // A page past the last reads the last.
    page = std::min(page, p->info.pages - 1);
    // Complex waves open and report their geometry, but their pages fail here.
    if (p->waveHeader.type & IbwComplex)
        return codecFail(s, "complex IBW waves are not read");
    if (!s->target)
        return codecFail(s, "no planes to read into");
    // Planes follow p->info, which is one 8-bit grey plane of width x height.
    if (allocRasterPlanesForInfo(s, &p->info, s->target) != 0)
        return codecFail(s, "cannot allocate planes for %ux%u pixels", p->info.width, p->info.height);
    const uint64_t points = uint64_t(p->info.width) * p->info.height;
    const uint64_t imageBytes = points * p->bytesPerPoint;
    codecProgress(s, 0, 10, kProgressText);
    std::vector<uint8_t> buffer(imageBytes);
    // Pages are consecutive slabs. For example, page 2 of a 100 x 50 float32 wave starts at 384 +
    // 2 * 20000 = 40384.
    if (codecSeek(s, static_cast<int64_t>(p->dataOffset + page * imageBytes), CodecSeekSet) != 0 ||
        !codecReadExact(s, buffer.data(), imageBytes))
        return codecFail(s, "truncated IBW data of page %u", page + 1);
    // Only multi-byte numbers are swapped. With complex waves rejected, there is one number per
    // point.
    if (p->littleEndianFile == hostIsBigEndian()) {
        switch (p->bytesPerValue) {
        case 2: swap16Array(buffer.data(), points); break;
        case 4: swap32Array(buffer.data(), points); break;
        case 8: swap64Array(buffer.data(), points); break;
        default: break;
        }
    }
    convertPoints(p, buffer.data(), points, static_cast<uint8_t *>(s->target->planes[0]));
    return 0;
}

// ---- codec procedures ------------------------------------------------------

int ibwValidate(const uint8_t *magic, unsigned count)
{
    // Checks the first two magic bytes for version 5 in either byte order.
    if (!magic || count < 2)
        return -1;
    return (magic[0] == 0x05 && magic[1] == 0x00) || (magic[0] == 0x00 && magic[1] == 0x05) ? 0 : -1;
}

CodecSession *ibwAcquire(CodecSession *session)
{
    return initCodecSession(session);
}

// Serves as both the release and the close procedure.
void ibwClose(CodecSession *session)
{
    codecCloseReader<IbwCodecPrivate>(session);
}

int ibwOpen(CodecSession *session, int mode)
{
    return codecOpenReader<IbwCodecPrivate>(session, mode, "IBW", ibwReadHeader);
}

unsigned ibwPageCount(CodecSession *session)
{
    const IbwCodecPrivate *p = privateOf(session);
    return p ? p->info.pages : 0;
}

// Every page shares one geometry, so the page number is ignored.
RasterInfo ibwInfo(CodecSession *session, unsigned /*page*/)
{
    const IbwCodecPrivate *p = privateOf(session);
    return p ? p->info : initRasterInfo();
}

int ibwReadPage(CodecSession *session, unsigned page)
{
    if (!session || !session->stream)
        return 1;
    IbwCodecPrivate *p = privateOf(session);
    if (!p)
        return codecFail(session, "the IBW file is not open");
    // Records the page as asked. ibwDecodePage clamps it only for the read.
    session->page = page;
    return ibwDecodePage(session, p, page);
}

// The wave note is offered as tags, not as raw items.
int ibwReadMetadata(CodecSession *session, unsigned, int, int, int)
{
    return privateOf(session) ? 0 : 1;
}

std::string ibwMetadataText(CodecSession * /*session*/)
{
    return {};
}

// Notes hold lines such as "Date: Fri, Jul 26, 2002" and "Time: 13:52:54".
int ibwAppendMetadata(CodecSession *session, DMetadataMap *map)
{
    const IbwCodecPrivate *p = privateOf(session);
    if (!p || !map)
        return 1;
    // Anything the note lacks stays 0, so the tag still has every field. For example, "Date: Fri,
    // Jul 26, 2002" sets day 26 and year 2002, and the month comes from monthNumber("Jul").
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    const char *text = p->note.c_str();
    if (const char *date = std::strstr(text, "Date: ")) {
        char weekday[4] = {};
        char monthName[4] = {};
        scanCLocale(date, "Date: %3s, %3s %d, %d", weekday, monthName, &day, &year);
        month = monthNumber(monthName);
    }
    if (const char *time = std::strstr(text, "Time: "))
        scanCLocale(time, "Time: %d:%d:%d", &hour, &minute, &second);
    map->insertTag("date_time",
                   DString::fromFormat("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day, hour, minute, second));
    // The whole note is also given to parseIni, with ':' as the separator, under "custom".
    map->parseIni(p->note, ":", "custom");
    return 0;
}

constexpr CodecFormatEntry kIbwFormats[] = {
    {
        .shortName = "IBW",
        .longName = "Igor binary file format v5",
        .extensions = "ibw",
        .canRead = 1,
        .canWrite = 0,
        .canReadMetadata = 1,
        .canWriteMetadata = 0,
        .canWriteMultiPage = 0,
        .limits = {.maxWidth = 0, .maxHeight = 0, .maxPages = 0, .minSamples = 1, .maxSamples = 0, .minBits = 0,
                   .maxBits = 0, .noColourTable = 1},
    },
};

// Writing and previews are left null. ibwValidate looks only at the first two of the 12 magic
// bytes.
const CodecDescriptor kIbwDescriptor{
    .size = sizeof(CodecDescriptor),
    .version = "1.0.0",
    .name = "IBW CODEC",
    .description = "IBW CODEC",
    .magicSize = 12,
    .formats = {.version = 1, .count = 1, .entries = kIbwFormats},
    .validate = ibwValidate,
    .acquire = ibwAcquire,
    .release = ibwClose,
    .open = ibwOpen,
    .close = ibwClose,
    .pageCount = ibwPageCount,
    .info = ibwInfo,
    .readPage = ibwReadPage,
    .writePage = nullptr,
    .readPreview = nullptr,
    .readMetadata = ibwReadMetadata,
    .addMetadata = nullptr,
    .metadataText = ibwMetadataText,
    .appendMetadata = ibwAppendMetadata,
};

} // namespace

const CodecDescriptor *ibwGetCodecDescriptor()
{
    return &kIbwDescriptor;
}
