// The left dock's content: the buttons over the file tree, the tree of the
// image folder, the current image's thumbnail (or the large-image
// placeholder, or why there is none) and its tags. It keeps the tree's and
// the tag view's column widths, fitted to what is listed until the user sets
// them ("MainWindow/ColumnsByHand"). It asks nothing and opens nothing: the
// window decides what a chosen entry means.
#pragma once

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

class QImageThumbMeta;
class QKelDirModel;
class QLabel;
class QSettings;
class QTreeView;
class QTreeWidget;
class TreeColumnFitter;

class FileBrowserPanel : public QWidget {
    Q_OBJECT
public:
    // With filtering only image files are listed; the tree starts on folder.
    FileBrowserPanel(bool filtering, const QString &folder, QWidget *parent);

    QTreeView *tree() const { return m_fileTree; }
    QKelDirModel *model() const { return m_fileModel; }

    // The tree's current entry when it is a file: its path, or its name
    // without fullPath; empty otherwise.
    QString currentFile(bool fullPath = true) const;
    // The selected files as the tree lists them, in the selection's order;
    // folders left out. The disk is not asked: what cannot be read there is
    // the command's to name.
    QStringList selectedFiles() const;
    int selectedFileCount() const;

    // Lists folder in the tree, its columns fitted anew.
    void showFolder(const QString &folder);
    // Lists folder again, keeping the selected files selected.
    void reread(const QString &folder);
    // Selects path among the tree's entries and makes it current, listing
    // its folder first; true when it was the current entry already.
    bool selectAsCurrent(const QString &path);
    // Puts the tree's current entry (and selection) back on an entry without
    // anyone being told.
    void putTreeBackOn(const QModelIndex &entry);
    // As if the key were pressed in the tree.
    void sendKeyToTree(int key);
    // A sidecar was written: the tree's marks are asked for afresh.
    void refreshMarks();

    void clearPreview();
    // The thumbnail, or why the image has none (naming shownFile by its name).
    void showThumbnail(const QImageThumbMeta &meta, const QString &shownFile);
    // A picture that says the image is large; a click on it asks for the
    // preview (previewRequested).
    void showLargeImagePlaceholder();
    // The tags as Name/Value rows, sorted by name.
    void showTags(const QImageThumbMeta &meta);

    // The column widths; widths the user did not set are fitted instead.
    void readSettings(const QSettings &settings);
    void writeSettings(QSettings &settings) const;

signals:
    void refreshClicked();
    void chooseFolderClicked();
    void refillClicked();
    void previewRequested();
    // The tree's current entry changed, by the user or a command (not by
    // putTreeBackOn).
    void currentChanged(const QModelIndex &current, const QModelIndex &previous);
    void selectionChanged();
    // The folder holds names that cannot be listed.
    void unlistableNames(const QStringList &names);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildThumbnailFrame();
    void onDirectoryLoaded(const QString &path);

    QKelDirModel *m_fileModel = nullptr;
    QTreeView *m_fileTree = nullptr;
    // No stored column widths: fit the columns once the folder has been listed.
    TreeColumnFitter *m_columnFitter = nullptr;
    QWidget *m_thumbnailFrame = nullptr;
    QLabel *m_thumbnailLabel = nullptr;
    QTreeWidget *m_tagView = nullptr;
    // No stored width of the tag view's name column: it fits every image's tag names.
    bool m_fitTagColumn = false;
    // Set while the tree's current entry is moved back after a cancelled question.
    bool m_restoringCurrent = false;
};
