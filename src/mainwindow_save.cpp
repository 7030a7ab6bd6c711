// Saving the form into sidecar files, the unsaved-changes question, and the
// form commands (check, uncheck, clear).
#include "mainwindow.h"

#include "notifywidget.h"
#include "qimagethumbmeta.h"
#include "formvalues.h"
#include "formcontroller.h"
#include "questionbox.h"
#include "qtorxmldata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>

#include <optional>

bool MainWindow::refuseSaveWithoutTemplate()
{
    if (m_form->hasTemplate())
        return false;
    // A form without fields would write a sidecar that names no template and
    // holds nothing, over whatever the image had.
    const QString text = tr("No template is loaded, so there is no metadata to save. "
                            "Choose a template in the Template menu first.");
    DNotificationWidget::showWarning(text.toHtmlEscaped(), 30000, this);
    statusBar()->showMessage(text, 5000);
    return true;
}

bool MainWindow::saveFile(const QString &path)
{
    if (refuseSaveWithoutTemplate())
        return false;
    if (!m_form->saveSidecar(path)) {
        reportSaveFailure(path);
        return false;
    }
    confirmSaved();
    return true;
}

bool MainWindow::saveValues(const QString &path, const FormValues &values)
{
    if (!m_form->saveSidecar(path, values)) {
        reportSaveFailure(path);
        return false;
    }
    confirmSaved();
    return true;
}

void MainWindow::confirmSaved()
{
    statusBar()->showMessage(tr("File saved"), 2000);
    // The tree's sidecar mark is asked for afresh at the next paint.
    m_fileTree->viewport()->update();
}

void MainWindow::save()
{
    saveFile(m_currentFile);
}

void MainWindow::saveAs()
{
    if (refuseSaveWithoutTemplate())
        return;
    // The sidecar is what gets written, so it is what the dialog proposes
    // (and what its question about replacing a file names).
    const QString proposed = m_currentFile.isEmpty() ? m_currentFolder : QTorXmlData::dataFileName(m_currentFile);
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Quillary File"), proposed, tr("Quillary Data Files (*.qix)"));
    if (!path.isEmpty())
        saveFile(path);
}

bool MainWindow::confirmBatchSave(int files)
{
    QMessageBox box(QMessageBox::Question, tr("Quillary"),
                    files == 1 ? tr("Batch save will write 1 sidecar file, for the selected image.")
                               : tr("Batch save will write %1 sidecar files, one for each selected image.").arg(files),
                    QMessageBox::NoButton, this);
    box.setInformativeText((m_form->fields()->noneChecked()
                                ? tr("No field is ticked, so every field of the form goes into every file.")
                                : tr("The ticked fields go into every file; the other fields keep what each file "
                                     "holds."))
                           + QLatin1Char(' ')
                           + tr("Fields filled from each image's own tags or name, attached files and graphical "
                                "annotations stay with their image."));
    return askToProceed(box, tr("Save"), tr("Cancel"));
}

void MainWindow::saveAsBatch()
{
    if (refuseSaveWithoutTemplate())
        return;
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
        statusBar()->showMessage(tr("Select the images to save first."), 5000);
        return;
    }
    if (!confirmBatchSave(int(files.size())))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    // What goes into every file: the ticked (and mandatory) fields of the
    // form, every field while none is ticked (the boxes stay as the user
    // left them), but never one that belongs to the shown image alone
    // (filled from its tags, its attachments, its drawings): each image gets
    // its own of those, or the template's default.
    const FormValues form = m_form->values();
    QList<bool> shared = m_form->fields()->effectiveSelection();
    for (qsizetype i = 0; i < shared.size() && i < form.size(); ++i)
        shared[i] = shared.at(i) && !form.spec(i).belongsToImage();
    std::optional<FormValues> shownSaved;
    QImageThumbMeta meta;
    // The window is kept answering a few times a second, not after every
    // file: each turn lets the file tree take in what changed in the folder.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    QStringList failed;
    for (const QString &path : files) {
        // Each image's values are its own, apart from the shared fields: the
        // shown image's are the form's; another's come from its sidecar, or
        // from the template's defaults. The form itself is not touched.
        const bool shown = path == m_currentFile;
        FormValues values = shown ? form : m_form->blankValues();
        bool found = true;
        if (!shown) {
            values.take(form, shared);
            found = m_form->readSidecar(path, values, shared);
        }
        // Each image's own name, ticked or not.
        values.setFileName(path);
        if (meta.loadTags(path)) {
            fillAutofillValues(meta, path);
            meta.autofill(values, found);
        }
        if (!saveValues(path, values))
            failed << path;
        else if (shown)
            shownSaved = values;
        if (sinceEvents.elapsed() >= 100) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
    }
    // The form shows what was saved for its image; another image's save
    // leaves it as it was, changes and all.
    if (shownSaved) {
        m_form->setValues(*shownSaved);
        m_form->setFormChanged(false);
    }
    QApplication::restoreOverrideCursor();
    reportBatchSave(int(files.size()), failed);
}

void MainWindow::reportBatchSave(int files, const QStringList &failed)
{
    const int written = files - int(failed.size());
    if (failed.isEmpty()) {
        statusBar()->showMessage(written == 1 ? tr("Batch save wrote 1 sidecar file.")
                                              : tr("Batch save wrote %1 sidecar files.").arg(written),
                                 10000);
        return;
    }
    // The status bar holds one line: the first few names, then how many more.
    constexpr int kNamesShown = 3;
    QStringList names;
    for (const QString &path : failed.mid(0, kNamesShown))
        names << QFileInfo(path).fileName();
    QString which = names.join(QStringLiteral(", "));
    if (failed.size() > kNamesShown)
        which += tr(" and %1 more").arg(failed.size() - kNamesShown);
    statusBar()->showMessage(tr("Batch save wrote %1 of %2 sidecar files; failed for: %3")
                                 .arg(written)
                                 .arg(files)
                                 .arg(which),
                             30000);
}

bool MainWindow::maybeSave()
{
    if (!m_form->isFormChanged())
        return true;
    // These texts are not translated.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillary"),
                    QStringLiteral("Would you like to save this metadata?\n"), QMessageBox::NoButton, this);
    QPushButton *yes = box.addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == no)
        return true;
    if (box.clickedButton() != yes)
        return false;
    // The form belongs to the image it shows, whatever else is selected or
    // has just become the tree's current entry; a save that failed must not
    // let the caller replace or drop the form.
    return saveFile(m_currentFile);
}

void MainWindow::checkAll()
{
    m_form->fields()->checkAll();
}

void MainWindow::clearAll()
{
    m_form->fields()->uncheckAll();
}

void MainWindow::clearForm()
{
    m_form->resetForm();
}
