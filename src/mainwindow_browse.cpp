// Following the file tree: current and selected files, moving through the
// tree, choosing and re-reading the folder, and the button states.
#include "mainwindow.h"

#include "usersettings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>

QString MainWindow::currentFile(bool fullPath) const
{
    const QModelIndex index = m_fileTree ? m_fileTree->currentIndex() : QModelIndex();
    if (!index.isValid() || m_fileModel->isDir(index))
        return QString();
    return fullPath ? m_fileModel->filePath(index) : m_fileModel->fileName(index);
}

QStringList MainWindow::selectedFiles() const
{
    QStringList files;
    if (!m_fileTree)
        return files;
    const QModelIndexList indexes = m_fileTree->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : indexes) {
        if (index.column() != 0)
            continue;
        const QString path = m_fileModel->filePath(index);
        if (QFileInfo(path).isFile())
            files << path;
    }
    return files;
}

int MainWindow::selectedFileCount() const
{
    return int(selectedFiles().size());
}

void MainWindow::onSelectionChanged()
{
    const int n = selectedFileCount();
    m_uploadButton->setEnabled(n > 0);
    m_statisticsButton->setEnabled(n > 0);
    m_printButton->setEnabled(n > 0);
    m_saveButton->setEnabled(n < 2 && m_formChanged);
    m_batchSaveButton->setEnabled(n >= 2 && m_formChanged);
}

void MainWindow::onSelectionChanged2(const QItemSelection &, const QItemSelection &)
{
    onSelectionChanged();
}

void MainWindow::formChanged()
{
    m_formChanged = true;
    onSelectionChanged();
}

void MainWindow::formUnChanged()
{
    m_formChanged = false;
    onSelectionChanged();
}

void MainWindow::onAnnotationChanged(bool save)
{
    if (save)
        saveFile(currentFile(true));
    else
        formChanged();
}

void MainWindow::onAnnotationChanged()
{
    onAnnotationChanged(false);
}

void MainWindow::onCurrentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (current.isValid() && previous.isValid() && maybeSave())
        open();
}

void MainWindow::open()
{
    m_formChanged = false;
    onSelectionChanged();
    const QString path = currentFile(true);
    if (path.isEmpty())
        return;
    m_currentFile = path;
    // Quietly, as this runs on every move through the tree.
    statusBar()->showMessage(tr("Showing images is not available yet: %1").arg(QFileInfo(path).fileName()), 2000);
}

void MainWindow::reopen()
{
    // Nothing to read again until an image is current (as after every
    // template load at start-up).
    if (currentFile(true).isEmpty())
        return;
    notAvailableYet(tr("Reopening the image"));
}

void MainWindow::loadThumbMeta()
{
    notAvailableYet(tr("Loading the preview"));
}

void MainWindow::autofillMetadata()
{
    notAvailableYet(tr("Refilling the form from the image's tags"));
}

void MainWindow::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Choose image's directory"),
                                                             QDir::currentPath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    QDir::setCurrent(folder);
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder));
    UserSettings().setValue(QStringLiteral("Configs/Last Current Working Directory"), folder);
    reload();
}

void MainWindow::reload()
{
    if (!m_fileModel)
        return;
    const QStringList remembered = selectedFiles();
    const QString folder =
        UserSettings().value(QStringLiteral("Configs/Last Current Working Directory")).toString();
    // The file system model watches its folder; setting the root again re-reads it.
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder.isEmpty() ? QDir::currentPath() : folder));
    if (remembered.isEmpty())
        return;
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    for (const QString &path : remembered)
        selection->select(m_fileModel->index(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(m_fileModel->index(remembered.first()), QItemSelectionModel::Select);
}

void MainWindow::sendKeyToTree(int key)
{
    if (!m_fileTree)
        return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
    QApplication::sendEvent(m_fileTree, &press);
}

void MainWindow::next()
{
    sendKeyToTree(Qt::Key_Down);
}

void MainWindow::prev()
{
    sendKeyToTree(Qt::Key_Up);
}

void MainWindow::openImageFile(const QFileInfo &file)
{
    if (!m_fileModel)
        return;
    m_fileTree->setRootIndex(m_fileModel->setRootPath(file.path()));
    const QModelIndex index = m_fileModel->index(file.absoluteFilePath());
    m_fileTree->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_fileTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select);
    open();
}
