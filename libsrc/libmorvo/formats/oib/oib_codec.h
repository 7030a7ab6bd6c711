// Olympus FluoView "Olympus Image Binary" files: a compound document that
// holds UTF-16 INI texts (the file's map of streams, the acquisition
// parameters, one colour table per channel) and one small TIFF per plane.
// A page is all channels of one z and t position. Read only.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *oibGetCodecDescriptor();
