/*
 * Reads and writes PNG files through libpng, with the session's stream routines as libpng's input
 * and output. Opening creates the libpng structures and, for reading, reads the header, palette
 * and transparency; a later call decodes rows into per-channel planes or encodes planes into rows.
 * Each libpng call runs inside a guarded function whose setjmp catches errorFn's longjmp and turns
 * it into a nonzero result with the reason in PngLibrary::message. Scratch rows and text records
 * sit in the PngLibrary record so the public wrappers can free them whether the run returned or
 * jumped, and pngLibraryClose releases everything.
 */
#include "png_library.h"

#include "codec_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

// libpng leaves an error through longjmp to the setjmp of the guarded
// function that called it. Between the two there are only libpng's C frames
// and the plain callbacks below, so no destructor is skipped; what must
// survive the jump lives in the PngLibrary record, never in locals changed
// after setjmp.

namespace {

// Copies libpng's reason into the record with a "%s" format, so a percent sign in the text is
// printed rather than read as a conversion, then jumps back to the setjmp of whichever guarded
// function is running; it never returns.
void errorFn(png_structp png, png_const_charp text)
{
    auto *lib = static_cast<PngLibrary *>(png_get_error_ptr(png));
    std::snprintf(lib->message, kPngMessageSize, "%s", text ? text : "libpng error");
    png_longjmp(png, 1);
}

// Warnings (an ancillary chunk with a bad CRC, a palette index out of range)
// leave the image readable; they are not reported.
void warningFn(png_structp, png_const_charp) {}

// libpng reads an ancillary chunk (text, ICC profile, unknown) into a
// buffer of the length its header declares, so a header of a few bytes
// could make it allocate gigabytes. Such a chunk must fit in what is left
// of the stream, with its CRC.
void checkChunkHeader(png_structp png, CodecSession *session, png_const_bytep header)
{
    // Bit 5 of a chunk type's first byte marks an ancillary chunk: "tEXt" starts with 0x74 and is
    // checked, "IDAT" starts with 0x49 and passes. Critical chunks are left to libpng.
    const bool ancillary = (header[4] & 0x20) != 0;
    if (!ancillary)
        return;
    const uint64_t length = png_get_uint_32(header);
    const uint64_t size = codecSize(session);
    const int64_t at = codecTell(session);
    // The header has already been read, so what is left is data plus CRC. With a size of 1000 and
    // a position of 100, 900 bytes remain: a declared length of 896 passes and 897 fails. A size
    // of 0 or a failed tell skips the check, and the min keeps the subtraction from wrapping when
    // the position is past the size.
    if (size > 0 && at >= 0 && length + 4 > size - std::min(size, uint64_t(at)))
        png_error(png, "a chunk runs past the end of the file");
}

void readFn(png_structp png, png_bytep data, size_t length)
{
    auto *lib = static_cast<PngLibrary *>(png_get_io_ptr(png));
    if (codecRead(lib->session, data, 1, length) != length)
        png_error(png, "Read Error");
    // libpng reads a chunk's length and type as one 8-byte read while its I/O state says it is at
    // a chunk header; only that read is checked, after the bytes have arrived.
    if (length == 8 && (png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR)
        checkChunkHeader(png, lib->session, data);
}

// A short write becomes a libpng error, so the failure leaves through errorFn's longjmp like any
// other.
void writeFn(png_structp png, png_bytep data, size_t length)
{
    auto *lib = static_cast<PngLibrary *>(png_get_io_ptr(png));
    if (codecWrite(lib->session, data, 1, length) != length)
        png_error(png, "Write Error");
}

// Also called directly at the end of writeGuarded, where its error still lands in that function's
// setjmp.
void flushFn(png_structp png)
{
    auto *lib = static_cast<PngLibrary *>(png_get_io_ptr(png));
    if (codecFlush(lib->session) != 0)
        png_error(png, "Write Error");
}

// Sets the message without jumping, for failures found outside a guarded run or before libpng
// exists.
void failWith(PngLibrary *lib, const char *text)
{
    std::snprintf(lib->message, kPngMessageSize, "%s", text);
}

int readHeaderGuarded(PngLibrary *lib, PngHeader *header)
{
    png_structp png = lib->png;
    // setjmp returns nonzero only when errorFn jumps back here; then the message is already set
    // and the caller closes the structures.
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_set_read_fn(png, lib, readFn);
    png_read_info(png, lib->info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, lib->info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    header->width = width;
    header->height = height;
    header->bitDepth = bitDepth;
    header->colourType = colourType;
    header->interlaced = interlace != PNG_INTERLACE_NONE;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    // The palette is copied only for a palette image that has a PLTE chunk, and at most 256
    // entries fit in the header.
    if (colourType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, lib->info, PNG_INFO_PLTE) &&
        png_get_PLTE(png, lib->info, &palette, &paletteCount) && palette) {
        header->paletteCount = paletteCount < 256 ? paletteCount : 256;
        for (int i = 0; i < header->paletteCount; ++i) {
            header->palette[i][0] = palette[i].red;
            header->palette[i][1] = palette[i].green;
            header->palette[i][2] = palette[i].blue;
        }
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    // Only a palette image's tRNS is kept: alpha values per palette entry, clamped to the 256
    // slots of header->alpha.
    if (colourType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, lib->info, PNG_INFO_tRNS) &&
        png_get_tRNS(png, lib->info, &alpha, &alphaCount, nullptr) && alpha) {
        header->alphaCount = alphaCount < 256 ? alphaCount : 256;
        std::memcpy(header->alpha, alpha, size_t(header->alphaCount));
    }
    return 0;
}

// Interleaved row <-> planes, samples of `bytes` bytes. The sample is a
// type of its own size, so each copy is one load and one store rather than
// a call copying a byte or two.
template <typename Sample, bool toRow>
void moveSamples(uint8_t *row, RasterPlanes *target, unsigned channels, uint64_t offset)
{
    const unsigned width = target->info.width;
    for (unsigned c = 0; c < channels; ++c) {
        uint8_t *plane = static_cast<uint8_t *>(target->planes[c]) + offset;
        // For channel c, pixel x sits at (x * channels + c) samples into the row. With 8-bit RGB,
        // pixel 2's green is row byte 7; in the plane it is byte 2 after the row's offset.
        uint8_t *interleaved = row + c * sizeof(Sample);
        for (unsigned x = 0; x < width; ++x) {
            Sample v;
            if constexpr (toRow) {
                std::memcpy(&v, plane + size_t(x) * sizeof(Sample), sizeof(Sample));
                std::memcpy(interleaved + size_t(x) * channels * sizeof(Sample), &v, sizeof(Sample));
            } else {
                std::memcpy(&v, interleaved + size_t(x) * channels * sizeof(Sample), sizeof(Sample));
                std::memcpy(plane + size_t(x) * sizeof(Sample), &v, sizeof(Sample));
            }
        }
    }
}

// Copies one row of every plane into the interleaved row, the opposite direction of scatterRow.
void gatherRow(RasterPlanes *target, unsigned channels, unsigned bytes, uint64_t offset, uint8_t *row)
{
    if (bytes == 2)
        moveSamples<uint16_t, true>(row, target, channels, offset);
    else
        moveSamples<uint8_t, true>(row, target, channels, offset);
}

void scatterRow(uint8_t *row, unsigned channels, unsigned bytes, uint64_t offset, RasterPlanes *target)
{
    if (bytes == 2)
        moveSamples<uint16_t, false>(row, target, channels, offset);
    else
        moveSamples<uint8_t, false>(row, target, channels, offset);
}

int readRowsGuarded(PngLibrary *lib, const PngHeader *header, RasterPlanes *target)
{
    png_structp png = lib->png;
    if (setjmp(png_jmpbuf(png)))
        return 1;
    // Adam7 gives seven passes and a plain image one; every pass asks for all rows, as libpng
    // expects when it handles interlacing.
    const int passes = png_set_interlace_handling(png);
    // PNG stores 16-bit samples big-endian; swapping on other hosts gives planes in host order.
    if (header->bitDepth == 16 && !hostIsBigEndian())
        png_set_swap(png);
    if (header->bitDepth == 2) {
        // Later conversions handle 1, 4, 8 and 16 bits; 2 becomes 8.
        if (header->colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(png);
        else
            png_set_expand_gray_1_2_4_to_8(png);
    }
    // Applies the transformations set above, so the channel, depth and rowbytes queries below
    // describe the rows libpng will deliver.
    png_read_update_info(png, lib->info);

    const RasterInfo &info = target->info;
    const unsigned channels = info.channels;
    // lineBytes is one plane's row. For 16-bit RGB of width 100 it would be 200, and libpng's
    // interleaved row must then be 600 bytes.
    const uint64_t lineBytes = rasterLineBytes(info);
    // The planes were sized from the header; libpng's rows must agree
    // before a byte is written into them.
    if (png_get_channels(png, lib->info) != channels || png_get_bit_depth(png, lib->info) != info.depth ||
        png_get_rowbytes(png, lib->info) != lineBytes * channels)
        png_error(png, "unexpected row layout after the transformations");

    const unsigned height = info.height;
    // With one channel the plane row is the PNG row, so libpng writes straight into the plane, and
    // interlaced passes combine into what earlier passes left there.
    if (channels == 1) {
        for (int pass = 0; pass < passes; ++pass)
            for (unsigned y = 0; y < height; ++y) {
                // Checked before each row of each pass, so a stop leaves the rows read so far in
                // the planes and skips png_read_end; the wrapper still frees the scratch row.
                if (codecReadAborted(lib->session) != 0)
                    return kPngRunAborted;
                png_read_row(png, static_cast<uint8_t *>(target->planes[0]) + y * lineBytes, nullptr);
            }
    } else {
        const unsigned bytes = info.depth / 8;
        // The scratch row lives in the record, not a local, so it can still be freed after a
        // longjmp out of this function.
        lib->row = static_cast<uint8_t *>(std::malloc(size_t(lineBytes * channels)));
        if (!lib->row)
            png_error(png, "not enough memory for a row");
        for (int pass = 0; pass < passes; ++pass) {
            for (unsigned y = 0; y < height; ++y) {
                if (codecReadAborted(lib->session) != 0)
                    return kPngRunAborted;
                // An interlaced pass fills only its own pixels of the row,
                // so the row starts as the planes hold it.
                if (passes > 1)
                    gatherRow(target, channels, bytes, y * lineBytes, lib->row);
                png_read_row(png, lib->row, nullptr);
                scatterRow(lib->row, channels, bytes, y * lineBytes, target);
            }
        }
    }
    // Reads the chunks after the image data into endInfo, which is kept apart from info.
    png_read_end(png, lib->endInfo);
    return 0;
}

// Two channels are written as RGB with blue 0.
void fillRow(const RasterPlanes *planes, unsigned fileChannels, uint64_t offset, uint8_t *row)
{
    const RasterInfo &info = planes->info;
    const unsigned bytes = info.depth / 8;
    const unsigned width = info.width;
    for (unsigned c = 0; c < fileChannels; ++c) {
        uint8_t *dst = row + c * bytes;
        if (c >= info.channels) {
            for (unsigned x = 0; x < width; ++x, dst += fileChannels * bytes)
                std::memset(dst, 0, bytes);
            continue;
        }
        const uint8_t *src = static_cast<const uint8_t *>(planes->planes[c]) + offset;
        for (unsigned x = 0; x < width; ++x, src += bytes, dst += fileChannels * bytes)
            std::memcpy(dst, src, bytes);
    }
}

int writeGuarded(PngLibrary *lib, const PngWriteRequest *request)
{
    png_structp png = lib->png;
    if (setjmp(png_jmpbuf(png)))
        return 1;
    const RasterPlanes *planes = request->planes;
    const RasterInfo &info = planes->info;
    // Files are always written without interlacing, using the request's colour type and the
    // planes' depth.
    png_set_IHDR(png, lib->info, info.width, info.height, int(info.depth), request->colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (request->colourType == PNG_COLOR_TYPE_PALETTE && request->paletteCount > 0) {
        png_color palette[256];
        for (int i = 0; i < request->paletteCount; ++i) {
            // Each lut entry holds red, green and blue in bits 16 to 23, 8 to 15 and 0 to 7:
            // 0x336699 becomes 0x33, 0x66, 0x99.
            palette[i].red = static_cast<png_byte>(info.lut[i] >> 16);
            palette[i].green = static_cast<png_byte>(info.lut[i] >> 8);
            palette[i].blue = static_cast<png_byte>(info.lut[i]);
        }
        png_set_PLTE(png, lib->info, palette, request->paletteCount);
    }
    if (request->textCount > 0) {
        // The text records are kept in the record so the wrapper frees them even when libpng jumps
        // out; their key and text point at the request's strings.
        lib->texts = std::calloc(size_t(request->textCount), sizeof(png_text));
        if (!lib->texts)
            png_error(png, "not enough memory for the text chunks");
        auto *texts = static_cast<png_textp>(lib->texts);
        for (int i = 0; i < request->textCount; ++i) {
            const PngTextOut &t = request->texts[i];
            texts[i].compression = t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
            texts[i].key = const_cast<png_charp>(t.keyword);
            texts[i].text = const_cast<png_charp>(t.text);
            texts[i].text_length = t.length;
        }
        png_set_text(png, lib->info, texts, request->textCount);
    }
    png_write_info(png, lib->info);
    // Set after the header is written, and only for 16-bit depths, since PNG rows hold big-endian
    // samples.
    if (info.depth > 8 && !hostIsBigEndian())
        png_set_swap(png);

    const uint64_t lineBytes = rasterLineBytes(info);
    const unsigned fileChannels = pngFileChannels(request->colourType);
    // Only multi-channel files need an interleaved scratch row; grey and palette rows are written
    // straight from plane 0.
    if (fileChannels > 1) {
        lib->row = static_cast<uint8_t *>(std::malloc(size_t(lineBytes * fileChannels)));
        if (!lib->row)
            png_error(png, "not enough memory for a row");
    }
    for (unsigned y = 0; y < info.height; ++y) {
        const uint64_t offset = y * lineBytes;
        if (fileChannels == 1) {
            png_write_row(png, static_cast<const uint8_t *>(planes->planes[0]) + offset);
        } else {
            fillRow(planes, fileChannels, offset, lib->row);
            png_write_row(png, lib->row);
        }
    }
    png_write_end(png, lib->info);
    // Pushes buffered output to the session inside the guarded run, so a failing flush still
    // yields 1.
    flushFn(png);
    return 0;
}

} // namespace

// Colour types not listed (grey and palette) store one sample per pixel.
unsigned pngFileChannels(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

int pngLibraryOpenRead(PngLibrary *lib, CodecSession *session, PngHeader *header)
{
    // Any structures from an earlier use are destroyed first, so a record can be reopened without
    // leaking.
    pngLibraryClose(lib);
    lib->session = session;
    lib->writing = false;
    lib->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, lib, errorFn, warningFn);
    if (lib->png) {
        lib->info = png_create_info_struct(lib->png);
        lib->endInfo = png_create_info_struct(lib->png);
    }
    // Either info struct may fail even when the main struct was created; each case is treated the
    // same way.
    if (!lib->png || !lib->info || !lib->endInfo) {
        pngLibraryClose(lib);
        failWith(lib, "cannot create the PNG reader");
        return 1;
    }
    *header = PngHeader();
    // The header was reset just above, so fields the file does not fill (palette, alpha) stay
    // zero. The message set by errorFn survives the close, which does not touch it.
    if (readHeaderGuarded(lib, header) != 0) {
        pngLibraryClose(lib);
        return 1;
    }
    return 0;
}

int pngLibraryReadRows(PngLibrary *lib, const PngHeader &header, RasterPlanes *target)
{
    if (!lib->png || lib->writing) {
        failWith(lib, "the file is not open for reading");
        return 1;
    }
    const int result = readRowsGuarded(lib, &header, target);
    // Freed on every result, including after a jump or an abort.
    std::free(lib->row);
    lib->row = nullptr;
    return result;
}

unsigned pngLibraryTextCount(PngLibrary *lib)
{
    if (!lib->png || lib->writing)
        return 0;
    png_textp texts = nullptr;
    const int count = png_get_text(lib->png, lib->info, &texts, nullptr);
    // Returns 0 when nothing is open for reading or libpng holds no text.
    return texts && count > 0 ? unsigned(count) : 0;
}

PngTextView pngLibraryText(PngLibrary *lib, unsigned index)
{
    png_textp texts = nullptr;
    const int count = lib->png && !lib->writing ? png_get_text(lib->png, lib->info, &texts, nullptr) : 0;
    // An out-of-range index, or a closed or writing record, gives an empty view rather than a null
    // pointer.
    if (!texts || index >= unsigned(count))
        return {"", "", 0};
    const png_text &t = texts[index];
    // iTXt keeps its length in itxt_length; tEXt and zTXt in text_length.
    const size_t length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
    return {t.key ? t.key : "", t.text ? t.text : "", t.text ? length : 0};
}

int pngLibraryOpenWrite(PngLibrary *lib, CodecSession *session)
{
    pngLibraryClose(lib);
    lib->session = session;
    lib->writing = true;
    lib->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, lib, errorFn, warningFn);
    if (lib->png)
        lib->info = png_create_info_struct(lib->png);
    if (!lib->png || !lib->info) {
        pngLibraryClose(lib);
        failWith(lib, "cannot create the PNG writer");
        return 1;
    }
    png_set_write_fn(lib->png, lib, writeFn, flushFn);
    return 0;
}

int pngLibraryWrite(PngLibrary *lib, const PngWriteRequest &request)
{
    if (!lib->png || !lib->writing) {
        failWith(lib, "the file is not open for writing");
        return 1;
    }
    const int result = writeGuarded(lib, &request);
    std::free(lib->row);
    lib->row = nullptr;
    std::free(lib->texts);
    lib->texts = nullptr;
    return result;
}

void pngLibraryClose(PngLibrary *lib)
{
    if (!lib)
        return;
    // The write struct has no end info; only the read side destroys endInfo.
    if (lib->png) {
        if (lib->writing)
            png_destroy_write_struct(&lib->png, &lib->info);
        else
            png_destroy_read_struct(&lib->png, &lib->info, &lib->endInfo);
    }
    // Reset even when nothing was open, so repeated closes and later opens see a clean record.
    lib->png = nullptr;
    lib->info = nullptr;
    lib->endInfo = nullptr;
    std::free(lib->row);
    lib->row = nullptr;
    std::free(lib->texts);
    lib->texts = nullptr;
}
