// What the viewer opened from a form asks of the form's saving, and what it
// hears back: the viewer's Save, Next and Prev save the form behind it (the
// notebook's), and a save that fails keeps the viewer where it is.
#pragma once

#include <QString>

#include <functional>

// When the form is written: always (the viewer's Save), or only where the
// drawings the viewer handed over are all it holds unsaved (Next and Prev,
// which then move on; the move asks about anything else).
enum class FormSaving { Always, IfUnsaved };

// What became of it: saved (or nothing needed saving), or not, and why (a
// sentence for the user; empty when there is nothing to add).
struct FormSaveResult {
    bool saved = true;
    QString reason;
};

// Whoever saves the form: does so and says what became of it.
using FormSaver = std::function<FormSaveResult(FormSaving)>;
