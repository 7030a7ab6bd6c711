// Compound documents (structured storage: a small FAT file system of
// storages and streams in one file), as Olympus OIB files and many other
// formats use them. The reader loads the header, the allocation tables and
// the directory at open, finds streams by a slash-separated path and reads
// stream bytes at a position. The encoders of the header, the tables and
// the directory, with `writeCompoundFile` over them, make such documents
// (the tests' OIB files). Integers in the file are little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace compound {

// Special sector numbers of the allocation tables.
constexpr uint32_t kFreeSector = 0xFFFFFFFF; // also the empty link of the directory tree
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kDifatSector = 0xFFFFFFFC;

constexpr unsigned kHeaderBytes = 512;
constexpr unsigned kHeaderFatSlots = 109;
constexpr unsigned kDirEntryBytes = 128;
constexpr uint32_t kMiniStreamCutoff = 4096;
// Longest name an entry holds, in UTF-16 units (its terminator makes 32).
constexpr size_t kMaxNameUnits = 31;

// Entry names are UTF-16 in the file and library texts (UTF-8) here. The
// format compares them without regard to case, so names that differ only
// in case are one name.
std::u16string nameUnits(const std::string &name);
bool sameName(const std::string &a, const std::string &b);
// The format's order of sibling names: fewer UTF-16 units first, then by
// the units upper-cased.
bool nameLess(const std::string &a, const std::string &b);

} // namespace compound

// Where a compound document's bytes come from: a file, or a codec
// session's stream.
class CompoundFileSource {
public:
    virtual ~CompoundFileSource() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual uint64_t size() = 0;
    // Reads up to `bytes` bytes at `offset`; the count read.
    virtual uint64_t readAt(uint64_t offset, void *buffer, uint64_t bytes) = 0;
};

// The file named, through the C library, opened read-only.
std::unique_ptr<CompoundFileSource> compoundFileSourceForFile(const std::string &fileName);

enum CompoundFileResult : int {
    CompoundFileOk = 0,
    CompoundFileCannotOpen = 1,
    CompoundFileBadSignature = 2,
    CompoundFileBadHeader = 3, // the header fails its checks, or the tables it names cannot be read
};

struct CompoundFileHeader {
    uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    uint32_t b_shift = 9;
    uint32_t s_shift = 6;
    uint32_t num_bat = 0;
    uint32_t dirent_start = 0;
    uint32_t threshold = compound::kMiniStreamCutoff;
    uint32_t sbat_start = 0;
    uint32_t num_sbat = 0;
    uint32_t mbat_start = 0;
    uint32_t num_mbat = 0;
    uint32_t bat_blocks[compound::kHeaderFatSlots];

    CompoundFileHeader();
    // From the first 512 bytes of the file.
    void load(const uint8_t *buffer);
    // Into 512 bytes: version 3, 512-byte sectors as the fields say.
    void save(uint8_t *buffer) const;
    // The fields, one to a line.
    void dump(std::ostream &out = std::cout) const;
    bool hasSignature() const;
    bool isValid() const;
    uint64_t sectorSize() const { return uint64_t(1) << b_shift; }
    // FAT sector numbers one DIFAT sector holds (the last slot links on).
    uint64_t difatSlots() const { return sectorSize() / 4 - 1; }
};

// One allocation table: the FAT or the mini FAT.
class SectorChainTable {
public:
    SectorChainTable();
    uint32_t blockSize = 4096;

    uint32_t count() const { return uint32_t(m_entries.size()); }
    uint32_t at(uint32_t index) const { return m_entries[index]; }
    void resize(uint32_t count);
    // Entry i from the 32-bit value at byte 4i.
    void load(const uint8_t *buffer, uint64_t length);
    // Entry i as the 32-bit value at byte 4i; count() x 4 bytes.
    void save(uint8_t *buffer) const;
    // Grows the table to index + 1 entries first when needed.
    void set(uint32_t index, uint32_t value);
    // Links each sector of the chain to the next, the last to the end.
    void setChain(const std::vector<uint32_t> &chain);
    // The first free entry; when there is none the table grows by 10.
    uint32_t findFree();
    // The block size, then every entry in use, one to a line.
    void dump(std::ostream &out = std::cout) const;
    // The chain from `start`. It ends at a marker, at a number outside the
    // table, or where it would come back to a sector it already holds.
    std::vector<uint32_t> follow(uint32_t start) const;

private:
    std::vector<uint32_t> m_entries;
};

struct CompoundFileDirEntry {
    bool valid = false;
    std::string name;
    bool isDir = true; // storages and the root
    uint32_t size = 0;
    uint32_t start = compound::kFreeSector;
    uint32_t left = compound::kFreeSector;
    uint32_t right = compound::kFreeSector;
    uint32_t child = compound::kFreeSector;
};

class CompoundFileDirectory {
public:
    CompoundFileDirectory();

    uint32_t entryCount() const { return uint32_t(m_entries.size()); }
    // The bytes save() writes: 128 for each entry.
    uint64_t size() const { return uint64_t(entryCount()) * compound::kDirEntryBytes; }
    void load(const uint8_t *buffer, uint64_t length);
    // Every entry into size() bytes, entry 0 as the root. Storages are
    // given no sectors first.
    void save(uint8_t *buffer);
    const CompoundFileDirEntry *entry(uint32_t index) const;
    CompoundFileDirEntry *entry(uint32_t index);
    // The number of an entry of this directory; -1 for another object.
    int indexOf(const CompoundFileDirEntry *entry) const;
    // The valid entries under an entry (its child's tree), in pre-order:
    // each entry, then the tree to its left, then to its right; each once.
    std::vector<uint32_t> children(uint32_t index) const;
    // The first entry whose children hold `index`; -1 when none.
    int parentOf(uint32_t index) const;
    // "/" for the root, "/S/T" for a stream T in a storage S.
    std::string fullName(uint32_t index) const;
    // Each entry on a line: number, name, kind, size, start and links.
    void dump(std::ostream &out = std::cout) const;
    // The entry named `name` in the sibling tree at `index`; 0 when absent.
    // The whole tree is searched (names compared as the format does, case
    // aside, without relying on the tree's order), each entry at most once.
    uint32_t findSibling(uint32_t index, const std::string &name) const;
    uint32_t findChild(uint32_t index, const std::string &name) const;
    // "/S/T" or "S/T": the entry T in the storage S; "/" the root.
    const CompoundFileDirEntry *lookup(const std::string &path) const;
    // The same; with `create`, each component not found is added as a
    // stream at the head of its parent's children.
    CompoundFileDirEntry *lookup(const std::string &path, bool create);

private:
    // Walks the sibling tree from `start`, each valid entry once (a link to
    // entry 0 or past the table leads nowhere), the left or the right branch
    // first, until `stop` answers true for an entry: that entry, or 0.
    template <typename Stop>
    uint32_t walkTree(uint32_t start, bool leftFirst, Stop stop) const;

    std::vector<CompoundFileDirEntry> m_entries;
};

class CompoundFile;
class CompoundFileStreamCore;

// The state of one open compound document.
class CompoundFileCore {
public:
    CompoundFileCore(CompoundFile *owner, std::string fileName, std::unique_ptr<CompoundFileSource> source);
    ~CompoundFileCore();
    CompoundFileCore(const CompoundFileCore &) = delete;
    CompoundFileCore &operator=(const CompoundFileCore &) = delete;

    void load();
    // Opens the file for writing, created or emptied; result 0, or 1 with a
    // line on the standard error stream.
    void create();
    void close();
    std::unique_ptr<CompoundFileStreamCore> findStream(const std::string &path);

    // Reads the chain's sectors, up to `maxLength` bytes; the count read.
    // Runs of consecutive sectors are read in one call. After a sector that
    // lies past the end of the file or a short read nothing more is read
    // from this file.
    uint64_t readSectors(const std::vector<uint32_t> &chain, uint8_t *buffer, uint64_t maxLength);
    uint64_t readSector(uint32_t sector, uint8_t *buffer, uint64_t maxLength);
    uint64_t readMiniSectors(const std::vector<uint32_t> &chain, uint8_t *buffer, uint64_t maxLength);
    uint64_t readMiniSector(uint32_t sector, uint8_t *buffer, uint64_t maxLength);
    // Reads `bytes` bytes that start `offset` bytes into the stream made of
    // the given units (mini sectors when `mini`); the count read.
    uint64_t readUnits(const std::vector<uint32_t> &chain, bool mini, uint64_t offset, uint8_t *buffer,
                       uint64_t bytes);

    CompoundFile *owner;
    std::string fileName;
    std::unique_ptr<CompoundFileSource> source;
    FILE *output = nullptr; // the file create() opened
    int result = CompoundFileOk;
    bool opened = false;
    bool failed = false; // a sector read came up short
    uint64_t fileSize = 0;
    CompoundFileHeader header;
    CompoundFileDirectory directory;
    SectorChainTable fat;
    SectorChainTable miniFat;
    std::vector<uint32_t> miniStreamSectors;

private:
    // The file offset of unit `index` of a chain; false when it has none.
    bool unitOffset(const std::vector<uint32_t> &chain, bool mini, uint64_t index, uint64_t *offset) const;
    uint64_t readRun(uint64_t offset, uint8_t *buffer, uint64_t bytes);
    int loadTables();
    std::vector<uint32_t> fatSectorList();
};

// The state of one open stream.
class CompoundFileStreamCore {
public:
    CompoundFileStreamCore(CompoundFileCore *core, const CompoundFileDirEntry *entry, std::string path);

    uint64_t read(uint64_t position, void *buffer, uint64_t length);

    CompoundFileCore *core;
    const CompoundFileDirEntry *entry;
    std::string path;
    std::vector<uint32_t> chain;
    bool small = false;
    uint64_t position = 0;
};

// A compound document, read-only.
class CompoundFile {
public:
    explicit CompoundFile(const std::string &fileName);
    // Reads through `source`; `name` is only reported.
    CompoundFile(const std::string &name, std::unique_ptr<CompoundFileSource> source);
    ~CompoundFile();
    CompoundFile(const CompoundFile &) = delete;
    CompoundFile &operator=(const CompoundFile &) = delete;

    // Loads the document (closing it first when open); true on result 0.
    bool open();
    void close();
    int result() const;
    bool isDirectory(const std::string &path) const;
    // The names in a storage (or the root), as its tree holds them; empty
    // for a path that names no storage.
    std::vector<std::string> entries(const std::string &path) const;

    CompoundFileCore *core() const { return m_core.get(); }

private:
    std::unique_ptr<CompoundFileCore> m_core;
};

// One stream of an open compound document, which must outlive it.
class CompoundFileStream {
public:
    CompoundFileStream(CompoundFile &file, const std::string &path);
    ~CompoundFileStream();
    CompoundFileStream(const CompoundFileStream &) = delete;
    CompoundFileStream &operator=(const CompoundFileStream &) = delete;

    // Reads up to `length` bytes at the position and moves past them. Fewer
    // come back at the end of the stream's sectors or when the file cannot
    // give them; never bytes that were not read from the file.
    uint64_t read(void *buffer, uint64_t length);
    uint64_t tell() const;
    void seek(uint64_t position);
    uint32_t size() const;
    // True when the path named no stream.
    bool fail() const { return !m_core; }
    std::string path() const;

private:
    std::unique_ptr<CompoundFileStreamCore> m_core;
};

// Writes a compound document holding the streams (paths such as "/S/T",
// the storages made for their folders); false with the reason in `error`.
// Streams below 4096 bytes go to the mini stream, as readers expect.
bool writeCompoundFile(const std::string &fileName, const std::vector<std::pair<std::string, std::string>> &streams,
                       std::string *error = nullptr);
