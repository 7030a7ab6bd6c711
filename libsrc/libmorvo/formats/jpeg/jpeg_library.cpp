#include "jpeg_library.h"

#include "codec_support.h"
#include "dpackedsamples.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg leaves an error through longjmp back to the setjmp of the guarded
// function below it. Between the two there are only libjpeg's C frames and
// our plain callbacks, so no destructor is skipped; the guarded functions
// keep what they must still see afterwards in their context records, never
// in locals changed after setjmp.

namespace {

constexpr size_t kStreamBufferSize = 4096;

// Images up to this many decoded bytes are always accepted; larger ones must
// be plausible for the stream's size (see plausibleSize).
constexpr uint64_t kAlwaysPlausibleBytes = 256ull << 20;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
    char *message; // kJpegMessageSize bytes
};

void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(err->message, kJpegMessageSize, "%s", text);
    std::longjmp(err->recovery, 1);
}

// Warnings stay quiet; libjpeg still counts them in num_warnings.
void outputMessage(j_common_ptr) {}

void setUpErrors(ErrorManager *err, char *message)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.output_message = outputMessage;
    err->message = message;
}

// ---- reading ---------------------------------------------------------------

struct ReadContext {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_source_mgr source;
    CodecSession *session;
    uint64_t streamSize;
    unsigned boxWidth, boxHeight;
    JpegPageSize *full;
    bool inputEnded;    // the stream ran dry before libjpeg saw an end-of-image marker
    bool planesAllocated;
    uint8_t *row;
    char *message;
    JOCTET buffer[kStreamBufferSize];
};

ReadContext *readContext(j_decompress_ptr cinfo)
{
    return static_cast<ReadContext *>(cinfo->client_data);
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    ReadContext *ctx = readContext(cinfo);
    uint64_t n = codecRead(ctx->session, ctx->buffer, 1, kStreamBufferSize);
    if (n == 0 || n > kStreamBufferSize) {
        // Hand libjpeg an end-of-image marker so it stops where the data
        // stops; the read is then reported as truncated.
        if (!ctx->inputEnded)
            WARNMS(cinfo, JWRN_JPEG_EOF);
        ctx->inputEnded = true;
        ctx->buffer[0] = 0xFF;
        ctx->buffer[1] = JPEG_EOI;
        n = 2;
    }
    ctx->source.next_input_byte = ctx->buffer;
    ctx->source.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    ReadContext *ctx = readContext(cinfo);
    auto n = static_cast<size_t>(count);
    while (n > ctx->source.bytes_in_buffer) {
        n -= ctx->source.bytes_in_buffer;
        fillInputBuffer(cinfo);
        if (ctx->inputEnded) {
            // Nothing left to skip into: keep the end marker for libjpeg.
            return;
        }
    }
    ctx->source.next_input_byte += n;
    ctx->source.bytes_in_buffer -= n;
}

// Huffman coding spends at least one bit on every 8 x 8 block of every
// component, so a file of n bytes holds at most 8n blocks; without that
// bound a few hundred bytes could claim a page of a quarter of a gigabyte.
// Arithmetic coding can do better, hence its allowance for ordinary sizes
// and, beyond it, at most 1024 pixels per byte.
bool plausibleSize(const jpeg_decompress_struct &cinfo, uint64_t streamSize)
{
    if (streamSize == 0)
        return true;
    const uint64_t pixels = uint64_t(cinfo.output_width) * cinfo.output_height;
    if (cinfo.arith_code) {
        const uint64_t bytes = pixels * uint64_t(cinfo.output_components);
        return bytes <= kAlwaysPlausibleBytes || pixels / 1024 <= streamSize;
    }
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    return blocks / 8 <= streamSize;
}

void splitRow(const uint8_t *row, RasterPlanes *target, unsigned components, unsigned width, unsigned y)
{
    const uint64_t offset = uint64_t(y) * width;
    for (unsigned c = 0; c < components; ++c) {
        auto *plane = static_cast<uint8_t *>(target->planes[c]) + offset;
        const uint8_t *src = row + c;
        for (unsigned x = 0; x < width; ++x, src += components)
            plane[x] = *src;
    }
}

int decodeGuarded(ReadContext *ctx)
{
    if (setjmp(ctx->err.recovery))
        return JpegRunFailed;
    jpeg_decompress_struct *cinfo = &ctx->cinfo;
    jpeg_create_decompress(cinfo);
    cinfo->src = &ctx->source;
    jpeg_read_header(cinfo, TRUE);
    jpeg_calc_output_dimensions(cinfo);
    if (ctx->full)
        *ctx->full = {cinfo->output_width, cinfo->output_height, unsigned(cinfo->output_components)};

    const int components = cinfo->output_components;
    if (components != 1 && components != 3 && components != 4) {
        std::snprintf(ctx->message, kJpegMessageSize,
                      "JPEG files with %d colour components are not supported", components);
        return JpegRunFailed;
    }
    if (!plausibleSize(*cinfo, ctx->streamSize)) {
        std::snprintf(ctx->message, kJpegMessageSize,
                      "the header's image of %u x %u pixels cannot come from a file of %llu bytes",
                      cinfo->output_width, cinfo->output_height,
                      static_cast<unsigned long long>(ctx->streamSize));
        return JpegRunFailed;
    }
    if (ctx->boxWidth > 0 && ctx->boxHeight > 0) {
        cinfo->scale_num = 1;
        for (unsigned denominator : {1u, 2u, 4u, 8u}) {
            cinfo->scale_denom = denominator;
            jpeg_calc_output_dimensions(cinfo);
            if (cinfo->output_width <= ctx->boxWidth && cinfo->output_height <= ctx->boxHeight)
                break;
        }
    }
    jpeg_start_decompress(cinfo);

    RasterPlanes *target = ctx->session->target;
    const unsigned width = cinfo->output_width;
    const unsigned height = cinfo->output_height;
    ctx->planesAllocated = true;
    if (allocRasterPlanes(target, width, height, unsigned(components), 8) != 0) {
        std::snprintf(ctx->message, kJpegMessageSize, "not enough memory for %u x %u pixels", width, height);
        return JpegRunFailed;
    }
    if (components > 1) {
        ctx->row = static_cast<uint8_t *>(std::malloc(size_t(width) * size_t(components)));
        if (!ctx->row) {
            std::snprintf(ctx->message, kJpegMessageSize, "not enough memory for a row of %u pixels", width);
            return JpegRunFailed;
        }
    }
    while (cinfo->output_scanline < height) {
        const unsigned y = cinfo->output_scanline;
        codecProgress(ctx->session, y, height, "Reading JPEG");
        if (codecReadAborted(ctx->session) != 0)
            return JpegRunAborted;
        JSAMPROW row = components == 1 ? static_cast<uint8_t *>(target->planes[0]) + uint64_t(y) * width : ctx->row;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        if (components > 1)
            splitRow(ctx->row, target, unsigned(components), width, y);
    }
    jpeg_finish_decompress(cinfo);
    if (ctx->inputEnded) {
        // libjpeg decodes what arrived and fills the rest; a page with
        // missing data is not a page.
        std::snprintf(ctx->message, kJpegMessageSize, "%s", "Premature end of JPEG file");
        return JpegRunFailed;
    }
    return JpegRunOk;
}

// ---- writing ---------------------------------------------------------------

struct WriteContext {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr destination;
    CodecSession *session;
    int quality;
    uint8_t *row;
    JOCTET buffer[kStreamBufferSize];
};

WriteContext *writeContext(j_compress_ptr cinfo)
{
    return static_cast<WriteContext *>(cinfo->client_data);
}

void initDestination(j_compress_ptr cinfo)
{
    WriteContext *ctx = writeContext(cinfo);
    ctx->destination.next_output_byte = ctx->buffer;
    ctx->destination.free_in_buffer = kStreamBufferSize;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    WriteContext *ctx = writeContext(cinfo);
    if (codecWrite(ctx->session, ctx->buffer, 1, kStreamBufferSize) != kStreamBufferSize)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    ctx->destination.next_output_byte = ctx->buffer;
    ctx->destination.free_in_buffer = kStreamBufferSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    WriteContext *ctx = writeContext(cinfo);
    const size_t pending = kStreamBufferSize - ctx->destination.free_in_buffer;
    if (pending && codecWrite(ctx->session, ctx->buffer, 1, pending) != pending)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    // A full disk often shows only when buffered bytes are flushed.
    if (codecFlush(ctx->session) != 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Fills one interleaved row from the planes: grey or RGB as `components`
// says; two channels give blue 0, channels after the third are left out,
// 16-bit samples give their high byte and packed ones are widened or looked
// up in the colour table.
void fillRow(const RasterPlanes *planes, unsigned y, unsigned components, uint8_t *out)
{
    const RasterInfo &info = planes->info;
    const unsigned width = info.width;
    const uint64_t lineBytes = rasterLineBytes(info);
    if (info.depth < 8) {
        const uint8_t *src = static_cast<const uint8_t *>(planes->planes[0]) + y * lineBytes;
        const unsigned maxValue = (1u << info.depth) - 1;
        for (unsigned x = 0; x < width; ++x) {
            const auto v = static_cast<unsigned>(packedSample(src, x, info.depth));
            if (components == 1) {
                out[x] = static_cast<uint8_t>(v * 255 / maxValue);
            } else {
                const uint32_t argb = info.lut[v];
                out[3 * x] = static_cast<uint8_t>(argb >> 16);
                out[3 * x + 1] = static_cast<uint8_t>(argb >> 8);
                out[3 * x + 2] = static_cast<uint8_t>(argb);
            }
        }
        return;
    }
    const unsigned used = components == 1 ? 1 : (info.channels >= 3 ? 3 : 2);
    for (unsigned c = 0; c < components; ++c) {
        uint8_t *dst = out + c;
        if (c >= used) {
            for (unsigned x = 0; x < width; ++x, dst += components)
                *dst = 0;
        } else if (info.depth == 16) {
            const auto *src = reinterpret_cast<const uint16_t *>(static_cast<const uint8_t *>(planes->planes[c]) +
                                                                 y * lineBytes);
            for (unsigned x = 0; x < width; ++x, dst += components)
                *dst = static_cast<uint8_t>(src[x] >> 8);
        } else {
            const uint8_t *src = static_cast<const uint8_t *>(planes->planes[c]) + y * lineBytes;
            for (unsigned x = 0; x < width; ++x, dst += components)
                *dst = src[x];
        }
    }
}

int encodeGuarded(WriteContext *ctx)
{
    if (setjmp(ctx->err.recovery))
        return JpegRunFailed;
    jpeg_compress_struct *cinfo = &ctx->cinfo;
    jpeg_create_compress(cinfo);
    cinfo->dest = &ctx->destination;

    const RasterPlanes *planes = ctx->session->target;
    const RasterInfo &info = planes->info;
    const bool grey = info.depth < 8 ? info.lutCount == 0 : info.channels == 1;
    cinfo->image_width = info.width;
    cinfo->image_height = info.height;
    cinfo->input_components = grey ? 1 : 3;
    cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, ctx->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    const unsigned components = unsigned(cinfo->input_components);
    ctx->row = static_cast<uint8_t *>(std::malloc(size_t(info.width) * components));
    if (!ctx->row)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    while (cinfo->next_scanline < cinfo->image_height) {
        fillRow(planes, cinfo->next_scanline, components, ctx->row);
        JSAMPROW row = ctx->row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return JpegRunOk;
}

// A zeroed context with its error manager in place; null when memory is short.
template <typename Context>
Context *newContext(CodecSession *session, char (&message)[kJpegMessageSize], const char *what)
{
    message[0] = '\0';
    auto *ctx = static_cast<Context *>(std::calloc(1, sizeof(Context)));
    if (!ctx) {
        std::snprintf(message, kJpegMessageSize, "not enough memory to start %s", what);
        return nullptr;
    }
    ctx->session = session;
    setUpErrors(&ctx->err, message);
    ctx->cinfo.err = &ctx->err.pub;
    ctx->cinfo.client_data = ctx;
    return ctx;
}

} // namespace

int jpegDecodeStream(CodecSession *session, uint64_t streamSize, char (&message)[kJpegMessageSize],
                     unsigned boxWidth, unsigned boxHeight, JpegPageSize *full)
{
    auto *ctx = newContext<ReadContext>(session, message, "decoding");
    if (!ctx)
        return JpegRunFailed;
    ctx->streamSize = streamSize;
    ctx->boxWidth = boxWidth;
    ctx->boxHeight = boxHeight;
    ctx->full = full;
    ctx->message = message;
    ctx->source.init_source = initSource;
    ctx->source.fill_input_buffer = fillInputBuffer;
    ctx->source.skip_input_data = skipInputData;
    ctx->source.resync_to_restart = jpeg_resync_to_restart;
    ctx->source.term_source = termSource;

    const int result = decodeGuarded(ctx);

    jpeg_destroy_decompress(&ctx->cinfo);
    std::free(ctx->row);
    if (result != JpegRunOk && ctx->planesAllocated)
        freeRasterPlanes(session->target);
    std::free(ctx);
    return result;
}

int jpegEncodeStream(CodecSession *session, int quality, char (&message)[kJpegMessageSize])
{
    auto *ctx = newContext<WriteContext>(session, message, "encoding");
    if (!ctx)
        return JpegRunFailed;
    ctx->quality = quality;
    ctx->destination.init_destination = initDestination;
    ctx->destination.empty_output_buffer = emptyOutputBuffer;
    ctx->destination.term_destination = termDestination;

    const int result = encodeGuarded(ctx);

    jpeg_destroy_compress(&ctx->cinfo);
    std::free(ctx->row);
    std::free(ctx);
    return result;
}
