// The window's questions: two-way ones, where one button goes ahead and the
// other (the default, and what Escape presses) does not; and the three-way
// question about changes that are not saved.
#pragma once

#include <QString>
#include <QStringList>

#include <QMessageBox>
#include <QPushButton>

// Adds the two buttons to a prepared box and runs it; true when the user
// went ahead.
inline bool askToProceed(QMessageBox &box, const QString &proceed, const QString &refrain)
{
    QPushButton *go = box.addButton(proceed, QMessageBox::AcceptRole);
    QPushButton *stop = box.addButton(refrain, QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(stop);
    box.exec();
    return box.clickedButton() == go;
}

enum class UnsavedAnswer { Save, Discard, Cancel };

// Adds the three buttons of the question about unsaved changes to a
// prepared box (saving the default, Escape cancelling) and runs it. Each
// text marks its keyboard accelerator (Alt and the letter after "&").
inline UnsavedAnswer askAboutUnsaved(QMessageBox &box, const QString &save, const QString &discard,
                                     const QString &cancel)
{
    QPushButton *saveButton = box.addButton(save, QMessageBox::YesRole);
    QPushButton *discardButton = box.addButton(discard, QMessageBox::NoRole);
    QPushButton *cancelButton = box.addButton(cancel, QMessageBox::RejectRole);
    box.setDefaultButton(saveButton);
    box.setEscapeButton(cancelButton);
    box.exec();
    if (box.clickedButton() == saveButton)
        return UnsavedAnswer::Save;
    return box.clickedButton() == discardButton ? UnsavedAnswer::Discard : UnsavedAnswer::Cancel;
}

// What would be lost on leaving an image's work: the notebook and the viewer
// ask about it with the same words.
struct UnsavedWork {
    // The image the work belongs to (a path; the question names the file).
    QString image;
    // The file Save writes the form into; named when given.
    QString sidecar;
    // The user's changes in the form that are not saved.
    bool formChanged = false;
    // Drawings in the viewer not yet handed to the form.
    bool drawings = false;
    // The fields (their labels) whose values Save would write though the
    // sidecar does not hold them and the user never gave them, by where
    // they came from: filled in from the image's tags or name,
    QStringList filledIn = {};
    // Drawings the viewer handed to the form, not saved yet.
    bool drawingsInForm = false;
    // kept from the image shown before,
    QStringList carried = {};
    // a date or time that is only the moment the form set it,
    QStringList moments = {};
    // or the template's default.
    QStringList defaults = {};
    // Asked in the viewer, whose Discard drops its drawings alone: what the
    // form holds stays there.
    bool formStays = false;
    // The fields (their labels) the user's changes are in, where known.
    QStringList edited = {};

    // Anything in the form, the viewer's drawings aside.
    bool inForm() const
    {
        return formChanged || drawingsInForm || !filledIn.isEmpty() || !carried.isEmpty() || !moments.isEmpty()
            || !defaults.isEmpty();
    }
};

// What is not saved, as one phrase (for a notice).
QString unsavedWorkSummary(const UnsavedWork &work);

// The text of the question about the work: which image, what is not
// saved, and what each of the three buttons does with it.
QString unsavedWorkText(const UnsavedWork &work);

// Asks about the work (saving the default, Escape cancelling): "Save",
// "Discard", "Cancel", with Alt+S, Alt+D and Alt+C.
UnsavedAnswer askAboutUnsavedWork(QWidget *parent, const UnsavedWork &work);
