// OME-TIFF reading: the OME-XML description of the first directory states
// a stack of (z, t) pages of C channels, each channel plane a directory of
// its own in the order DimensionOrder names. The description is read by
// the XML rules (formats/ome/ome_xml.h): elements of the OME namespace
// under any prefix, attributes parted by any white space and in either
// quote, references decoded.
#include "tiff_private.h"

#include "dmetadatamap.h"
#include "formats/ome/ome_xml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using omexml::Document;
constexpr size_t npos = Document::npos;

// Where no attribute stands, an empty text: what the reader did before
// it read elements, and what the defaults below expect.
DString attribute(const Document &doc, size_t element, const char *name)
{
    return DString(doc.attribute(element, name));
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
    // The micro sign in UTF-8 or, from a Latin-1 description, as one byte.
    if (unit == "\xC2\xB5s" || unit == "\xB5s" || unit == "us")
        return 1e-6;
    if (unit == "ns")
        return 1e-9;
    if (unit == "min")
        return 60.0;
    if (unit == "h")
        return 3600.0;
    return 1.0;
}

double sizeAttribute(const Document &doc, size_t element, const char *name, bool time = false)
{
    const double v = attribute(doc, element, name).toDouble(0.0);
    const DString unit = attribute(doc, element, (std::string(name) + "Unit").c_str());
    const double size = v * (time ? timeFactor(unit) : lengthFactor(unit));
    // Only a real size: none is better than an infinite or negative one.
    return std::isfinite(size) && size > 0.0 ? size : 0.0;
}

unsigned positiveSize(const Document &doc, size_t element, const char *name)
{
    const int v = attribute(doc, element, name).toInt(1);
    return v > 0 ? static_cast<unsigned>(v) : 1u;
}

void addSize(DMetadataMap *map, const char *key, const char *unitKey, double value, const char *unit)
{
    map->insertTag(key, value);
    map->insertTag(unitKey, unit);
}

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
void pixelsChannelNames(const Document &doc, unsigned channels, DMetadataMap *map)
{
    const size_t pixels = doc.find("Pixels");
    if (pixels == npos)
        return;
    uint64_t channel = 0;
    for (size_t q = doc.findIn(pixels, "Channel"); q != npos && channel < channels;
         q = doc.find("Channel", q + 1, doc[pixels].end)) {
        if (doc[q].parent != pixels)
            continue;
        const int samples = attribute(doc, q, "SamplesPerPixel").toInt(1);
        const DString name = attribute(doc, q, "Name");
        if (samples <= 1 && !name.empty())
            map->insertTag(DString::fromFormat("channel_%llu_name", static_cast<unsigned long long>(channel)),
                           channelName(name, attribute(doc, q, "ExcitationWavelength"),
                                       attribute(doc, q, "ExcitationWavelengthUnit")));
        channel += uint64_t(std::max(samples, 1));
    }
}

// The number n of an ID "LightSource:n", written without leading zeros;
// -1 for any other ID.
long long lightSourceNumber(const DString &id)
{
    static const char kPrefix[] = "LightSource:";
    const size_t digits = sizeof kPrefix - 1;
    if (id.compare(0, digits, kPrefix) != 0 || id.size() == digits || id.size() - digits > 10 ||
        (id.size() - digits > 1 && id[digits] == '0'))
        return -1;
    for (size_t i = digits; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9')
            return -1;
    return std::stoll(id.substr(digits));
}

// Laser names, then the channel names of today's schema and last those of
// the first (LogicalChannel): the first name a channel gets is kept.
void channelNames(const Document &doc, unsigned channels, DMetadataMap *map)
{
    // The first light source of each number, with the laser it holds.
    std::vector<bool> seen;
    for (size_t q = doc.find("LightSource"); q != npos; q = doc.find("LightSource", q + 1)) {
        const long long i = lightSourceNumber(attribute(doc, q, "ID"));
        if (i < 0 || i >= channels)
            continue;
        if (seen.size() <= size_t(i))
            seen.resize(size_t(i) + 1, false);
        if (seen[size_t(i)])
            continue;
        seen[size_t(i)] = true;
        const size_t laser = doc.findIn(q, "Laser");
        const DString medium = attribute(doc, laser, "LaserMedium");
        if (medium.empty())
            continue;
        const DString wave = attribute(doc, laser, "Wavelength");
        map->insertTag(DString::fromFormat("channel_%lld_name", i), channelName(medium, wave, DString()));
    }
    pixelsChannelNames(doc, channels, map);
    // The first schema's channels in order, each numbered by its first
    // ChannelComponent; the first without a name ends them.
    size_t q = doc.find("LogicalChannel");
    for (unsigned i = 0; q != npos && i < channels; ++i, q = doc.find("LogicalChannel", q + 1)) {
        const DString name = attribute(doc, q, "Name");
        if (name.empty())
            break;
        const DString wave = attribute(doc, q, "ExWave");
        const size_t component = doc.findIn(q, "ChannelComponent");
        const int n = component == npos ? int(i) : attribute(doc, component, "Index").toInt(int(i));
        map->insertTag(DString::fromFormat("channel_%d_name", n), channelName(name, wave, DString()));
    }
}

// A plane takes the first StagePosition at or after it, which may be a
// later plane's. That position is found and read once and kept while the
// planes before it pass, so a description of many planes without positions
// (as current writers make them) is read in one pass. A plane outside the
// stack (TheT or TheZ negative or past its size) has no page to go with.
void stagePositions(const Document &doc, unsigned zSize, unsigned tSize, DMetadataMap *map)
{
    size_t stage = npos;
    double position[3] = {};
    for (size_t q = doc.find("Plane"); q != npos; q = doc.find("Plane", q + 1)) {
        if (stage == npos || stage < q) {
            stage = doc.find("StagePosition", q);
            if (stage == npos)
                break;
            const char *names[] = {"PositionX", "PositionY", "PositionZ"};
            for (int k = 0; k < 3; ++k)
                position[k] = attribute(doc, stage, names[k]).toDouble(0);
        }
        const int t = attribute(doc, q, "TheT").toInt(0), z = attribute(doc, q, "TheZ").toInt(0);
        if (t < 0 || z < 0 || unsigned(t) >= std::max(tSize, 1u) || unsigned(z) >= std::max(zSize, 1u))
            continue;
        const unsigned long long k = uint64_t(t) * std::max(zSize, 1u) + unsigned(z);
        map->insertTag(DString::fromFormat("stage_position_x/%llu", k), position[0]);
        map->insertTag(DString::fromFormat("stage_position_y/%llu", k), position[1]);
        map->insertTag(DString::fromFormat("stage_position_z/%llu", k), position[2]);
    }
}

void originalMetadata(const Document &doc, DMetadataMap *map)
{
    const size_t custom = doc.find("CustomAttributes");
    if (custom == npos)
        return;
    for (size_t q = doc.find("OriginalMetadata", custom); q != npos; q = doc.find("OriginalMetadata", q + 1)) {
        const DString name = attribute(doc, q, "Name"), value = attribute(doc, q, "Value");
        if (!name.empty() && !value.empty())
            map->insertTag("custom/" + name, value);
    }
}

// A date's text without the white space around it, which its schema type
// drops.
DString dateText(const Document &doc, const char *element)
{
    std::string text = doc.text(doc.find(element));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A description meant as OME-XML: markup that names OME and Pixels.
bool looksLikeOme(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return first != npos && text[first] == '<' && text.find("OME") != npos && text.find("Pixels") != npos;
}

std::string faultText(const Document &doc)
{
    return "OME-XML not read: " + doc.fault() + " at line " + std::to_string(doc.faultLine()) + ", column " +
           std::to_string(doc.faultColumn());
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
    // Parsed once for the session: the header and the tags query it.
    Document &doc = p->ome.description;
    std::string &problem = p->ome.descriptionProblem;
    problem.clear();
    if (!doc.parse(tiffFirstIfdText(s, p, TIFFTAG_IMAGEDESCRIPTION)) && looksLikeOme(doc.source())) {
        problem = faultText(doc);
        // A control character in a value (tifffile writes a channel name
        // as it is) leaves the structure plain: read past it, and say so.
        if (doc.fault() == "a control character" && doc.parse(std::string(doc.source()), true))
            problem.replace(0, std::strlen("OME-XML not read:"), "OME-XML read with");
    }
    const bool ome = doc.size() > 0 && doc.find("OME") != npos && doc.find("Image") != npos &&
                     doc.find("Pixels") != npos;
    if (!ome) {
        // Well-formed XML of another kind is no fault.
        if (doc.size() > 0)
            problem.clear();
        doc = Document();
    }
    return ome;
}

int tiffOmeReadHeader(CodecSession *s, TiffCodecParams *p)
{
    if (!p || !p->tiff)
        return 1;
    TiffOmeRecord &ome = p->ome;
    RasterInfo &info = p->info;
    const unsigned directories = p->directories;
    const Document &doc = ome.description;
    const size_t pixels = doc.find("Pixels");
    if (pixels == npos)
        return 0;
    const unsigned channels = positiveSize(doc, pixels, "SizeC");
    info.zSize = positiveSize(doc, pixels, "SizeZ");
    info.tSize = positiveSize(doc, pixels, "SizeT");
    ome.dimensionOrder = attribute(doc, pixels, "DimensionOrder");
    ome.channels = channels;
    const uint64_t pages = uint64_t(info.zSize) * info.tSize;

    uint16_t samples = 1;
    // With one directory the handle is on it already: not read again.
    if (TIFFCurrentDirectory(p->tiff) == 0 || TIFFSetDirectory(p->tiff, 0))
        TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    ome.interleaved = samples > 1;
    tiffOmeReadPlacement(s, p, pixels);
    if (!ome.runs.empty()) {
        // TiffData places the planes, maybe in other files: the stack is
        // as large as the description says, up to its last placed page.
        ome.pages = unsigned(std::min<uint64_t>({pages, tiffOmeLastPlacedPage(p, uint64_t(1) << 22), UINT32_MAX}));
    } else {
        // A description stating more planes than the file holds is trimmed
        // to what is there; pages whose planes still lie beyond it fail to
        // read.
        if (samples == 1 && directories < static_cast<unsigned __int128>(channels) * pages)
            ome.channels = 1;
        ome.pages = static_cast<unsigned>(std::min<uint64_t>(pages, directories));
    }
    if (ome.interleaved)
        ome.channels = samples;

    info.dimCount = 3;
    if (info.zSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisZ;
    if (info.tSize > 1)
        info.dims[info.dimCount++].axis = RasterAxisT;

    ome.physicalSizeX = sizeAttribute(doc, pixels, "PhysicalSizeX");
    ome.physicalSizeY = sizeAttribute(doc, pixels, "PhysicalSizeY");
    ome.physicalSizeZ = sizeAttribute(doc, pixels, "PhysicalSizeZ");
    ome.timeIncrement = sizeAttribute(doc, pixels, "TimeIncrement", true);
    const size_t image = doc.find("Image");
    if (image != npos) {
        // Older documents keep the sizes on the Image element.
        double *values[] = {&ome.physicalSizeX, &ome.physicalSizeY, &ome.physicalSizeZ, &ome.timeIncrement};
        const char *names[] = {"PixelSizeX", "PixelSizeY", "PixelSizeZ", "PixelSizeT"};
        for (int i = 0; i < 4; ++i)
            if (*values[i] == 0.0)
                *values[i] = sizeAttribute(doc, image, names[i]);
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

unsigned tiffOmeFirstDirectory(const TiffCodecParams *p, unsigned page)
{
    // A page whose first plane lies elsewhere is described by the first
    // directory: every plane of a stack has the same size.
    const TiffOmePlace place = tiffOmePlace(p, page, 0);
    return place.placed && place.file == 0 ? unsigned(std::min<uint64_t>(place.directory, UINT32_MAX)) : 0;
}

namespace {

// The session and private block that hold a plane, its directory selected;
// null after an error that names the plane.
TiffCodecParams *selectPlane(CodecSession *s, TiffCodecParams *p, unsigned page, unsigned channel,
                             CodecSession **from)
{
    const TiffOmePlace place = tiffOmePlace(p, page, channel);
    const unsigned z = page % std::max(1u, p->info.zSize), t = page / std::max(1u, p->info.zSize);
    if (!place.placed) {
        codecFail(s, "channel %u of page %u (z %u, t %u) is placed by no TiffData", channel, page, z, t);
        return nullptr;
    }
    *from = s;
    TiffCodecParams *fp = p;
    std::string where = "the file";
    if (place.file != 0) {
        *from = tiffOmeFileSession(s, p, place.file);
        const TiffOmeFile &file = p->ome.files[place.file - 1];
        if (!*from) {
            codecFail(s, "channel %u of page %u (z %u, t %u) lies in \"%s\", which %s", channel, page,
                      z, t, file.name.c_str(), file.problem.c_str());
            return nullptr;
        }
        fp = tiffParams(*from);
        where = '"' + file.name + '"';
    }
    if (place.directory >= fp->directories) {
        codecFail(s, "channel %u of page %u lies in directory %llu, beyond the %u of %s", channel, page,
                  static_cast<unsigned long long>(place.directory), fp->directories, where.c_str());
        return nullptr;
    }
    return tiffSelectDirectory(*from, fp, unsigned(place.directory)) == 0 ? fp : nullptr;
}

} // namespace

int tiffOmeReadPage(CodecSession *s, TiffCodecParams *p, unsigned page)
{
    if (!s || !p || !p->tiff || !tiffIsOmeSubFormat(p) || !s->target)
        return 1;
    uint16_t samples = 1;
    TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples > 1) {
        CodecSession *from = nullptr;
        TiffCodecParams *fp = selectPlane(s, p, page, 0, &from);
        if (!fp)
            return 1;
        // A page of another file is read here; this file's, as a plain page.
        return from == s ? kTiffDeclined : tiffReadDirectoryInto(from, fp, s->target);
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
        CodecSession *from = nullptr;
        TiffCodecParams *fp = selectPlane(s, p, page, c, &from);
        if (!fp) {
            r = 1;
            break;
        }
        TIFFGetField(fp->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        const RasterInfo &plane = fp->info;
        if (samples != 1 || plane.width != pageInfo.width || plane.height != pageInfo.height ||
            plane.depth != pageInfo.depth || plane.pixelType != pageInfo.pixelType) {
            r = codecFail(s, "directory %u (channel %u of page %u) is not a plane of the page's %u x %u pixels "
                          "of %u bits",
                          TIFFCurrentDirectory(fp->tiff), c, page, pageInfo.width, pageInfo.height, pageInfo.depth);
            break;
        }
        fp->info.channels = 1;
        from->progress = s->progress;
        RasterPlanes one;
        r = tiffReadDirectoryInto(from, fp, &one);
        if (from != s)
            from->progress = nullptr;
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

int tiffOmeAppendMetadata(CodecSession *, TiffCodecParams *p, DMetadataMap *map)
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

    const Document &doc = ome.description;
    if (doc.size() == 0)
        return 0;
    map->insertTag("raw/ome-tiff", DString(doc.source()));
    channelNames(doc, ome.channels, map);
    stagePositions(doc, p->info.zSize, p->info.tSize, map);

    // Today's schema dates the acquisition, the first one its creation.
    DString date = dateText(doc, "AcquisitionDate");
    if (date.size() < 19)
        date = dateText(doc, "CreationDate");
    if (date.size() >= 19) {
        date[10] = ' ';
        map->insertTag("date_time", date);
    }
    const size_t instrument = [&doc] {
        for (size_t q = doc.find("Instrument"); q != npos; q = doc.find("Instrument", q + 1))
            if (doc.attribute(q, "ID") == "Instrument:0")
                return q;
        return npos;
    }();
    if (instrument != npos) {
        const DString model = attribute(doc, doc.findIn(instrument, "Objective"), "Model");
        if (!model.empty())
            map->insertTag("objective", model);
        const DString magnification = doc.text(doc.findIn(instrument, "NominalMagnification"));
        if (!magnification.empty())
            map->insertTag("magnification", magnification + "X");
    }
    originalMetadata(doc, map);
    return 0;
}
