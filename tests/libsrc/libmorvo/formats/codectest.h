// Driving one codec through its descriptor the way the registry does:
// acquire, fill the session, open, read or write, close, release. Files or
// an in-memory client stream; errors collected from the error callback.
#pragma once

#include "codec_slots.h"
#include "codec_support.h"
#include "testsupport.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <string>
#include <vector>

namespace codectest {

// RasterPlanes that free their planes.
struct Planes {
    // Copies are deleted, so one set of planes is never freed twice.
    RasterPlanes p;
    Planes() = default;
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;
    ~Planes() { freeRasterPlanes(&p); }

    const RasterInfo &info() const { return p.info; }
    // Plane c as 8-bit or 16-bit samples; the caller picks the one that matches the depth.
    uint8_t *bytes(unsigned c) const { return static_cast<uint8_t *>(p.planes[c]); }
    uint16_t *words(unsigned c) const { return static_cast<uint16_t *>(p.planes[c]); }
};

// A growing byte array with the client stream procedures. Writes fail once
// `writeLimit` bytes are in it (a full disk).
struct MemoryStream {
    QByteArray bytes;
    // The read and write offset; a seek may leave it past bytes.size().
    int64_t position = 0;
    // A negative value means no limit.
    int64_t writeLimit = -1;
    // Counts clientClose calls.
    int closes = 0;
};

inline uint64_t memoryRead(void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *m = static_cast<MemoryStream *>(stream);
    if (size == 0)
        return 0;
    // The bytes left after position, or zero when it stands at or past the end.
    const uint64_t left = m->position < m->bytes.size() ? uint64_t(m->bytes.size() - m->position) : 0;
    // Only whole items are copied: 10 bytes left with size 4 give 2.
    const uint64_t n = std::min(count, left / size);
    std::memcpy(buffer, m->bytes.constData() + m->position, n * size);
    m->position += int64_t(n * size);
    return n;
}

inline uint64_t memoryWrite(const void *buffer, uint64_t size, uint64_t count, void *stream)
{
    auto *m = static_cast<MemoryStream *>(stream);
    if (size == 0)
        return 0;
    uint64_t n = count;
    if (m->writeLimit >= 0)
        n = std::min<uint64_t>(n, uint64_t(std::max<int64_t>(0, m->writeLimit - m->position)) / size);
    const int64_t end = m->position + int64_t(n * size);
    if (end > m->bytes.size())
        m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->position, buffer, n * size);
    m->position = end;
    return n;
}

inline int memorySeek(void *stream, int64_t offset, int origin)
{
    auto *m = static_cast<MemoryStream *>(stream);
    // Origin 0 is the start, 1 the current position, and any other value the end.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m->position : m->bytes.size();
    // Only a negative position is refused; positions past the end are kept.
    if (base + offset < 0)
        return -1;
    m->position = base + offset;
    return 0;
}

inline uint64_t memorySize(void *stream)
{
    return uint64_t(static_cast<MemoryStream *>(stream)->bytes.size());
}

inline int64_t memoryTell(void *stream)
{
    return static_cast<MemoryStream *>(stream)->position;
}

inline int memoryEof(void *stream)
{
    auto *m = static_cast<MemoryStream *>(stream);
    // Also true when a seek left position past the end.
    return m->position >= m->bytes.size();
}

inline int memoryFlush(void *)
{
    return 0;
}

inline int memoryClose(void *stream)
{
    ++static_cast<MemoryStream *>(stream)->closes;
    return 0;
}

// Points every client procedure of the session at the MemoryStream, passed to them as their stream
// pointer.
inline void attachStream(CodecSession &s, MemoryStream &m)
{
    s.stream = &m;
    s.clientRead = memoryRead;
    s.clientWrite = memoryWrite;
    s.clientSeek = memorySeek;
    s.clientSize = memorySize;
    s.clientTell = memoryTell;
    s.clientEof = memoryEof;
    s.clientFlush = memoryFlush;
    s.clientClose = memoryClose;
}

// Where a session reads from or writes to: a file, or a memory stream.
struct Source {
    QByteArray fileName;
    MemoryStream *stream = nullptr;
};

inline Source file(const QString &path)
{
    // The path in the local 8-bit encoding, with no stream.
    return {path.toLocal8Bit(), nullptr};
}

inline Source memory(MemoryStream &m)
{
    // A file name is still set, though the data comes from the memory stream.
    return {QByteArrayLiteral("buffer.dat"), &m};
}

struct ReadOutcome {
    // Results start at 1, so a step that never ran reads as failed.
    int open = 1;
    int read = 1;
    int metadata = 1;
    std::vector<std::string> texts; // data of the tag items, in list order
    std::string metadataText;
    RasterInfo infoAfterOpen;
    QStringList errors;
    QString errorText() const { return errors.join(QStringLiteral(" | ")); }
};

inline void fillSession(CodecSession &s, const Source &source, int mode, QStringList *errors)
{
    s.fileName = source.fileName.constData();
    s.ioMode = mode;
    // Each error text the codec reports is appended to errors, and the callback returns 0.
    s.error = [errors](int, const char *text) {
        errors->append(QString::fromUtf8(text));
        return 0;
    };
    if (source.stream) {
        // Rewinds the stream, so one MemoryStream can be written and then read back.
        source.stream->position = 0;
        attachStream(s, *source.stream);
    }
}

// Reads page 0 into planes, then the raw metadata and the metadata text.
inline ReadOutcome readImage(const CodecDescriptor *codec, const Source &source, Planes &planes)
{
    ReadOutcome r;
    CodecSession s;
    codecSlotAcquire(codec, &s);
    fillSession(s, source, CodecModeRead, &r.errors);
    s.target = &planes.p;
    r.open = codecSlotOpen(codec, &s, CodecModeRead);
    if (r.open == 0) {
        // Description, pixels, metadata and text are taken in that order, and only after a
        // successful open.
        r.infoAfterOpen = codecSlotInfo(codec, &s, 0);
        r.read = codecSlotReadPage(codec, &s, 0);
        r.metadata = codecSlotReadMetadata(codec, &s, 0, -1, -1, -1);
        r.metadataText = codecSlotMetadataText(codec, &s);
    }
    // The data of each tag item is kept as count bytes and then freed, whatever the open returned.
    for (uint32_t i = 0; s.tags.items && i < s.tags.count; ++i) {
        CodecTagItem &item = s.tags.items[i];
        r.texts.emplace_back(static_cast<const char *>(item.data), item.count);
        freeTagItem(&item);
    }
    freeTagList(&s.tags);
    // Close and release run even when open failed.
    codecSlotClose(codec, &s);
    codecSlotRelease(codec, &s);
    return r;
}

inline ReadOutcome readFile(const CodecDescriptor *codec, const QString &path, Planes &planes)
{
    return readImage(codec, file(path), planes);
}

struct WriteOptions {
    int quality = 0;
    const char *options = nullptr;
    CodecTagList tags;
};

inline int writeImage(const CodecDescriptor *codec, const Source &source, const RasterPlanes &planes,
                      const WriteOptions &options = {}, QStringList *errors = nullptr)
{
    QStringList ignored;
    CodecSession s;
    codecSlotAcquire(codec, &s);
    fillSession(s, source, CodecModeWrite, errors ? errors : &ignored);
    // quality is narrowed to a byte.
    s.quality = static_cast<uint8_t>(options.quality);
    s.options = options.options;
    s.tags = options.tags;
    s.target = const_cast<RasterPlanes *>(&planes);
    int r = codecSlotOpen(codec, &s, CodecModeWrite);
    if (r == 0)
        r = codecSlotWritePage(codec, &s);
    codecSlotClose(codec, &s);
    codecSlotRelease(codec, &s);
    return r;
}

inline int validateBytes(const CodecDescriptor *codec, const QByteArray &magic)
{
    return codecSlotValidate(codec, reinterpret_cast<const uint8_t *>(magic.constData()), unsigned(magic.size()));
}

inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A binary PGM or PPM (maxval below 256) as an outside tool writes it.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    QByteArray pixels;
};

inline Pnm parsePnm(const QByteArray &bytes)
{
    Pnm pnm;
    // Only P5 (gray) and P6 (color) are parsed; anything else returns width 0.
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return pnm;
    int values[3] = {};
    qsizetype pos = 2;
    for (int &value : values) {
        // Before each of width, height and maxval, whitespace and # comments up to the end of the
        // line are skipped.
        while (pos < bytes.size() && (QChar::isSpace(uchar(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
            value = value * 10 + (bytes[pos++] - '0');
    }
    pnm.width = values[0];
    pnm.height = values[1];
    pnm.channels = bytes[1] == '5' ? 1 : 3;
    // The pixels start after the one whitespace byte that follows maxval.
    pnm.pixels = bytes.mid(pos + 1);
    return pnm;
}

// Largest difference between interleaved 8-bit reference pixels and the
// planes (channel c of the reference against plane c).
inline int maxDifference(const Planes &planes, const QByteArray &reference, unsigned referenceChannels,
                         unsigned channels)
{
    const RasterInfo &info = planes.info();
    const uint64_t n = uint64_t(info.width) * info.height;
    // A size mismatch returns 1000, above any possible 8-bit difference.
    if (uint64_t(reference.size()) != n * referenceChannels)
        return 1000;
    int worst = 0;
    for (unsigned c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(int(planes.bytes(c)[i]) - int(uchar(reference[i * referenceChannels + c]))));
    return worst;
}

} // namespace codectest
