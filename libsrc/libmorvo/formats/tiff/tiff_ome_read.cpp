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
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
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
// the schema's defaults when there is none. A unit a power of ten from the
// base moves the number's decimal exponent, so the number stated is kept
// to its last digit: 0.4 µs is 4e-07 s, where dividing by 1e6 gives
// 4.0000000000000003e-07.
struct Scale {
    int exponent = 0;
    double times = 1.0;
};

struct Unit {
    const char *symbol;
    Scale scale;
};

// The micro sign in UTF-8 or, from a Latin-1 description, as one byte, the
// Greek small mu that some writers put in its place, and a plain u.
#define MICRO(unit) {"\xC2\xB5" unit, {-6}}, {"\xB5" unit, {-6}}, {"\xCE\xBC" unit, {-6}}, {"u" unit, {-6}}

// Every UnitsLength of the schema that is a length, relative to the metre.
const Unit kLengthUnits[] = {
    {"Ym", {24}}, {"Zm", {21}}, {"Em", {18}}, {"Pm", {15}}, {"Tm", {12}}, {"Gm", {9}}, {"Mm", {6}}, {"km", {3}},
    {"hm", {2}}, {"dam", {1}}, {"m", {0}}, {"dm", {-1}}, {"cm", {-2}}, {"mm", {-3}}, MICRO("m"), {"nm", {-9}},
    {"pm", {-12}}, {"fm", {-15}}, {"am", {-18}}, {"zm", {-21}}, {"ym", {-24}},
    // The angstrom: the letter in UTF-8 and in Latin-1, and the sign.
    {"\xC3\x85", {-10}}, {"\xC5", {-10}}, {"\xE2\x84\xAB", {-10}},
    {"thou", {-5, 2.54}}, {"li", {-3, 25.4 / 12}}, {"in", {-2, 2.54}}, {"ft", {-1, 3.048}}, {"yd", {-1, 9.144}},
    {"mi", {3, 1.609344}}, {"ua", {11, 1.495978707}}, {"ly", {15, 9.4607304725808}},
    {"pc", {16, 3.0856775814913673}}, {"pt", {-3, 25.4 / 72}},
};

// Every UnitsTime of the schema, relative to the second.
const Unit kTimeUnits[] = {
    {"Ys", {24}}, {"Zs", {21}}, {"Es", {18}}, {"Ps", {15}}, {"Ts", {12}}, {"Gs", {9}}, {"Ms", {6}}, {"ks", {3}},
    {"hs", {2}}, {"das", {1}}, {"s", {0}}, {"ds", {-1}}, {"cs", {-2}}, {"ms", {-3}}, MICRO("s"), {"ns", {-9}},
    {"ps", {-12}}, {"fs", {-15}}, {"as", {-18}}, {"zs", {-21}}, {"ys", {-24}},
    {"min", {0, 60.0}}, {"h", {0, 3600.0}}, {"d", {0, 86400.0}},
};
#undef MICRO

// A unit's scale to micrometres (lengths) or seconds (times); false for a
// unit that is none of the schema's or has no length (pixel, reference
// frame), whose sizes cannot be taken.
bool unitScale(const DString &unit, bool time, Scale *scale)
{
    if (unit.empty()) {
        *scale = {};
        return true;
    }
    const Unit *first = time ? std::begin(kTimeUnits) : std::begin(kLengthUnits);
    const Unit *last = time ? std::end(kTimeUnits) : std::end(kLengthUnits);
    for (const Unit *u = first; u != last; ++u)
        if (unit == u->symbol) {
            *scale = u->scale;
            if (!time)
                scale->exponent += 6;
            return true;
        }
    return false;
}

// What a unit of the schema measures, for one that cannot be taken where it
// stands ("ms" as a pixel size): its other UnitsLength or UnitsTime, or
// one of the schema's frequency, electric potential, power, pressure and
// temperature units; null for a unit that is none of the schema's.
const char *unitKind(const DString &unit)
{
    Scale scale;
    if (unitScale(unit, false, &scale))
        return "length";
    if (unitScale(unit, true, &scale))
        return "time";
    // The SI prefixes, the micro sign as unitScale takes it.
    static const char *const kPrefixes[] = {"Y", "Z", "E", "P", "T", "G", "M", "k", "h", "da", "", "d", "c", "m",
                                            "\xC2\xB5", "\xB5", "\xCE\xBC", "u", "n", "p", "f", "a", "z", "y"};
    static const struct {
        const char *symbol;
        const char *kind;
    } kPrefixed[] = {{"Hz", "frequency"}, {"V", "electric potential"}, {"W", "power"}, {"Pa", "pressure"}};
    for (const auto &base : kPrefixed)
        for (const char *prefix : kPrefixes)
            if (unit == (std::string(prefix) + base.symbol).c_str())
                return base.kind;
    static const struct {
        const char *symbol;
        const char *kind;
    } kOthers[] = {{"bar", "pressure"}, {"Mbar", "pressure"}, {"kbar", "pressure"}, {"dbar", "pressure"},
                   {"cbar", "pressure"}, {"mbar", "pressure"}, {"atm", "pressure"}, {"psi", "pressure"},
                   {"Torr", "pressure"}, {"mTorr", "pressure"}, {"mm Hg", "pressure"},
                   {"\xC2\xB0" "C", "temperature"}, {"\xC2\xB0" "F", "temperature"},
                   {"\xC2\xB0" "R", "temperature"}, {"K", "temperature"}};
    for (const auto &other : kOthers)
        if (unit == other.symbol)
            return other.kind;
    return nullptr;
}

// A number's text read in a unit 10^exponent times as large: the number's
// own decimal exponent moved, then read once; 0 when the text does not
// begin with a number (blanks around it aside).
double scaledNumber(const DString &text, const Scale &scale)
{
    const char *begin = text.c_str(), *end = begin + text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    double value = 0.0;
    const std::from_chars_result number = std::from_chars(begin, end, value);
    if (number.ec != std::errc() && number.ec != std::errc::result_out_of_range)
        return 0.0;
    const std::string_view written(begin, size_t(number.ptr - begin));
    const size_t e = written.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos &&
        std::from_chars(written.data() + e + 1 + (written[e + 1] == '+'), written.data() + written.size(), exponent)
                .ec != std::errc())
        return 0.0;
    const std::string moved = std::string(written.substr(0, e)) + "e" + std::to_string(exponent + scale.exponent);
    if (std::from_chars(moved.data(), moved.data() + moved.size(), value).ec != std::errc())
        return 0.0;
    return value * scale.times;
}

// A size in micrometres or seconds; 0 when there is none, and when its
// unit is none the size can be taken in, which `problem` then says.
double sizeAttribute(const Document &doc, size_t element, const char *name, std::string *problem, bool time = false)
{
    const DString text = attribute(doc, element, name);
    if (text.empty())
        return 0.0;
    const std::string unitName = std::string(name) + "Unit";
    const DString unit = attribute(doc, element, unitName.c_str());
    Scale scale;
    if (!unitScale(unit, time, &scale)) {
        const bool lengthless = !time && (unit == "pixel" || unit == "reference frame");
        const char *kind = unitKind(unit);
        const std::string what = lengthless ? "which is no length"
                                 : kind     ? std::string("a unit of ") + kind + ", not of " + (time ? "time" : "length")
                                            : "which is not a unit of the OME schema";
        const std::string why = std::string(name) + "=\"" + text + "\" is in \"" + unit + "\", " + what +
                                ": it is not taken";
        problem->append(problem->empty() ? "" : "; ").append(why);
        return 0.0;
    }
    const double size = scaledNumber(text, scale);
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
        Scale toNm;
        double nm = 0.0;
        if (unitScale(waveUnit, false, &toNm)) {
            toNm.exponent += 3;
            nm = scaledNumber(wave, toNm);
        }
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

// The samples of a pixel the image's first Channel states; 0 when it
// states none.
unsigned channelSamples(const Document &doc, size_t pixels)
{
    for (size_t q = doc.findIn(pixels, "Channel"); q != npos; q = doc.find("Channel", q + 1, doc[pixels].end))
        if (doc[q].parent == pixels) {
            const int samples = attribute(doc, q, "SamplesPerPixel").toInt(0);
            return samples > 0 ? unsigned(samples) : 0u;
        }
    return 0;
}

uint16_t directorySamples(CodecSession *s, TiffCodecParams *p, unsigned directory)
{
    uint16_t samples = 1;
    // With one directory the handle is on it already: not read again.
    if (tiffSelectDirectory(s, p, directory) == 0)
        TIFFGetField(p->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return samples;
}

// A description meant as OME-XML: markup that names OME and Pixels.
bool looksLikeOme(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return first != npos && text[first] == '<' && text.find("OME") != npos && text.find("Pixels") != npos;
}

// The namespace of a root element named OME that is not an OME schema's
// (a misspelt one, as "…/schemas/ome/2016-06"); empty for any other root.
std::string foreignRootNamespace(const Document &doc)
{
    if (doc.size() == 0 || doc[0].ome || doc.name(doc[0]) != "OME")
        return {};
    const std::string &text = doc.source();
    const size_t local = doc[0].name.at;
    std::string declaration = "xmlns";
    if (local > 0 && text[local - 1] == ':') {
        const size_t open = text.rfind('<', local);
        declaration += ':' + text.substr(open + 1, local - 1 - (open + 1));
    }
    return doc.attribute(0, declaration);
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
        // Well-formed XML of another kind is no fault; OME elements in
        // another namespace are, most often a misspelt one.
        if (doc.size() > 0) {
            const std::string foreign = looksLikeOme(doc.source()) ? foreignRootNamespace(doc) : std::string();
            problem = foreign.empty() ? std::string()
                                      : "OME-XML not read: its namespace \"" + foreign + "\" is not an OME schema's";
        }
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

    // Whether a page's channels are the samples of one directory: as a
    // directory of the image's own in this file holds them, else as its
    // first Channel states. Directory 0 may hold another image's planes.
    const unsigned stated = channelSamples(doc, pixels);
    ome.interleaved = stated > 0 ? stated > 1 : directorySamples(s, p, 0) > 1;
    tiffOmeReadPlacement(s, p, pixels);
    unsigned samples = std::max(stated, 1u);
    const bool here = ome.runs.empty() || std::any_of(ome.runs.begin(), ome.runs.end(),
                                                      [](const TiffOmeRun &r) { return r.file == 0; });
    if (here || stated == 0) {
        samples = directorySamples(s, p, ome.describingDirectory);
        if ((samples > 1) != ome.interleaved) {
            ome.interleaved = samples > 1;
            tiffOmeReadPlacement(s, p, pixels);
        }
    }
    if (!ome.runs.empty()) {
        // TiffData place the planes, maybe in other files: the stack is as
        // large as the description says, and a plane no file holds is
        // shown blank.
        ome.pages = unsigned(std::min<uint64_t>(pages, UINT32_MAX));
    } else if (!ome.plainPages.empty()) {
        // The file's pages in order, each a directory, as a plain file's.
        info.zSize = 1;
        info.tSize = 1;
        ome.channels = 1;
        ome.pages = directories;
        std::string &problem = ome.descriptionProblem;
        problem.append(problem.empty() ? "" : "; ").append(ome.plainPages);
    } else {
        // A description stating more planes than the file holds is trimmed
        // to what is there; pages whose planes still lie beyond it fail to
        // read.
        if (!ome.interleaved && directories < static_cast<unsigned __int128>(channels) * pages)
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

    std::string &problem = ome.descriptionProblem;
    ome.physicalSizeX = sizeAttribute(doc, pixels, "PhysicalSizeX", &problem);
    ome.physicalSizeY = sizeAttribute(doc, pixels, "PhysicalSizeY", &problem);
    ome.physicalSizeZ = sizeAttribute(doc, pixels, "PhysicalSizeZ", &problem);
    ome.timeIncrement = sizeAttribute(doc, pixels, "TimeIncrement", &problem, true);
    const size_t image = doc.find("Image");
    if (image != npos) {
        // Older documents keep the sizes on the Image element.
        double *values[] = {&ome.physicalSizeX, &ome.physicalSizeY, &ome.physicalSizeZ, &ome.timeIncrement};
        const char *names[] = {"PixelSizeX", "PixelSizeY", "PixelSizeZ", "PixelSizeT"};
        for (int i = 0; i < 4; ++i)
            if (*values[i] == 0.0)
                *values[i] = sizeAttribute(doc, image, names[i], &problem, i == 3);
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
    // A page whose first plane lies elsewhere, or nowhere, is described by
    // a directory of the stack's own: every plane of a stack has one size.
    // Without TiffData, a plane past the directories fails to read.
    const TiffOmePlace place = tiffOmePlace(p, page, 0);
    if (p->ome.runs.empty() || (place.placed && place.file == 0 && place.directory < p->directories))
        return unsigned(std::min<uint64_t>(place.directory, UINT32_MAX));
    return p->ome.describingDirectory;
}

namespace {

// A channel plane as the user counts it, from 1: "channel 2 of page 4
// (z 1, t 2)"; a page whose channels are the samples of one directory is
// one plane.
std::string planeName(const TiffCodecParams *p, unsigned page, unsigned channel)
{
    const unsigned zSize = std::max(1u, p->info.zSize);
    const DString where = DString::fromFormat("page %u (z %u, t %u)", page + 1, page % zSize + 1, page / zSize + 1);
    return p->ome.interleaved ? std::string(where) : DString::fromFormat("channel %u of ", channel + 1) + where;
}

// Whether a blank plane of the page's size may be made: as a plane of the
// directory that describes the page could be read, with its data in the
// file (a description cannot make a tiny file ask for gigabytes).
int checkBlankPlanes(CodecSession *s, TiffCodecParams *p, unsigned channels)
{
    const unsigned stated = p->info.channels;
    p->info.channels = channels;
    const int r = tiffCheckPage(s, p);
    p->info.channels = stated;
    return r;
}

// What a file of the set said while a plane of it was found and read,
// held back until the read's outcome is known: a plane that reads is no
// failure, whatever libtiff said on the way (of the damaged chain past it).
using Reports = std::vector<std::pair<int, std::string>>;

// Where a channel plane is read from: a directory selected in this file or
// in a member of the set (held open while the plane is read); no file
// (the plane is shown blank, for the reason given); or a failure, already
// reported.
struct PlaneSource {
    enum Kind { Read, Blank, Failed } kind = Failed;
    CodecSession *from = nullptr;
    TiffCodecParams *params = nullptr;
    std::shared_ptr<CodecSession> member;
    std::shared_ptr<Reports> said; // a member's reports while its plane is read
    // Why a blank plane is blank, each said for the whole set: a file of
    // the set that cannot be read, no TiffData placing it, the file ending
    // before its directory, or its directory damaged.
    enum Cause { Member, Unplaced, Short, Damaged } cause = Member;
    uint32_t file = 0; // Short, Damaged: the file
    // Short: where the file's directories lie and its data ends.
    std::shared_ptr<const TiffDirectoryList> directories;
};

// What a page's blank planes are said as: each notice once in the
// session, the set's files that cannot be read and the planes no TiffData
// places in one sentence for the set, and a sentence for each file that
// ends early or is damaged.
class BlankNotices {
public:
    void add(const PlaneSource &source)
    {
        m_members |= source.cause == PlaneSource::Member;
        m_unplaced |= source.cause == PlaneSource::Unplaced;
        if (source.cause == PlaneSource::Short)
            m_short.emplace_back(source.file, source.directories);
        if (source.cause == PlaneSource::Damaged)
            m_damaged.push_back(source.file);
    }
    void say(CodecSession *s, TiffCodecParams *p)
    {
        std::vector<std::string> texts;
        if (m_members || m_unplaced)
            texts.push_back(tiffOmeBlankNotice(s, p, m_members, m_unplaced));
        for (const auto &[file, directories] : m_short)
            texts.push_back(tiffOmeShortNotice(s, p, file, *directories));
        for (const uint32_t file : m_damaged)
            texts.push_back(tiffOmeDamageNotice(p, file));
        for (const std::string &text : texts)
            tiffNoticeOnce(s, p, text);
    }

private:
    bool m_members = false, m_unplaced = false;
    std::vector<std::pair<uint32_t, std::shared_ptr<const TiffDirectoryList>>> m_short;
    std::vector<uint32_t> m_damaged;
};

// A member's plane that could not be read: for want of descriptors or
// memory a failure of the page, reported as the member said it; else the
// file is damaged there, and the plane is shown blank for it.
PlaneSource damagedPlane(CodecSession *s, TiffCodecParams *p, PlaneSource source, uint32_t file, uint64_t directory)
{
    const Reports said = source.said ? *source.said : Reports();
    if (std::any_of(said.begin(), said.end(), [](const auto &r) { return r.first == CodecLacking; })) {
        for (const auto &[code, text] : said)
            codecError(s, code, text.c_str());
        source.kind = PlaneSource::Failed;
        return source;
    }
    // The member's own words, without its path: the last (the codec's),
    // and the first when libtiff said more before it.
    std::string why = "directory " + std::to_string(directory);
    std::vector<std::string> failures;
    for (const auto &[code, text] : said)
        if (code != 0)
            failures.push_back(tiffWithoutFileName(source.from, text));
    if (!failures.empty())
        why += ": " + failures.back() + (failures.size() > 1 ? " (" + failures.front() + ")" : std::string());
    else
        why += " cannot be read";
    tiffOmeNoteDamage(p, file, why);
    source.kind = PlaneSource::Blank;
    source.cause = PlaneSource::Damaged;
    source.file = file;
    return source;
}

PlaneSource locatePlane(CodecSession *s, TiffCodecParams *p, unsigned page, unsigned channel)
{
    PlaneSource source;
    const auto blank = [&source](PlaneSource::Cause cause) {
        source.kind = PlaneSource::Blank;
        source.cause = cause;
        return std::move(source);
    };
    const TiffOmePlace place = tiffOmePlace(p, page, channel);
    if (!place.placed)
        return blank(PlaneSource::Unplaced);
    source.from = s;
    source.params = p;
    std::string where = "the file";
    if (place.file != 0) {
        const std::string name = '"' + p->ome.files[place.file - 1].name + '"';
        std::string why;
        bool lasting = true;
        source.member = tiffOmeFileSession(s, p, place.file, &why, &lasting);
        if (!source.member) {
            if (lasting)
                return blank(PlaneSource::Member);
            codecFailLacking(s, "%s lies in %s, which %s", planeName(p, page, channel).c_str(), name.c_str(), why.c_str());
            return source;
        }
        source.from = source.member.get();
        source.params = tiffParams(source.from);
        source.said = std::make_shared<Reports>();
        source.from->error = [said = source.said](int code, const char *text) {
            said->emplace_back(code, text ? text : "");
            return 0;
        };
        where = name;
    }
    // A plane whose data lies past the file's end is blank: the file ends
    // before it. So is a plane TiffData put past the directories the file
    // lists.
    const unsigned directories = source.params->directories;
    if (!tiffDirectoryWhole(source.params, place.directory) &&
        (place.directory < directories || !p->ome.runs.empty())) {
        source.file = place.file;
        source.directories = source.params->directoryList;
        return blank(PlaneSource::Short);
    }
    // Without TiffData the description only numbers the planes: one past
    // the directories is a fault of the file, not a plane left out.
    if (place.directory >= directories) {
        codecFail(s, "%s lies in IFD %llu, past the %u directories of %s", planeName(p, page, channel).c_str(),
                  static_cast<unsigned long long>(place.directory), directories, where.c_str());
        return source;
    }
    if (tiffSelectDirectory(source.from, source.params, unsigned(place.directory)) != 0)
        return place.file != 0 ? damagedPlane(s, p, std::move(source), place.file, place.directory) : std::move(source);
    source.kind = PlaneSource::Read;
    return source;
}

// The stack's geometry on a page read from a member, whose own
// description knows only its own pages.
void keepStackGeometry(RasterInfo &read, const RasterInfo &stack)
{
    read.pages = stack.pages;
    read.zSize = stack.zSize;
    read.tSize = stack.tSize;
    read.dimCount = stack.dimCount;
    read.dims = stack.dims;
    read.resUnit = stack.resUnit;
    read.xRes = stack.xRes;
    read.yRes = stack.yRes;
}

// A page of interleaved samples shown blank, and why.
int blankPage(CodecSession *s, TiffCodecParams *p, const RasterInfo &pageInfo, const PlaneSource &source)
{
    if (checkBlankPlanes(s, p, pageInfo.channels) != 0)
        return 1;
    if (allocRasterPlanesForInfo(s, &pageInfo, s->target) != 0) {
        freeRasterPlanes(s->target);
        return codecFailLacking(s, "no memory for a page of %u x %u pixels and %u samples", pageInfo.width,
                                pageInfo.height, pageInfo.channels);
    }
    BlankNotices notices;
    notices.add(source);
    notices.say(s, p);
    return 0;
}

// A page whose channels are the samples of one directory.
int readInterleavedPage(CodecSession *s, TiffCodecParams *p, unsigned page, const RasterInfo &pageInfo)
{
    PlaneSource source = locatePlane(s, p, page, 0);
    if (source.kind == PlaneSource::Failed)
        return 1;
    if (source.kind == PlaneSource::Blank)
        return blankPage(s, p, pageInfo, source);
    // This file's page is read as a plain page.
    if (source.from == s)
        return kTiffDeclined;
    // Another file's directory must hold a page of the stack, as a grey
    // channel's must.
    const RasterInfo &read = source.params->info;
    if (read.width != pageInfo.width || read.height != pageInfo.height || read.depth != pageInfo.depth ||
        read.pixelType != pageInfo.pixelType || read.channels != pageInfo.channels)
        return codecFail(s, "directory %u of \"%s\" (%s) is not a page of %u x %u pixels of %u samples of %u bits",
                         tiffCurrentDirectory(source.params), source.from->fileName, planeName(p, page, 0).c_str(),
                         pageInfo.width, pageInfo.height, pageInfo.channels, pageInfo.depth);
    const unsigned directory = tiffCurrentDirectory(source.params);
    TiffEmptyRows empty;
    if (tiffReadDirectoryInto(source.from, source.params, s->target, &empty) != 0) {
        freeRasterPlanes(s->target);
        source = damagedPlane(s, p, std::move(source), tiffOmePlace(p, page, 0).file, directory);
        if (source.kind == PlaneSource::Failed)
            return 1;
        return blankPage(s, p, pageInfo, source);
    }
    keepStackGeometry(s->target->info, pageInfo);
    tiffNoticeOnce(s, p, empty.notice(planeName(p, page, 0)));
    return 0;
}

// Reads a grey channel plane from the directory `source` is on into
// `plane`; 0, or 1 with the reason given to the file it lies in.
int readPlane(CodecSession *s, TiffCodecParams *p, PlaneSource &source, const RasterInfo &pageInfo, unsigned page,
              unsigned channel, void **plane)
{
    CodecSession *from = source.from;
    TiffCodecParams *fp = source.params;
    uint16_t samples = 1;
    TIFFGetField(fp->tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const RasterInfo &read = fp->info;
    if (samples != 1 || read.width != pageInfo.width || read.height != pageInfo.height ||
        read.depth != pageInfo.depth || read.pixelType != pageInfo.pixelType) {
        // A file of another shape is no damage: the page is refused.
        source.said = nullptr;
        return codecFail(s, "directory %u (%s) is not a plane of the page's %u x %u pixels of %u bits",
                         tiffCurrentDirectory(fp), planeName(p, page, channel).c_str(), pageInfo.width,
                         pageInfo.height, pageInfo.depth);
    }
    fp->info.channels = 1;
    from->progress = s->progress;
    RasterPlanes one;
    TiffEmptyRows empty;
    const int r = tiffReadDirectoryInto(from, fp, &one, &empty);
    if (from != s)
        from->progress = nullptr;
    if (r == 0) {
        *plane = one.planes[0];
        one.planes[0] = nullptr;
        tiffNoticeOnce(s, p, empty.notice(planeName(p, page, channel)));
    }
    freeRasterPlanes(&one);
    return r;
}

} // namespace

int tiffOmeReadPage(CodecSession *s, TiffCodecParams *p, unsigned page)
{
    if (!s || !p || !p->tiff || !tiffIsOmeSubFormat(p) || !s->target)
        return 1;
    RasterPlanes *target = s->target;
    const RasterInfo pageInfo = p->info;
    ++p->ome.members->page;
    if (p->ome.interleaved)
        return readInterleavedPage(s, p, page, pageInfo);
    const unsigned channels = pageInfo.channels;
    if (channels == 0 || channels > kMaxRasterChannels)
        return codecFail(s, "%u channels; between 1 and %u are supported", channels, kMaxRasterChannels);
    // Checked while the handle is on the page's own directory, before any
    // channel is read; needed only for a blank plane.
    const bool blanksFit = checkBlankPlanes(nullptr, p, 1) == 0;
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
    BlankNotices notices;
    for (unsigned c = 0; c < channels && r == 0; ++c) {
        current = c;
        PlaneSource source = locatePlane(s, p, page, c);
        if (source.kind == PlaneSource::Failed) {
            r = 1;
            break;
        }
        if (source.kind == PlaneSource::Read)
            r = readPlane(s, p, source, pageInfo, page, c, &target->planes[c]);
        if (r != 0 && source.from != s && source.said) {
            const unsigned directory = tiffCurrentDirectory(source.params);
            source = damagedPlane(s, p, std::move(source), tiffOmePlace(p, page, c).file, directory);
            r = source.kind == PlaneSource::Failed ? 1 : 0;
        }
        if (r != 0 || source.kind != PlaneSource::Blank)
            continue;
        if (!blanksFit) {
            r = codecFail(s, "%s cannot be shown blank: the page's %u x %u pixels cannot come from its directory",
                          planeName(p, page, c).c_str(), pageInfo.width, pageInfo.height);
            break;
        }
        target->planes[c] = allocPlaneBlock(rasterPlaneBytes(pageInfo));
        if (!target->planes[c])
            r = codecFailLacking(s, "no memory for a plane of %u x %u pixels", pageInfo.width, pageInfo.height);
        notices.add(source);
    }
    // The description belongs to the directory the handle is on.
    tiffDeriveInfo(s, p);
    if (r != 0) {
        freeRasterPlanes(target);
        target->info = initRasterInfo();
        return r;
    }
    target->info = pageInfo;
    notices.say(s, p);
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
    // Pages read in the file's order, not the set's, have no channel or
    // place the description could name.
    if (ome.plainPages.empty()) {
        channelNames(doc, ome.channels, map);
        stagePositions(doc, p->info.zSize, p->info.tSize, map);
    }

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
