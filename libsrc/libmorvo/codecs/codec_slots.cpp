/*
 * Routes each call to the matching procedure of a codec's descriptor, and gives a fixed answer
 * when that procedure is empty or there is no descriptor, so callers never test slots themselves.
 * Open, page reading and page writing report the missing support through codecFail, naming the
 * codec. Validation declines the file. Acquire falls back to initCodecSession, release to the
 * close slot, and close to codecClose. Page count gives 0, info gives initRasterInfo, and the
 * metadata slots give CodecFailed or an empty text.
 */
#include "codec_slots.h"

#include "codec_support.h"

namespace {

int unsupported(const CodecDescriptor *d, CodecSession *s, const char *what)
{
    // Falls back to the word "codec" when the descriptor or its name is null, so a message is
    // built even with no descriptor.
    return codecFail(s, "%s: %s is not supported", d && d->name ? d->name : "codec", what);
}

} // namespace

int codecSlotValidate(const CodecDescriptor *d, const uint8_t *magic, unsigned count)
{
    return d && d->validate ? d->validate(magic, count) : CodecDeclined;
}

CodecSession *codecSlotAcquire(const CodecDescriptor *d, CodecSession *session)
{
    return d && d->acquire ? d->acquire(session) : initCodecSession(session);
}

void codecSlotRelease(const CodecDescriptor *d, CodecSession *session)
{
    // A codec without its own release is closed through the close slot, which in turn uses
    // codecClose when close is empty as well.
    if (d && d->release)
        d->release(session);
    else
        codecSlotClose(d, session);
}

int codecSlotOpen(const CodecDescriptor *d, CodecSession *session, int mode)
{
    if (d && d->open)
        return d->open(session, mode);
    // The missing direction comes from the mode: CodecModeWrite gives "writing", and any other
    // mode gives "reading".
    return unsupported(d, session, mode == CodecModeWrite ? "writing" : "reading");
}

void codecSlotClose(const CodecDescriptor *d, CodecSession *session)
{
    if (d && d->close)
        d->close(session);
    else
        codecClose(session);
}

unsigned codecSlotPageCount(const CodecDescriptor *d, CodecSession *session)
{
    return d && d->pageCount ? d->pageCount(session) : 0;
}

RasterInfo codecSlotInfo(const CodecDescriptor *d, CodecSession *session, unsigned page)
{
    return d && d->info ? d->info(session, page) : initRasterInfo();
}

int codecSlotReadPage(const CodecDescriptor *d, CodecSession *session, unsigned page)
{
    return d && d->readPage ? d->readPage(session, page) : unsupported(d, session, "reading pages");
}

int codecSlotWritePage(const CodecDescriptor *d, CodecSession *session)
{
    return d && d->writePage ? d->writePage(session) : unsupported(d, session, "writing pages");
}

int codecSlotReadMetadata(const CodecDescriptor *d, CodecSession *session, unsigned page, int group, int id,
                          int type)
{
    // Empty metadata slots return CodecFailed without calling codecFail, so unlike the page slots
    // they send nothing to the error callback.
    return d && d->readMetadata ? d->readMetadata(session, page, group, id, type) : CodecFailed;
}

int codecSlotAddMetadata(const CodecDescriptor *d, CodecSession *session)
{
    return d && d->addMetadata ? d->addMetadata(session) : CodecFailed;
}

std::string codecSlotMetadataText(const CodecDescriptor *d, CodecSession *session)
{
    return d && d->metadataText ? d->metadataText(session) : std::string();
}

int codecSlotAppendMetadata(const CodecDescriptor *d, CodecSession *session, DMetadataMap *map)
{
    return d && d->appendMetadata ? d->appendMetadata(session, map) : CodecFailed;
}
