// The JPEG codec's side that talks to libjpeg: source and destination
// managers over the session's stream routines, and the guarded decode and
// encode runs. Everything here is plain data, because libjpeg leaves its
// errors by longjmp; the codec's entry points turn the results into reports.
#pragma once

#include "codec_interface.h"

#include <cstddef>
#include <cstdint>

// Room for one libjpeg message or one of our own.
constexpr size_t kJpegMessageSize = 256;

enum JpegRunResult : int {
    JpegRunOk = 0,
    JpegRunFailed = 1,  // message holds the reason
    JpegRunAborted = 2, // the abort test asked to stop; already reported
};

// Decodes the session's stream from its current position into the
// session's target: 1 grey, 3 RGB or 4 CMYK planes of 8 bits. streamSize
// is the stream's length (0 when unknown), used to refuse headers whose
// image could not come from so few bytes. On failure the planes this run
// allocated are released again and `message` says why.
//
// A box of boxWidth x boxHeight (both non-zero) asks for a smaller page:
// libjpeg decodes at 1/2, 1/4 or 1/8 of the size, the least reduction whose
// page fits the box (1/8 when none does; the caller shrinks further), which
// spares most of the inverse transform and colour conversion. `full`, when
// given, receives the size and colour components of the page decoded whole.
struct JpegPageSize {
    unsigned width = 0, height = 0, components = 0;
};
int jpegDecodeStream(CodecSession *session, uint64_t streamSize, char (&message)[kJpegMessageSize],
                     unsigned boxWidth = 0, unsigned boxHeight = 0, JpegPageSize *full = nullptr);

// Encodes the session's target (depths 1, 2, 4, 8 and 16; checked by the
// caller) as a baseline JPEG at the given quality (1 to 100).
int jpegEncodeStream(CodecSession *session, int quality, char (&message)[kJpegMessageSize]);
