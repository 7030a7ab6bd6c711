#include "driver.h"

#include "codec_support.h"
#include "dcodecregistry.h"
#include "dtaggedcodecregistry.h"
#include "memoryfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kFileName = "fuzz.dat";

// Reads the first and last byte of memory, so that ASan sees a block
// shorter than the page claims.
uint8_t touch(const void *block, uint64_t bytes)
{
    const auto *b = static_cast<const volatile uint8_t *>(block);
    return bytes ? static_cast<uint8_t>(b[0] ^ b[bytes - 1]) : 0;
}

volatile uint8_t g_sink;

// What a successful read promises: a described page with every plane.
void checkPlanes(const RasterPlanes &planes)
{
    const RasterInfo &info = planes.info;
    fuzzRequire(info.width > 0 && info.height > 0, "a page read without pixels");
    fuzzRequire(info.channels > 0 && info.channels <= kMaxRasterChannels, "a page read with no channels or too many");
    fuzzRequire(info.depth > 0 && info.depth <= 64, "a page read with an impossible depth");
    fuzzRequire(info.lutCount <= kMaxLutEntries, "a page read with an oversized colour table");
    const uint64_t bytes = rasterPlaneBytes(info);
    for (unsigned c = 0; c < info.channels; ++c) {
        fuzzRequire(planes.planes[c] != nullptr, "a page read with a channel without a plane");
        g_sink = touch(planes.planes[c], bytes);
    }
}

// Bytes of one value of a TIFF field type, as the raw tags use them.
uint64_t valueBytes(int type)
{
    static const uint8_t sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    return type >= 0 && type < int(sizeof sizes) ? sizes[type] : 1;
}

void touchTags(const CodecTagList *tags)
{
    if (!tags || !tags->items)
        return;
    for (uint32_t i = 0; i < tags->count; ++i) {
        const CodecTagItem &item = tags->items[i];
        if (item.data && item.count && item.group != TagGroupLibrary)
            g_sink = touch(item.data, uint64_t(item.count) * valueBytes(item.type));
    }
}

// Planes as a read starts with them: empty, or laid out by the caller.
void preparePlanes(RasterPlanes &planes, const FuzzInput &input)
{
    freeRasterPlanes(&planes);
    initRasterPlanes(&planes);
    if (!input.layout)
        return;
    const RasterInfo &l = *input.layout;
    if (allocRasterPlanes(&planes, l.width, l.height, l.channels, l.depth) == 0)
        planes.info = l;
}

void readTags(DTaggedCodecRegistry &registry, unsigned page)
{
    registry.refreshTags(page);
    touchTags(registry.rawTags());
    for (const auto &[key, value] : registry.tags())
        g_sink = static_cast<uint8_t>(key.size() + value.size());
    g_sink = static_cast<uint8_t>((registry.pixelSizeX() > 0) + (registry.pixelSizeY() > 0) +
                                  registry.dateTime().size() + registry.channelNames().size() +
                                  registry.displayChannels().size());
    // One group and one item, as a caller asking for a single tag does.
    touchTags(registry.sessionReadMetadata(page, TagGroupTiff, 270, -1));
    g_sink = static_cast<uint8_t>(registry.sessionMetadataText().size());
}

// The input's bytes in a scratch file of this process, removed at exit.
struct ScratchFile {
    std::string name;
    ScratchFile()
    {
        const char *dir = std::getenv("TMPDIR");
        name = std::string(dir && *dir ? dir : "/tmp") + "/morvo-fuzz-XXXXXX";
        const int fd = mkstemp(name.data());
        fuzzRequire(fd >= 0, "no scratch file");
        close(fd);
    }
    ~ScratchFile() { unlink(name.c_str()); }
};

} // namespace

std::string fuzzScratchFile(const FuzzInput &input)
{
    static const ScratchFile scratch;
    FILE *f = std::fopen(scratch.name.c_str(), "wb");
    fuzzRequire(f != nullptr, "cannot write the scratch file");
    fuzzRequire(std::fwrite(input.data, 1, input.size, f) == input.size, "cannot write the scratch file");
    std::fclose(f);
    return scratch.name;
}

void fuzzRead(const FuzzInput &input)
{
    // An empty memory file would own its storage and grow on a seek.
    if (input.size == 0)
        return;
    DTaggedCodecRegistry registry;
    // FUZZ_VERBOSE=1 shows the readers' errors, for looking at one input.
    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    registry.error = [](int, const char *text) {
        fuzzRequire(text && *text, "an error without a text");
        if (verbose)
            std::fprintf(stderr, "error: %s\n", text);
        return 0;
    };
    registry.progress = [](uint64_t, uint64_t, const char *) {};
    RasterPlanes planes;

    const std::string path = input.throughFile ? fuzzScratchFile(input) : std::string();
    // The one-shot load detects the format itself.
    if ((input.throughFile ? registry.loadImage(path, &planes)
                           : registry.loadImageFromMemory(input.data, input.size, &planes)) == 0)
        checkPlanes(planes);
    freeRasterPlanes(&planes);

    MemoryFile file;
    memoryFileInit(&file, static_cast<int64_t>(input.size), const_cast<uint8_t *>(input.data));
    const CodecClientStream client = memoryFileClient(&file);
    const int started = input.throughFile ? registry.sessionStartRead(path, input.format)
                        : input.layout
                            ? registry.sessionStartReadRaw(client, kFileName, input.rawHeaderOffset, input.rawBigEndian)
                            : registry.sessionStartRead(client, kFileName, input.format);
    if (started != 0) {
        memoryFileFree(&file);
        return;
    }
    g_sink = static_cast<uint8_t>(registry.sessionFormatName().size());

    const unsigned pages = registry.sessionPageCount();
    for (unsigned page = 0; page < std::min(pages, kFuzzMaxPages); ++page) {
        preparePlanes(planes, input);
        if (registry.readPage(&planes, page) == 0)
            checkPlanes(planes);
        freeRasterPlanes(&planes);
        readTags(registry, page);
    }
    // A page past the count as it stands after the reads (a video's
    // follows the frames that decode) is refused; a caller-laid-out file
    // cannot know its page count, so there it only must not go wrong.
    preparePlanes(planes, input);
    const unsigned count = registry.sessionPageCount();
    const int past = registry.readPage(&planes, count);
    fuzzRequire(past != 0 || input.layout || (input.pastPagesReadLast && count > 0),
            "a page past the page count was read");
    if (past == 0)
        checkPlanes(planes);
    freeRasterPlanes(&planes);

    // The whole page shrunk to a box, then a region of it.
    preparePlanes(planes, input);
    if (registry.sessionPreview(&planes, 64, 48) == 0)
        checkPlanes(planes);
    preparePlanes(planes, input);
    if (registry.sessionPreview(&planes, 3, 2, 17, 11, 8, 6) == 0)
        checkPlanes(planes);
    freeRasterPlanes(&planes);

    registry.sessionClose();
    memoryFileFree(&file);
}

int fuzzReadFormat(const char *format, const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = format;
    input.data = data;
    input.size = size;
    fuzzRead(input);
    return 0;
}
