// Windows bitmap files: one page, read and written through the codec
// interface. Reads 1, 4 and 8-bit palette files (plain, RLE8 and RLE4),
// 16 and 32-bit files with or without bit-field masks, and 24-bit files,
// bottom-up or top-down, with core, info, V4 and V5 headers. Writes 1, 4
// and 8-bit palette files and 24 and 32-bit files.
#pragma once

#include "codec_interface.h"

#include <cstdint>

const CodecDescriptor *bmpGetCodecDescriptor();

// 0xFF000000 + red << 16 + green << 8 + blue, each component cut to 8 bits.
uint32_t makeOpaqueArgb(unsigned red, unsigned green, unsigned blue);
