// The kinds of form field ("formelement" in a template) and what the form
// does with each: the input it builds, how that input's value is read and
// set, the value's text form (what the sidecars store and the form's values
// hold) and the template's default. One entry per kind in one table; every
// part of the notebook that handles fields goes through it rather than
// through its own switch.
#pragma once

#include <QString>
#include <QVariant>

class QDomElement;
class QTorParser;
class QWidget;

// The template's "formelement" texts, compared exactly; Other for any other text.
enum class FormElementKind {
    LineEdit,
    SpinBox,
    DoubleSpinBox,
    ComboBox,
    TextEdit,
    DateTimeEdit,
    DateEdit,
    TimeEdit,
    Files,
    Graphics,
    Other
};

// A field's value as the sidecars store it, and a combo box's item data.
struct FieldText {
    QString text;
    QString dbValue;
};

// What a template "widget" element asks of its input.
struct InputSpec {
    const QDomElement &element;
    // The parent of the inputs that need one before they are laid out.
    QWidget *form;
    bool readOnly;
};

// How the item dialect keeps a date kind: an element of that name with
// "year", "month", "day" and/or "hour", "minute", "second" attributes.
struct ItemDate {
    const char *element;
    bool date;
    bool time;
    // Whether the element counts as a stored value of the field's own (its
    // fresh mark is cleared), whether or not it made a valid date.
    bool (*held)(const QDomElement &dateElement);
};

struct FormKind {
    FormElementKind kind;
    // The template's "formelement" text; empty for Other.
    const char *name;
    // The tag dialect's data type; null where it is the name itself.
    const char *dataType;
    // Null for the kinds the item dialect keeps as text.
    const ItemDate *itemDate;

    QWidget *(*create)(const InputSpec &spec);
    // Hands the input's change signals on to the parser's, as a change of
    // the field at index.
    void (*watch)(QWidget *input, QTorParser *parser, int index);
    // An invalid variant when the input is missing.
    QVariant (*read)(const QWidget *input);
    // Puts a value, or a value's text form, into the input.
    void (*set)(QWidget *input, const QVariant &value);
    // Empty texts when the input is missing.
    FieldText (*toText)(const QWidget *input);
    // The text form of a value (a tag's value, a date); null when it makes
    // no value of the kind (a date that does not parse, any other kind).
    QString (*textOf)(const QVariant &value);
    // A text as the input built from the template's "widget" element would
    // hold it: numbers that do not parse are 0 and are kept in range and
    // rounded to the decimals, line edits cut to their length, dates written
    // afresh. Null when it is no value of the kind (a date that does not
    // parse, any other kind).
    QString (*canonical)(const QDomElement &element, const QString &text);
    // The template's default from the "value" text of the "widget" element;
    // never "no value": an absent or empty "value" gives the empty text.
    QVariant (*reset)(const QString &valueText);
    // Whether the template's "readonly" flag makes the input read-only.
    bool honoursReadOnly;
};

const FormKind &formKind(FormElementKind kind);
const FormKind &formKind(const QString &name);

inline FormElementKind formElementKind(const QString &text)
{
    return formKind(text).kind;
}

// The texts of numbers and dates, made here only. Doubles take the shortest
// text that reads back as the same double, in the C locale; date-times carry
// no zone, whatever the edit's time spec.
QString doubleText(double value);
QString dateTimeText(const QDateTime &moment);
QString dateText(const QDate &date);
QString timeText(const QTime &time);
