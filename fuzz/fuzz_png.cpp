// PNG through libpng, with its text chunks.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("PNG", data, size);
}
