/*
 * Reads and writes single-page BMP images through the codec session interface. bmpOpen attaches a
 * BmpPrivate record to the session and, when reading, parses the file header, the info header with
 * any colour masks, and the colour table, filling the RasterInfo that bmpInfo returns. bmpReadPage
 * checks the pixel data against the stream size before allocating the target planes, then seeks to
 * the pixel offset and either decodes RLE8 or RLE4 data or unpacks plain rows, flipping bottom-up
 * files. bmpWritePage writes an uncompressed bottom-up file with a 40-byte info header and, for 8
 * bits or fewer, a colour table.
 */
#include "bmp_codec.h"

#include "codec_support.h"
#include "formats/codec_private.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Values of the info header's compression field that readInfoHeader accepts; any other value
// fails.
enum BmpCompression : uint32_t {
    BmpRgb = 0,
    BmpRle8 = 1,
    BmpRle4 = 2,
    BmpBitFields = 3,
    BmpAlphaBitFields = 6,
};

constexpr unsigned kFileHeaderSize = 14;
constexpr unsigned kCoreHeaderSize = 12;
constexpr unsigned kInfoHeaderSize = 40;
// Size of the largest info header accepted, and so of the buffer it is read into.
constexpr unsigned kLargestHeaderSize = 124;
// Pixels per metre written into new files: 72 dots per inch.
constexpr int32_t kPixelsPerMetre = 2834;
// An RLE file may describe far more pixels than it has bytes, but past this
// ratio (and above a modest floor) the size in its header is not believable.
constexpr uint64_t kRlePixelsPerByte = 256;
// 2^26, or 67,108,864 pixels, always passes the RLE size check whatever the data length.
constexpr uint64_t kRlePixelFloor = uint64_t(1) << 26;

// Filled from byte offsets 0, 2, 6, 8 and 10 of the 14-byte little-endian file header.
struct BmpFileHeader {
    char type[2] = {0, 0};
    uint32_t fileSize = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t pixelOffset = 0;
};

// A 12-byte core header fills only width through bitCount; the other fields stay 0, so compression
// reads as BmpRgb.
struct BmpInfoHeader {
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
};

// One colour component of a 16 or 32-bit pixel.
struct BitField {
    // shift is the position of the mask's lowest set bit and bits the mask's width; a zero mask
    // marks an absent component.
    uint32_t mask = 0;
    unsigned shift = 0;
    unsigned bits = 0;
};

// Per-session state hung on the session's codecData; rows is the absolute height, topDown records
// its sign, and streamSize is read once to bound every header check.
struct BmpPrivate {
    RasterInfo info;
    BmpFileHeader fileHeader;
    BmpInfoHeader infoHeader;
    std::array<BitField, 4> fields{}; // red, green, blue, alpha
    bool useFields = false;
    bool topDown = false;
    unsigned rows = 0;
    uint64_t streamSize = 0;
};

BmpPrivate *privateOf(CodecSession *s)
{
    return s ? static_cast<BmpPrivate *>(s->codecData) : nullptr;
}

// Little-endian decode of two bytes.
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Row bytes rounded up to a multiple of 4: 24 bits at width 5 is 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
uint64_t rowStride(unsigned bits, uint64_t width)
{
    return (bits * width + 31) / 32 * 4;
}

bool makeBitField(uint32_t mask, BitField &field)
{
    field = BitField();
    if (mask == 0)
        return true;
    const unsigned shift = static_cast<unsigned>(std::countr_zero(mask));
    const uint32_t value = mask >> shift;
    // value & (value + 1) is zero only for a run of ones starting at bit 0: mask 0x03E0 gives
    // shift 5, value 0x1F and 5 bits, while 0x0500 gives value 5, and 5 & 6 = 4 rejects it.
    if ((value & (value + 1)) != 0)
        return false; // holes in the mask
    field.mask = mask;
    field.shift = shift;
    field.bits = static_cast<unsigned>(std::popcount(value));
    return true;
}

// The component widened or narrowed to 8 bits. Narrow fields repeat their
// bits downward, so the largest 5-bit value becomes 255, not 248.
uint8_t fieldByte(const BitField &field, uint32_t pixel)
{
    // An absent component reads as 0, so a missing alpha mask gives transparent zero rather than
    // opaque.
    if (field.bits == 0)
        return 0;
    const uint32_t v = (pixel & field.mask) >> field.shift;
    // Wide fields keep their top 8 bits.
    if (field.bits >= 8)
        return static_cast<uint8_t>(v >> (field.bits - 8));
    uint32_t out = 0;
    int position = 8 - static_cast<int>(field.bits);
    // Copies of v go in at shrinking left shifts, and once the shift turns negative the last copy
    // is shifted right instead; for 5 bits and v = 31 that is 31 << 3 = 248, then 31 >> 2 = 7,
    // giving 255.
    for (; position > 0; position -= static_cast<int>(field.bits))
        out |= v << position;
    out |= v >> -position;
    return static_cast<uint8_t>(out);
}

void releasePrivate(CodecSession *s)
{
    codecDeletePrivate<BmpPrivate>(s);
}

// ---- reading the headers ---------------------------------------------------

int readFileHeader(CodecSession *s, BmpPrivate *p)
{
    // Always reads from the start of the stream, whatever its position.
    uint8_t b[kFileHeaderSize];
    if (codecSeek(s, 0, CodecSeekSet) != 0 || !codecReadExact(s, b, sizeof b))
        return codecFail(s, "truncated BMP file header");
    BmpFileHeader &h = p->fileHeader;
    h.type[0] = static_cast<char>(b[0]);
    h.type[1] = static_cast<char>(b[1]);
    // Only the two signature bytes are checked here; the offsets are checked later against the
    // stream size.
    if (h.type[0] != 'B' || h.type[1] != 'M')
        return codecFail(s, "not a BMP file");
    h.fileSize = le32(b + 2);
    h.reserved1 = le16(b + 6);
    h.reserved2 = le16(b + 8);
    h.pixelOffset = le32(b + 10);
    return 0;
}

bool knownHeaderSize(uint32_t size)
{
    // core, info, info with RGB masks, with RGBA masks, OS/2 2.x, V4, V5
    static const uint32_t sizes[] = {kCoreHeaderSize, kInfoHeaderSize, 52, 56, 64, 108, kLargestHeaderSize};
    return std::find(std::begin(sizes), std::end(sizes), size) != std::end(sizes);
}

// Reads the info header and the masks that may follow it. Returns the
// offset of the colour table in `tableStart`.
int readInfoHeader(CodecSession *s, BmpPrivate *p, uint64_t &tableStart)
{
    // Sized for the largest header; the first 4 bytes give the size, and the rest of the header is
    // then read in one call.
    uint8_t b[kLargestHeaderSize] = {};
    if (!codecReadExact(s, b, 4))
        return codecFail(s, "truncated BMP info header");
    BmpInfoHeader &h = p->infoHeader;
    h.headerSize = le32(b);
    if (!knownHeaderSize(h.headerSize))
        return codecFail(s, "unsupported BMP info header size %u", h.headerSize);
    // Refuses a header that would run past the end of the stream before reading it.
    if (kFileHeaderSize + uint64_t(h.headerSize) > p->streamSize || !codecReadExact(s, b + 4, h.headerSize - 4))
        return codecFail(s, "truncated BMP info header");
    std::array<uint32_t, 4> masks{};
    if (h.headerSize == kCoreHeaderSize) {
        // Core headers hold unsigned 16-bit dimensions, so their height is never negative and
        // their rows are always bottom-up.
        h.width = le16(b + 4);
        h.height = le16(b + 6);
        h.planes = le16(b + 8);
        h.bitCount = le16(b + 10);
    } else {
        h.width = static_cast<int32_t>(le32(b + 4));
        h.height = static_cast<int32_t>(le32(b + 8));
        h.planes = le16(b + 12);
        h.bitCount = le16(b + 14);
        h.compression = le32(b + 16);
        h.imageSize = le32(b + 20);
        h.xPixelsPerMetre = static_cast<int32_t>(le32(b + 24));
        h.yPixelsPerMetre = static_cast<int32_t>(le32(b + 28));
        h.coloursUsed = le32(b + 32);
        h.coloursImportant = le32(b + 36);
        // V4 and V5 headers (and the short forms between) carry the masks.
        if (h.headerSize >= 52 && h.headerSize != 64)
            for (unsigned i = 0; i < (h.headerSize >= 56 ? 4u : 3u); ++i)
                masks[i] = le32(b + 40 + 4 * i);
    }
    // The masks of a plain info header, or else the colour table, start right after the info
    // header, at 54 for a 40-byte header.
    tableStart = kFileHeaderSize + uint64_t(h.headerSize);

    if (h.planes != 1)
        return codecFail(s, "unsupported BMP plane count %u", h.planes);
    const unsigned bits = h.bitCount;
    bool supported = false;
    switch (h.compression) {
    case BmpRgb:
        supported = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        break;
    case BmpRle8:
        supported = bits == 8;
        break;
    case BmpRle4:
        supported = bits == 4;
        break;
    case BmpBitFields:
    case BmpAlphaBitFields:
        // Bit fields are refused with a 64-byte header, the one size above 40 whose masks are
        // never read.
        supported = (bits == 16 || bits == 32) && h.headerSize != 64;
        break;
    default:
        break;
    }
    if (!supported)
        return codecFail(s, "unsupported BMP bit count %u with compression %u", bits, h.compression);
    if (h.width <= 0)
        return codecFail(s, "invalid BMP width %d", h.width);
    // INT32_MIN is refused because negating it below would overflow.
    if (h.height == 0 || h.height == INT32_MIN)
        return codecFail(s, "invalid BMP height %d", h.height);
    // A negative height marks rows stored top-down.
    p->topDown = h.height < 0;
    p->rows = static_cast<unsigned>(p->topDown ? -h.height : h.height);

    const bool fields = h.compression == BmpBitFields || h.compression == BmpAlphaBitFields;
    if (fields && h.headerSize == kInfoHeaderSize && p->fileHeader.pixelOffset == tableStart) {
        // Some writers (ImageMagick's BMP3 among them) leave the masks out
        // and start the pixels right after the header: the usual layouts.
        masks = bits == 16 ? std::array<uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                           : std::array<uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
    } else if (fields && h.headerSize == kInfoHeaderSize) {
        // A plain info header is followed by the masks.
        const unsigned count = h.compression == BmpAlphaBitFields ? 4 : 3;
        uint8_t m[16];
        // The masks must lie within the stream; 3 masks take 12 bytes and 4 take 16, which the
        // buffer holds.
        if (tableStart + 4 * count > p->streamSize || !codecReadExact(s, m, 4 * count))
            return codecFail(s, "truncated BMP colour masks");
        for (unsigned i = 0; i < count; ++i)
            masks[i] = le32(m + 4 * i);
        // Any colour table follows the masks.
        tableStart += 4 * count;
    }
    // Plain 16-bit pixels use fixed masks: 0x7C00 gives shift 10 and 5 bits, 0x03E0 shift 5,
    // 0x001F shift 0.
    if (bits == 16 && !fields)
        masks = {0x7C00, 0x03E0, 0x001F, 0};
    // 16-bit pixels always decode through the masks; 24 and 32-bit ones only when the compression
    // says bit fields.
    p->useFields = bits == 16 || fields;
    if (p->useFields) {
        for (unsigned i = 0; i < 4; ++i) {
            // Each mask must be one unbroken run of bits, and the masks of a 16-bit pixel must fit
            // in 16 bits.
            if (!makeBitField(masks[i], p->fields[i]) || (bits == 16 && masks[i] > 0xFFFF))
                return codecFail(s, "invalid BMP colour mask 0x%08x", masks[i]);
        }
        // Alpha may be absent; red, green and blue may not.
        if (!p->fields[0].mask || !p->fields[1].mask || !p->fields[2].mask)
            return codecFail(s, "BMP colour masks without red, green or blue");
    }
    return 0;
}

void describePage(BmpPrivate *p)
{
    const BmpInfoHeader &h = p->infoHeader;
    RasterInfo &info = p->info;
    // Starts from 8-bit grey with one channel; below 8 bits the depth follows the bit count, and
    // above 8 the page becomes RGB or RGBA.
    info = initRasterInfo();
    info.pages = 1;
    info.width = static_cast<unsigned>(h.width);
    info.height = p->rows;
    info.channels = 1;
    info.depth = 8;
    info.imageMode = RasterModeGrey;
    if (h.bitCount < 8) {
        info.depth = h.bitCount;
    } else if (h.bitCount > 8) {
        // Without masks only 32-bit pixels carry alpha, so 24-bit files read as RGB.
        const bool alpha = p->useFields ? p->fields[3].mask != 0 : h.bitCount == 32;
        info.channels = alpha ? 4 : 3;
        info.imageMode = alpha ? RasterModeRgba : RasterModeRgb;
    }
    info.lutCount = 0;
    // A grey ramp fills the whole LUT, entry 128 becoming 0xFF808080; lutCount stays 0 unless a
    // colour table replaces the first entries.
    for (unsigned i = 0; i < kMaxLutEntries; ++i)
        info.lut[i] = 0xFF000000u + i * 0x010101u;
}

int readColourTable(CodecSession *s, BmpPrivate *p, uint64_t tableStart)
{
    const BmpInfoHeader &h = p->infoHeader;
    const uint32_t offset = p->fileHeader.pixelOffset;
    // These offset checks hold for every depth, so later code can subtract pixelOffset from
    // streamSize without wrapping.
    if (offset == 0)
        return codecFail(s, "BMP pixel data offset is 0");
    if (offset < tableStart || offset >= p->streamSize)
        return codecFail(s, "BMP pixel data offset %u outside the file's data", offset);
    // Only 1, 4 and 8-bit pixels use a table.
    if (h.bitCount > 8)
        return 0;
    // The table has room for 256 entries, whatever the header claims.
    uint64_t count = h.coloursUsed ? std::min<uint32_t>(h.coloursUsed, kMaxLutEntries) : (1u << h.bitCount);
    // Core headers store 3-byte entries and the others 4; an 8-bit file with a 40-byte header and
    // pixels at 54 + 64 keeps 16 entries.
    const unsigned entrySize = h.headerSize == kCoreHeaderSize ? 3 : 4;
    // Some writers store fewer entries than the header implies: take what
    // lies before the pixels.
    count = std::min<uint64_t>(count, (offset - tableStart) / entrySize);
    if (count == 0)
        return codecFail(s, "BMP file without a colour table");
    // At most 256 entries of at most 4 bytes, so the read always fits.
    uint8_t table[kMaxLutEntries * 4];
    if (codecSeek(s, static_cast<int64_t>(tableStart), CodecSeekSet) != 0 ||
        !codecReadExact(s, table, count * entrySize))
        return codecFail(s, "truncated BMP colour table");
    RasterInfo &info = p->info;
    info.imageMode = RasterModeIndexed;
    info.lutCount = static_cast<unsigned>(count);
    // Entries are stored blue, green, red, so they are passed in reverse; entries past lutCount
    // keep the grey ramp.
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t *e = table + i * entrySize;
        info.lut[i] = makeOpaqueArgb(e[2], e[1], e[0]);
    }
    return 0;
}

int readHeaders(CodecSession *s, BmpPrivate *p)
{
    // streamSize must be known before the header checks, and describePage must run before
    // readColourTable, which overrides its mode and LUT.
    p->streamSize = codecSize(s);
    uint64_t tableStart = 0;
    if (readFileHeader(s, p) != 0 || readInfoHeader(s, p, tableStart) != 0)
        return 1;
    describePage(p);
    return readColourTable(s, p, tableStart);
}

// ---- reading the pixels ----------------------------------------------------

// Buffered bytes of the pixel data, for the RLE decoders.
class ByteSource {
public:
    // Reads at most `bytes` bytes from the stream, in chunks of up to 64 KiB.
    ByteSource(CodecSession *s, uint64_t bytes) : m_session(s), m_remaining(bytes), m_buffer(64 * 1024) {}

    bool next(uint8_t &byte)
    {
        // Refills only when the buffer is used up, and reports false once the byte budget is spent
        // or a read fails.
        if (m_pos == m_end) {
            const uint64_t n = std::min<uint64_t>(m_buffer.size(), m_remaining);
            if (n == 0 || !codecReadExact(m_session, m_buffer.data(), n))
                return false;
            m_remaining -= n;
            m_pos = 0;
            m_end = static_cast<size_t>(n);
        }
        byte = m_buffer[m_pos++];
        return true;
    }

private:
    CodecSession *m_session;
    uint64_t m_remaining;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
};

// Decodes RLE8 or RLE4 data into plane 0. Runs past the right edge are
// clipped; rows the data skips stay zero.
int decodeRle(CodecSession *s, BmpPrivate *p, uint8_t *plane, uint64_t lineBytes, uint64_t dataBytes)
{
    // x counts pixels in the current row and fileRow counts rows in file order; both may pass the
    // picture, where put stores nothing.
    const bool four = p->infoHeader.compression == BmpRle4;
    const uint64_t width = p->info.width;
    const unsigned rows = p->rows;
    ByteSource in(s, dataBytes);
    uint64_t x = 0;
    uint64_t fileRow = 0;

    auto put = [&](uint8_t value) {
        // x advances even when clipped, so pixels past the edge still use up run length.
        if (x < width && fileRow < rows) {
            const uint64_t y = p->topDown ? fileRow : rows - 1 - fileRow;
            uint8_t *row = plane + y * lineBytes;
            if (four) {
                // Even x takes the high nibble: x = 3 sets the low nibble of byte 1.
                uint8_t &b = row[x / 2];
                b = (x % 2) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                            : static_cast<uint8_t>((b & 0x0F) | (value << 4));
            } else {
                row[x] = value;
            }
        }
        ++x;
    };

    while (fileRow < rows) {
        uint8_t count, value;
        if (!in.next(count) || !in.next(value))
            return codecFail(s, "truncated BMP RLE data");
        // An encoded run repeats value; in RLE4 its two nibbles alternate, so count 5 with 0xAB
        // gives A, B, A, B, A.
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k)
                put(four ? ((k % 2) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        // A zero count starts an escape whose kind is the second byte.
        switch (value) {
        // Progress and the abort check happen once per finished row.
        case 0: // end of line
            x = 0;
            ++fileRow;
            codecProgress(s, std::min<uint64_t>(fileRow, rows), rows, "Reading BMP");
            if (codecReadAborted(s) != 0)
                return 1;
            break;
        case 1: // end of bitmap
            // Ends decoding even when rows remain.
            return 0;
        case 2: { // move right and up
            uint8_t dx, dy;
            if (!in.next(dx) || !in.next(dy))
                return codecFail(s, "truncated BMP RLE data");
            x += dx;
            // Moving fileRow forward moves up the picture in a bottom-up file; rows passed over
            // are not written.
            fileRow += dy;
            break;
        }
        default: { // literal pixels, padded to an even byte count
            // Literal runs use whole bytes padded to an even count: RLE4 with 5 pixels reads 3
            // bytes and one pad byte, RLE8 with 4 pixels reads 4 bytes and no pad.
            const unsigned bytes = four ? (value + 1u) / 2 : value;
            uint8_t literal = 0;
            for (unsigned k = 0; k < value; ++k) {
                // In RLE4 a new byte is read for every even pixel index, and its low nibble serves
                // the odd one after it.
                if ((!four || k % 2 == 0) && !in.next(literal))
                    return codecFail(s, "truncated BMP RLE data");
                put(four ? ((k % 2) ? (literal & 0x0F) : (literal >> 4)) : literal);
            }
            if (bytes % 2 && !in.next(literal))
                return codecFail(s, "truncated BMP RLE data");
            break;
        }
        }
    }
    // Reaching the last row ends decoding without an end-of-bitmap escape.
    return 0;
}

// Spreads one file row of 16, 24 or 32-bit pixels over the planes.
void unpackTrueColourRow(const BmpPrivate *p, const uint8_t *src, RasterPlanes *t, uint64_t y)
{
    const unsigned width = p->info.width;
    const unsigned channels = p->info.channels;
    // Each plane holds width bytes per row, so row y starts at y * width.
    const uint64_t base = y * width;
    auto *r = static_cast<uint8_t *>(t->planes[0]) + base;
    auto *g = static_cast<uint8_t *>(t->planes[1]) + base;
    auto *b = static_cast<uint8_t *>(t->planes[2]) + base;
    auto *a = channels > 3 ? static_cast<uint8_t *>(t->planes[3]) + base : nullptr;
    const unsigned bits = p->infoHeader.bitCount;
    if (p->useFields) {
        for (unsigned x = 0; x < width; ++x) {
            // 16-bit pixels take two bytes each and 32-bit ones four, little-endian.
            const uint32_t v = bits == 16 ? le16(src + 2 * uint64_t(x)) : le32(src + 4 * uint64_t(x));
            r[x] = fieldByte(p->fields[0], v);
            g[x] = fieldByte(p->fields[1], v);
            b[x] = fieldByte(p->fields[2], v);
            if (a)
                a[x] = fieldByte(p->fields[3], v);
        }
        return;
    }
    // 24 and 32-bit pixels are stored blue, green, red, then alpha for 32 bits.
    const unsigned step = bits / 8;
    for (unsigned x = 0; x < width; ++x) {
        const uint8_t *px = src + uint64_t(x) * step;
        r[x] = px[2];
        g[x] = px[1];
        b[x] = px[0];
        if (a)
            a[x] = px[3];
    }
}

int readRows(CodecSession *s, BmpPrivate *p, uint64_t stride)
{
    RasterPlanes *t = s->target;
    const unsigned rows = p->rows;
    const unsigned bits = p->infoHeader.bitCount;
    const uint64_t lineBytes = rasterLineBytes(p->info);
    const uint64_t rowBytes = (uint64_t(bits) * p->info.width + 7) / 8;
    // Cannot wrap: readColourTable refused an offset at or past the stream size.
    const uint64_t dataBytes = p->streamSize - p->fileHeader.pixelOffset;
    std::vector<uint8_t> row(stride);
    for (unsigned n = 0; n < rows; ++n) {
        codecProgress(s, n + 1, rows, "Reading BMP");
        if (codecReadAborted(s) != 0)
            return 1;
        // The last row may lack its padding.
        const uint64_t want = std::min(stride, dataBytes - uint64_t(n) * stride);
        // bmpReadPage checked stride * (rows - 1) + rowBytes against dataBytes, so the subtraction
        // above never wraps; a 24-bit row of width 5 has rowBytes 15 and stride 16, and the last
        // may supply just 15.
        if (want < rowBytes || !codecReadExact(s, row.data(), want))
            return codecFail(s, "truncated BMP pixel data in row %u", n);
        // Bottom-up files start with the bottom row of the page.
        const uint64_t y = p->topDown ? n : rows - 1 - n;
        if (bits <= 8)
            std::memcpy(static_cast<uint8_t *>(t->planes[0]) + y * lineBytes, row.data(), lineBytes);
        else
            unpackTrueColourRow(p, row.data(), t, y);
    }
    return 0;
}

// ---- codec procedures ------------------------------------------------------

int bmpValidate(const uint8_t *magic, unsigned count)
{
    // Returns 0 when the first two bytes are the BMP signature, and -1 otherwise or when fewer
    // bytes are given.
    if (!magic || count < 2)
        return -1;
    return (magic[0] == 'B' && magic[1] == 'M') ? 0 : -1;
}

void bmpClose(CodecSession *session)
{
    if (!session)
        return;
    // The stream is closed before the private state that still describes it is deleted.
    codecClose(session);
    releasePrivate(session);
}

int bmpOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    // Opening an already open session first closes it, dropping the old state.
    if (session->codecData)
        bmpClose(session);
    auto *p = codecNewPrivate<BmpPrivate>(session);
    if (!p)
        return codecFail(session, "out of memory");
    // Attached before the stream opens, so any failure below can release it through bmpClose.
    session->codecData = p;
    session->ioMode = mode;
    int r = codecOpenStream(session, mode);
    // Only reading parses headers; a write session carries no page description until bmpWritePage.
    if (r == 0 && mode == CodecModeRead)
        r = readHeaders(session, p);
    if (r != 0) {
        bmpClose(session);
        return 1;
    }
    return 0;
}

unsigned bmpPageCount(CodecSession *session)
{
    // One page once open, none otherwise.
    return privateOf(session) ? 1 : 0;
}

RasterInfo bmpInfo(CodecSession *session, unsigned /*page*/)
{
    const BmpPrivate *p = privateOf(session);
    // The page argument is ignored; an unopened session gives a default RasterInfo.
    return p ? p->info : initRasterInfo();
}

int bmpReadPage(CodecSession *session, unsigned page)
{
    if (!session || !session->stream)
        return 1;
    BmpPrivate *p = privateOf(session);
    if (!p || session->ioMode != CodecModeRead)
        return codecFail(session, "the BMP file is not open for reading");
    if (!session->target)
        return codecFail(session, "no planes to read into");
    // The message counts pages from 1.
    if (page != 0)
        return codecFail(session, "a BMP file has one page; page %u does not exist", page + 1);
    session->page = page;

    // Check the pixel data against the file before allocating for it.
    const BmpInfoHeader &h = p->infoHeader;
    const uint64_t dataBytes = p->streamSize - p->fileHeader.pixelOffset;
    const uint64_t stride = rowStride(h.bitCount, p->info.width);
    const bool rle = h.compression == BmpRle8 || h.compression == BmpRle4;
    if (rle) {
        const uint64_t pixels = uint64_t(p->info.width) * p->rows;
        // For 1000 bytes of data the limit is max(67,108,864, 256,000), so a 10000 x 10000 page of
        // 100,000,000 pixels is refused.
        if (pixels > std::max(kRlePixelFloor, dataBytes * kRlePixelsPerByte))
            return codecFail(session, "BMP size %ux%u is not believable for %llu bytes of RLE data",
                             p->info.width, p->rows, static_cast<unsigned long long>(dataBytes));
    } else {
        const uint64_t rowBytes = (uint64_t(h.bitCount) * p->info.width + 7) / 8;
        // rows is at least 1, so rows - 1 does not wrap; every row but the last must be present
        // with its padding.
        if (stride * (p->rows - 1) + rowBytes > dataBytes)
            return codecFail(session, "truncated BMP pixel data");
    }
    // Planes partly allocated on failure are freed before the failure is reported.
    if (allocRasterPlanesForInfo(session, &p->info, session->target) != 0) {
        freeRasterPlanes(session->target);
        return codecFail(session, "cannot allocate planes for %ux%u pixels", p->info.width, p->rows);
    }
    // Reading the colour table moved the stream, so the pixel data is found again by its offset.
    if (codecSeek(session, p->fileHeader.pixelOffset, CodecSeekSet) != 0)
        return codecFail(session, "cannot seek to the BMP pixel data");
    if (rle)
        return decodeRle(session, p, static_cast<uint8_t *>(session->target->planes[0]),
                         rasterLineBytes(p->info), dataBytes);
    return readRows(session, p, stride);
}

// ---- writing ---------------------------------------------------------------

int bmpWritePage(CodecSession *session)
{
    if (!session || !session->stream)
        return 1;
    if (!privateOf(session) || session->ioMode != CodecModeWrite)
        return codecFail(session, "the BMP file is not open for writing");
    const RasterPlanes *t = session->target;
    if (!t)
        return codecFail(session, "no planes to write");
    const RasterInfo &info = t->info;
    const unsigned channels = info.channels;
    const unsigned depth = info.depth;
    // What a BMP file can hold: 1, 4 or 8-bit single channels with a colour
    // table, or 8-bit RGB and RGBA.
    const bool layoutOk = (channels == 1 && (depth == 1 || depth == 4 || depth == 8)) ||
                          (depth == 8 && (channels == 3 || channels == 4));
    if (!layoutOk)
        return codecFail(session, "BMP cannot hold %u channel(s) of %u bits", channels, depth);
    // The header stores signed 32-bit dimensions.
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX)
        return codecFail(session, "BMP cannot hold a page of %ux%u pixels", info.width, info.height);
    for (unsigned c = 0; c < channels; ++c)
        if (!t->planes[c])
            return codecFail(session, "plane %u has no pixels", c);

    // Bits per pixel come out as 1, 4, 8, 24 or 32.
    const unsigned bits = channels * depth;
    const bool trueColour = bits > 8;
    // A table has 2, 16 or 256 entries; true colour has none.
    const unsigned colours = trueColour ? 0 : (1u << bits);
    // For 8 bits that is 14 + 40 + 4 * 256 = 1078 bytes before the pixels.
    const uint32_t offset = kFileHeaderSize + kInfoHeaderSize + 4 * colours;
    const uint64_t stride = rowStride(bits, info.width);
    const uint64_t imageBytes = stride * info.height;
    // The file size field is 32 bits.
    if (imageBytes + offset > UINT32_MAX)
        return codecFail(session, "a page of %ux%u pixels is too large for a BMP file", info.width, info.height);

    // Bytes after the signature start at zero, so the reserved fields are written as 0.
    uint8_t head[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
    put32(head + 2, static_cast<uint32_t>(imageBytes + offset));
    put32(head + 10, offset);
    uint8_t *ih = head + kFileHeaderSize;
    put32(ih, kInfoHeaderSize);
    put32(ih + 4, info.width);
    // A positive height marks the rows bottom-up, matching the order in which they are written
    // below.
    put32(ih + 8, info.height);
    put16(ih + 12, 1);
    put16(ih + 14, static_cast<uint16_t>(bits));
    put32(ih + 16, BmpRgb);
    put32(ih + 20, static_cast<uint32_t>(imageBytes));
    put32(ih + 24, kPixelsPerMetre);
    put32(ih + 28, kPixelsPerMetre);
    // Colours used and colours important are both the full table size.
    put32(ih + 32, colours);
    put32(ih + 36, colours);
    if (codecWrite(session, head, 1, sizeof head) != sizeof head)
        return codecFail(session, "cannot write the BMP headers");

    if (!trueColour) {
        std::vector<uint8_t> table(4 * colours);
        // Without a LUT the ramp for 4 bits, where colours is 16, gives 17 for i = 1 and 255 for i
        // = 15; with one, every table entry is taken from info.lut.
        for (unsigned i = 0; i < colours; ++i) {
            // Without a colour table the samples are grey levels spread
            // over the full range, so the top value is white.
            const uint32_t argb =
                info.lutCount ? info.lut[i] : makeOpaqueArgb(i * 255 / (colours - 1), i * 255 / (colours - 1),
                                                             i * 255 / (colours - 1));
            // Each entry is written blue, green, red, and the fourth byte keeps the vector's zero.
            table[4 * i] = static_cast<uint8_t>(argb);
            table[4 * i + 1] = static_cast<uint8_t>(argb >> 8);
            table[4 * i + 2] = static_cast<uint8_t>(argb >> 16);
        }
        if (codecWrite(session, table.data(), 1, table.size()) != table.size())
            return codecFail(session, "cannot write the BMP colour table");
    }

    const uint64_t lineBytes = rasterLineBytes(info);
    std::vector<uint8_t> row(stride);
    for (unsigned n = 0; n < info.height; ++n) {
        // Rows go out from the bottom of the page up.
        const uint64_t y = info.height - 1 - n;
        if (!trueColour) {
            std::memcpy(row.data(), static_cast<const uint8_t *>(t->planes[0]) + y * lineBytes, lineBytes);
        } else {
            const uint64_t base = y * info.width;
            for (unsigned x = 0; x < info.width; ++x) {
                // Pixels are written blue, green, red, then alpha; bytes past width * channels are
                // never written and stay zero as padding.
                uint8_t *px = row.data() + uint64_t(x) * channels;
                px[0] = static_cast<const uint8_t *>(t->planes[2])[base + x];
                px[1] = static_cast<const uint8_t *>(t->planes[1])[base + x];
                px[2] = static_cast<const uint8_t *>(t->planes[0])[base + x];
                if (channels == 4)
                    px[3] = static_cast<const uint8_t *>(t->planes[3])[base + x];
            }
        }
        if (codecWrite(session, row.data(), 1, stride) != stride)
            return codecFail(session, "cannot write BMP row %u", n);
    }
    if (codecFlush(session) != 0)
        return codecFail(session, "cannot flush the BMP file");
    return 0;
}

constexpr CodecFormatEntry kBmpFormats[] = {
    {"BMP", "Windows Bitmap", "bmp", 1, 1, 0, 0, 0, {0, 0, 1, 1, 4, 1, 8, 0}},
};

// magicSize 2 matches the two signature bytes that bmpValidate checks.
const CodecDescriptor kBmpDescriptor{
    .version = "1.0.0",
    .name = "KELVO BMP CODEC",
    .description = "BMP CODEC",
    .magicSize = 2,
    .formats = {1, 1, kBmpFormats},
    .validate = bmpValidate,
    .open = bmpOpen,
    .close = bmpClose,
    .pageCount = bmpPageCount,
    .info = bmpInfo,
    .readPage = bmpReadPage,
    .writePage = bmpWritePage,
};

} // namespace

// The descriptor is a static object, so the pointer stays valid for the whole run of the program.
const CodecDescriptor *bmpGetCodecDescriptor()
{
    return &kBmpDescriptor;
}

uint32_t makeOpaqueArgb(unsigned red, unsigned green, unsigned blue)
{
    // Each component is cut to 8 bits and alpha is 255, so (0x12, 0x34, 0x56) gives 0xFF123456.
    return 0xFF000000u + ((red & 0xFFu) << 16) + ((green & 0xFFu) << 8) + (blue & 0xFFu);
}
