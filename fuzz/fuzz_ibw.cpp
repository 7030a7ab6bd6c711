// Igor binary waves of version 5: every numeric type, both byte orders, notes.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("IBW", data, size);
}
