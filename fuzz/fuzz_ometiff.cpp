// OME-TIFF and OME-BigTIFF: the OME description's sizes and dimension
// order against the directories the file really has.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("OME-TIFF", data, size);
}
