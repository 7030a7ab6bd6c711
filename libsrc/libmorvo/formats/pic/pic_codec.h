// BioRad PIC files of confocal microscopes: a 76-byte header, images of 8 or
// 16 bits one after another, then 96-byte text notes. Two or three images
// read as one RGB page, four or more as a Z stack of grey pages. Read only.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *bioradGetCodecDescriptor();
