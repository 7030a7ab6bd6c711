// The codec's own reader of classic TIFF directories. It lists every IFD
// with its raw entries, independently of libtiff, for the sub-format probes
// and the private tags. It never fails as a whole: whatever cannot be read
// ends the directory or the chain.
#include "tiff_private.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace {

uint16_t get16(const uint8_t *p, bool swap)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    if (swap)
        swap16(&v);
    return v;
}

uint32_t get32(const uint8_t *p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (swap)
        swap32(&v);
    return v;
}

bool inStream(const TiffIfdList &list, uint64_t offset, uint64_t size)
{
    return offset <= list.streamSize && size <= list.streamSize - offset;
}

// Directory regions already read, start to end. A directory that overlaps
// one of them is a loop or a corrupt chain. Writers lay a chain out from
// the front of the file to its end, so a directory after every one before
// it is checked and kept at once: a chain of a million directories costs a
// million steps, not a million searches. Only one that lies before another
// is looked up among those it could overlap.
class RegionSet {
public:
    bool overlaps(uint64_t start, uint64_t end) const
    {
        if (start >= m_end)
            return false;
        // The last region in order that starts before `end`.
        auto it = std::lower_bound(m_ordered.begin(), m_ordered.end(), end,
                                   [](const auto &region, uint64_t at) { return region.first < at; });
        if (it != m_ordered.begin() && std::prev(it)->second > start)
            return true;
        auto other = m_other.lower_bound(end);
        return other != m_other.begin() && std::prev(other)->second > start;
    }
    // A region that overlaps none added before.
    void add(uint64_t start, uint64_t end)
    {
        if (start >= m_end)
            m_ordered.emplace_back(start, end);
        else
            m_other.emplace(start, end);
        m_end = std::max(m_end, end);
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> m_ordered; // in order, apart
    std::map<uint64_t, uint64_t> m_other;                 // the rest, apart
    uint64_t m_end = 0;                                   // the end of the last region
};

// Reads the directory at `offset`. False when it overlaps a directory read
// before, which ends the chain without adding it.
bool readIfd(CodecSession *s, const TiffIfdList &list, uint32_t offset, RegionSet &regions, TiffIfd &ifd)
{
    ifd = TiffIfd();
    ifd.offset = offset;
    uint8_t countBytes[2];
    if (!inStream(list, offset, 2) || codecSeek(s, offset, CodecSeekSet) != 0 ||
        !codecReadExact(s, countBytes, 2))
        return !regions.overlaps(offset, uint64_t(offset) + 2);
    const uint16_t count = get16(countBytes, list.swap);
    // Only the entries the stream holds count: a count beyond it is the
    // same as a short read of the entries.
    const uint64_t room = (list.streamSize - offset - 2) / 12;
    const uint16_t n = static_cast<uint16_t>(count < room ? count : room);
    const uint64_t end = uint64_t(offset) + 2 + 12 * uint64_t(n) + (n == count ? 4 : 0);
    if (regions.overlaps(offset, end))
        return false;
    regions.add(offset, end);

    std::vector<uint8_t> bytes(12 * size_t(n));
    if (n && !codecReadExact(s, bytes.data(), bytes.size()))
        return true;
    ifd.entries.resize(n);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t *e = bytes.data() + 12 * size_t(i);
        TiffIfdEntry &entry = ifd.entries[i];
        entry.tag = get16(e, list.swap);
        entry.type = get16(e + 2, list.swap);
        entry.count = get32(e + 4, list.swap);
        entry.value = get32(e + 8, list.swap);
        std::memcpy(entry.raw, e + 8, 4);
    }
    ifd.whole = n == count;
    uint8_t next[4];
    if (n == count && codecReadExact(s, next, 4))
        ifd.nextOffset = get32(next, list.swap);
    return true;
}

// Reads the header and walks the chain, handing `visit` each directory in
// chain order until it answers false, `most` were read, or the chain ends
// or meets a directory read before.
template <typename Visit>
void walkChain(CodecSession *s, TiffIfdList &list, unsigned most, Visit visit)
{
    list.streamSize = codecSize(s);
    uint8_t header[8];
    if (codecSeek(s, 0, CodecSeekSet) != 0 || !codecReadExact(s, header, 8)) {
        visit(TiffIfd());
        return;
    }
    const bool fileBig = header[0] == 'M' && header[1] == 'M';
    list.swap = fileBig != hostIsBigEndian();
    const uint16_t version = get16(header + 2, list.swap);
    if (version >= 43) {
        list.bigTiff = true;
        visit(TiffIfd());
        return;
    }
    RegionSet regions;
    regions.add(0, 8);
    TiffIfd ifd;
    if (!readIfd(s, list, get32(header + 4, list.swap), regions, ifd))
        ifd = TiffIfd();
    for (unsigned read = 1;; ++read) {
        const uint32_t next = ifd.nextOffset;
        if (!visit(std::move(ifd)) || next == 0 || read >= most || !readIfd(s, list, next, regions, ifd))
            return;
    }
}

} // namespace

unsigned tiffTypeSize(unsigned type)
{
    static const unsigned sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8,
                                     4,       // 13 IFD: an offset, as LONG
                                     0, 0,    // 14, 15: unused
                                     8, 8, 8}; // 16 LONG8, 17 SLONG8, 18 IFD8
    return type < std::size(sizes) ? sizes[type] : 0;
}

void tiffSwapByType(bool swap, unsigned type, uint64_t size, void *buffer)
{
    if (!swap || !buffer)
        return;
    switch (type) {
    case 3:
    case 8:
        swap16Array(buffer, size / 2);
        break;
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
    case 13:
        swap32Array(buffer, size / 4);
        break;
    case 12:
    case 16:
    case 17:
    case 18:
        swap64Array(buffer, size / 8);
        break;
    default:
        break;
    }
}

TiffIfdList tiffReadIfdList(CodecSession *s, unsigned most)
{
    TiffIfdList list;
    walkChain(s, list, most, [&list](TiffIfd &&ifd) {
        list.ifds.push_back(std::move(ifd));
        return true;
    });
    return list;
}

namespace {

// The values of a strip or tile table's entry, SHORT or LONG, in the
// entry's four bytes or at the offset they hold; false when they are not
// in the stream (the table itself lies past the file's end).
bool tableValues(CodecSession *s, const TiffIfdList &list, const TiffIfdEntry &e, std::vector<uint64_t> &values,
                 std::vector<uint8_t> &bytes)
{
    const unsigned size = e.type == TIFF_SHORT ? 2 : e.type == TIFF_LONG || e.type == TIFF_IFD ? 4 : 0;
    values.clear();
    if (size == 0)
        return true; // a type libtiff refuses: no table to measure
    const uint64_t total = uint64_t(size) * e.count;
    if (total > 4 && !inStream(list, e.value, total))
        return false;
    bytes.resize(size_t(total));
    if (total <= 4)
        std::memcpy(bytes.data(), e.raw, size_t(total));
    else if (codecSeek(s, e.value, CodecSeekSet) != 0 || !codecReadExact(s, bytes.data(), bytes.size()))
        return false;
    values.resize(e.count);
    for (uint32_t i = 0; i < e.count; ++i)
        values[i] = size == 2 ? get16(bytes.data() + 2 * size_t(i), list.swap) : get32(bytes.data() + 4 * size_t(i), list.swap);
    return true;
}

// Whether a directory's strips or tiles, as its tables state them, lie in
// the file.
bool dataInFile(CodecSession *s, const TiffIfdList &list, const TiffIfd &ifd, std::vector<uint64_t> &offsets,
                std::vector<uint64_t> &counts, std::vector<uint8_t> &bytes)
{
    const bool tiled = tiffIfdHasTag(ifd, TIFFTAG_TILEOFFSETS);
    const int at = tiffIfdTagIndex(ifd, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
    const int by = tiffIfdTagIndex(ifd, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
    if (at < 0)
        return true;
    if (!tableValues(s, list, ifd.entries[size_t(at)], offsets, bytes) ||
        (by >= 0 && !tableValues(s, list, ifd.entries[size_t(by)], counts, bytes)))
        return false;
    if (by < 0)
        counts.clear(); // no stated sizes: libtiff estimates them; only the offsets are looked at
    return tiffStripsInFile(
        offsets.size(), [&](uint64_t i) { return offsets[i]; },
        [&](uint64_t i) { return i < counts.size() ? counts[i] : 0; }, list.streamSize);
}

} // namespace

TiffIfdList tiffListDirectories(CodecSession *s, TiffDirectoryList *directories, unsigned most)
{
    TiffIfdList list;
    directories->offsets.clear();
    directories->cut.clear();
    directories->chainCut = false;
    std::vector<uint64_t> offsets, counts;
    std::vector<uint8_t> bytes;
    walkChain(s, list, most, [&](TiffIfd &&ifd) {
        // A directory cut off inside its entries (a copy broken off there)
        // ends the chain: libtiff cannot read it.
        const bool listed = ifd.offset != 0 && ifd.whole && !ifd.entries.empty();
        if (listed) {
            if (!dataInFile(s, list, ifd, offsets, counts, bytes))
                directories->cut.push_back(uint32_t(directories->offsets.size()));
            directories->offsets.push_back(ifd.offset);
            // A next directory outside the file, or one that cannot be read whole.
            directories->chainCut = ifd.nextOffset != 0;
        } else if (!directories->offsets.empty()) {
            directories->chainCut = true;
        }
        if (list.ifds.empty())
            list.ifds.push_back(std::move(ifd));
        return listed;
    });
    directories->streamSize = list.streamSize;
    directories->swap = list.swap;
    directories->bigTiff = list.bigTiff;
    return list;
}

int tiffIfdTagIndex(const TiffIfd &ifd, uint16_t tag)
{
    for (size_t i = 0; i < ifd.entries.size(); ++i)
        if (ifd.entries[i].tag == tag)
            return static_cast<int>(i);
    return -1;
}

bool tiffIfdHasTag(const TiffIfd &ifd, uint16_t tag)
{
    return tiffIfdTagIndex(ifd, tag) >= 0;
}

bool tiffFirstIfdHasTag(const TiffIfdList &list, uint16_t tag)
{
    return !list.ifds.empty() && tiffIfdHasTag(list.ifds.front(), tag);
}

int64_t tiffTagValue(const TiffIfd &ifd, uint16_t tag)
{
    const int i = tiffIfdTagIndex(ifd, tag);
    return i < 0 ? -1 : int64_t(ifd.entries[i].value);
}

int64_t tiffTagCount(const TiffIfd &ifd, uint16_t tag)
{
    const int i = tiffIfdTagIndex(ifd, tag);
    return i < 0 ? -1 : int64_t(ifd.entries[i].count);
}

int tiffReadAt(CodecSession *s, const TiffIfdList &list, uint64_t offset, uint64_t size, unsigned type,
               void *buffer)
{
    if (!buffer || !inStream(list, offset, size))
        return 1;
    if (codecSeek(s, static_cast<int64_t>(offset), CodecSeekSet) != 0 || !codecReadExact(s, buffer, size))
        return 1;
    tiffSwapByType(list.swap, type, size, buffer);
    return 0;
}

namespace {

// The entry of `tag` with the size of its values in bytes; null when the
// tag is absent, of an unknown type, or its values lie outside the stream
// (checked before anything is allocated for them).
const TiffIfdEntry *tagValues(const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag, uint64_t &bytes)
{
    const int i = tiffIfdTagIndex(ifd, tag);
    if (i < 0)
        return nullptr;
    const TiffIfdEntry &e = ifd.entries[i];
    bytes = uint64_t(tiffTypeSize(e.type)) * e.count;
    if (bytes == 0 || (bytes > 4 && !inStream(list, e.value, bytes)))
        return nullptr;
    return &e;
}

// An entry's values into `into`: from the entry itself when they fit in
// its four bytes, else from the offset it holds.
int readValues(CodecSession *s, const TiffIfdList &list, const TiffIfdEntry &e, uint64_t bytes, void *into)
{
    if (bytes > 4)
        return tiffReadAt(s, list, e.value, bytes, e.type, into);
    std::memcpy(into, e.raw, bytes);
    tiffSwapByType(list.swap, e.type, bytes, into);
    return 0;
}

} // namespace

void *tiffReadTagDataSized(CodecSession *s, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag,
                           uint64_t size, unsigned type)
{
    const int i = tiffIfdTagIndex(ifd, tag);
    // The range is checked against the stream before anything is allocated.
    if (i < 0 || size == 0 || !inStream(list, ifd.entries[i].value, size))
        return nullptr;
    void *buffer = codecGlobalAlloc(size);
    if (tiffReadAt(s, list, ifd.entries[i].value, size, type, buffer) != 0) {
        codecGlobalFree(buffer);
        return nullptr;
    }
    return buffer;
}

void *tiffReadTagData(CodecSession *s, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag, uint64_t *size,
                      unsigned *type)
{
    if (size)
        *size = 0;
    if (type)
        *type = 0;
    uint64_t bytes = 0;
    const TiffIfdEntry *e = tagValues(list, ifd, tag, bytes);
    if (!e)
        return nullptr;
    void *buffer = codecGlobalAlloc(bytes);
    if (buffer && readValues(s, list, *e, bytes, buffer) != 0) {
        codecGlobalFree(buffer);
        buffer = nullptr;
    }
    if (buffer) {
        if (size)
            *size = bytes;
        if (type)
            *type = e->type;
    }
    return buffer;
}

std::string tiffReadTagText(CodecSession *s, const TiffIfdList &list, const TiffIfd &ifd, uint16_t tag)
{
    uint64_t bytes = 0;
    const TiffIfdEntry *e = tagValues(list, ifd, tag, bytes);
    if (!e)
        return {};
    // Read straight into the text: a description can be tens of megabytes,
    // and a block of that size only to copy from costs as much again.
    std::string text(bytes, '\0');
    if (readValues(s, list, *e, bytes, text.data()) != 0)
        return {};
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}
