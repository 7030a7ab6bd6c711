// NanoScope II/III: header lines in sections, 16-bit images, bottom row first.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = "NANOSCOPE";
    input.data = data;
    input.size = size;
    input.pastPagesReadLast = true;
    fuzzRead(input);
    return 0;
}
