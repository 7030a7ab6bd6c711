// Page counting, sub-format detection and the page description derived
// from a directory's tags.
#include "tiff_private.h"

#include "dstring.h"

#include <algorithm>
#include <cstring>

namespace {

// The reports of a session held back while it lives, instead of going to
// the session's caller.
class HeldReports {
public:
    explicit HeldReports(CodecSession *s) : m_session(s), m_caller(std::move(s->error))
    {
        s->error = [this](int code, const char *text) {
            m_said.emplace_back(code, text ? text : "");
            return 0;
        };
    }
    ~HeldReports() { m_session->error = std::move(m_caller); }
    HeldReports(const HeldReports &) = delete;
    HeldReports &operator=(const HeldReports &) = delete;

    // Hands what was said since the last call on to the caller.
    void pass()
    {
        for (const auto &[code, text] : m_said)
            if (m_caller)
                m_caller(code, text.c_str());
        m_said.clear();
    }
    // What was said since the last call, as libtiff said it; then forgets it.
    std::string take()
    {
        std::string text;
        for (const auto &said : m_said)
            text += (text.empty() ? "" : "; ") + tiffWithoutFileName(m_session, said.second);
        m_said.clear();
        return text;
    }

private:
    CodecSession *m_session;
    CodecErrorProc m_caller;
    std::vector<std::pair<int, std::string>> m_said;
};

// Counts the directories of the chain, and lists where each lies and
// whether its data lies in the file, as libtiff reads each in turn: the one
// walk of the file's chain. The handle is left on the last. A chain that
// points on to a directory libtiff cannot read (a loop, an offset outside
// the file, a damaged directory) ends there: the pages before the damage
// stay readable, as other TIFF readers keep them, and what libtiff said of
// the directory it could not read is kept apart, not reported as a failure
// of the file.
int countDirectories(CodecSession *s, TiffCodecParams *p)
{
    // Just opened, the handle is on the first directory: reading it again
    // would read its description again, which can be megabytes.
    if (TIFFCurrentDirectory(p->tiff) != 0 && !TIFFSetDirectory(p->tiff, 0))
        return codecFail(s, "the first directory cannot be read");
    auto list = std::make_shared<TiffDirectoryList>();
    list->streamSize = codecSize(s);
    const auto listCurrent = [&] {
        if (!tiffDataInFile(p->tiff, list->streamSize))
            list->cut.push_back(uint32_t(list->offsets.size()));
        list->offsets.push_back(TIFFCurrentDirOffset(p->tiff));
    };
    listCurrent();
    p->chainEnd.clear();
    {
        HeldReports held(s);
        while (!TIFFLastDirectory(p->tiff) && list->offsets.size() < kTiffMaxChain) {
            if (!TIFFReadDirectory(p->tiff)) {
                list->chainCut = true;
                p->chainEnd = held.take();
                break;
            }
            // A directory that reads: what libtiff said of it stands.
            held.pass();
            listCurrent();
        }
    }
    list->swap = p->ifds.swap;
    list->bigTiff = TIFFIsBigTIFF(p->tiff);
    list->readPatches = p->readPatches;
    p->directories = list->count();
    const bool cut = list->chainCut;
    p->directoryList = std::move(list);
    p->listedDirectory = p->directories - 1;
    // Every offset of the chain is libtiff's now: it goes to any directory
    // by its offset without walking the chain again. A chain as long as
    // libtiff holds at most fills its table, and libtiff walks it again to
    // number an offset.
    p->handleKnowsChain = p->directories < kTiffMaxChain;
    p->handleUsed = true;
    if (cut) {
        // The handle holds what libtiff half read of the directory it could
        // not read: back to the last one listed.
        p->listedDirectory = UINT_MAX;
        if (tiffSelectDirectory(s, p, p->directories - 1) != 0)
            return 1;
    }
    return 0;
}

// The sentence of a file whose pages are its directories, cut short: its
// pages whose data lies past the end are blank; or, when its chain alone
// goes on to a directory that cannot be read, where it ends.
std::string plainEndNotice(const TiffCodecParams *p)
{
    const TiffDirectoryList &list = *p->directoryList;
    TiffPlaceList blank;
    for (const uint32_t directory : list.cut)
        blank.add(directory, 0);
    if (blank.count() > 0)
        return tiffEndSentence("the file", list.count(), "pages", blank, false);
    if (!list.chainCut)
        return {};
    return DString::fromFormat("the file ends after %u %s: the next cannot be read", list.count(),
                               list.count() == 1 ? "page" : "pages");
}

void setGreyRamp(RasterInfo &info)
{
    info.lutCount = 0;
    for (unsigned i = 0; i < kMaxLutEntries; ++i)
        info.lut[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
}

void readPalette(TIFF *tiff, RasterInfo &info, uint16_t bits)
{
    uint16_t *red = nullptr;
    uint16_t *green = nullptr;
    uint16_t *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return;
    const unsigned n = bits >= 8 ? 256u : 1u << bits;
    for (unsigned i = 0; i < n; ++i)
        info.lut[i] = 0xFF000000u | (uint32_t(red[i] >> 8) << 16) | (uint32_t(green[i] >> 8) << 8) | (blue[i] >> 8);
    info.lutCount = n;
}

} // namespace

unsigned tiffPageDirectory(const TiffCodecParams *p, unsigned page)
{
    if (tiffIsOmeSubFormat(p))
        return tiffOmeFirstDirectory(p, page);
    const unsigned directory = p->subFormat == TiffFormatLsm ? tiffLsmPageDirectory(p, page) : page;
    return p->directoryList && directory >= p->directoryList->count() ? kTiffNoDirectory : directory;
}

unsigned tiffDescribingDirectory(const TiffCodecParams *p, unsigned page)
{
    const unsigned directory = tiffPageDirectory(p, page);
    return directory == kTiffNoDirectory ? tiffPageDirectory(p, 0) : directory;
}

void tiffDeriveInfo(CodecSession *s, TiffCodecParams *p)
{
    TIFF *tiff = p->tiff;
    RasterInfo &info = p->info;
    p->rgbaDecode = false;
    p->unreadable.clear();

    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, sampleFormat = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);

    // Colour spaces libtiff converts for us; the converted pages are RGB.
    bool convertedRgb = false;
    if (photometric == PHOTOMETRIC_YCBCR) {
        uint16_t subH = 1, subV = 1;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &subH, &subV);
        if (planar == PLANARCONFIG_CONTIG && compression == COMPRESSION_JPEG) {
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            bits = 8;
            samples = 3;
            convertedRgb = true;
        } else if (subH != 1 || subV != 1) {
            // Subsampled samples come in blocks, not pixels: only libtiff's
            // RGBA interface turns them into pixels.
            char reason[1024] = "";
            if (TIFFRGBAImageOK(tiff, reason)) {
                p->rgbaDecode = true;
                bits = 8;
                samples = 3;
                sampleFormat = SAMPLEFORMAT_UINT;
                convertedRgb = true;
            } else {
                p->unreadable = std::string("subsampled YCbCr data cannot be decoded: ") + reason;
            }
        }
    } else if (photometric == PHOTOMETRIC_LOGLUV) {
        if (planar == PLANARCONFIG_CONTIG &&
            (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)) {
            TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
            bits = 8;
            samples = 3;
            convertedRgb = true;
        }
    } else if (photometric == PHOTOMETRIC_LOGL && compression == COMPRESSION_SGILOG) {
        TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT);
        bits = 8;
    }

    info.size = sizeof(RasterInfo);
    info.width = width;
    info.height = height;
    info.channels = samples;
    info.depth = bits;
    info.pixelType = sampleFormat == SAMPLEFORMAT_INT      ? RasterPixelSigned
                     : sampleFormat == SAMPLEFORMAT_IEEEFP ? RasterPixelFloat
                                                           : RasterPixelUnsigned;
    info.tileWidth = 0;
    info.tileHeight = 0;
    if (TIFFIsTiled(tiff)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &th);
        info.tileWidth = tw;
        info.tileHeight = th;
    }

    if (photometric == PHOTOMETRIC_RGB || convertedRgb)
        info.imageMode = RasterModeRgb;
    else if (photometric == PHOTOMETRIC_PALETTE)
        info.imageMode = RasterModeIndexed;
    else
        info.imageMode = samples < 2 ? RasterModeGrey : RasterModeMultiChannel;

    uint16_t unit = 0;
    float xRes = 0.0f, yRes = 0.0f;
    if (TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xRes) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yRes)) {
        info.resUnit = unit;
        info.xRes = xRes;
        info.yRes = yRes;
    } else {
        info.resUnit = RasterResUnset;
        info.xRes = 0.0;
        info.yRes = 0.0;
    }

    if (p->subFormat != TiffFormatPsia && p->subFormat != TiffFormatFluoview) {
        setGreyRamp(info);
        if (photometric == PHOTOMETRIC_PALETTE)
            readPalette(tiff, info, bits);
    }
    tiffVariantAdjustInfo(s, p);
}

bool TiffDirectoryList::whole(uint64_t directory) const
{
    return directory < offsets.size() && !std::binary_search(cut.begin(), cut.end(), directory);
}

uint64_t TiffDirectoryList::wholeIn(uint64_t first, uint64_t count) const
{
    const uint64_t end = std::min<uint64_t>(first + count, offsets.size());
    if (first >= end)
        return 0;
    const auto from = std::lower_bound(cut.begin(), cut.end(), first);
    const auto to = std::lower_bound(from, cut.end(), end);
    return end - first - uint64_t(to - from);
}

bool tiffDirectoryWhole(const TiffCodecParams *p, uint64_t directory)
{
    return p->directoryList && p->directoryList->whole(directory);
}

void tiffNoticeOnce(CodecSession *s, TiffCodecParams *p, const std::string &text)
{
    if (!text.empty() && p->saidNotices.insert(text).second)
        codecNotice(s, "%s", text.c_str());
}

void TiffPlaceList::add(uint64_t page, uint64_t channel)
{
    ++m_count;
    m_first = std::min(m_first, page);
    m_last = std::max(m_last, page);
    m_oneChannel = m_oneChannel && (m_channel == UINT64_MAX || m_channel == channel);
    m_channel = channel;
}

std::string TiffPlaceList::where(bool channels) const
{
    if (m_count == 0)
        return {};
    const std::string pages = m_first == m_last ? "page " + std::to_string(m_first + 1)
                                                : "pages " + std::to_string(m_first + 1) + " to " +
                                                      std::to_string(m_last + 1);
    return (channels && m_oneChannel ? "channel " + std::to_string(m_channel + 1) + " of " : std::string()) + pages;
}

std::string tiffEndSentence(const std::string &name, uint64_t stated, const char *unit, const TiffPlaceList &blank,
                            bool channels)
{
    const uint64_t count = blank.count();
    if (count == 0)
        return {};
    const std::string singular = std::string(unit).substr(0, std::strlen(unit) - 1);
    const std::string where = " (" + blank.where(channels) + ")";
    const uint64_t held = stated > count ? stated - count : 0;
    if (held > 0)
        return name + " ends after " + std::to_string(held) + " of its " + std::to_string(stated) + " " + unit +
               ": the other " + (count == 1 ? "one is" : std::to_string(count) + " are") + " shown blank" + where;
    if (stated == 1)
        return name + " ends before its one " + singular + ": it is shown blank" + where;
    return name + " ends before the first of its " + std::to_string(stated) + " " + unit + ": all " +
           std::to_string(stated) + " are shown blank" + where;
}

std::string tiffWithoutFileName(const CodecSession *s, const std::string &text)
{
    if (!s || !s->fileName || !*s->fileName)
        return text;
    const std::string name = s->fileName, quoted = '"' + name + "\": ", plain = name + ": ";
    std::string said = text.compare(0, quoted.size(), quoted) == 0 ? text.substr(quoted.size()) : text;
    // libtiff's words name the file again after the routine's name.
    for (size_t at = said.find(plain); at != std::string::npos; at = said.find(plain, at))
        said.erase(at, plain.size());
    return said;
}

int tiffSelectDirectory(CodecSession *s, TiffCodecParams *p, unsigned directory)
{
    // A directory is reached by its offset, as the one walk of the chain
    // found it: the one after the directory the handle is on is read on
    // from there; any other, by a handle that knows every offset of the
    // chain, or from one opened on the header alone. Asked for an offset
    // it has not read, libtiff numbers it by walking the whole chain, and
    // its own seek to a directory's number walks it from the header every
    // time: a chain may hold a million directories.
    if (p->tiff && p->listedDirectory == directory)
        return 0;
    const TiffDirectoryList *list = p->directoryList.get();
    if (!list || directory >= list->count())
        return codecFail(s, "directory %u cannot be read", directory);
    const uint64_t offset = list->offsets[directory];
    const bool next = p->tiff && p->listedDirectory != UINT_MAX && directory == p->listedDirectory + 1;
    p->listedDirectory = UINT_MAX;
    bool read = next && TIFFReadDirectory(p->tiff) && TIFFCurrentDirOffset(p->tiff) == offset;
    if (!read && p->handleKnowsChain) {
        // What libtiff says on the way counts only if the other way fails too.
        HeldReports held(s);
        read = TIFFSetSubDirectory(p->tiff, offset) && TIFFCurrentDirOffset(p->tiff) == offset;
        // A handle that failed on the way is not trusted to know the chain.
        p->handleKnowsChain = read;
    }
    if (!read) {
        if ((p->handleUsed || !p->tiff) && tiffReopenHandle(s, p) != 0)
            return codecFail(s, "directory %u cannot be read: the file cannot be opened again", directory);
        read = TIFFSetSubDirectory(p->tiff, offset) && TIFFCurrentDirOffset(p->tiff) == offset;
    }
    p->handleUsed = true;
    if (!read)
        return codecFail(s, "directory %u cannot be read", directory);
    p->listedDirectory = directory;
    tiffDeriveInfo(s, p);
    return 0;
}

unsigned tiffCurrentDirectory(const TiffCodecParams *p)
{
    return p->listedDirectory;
}

int tiffDetectSubFormat(CodecSession *s, TiffCodecParams *p, bool plain)
{
    p->info = initRasterInfo();
    p->subFormat = TiffFormatTiff;
    if (countDirectories(s, p) != 0)
        return 1;
    p->info.pages = p->directories;
    if (plain)
        p->subFormat = TIFFIsBigTIFF(p->tiff) ? TiffFormatBigTiff : TiffFormatTiff;
    else if (TIFFIsBigTIFF(p->tiff))
        p->subFormat = tiffIsOmeTiff(s, p) ? TiffFormatOmeBigTiff : TiffFormatBigTiff;
    else if (tiffIsStk(p))
        p->subFormat = TiffFormatStk;
    else if (tiffIsPsia(p))
        p->subFormat = TiffFormatPsia;
    else if (tiffIsFluoview(p))
        p->subFormat = TiffFormatFluoview;
    else if (tiffIsLsm(p))
        p->subFormat = TiffFormatLsm;
    else if (tiffIsOmeTiff(s, p))
        p->subFormat = TiffFormatOmeTiff;
    if (tiffIsOmeSubFormat(p) && tiffOmeReadHeader(s, p) != 0)
        return 1;
    if (tiffVariantSetup(s, p) != 0) {
        p->info.pages = 0; // nothing of a file whose private tags are damaged is read
        return 1;
    }
    tiffDeriveInfo(s, p);
    // An OME-TIFF stack says what a cut file lacks when a plane it lacks is
    // read; a member's end is its set's to say. Any other file says where
    // it ends once it is opened, in its own pages.
    if (!plain && !tiffIsOmeSubFormat(p)) {
        if (!tiffVariantEndNotice(p, &p->endNotice))
            p->endNotice = plainEndNotice(p);
        tiffNoticeOnce(s, p, p->endNotice);
    }
    return 0;
}

int tiffBlankPage(CodecSession *s, TiffCodecParams *p, RasterPlanes *target)
{
    if (tiffCheckBlankPage(s, p) != 0)
        return 1;
    target->info = p->info;
    if (allocRasterPlanesForInfo(s, &p->info, target) != 0) {
        freeRasterPlanes(target);
        return codecFailLacking(s, "no memory for a page of %u x %u pixels and %u samples", p->info.width,
                                p->info.height, p->info.channels);
    }
    return 0;
}
