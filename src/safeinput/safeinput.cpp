#include "safeinput.h"

#include "interruptedsave.h"
#include "savetarget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safeinput {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SafeInput", text);
}

QString kindOfMode(mode_t mode)
{
    return filewrite::kindPhrase(filewrite::kindOfMode(mode));
}

QString sizeLimitText(qint64 maxBytes)
{
    if (maxBytes >= (qint64(1) << 20) && maxBytes % (qint64(1) << 20) == 0)
        return tr("%1 MiB").arg(maxBytes >> 20);
    return tr("%1 bytes").arg(maxBytes);
}

QString tooLarge(qint64 maxBytes)
{
    return tr("it is larger than %1, the most this program reads").arg(sizeLimitText(maxBytes));
}

// "it cannot be opened (No such file or directory)" and the like, from errno.
QString systemFailure(const char *what)
{
    return tr(what).arg(QString::fromLocal8Bit(strerror(errno)));
}

QString notRegular(const QString &kind)
{
    return tr("it is %1, not a regular file").arg(kind);
}

} // namespace

QString specialFileKind(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return kindOfMode(st.st_mode);
}

bool isRegularFile(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString replaceRefusal(const QString &path)
{
    const filewrite::TargetKind kind = filewrite::targetKind(path);
    if (kind == filewrite::TargetKind::SymbolicLink)
        return tr("it is a symbolic link to %1").arg(QFileInfo(path).symLinkTarget());
    if (const QString phrase = filewrite::kindPhrase(kind); !phrase.isEmpty())
        return notRegular(phrase);
    return QString();
}

FileBytes readRegularFile(const QString &path, qint64 maxBytes, const WhileLocked &whileLocked)
{
    FileBytes out;
    const QByteArray name = QFile::encodeName(path);
    // Looked at before opening: opening a named pipe blocks until a writer
    // comes, and opening some devices acts on them.
    struct stat before {};
    if (::stat(name.constData(), &before) != 0) {
        out.error = systemFailure(QT_TRANSLATE_NOOP("SafeInput", "it cannot be opened (%1)"));
        return out;
    }
    if (const QString kind = kindOfMode(before.st_mode); !kind.isEmpty()) {
        out.error = notRegular(kind);
        return out;
    }
    if (before.st_size > maxBytes) {
        out.error = tooLarge(maxBytes);
        return out;
    }
    // Non-blocking, in case the name was swapped for a pipe meanwhile; the
    // open file is checked again below.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.error = systemFailure(QT_TRANSLATE_NOOP("SafeInput", "it cannot be opened (%1)"));
        return out;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        out.error = notRegular(kindOfMode(opened.st_mode));
        ::close(fd);
        return out;
    }
    if (const int locked = filewrite::lockForReading(fd); locked != 0) {
        const QString holder = filewrite::readingLockHolder(fd);
        out.error = holder.isEmpty() ? tr("another program is writing it right now")
                                     : tr("another program is writing it right now: %1 holds its lock").arg(holder);
        if (locked == ECANCELED)
            out.error += tr("; the wait for it was stopped");
        out.busy = true;
        ::close(fd);
        return out;
    }
    if (whileLocked) {
        if (std::optional<FileBytes> instead = whileLocked(fd)) {
            ::close(fd);
            return std::move(*instead);
        }
    }
    // A file may grow while it is read: never more than the limit and one byte.
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(opened.st_size, maxBytes) + 1));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            out.error = systemFailure(QT_TRANSLATE_NOOP("SafeInput", "it cannot be read (%1)"));
            ::close(fd);
            return out;
        }
        if (got == 0)
            break;
        bytes.append(chunk, qsizetype(got));
        if (bytes.size() > maxBytes) {
            out.error = tooLarge(maxBytes);
            ::close(fd);
            return out;
        }
    }
    ::close(fd);
    out.bytes = std::move(bytes);
    return out;
}

namespace {

QString tooDeep(int maxDepth)
{
    return tr("its elements are nested deeper than %1 levels").arg(maxDepth);
}

QString readerNestingProblem(QXmlStreamReader &reader, int maxDepth)
{
    int depth = 0;
    QString problem;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth) {
                problem = tooDeep(maxDepth);
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::Invalid) {
            break;
        }
    }
    return problem;
}

} // namespace

QString xmlNestingProblem(QIODevice *device, int maxDepth)
{
    if (!device)
        return QString();
    const qint64 start = device->pos();
    QXmlStreamReader reader(device);
    const QString problem = readerNestingProblem(reader, maxDepth);
    if (!device->isSequential())
        device->seek(start);
    return problem;
}

namespace {

// The deepest nesting of elements in the bytes, found without decoding them
// (where a long CDATA section or text costs the XML reader a copy); -1 when
// only the reader can tell: a document type that declares entities, which
// may hold elements, or an encoding in which "<" is not the byte 0x3C.
int scannedDepth(const QByteArray &xml, int maxDepth)
{
    QByteArrayView rest(xml);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    if (!rest.isEmpty() && rest.front() != '<' && rest.front() != ' ' && rest.front() != '\t' &&
        rest.front() != '\n' && rest.front() != '\r')
        return -1;
    // UTF-16 or UTF-32 without a byte-order mark.
    if (rest.first(std::min<qsizetype>(rest.size(), 4)).contains('\0'))
        return -1;
    int depth = 0, deepest = 0;
    const bool scanned = scanXmlMarkup(rest, [&](XmlMarkup kind, qsizetype, qsizetype) {
        if (kind == XmlMarkup::EndTag)
            --depth;
        else if (kind == XmlMarkup::StartTag || kind == XmlMarkup::EmptyElementTag)
            deepest = std::max(deepest, depth + 1), depth += kind == XmlMarkup::StartTag;
        return deepest <= maxDepth;
    });
    return scanned ? deepest : -1;
}

} // namespace

QString xmlNestingProblem(const QByteArray &xml, int maxDepth)
{
    // In another declared encoding the reader must tell as well; the bytes
    // still count, for those who read them as text, which has no encoding.
    if (const int depth = scannedDepth(xml, maxDepth); depth > maxDepth)
        return tooDeep(maxDepth);
    else if (depth >= 0 && !declaresOtherEncoding(xml))
        return QString();
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    return xmlNestingProblem(&buffer, maxDepth);
}

QString xmlNestingProblem(const QString &text, int maxDepth)
{
    // The scan of the bytes is judged as the text's own; a declared encoding
    // is no reason to ask the reader, which ignores it in a text.
    if (const int depth = scannedDepth(text.toUtf8(), maxDepth); depth > maxDepth)
        return tooDeep(maxDepth);
    else if (depth >= 0)
        return QString();
    QXmlStreamReader reader(text);
    return readerNestingProblem(reader, maxDepth);
}

bool scanXmlMarkup(QByteArrayView xml, const XmlMarkupVisit &visit)
{
    const char *const start = xml.data();
    const char *const end = start + xml.size();
    const auto find = [end](const char *from, std::string_view closing) {
        return std::search(from, end, closing.begin(), closing.end());
    };
    // The ">" of a tag, quoted attribute values skipped; null at a "[" where
    // one opens an internal subset.
    const auto tagEnd = [end](const char *from, bool refuseBracket) -> const char * {
        char quote = 0;
        for (; from < end; ++from) {
            if (quote) {
                if (*from == quote)
                    quote = 0;
            } else if (*from == '"' || *from == '\'') {
                quote = *from;
            } else if (*from == '>') {
                return from;
            } else if (refuseBracket && *from == '[') {
                return nullptr;
            }
        }
        return end;
    };
    for (const char *p = start; p < end;) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        const std::string_view rest(p, size_t(end - p));
        // Where the piece's content or text ends, and what closes it.
        const char *close = nullptr;
        size_t closing = 1;
        XmlMarkup kind = XmlMarkup::StartTag;
        qsizetype begin = p - start;
        if (rest.substr(0, 4) == "<!--") {
            kind = XmlMarkup::Comment;
            close = find(p + 4, "-->");
            closing = 3;
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            kind = XmlMarkup::CData;
            close = find(p + 9, "]]>");
            closing = 3;
            begin += 9;
        } else if (rest.substr(0, 2) == "<?") {
            kind = XmlMarkup::Instruction;
            close = find(p + 2, "?>");
            closing = 2;
        } else if (rest.substr(0, 2) == "<!") {
            kind = XmlMarkup::Declaration;
            close = tagEnd(p + 2, true);
            if (!close)
                return false;
        } else if (rest.substr(0, 2) == "</") {
            kind = XmlMarkup::EndTag;
            close = tagEnd(p + 2, false);
        } else {
            close = tagEnd(p + 1, false);
            if (close < end && close[-1] == '/' && close > p + 1)
                kind = XmlMarkup::EmptyElementTag;
        }
        const char *next = close == end ? end : close + closing;
        if (!visit(kind, begin, (kind == XmlMarkup::CData ? close : next) - start))
            break;
        p = next;
    }
    return true;
}

bool declaresOtherEncoding(const QByteArray &xml)
{
    std::string_view rest(xml.constData(), size_t(xml.size()));
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    if (rest.substr(0, 5) != "<?xml")
        return false;
    const std::string_view declaration = rest.substr(0, rest.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return false;
    const auto skipBlanks = [&declaration, &at] {
        while (at < declaration.size() && std::string_view(" \t\r\n").find(declaration[at]) != std::string_view::npos)
            ++at;
    };
    at += 8;
    skipBlanks();
    if (at >= declaration.size() || declaration[at] != '=')
        return true;
    ++at;
    skipBlanks();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return true;
    const size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return true;
    const std::string_view name = declaration.substr(at + 1, close - at - 1);
    return QByteArrayView(name.data(), qsizetype(name.size())).compare("UTF-8", Qt::CaseInsensitive) != 0;
}

} // namespace safeinput
