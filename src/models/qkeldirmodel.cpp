#include "qkeldirmodel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace {

enum Column { NameColumn = 0, SizeColumn = 1, MetadataColumn = 2, DateColumn = 3 };

QString shortDateTime(const QDateTime &when)
{
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace

QKelDirModel::~QKelDirModel() = default;

QString QKelDirModel::sizeText(quint64 bytes)
{
    const QLocale locale;
    constexpr quint64 kb = 1024;
    constexpr quint64 mb = kb * 1024;
    constexpr quint64 gb = mb * 1024;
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
    return QFileInfo::exists(path + QStringLiteral(".qix"));
}

QVariant QKelDirModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QFileSystemModel::data(index, role);
    const int column = index.column();
    if (column != SizeColumn && column != MetadataColumn && column != DateColumn)
        return QFileSystemModel::data(index, role);
    if (isDir(index))
        return QString();
    switch (column) {
    case SizeColumn:
        return sizeText(quint64(qMax<qint64>(0, size(index))));
    case MetadataColumn:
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
