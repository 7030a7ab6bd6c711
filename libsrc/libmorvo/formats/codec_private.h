// A codec's private block as a C++ object in memory from the session's
// allocator, so blocks holding a RasterInfo (with its owned strings) are
// built and destroyed properly whichever allocator the caller chose.
#pragma once

#include "codec_support.h"

#include <new>

template <typename T>
T *codecNewPrivate(CodecSession *session)
{
    void *block = codecAlloc(session, sizeof(T));
    return block ? new (block) T() : nullptr;
}

// Destroys the session's private block of type T, if any, and clears codecData.
template <typename T>
void codecDeletePrivate(CodecSession *session)
{
    if (!session || !session->codecData)
        return;
    auto *p = static_cast<T *>(session->codecData);
    p->~T();
    codecFree(session, p);
    session->codecData = nullptr;
}

// 0 for a page a writer can take: pixels, 1 to kMaxRasterChannels channels
// of 1 to 64 bits, a plane for each; otherwise 1, with the reason given to
// the session's error procedure.
inline int codecCheckWritablePage(CodecSession *session, const RasterPlanes *planes)
{
    const RasterInfo &info = planes->info;
    if (info.width == 0 || info.height == 0 || info.channels == 0 || info.channels > kMaxRasterChannels ||
        info.depth == 0 || info.depth > 64)
        return codecFail(session, "a page of %u x %u pixels, %u samples of %u bits cannot be written", info.width,
                         info.height, info.channels, info.depth);
    for (unsigned c = 0; c < info.channels; ++c)
        if (!planes->planes[c])
            return codecFail(session, "channel %u of the page has no plane", c);
    return 0;
}
