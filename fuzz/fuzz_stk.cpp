// MetaMorph STK through the TIFF codec: the UIC tags, the plane count and the plane reader.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("STK", data, size);
}
