// What the TIFF codec's source files share: the private block, the codec's
// own directory reader, the libtiff glue and the page reader and writer.
#pragma once

#include "codec_support.h"
#include "formats/ome/ome_xml.h"
#include "tiff_codec.h"
#include "tiff_vendor.h"

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DMetadataMap;

// ---- the codec's own directory reader (classic TIFF) ----------------------

// One 12-byte directory entry. `value` is the value field as one 32-bit
// number in host order (an offset when the data does not fit in it); `raw`
// holds the same four bytes as the file stores them, for inline values.
struct TiffIfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    uint8_t raw[4] = {0, 0, 0, 0};
};

struct TiffIfd {
    uint32_t offset = 0;
    std::vector<TiffIfdEntry> entries;
    uint32_t nextOffset = 0;
    bool whole = false; // every entry it counts was read
};

// The directory chain in file order, IFD 0 first. Holds at least one
// (possibly empty) IFD once read. `swap` is true when the file's byte order
// differs from the host's; it belongs to this file, not to the process.
struct TiffIfdList {
    bool swap = false;
    bool bigTiff = false;
    uint64_t streamSize = 0;
    std::vector<TiffIfd> ifds;
};

// The file opened is listed up to this many directories, for its probes
// and private tags (libtiff counts its pages).
constexpr unsigned kTiffMaxIfds = 65535;
// libtiff 4.5 walks this many directories of a file at most
// (TIFF_MAX_DIR_COUNT): a file of a set is listed as far.
constexpr unsigned kTiffMaxChain = 1048576;

// Bytes per value of a TIFF field type; 0 for types the reader does not know.
unsigned tiffTypeSize(unsigned type);
void tiffSwapByType(bool swap, unsigned type, uint64_t size, void *buffer);

// The first `most` directories of the chain.
TiffIfdList tiffReadIfdList(CodecSession *session, unsigned most = kTiffMaxIfds);
struct TiffDirectoryList;
// Where the chain's directories lie, as far as they are whole, up to
// `most`, and which of them hold data past the end of the file: into
// `directories` (offsets, cut, chainCut, streamSize, swap); IFD 0 with its
// entries in the list returned.
TiffIfdList tiffListDirectories(CodecSession *session, TiffDirectoryList *directories, unsigned most = kTiffMaxChain);
// Carl Zeiss LSM's private tag, CarlZeissLSMInfo.
constexpr uint16_t kTiffLsmInfoTag = 34412;
int tiffIfdTagIndex(const TiffIfd &ifd, uint16_t tag);
bool tiffIfdHasTag(const TiffIfd &ifd, uint16_t tag);
bool tiffFirstIfdHasTag(const TiffIfdList &list, uint16_t tag);
int64_t tiffTagValue(const TiffIfd &ifd, uint16_t tag);
int64_t tiffTagCount(const TiffIfd &ifd, uint16_t tag);

// Reads `size` bytes at `offset` and converts them from the file's byte
// order; 0 on success, 1 for a short read or a range outside the stream.
int tiffReadAt(CodecSession *session, const TiffIfdList &list, uint64_t offset, uint64_t size, unsigned type,
               void *buffer);
// The values of a tag in a block from codecGlobalAlloc (the caller frees
// it), with their size in bytes and field type; null when the tag is
// absent, of an unknown type or unreadable.
void *tiffReadTagData(CodecSession *session, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag,
                      uint64_t *size, unsigned *type);
// `size` bytes of `type` at the tag's value taken as an offset.
void *tiffReadTagDataSized(CodecSession *session, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag,
                           uint64_t size, unsigned type);
// A tag's text without its terminating NUL bytes; empty when absent.
std::string tiffReadTagText(CodecSession *session, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag);

// ---- the private block -----------------------------------------------------

// Four bytes of the file that libtiff reads as `bytes` instead.
struct TiffReadPatch {
    uint64_t offset = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
};
// Puts the patches over what was read from `position` on.
void tiffApplyReadPatches(const TiffCodecParams *params, uint64_t position, void *buffer, uint64_t size);
// Two-channel LSM directories hold BitsPerSample at an offset though the
// values would fit in the entry; libtiff takes the offset for the values.
void tiffPatchBitsPerSample(CodecSession *session, TiffCodecParams *params);

// A run of planes that TiffData elements place: the planes numbered
// `first` to `first + count - 1` in DimensionOrder lie in directories
// `directory` on of file `file` (0 this one, k the k-th of the record's
// `files`).
struct TiffOmeRun {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t directory = 0;
    uint32_t file = 0;
};

// Where a file's directories lie, and where its data ends, as the one walk
// of its chain at its first opening found them: every file read, the one
// opened and each other file of an OME-TIFF set, goes to a directory by its
// offset from here on. A file of a set does not change while the set is
// open: opened again, it reads its header alone and goes straight to a
// directory.
struct TiffDirectoryList {
    std::vector<uint64_t> offsets; // in chain order
    // The directories whose strips or tiles reach past the end of the
    // file, ascending: a file cut short ends inside their data, whatever
    // order the data lies in.
    std::vector<uint32_t> cut;
    // The chain goes on past the last directory listed to one that cannot
    // be read: the file was cut short there, or its chain is damaged.
    bool chainCut = false;
    uint64_t streamSize = 0;
    bool swap = false;
    bool bigTiff = false;
    std::vector<TiffReadPatch> readPatches;

    unsigned count() const { return unsigned(offsets.size()); }
    // Whether the directory is listed and its data lies in the file.
    bool whole(uint64_t directory) const;
    // The file ends before something its chain or its data promise.
    bool cutShort() const { return chainCut || !cut.empty(); }
    // How many of the directories [first, first + count) lie whole in the file.
    uint64_t wholeIn(uint64_t first, uint64_t count) const;
};
// Whether `count` strips or tiles, the i-th `bytes(i)` long at
// `offset(i)`, lie in a file of `fileSize` bytes: the one rule of where a
// directory's data ends, whoever read its tables.
template <typename Offset, typename Bytes>
bool tiffStripsInFile(uint64_t count, Offset offset, Bytes bytes, uint64_t fileSize)
{
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = offset(i), n = bytes(i);
        if (at > fileSize || n > fileSize - at)
            return false;
    }
    return true;
}

// Another file of a multi-file set, opened when a plane of it is read.
struct TiffOmeFile {
    std::string name;    // as the description names it
    std::string local;   // the name within the folder ("sub/../b.tif" is "b.tif"); empty when it leaves it
    std::string problem; // why it cannot be read, once that is known for good
    std::string damage;  // why a plane of it could not be read, the first time one could not
    // Where the file lies, once it was found in the set's folder.
    std::string real;
    // Its directories, from the first time it was opened.
    std::shared_ptr<const TiffDirectoryList> directories;
};

// What a set knows of its other files. The files themselves, once opened,
// are kept open by the process's one cache of them (tiff_ome_planes.cpp):
// as many of a set as a page needs (at least kTiffOmeOpenMembers) while the
// file budget (filebudget.h) lets the library keep them, the one used least
// recently, of any set, closed when another must open. A member is held
// (its session shared) by whoever reads from it, and closes only once
// nobody does. Safe from any thread.
struct TiffOmeMembers {
    TiffOmeMembers() = default;
    TiffOmeMembers(const TiffOmeMembers &) = delete;
    TiffOmeMembers &operator=(const TiffOmeMembers &) = delete;
    // Closes the members kept for the set.
    ~TiffOmeMembers();
    std::mutex mutex;
    size_t keep = 0; // files a page needs; 0 until the first opens
    // The real folder of the file the set was opened from; empty until needed.
    std::string folder;
    // What opening the members cost: files opened, and walks of a file's
    // whole directory chain.
    uint64_t opens = 0;
    uint64_t walks = 0;
    // Whether the files not yet opened were looked for, to say at once
    // which of them cannot be read.
    bool surveyed = false;
    // Counts the pages read: the members a page reads stay open together
    // while it is read (tiff_ome_planes.cpp).
    std::atomic<uint64_t> page{0};
};
constexpr size_t kTiffOmeOpenMembers = 8;

// What an OME-TIFF description says about the stack, read at open.
struct TiffOmeRecord {
    unsigned pages = 0;    // (z, t) pages
    unsigned channels = 0; // channels of a page
    bool interleaved = false; // a page's channels are the samples of one directory
    std::string dimensionOrder = "XYCZT";
    double physicalSizeX = 0.0, physicalSizeY = 0.0, physicalSizeZ = 0.0;
    double timeIncrement = 0.0;
    // The first directory's description, read once at open by detection;
    // the header and metadata readers query it.
    omexml::Document description;
    // Why a description that looks like OME-XML was not read as such, or
    // was read past a fault; empty when it was read as it stands.
    std::string descriptionProblem;
    // Where TiffData puts the planes, sorted and apart; empty when the
    // planes lie in this file's directories in DimensionOrder from the
    // first on (what a description without TiffData says too).
    std::vector<TiffOmeRun> runs;
    std::vector<TiffOmeFile> files;
    // Why the stack the description states is given up for the file's own
    // pages in the order it holds them (its place in a set whose files were
    // renamed cannot be told); empty when it is not.
    std::string plainPages;
    std::shared_ptr<TiffOmeMembers> members = std::make_shared<TiffOmeMembers>();
    // A directory of this file that holds a plane of the stack: it
    // describes the pages whose first plane lies elsewhere or nowhere.
    unsigned describingDirectory = 0;
};

// What an OME-TIFF write remembers until close (tiff_ome_write.cpp).
struct TiffOmeWriter;

struct TiffCodecParams {
    RasterInfo info;           // the current directory, as the codec reads it
    TIFF *tiff = nullptr;
    int subFormat = TiffFormatTiff;
    TiffIfdList ifds;          // empty when writing and for BigTIFF
    int mode = CodecModeRead;
    unsigned directories = 0;  // directories counted at open
    // What libtiff said of the directory the chain could not go on to: no
    // error of the file's pages, which are all there, and no words for the
    // user's notice.
    std::string chainEnd;
    // How the current directory is decoded: through libtiff's RGBA
    // interface (subsampled YCbCr and the like) instead of raw samples.
    bool rgbaDecode = false;
    // The current directory cannot be read; why, for readPage.
    std::string unreadable;
    // The vendor variants' records.
    TiffStkRecord stk;
    TiffPsiaRecord psia;
    TiffFluoviewRecord fluoview;
    TiffLsmRecord lsm;
    // Bytes libtiff is shown in place of the file's own (see tiffOpen).
    std::vector<TiffReadPatch> readPatches;
    // OME-TIFF: the description's record when reading, the writer's state when writing.
    TiffOmeRecord ome;
    // Where the file's directories lie and where its data ends, and which
    // directory the handle is on (libtiff does not count directories a
    // handle opened on the header alone was sent to by offset).
    std::shared_ptr<const TiffDirectoryList> directoryList;
    unsigned listedDirectory = UINT_MAX;
    // Whether libtiff knows the offset of every listed directory (the
    // handle walked the chain), so that it goes to any of them by its
    // offset without walking the chain again; else whether the handle has
    // read a directory since it was opened on the header alone.
    bool handleKnowsChain = false;
    bool handleUsed = false;
    // The notices said so far: each is said once.
    std::set<std::string> saidNotices;
    // The one sentence that says where a file that is no OME-TIFF stack
    // ends short of what it promises; empty for a whole file.
    std::string endNotice;
    // What libtiff read through the session's stream, in bytes.
    uint64_t handleBytes = 0;
    std::shared_ptr<TiffOmeWriter> omeWriter;
};

inline TiffCodecParams *tiffParams(CodecSession *session)
{
    return session ? static_cast<TiffCodecParams *>(session->codecData) : nullptr;
}

// Result of a sub-format reader that leaves the page to the plain reader.
constexpr int kTiffDeclined = 2;

// ---- libtiff glue ----------------------------------------------------------

// Opens a libtiff handle over the session's stream (its C file or client
// procedures); the session is the handle's client data, and libtiff's
// errors reach the session's error callback.
TIFF *tiffOpenClient(CodecSession *session, const char *mode);
void tiffCloseHandle(TIFF *tiff);

// Handles of their own on one directory, for decoding a page's strips or
// tiles on several threads: libtiff's decoders keep their state in the
// handle. They read the session's stream through `shared`: a regular file
// by position, each thread on its own; any other stream (client procedures,
// a pipe) one seek and read at a time under its lock. libtiff's errors on
// such a handle are kept in `error` (the session's error callback belongs
// to the calling thread).
struct TiffSharedStream {
    TiffSharedStream(CodecSession *session, const TiffCodecParams *params);
    CodecSession *session = nullptr;
    const TiffCodecParams *params = nullptr;
    // The regular file read by position, or -1.
    int file = -1;
    std::mutex mutex;
};
struct TiffWorkerHandle {
    TiffSharedStream *shared = nullptr;
    uint64_t position = 0;
    std::string error;
    TIFF *tiff = nullptr;
    TiffWorkerHandle() = default;
    TiffWorkerHandle(const TiffWorkerHandle &) = delete;
    TiffWorkerHandle &operator=(const TiffWorkerHandle &) = delete;
    ~TiffWorkerHandle() { tiffCloseHandle(tiff); }
};
// A handle on the directory at `directoryOffset` that decodes as the
// session's own handle does; null when it cannot be opened.
std::unique_ptr<TiffWorkerHandle> tiffOpenWorkerHandle(TiffSharedStream &shared, uint64_t directoryOffset);

// ---- directories and page descriptions -------------------------------------

// Counts the directories and decides the sub-format; a `plain` file (a
// member of an OME-TIFF set) is taken as plain TIFF or BigTIFF pages.
int tiffDetectSubFormat(CodecSession *session, TiffCodecParams *params, bool plain = false);
// Opens a session for reading on a file of an OME-TIFF set that another
// file's description names, as the plain pages it holds; the session owns
// `file` from here on, also when the open fails. With `known`, the file's
// directories as an earlier opening found them, only its header is read;
// without, its chain is walked (by the codec's own reader, which reads
// each directory's entries and strip tables, not its tags) and the
// session's directoryList says what was found.
int tiffOpenSetMember(CodecSession *session, FILE *file, std::shared_ptr<const TiffDirectoryList> known = nullptr);
// The handle opened again on the file's header alone, on the same stream,
// to go to a directory by its offset; 0, or 1 when libtiff cannot open it.
int tiffReopenHandle(CodecSession *session, TiffCodecParams *params);
void tiffDeriveInfo(CodecSession *session, TiffCodecParams *params);
// The directory that holds a page (LSM keeps a thumbnail after each page);
// kTiffNoDirectory for a page of the stated stack past the file's end.
constexpr unsigned kTiffNoDirectory = UINT_MAX;
unsigned tiffPageDirectory(const TiffCodecParams *params, unsigned page);
// The directory that describes a page: its own, or for a page past the
// file's end, the first page's.
unsigned tiffDescribingDirectory(const TiffCodecParams *params, unsigned page);
// Moves the handle to a directory and describes it; 0 on success.
int tiffSelectDirectory(CodecSession *session, TiffCodecParams *params, unsigned directory);
// Says a notice once in the session.
void tiffNoticeOnce(CodecSession *session, TiffCodecParams *params, const std::string &text);
// Whether the directory is listed and its data lies in the file.
bool tiffDirectoryWhole(const TiffCodecParams *params, uint64_t directory);
// Fills the planes of the page params->info describes with zeros, a page
// shown blank; 0, or 1 with the reason.
int tiffBlankPage(CodecSession *session, TiffCodecParams *params, RasterPlanes *target);
// Where the sentence about a file cut short says its blank planes lie:
// "channel 2 of pages 3 to 5" (the channel only when the stack has several
// and one holds them all). Planes are visited as (page, channel) pairs.
class TiffPlaceList {
public:
    void add(uint64_t page, uint64_t channel);
    // Planes counted but not visited, between those visited.
    void addCount(uint64_t planes) { m_count += planes; }
    uint64_t count() const { return m_count; }
    std::string where(bool channels) const;

private:
    uint64_t m_count = 0, m_first = UINT64_MAX, m_last = 0, m_channel = UINT64_MAX;
    bool m_oneChannel = true;
};
// Visits the directories first + i, i < count, that do not lie whole in the
// file, as visit(i): those the file lists whose data it lacks, then those
// past the last it lists. A range may reach billions of directories past a
// small file's end: past a bound, the ones between are only counted.
template <typename Visit>
void tiffVisitBlank(const TiffDirectoryList &list, uint64_t first, uint64_t count, TiffPlaceList &blank, Visit visit)
{
    constexpr uint64_t kLooked = uint64_t(1) << 22;
    const uint64_t end = first + count, listed = list.count();
    for (auto it = std::lower_bound(list.cut.begin(), list.cut.end(), first);
         it != list.cut.end() && *it < std::min(end, listed); ++it)
        visit(*it - first);
    const uint64_t past = std::max(first, listed);
    for (uint64_t d = past; d < end; ++d) {
        if (d > past && d + 1 < end && blank.count() >= kLooked) {
            blank.addCount(end - 1 - d);
            d = end - 1;
        }
        visit(d - first);
    }
}
// "the file ends after 7 of its 10 planes: the other 3 are shown blank
// (channel 2 of pages 3 to 5)", in `unit`s ("planes" or "pages"), with
// `name` as its subject; empty when nothing is blank.
std::string tiffEndSentence(const std::string &name, uint64_t stated, const char *unit, const TiffPlaceList &blank,
                            bool channels);
// A file's text as a session reported it, without the quoted file name
// the report begins with and the name libtiff's words repeat.
std::string tiffWithoutFileName(const CodecSession *session, const std::string &text);
// The directory the handle is on.
unsigned tiffCurrentDirectory(const TiffCodecParams *params);

// ---- sub-format hooks (tiff_variants.cpp) ----------------------------------

bool tiffIsStk(const TiffCodecParams *params);
bool tiffIsPsia(const TiffCodecParams *params);
bool tiffIsFluoview(const TiffCodecParams *params);
bool tiffIsLsm(const TiffCodecParams *params);
// Reads the sub-format's own header after detection; 0, or 1 with a reason
// for private tags that cannot be read.
int tiffVariantSetup(CodecSession *session, TiffCodecParams *params);
// The sentence of a file cut short that the sub-format says in its own
// pages and channels: true when the sub-format has one (`text` empty for
// a whole file), false to leave it to the plain pages' sentence.
bool tiffVariantEndNotice(const TiffCodecParams *params, std::string *text);
// The sub-format's changes to a derived page description.
void tiffVariantAdjustInfo(CodecSession *session, TiffCodecParams *params);
// Reads a page the sub-format's own way, or answers kTiffDeclined.
int tiffVariantReadPage(CodecSession *session, TiffCodecParams *params, unsigned page);
// The sub-format's text tags, or kTiffDeclined for the plain ones.
int tiffVariantAppendMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);
// The sub-format's raw items of a group (STK's per-plane dates).
int tiffVariantReadMetadata(CodecSession *session, TiffCodecParams *params, int group);
// Writes a page the sub-format's own way, or answers kTiffDeclined.
int tiffVariantWritePage(CodecSession *session, TiffCodecParams *params);

// ---- OME-TIFF (tiff_ome_read.cpp, tiff_ome_write.cpp) ---------------------

// Classic or BigTIFF whose first description is an OME document.
bool tiffIsOmeTiff(CodecSession *session, TiffCodecParams *params);
bool tiffIsOmeSubFormat(const TiffCodecParams *params);
int tiffOmeReadHeader(CodecSession *session, TiffCodecParams *params);
void tiffOmeAdjustInfo(TiffCodecParams *params);
// The directory of this file that describes a page: its first plane's.
unsigned tiffOmeFirstDirectory(const TiffCodecParams *params, unsigned page);
int tiffOmeReadPage(CodecSession *session, TiffCodecParams *params, unsigned page);
// Planes (tiff_ome_planes.cpp). Reads the TiffData of the Pixels element
// `pixels` into the record's runs and files, once the sizes are known.
void tiffOmeReadPlacement(CodecSession *session, TiffCodecParams *params, size_t pixels);
// The number DimensionOrder gives a channel plane of a page.
uint64_t tiffOmePlaneNumber(const TiffCodecParams *params, unsigned page, unsigned channel);
struct TiffOmePlace {
    bool placed = false; // false: no TiffData names the plane
    uint32_t file = 0;
    uint64_t directory = 0;
};
TiffOmePlace tiffOmePlace(const TiffCodecParams *params, unsigned page, unsigned channel);
// A member of the set (file > 0), opened when first needed; the caller
// holds it open while it keeps the result. Null when it cannot be read:
// `why` says so ("is missing"), and `lasting` tells a reason that stays
// (kept as the file's problem) from one that may pass (no descriptor free,
// an interrupted open), which is tried again at the next read.
std::shared_ptr<CodecSession> tiffOmeFileSession(CodecSession *session, TiffCodecParams *params, uint32_t file,
                                                 std::string *why, bool *lasting);
// One sentence for the set about its blank planes: the files that cannot
// be read (how many, the first few named, and why) when `members`, the
// planes no TiffData places when `unplaced`; empty when neither applies.
std::string tiffOmeBlankNotice(CodecSession *session, TiffCodecParams *params, bool members, bool unplaced);
// One sentence about a file of the set (0: this one) that ends before
// all the planes TiffData put in it, whose directories and data end as
// `directories` says: how many of its planes it holds, and where the
// others, blank, lie in the stack.
std::string tiffOmeShortNotice(CodecSession *session, TiffCodecParams *params, uint32_t file,
                               const TiffDirectoryList &directories);
// Keeps why a plane of member `file` could not be read, if none is kept
// yet; one sentence about it, the same for every plane of the file.
void tiffOmeNoteDamage(TiffCodecParams *params, uint32_t file, const std::string &why);
std::string tiffOmeDamageNotice(TiffCodecParams *params, uint32_t file);
int tiffOmeAppendMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);
int tiffOmeWritePage(CodecSession *session, TiffCodecParams *params);
// States the stack's real size in the first description; before the handle closes.
int tiffOmeFinishWrite(CodecSession *session, TiffCodecParams *params);

// ---- metadata (tiff_metadata.cpp) ------------------------------------------

// A text tag of IFD 0: from the codec's own directory list for classic
// TIFF, through libtiff for BigTIFF.
std::string tiffFirstIfdText(CodecSession *session, TiffCodecParams *params, uint16_t tag);
int tiffReadMetadata(CodecSession *session, TiffCodecParams *params, unsigned page, int group, int id, int type);
int tiffAppendMetadata(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);

// ---- pages -----------------------------------------------------------------

int tiffReadPage(CodecSession *session, TiffCodecParams *params);
// Checks the current page's size against its directory's data and the
// file before planes are allocated; 0, or 1 with a reason.
int tiffCheckPage(CodecSession *session, const TiffCodecParams *params);
// The same for a page shown blank, against the file alone.
int tiffCheckBlankPage(CodecSession *session, const TiffCodecParams *params);
// The rows of a page that strips or tiles stored without data leave blank.
class TiffEmptyRows {
public:
    void add(uint64_t first, uint64_t last, uint64_t channel); // channel UINT64_MAX: all of them
    bool any() const { return m_first != UINT64_MAX; }
    // "rows 5 to 8 of `where` hold no data in the file: they are shown
    // blank"; empty when there are none.
    std::string notice(const std::string &where) const;

private:
    uint64_t m_first = UINT64_MAX, m_last = 0, m_channel = UINT64_MAX;
    bool m_oneChannel = true;
};
// Whether no strip or tile of the current directory reaches past the end
// of a file of `fileSize` bytes.
bool tiffDataInFile(TIFF *tiff, uint64_t fileSize);
// Reads the current directory, as params->info describes it, into target.
// The rows left blank by strips stored without data go to `empty`, or,
// without it, are said as rows of the session's page.
int tiffReadDirectoryInto(CodecSession *session, TiffCodecParams *params, RasterPlanes *target,
                          TiffEmptyRows *empty = nullptr);
int tiffReadPreview(CodecSession *session, unsigned width, unsigned height);
void tiffInvertPlane(RasterPlanes *planes, unsigned channel);
void tiffInvertPlanes(RasterPlanes *planes);
// Copies n samples of `depth` bits: destination sample dstIndex + i gets
// source sample srcIndex + i x srcStride. Works for packed depths too.
void tiffCopySamples(uint8_t *dst, uint64_t dstIndex, const uint8_t *src, uint64_t srcIndex, uint64_t srcStride,
                     uint64_t n, unsigned depth);

// The outgoing map's pixel sizes and channel names as the page's
// description; nothing without a group-7 map.
void tiffWriteLibraryTags(CodecSession *session, TIFF *tiff);
// The tags a description written so carries, into map (first writer
// wins). 0 also when the file has none.
int tiffAppendLibraryTags(CodecSession *session, TiffCodecParams *params, DMetadataMap *map);

void tiffParseOptions(CodecSession *session);
uint16_t tiffSampleFormatFor(const RasterInfo &info);
// The compression the session asks for, where the page's depth allows it.
uint16_t tiffCompressionFor(const CodecSession *session, const RasterInfo &info);
// What the library writes as every page's Software.
extern char kTiffSoftware[];
int tiffWritePage(CodecSession *session, TiffCodecParams *params);
