// OME-XML: images written as OME documents with their planes embedded as
// Base64 text. Write only; no file is recognised as OME-XML.
#pragma once

#include "codec_interface.h"

#include <string>

const CodecDescriptor *omeGetCodecDescriptor();

// Standard Base64 (RFC 4648) with padding and no line breaks.
std::string omeBase64(const uint8_t *bytes, uint64_t count);
