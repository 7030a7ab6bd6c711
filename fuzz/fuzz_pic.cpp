// BioRad PIC: one image, RGB from two or three, Z stacks, notes.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReadFormat("BIORAD-PIC", data, size);
}
