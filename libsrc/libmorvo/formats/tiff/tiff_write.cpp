// Writing: one directory per page, in the host's byte order.
#include "tiff_private.h"

#include "dstring.h"
#include "formats/codec_private.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Label passed with each progress report while rows are written.
const char kWritingText[] = "Writing TIFF";
// Not const because libtiff's TIFFFieldInfo takes the field name as a non-const char pointer; it
// names tags registered on the fly.
char kUnknownTagName[] = "Unknown";

// Palette only for an indexed single-channel image of at most 8 bits that has a lookup table; two
// channels, for instance, give grey with one extra sample.
uint16_t photometricFor(const RasterInfo &info)
{
    if (info.imageMode == RasterModeIndexed && info.lutCount > 0 && info.channels == 1 && info.depth <= 8)
        return PHOTOMETRIC_PALETTE;
    // RGB needs three samples; fewer are grey with extra samples.
    if (info.channels >= 3)
        return PHOTOMETRIC_RGB;
    return PHOTOMETRIC_MINISBLACK;
}

// Pixels per unit for TIFF from the library's unit codes; the pixel sizes
// in millimetres, micrometres and nanometres become pixels per centimetre.
bool resolutionFor(const RasterInfo &info, uint16_t &unit, double &x, double &y)
{
    // For the metric units xRes and yRes are pixel sizes, while for inches and centimetres they
    // are already pixels per unit.
    double perCm = 0.0;
    switch (info.resUnit) {
    case RasterResInch:
    case RasterResCentimetre:
        unit = static_cast<uint16_t>(info.resUnit);
        x = info.xRes;
        y = info.yRes;
        // Zero, negative, NaN or infinite values are refused so the caller falls back.
        return x > 0.0 && y > 0.0 && std::isfinite(x) && std::isfinite(y);
    case RasterResMillimetre:
        perCm = 10.0;
        break;
    case RasterResMicrometre:
        perCm = 1e4;
        break;
    case RasterResNanometre:
        perCm = 1e7;
        break;
    default:
        return false;
    }
    // Written as negated comparisons so NaN is refused along with zero and negatives.
    if (!(info.xRes > 0.0) || !(info.yRes > 0.0))
        return false;
    unit = RESUNIT_CENTIMETER;
    // A pixel size of 0.5 micrometres gives 1e4 / 0.5 = 20000 pixels per centimetre.
    x = perCm / info.xRes;
    y = perCm / info.yRes;
    return std::isfinite(x) && std::isfinite(y);
}

bool writeColorMap(TIFF *tiff, const RasterInfo &info)
{
    // One entry per possible value, 2^depth per channel: depth 8 gives 256, and entries past
    // lutCount or kMaxLutEntries stay 0.
    const size_t n = size_t(1) << info.depth;
    std::vector<uint16_t> red(n), green(n), blue(n);
    for (size_t i = 0; i < n && i < info.lutCount && i < kMaxLutEntries; ++i) {
        const uint32_t e = info.lut[i];
        // Each packed entry holds red, green and blue in bits 16-23, 8-15 and 0-7; multiplying by
        // 256 widens 8 bits to 16, so 0xFF becomes 65280.
        red[i] = static_cast<uint16_t>(((e >> 16) & 0xFF) * 256);
        green[i] = static_cast<uint16_t>(((e >> 8) & 0xFF) * 256);
        blue[i] = static_cast<uint16_t>((e & 0xFF) * 256);
    }
    return TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()) == 1;
}

bool writeExtraSamples(TIFF *tiff, const RasterInfo &info, uint16_t photometric)
{
    // Samples beyond the colour ones are declared extra. Four RGB channels give one extra, marked
    // unassociated alpha when the mode is RGBA, and two grey channels give one unspecified.
    const unsigned colour = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (info.channels <= colour)
        return true;
    std::vector<uint16_t> extra(info.channels - colour, EXTRASAMPLE_UNSPECIFIED);
    if (info.imageMode == RasterModeRgba && photometric == PHOTOMETRIC_RGB)
        extra[0] = EXTRASAMPLE_UNASSALPHA;
    return TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data()) == 1;
}

// Tags that describe the layout of the data are the writer's own; offsets
// into another file would point nowhere here.
bool settableTag(uint32_t tag)
{
    // The listed tags are always accepted; beyond them only tags numbered above 532 pass, except
    // the EXIF and GPS directory tags and 330.
    static const uint16_t texts[] = {269, 270, 271, 272, 285, 305, 306, 315, 316, 33432};
    for (uint16_t t : texts)
        if (tag == t)
            return true;
    return tag > 532 && tag != TIFFTAG_EXIFIFD && tag != TIFFTAG_GPSIFD && tag != 330;
}

// Sets one group-0 tag with the argument form its field description wants.
bool setSessionTag(TIFF *tiff, const CodecTagItem &item)
{
    const uint32_t tag = static_cast<uint32_t>(item.id);
    const unsigned typeSize = tiffTypeSize(static_cast<unsigned>(item.type));
    if (!settableTag(tag) || !item.data || item.count == 0 || typeSize == 0)
        return false;
    const TIFFField *field = TIFFFindField(tiff, tag, TIFF_ANY);
    // A tag libtiff does not know is registered as a custom field of variable count with the
    // item's type, so that it can then be set.
    if (!field) {
        const TIFFFieldInfo info = {tag,          TIFF_VARIABLE2, TIFF_VARIABLE2, static_cast<TIFFDataType>(item.type),
                                    FIELD_CUSTOM, 1,              1,              kUnknownTagName};
        if (TIFFMergeFieldInfo(tiff, &info, 1) != 0 || !(field = TIFFFindField(tiff, tag, TIFF_ANY)))
            return false;
    }
    // The data must hold values of the field's own width.
    if (static_cast<unsigned>(TIFFDataWidth(TIFFFieldDataType(field))) != typeSize)
        return false;
    // For counted fields libtiff's varargs take the count first: a 32-bit count for
    // TIFF_VARIABLE2, otherwise a 16-bit one, hence the 65535 limit.
    if (TIFFFieldPassCount(field)) {
        if (TIFFFieldReadCount(field) == TIFF_VARIABLE2)
            return TIFFSetField(tiff, tag, item.count, item.data) == 1;
        if (item.count > 65535)
            return false;
        return TIFFSetField(tiff, tag, static_cast<int>(item.count), item.data) == 1;
    }
    if (TIFFFieldDataType(field) == TIFF_ASCII) {
        // The bytes are copied by count and then cut at the first NUL, so text with no terminator
        // stays bounded and an embedded NUL ends it.
        std::string text(static_cast<const char *>(item.data), item.count);
        text.resize(std::strlen(text.c_str()));
        return TIFFSetField(tiff, tag, text.c_str()) == 1;
    }
    // Any other field is set only as a single scalar.
    if (TIFFFieldReadCount(field) != 1 || item.count != 1)
        return false;
    switch (TIFFFieldDataType(field)) {
    case TIFF_SHORT:
        // SHORT and FLOAT are passed promoted to int and double, as varargs deliver them to
        // libtiff.
        return TIFFSetField(tiff, tag, int(*static_cast<const uint16_t *>(item.data))) == 1;
    case TIFF_LONG:
        return TIFFSetField(tiff, tag, *static_cast<const uint32_t *>(item.data)) == 1;
    case TIFF_DOUBLE:
        return TIFFSetField(tiff, tag, *static_cast<const double *>(item.data)) == 1;
    case TIFF_FLOAT:
        return TIFFSetField(tiff, tag, double(*static_cast<const float *>(item.data))) == 1;
    default:
        return false;
    }
}

int writeSessionTags(CodecSession *s, TiffCodecParams *p)
{
    if (!s->tags.items || s->tags.count == 0 || !s->target)
        return 1;
    for (uint32_t i = 0; i < s->tags.count; ++i) {
        const CodecTagItem &item = s->tags.items[i];
        // Only TIFF-group items are written; a failure is reported through codecFail, but the loop
        // goes on and the function still returns 0.
        if (item.group == TagGroupTiff && !setSessionTag(p->tiff, item))
            codecFail(s, "tag %d cannot be written", item.id);
    }
    return 0;
}

int writePixels(CodecSession *s, TIFF *tiff, const RasterPlanes *planes, bool contiguous)
{
    const RasterInfo &info = planes->info;
    const uint64_t lineBytes = rasterLineBytes(info);
    const unsigned w = info.width, h = info.height, channels = info.channels;
    // libtiff may change the row it is given (predictors), so rows go
    // through a buffer of ours and the planes stay as they are.
    std::vector<uint8_t> row;
    try {
        // The interleaved row uses one byte per sample, because the contiguous layout is chosen
        // only for 8-bit data; otherwise the row holds one plane's line.
        row.resize(contiguous ? uint64_t(w) * channels : lineBytes);
    } catch (const std::bad_alloc &) {
        return codecFail(s, "no memory for a row of the page");
    }
    if (contiguous) {
        for (unsigned y = 0; y < h; ++y) {
            codecProgress(s, y, h, kWritingText);
            if (codecAbortRequested(s))
                return codecFail(s, "writing stopped at the caller's request");
            for (unsigned c = 0; c < channels; ++c) {
                // Plane c's row y starts at y x w, one byte per pixel. Sample x goes to x x
                // channels + c, so with three channels, x 2 and c 1 land at index 7.
                const auto *src = static_cast<const uint8_t *>(planes->planes[c]) + uint64_t(y) * w;
                for (unsigned x = 0; x < w; ++x)
                    row[uint64_t(x) * channels + c] = src[x];
            }
            if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0)
                return codecFail(s, "row %u cannot be written", y);
        }
        return 0;
    }
    for (unsigned c = 0; c < channels; ++c) {
        const auto *plane = static_cast<const uint8_t *>(planes->planes[c]);
        for (unsigned y = 0; y < h; ++y) {
            // Progress counts rows across all channels, so one run of the bar covers the whole
            // page.
            codecProgress(s, uint64_t(c) * h + y, uint64_t(channels) * h, kWritingText);
            if (codecAbortRequested(s))
                return codecFail(s, "writing stopped at the caller's request");
            std::memcpy(row.data(), plane + y * lineBytes, lineBytes);
            if (TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(c)) < 0)
                return codecFail(s, "row %u of channel %u cannot be written", y, c);
        }
    }
    return 0;
}

} // namespace

char kTiffSoftware[] = "KELVO TIFF WRAPPER <https://varnholt.example/quillary>";

uint16_t tiffSampleFormatFor(const RasterInfo &info)
{
    // Signed pixels become INT, float becomes IEEEFP, and anything else is unsigned.
    return info.pixelType == RasterPixelSigned  ? SAMPLEFORMAT_INT
           : info.pixelType == RasterPixelFloat ? SAMPLEFORMAT_IEEEFP
                                                : SAMPLEFORMAT_UINT;
}

uint16_t tiffCompressionFor(const CodecSession *s, const RasterInfo &info)
{
    const int asked = s->compression ? s->compression : COMPRESSION_NONE;
    switch (info.depth) {
    case 1:
        // Group 4 fax only for 1-bit single-channel pages. Fax asked for an 8-bit page, or LZW for
        // a 1-bit one, gives no compression, and depths outside the listed ones are always
        // uncompressed.
        return asked == COMPRESSION_CCITTFAX4 && info.channels == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;
    case 8:
    case 16:
    case 32:
    case 64:
        return asked == COMPRESSION_LZW || asked == COMPRESSION_PACKBITS ? static_cast<uint16_t>(asked)
                                                                         : COMPRESSION_NONE;
    default:
        return COMPRESSION_NONE;
    }
}

void tiffParseOptions(CodecSession *s)
{
    if (!s)
        return;
    // LZW is the default even when options are absent or name no compression.
    s->compression = COMPRESSION_LZW;
    if (!s->options)
        return;
    const std::vector<DString> words = DString(s->options).split(" ");
    // Words are taken in pairs, "compression" then its value, and the i + 1 bound ignores a
    // trailing "compression". A later pair overrides an earlier one and an unknown value keeps the
    // previous choice, so "compression fax compression zip" keeps fax.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!(words[i] == "compression"))
            continue;
        const DString &value = words[++i];
        if (value == "none")
            s->compression = COMPRESSION_NONE;
        else if (value == "fax")
            s->compression = COMPRESSION_CCITTFAX4;
        else if (value == "lzw")
            s->compression = COMPRESSION_LZW;
        else if (value == "packbits")
            s->compression = COMPRESSION_PACKBITS;
    }
}

int tiffWritePage(CodecSession *s, TiffCodecParams *p)
{
    if (!s || !p || !p->tiff || !s->target)
        return 1;
    // The sub-format's writer gets the first chance; anything other than kTiffDeclined is its
    // result.
    const int variant = tiffVariantWritePage(s, p);
    if (variant != kTiffDeclined)
        return variant;

    const RasterPlanes *planes = s->target;
    const RasterInfo &info = planes->info;
    TIFF *tiff = p->tiff;
    if (codecCheckWritablePage(s, planes) != 0)
        return 1;

    const uint16_t photometric = photometricFor(info);
    // Pixels are interleaved only for three 8-bit channels; every other page is written one plane
    // per channel.
    const bool contiguous = info.channels == 3 && info.depth == 8;
    const uint16_t sampleFormat = tiffSampleFormatFor(info);
    const uint16_t compression = tiffCompressionFor(s, info);
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(info.width)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(info.height)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, int(info.channels)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, int(info.depth)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, int(photometric)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, int(ORIENTATION_TOPLEFT)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, int(sampleFormat)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                           int(contiguous ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, kTiffSoftware) == 1 && writeExtraSamples(tiff, info, photometric) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, int(compression)) == 1;
    if (!ok)
        return codecFail(s, "the page's description cannot be written");

    // uint32_t(-1) asks libtiff for its own default strip size, and one row is the floor.
    uint32_t rowsPerStrip = TIFFDefaultStripSize(tiff, uint32_t(-1));
    if (rowsPerStrip < 1)
        rowsPerStrip = 1;
    // A fax page is a single strip holding every row.
    if (compression == COMPRESSION_CCITTFAX4)
        rowsPerStrip = info.height;
    ok = TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;
    // Horizontal prediction is used only for interleaved LZW pages; separate planes get none.
    if (ok && compression == COMPRESSION_LZW)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, int(contiguous ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE)) == 1;

    uint16_t unit = RESUNIT_INCH;
    double xRes = 72.0, yRes = 72.0;
    // Unit and values are reset because resolutionFor may have set some of them before failing;
    // the fallback is 72 per inch.
    if (!resolutionFor(info, unit, xRes, yRes)) {
        unit = RESUNIT_INCH;
        xRes = yRes = 72.0;
    }
    ok = ok && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, int(unit)) == 1 &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, xRes) == 1 && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, yRes) == 1;
    if (ok && photometric == PHOTOMETRIC_PALETTE)
        ok = writeColorMap(tiff, info);
    if (!ok)
        return codecFail(s, "the page's description cannot be written");
    // Before the session's own tags, so a description among them wins.
    tiffWriteLibraryTags(s, tiff);
    writeSessionTags(s, p);

    // r keeps the first failure; the later steps still run, but each sets r only when nothing
    // failed before it.
    int r = writePixels(s, tiff, planes, contiguous);
    // The directory is written even after a failure, so the file stays a
    // valid TIFF holding the rows written so far; its strip tables exist
    // even when no row was written.
    if (!TIFFWriteCheck(tiff, 0, "tiffWritePage"))
        r = r ? r : codecFail(s, "the page's strips cannot be set up");
    if (!TIFFWriteDirectory(tiff))
        r = r ? r : codecFail(s, "the page's directory cannot be written");
    if (!TIFFFlush(tiff))
        r = r ? r : codecFail(s, "the file cannot be flushed");
    return r;
}
