// Bare pixel files. Nothing in such a file says what it holds, so the first
// eight bytes of an input play the caller: byte order, depth, sample type,
// channels, size and header offset. The rest is the file.
#include "driver.h"

namespace {

constexpr size_t kLayoutBytes = 8;
constexpr unsigned kDepths[] = {1, 4, 8, 16, 32, 64};
constexpr RasterPixelType kTypes[] = {RasterPixelUnsigned, RasterPixelSigned, RasterPixelFloat, RasterPixelUnsigned};

unsigned le16(const uint8_t *p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kLayoutBytes)
        return 0;
    RasterInfo layout;
    layout.pages = 1;
    layout.depth = kDepths[(data[0] >> 1 & 7) % 6];
    layout.pixelType = kTypes[data[0] >> 4 & 3];
    layout.channels = 1 + data[1] % 4;
    layout.imageMode = layout.channels == 1 ? RasterModeGrey : RasterModeMultiChannel;
    // Small pages keep one input fast; sizes up to 512 still cross every
    // row-length boundary of the packed depths.
    layout.width = 1 + le16(data + 2) % 512;
    layout.height = 1 + le16(data + 4) % 512;

    FuzzInput input;
    input.format = "RAW";
    input.data = data + kLayoutBytes;
    input.size = size - kLayoutBytes;
    input.layout = &layout;
    // The top bit asks for a negative offset, which must be refused.
    input.rawHeaderOffset = (data[0] & 0x80) ? -1 : int64_t(le16(data + 6));
    input.rawBigEndian = data[0] & 1;
    fuzzRead(input);
    return 0;
}
