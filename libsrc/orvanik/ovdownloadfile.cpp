#include "ovdownloadfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxExtensionBytes = 16;

int utf8Bytes(const QString &text)
{
    return int(text.toUtf8().size());
}

// The longest start of text of at most maxBytes UTF-8 bytes that ends on a
// whole character (a surrogate pair is never split).
QString utf8Prefix(const QString &text, int maxBytes)
{
    int bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype step = text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int size = utf8Bytes(text.mid(end, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += step;
    }
    return text.left(end);
}

void splitName(const QString &name, QString *base, QString *extension)
{
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An OME-TIFF's ".ome" belongs to its extension: readers know the file
    // as OME only by "name.ome.tif", so a copy is "name-1.ome.tif".
    static const QLatin1String ome(".ome");
    if (dot > ome.size() && name.mid(dot - ome.size(), ome.size()).compare(ome, Qt::CaseInsensitive) == 0)
        dot -= ome.size();
    if (dot > 0 && utf8Bytes(name.mid(dot)) <= maxExtensionBytes) {
        *base = name.left(dot);
        *extension = name.mid(dot);
    } else {
        *base = name;
        extension->clear();
    }
}

} // namespace

QString ovFreePath(const QString &folderPath, const QString &name, const QString &companion, QString *why)
{
    const QDir folder(folderPath);
    const int budget = OVDownloadFile::maxNameBytes(folderPath) - OVDownloadFile::temporaryExtraBytes
        - utf8Bytes(companion);
    QString base, extension;
    splitName(name, &base, &extension);
    for (int i = 0; i < 10000; ++i) {
        const QString tail = (i == 0 ? QString() : QStringLiteral("-%1").arg(i)) + extension;
        const QString start = utf8Prefix(base, budget - utf8Bytes(tail));
        if (start.isEmpty())
            break;
        const QString path = folder.filePath(start + tail);
        // Only "not there" makes a name free; anything else (no such folder,
        // no permission) holds for every candidate.
        int error = 0;
        const auto free = [&error](const QString &candidate) {
            struct stat st;
            if (::lstat(QFile::encodeName(candidate).constData(), &st) == 0)
                return false;
            error = errno == ENOENT ? 0 : errno;
            return error == 0;
        };
        const bool isFree = free(path) && (companion.isEmpty() || free(path + companion));
        if (error != 0) {
            if (why)
                *why = QString::fromLocal8Bit(std::strerror(error));
            return {};
        }
        if (isFree)
            return path;
    }
    if (why)
        *why = QCoreApplication::translate("OVDownloadFile", "no free name for %1 in the folder").arg(name);
    return {};
}

OVDownloadFile::OVDownloadFile(const QString &target) : m_target(target) {}

OVDownloadFile::~OVDownloadFile()
{
    if (!m_committed && !fileName().isEmpty()) {
        close();
        remove();
    }
}

bool OVDownloadFile::isTaken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

namespace {

// Never part of a stored name: control characters, the line and paragraph
// separators, and format characters, which show nothing themselves but
// hide or reorder what follows (U+202E makes "\u202Egpj.exe" show as
// "exe.jpg"; U+200B, U+FEFF and the isolates hide in front of a dot).
bool isInvisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// What a name may neither begin nor end with: a dot (a hidden name, a
// cut-off extension) and blanks of every kind, those of Unicode's
// White_Space and the letters that show as blank (Hangul fillers, the
// blank Braille pattern).
bool isEdge(char32_t c)
{
    switch (c) {
    case U'.':
    case 0x115F:
    case 0x1160:
    case 0x2800:
    case 0x3164:
    case 0xFFA0:
        return true;
    default:
        return QChar::isSpace(c);
    }
}

} // namespace

QString OVDownloadFile::bareName(const QString &name)
{
    const QString last =
        name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    QList<uint> bare = last.toUcs4();
    bare.removeIf(isInvisible);
    // Once the invisible ones are gone, blanks and dots at either end go,
    // whatever their order (" .x", ". .x", "\u00a0.x").
    qsizetype start = 0;
    qsizetype end = bare.size();
    while (start < end && isEdge(bare.at(start)))
        ++start;
    while (end > start && isEdge(bare.at(end - 1)))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(bare.constData()) + start, end - start);
}

QString OVDownloadFile::visibleName(const QString &name)
{
    QString shown;
    for (const char32_t c : name.toUcs4()) {
        if (isInvisible(c))
            shown += QStringLiteral("<U+%1>").arg(QString::number(c, 16).toUpper().rightJustified(4, u'0'));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

int OVDownloadFile::maxNameBytes(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

bool OVDownloadFile::create()
{
    const QFileInfo target(m_target);
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new name each time: whatever is there already is left alone.
        setFileName(target.dir().filePath(QStringLiteral(".%1.%2.part")
                                              .arg(target.fileName())
                                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        // Unbuffered: a write that fails says so itself, with its reason.
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!isTaken(fileName()))
            break; // not a name clash: the folder refuses
    }
    m_error = QCoreApplication::translate("OVDownloadFile", "Cannot create a file in %1: %2")
                  .arg(target.path(), errorString());
    setFileName(QString());
    return false;
}

bool OVDownloadFile::commit()
{
    if (!isOpen() || !flush()) {
        m_error = errorString();
        return false;
    }
    close();
    if (error() != QFileDevice::NoError) {
        m_error = errorString();
        return false;
    }
    const QByteArray from = QFile::encodeName(fileName());
    const QByteArray to = QFile::encodeName(m_target);
    // Never over what is there: renameat2 refuses an existing name, and a
    // hard link does the same where the file system cannot rename so.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        rc = ::link(from.constData(), to.constData());
        if (rc == 0)
            ::unlink(from.constData());
    }
    if (rc != 0) {
        m_error = errno == EEXIST
            ? QCoreApplication::translate("OVDownloadFile", "%1 exists already; it was left as it is.").arg(m_target)
            : QCoreApplication::translate("OVDownloadFile", "Cannot name the download %1: %2")
                  .arg(m_target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_committed = true;
    return true;
}
