// Fluoview through the TIFF codec: the MMHEADER record, the channel directories, dyes and colour tables.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("FLUOVIEW", data, size);
}
