/*
 * Serves the file tree's model and its icon provider. QKelDirModel keeps QFileSystemModel's own
 * data except the display and edit text of the size, metadata and date columns, which it computes
 * on each request from the entry's size, whether its sidecar exists and its modification time;
 * folders show empty text there. The icon provider answers from the kind of entry and its suffix
 * without opening any file. Static helpers serve the window: sizeText formats byte counts and
 * unlistableNames reads a folder directly to find names that are not valid UTF-8, while
 * setWatching turns change watching off and back on, rereading the root when resumed.
 */
#include "qkeldirmodel.h"

#include "sidecarname.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <dirent.h>

namespace {

enum Column { NameColumn = 0, SizeColumn = 1, MetadataColumn = 2, DateColumn = 3 };

// Date and time each in the system locale's short form, joined by one space.
QString shortDateTime(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace

QIcon QKelIconProvider::icon(const QFileInfo &info) const
{
    // The root is tested first because a root is also a directory.
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir())
        return icon(Folder);
    return icon(File);
}

QString QKelIconProvider::type(const QFileInfo &info) const
{
    if (info.isDir())
        return info.isRoot() ? QCoreApplication::translate("QKelDirModel", "Drive")
                             : QCoreApplication::translate("QKelDirModel", "Folder");
    if (!info.isFile())
        return QCoreApplication::translate("QKelDirModel", "Special file");
    // By the name only, and cheaply: the model asks again for every file of
    // a folder whenever one of them changes (a batch save changes many).
    const QString suffix = info.suffix();
    // For example "photo.JPG" gives "JPG File", and a name with no suffix gives "File".
    return suffix.isEmpty() ? QCoreApplication::translate("QKelDirModel", "File")
                            : QCoreApplication::translate("QKelDirModel", "%1 File").arg(suffix);
}

QKelDirModel::QKelDirModel(QObject *parent)
    : QFileSystemModel(parent)
    , m_icons(std::make_unique<QKelIconProvider>())
{
    // setIconProvider does not take ownership, so m_icons keeps the provider alive as long as the
    // model.
    setIconProvider(m_icons.get());
}

QKelDirModel::~QKelDirModel() = default;

QStringList QKelDirModel::unlistableNames(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened gives an empty list.
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        // A name that decodes and re-encodes to the same bytes is valid UTF-8, which the model can
        // list, so it is skipped.
        if (QString::fromUtf8(raw).toUtf8() == raw)
            continue;
        QString shown;
        // Byte by byte where decoding fails, so every invalid byte shows.
        for (qsizetype i = 0; i < raw.size();) {
            qsizetype length = 1;
            const auto lead = uchar(raw.at(i));
            // The lead byte sets how many bytes the character claims: 0xF0 and up four, 0xE0
            // three, 0xC0 two, anything lower one; for example 0xC3 claims two.
            if (lead >= 0xF0)
                length = 4;
            else if (lead >= 0xE0)
                length = 3;
            else if (lead >= 0xC0)
                length = 2;
            const QByteArray piece = raw.mid(i, length);
            const QString decoded = QString::fromUtf8(piece);
            // The piece is taken whole only if its lead is not a control byte, it is complete and
            // it round-trips; otherwise only the lead shows as \xNN and the scan moves on one
            // byte, so a lone 0xE9 becomes \xE9.
            if (lead >= 0x20 && piece.size() == length && decoded.toUtf8() == piece) {
                shown += decoded;
                i += length;
            } else {
                shown += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
                ++i;
            }
        }
        names << shown;
    }
    ::closedir(dir);
    names.sort();
    return names;
}

void QKelDirModel::setWatching(bool watching)
{
    // Nothing is done when the state already matches: watching wanted while the don't-watch option
    // is off, or not wanted while it is on.
    if (watching != testOption(DontWatchForChanges))
        return;
    setOption(DontWatchForChanges, !watching);
    if (!watching)
        return;
    // Rooted elsewhere, the model takes the folder for unread; rooted there
    // again, it reads it anew when the view asks, and watches it.
    const QString root = rootPath();
    setRootPath(QString());
    setRootPath(root);
}

QString QKelDirModel::sizeText(quint64 bytes)
{
    const QLocale locale;
    constexpr quint64 kb = 1024;
    constexpr quint64 mb = kb * 1024;
    constexpr quint64 gb = mb * 1024;
    // Units are chosen on the integer, the division done in double: 1023 bytes gives "1023 b",
    // 1536 gives 1.5 KB and 1048576 gives 1.0 MB, with the locale's decimal sign.
    const double n = double(bytes);
    if (bytes >= gb)
        return locale.toString(n / double(gb), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= mb)
        return locale.toString(n / double(mb), 'f', 1) + QStringLiteral(" MB");
    if (bytes >= kb)
        return locale.toString(n / double(kb), 'f', 1) + QStringLiteral(" KB");
    return locale.toString(bytes) + QStringLiteral(" b");
}

bool QKelDirModel::hasSidecar(const QString &path)
{
    // Asked on every repaint, so a sidecar saved or deleted shows at once.
    return QFileInfo::exists(sidecarPath(path));
}

QVariant QKelDirModel::data(const QModelIndex &index, int role) const
{
    // Indexes of another model are refused with an empty value.
    if (!index.isValid() || index.model() != this)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QFileSystemModel::data(index, role);
    const int column = index.column();
    // The name column, and every role but display and edit, stay as the base model gives them.
    if (column != SizeColumn && column != MetadataColumn && column != DateColumn)
        return QFileSystemModel::data(index, role);
    // Folders get no size, sidecar mark or date text.
    if (isDir(index))
        return QString();
    switch (column) {
    case SizeColumn:
        // A negative size from the base model is shown as zero bytes.
        return sizeText(quint64(qMax<qint64>(0, size(index))));
    case MetadataColumn:
        // Checked on each call, so the mark follows the file system without a model reset.
        return hasSidecar(filePath(index)) ? QStringLiteral("QIX") : QString();
    default:
        return shortDateTime(lastModified(index));
    }
}

QVariant QKelDirModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == MetadataColumn)
        return role == Qt::DisplayRole ? QVariant(tr("Metadata")) : QVariant();
    return QFileSystemModel::headerData(section, orientation, role);
}
