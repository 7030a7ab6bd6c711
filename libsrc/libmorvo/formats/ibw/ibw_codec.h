// Igor Pro binary wave files of version 5, in either byte order: the wave's
// first dimension is the image width, the second its height, the rest its
// pages. Numeric waves are scaled from their value range to 8-bit grey.
// Read only.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *ibwGetCodecDescriptor();
