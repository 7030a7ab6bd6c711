// OME-TIFF reading: the OME-XML description of the first directory states
// a stack of (z, t) pages of C channels, each channel plane a directory of
// its own in the order DimensionOrder names. The description is searched
// for fixed markers, not parsed as XML.
#include "tiff_private.h"

#include "dmetadatamap.h"
#include "formats/ome/ome_text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using size_type = DString::size_type;

// The text between "<" + element at or after `from` and the next ">";
// `at` gets where the element starts.
DString elementText(const DString &text, const char *element, size_type from, size_type *at = nullptr)
{
    if (at)
        *at = DString::npos;
    if (from >= text.size())
        return {};
    const size_type start = text.find(DString("<") + element, from);
    if (start == DString::npos)
        return {};
    const size_type end = text.find('>', start);
    if (end == DString::npos)
        return {};
    if (at)
        *at = start;
    return text.substring(start + 1, end);
}

// Blanks around every "=" go, so `a = "1"` reads like `a="1"`. Each run of
// blanks is looked at once: long runs cost no more than their length.
DString trimBlanks(const DString &text)
{
    DString out;
    out.reserve(text.size());
    for (size_type i = 0; i < text.size();) {
        if (text[i] != ' ') {
            out += text[i++];
            continue;
        }
        size_type end = i;
        while (end < text.size() && text[end] == ' ')
            ++end;
        const bool beforeEquals = end < text.size() && text[end] == '=';
        const bool afterEquals = !out.empty() && out.back() == '=';
        if (!beforeEquals && !afterEquals)
            out.append(text, i, end - i);
        i = end;
    }
    return out;
}

// The value of attribute `name` (after a blank, so SizeX never matches
// PhysicalSizeX), its entities decoded; empty when absent.
DString attribute(const DString &element, const char *name)
{
    return omeXmlUnescape(element.section(DString(" ") + name + "=\"", "\""));
}

// Lengths in micrometres and times in seconds from an OME unit symbol;
// the schema's defaults when there is none.
double lengthFactor(const DString &unit)
{
    if (unit == "nm")
        return 1e-3;
    if (unit == "mm")
        return 1e3;
    if (unit == "cm")
        return 1e4;
    if (unit == "m")
        return 1e6;
    if (unit == "pm")
        return 1e-6;
    return 1.0;
}

double timeFactor(const DString &unit)
{
    if (unit == "ms")
        return 1e-3;
    if (unit == "\xC2\xB5s" || unit == "us")
        return 1e-6;
    if (unit == "ns")
        return 1e-9;
    if (unit == "min")
        return 60.0;
    if (unit == "h")
        return 3600.0;
    return 1.0;
}

double sizeAttribute(const DString &element, const char *name, bool time = false)
{
    const double v = attribute(element, name).toDouble(0.0);
    const DString unit = attribute(element, (std::string(name) + "Unit").c_str());
    const double size = v * (time ? timeFactor(unit) : lengthFactor(unit));
    // Only a real size: none is better than an infinite or negative one.
    return std::isfinite(size) && size > 0.0 ? size : 0.0;
}

unsigned positiveSize(const DString &element, const char *name)
{
    const int v = attribute(element, name).toInt(1);
    return v > 0 ? static_cast<unsigned>(v) : 1u;
}

enum class Order { CZ, CT, ZC, ZT, TC, TZ };

// The first four letters of DimensionOrder; an absent or unknown order is
// the format's default, XYCZT.
Order orderOf(const std::string &dimensionOrder)
{
    static const struct {
        const char *name;
        Order order;
    } kOrders[] = {{"XYCT", Order::CT}, {"XYZC", Order::ZC}, {"XYZT", Order::ZT},
                   {"XYTC", Order::TC}, {"XYTZ", Order::TZ}};
    for (const auto &o : kOrders)
        if (dimensionOrder.compare(0, 4, o.name) == 0)
            return o.order;
    return Order::CZ;
}

struct Dims {
    uint64_t c, z, t, Z, T, C;
};

Dims dimsOf(const TiffCodecParams *p, unsigned page, unsigned channel)
{
    const uint64_t Z = std::max(1u, p->info.zSize), T = std::max(1u, p->info.tSize);
    const uint64_t C = std::max(1u, p->ome.channels);
    return {channel, page % Z, page / Z, Z, T, C};
}

void addSize(DMetadataMap *map, const char *key, const char *unitKey, double value, const char *unit)
{
    map->insertTag(key, value);
    map->insertTag(unitKey, unit);
}

// The text of the tag whose "<" is at `at`, up to its ">"; empty when
// another "<" comes first or the text ends, which no well-formed document
// has. Each walk below takes tags so, in one pass over the description:
// a description of many elements, or a hostile one, is never searched to
// its end again from every element.
DString tagAt(const DString &text, size_type at)
{
    const size_type end = at == DString::npos ? at : text.find_first_of("<>", at + 1);
    if (end == DString::npos || text[end] == '<')
        return {};
    return text.substring(at + 1, end);
}

// The first occurrence of a marker at or after a position, for positions
// that only grow: found again only once the walk has passed it, so all the
// searches of a walk cost one pass over the text.
class NextMarker {
public:
    NextMarker(const DString &text, const char *marker) : m_text(text), m_marker(marker) {}
    size_type at(size_type from)
    {
        if (from == DString::npos)
            return from;
        if (!m_searched || (m_at != DString::npos && m_at < from)) {
            m_at = m_text.find(m_marker, from);
            m_searched = true;
        }
        return m_at;
    }

private:
    const DString &m_text;
    const char *m_marker;
    size_type m_at = DString::npos;
    bool m_searched = false;
};

// A channel's name, with its excitation wavelength in nanometres when
// there is one: "DAPI - 405nm".
DString channelName(const DString &name, DString wave, const DString &waveUnit)
{
    if (!wave.empty() && !waveUnit.empty() && !(waveUnit == "nm")) {
        const double nm = wave.toDouble(0.0) * lengthFactor(waveUnit) * 1e3;
        wave = std::isfinite(nm) && nm > 0.0 ? DString::fromFormat("%g", nm) : DString();
    }
    return wave.empty() ? name : DString(name + " - " + wave + "nm");
}

// The schema of today names channels in the first image's Pixels element:
// <Channel Name="DAPI" ExcitationWavelength="405"/>, one for each channel
// in order, or one for several samples of a page (an RGB channel), which
// keep their own names.
void pixelsChannelNames(const DString &text, unsigned channels, DMetadataMap *map)
{
    const size_type pixels = text.find("<Pixels");
    const DString pixelsTag = tagAt(text, pixels);
    if (pixelsTag.empty() || pixelsTag.back() == '/')
        return;
    const size_type end = text.find("</Pixels", pixels);
    uint64_t channel = 0;
    for (size_type q = text.find("<Channel", pixels); q < end && channel < channels; q = text.find("<Channel", q + 1)) {
        // <ChannelComponent> and the like are other elements.
        const char next = q + 8 < text.size() ? text[q + 8] : '\0';
        if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n' && next != '\r')
            continue;
        const DString element = trimBlanks(tagAt(text, q));
        const int samples = attribute(element, "SamplesPerPixel").toInt(1);
        const DString name = attribute(element, "Name");
        if (samples <= 1 && !name.empty())
            map->insertTag(DString::fromFormat("channel_%llu_name", static_cast<unsigned long long>(channel)),
                           channelName(name, attribute(element, "ExcitationWavelength"),
                                       attribute(element, "ExcitationWavelengthUnit")));
        channel += uint64_t(std::max(samples, 1));
    }
}

// Laser names, then the channel names of today's schema and last those of
// the first (LogicalChannel): the first name a channel gets is kept.
void channelNames(const DString &text, unsigned channels, DMetadataMap *map)
{
    // The first light source of each number, as a search for its own
    // start tag would find it.
    static const char kLightSource[] = "<LightSource ID=\"LightSource:";
    NextMarker laserAt(text, "<Laser");
    std::vector<bool> seen;
    for (size_type q = text.find(kLightSource); q != DString::npos; q = text.find(kLightSource, q + 1)) {
        const size_type digits = q + sizeof kLightSource - 1;
        size_type end = digits;
        while (end < text.size() && end - digits < 10 && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digits || text.compare(end, 2, "\">") != 0 || (end - digits > 1 && text[digits] == '0'))
            continue;
        const unsigned long long i = std::stoull(text.substr(digits, end - digits));
        if (i >= channels)
            continue;
        if (seen.size() <= i)
            seen.resize(i + 1, false);
        if (seen[i])
            continue;
        seen[i] = true;
        const DString laser = tagAt(text, laserAt.at(q));
        const DString medium = attribute(laser, "LaserMedium");
        if (medium.empty())
            continue;
        const DString wave = attribute(laser, "Wavelength");
        map->insertTag(DString::fromFormat("channel_%llu_name", i), channelName(medium, wave, DString()));
    }
    pixelsChannelNames(text, channels, map);
    NextMarker channelAt(text, "<LogicalChannel");
    NextMarker componentAt(text, "<ChannelComponent");
    size_type q = text.find("<LogicalChannel ");
    for (unsigned i = 0; q != DString::npos && i < channels; ++i) {
        const DString element = trimBlanks(tagAt(text, channelAt.at(q)));
        const DString name = attribute(element, "Name");
        // Without a name the next channel would search from the same place
        // and find the same element.
        if (name.empty())
            break;
        const DString wave = attribute(element, "ExWave");
        q = componentAt.at(q);
        const DString component = trimBlanks(tagAt(text, q));
        const int n = component.empty() ? int(i) : attribute(component, "Index").toInt(int(i));
        map->insertTag(DString::fromFormat("channel_%d_name", n), channelName(name, wave, DString()));
        if (q == DString::npos)
            break;
        q += 15;
    }
}

// A plane takes the first StagePosition at or after it, which may be a
// later plane's. That position is found and read once and kept while the
// planes before it pass, so a description of many planes without positions
// (as current writers make them) is read in one pass. A plane outside the
// stack (TheT or TheZ negative or past its size) has no page to go with.
void stagePositions(const DString &text, unsigned zSize, unsigned tSize, DMetadataMap *map)
{
    NextMarker stageAt(text, "<StagePosition");
    size_type readAt = DString::npos;
    DString stage;
    for (size_type q = text.find("<Plane "); q != DString::npos; q = text.find("<Plane ", q + 5)) {
        const size_type at = stageAt.at(q);
        if (at == DString::npos)
            break;
        if (at != readAt) {
            stage = trimBlanks(tagAt(text, at));
            readAt = at;
        }
        const DString plane = trimBlanks(tagAt(text, q));
        if (plane.empty() || stage.empty())
            continue;
        const int t = attribute(plane, "TheT").toInt(0), z = attribute(plane, "TheZ").toInt(0);
        if (t < 0 || z < 0 || unsigned(t) >= std::max(tSize, 1u) || unsigned(z) >= std::max(zSize, 1u))
            continue;
        const unsigned long long k = uint64_t(t) * std::max(zSize, 1u) + unsigned(z);
        map->insertTag(DString::fromFormat("stage_position_x/%llu", k), attribute(stage, "PositionX").toDouble(0));
        map->insertTag(DString::fromFormat("stage_position_y/%llu", k), attribute(stage, "PositionY").toDouble(0));
        map->insertTag(DString::fromFormat("stage_position_z/%llu", k), attribute(stage, "PositionZ").toDouble(0));
    }
}

void originalMetadata(const DString &text, DMetadataMap *map)
{
    const size_type custom = text.find("<CustomAttributes");
    if (custom == DString::npos)
        return;
    for (size_type q = text.find("<OriginalMetadata", custom); q != DString::npos;
         q = text.find("<OriginalMetadata", q + 1)) {
        const DString element = trimBlanks(tagAt(text, q));
        const DString name = attribute(element, "Name"), value = attribute(element, "Value");
        if (!name.empty() && !value.empty())
            map->insertTag("custom/" + name, value);
    }
}

} // namespace

bool tiffIsOmeSubFormat(const TiffCodecParams *p)
{
    return p && (p->subFormat == TiffFormatOmeTiff || p->subFormat == TiffFormatOmeBigTiff);
}

bool tiffIsOmeTiff(CodecSession *s, TiffCodecParams *p)
{
    if (!p || !p->tiff)
        return false;
    const bool big = TIFFIsBigTIFF(p->tiff) || p->ifds.bigTiff;
    if (!big && (p->ifds.ifds.empty() || !tiffFirstIfdHasTag(p->ifds, TIFFTAG_IMAGEDESCRIPTION)))
        return false;
    const DString text = tiffFirstIfdText(s, p, TIFFTAG_IMAGEDESCRIPTION);
    return text.contains("<OME") && text.contains("<Image") && text.contains("<Pixels");
}

int tiffOmeReadHeader(CodecSession *s, TiffCodecParams *p)
{
    if (!p || !p->tiff)
        return 1;
    TiffOmeRecord &ome = p->ome;
    RasterInfo &info = p->info;
    const unsigned directories = p->directories;
    const DString text = tiffFirstIfdText(s, p, TIFFTAG_IMAGEDESCRIPTION);
    const DString pixels = trimBlanks(elementText(text, "Pixels", 0));
    if (pixels.empty())
        return 0;
    const unsigned channels = positiveSize(pixels, "SizeC");
    info.zSize = positiveSize(pixels, "SizeZ");
    info.tSize = positiveSize(pixels, "SizeT");
    ome.dimensionOrder = attribute(pixels, "DimensionOrder");
    ome.channels = channels;
    const uint64_t pages = uint64_t(info.zSize) * info.tSize;

    uint16_t samples = 1;
    if (TIFFSetDirectory(p->tiff, 0))
        TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // A description stating more planes than the file holds is trimmed to
    // what is there; pages whose planes still lie beyond it fail to read.
    if (samples == 1 && directories < static_cast<unsigned __int128>(channels) * pages)
        ome.channels = 1;
    ome.pages = static_cast<unsigned>(std::min<uint64_t>(pages, directories));
    ome.interleaved = samples > 1;
    if (ome.interleaved)
        ome.channels = samples;

    info.dimCount = 3;
    if (info.zSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisZ;
    if (info.tSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisT;

    ome.physicalSizeX = sizeAttribute(pixels, "PhysicalSizeX");
    ome.physicalSizeY = sizeAttribute(pixels, "PhysicalSizeY");
    ome.physicalSizeZ = sizeAttribute(pixels, "PhysicalSizeZ");
    ome.timeIncrement = sizeAttribute(pixels, "TimeIncrement", true);
    const DString image = trimBlanks(elementText(text, "Image", 0));
    if (!image.empty()) {
        // Older documents keep the sizes on the Image element.
        double *values[] = {&ome.physicalSizeX, &ome.physicalSizeY, &ome.physicalSizeZ, &ome.timeIncrement};
        const char *names[] = {"PixelSizeX", "PixelSizeY", "PixelSizeZ", "PixelSizeT"};
        for (int i = 0; i < 4; ++i)
            if (*values[i] == 0.0)
                *values[i] = sizeAttribute(image, names[i]);
    }
    return 0;
}

void tiffOmeAdjustInfo(TiffCodecParams *p)
{
    RasterInfo &info = p->info;
    const TiffOmeRecord &ome = p->ome;
    if (ome.channels == 0)
        return;
    info.pages = ome.pages;
    if (info.channels == 1 && ome.channels > 1) {
        info.channels = ome.channels;
        info.imageMode = RasterModeMultiChannel;
    }
    if (ome.physicalSizeX > 0.0) {
        info.resUnit = RasterResMicrometre;
        info.xRes = ome.physicalSizeX;
        info.yRes = ome.physicalSizeY > 0.0 ? ome.physicalSizeY : ome.physicalSizeX;
    }
}

unsigned tiffOmePlaneDirectory(const TiffCodecParams *p, unsigned page, unsigned channel)
{
    const Dims d = dimsOf(p, page, channel);
    uint64_t directory = 0;
    switch (orderOf(p->ome.dimensionOrder)) {
    case Order::CZ: directory = d.c + d.C * (d.z + d.Z * d.t); break;
    case Order::CT: directory = d.c + d.C * (d.t + d.T * d.z); break;
    case Order::ZC: directory = d.z + d.Z * (d.c + d.C * d.t); break;
    case Order::ZT: directory = d.z + d.Z * (d.t + d.T * d.c); break;
    case Order::TC: directory = d.t + d.T * (d.c + d.C * d.z); break;
    case Order::TZ: directory = d.t + d.T * (d.z + d.Z * d.c); break;
    }
    return static_cast<unsigned>(std::min<uint64_t>(directory, UINT32_MAX));
}

unsigned tiffOmePageDirectory(const TiffCodecParams *p, unsigned page)
{
    const Dims d = dimsOf(p, page, 0);
    uint64_t directory = 0;
    switch (orderOf(p->ome.dimensionOrder)) {
    case Order::CZ:
    case Order::ZC:
    case Order::ZT:
        directory = d.z + d.Z * d.t;
        break;
    default:
        directory = d.t + d.T * d.z;
        break;
    }
    return static_cast<unsigned>(std::min<uint64_t>(directory, UINT32_MAX));
}

unsigned tiffOmeFirstDirectory(const TiffCodecParams *p, unsigned page)
{
    return p->ome.interleaved ? tiffOmePageDirectory(p, page) : tiffOmePlaneDirectory(p, page, 0);
}

int tiffOmeReadPage(CodecSession *s, TiffCodecParams *p, unsigned page)
{
    if (!s || !p || !p->tiff || !tiffIsOmeSubFormat(p) || !s->target)
        return 1;
    uint16_t samples = 1;
    TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples > 1) {
        const unsigned directory = tiffOmePageDirectory(p, page);
        if (directory >= p->directories)
            return codecFail(s, "page %u lies in directory %u, beyond the %u of the file", page, directory,
                             p->directories);
        return tiffSelectDirectory(s, p, directory) != 0 ? 1 : kTiffDeclined;
    }
    RasterPlanes *target = s->target;
    const RasterInfo pageInfo = p->info;
    const unsigned channels = pageInfo.channels;
    if (channels == 0 || channels > kMaxRasterChannels)
        return codecFail(s, "%u channels; between 1 and %u are supported", channels, kMaxRasterChannels);
    // Each channel is read as a plain directory, whose progress counts that
    // directory alone: it is reported as a share of the whole page instead.
    const CodecProgressProc progress = s->progress;
    unsigned current = 0;
    if (progress) {
        const uint64_t rows = pageInfo.height;
        s->progress = [&progress, &current, rows, channels](uint64_t done, uint64_t total, const char *) {
            const uint64_t share = total == 0 ? 0 : uint64_t((unsigned __int128)std::min(done, total) * rows / total);
            progress(uint64_t(current) * rows + share, rows * channels, "Reading OME-TIFF");
        };
    }
    struct Restore {
        CodecSession *s;
        const CodecProgressProc &progress;
        ~Restore() { s->progress = progress; }
    } restore{s, progress};
    int r = 0;
    for (unsigned c = 0; c < channels && r == 0; ++c) {
        current = c;
        const unsigned directory = tiffOmePlaneDirectory(p, page, c);
        if (directory >= p->directories) {
            r = codecFail(s, "channel %u of page %u lies in directory %u, beyond the %u of the file", c, page,
                          directory, p->directories);
            break;
        }
        if (tiffSelectDirectory(s, p, directory) != 0) {
            r = 1;
            break;
        }
        TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        const RasterInfo &plane = p->info;
        if (samples != 1 || plane.width != pageInfo.width || plane.height != pageInfo.height ||
            plane.depth != pageInfo.depth || plane.pixelType != pageInfo.pixelType) {
            r = codecFail(s, "directory %u (channel %u of page %u) is not a plane of the page's %u x %u pixels "
                          "of %u bits",
                          directory, c, page, pageInfo.width, pageInfo.height, pageInfo.depth);
            break;
        }
        p->info.channels = 1;
        RasterPlanes one;
        r = tiffReadDirectoryInto(s, p, &one);
        target->planes[c] = one.planes[0];
        one.planes[0] = nullptr;
        freeRasterPlanes(&one);
    }
    // The description belongs to the directory the handle is on.
    tiffDeriveInfo(s, p);
    if (r != 0) {
        freeRasterPlanes(target);
        target->info = initRasterInfo();
        return r;
    }
    target->info = pageInfo;
    return 0;
}

int tiffOmeAppendMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    if (!p || !map)
        return 1;
    const TiffOmeRecord &ome = p->ome;
    map->insertTag("image_num_z", p->info.zSize);
    map->insertTag("image_num_t", p->info.tSize);
    map->insertTag("image_num_c", ome.channels);
    addSize(map, "pixel_resolution_x", "pixel_resolution_unit_x", ome.physicalSizeX, "microns");
    addSize(map, "pixel_resolution_y", "pixel_resolution_unit_y", ome.physicalSizeY, "microns");
    addSize(map, "pixel_resolution_z", "pixel_resolution_unit_z", ome.physicalSizeZ, "microns");
    addSize(map, "pixel_resolution_t", "pixel_resolution_unit_t", ome.timeIncrement, "seconds");

    const DString text = tiffFirstIfdText(s, p, TIFFTAG_IMAGEDESCRIPTION);
    if (text.empty())
        return 0;
    map->insertTag("raw/ome-tiff", text);
    channelNames(text, ome.channels, map);
    stagePositions(text, p->info.zSize, p->info.tSize, map);

    // Today's schema dates the acquisition, the first one its creation.
    DString date = text.section("<AcquisitionDate>", "</AcquisitionDate>");
    if (date.size() < 19)
        date = text.section("<CreationDate>", "</CreationDate>");
    if (date.size() >= 19) {
        date[10] = ' ';
        map->insertTag("date_time", date);
    }
    const size_type instrument = text.find("<Instrument ID=\"Instrument:0\">");
    if (instrument != DString::npos) {
        const DString model = attribute(trimBlanks(elementText(text, "Objective", instrument)), "Model");
        if (!model.empty())
            map->insertTag("objective", model);
        const DString magnification = text.section("<NominalMagnification>", "</NominalMagnification>", instrument);
        if (!magnification.empty())
            map->insertTag("magnification", magnification + "X");
    }
    originalMetadata(text, map);
    return 0;
}
