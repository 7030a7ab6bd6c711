// The microscopy sub-formats: how each is recognised, and the hooks through
// which its own header, page description and page reader take part. Until a
// sub-format's reader exists its pages read as plain TIFF directories.
#include "tiff_private.h"

namespace {

bool classicWithIfds(const TiffCodecParams *p)
{
    return p && p->tiff && !TIFFIsBigTIFF(p->tiff) && !p->ifds.bigTiff && !p->ifds.ifds.empty();
}

bool firstIfdHasAny(const TiffCodecParams *p, std::initializer_list<uint16_t> tags)
{
    if (!classicWithIfds(p))
        return false;
    for (uint16_t tag : tags)
        if (tiffFirstIfdHasTag(p->ifds, tag))
            return true;
    return false;
}

// LSM files state strip byte counts past the end of the file; the strips
// end where the file does.
void clampStripsToFile(TiffCodecParams *p)
{
    uint64_t *offsets = nullptr;
    uint64_t *counts = nullptr;
    if (!TIFFGetField(p->tiff, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(p->tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return;
    const uint64_t fileSize = p->ifds.streamSize;
    const uint32_t strips = TIFFNumberOfStrips(p->tiff);
    for (uint32_t i = 0; i < strips; ++i) {
        if (offsets[i] >= fileSize)
            counts[i] = 0;
        else if (counts[i] > fileSize - offsets[i])
            counts[i] = fileSize - offsets[i];
    }
}

} // namespace

bool tiffIsStk(const TiffCodecParams *p)
{
    // StkUIC1 alone does not make a stack.
    return firstIfdHasAny(p, {33629, 33630, 33631});
}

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

void tiffVariantSetup(CodecSession *, TiffCodecParams *p)
{
    if (p->subFormat == TiffFormatLsm) {
        // Every page is followed by its thumbnail directory.
        p->info.pages = (p->directories + 1) / 2;
    }
}

void tiffVariantAdjustInfo(CodecSession *, TiffCodecParams *p)
{
    if (tiffIsOmeSubFormat(p))
        tiffOmeAdjustInfo(p);
    if (p->subFormat == TiffFormatLsm)
        p->info.pages = (p->directories + 1) / 2;
}

int tiffVariantReadPage(CodecSession *s, TiffCodecParams *p, unsigned page)
{
    if (tiffIsOmeSubFormat(p))
        return tiffOmeReadPage(s, p, page);
    return kTiffDeclined;
}

void tiffVariantBeforeRead(CodecSession *, TiffCodecParams *p)
{
    if (p->subFormat == TiffFormatLsm && !TIFFIsTiled(p->tiff))
        clampStripsToFile(p);
}

int tiffVariantWritePage(CodecSession *s, TiffCodecParams *p)
{
    if (p->subFormat == TiffFormatOmeTiff)
        return tiffOmeWritePage(s, p);
    return kTiffDeclined;
}
