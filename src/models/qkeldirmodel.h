// The file tree's model: the file system as a tree of folders and files, with
// the size as a short text, a "Metadata" column that marks every image with a
// sidecar file, and the date modified in the system locale's short form.
#pragma once

#include <QFileSystemModel>

class QKelDirModel : public QFileSystemModel {
    Q_OBJECT
public:
    using QFileSystemModel::QFileSystemModel;
    ~QKelDirModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Powers of 1024, the larger unit as soon as it reaches one whole unit, one
    // decimal above bytes; numbers in the default locale.
    static QString sizeText(quint64 bytes);
    // The sidecar of an entry is its own path plus ".qix".
    static bool hasSidecar(const QString &path);
};
