// Zeiss LSM through the TIFF codec: the information record, the scan-information walk and the pages between thumbnails.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("LSM", data, size);
}
