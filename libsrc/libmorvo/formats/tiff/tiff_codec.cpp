// The TIFF family codec's descriptor and its session procedures.
#include "tiff_private.h"

#include "formats/codec_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr CodecFormatLimits kNoLimits{};

const CodecFormatEntry kFormats[] = {
    {"TIFF", "Tagged Image File Format", "tif|tiff|fax|geotiff", 1, 1, 1, 1, 1, kNoLimits},
    {"STK", "Metamorph Stack File Format", "stk", 1, 0, 1, 0, 0, kNoLimits},
    {"PSIA", "AFM PSIA TIFF File Format", "tif|tiff", 1, 0, 1, 0, 0, kNoLimits},
    {"FLUOVIEW", "Fluoview TIFF File Format", "tif|tiff", 1, 0, 1, 0, 0, kNoLimits},
    {"LSM", "Carl Zeiss LSM5 File Format", "lsm", 1, 0, 1, 0, 0, kNoLimits},
    {"OME-TIFF", "Open Microscopy TIFF", "ome.tif|ome.tiff", 1, 1, 1, 1, 1, kNoLimits},
    {"BigTIFF", "Tagged Image File Format (64bit)", "btf|tif|tiff|geotiff", 1, 1, 1, 1, 1, kNoLimits},
    {"OME-BigTIFF", "Open Microscopy BigTIFF", "ome.btf|ome.tif|ome.tiff", 1, 1, 1, 1, 1, kNoLimits},
};

int tiffValidate(const uint8_t *magic, unsigned count)
{
    if (!magic || count < 4)
        return -1;
    static const uint8_t kHeaders[][4] = {
        {0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A}, // classic, both byte orders
        {0x49, 0x49, 0x2B, 0x00}, {0x4D, 0x4D, 0x00, 0x2B}, // BigTIFF
        {0x45, 0x50, 0x2A, 0x00}, {0x50, 0x45, 0x00, 0x2A},
    };
    for (const auto &header : kHeaders)
        if (std::memcmp(magic, header, 4) == 0)
            return 0;
    return -1;
}

void tiffClose(CodecSession *s)
{
    if (!s)
        return;
    TiffCodecParams *p = tiffParams(s);
    if (p) {
        if (p->mode != CodecModeWrite) {
            // The values readMetadata read are the codec's; the list may also
            // hold the caller's items, which stay theirs.
            for (uint32_t i = 0; s->tags.items && i < s->tags.count; ++i)
                if (s->tags.items[i].group == TagGroupTiff || s->tags.items[i].group == TagGroupStkText)
                    freeTagItem(&s->tags.items[i]);
            freeTagList(&s->tags);
        }
        else if (p->tiff && p->omeWriter)
            tiffOmeFinishWrite(s, p);
        // Closing the handle closes the stream through the client procedures.
        tiffCloseHandle(p->tiff);
        p->tiff = nullptr;
    }
    if (s->stream && (p || s->streamIsCFile))
        codecClose(s);
    codecDeletePrivate<TiffCodecParams>(s);
}

// libtiff reads back what it wrote while linking directories, so a file
// written by name is opened for update.
int openWriteStream(CodecSession *s)
{
    if (codecHasClientWriter(s))
        return 0;
    if (s->stream)
        return codecFail(s, "the client stream lacks the procedures to write it");
    if (!s->fileName || !*s->fileName)
        return codecFail(s, "no file name given");
    FILE *f = std::fopen(s->fileName, "w+b");
    if (!f)
        return codecFail(s, "cannot open for writing: %s", std::strerror(errno));
    s->stream = f;
    s->streamIsCFile = true;
    return 0;
}

// A fresh private block for the session; null, with the reason, when
// there is no memory for one.
TiffCodecParams *newParams(CodecSession *s, int mode)
{
    if (s->codecData)
        tiffClose(s);
    auto *p = codecNewPrivate<TiffCodecParams>(s);
    if (!p) {
        codecFail(s, "out of memory");
        return nullptr;
    }
    s->codecData = p;
    p->mode = mode == CodecModeWrite ? CodecModeWrite : CodecModeRead;
    return p;
}

// Reads the directories of the session's stream. A member of an OME-TIFF
// set holds plain pages: its description is the set's, read once by the
// file the set was opened from.
int openForReading(CodecSession *s, TiffCodecParams *p, bool member)
{
    // The own directory reader goes first: what it finds may correct what
    // libtiff is shown of the directories.
    // A member's own directories are looked at only for the patches an
    // LSM file needs; any other file is walked once, by libtiff.
    p->ifds = tiffReadIfdList(s, member ? 1 : kTiffMaxIfds);
    if (member && tiffFirstIfdHasTag(p->ifds, kTiffLsmInfoTag))
        p->ifds = tiffReadIfdList(s);
    tiffPatchBitsPerSample(s, p);
    if (codecSeek(s, 0, CodecSeekSet) != 0)
        return codecFail(s, "the stream cannot be rewound");
    p->tiff = tiffOpenClient(s, "r");
    if (!p->tiff)
        return 1;
    if (tiffDetectSubFormat(s, p, member) != 0)
        return 1;
    s->subFormat = p->subFormat;
    return 0;
}

int tiffOpen(CodecSession *s, int mode)
{
    if (!s)
        return 1;
    TiffCodecParams *p = newParams(s, mode);
    if (!p)
        return 1;
    if (p->mode == CodecModeWrite) {
        const bool big = s->subFormat == TiffFormatBigTiff || s->subFormat == TiffFormatOmeBigTiff;
        if (openWriteStream(s) != 0)
            return 1;
        p->tiff = tiffOpenClient(s, big ? "w8" : "w");
        if (!p->tiff)
            return 1;
        tiffParseOptions(s);
        p->subFormat = (s->subFormat == TiffFormatOmeTiff || s->subFormat == TiffFormatOmeBigTiff)
                           ? TiffFormatOmeTiff
                           : TiffFormatTiff;
        return 0;
    }
    if (codecOpenStream(s, CodecModeRead) != 0)
        return 1;
    return openForReading(s, p, false);
}

unsigned tiffPageCount(CodecSession *s)
{
    const TiffCodecParams *p = tiffParams(s);
    return p && p->tiff && p->mode == CodecModeRead ? p->info.pages : 0;
}

RasterInfo tiffInfo(CodecSession *s, unsigned page)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || p->mode != CodecModeRead)
        return initRasterInfo();
    s->page = page;
    s->subFormat = p->subFormat;
    if (page >= p->info.pages) {
        codecFail(s, "page %u does not exist; the file has %u", page + 1, p->info.pages);
        return initRasterInfo();
    }
    if (p->subFormat != TiffFormatStk && tiffSelectDirectory(s, p, tiffDescribingDirectory(p, page)) != 0)
        return initRasterInfo();
    return p->info;
}

int tiffReadPageSlot(CodecSession *s, unsigned page)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || p->mode != CodecModeRead)
        return 1;
    s->page = page;
    return tiffReadPage(s, p);
}

int tiffWritePageSlot(CodecSession *s)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || p->mode != CodecModeWrite)
        return 1;
    return tiffWritePage(s, p);
}

int tiffReadPreviewSlot(CodecSession *s, unsigned width, unsigned height)
{
    const TiffCodecParams *p = tiffParams(s);
    if (!p || p->mode != CodecModeRead)
        return 1;
    return tiffReadPreview(s, width, height);
}

int tiffReadMetadataSlot(CodecSession *s, unsigned page, int group, int id, int type)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || p->mode != CodecModeRead)
        return 1;
    return tiffReadMetadata(s, p, page, group, id, type);
}

int tiffAppendMetadataSlot(CodecSession *s, DMetadataMap *map)
{
    TiffCodecParams *p = tiffParams(s);
    if (!p || !p->tiff || p->mode != CodecModeRead || !map)
        return 1;
    return tiffAppendMetadata(s, p, map);
}

} // namespace

int tiffOpenSetMember(CodecSession *s, FILE *file, std::shared_ptr<const TiffDirectoryList> known)
{
    if (!s || !file)
        return 1;
    TiffCodecParams *p = newParams(s, CodecModeRead);
    if (!p) {
        std::fclose(file);
        return 1;
    }
    s->stream = file;
    s->streamIsCFile = true;
    s->ioMode = CodecModeRead;
    // A file changed since it was walked is walked again.
    if (known && uint64_t(codecSize(s)) != known->streamSize)
        known = nullptr;
    if (!known) {
        // The first opening walks the chain with the codec's own reader,
        // which reads each directory's entries and its strip or tile tables
        // and nothing more, as far as libtiff would count them; libtiff
        // walks the BigTIFF files that reader does not read.
        auto list = std::make_shared<TiffDirectoryList>();
        TiffIfdList own = tiffListDirectories(s, list.get());
        if (own.bigTiff || list->offsets.empty())
            return openForReading(s, p, true);
        // An LSM file's sample sizes are patched in every directory.
        p->ifds = tiffFirstIfdHasTag(own, kTiffLsmInfoTag) ? tiffReadIfdList(s, kTiffMaxChain) : std::move(own);
        tiffPatchBitsPerSample(s, p);
        list->readPatches = p->readPatches;
        // Only the stream's size and byte order are asked of it from here on.
        p->ifds.ifds.clear();
        if (codecSeek(s, 0, CodecSeekSet) != 0)
            return codecFail(s, "the stream cannot be rewound");
        known = std::move(list);
    }
    // Known from an earlier opening: the header alone ("h"), then straight
    // to the directory a plane lies in.
    p->ifds.streamSize = known->streamSize;
    p->ifds.swap = known->swap;
    p->ifds.bigTiff = known->bigTiff;
    p->readPatches = known->readPatches;
    p->tiff = tiffOpenClient(s, "rh");
    if (!p->tiff)
        return 1;
    p->directoryList = std::move(known);
    p->directories = p->directoryList->count();
    p->subFormat = TIFFIsBigTIFF(p->tiff) ? TiffFormatBigTiff : TiffFormatTiff;
    s->subFormat = p->subFormat;
    p->info = initRasterInfo();
    p->info.pages = p->directories;
    return 0;
}

int tiffReopenHandle(CodecSession *s, TiffCodecParams *p)
{
    // The stream stays open: it is the session's, not the handle's.
    if (p->tiff)
        TIFFCleanup(p->tiff);
    p->tiff = nullptr;
    p->listedDirectory = UINT_MAX;
    p->handleKnowsChain = false;
    p->handleUsed = false;
    if (codecSeek(s, 0, CodecSeekSet) != 0)
        return 1;
    p->tiff = tiffOpenClient(s, "rh");
    return p->tiff ? 0 : 1;
}

namespace {

const CodecDescriptor kDescriptor{
    .version = "1.1.0",
    .name = "KELVO TIFF CODEC",
    .description = "Tagged Image File Format CODEC",
    .magicSize = 4,
    .formats = {1, static_cast<unsigned>(std::size(kFormats)), kFormats},
    .validate = tiffValidate,
    .open = tiffOpen,
    .close = tiffClose,
    .pageCount = tiffPageCount,
    .info = tiffInfo,
    .readPage = tiffReadPageSlot,
    .writePage = tiffWritePageSlot,
    .readPreview = tiffReadPreviewSlot,
    .readMetadata = tiffReadMetadataSlot,
    .appendMetadata = tiffAppendMetadataSlot,
};

} // namespace

const CodecDescriptor *tiffGetCodecDescriptor()
{
    return &kDescriptor;
}
