/*
 * Reads compound documents: a header, FAT and mini FAT sector chains, and a tree of named
 * directory entries; headers, tables and directories can also be written back into buffers.
 * CompoundFile owns a CompoundFileCore. Through a CompoundFileSource, the core loads the header,
 * gathers the FAT from the header slots and the DIFAT chain, then reads the mini FAT and the
 * directory and remembers the mini stream's sectors. CompoundFileStream asks the core for a
 * CompoundFileStreamCore by path; that core follows its chain once and maps every stream offset to
 * file offsets, reading adjacent sectors together. A short or out-of-range read sets the core's
 * failed flag, after which every read on that document returns nothing.
 */
#include "compound_file.h"

#include "dtextencoding.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>

using namespace compound;

namespace {

// A little-endian 16-bit field, widened to 32 bits.
uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A link of the directory tree as the dump shows it.
std::string linkText(uint32_t link)
{
    // The free marker shows as "-" in dumps.
    return link == kFreeSector ? "-" : std::to_string(link);
}

// The four reserved values that end a chain walk instead of naming a sector.
bool isMarker(uint32_t sector)
{
    return sector == kEndOfChain || sector == kFatSector || sector == kDifatSector || sector == kFreeSector;
}

class FileSource : public CompoundFileSource {
public:
    explicit FileSource(std::string fileName) : m_fileName(std::move(fileName)) {}
    ~FileSource() override { close(); }

    // Closes any earlier handle first, so open can be called again.
    bool open() override
    {
        close();
        m_file = std::fopen(m_fileName.c_str(), "rb");
        return m_file != nullptr;
    }
    void close() override
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }
    uint64_t size() override
    {
        // Finds the size by seeking to the end, and gives 0 when the file is closed or the seek
        // fails. The position is left at the end.
        if (!m_file || fseeko(m_file, 0, SEEK_END) != 0)
            return 0;
        const off_t end = ftello(m_file);
        return end < 0 ? 0 : uint64_t(end);
    }
    uint64_t readAt(uint64_t offset, void *buffer, uint64_t bytes) override
    {
        // Each read seeks first, so nothing relies on the position left by size or an earlier
        // read.
        if (!m_file || fseeko(m_file, off_t(offset), SEEK_SET) != 0)
            return 0;
        return std::fread(buffer, 1, bytes, m_file);
    }

private:
    std::string m_fileName;
    FILE *m_file = nullptr;
};

// Unicode's simple upper case of a UTF-16 unit, as the format compares
// names; from the C library's UTF-8 locale (built into glibc), made once
// and used only through the _l calls, so the program's locale stays. ASCII
// alone where that locale is missing.
char16_t upperUnit(char16_t unit)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unit < 0x80 || !utf8)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - u'a' + u'A') : unit;
    // Surrogate halves have no case and stay as they are.
    if (unit >= 0xD800 && unit < 0xE000)
        return unit;
    const wint_t upper = towupper_l(wint_t(unit), utf8);
    // A unit whose upper case lies outside the BMP keeps its own.
    return upper < 0x10000 ? char16_t(upper) : unit;
}

std::u16string upperUnits(const std::string &name)
{
    // Names become UTF-16 before casing, so comparisons work unit by unit as the stored names do.
    std::u16string units = compound::nameUnits(name);
    for (char16_t &u : units)
        u = upperUnit(u);
    return units;
}

} // namespace

std::u16string compound::nameUnits(const std::string &name)
{
    return libraryTextToUtf16(name);
}

bool compound::sameName(const std::string &a, const std::string &b)
{
    // Equal bytes skip the conversion; otherwise the names match when their upper-cased units
    // match, so "Storage1" equals "STORAGE1".
    return a == b || upperUnits(a) == upperUnits(b);
}

bool compound::nameLess(const std::string &a, const std::string &b)
{
    const std::u16string x = upperUnits(a), y = upperUnits(b);
    // A shorter name sorts first whatever its content, so "Z" comes before "AA". Equal lengths
    // compare the upper-cased units.
    if (x.size() != y.size())
        return x.size() < y.size();
    return x < y;
}

std::unique_ptr<CompoundFileSource> compoundFileSourceForFile(const std::string &fileName)
{
    return std::make_unique<FileSource>(fileName);
}

// ---- header ------------------------------------------------------------------

CompoundFileHeader::CompoundFileHeader()
{
    // Unused header FAT slots start out free.
    std::fill(std::begin(bat_blocks), std::end(bat_blocks), kFreeSector);
}

void CompoundFileHeader::load(const uint8_t *b)
{
    std::memcpy(signature, b, sizeof signature);
    // Each field is read at its fixed offset, little-endian; any trailing FAT slots beyond num_bat
    // are loaded as stored.
    b_shift = le16(b + 0x1E);
    s_shift = le16(b + 0x20);
    num_bat = le32(b + 0x2C);
    dirent_start = le32(b + 0x30);
    threshold = le32(b + 0x38);
    sbat_start = le32(b + 0x3C);
    num_sbat = le32(b + 0x40);
    mbat_start = le32(b + 0x44);
    num_mbat = le32(b + 0x48);
    for (unsigned i = 0; i < kHeaderFatSlots; ++i)
        bat_blocks[i] = le32(b + 0x4C + 4 * i);
}

void CompoundFileHeader::save(uint8_t *b) const
{
    // The buffer is zeroed first, so reserved bytes and anything not written below are 0.
    std::fill(b, b + kHeaderBytes, 0);
    std::memcpy(b, signature, sizeof signature);
    put16(b + 0x18, 0x003E); // minor version
    put16(b + 0x1A, 3);      // major version
    b[0x1C] = 0xFE;          // byte-order mark
    b[0x1D] = 0xFF;
    put16(b + 0x1E, b_shift);
    put16(b + 0x20, s_shift);
    put32(b + 0x2C, num_bat);
    put32(b + 0x30, dirent_start);
    put32(b + 0x38, threshold);
    put32(b + 0x3C, sbat_start);
    put32(b + 0x40, num_sbat);
    put32(b + 0x44, mbat_start);
    put32(b + 0x48, num_mbat);
    for (unsigned i = 0; i < kHeaderFatSlots; ++i)
        put32(b + 0x4C + 4 * i, bat_blocks[i]);
}

void CompoundFileHeader::dump(std::ostream &out) const
{
    out << "\n";
    out << "b_shift " << b_shift << "\n";
    out << "s_shift " << s_shift << "\n";
    out << "num_bat " << num_bat << "\n";
    out << "dirent_start " << dirent_start << "\n";
    out << "threshold " << threshold << "\n";
    out << "sbat_start " << sbat_start << "\n";
    out << "num_sbat " << num_sbat << "\n";
    out << "mbat_start " << mbat_start << "\n";
    out << "num_mbat " << num_mbat << "\n";
    out << "bat blocks: ";
    // Prints only the slots in use, up to the header's capacity.
    for (uint32_t i = 0; i < std::min(num_bat, kHeaderFatSlots); ++i)
        out << bat_blocks[i] << " ";
    out << "\n";
}

bool CompoundFileHeader::hasSignature() const
{
    static const uint8_t expected[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return std::memcmp(signature, expected, sizeof expected) == 0;
}

bool CompoundFileHeader::isValid() const
{
    // A header is accepted only with the standard mini-stream cutoff and at least one FAT sector.
    if (threshold != kMiniStreamCutoff || num_bat == 0)
        return false;
    // Sector shifts from 7 to 30 mean sectors of 128 bytes up to 1 GiB. Mini sectors may be no
    // larger than sectors.
    if (b_shift < 7 || b_shift > 30 || s_shift > b_shift)
        return false;
    // FAT sectors beyond the header slots must fit in the declared DIFAT sectors; the 64-bit
    // product cannot wrap.
    if (num_bat > kHeaderFatSlots && uint64_t(num_bat) > uint64_t(num_mbat) * difatSlots() + kHeaderFatSlots)
        return false;
    // With fewer FAT sectors than header slots no DIFAT is needed, so a declared DIFAT count marks
    // damage.
    if (num_bat < kHeaderFatSlots && num_mbat != 0)
        return false;
    return true;
}

// ---- allocation tables ---------------------------------------------------------

SectorChainTable::SectorChainTable() : m_entries(128, kFreeSector)
{
}

void SectorChainTable::resize(uint32_t count)
{
    m_entries.resize(count, kFreeSector);
}

void SectorChainTable::load(const uint8_t *buffer, uint64_t length)
{
    // A trailing partial entry of fewer than four bytes is dropped.
    m_entries.resize(length / 4);
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i] = le32(buffer + 4 * i);
}

void SectorChainTable::save(uint8_t *buffer) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        put32(buffer + 4 * i, m_entries[i]);
}

void SectorChainTable::set(uint32_t index, uint32_t value)
{
    // Writing past the end grows the table with free entries in between.
    if (index >= m_entries.size())
        m_entries.resize(size_t(index) + 1, kFreeSector);
    m_entries[index] = value;
}

void SectorChainTable::setChain(const std::vector<uint32_t> &chain)
{
    // Links each sector to the next and the last to the end marker. Example: {5, 9, 2} sets 5 to
    // 9, 9 to 2 and 2 to the end.
    for (size_t i = 0; i < chain.size(); ++i)
        set(chain[i], i + 1 < chain.size() ? chain[i + 1] : kEndOfChain);
}

uint32_t SectorChainTable::findFree()
{
    // Returns the first free index, or grows the table by ten free entries and returns the first
    // of them. The caller must mark it used, or the next call returns the same index.
    const auto free = std::find(m_entries.begin(), m_entries.end(), kFreeSector);
    if (free != m_entries.end())
        return uint32_t(free - m_entries.begin());
    const uint32_t first = count();
    resize(first + 10);
    return first;
}

void SectorChainTable::dump(std::ostream &out) const
{
    out << "block size " << blockSize << "\n";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const uint32_t v = m_entries[i];
        if (v == kFreeSector)
            continue;
        out << i << ": ";
        if (v == kEndOfChain)
            out << "[eof]";
        else if (v == kFatSector)
            out << "[bat]";
        else if (v == kDifatSector)
            out << "[metabat]";
        else
            out << v;
        out << "\n";
    }
}

std::vector<uint32_t> SectorChainTable::follow(uint32_t start) const
{
    std::vector<uint32_t> chain;
    const uint32_t n = count();
    // A start outside the table, which includes every marker value, gives an empty chain.
    if (start >= n)
        return chain;
    // A damaged table may link back into the chain: each sector once.
    std::vector<bool> visited(n, false);
    // Stops at an index outside the table, a marker, or a sector already in the chain. Example:
    // entries 3 to 7 and 7 to 3 from start 3 give {3, 7}.
    for (uint32_t p = start; p < n && !isMarker(p) && !visited[p]; p = m_entries[p]) {
        visited[p] = true;
        chain.push_back(p);
    }
    return chain;
}

// ---- directory -----------------------------------------------------------------

CompoundFileDirectory::CompoundFileDirectory()
{
    // A new directory holds only the root entry, at index 0.
    CompoundFileDirEntry root;
    root.valid = true;
    root.name = "Root Entry";
    m_entries.push_back(root);
}

void CompoundFileDirectory::load(const uint8_t *buffer, uint64_t length)
{
    m_entries.clear();
    const uint64_t count = length / kDirEntryBytes;
    m_entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *e = buffer + i * kDirEntryBytes;
        CompoundFileDirEntry d;
        // The length field counts bytes, terminator included; anything above the 64-byte name
        // field is cut to it.
        const uint32_t nameLength = std::min<uint32_t>(le16(e + 0x40), 64);
        // The name is UTF-16, up to its terminating unit.
        std::u16string units;
        for (uint32_t at = 0; at < nameLength; at += 2) {
            const char16_t unit = char16_t(le16(e + at));
            if (unit == 0)
                break;
            units += unit;
        }
        // Property-set streams begin with a control character (0x05).
        if (!units.empty() && units[0] < 0x20)
            units.erase(0, 1);
        d.name = utf16ToUtf8(units);
        const uint8_t type = e[0x42];
        // Anything but a stream (type 2) counts as a directory. Only storage, stream and root
        // types (1, 2, 5) are valid, and a zero name length makes any entry invalid.
        d.isDir = type != 2;
        d.valid = (type == 1 || type == 2 || type == 5) && nameLength >= 1;
        d.start = le32(e + 0x74);
        d.size = le32(e + 0x78);
        d.left = le32(e + 0x44);
        d.right = le32(e + 0x48);
        d.child = le32(e + 0x4C);
        m_entries.push_back(std::move(d));
    }
}

void CompoundFileDirectory::save(uint8_t *buffer)
{
    // The buffer must hold size() bytes, and it is zeroed so unused parts of each entry are 0.
    std::fill(buffer, buffer + size(), 0);
    for (uint32_t i = 0; i < entryCount(); ++i) {
        CompoundFileDirEntry &d = m_entries[i];
        uint8_t *e = buffer + uint64_t(i) * kDirEntryBytes;
        const bool root = i == 0;
        // Storages other than the root hold no data. Their start and size are reset in the entries
        // themselves too, not only in the output.
        if (!root && d.isDir) {
            d.start = kFreeSector;
            d.size = 0;
        }
        // Names longer than kMaxNameUnits are truncated. The length field counts the terminator,
        // so "Abc" stores 8.
        const std::u16string name = nameUnits(root ? std::string("Root Entry") : d.name).substr(0, kMaxNameUnits);
        for (size_t c = 0; c < name.size(); ++c)
            put16(e + 2 * c, name[c]);
        put16(e + 0x40, uint32_t(name.size() * 2 + 2));
        e[0x42] = root ? 5 : d.isDir ? 1 : 2;
        // Every entry is written black, and the left and right links are copied as they are.
        e[0x43] = 1; // black
        put32(e + 0x44, root ? kFreeSector : d.left);
        put32(e + 0x48, root ? kFreeSector : d.right);
        put32(e + 0x4C, d.child);
        // The root holds the mini stream, where the small streams live.
        put32(e + 0x74, d.start);
        put32(e + 0x78, d.size);
    }
}

void CompoundFileDirectory::dump(std::ostream &out) const
{
    for (uint32_t i = 0; i < entryCount(); ++i) {
        const CompoundFileDirEntry &d = m_entries[i];
        out << i << ": " << (d.valid ? "" : "INVALID ") << d.name << " " << (d.isDir ? "(Dir) " : "(File) ") << d.size
            << " s:" << d.start << " (" << linkText(d.child) << " " << linkText(d.left) << ":" << linkText(d.right)
            << ")\n";
    }
}

const CompoundFileDirEntry *CompoundFileDirectory::entry(uint32_t index) const
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

CompoundFileDirEntry *CompoundFileDirectory::entry(uint32_t index)
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

int CompoundFileDirectory::indexOf(const CompoundFileDirEntry *e) const
{
    // Only pointers into this directory's own entries give an index; any other pointer gives -1.
    if (m_entries.empty() || e < m_entries.data() || e >= m_entries.data() + m_entries.size())
        return -1;
    return int(e - m_entries.data());
}

template <typename Stop>
uint32_t CompoundFileDirectory::walkTree(uint32_t start, bool leftFirst, Stop stop) const
{
    // A stack, not recursion: a deep or looping tree cannot exhaust the
    // stack or run for ever.
    const uint32_t n = entryCount();
    std::vector<bool> visited(n, false);
    std::vector<uint32_t> pending{start};
    while (!pending.empty()) {
        const uint32_t i = pending.back();
        pending.pop_back();
        // Indexes past the table, entries already seen and invalid entries are skipped without
        // following their links.
        if (i >= n || visited[i] || !m_entries[i].valid)
            continue;
        visited[i] = true;
        if (stop(i))
            return i;
        const CompoundFileDirEntry &e = m_entries[i];
        // Pushing right before left pops left first when leftFirst is set. A link of 0 is never
        // followed.
        for (const uint32_t next : leftFirst ? std::array{e.right, e.left} : std::array{e.left, e.right})
            if (next != 0 && next < n)
                pending.push_back(next);
    }
    // Returns 0 when stop never holds; callers read 0 as not found.
    return 0;
}

std::vector<uint32_t> CompoundFileDirectory::children(uint32_t index) const
{
    std::vector<uint32_t> found;
    if (const CompoundFileDirEntry *parent = entry(index))
        walkTree(parent->child, true, [&](uint32_t i) {
            found.push_back(i);
            return false;
        });
    return found;
}

int CompoundFileDirectory::parentOf(uint32_t index) const
{
    // Scans every entry's children, so the cost grows with the square of the directory size; the
    // first parent found wins.
    for (uint32_t i = 0; i < entryCount(); ++i) {
        const std::vector<uint32_t> under = children(i);
        if (std::find(under.begin(), under.end(), index) != under.end())
            return int(i);
    }
    return -1;
}

std::string CompoundFileDirectory::fullName(uint32_t index) const
{
    if (index == 0)
        return "/";
    const CompoundFileDirEntry *e = entry(index);
    if (!e)
        return {};
    std::string name = "/" + e->name;
    // Each ancestor once: a damaged tree cannot lead round for ever.
    int parent = parentOf(index);
    // Ancestors that are invalid or not directories add no name, but the walk goes on above them,
    // and the step cap bounds it. Example: a stream under storage "A" under the root gives
    // "/A/name".
    for (uint32_t steps = 0; parent > 0 && steps < entryCount(); ++steps) {
        const CompoundFileDirEntry &p = m_entries[size_t(parent)];
        if (p.valid && p.isDir)
            name = "/" + p.name + name;
        parent = parentOf(uint32_t(parent));
    }
    return name;
}

// Searches the sibling tree rooted at index, comparing names with sameName, right branch first.
// Gives 0 when no name matches.
uint32_t CompoundFileDirectory::findSibling(uint32_t index, const std::string &name) const
{
    // Right branch first.
    return walkTree(index, false, [&](uint32_t i) { return sameName(m_entries[i].name, name); });
}

uint32_t CompoundFileDirectory::findChild(uint32_t index, const std::string &name) const
{
    const CompoundFileDirEntry *e = entry(index);
    // A child link at or past the table, as the free marker is, means no children and so no match.
    if (!e || !e->valid || e->child >= entryCount())
        return 0;
    return findSibling(e->child, name);
}

CompoundFileDirEntry *CompoundFileDirectory::lookup(const std::string &path, bool create)
{
    if (path.empty())
        return nullptr;
    if (path == "/")
        return entry(0);
    // One leading and one trailing slash are dropped, so "/A/B/" and "A/B" find the same entry.
    std::string rest = path[0] == '/' ? path.substr(1) : path;
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    uint32_t current = 0;
    size_t from = 0;
    for (;;) {
        const size_t slash = rest.find('/', from);
        // An empty component, such as the one between "//", is looked up as the name "".
        const std::string component = rest.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        uint32_t next = findChild(current, component);
        if (next == 0) {
            // Without create, the first missing component ends the lookup.
            if (!create || current >= entryCount())
                return nullptr;
            // The new entry heads its parent's children, the old head to its right.
            CompoundFileDirEntry added;
            added.valid = true;
            added.name = component;
            added.isDir = false;
            added.start = 0;
            // The new entry takes the old head as its right sibling, so findSibling still reaches
            // every earlier child.
            added.right = m_entries[current].child;
            // The index of the entry about to be pushed; the push_back may move all entries, so
            // earlier entry pointers must not be kept.
            next = entryCount();
            m_entries[current].child = next;
            m_entries.push_back(std::move(added));
        }
        current = next;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return entry(current);
}

const CompoundFileDirEntry *CompoundFileDirectory::lookup(const std::string &path) const
{
    // Without create nothing changes.
    return const_cast<CompoundFileDirectory *>(this)->lookup(path, false);
}

// ---- the open document ---------------------------------------------------------

CompoundFileCore::CompoundFileCore(CompoundFile *owner, std::string fileName,
                                   std::unique_ptr<CompoundFileSource> source)
    : owner(owner), fileName(std::move(fileName)), source(std::move(source))
{
    // Takes whatever shifts the header holds before loading; loadTables sets the block sizes again
    // from the loaded header.
    fat.blockSize = 1u << header.b_shift;
    miniFat.blockSize = 1u << header.s_shift;
}

CompoundFileCore::~CompoundFileCore()
{
    close();
}

// Opens a file for writing by name, apart from the source.
void CompoundFileCore::create()
{
    close();
    output = std::fopen(fileName.c_str(), "wb");
    if (!output) {
        std::cerr << "Can't create " << fileName << std::endl;
        result = CompoundFileCannotOpen;
        return;
    }
    opened = true;
    result = CompoundFileOk;
}

void CompoundFileCore::close()
{
    // The source is closed only when the document was opened; an output file is closed in any
    // case.
    if (opened && source)
        source->close();
    if (output)
        std::fclose(output);
    output = nullptr;
    opened = false;
}

void CompoundFileCore::load()
{
    // result moves from CannotOpen to BadSignature, BadHeader and finally Ok as each stage passes,
    // so a failure leaves the code of the stage that failed.
    result = CompoundFileCannotOpen;
    failed = false;
    if (!source || !source->open())
        return;
    fileSize = source->size();
    uint8_t buffer[kHeaderBytes] = {};
    const uint64_t got = source->readAt(0, buffer, kHeaderBytes);
    // Parsed from whatever was read. The zero-filled buffer keeps a short read defined, and the
    // checks below reject it.
    header.load(buffer);
    result = CompoundFileBadSignature;
    if (got < sizeof header.signature || !header.hasSignature()) {
        source->close();
        return;
    }
    result = CompoundFileBadHeader;
    if (got < kHeaderBytes || fileSize < kHeaderBytes || !header.isValid() || loadTables() != 0) {
        source->close();
        return;
    }
    result = CompoundFileOk;
    opened = true;
}

std::vector<uint32_t> CompoundFileCore::fatSectorList()
{
    // Header slots come first, as many as the FAT count needs, up to the number of slots.
    std::vector<uint32_t> list(header.bat_blocks, header.bat_blocks + std::min(header.num_bat, kHeaderFatSlots));
    if (header.num_bat <= kHeaderFatSlots || header.num_mbat == 0)
        return list;
    const uint64_t slots = header.difatSlots();
    std::vector<uint8_t> sector(header.sectorSize());
    std::vector<uint32_t> seen;
    uint32_t next = header.mbat_start;
    // Follows at most num_mbat DIFAT sectors, until the list holds num_bat entries. A marker, a
    // revisited sector or a failed read ends it with what was gathered.
    for (uint32_t n = 0; n < header.num_mbat && list.size() < header.num_bat; ++n) {
        if (isMarker(next) || std::find(seen.begin(), seen.end(), next) != seen.end())
            break;
        seen.push_back(next);
        if (readSector(next, sector.data(), sector.size()) != sector.size())
            break;
        for (uint64_t i = 0; i < slots && list.size() < header.num_bat; ++i)
            list.push_back(le32(sector.data() + 4 * i));
        // The last four bytes of each DIFAT sector link to the next one.
        next = le32(sector.data() + 4 * slots);
    }
    return list;
}

// The FAT, the mini FAT and the directory; 0 when all could be read.
int CompoundFileCore::loadTables()
{
    const uint64_t sectorSize = header.sectorSize();
    // Counts that need more bytes than the file has are damage, and
    // would otherwise size the buffers below.
    if (uint64_t(header.num_bat) * sectorSize > fileSize || uint64_t(header.num_mbat) * sectorSize > fileSize)
        return 1;
    fat.blockSize = uint32_t(sectorSize);
    miniFat.blockSize = 1u << header.s_shift;

    // What a table's chain gives, cut where the file ends; tables are
    // loaded from the bytes read only.
    auto readTable = [&](const std::vector<uint32_t> &chain, std::vector<uint8_t> &bytes) -> uint64_t {
        // Distinct sectors inside the file never hold more than the file.
        if (uint64_t(chain.size()) * sectorSize > fileSize)
            return 0;
        // Zero-filled, so bytes past a short read are 0.
        bytes.assign(chain.size() * sectorSize, 0);
        // Returns the bytes actually read, so each table loads only what arrived.
        return readSectors(chain, bytes.data(), bytes.size());
    };

    std::vector<uint8_t> bytes;
    const uint64_t fatBytes = readTable(fatSectorList(), bytes);
    // At least one FAT entry is needed to follow any chain.
    if (fatBytes < 4)
        return 1;
    fat.load(bytes.data(), fatBytes);

    miniFat.resize(0);
    // A mini FAT start that is a marker or lies outside the FAT leaves the mini FAT empty, so
    // small streams read nothing.
    const std::vector<uint32_t> miniFatChain = fat.follow(header.sbat_start);
    if (!miniFatChain.empty()) {
        const uint64_t miniFatBytes = readTable(miniFatChain, bytes);
        miniFat.load(bytes.data(), miniFatBytes);
    }

    // Without its first entry a document holds nothing to find.
    const uint64_t dirBytes = readTable(fat.follow(header.dirent_start), bytes);
    if (dirBytes < kDirEntryBytes)
        return 1;
    directory.load(bytes.data(), dirBytes);
    // Offset 0x74 of the first directory entry, the root, is its start sector and heads the mini
    // stream. Mini sectors are mapped through these sectors.
    miniStreamSectors = fat.follow(le32(bytes.data() + 0x74));
    return 0;
}

std::unique_ptr<CompoundFileStreamCore> CompoundFileCore::findStream(const std::string &path)
{
    if (path.empty() || !opened)
        return nullptr;
    const CompoundFileDirEntry *e = directory.lookup(path);
    // Only stream entries give a stream; storages and missing paths give null.
    if (!e || e->isDir)
        return nullptr;
    return std::make_unique<CompoundFileStreamCore>(this, e, path);
}

bool CompoundFileCore::unitOffset(const std::vector<uint32_t> &chain, bool mini, uint64_t index,
                                  uint64_t *offset) const
{
    if (index >= chain.size())
        return false;
    const unsigned bShift = header.b_shift;
    if (!mini) {
        *offset = (uint64_t(chain[index]) + 1) << bShift;
        return true;
    }
    // A mini sector lies inside one sector of the mini stream.
    const uint64_t inMini = uint64_t(chain[index]) << header.s_shift;
    // Example: s_shift 6, b_shift 9 and mini sector 10 give byte 640 of the mini stream, which is
    // its sector 1, 128 bytes in. If that sector is file sector 7, the offset is (8 << 9) + 128 =
    // 4224.
    const uint64_t sectorIndex = inMini >> bShift;
    if (sectorIndex >= miniStreamSectors.size())
        return false;
    *offset = ((uint64_t(miniStreamSectors[sectorIndex]) + 1) << bShift) + (inMini & ((uint64_t(1) << bShift) - 1));
    return true;
}

// One read of contiguous file bytes, cut at the end of the file. A read
// that starts past the end or comes up short ends all reading of the file.
uint64_t CompoundFileCore::readRun(uint64_t offset, uint8_t *buffer, uint64_t bytes)
{
    if (failed || !source)
        return 0;
    // A read that starts past the end marks the whole document failed rather than only returning
    // 0.
    if (offset >= fileSize) {
        failed = true;
        return 0;
    }
    // A run that ends past the file is cut to the file, and the cut length still counts as
    // complete.
    bytes = std::min(bytes, fileSize - offset);
    const uint64_t got = source->readAt(offset, buffer, bytes);
    if (got != bytes)
        failed = true;
    return got;
}

uint64_t CompoundFileCore::readUnits(const std::vector<uint32_t> &chain, bool mini, uint64_t offset,
                                     uint8_t *buffer, uint64_t bytes)
{
    if (!buffer || bytes == 0 || failed)
        return 0;
    const unsigned shift = mini ? header.s_shift : header.b_shift;
    const uint64_t unit = uint64_t(1) << shift;
    // Splits the start into a unit index and an offset within it; only the first unit starts
    // part-way.
    uint64_t index = offset >> shift;
    uint64_t within = offset & (unit - 1);
    uint64_t copied = 0;
    // Consecutive units that are also consecutive in the file are read in
    // one call, so a stream laid out in order costs one read.
    uint64_t runStart = 0, runBytes = 0;
    // Example: 512-byte units, chain {3, 4, 9} and 1536 bytes from 0. Sectors 3 and 4 sit at 2048
    // and 2560 and form one 1024-byte run; sector 9 at 5120 breaks it, so two reads are made.
    while (copied + runBytes < bytes) {
        uint64_t at = 0;
        // The chain ends before the request does; what has been gathered so far is still read.
        if (!unitOffset(chain, mini, index, &at))
            break;
        at += within;
        const uint64_t n = std::min(unit - within, bytes - copied - runBytes);
        if (runBytes > 0 && at != runStart + runBytes) {
            const uint64_t got = readRun(runStart, buffer + copied, runBytes);
            copied += got;
            // A short run stops the read with what was copied, and readRun has already set failed.
            if (got != runBytes)
                return copied;
            runBytes = 0;
        }
        if (runBytes == 0)
            runStart = at;
        runBytes += n;
        ++index;
        within = 0;
    }
    if (runBytes > 0)
        copied += readRun(runStart, buffer + copied, runBytes);
    return copied;
}

uint64_t CompoundFileCore::readSectors(const std::vector<uint32_t> &chain, uint8_t *buffer, uint64_t maxLength)
{
    return readUnits(chain, false, 0, buffer, maxLength);
}

uint64_t CompoundFileCore::readSector(uint32_t sector, uint8_t *buffer, uint64_t maxLength)
{
    return readSectors({sector}, buffer, maxLength);
}

uint64_t CompoundFileCore::readMiniSectors(const std::vector<uint32_t> &chain, uint8_t *buffer, uint64_t maxLength)
{
    return readUnits(chain, true, 0, buffer, maxLength);
}

uint64_t CompoundFileCore::readMiniSector(uint32_t sector, uint8_t *buffer, uint64_t maxLength)
{
    return readMiniSectors({sector}, buffer, maxLength);
}

// ---- streams -------------------------------------------------------------------

CompoundFileStreamCore::CompoundFileStreamCore(CompoundFileCore *core, const CompoundFileDirEntry *entry,
                                               std::string path)
    : core(core), entry(entry), path(std::move(path))
{
    // Streams smaller than the cutoff live in mini sectors chained through the mini FAT; the
    // choice uses the size recorded in the entry.
    small = entry->size < core->header.threshold;
    // The chain is followed once, here; later changes to the tables are not seen by this stream.
    chain = small ? core->miniFat.follow(entry->start) : core->fat.follow(entry->start);
}

uint64_t CompoundFileStreamCore::read(uint64_t at, void *buffer, uint64_t length)
{
    if (!core->opened)
        return 0;
    // Bounded by the chain, not the size: the rest of the last unit reads too.
    return core->readUnits(chain, small, at, static_cast<uint8_t *>(buffer), length);
}

CompoundFile::CompoundFile(const std::string &fileName)
    : CompoundFile(fileName, compoundFileSourceForFile(fileName))
{
}

CompoundFile::CompoundFile(const std::string &name, std::unique_ptr<CompoundFileSource> source)
    : m_core(std::make_unique<CompoundFileCore>(this, name, std::move(source)))
{
}

CompoundFile::~CompoundFile() = default;

bool CompoundFile::open()
{
    m_core->close();
    m_core->load();
    // Reopening reloads the header and tables from the source.
    return m_core->result == CompoundFileOk;
}

void CompoundFile::close()
{
    m_core->close();
}

int CompoundFile::result() const
{
    return m_core->result;
}

bool CompoundFile::isDirectory(const std::string &path) const
{
    // A closed document has no directories.
    const CompoundFileDirEntry *e = m_core->opened ? m_core->directory.lookup(path) : nullptr;
    return e && e->isDir;
}

std::vector<std::string> CompoundFile::entries(const std::string &path) const
{
    std::vector<std::string> names;
    const CompoundFileDirectory &directory = m_core->directory;
    const CompoundFileDirEntry *e = m_core->opened ? directory.lookup(path) : nullptr;
    if (!e || !e->isDir)
        return names;
    // The entry's position in the directory is its index, from which its children are listed in
    // walk order.
    for (uint32_t i : directory.children(uint32_t(directory.indexOf(e))))
        names.push_back(directory.entry(i)->name);
    return names;
}

// When the path names no stream, m_core stays null; read, tell and size then give 0 and path gives
// an empty string.
CompoundFileStream::CompoundFileStream(CompoundFile &file, const std::string &path)
    : m_core(file.core()->findStream(path))
{
}

CompoundFileStream::~CompoundFileStream() = default;

uint64_t CompoundFileStream::read(void *buffer, uint64_t length)
{
    if (!m_core)
        return 0;
    // Reads from the stream's own position and advances it by what arrived, so consecutive reads
    // continue where the last one ended.
    const uint64_t n = m_core->read(m_core->position, buffer, length);
    m_core->position += n;
    return n;
}

uint64_t CompoundFileStream::tell() const
{
    return m_core ? m_core->position : 0;
}

void CompoundFileStream::seek(uint64_t position)
{
    // Any position is accepted; a read past the chain gives 0.
    if (m_core)
        m_core->position = position;
}

uint32_t CompoundFileStream::size() const
{
    // The size recorded in the directory entry, 32-bit as it is stored.
    return m_core ? m_core->entry->size : 0;
}

std::string CompoundFileStream::path() const
{
    return m_core ? m_core->path : std::string();
}
