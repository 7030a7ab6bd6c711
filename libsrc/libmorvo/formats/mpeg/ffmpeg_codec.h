// The video codec's descriptor. Video input and output are not built yet:
// the descriptor lists the video formats, recognises no file and refuses to
// open, so the still-image codecs registered before it keep their order.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *ffmpegGetCodecDescriptor();
