// The buttons that hand the annotations back to the notebook (Prev, Next,
// Save, Apply, OK, Cancel) and the state they guard: an annotation that
// could not be read is never handed back, since the text written would be
// the empty tree, over what is still in the sidecar. Only after the user
// discards it (its own button, shown while it is kept) do they write again.
// Annotations too large for a sidecar, or of more elements than the viewer
// reads back, are not handed back either, and the window stays on them (no
// Next, Prev or close).
//
// The window docks the panel, gives it the text to hand back and relays
// what it says to the notebook. Reload asks the window first whether the
// drawings may be left (setLeaveQuestion).
//
// The drawings are handed back only where the form has not got them
// (setPending); Save, Next and Prev then have the form saved (setSaver):
// Save always, Next and Prev where anything is unsaved. A save that fails
// is said in the window, which stays where it is.
#pragma once

#include "formsave.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;

class AnnotationButtons : public QWidget {
    Q_OBJECT
public:
    // `annotationXml` gives the text the buttons hand back.
    AnnotationButtons(std::function<QString()> annotationXml, QWidget *parent);

    bool isRefused() const { return m_refused; }
    // Locks or frees the buttons for an annotation that could not be read;
    // a refusal is reported in the window with its reason.
    void setRefused(bool refused, const QString &reason = QString());
    // Shows a notice (kind, text, milliseconds) about the annotations. The
    // window's puts it over the image, where it hides no control, and
    // closes it with the image; without one it lies over the window.
    using Notify = std::function<void(QMessageBox::Icon, const QString &, int)>;
    void setNotify(Notify notify) { m_notify = std::move(notify); }
    // Asked before Reload leaves the drawings; false keeps them. Without
    // one, Reload goes ahead.
    void setLeaveQuestion(std::function<bool()> mayLeave) { m_mayLeave = std::move(mayLeave); }
    // Whether the drawings hold what the form has not got. Without one,
    // they are handed back every time.
    void setPending(std::function<bool()> pending) { m_pending = std::move(pending); }
    // Saves the form the drawings go to. Without one there is no form
    // behind the window, and nothing to save.
    void setSaver(FormSaver saver) { m_saver = std::move(saver); }
    // What the form holds that its sidecar does not, beside the drawings.
    UnsavedWork formWork() const { return m_saver.work(); }
    // Hands the drawings to the notebook where the form has not got them;
    // false when they were too large to hand back (the window then says so).
    bool handBack();
    // Hands them back, then has the form saved; false when either did not
    // happen (the window says why).
    bool handBackAndSave(FormSaving when);

public slots:
    void next();
    void prev();
    void save();
    void apply();
    void ok();
    void cancel();
    void reload();
    // After asking, gives up annotations that could not be read.
    void discardRefused();

signals:
    void handedBack(const QString &gobjectXml);
    void nextRequested();
    void prevRequested();
    void reloadRequested();
    void closeRequested();
    void refusedChanged(bool refused);

private:
    void notify(QMessageBox::Icon kind, const QString &text, int milliseconds);

    std::function<QString()> m_annotationXml;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_discardButton = nullptr;
    Notify m_notify;
    std::function<bool()> m_mayLeave;
    std::function<bool()> m_pending;
    FormSaver m_saver;
    bool m_refused = false;
};
