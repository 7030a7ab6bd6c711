// The one driver behind every reader's fuzzing harness: it takes a file's
// bytes through the registry's memory paths the way the application does
// (load, page count, every page, metadata, preview) and checks what each
// successful read hands back. A harness file only says which reader it
// aims at and, for a format without magic, how the bytes are laid out.
#pragma once

#include "codec_interface.h"
#include "require.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct FuzzInput {
    // The registry's short name the session is opened with.
    const char *format = nullptr;
    const uint8_t *data = nullptr;
    size_t size = 0;
    // Formats whose pages the caller lays out (RAW): the page description
    // the planes are allocated with before every read, and the layout the
    // session is started with. Null for formats that describe themselves.
    const RasterInfo *layout = nullptr;
    int64_t rawHeaderOffset = 0;
    bool rawBigEndian = false;
    // Formats that read their last page for any page past it (OIB).
    bool pastPagesReadLast = false;
    // Formats read only from a named file (video through FFmpeg): the bytes
    // go to a scratch file, read by name.
    bool throughFile = false;
};

// Reads pages up to this count, so one input stays fast.
constexpr unsigned kFuzzMaxPages = 8;

void fuzzRead(const FuzzInput &input);
// The input's bytes written to this process's scratch file, removed at
// exit; its name.
std::string fuzzScratchFile(const FuzzInput &input);
// A format that describes itself; always 0, as libFuzzer wants.
int fuzzReadFormat(const char *format, const uint8_t *data, size_t size);
