#include "savecommand.h"

#include "commandhost.h"
#include "formcontroller.h"
#include "notifywidget.h"
#include "qtorxmldata.h"
#include "questionbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QStatusBar>

SaveCommand::SaveCommand(CommandHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
}

namespace {

QString noTemplateText()
{
    return SaveCommand::tr("No template is loaded, so there is no metadata to save.");
}

} // namespace

bool SaveCommand::refuseWithoutTemplate()
{
    if (m_host.form()->hasTemplate())
        return false;
    // A form without fields would write a sidecar that names no template and
    // holds nothing, over whatever the image had.
    const QString text = noTemplateText() + QLatin1Char(' ') + tr("Choose a template in the Template menu first.");
    DNotificationWidget::showWarning(text.toHtmlEscaped(), 30000, m_host.hostWindow());
    m_host.hostWindow()->statusBar()->showMessage(text, 5000);
    return true;
}

bool SaveCommand::saveFile(const QString &path)
{
    if (refuseWithoutTemplate())
        return false;
    if (!m_host.form()->saveSidecar(path)) {
        reportSaveFailure(path);
        return false;
    }
    confirmSaved();
    return true;
}

bool SaveCommand::saveValues(const QString &path, const FormValues &values, const SidecarRecord &record,
                             bool mayReplace)
{
    if (!m_host.form()->saveSidecar(path, values, record, mayReplace)) {
        reportSaveFailure(path);
        return false;
    }
    confirmSaved();
    return true;
}

void SaveCommand::confirmSaved()
{
    m_host.hostWindow()->statusBar()->showMessage(tr("File saved"), 2000);
    m_host.sidecarWritten();
}

void SaveCommand::save()
{
    const CommandHost::Running running(m_host);
    saveFile(m_host.shownFile());
}

UnsavedWork SaveCommand::unsavedWork() const
{
    const FormController *form = m_host.form();
    const QString image = m_host.shownFile();
    const unsigned unsaved = form->unsaved();
    UnsavedWork work;
    work.image = image;
    work.sidecar = image.isEmpty() ? QString() : QTorXmlData::dataFileName(image);
    work.formChanged = (unsaved & FormController::Edited) != 0;
    if (work.formChanged)
        work.edited = form->editedFields();
    work.drawingsInForm = (unsaved & FormController::Drawn) != 0;
    // Each by the fields it fills, which the question names: whatever Save
    // writes that nobody gave, also where no sidecar is there yet.
    work.filledIn = form->unsavedFields(FormController::FilledIn);
    work.carried = form->unsavedFields(FormController::Carried);
    work.moments = form->unsavedFields(FormController::Moment);
    work.defaults = form->unsavedFields(FormController::Default);
    return work;
}

bool SaveCommand::maybeSave()
{
    FormController *form = m_host.form();
    // An open viewer's drawings not handed to the form go with the form.
    const bool drawings = form->hasUnhandedDrawings();
    if (!form->isFormChanged() && !drawings)
        return true;
    const QString image = m_host.shownFile();
    UnsavedWork work = unsavedWork();
    work.drawings = drawings;
    // Over the window the user is in: the viewer, when it asked for the move.
    QWidget *over = QApplication::activeModalWidget();
    switch (askAboutUnsavedWork(over ? over : m_host.hostWindow(), work)) {
    case UnsavedAnswer::Cancel:
        return false;
    case UnsavedAnswer::Discard:
        // Nothing of it stays: not in the form, nor carried to the next
        // image, nor written by a later save.
        form->dropUnhandedDrawings();
        form->discardChanges();
        return true;
    case UnsavedAnswer::Save:
        break;
    }
    // The form belongs to the image it shows, whatever else is selected or
    // has just become the tree's current entry; drawings too large to hand
    // over, or a save that failed, must not let the caller replace or drop
    // the form.
    return form->handDrawingsToForm() && saveFile(image);
}

FormSaveResult SaveCommand::saveForViewer(FormSaving when)
{
    const CommandHost::Running running(m_host);
    FormController *form = m_host.form();
    // Moving on writes the drawings the viewer handed over, without a
    // question. Into a sidecar that was read, they go alone: every other
    // value stays as the file holds it, and what the user changed in the
    // form itself the move asks about, the drawings with it. Where the image
    // has no sidecar yet (or one that could not be read, which the save asks
    // about before replacing), the form goes in as a Save would write it.
    const unsigned unsaved = form->unsaved();
    const bool sidecarRead = form->record().state == SidecarRead::Read;
    if (when == FormSaving::IfUnsaved
        && ((unsaved & FormController::Drawn) == 0 || (sidecarRead && (unsaved & FormController::Edited) != 0)))
        return {};
    const bool drawingsAlone = when == FormSaving::IfUnsaved && sidecarRead;
    const QString image = m_host.shownFile();
    const QString sidecar =
        image.isEmpty() ? tr("The metadata file") : QFileInfo(QTorXmlData::dataFileName(image)).fileName();
    if (!form->hasTemplate())
        return {false, noTemplateText()};
    if (drawingsAlone ? form->saveDrawings(image) : form->saveSidecar(image)) {
        confirmSaved();
        return {};
    }
    const QTorXmlData *document = form->document();
    if (document->lastSaveResult() == QTorXmlData::SaveResult::Declined)
        return {false, tr("%1 was kept as it is, as you chose.").arg(sidecar)};
    const QString reason = document->lastError();
    return {false, reason.isEmpty() ? tr("%1 could not be written.").arg(sidecar)
                                    : tr("%1 could not be written: %2.").arg(sidecar, reason)};
}

void SaveCommand::reportSaveFailure(const QString &path)
{
    const QTorXmlData *document = m_host.form()->document();
    if (document->lastSaveResult() == QTorXmlData::SaveResult::Declined) {
        m_host.hostWindow()->statusBar()->showMessage(
            tr("Not saved: %1 was kept as it is").arg(QTorXmlData::dataFileName(path)), 5000);
        return;
    }
    reportSaveFailure(path, document->lastError(), document->lastSaveKeptOldContent());
}

void SaveCommand::reportSaveFailure(const QString &path, const QString &reason, bool keptOldContent)
{
    const QString upload = tr("You will not be able to upload this image with annotations!<br />");
    QString text;
    if (reason.isEmpty()) {
        text = tr("Error saving metadata for %1.<br />%2")
                   .arg(path.toHtmlEscaped(),
                        upload + tr("Please, copy this image to you Hard Disk and save annotations again!<br />"));
    } else {
        // The reason first, as a sentence of its own.
        const QString stop = reason.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
        text = (path.isEmpty() ? tr("Error saving metadata: %1").arg(reason.toHtmlEscaped())
                               : tr("Error saving metadata for %1: %2").arg(path.toHtmlEscaped(), reason.toHtmlEscaped()))
               + stop;
        if (keptOldContent)
            text += QLatin1Char(' ')
                    + tr("%1 was not changed: it keeps its old content.")
                          .arg(QTorXmlData::dataFileName(path).toHtmlEscaped());
        text += QStringLiteral("<br />") + upload;
    }
    // Where the user is: over the viewer when its question's Save failed.
    m_host.tellUser(QMessageBox::Warning, text, 30000);
}

void CommandHost::tellUser(QMessageBox::Icon kind, const QString &text, int milliseconds)
{
    (new DNotificationWidget(text, kind, hostWindow()))->showFor(milliseconds);
}
