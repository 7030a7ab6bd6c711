// The input of each kind of form field: the widget the form builds for it,
// how its changes are reported, and how a value is put into it and read out
// of it. The widget half of a kind; the list of kinds, their names and
// value rules (text form, default, the template's bounds) are the form
// core's (formkind.h). The values model is the truth: the form sets inputs
// from it, and reads an input only when that input reports an edit.
//
// The template's limits (a line's length, a number's range and decimals)
// bound what the user types. A value from outside that lies past them is
// shown as it is where the input can (the whole line, the range or the
// decimals widened for as long as it is shown) and a note under the input
// says so; a value the input cannot show at all (no number, no moment) is
// shown as near as it can, with a note that it is kept as it was read.
#pragma once

#include "formkind.h"

#include <QString>
#include <QVariant>

class QComboBox;
class QDomElement;
class QTorParser;
class QWidget;

// What a template "widget" element asks of its input.
struct InputSpec {
    const QDomElement &element;
    // The parent of the inputs that need one before they are laid out.
    QWidget *form;
    bool readOnly;
};

struct FormKindWidgets {
    FormElementKind kind;
    // Built with the template's settings and its initial content.
    QWidget *(*create)(const InputSpec &spec);
    // Hands the input's change signals on to the parser's, as a change of
    // the field at index.
    void (*watch)(QWidget *input, QTorParser *parser, int index);
    // An invalid variant when the input is missing.
    QVariant (*read)(const QWidget *input);
    // Puts a value, or a value's text form, into the input, and says under
    // it when the input shows it otherwise than it is.
    void (*set)(QWidget *input, const QVariant &value);
    // The input's value as its text form; empty when the input is missing.
    QString (*toText)(const QWidget *input);
};

const FormKindWidgets &formKindWidgets(FormElementKind kind);

inline const FormKindWidgets &formKindWidgets(const QString &name)
{
    return formKindWidgets(formElementKind(name));
}

// The form's grid row under an input, where its note goes.
void setNoteRow(QWidget *input, int row);
// Where the value the input is given next came from, when the note must say
// so (a value kept from another image): the note begins with it. Empty for
// none.
void setNoteSource(QWidget *input, const QString &source);
// What the note under an input says; empty when it says nothing.
QString inputNote(const QWidget *input);

// The whole text of a combo box entry the form made, which the box shows by
// its beginning when it is long.
QString comboEntryText(const QComboBox &combo, int index);
