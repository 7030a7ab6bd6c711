// The microscopy vendors' TIFF variants: MetaMorph STK, PSIA, Fluoview and
// Zeiss LSM. Their records live in the codec's private block; each variant
// reads its private tags at open, may describe and read its pages its own
// way, and adds its text tags to the metadata map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CodecSession;
struct RasterPlanes;
struct RasterInfo;
struct TiffCodecParams;
class DMetadataMap;

// ---- MetaMorph STK ----------------------------------------------------------

struct TiffStkPair {
    int32_t num = 0;
    int32_t den = 1;
    bool operator==(const TiffStkPair &o) const { return num == o.num && den == o.den; }
};

struct TiffStkRecord {
    uint32_t strips = 0;
    std::vector<uint64_t> stripOffsets; // every plane's strips, plane after plane
    std::vector<uint64_t> stripByteCounts;
    unsigned planes = 0;

    int32_t autoScale = 0, minScale = 0, maxScale = 0, spatialCalibration = 0;
    TiffStkPair xCalibration, yCalibration;
    bool hasCalibrationUnits = false, hasName = false, hasGrayUnitName = false;
    std::string calibrationUnits, name, grayUnitName;
    int32_t threshState = 0;
    uint32_t threshStateRed = 0, threshStateGreen = 0, threshStateBlue = 0, threshStateLo = 0, threshStateHi = 0;
    int32_t zoom = 0;
    TiffStkPair createTime, lastSavedTime; // julian day, milliseconds
    int32_t currentBuffer = 0, grayFit = 0, grayPointCount = 0;
    TiffStkPair grayX, grayY, grayMin, grayMax;
    int32_t standardLut = 0;
    TiffStkPair autoScaleLoInfo, autoScaleHiInfo;
    int32_t gamma = 0, gammaRed = 0, gammaGreen = 0, gammaBlue = 0;

    // Per plane.
    std::vector<TiffStkPair> wavelength, zDistance;
    std::vector<uint32_t> creationDate, creationTime, modificationDate, modificationTime;
    std::vector<TiffStkPair> stageX, stageY, cameraX, cameraY, absoluteZ;
    std::vector<int32_t> absoluteZValid;
};

struct TiffDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
struct TiffTime {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};
TiffDate julianDayToDate(uint32_t julianDay);
TiffTime millisecondsToTime(uint32_t milliseconds);

int stkSetup(CodecSession *session, TiffCodecParams *params);
int stkReadPlane(CodecSession *session, TiffCodecParams *params, unsigned plane, RasterPlanes *target);
int stkPageDatesTag(CodecSession *session, TiffCodecParams *params, int group);
int stkMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);
// Where a file cut short ends, in its planes (see tiffVariantEndNotice).
bool stkEndNotice(const TiffCodecParams *params, std::string *text);

// ---- PSIA -------------------------------------------------------------------

struct TiffPsiaRecord {
    char sourceName[33] = {};
    char headMode[9] = {};
    double lowPassFilter = 0;
    int32_t autoFlatten = 0, acTrack = 0, dataWidth = 0, dataHeight = 0;
    double rotation = 0;
    int32_t sineScan = 0;
    double overScan = 0;
    int32_t fastScanForward = 0, slowScanUp = 0, swapXY = 0;
    double scanSizeX = 0, scanSizeY = 0, scanOffsetX = 0, scanOffsetY = 0, scanRate = 0, setPoint = 0;
    char setPointUnit[9] = {};
    double tipBias = 0, sampleBias = 0, dataGain = 0, zScale = 0, zOffset = 0;
    char zUnit[9] = {};
    int32_t dataMin = 0, dataMax = 0, dataAverage = 0, dataCompression = 0;
};

int tiffPsiaReadHeader(CodecSession *session, TiffCodecParams *params);
void tiffPsiaAdjustInfo(TiffCodecParams *params);
int tiffPsiaReadPage(CodecSession *session, TiffCodecParams *params, RasterPlanes *target);
int tiffPsiaAppendMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);

// ---- Fluoview ---------------------------------------------------------------

struct TiffFluoviewDimension {
    std::string name;
    int32_t size = 0;
    double origin = 0;
    double resolution = 0;
    std::string units;
};

struct TiffFluoviewRecord {
    int channels = 1;
    int zSize = 1;
    int tSize = 1;
    unsigned pagesPerChannel = 1;
    double xRes = 0, yRes = 0, zRes = 0;
    std::vector<TiffFluoviewDimension> dimensions; // the header's ten records
    unsigned directories = 0;
    std::vector<std::string> channelNames;
    std::vector<int> displayChannels; // red, green, blue; -1 for none
};

int fluoviewSetup(CodecSession *session, TiffCodecParams *params);
void fluoviewInfo(CodecSession *session, TiffCodecParams *params);
int fluoviewReadPage(CodecSession *session, TiffCodecParams *params, unsigned page, RasterPlanes *target);
int fluoviewMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);
// Where a file cut short ends, in its planes and channels (see
// tiffVariantEndNotice); false for one channel, whose pages are plain.
bool fluoviewEndNotice(const TiffCodecParams *params, std::string *text);

// ---- Zeiss LSM --------------------------------------------------------------

struct TiffLsmScanEntry {
    uint32_t id = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string path;
};

struct TiffLsmRecord {
    int32_t channels = 0, zSize = 0, tSize = 0;
    double voxelSizeX = 0, voxelSizeY = 0, voxelSizeZ = 0, timeInterval = 0;
    std::vector<uint8_t> header; // the first 488 bytes of the information record
    std::vector<TiffLsmScanEntry> scanEntries;
    // The full-resolution directories (NewSubfileType 0), one per page;
    // thumbnails between them are passed over.
    std::vector<unsigned> pageDirectories;
    // The pages of the stack: as many as there are page directories, or,
    // in a file cut short, as the record states (those past the file blank).
    unsigned statedPages = 0;
};

int tiffLsmReadHeader(CodecSession *session, TiffCodecParams *params);
// The directory that holds a page.
unsigned tiffLsmPageDirectory(const TiffCodecParams *params, unsigned page);
void tiffLsmAdjustInfo(TiffCodecParams *params);
// The name of a scan-information entry id; empty when it has none.
const char *tiffLsmEntryName(uint32_t id);
// Reads an LSM page whose strips run past the end of the file, each strip
// cut where the file ends; kTiffDeclined when every strip lies within it.
int tiffLsmReadClampedPage(CodecSession *session, TiffCodecParams *params, RasterPlanes *target);
int tiffLsmAppendMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);
// Where a file cut short ends, in its pages (see tiffVariantEndNotice).
bool tiffLsmEndNotice(const TiffCodecParams *params, std::string *text);

// ---- shared by the variants --------------------------------------------------

// A private tag's bytes from IFD 0, checked against the file: 0 when read
// (or absent: `present` tells), 1 with a reason for a tag that cannot be
// read (its data runs past the end of the file, or holds fewer than
// `minBytes`).
int tiffReadPrivateTag(CodecSession *session, TiffCodecParams *params, uint16_t tag, const char *name,
                       uint64_t minBytes, std::vector<uint8_t> &bytes, bool *present = nullptr);
// Z slices and time points of a stack, with their axes after X, Y and C.
void tiffSetStackDims(RasterInfo &info, int zSize, int tSize);
// Little-endian fields of a vendor record; the caller has checked the size.
int32_t tiffLe32(const uint8_t *p);
uint32_t tiffLeU32(const uint8_t *p);
double tiffLeDouble(const uint8_t *p);
uint16_t tiffLeU16(const uint8_t *p);
