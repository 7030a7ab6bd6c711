// Olympus Fluoview: the MMHEADER record (FluoviewHeader) gives the
// dimensions; the directories hold one channel each, all pages of channel 0
// first; the description is an INI-like text with dyes and colour tables.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The private tag whose value holds the header record; the dimension records start at byte 284,
// ten of them at 100 bytes each.
constexpr uint16_t kFluoviewHeader = 34361;
constexpr unsigned kDimensions = 10;
constexpr uint64_t kDimensionsAt = 284;
constexpr uint64_t kDimensionBytes = 100;
// The header must reach the end of its dimension records.
constexpr uint64_t kHeaderBytes = kDimensionsAt + kDimensions * kDimensionBytes;

// Reads a fixed-width text field up to its first NUL, and never past size bytes, so a field that
// fills its width with no terminator still yields at most size characters.
std::string fixedText(const uint8_t *b, size_t size)
{
    const auto *c = reinterpret_cast<const char *>(b);
    return std::string(c, strnlen(c, size));
}

// compare limits the length to the text's own, so a text shorter than the prefix fails instead of
// reading past its end.
bool startsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Up to three numbers after `at`, as "%d\t%d\t%d" reads them; how many.
// strtol rather than sscanf, which measures the whole rest of the text
// at every call.
int readNumbers(const std::string &text, size_t at, int (&rgb)[3])
{
    // An offset past the end points at the terminating NUL, so strtol finds no digits and no
    // numbers are read.
    const char *p = text.c_str() + std::min(at, text.size());
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // No digits here: returns how many were read. For example "255\t128 x" yields 2, and
        // rgb[2] keeps what the caller put there.
        if (end == p)
            return i;
        // strtol saturates to LONG_MAX or LONG_MIN on overflow, so the result is clamped again to
        // fit an int.
        rgb[i] = int(std::clamp<long>(v, INT_MIN, INT_MAX));
        p = end;
    }
    return 3;
}

// The description with its NUL bytes as line feeds.
std::string descriptionText(CodecSession *s, const TiffCodecParams *p)
{
    // The description comes from the first directory only. A std::string keeps embedded NULs, and
    // turning them into line feeds makes each piece a line of its own for the marker searches.
    std::string text = tiffReadTagText(s, p->ifds, p->ifds.ifds.front(), TIFFTAG_IMAGEDESCRIPTION);
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

void readDyes(TiffFluoviewRecord &r, const std::string &text)
{
    // Channel numbers in the text start at 1, while channelNames starts at 0 and must already hold
    // r.channels entries. A dye runs up to the next whitespace, so "Channel 2 Dye=abc def" sets
    // channelNames[1] to "abc". A missing or empty dye keeps the name already there.
    for (int l = 1; l <= r.channels; ++l) {
        const std::string marker = DString::fromFormat("Channel %d Dye=", l);
        const size_t at = text.find(marker);
        if (at == std::string::npos)
            continue;
        const size_t from = at + marker.size();
        const size_t end = text.find_first_of(" \t\r\n\v\f", from);
        const std::string dye = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!dye.empty())
            r.channelNames[size_t(l - 1)] = dye;
    }
}

// Each channel's brightest colour decides which display channel it takes.
void readDisplayChannels(TiffFluoviewRecord &r, const std::string &text)
{
    // Default mapping: the first three channels take red, green and blue in order, and slots with
    // no channel stay -1. LUT sections are numbered from 0, unlike the dye lines.
    r.displayChannels.assign(3, -1);
    for (int i = 0; i < std::min(r.channels, 3); ++i)
        r.displayChannels[size_t(i)] = i;
    for (int i = 0; i < r.channels; ++i) {
        const size_t section = text.find(DString::fromFormat("[LUT Ch%d]", i));
        if (section == std::string::npos)
            continue;
        const size_t at = text.find("RGB 255=", section);
        int rgb[3] = {0, 0, 0};
        if (at == std::string::npos || readNumbers(text, at + 8, rgb) != 3)
            continue;
        const int red = rgb[0], green = rgb[1], blue = rgb[2];
        // Only a strictly largest component picks a slot. Equal components, such as 255 255 255,
        // change nothing, and a later channel with the same dominant colour replaces an earlier
        // one. For example, 10 200 30 in "[LUT Ch1]" sets displayChannels[1] to 1.
        if (red > green && red > blue)
            r.displayChannels[0] = i;
        else if (green > red && green > blue)
            r.displayChannels[1] = i;
        else if (blue > red && blue > green)
            r.displayChannels[2] = i;
    }
}

// A one-channel file's colour table from its "[LUT Ch0]" section; a green
// ramp where the section has no entry.
void readLut(RasterInfo &info, const std::string &text)
{
    // Default entry i puts i in the green byte only: entry 128 is 0x00008000.
    for (unsigned i = 0; i < kMaxLutEntries; ++i)
        info.lut[i] = i << 8;
    size_t at = text.find("[LUT Ch0]");
    // Each search starts where the previous entry was found, so entries must appear in order. The
    // first one missing stops the loop and leaves the ramp for the rest. The "=" in the marker
    // keeps "RGB 1=" from matching "RGB 10=".
    for (unsigned i = 0; at != std::string::npos && i < kMaxLutEntries; ++i) {
        const std::string marker = DString::fromFormat("RGB %u=", i);
        at = text.find(marker, at);
        if (at == std::string::npos)
            break;
        int rgb[3] = {0, 0, 0};
        // Components that are not present stay 0; clampToByte keeps each one in 0..255.
        readNumbers(text, at + marker.size(), rgb);
        info.lut[i] = 0xFF000000u | uint32_t(clampToByte(rgb[0])) << 16 | uint32_t(clampToByte(rgb[1])) << 8 |
                      clampToByte(rgb[2]);
    }
    // The count is the whole table even when only some entries came from the text.
    info.lutCount = kMaxLutEntries;
}

std::string unitsText(std::string units)
{
    DString trimmed(units);
    trimmed.trim();
    // Trimmed "um", or the byte 0xB5 followed by "m", becomes microns and "s" becomes seconds. Any
    // other unit is returned trimmed.
    if (trimmed == "um" || trimmed == "\xB5m")
        return "microns";
    if (trimmed == "s")
        return "seconds";
    return trimmed;
}

} // namespace

int fluoviewSetup(CodecSession *s, TiffCodecParams *p)
{
    if (!p->tiff || p->ifds.ifds.empty())
        return 1;
    TiffFluoviewRecord &r = p->fluoview;
    // The record is reset so that nothing from a previous setup survives, including when the tag
    // is absent and the function returns early.
    r = TiffFluoviewRecord();
    r.directories = p->directories;
    std::vector<uint8_t> h;
    bool present = false;
    // Asks for kHeaderBytes, the extent the dimension loop below reads. A failure stops the setup,
    // while an absent tag only leaves present false.
    if (tiffReadPrivateTag(s, p, kFluoviewHeader, "FluoviewHeader", kHeaderBytes, h, &present) != 0)
        return 1;
    if (!present)
        return 0; // a stamp or user block only: one channel, plain pages
    // Each record is laid out as a 16-byte name, a little-endian 32-bit size at 16, origin and
    // resolution doubles at 20 and 28, and 64 bytes of units at 36. Names are matched by prefix in
    // the order shown, so any name starting with "T" sets tSize. Every record is kept, even one
    // that is not recognised.
    for (unsigned d = 0; d < kDimensions; ++d) {
        const uint8_t *b = h.data() + kDimensionsAt + d * kDimensionBytes;
        TiffFluoviewDimension dim;
        dim.name = fixedText(b, 16);
        dim.size = tiffLe32(b + 16);
        dim.origin = tiffLeDouble(b + 20);
        dim.resolution = tiffLeDouble(b + 28);
        dim.units = fixedText(b + 36, 64);
        if (startsWith(dim.name, "Ch"))
            r.channels = dim.size;
        else if (startsWith(dim.name, "T"))
            r.tSize = dim.size;
        else if (startsWith(dim.name, "Z")) {
            r.zSize = dim.size;
            r.zRes = dim.resolution;
        } else if (startsWith(dim.name, "X"))
            r.xRes = dim.resolution;
        else if (startsWith(dim.name, "Y"))
            r.yRes = dim.resolution;
        r.dimensions.push_back(dim);
    }
    // A file cut short holds fewer directories than its header states.
    const bool cutShort = p->directoryList && p->directoryList->cutShort();
    if (r.channels < 1)
        return codecFail(s, "the Fluoview header claims %d channels", r.channels);
    // The channel count is capped by kMaxRasterChannels and, unless the file is cut short, by the
    // directories it has.
    if (unsigned(r.channels) > kMaxRasterChannels || (unsigned(r.channels) > r.directories && !cutShort))
        return codecFail(s, "the Fluoview header claims %d channels for %u directories", r.channels, r.directories);
    if (r.zSize < 0 || r.tSize < 0)
        return codecFail(s, "the Fluoview header claims %d z slices and %d time points", r.zSize, r.tSize);
    // A stated size of zero becomes one.
    r.zSize = std::max(r.zSize, 1);
    r.tSize = std::max(r.tSize, 1);
    // Integer division: 31 directories and 3 channels give 10 pages per channel, and directory 30
    // belongs to no page.
    r.pagesPerChannel = r.directories / unsigned(r.channels);
    // Each channel's pages follow the channel before: in a file cut short,
    // the channels keep the pages the header states, and the planes the
    // file lacks are blank, instead of pages of one channel read as
    // another's.
    const uint64_t stated = uint64_t(r.zSize) * uint64_t(r.tSize);
    // Example: z 10, t 1 and 3 channels, but only 25 directories. Division gives 8, yet 10 × 3 =
    // 30 > 25, so each channel keeps 10 pages. Channel 2 then starts at directory 20, and its
    // directories from 25 on are treated as missing. The bound keeps stated within an unsigned.
    if (cutShort && r.channels > 1 && stated * unsigned(r.channels) > r.directories && stated <= UINT32_MAX / 2)
        r.pagesPerChannel = unsigned(stated);
    r.channelNames.assign(size_t(r.channels), "unknown");

    RasterInfo &info = p->info;
    info.pages = r.pagesPerChannel;
    info.channels = unsigned(r.channels);
    info.imageMode = r.channels < 2 ? RasterModeGrey : RasterModeRgb;
    if (tiffFirstIfdHasTag(p->ifds, TIFFTAG_IMAGEDESCRIPTION)) {
        const std::string text = descriptionText(s, p);
        readDyes(r, text);
        readDisplayChannels(r, text);
    }
    tiffSetStackDims(info, r.zSize, r.tSize);
    return 0;
}

void fluoviewInfo(CodecSession *s, TiffCodecParams *p)
{
    const TiffFluoviewRecord &r = p->fluoview;
    RasterInfo &info = p->info;
    // tiffDeriveInfo sets no grey ramp or palette for Fluoview, so a one-channel file's table
    // comes only from here. Otherwise the lut array is left as it was.
    if (r.channels <= 1) {
        if (!p->ifds.ifds.empty() && tiffFirstIfdHasTag(p->ifds, TIFFTAG_IMAGEDESCRIPTION))
            readLut(info, descriptionText(s, p));
    } else {
        // A page holds one directory of every channel.
        info.channels = unsigned(r.channels);
        info.imageMode = RasterModeRgb;
    }
    info.channelDescriptions.clear();
    for (size_t c = 0; c < r.channelNames.size(); ++c)
        info.setChannelDescription(unsigned(c), r.channelNames[c]);
    // The unit is always micrometres, whatever the dimension records' units say.
    info.resUnit = RasterResMicrometre;
    info.xRes = r.xRes;
    info.yRes = r.yRes;
}

namespace {

// The directory of a channel's page.
uint64_t channelDirectory(const TiffFluoviewRecord &r, unsigned channel, unsigned page)
{
    // Channel-major layout: with 10 pages per channel, channel 2's page 3 is directory 23.
    return uint64_t(channel) * r.pagesPerChannel + page;
}

} // namespace

bool fluoviewEndNotice(const TiffCodecParams *p, std::string *text)
{
    const TiffFluoviewRecord &r = p->fluoview;
    // Returning false leaves the end notice to the wording for plain pages.
    if (r.channels <= 1 || !p->directoryList)
        return false; // plain pages
    TiffPlaceList blank;
    for (unsigned c = 0; c < unsigned(r.channels); ++c)
        tiffVisitBlank(*p->directoryList, channelDirectory(r, c, 0), r.pagesPerChannel, blank,
                       [&](uint64_t page) { blank.add(page, c); });
    *text = tiffEndSentence("the file", uint64_t(r.channels) * r.pagesPerChannel, "planes", blank, true);
    return true;
}

int fluoviewReadPage(CodecSession *s, TiffCodecParams *p, unsigned page, RasterPlanes *target)
{
    if (!p || !p->tiff || !target || p->subFormat != TiffFormatFluoview)
        return 1;
    const TiffFluoviewRecord &r = p->fluoview;
    const unsigned channels = unsigned(r.channels);
    // A copy of the describing directory's info is taken before selecting channel directories,
    // which overwrites p->info. Each channel is compared with this copy.
    RasterInfo info = p->info;
    // A channel whose plane lies past the file's end is blank.
    const auto held = [&](unsigned c) { return tiffDirectoryWhole(p, channelDirectory(r, c, page)); };
    // First pass: every held channel is checked before any memory is allocated or any row is read,
    // so a mismatched channel fails the page early.
    for (unsigned c = 0; c < channels; ++c) {
        if (!held(c))
            continue;
        // Every channel's directory must hold a page like channel 0's.
        if (tiffSelectDirectory(s, p, unsigned(channelDirectory(r, c, page))) != 0)
            return 1;
        uint16_t samples = 1;
        TIFFGetFieldDefaulted(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        const RasterInfo &d = p->info;
        if (TIFFIsTiled(p->tiff) || samples != 1 || d.width != info.width || d.height != info.height ||
            d.depth != info.depth)
            return codecFail(s, "channel %u of page %u is not laid out like channel 1", c + 1, page + 1);
        RasterInfo one = d;
        one.channels = 1;
        // tiffCheckPage checks p->info, so a one-channel copy is swapped in and then swapped back,
        // restoring p->info whatever the result.
        std::swap(p->info, one);
        const int checked = tiffCheckPage(s, p);
        std::swap(p->info, one);
        if (checked != 0)
            return 1;
    }
    info.channels = channels;
    // 16-bit samples are always read as unsigned.
    info.pixelType = info.depth == 16 ? RasterPixelUnsigned : info.pixelType;
    if (allocRasterPlanesForInfo(s, &info, target) != 0)
        return codecFail(s, "no memory for a page of %u x %u pixels and %u channels", info.width, info.height,
                         channels);
    const uint64_t lineBytes = rasterLineBytes(info);
    const unsigned h = info.height;
    bool blank = false;
    TiffEmptyRows empty;
    for (unsigned c = 0; c < channels; ++c) {
        if (!held(c)) {
            blank = true;
            continue;
        }
        if (tiffSelectDirectory(s, p, unsigned(channelDirectory(r, c, page))) != 0)
            return 1;
        // Each channel fills its own plane, with rows lineBytes apart, so a channel whose rows are
        // a different size cannot be copied into it.
        if (TIFFScanlineSize64(p->tiff) != lineBytes)
            return codecFail(s, "the rows of channel %u do not match the page", c);
        for (unsigned y = 0; y < h; ++y) {
            codecProgress(s, uint64_t(y) * (c + 1), uint64_t(h) * channels, "Reading FLUOVIEW");
            if (codecAbortRequested(s))
                return codecFail(s, "reading stopped at the caller's request");
            // A strip stored without data is blank.
            if (TIFFGetStrileByteCount(p->tiff, TIFFComputeStrip(p->tiff, y, 0)) == 0) {
                empty.add(y, y, c);
                continue;
            }
            if (TIFFReadScanline(p->tiff, static_cast<uint8_t *>(target->planes[c]) + y * lineBytes, y, 0) < 0)
                return codecFail(s, "row %u of channel %u cannot be read", y, c);
        }
    }
    // Channels lying past the end are reported once through the end notice built at setup.
    if (blank)
        tiffNoticeOnce(s, p, p->endNotice);
    tiffNoticeOnce(s, p, empty.notice("page " + std::to_string(page + 1)));
    // Puts the handle back on the page's describing directory, so p->info describes the page again
    // after the channel directories replaced it.
    return tiffSelectDirectory(s, p, tiffDescribingDirectory(p, page));
}

int fluoviewMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    if (!p || !map)
        return 1;
    const TiffFluoviewRecord &r = p->fluoview;
    map->insertTag("image_num_z", r.zSize);
    map->insertTag("image_num_t", r.tSize);
    map->insertTag("image_num_c", r.channels);
    for (const TiffFluoviewDimension &dim : r.dimensions) {
        DString name(dim.name);
        name.trim();
        // Only dimensions named X, Y, Z or T, once trimmed, give resolution tags.
        const char *axis = name == "X" ? "x" : name == "Y" ? "y" : name == "Z" ? "z" : name == "T" ? "t" : nullptr;
        if (!axis)
            continue;
        map->insertTag(DString::fromFormat("pixel_resolution_%s", axis), dim.resolution);
        map->insertTag(DString::fromFormat("pixel_resolution_unit_%s", axis), unitsText(dim.units));
    }
    for (size_t c = 0; c < r.channelNames.size(); ++c)
        map->insertTag(DString::fromFormat("channel_%d_name", int(c)), r.channelNames[c]);
    if (r.displayChannels.size() == 3) {
        map->insertTag("display_channel_red", r.displayChannels[0]);
        map->insertTag("display_channel_green", r.displayChannels[1]);
        map->insertTag("display_channel_blue", r.displayChannels[2]);
    }

    DMetadataMap ini;
    // The raw description is parsed as INI text with "=", the LUT sections are dropped and the
    // rest is stored under "custom/".
    ini.parseIni(tiffReadTagText(s, p->ifds, p->ifds.ifds.front(), TIFFTAG_IMAGEDESCRIPTION), "=");
    ini.removeTagsWithPrefix("LUT Ch");
    map->insertTagsFrom(ini, "custom/");
    if (map->hasKey("custom/Acquisition Parameters/Objective Lens"))
        map->insertTag("objective", map->getTag("custom/Acquisition Parameters/Objective Lens"));
    if (map->hasKey("custom/Acquisition Parameters/Magnification"))
        map->insertTag("magnification", map->getTag("custom/Acquisition Parameters/Magnification"));
    // The date's fields are taken as month-day-year: "1-2-3" with time "4:5:6" gives "0003-01-02
    // 04:05:06". Fields that are not numbers become 0, and the tag is skipped unless both strings
    // have three parts.
    const auto date = map->getTag("custom/Acquisition Parameters/Date").split("-");
    const auto time = map->getTag("custom/Acquisition Parameters/Time").split(":");
    if (date.size() > 2 && time.size() > 2)
        map->insertTag("date_time", DString::fromFormat("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", date[2].toInt(0),
                                                        date[0].toInt(0), date[1].toInt(0), time[0].toInt(0),
                                                        time[1].toInt(0), time[2].toInt(0)));
    return 0;
}
