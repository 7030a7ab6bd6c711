// The video codec: a video is a multi-page image whose pages are its frames,
// each an 8-bit RGB page. Registered after every still-image codec; its
// `validate` answers -1 for anything that is not a video.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *ffmpegGetCodecDescriptor();
