/*
 * Keeps the table of image codecs and is the one entry point for loading, previewing, writing and
 * listing image formats through them. Each operation first picks a codec, either by its leading
 * bytes (the "magic" buffer filled from a file or a client stream) or by a format short name. It
 * then fills a CodecSession and drives it through the codec slot calls: acquire, open, read or
 * write a page, close, release. One-shot calls use a local session, while the session* methods
 * keep one long-lived session in the registry whose state (codec index, sub-format, current page,
 * file name, options) must stay in step with it. Failures go through one error procedure that
 * counts reports, so that a failing call that a codec did not explain still gets a generic
 * message.
 */
#include "dcodecregistry.h"

#include "codec_slots.h"
#include "codec_support.h"
#include "dstring.h"
#include "formats/bmp/bmp_codec.h"
#include "formats/ibw/ibw_codec.h"
#include "formats/jpeg/jpeg_codec.h"
#include "formats/mpeg/ffmpeg_codec.h"
#include "formats/nanoscope/nanoscope_codec.h"
#include "formats/oib/oib_codec.h"
#include "formats/ome/ome_codec.h"
#include "formats/pic/pic_codec.h"
#include "formats/png/png_codec.h"
#include "formats/raw/raw_codec.h"
#include "formats/tiff/tiff_codec.h"
#include "memoryfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using CodecGetter = const CodecDescriptor *(*)();

// Every codec, in registration order. This is also the order in which codecs
// are asked to recognise a file, so where two could claim the same bytes the
// earlier one wins. The video codec stays last: it answers for no still image.
constexpr CodecGetter kCodecGetters[] = {
    jpegGetCodecDescriptor,
    tiffGetCodecDescriptor,
    bioradGetCodecDescriptor,
    bmpGetCodecDescriptor,
    pngGetCodecDescriptor,
    nanoscopeGetCodecDescriptor,
    ibwGetCodecDescriptor,
    omeGetCodecDescriptor,
    rawGetCodecDescriptor,
    oibGetCodecDescriptor,
    ffmpegGetCodecDescriptor,
};

// Name given to in-memory buffers: it appears in error messages and as the session file name. No
// file by this name is opened, because the buffer always travels with a client stream.
constexpr const char *kMemoryFileName = "buffer.dat";

// Folds only the ASCII letters A to Z and leaves every other byte as it is, with no dependence on
// the locale.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive equality for format short names. A null name, or one whose length differs from
// b, never matches.
bool sameNameIgnoringCase(const char *a, const std::string &b)
{
    if (!a || std::strlen(a) != b.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Maps the three queryable capabilities to their entry fields. Any other enum value yields false.
bool hasFlag(const CodecFormatEntry &entry, CodecFormatFlag flag)
{
    switch (flag) {
    case CodecFormatFlag::Read:
        return entry.canRead != 0;
    case CodecFormatFlag::Write:
        return entry.canWrite != 0;
    case CodecFormatFlag::WriteMultiPage:
        return entry.canWriteMultiPage != 0;
    }
    return false;
}

// The capability flags of an entry, in listing order.
struct FlagText {
    // Pointer to the entry's capability byte, so one table can drive the text, HTML and XML
    // listings alike.
    uint8_t CodecFormatEntry::*flag;
    // Short mark for the text and HTML listings; xmlValue is the phrase written in the XML
    // listing.
    const char *mark;
    const char *xmlValue;
};

constexpr FlagText kFlagTexts[] = {
    {&CodecFormatEntry::canRead, "R", "reading"},
    {&CodecFormatEntry::canWrite, "W", "writing"},
    {&CodecFormatEntry::canReadMetadata, "RM", "reading metadata"},
    {&CodecFormatEntry::canWriteMetadata, "WM", "writing metadata"},
    {&CodecFormatEntry::canWriteMultiPage, "WMP", "writing multiple pages"},
};

} // namespace

// Wraps a MemoryFile in a client-stream table of memory procedures. The file is borrowed, not
// owned, so it must outlive every session that uses the returned value.
CodecClientStream memoryFileClient(MemoryFile *file)
{
    CodecClientStream client;
    client.stream = file;
    client.read = memoryFileRead;
    client.write = memoryFileWrite;
    client.flush = memoryFileFlush;
    client.seek = memoryFileSeek;
    client.size = memoryFileSize;
    client.tell = memoryFileTell;
    client.eof = memoryFileEof;
    client.close = memoryFileClose;
    return client;
}

// A rectangle in pixels of the source page, used to cut the page for previews.
struct DCodecRegistry::PreviewRegion {
    unsigned x;
    unsigned y;
    unsigned width;
    unsigned height;
};

DCodecRegistry::DCodecRegistry()
{
    // Sets the long-lived session to its initial state before any sessionStart call uses it.
    initCodecSession(&m_session);
    // Nothing to close until a session has been started.
    m_codecIndex = -1;
    // Registers each built-in codec; registerCodec skips any getter that returns null.
    for (CodecGetter getter : kCodecGetters)
        registerCodec(getter());
}

DCodecRegistry::~DCodecRegistry()
{
    // Not virtual dispatch here: a derived registry has already closed its part.
    DCodecRegistry::sessionClose();
}

// ---- codecs and detection --------------------------------------------------

void DCodecRegistry::registerCodec(const CodecDescriptor *descriptor)
{
    // A null descriptor is ignored, so codecCount counts only real codecs.
    if (!descriptor)
        return;
    m_codecs.push_back(descriptor);
    // The magic buffer must hold the longest signature any registered codec inspects. Example:
    // signatures of 8, 12 and 4 bytes give a 12-byte buffer.
    unsigned size = 0;
    for (const CodecDescriptor *d : m_codecs)
        size = std::max(size, d->magicSize);
    // Resizing also zeroes the buffer, discarding any bytes read earlier.
    m_magic.assign(size, 0);
}

int DCodecRegistry::codecCount() const
{
    return static_cast<int>(m_codecs.size());
}

// Bounds-checked access that returns null outside 0 to codecCount()-1. sessionClose relies on it
// to treat index -1 as "no codec".
const CodecDescriptor *DCodecRegistry::descriptorAt(int index) const
{
    if (index < 0 || index >= codecCount())
        return nullptr;
    return m_codecs[static_cast<size_t>(index)];
}

int DCodecRegistry::readMagicFromFile(const std::string &fileName, std::string *reason)
{
    // Returns 1 only when the file cannot be opened, copying the opener's reason if asked. Later
    // read errors are not reported.
    CodecReadFile opened = codecOpenReadFile(fileName.c_str());
    FILE *f = opened.file;
    if (!f) {
        if (reason)
            *reason = opened.reason;
        return 1;
    }
    // Zeroing first means a codec never sees leftover bytes from a previously probed file.
    std::fill(m_magic.begin(), m_magic.end(), 0);
    // A short file leaves zeros after its last byte.
    [[maybe_unused]] size_t n = std::fread(m_magic.data(), 1, m_magic.size(), f);
    std::fclose(f);
    return 0;
}

int DCodecRegistry::readMagicFromStream(const CodecClientStream &client)
{
    // A stream needs at least read and seek to be probed, since it must be rewound before and
    // after reading.
    if (!client.stream || !client.read || !client.seek)
        return 1;
    // Starts from byte 0 whatever position the caller left the stream at.
    if (client.seek(client.stream, 0, CodecSeekSet) != 0)
        return 1;
    std::fill(m_magic.begin(), m_magic.end(), 0);
    client.read(m_magic.data(), 1, m_magic.size(), client.stream);
    // Codecs get the stream as a freshly opened file: at its start. libtiff
    // reads its header from wherever the stream stands.
    return client.seek(client.stream, 0, CodecSeekSet) != 0 ? 1 : 0;
}

// The first codec that does not decline the magic bytes wins, so the order of kCodecGetters
// decides between overlapping formats. Returns -1 when every codec declines.
int DCodecRegistry::detectFormat() const
{
    for (int i = 0; i < codecCount(); ++i) {
        const CodecDescriptor *d = m_codecs[static_cast<size_t>(i)];
        if (codecSlotValidate(d, m_magic.data(), magicBufferSize()) != CodecDeclined)
            return i;
    }
    return -1;
}

// ---- look-ups --------------------------------------------------------------

void DCodecRegistry::findFormat(const std::string &shortName, int *codecIndex, int *entryIndex) const
{
    // Both indices start at -1, so a name that no entry matches reports -1 for both.
    int codec = -1;
    int entry = -1;
    // A later codec with the name replaces an earlier one's answer.
    for (int c = 0; c < codecCount(); ++c) {
        const CodecFormatList &list = m_codecs[static_cast<size_t>(c)]->formats;
        for (unsigned e = 0; e < list.count; ++e) {
            if (sameNameIgnoringCase(list.entries[e].shortName, shortName)) {
                codec = c;
                entry = static_cast<int>(e);
                break;
            }
        }
    }
    if (codecIndex)
        *codecIndex = codec;
    if (entryIndex)
        *entryIndex = entry;
}

// Resolves a short name through findFormat to the entry itself, or null. The entry lives inside
// the codec's descriptor.
const CodecFormatEntry *DCodecRegistry::findFormatEntry(const std::string &shortName) const
{
    int codec, entry;
    findFormat(shortName, &codec, &entry);
    if (codec < 0 || entry < 0)
        return nullptr;
    return &m_codecs[static_cast<size_t>(codec)]->formats.entries[entry];
}

bool DCodecRegistry::hasFormat(const std::string &shortName) const
{
    return findFormatEntry(shortName) != nullptr;
}

bool DCodecRegistry::canRead(const std::string &shortName) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    // Only a flag byte of exactly 1 counts here, unlike hasFlag, which accepts any non-zero value.
    return e && e->canRead == 1;
}

bool DCodecRegistry::canWrite(const std::string &shortName) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    return e && e->canWrite == 1;
}

bool DCodecRegistry::canWriteMultiPage(const std::string &shortName) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    return e && e->canWriteMultiPage == 1;
}

bool DCodecRegistry::canWriteBitDepth(const std::string &shortName, unsigned bits) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    // A maxBits of 0 means no limit, and a negative one allows no depth. Example: maxBits 8
    // accepts 8 bits and rejects 16; maxBits 0 accepts both.
    return e && e->canWrite == 1 &&
           (e->limits.maxBits == 0 || (e->limits.maxBits > 0 && static_cast<unsigned>(e->limits.maxBits) >= bits));
}

// Collects short names in registration order. A name shared by two codecs appears twice.
std::vector<std::string> DCodecRegistry::formatNamesByFlag(CodecFormatFlag flag) const
{
    std::vector<std::string> names;
    for (const CodecDescriptor *d : m_codecs)
        for (unsigned e = 0; e < d->formats.count; ++e)
            if (hasFlag(d->formats.entries[e], flag))
                names.emplace_back(d->formats.entries[e].shortName);
    return names;
}

// ---- listings --------------------------------------------------------------

std::string DCodecRegistry::allExtensions() const
{
    // Every entry's bar-separated extension list, each followed by a bar. Example: "jpg|jpeg" and
    // "png" give "jpg|jpeg|png|".
    std::string text;
    for (const CodecDescriptor *d : m_codecs)
        for (unsigned e = 0; e < d->formats.count; ++e) {
            text += d->formats.entries[e].extensions;
            text += "|";
        }
    return text;
}

// Turns bar separators into file-dialog glob separators. Example: "jpg|jpeg" becomes "jpg *.jpeg",
// and callers supply the leading "*.".
std::string DCodecRegistry::barsToFilterPattern(const std::string &text)
{
    return DString(text).replaceAll("|", " *.");
}

std::string DCodecRegistry::filterLine(const CodecFormatEntry &entry) const
{
    return std::string(entry.longName) + " (*." + barsToFilterPattern(entry.extensions) + ");;";
}

std::string DCodecRegistry::filterFor(CodecFormatFlag flag) const
{
    std::string text;
    for (const CodecDescriptor *d : m_codecs)
        for (unsigned e = 0; e < d->formats.count; ++e)
            if (hasFlag(d->formats.entries[e], flag))
                text += filterLine(d->formats.entries[e]);
    return text;
}

std::string DCodecRegistry::filterForAllFormats() const
{
    std::string text;
    for (const CodecDescriptor *d : m_codecs)
        for (unsigned e = 0; e < d->formats.count; ++e)
            text += filterLine(d->formats.entries[e]);
    return text;
}

// Puts a catch-all entry over all extensions first, then one filter per readable format, then an
// "All files" entry that has no trailing ";;".
std::string DCodecRegistry::filterForReading() const
{
    return "All images (*." + barsToFilterPattern(allExtensions()) + ");;" + filterFor(CodecFormatFlag::Read) +
           "All files (*.*)";
}

std::string DCodecRegistry::filterForWriting() const
{
    return filterFor(CodecFormatFlag::Write);
}

std::string DCodecRegistry::filterForMultiPageWriting() const
{
    return filterFor(CodecFormatFlag::WriteMultiPage);
}

// Unlike filterLine, this leaves out the ";;" separator, because it is meant to stand alone. An
// unknown name gives an empty string.
std::string DCodecRegistry::filterForFormat(const std::string &shortName) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    if (!e)
        return {};
    return std::string(e->longName) + " (*." + barsToFilterPattern(e->extensions) + ")";
}

std::string DCodecRegistry::extensionsOf(const std::string &shortName) const
{
    const CodecFormatEntry *e = findFormatEntry(shortName);
    return e ? std::string(e->extensions) : std::string();
}

std::string DCodecRegistry::firstExtensionOf(const std::string &shortName) const
{
    const std::string all = extensionsOf(shortName);
    // With no bar, find returns npos and substr keeps the whole list. Example: "tif|tiff" gives
    // "tif", "png" gives "png", and an unknown format gives "".
    return all.substr(0, all.find('|'));
}

// One table row per format entry, with its capability marks space-prefixed, so an entry that can
// read and write shows " R W".
std::string DCodecRegistry::formatsHtml() const
{
    DString text = "<table>\n";
    text += "  <tr><th>Codec</th><th>Name</th><th>Features</th><th>Extensions</th></tr>\n";
    for (const CodecDescriptor *d : m_codecs)
        for (unsigned e = 0; e < d->formats.count; ++e) {
            const CodecFormatEntry &entry = d->formats.entries[e];
            std::string features;
            for (const FlagText &f : kFlagTexts)
                if (entry.*f.flag)
                    features += std::string(" ") + f.mark;
            text.appendFormat("  <tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n", entry.shortName,
                              entry.longName, features.c_str(), entry.extensions);
        }
    text += "</table>\n";
    return text;
}

std::string DCodecRegistry::formatsText() const
{
    DString text;
    for (int c = 0; c < codecCount(); ++c) {
        const CodecDescriptor *d = m_codecs[static_cast<size_t>(c)];
        // Example output: "Format 0: name ver: v", then a line per entry such as "  0: X [R W ]
        // <a|b>", with a blank line after each codec.
        text.appendFormat("Format %d: %s ver: %s\n", c, d->name, d->version);
        for (unsigned e = 0; e < d->formats.count; ++e) {
            const CodecFormatEntry &entry = d->formats.entries[e];
            text.appendFormat("  %d: %s [", static_cast<int>(e), entry.shortName);
            for (const FlagText &f : kFlagTexts)
                if (entry.*f.flag)
                    text.appendFormat("%s ", f.mark);
            text.appendFormat("] <%s>\n", entry.extensions);
        }
        text += "\n";
    }
    return text;
}

std::string DCodecRegistry::formatsXml() const
{
    DString text;
    for (int c = 0; c < codecCount(); ++c) {
        const CodecDescriptor *d = m_codecs[static_cast<size_t>(c)];
        // Groups entries under their codec, indexed the same way as formatsText, with one support
        // tag per capability that is set.
        text.appendFormat("<format index=\"%d\" name=\"%s\" version=\"%s\" >\n", c, d->name, d->version);
        for (unsigned e = 0; e < d->formats.count; ++e) {
            const CodecFormatEntry &entry = d->formats.entries[e];
            text.appendFormat("  <codec index=\"%d\" name=\"%s\" >\n", static_cast<int>(e), entry.shortName);
            for (const FlagText &f : kFlagTexts)
                if (entry.*f.flag)
                    text.appendFormat("    <tag name=\"support\" value=\"%s\" />\n", f.xmlValue);
            text.appendFormat("    <tag name=\"extensions\" value=\"%s\" />\n", entry.extensions);
            text += "  </codec>\n";
        }
        text += "</format>\n";
    }
    return text;
}

// ---- error reporting -------------------------------------------------------

int DCodecRegistry::fail(const std::string &fileName, const char *format, ...)
{
    // Always returns 1 so callers can return it directly. Without an error procedure the message
    // is dropped silently.
    if (!error)
        return 1;
    va_list args;
    va_start(args, format);
    std::string text = formatCLocale(format, args);
    va_end(args);
    // Prefixes the quoted file name when one is known, e.g. "\"a.png\": cannot detect format".
    if (!fileName.empty())
        text = "\"" + fileName + "\": " + text;
    error(1, text.c_str());
    return 1;
}

// The error procedure handed to codecs: the caller's, counted, so that a
// codec failing without a word can be told apart from one that explained.
CodecErrorProc DCodecRegistry::countingError()
{
    // The lambda captures this, so sessions holding it must not outlive the registry.
    // m_errorReports only grows, and callers compare it with a snapshot.
    return [this](int code, const char *text) {
        // A notice is no reason for a failure.
        if (code != 0)
            ++m_errorReports;
        // Passes every message, notices included, on to the caller's procedure and returns its
        // answer, or 0 when none is set.
        return error ? error(code, text) : 0;
    };
}

// Turns a silent failure into a reported one, using what as the message. Returns result unchanged.
int DCodecRegistry::checked(int result, unsigned reportsBefore, const std::string &fileName, const char *what)
{
    // Example: a codec returns 1 after reporting code 2, so the counter has moved past
    // reportsBefore and nothing is added; a codec returning 1 with no report gets what.
    if (result != 0 && m_errorReports == reportsBefore)
        fail(fileName, "%s", what);
    return result;
}

// ---- preparing sessions ----------------------------------------------------

int DCodecRegistry::readMagic(const CodecClientStream &client, const std::string &fileName)
{
    // A usable stream takes precedence over the file name; the name then serves only for messages.
    if (client.stream && client.read && client.seek) {
        if (readMagicFromStream(client) != 0)
            return fail(fileName, "cannot read the stream");
        return 0;
    }
    std::string reason;
    // The file path is used only when there is no usable stream, and the opener's reason is
    // carried into the message.
    if (readMagicFromFile(fileName, &reason) != 0)
        return fail(fileName, "cannot open for reading: %s", reason.c_str());
    return 0;
}

int DCodecRegistry::detectCodec(const CodecClientStream &client, const std::string &fileName)
{
    // Both a read failure and an unrecognised format return -1, and each has already been reported
    // through fail.
    if (readMagic(client, fileName) != 0)
        return -1;
    const int codec = detectFormat();
    if (codec < 0)
        fail(fileName, "cannot detect format");
    return codec;
}

int DCodecRegistry::codecForFormat(const std::string &format, const std::string &fileName, int *codecIndex,
                                   int *entryIndex, bool forWriting)
{
    // codecIndex must be non-null because it is read back below. A known name also fills
    // entryIndex with the matching entry.
    findFormat(format, codecIndex, entryIndex);
    if (*codecIndex < 0)
        return fail(fileName, "unknown format \"%s\"", format.c_str());
    // Writing needs a codec that has a page writer; reading accepts any codec whose format name
    // matches.
    if (forWriting && !m_codecs[static_cast<size_t>(*codecIndex)]->writePage)
        return fail(fileName, "format \"%s\" cannot be written", format.c_str());
    return 0;
}

// Hands the caller's progress and abort procedures to the session, and wraps its error procedure
// so reports are counted.
void DCodecRegistry::fillSession(CodecSession &s, const CodecClientStream &client, const char *fileName, int mode)
{
    s.progress = progress;
    s.error = countingError();
    s.abortTest = abortTest;
    // Client procedures only with a client handle: without one the codec
    // opens the file, and its FILE* must never reach a client procedure.
    if (client.stream) {
        s.stream = client.stream;
        // A read session gets no write or flush procedures, and a write session no read procedure,
        // so a borrowed read-only buffer is never written through the session.
        if (mode == CodecModeRead) {
            s.clientRead = client.read;
        } else {
            s.clientWrite = client.write;
            s.clientFlush = client.flush;
        }
        s.clientSeek = client.seek;
        s.clientSize = client.size;
        s.clientTell = client.tell;
        s.clientEof = client.eof;
        s.clientClose = client.close;
    }
    // An empty name is passed to codecs as null rather than as an empty string.
    s.fileName = (fileName && *fileName) ? fileName : nullptr;
    s.ioMode = mode;
    // Only reads get the magic bytes. They point into m_magic, so another probe on this registry
    // changes what the codec sees.
    if (mode == CodecModeRead)
        s.magic = m_magic.data();
}

// ---- one-shot operations ---------------------------------------------------

int DCodecRegistry::loadImage(const CodecClientStream &client, const std::string &fileName, RasterPlanes *planes,
                              unsigned page)
{
    // Detects the codec from the data, then opens, reads the one page and always closes and
    // releases, even when opening failed.
    if (!planes)
        return fail(fileName, "no planes to read into");
    const int codec = detectCodec(client, fileName);
    if (codec < 0)
        return 1;
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(codec)];
    CodecSession s;
    // The session is acquired by the codec before fillSession so that the client fields set there
    // are not replaced.
    codecSlotAcquire(d, &s);
    fillSession(s, client, fileName.c_str(), CodecModeRead);
    s.target = planes;
    s.page = page;
    const unsigned before = m_errorReports;
    // All checks share one snapshot, so a report during open also counts as the explanation for a
    // later failure in this call.
    int r = checked(codecSlotOpen(d, &s, CodecModeRead), before, fileName, "cannot open the file for reading");
    if (r == 0)
        r = checked(codecSlotReadPage(d, &s, page), before, fileName, "cannot read the page");
    // Close and release run whatever r is, so the codec can free what a partial open made.
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);
    return r;
}

int DCodecRegistry::loadImage(const std::string &fileName, RasterPlanes *planes, unsigned page)
{
    return loadImage(CodecClientStream(), fileName, planes, page);
}

int DCodecRegistry::writeImage(const CodecClientStream &client, const std::string &fileName,
                               const RasterPlanes *planes, const std::string &format, uint8_t quality,
                               const CodecTagList *tags, const std::string &options)
{
    // Picks the codec by format name rather than by content, and the entry index becomes the
    // session's sub-format.
    if (!planes)
        return fail(fileName, "no planes to write");
    int codec, entry;
    if (codecForFormat(format, fileName, &codec, &entry, true) != 0)
        return 1;
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(codec)];
    CodecSession s;
    codecSlotAcquire(d, &s);
    fillSession(s, client, fileName.c_str(), CodecModeWrite);
    if (!options.empty())
        s.options = options.c_str();
    // The entry index picks which of the codec's formats is written, e.g. one of several it lists.
    s.subFormat = entry;
    s.quality = quality;
    // Codecs only read the planes they write.
    s.target = const_cast<RasterPlanes *>(planes);
    // The tag list is copied into the session by value; its items stay the caller's.
    if (tags)
        s.tags = *tags;
    const unsigned before = m_errorReports;
    int r = checked(codecSlotOpen(d, &s, CodecModeWrite), before, fileName, "cannot open the file for writing");
    const bool opened = r == 0;
    if (opened)
        r = checked(codecSlotWritePage(d, &s), before, fileName, "cannot write the page");
    // The items are the caller's: keep them out of the codec's release.
    s.tags = CodecTagList();
    // Runs even after a failed open, so the codec frees whatever that open allocated.
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);
    // Leave no truncated file behind a failed write.
    if (opened && r != 0 && !client.stream && !fileName.empty())
        std::remove(fileName.c_str());
    return r;
}

int DCodecRegistry::writeImage(const std::string &fileName, const RasterPlanes *planes, const std::string &format,
                               uint8_t quality, const CodecTagList *tags)
{
    // Convenience form with no stream, no options and the caller's quality.
    return writeImage(CodecClientStream(), fileName, planes, format, quality, tags, std::string());
}

int DCodecRegistry::writeImage(const std::string &fileName, const RasterPlanes *planes, const std::string &format,
                               const std::string &options)
{
    // Convenience form with quality 100 and no tags, for callers who pass codec options instead.
    return writeImage(CodecClientStream(), fileName, planes, format, 100, nullptr, options);
}

int DCodecRegistry::preview(const CodecDescriptor *d, CodecSession &s, RasterPlanes *planes,
                            const PreviewRegion *region, unsigned previewWidth, unsigned previewHeight)
{
    // The session's name is reused for messages and is empty when the session has none.
    const std::string fileName = s.fileName ? s.fileName : "";
    const unsigned before = m_errorReports;
    // A codec with its own preview reader handles cutting and sizing itself from the session's
    // preview fields; the fallback below is skipped.
    if (d->readPreview)
        return checked(d->readPreview(&s, previewWidth, previewHeight), before, fileName,
                       "cannot read the preview");
    // Without one, the whole first page is read and then cut and scaled here.
    if (checked(codecSlotReadPage(d, &s, 0), before, fileName, "cannot read the page") != 0)
        return 1;
    // Page size as left in planes by the page read; an empty page skips the cut.
    const unsigned w = planes->info.width;
    const unsigned h = planes->info.height;
    if (region && w > 0 && h > 0) {
        // The region is cut to the page; one that reaches the right or
        // bottom edge keeps its last column or row.
        const unsigned x = std::min(region->x, w - 1);
        const unsigned y = std::min(region->y, h - 1);
        // Example: a 100x80 page and region (90,10,30,20) give x=90, y=10, cw=min(30,10)=10,
        // ch=min(20,70)=20. A region at x=150 is moved to x=99 with width 1.
        const unsigned cw = std::min(region->width, w - x);
        const unsigned ch = std::min(region->height, h - y);
        // A cut that would keep the whole page is skipped.
        if (cw > 0 && ch > 0 && (cw != w || ch != h) && cropPlanes(planes, x, y, cw, ch) != 0)
            return fail(fileName, "cannot crop the preview");
    }
    // Scaling needs both target sides non-zero. A page already at the target size is not
    // resampled.
    if (previewWidth > 0 && previewHeight > 0 &&
        (planes->info.width != previewWidth || planes->info.height != previewHeight) &&
        resizePlanesNearest(planes, previewWidth, previewHeight) != 0)
        return fail(fileName, "cannot resize the preview");
    return 0;
}

int DCodecRegistry::previewFile(const std::string &fileName, RasterPlanes *planes, const PreviewRegion *region,
                                unsigned previewWidth, unsigned previewHeight)
{
    if (!planes)
        return fail(fileName, "no planes to read into");
    // Previews always read by file name; no client stream is involved.
    const int codec = detectCodec(CodecClientStream(), fileName);
    if (codec < 0)
        return 1;
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(codec)];
    CodecSession s;
    codecSlotAcquire(d, &s);
    // Progress and abort stay out of previews; errors are still reported.
    s.error = countingError();
    s.fileName = fileName.c_str();
    s.target = planes;
    s.magic = m_magic.data();
    s.ioMode = CodecModeRead;
    // The region is also stored in the session, where a codec's own preview reader can find it.
    if (region) {
        s.previewX = region->x;
        s.previewY = region->y;
        s.previewWidth = region->width;
        s.previewHeight = region->height;
    }
    const unsigned before = m_errorReports;
    // Previews share one error snapshot, like loadImage, and close and release whatever happened.
    int r = checked(codecSlotOpen(d, &s, CodecModeRead), before, fileName, "cannot open the file for reading");
    if (r == 0)
        r = preview(d, s, planes, region, previewWidth, previewHeight);
    codecSlotClose(d, &s);
    codecSlotRelease(d, &s);
    return r;
}

int DCodecRegistry::loadPreview(const std::string &fileName, RasterPlanes *planes, unsigned x, unsigned y,
                                unsigned width, unsigned height, unsigned previewWidth, unsigned previewHeight)
{
    // The region lives on the stack and is passed down only for the duration of this call.
    const PreviewRegion region{x, y, width, height};
    return previewFile(fileName, planes, &region, previewWidth, previewHeight);
}

int DCodecRegistry::loadPreview(const std::string &fileName, RasterPlanes *planes, unsigned previewWidth,
                                unsigned previewHeight)
{
    return previewFile(fileName, planes, nullptr, previewWidth, previewHeight);
}

int DCodecRegistry::loadImageFromMemory(const uint8_t *bytes, uint64_t count, RasterPlanes *planes)
{
    // Zero, null or more bytes than int64_t can hold are rejected, since the memory file measures
    // its length as int64_t.
    if (!bytes || count == 0 || count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(kMemoryFileName, "no image bytes to read");
    MemoryFile file;
    // Borrowed for reading: a read session never gets the write procedure.
    memoryFileInit(&file, static_cast<int64_t>(count), const_cast<uint8_t *>(bytes));
    // Always reads page 0, detecting the format from the buffer itself through the stream
    // procedures.
    const int r = loadImage(memoryFileClient(&file), kMemoryFileName, planes, 0);
    memoryFileFree(&file);
    return r;
}

std::vector<uint8_t> DCodecRegistry::writeImageToMemory(const RasterPlanes *planes, const std::string &format,
                                                        uint8_t quality, const CodecTagList *tags)
{
    // The memory file starts empty and is filled by the codec's writes through the client
    // procedures.
    MemoryFile file;
    memoryFileInit(&file, 0, nullptr);
    std::vector<uint8_t> bytes;
    // Returns an empty vector both on failure and when the codec wrote nothing; the reason, if
    // any, went to the error procedure.
    if (writeImage(memoryFileClient(&file), kMemoryFileName, planes, format, quality, tags, std::string()) == 0 && file.length > 0)
        bytes.assign(file.data, file.data + file.length);
    memoryFileFree(&file);
    return bytes;
}

// ---- the open session ------------------------------------------------------

int DCodecRegistry::sessionStartRead(const CodecClientStream &client, const std::string &fileName,
                                     const std::string &format)
{
    // Also after a failed start, whose leftovers the codec may still hold.
    sessionClose();
    // The page is reset before any check, so after a failed start sessionCurrentPage still reads
    // 0.
    m_currentPage = 0;
    // Kept as a member because the session holds its c_str pointer until the next start.
    m_sessionFileName = fileName;
    if (!format.empty()) {
        // Reading accepts any codec with the name, and an unknown name leaves m_codecIndex at -1
        // so a later sessionClose touches no codec.
        if (codecForFormat(format, fileName, &m_codecIndex, &m_subFormatIndex, false) != 0)
            return 1;
        // The format is named, but the codec still gets the real leading
        // bytes rather than those of an earlier file.
        if (readMagicFromStream(client) != 0 && readMagicFromFile(fileName) != 0)
            std::fill(m_magic.begin(), m_magic.end(), 0);
    } else {
        // Detection selects the codec. The sub-format starts at 0 and is replaced below by what
        // the codec settles on at open.
        m_codecIndex = detectCodec(client, fileName);
        m_subFormatIndex = 0;
        if (m_codecIndex < 0)
            return 1;
    }
    // The long-lived session goes through the same acquire, fill and open steps as a one-shot
    // load, but stays open afterwards.
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(m_codecIndex)];
    codecSlotAcquire(d, &m_session);
    fillSession(m_session, client, m_sessionFileName.c_str(), CodecModeRead);
    const unsigned before = m_errorReports;
    const int r = checked(codecSlotOpen(d, &m_session, CodecModeRead), before, fileName, "cannot open the file for reading");
    // Taken from the session even if open failed, so the codec's choice of sub-format is what the
    // session reports.
    m_subFormatIndex = m_session.subFormat;
    // All other session methods act only while this is true.
    m_sessionOpen = r == 0;
    return r;
}

int DCodecRegistry::sessionStartRead(const std::string &fileName, const std::string &format)
{
    return sessionStartRead(CodecClientStream(), fileName, format);
}

int DCodecRegistry::sessionStartReadRaw(const CodecClientStream &client, const std::string &fileName,
                                        int64_t headerOffset, bool bigEndian)
{
    // Starts as an ordinary named read, then adds the raw layout on top.
    const int r = sessionStartRead(client, fileName, "RAW");
    if (r != 0)
        return r;
    // Compares descriptor pointers, because a later codec listing a "RAW" name would win the name
    // look-up.
    if (m_codecs[static_cast<size_t>(m_codecIndex)] != rawGetCodecDescriptor()) {
        sessionClose();
        return fail(fileName, "the RAW format is not handled by the RAW codec");
    }
    const unsigned before = m_errorReports;
    // The layout is set after the open, on the already opened session; any failure closes the
    // session.
    if (checked(rawSetReadLayout(&m_session, headerOffset, bigEndian), before, fileName,
                "cannot set the RAW layout") != 0) {
        sessionClose();
        return 1;
    }
    return 0;
}

int DCodecRegistry::sessionStartReadRaw(const std::string &fileName, int64_t headerOffset, bool bigEndian)
{
    return sessionStartReadRaw(CodecClientStream(), fileName, headerOffset, bigEndian);
}

int DCodecRegistry::sessionStartWrite(const CodecClientStream &client, const std::string &fileName,
                                      const std::string &format, const std::string &options)
{
    // Also after a failed start, whose leftovers the codec may still hold.
    sessionClose();
    m_currentPage = 0;
    m_sessionFileName = fileName;
    // Kept as a member, like the file name, because the session points into it.
    m_sessionOptions = options;
    if (codecForFormat(format, fileName, &m_codecIndex, &m_subFormatIndex, true) != 0) {
        // No codec has seen the session: nothing for sessionClose to release.
        m_codecIndex = -1;
        return 1;
    }
    // Past the format check, the codec is known to have a page writer.
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(m_codecIndex)];
    codecSlotAcquire(d, &m_session);
    fillSession(m_session, client, m_sessionFileName.c_str(), CodecModeWrite);
    if (!m_sessionOptions.empty())
        m_session.options = m_sessionOptions.c_str();
    // Tells the codec which of its listed formats this session writes.
    m_session.subFormat = m_subFormatIndex;
    const unsigned before = m_errorReports;
    const int r = checked(codecSlotOpen(d, &m_session, CodecModeWrite), before, fileName, "cannot open the file for writing");
    // Only a successful open lets pages be written.
    m_sessionOpen = r == 0;
    return r;
}

int DCodecRegistry::sessionStartWrite(const std::string &fileName, const std::string &format,
                                      const std::string &options)
{
    return sessionStartWrite(CodecClientStream(), fileName, format, options);
}

void DCodecRegistry::sessionClose()
{
    // Also after a failed open, so the codec frees what that open made;
    // codecs tolerate a second close and release.
    if (const CodecDescriptor *d = descriptorAt(m_codecIndex)) {
        // Runs for any valid codec index, whether or not the last start succeeded.
        codecSlotClose(d, &m_session);
        codecSlotRelease(d, &m_session);
    }
    // The codec index is kept, so the session* queries stay blank only through m_sessionOpen.
    m_sessionOpen = false;
    m_currentPage = 0;
}

unsigned DCodecRegistry::sessionPageCount()
{
    // Reports 0 pages when no session is open, as well as when the codec has none.
    if (!m_sessionOpen)
        return 0;
    return codecSlotPageCount(m_codecs[static_cast<size_t>(m_codecIndex)], &m_session);
}

int DCodecRegistry::sessionReadPage(RasterPlanes *planes, unsigned page)
{
    // A closed session fails with 1 and no message.
    if (!m_sessionOpen)
        return 1;
    if (!planes)
        return fail(m_sessionFileName, "no planes to read into");
    // The requested page is recorded even if the read then fails.
    m_currentPage = page;
    m_session.page = page;
    m_session.target = planes;
    const unsigned before = m_errorReports;
    const int r = checked(codecSlotReadPage(m_codecs[static_cast<size_t>(m_codecIndex)], &m_session, page), before,
                          m_sessionFileName, "cannot read the page");
    // The session does not keep the caller's planes once the call returns.
    m_session.target = nullptr;
    return r;
}

int DCodecRegistry::sessionWritePage(const RasterPlanes *planes, unsigned page)
{
    if (!m_sessionOpen)
        return 1;
    const CodecDescriptor *d = m_codecs[static_cast<size_t>(m_codecIndex)];
    if (!planes)
        return fail(m_sessionFileName, "no planes to write");
    // Checks the mode too, because a read session on a writable codec also has a page writer.
    if (!d->writePage || m_session.ioMode != CodecModeWrite)
        return fail(m_sessionFileName, "the session is not open for writing");
    m_currentPage = page;
    m_session.page = page;
    m_session.target = const_cast<RasterPlanes *>(planes);
    const unsigned before = m_errorReports;
    const int r = checked(codecSlotWritePage(d, &m_session), before, m_sessionFileName, "cannot write the page");
    m_session.target = nullptr;
    return r;
}

const CodecTagList *DCodecRegistry::sessionReadMetadata(unsigned page, int group, int id, int type)
{
    if (!m_sessionOpen)
        return nullptr;
    m_currentPage = page;
    // The codec's result is not checked; the caller gets the session's own tag list, not a copy,
    // and later calls on the session may change it.
    codecSlotReadMetadata(m_codecs[static_cast<size_t>(m_codecIndex)], &m_session, page, group, id, type);
    return &m_session.tags;
}

std::string DCodecRegistry::sessionMetadataText()
{
    if (!m_sessionOpen)
        return {};
    return codecSlotMetadataText(m_codecs[static_cast<size_t>(m_codecIndex)], &m_session);
}

int DCodecRegistry::previewSession(RasterPlanes *planes, const PreviewRegion *region, unsigned previewWidth,
                                   unsigned previewHeight)
{
    if (!m_sessionOpen)
        return 1;
    if (!planes)
        return fail(m_sessionFileName, "no planes to read into");
    // Without a region, the preview fields keep whatever an earlier call stored in the session.
    if (region) {
        m_session.previewX = region->x;
        m_session.previewY = region->y;
        m_session.previewWidth = region->width;
        m_session.previewHeight = region->height;
    }
    m_session.target = planes;
    // Previews always use the first page, and the current page follows.
    m_session.page = 0;
    m_currentPage = 0;
    const int r =
        preview(m_codecs[static_cast<size_t>(m_codecIndex)], m_session, planes, region, previewWidth, previewHeight);
    m_session.target = nullptr;
    return r;
}

int DCodecRegistry::sessionPreview(RasterPlanes *planes, unsigned x, unsigned y, unsigned width, unsigned height,
                                   unsigned previewWidth, unsigned previewHeight)
{
    const PreviewRegion region{x, y, width, height};
    return previewSession(planes, &region, previewWidth, previewHeight);
}

int DCodecRegistry::sessionPreview(RasterPlanes *planes, unsigned previewWidth, unsigned previewHeight)
{
    return previewSession(planes, nullptr, previewWidth, previewHeight);
}

int DCodecRegistry::sessionCodecIndex() const
{
    // Gives -1 for a closed session, even though m_codecIndex may still name the last codec.
    return m_sessionOpen ? m_codecIndex : -1;
}

int DCodecRegistry::sessionSubFormat() const
{
    return m_sessionOpen ? m_subFormatIndex : -1;
}

unsigned DCodecRegistry::sessionCurrentPage() const
{
    return m_sessionOpen ? m_currentPage : 0;
}

std::string DCodecRegistry::sessionCodecName() const
{
    if (!m_sessionOpen)
        return {};
    const char *name = m_codecs[static_cast<size_t>(m_codecIndex)]->name;
    return name ? name : "";
}

std::string DCodecRegistry::sessionFormatName() const
{
    if (!m_sessionOpen)
        return {};
    const CodecFormatList &list = m_codecs[static_cast<size_t>(m_codecIndex)]->formats;
    // A sub-format the codec left out of range gives an empty name rather than an out-of-bounds
    // read.
    if (m_subFormatIndex < 0 || static_cast<unsigned>(m_subFormatIndex) >= list.count)
        return {};
    return list.entries[m_subFormatIndex].shortName;
}

bool DCodecRegistry::isSessionCodec(const std::string &name) const
{
    // Exact, case-sensitive comparison, unlike the format look-ups.
    return m_sessionOpen && sessionCodecName() == name;
}

bool DCodecRegistry::isSessionFormat(const std::string &name) const
{
    return m_sessionOpen && sessionFormatName() == name;
}

void DCodecRegistry::setSessionQuality(uint8_t quality)
{
    // Writes the field whether or not a session is open; it affects only what the codec reads from
    // the session afterwards.
    m_session.quality = quality;
}
