// JPEG through libjpeg, baseline and progressive.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("JPEG", data, size);
}
