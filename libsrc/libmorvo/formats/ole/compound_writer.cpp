// Writing a compound document from its streams, with the encoders of the
// header, the allocation tables and the directory. Version 3 layout:
// 512-byte sectors, 64-byte mini sectors for streams under 4096 bytes.
#include "compound_file.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace compound;

namespace {

// Sizes fixed by the version 3 layout written here: 512-byte sectors, to match b_shift 9, and
// 64-byte mini sectors, to match s_shift 6.
constexpr uint32_t kSector = 512;
constexpr uint32_t kMiniSector = 64;
constexpr uint32_t kFatSlotsPerSector = kSector / 4;
// A FAT sector holds 128 four-byte entries. A DIFAT sector holds 127 FAT sector numbers, because
// its last slot links to the next DIFAT sector.
constexpr uint32_t kDifatSlotsPerSector = kFatSlotsPerSector - 1;

// Rounds up to whole units: 600 bytes in 512-byte sectors gives 2, and 0 bytes gives 0.
uint32_t unitsFor(uint64_t bytes, uint32_t unit)
{
    return uint32_t((bytes + unit - 1) / unit);
}

// `count` free units of a table, each marked `mark` as it is taken.
std::vector<uint32_t> allocate(SectorChainTable &table, uint32_t count, uint32_t mark)
{
    // Each unit is marked before the next findFree call, so findFree cannot return it twice.
    // Nothing is ever freed, so the units taken are the lowest free entries.
    std::vector<uint32_t> chain;
    chain.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t unit = table.findFree();
        table.set(unit, mark);
        chain.push_back(unit);
    }
    return chain;
}

std::vector<uint32_t> allocateChain(SectorChainTable &table, uint32_t count)
{
    // The units are marked as chain ends first so findFree skips them; setChain then links each
    // unit to the next.
    std::vector<uint32_t> chain = allocate(table, count, kEndOfChain);
    table.setChain(chain);
    return chain;
}

// Splits a path into its names, with one leading slash optional. It returns false when any name is
// empty or longer than 31 UTF-16 units, so "", "a/" and "/a//b" all fail.
bool split(const std::string &path, std::vector<std::string> *parts)
{
    parts->clear();
    size_t from = path.empty() || path[0] != '/' ? 0 : 1;
    for (;;) {
        const size_t slash = path.find('/', from);
        parts->push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        const size_t units = nameUnits(parts->back()).size();
        if (units == 0 || units > kMaxNameUnits)
            return false;
        if (slash == std::string::npos)
            return true;
        from = slash + 1;
    }
}

// Writes at sector positions. After the first failed seek or write it writes nothing more, and
// ok() stays false.
class Output {
public:
    explicit Output(FILE *file) : m_file(file) {}
    // Bytes at the start of sector `sector` (-1 is the header), padded with
    // `fill` to whole sectors.
    void put(int64_t sector, const uint8_t *bytes, uint64_t size, uint8_t fill = 0)
    {
        // The header fills the first 512 bytes, so sector n starts at byte (n + 1) × 512, and
        // sector -1 starts at byte 0.
        if (!m_ok || fseeko(m_file, off_t((sector + 1) * kSector), SEEK_SET) != 0) {
            m_ok = false;
            return;
        }
        // For example, 600 bytes take 424 bytes of fill, and 512 bytes take none.
        const uint64_t padding = (kSector - size % kSector) % kSector;
        const std::vector<uint8_t> pad(padding, fill);
        m_ok = std::fwrite(bytes, 1, size, m_file) == size &&
               (padding == 0 || std::fwrite(pad.data(), 1, padding, m_file) == padding);
    }
    // A chain's sectors, holding `bytes` in order.
    void putChain(const std::vector<uint32_t> &chain, const uint8_t *bytes, uint64_t size, uint8_t fill = 0)
    {
        // Sector i of the chain gets the bytes from 512i on, and the last sector gets only what
        // remains, padded.
        for (size_t i = 0; i < chain.size(); ++i) {
            const uint64_t at = uint64_t(i) * kSector;
            put(chain[i], bytes + at, std::min<uint64_t>(kSector, size - at), fill);
        }
    }
    // The flush makes buffered writes that fail show up here.
    bool ok() const { return m_ok && std::fflush(m_file) == 0; }

private:
    FILE *m_file;
    bool m_ok = true;
};

} // namespace

bool writeCompoundFile(const std::string &fileName, const std::vector<std::pair<std::string, std::string>> &streams,
                       std::string *error)
{
    auto fail = [error](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };

    // Each storage's children in the standard's order, largest first: a new
    // entry heads its parent's children with the others to its right, so the
    // tree ends up ordered as readers that search it expect. Paths are
    // compared as the format compares names: "a" and "A" are one stream.
    using Key = std::vector<std::string>;
    // Compares paths name by name in the format's order, so the map treats paths that differ only
    // in case as one key.
    const auto keyLess = [](const Key &a, const Key &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), nameLess);
    };
    std::vector<Key> paths;
    std::map<Key, const std::string *, decltype(keyLess)> contents(keyLess);
    for (const auto &[path, bytes] : streams) {
        Key parts;
        if (!split(path, &parts))
            return fail("\"" + path + "\" is not a stream path of names of 1 to 31 characters");
        if (!contents.emplace(parts, &bytes).second)
            return fail("\"" + path + "\" is given twice (names that differ only in case are one name)");
        paths.push_back(parts);
    }
    // Sibling names sort in descending format order, and a shared prefix puts the shorter path
    // first. Since lookup puts each new entry at the head, the smallest sibling ends up first with
    // the others in ascending order to its right. Example: "bb" is added before "a".
    std::sort(paths.begin(), paths.end(), [](const auto &a, const auto &b) {
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (!sameName(a[i], b[i]))
                return nameLess(b[i], a[i]);
        return a.size() < b.size();
    });

    // The file's core holds the header, tables and directory built here; its create() opens the
    // output only after all of them are laid out.
    CompoundFile file(fileName);
    CompoundFileCore &core = *file.core();
    CompoundFileDirectory &directory = core.directory;
    std::vector<std::pair<uint32_t, const std::string *>> entries;
    for (const std::vector<std::string> &parts : paths) {
        std::string path;
        for (size_t i = 0; i < parts.size(); ++i) {
            path += "/" + parts[i];
            // With create, a missing component is added as a stream. A storage already added for
            // an earlier path is found again, not added twice.
            CompoundFileDirEntry *e = directory.lookup(path, true);
            if (i + 1 < parts.size()) {
                // A folder that is also a given stream path is refused: "/S" together with "/S/T"
                // fails here.
                if (contents.count(Key(parts.begin(), parts.begin() + long(i) + 1)))
                    return fail("\"" + path + "\" is both a stream and a storage");
                e->isDir = true;
            } else {
                entries.emplace_back(uint32_t(directory.indexOf(e)), contents[parts]);
            }
        }
    }

    CompoundFileHeader &header = core.header;
    SectorChainTable &fat = core.fat;
    SectorChainTable &miniFat = core.miniFat;
    fat.blockSize = kSector;
    miniFat.blockSize = kMiniSector;

    // Streams of 4096 bytes and more in sectors of their own, the others in
    // mini sectors of the mini stream.
    std::vector<std::pair<std::vector<uint32_t>, const std::string *>> large;
    std::string mini;
    for (const auto &[index, bytes] : entries) {
        CompoundFileDirEntry &e = *directory.entry(index);
        if (bytes->size() > UINT32_MAX)
            return fail(directory.fullName(index) + " is larger than 4 GiB");
        e.size = uint32_t(bytes->size());
        // An empty stream owns no sectors, so its start is the end-of-chain marker.
        if (bytes->empty()) {
            e.start = kEndOfChain;
        } else if (bytes->size() >= header.threshold) {
            large.emplace_back(allocateChain(fat, unitsFor(bytes->size(), kSector)), bytes);
            e.start = large.back().first.front();
        } else {
            // Mini sector n lies at byte 64n of the mini stream, which grows with zeros to cover
            // the chain's last unit. Example: a 100-byte stream on mini sectors 0 and 1 copies 64
            // then 36 bytes, and `mini` becomes 128 bytes.
            const std::vector<uint32_t> chain = allocateChain(miniFat, unitsFor(bytes->size(), kMiniSector));
            e.start = chain.front();
            mini.resize(std::max<size_t>(mini.size(), size_t(chain.back() + 1) * kMiniSector), '\0');
            for (size_t i = 0; i < chain.size(); ++i)
                std::memcpy(&mini[size_t(chain[i]) * kMiniSector], bytes->data() + i * kMiniSector,
                            std::min<size_t>(kMiniSector, bytes->size() - i * kMiniSector));
        }
    }
    std::vector<uint32_t> miniStream, miniFatChain;
    CompoundFileDirEntry &root = *directory.entry(0);
    // The root entry's start and size name the mini stream, which is itself kept in ordinary FAT
    // sectors.
    if (!mini.empty()) {
        miniStream = allocateChain(fat, unitsFor(mini.size(), kSector));
        root.start = miniStream.front();
        root.size = uint32_t(mini.size());
        // The mini FAT is sized to whole sectors: 3 used mini sectors need 12 bytes, which is one
        // sector, so the table gets 128 entries.
        const uint32_t used = uint32_t(mini.size() / kMiniSector);
        miniFat.resize(unitsFor(uint64_t(used) * 4, kSector) * kFatSlotsPerSector);
        miniFatChain = allocateChain(fat, unitsFor(uint64_t(miniFat.count()) * 4, kSector));
    }
    // The directory takes 128 bytes per entry: 5 entries make 640 bytes, which needs 2 sectors.
    const std::vector<uint32_t> directoryChain = allocateChain(fat, unitsFor(directory.size(), kSector));

    // The FAT covers every sector, its own and the DIFAT's among them.
    const uint32_t dataSectors = fat.findFree();
    uint32_t fatSectors = 0, difatSectors = 0;
    // The FAT must also cover its own sectors and the DIFAT's, so both counts are raised until
    // they stop changing. Example: 300 data sectors need 3 FAT sectors, and 303 still fit in 3, so
    // the loop ends there with no DIFAT sector.
    for (;;) {
        const uint32_t needed = unitsFor(uint64_t(dataSectors) + fatSectors + difatSectors, kFatSlotsPerSector);
        const uint32_t neededDifat = needed > kHeaderFatSlots ? unitsFor(needed - kHeaderFatSlots, kDifatSlotsPerSector) : 0;
        if (needed == fatSectors && neededDifat == difatSectors)
            break;
        fatSectors = needed;
        difatSectors = neededDifat;
    }
    // FAT and DIFAT sectors come after all other sectors and carry their markers instead of chain
    // links.
    const std::vector<uint32_t> fatChain = allocate(fat, fatSectors, kFatSector);
    const std::vector<uint32_t> difatChain = allocate(fat, difatSectors, kDifatSector);
    // The FAT gets exactly fatSectors × 128 entries, so save() fills the FAT chain's sectors
    // whole.
    fat.resize(fatSectors * kFatSlotsPerSector);

    header.b_shift = 9;
    header.s_shift = 6;
    header.num_bat = fatSectors;
    header.dirent_start = directoryChain.front();
    header.sbat_start = miniFatChain.empty() ? kEndOfChain : miniFatChain.front();
    header.num_sbat = uint32_t(miniFatChain.size());
    header.mbat_start = difatChain.empty() ? kEndOfChain : difatChain.front();
    header.num_mbat = difatSectors;
    // The header holds the first 109 FAT sector numbers; any further ones go in the DIFAT sectors.
    for (uint32_t i = 0; i < kHeaderFatSlots; ++i)
        header.bat_blocks[i] = i < fatChain.size() ? fatChain[i] : kFreeSector;

    core.create();
    if (core.result != CompoundFileOk)
        return fail("\"" + fileName + "\" cannot be created");
    Output out(core.output);
    uint8_t head[kHeaderBytes];
    header.save(head);
    out.put(-1, head, sizeof head);
    for (const auto &[chain, bytes] : large)
        out.putChain(chain, reinterpret_cast<const uint8_t *>(bytes->data()), bytes->size());
    out.putChain(miniStream, reinterpret_cast<const uint8_t *>(mini.data()), mini.size());
    std::vector<uint8_t> table(uint64_t(miniFat.count()) * 4);
    miniFat.save(table.data());
    out.putChain(miniFatChain, table.data(), table.size());
    // Unused entries of the last directory sector link nowhere.
    std::vector<uint8_t> entryBytes(uint64_t(directoryChain.size()) * kSector, 0);
    directory.save(entryBytes.data());
    // save() fills only size() bytes. Each unused 128-byte entry after them gets 0xFF over its
    // left, right and child links at offset 0x44, so no link points at entry 0.
    for (uint64_t at = directory.size(); at < entryBytes.size(); at += kDirEntryBytes)
        std::memset(&entryBytes[at + 0x44], 0xFF, 12);
    out.putChain(directoryChain, entryBytes.data(), entryBytes.size());
    table.assign(uint64_t(fat.count()) * 4, 0);
    fat.save(table.data());
    out.putChain(fatChain, table.data(), table.size());
    for (size_t k = 0; k < difatChain.size(); ++k) {
        std::vector<uint8_t> sector(kSector, 0xFF);
        // DIFAT sector k holds FAT sector numbers 109 + 127k onward, written little-endian. Slots
        // past the last FAT sector stay 0xFF.
        for (uint32_t slot = 0; slot < kDifatSlotsPerSector; ++slot) {
            const uint64_t i = kHeaderFatSlots + k * kDifatSlotsPerSector + slot;
            if (i < fatChain.size())
                for (int b = 0; b < 4; ++b)
                    sector[slot * 4 + b] = uint8_t(fatChain[i] >> (8 * b));
        }
        // The last slot links to the next DIFAT sector, or holds the end-of-chain marker in the
        // last one.
        const uint32_t next = k + 1 < difatChain.size() ? difatChain[k + 1] : kEndOfChain;
        for (int b = 0; b < 4; ++b)
            sector[kSector - 4 + b] = uint8_t(next >> (8 * b));
        out.put(difatChain[k], sector.data(), sector.size());
    }
    // The result is taken before close so that the flush in ok() is checked.
    const bool written = out.ok();
    file.close();
    return written ? true : fail("\"" + fileName + "\" could not be written in full");
}
