// Bare pixel files: each page is its channels' planes one after another,
// optionally after a header of known size that is skipped. Nothing in such
// a file says what it holds, so the codec recognises no file; the caller
// names the format and supplies the layout in the target planes.
#pragma once

#include "codec_interface.h"

#include <cstdint>

const CodecDescriptor *rawGetCodecDescriptor();

// Sets where page 0 starts and the byte order of 16 and 32-bit samples for
// a session opened for reading. 0 on success, 1 when the session is not an
// open RAW session.
int rawSetReadLayout(CodecSession *session, int64_t headerOffset, bool bigEndian);

// Writes rasterInfoText of the session's target to fileName + ".info".
// False without an open session and target, or when the file cannot be
// written.
bool rawWriteInfoFile(CodecSession *session);
