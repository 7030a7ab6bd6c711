// PNG codec: single pages of 1 to 4 channels at 1 to 16 bits, palettes and
// text chunks.
#pragma once

#include "codec_interface.h"

#include <string>

const CodecDescriptor *pngGetCodecDescriptor();

// A tag key shaped into a PNG keyword: 1 to 79 Latin-1 characters, no
// leading, trailing or doubled blanks, control characters turned into
// blanks. Empty when nothing printable is left (the text is then skipped).
std::string pngKeyword(const std::string &key);
