// Video through FFmpeg's demuxers and decoders, read from a scratch file.
// Besides the driver's road, what a video promises its reader: a page is
// the same picture read in order or straight after a later page (the
// reader then decodes from the start again), the page count grows only as
// the last page it names is read and the decoder gives a frame after it,
// and a page past the count as it stands is refused.
#include "driver.h"

#include "codec_support.h"
#include "dtaggedcodecregistry.h"

#include <algorithm>
#include <vector>

namespace {

uint64_t digest(const RasterPlanes &planes)
{
    uint64_t h = 1469598103934665603ull;
    const uint64_t bytes = rasterPlaneBytes(planes.info);
    for (unsigned c = 0; c < planes.info.channels; ++c) {
        const auto *p = static_cast<const uint8_t *>(planes.planes[c]);
        for (uint64_t i = 0; i < bytes; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

void checkPagesAgree(const std::string &path)
{
    DTaggedCodecRegistry registry;
    registry.error = [](int, const char *text) {
        fuzzRequire(text && *text, "an error without a text");
        return 0;
    };
    if (registry.sessionStartRead(path, "AVI") != 0)
        return;
    const unsigned counted = registry.sessionPageCount();
    RasterPlanes planes;
    initRasterPlanes(&planes);
    // In order, as far as pages read.
    std::vector<uint64_t> inOrder;
    while (inOrder.size() < std::min(registry.sessionPageCount(), kFuzzMaxPages) &&
           registry.readPage(&planes, unsigned(inOrder.size())) == 0)
        inOrder.push_back(digest(planes));
    const unsigned count = registry.sessionPageCount();
    fuzzRequire(count <= counted || inOrder.size() >= counted, "the page count grew before its last page was read");
    fuzzRequire(count <= std::max<size_t>(counted, inOrder.size() + 1), "the page count grew past the frames decoded");
    fuzzRequire(registry.readPage(&planes, count) != 0, "a page past the corrected count was read");
    // Backwards, each from a fresh start.
    const size_t n = inOrder.size();
    for (size_t page : {n - 1, n / 2, size_t(0)})
        if (page < n) {
            fuzzRequire(registry.readPage(&planes, unsigned(page)) == 0, "a page read in order fails read again");
            fuzzRequire(digest(planes) == inOrder[page], "a page read again is another picture");
        }
    freeRasterPlanes(&planes);
    registry.sessionClose();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = "AVI";
    input.data = data;
    input.size = size;
    input.throughFile = true;
    fuzzRead(input);
    if (size > 0)
        checkPagesAgree(fuzzScratchFile(input));
    return 0;
}
