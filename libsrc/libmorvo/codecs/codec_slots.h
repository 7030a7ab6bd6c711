// Calls into a codec's descriptor that answer for its empty slots, so a
// codec fills only what it supports. An empty slot means "not supported":
// `validate` declines the bytes, `acquire` gives the initCodecSession
// defaults, `release` is the codec's `close` (or, without one, codecClose),
// and the other slots fail with their reason or answer "nothing".
#pragma once

#include "codec_interface.h"

#include <string>

int codecSlotValidate(const CodecDescriptor *d, const uint8_t *magic, unsigned count);
CodecSession *codecSlotAcquire(const CodecDescriptor *d, CodecSession *session);
void codecSlotRelease(const CodecDescriptor *d, CodecSession *session);
int codecSlotOpen(const CodecDescriptor *d, CodecSession *session, int mode);
void codecSlotClose(const CodecDescriptor *d, CodecSession *session);
unsigned codecSlotPageCount(const CodecDescriptor *d, CodecSession *session);
RasterInfo codecSlotInfo(const CodecDescriptor *d, CodecSession *session, unsigned page);
int codecSlotReadPage(const CodecDescriptor *d, CodecSession *session, unsigned page);
int codecSlotWritePage(const CodecDescriptor *d, CodecSession *session);
int codecSlotReadMetadata(const CodecDescriptor *d, CodecSession *session, unsigned page, int group, int id,
                          int type);
int codecSlotAddMetadata(const CodecDescriptor *d, CodecSession *session);
std::string codecSlotMetadataText(const CodecDescriptor *d, CodecSession *session);
int codecSlotAppendMetadata(const CodecDescriptor *d, CodecSession *session, DMetadataMap *map);
