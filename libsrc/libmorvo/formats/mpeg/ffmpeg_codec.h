// The video codec: a video is a multi-page image whose pages are its frames,
// each an 8-bit RGB page. Registered after every still-image codec; its
// `validate` answers -1 for anything that is not a video.
//
// Reading: one page for every frame FFmpeg decodes and no other, the
// stream's average frame rate as the time between pages. The count comes
// from the index of MP4, QuickTime and AVI files, which lists every frame,
// and from a pass over the packets for other containers (variable frame
// rates and B-frames need it). A damaged file reads as the `ffmpeg` command
// decodes it: a frame that does not decode is passed over. Where the count
// promised more frames than decode (a lost frame, a transport stream cut mid
// group of pictures, an index listing frames the file lacks), reading the
// first page past them fails with the reason and the count drops to the
// frames that decode; where more decode than promised (MPEG-4 with B-frames
// in a transport stream cut mid-GOP), reading the last page decodes one
// ahead and the count grows by it. No page ever shows another frame. Raw
// H.264 and HEVC streams are found by their first bytes.
//
// Writing (no command of the program uses it): frame rates of thousands per
// second too, where the container keeps such times (not Matroska, WMV or
// FLV, whose clocks count milliseconds). A video is written to a hidden file
// beside its name (`.NAME.PID-N.part`) that takes the name only once every
// page went in and the file is finished. Motion JPEG goes out as
// Motion-JPEG-A frames (QuickTime's "mjpg" header, FFmpeg's `mjpegadump`),
// which tells the library's own streams from a JPEG image; a raw Motion JPEG
// stream from elsewhere, plain JPEG images, opens as its first frame.
#pragma once

#include "codec_interface.h"

const CodecDescriptor *ffmpegGetCodecDescriptor();
