// Loading an OIB z series of 20 planes of 1024 x 1024 16-bit grey against
// loading the same planes from a plain multi-page TIFF. Both go through our
// stack load; the OIB planes are the same uncompressed TIFF pages, each a
// stream of a compound document written with libgsf.
#include "bench_cases.h"
#include "benchsupport.h"

#include "dimagestack.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr unsigned kSide = 1024;
constexpr unsigned kPages = 20;
// Each plane is 1024 × 1024 samples of 2 bytes, so 2,097,152 bytes; holdsThePlanes compares
// exactly this many bytes per page.
constexpr uint64_t kPageBytes = uint64_t(kSide) * kSide * 2;

// Makes all 20 planes on the first call and keeps them for the process, so the TIFF writer and the
// check after loading read the same samples. Callers pass a page below kPages; the index is not
// checked.
const std::vector<uint16_t> &planeData(unsigned page)
{
    static std::vector<std::vector<uint16_t>> planes;
    if (planes.empty())
        for (unsigned p = 0; p < kPages; ++p)
            planes.push_back(makePlane<uint16_t>(kSide, kSide, 40 + p));
    return planes[page];
}

// Pages of 16 rows a strip, uncompressed, as the microscope writes them.
void writeTiff(const std::string &path, unsigned first, unsigned count)
{
    // Writes pages first to first + count - 1 into one file. writeOib calls it with one page at a
    // time, and tiffFile with all twenty.
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("cannot create " + path);
    for (unsigned p = first; p < first + count; ++p) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        const uint8_t *data = reinterpret_cast<const uint8_t *>(planeData(p).data());
        // Each page has 1024 / 16 = 64 strips of 16 × 1024 × 2 = 32,768 bytes. For example, y = 32
        // is strip 2 and starts 65,536 bytes into the plane. The const_cast is there only because
        // libtiff takes a non-const buffer.
        for (unsigned y = 0; y < kSide; y += 16)
            if (TIFFWriteEncodedStrip(tiff, y / 16, const_cast<uint8_t *>(data + y * kSide * 2), 16 * kSide * 2) < 0)
                throw std::runtime_error("cannot write " + path);
        // Ends this page's directory, so the next round's tags start a new page.
        if (!TIFFWriteDirectory(tiff))
            throw std::runtime_error("cannot write " + path);
    }
    TIFFClose(tiff);
}

// Turns text into UTF-16 little-endian after a byte order mark by putting a zero byte after each
// char, so only ASCII text comes out right. For example, "Ab" becomes 41 00 62 00 after the mark.
std::string utf16(const std::string &text)
{
    std::string out("\xFF\xFE", 2);
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

void addStream(GsfOutfile *parent, const char *name, const std::string &bytes)
{
    // FALSE asks for a plain stream rather than a storage.
    GsfOutput *child = gsf_outfile_new_child(parent, name, FALSE);
    if (!child || !gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8 *>(bytes.data())))
        throw std::runtime_error("libgsf cannot write a stream");
    gsf_output_close(child);
    g_object_unref(child);
}

std::string fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeOib(const std::string &path)
{
    std::string map = "[OibSaveInfo]\r\nMainFileName=Stream00000\r\nThumbFolderName=Storage00001\r\n"
                      "Stream00000=bench.oif\r\n";
    // The four axes below get MaxSize 1024, 1024, 1 and 20, and EndPosition is a fifth of each:
    // 204, 204, 0 and 4.
    std::string main = "[Axis Parameter Common]\r\nAxisCount=4\r\n[Reference Image Parameter]\r\nImageDepth=2\r\n";
    const unsigned sizes[4] = {kSide, kSide, 1, kPages};
    for (unsigned i = 0; i < 4; ++i)
        main += "[Axis " + std::to_string(i) + " Parameters Common]\r\nMaxSize=" + std::to_string(sizes[i]) +
                "\r\nStartPosition=0\r\nEndPosition=" + std::to_string(sizes[i] / 5) + "\r\nPixUnit=\"um\"\r\n";

    GError *error = nullptr;
    GsfOutput *sink = gsf_output_stdio_new(path.c_str(), &error);
    if (!sink)
        throw std::runtime_error("libgsf cannot create " + path);
    GsfOutfile *ole = gsf_outfile_msole_new(sink);
    g_object_unref(sink);
    auto *storage = GSF_OUTFILE(gsf_outfile_new_child(ole, "Storage00001", TRUE));
    const std::string plane = (tempFolder() / "oib-plane.tif").string();
    // Each page is written as a one-page TIFF to the same temporary path and then copied whole
    // into its own stream. The names are Stream00001 to Stream00020, and the map lists them. For
    // example, p = 0 is listed as Storage00001/bench_C001Z001.tif.
    for (unsigned p = 0; p < kPages; ++p) {
        char name[32], file[64];
        std::snprintf(name, sizeof name, "Stream%05u", p + 1);
        std::snprintf(file, sizeof file, "Storage00001/bench_C001Z%.3u.tif", p + 1);
        map += std::string(name) + "=" + file + "\r\n";
        writeTiff(plane, p, 1);
        addStream(storage, name, fileBytes(plane));
    }
    // The storage is closed before the top-level streams are added and before the file itself is
    // closed.
    gsf_output_close(GSF_OUTPUT(storage));
    g_object_unref(storage);
    addStream(ole, "OibInfo.txt", utf16(map));
    addStream(ole, "Stream00000", utf16(main));
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
}

const std::string &oibFile()
{
    // The file is written on the first call only, and later cases reuse its path.
    static const std::string path = [] {
        const std::string p = (tempFolder() / "planes.oib").string();
        writeOib(p);
        return p;
    }();
    return path;
}

const std::string &tiffFile()
{
    static const std::string path = [] {
        const std::string p = (tempFolder() / "planes.tif").string();
        writeTiff(p, 0, kPages);
        return p;
    }();
    return path;
}

DImageStack load(const std::string &path)
{
    DImageStack stack;
    // Throws instead of returning an empty stack, so a file that will not open stops the case.
    if (!stack.fromFile(path))
        throw std::runtime_error("cannot open " + path);
    return stack;
}

bool holdsThePlanes(const DImageStack &stack)
{
    // The stack must hold all 20 pages, each exactly one plane's bytes and equal to what was
    // written. Otherwise the two timings would not be loading the same data.
    if (stack.count() != int(kPages))
        return false;
    for (int i = 0; i < stack.count(); ++i)
        if (stack.imageAt(i).bytesPerPlane() != kPageBytes ||
            std::memcmp(stack.imageAt(i).channelPlane(0), planeData(unsigned(i)).data(), kPageBytes) != 0)
            return false;
    return true;
}

void addLoadCase(const std::string &name, const std::string &(*file)(), const char *kind)
{
    addCase(name, [=](benchmark::State &state) {
        const std::string &path = file();
        // Checked once before the timed loop, so the comparison costs nothing in the timing.
        const bool same = holdsThePlanes(load(path));
        setCheck(name, std::string(kind) + (same ? " pages equal the data written" : " pages DIFFER"));
        if (!same) {
            state.SkipWithError("the pages differ from the data written");
            return;
        }
        for (auto _ : state) {
            DImageStack loaded = load(path);
            // Keeps the timed load from being dropped as unused.
            benchmark::DoNotOptimize(loaded.count());
        }
    })->MinTime(0.3);
}

} // namespace

void registerOibCases()
{
    addLoadCase("oib/20x1024/ours", oibFile, "OIB");
    addLoadCase("oib/20x1024/tiff", tiffFile, "TIFF");
    // The OIB load may take at most 1.2 times the multi-page TIFF load of the same planes.
    addComparison({"OIB 20 planes 1024² 16-bit vs the same planes as a multi-page TIFF", "oib/20x1024/ours",
                   "oib/20x1024/tiff", Goal::AtMost, 1.2});
}

} // namespace bench
