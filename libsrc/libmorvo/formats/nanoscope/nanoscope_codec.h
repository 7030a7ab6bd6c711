// NanoScope II/III scanning-probe files: a text header of backslash lines in
// sections, then 16-bit signed images stored bottom row first. Every valid
// "image list" section is one page of 16-bit grey samples. Read only.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *nanoscopeGetCodecDescriptor();
