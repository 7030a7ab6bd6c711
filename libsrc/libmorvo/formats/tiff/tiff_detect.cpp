// Page counting, sub-format detection and the page description derived
// from a directory's tags.
#include "tiff_private.h"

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

// Counts the directories of the chain; the handle is left on the last.
// A chain that points on to a directory libtiff cannot read (a loop, an
// offset outside the file, a damaged directory) ends there: the pages
// before the damage stay readable, as other TIFF readers keep them, and
// what libtiff said of the directory it could not read is kept apart, not
// reported as a failure of the file. With `offsets`, where each directory
// lies.
int countDirectories(CodecSession *s, TiffCodecParams *p, std::vector<uint64_t> *offsets)
{
    // Just opened, the handle is on the first directory: reading it again
    // would read its description again, which can be megabytes.
    if (TIFFCurrentDirectory(p->tiff) != 0 && !TIFFSetDirectory(p->tiff, 0))
        return codecFail(s, "the first directory cannot be read");
    unsigned count = 1;
    if (offsets)
        offsets->push_back(TIFFCurrentDirOffset(p->tiff));
    p->chainCut = false;
    p->chainEnd.clear();
    {
        HeldReports held(s);
        while (!TIFFLastDirectory(p->tiff)) {
            if (!TIFFReadDirectory(p->tiff)) {
                p->chainCut = true;
                p->chainEnd = held.take();
                break;
            }
            // A directory that reads: what libtiff said of it stands.
            held.pass();
            ++count;
            if (offsets)
                offsets->push_back(TIFFCurrentDirOffset(p->tiff));
        }
    }
    p->directories = count;
    p->wholeDirectories = count;
    return 0;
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
    return p->subFormat == TiffFormatLsm ? tiffLsmPageDirectory(p, page) : page;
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

unsigned tiffWholeDirectories(CodecSession *s, TiffCodecParams *p)
{
    const unsigned listed = p->directories;
    if (listed == 0)
        return 0;
    const uint64_t fileSize = codecSize(s);
    HeldReports quiet(s);
    const auto whole = [&](unsigned directory) {
        return tiffSelectDirectory(s, p, directory) == 0 && tiffDataInFile(p->tiff, fileSize);
    };
    unsigned count = listed;
    if (!whole(listed - 1)) {
        // The data of a file's directories lies in their order: the first
        // one cut off is looked for by halves, in [low, high].
        unsigned low = 0, high = listed - 1;
        while (low < high) {
            const unsigned middle = low + (high - low) / 2;
            if (whole(middle))
                low = middle + 1;
            else
                high = middle;
        }
        count = low;
    }
    tiffSelectDirectory(s, p, listed - 1);
    return count;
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
    if (p->directoryList) {
        // A member of a set: the directory after the one the handle is on
        // is read on from there; any other, by its offset as the walk at
        // the first opening found it, from a handle that has read none yet.
        // Asked for an offset it has not read, libtiff numbers it by
        // walking the whole chain again, a second walk of a chain that
        // may hold hundreds of thousands of directories.
        if (p->listedDirectory == directory)
            return 0;
        const std::vector<uint64_t> &offsets = p->directoryList->offsets;
        const bool next = p->listedDirectory != UINT_MAX && directory == p->listedDirectory + 1;
        p->listedDirectory = UINT_MAX;
        if (directory >= offsets.size())
            return codecFail(s, "directory %u cannot be read", directory);
        bool read = next && TIFFReadDirectory(p->tiff) && TIFFCurrentDirOffset(p->tiff) == offsets[directory];
        if (!read) {
            if ((p->handleUsed || !p->tiff) && tiffReopenMemberHandle(s, p) != 0)
                return codecFail(s, "directory %u cannot be read: the file cannot be opened again", directory);
            read = TIFFSetSubDirectory(p->tiff, offsets[directory]);
        }
        p->handleUsed = true;
        if (!read)
            return codecFail(s, "directory %u cannot be read", directory);
        p->listedDirectory = directory;
        tiffDeriveInfo(s, p);
        return 0;
    }
    const tdir_t current = TIFFCurrentDirectory(p->tiff);
    if (current == directory)
        return 0;
    // Pages read in order take the next directory; libtiff's own seek to a
    // directory walks the chain from the header every time.
    const bool next = current + 1 == directory && TIFFReadDirectory(p->tiff) &&
                      TIFFCurrentDirectory(p->tiff) == directory;
    if (!next && (!TIFFSetDirectory(p->tiff, directory) || TIFFCurrentDirectory(p->tiff) != directory))
        return codecFail(s, "directory %u cannot be read", directory);
    tiffDeriveInfo(s, p);
    return 0;
}

unsigned tiffCurrentDirectory(const TiffCodecParams *p)
{
    return p->directoryList ? p->listedDirectory : unsigned(TIFFCurrentDirectory(p->tiff));
}

int tiffDetectSubFormat(CodecSession *s, TiffCodecParams *p, bool plain)
{
    p->info = initRasterInfo();
    p->subFormat = TiffFormatTiff;
    std::vector<uint64_t> offsets;
    if (countDirectories(s, p, plain ? &offsets : nullptr) != 0)
        return 1;
    if (plain) {
        auto list = std::make_shared<TiffDirectoryList>();
        list->offsets = std::move(offsets);
        list->whole = p->wholeDirectories = tiffWholeDirectories(s, p);
        list->streamSize = p->ifds.streamSize;
        list->swap = p->ifds.swap;
        list->bigTiff = p->ifds.bigTiff;
        list->readPatches = p->readPatches;
        p->directoryList = std::move(list);
        p->listedDirectory = p->directories - 1;
    }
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
    // read; a member's end is its set's to say. A plain file's pages are
    // its directories.
    if (p->chainCut && !plain && !tiffIsOmeSubFormat(p)) {
        const bool pages = p->subFormat == TiffFormatTiff || p->subFormat == TiffFormatBigTiff;
        const bool one = p->directories == 1;
        const std::string why = p->chainEnd.empty() ? std::string() : " (" + p->chainEnd + ")";
        codecNotice(s, "the file ends after %u %s: the next cannot be read%s", p->directories,
                    pages ? (one ? "page" : "pages") : (one ? "directory" : "directories"), why.c_str());
    }
    return 0;
}
