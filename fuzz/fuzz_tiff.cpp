// TIFF and BigTIFF through libtiff and the codec's own directory reader; the
// codec tells the two apart (and the microscopy sub-formats) itself.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("TIFF", data, size);
}
