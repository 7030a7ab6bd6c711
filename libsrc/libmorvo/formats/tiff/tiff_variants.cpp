// The microscopy sub-formats: how each is recognised, and the hooks through
// which its own header, page description, page reader and tags take part.
#include "tiff_private.h"

#include <cstring>

namespace {

// True only for a classic TIFF, by both libtiff's handle and the parsed directory list, with at
// least one directory, so the callers below can take the first directory.
bool classicWithIfds(const TiffCodecParams *p)
{
    return p && p->tiff && !TIFFIsBigTIFF(p->tiff) && !p->ifds.bigTiff && !p->ifds.ifds.empty();
}

// True as soon as any one of the listed tags is in the first directory; a BigTIFF or a file with
// no directories gives false for every list.
bool firstIfdHasAny(const TiffCodecParams *p, std::initializer_list<uint16_t> tags)
{
    if (!classicWithIfds(p))
        return false;
    for (uint16_t tag : tags)
        if (tiffFirstIfdHasTag(p->ifds, tag))
            return true;
    return false;
}

} // namespace

bool tiffIsStk(const TiffCodecParams *p)
{
    // StkUIC1 alone does not make a stack.
    return firstIfdHasAny(p, {33629, 33630, 33631});
}

// Recognition looks only at the first directory, so a tag that appears only in later directories
// does not count.
bool tiffIsPsia(const TiffCodecParams *p)
{
    return firstIfdHasAny(p, {50434, 50435});
}

bool tiffIsFluoview(const TiffCodecParams *p)
{
    return firstIfdHasAny(p, {34361, 34362, 34386});
}

bool tiffIsLsm(const TiffCodecParams *p)
{
    return firstIfdHasAny(p, {34412});
}

// Runs the sub-format's open-time reading; 0 means success, so a sub-format with no case here
// opens like a plain TIFF.
int tiffVariantSetup(CodecSession *s, TiffCodecParams *p)
{
    switch (p->subFormat) {
    case TiffFormatStk:
        return stkSetup(s, p);
    case TiffFormatPsia:
        return tiffPsiaReadHeader(s, p);
    case TiffFormatFluoview:
        return fluoviewSetup(s, p);
    case TiffFormatLsm:
        return tiffLsmReadHeader(s, p);
    default:
        return 0;
    }
}

bool tiffVariantEndNotice(const TiffCodecParams *p, std::string *text)
{
    // Cleared first so a caller sees empty text whenever false comes back, including for
    // sub-formats that give no notice.
    text->clear();
    switch (p->subFormat) {
    case TiffFormatStk:
        return stkEndNotice(p, text);
    case TiffFormatFluoview:
        return fluoviewEndNotice(p, text);
    case TiffFormatLsm:
        return tiffLsmEndNotice(p, text);
    default:
        return false;
    }
}

void tiffVariantAdjustInfo(CodecSession *s, TiffCodecParams *p)
{
    // The OME adjustment is chosen by tiffIsOmeSubFormat rather than by the switch, and the
    // sub-format's own case still runs after it.
    if (tiffIsOmeSubFormat(p))
        tiffOmeAdjustInfo(p);
    switch (p->subFormat) {
    case TiffFormatPsia:
        tiffPsiaAdjustInfo(p);
        break;
    case TiffFormatFluoview:
        fluoviewInfo(s, p);
        break;
    case TiffFormatLsm:
        tiffLsmAdjustInfo(p);
        break;
    default:
        break;
    }
}

// kTiffDeclined tells the caller to read the page the ordinary way.
int tiffVariantReadPage(CodecSession *s, TiffCodecParams *p, unsigned page)
{
    // OME pages are handled before the switch, and their result is returned whatever it is.
    if (tiffIsOmeSubFormat(p))
        return tiffOmeReadPage(s, p, page);
    switch (p->subFormat) {
    case TiffFormatStk:
        return stkReadPlane(s, p, page, s->target);
    case TiffFormatPsia:
        return tiffPsiaReadPage(s, p, s->target);
    case TiffFormatFluoview:
        // A single-channel Fluoview file is declined, so its pages go through the ordinary reader.
        return p->fluoview.channels > 1 ? fluoviewReadPage(s, p, page, s->target) : kTiffDeclined;
    case TiffFormatLsm:
        return tiffLsmReadClampedPage(s, p, s->target);
    default:
        return kTiffDeclined;
    }
}

int tiffVariantAppendMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    switch (p->subFormat) {
    case TiffFormatStk:
        return stkMetadata(s, p, map);
    case TiffFormatPsia:
        return tiffPsiaAppendMetadata(s, p, map);
    case TiffFormatFluoview:
        return fluoviewMetadata(s, p, map);
    case TiffFormatLsm:
        return tiffLsmAppendMetadata(s, p, map);
    default:
        return kTiffDeclined;
    }
}

int tiffVariantReadMetadata(CodecSession *s, TiffCodecParams *p, int group)
{
    // Only STK answers, and only for its text group or for group -1; every other request is
    // declined.
    if (p->subFormat == TiffFormatStk && (group == TagGroupStkText || group == -1))
        return stkPageDatesTag(s, p, group);
    return kTiffDeclined;
}

int tiffVariantWritePage(CodecSession *s, TiffCodecParams *p)
{
    // Only OME-TIFF writes its pages its own way; every other sub-format declines and the generic
    // writer runs.
    if (p->subFormat == TiffFormatOmeTiff)
        return tiffOmeWritePage(s, p);
    return kTiffDeclined;
}

// ---- shared helpers -----------------------------------------------------------

int tiffReadPrivateTag(CodecSession *s, TiffCodecParams *p, uint16_t tag, const char *name, uint64_t minBytes,
                       std::vector<uint8_t> &bytes, bool *present)
{
    // Cleared first so bytes is empty whenever the tag is absent or a failure is returned.
    bytes.clear();
    const bool has = classicWithIfds(p) && tiffFirstIfdHasTag(p->ifds, tag);
    if (present)
        *present = has;
    if (!has)
        return 0;
    // front() is safe: has is true only after classicWithIfds, which requires at least one
    // directory.
    const TiffIfd &ifd = p->ifds.ifds.front();
    const TiffIfdEntry &e = ifd.entries[size_t(tiffIfdTagIndex(ifd, tag))];
    const unsigned typeSize = tiffTypeSize(e.type);
    // Computed in 64 bits, so type size 8 with count 0x20000000 gives 4 GiB rather than wrapping
    // to 0.
    const uint64_t size = uint64_t(typeSize) * e.count;
    if (typeSize == 0)
        return codecFail(s, "%s (tag %u) has the unknown field type %u", name, tag, e.type);
    if (size < minBytes)
        return codecFail(s, "%s (tag %u) holds %llu bytes; it needs at least %llu", name, tag,
                         static_cast<unsigned long long>(size), static_cast<unsigned long long>(minBytes));
    // Data of four bytes or fewer sits in the entry itself, so only larger data is checked as an
    // offset. The check subtracts so that offset plus size cannot overflow: in a 1000-byte file,
    // offset 990 with 20 bytes fails, since 20 > 10.
    if (size > 4 && (e.value > p->ifds.streamSize || size > p->ifds.streamSize - e.value))
        return codecFail(s, "%s (tag %u) claims %llu bytes at offset %u, past the end of the %llu-byte file", name,
                         tag, static_cast<unsigned long long>(size), e.value,
                         static_cast<unsigned long long>(p->ifds.streamSize));
    uint64_t got = 0;
    unsigned type = 0;
    // Vendor records are read as bytes, whatever type the entry says.
    void *data = tiffReadTagData(s, p->ifds, ifd, tag, &got, &type);
    if (!data)
        return codecFail(s, "%s (tag %u) cannot be read", name, tag);
    tiffSwapByType(p->ifds.swap, type, got, data); // back to the file's bytes
    bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + got);
    codecGlobalFree(data);
    return 0;
}

void tiffSetStackDims(RasterInfo &info, int zSize, int tSize)
{
    info.zSize = unsigned(zSize);
    info.tSize = unsigned(tSize);
    // dimCount 3 covers X, Y and C. Z or T is added only when its size exceeds 1: zSize 5 with
    // tSize 1 gives four axes with Z at index 3, while zSize 1 with tSize 10 puts T there.
    info.dimCount = 3;
    if (zSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisZ;
    if (tSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisT;
}

uint32_t tiffLeU32(const uint8_t *b)
{
    // Byte 0 is the least significant, so bytes 01 02 00 00 give 0x0201 = 513.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

int32_t tiffLe32(const uint8_t *b)
{
    return static_cast<int32_t>(tiffLeU32(b));
}

uint16_t tiffLeU16(const uint8_t *b)
{
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

double tiffLeDouble(const uint8_t *b)
{
    // The eight bytes form a little-endian 64-bit pattern that memcpy copies into the double,
    // taking its bits without a cast between pointer types.
    const uint64_t v = uint64_t(tiffLeU32(b)) | uint64_t(tiffLeU32(b + 4)) << 32;
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// ---- the BitsPerSample view of LSM directories ----------------------------------

void tiffApplyReadPatches(const TiffCodecParams *p, uint64_t position, void *buffer, uint64_t size)
{
    if (!p)
        return;
    auto *out = static_cast<uint8_t *>(buffer);
    // Each patch covers four bytes from its offset, and only those inside [position, position +
    // size) are overwritten. A patch at 100 over a 4-byte read from 98 sets out[2] and out[3], and
    // bytes 102 and 103 fall outside.
    for (const TiffReadPatch &patch : p->readPatches) {
        for (unsigned i = 0; i < 4; ++i) {
            const uint64_t at = patch.offset + i;
            if (at >= position && at - position < size)
                out[at - position] = patch.bytes[i];
        }
    }
}

void tiffPatchBitsPerSample(CodecSession *s, TiffCodecParams *p)
{
    // Cleared first so no patch from an earlier call lingers; a file without the LSM information
    // tag in its first directory ends with none.
    p->readPatches.clear();
    if (p->ifds.bigTiff || p->ifds.ifds.empty() || !tiffFirstIfdHasTag(p->ifds, kTiffLsmInfoTag))
        return;
    const bool swap = p->ifds.swap;
    auto value16 = [swap](const uint8_t *b) {
        // Reads a 16-bit value in the file's byte order: with swap, bytes 00 08 give 8.
        return static_cast<uint16_t>(swap ? (b[0] << 8 | b[1]) : (b[0] | b[1] << 8));
    };
    for (const TiffIfd &ifd : p->ifds.ifds) {
        const int i = tiffIfdTagIndex(ifd, TIFFTAG_BITSPERSAMPLE);
        if (i < 0)
            continue;
        const TiffIfdEntry &e = ifd.entries[size_t(i)];
        // Only a two-value SHORT entry whose two inline values differ is a candidate; equal inline
        // values need no patch.
        if (e.type != TIFF_SHORT || e.count != 2 || value16(e.raw) == value16(e.raw + 2))
            continue;
        // Only when the value field, taken as an offset, leads to two equal
        // sample sizes: otherwise the entry means what it says.
        TiffReadPatch patch;
        // The value field is tried as an offset; if that read fails, this directory is left
        // unpatched.
        if (tiffReadAt(s, p->ifds, e.value, 4, TIFF_UNDEFINED, patch.bytes) != 0)
            continue;
        const uint16_t bits = value16(patch.bytes);
        // A size of 0 or above 64 is refused, as are two sizes that differ.
        if (bits == 0 || bits > 64 || bits != value16(patch.bytes + 2))
            continue;
        // The entry's value field: 2 + 12 x index + 8 bytes into the directory.
        patch.offset = uint64_t(ifd.offset) + 2 + 12 * uint64_t(i) + 8;
        // With the directory at 8 and BitsPerSample at index 3, the patch sits at 8 + 2 + 36 + 8 =
        // 54, so later reads covering bytes 54 to 57 see the two equal sizes.
        p->readPatches.push_back(patch);
    }
}
