// Following the file tree: current and selected files, moving through the
// tree, choosing and re-reading the folder, and the button states.
#include "mainwindow.h"

#include "qkeldirmodel.h"
#include "formcontroller.h"
#include "treecolumnfitter.h"
#include "usersettings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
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
    // From what the model knows, without asking the disk: this runs on every
    // change of the form, and a batch save changes it once for each image.
    if (!m_fileTree)
        return 0;
    int count = 0;
    const QModelIndexList indexes = m_fileTree->selectionModel()->selectedRows();
    for (const QModelIndex &index : indexes) {
        if (!m_fileModel->isDir(index))
            ++count;
    }
    return count;
}

void MainWindow::onSelectionChanged()
{
    const int n = selectedFileCount();
    m_uploadButton->setEnabled(n > 0);
    m_statisticsButton->setEnabled(n > 0);
    m_printButton->setEnabled(n > 0);
    const bool offer = m_form->isFormChanged() || m_form->offersSave();
    m_saveButton->setEnabled(n < 2 && offer);
    // The menu entry and its shortcut follow the button.
    const bool batch = n >= 2 && offer;
    m_batchSaveButton->setEnabled(batch);
    m_saveAsBatchAct->setEnabled(batch);
}

void MainWindow::formChanged()
{
    m_form->markChanged();
}

void MainWindow::formUnChanged()
{
    m_form->setFormChanged(false);
}

void MainWindow::onAnnotationChanged(bool save)
{
    if (save)
        saveFile(m_currentFile);
    else
        formChanged();
}

void MainWindow::onAnnotationChanged()
{
    onAnnotationChanged(false);
}

void MainWindow::onCurrentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The first entry made current in a freshly shown folder is opened too:
    // a click on it is the user choosing that image.
    if (m_restoringCurrent || !current.isValid())
        return;
    if (maybeSave()) {
        open();
        return;
    }
    // Cancelled: the tree goes back to the image the form shows, so that
    // nothing later saves this form under the entry just left.
    const QPersistentModelIndex shown(m_currentFile.isEmpty() ? previous : m_fileModel->index(m_currentFile));
    putTreeBackOn(shown);
    // A mouse press selects the clicked row after this signal; undo that once
    // the press has been handled.
    QTimer::singleShot(0, this, [this, shown] {
        if (m_fileTree->currentIndex() == shown)
            putTreeBackOn(shown);
    });
}

void MainWindow::putTreeBackOn(const QModelIndex &entry)
{
    const QScopedValueRollback<bool> restoring(m_restoringCurrent, true);
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    if (entry.isValid()) {
        selection->setCurrentIndex(entry, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clearSelection();
        selection->clearCurrentIndex();
    }
}

void MainWindow::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Choose image's directory"),
                                                             m_currentFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    setCurrentFolder(folder);
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder));
    m_columnFitter->rootChanged();
    UserSettings().setValue(SettingsKey::LastFolder, folder);
    reload();
}

void MainWindow::reload()
{
    if (!m_fileModel)
        return;
    const QStringList remembered = selectedFiles();
    const QString folder =
        UserSettings().value(SettingsKey::LastFolder).toString();
    // The model watches the folders it has listed, so re-rooting it is all
    // the re-reading it needs.
    m_fileTree->setRootIndex(m_fileModel->setRootPath(folder.isEmpty() ? m_currentFolder : folder));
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

void MainWindow::openImageFile(const QString &path)
{
    if (!m_fileModel)
        return;
    const QFileInfo file(absolutePath(path));
    const QModelIndex root = m_fileModel->setRootPath(file.path());
    if (root != m_fileTree->rootIndex()) {
        m_fileTree->setRootIndex(root);
        m_columnFitter->rootChanged();
    }
    const QModelIndex index = m_fileModel->index(file.absoluteFilePath());
    QItemSelectionModel *selection = m_fileTree->selectionModel();
    const bool alreadyCurrent = selection->currentIndex() == index;
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Making it current opens it; open it here only when it was current already.
    selection->setCurrentIndex(index, QItemSelectionModel::Select);
    if (alreadyCurrent)
        open();
}
