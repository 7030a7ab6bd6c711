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
