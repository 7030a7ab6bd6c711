/*
 * Reads NanoScope files: a text header of backslash-led lines closed by the byte 0x1A, followed by
 * 16-bit images at offsets the header gives. nanoscopeReadHeader walks the header with
 * NanoscopeLineReader. Lines before the first image-list section go to the general metadata text
 * and later ones to per-image entries, and only entries with a size and data offset are kept, one
 * page each. nanoscopeDecodePage reads a page's samples into the target planes, shifts them to
 * unsigned and flips the rows, while nanoscopeAppendMetadata turns the general text into tags. The
 * descriptor at the end wires these procedures into the codec table.
 */
#include "nanoscope_codec.h"

#include "codec_support.h"
#include "dmetadatamap.h"
#include "dstring.h"
#include "formats/reader_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes read per refill; longer lines are still read whole, because peek refills when the buffer
// runs out.
constexpr unsigned kLineBufferSize = 2048;
constexpr char kHeaderEnd = 0x1A;
constexpr const char *kProgressText = "Reading NANOSCOPE";

// One image-list section. sectionText keeps its lines other than the size and offset keys and is
// returned to the general text if the entry is dropped.
struct NanoscopeImageEntry {
    int samplesPerLine = 0;
    int lines = 0;
    int dataOffset = 0;
    DString sectionText;
    double scanWidth = 0; // micrometres
    double scanHeight = 0;
    DString name;
};

// Per-open state reached through the session's codec data: info describes the page last described,
// and entries are the kept image sections in file order. planesPerPage is used as the channel
// count of each decoded page.
struct NanoscopeCodecPrivate {
    RasterInfo info;
    DString generalText;
    std::vector<NanoscopeImageEntry> entries;
    unsigned planesPerPage = 1;
};

// Null for a null session; otherwise the codec data is taken to be this codec's private state.
NanoscopeCodecPrivate *privateOf(CodecSession *s)
{
    return s ? static_cast<NanoscopeCodecPrivate *>(s->codecData) : nullptr;
}

// Header lines end at a line feed, a carriage return or a CR LF pair; the
// header ends at the byte 0x1A or at the end of the file.
class NanoscopeLineReader {
public:
    explicit NanoscopeLineReader(CodecSession *s) : m_session(s)
    {
        // The reader starts at offset 0 and is already at its end when the seek fails or the file
        // yields no bytes, so an empty file gives no lines.
        m_end = codecSeek(s, 0, CodecSeekSet) != 0 || !fill();
    }

    // The next line; false once the header has ended.
    bool next(std::string &line)
    {
        line.clear();
        if (m_end)
            return false;
        char c = 0;
        // Collects bytes up to a line break or the header end, refilling the buffer across its
        // boundaries.
        while (peek(c) && c != '\n' && c != '\r' && c != kHeaderEnd) {
            line += c;
            ++m_position;
        }
        // Consumes one break, where a lone CR, a lone LF or a CR LF pair each count once, so
        // "a\r\nb" gives "a" then "b"; the 0x1A byte is never consumed.
        if (peek(c) && c != kHeaderEnd) {
            ++m_position;
            char lf = 0;
            if (c == '\r' && peek(lf) && lf == '\n')
                ++m_position;
        }
        // The last line is still returned with true; only the following call returns false.
        if (!peek(c) || c == kHeaderEnd)
            m_end = true;
        return true;
    }

private:
    bool fill()
    {
        // codecRead counts items of one byte; the position restarts at 0 in the new buffer.
        m_count = codecRead(m_session, m_buffer, 1, sizeof m_buffer);
        m_position = 0;
        return m_count > 0;
    }

    bool peek(char &c)
    {
        // Refills only once every buffered byte is used, and gives false at the end of the stream.
        if (m_position == m_count && !fill())
            return false;
        c = m_buffer[m_position];
        return true;
    }

    CodecSession *m_session;
    char m_buffer[kLineBufferSize];
    uint64_t m_position = 0;
    uint64_t m_count = 0;
    bool m_end = false;
};

bool startsWith(const std::string &line, const char *key)
{
    return line.compare(0, std::strlen(key), key) == 0;
}

// The integer after a key line's key; 0 when the key does not open the
// line or no number follows.
int keyInteger(const std::string &line, const char *key)
{
    int value = 0;
    // "\Samps/line: 512" gives 512, while "\Samps/line: x" fails to scan and gives 0.
    if (startsWith(line, key) && scanCLocale(line.c_str() + std::strlen(key), "%d", &value) != 1)
        value = 0;
    return value;
}

// "\Scan size: 5000 5000 nm": the size in micrometres.
void parseScanSize(const std::string &line, NanoscopeImageEntry &entry)
{
    static const char *const key = "\\Scan size:";
    float width = -1, height = -1;
    char unit[16] = {};
    if (!startsWith(line, key) ||
        scanCLocale(line.c_str() + std::strlen(key), "%f %f %15s", &width, &height, unit) < 2 ||
        !std::isfinite(width) || !std::isfinite(height)) // "nan" and "inf" scan as numbers
        return;
    // Only units beginning with "nm" are divided, so "5000 5000 nm" gives 5 by 5. Any other unit,
    // or none when only two numbers scan, keeps the numbers as micrometres.
    const double scale = std::strncmp(unit, "nm", 2) == 0 ? 1000.0 : 1.0;
    entry.scanWidth = width / scale;
    entry.scanHeight = height / scale;
}

// "\@2:Image Data: S [Height] "Height"": the text in the first quotes.
DString quotedName(const std::string &line)
{
    // Empty when either quote is missing; for a "Height" b the name is Height.
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? DString() : DString(line.substr(open + 1, close - open - 1));
}

void handleImageLine(const std::string &line, NanoscopeImageEntry &entry)
{
    // find looks anywhere in the line, but keyInteger reads the number only when the key opens it.
    // These three size and offset lines are kept out of sectionText.
    if (line.find("\\Data offset:") != std::string::npos)
        entry.dataOffset = keyInteger(line, "\\Data offset:");
    else if (line.find("\\Samps/line:") != std::string::npos)
        entry.samplesPerLine = keyInteger(line, "\\Samps/line:");
    else if (line.find("\\Number of lines:") != std::string::npos)
        entry.lines = keyInteger(line, "\\Number of lines:");
    else
        entry.sectionText += line.substr(line.empty() ? 0 : 1) + '\n';
    // Scan size and Image Data lines also went into sectionText above; they are parsed as well.
    if (line.find("\\Scan size:") != std::string::npos)
        parseScanSize(line, entry);
    if (line.find("\\@2:Image Data:") != std::string::npos)
        entry.name = quotedName(line);
}

// "\*Ciao image list" as the INI-like section "[Ciao image list]". Built by
// appending: GCC 12 mistakes "[" + substr() for an overlapping copy.
std::string sectionLine(const std::string &line)
{
    std::string text("[");
    text.append(line, 2, std::string::npos);
    text += "]\n";
    return text;
}

// A page's size and pixel size: each image has its own scan size.
void describeEntry(RasterInfo &info, const NanoscopeImageEntry &e)
{
    info.width = unsigned(e.samplesPerLine);
    info.height = unsigned(e.lines);
    info.resUnit = RasterResMicrometre;
    // A 5 micrometre scan over 512 samples gives about 0.0098 micrometres per pixel. Only kept
    // entries, whose sizes are positive, reach here.
    info.xRes = e.scanWidth / e.samplesPerLine;
    info.yRes = e.scanHeight / e.lines;
}

// The entry of a page; a page past the last reads the last.
const NanoscopeImageEntry &entryOf(const NanoscopeCodecPrivate *p, unsigned page)
{
    // Requires a non-empty list; each caller checks for that first.
    return p->entries[std::min<size_t>(page, p->entries.size() - 1)];
}

int nanoscopeReadHeader(CodecSession *s, NanoscopeCodecPrivate *p)
{
    RasterInfo &info = p->info;
    // The format fixes every page to one 16-bit grey channel with no colour table.
    info.imageMode = RasterModeGrey;
    info.channels = 1;
    info.depth = 16;
    info.lutCount = 0;
    info.tileWidth = info.tileHeight = 0;

    NanoscopeLineReader reader(s);
    std::string line;
    bool insideImages = false;
    // Once the first image-list section opens, every later line goes to the current entry, other
    // section headers included. Before that, section headers become INI "[...]" lines in
    // generalText.
    while (reader.next(line)) {
        const bool section = startsWith(line, "\\*");
        // Any section whose header contains "image list" opens a new entry.
        if (section && line.find("image list") != std::string::npos) {
            p->entries.emplace_back();
            p->entries.back().sectionText = sectionLine(line);
            insideImages = true;
        } else if (insideImages) {
            handleImageLine(line, p->entries.back());
        } else if (section) {
            p->generalText += sectionLine(line);
        } else {
            p->generalText += line.substr(line.empty() ? 0 : 1) + '\n';
        }
    }

    // Sections that do not describe an image keep their lines as metadata.
    std::vector<NanoscopeImageEntry> valid;
    for (NanoscopeImageEntry &entry : p->entries) {
        // An entry is kept only with a positive width, height and data offset. A dropped entry's
        // text is appended to generalText, so its lines still become metadata.
        if (entry.samplesPerLine > 0 && entry.lines > 0 && entry.dataOffset > 0)
            valid.push_back(std::move(entry));
        else
            p->generalText += entry.sectionText;
    }
    p->entries = std::move(valid);
    if (p->entries.empty())
        return codecFail(s, "NanoScope header without an image section that gives its size and data offset");

    // The header's info describes the session's current page, or the first page when that one is
    // past the end; the page count is the number of kept entries.
    describeEntry(info, p->entries[s->page < p->entries.size() ? s->page : 0]);
    info.channels = 1;
    info.pages = unsigned(p->entries.size());
    return 0;
}

int nanoscopeDecodePage(CodecSession *s, NanoscopeCodecPrivate *p, unsigned page)
{
    if (p->entries.empty())
        return codecFail(s, "the NanoScope file has no images");
    if (!s->target)
        return codecFail(s, "no planes to read into");
    // Clamped so that a page past the last decodes the last image and the error messages name that
    // page.
    page = std::min<unsigned>(page, unsigned(p->entries.size() - 1));
    const NanoscopeImageEntry &e = entryOf(p, page);
    // The info is rebuilt for this page before allocation, because it may still hold another
    // page's size.
    RasterInfo &info = p->info;
    describeEntry(info, e);
    info.imageMode = RasterModeGrey;
    info.depth = 16;
    info.channels = p->planesPerPage;

    const uint64_t samples = uint64_t(info.width) * info.height;
    // The bounds are checked before any allocation: a 512 by 512 image at offset 40960 needs 40960
    // + 524288 = 565248 bytes in the file.
    const uint64_t end = uint64_t(e.dataOffset) + 2 * samples;
    const uint64_t fileSize = codecSize(s);
    if (end > fileSize)
        return codecFail(s, "image %u of %ux%u samples at offset %d runs past the end of the %llu-byte file", page,
                         info.width, info.height, e.dataOffset, static_cast<unsigned long long>(fileSize));
    if (allocRasterPlanesForInfo(s, &info, s->target) != 0)
        return codecFail(s, "cannot allocate planes for %ux%u pixels", info.width, info.height);
    auto *plane = static_cast<uint16_t *>(s->target->planes[0]);
    // The samples are read into the plane as stored, in little-endian order; the swap below
    // applies only on big-endian hosts.
    if (codecSeek(s, e.dataOffset, CodecSeekSet) != 0 || !codecReadExact(s, plane, 2 * samples))
        return codecFail(s, "truncated NanoScope image %u", page);
    if (hostIsBigEndian())
        swap16Array(plane, samples);
    // Signed to unsigned keeping the order: -32768 is the darkest sample.
    for (uint64_t i = 0; i < samples; ++i)
        plane[i] = static_cast<uint16_t>(plane[i] + 32768u);

    // The file stores the bottom row first.
    const uint64_t lineBytes = rasterLineBytes(info);
    // Rows are swapped pairwise through a one-row buffer, and with an odd height the middle row
    // stays in place.
    std::vector<uint8_t> row(lineBytes);
    auto *bytes = reinterpret_cast<uint8_t *>(plane);
    const unsigned half = info.height / 2;
    for (unsigned k = 0; k < half; ++k) {
        // Progress counts row pairs, k of half. A stop request ends the read with an error,
        // leaving the rows partly swapped.
        codecProgress(s, k, half, kProgressText);
        if (codecAbortRequested(s) == 1)
            return codecFail(s, "reading was stopped");
        uint8_t *top = bytes + k * lineBytes;
        // Offsets are computed in 64 bits.
        uint8_t *bottom = bytes + (info.height - 1 - uint64_t(k)) * lineBytes;
        std::memcpy(row.data(), top, lineBytes);
        std::memcpy(top, bottom, lineBytes);
        std::memcpy(bottom, row.data(), lineBytes);
    }
    return 0;
}

// ---- codec procedures ------------------------------------------------------

int nanoscopeValidate(const uint8_t *magic, unsigned count)
{
    // At least 11 bytes are needed. Both signatures are compared over 11 bytes only, so the second
    // matches any header starting "\*Force fil".
    if (!magic || count < 11)
        return -1;
    return std::memcmp(magic, "\\*File list", 11) == 0 || std::memcmp(magic, "\\*Force file list", 11) == 0 ? 0 : -1;
}

CodecSession *nanoscopeAcquire(CodecSession *session)
{
    return initCodecSession(session);
}

void nanoscopeClose(CodecSession *session)
{
    // Serves as both release and close in the descriptor.
    codecCloseReader<NanoscopeCodecPrivate>(session);
}

int nanoscopeOpen(CodecSession *session, int mode)
{
    return codecOpenReader<NanoscopeCodecPrivate>(session, mode, "NanoScope", nanoscopeReadHeader);
}

unsigned nanoscopePageCount(CodecSession *session)
{
    const NanoscopeCodecPrivate *p = privateOf(session);
    // Zero pages when nothing is open.
    return p ? unsigned(p->entries.size()) : 0;
}

RasterInfo nanoscopeInfo(CodecSession *session, unsigned page)
{
    const NanoscopeCodecPrivate *p = privateOf(session);
    if (!p)
        return initRasterInfo();
    RasterInfo info = p->info;
    // Each page reports its own size and pixel size over the header's info, and a page past the
    // last reports the last.
    if (!p->entries.empty())
        describeEntry(info, entryOf(p, page));
    return info;
}

int nanoscopeReadPage(CodecSession *session, unsigned page)
{
    // Gives 1, not a codec failure, when there is no session or stream.
    if (!session || !session->stream)
        return 1;
    NanoscopeCodecPrivate *p = privateOf(session);
    if (!p)
        return codecFail(session, "the NanoScope file is not open");
    // The requested page is recorded before decoding, even if decoding then fails.
    session->page = page;
    return nanoscopeDecodePage(session, p, page);
}

// The header is offered as tags, not as raw items.
int nanoscopeReadMetadata(CodecSession *session, unsigned, int, int, int)
{
    return session ? 0 : 1;
}

std::string nanoscopeMetadataText(CodecSession * /*session*/)
{
    return {};
}

// "Date: 02:24:33 PM Fri Oct 06 2000": the hour as written, a date only
// when every field scans.
void insertDate(const DString &text, DMetadataMap *map)
{
    const char *date = std::strstr(text.c_str(), "Date: ");
    if (!date)
        return;
    int hour = 0, minute = 0, second = 0, day = 0, year = 0;
    char marker[3] = {};
    char weekday[4] = {};
    char month[4] = {};
    // For "Date: 02:24:33 PM Fri Oct 06 2000" all eight fields scan and the tag becomes
    // "2000-10-06 02:24:33"; the AM/PM marker and the weekday are read but not used.
    if (scanCLocale(date, "Date: %d:%d:%d %2s %3s %3s %d %d", &hour, &minute, &second, marker, weekday, month, &day,
                    &year) != 8)
        return;
    const int monthNo = monthNumber(month);
    // A month name for which monthNumber returns 0 gives no tag.
    if (monthNo == 0)
        return;
    map->insertTag("date_time",
                   DString::fromFormat("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, monthNo, day, hour, minute, second));
}

int nanoscopeAppendMetadata(CodecSession *session, DMetadataMap *map)
{
    const NanoscopeCodecPrivate *p = privateOf(session);
    if (!p || !map)
        return 1;
    insertDate(p->generalText, map);
    // Image names are tagged image_0_name, image_1_name and so on, in page order. The general text
    // is then passed to parseIni with ":" and "custom/".
    for (size_t i = 0; i < p->entries.size(); ++i)
        map->setTag(DString::fromFormat("image_%d_name", int(i)), p->entries[i].name);
    map->parseIni(p->generalText, ":", "custom/");
    return 0;
}

// One read-only format with one 16-bit sample per pixel, no writing and no colour table.
constexpr CodecFormatEntry kNanoscopeFormats[] = {
    {
        .shortName = "NANOSCOPE",
        .longName = "NanoScope II/III file",
        .extensions = "nan",
        .canRead = 1,
        .canWrite = 0,
        .canReadMetadata = 1,
        .canWriteMetadata = 0,
        .canWriteMultiPage = 0,
        .limits = {.maxWidth = 0, .maxHeight = 0, .maxPages = 0, .minSamples = 1, .maxSamples = 1, .minBits = 16,
                   .maxBits = 16, .noColourTable = 1},
    },
};

// Release and close share nanoscopeClose, while writing, previews and adding metadata are left
// null.
const CodecDescriptor kNanoscopeDescriptor{
    .size = sizeof(CodecDescriptor),
    .version = "1.0.1",
    .name = "NANOSCOPE CODEC",
    .description = "NANOSCOPE CODEC",
    .magicSize = 12,
    .formats = {.version = 1, .count = 1, .entries = kNanoscopeFormats},
    .validate = nanoscopeValidate,
    .acquire = nanoscopeAcquire,
    .release = nanoscopeClose,
    .open = nanoscopeOpen,
    .close = nanoscopeClose,
    .pageCount = nanoscopePageCount,
    .info = nanoscopeInfo,
    .readPage = nanoscopeReadPage,
    .writePage = nullptr,
    .readPreview = nullptr,
    .readMetadata = nanoscopeReadMetadata,
    .addMetadata = nullptr,
    .metadataText = nanoscopeMetadataText,
    .appendMetadata = nanoscopeAppendMetadata,
};

} // namespace

const CodecDescriptor *nanoscopeGetCodecDescriptor()
{
    return &kNanoscopeDescriptor;
}
