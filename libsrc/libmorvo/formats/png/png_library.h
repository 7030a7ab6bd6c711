// The PNG codec's side that talks to libpng: stream callbacks over the
// session's routines and the guarded header, row and text runs. Records here
// are plain data, because libpng leaves its errors by longjmp; the codec's
// entry points turn the results into reports.
#pragma once

#include "codec_interface.h"

#include <cstddef>
#include <cstdint>

struct png_struct_def;
struct png_info_def;

constexpr size_t kPngMessageSize = 256;
constexpr int kPngRunAborted = 2;

// The libpng structures of one open file, read or write.
struct PngLibrary {
    png_struct_def *png = nullptr;
    png_info_def *info = nullptr;
    png_info_def *endInfo = nullptr; // reading only
    bool writing = false;
    CodecSession *session = nullptr;
    uint8_t *row = nullptr;
    void *texts = nullptr; // libpng text records while writing
    char message[kPngMessageSize] = {};
};

// What the file's header says, as PNG stores it.
struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
    int paletteCount = 0;
    uint8_t palette[256][3] = {};
    int alphaCount = 0; // tRNS entries of a palette image
    uint8_t alpha[256] = {};
};

// One text chunk as libpng holds it; valid while the structures live.
struct PngTextView {
    const char *keyword;
    const char *text;
    size_t length;
};

// One text chunk to write; keyword already 1 to 79 Latin-1 characters.
struct PngTextOut {
    const char *keyword;
    const char *text;
    size_t length;
    bool compressed;
};

struct PngWriteRequest {
    const RasterPlanes *planes = nullptr;
    int colourType = 0;
    int paletteCount = 0; // entries of planes->info.lut to store as PLTE
    const PngTextOut *texts = nullptr;
    int textCount = 0;
};

// Samples per pixel as the file stores them for a colour type.
unsigned pngFileChannels(int colourType);

// Creates the read structures on the session's stream (at the signature)
// and reads everything up to the image data. 0 on success; otherwise the
// structures are gone and lib->message says why.
int pngLibraryOpenRead(PngLibrary *lib, CodecSession *session, PngHeader *header);

// Decodes the rows into target, whose planes already match the page: 2-bit
// samples arrive as 8 bits (grey scaled, palette indices kept), 16-bit ones
// in host byte order, other packed depths as PNG packs them. Returns
// kPngRunAborted, the stop already reported, when the abort test asks to stop.
int pngLibraryReadRows(PngLibrary *lib, const PngHeader &header, RasterPlanes *target);

unsigned pngLibraryTextCount(PngLibrary *lib);
PngTextView pngLibraryText(PngLibrary *lib, unsigned index);

int pngLibraryOpenWrite(PngLibrary *lib, CodecSession *session);
int pngLibraryWrite(PngLibrary *lib, const PngWriteRequest &request);

// Destroys whatever structures and buffers lib holds; safe to repeat.
void pngLibraryClose(PngLibrary *lib);
