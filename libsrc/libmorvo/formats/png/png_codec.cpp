/*
 * Reads and writes single-page PNG files through a PngLibrary kept in PngCodecPrivate. Opening for
 * reading parses the signature and the chunks before the image data into a PngHeader, and
 * headerInfo turns that header into a RasterInfo. readPage checks that the image size is
 * plausible, allocates the target planes and lets the library read the rows, starting over from
 * the top if a page was already read. Opening for writing prepares the library, and writePage
 * picks a colour type and palette size, checks the bit depth, collects text chunks from the
 * session's tags and writes once. readMetadata stores each text as "[Key: k]\n" plus its text,
 * which textChunks unpacks again on writing.
 */
#include "png_codec.h"

#include "codec_support.h"
#include "formats/codec_private.h"
#include "dmetadatamap.h"
#include "dstring.h"
#include "png_library.h"

#include <cstring>
#include <vector>

namespace {

// Following the field order of CodecFormatEntry: it can read, write, read and write metadata, but
// not write multiple pages. Its limits are at most one page, 1 to 4 samples, 1 to 16 bits, and a
// colour table is allowed.
const CodecFormatEntry kPngFormats[] = {
    {"PNG", "Portable Network Graphics", "png", 1, 1, 1, 1, 0, {0, 0, 1, 1, 4, 1, 16, 0}},
};

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// libpng keeps keywords to 79 bytes.
constexpr size_t kMaxKeywordLength = 79;
// Texts at least this long are stored compressed (zTXt).
constexpr size_t kCompressedTextLength = 40;
// Deflate expands at most about 1032 times; more image bytes than that
// cannot come from the file.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The values are the colour-type codes of the PNG header.
enum PngColourType : int { PngGrey = 0, PngRgb = 2, PngPalette = 3, PngGreyAlpha = 4, PngRgba = 6 };

// pageRead makes a later readPage reopen the stream. pageWritten allows only one writePage per
// open.
struct PngCodecPrivate {
    RasterInfo info;
    PngHeader header;
    PngLibrary lib;
    bool pageRead = false;
    bool pageWritten = false;
};

PngCodecPrivate *privateOf(CodecSession *session)
{
    return session ? static_cast<PngCodecPrivate *>(session->codecData) : nullptr;
}

// Closes the library before deleting the private data that holds it.
void freePrivate(CodecSession *session)
{
    PngCodecPrivate *priv = privateOf(session);
    if (!priv)
        return;
    pngLibraryClose(&priv->lib);
    codecDeletePrivate<PngCodecPrivate>(session);
}

int pngValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < sizeof kPngSignature)
        return -1;
    return std::memcmp(magic, kPngSignature, sizeof kPngSignature) == 0 ? 0 : -1;
}

// The texts readMetadata put into a reading session's list are the codec's;
// a writing session's list is the caller's.
void freeReadTexts(CodecSession *session)
{
    // A writing session's tags belong to the caller, so they are left alone.
    if (session->ioMode == CodecModeWrite)
        return;
    CodecTagList &tags = session->tags;
    for (uint32_t i = 0; tags.items && i < tags.count; ++i)
        if (tags.items[i].group == TagGroupPngText)
            freeTagItem(&tags.items[i]);
    freeTagList(&tags);
}

void pngClose(CodecSession *session)
{
    if (!session)
        return;
    // Texts are freed before the private data, and the stream is closed last.
    freeReadTexts(session);
    freePrivate(session);
    if (session->stream)
        codecClose(session);
}

// The page description of the header just read.
RasterInfo headerInfo(const PngHeader &header)
{
    RasterInfo info = initRasterInfo();
    info.pages = 1;
    info.width = header.width;
    info.height = header.height;
    // A 2-bit header depth is reported as 8; other depths pass through unchanged.
    info.depth = header.bitDepth == 2 ? 8 : unsigned(header.bitDepth);
    info.pixelType = RasterPixelUnsigned;
    struct Layout {
        int colourType;
        unsigned channels;
        RasterImageMode mode;
    };
    static const Layout layouts[] = {{PngGrey, 1, RasterModeGrey},   {PngGreyAlpha, 2, RasterModeGrey},
                                     {PngPalette, 1, RasterModeIndexed}, {PngRgb, 3, RasterModeRgb},
                                     {PngRgba, 4, RasterModeRgba}};
    info.channels = 1;
    info.imageMode = RasterModeGrey;
    for (const Layout &l : layouts)
        if (l.colourType == header.colourType) {
            info.channels = l.channels;
            info.imageMode = l.mode;
        }
    // Grey, grey-alpha and palette pages start with an opaque 256-entry grey ramp; for example,
    // entry 7 is 0xFF070707.
    if (header.colourType == PngGrey || header.colourType == PngGreyAlpha || header.colourType == PngPalette) {
        info.lutCount = 256;
        for (uint32_t i = 0; i < 256; ++i)
            info.lut[i] = 0xFF000000u | i << 16 | i << 8 | i;
    }
    // A palette replaces the ramp, with alpha taken from the first alphaCount entries. For
    // example, red (255, 0, 0) with alpha 128 becomes 0x80FF0000; entries past alphaCount are
    // opaque.
    if (header.colourType == PngPalette && header.paletteCount > 0) {
        info.lutCount = unsigned(header.paletteCount);
        for (int i = 0; i < header.paletteCount; ++i) {
            const uint32_t alpha = i < header.alphaCount ? header.alpha[i] : 255;
            info.lut[i] = alpha << 24 | uint32_t(header.palette[i][0]) << 16 | uint32_t(header.palette[i][1]) << 8 |
                          header.palette[i][2];
        }
    }
    return info;
}

// Reads the signature and every chunk before the image data from the start
// of the stream.
int pngReadHeader(CodecSession *session, PngCodecPrivate *priv)
{
    if (codecSeek(session, 0, CodecSeekSet) != 0)
        return codecFail(session, "cannot seek to the start of the file");
    // On failure the library's message becomes the session error.
    if (pngLibraryOpenRead(&priv->lib, session, &priv->header) != 0)
        return codecFail(session, "%s", priv->lib.message);
    priv->info = headerInfo(priv->header);
    // A fresh header read means the next readPage can read rows without reopening.
    priv->pageRead = false;
    return 0;
}

int pngOpen(CodecSession *session, int mode)
{
    if (!session)
        return 1;
    if (mode != CodecModeRead && mode != CodecModeWrite)
        return codecFail(session, "unknown open mode %d", mode);
    // A second open starts afresh; a file this codec opened is reopened.
    freePrivate(session);
    // Only a stream this codec opened itself is closed here; a caller's stream is left as it is.
    if (session->streamIsCFile)
        codecClose(session);
    session->ioMode = mode;
    if (codecOpenStream(session, mode) != 0)
        return 1;
    auto *priv = codecNewPrivate<PngCodecPrivate>(session);
    if (!priv)
        return codecFail(session, "out of memory");
    // codecData is set before the header read so that pngClose can find and free the private data
    // on failure.
    session->codecData = priv;
    const int result = mode == CodecModeRead ? pngReadHeader(session, priv)
                                             : (pngLibraryOpenWrite(&priv->lib, session) != 0
                                                    ? codecFail(session, "%s", priv->lib.message)
                                                    : 0);
    // Any failure tears the session down completely, including the stream and its tags.
    if (result != 0)
        pngClose(session);
    return result;
}

unsigned pngPageCount(CodecSession *session)
{
    return privateOf(session) ? 1 : 0;
}

RasterInfo pngInfo(CodecSession *session, unsigned)
{
    PngCodecPrivate *priv = privateOf(session);
    // A writing session has no header to report, so it gets a blank description.
    return priv && session->ioMode == CodecModeRead ? priv->info : initRasterInfo();
}

// The image data a header announces, filter bytes included, against what
// the stream could hold compressed.
bool plausibleSize(CodecSession *session, const PngHeader &header)
{
    const uint64_t size = codecSize(session);
    // A stream of unknown size (0) is not checked.
    if (size == 0)
        return true;
    const uint64_t bits = uint64_t(header.width) * pngFileChannels(header.colourType) * uint64_t(header.bitDepth);
    // Each row counts its filter byte plus one byte of rounding. For example, 100 RGB pixels at 8
    // bits (if pngFileChannels gives 3) make 2400 bits, so 300 + 2 = 302 bytes; 100 rows give
    // 30200 bytes, which need at least 29 bytes of file.
    const uint64_t rawBytes = (bits / 8 + 2) * header.height;
    return rawBytes / kMaxDeflateRatio <= size;
}

int pngReadPage(CodecSession *session, unsigned page)
{
    if (!session)
        return 1;
    PngCodecPrivate *priv = privateOf(session);
    if (!priv || !session->stream || session->ioMode != CodecModeRead)
        return codecFail(session, "the file is not open for reading");
    if (!session->target)
        return codecFail(session, "no planes to read into");
    if (page != 0)
        return codecFail(session, "there is no page %u: a PNG file holds one page", page + 1);
    session->page = page;
    // libpng reads a stream once; a second read starts again from the top.
    if (priv->pageRead && pngReadHeader(session, priv) != 0)
        return 1;
    if (!plausibleSize(session, priv->header))
        return codecFail(session, "the header's image of %u x %u pixels cannot come from a file of %llu bytes",
                         priv->header.width, priv->header.height,
                         static_cast<unsigned long long>(codecSize(session)));
    if (allocRasterPlanesForInfo(session, &priv->info, session->target) != 0) {
        freeRasterPlanes(session->target);
        return codecFail(session, "not enough memory for %u x %u pixels", priv->info.width, priv->info.height);
    }
    // The flag is set before the rows are read, so even a failed read makes the next call start
    // over from the header.
    priv->pageRead = true;
    const int result = pngLibraryReadRows(&priv->lib, priv->header, session->target);
    if (result != 0) {
        freeRasterPlanes(session->target);
        // An aborted run returns CodecFailed without adding its own message.
        return result == kPngRunAborted ? CodecFailed : codecFail(session, "%s", priv->lib.message);
    }
    return 0;
}

// ---- text chunks -------------------------------------------------------------

const char kTagKeyPrefix[] = "[Key: ";
// readMetadata wraps each keyword in this prefix and suffix; textChunks finds them again when
// writing.
const char kTagKeySuffix[] = "]\n";

int pngReadMetadata(CodecSession *session, unsigned, int group, int id, int type)
{
    if (!session || (group != TagGroupPngText && group != -1))
        return 1;
    PngCodecPrivate *priv = privateOf(session);
    if (!priv || session->ioMode != CodecModeRead || !priv->lib.png)
        return 1;
    // Only text (type 2) or any type (-1) is served; any other type returns 0 without adding tags.
    if (type != -1 && type != 2)
        return 0;
    const unsigned count = pngLibraryTextCount(&priv->lib);
    for (unsigned i = 0; i < count; ++i) {
        // An id other than -1 selects a single text by its index in the library's list.
        if (id != -1 && unsigned(id) != i)
            continue;
        const PngTextView t = pngLibraryText(&priv->lib, i);
        const std::string text = kTagKeyPrefix + std::string(t.keyword) + kTagKeySuffix + std::string(t.text, t.length);
        auto *data = static_cast<char *>(codecGlobalAlloc(text.size() + 1));
        if (!data)
            return 1;
        std::memcpy(data, text.c_str(), text.size() + 1);
        // A text this codec put in the list before is replaced, not leaked.
        const int old = tagListIndexOf(&session->tags, TagGroupPngText, int(i));
        if (old >= 0) {
            codecGlobalFree(session->tags.items[old].data);
            session->tags.items[old].data = nullptr;
        }
        // Stored with a count that excludes the terminator; on failure the new copy is freed.
        if (tagListSet(&session->tags, TagGroupPngText, int(i), 2, uint32_t(text.size()), data) != 0) {
            codecGlobalFree(data);
            return 1;
        }
    }
    return 0;
}

std::string pngMetadataText(CodecSession *session)
{
    PngCodecPrivate *priv = privateOf(session);
    if (!priv || session->ioMode != CodecModeRead)
        return {};
    // Each text becomes a "[ Key: k ]" line, the text and a blank line.
    std::string text;
    const unsigned count = pngLibraryTextCount(&priv->lib);
    for (unsigned i = 0; i < count; ++i) {
        const PngTextView t = pngLibraryText(&priv->lib, i);
        text += "[ Key: ";
        text += t.keyword;
        text += " ]\n";
        text.append(t.text, t.length);
        text += "\n\n";
    }
    return text;
}

struct TextChunk {
    std::string keyword;
    std::string text;
};

void addChunk(std::vector<TextChunk> &chunks, const std::string &key, const std::string &text)
{
    // Keys that leave no printable keyword produce no chunk.
    std::string keyword = pngKeyword(key);
    if (!keyword.empty())
        chunks.push_back({std::move(keyword), text});
}

// One chunk per text item; the library's metadata map gives one chunk per
// tag and its metadata text one "Description" chunk. Texts read from a PNG
// ("[Key: k]\n" and the text) go back under their own keyword.
std::vector<TextChunk> textChunks(const CodecTagList &tags)
{
    std::vector<TextChunk> chunks;
    // A session without tags writes no text chunks.
    if (!tags.items)
        return chunks;
    for (uint32_t i = 0; i < tags.count; ++i) {
        const CodecTagItem &item = tags.items[i];
        if (!item.data)
            continue;
        // Library items carry a DMetadataMap (id 0) or a std::string (id 1), not bytes; other ids
        // give nothing.
        if (item.group == TagGroupLibrary) {
            if (item.id == 0) {
                for (const auto &[key, value] : *static_cast<const DMetadataMap *>(item.data))
                    addChunk(chunks, key, value);
            } else if (item.id == 1) {
                addChunk(chunks, "Description", *static_cast<const std::string *>(item.data));
            }
            continue;
        }
        // Only text items (type 2) become chunks.
        if (item.type != 2)
            continue;
        const auto *bytes = static_cast<const char *>(item.data);
        // strnlen bounds the text by the item's count, in case it has no terminator.
        std::string text(bytes, strnlen(bytes, item.count));
        // Items not read from a PNG are keyed by group and id, such as "Tag 3.7".
        std::string key = DString::fromFormat("Tag %d.%d", item.group, item.id);
        const size_t end = text.find(kTagKeySuffix);
        // For example, "[Key: Title]\nHello" has its suffix at index 11, so the keyword is
        // substr(6, 5) = "Title" and erasing 13 bytes leaves "Hello".
        if (item.group == TagGroupPngText && text.starts_with(kTagKeyPrefix) && end != std::string::npos) {
            key = text.substr(sizeof kTagKeyPrefix - 1, end - (sizeof kTagKeyPrefix - 1));
            text.erase(0, end + sizeof kTagKeySuffix - 1);
        }
        addChunk(chunks, key, text);
    }
    return chunks;
}

// The bit depths PNG allows for a colour type.
bool depthFits(int colourType, unsigned depth)
{
    // Grey-alpha, RGB and RGBA fall to the default case.
    switch (colourType) {
    case PngGrey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngPalette:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return depth == 8 || depth == 16;
    }
}

int pngWritePage(CodecSession *session)
{
    if (!session)
        return 1;
    PngCodecPrivate *priv = privateOf(session);
    if (!priv || !session->stream || session->ioMode != CodecModeWrite || !priv->lib.png)
        return codecFail(session, "the file is not open for writing");
    if (priv->pageWritten)
        return codecFail(session, "a PNG file holds one page");
    // The page description comes from the planes themselves, not from any header.
    const RasterPlanes *planes = session->target;
    if (!planes)
        return codecFail(session, "no page to write");
    const RasterInfo &info = planes->info;
    if (info.channels < 1 || info.channels > 4)
        return codecFail(session, "a page with %u channels cannot be written as PNG", info.channels);
    for (unsigned c = 0; c < info.channels; ++c)
        if (!planes->planes[c])
            return codecFail(session, "channel %u of the page has no samples", c);

    if (info.width == 0 || info.height == 0)
        return codecFail(session, "an empty page cannot be written as PNG");

    PngWriteRequest request;
    request.planes = planes;
    if (info.imageMode == RasterModeIndexed) {
        request.colourType = PngPalette;
        // PLTE may not hold more entries than the depth can index.
        unsigned entries = std::min(info.lutCount, kMaxLutEntries);
        // Below 8 bits the palette is capped at 2^depth entries; for example, at most 16 at depth
        // 4.
        if (info.depth < 8)
            entries = std::min(entries, 1u << info.depth);
        request.paletteCount = int(entries);
    } else {
        // The index is the channel count, which was checked to be 1 to 4 above, so index 0 is
        // never used. Two channels map to grey rather than grey-alpha.
        static const int byChannels[] = {PngGrey, PngGrey, PngRgb, PngRgb, PngRgba};
        request.colourType = byChannels[info.channels];
    }
    if (!depthFits(request.colourType, info.depth))
        return codecFail(session, "%s page of %u-bit samples cannot be written as PNG",
                         request.colourType == PngPalette ? "an indexed"
                         : request.colourType == PngGrey  ? "a grey"
                                                          : "a colour",
                         info.depth);
    // texts points into chunks, so chunks must stay alive until pngLibraryWrite returns.
    const std::vector<TextChunk> chunks = textChunks(session->tags);
    std::vector<PngTextOut> texts;
    for (const TextChunk &c : chunks)
        texts.push_back({c.keyword.c_str(), c.text.c_str(), c.text.size(), c.text.size() >= kCompressedTextLength});
    request.texts = texts.data();
    request.textCount = int(texts.size());

    // The flag is set before writing, so even a failed write cannot be repeated in this session.
    priv->pageWritten = true;
    if (pngLibraryWrite(&priv->lib, request) != 0)
        return codecFail(session, "%s", priv->lib.message);
    return 0;
}

const CodecDescriptor kPngDescriptor{
    .version = "1.0.0",
    .name = "KELVO PNG CODEC",
    .description = "PNG CODEC",
    .magicSize = 8,
    .formats = {1, 1, kPngFormats},
    .validate = pngValidate,
    .open = pngOpen,
    .close = pngClose,
    .pageCount = pngPageCount,
    .info = pngInfo,
    .readPage = pngReadPage,
    .writePage = pngWritePage,
    .readMetadata = pngReadMetadata,
    .metadataText = pngMetadataText,
};

} // namespace

// For example, "  my  key\t" gives "my key": leading blanks are dropped, runs become one blank,
// and a trailing blank is never added.
std::string pngKeyword(const std::string &key)
{
    std::string keyword;
    bool blank = false;
    for (unsigned char ch : key) {
        // Space (32), 127 to 160 and control characters count as non-printable and only mark a
        // blank.
        const bool printable = (ch > 32 && ch <= 126) || ch >= 161;
        if (!printable) {
            blank = !keyword.empty();
            continue;
        }
        if (blank) {
            // A blank is added only when a character can follow it within 79 bytes, so the keyword
            // never ends in a blank.
            if (keyword.size() + 1 >= kMaxKeywordLength)
                break;
            keyword += ' ';
            blank = false;
        }
        // The keyword stops at 79 bytes; the rest of the key is dropped.
        if (keyword.size() >= kMaxKeywordLength)
            break;
        keyword += static_cast<char>(ch);
    }
    return keyword;
}

// Returns a static descriptor that lives as long as the program.
const CodecDescriptor *pngGetCodecDescriptor()
{
    return &kPngDescriptor;
}
