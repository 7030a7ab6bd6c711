// morvo_resize IN OUT WIDTH HEIGHT bilinear|bicubic [none|lzw]
//
// Page 0 of IN resampled to WIDTH x HEIGHT and written to OUT as TIFF
// (uncompressed unless lzw is asked for): the command the benchmarks run as
// a whole process against `vips resize IN OUT SCALE --kernel linear|cubic
// --gap 0`, which writes uncompressed too.
#include "dimage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: morvo_resize IN OUT WIDTH HEIGHT bilinear|bicubic [none|lzw]\n");
        return 2;
    }
    const DResizeMethod method = std::strcmp(argv[5], "bilinear") == 0 ? DResizeMethod::Bilinear
                                                                      : DResizeMethod::Bicubic;
    DImage image;
    if (!image.fromFile(argv[1], 0) || image.isEmpty()) {
        std::fprintf(stderr, "%s cannot be read\n", argv[1]);
        return 1;
    }
    const DImage result = image.resample(std::atoi(argv[3]), std::atoi(argv[4]), method);
    const std::string compression = argc == 7 ? argv[6] : "none";
    if (result.isEmpty() || !result.toFile(argv[2], "TIFF", "compression " + compression)) {
        std::fprintf(stderr, "%s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
