// Following the file tree: current and selected files, moving through the
// tree, choosing and re-reading the folder, and the button states.
#include "mainwindow.h"

#include "batchsavecommand.h"
#include "filebrowserpanel.h"
#include "formcontroller.h"
#include "formpanel.h"
#include "qkeldirmodel.h"
#include "questionbox.h"
#include "savecommand.h"
#include "usersettings.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

QString MainWindow::currentFile(bool fullPath) const
{
    return m_browser ? m_browser->currentFile(fullPath) : QString();
}

QStringList MainWindow::selectedFiles() const
{
    return m_browser ? m_browser->selectedFiles() : QStringList();
}

int MainWindow::selectedFileCount() const
{
    return m_browser ? m_browser->selectedFileCount() : 0;
}

void MainWindow::onSelectionChanged()
{
    if (!m_formPanel)
        return;
    const bool offer = m_form->isFormChanged() || m_form->offersSave();
    // The menu entry and its shortcut follow the "Batch Save" button.
    m_batchSave->action()->setEnabled(m_formPanel->updateButtons(selectedFileCount(), offer));
}

void MainWindow::formChanged()
{
    m_form->markChanged();
}

void MainWindow::formUnChanged()
{
    m_form->setFormChanged(false);
}

void MainWindow::onAnnotationChanged()
{
    // The form has counted the drawings as it took them in.
}

void MainWindow::onCurrentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The first entry made current in a freshly shown folder is opened too:
    // a click on it is the user choosing that image.
    if (!current.isValid())
        return;
    // Inside another command (the model moved the row of a file renamed
    // while a locked sidecar was waited for, or under a question): opened
    // once that command is over, never in the middle of it.
    if (m_commands > 0) {
        m_treeMoved = true;
        return;
    }
    const Running running(*this);
    ++m_currentChanges;
    if (maybeSave()) {
        open();
        return;
    }
    // Cancelled: the tree goes back to the image the form shows, so that
    // nothing later saves this form under the entry just left.
    const QPersistentModelIndex shown(m_currentFile.isEmpty() ? previous
                                                              : m_browser->model()->index(m_currentFile));
    m_browser->putTreeBackOn(shown);
    // A mouse press selects the clicked row after this signal; undo that once
    // the press has been handled.
    QTimer::singleShot(0, this, [this, shown] {
        if (m_browser->tree()->currentIndex() == shown)
            m_browser->putTreeBackOn(shown);
    });
}

void MainWindow::commandEnded()
{
    if (--m_commands == 0 && m_treeMoved)
        followTree();
}

void MainWindow::followTree()
{
    m_treeMoved = false;
    if (!m_browser || m_closing)
        return;
    const QModelIndex current = m_browser->tree()->currentIndex();
    const QModelIndex shown = m_currentFile.isEmpty() ? QModelIndex() : m_browser->model()->index(m_currentFile);
    if (current.isValid() && current != shown)
        onCurrentChanged(current, shown);
}

void MainWindow::browse()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, tr("Choose image's directory"),
                                                             m_currentFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    setCurrentFolder(folder);
    m_browser->showFolder(folder);
    UserSettings().setValue(SettingsKey::LastFolder, folder);
    reload();
}

void MainWindow::reload()
{
    if (!m_browser)
        return;
    const QString folder = UserSettings().value(SettingsKey::LastFolder).toString();
    m_browser->reread(folder.isEmpty() ? m_currentFolder : folder);
}

void MainWindow::next()
{
    step(Qt::Key_Down);
}

void MainWindow::prev()
{
    step(Qt::Key_Up);
}

void MainWindow::step(int key)
{
    if (!m_browser)
        return;
    const int before = m_currentChanges;
    m_browser->sendKeyToTree(key);
    if (m_currentChanges != before || m_currentFile.isEmpty())
        return;
    // Nothing to move to, and nothing asked: the user is told, not left
    // wondering, and learns what the form still holds.
    const QString name = QFileInfo(m_currentFile).fileName();
    QString text = key == Qt::Key_Down ? tr("%1 is the last image in the folder: there is no next one.").arg(name)
                                       : tr("%1 is the first image in the folder: there is no previous one.").arg(name);
    if (m_form->isFormChanged())
        text += QLatin1Char(' ')
                + tr("Not saved yet: %1. Save writes it.").arg(unsavedWorkSummary(m_save->unsavedWork()));
    tellUser(QMessageBox::Information, text.toHtmlEscaped(), 10000);
}

void MainWindow::openImageFile(const QString &path)
{
    if (!m_browser)
        return;
    // Making it current opens it; open it here only when it was current already.
    if (m_browser->selectAsCurrent(absolutePath(path)))
        open();
}

void MainWindow::tellUser(QMessageBox::Icon kind, const QString &text, int milliseconds)
{
    // The viewer a question was asked over is modal: what follows its
    // answer is said there, over its image, not behind it.
    if (m_form->sayInViewer(QApplication::activeModalWidget(), kind, text, milliseconds))
        return;
    CommandHost::tellUser(kind, text, milliseconds);
}

void MainWindow::sidecarWritten()
{
    m_browser->refreshMarks();
}

void MainWindow::holdListing(bool hold)
{
    m_browser->model()->setWatching(!hold);
}

void MainWindow::reportUnlistableNames(const QStringList &names)
{
    // Such names cannot be listed, so the user learns why the files are missing.
    statusBar()->showMessage(
        tr("%n file name(s) in this folder are not valid UTF-8 and cannot be listed (rename them): %1", nullptr,
           int(names.size()))
            .arg(names.join(QStringLiteral(", "))),
        30000);
}
