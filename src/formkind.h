// The kinds of form field ("formelement" in a template) and what the form
// does with each: the input it builds, how that input's value is read and
// set, the value as the sidecars store it and back, and the template's
// default. One entry per kind in one table; every part of the notebook that
// handles fields goes through it rather than through its own switch.
#pragma once

#include <QString>
#include <QVariant>

class FormField;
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
    // Hands the input's change signals on to the parser's.
    void (*watch)(QWidget *input, QTorParser *parser);
    // An invalid variant when the input is missing.
    QVariant (*read)(const QWidget *input);
    void (*set)(QWidget *input, const QVariant &value);
    // Empty texts when the input is missing.
    FieldText (*toText)(const QWidget *input);
    // Puts a stored text into the field (numbers that do not parse become 0,
    // an empty text empties a text input, dates that do not parse leave the
    // input). Date and time kinds answer whether the text parsed; the other
    // kinds answer false and leave freshness to the text's emptiness.
    bool (*fromText)(FormField &field, const QString &text);
    // The template's default from the "value" text of the "widget" element.
    QVariant (*reset)(const QString &valueText);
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
