// Opening an OME-TIFF whose description lists 100,000 planes, as current OME
// writers list every plane: the tags the notebook shows (the description's
// stage positions, channel names, original metadata) against Qt's XML
// reader going once through the same description; and 100,000 planes
// against 50,000, which a linear reader takes about twice as long for (a
// quadratic one four times). And a description whose Pixels element holds
// a run of 640,000 blanks, which the reader's blank trimming once took a
// minute over: it must open in under half a second; and one of 10,000,000
// blanks, which a linear reader takes about 16 times as long for.
//
// The larger descriptions take tens of megabytes of heap for an opening,
// which glibc may hand back to the system at its end (its trim threshold
// moves with what was freed before), so that the next opening faults in
// fresh pages again: those rows hang on page faults. Beside each, a row
// judges our code alone: each size opened in a fresh process of its own
// whose heap is never mapped apart nor trimmed, after one opening untimed.
#include "bench_cases.h"
#include "benchsupport.h"

#include "codec_support.h"
#include "dtaggedcodecregistry.h"
#include "dthreadpool.h"

#include <QXmlStreamReader>

#include <tiffio.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

std::string description(int planes)
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                    "<Image ID=\"Image:0\" Name=\"many planes\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" "
                    "Type=\"uint8\" SizeX=\"8\" SizeY=\"8\" SizeC=\"1\" SizeZ=\"" +
                    std::to_string(planes) +
                    "\" SizeT=\"1\" PhysicalSizeX=\"0.5\" PhysicalSizeY=\"0.5\">"
                    "<Channel ID=\"Channel:0:0\" Name=\"GFP\" SamplesPerPixel=\"1\"/>";
    for (int z = 0; z < planes; ++z)
        d += "<Plane TheC=\"0\" TheT=\"0\" TheZ=\"" + std::to_string(z) + "\" DeltaT=\"" + std::to_string(z * 0.05) +
             "\" ExposureTime=\"20.0\" PositionX=\"10.0\" PositionY=\"20.0\" PositionZ=\"" + std::to_string(z * 0.2) +
             "\"/>";
    d += "<TiffData IFD=\"0\" PlaneCount=\"1\"/></Pixels></Image></OME>";
    return d;
}

// Two planes, the Pixels element's attributes parted by `blanks` blanks
// (as a writer that pads its XML might).
std::string blankDescription(int blanks)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
           "<Image ID=\"Image:0\" Name=\"blanks\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\"" +
           std::string(size_t(blanks), ' ') +
           "Type=\"uint8\" SizeX=\"8\" SizeY=\"8\" SizeC=\"1\" SizeZ=\"2\" SizeT=\"1\" PhysicalSizeX=\"0.5\">"
           "<Channel ID=\"Channel:0:0\" Name=\"GFP\" SamplesPerPixel=\"1\"/>"
           "<TiffData IFD=\"0\" PlaneCount=\"2\"/></Pixels></Image></OME>";
}

// 8 x 8 pages under the description, one for each plane it states: the
// cost is the description's.
const std::string &omeFile(const std::string &name, const std::string &text, int pages)
{
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it != files.end())
        return it->second;
    const std::string path = (tempFolder() / (name + ".ome.tif")).string();
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("libtiff cannot write " + path);
    std::vector<uint8_t> row(8, 100);
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        if (page == 0)
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
        for (uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return files.emplace(name, path).first->second;
}

// Opens the file and takes its tags, as the notebook's tag view does; the
// number of tags.
size_t openWithTags(const std::string &path)
{
    DTaggedCodecRegistry registry;
    if (registry.startReading(path.c_str()) != 0)
        return 0;
    RasterPlanes planes;
    initRasterPlanes(&planes);
    registry.readPage(&planes, 0);
    freeRasterPlanes(&planes);
    registry.refreshTags(0);
    return registry.tags().size();
}

void addOpenCase(const std::string &name, std::function<const std::string &()> file)
{
    addCase(name, [file, name](benchmark::State &state) {
        const std::string &path = file();
        for (auto _ : state) {
            const size_t tags = openWithTags(path);
            if (tags == 0) {
                state.SkipWithError("the file does not open");
                return;
            }
            benchmark::DoNotOptimize(tags);
            setCheck(name, std::to_string(tags) + " tags");
        }
    })->MinTime(0.5);
}

// The same opening in a fresh process whose heap pages are all faulted in
// before the timing (see freshOmeOpenChild): CPU seconds an opening.
void addFaultedOpenCase(const std::string &name, std::function<const std::string &()> file)
{
    addManualWallCase(name, [file, name](benchmark::State &state) {
        const std::string &path = file();
        for (auto _ : state) {
            std::string text;
            childCpuSeconds({"/proc/self/exe", "--fresh-ome-open=" + path}, &text);
            double seconds = 0;
            size_t tags = 0;
            std::istringstream(text) >> seconds >> tags;
            if (seconds <= 0 || tags == 0) {
                state.SkipWithError("the fresh process gave no time");
                return;
            }
            state.SetIterationTime(seconds);
            setCheck(name, std::to_string(tags) + " tags");
        }
    });
}

// The opening as it runs in the bench's own process and, when `faulted`,
// in a fresh one with its heap faulted before the timing (`label` as
// "100000-planes").
void addOpenCases(const std::string &label, std::function<const std::string &()> file, bool faulted)
{
    addOpenCase("ome-tiff/" + label + "/ours", file);
    if (faulted)
        addFaultedOpenCase("ome-tiff/" + label + "/ours-heap-faulted", file);
}

void addPlanesCase(int planes)
{
    const std::string file = "planes-" + std::to_string(planes);
    addOpenCases(std::to_string(planes) + "-planes",
                 [=]() -> const std::string & { return omeFile(file, description(planes), 1); }, true);
}

void addBlanksCase(int blanks, bool faulted)
{
    const std::string file = "blanks-" + std::to_string(blanks);
    addOpenCases(std::to_string(blanks) + "-blanks",
                 [=]() -> const std::string & { return omeFile(file, blankDescription(blanks), 2); }, faulted);
}

// A row of our opening as the bench's process runs it, which hangs on page
// faults, and beside it the row that judges our code: the same with our
// heap faulted before the timing, against `faultedPeer`. Both at the same
// target.
void addOpenRows(const std::string &title, const std::string &faultedTitle, const std::string &ours,
                 const std::string &peer, const std::string &faultedPeer, double target)
{
    Comparison asRun{title, ours, peer, Goal::AtMost, target};
    asRun.hangs = HangsOnPageFaults;
    addComparison(asRun);
    addComparison({faultedTitle, ours + "-heap-faulted", faultedPeer, Goal::AtMost, target});
}

// Qt's XML reader going once through a description, to at least `elements`
// elements.
void addQtXmlCase(const std::string &name, std::function<std::string()> text, int elements)
{
    addCase(name, [=](benchmark::State &state) {
        const QString description = QString::fromStdString(text());
        for (auto _ : state) {
            QXmlStreamReader xml(description);
            int found = 0;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement)
                    ++found;
            if (xml.hasError() || found < elements) {
                state.SkipWithError("the description does not parse");
                return;
            }
            benchmark::DoNotOptimize(found);
        }
    })->MinTime(0.5);
}

// ---- a set of many one-plane files ---------------------------------------

constexpr int kSetFiles = 1100;
constexpr int kSetSide = 64;

std::string setFileName(int t)
{
    char name[32];
    std::snprintf(name, sizeof name, "t%04d.ome.tif", t);
    return name;
}

// The description every file of the set carries, as writers keep it whole
// in each: one time point a file, each named by a TiffData.
std::string setDescription(int own)
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" UUID=\"urn:uuid:" +
                    std::to_string(own) +
                    "\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" Type=\"uint16\" "
                    "SizeX=\"64\" SizeY=\"64\" SizeC=\"1\" SizeZ=\"1\" SizeT=\"" +
                    std::to_string(kSetFiles) + "\"><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/>";
    for (int t = 0; t < kSetFiles; ++t)
        d += "<TiffData IFD=\"0\" FirstT=\"" + std::to_string(t) + "\" PlaneCount=\"1\"><UUID FileName=\"" +
             setFileName(t) + "\">urn:uuid:" + std::to_string(t) + "</UUID></TiffData>";
    return d + "</Pixels></Image></OME>";
}

// The set's folder, written once: file t holds one 64 x 64 16-bit plane
// whose samples are all t.
const std::string &setFolder()
{
    static std::string folder;
    if (!folder.empty())
        return folder;
    const std::filesystem::path path = tempFolder() / "set-1100-files";
    std::filesystem::create_directories(path);
    std::vector<uint16_t> row(kSetSide);
    for (int t = 0; t < kSetFiles; ++t) {
        const std::string name = (path / setFileName(t)).string();
        TIFF *tiff = TIFFOpen(name.c_str(), "w");
        if (!tiff)
            throw std::runtime_error("libtiff cannot write " + name);
        setGreyPageFields(tiff, kSetSide, kSetSide, 16, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kSetSide);
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, setDescription(t).c_str());
        std::fill(row.begin(), row.end(), uint16_t(t));
        for (uint32_t y = 0; y < uint32_t(kSetSide); ++y)
            TIFFWriteScanline(tiff, row.data(), y, 0);
        TIFFClose(tiff);
    }
    folder = path.string();
    return folder;
}


// ---- sets split by channel or by time ------------------------------------

// A set of `files` files of `planes` planes each: split by channel (file f
// holds channel f at every time point, so a page needs a plane of every
// file) or by time (file f holds time points f x planes on, a page one
// file). Every file carries the whole description, as writers keep it.
struct SplitSet {
    int files;
    int planes;
    bool byChannel;
    int side;
};

std::string splitSetName(const SplitSet &set)
{
    return std::string(set.byChannel ? "channels-" : "times-") + std::to_string(set.files) + "x" +
           std::to_string(set.planes);
}

std::string splitFileName(int f)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.ome.tif", f);
    return name;
}

std::string splitDescription(const SplitSet &set, int own)
{
    const int channels = set.byChannel ? set.files : 1;
    const int times = set.byChannel ? set.planes : set.files * set.planes;
    const std::string side = std::to_string(set.side);
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" UUID=\"urn:uuid:" +
                    std::to_string(own) + "\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYTCZ\" " +
                    "Type=\"uint16\" SizeX=\"" + side + "\" SizeY=\"" + side + "\" SizeC=\"" +
                    std::to_string(channels) + "\" SizeZ=\"1\" SizeT=\"" + std::to_string(times) + "\">";
    for (int c = 0; c < channels; ++c)
        d += "<Channel ID=\"Channel:0:" + std::to_string(c) + "\" SamplesPerPixel=\"1\"/>";
    for (int f = 0; f < set.files; ++f)
        d += "<TiffData IFD=\"0\" FirstC=\"" + std::to_string(set.byChannel ? f : 0) + "\" FirstT=\"" +
             std::to_string(set.byChannel ? 0 : f * set.planes) + "\" PlaneCount=\"" + std::to_string(set.planes) +
             "\"><UUID FileName=\"" + splitFileName(f) + "\">urn:uuid:" + std::to_string(f) + "</UUID></TiffData>";
    return d + "</Pixels></Image></OME>";
}

// The set's folder, written once: plane k of file f holds the samples
// f x planes + k (16 bits).
const std::string &splitSetFolder(const SplitSet &set)
{
    static std::map<std::string, std::string> folders;
    const std::string name = splitSetName(set);
    if (auto it = folders.find(name); it != folders.end())
        return it->second;
    const std::filesystem::path path = tempFolder() / ("set-" + name);
    std::filesystem::create_directories(path);
    std::vector<uint16_t> row(size_t(set.side));
    for (int f = 0; f < set.files; ++f) {
        const std::string file = (path / splitFileName(f)).string();
        TIFF *tiff = TIFFOpen(file.c_str(), "w");
        if (!tiff)
            throw std::runtime_error("libtiff cannot write " + file);
        const std::string description = splitDescription(set, f);
        for (int k = 0; k < set.planes; ++k) {
            setGreyPageFields(tiff, unsigned(set.side), unsigned(set.side), 16, COMPRESSION_NONE);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, set.side);
            if (k == 0)
                TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
            std::fill(row.begin(), row.end(), uint16_t(f * set.planes + k));
            for (uint32_t y = 0; y < uint32_t(set.side); ++y)
                TIFFWriteScanline(tiff, row.data(), y, 0);
            TIFFWriteDirectory(tiff);
        }
        TIFFClose(tiff);
    }
    return folders.emplace(name, path.string()).first->second;
}

// Reads every page of the set in `folder` from its first file, as a user
// steps through it; the CPU seconds, and the planes found in place.
double readEveryPage(const std::string &folder, const SplitSet &set, int *inPlace)
{
    const std::string first = folder + "/" + splitFileName(0);
    const double start = processCpuSeconds();
    DTaggedCodecRegistry registry;
    *inPlace = 0;
    if (registry.startReading(first.c_str()) != 0)
        return 0;
    const unsigned pages = registry.sessionPageCount();
    for (unsigned page = 0; page < pages; ++page) {
        RasterPlanes planes;
        initRasterPlanes(&planes);
        if (registry.readPage(&planes, page) == 0)
            for (unsigned c = 0; c < planes.info.channels; ++c) {
                // Plane (c, t) of a set split by channel lies in file c at
                // t; plane t of one split by time in file t / planes.
                const unsigned expected = set.byChannel ? c * unsigned(set.planes) + page : page;
                const auto *samples = static_cast<const uint16_t *>(planes.planes[c]);
                *inPlace += samples && samples[0] == uint16_t(expected);
            }
        freeRasterPlanes(&planes);
    }
    registry.sessionClose();
    return processCpuSeconds() - start;
}

// tifffile's CPU for reading the whole series from the set's first file,
// timed by itself after its imports, and the sum of the samples.
constexpr const char *kTifffileSeries = R"(
import sys, time, tifffile
start = time.process_time()
with tifffile.TiffFile(sys.argv[1]) as tif:
    data = tif.series[0].asarray()
seconds = time.process_time() - start
print(seconds, data.size, int(data.sum(dtype='uint64')))
)";

void addSplitSetCases(const SplitSet &set)
{
    const std::string base = "ome-tiff/set-" + splitSetName(set);
    const int planes = set.files * set.planes;
    // The set whole, and the same reading per plane (the row compared across set sizes).
    for (const bool perPlane : {false, true}) {
        const std::string name = base + (perPlane ? "/ours-per-plane" : "/ours");
        addManualWallCase(name, [set, name, planes, perPlane](benchmark::State &state) {
            for (auto _ : state) {
                int inPlace = 0;
                const double seconds = readEveryPage(splitSetFolder(set), set, &inPlace);
                if (seconds <= 0 || inPlace != planes) {
                    state.SkipWithError("the set's planes are not all in place");
                    return;
                }
                state.SetIterationTime(perPlane ? seconds / planes : seconds);
                setCheck(name, std::to_string(inPlace) + " planes in place");
            }
        });
    }
    addManualWallCase(base + "/tifffile", [set, base](benchmark::State &state) {
        const std::string first = splitSetFolder(set) + "/" + splitFileName(0);
        for (auto _ : state) {
            const std::string command = "/usr/bin/python3 -c \"" + std::string(kTifffileSeries) + "\" '" + first + "'";
            std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
            std::string out;
            char buffer[256];
            while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
                out += buffer;
            double seconds = 0;
            long long samples = 0;
            std::istringstream(out) >> seconds >> samples;
            if (seconds <= 0 || samples != 1LL * set.files * set.planes * set.side * set.side) {
                state.SkipWithError(("python3-tifffile did not read the set: " + out).c_str());
                return;
            }
            state.SetIterationTime(seconds);
        }
    });
}

// A set split by channel into more files than the library may keep open
// under an open-file limit of 256 (it keeps them within half the limit):
// every page needs a plane of each of the 300 files.
const SplitSet kManyChannels{300, 20, true, 32};

// ---- long files, whole and cut short ---------------------------------------

// A classic TIFF of 8 x 8 pages, each page's directory written before its
// data, as tifffile and acquisition software write page by page; the first
// carries `description`. With `cut`, the file ends inside the last page's
// data, as a stopped acquisition leaves it. Page k's samples are
// (first + k) % 251.
void writeDirectoryFirst(const std::string &path, uint32_t pages, const std::string &description, bool cut,
                         uint32_t first = 0)
{
    std::string out("II*\0\x08\0\0\0", 8);
    const auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char *>(&v), 2); };
    const auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    constexpr uint32_t kSide = 8, kBytes = kSide * kSide;
    uint64_t lastData = 0;
    for (uint32_t page = 0; page < pages; ++page) {
        const bool described = page == 0 && !description.empty();
        const uint16_t entries = described ? 10 : 9;
        const uint32_t ifdEnd = uint32_t(out.size()) + 2 + 12 * entries + 4;
        const uint32_t text = ifdEnd, data = ifdEnd + (described ? uint32_t(description.size() + 1) : 0);
        u16(entries);
        entry(256, 4, 1, kSide);
        entry(257, 4, 1, kSide);
        entry(258, 3, 1, 8);
        entry(259, 3, 1, 1);
        entry(262, 3, 1, 1);
        if (described)
            entry(270, 2, uint32_t(description.size() + 1), text);
        entry(273, 4, 1, data);
        entry(277, 3, 1, 1);
        entry(278, 4, 1, kSide);
        entry(279, 4, 1, kBytes);
        u32(page + 1 < pages ? data + kBytes : 0);
        if (described)
            out.append(description.c_str(), description.size() + 1);
        lastData = out.size();
        out.append(kBytes, char((first + page) % 251));
    }
    if (cut)
        out.resize(lastData + kBytes / 2);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// A time series of `planes` 8 x 8 planes in the file named `own` alone, or
// in t0.ome.tif (the first) and t1.ome.tif (the others) with a UUID each.
std::string longDescription(uint32_t planes, const std::string &own, bool set)
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME "
                    "xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" UUID=\"urn:uuid:" +
                    own + "\"><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYZCT\" Type=\"uint8\" "
                          "SizeX=\"8\" SizeY=\"8\" SizeC=\"1\" SizeZ=\"1\" SizeT=\"" +
                    std::to_string(planes) + "\"><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/>";
    if (!set)
        return d + "<TiffData IFD=\"0\" PlaneCount=\"" + std::to_string(planes) + "\"/></Pixels></Image></OME>";
    return d + "<TiffData IFD=\"0\" FirstT=\"0\" PlaneCount=\"1\"><UUID FileName=\"t0.ome.tif\">urn:uuid:t0</UUID>"
               "</TiffData><TiffData IFD=\"0\" FirstT=\"1\" PlaneCount=\"" +
           std::to_string(planes - 1) +
           "\"><UUID FileName=\"t1.ome.tif\">urn:uuid:t1</UUID></TiffData></Pixels></Image></OME>";
}

// One OME-TIFF file of `planes` planes, whole or cut inside its last plane.
const std::string &longFile(uint32_t planes, bool cut)
{
    static std::map<std::string, std::string> files;
    const std::string name = "long-" + std::to_string(planes) + (cut ? "-cut" : "-whole") + ".ome.tif";
    if (auto it = files.find(name); it != files.end())
        return it->second;
    const std::string path = (tempFolder() / name).string();
    writeDirectoryFirst(path, planes, longDescription(planes, "long", false), cut);
    return files.emplace(name, path).first->second;
}

// A set of t0.ome.tif (its first plane) and t1.ome.tif (the other
// `planes` - 1), each described by the whole set.
const std::string &longSetFolder(uint32_t planes)
{
    static std::map<uint32_t, std::string> folders;
    if (auto it = folders.find(planes); it != folders.end())
        return it->second;
    const std::filesystem::path folder = tempFolder() / ("long-set-" + std::to_string(planes));
    std::filesystem::create_directories(folder);
    writeDirectoryFirst((folder / "t0.ome.tif").string(), 1, longDescription(planes, "t0", true), false);
    writeDirectoryFirst((folder / "t1.ome.tif").string(), planes - 1, longDescription(planes, "t1", true), false, 1);
    return folders.emplace(planes, folder.string()).first->second;
}

void addLongFileCases()
{
    // Opening a file of 200,000 planes cut inside its last, against the
    // same file whole: a fresh process each, its CPU to the first page.
    constexpr uint32_t kLong = 200000;
    for (const bool cut : {false, true}) {
        const std::string name = std::string("ome-tiff/long-200000/") + (cut ? "cut" : "whole");
        addManualWallCase(name, [name, cut](benchmark::State &state) {
            const std::string &path = longFile(kLong, cut);
            for (auto _ : state) {
                std::string text;
                childCpuSeconds({"/proc/self/exe", "--fresh-long-open=" + path}, &text);
                double seconds = 0;
                unsigned pages = 0, notices = 0;
                std::istringstream(text) >> seconds >> pages >> notices;
                if (seconds <= 0 || pages != kLong) {
                    state.SkipWithError(("the file does not open: " + text).c_str());
                    return;
                }
                state.SetIterationTime(seconds);
                setCheck(name, std::to_string(pages) + " pages, " + std::to_string(notices) + " notices");
            }
        });
    }
    addComparison({"OME-TIFF of 200,000 planes cut inside its last, opened to its first page, fresh process, vs the "
                   "same file whole (<= 1.3)",
                   "ome-tiff/long-200000/cut", "ome-tiff/long-200000/whole", Goal::AtMost, 1.3});

    // Pages N, 3 and N - 1 of the 70,000-plane file of a set, read in turn
    // fifty times: the file opened itself against the same file reached as
    // a member of the set from its first file.
    constexpr uint32_t kPlanes = 70001;
    for (const bool itself : {true, false}) {
        const std::string name = std::string("ome-tiff/long-set-70000/") + (itself ? "opened-itself" : "member");
        addManualWallCase(name, [name, itself](benchmark::State &state) {
            const std::string &folder = longSetFolder(kPlanes);
            for (auto _ : state) {
                std::string text;
                childCpuSeconds({"/proc/self/exe", "--fresh-long-pages=" + folder, itself ? "t1" : "t0"}, &text);
                double seconds = 0;
                int inPlace = 0;
                std::istringstream(text) >> seconds >> inPlace;
                if (seconds <= 0 || inPlace != 150) {
                    state.SkipWithError(("the pages are not in place: " + text).c_str());
                    return;
                }
                state.SetIterationTime(seconds);
                setCheck(name, std::to_string(inPlace) + " pages in place");
            }
        });
    }
    addComparison({"Pages N, 3 and N-1 of the 70,000-plane file of a set, read in turn fifty times, the file opened "
                   "itself vs reached as a member from the set's first file (<= 1.5)",
                   "ome-tiff/long-set-70000/opened-itself", "ome-tiff/long-set-70000/member", Goal::AtMost, 1.5});
}

} // namespace

// This program started again as --fresh-long-open=PATH: opens the file and
// reads its first page, as the notebook does when it becomes current;
// prints the CPU seconds of the process to there, the pages and the notices.
int freshLongOpenChild(const std::string &path)
{
    DTaggedCodecRegistry registry;
    unsigned notices = 0;
    registry.error = [&notices](int code, const char *) {
        notices += code == 0;
        return 0;
    };
    if (registry.startReading(path.c_str()) != 0)
        return 2;
    RasterPlanes planes;
    initRasterPlanes(&planes);
    const int r = registry.readPage(&planes, 0);
    freeRasterPlanes(&planes);
    if (r != 0)
        return 2;
    std::printf("%.6f %u %u\n", processCpuSeconds(), registry.sessionPageCount(), notices);
    std::fflush(stdout);
    return 0;
}

// This program started again as --fresh-long-pages=FOLDER FILE: opens
// FILE of the set in FOLDER (t1, the long one, or t0, from which t1 is a
// member, whose first plane is read to open it), then reads pages N, 3
// and N - 1 in turn fifty times; prints the CPU seconds of the reading
// and the pages that held their samples.
int freshLongPagesChild(const std::string &folder, const std::string &file)
{
    DTaggedCodecRegistry registry;
    if (registry.startReading((folder + "/" + file + ".ome.tif").c_str()) != 0)
        return 2;
    const unsigned pages = registry.sessionPageCount();
    RasterPlanes planes;
    initRasterPlanes(&planes);
    if (pages < 4 || registry.readPage(&planes, 1) != 0)
        return 2;
    freeRasterPlanes(&planes);
    int inPlace = 0;
    const double start = processCpuSeconds();
    for (int round = 0; round < 50; ++round)
        for (const unsigned page : {pages - 1, 2u, pages - 2}) {
            initRasterPlanes(&planes);
            if (registry.readPage(&planes, page) == 0 && planes.planes[0])
                inPlace += static_cast<const uint8_t *>(planes.planes[0])[0] == uint8_t(page % 251);
            freeRasterPlanes(&planes);
        }
    std::printf("%.6f %d\n", processCpuSeconds() - start, inPlace);
    std::fflush(stdout);
    return 0;
}

// This program started again as --fresh-ome-channels=FOLDER LIMIT: with
// the open-file limit at LIMIT (0: as high as the process may set it),
// reads every page of the set of kManyChannels in FOLDER; prints the CPU
// seconds and the planes in place.
int freshOmeChannelsChild(const std::string &folder, int limit)
{
    struct rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = limit > 0 ? rlim_t(limit) : files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1;
    int inPlace = 0;
    const double seconds = readEveryPage(folder, kManyChannels, &inPlace);
    std::printf("%.6f %d\n", seconds, inPlace);
    std::fflush(stdout);
    return 0;
}

// This program started again as --fresh-ome-set=FOLDER: with the open-file
// limit at 256, reads every page of the set from its first file, as a user
// steps through it (page t holds the samples t).
int freshOmeSetChild(const std::string &folder)
{
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    const int64_t before = statusKiB("VmRSS:");
    const double start = processCpuSeconds();
    DTaggedCodecRegistry registry;
    if (registry.startReading((folder + "/" + setFileName(0)).c_str()) != 0)
        return 2;
    int inPlace = 0;
    const unsigned pages = registry.sessionPageCount();
    for (unsigned page = 0; page < pages; ++page) {
        RasterPlanes planes;
        initRasterPlanes(&planes);
        if (registry.readPage(&planes, page) == 0 && planes.info.width == kSetSide && planes.planes[0]) {
            const auto *samples = static_cast<const uint16_t *>(planes.planes[0]);
            inPlace += samples[0] == page && samples[kSetSide * kSetSide - 1] == page;
        }
        freeRasterPlanes(&planes);
    }
    registry.sessionClose();
    std::printf("%.3f %d %lld %lld\n", processCpuSeconds() - start, inPlace,
                static_cast<long long>(statusKiB("VmHWM:")), static_cast<long long>(before));
    std::fflush(stdout);
    return 0;
}

// This program started again as --fresh-ome-open=PATH. Its heap is
// never mapped apart nor trimmed, so after one opening untimed every
// opening after it finds its pages faulted in. Each of five rounds opens
// the file until it has taken 20 ms of CPU (once at least); prints the
// median round's CPU seconds an opening and the number of tags.
int freshOmeOpenChild(const std::string &path)
{
    if (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1)
        return 1;
    DThreadPool::shared().setWorkerCount(1);
    const size_t tags = openWithTags(path);
    if (tags == 0)
        return 2;
    std::vector<double> perOpening;
    for (int round = 0; round < 5; ++round) {
        const double start = processCpuSeconds();
        double seconds = 0;
        int openings = 0;
        do {
            if (openWithTags(path) != tags)
                return 2;
            ++openings;
            seconds = processCpuSeconds() - start;
        } while (seconds < 0.02);
        perOpening.push_back(seconds / openings);
    }
    std::nth_element(perOpening.begin(), perOpening.begin() + 2, perOpening.end());
    std::printf("%.9f %zu\n", perOpening[2], tags);
    std::fflush(stdout);
    return 0;
}

void registerOmeCases()
{
    // Every page of a set of 1,100 one-plane files in a fresh process with
    // 256 descriptors: each file carries the set's whole description, which
    // is read once, and a few files are open at a time.
    const std::string set = "ome-tiff/set-1100-files/every-page-fresh";
    addManualWallCase(set, [set](benchmark::State &state) {
        const std::string &folder = setFolder();
        for (auto _ : state) {
            std::string text;
            childCpuSeconds({"/proc/self/exe", "--fresh-ome-set=" + folder}, &text);
            double seconds = 0;
            long long inPlace = 0, peakKiB = 0, beforeKiB = 0;
            std::istringstream(text) >> seconds >> inPlace >> peakKiB >> beforeKiB;
            if (seconds <= 0 || inPlace != kSetFiles) {
                state.SkipWithError(("the set's pages are not all in place: " + text).c_str());
                return;
            }
            state.SetIterationTime(seconds);
            const long long mib = peakKiB / 1024;
            setCheck(set, "process peak " + std::to_string(mib) + " MiB (target < 300: " +
                              (mib < 300 ? "met" : "missed") + ", " + std::to_string(beforeKiB / 1024) +
                              " MiB before opening); " + std::to_string(inPlace) + " pages in place");
        }
    });
    Comparison setRow{"OME-TIFF set of 1,100 one-plane files, each with the whole description: every page, 256 "
                      "descriptors, fresh process (< 300 MiB)",
                      set, set, Goal::WithinSeconds, 10.0};
    setRow.hangs = HangsOnPageFaults;
    addComparison(setRow);

    // Sets split by channel, whose every page needs a plane of each file,
    // and by time, each file read once from front to back.
    const SplitSet twelve{12, 200, true, 32}, eight{8, 200, true, 32}, times{100, 1000, false, 16};
    for (const SplitSet &split : {twelve, eight, times})
        addSplitSetCases(split);
    addComparison({"OME-TIFF set split by channel into 12 files x 200 planes, every page, per plane vs the same "
                   "split into 8 files (<= 2)",
                   "ome-tiff/set-channels-12x200/ours-per-plane", "ome-tiff/set-channels-8x200/ours-per-plane",
                   Goal::AtMost, 2.0});
    addComparison({"The 12-file set split by channel, every page, CPU vs tifffile reading the series",
                   "ome-tiff/set-channels-12x200/ours", "ome-tiff/set-channels-12x200/tifffile", Goal::Report});
    addComparison({"OME-TIFF set split by time into 100 files x 1,000 planes, every page, CPU vs tifffile reading "
                   "the series (<= 1)",
                   "ome-tiff/set-times-100x1000/ours", "ome-tiff/set-times-100x1000/tifffile", Goal::AtMost, 1.0});

    // The 300 files of a set split by channel, every page in a fresh
    // process: under an open-file limit of 256 the library keeps fewer
    // than half of them open, against keeping them all.
    const int manyPlanes = kManyChannels.files * kManyChannels.planes;
    for (const int limit : {256, 0}) {
        const std::string name = "ome-tiff/set-channels-300x20/" + std::string(limit ? "limit-256" : "every-file-kept");
        addManualWallCase(name, [name, limit, manyPlanes](benchmark::State &state) {
            const std::string &folder = splitSetFolder(kManyChannels);
            for (auto _ : state) {
                std::string text;
                childCpuSeconds({"/proc/self/exe", "--fresh-ome-channels=" + folder, std::to_string(limit)}, &text);
                double seconds = 0;
                int inPlace = 0;
                std::istringstream(text) >> seconds >> inPlace;
                if (seconds <= 0 || inPlace != manyPlanes) {
                    state.SkipWithError(("the set's planes are not all in place: " + text).c_str());
                    return;
                }
                state.SetIterationTime(seconds);
                setCheck(name, std::to_string(inPlace) + " planes in place");
            }
        });
    }
    addComparison({"OME-TIFF set split by channel into 300 files x 20 planes, every page, fresh process, open-file "
                   "limit 256 vs every file kept open (<= 1.5)",
                   "ome-tiff/set-channels-300x20/limit-256", "ome-tiff/set-channels-300x20/every-file-kept",
                   Goal::AtMost, 1.5});

    addLongFileCases();

    addPlanesCase(50000);
    addPlanesCase(100000);
    const std::string planes = "ome-tiff/100000-planes/", half = "ome-tiff/50000-planes/";
    addQtXmlCase(planes + "qt-xml", [] { return description(100000); }, 100000);
    addOpenRows("Opening an OME-TIFF of 100,000 planes with its tags vs Qt's XML reader through its description",
                "The same, ours with its heap faulted before the timing (a fresh process) vs Qt's XML reader",
                planes + "ours", planes + "qt-xml", planes + "qt-xml", 2.0);
    addOpenRows("The same, 100,000 planes vs 50,000 (linear: 2, quadratic: 4)",
                "The same, 100,000 planes vs 50,000, both with their heap faulted before the timing (linear: 2, "
                "quadratic: 4)",
                planes + "ours", half + "ours", half + "ours-heap-faulted", 2.5);
    addBlanksCase(320000, false);
    addBlanksCase(640000, true);
    addQtXmlCase("ome-tiff/640000-blanks/qt-xml", [] { return blankDescription(640000); }, 5);
    addComparison({"Opening an OME-TIFF whose description holds a run of 640,000 blanks, with its tags (Qt's XML "
                   "reader beside)",
                   "ome-tiff/640000-blanks/ours", "ome-tiff/640000-blanks/qt-xml", Goal::WithinSeconds, 0.5});
    addComparison({"The same, 640,000 blanks vs 320,000 (linear: 2, quadratic: 4)", "ome-tiff/640000-blanks/ours",
                   "ome-tiff/320000-blanks/ours", Goal::AtMost, 2.5});
    addBlanksCase(10000000, true);
    addOpenRows("The same, 10,000,000 blanks vs 640,000 (linear: 15.6)",
                "The same, 10,000,000 blanks vs 640,000, both with their heap faulted before the timing (linear: "
                "15.6)",
                "ome-tiff/10000000-blanks/ours", "ome-tiff/640000-blanks/ours",
                "ome-tiff/640000-blanks/ours-heap-faulted", 20.0);
}

} // namespace bench
