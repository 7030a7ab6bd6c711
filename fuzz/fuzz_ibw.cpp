// Igor binary waves of version 5: every numeric type, both byte orders, notes.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = "IBW";
    input.data = data;
    input.size = size;
    input.pastPagesReadLast = true;
    fuzzRead(input);
    return 0;
}
