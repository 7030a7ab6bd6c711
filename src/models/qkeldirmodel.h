// The file tree's model: the file system as a tree of folders and files, with
// the size as a short text, a "Metadata" column that marks every image with a
// sidecar file, and the date modified in the system locale's short form.
#pragma once

#include <QFileSystemModel>

#include <QFileIconProvider>

#include <memory>

// Icons and type names from the kind of entry and its name alone: the
// default provider reads files to guess their type, and a named pipe, a
// device or a file under /proc blocks or never ends.
class QKelIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;
};

class QKelDirModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit QKelDirModel(QObject *parent = nullptr);
    ~QKelDirModel() override;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Powers of 1024, the larger unit as soon as it reaches one whole unit, one
    // decimal above bytes; numbers in the default locale.
    static QString sizeText(quint64 bytes);
    // The sidecar of an entry is its own path plus ".qix".
    static bool hasSidecar(const QString &path);
    // The entries of a folder whose names are not valid UTF-8: the model
    // cannot list them (their names do not survive the round trip through
    // text), so the window names them, invalid bytes as \xNN.
    static QStringList unlistableNames(const QString &folder);

    // Whether the model follows changes in the folders it lists. It reads a
    // whole folder again (a stat of every entry) for each change it hears
    // of, so many writes in a large folder are made with it off; turned on
    // again, it reads the folder it lists once and follows it again.
    void setWatching(bool watching);

private:
    std::unique_ptr<QKelIconProvider> m_icons;
};
