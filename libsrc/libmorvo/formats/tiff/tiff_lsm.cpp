// Carl Zeiss LSM: image directories alternate with thumbnails; the
// CZ-LSM information record (tag 34412) gives the stack's dimensions and
// voxel sizes and points to the scan information, a tree of acquisition
// settings.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// The private tag that tiffLsmReadHeader reads the information record from.
constexpr uint16_t kLsmInfo = 34412;
// The record must reach the scan information's offset.
constexpr uint64_t kRecordBytes = 128;
// The record is copied into a zero-filled buffer of this length. Every fixed offset read below
// therefore lies inside it, and reads zero where a short record stops.
constexpr uint64_t kHeaderCopy = 488;
// Id of the scan-information entry that closes the block opened last. The walk pops one path name
// for it.
constexpr uint32_t kEndOfBlock = 0xFFFFFFFFu;
// Deeper nesting or more entries than any microscope writes is damage:
// it ends the walk, and bounds the memory the entries' paths take.
constexpr size_t kMaxDepth = 64;
// 65536 entries. The walk stops at this count and keeps the entries it has read.
constexpr size_t kMaxEntries = 1 << 16;

// Names a data entry of the scan information. `kind` matches the id's top byte and `number` its
// low byte, as tiffLsmEntryName compares them.
struct EntryName {
    uint8_t kind;
    uint8_t number;
    const char *name;
};

// Names repeat across kinds, such as "Name" and "Acquire", so the metadata key also carries the
// block path. Lookups scan this table in order and take the first match.
const EntryName kEntryNames[] = {
    // recording
    {0x10, 0x01, "Name"}, {0x10, 0x02, "Description"}, {0x10, 0x03, "Notes"}, {0x10, 0x04, "Objective"},
    {0x10, 0x05, "Processing Summary"}, {0x10, 0x06, "Special Scan Mode"}, {0x10, 0x07, "Scan Type"},
    {0x10, 0x08, "Scan Mode"}, {0x10, 0x09, "Number of Stacks"}, {0x10, 0x0A, "Lines Per Plane"},
    {0x10, 0x0B, "Samples Per Line"}, {0x10, 0x0C, "Planes Per Volume"}, {0x10, 0x0D, "Images Width"},
    {0x10, 0x0E, "Images Height"}, {0x10, 0x0F, "Number of Planes"}, {0x10, 0x10, "Number of Stacks"},
    {0x10, 0x11, "Number of Channels"}, {0x10, 0x12, "Linescan XY Size"}, {0x10, 0x13, "Scan Direction"},
    {0x10, 0x14, "Time Series"}, {0x10, 0x15, "Original Scan Data"}, {0x10, 0x16, "Zoom X"}, {0x10, 0x17, "Zoom Y"},
    {0x10, 0x18, "Zoom Z"}, {0x10, 0x19, "Sample 0X"}, {0x10, 0x1A, "Sample 0Y"}, {0x10, 0x1B, "Sample 0Z"},
    {0x10, 0x1C, "Sample Spacing"}, {0x10, 0x1D, "Line Spacing"}, {0x10, 0x1E, "Plane Spacing"},
    {0x10, 0x1F, "Plane Width"}, {0x10, 0x20, "Plane Height"}, {0x10, 0x21, "Volume Depth"}, {0x10, 0x34, "Rotation"},
    {0x10, 0x35, "Precession"}, {0x10, 0x36, "Sample 0Time"}, {0x10, 0x37, "Start Scan Trigger In"},
    {0x10, 0x38, "Start Scan Trigger Out"}, {0x10, 0x39, "Start Scan Event"}, {0x10, 0x40, "Start Scan Time"},
    {0x10, 0x41, "Stop Scan Trigger In"}, {0x10, 0x42, "Stop Scan Trigger Out"}, {0x10, 0x43, "Stop Scan Event"},
    {0x10, 0x44, "Stop Scan Time"}, {0x10, 0x45, "Use ROIs"}, {0x10, 0x46, "Use Reduced Memory ROIs"},
    {0x10, 0x47, "User"}, {0x10, 0x48, "Use B|C Correction"}, {0x10, 0x49, "Position B|C Contrast 1"},
    {0x10, 0x50, "Position B|C Contrast 2"}, {0x10, 0x51, "Interpolation Y"}, {0x10, 0x52, "Camera Binning"},
    {0x10, 0x53, "Camera Supersampling"}, {0x10, 0x54, "Camera Frame Width"}, {0x10, 0x55, "Camera Frame Height"},
    {0x10, 0x56, "Camera Offset X"}, {0x10, 0x57, "Camera Offset Y"},
    // track
    {0x40, 0x01, "Multiplex Type"}, {0x40, 0x02, "Multiplex Order"}, {0x40, 0x03, "Sampling Mode"},
    {0x40, 0x04, "Sampling Method"}, {0x40, 0x05, "Sampling Number"}, {0x40, 0x06, "Acquire"},
    {0x40, 0x07, "Sample Observation Time"}, {0x40, 0x08, "Time Between Stacks"}, {0x40, 0x0C, "Name"},
    {0x40, 0x0D, "Collimator 1 Name"}, {0x40, 0x0E, "Collimator 1 Position"}, {0x40, 0x0F, "Collimator 2 Name"},
    {0x40, 0x10, "Collimator 2 Position"}, {0x40, 0x11, "Is Bleach Track"}, {0x40, 0x12, "Bleach After Scan Number"},
    {0x40, 0x13, "Bleach Scan Number"}, {0x40, 0x14, "Trigger In"}, {0x40, 0x15, "Trigger Out"},
    {0x40, 0x16, "Is Ratio Track"}, {0x40, 0x17, "Bleach Count"}, {0x40, 0x18, "SPI Center Wavelength"},
    {0x40, 0x19, "Pixel Time"}, {0x40, 0x20, "ID Condensor Frontlens"}, {0x40, 0x21, "Condensor Frontlens"},
    {0x40, 0x22, "ID Field Stop"}, {0x40, 0x23, "Field Stop Value"}, {0x40, 0x24, "ID Condensor Aperture"},
    {0x40, 0x25, "Condensor Aperture"}, {0x40, 0x26, "ID Condensor Revolver"}, {0x40, 0x27, "Condensor Revolver"},
    {0x40, 0x28, "ID Transmission Filter 1"}, {0x40, 0x29, "ID Transmission 1"},
    {0x40, 0x30, "ID Transmission Filter 2"}, {0x40, 0x31, "ID Transmission 2"}, {0x40, 0x32, "Repeat Bleach"},
    {0x40, 0x33, "Enable Spot Bleach Pos"}, {0x40, 0x34, "Spot Bleach Position X"},
    {0x40, 0x35, "Spot Bleach Position Y"}, {0x40, 0x36, "Bleach Position Z"},
    // laser
    {0x50, 0x01, "Name"}, {0x50, 0x02, "Acquire"}, {0x50, 0x03, "Power"},
    // detection channel
    {0x70, 0x03, "Detector Gain"}, {0x70, 0x05, "Amplifier Gain"}, {0x70, 0x07, "Amplifier Offset"},
    {0x70, 0x09, "Pinhole Diameter"}, {0x70, 0x0B, "Acquire"}, {0x70, 0x0C, "Detector Name"},
    {0x70, 0x0D, "Amplifier Name"}, {0x70, 0x0E, "Pinhole Name"}, {0x70, 0x0F, "Filter Set Name"},
    {0x70, 0x10, "Filter Name"}, {0x70, 0x13, "Integrator Name"}, {0x70, 0x14, "Detection Channel Name"},
    {0x70, 0x15, "Detector Gain B|C 1"}, {0x70, 0x16, "Detector Gain B|C 2"}, {0x70, 0x17, "Amplifier Gain B|C 1"},
    {0x70, 0x18, "Amplifier Gain B|C 2"}, {0x70, 0x19, "Amplifier Offset B|C 1"},
    {0x70, 0x20, "Amplifier Offset B|C 2"}, {0x70, 0x21, "Spectral Scan Channels"},
    {0x70, 0x22, "SPI Wavelength Start"}, {0x70, 0x23, "SPI Wavelength End"}, {0x70, 0x26, "Dye Name"},
    {0x70, 0x27, "Dye Folder"},
    // illumination channel
    {0x90, 0x01, "Name"}, {0x90, 0x02, "Power"}, {0x90, 0x03, "Wavelength"}, {0x90, 0x04, "Acquire"},
    {0x90, 0x05, "Detection Channel Name"}, {0x90, 0x06, "Power B|C 1"}, {0x90, 0x07, "Power B|C 2"},
    // beam splitter
    {0xB0, 0x01, "Filter Set"}, {0xB0, 0x02, "Filter"}, {0xB0, 0x03, "Name"},
    // data channel
    {0xD0, 0x01, "Name"}, {0xD0, 0x04, "Color"}, {0xD0, 0x05, "Sample Type"}, {0xD0, 0x06, "Bits Per Sample"},
    {0xD0, 0x07, "Ratio Type"}, {0xD0, 0x08, "Ratio Track 1"}, {0xD0, 0x09, "Ratio Track 2"},
    {0xD0, 0x0A, "Ratio Channel 1"}, {0xD0, 0x0B, "Ratio Channel 2"}, {0xD0, 0x0C, "Ratio Const. 1"},
    {0xD0, 0x0D, "Ratio Const. 2"}, {0xD0, 0x0E, "Ratio Const. 3"}, {0xD0, 0x0F, "Ratio Const. 4"},
    {0xD0, 0x10, "Ratio Const. 5"}, {0xD0, 0x11, "Ratio Const. 6"}, {0xD0, 0x12, "Ratio First Images 1"},
    {0xD0, 0x13, "Ratio First Images 2"}, {0xD0, 0x14, "Dye Name"}, {0xD0, 0x15, "Dye Folder"},
    {0xD0, 0x16, "Spectrum"}, {0xD0, 0x17, "Acquire"},
    // timer
    {0x12, 0x01, "Name"}, {0x12, 0x03, "Interval"}, {0x12, 0x04, "Trigger In"}, {0x12, 0x05, "Trigger Out"},
    // marker
    {0x14, 0x01, "Name"}, {0x14, 0x02, "Description"}, {0x14, 0x03, "Trigger In"}, {0x14, 0x04, "Trigger Out"},
};

// A block's name in the entry paths. For `numbered` kinds, `name` is a printf format that takes
// the kind's running count, starting at 1.
struct BlockName {
    uint8_t kind;
    const char *name;
    bool numbered;
};

// A kind absent here opens no block. Its type-0 entry is stepped over like any other, and the path
// does not change.
const BlockName kBlockNames[] = {
    {0x10, "Recording", false},
    {0x20, "Tracks", false},
    {0x30, "Lasers", false},
    {0x40, "Track%d", true},
    {0x50, "Laser%d", true},
    {0x60, "Detection channels", false},
    {0x70, "Detection channel%d", true},
    {0x80, "Illumination channels", false},
    {0x90, "Illumination channel%d", true},
    {0xA0, "Beam splitters", false},
    {0xB0, "Beam splitter%d", true},
    {0xC0, "Data channels", false},
    {0xD0, "Data channel%d", true},
    {0x11, "Timers", false},
    {0x12, "Timer%d", true},
    {0x13, "Markers", false},
    {0x14, "Marker%d", true},
};

// Reads one entry's head and data at `at`; false when the file cuts it short.
bool readScanEntry(CodecSession *s, const TiffCodecParams *p, uint64_t at, TiffLsmScanEntry &entry, uint64_t *size)
{
    // Each entry starts with a 12-byte head of three little-endian 32-bit words: id, type and data
    // size.
    uint8_t head[12];
    if (tiffReadAt(s, p->ifds, at, 12, TIFF_UNDEFINED, head) != 0)
        return false;
    entry.id = tiffLeU32(head);
    entry.type = tiffLeU32(head + 4);
    *size = tiffLeU32(head + 8);
    entry.data.clear();
    // Type 0 or size 0 carries no data. Only the head is read, and the data stays empty, which
    // tiffLsmAppendMetadata skips.
    if (entry.type == 0 || *size == 0)
        return true;
    // Checked against the file before the data is allocated.
    if (*size > p->ifds.streamSize - at - 12)
        return false;
    entry.data.resize(*size);
    // A short read of the data fails the entry, and with it ends the walk in readScanInfo.
    return tiffReadAt(s, p->ifds, at + 12, *size, TIFF_UNDEFINED, entry.data.data()) == 0;
}

// Walks the scan information as a flat stream of entries. Block heads push a name onto `path`,
// end-of-block entries pop one, and every entry read while a block is open is kept with its path,
// e.g. "Recording/Tracks/Track1/". The walk ends on a read failure, on nesting that is too deep,
// on too many entries, or when the outermost block closes; what was read is kept.
void readScanInfo(CodecSession *s, TiffCodecParams *p)
{
    TiffLsmRecord &r = p->lsm;
    r.scanEntries.clear();
    // Offset of the scan information: the 32-bit word at 124, whose last byte is byte 127 of the
    // 128 the record must have. A value of 0 means the record names none.
    uint64_t at = tiffLeU32(r.header.data() + 124);
    if (at == 0)
        return;
    std::vector<std::string> path;
    // Running count per kind for numbered names, so the second block of kind 0x40 is "Track2"
    // wherever it appears.
    std::unordered_map<uint8_t, int> counters;
    for (;;) {
        TiffLsmScanEntry entry;
        uint64_t size = 0;
        if (!readScanEntry(s, p, at, entry, &size))
            return;
        if (entry.type == 0) {
            const uint8_t kind = uint8_t(entry.id >> 24);
            const BlockName *block = nullptr;
            // Only an id whose low 24 bits are zero and whose top byte is a listed kind opens a
            // block; for example, 0x40000000 opens "Track%d".
            if ((entry.id & 0x00FFFFFFu) == 0)
                for (const BlockName &b : kBlockNames)
                    if (b.kind == kind)
                        block = &b;
            if (block) {
                if (path.size() >= kMaxDepth)
                    return;
                int &counter = counters.try_emplace(kind, 1).first->second;
                path.push_back(block->numbered ? std::string(DString::fromFormat(block->name, counter++)) : block->name);
            } else if (entry.id == kEndOfBlock) {
                // An end-of-block with no block open ends the walk.
                if (path.empty())
                    return;
                path.pop_back();
            }
            // Every type-0 entry is a bare head, so the next entry follows its 12 bytes.
            at += 12;
        } else {
            at += 12 + size;
        }
        // Checked after the step. The end entry that closes the outermost block empties the path
        // and ends the walk without being kept, and so does any data entry before the first block.
        if (path.empty())
            return;
        if (r.scanEntries.size() >= kMaxEntries)
            return;
        // The path is the one open after this entry. A block head therefore carries its own name,
        // and an end entry carries the path it returns to.
        for (const std::string &name : path)
            entry.path += name + "/";
        r.scanEntries.push_back(std::move(entry));
    }
}

// NewSubfileType of a directory; 0 (a full-resolution image) when absent.
uint32_t subfileType(const TiffIfdList &list, const TiffIfd &ifd)
{
    const int i = tiffIfdTagIndex(ifd, 254);
    if (i < 0)
        return 0;
    const TiffIfdEntry &e = ifd.entries[size_t(i)];
    // Other types use the entry's decoded value; only SHORT is taken from the raw bytes.
    if (e.type != TIFF_SHORT)
        return e.value;
    // A short sits in the first two bytes of the value field, in the file's order.
    const bool littleEndianFile = hostIsBigEndian() == list.swap;
    return littleEndianFile ? uint32_t(e.raw[0]) | uint32_t(e.raw[1]) << 8 : uint32_t(e.raw[0]) << 8 | e.raw[1];
}

// Microscopes write a thumbnail after each image, but not always: the
// pages are the directories that are no reduced image.
std::vector<unsigned> fullResolutionDirectories(const TiffCodecParams *p)
{
    std::vector<unsigned> pages;
    // Bounded by both counts, so a directory count above the parsed list never indexes past it.
    const size_t count = std::min<size_t>(p->directories, p->ifds.ifds.size());
    for (size_t d = 0; d < count; ++d)
        if (subfileType(p->ifds, p->ifds.ifds[d]) == 0)
            pages.push_back(unsigned(d));
    // When every directory is reduced, the first one becomes the only page, so the stack always
    // has at least one page.
    if (pages.empty())
        pages.push_back(0);
    return pages;
}

// The record's z slices and time points fitted to the pages the file
// holds, so that every page has its z and t. A record stating more planes
// keeps the stack its pages fill: whole time points of the stated z
// slices, or as many z slices as there are pages; a last time point the
// file holds in part is left out. One stating fewer keeps its z slices
// with as many time points as the pages make, when they make whole ones,
// and is otherwise a z stack of all the pages. Pages run z fastest.
void fitStackToPages(TiffLsmRecord &r)
{
    // Worked examples. 10 pages with z 4, t 3 give z 4, t 2 and drop pages 8 and 9. 3 pages with z
    // 4 give z 3, t 1. 12 pages with z 4, t 2 give z 4, t 3. 10 pages with z 4, t 1 give z 10, t
    // 1. fitZ times fitT never exceeds the pages, so the resize only drops trailing directories.
    const uint64_t pages = r.pageDirectories.size();
    // A stated size of 0 counts as 1.
    const uint64_t z = std::max(r.zSize, 1), t = std::max(r.tSize, 1);
    if (z * t == pages)
        return;
    uint64_t fitZ = pages, fitT = 1;
    if (z * t > pages) {
        fitZ = pages >= z ? z : pages;
        fitT = pages >= z ? pages / z : 1;
    } else if (pages % z == 0) {
        fitZ = z;
        fitT = pages / z;
    }
    r.zSize = int32_t(fitZ);
    r.tSize = int32_t(fitT);
    r.pageDirectories.resize(size_t(fitZ * fitT));
}

} // namespace

// Maps a stack page to its directory through the list that tiffLsmReadHeader fitted.
unsigned tiffLsmPageDirectory(const TiffCodecParams *p, unsigned page)
{
    const std::vector<unsigned> &directories = p->lsm.pageDirectories;
    if (page < directories.size())
        return directories[page];
    // Past the last page the file holds: blank, in a file cut short.
    return kTiffNoDirectory;
}

// Example: 0x40000019 has kind 0x40 and number 0x19, which the table names "Pixel Time". Any id
// with bits in its middle two bytes, such as 0x40000119, gets "".
const char *tiffLsmEntryName(uint32_t id)
{
    if ((id & 0x00FFFF00u) != 0)
        return "";
    for (const EntryName &e : kEntryNames)
        if (e.kind == id >> 24 && e.number == (id & 0xFF))
            return e.name;
    return "";
}

// Pages are set from the directories before the record is read. A file whose record cannot be read
// therefore has one page per full-resolution directory, yet returns 1.
int tiffLsmReadHeader(CodecSession *s, TiffCodecParams *p)
{
    if (!p->tiff || p->ifds.ifds.empty())
        return 1;
    TiffLsmRecord &r = p->lsm;
    // Cleared first so that nothing of an earlier read survives, scan entries included.
    r = TiffLsmRecord();
    r.pageDirectories = fullResolutionDirectories(p);
    p->info.pages = unsigned(r.pageDirectories.size());
    std::vector<uint8_t> record;
    if (tiffReadPrivateTag(s, p, kLsmInfo, "the LSM information record", kRecordBytes, record) != 0)
        return 1;
    r.header.assign(kHeaderCopy, 0);
    std::memcpy(r.header.data(), record.data(), std::min<size_t>(record.size(), kHeaderCopy));
    const uint8_t *h = r.header.data();
    // The counts are signed 32-bit words at 16, 20 and 24. Any negative one fails the read, and
    // the message names all three.
    r.zSize = tiffLe32(h + 16);
    r.channels = tiffLe32(h + 20);
    r.tSize = tiffLe32(h + 24);
    if (r.zSize < 0 || r.channels < 0 || r.tSize < 0)
        return codecFail(s, "the LSM information record claims %d z slices, %d channels and %d time points", r.zSize,
                         r.channels, r.tSize);
    // Doubles at 40, 48 and 56. tiffLsmAdjustInfo and tiffLsmAppendMetadata multiply them by 1e6
    // for micrometres.
    r.voxelSizeX = tiffLeDouble(h + 40);
    r.voxelSizeY = tiffLeDouble(h + 48);
    r.voxelSizeZ = tiffLeDouble(h + 56);
    // The published layout keeps the time interval at 112.
    r.timeInterval = record.size() >= 120 ? tiffLeDouble(h + 112) : 0.0;
    // Must follow the header copy, which holds the scan offset. Its failures are not reported, and
    // any entries it has read are kept.
    readScanInfo(s, p);

    // A file cut short keeps the stack its record states: the pages it
    // lacks are blank. Any other file keeps the stack its pages fill.
    const uint64_t stated = uint64_t(std::max(r.zSize, 1)) * uint64_t(std::max(r.tSize, 1));
    // Example: a record stating z 10 and t 5 (50 pages) in a cut-short file holding 30 pages keeps
    // 50. Pages 30 to 49 get kTiffNoDirectory from tiffLsmPageDirectory and read blank. The bound
    // keeps the count below that marker.
    const bool cutShort = p->directoryList && p->directoryList->cutShort();
    if (cutShort && stated > r.pageDirectories.size() && stated < kTiffNoDirectory) {
        r.statedPages = unsigned(stated);
    } else {
        fitStackToPages(r);
        r.statedPages = unsigned(r.pageDirectories.size());
    }
    p->info.pages = r.statedPages;
    tiffSetStackDims(p->info, r.zSize, r.tSize);
    return 0;
}

// Always gives a text. Only the first held page whose directory is not whole is named, and stated
// pages past the held ones are listed as blank, channel 0.
bool tiffLsmEndNotice(const TiffCodecParams *p, std::string *text)
{
    const TiffLsmRecord &r = p->lsm;
    const unsigned pages = r.statedPages, held = unsigned(r.pageDirectories.size());
    // The page the file ends inside is read as far as it goes.
    unsigned inside = kTiffNoDirectory;
    // Stops at the first partial page. Pages past `held` have no directory to check.
    for (unsigned page = 0; page < std::min(pages, held) && inside == kTiffNoDirectory; ++page)
        if (!tiffDirectoryWhole(p, r.pageDirectories[page]))
            inside = page;
    TiffPlaceList blank;
    for (unsigned page = held; page < pages; ++page)
        blank.add(page, 0);
    if (inside == kTiffNoDirectory) {
        *text = tiffEndSentence("the file", pages, "pages", blank, false);
        return true;
    }
    *text = "the file ends inside page " + std::to_string(inside + 1) + " of its " + std::to_string(pages) +
            " pages: its rows past the end are shown blank";
    if (blank.count() > 0)
        *text += std::string(", and so ") + (blank.count() == 1 ? "is " : "are ") + blank.where(false);
    return true;
}

// The record's sizes are in metres, so 2e-7 becomes 0.2 micrometres in xRes and yRes.
void tiffLsmAdjustInfo(TiffCodecParams *p)
{
    p->info.resUnit = RasterResMicrometre;
    p->info.xRes = p->lsm.voxelSizeX * 1e6;
    p->info.yRes = p->lsm.voxelSizeY * 1e6;
}

// Reads the current page itself only when it is stripped and some strip's offset or byte count
// reaches past the end of the file. Otherwise, or for RGBA decoding, it returns kTiffDeclined and
// the ordinary reader takes the page. Bytes the file lacks read as zeros.
int tiffLsmReadClampedPage(CodecSession *s, TiffCodecParams *p, RasterPlanes *target)
{
    TIFF *tiff = p->tiff;
    if (TIFFIsTiled(tiff))
        return kTiffDeclined;
    const uint64_t fileSize = p->ifds.streamSize;
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    bool past = false;
    for (uint32_t i = 0; i < strips && !past; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        // The byte count is compared with what remains after the offset, which the first test
        // keeps from wrapping.
        past = offset > fileSize || TIFFGetStrileByteCount(tiff, i) > fileSize - offset;
    }
    if (!past || p->rgbaDecode)
        return kTiffDeclined;

    // The strips are cut where the file ends and decoded from our own
    // buffers: libtiff's strip tables are its own.
    if (tiffCheckPage(s, p) != 0)
        return 1;
    const RasterInfo &info = p->info;
    uint16_t planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const unsigned h = info.height, channels = info.channels;
    // A value of 0 becomes 1 and a value above the height becomes the height. For example, 100
    // rows at 16 rows per strip give 7 strips per plane.
    const uint32_t rps = std::max<uint32_t>(1, std::min<uint32_t>(rowsPerStrip, h));
    // Here each strip holds rows of one channel, in channel order, so strip i is channel i /
    // perPlane.
    const bool separate = planar == PLANARCONFIG_SEPARATE || channels == 1;
    const uint32_t perPlane = (h + rps - 1) / rps;
    const int64_t scan = TIFFScanlineSize64(tiff);
    const int64_t stripSize = TIFFStripSize64(tiff);
    const uint64_t lineBytes = rasterLineBytes(info);
    // Rejects strip geometry that would overrun the buffers below: a separate scanline shorter
    // than a plane row, an interleaved one with fewer bits than a row's samples, or fewer strips
    // than the page needs.
    if (scan <= 0 || stripSize <= 0 || (separate && uint64_t(scan) < lineBytes) ||
        (!separate && uint64_t(scan) * 8 < uint64_t(info.width) * channels * info.depth) ||
        strips < perPlane * (separate ? channels : 1))
        return codecFail(s, "the strips of the page do not match its size");
    if (allocRasterPlanesForInfo(s, &info, target) != 0)
        return codecFail(s, "no memory for a page of %u x %u pixels and %u samples", info.width, info.height,
                         channels);
    std::vector<uint8_t> raw, decoded(static_cast<size_t>(stripSize));
    for (uint32_t i = 0; i < perPlane * (separate ? channels : 1); ++i) {
        // With perPlane 7 and 16 rows per strip on a 100-row page, strip 9 is channel 1, rows 32
        // to 47; strip 6 has 100 - 96 = 4 rows.
        const unsigned c = separate ? i / perPlane : 0;
        const unsigned y0 = (i % perPlane) * rps;
        const unsigned rows = std::min<unsigned>(rps, h - y0);
        codecProgress(s, i, uint64_t(perPlane) * (separate ? channels : 1), "Reading TIFF");
        if (codecAbortRequested(s))
            return codecFail(s, "reading stopped at the caller's request");
        // A strip past the end of the file, or stored without data, leaves
        // its rows blank.
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        if (offset >= fileSize)
            continue;
        // Clipped to the end of the file, so a strip starting inside it reads what is there.
        const uint64_t count = std::min<uint64_t>(TIFFGetStrileByteCount(tiff, i), fileSize - offset);
        if (count == 0)
            continue;
        raw.resize(count);
        if (codecSeek(s, int64_t(offset), CodecSeekSet) != 0 || !codecReadExact(s, raw.data(), count))
            return codecFail(s, "strip %u cannot be read", i);
        const tmsize_t want = tmsize_t(rows) * tmsize_t(scan);
        // The rows of a strip the file ends inside are there as far as it
        // goes: uncompressed, its bytes; compressed, what decodes of them.
        const bool cut = offset + TIFFGetStrileByteCount(tiff, i) > fileSize && uint64_t(want) > count;
        // `decoded` is reused for every strip and is cleared first, so rows that a strip does not
        // fill stay zero.
        std::fill(decoded.begin(), decoded.end(), uint8_t(0));
        // A cut uncompressed strip is copied as far as its bytes go. A failed decode fails the
        // page only when the strip is whole.
        if (cut && compression == COMPRESSION_NONE)
            std::memcpy(decoded.data(), raw.data(), count);
        else if (!TIFFReadFromUserBuffer(tiff, i, raw.data(), tmsize_t(count), decoded.data(), want) && !cut)
            return codecFail(s, "strip %u cannot be decoded", i);
        for (unsigned r = 0; r < rows; ++r) {
            const uint8_t *row = decoded.data() + uint64_t(r) * uint64_t(scan);
            if (separate) {
                // Here a strip row is one channel's row, copied whole into channel c's plane at
                // row y0 + r.
                std::memcpy(static_cast<uint8_t *>(target->planes[c]) + (y0 + r) * lineBytes, row, lineBytes);
                continue;
            }
            // Here each channel's samples are picked out of the interleaved row into that
            // channel's plane.
            for (unsigned k = 0; k < channels; ++k)
                tiffCopySamples(static_cast<uint8_t *>(target->planes[k]) + (y0 + r) * lineBytes, 0, row, k, channels,
                                info.width, info.depth);
        }
    }
    // Min-is-white pages are inverted once every strip is placed.
    if (photometric == PHOTOMETRIC_MINISWHITE)
        tiffInvertPlanes(target);
    return 0;
}

// Takes the record that tiffLsmReadHeader filled: stack sizes, voxel sizes in microns and the
// interval in seconds. Each named scan entry then becomes "custom/" plus its path plus its name,
// e.g. "custom/Recording/Objective".
int tiffLsmAppendMetadata(CodecSession *, TiffCodecParams *p, DMetadataMap *map)
{
    if (!p || !map)
        return 1;
    const TiffLsmRecord &r = p->lsm;
    map->insertTag("image_num_z", r.zSize);
    map->insertTag("image_num_t", r.tSize);
    map->insertTag("image_num_c", r.channels);
    map->insertTag("pixel_resolution_x", r.voxelSizeX * 1e6);
    map->insertTag("pixel_resolution_y", r.voxelSizeY * 1e6);
    map->insertTag("pixel_resolution_z", r.voxelSizeZ * 1e6);
    map->insertTag("pixel_resolution_t", r.timeInterval);
    map->insertTag("pixel_resolution_unit_x", "microns");
    map->insertTag("pixel_resolution_unit_y", "microns");
    map->insertTag("pixel_resolution_unit_z", "microns");
    map->insertTag("pixel_resolution_unit_t", "seconds");
    for (const TiffLsmScanEntry &e : r.scanEntries) {
        const char *name = tiffLsmEntryName(e.id);
        // Entries without data, such as block heads and ends, and entries the table does not name
        // are left out.
        if (e.data.empty() || !*name)
            continue;
        DString value;
        // Type 2 is text, cut at its first NUL or at the data's end. Type 4 is a little-endian
        // 32-bit integer and type 5 a little-endian double; data too short for its number is
        // skipped.
        if (e.type == 2) {
            const auto *text = reinterpret_cast<const char *>(e.data.data());
            value = DString(text, strnlen(text, e.data.size()));
        } else if (e.type == 4 && e.data.size() >= 4) {
            value = DString::fromFormat("%d", tiffLe32(e.data.data()));
        } else if (e.type == 5 && e.data.size() >= 8) {
            value = DMetadataMap::numberText(tiffLeDouble(e.data.data()));
        } else {
            continue; // other types have no text form
        }
        map->insertTag("custom/" + e.path + name, value);
        // 0x10000004 is kind 0x10, number 0x04, which the table names "Objective". 0x10000001 is
        // that kind's "Name", which is also given as "label".
        if (e.id == 0x10000004u)
            map->insertTag("objective", value);
        else if (e.id == 0x10000001u)
            map->insertTag("label", value);
    }
    return 0;
}
