/*
 * Keeps a byte stream in a MemoryFile record and exposes it through read, write, seek, tell, size
 * and end-of-stream procedures that take the record as an untyped stream pointer. memoryFileInit
 * must run first; it leaves the record either empty and owning or pointing at a caller's bytes.
 * Writes and seeks past the end go through memoryFileGrow, which zero-fills the new bytes and
 * moves borrowed data into malloc storage before extending it. memoryFileFree releases owned
 * storage, while the close procedure releases nothing.
 */
#include "memoryfile.h"

#include "codec_interface.h"

#include <cstdlib>
#include <cstring>
#include <limits>

MemoryFile *memoryFileInit(MemoryFile *file, int64_t size, uint8_t *bytes)
{
    // A null record yields null; otherwise the record is reset first, so a size of 0 or a null
    // `bytes` leaves it empty and owning.
    if (!file)
        return nullptr;
    *file = MemoryFile();
    if (size > 0 && bytes) {
        file->data = bytes;
        file->length = size;
        file->capacity = size;
        // Borrowed bytes are never freed or reallocated here; capacity equals the borrowed size,
        // so the first grow past it takes the copying path.
        file->ownsData = 0;
    }
    return file;
}

int memoryFileFree(MemoryFile *file)
{
    if (!file)
        return 0;
    if (file->ownsData)
        std::free(file->data);
    *file = MemoryFile();
    // Left non-owning after the reset, so a second free releases nothing and a later grow starts
    // from malloc.
    file->ownsData = 0;
    return 0;
}

int memoryFileGrow(MemoryFile *file, int64_t length)
{
    if (!file || length < 0)
        return -1;
    // Never shrinks: a length at or below the current one succeeds and changes nothing.
    if (length <= file->length)
        return 0;
    // Spare owned capacity is reused; the gap is zeroed because bytes between length and capacity
    // come uninitialised from malloc or realloc.
    if (length <= file->capacity && file->ownsData) {
        std::memset(file->data + file->length, 0, static_cast<size_t>(length - file->length));
        file->length = length;
        return 0;
    }
    // A quarter more than asked, so a run of small writes reallocates rarely.
    if (length > std::numeric_limits<int64_t>::max() - length / 4)
        return -1;
    // A request for 1000 bytes, for example, allocates 1250.
    const int64_t capacity = length + length / 4;
    // Rejects a capacity that size_t cannot express, as on a 32-bit target.
    if (static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max())
        return -1;
    uint8_t *data;
    if (file->ownsData) {
        data = static_cast<uint8_t *>(std::realloc(file->data, static_cast<size_t>(capacity)));
    } else {
        data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(capacity)));
        // Borrowed bytes are copied rather than reallocated, since the record does not own them.
        if (data && file->length > 0)
            std::memcpy(data, file->data, static_cast<size_t>(file->length));
    }
    // On failure the record is unchanged, and after a failed realloc the old owned block is still
    // valid.
    if (!data)
        return -1;
    std::memset(data + file->length, 0, static_cast<size_t>(length - file->length));
    file->data = data;
    file->capacity = capacity;
    file->length = length;
    file->ownsData = 1;
    return 0;
}

uint64_t memoryFileRead(void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream)
{
    auto *file = static_cast<MemoryFile *>(stream);
    if (!file || !buffer || itemSize == 0 || file->position >= file->length)
        return 0;
    const uint64_t available = static_cast<uint64_t>(file->length - file->position);
    // Takes whole items while they fit, else every byte left: with 10 bytes left, itemSize 4 and
    // itemCount 5, 10 bytes are copied and position advances 10, but 2 is returned.
    const uint64_t n = itemCount > available / itemSize ? available : itemSize * itemCount;
    std::memcpy(buffer, file->data + file->position, static_cast<size_t>(n));
    file->position += static_cast<int64_t>(n);
    return n / itemSize;
}

uint64_t memoryFileWrite(const void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream)
{
    auto *file = static_cast<MemoryFile *>(stream);
    if (!file || !buffer || itemSize == 0 || itemCount == 0)
        return 0;
    // Limits the byte count so that position plus count cannot pass the int64_t maximum.
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - file->position);
    uint64_t n = itemCount > room / itemSize ? room : itemSize * itemCount;
    const int64_t end = file->position + static_cast<int64_t>(n);
    // If growth fails, the write is cut to the bytes already present past the position, possibly
    // none.
    if (end > file->length && memoryFileGrow(file, end) != 0)
        n = static_cast<uint64_t>(file->length - file->position);
    if (n == 0)
        return 0;
    // Inside the current length this writes straight into the data, which for a borrowed buffer is
    // the caller's memory.
    std::memcpy(file->data + file->position, buffer, static_cast<size_t>(n));
    file->position += static_cast<int64_t>(n);
    return n / itemSize;
}

// Nothing is buffered, so flushing has nothing to do.
int memoryFileFlush(void * /*stream*/)
{
    return 0;
}

// Releases nothing; memoryFileFree must still be called for owned storage.
int memoryFileClose(void * /*stream*/)
{
    return 0;
}

int memoryFileSeek(void *stream, int64_t offset, int origin)
{
    auto *file = static_cast<MemoryFile *>(stream);
    if (!file)
        return -1;
    int64_t base;
    switch (origin) {
    case CodecSeekSet:
        base = 0;
        break;
    case CodecSeekCur:
        base = file->position;
        break;
    case CodecSeekEnd:
        base = file->length;
        break;
    default:
        return -1;
    }
    // Rejects sums that overflow or land before the start; base is never negative, so only a
    // positive offset can overflow.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
        return -1;
    const int64_t target = base + offset;
    // For an owned stream, seeking to 15 in a 10-byte stream grows it to 15 bytes, the last 5
    // zero.
    if (target > file->length) {
        // A borrowed buffer is what a reader hands in: a seek past its end
        // comes from a damaged offset in the data, and must not turn into an
        // allocation as large as that offset.
        if (!file->ownsData || memoryFileGrow(file, target) != 0)
            return -1;
    }
    file->position = target;
    return 0;
}

uint64_t memoryFileSize(void *stream)
{
    auto *file = static_cast<MemoryFile *>(stream);
    return file ? static_cast<uint64_t>(file->length) : 0;
}

int64_t memoryFileTell(void *stream)
{
    auto *file = static_cast<MemoryFile *>(stream);
    return file ? file->position : 0;
}

int memoryFileEof(void *stream)
{
    auto *file = static_cast<MemoryFile *>(stream);
    // A null stream counts as ended, so a reading loop stops.
    return (!file || file->position >= file->length) ? 1 : 0;
}
