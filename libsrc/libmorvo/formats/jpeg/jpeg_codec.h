// JPEG (JFIF) codec: single 8-bit grey, RGB or CMYK pages in, grey or RGB
// pages out.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *jpegGetCodecDescriptor();

// Quality used when the session's quality is 0 (nothing chosen): libjpeg's own default.
constexpr int kJpegDefaultQuality = 75;
