#include "batchsavecommand.h"

#include "commandhost.h"
#include "formcontroller.h"
#include "formvalues.h"
#include "notifywidget.h"
#include "qimagethumbmeta.h"
#include "qtorxmldata.h"
#include "questionbox.h"
#include "savecommand.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>

#include <optional>

BatchSaveCommand::BatchSaveCommand(CommandHost &host, SaveCommand &save, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_save(save)
    , m_action(new QAction(tr("Save As &Batch"), host.hostWindow()))
{
    m_action->setShortcut(QKeySequence(tr("Ctrl+B")));
    m_action->setEnabled(false);
    connect(m_action, &QAction::triggered, this, &BatchSaveCommand::run);
}

bool BatchSaveCommand::confirm(int files)
{
    QMessageBox box(QMessageBox::Question, tr("Quillary"),
                    files == 1 ? tr("Batch save will write 1 sidecar file, for the selected image.")
                               : tr("Batch save will write %1 sidecar files, one for each selected image.").arg(files),
                    QMessageBox::NoButton, m_host.hostWindow());
    box.setInformativeText((m_host.form()->fields()->noneChecked()
                                ? tr("No field is ticked, so every field of the form goes into every file.")
                                : tr("The ticked fields go into every file; the other fields keep what each file "
                                     "holds."))
                           + QLatin1Char(' ')
                           + tr("Fields filled from each image's own tags or name, attached files and graphical "
                                "annotations stay with their image."));
    return askToProceed(box, tr("&Save"), tr("&Cancel"));
}

void BatchSaveCommand::run()
{
    const CommandHost::Running running(m_host);
    if (m_save.refuseWithoutTemplate())
        return;
    const QStringList files = m_host.selectedFiles();
    if (files.isEmpty()) {
        m_host.hostWindow()->statusBar()->showMessage(tr("Select the images to save first."), 5000);
        return;
    }
    if (!confirm(int(files.size())))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    // What goes into every file: the ticked (and mandatory) fields of the
    // form, every field while none is ticked (the boxes stay as the user
    // left them), but never one that belongs to the shown image alone
    // (filled from its tags, its attachments, its drawings): each image gets
    // its own of those, or the template's default.
    FormController *formController = m_host.form();
    const FormValues form = formController->values();
    QList<bool> shared = formController->fields()->effectiveSelection();
    // The shown image's own values (its drawings, attached files, what its
    // tags and name filled in) and what the user gave it are the form's;
    // another image's are its own.
    QList<bool> ownOfShown(form.size(), false);
    for (qsizetype i = 0; i < form.size(); ++i) {
        const bool own = form.spec(i).belongsToImage();
        ownOfShown[i] = own || form.origin(i) == ValueOrigin::Given;
        if (i < shared.size())
            shared[i] = shared.at(i) && !own;
    }
    const SidecarRecord shownRecord = formController->record();
    // What went into the shown image's file, and its record after.
    std::optional<std::pair<FormValues, SidecarRecord>> shownSaved;
    QImageThumbMeta meta;
    // The window is kept answering a few times a second, not after every
    // file; the file tree reads the folder again once, after the batch
    // (reading it at each change made every file cost more the larger the
    // folder).
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    m_host.holdListing(true);
    QTorXmlData *document = formController->document();
    QStringList failed;
    QStringList sidecars;
    for (const QString &path : files)
        sidecars << QTorXmlData::dataFileName(path);
    // The sidecars that could not be read (when the shown image was opened,
    // or now) are not written over: listed after the others, and written
    // only on the user's word.
    QList<std::pair<QString, QString>> unread;
    // Those the user let go (Replace).
    const auto saveAll = [&](const QStringList &paths, bool replaceUnread) {
        // While the next file is made, those before it are synced to the
        // disk and take their names beside; the folder, which keeps the
        // names, is synced once after the last (not once a file).
        document->beginBatch();
        for (const QString &path : paths) {
            // Each image's values are its own, apart from the shared fields:
            // they come from its sidecar as it is now, or from the
            // template's defaults; the shown image's own ones are the
            // form's, and where it has no sidecar yet the form goes in as a
            // Save writes it. The form itself is not touched.
            const bool shown = path == m_host.shownFile();
            FormValues values = formController->blankValues();
            values.take(form, shared);
            SidecarRecord record;
            const bool found = formController->readSidecar(path, values, shared, &record);
            if (shown && !found && record.state == SidecarRead::None) {
                values = form;
            } else if (shown) {
                values.take(form, ownOfShown);
            }
            // The shown image's sidecar could not be read when it was
            // opened: the form, whose values the user took for its, does not
            // hold what it holds, though it may read by now.
            if (shown && shownRecord.state == SidecarRead::Unread && record.state != SidecarRead::Unread)
                record = shownRecord;
            if (record.state == SidecarRead::Unread && !replaceUnread) {
                unread.append({path, record.reason});
                continue;
            }
            // Each image's own name, ticked or not.
            values.setFileName(path);
            if (meta.loadTags(path)) {
                m_host.fillAutofillValues(meta, path);
                meta.autofill(values, found);
            }
            // A file that holds the other fields gains the shared ones
            // alone (and its image's name): what it lacks stays absent,
            // unless the user gave it on the shown image. Values kept from
            // the image before, filled in, defaults and the moment of
            // opening are the program's, not the user's.
            if (found) {
                const int name = values.indexOfTag(QStringLiteral("FileName"));
                for (qsizetype i = 0; i < values.size(); ++i) {
                    if (!shared.value(i) && i != name && values.sourceElement(i).isNull()
                        && values.origin(i) != ValueOrigin::Given)
                        values.setLeftAsRead(i);
                }
            }
            if (!m_save.saveValues(path, values, record, replaceUnread)) {
                failed << path;
            } else if (shown) {
                shownSaved.emplace(values, document->lastWritten());
            }
            if (sinceEvents.elapsed() >= 100) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
        }
        QString unsynced;
        for (const QTorXmlData::BatchFailure &failure : document->endBatch(&unsynced)) {
            // A save the user started while the batch turned the event loop
            // went the same way.
            const qsizetype at = sidecars.indexOf(failure.sidecar);
            const QString path = at >= 0 ? files.at(at) : failure.sidecar;
            m_save.reportSaveFailure(path, failure.reason, failure.keptOldContent);
            if (at >= 0)
                failed << path;
            if (path == m_host.shownFile())
                shownSaved.reset();
        }
        if (!unsynced.isEmpty())
            DNotificationWidget::showWarning(
                tr("The sidecar files were written, but %1; they may not survive a power cut.").arg(unsynced).toHtmlEscaped(),
                30000, m_host.hostWindow());
    };
    saveAll(files, false);
    QStringList skipped;
    for (const auto &[path, reason] : std::as_const(unread))
        skipped << path;
    if (!unread.isEmpty()) {
        QApplication::restoreOverrideCursor();
        const bool replace = confirmUnread(unread);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (replace) {
            saveAll(skipped, true);
            skipped.clear();
        }
    }
    m_host.holdListing(false);
    // The form shows what went into its image's file, as the file holds it
    // now; what the user gave elsewhere in it stays unsaved. Another image's
    // save leaves it as it was, changes and all.
    if (shownSaved)
        formController->wrote(shownSaved->first, shownSaved->second);
    QApplication::restoreOverrideCursor();
    report(int(files.size()), failed, skipped);
}

bool BatchSaveCommand::confirmUnread(const QList<std::pair<QString, QString>> &unread)
{
    QStringList lines;
    constexpr qsizetype kNamesShown = 10;
    for (const auto &[path, reason] : unread.mid(0, kNamesShown))
        lines << tr("  \u2022 %1: %2").arg(QFileInfo(QTorXmlData::dataFileName(path)).fileName(), reason);
    if (unread.size() > kNamesShown)
        lines << tr("  \u2022 and %1 more").arg(unread.size() - kNamesShown);
    const QString text =
        (unread.size() == 1 ? tr("Batch save did not write 1 sidecar file: it could not be read, so the form does not "
                                 "hold what it holds.")
                            : tr("Batch save did not write %1 sidecar files: they could not be read, so the form does "
                                 "not hold what they hold.")
                                  .arg(unread.size()))
        + QStringLiteral("\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
        + tr("Keep leaves them as they are. Replace writes them as the others were written; one that still cannot "
             "be read then loses what it holds.");
    QMessageBox box(QMessageBox::Warning, tr("Quillary"), text, QMessageBox::NoButton, m_host.hostWindow());
    box.setTextFormat(Qt::PlainText);
    return askToProceed(box, tr("&Replace"), tr("&Keep"));
}

void BatchSaveCommand::report(int files, const QStringList &failed, const QStringList &kept)
{
    QStatusBar *status = m_host.hostWindow()->statusBar();
    const int written = files - int(failed.size()) - int(kept.size());
    if (!kept.isEmpty()) {
        QString text = tr("Batch save wrote %1 of %2 sidecar files; left as they are, not read: %3")
                           .arg(written)
                           .arg(files)
                           .arg(names(kept));
        if (!failed.isEmpty())
            text += tr("; failed for: %1").arg(names(failed));
        status->showMessage(text, 30000);
        return;
    }
    if (failed.isEmpty()) {
        status->showMessage(written == 1 ? tr("Batch save wrote 1 sidecar file.")
                                         : tr("Batch save wrote %1 sidecar files.").arg(written),
                            10000);
        return;
    }
    status->showMessage(tr("Batch save wrote %1 of %2 sidecar files; failed for: %3")
                            .arg(written)
                            .arg(files)
                            .arg(names(failed)),
                        30000);
}

QString BatchSaveCommand::names(const QStringList &paths)
{
    // The status bar holds one line: the first few names, then how many more.
    constexpr int kNamesShown = 3;
    QStringList shown;
    for (const QString &path : paths.mid(0, kNamesShown))
        shown << QFileInfo(path).fileName();
    QString which = shown.join(QStringLiteral(", "));
    if (paths.size() > kNamesShown)
        which += tr(" and %1 more").arg(paths.size() - kNamesShown);
    return which;
}
