// Olympus OIB: the compound-document storage (header, FAT, DIFAT, mini
// stream, directory tree), the UTF-16 INI texts and the plane TIFFs inside.
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input;
    input.format = "OIB";
    input.data = data;
    input.size = size;
    input.pastPagesReadLast = true;
    fuzzRead(input);
    return 0;
}
