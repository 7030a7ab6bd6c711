// PSIA through the TIFF codec: its header and the scan data read in place of the TIFF image.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("PSIA", data, size);
}
