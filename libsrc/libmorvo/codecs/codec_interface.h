// The table-driven interface between the image library and its codecs.
//
// Every codec is one static, read-only CodecDescriptor: texts, the list of
// formats it handles and a fixed row of procedures. Everything a codec needs
// for one open file travels in a CodecSession; pixels travel in RasterPlanes.
// These are plain records: no inheritance, no exceptions across the interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DMetadataMap;

// Results of the codec procedures and support routines: 0 for success,
// non-zero for failure (its reason goes to the session's error callback).
enum CodecResult : int {
    CodecOk = 0,
    CodecFailed = 1,
    // The call fails for want of descriptors or memory, not for a fault of
    // the file: a later call may pass.
    CodecLacking = 2,
    CodecDeclined = -1, // `validate`: the bytes are not of this codec's formats
};

// Most channels a page can have: RasterPlanes keeps one pointer per channel.
constexpr unsigned kMaxRasterChannels = 512;
constexpr unsigned kMaxRasterDims = 10;
constexpr unsigned kMaxLutEntries = 256;

enum RasterPixelType : unsigned {
    RasterPixelUndefined = 0,
    RasterPixelUnsigned = 1,
    RasterPixelSigned = 2,
    RasterPixelFloat = 3,
};

enum RasterImageMode : unsigned {
    RasterModeUnset = 0,
    RasterModeGrey = 1,
    RasterModeIndexed = 2,
    RasterModeRgb = 3,
    RasterModeRgba = 7,
    RasterModeMultiChannel = 12,
};

enum RasterAxis : unsigned {
    RasterAxisNone = 0,
    RasterAxisX = 1,
    RasterAxisY = 2,
    RasterAxisC = 3,
    RasterAxisZ = 4,
    RasterAxisT = 5,
};

// Resolution unit codes of RasterInfo::resUnit. 1 to 3 are TIFF's
// ResolutionUnit (resolutions are pixels per unit); 4 to 6 mean the
// resolutions hold the size of one pixel in that unit.
enum RasterResUnit : unsigned {
    RasterResUnset = 0,
    RasterResNone = 1,
    RasterResInch = 2,
    RasterResCentimetre = 3,
    RasterResMillimetre = 4,
    RasterResMicrometre = 5,
    RasterResNanometre = 6,
};

struct RasterDim {
    RasterAxis axis = RasterAxisNone;
};

// The description of one page.
struct RasterInfo {
    unsigned size = sizeof(RasterInfo);
    unsigned width = 0;
    unsigned height = 0;
    unsigned pages = 0;
    unsigned tSize = 1;
    unsigned zSize = 1;
    unsigned dimCount = 3;
    std::array<RasterDim, kMaxRasterDims> dims{{{RasterAxisX}, {RasterAxisY}, {RasterAxisC}}};
    // Optional channel names, indexed by channel; shorter than `channels`
    // when the trailing channels have none. Owned strings, so a description
    // outlives the codec session that filled it.
    std::vector<std::string> channelDescriptions;
    RasterImageMode imageMode = RasterModeUnset;
    unsigned channels = 0;
    unsigned depth = 0;
    RasterPixelType pixelType = RasterPixelUnsigned;
    unsigned lutCount = 0;
    std::array<uint32_t, kMaxLutEntries> lut{}; // 0xAARRGGBB
    unsigned resUnit = RasterResUnset;
    double xRes = 0.0;
    double yRes = 0.0;
    unsigned tileWidth = 0;
    unsigned tileHeight = 0;

    // The name of channel c, empty when it has none.
    const std::string &channelDescription(unsigned c) const;
    void setChannelDescription(unsigned c, const std::string &text);
};

// A page description followed by one plane per channel. Plane c holds the
// samples of channel c: `height` rows of rasterLineBytes() each, unpadded,
// samples in host byte order, sub-byte samples packed. Several channels may
// point at one plane; it is freed once.
struct RasterPlanes {
    RasterInfo info;
    std::array<void *, kMaxRasterChannels> planes{};
};

// Raw metadata item. Groups: 0 TIFF field, 4 BioRad note, 5 STK plane text,
// 6 PNG text, 7 outgoing library metadata (id 0: data is a DMetadataMap*,
// id 1: data is a std::string* holding the whole metadata text).
struct CodecTagItem {
    int32_t group = 0;
    int32_t id = 0;
    int32_t type = 0;
    uint32_t count = 0;
    void *data = nullptr;
};

enum CodecTagGroup : int32_t {
    TagGroupTiff = 0,
    TagGroupBioRadNote = 4,
    TagGroupStkText = 5,
    TagGroupPngText = 6,
    TagGroupLibrary = 7,
};

struct CodecTagList {
    uint32_t count = 0;
    CodecTagItem *items = nullptr;
};

struct CodecFormatLimits {
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t maxPages = 0;
    int32_t minSamples = 0;
    int32_t maxSamples = 0;
    int32_t minBits = 0;
    int32_t maxBits = 0;
    int32_t noColourTable = 0;
};

struct CodecFormatEntry {
    const char *shortName;
    const char *longName;
    const char *extensions; // without dots, separated by '|'
    uint8_t canRead;
    uint8_t canWrite;
    uint8_t canReadMetadata;
    uint8_t canWriteMetadata;
    uint8_t canWriteMultiPage;
    CodecFormatLimits limits;
};

struct CodecFormatList {
    unsigned version;
    unsigned count;
    const CodecFormatEntry *entries;
};

struct CodecSession;

// Client stream procedures, with the shapes of the C stream functions but
// 64-bit sizes and offsets throughout.
using ClientReadProc = uint64_t (*)(void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream);
using ClientWriteProc = uint64_t (*)(const void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream);
using ClientFlushProc = int (*)(void *stream);
using ClientSeekProc = int (*)(void *stream, int64_t offset, int origin);
using ClientSizeProc = uint64_t (*)(void *stream);
using ClientTellProc = int64_t (*)(void *stream);
using ClientEofProc = int (*)(void *stream);
using ClientCloseProc = int (*)(void *stream);

using CodecProgressProc = std::function<void(uint64_t done, uint64_t total, const char *text)>;
// Code 1 (CodecFailed): the call fails for the reason given; code 2
// (CodecLacking) the same, for want of a resource. Code 0: a
// notice; the call goes on, and what it gives is not what the file states
// (a plane shown blank because no file holds it), for the reason given.
using CodecErrorProc = std::function<int(int code, const char *text)>;
using CodecAbortProc = std::function<int(CodecSession *session)>;
using CodecAllocProc = void *(*)(uint64_t bytes);
using CodecFreeProc = int (*)(void *block);

enum CodecIoMode : int { CodecModeRead = 0, CodecModeWrite = 1 };

// Seek origins, as the C library's.
enum CodecSeekOrigin : int { CodecSeekSet = 0, CodecSeekCur = 1, CodecSeekEnd = 2 };

// Everything a codec needs for one open file. Filled by the codec's
// `acquire` (initCodecSession() defaults when it has none), then by the
// caller.
struct CodecSession {
    unsigned size = sizeof(CodecSession);
    CodecProgressProc progress;
    CodecErrorProc error;
    CodecAbortProc abortTest;
    CodecAllocProc alloc = nullptr; // private blocks; planes have their own allocator
    CodecFreeProc free = nullptr;
    const uint8_t *magic = nullptr;
    int subFormat = 0;
    unsigned page = 0;
    uint8_t quality = 0;
    int compression = 0;
    unsigned previewX = 0;
    unsigned previewY = 0;
    unsigned previewWidth = 0;
    unsigned previewHeight = 0;
    CodecTagList tags;
    void *codecData = nullptr;
    const char *fileName = nullptr;
    void *stream = nullptr;
    // True when `stream` is a C FILE* that the codec opened from fileName;
    // a client handle is never handed to the C stream functions.
    bool streamIsCFile = false;
    int ioMode = CodecModeRead;
    ClientReadProc clientRead = nullptr;
    ClientWriteProc clientWrite = nullptr;
    ClientFlushProc clientFlush = nullptr;
    ClientSeekProc clientSeek = nullptr;
    ClientSizeProc clientSize = nullptr;
    ClientTellProc clientTell = nullptr;
    ClientEofProc clientEof = nullptr;
    ClientCloseProc clientClose = nullptr;
    RasterPlanes *target = nullptr;
    const char *options = nullptr;
};

using CodecValidateProc = int (*)(const uint8_t *magic, unsigned count);
using CodecAcquireProc = CodecSession *(*)(CodecSession *session);
using CodecReleaseProc = void (*)(CodecSession *session);
using CodecOpenProc = int (*)(CodecSession *session, int mode);
using CodecCloseProc = void (*)(CodecSession *session);
using CodecPageCountProc = unsigned (*)(CodecSession *session);
using CodecInfoProc = RasterInfo (*)(CodecSession *session, unsigned page);
using CodecReadPageProc = int (*)(CodecSession *session, unsigned page);
using CodecWritePageProc = int (*)(CodecSession *session);
using CodecReadPreviewProc = int (*)(CodecSession *session, unsigned width, unsigned height);
using CodecReadMetadataProc = int (*)(CodecSession *session, unsigned page, int group, int id, int type);
using CodecAddMetadataProc = int (*)(CodecSession *session);
// The file's metadata as one text; empty when the codec has none.
using CodecMetadataTextProc = std::string (*)(CodecSession *session);
using CodecAppendMetadataProc = int (*)(CodecSession *session, DMetadataMap *map);

// Fill with designated initializers. An empty slot means "not supported":
// the registry answers for it (see codec_slots.h), so a codec leaves empty
// what it has nothing of its own for, with no stub procedures.
struct CodecDescriptor {
    unsigned size = sizeof(CodecDescriptor);
    const char *version = nullptr;
    const char *name = nullptr;
    const char *description = nullptr;
    unsigned magicSize = 0;
    CodecFormatList formats{};
    CodecValidateProc validate = nullptr;         // empty: recognises no file
    CodecAcquireProc acquire = nullptr;           // empty: initCodecSession
    CodecReleaseProc release = nullptr;           // empty: the codec's close
    CodecOpenProc open = nullptr;
    CodecCloseProc close = nullptr;               // empty: codecClose
    CodecPageCountProc pageCount = nullptr;       // empty: 0
    CodecInfoProc info = nullptr;                 // empty: the default RasterInfo
    CodecReadPageProc readPage = nullptr;
    CodecWritePageProc writePage = nullptr;       // empty when no entry can write
    CodecReadPreviewProc readPreview = nullptr;   // empty: the page read whole, then shrunk
    CodecReadMetadataProc readMetadata = nullptr; // empty: 1, no raw metadata
    CodecAddMetadataProc addMetadata = nullptr;   // empty: 1
    CodecMetadataTextProc metadataText = nullptr; // empty: no text
    CodecAppendMetadataProc appendMetadata = nullptr;
};
