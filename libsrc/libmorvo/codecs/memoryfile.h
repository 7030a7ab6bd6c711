// A growing in-memory stream with the shapes of the client stream
// procedures, so a codec reads from or writes to a byte buffer exactly as it
// would a file. It either borrows a caller's buffer (reading) or owns storage
// from the C allocator (writing); a borrowed buffer is copied into owned
// storage the first time a write grows it.
#pragma once

#include <cstdint>

struct MemoryFile {
    uint8_t *data = nullptr;
    int64_t length = 0;   // bytes in the stream
    int64_t capacity = 0; // bytes allocated (or borrowed)
    int64_t position = 0;
    int32_t ownsData = 1;
};

// Empty and owning; with size above 0 it borrows `bytes` instead.
MemoryFile *memoryFileInit(MemoryFile *file, int64_t size, uint8_t *bytes);
// Releases owned storage (never a borrowed buffer) and clears the record.
int memoryFileFree(MemoryFile *file);

// Grows the stream to `length` bytes; the added bytes are zero. 0 on
// success, -1 when the storage cannot be had.
int memoryFileGrow(MemoryFile *file, int64_t length);

uint64_t memoryFileRead(void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream);
uint64_t memoryFileWrite(const void *buffer, uint64_t itemSize, uint64_t itemCount, void *stream);
int memoryFileFlush(void *stream);
int memoryFileClose(void *stream);
int memoryFileSeek(void *stream, int64_t offset, int origin);
uint64_t memoryFileSize(void *stream);
int64_t memoryFileTell(void *stream);
int memoryFileEof(void *stream);
