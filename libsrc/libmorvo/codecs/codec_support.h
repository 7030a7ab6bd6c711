// Free functions every codec uses to reach its session's stream, callbacks
// and memory, and to build and reshape RasterPlanes. None keeps state.
#pragma once

#include "codec_interface.h"

#include <cstdint>
#include <cstdio>
#include <string>

// ---- session ---------------------------------------------------------------

// The default session: every callback, procedure and pointer empty.
CodecSession *initCodecSession(CodecSession *session);

// Opens session->fileName ("rb" by the rule below for mode 0, "wb" for 1)
// unless the session has the client procedures for that mode. Returns 0 on
// success; on failure reports the reason through the error callback.
int codecOpenStream(CodecSession *session, int mode);

// A file opened for reading by the program's rule for what it reads:
// regular files only, and never a wait on the way. A named pipe blocks an
// open until a writer comes and a device may act on being opened, so what
// stands at the name is looked at first and the open itself never blocks.
// Without `followLinks`, a symbolic link is refused too.
struct CodecReadFile {
    FILE *file = nullptr;
    // errno of a failed open (EMFILE, ENOENT, ...); 0 when opened or when
    // the file was refused for its kind.
    int error = 0;
    // Why there is no file, as a phrase: "it is a named pipe, not a
    // regular file", or the system's text for `error`.
    std::string reason;
};
CodecReadFile codecOpenReadFile(const char *path, bool followLinks = true);

bool codecHasClientReader(const CodecSession *session);
bool codecHasClientWriter(const CodecSession *session);

uint64_t codecRead(CodecSession *session, void *buffer, uint64_t itemSize, uint64_t itemCount);
uint64_t codecWrite(CodecSession *session, const void *buffer, uint64_t itemSize, uint64_t itemCount);
int codecFlush(CodecSession *session);
int codecSeek(CodecSession *session, int64_t offset, int origin);
int64_t codecTell(CodecSession *session);
int codecEof(CodecSession *session);
int codecClose(CodecSession *session);
uint64_t codecSize(CodecSession *session);

// Reads exactly `bytes` bytes; false on a short read.
bool codecReadExact(CodecSession *session, void *buffer, uint64_t bytes);

// The descriptor of a stream the codec opened for reading from a regular
// file, which reads at a position (pread) without moving the stream; -1
// for client streams, pipes, devices and files open for writing.
int codecPositionalFile(const CodecSession *session);

// ---- callbacks and memory --------------------------------------------------

void codecProgress(CodecSession *session, uint64_t done, uint64_t total, const char *text);
int codecError(CodecSession *session, int code, const char *text);
// printf-style form of codecError; the text is prefixed with the quoted
// file name when the session has one. Returns 1, the usual failure code.
int codecFail(CodecSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// codecFail for a call that fails for want of descriptors or memory.
int codecFailLacking(CodecSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same as a notice (code 0): the call goes on and may well succeed,
// and the caller is told what it should know about the result (a plane
// shown blank, and why).
void codecNotice(CodecSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
int codecAbortRequested(CodecSession *session);
// The one abort rule of every reader, asked between rows or strips: 0 to go
// on; once the abort test asks to stop, reports the stop and returns
// non-zero. An aborted read is a failure, never a page with rows missing.
int codecReadAborted(CodecSession *session);
void *codecAlloc(CodecSession *session, uint64_t bytes);
int codecFree(CodecSession *session, void *block);

// Tag-list storage.
void *codecGlobalAlloc(uint64_t bytes);
void codecGlobalFree(void *block);

// ---- byte helpers ----------------------------------------------------------

uint8_t clampToByte(int value);
int clampIntToRange(int value, int min, int max);
void swap16(void *p);
void swap32(void *p);
void swap64(void *p);
void swap16Array(void *p, uint64_t count);
void swap32Array(void *p, uint64_t count);
void swap64Array(void *p, uint64_t count);
void swapTiffValues(int tiffType, uint64_t count, void *data);

bool hostIsBigEndian();

// ---- raster sizes ----------------------------------------------------------

RasterInfo initRasterInfo();
// ceil(depth * width / 8). Saturates at UINT64_MAX rather than wrapping.
uint64_t rasterLineBytes(const RasterInfo &info);
uint64_t rasterPlaneBytes(const RasterInfo &info);
uint64_t rasterColorCount(const RasterInfo &info);

// ---- planes ----------------------------------------------------------------

// The one allocator family for planes: zero-filled blocks starting on 64
// bytes, released by freePlaneBlock. Null when the block cannot be had.
void *allocPlaneBlock(uint64_t bytes);
void freePlaneBlock(void *block);

int initRasterPlanes(RasterPlanes *planes);
int allocRasterPlanes(RasterPlanes *planes, unsigned width, unsigned height, unsigned channels, unsigned depth);
int allocRasterPlanesForInfo(CodecSession *session, const RasterInfo *info, RasterPlanes *planes);
int allocSessionTargetPlanes(CodecSession *session, const RasterInfo *info);
void freeRasterPlanes(RasterPlanes *planes);
int planeHistogram(const RasterPlanes *planes, uint64_t *counters, unsigned channel);
int planes16To8ByRange(const RasterPlanes *source, RasterPlanes *destination);
int resizePlanesNearest(RasterPlanes *planes, unsigned width, unsigned height);
int cropPlanes(RasterPlanes *planes, unsigned x, unsigned y, unsigned width, unsigned height);

// ---- tag lists -------------------------------------------------------------

void clearTagItem(CodecTagItem *item);
void freeTagItem(CodecTagItem *item);
void freeTagList(CodecTagList *list);
bool tagListHas(const CodecTagList *list, int group, int id);
int tagListIndexOf(const CodecTagList *list, int group, int id);
int tagListSet(CodecTagList *list, int group, int id, int type, uint32_t count, void *data);

// ---- text ------------------------------------------------------------------

const char *rasterAxisName(unsigned axis);
std::string rasterInfoText(const RasterInfo *info);
