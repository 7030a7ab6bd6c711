// Saving the form into the sidecar of the image it shows, and the
// unsaved-changes question asked before the form is replaced or dropped.
// The other saving commands write through it, so every save reports alike.
#pragma once

#include "formsave.h"

#include <QObject>

class CommandHost;
class FormValues;
struct SidecarRecord;

class SaveCommand : public QObject {
    Q_OBJECT
public:
    SaveCommand(CommandHost &host, QObject *parent);

    // Writes the form as the sidecar of path, and says how that went.
    bool saveFile(const QString &path);
    // Writes another image's values as its sidecar, and says how that went;
    // record is what reading them found there (mayReplace: the user let it
    // be replaced).
    bool saveValues(const QString &path, const FormValues &values, const SidecarRecord &record, bool mayReplace);
    // Shows why a save cannot happen without a template; true when refused.
    bool refuseWithoutTemplate();
    // Asks whether the form's changes, and the drawings an open viewer has
    // not handed to it, are saved first (nothing to ask without either);
    // false when the user cancels or the save failed.
    bool maybeSave();
    // The warning for a sidecar save that did not happen (nothing when the
    // user chose to keep an unreadable sidecar).
    void reportSaveFailure(const QString &path);
    // The same for a save that failed for reason ("Error saving metadata for
    // PATH: REASON."), saying where the sidecar keeps its old content.
    void reportSaveFailure(const QString &path, const QString &reason, bool keptOldContent);
    // A save the viewer asked for, on the form's behalf: the form into the
    // sidecar of the image it shows (always), or, moving on, the drawings
    // the viewer handed over: alone into a sidecar that was read, where the
    // user changed nothing else in the form (every other value stays as the
    // sidecar holds it), and with the form, as a Save writes it, where the
    // image has no sidecar yet. What went wrong goes back to the viewer,
    // which says it where the user is.
    FormSaveResult saveForViewer(FormSaving when);
    // What the form holds that its sidecar does not, the drawings an open
    // viewer has not handed over aside, as the questions name it.
    UnsavedWork unsavedWork() const;

public slots:
    // The sidecar of the image the form shows.
    void save();

private:
    void confirmSaved();

    CommandHost &m_host;
};
