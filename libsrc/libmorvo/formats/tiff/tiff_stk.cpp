// MetaMorph STK: one directory describes the first plane, the other planes
// follow it in the file, and the UIC tags carry the plane count, per-plane
// dates, distances and stage positions and the acquisition settings.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Progress text shown while the strips or bytes of a plane are read.
const char kReadingText[] = "Reading STK";

// Reads `count` 32-bit values at `offset` in host order; false when they
// do not lie in the file.
bool readLongs(CodecSession *s, const TiffCodecParams *p, uint64_t offset, uint64_t count, std::vector<int32_t> &out)
{
    // Checked against the file before anything is allocated.
    const uint64_t size = p->ifds.streamSize;
    // Dividing the remaining bytes by 4 rather than multiplying count by 4 keeps a huge count from
    // overflowing. For example, a 100-byte file with offset 96 allows one value and rejects two.
    if (offset > size || count > (size - offset) / 4)
        return false;
    // Zeroed first, so a zero count still succeeds and leaves an empty vector without touching the
    // file.
    out.assign(count, 0);
    return count == 0 || tiffReadAt(s, p->ifds, offset, 4 * count, TIFF_LONG, out.data()) == 0;
}

// Takes elements i and i+1 as numerator and denominator. The caller makes sure i + 1 is inside the
// vector.
TiffStkPair pairOf(const std::vector<int32_t> &v, size_t i)
{
    return TiffStkPair{v[i], v[i + 1]};
}

// A zero denominator gives 0.0 instead of a division by zero. For example, (3, 4) gives 0.75 and
// (3, 0) gives 0.
double pairValue(const TiffStkPair &pair)
{
    return pair.den == 0 ? 0.0 : double(pair.num) / double(pair.den);
}

// The plane count: the value count of StkUIC2, else StkUIC3, else StkUIC4.
int planeCount(CodecSession *s, const TiffIfd &ifd, unsigned *planes)
{
    // Stays 1 when none of the three tags is present.
    int64_t count = 1;
    // Tries StkUIC2, StkUIC3 and StkUIC4 in that order, and the first one present wins.
    for (uint16_t tag : {33629, 33630, 33631}) {
        const int64_t c = tiffTagCount(ifd, tag);
        if (c >= 0) {
            count = c;
            break;
        }
    }
    // The count is a signed number in MetaMorph's own reader.
    if (static_cast<int32_t>(count) <= 0)
        return codecFail(s, "the stack claims %d planes", static_cast<int32_t>(count));
    *planes = static_cast<unsigned>(count);
    // On success *planes is at least 1, so later code can read element 0 of every per-plane
    // vector.
    return 0;
}

// A text at an offset: a 32-bit length, then that many bytes.
int readText(CodecSession *s, const TiffCodecParams *p, int32_t offset, std::string &text, bool &has)
{
    has = false;
    text.clear();
    // Zero or negative offsets mean no text: the text stays empty and has stays false.
    if (offset <= 0)
        return 0;
    std::vector<int32_t> length;
    // Once readLongs has accepted the length word, offset + 4 is at most the file size, so the
    // subtraction on the right cannot wrap.
    if (!readLongs(s, p, uint32_t(offset), 1, length) || length[0] < 0 ||
        uint64_t(length[0]) > p->ifds.streamSize - uint32_t(offset) - 4)
        return codecFail(s, "a text of StkUIC1 at offset %d runs past the end of the file", offset);
    // Sized from the stored length before reading, so a length of 0 gives an empty text and reads
    // nothing more.
    text.resize(size_t(length[0]));
    if (length[0] > 0 && tiffReadAt(s, p->ifds, uint32_t(offset) + 4, text.size(), TIFF_ASCII, text.data()) != 0)
        return codecFail(s, "a text of StkUIC1 at offset %d cannot be read", offset);
    // Texts end at their first NUL, if the writer counted one.
    text.resize(std::strlen(text.c_str()));
    // Set only after a successful read, so callers can tell an absent text from an empty one.
    has = true;
    return 0;
}

// `count` values of StkUIC1 at an offset; an offset of 0 points at none,
// and the fields keep their reset values.
int readValuesAt(CodecSession *s, const TiffCodecParams *p, int32_t offset, unsigned count, int32_t *out)
{
    std::vector<int32_t> v;
    // The output is left untouched here, which is how fields keep the values they were reset to.
    if (offset == 0)
        return 0;
    if (offset < 0 || !readLongs(s, p, uint32_t(offset), count, v))
        return codecFail(s, "values of StkUIC1 at offset %d lie outside the file", offset);
    // Copies exactly count values, because readLongs sized v to count.
    std::copy(v.begin(), v.end(), out);
    return 0;
}

// Reads a numerator/denominator pair stored at an offset in the file.
int readPairAt(CodecSession *s, const TiffCodecParams *p, int32_t offset, TiffStkPair &pair)
{
    // Seeded with the current pair, so an offset of 0 leaves the pair as it was.
    int32_t v[2] = {pair.num, pair.den};
    const int r = readValuesAt(s, p, offset, 2, v);
    pair = TiffStkPair{v[0], v[1]};
    return r;
}

// Applies one id/value entry of StkUIC1. Some ids store the value itself. Others treat the value
// as a file offset to a pair, a text or per-plane arrays. Ids with no case are ignored.
int readUic1Entry(CodecSession *s, TiffCodecParams *p, int32_t id, int32_t value)
{
    TiffStkRecord &r = p->stk;
    // The per-plane ids size their reads by the plane count, so stkSetup must set planes and size
    // the vectors before this runs.
    const unsigned n = r.planes;
    std::vector<int32_t> v;
    // For example, id 15 with value 2 sets zoom to 2. Id 4 with value 500 instead reads the X
    // calibration pair at byte 500.
    switch (id) {
    case 0: r.autoScale = value; break;
    case 1: r.minScale = value; break;
    case 2: r.maxScale = value; break;
    case 3: r.spatialCalibration = value; break;
    case 4: return readPairAt(s, p, value, r.xCalibration);
    case 5: return readPairAt(s, p, value, r.yCalibration);
    case 6: return readText(s, p, value, r.calibrationUnits, r.hasCalibrationUnits);
    case 7: return readText(s, p, value, r.name, r.hasName);
    case 8: r.threshState = value; break;
    case 10: r.threshStateRed = uint32_t(value); break;
    case 11: r.threshStateGreen = uint32_t(value); break;
    case 12: r.threshStateBlue = uint32_t(value); break;
    case 13: r.threshStateLo = uint32_t(value); break;
    case 14: r.threshStateHi = uint32_t(value); break;
    case 15: r.zoom = value; break;
    case 16: return readPairAt(s, p, value, r.createTime);
    case 17: return readPairAt(s, p, value, r.lastSavedTime);
    case 18: r.currentBuffer = value; break;
    case 19: r.grayFit = value; break;
    case 20: r.grayPointCount = value; break;
    case 21: return readPairAt(s, p, value, r.grayX);
    case 22: return readPairAt(s, p, value, r.grayY);
    case 23: return readPairAt(s, p, value, r.grayMin);
    case 24: return readPairAt(s, p, value, r.grayMax);
    case 25: return readText(s, p, value, r.grayUnitName, r.hasGrayUnitName);
    case 26: r.standardLut = value; break;
    case 38: return readPairAt(s, p, value, r.autoScaleLoInfo);
    case 39: return readPairAt(s, p, value, r.autoScaleHiInfo);
    case 40:
        // Holds n pairs, which is 2n longs. A negative offset is rejected before it is cast to an
        // unsigned offset.
        if (value < 0 || !readLongs(s, p, uint32_t(value), 2 * uint64_t(n), v))
            return codecFail(s, "the absolute z positions of StkUIC1 lie outside the file");
        for (unsigned i = 0; i < n; ++i)
            r.absoluteZ[i] = pairOf(v, 2 * size_t(i));
        break;
    case 41:
        if (value < 0 || !readLongs(s, p, uint32_t(value), n, v))
            return codecFail(s, "the absolute z flags of StkUIC1 lie outside the file");
        // Replaces the whole vector with n flags, so it keeps the size that stkSetup gave it.
        r.absoluteZValid = v;
        break;
    case 42: return readValuesAt(s, p, value, 1, &r.gamma);
    case 43: return readValuesAt(s, p, value, 1, &r.gammaRed);
    case 44: return readValuesAt(s, p, value, 1, &r.gammaGreen);
    case 45: return readValuesAt(s, p, value, 1, &r.gammaBlue);
    default: break;
    }
    return 0;
}

// Reads a tag's 32-bit values at its offset; the tag's own count says
// nothing of their number, so `count` is checked against the file here.
int readTagLongs(CodecSession *s, const TiffCodecParams *p, uint16_t tag, const char *name, uint64_t count,
                 std::vector<int32_t> &out)
{
    // Every UIC tag is taken from the first directory, because the stack has only that one.
    const TiffIfd &ifd = p->ifds.ifds.front();
    // The tag's value is used as the byte offset of the array.
    if (!readLongs(s, p, uint32_t(tiffTagValue(ifd, tag)), count, out))
        return codecFail(s, "%s claims %llu values at offset %lld, past the end of the %llu-byte file", name,
                         static_cast<unsigned long long>(count), static_cast<long long>(tiffTagValue(ifd, tag)),
                         static_cast<unsigned long long>(p->ifds.streamSize));
    return 0;
}

// StkUIC4: blocks of a 16-bit id and its data, up to id 0 or an id above 29.
int readUic4(CodecSession *s, TiffCodecParams *p)
{
    TiffStkRecord &r = p->stk;
    // The tag value is the byte offset where the first block starts.
    uint64_t at = uint32_t(tiffTagValue(p->ifds.ifds.front(), 33631));
    for (;;) {
        uint16_t id = 0;
        // Any failure inside this loop ends the parse quietly and returns 0. Values already read
        // stay, and the rest keep their reset pairs.
        if (tiffReadAt(s, p->ifds, at, 2, TIFF_SHORT, &id) != 0)
            return 0; // a block that cannot be read ends the sequence
        at += 2;
        if (id == 0 || id > 29)
            return 0;
        // Only ids 28 and 29 carry data that is kept.
        if (id != 28 && id != 29)
            continue;
        std::vector<int32_t> v;
        // Each plane has 4 longs here: an x pair followed by a y pair.
        if (!readLongs(s, p, at, 4 * uint64_t(r.planes), v))
            return 0;
        // Id 28 fills the stage positions and id 29 fills the camera positions, using the same
        // layout.
        auto &x = id == 28 ? r.stageX : r.cameraX;
        auto &y = id == 28 ? r.stageY : r.cameraY;
        for (unsigned i = 0; i < r.planes; ++i) {
            // For example, with 2 planes, plane 1 takes longs 4..5 for x and 6..7 for y.
            x[i] = pairOf(v, 4 * size_t(i));
            y[i] = pairOf(v, 4 * size_t(i) + 2);
        }
        // Skips the 16 bytes per plane just consumed, ready for the next id.
        at += 16 * uint64_t(r.planes);
    }
}

// A strip table of IFD 0 widened to 64 bits, LONG or SHORT.
std::vector<uint64_t> stripTable(CodecSession *s, const TiffCodecParams *p, uint16_t tag)
{
    // Stays empty when the tag cannot be read or has a type other than SHORT or LONG. Callers
    // treat an empty or short table as missing strips.
    std::vector<uint64_t> table;
    uint64_t size = 0;
    unsigned type = 0;
    void *data = tiffReadTagData(s, p->ifds, p->ifds.ifds.front(), tag, &size, &type);
    if (!data)
        return table;
    if (type == TIFF_SHORT) {
        const auto *v = static_cast<const uint16_t *>(data);
        // size is in bytes, so a SHORT table of 8 bytes gives 4 entries.
        table.assign(v, v + size / 2);
    } else if (type == TIFF_LONG) {
        const auto *v = static_cast<const uint32_t *>(data);
        table.assign(v, v + size / 4);
    }
    // The raw buffer is released as soon as it has been widened into the vector.
    codecGlobalFree(data);
    return table;
}

// Formats a day number as year-month-day with zero padding.
std::string dateText(uint32_t julianDay)
{
    const TiffDate d = julianDayToDate(julianDay);
    return DString::fromFormat("%.4d-%.2d-%.2d", d.year, d.month, d.day);
}

// Formats milliseconds as hours:minutes:seconds with zero padding.
std::string timeText(uint32_t milliseconds)
{
    const TiffTime t = millisecondsToTime(milliseconds);
    return DString::fromFormat("%.2d:%.2d:%.2d", t.hours, t.minutes, t.seconds);
}

std::string dateTimeText(uint32_t julianDay, uint32_t milliseconds)
{
    return dateText(julianDay) + " " + timeText(milliseconds);
}

// The pair's numerator is the day and its denominator is the milliseconds, as with CreateTime and
// LastSavedTime.
std::string dateTimeText(const TiffStkPair &pair)
{
    return dateTimeText(uint32_t(pair.num), uint32_t(pair.den));
}

// Formats a pair as its raw numerator and denominator, for example "3/4", with no division.
std::string pairText(const TiffStkPair &pair)
{
    return DString::fromFormat("%d/%d", pair.num, pair.den);
}

// Per-plane values as tags: one tag when every plane has the same value.
void planeValuesToTags(DMetadataMap *map, const std::vector<TiffStkPair> &values, const char *name)
{
    if (values.empty())
        return;
    // Pairs are compared as whole values, so every numerator and every denominator must match for
    // the values to count as the same.
    const bool same = std::all_of(values.begin(), values.end(), [&](const TiffStkPair &v) { return v == values[0]; });
    // Equal values give a single tag. Otherwise each plane gets its own tag.
    const size_t m = same ? 1 : values.size();
    for (size_t i = 0; i < m; ++i) {
        const TiffStkPair &v = values[i];
        // A pair with a zero numerator or denominator is skipped and gets no tag at all.
        if (v.num == 0 || v.den == 0)
            continue;
        // For example, "stage_position_x" with planes (1,2) and (3,4) gives
        // stage_position_x_planes/0 = 0.5 and stage_position_x_planes/1 = 0.75.
        const DString key = m < 2 ? DString(name) : DString::fromFormat("%s_planes/%d", name, int(i));
        map->insertTag(key, pairValue(v));
        // The bare name also carries plane 0's value, so readers that look for one value find it.
        if (i == 0)
            map->insertTag(name, pairValue(v));
    }
}

// Byte-swaps samples in place. Depths without a case, 8 among them, are left as they are.
void swapSamples(void *data, uint64_t bytes, unsigned depth)
{
    switch (depth) {
    case 16: swap16Array(data, bytes / 2); break;
    case 24:
        // Reverses each 3-byte sample by exchanging its first and third bytes. Trailing bytes that
        // do not fill a whole triple are not touched.
        for (uint64_t i = 0; i + 2 < bytes; i += 3)
            std::swap(static_cast<uint8_t *>(data)[i], static_cast<uint8_t *>(data)[i + 2]);
        break;
    case 32: swap32Array(data, bytes / 4); break;
    case 64: swap64Array(data, bytes / 8); break;
    default: break;
    }
}

// Spreads an interleaved plane over the target's channels.
void spreadPlane(RasterPlanes *target, const std::vector<uint8_t> &plane)
{
    const RasterInfo &info = target->info;
    const unsigned channels = info.channels;
    const uint64_t lineBytes = rasterLineBytes(info);
    // Source rows are packed and rounded up to whole bytes. For example, 5 pixels with 3 channels
    // at 8 bits take 15 bytes.
    const uint64_t rowBytes = (uint64_t(info.width) * channels * info.depth + 7) / 8;
    // Each channel of each row is copied from the interleaved samples to the same row of that
    // channel's plane, which is lineBytes long.
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned y = 0; y < info.height; ++y)
            tiffCopySamples(static_cast<uint8_t *>(target->planes[c]) + y * lineBytes, 0, plane.data() + y * rowBytes,
                            c, channels, info.width, info.depth);
}

// The bytes of plane p's strips: each strip's data read from the file and
// decoded by libtiff as strip i of the directory.
// Messages count planes and strips from 1, as the user does.
int decodePlaneStrips(CodecSession *s, TiffCodecParams *p, unsigned plane, std::vector<uint8_t> &out)
{
    TiffStkRecord &r = p->stk;
    const uint32_t strips = r.strips;
    // A plane's strips are one run of the strip tables. For example, with 4 strips per plane,
    // plane 2 uses entries 8 to 11.
    const uint64_t first = uint64_t(strips) * plane;
    if (first + strips > r.stripOffsets.size() || first + strips > r.stripByteCounts.size())
        return codecFail(s, "the strip tables hold no strips for plane %u", plane + 1);
    // The planes are strips of the first directory; a damaged later one
    // that libtiff half read may still be current, and decoding strips
    // there divides by its unset strip count.
    if (tiffSelectDirectory(s, p, 0) != 0)
        return codecFail(s, "the first directory cannot be read again for plane %u", plane + 1);
    // The first directory must have exactly the number of strips per plane that was recorded at
    // setup.
    if (TIFFNumberOfStrips(p->tiff) != strips)
        return codecFail(s, "the strips of plane %u do not match the first directory", plane + 1);
    const int64_t stripSize = TIFFStripSize64(p->tiff);
    if (stripSize <= 0)
        return codecFail(s, "the strips of plane %u have no size", plane + 1);
    std::vector<uint8_t> raw;
    uint64_t at = 0;
    // Stops once out is full, even if strips remain.
    for (uint32_t i = 0; i < strips && at < out.size(); ++i) {
        codecProgress(s, i, strips, kReadingText);
        if (codecAbortRequested(s))
            return codecFail(s, "reading stopped at the caller's request");
        // Each entry is checked against the file size before its bytes are read.
        const uint64_t offset = r.stripOffsets[first + i], count = r.stripByteCounts[first + i];
        if (offset > p->ifds.streamSize || count > p->ifds.streamSize - offset)
            return codecFail(s, "strip %u of plane %u lies past the end of the file", i + 1, plane + 1);
        const uint64_t room = out.size() - at;
        // Caps each strip's decoded size at the room left in out, so the last strip cannot write
        // past the plane.
        const int64_t want = std::min<int64_t>(stripSize, int64_t(room));
        if (count == 0) {
            // Stored without data: blank, as tifffile shows it.
            at += uint64_t(want);
            continue;
        }
        // raw is reused and only resized per strip, which avoids allocating a new buffer for every
        // strip.
        raw.resize(count);
        if (codecSeek(s, int64_t(offset), CodecSeekSet) != 0 || !codecReadExact(s, raw.data(), count))
            return codecFail(s, "strip %u of plane %u cannot be read", i + 1, plane + 1);
        // The last strip of a plane may hold fewer rows: libtiff knows how
        // many from the strip's index.
        if (!TIFFReadFromUserBuffer(p->tiff, i, raw.data(), tmsize_t(count), out.data() + at, tmsize_t(want)))
            return codecFail(s, "strip %u of plane %u cannot be decoded", i + 1, plane + 1);
        at += uint64_t(want);
    }
    return 0;
}

// The bytes of one plane, as the directory describes a page.
uint64_t planeBytesOf(const RasterInfo &info)
{
    // Rounds up to whole bytes per row, then multiplies by the height. For example, width 3 with 1
    // channel at 12 bits gives 5 bytes per row, and 10 rows give 50 bytes.
    return (uint64_t(info.width) * info.channels * info.depth + 7) / 8 * info.height;
}

// Whether a plane's data lies in the file: uncompressed planes follow the
// first strip, compressed ones are their strips of the tables.
bool planeWhole(const TiffCodecParams *p, unsigned plane)
{
    const TiffStkRecord &r = p->stk;
    uint16_t compression = COMPRESSION_NONE;
    // Asks libtiff for the compression of the current directory, which is COMPRESSION_NONE when
    // the tag is absent.
    TIFFGetFieldDefaulted(p->tiff, TIFFTAG_COMPRESSION, &compression);
    const uint64_t size = p->ifds.streamSize;
    if (compression == COMPRESSION_NONE) {
        if (r.stripOffsets.empty())
            return true; // no strips to read: its own failure
        const uint64_t bytes = planeBytesOf(p->info);
        // A 128-bit product, so a large plane index times the plane size cannot wrap before the
        // comparison.
        const unsigned __int128 start = r.stripOffsets[0] + static_cast<unsigned __int128>(bytes) * plane;
        return start + bytes <= size;
    }
    const uint64_t first = uint64_t(r.strips) * plane;
    if (first + r.strips > r.stripOffsets.size() || first + r.strips > r.stripByteCounts.size())
        return true; // the tables lack the plane: its own failure
    // Compressed planes count as whole only when every strip of their run lies in the file, as
    // tiffStripsInFile judges it.
    return tiffStripsInFile(
        r.strips, [&](uint64_t i) { return r.stripOffsets[first + i]; },
        [&](uint64_t i) { return r.stripByteCounts[first + i]; }, size);
}

} // namespace

// Builds the closing sentence that names every plane the file ends before. It always returns true,
// and the text is filled in even when no plane is cut off.
bool stkEndNotice(const TiffCodecParams *p, std::string *text)
{
    TiffPlaceList blank;
    for (unsigned plane = 0; plane < p->stk.planes; ++plane)
        if (!planeWhole(p, plane))
            blank.add(plane, 0);
    *text = tiffEndSentence("the file", p->stk.planes, "pages", blank, false);
    return true;
}

// Turns a day number into a year, month and day. Traced: 2451545 gives z 2451546, alpha 15, a
// 2451559, b 2453083, c 6715 and e 14, which is day 2, month 1 and year 2000.
TiffDate julianDayToDate(uint32_t julianDay)
{
    TiffDate d;
    // Zero returns the TiffDate as it is default-built, without going through the arithmetic.
    if (julianDay == 0)
        return d;
    const double z = double(julianDay) + 1;
    double a = z;
    // At this value and above, the extra alpha correction is added before the rest of the steps.
    if (julianDay >= 2299160) {
        const double alpha = std::trunc((z - 1867216.25) / 36524.25);
        a = z + 1 + alpha - std::trunc(alpha / 4);
    }
    const double b = a > 1721423 ? a + 1524 : a + 1158;
    const double c = std::trunc((b - 122.1) / 365.25);
    const double dd = std::trunc(365.25 * c);
    const double e = std::trunc((b - dd) / 30.6001);
    d.day = int(b - dd - std::trunc(30.6001 * e));
    // Values of e of 14 or 15 wrap round to January or February. In those cases the year is taken
    // one higher from c.
    d.month = int(e < 13.5 ? e - 1 : e - 13);
    d.year = int(d.month > 2.5 ? c - 4716 : c - 4715);
    return d;
}

// Splits milliseconds into hours, minutes and seconds, dropping the leftover milliseconds. For
// example, 45296000 gives 12:34:56. The hours are not wrapped, so 90000000 gives 25 hours.
TiffTime millisecondsToTime(uint32_t milliseconds)
{
    const uint32_t minutes = milliseconds / 60000;
    return TiffTime{int(minutes / 60), int(minutes % 60), int((milliseconds % 60000) / 1000)};
}

int stkSetup(CodecSession *s, TiffCodecParams *p)
{
    if (!p->tiff || p->ifds.ifds.empty())
        return 1;
    const TiffIfd &ifd = p->ifds.ifds.front();
    TiffStkRecord &r = p->stk;
    // Clears everything from an earlier stack, so no value can carry over from a previous file.
    r = TiffStkRecord();
    if (planeCount(s, ifd, &r.planes) != 0)
        return 1;
    const unsigned n = r.planes;
    // Every plane takes at least 24 bytes of StkUIC2 or 8 of StkUIC3, so a
    // count the file cannot hold fails before anything is allocated.
    const uint64_t perPlane = tiffIfdHasTag(ifd, 33629) ? 24 : tiffIfdHasTag(ifd, 33630) ? 8 : 0;
    // For example, a 1000-byte file with StkUIC2 accepts at most 41 planes.
    if (perPlane && uint64_t(n) * perPlane > p->ifds.streamSize)
        return codecFail(s, "the stack claims %u planes, more than its %llu-byte file can describe", n,
                         static_cast<unsigned long long>(p->ifds.streamSize));
    // Without either tag, only a plane count larger than the file's byte count is rejected.
    if (!perPlane && n > p->ifds.streamSize)
        return codecFail(s, "the stack claims %u planes, more than its file can hold", n);
    // Every per-plane vector gets n entries here. The UIC readers below index them without
    // checking, so this step has to come first.
    r.wavelength.assign(n, {});
    r.zDistance.assign(n, {});
    r.creationDate.assign(n, 0);
    r.creationTime.assign(n, 0);
    r.modificationDate.assign(n, 0);
    r.modificationTime.assign(n, 0);
    r.stageX.assign(n, {});
    r.stageY.assign(n, {});
    r.cameraX.assign(n, {});
    r.cameraY.assign(n, {});
    r.absoluteZ.assign(n, {});
    r.absoluteZValid.assign(n, 0);

    // The strip count and tables are those of the first directory. Later planes are found by their
    // position in these tables.
    r.strips = TIFFNumberOfStrips(p->tiff);
    r.stripOffsets = stripTable(s, p, TIFFTAG_STRIPOFFSETS);
    r.stripByteCounts = stripTable(s, p, TIFFTAG_STRIPBYTECOUNTS);

    std::vector<int32_t> v;
    if (tiffIfdHasTag(ifd, 33629)) {
        // Each plane holds six longs: a z distance pair, then creation date and time, then
        // modification date and time.
        if (readTagLongs(s, p, 33629, "StkUIC2", 6 * uint64_t(n), v) != 0)
            return 1;
        for (unsigned i = 0; i < n; ++i) {
            const size_t k = 6 * size_t(i);
            r.zDistance[i] = pairOf(v, k);
            r.creationDate[i] = uint32_t(v[k + 2]);
            r.creationTime[i] = uint32_t(v[k + 3]);
            r.modificationDate[i] = uint32_t(v[k + 4]);
            r.modificationTime[i] = uint32_t(v[k + 5]);
        }
    }
    if (tiffIfdHasTag(ifd, 33630)) {
        if (readTagLongs(s, p, 33630, "StkUIC3", 2 * uint64_t(n), v) != 0)
            return 1;
        for (unsigned i = 0; i < n; ++i)
            r.wavelength[i] = pairOf(v, 2 * size_t(i));
    }
    // StkUIC1 is read last, after the per-plane vectors exist. Its ids 40 and 41 fill absoluteZ
    // and absoluteZValid.
    if (tiffIfdHasTag(ifd, 33631) && readUic4(s, p) != 0)
        return 1;
    if (tiffIfdHasTag(ifd, 33628)) {
        // The tag's count is the number of id/value pairs, so twice that many longs are read.
        const uint64_t count = uint64_t(tiffTagCount(ifd, 33628));
        if (readTagLongs(s, p, 33628, "StkUIC1", 2 * count, v) != 0)
            return 1;
        // Each id counts once: a file repeating the id of a text or of the
        // per-plane arrays cannot make it be read again and again.
        std::vector<bool> seen(46, false);
        for (uint64_t i = 0; i < count; ++i) {
            const int32_t id = v[2 * i];
            // Ids outside 0 to 45 are skipped, as are repeats.
            if (id < 0 || id >= 46 || seen[size_t(id)])
                continue;
            seen[size_t(id)] = true;
            if (readUic1Entry(s, p, id, v[2 * i + 1]) != 0)
                return 1;
        }
    }

    RasterInfo &info = p->info;
    info.pages = n;
    info.zSize = 1;
    info.tSize = n;
    // Plane 0 always exists, because planeCount only succeeds with at least one plane.
    const TiffStkPair &z0 = r.zDistance[0];
    // A positive z distance marks a z stack. For example, 10 planes with a distance of (1,2) give
    // zSize 10 and tSize 1. Otherwise the planes count as time points.
    if (z0.num != 0 && z0.den != 0 && pairValue(z0) > 0) {
        info.zSize = n;
        info.tSize = 1;
    }
    info.dimCount = 3;
    // A single plane keeps 3 dimensions. Several planes add a fourth dimension for either the z
    // axis or the time axis.
    if (info.zSize > 1 || info.tSize > 1) {
        info.dimCount = 4;
        info.dims[3].axis = info.zSize > 1 ? RasterAxisZ : RasterAxisT;
    }
    return 0;
}

int stkReadPlane(CodecSession *s, TiffCodecParams *p, unsigned plane, RasterPlanes *target)
{
    if (!p || !target || !p->tiff)
        return 1;
    if (plane >= p->stk.planes)
        return codecFail(s, "plane %u does not exist; the stack has %u", plane + 1, p->stk.planes);
    // MetaMorph writes strips; planes after the first have no tile tables.
    if (TIFFIsTiled(p->tiff))
        return codecFail(s, "the stack is tiled; only stacks in strips can be read");
    // Planes the file cannot hold are returned blank instead of failing. The end notice is given
    // only once for each file.
    if (!planeWhole(p, plane)) {
        // The file ends before the plane: blank, as its sentence says.
        if (tiffBlankPage(s, p, target) != 0)
            return 1;
        tiffNoticeOnce(s, p, p->endNotice);
        return 0;
    }
    if (tiffCheckPage(s, p) != 0)
        return 1;
    // MINISWHITE is the default when the photometric tag is absent, because TIFFGetField does not
    // change the variable in that case.
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(p->tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(p->tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const RasterInfo &info = p->info;
    const uint64_t planeBytes = planeBytesOf(info);
    std::vector<uint8_t> data;
    // The plane size comes from the file's dimensions, so a failed allocation is reported as an
    // error instead of being thrown.
    try {
        data.resize(planeBytes);
    } catch (const std::bad_alloc &) {
        return codecFail(s, "no memory for a plane of %llu bytes", static_cast<unsigned long long>(planeBytes));
    }

    // The stream position is saved here and restored after reading, so reading a plane does not
    // move the caller's position.
    const int64_t position = codecTell(s);
    if (compression == COMPRESSION_NONE) {
        if (p->stk.stripOffsets.empty())
            return codecFail(s, "the stack has no strip offsets");
        // Uncompressed planes lie back to back from the first strip offset. For example, with
        // planes of 50 bytes at offset 100, plane 2 starts at byte 200.
        const unsigned __int128 start = p->stk.stripOffsets[0] + static_cast<unsigned __int128>(planeBytes) * plane;
        if (start + planeBytes > p->ifds.streamSize)
            return codecFail(s, "plane %u lies past the end of the file", plane + 1);
        codecProgress(s, 0, 10, kReadingText);
        if (codecSeek(s, int64_t(start), CodecSeekSet) != 0 || !codecReadExact(s, data.data(), planeBytes))
            return codecFail(s, "plane %u cannot be read", plane + 1);
        // Only raw samples are swapped here. The compressed path leaves swapping to libtiff's
        // decoder.
        if (p->ifds.swap)
            swapSamples(data.data(), planeBytes, info.depth);
    } else if (decodePlaneStrips(s, p, plane, data) != 0) {
        return 1;
    }
    if (position >= 0)
        codecSeek(s, position, CodecSeekSet);

    if (allocRasterPlanesForInfo(s, &info, target) != 0)
        return codecFail(s, "no memory for a plane of %u x %u pixels", info.width, info.height);
    spreadPlane(target, data);
    // Samples are inverted after spreading, so that 0 ends up as black in the planes that are
    // returned.
    if (photometric == PHOTOMETRIC_MINISWHITE)
        tiffInvertPlanes(target);
    return 0;
}

int stkPageDatesTag(CodecSession *s, TiffCodecParams *p, int)
{
    const TiffStkRecord &r = p->stk;
    std::string text;
    // Produces one line per plane, such as "Page 000: 2000-01-02 12:34:56". The date and time come
    // from StkUIC2's creation values.
    for (unsigned i = 0; i < r.planes; ++i) {
        const TiffDate d = julianDayToDate(r.creationDate[i]);
        const TiffTime t = millisecondsToTime(r.creationTime[i]);
        text += DString::fromFormat("Page %.3d: %.4d-%.2d-%.2d %.2d:%.2d:%.2d\n", int(i), d.year, d.month, d.day,
                                    t.hours, t.minutes, t.seconds);
    }
    // The text is empty only when there are no planes, and then no tag is written.
    if (text.empty())
        return 0;
    auto *data = static_cast<char *>(codecGlobalAlloc(text.size() + 1));
    if (!data)
        return codecFail(s, "out of memory");
    std::memcpy(data, text.c_str(), text.size() + 1);
    // Any earlier item for this tag in the group is freed before the new text is stored, so
    // repeated calls do not leave two entries.
    const int old = tagListIndexOf(&s->tags, TagGroupStkText, 33629);
    if (old >= 0)
        freeTagItem(&s->tags.items[old]);
    return tagListSet(&s->tags, TagGroupStkText, 33629, TIFF_ASCII, uint32_t(text.size()), data);
}

int stkMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    if (!p || !map)
        return 1;
    // Files without StkUIC1 add no metadata at all.
    if (!tiffFirstIfdHasTag(p->ifds, 33628))
        return 0;
    const TiffStkRecord &r = p->stk;
    const RasterInfo &info = p->info;
    const unsigned n = r.planes;
    map->insertTag("image_num_z", info.zSize);
    map->insertTag("image_num_t", info.tSize);
    map->insertTag("label", r.name);

    bool same = true;
    // Stays true with a single plane, so one plane gives one date tag.
    for (unsigned i = 1; i < n; ++i)
        same = same && r.creationDate[i] == r.creationDate[0] && r.creationTime[i] == r.creationTime[0];
    const unsigned m = same ? 1 : n;
    for (unsigned i = 0; i < m; ++i) {
        // Equal dates give the single key date_time_plane. Otherwise each plane gets
        // date_time_planes/i.
        const DString key = m < 2 ? DString("date_time_plane") : DString::fromFormat("date_time_planes/%d", int(i));
        map->insertTag(key, dateTimeText(r.creationDate[i], r.creationTime[i]));
    }

    // Pixel sizes are written only for micron units. Other units still appear under the custom
    // keys below.
    if (r.spatialCalibration > 0 && (r.calibrationUnits == "um" || r.calibrationUnits == "microns")) {
        map->insertTag("pixel_resolution_x", pairValue(r.xCalibration));
        map->insertTag("pixel_resolution_y", pairValue(r.yCalibration));
        map->insertTag("pixel_resolution_unit_x", "microns");
        map->insertTag("pixel_resolution_unit_y", "microns");
    }
    // Time series get a time step taken from the first two planes. Z stacks get the z distance
    // instead.
    if (info.zSize < 2) {
        map->insertTag("pixel_resolution_unit_t", "seconds");
        if (n >= 2) {
            const TiffTime t0 = millisecondsToTime(r.creationTime[0]);
            const TiffTime t1 = millisecondsToTime(r.creationTime[1]);
            // Adds up the differences of each part. For example, 10:00:05 and 10:00:35 give a step
            // of 30 seconds.
            const int step = std::abs(t1.seconds - t0.seconds) +
                             (std::abs(t1.hours - t0.hours) * 60 + std::abs(t1.minutes - t0.minutes)) * 60;
            map->insertTag("pixel_resolution_t", step);
        }
    } else {
        const TiffStkPair &z = r.zDistance[0];
        // A pair with a zero numerator or denominator gives 0 here.
        map->insertTag("pixel_resolution_z", z.num != 0 && z.den != 0 ? pairValue(z) : 0.0);
        map->insertTag("pixel_resolution_unit_z", "microns");
    }

    planeValuesToTags(map, r.stageX, "stage_position_x");
    planeValuesToTags(map, r.stageY, "stage_position_y");
    planeValuesToTags(map, r.zDistance, "stage_distance_z");
    planeValuesToTags(map, r.cameraX, "camera_sensor_x");
    planeValuesToTags(map, r.cameraY, "camera_sensor_y");
    // Absolute z positions are written only for z stacks whose first plane is flagged valid by id
    // 41.
    if (info.zSize > 1 && r.absoluteZValid[0] != 0)
        planeValuesToTags(map, r.absoluteZ, "stage_position_z");

    map->insertTag("custom/Name", r.name);
    map->insertTag("custom/AutoScale", r.autoScale);
    map->insertTag("custom/MinScale", r.minScale);
    map->insertTag("custom/MaxScale", r.maxScale);
    map->insertTag("custom/SpatialCalibration", r.spatialCalibration);
    map->insertTag("custom/XCalibration", pairText(r.xCalibration));
    map->insertTag("custom/YCalibration", pairText(r.yCalibration));
    // Texts that were never found are left out. Pairs and numbers are always written, including
    // their reset values.
    if (r.hasCalibrationUnits)
        map->insertTag("custom/CalibrationUnits", r.calibrationUnits);
    map->insertTag("custom/ThreshState", r.threshState);
    map->insertTag("custom/ThreshStateRed", r.threshStateRed);
    map->insertTag("custom/ThreshStateGreen", r.threshStateGreen);
    map->insertTag("custom/ThreshStateBlue", r.threshStateBlue);
    map->insertTag("custom/ThreshStateLo", r.threshStateLo);
    map->insertTag("custom/ThreshStateHi", r.threshStateHi);
    map->insertTag("custom/Zoom", r.zoom);
    map->insertTag("custom/CreateTime", dateTimeText(r.createTime));
    map->insertTag("custom/LastSavedTime", dateTimeText(r.lastSavedTime));
    map->insertTag("custom/currentBuffer", r.currentBuffer);
    map->insertTag("custom/grayFit", r.grayFit);
    map->insertTag("custom/grayPointCount", r.grayPointCount);
    map->insertTag("custom/grayX", pairText(r.grayX));
    map->insertTag("custom/grayY", pairText(r.grayY));
    map->insertTag("custom/grayMin", pairText(r.grayMin));
    map->insertTag("custom/grayMax", pairText(r.grayMax));
    if (r.hasGrayUnitName)
        map->insertTag("custom/grayUnitName", r.grayUnitName);
    map->insertTag("custom/StandardLUT", r.standardLut);
    map->insertTag("custom/AutoScaleLoInfo", pairText(r.autoScaleLoInfo));
    map->insertTag("custom/AutoScaleHiInfo", pairText(r.autoScaleHiInfo));
    map->insertTag("custom/Gamma", r.gamma);
    map->insertTag("custom/GammaRed", r.gammaRed);
    map->insertTag("custom/GammaGreen", r.gammaGreen);
    map->insertTag("custom/GammaBlue", r.gammaBlue);

    const TiffIfd &ifd = p->ifds.ifds.front();
    map->insertTag("custom/Software", tiffReadTagText(s, p->ifds, ifd, TIFFTAG_SOFTWARE));
    const DString description = tiffReadTagText(s, p->ifds, ifd, TIFFTAG_IMAGEDESCRIPTION);
    // Lines of the description that split at ":" become keys under custom.
    map->parseIni(description, ":", "custom");
    // Takes only the first line, without any carriage return.
    const DString firstLine = description.left(description.find('\n')).replaceAll("\r", "");
    const DString marker("Acquired from ");
    // For example, "Acquired from Cam1" gives custom/AcquiredFrom = "Cam1", which is the text
    // after the last occurrence of the marker.
    if (firstLine.matchesPrefix(marker))
        map->insertTag("custom/AcquiredFrom", firstLine.rightOfLast(marker));
    return 0;
}
