// The kinds of form field ("formelement" in a template) and the rules of
// each kind's value: its text form (what the sidecars store and the form's
// values hold), how a text becomes the value a field of the kind holds, and
// the template's default. One entry per kind in one table, the one list of
// kinds: its name in the template and its label in the template editor come
// from here too. Every part of the notebook that handles values goes through
// it rather than through its own switch. No widget: each kind's input lives
// beside the form's widgets (formkindwidgets.h), one entry per kind in this
// order.
#pragma once

#include <QString>
#include <QVariant>

#include <cstddef>
#include <span>

class QDomElement;
struct FieldSpec;

// The template's "formelement" texts, compared exactly; Other for any other
// text. In the order the template editor offers them; Other last.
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

inline constexpr std::size_t kFormKindCount = static_cast<std::size_t>(FormElementKind::Other) + 1;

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
    // The template editor's caption (not translated); null for the kinds
    // the editor does not offer.
    const char *label;
    // The tag dialect's data type; null where it is the name itself.
    const char *dataType;
    // Null for the kinds the item dialect keeps as text.
    const ItemDate *itemDate;

    // The text form of a value (a tag's value, a date), with all it holds:
    // a number keeps its digits, a text its length. Null when it makes no
    // value of the kind (a date that does not parse, any other kind).
    QString (*textOf)(const QVariant &value);
    // A text as the template's settings bound what is typed into a field of
    // the kind: numbers that do not parse are 0 and are kept in range and
    // rounded to the decimals, line edits cut to their length, dates written
    // afresh, line breaks of a text edit made "\n". Only the template's own
    // default is made so; a value from outside (a sidecar, the image) is
    // kept as it came, and the input shows it as it is. Null when it is no
    // value of the kind (a date that does not parse, any other kind).
    QString (*bounded)(const FieldSpec &field, const QString &text);
    // The template's default from the "value" text of the "widget" element;
    // never "no value": an absent or empty "value" gives the empty text.
    QVariant (*reset)(const QString &valueText);
    // Whether the template's "readonly" flag makes the input read-only.
    bool honoursReadOnly;
};

const FormKind &formKind(FormElementKind kind);
const FormKind &formKind(const QString &name);
// Every kind, in the order of FormElementKind.
std::span<const FormKind, kFormKindCount> formKinds();

// Whether a table of one entry per kind (a `kind` member each) lists every
// kind in the order of FormElementKind: a new kind without its entry, or one
// out of place, fails the build where the table is checked.
template <typename Table>
constexpr bool inKindOrder(const Table &table)
{
    if (table.size() != kFormKindCount)
        return false;
    for (std::size_t i = 0; i < kFormKindCount; ++i) {
        if (table[i].kind != static_cast<FormElementKind>(i))
            return false;
    }
    return true;
}

// The entry of a kind in such a table; Other's for a value outside the
// enumeration.
template <typename Table>
constexpr const auto &kindEntry(const Table &table, FormElementKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    return index < table.size() ? table[index] : table.back();
}

inline FormElementKind formElementKind(const QString &text)
{
    return formKind(text).kind;
}

// What a variant a date kind is given holds: a moment, a date, a time, or
// an ISO text of any of them (a date or a time is taken out of a whole
// date-time). Invalid when it holds none.
QDateTime dateTimeOf(const QVariant &value);
QDate dateOf(const QVariant &value);
QTime timeOf(const QVariant &value);

// The texts of numbers and dates, made here only. Doubles take the shortest
// text that reads back as the same double, in the C locale; date-times carry
// no zone, whatever the edit's time spec.
QString doubleText(double value);
QString dateTimeText(const QDateTime &moment);
QString dateText(const QDate &date);
QString timeText(const QTime &time);
