// PSIA: atomic force microscope scans. The TIFF image is only a picture of
// the scan; the scan itself is PsiaData (16-bit rows, bottom row first,
// stored as complements) described by the PsiaHeader record.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <cstring>

namespace {

// Private TIFF tag numbers. PsiaData carries the scan samples, PsiaHeader the fixed record parsed
// below, and PsiaComments free text.
constexpr uint16_t kPsiaData = 50434;
constexpr uint16_t kPsiaHeader = 50435;
constexpr uint16_t kPsiaComments = 50436;
// The header's last field read ends here.
constexpr uint64_t kHeaderBytes = 276;

// The low byte of each UTF-16 unit.
template <size_t N>
void readUnits(const uint8_t *b, char (&out)[N])
{
    // Copies the low byte of each of the first N-1 two-byte units and always terminates the
    // output, so the source needs 2*(N-1) readable bytes.
    for (size_t i = 0; i + 1 < N; ++i)
        out[i] = static_cast<char>(b[2 * i]);
    out[N - 1] = '\0';
}

const char *flagText(int32_t flag)
{
    // Any value other than 0 or 1 yields an empty string rather than a guess.
    return flag == 0 ? "Off" : flag == 1 ? "On" : "";
}

} // namespace

int tiffPsiaReadHeader(CodecSession *s, TiffCodecParams *p)
{
    // A session without an open TIFF or without any IFD fails outright.
    if (!p->tiff || p->ifds.ifds.empty())
        return 1;
    std::vector<uint8_t> h;
    bool present = false;
    // kHeaderBytes is passed as the length because the furthest read below is the 32-bit field at
    // offset 272, which ends at 276.
    if (tiffReadPrivateTag(s, p, kPsiaHeader, "PsiaHeader", kHeaderBytes, h, &present) != 0)
        return 1;
    // Without a header the scan's size is unknown: the file's own picture
    // is all that can be shown.
    if (!present)
        return 0;
    // Fills p->psia, which tiffPsiaAdjustInfo, tiffPsiaReadPage and tiffPsiaAppendMetadata read
    // later, so this must run first.
    TiffPsiaRecord &r = p->psia;
    // The text fields at offsets 4, 68, 188 and 244 are two-byte units, reduced to their low
    // bytes. Numbers are little-endian 32-bit ints or doubles.
    readUnits(h.data() + 4, r.sourceName);
    readUnits(h.data() + 68, r.headMode);
    r.lowPassFilter = tiffLeDouble(h.data() + 84);
    r.autoFlatten = tiffLe32(h.data() + 92);
    r.acTrack = tiffLe32(h.data() + 96);
    r.dataWidth = tiffLe32(h.data() + 100);
    r.dataHeight = tiffLe32(h.data() + 104);
    r.rotation = tiffLeDouble(h.data() + 108);
    r.sineScan = tiffLe32(h.data() + 116);
    r.overScan = tiffLeDouble(h.data() + 120);
    r.fastScanForward = tiffLe32(h.data() + 128);
    r.slowScanUp = tiffLe32(h.data() + 132);
    r.swapXY = tiffLe32(h.data() + 136);
    r.scanSizeX = tiffLeDouble(h.data() + 140);
    r.scanSizeY = tiffLeDouble(h.data() + 148);
    r.scanOffsetX = tiffLeDouble(h.data() + 156);
    r.scanOffsetY = tiffLeDouble(h.data() + 164);
    r.scanRate = tiffLeDouble(h.data() + 172);
    r.setPoint = tiffLeDouble(h.data() + 180);
    readUnits(h.data() + 188, r.setPointUnit);
    r.tipBias = tiffLeDouble(h.data() + 204);
    r.sampleBias = tiffLeDouble(h.data() + 212);
    r.dataGain = tiffLeDouble(h.data() + 220);
    r.zScale = tiffLeDouble(h.data() + 228);
    r.zOffset = tiffLeDouble(h.data() + 236);
    readUnits(h.data() + 244, r.zUnit);
    r.dataMin = tiffLe32(h.data() + 260);
    r.dataMax = tiffLe32(h.data() + 264);
    r.dataAverage = tiffLe32(h.data() + 268);
    r.dataCompression = tiffLe32(h.data() + 272);
    // The size check multiplies in 64 bits so a huge claimed size cannot wrap around. For example,
    // 512 x 512 samples need 524288 bytes, and a smaller stream is rejected before any data is
    // read.
    if (r.dataWidth <= 0 || r.dataHeight <= 0)
        return codecFail(s, "the PSIA scan claims %d x %d samples", r.dataWidth, r.dataHeight);
    // Every sample takes two bytes of PsiaData.
    if (2 * uint64_t(r.dataWidth) * uint64_t(r.dataHeight) > p->ifds.streamSize)
        return codecFail(s, "the PSIA scan of %d x %d samples cannot come from a file of %llu bytes", r.dataWidth,
                         r.dataHeight, static_cast<unsigned long long>(p->ifds.streamSize));
    return 0;
}

void tiffPsiaAdjustInfo(TiffCodecParams *p)
{
    const TiffPsiaRecord &r = p->psia;
    // When the record holds no positive size, the picture's own raster info is kept unchanged.
    if (r.dataWidth <= 0 || r.dataHeight <= 0)
        return;
    RasterInfo &info = p->info;
    // These values replace the TIFF picture's geometry, so tiffPsiaReadPage allocates for the
    // scan, not the picture.
    info.width = unsigned(r.dataWidth);
    info.height = unsigned(r.dataHeight);
    info.channels = 1;
    info.depth = 16;
    info.pixelType = RasterPixelUnsigned;
    info.imageMode = RasterModeGrey;
    // Zero tile sizes describe one untiled plane, matching the single buffer filled in
    // tiffPsiaReadPage.
    info.tileWidth = 0;
    info.tileHeight = 0;
    info.resUnit = RasterResMicrometre;
    // Micrometres per sample is derived as scan size over sample count. For example, 10.0 over 256
    // samples gives about 0.039.
    info.xRes = r.dataWidth > 0 ? r.scanSizeX / r.dataWidth : 0.0;
    info.yRes = r.dataHeight > 0 ? r.scanSizeY / r.dataHeight : 0.0;
}

int tiffPsiaReadPage(CodecSession *s, TiffCodecParams *p, RasterPlanes *target)
{
    if (!p || !target || !p->tiff)
        return 1;
    // Without a positive scan size the call returns kTiffDeclined instead of failing.
    if (p->psia.dataWidth <= 0 || p->psia.dataHeight <= 0)
        return kTiffDeclined;
    // Relies on tiffPsiaAdjustInfo having copied the scan size into p->info.
    const unsigned w = p->info.width, h = p->info.height;
    std::vector<uint8_t> data;
    bool present = false;
    const uint64_t rowBytes = 2 * uint64_t(w);
    // Asks for the whole scan, two bytes per sample.
    if (tiffReadPrivateTag(s, p, kPsiaData, "PsiaData", rowBytes * h, data, &present) != 0)
        return 1;
    if (!present)
        return codecFail(s, "the PSIA file has no PsiaData");
    // The plane is allocated only after the data was read, so a missing tag costs no allocation.
    if (allocRasterPlanesForInfo(s, &p->info, target) != 0)
        return codecFail(s, "no memory for a scan of %u x %u samples", w, h);
    auto *plane = static_cast<uint8_t *>(target->planes[0]);
    for (unsigned i = 0; i < h; ++i) {
        codecProgress(s, i, h, "Reading PSIA");
        if (codecAbortRequested(s))
            return codecFail(s, "reading stopped at the caller's request");
        // Reverses row order because rows are stored bottom first. With h = 4, file row 0 lands in
        // plane row 3.
        std::memcpy(plane + (h - 1 - uint64_t(i)) * rowBytes, data.data() + i * rowBytes, rowBytes);
    }
    // Samples are little-endian in the file and are swapped only on big-endian hosts.
    if (hostIsBigEndian())
        swap16Array(plane, uint64_t(w) * h);
    // Samples are stored as complements, so they are inverted after the copy.
    tiffInvertPlanes(target);
    return 0;
}

int tiffPsiaAppendMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    // Non-PSIA sessions are refused, since p->psia would not describe them.
    if (!p || !map || p->subFormat != TiffFormatPsia)
        return 1;
    const TiffPsiaRecord &r = p->psia;
    // zUnit also labels the X and Y scan sizes and offsets below.
    const char *z = r.zUnit;
    map->insertTag("custom/Source", r.sourceName);
    map->insertTag("custom/Head Mode", r.headMode);
    map->insertTag("custom/Low Pass Filter", DString::fromFormat("%f", r.lowPassFilter));
    map->insertTag("custom/Auto Flatten", flagText(r.autoFlatten));
    map->insertTag("custom/AC Track", flagText(r.acTrack));
    map->insertTag("custom/Data Width", DString::fromFormat("%d (pixels)", r.dataWidth));
    map->insertTag("custom/Data Height", DString::fromFormat("%d (pixels)", r.dataHeight));
    map->insertTag("custom/Rotation", DString::fromFormat("%.2f (deg)", r.rotation));
    map->insertTag("custom/Sine Scan", flagText(r.sineScan));
    map->insertTag("custom/Over Scan", DString::fromFormat("%.2f (%%)", r.overScan));
    // Any nonzero value selects the first text.
    map->insertTag("custom/Fast Scan Dir", r.fastScanForward ? "Left to Right" : "Right to Left");
    map->insertTag("custom/Slow Scan Dir", r.slowScanUp ? "Bottom to Top" : "Top to Bototm");
    map->insertTag("custom/Fast Scan Axis", r.swapXY ? "Y" : "X");
    map->insertTag("custom/X Scan Size", DString::fromFormat("%.2f (%s)", r.scanSizeX, z));
    map->insertTag("custom/Y Scan Size", DString::fromFormat("%.2f (%s)", r.scanSizeY, z));
    map->insertTag("custom/X Scan Offset", DString::fromFormat("%.2f (%s)", r.scanOffsetX, z));
    map->insertTag("custom/Y Scan Offset", DString::fromFormat("%.2f (%s)", r.scanOffsetY, z));
    map->insertTag("custom/Scan Rate", DString::fromFormat("%.2f (Hz)", r.scanRate));
    map->insertTag("custom/Set Point", DString::fromFormat("%.4f (%s)", r.setPoint, r.setPointUnit));
    map->insertTag("custom/Tip Bias", DString::fromFormat("%.2f (V)", r.tipBias));
    map->insertTag("custom/Sample Bias", DString::fromFormat("%.2f (V)", r.sampleBias));
    map->insertTag("custom/Data Gain", DString::fromFormat("%.4E (%s/step)", r.dataGain, z));
    // Min and max are raw steps scaled by dataGain into z units: 1000 steps at a gain of 2E-3 give
    // 2. The average stays in raw steps.
    map->insertTag("custom/Data Min", DString::fromFormat("%.4G (%s)", r.dataMin * r.dataGain, z));
    map->insertTag("custom/Data Max", DString::fromFormat("%.4G (%s)", r.dataMax * r.dataGain, z));
    map->insertTag("custom/Data Avg", DString::fromFormat("%d", r.dataAverage));
    map->insertTag("custom/Z Scale", DString::fromFormat("%f", r.zScale));
    map->insertTag("custom/Z Offset", DString::fromFormat("%f", r.zOffset));
    map->insertTag("custom/NCompression", DString::fromFormat("%d", r.dataCompression));
    // Comments come from the first IFD and are added only when non-empty.
    const DString comments = tiffReadTagText(s, p->ifds, p->ifds.ifds.front(), kPsiaComments);
    if (!comments.empty())
        map->insertTag("custom/Comments", comments);
    return 0;
}
