// Video through FFmpeg's demuxers and decoders, read from a scratch file.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = "AVI";
    input.data = data;
    input.size = size;
    input.throughFile = true;
    fuzzRead(input);
    return 0;
}
