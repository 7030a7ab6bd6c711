// Reading files that come from outside (sidecars, templates, graphics
// objects) without letting them hang or exhaust the program: only regular
// files are opened, only up to a size limit, and XML is refused before a DOM
// sees it when its elements nest deeper than any real document does.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace safeinput {

// Sidecars and templates are a few KiB; graphics annotations may make a
// sidecar grow to some MiB.
inline constexpr qint64 kMaxDocumentBytes = qint64(64) << 20;
// Real documents nest fewer than ten levels; a DOM parse takes time growing
// with the square of the depth.
inline constexpr int kMaxXmlDepth = 256;

// What stands at path (links followed) when it is not a regular file: "a
// named pipe", "a device", "a socket", "a folder"; empty for a regular file
// or for nothing there.
QString specialFileKind(const QString &path);

// Whether path (links followed) is a regular file.
bool isRegularFile(const QString &path);

// Why a save must not replace what stands at path, as a phrase ("it is a
// symbolic link to /x", "it is a named pipe, not a regular file"); empty
// when a regular file or nothing stands there. A save through a link would
// write a file the user never chose, and one over a pipe or device would
// replace it or block.
QString replaceRefusal(const QString &path);

struct FileBytes {
    QByteArray bytes;
    // Why the file was not read, as a phrase ("it is a named pipe, not a
    // regular file"); empty when bytes holds the whole file.
    QString error;
    // Not read because another program held its lock past the wait: the
    // file is there and may be read later.
    bool busy = false;
};

// What a reader does with the open file before it is read (a save left
// half-written is settled there); what it gives instead of the file's
// bytes, or nullopt to read them.
using WhileLocked = std::function<std::optional<FileBytes>(int fd)>;

// The whole of a regular file of at most maxBytes. Nothing else is opened:
// a named pipe or device would block the program or never end. It is read
// under a shared lock, which a save writing it over in place holds
// exclusively: it is never read half-written by one. A reader waits a few
// seconds at most for it, the files one command reads sharing those
// seconds; then the file is busy ("another program is writing it right
// now", naming the lock's holder where this machine can tell). whileLocked,
// where given, runs under the lock before the read.
FileBytes readRegularFile(const QString &path, qint64 maxBytes = kMaxDocumentBytes,
                          const WhileLocked &whileLocked = {});

// Why the XML from the device's current position (put back afterwards where
// the device can seek) or in xml nests too deep, as a phrase; empty when it
// does not. Other faults of the XML are left for the real parse to report.
QString xmlNestingProblem(QIODevice *device, int maxDepth = kMaxXmlDepth);
QString xmlNestingProblem(const QByteArray &xml, int maxDepth = kMaxXmlDepth);
// The same for XML as text, which has no encoding: a reader given a QString
// parses it as it is, whatever encoding its declaration names, so that is
// what is judged.
QString xmlNestingProblem(const QString &text, int maxDepth = kMaxXmlDepth);

// Whether the XML declaration, if there is one, names an encoding other
// than UTF-8 (or names one unreadably): the XML reader decodes what follows
// in that one, where a byte 0x3C need not be a "<" (UTF-7's "+ADw-" is one).
bool declaresOtherEncoding(const QByteArray &xml);

// The markup of XML bytes, piece by piece, told apart without decoding
// them: a "<" in a comment, a CDATA section, a processing instruction or a
// quoted attribute value opens nothing. For a CDATA section the range is
// its content; for the rest, from its "<" to past its ">" (to the end where
// one is missing). Only for encodings in which markup is single bytes.
enum class XmlMarkup { Comment, CData, Instruction, Declaration, EndTag, StartTag, EmptyElementTag };
using XmlMarkupVisit = std::function<bool(XmlMarkup kind, qsizetype begin, qsizetype end)>;
// Visits the pieces in order until visit returns false. False when it meets
// a document type with an internal subset, whose entities may hold markup
// only the XML reader can tell.
bool scanXmlMarkup(QByteArrayView xml, const XmlMarkupVisit &visit);

} // namespace safeinput
