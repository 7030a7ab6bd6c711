// Saving the form into sidecar files, the unsaved-changes question, and the
// form commands (check, uncheck, clear).
#include "mainwindow.h"

#include "notifywidget.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

bool MainWindow::refuseSaveWithoutTemplate()
{
    if (templateLoaded())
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
    notAvailableYet(tr("Saving metadata for %1").arg(path.isEmpty() ? tr("no image") : QFileInfo(path).fileName()));
    return false;
}

void MainWindow::save()
{
    saveFile(m_currentFile);
}

void MainWindow::saveAs()
{
    if (refuseSaveWithoutTemplate())
        return;
    notAvailableYet(tr("Saving under another name"));
}

void MainWindow::saveAsBatch()
{
    if (refuseSaveWithoutTemplate())
        return;
    notAvailableYet(tr("Saving a batch of images"));
}

bool MainWindow::maybeSave()
{
    if (!m_formChanged)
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
    if (!saveFile(m_currentFile))
        return false;
    m_formChanged = false;
    onSelectionChanged();
    return true;
}

void MainWindow::checkAll()
{
    m_fields.checkAll();
}

void MainWindow::clearAll()
{
    m_fields.uncheckAll();
}

void MainWindow::clearForm()
{
    // The inputs' change signals mark the form changed as values go back.
    m_fields.resetAll();
}
