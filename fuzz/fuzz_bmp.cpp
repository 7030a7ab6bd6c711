// Windows bitmaps: core, info and V4/V5 headers, RLE and bit fields.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("BMP", data, size);
}
