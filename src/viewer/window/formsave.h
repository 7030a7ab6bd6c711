// What the viewer opened from a form asks of the form's saving, and what it
// hears back: the viewer's Save, Next and Prev save the form behind it (the
// notebook's), and a save that fails keeps the viewer where it is.
#pragma once

#include "questionbox.h"

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

// When the form is written: always (the viewer's Save), or only where the
// viewer handed drawings over (Next and Prev, which then move on; the move
// asks about whatever of the user's is still unsaved).
enum class FormSaving { Always, IfUnsaved };

// What became of it: saved (or nothing needed saving), or not, and why (a
// sentence for the user; empty when there is nothing to add).
struct FormSaveResult {
    bool saved = true;
    QString reason;
};

// Whoever saves the form: does so and says what became of it, and says
// what a save would write that the form's sidecar does not hold, beside the
// viewer's drawings (its questions name it, since their Save writes it).
struct FormSaver {
    std::function<FormSaveResult(FormSaving)> save;
    std::function<UnsavedWork()> unsavedWork;

    FormSaver() = default;
    // A form whose saving is all there is to tell of.
    template <typename Save, typename = std::enable_if_t<std::is_invocable_r_v<FormSaveResult, Save, FormSaving>>>
    FormSaver(Save saveForm)
        : save(std::move(saveForm))
    {
    }
    FormSaver(std::function<FormSaveResult(FormSaving)> saveForm, std::function<UnsavedWork()> work)
        : save(std::move(saveForm))
        , unsavedWork(std::move(work))
    {
    }
    explicit operator bool() const { return bool(save); }
    // What the form holds unsaved; nothing where nobody says.
    UnsavedWork work() const { return unsavedWork ? unsavedWork() : UnsavedWork(); }
};
