#include "formkind.h"

#include "formclock.h"
#include "formvalues.h"

#include <QDomElement>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// The kinds whose value is plain text share their text form. A null text
// stays null: "no value" to whoever asks.
QString plainTextOf(const QVariant &v)
{
    return v.toString();
}

QString sameText(const FieldSpec &, const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString noTextOf(const QVariant &)
{
    return QString();
}

QString noBounded(const FieldSpec &, const QString &)
{
    return QString();
}

// An empty "value" is a default like any other: the empty text, which a
// reset writes. A null text would mean "no value" and leave the field with
// whatever it held, another image's text.
QVariant textReset(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant nowReset(const QString &)
{
    return formNow();
}

int numberAttribute(const QDomElement &element, const char *name)
{
    return element.attribute(QString::fromLatin1(name)).toInt(nullptr, 10);
}

// --- line edit

QString lineEditBounded(const FieldSpec &field, const QString &text)
{
    const int length = field.integerSetting("maxlength", 0);
    return length > 0 ? sameText(field, text).left(length) : sameText(field, text);
}

// --- spin boxes

QString spinBoxTextOf(const QVariant &v)
{
    return QString::number(v.toInt());
}

QString spinBoxBounded(const FieldSpec &field, const QString &text)
{
    const int low = field.integerSetting("minvalue", std::numeric_limits<int>::min());
    const int high = field.integerSetting("maxvalue", std::numeric_limits<int>::max());
    // A maximum below the minimum takes the minimum down with it.
    return QString::number(std::clamp(text.toInt(nullptr, 10), std::min(low, high), high));
}

QVariant spinBoxReset(const QString &text)
{
    return text.toInt(nullptr, 10);
}

// What a number that is no number, or no finite one, counts as.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

QString doubleSpinBoxTextOf(const QVariant &v)
{
    return doubleText(finiteOrZero(v.toDouble()));
}

// As the spin box rounds a value to its decimals. From 2^52 on a double
// has no fraction left to round, and writing out its 300 digits (the
// unbounded ends of a range) would cost more than the whole field.
double roundedTo(double value, int decimals)
{
    if (!(std::fabs(value) < 4503599627370496.0))
        return value;
    return QString::number(value, 'f', decimals).toDouble();
}

QString doubleSpinBoxBounded(const FieldSpec &field, const QString &text)
{
    const int decimals = std::clamp(field.integerSetting("decimals", 4), 0, 323);
    const double low = roundedTo(field.decimalSetting("minvalue", std::numeric_limits<double>::lowest()), decimals);
    const double high = roundedTo(field.decimalSetting("maxvalue", std::numeric_limits<double>::max()), decimals);
    const double value = roundedTo(finiteOrZero(text.toDouble()), decimals);
    return doubleText(std::clamp(value, std::min(low, high), high));
}

QVariant doubleSpinBoxReset(const QString &text)
{
    return text.toDouble();
}

// --- date-time, date and time

// The text form of a moment; null when it is not a valid one.
template <typename T, auto convert, auto text>
QString momentTextOf(const QVariant &v)
{
    const T moment = convert(v);
    return moment.isValid() ? text(moment) : QString();
}

template <typename T, auto text>
QString momentBounded(const FieldSpec &, const QString &value)
{
    const T moment = T::fromString(value, Qt::ISODate);
    return moment.isValid() ? text(moment) : QString();
}

// What the item dialect's date elements must hold to count as a value.
bool wholeDate(const QDomElement &element)
{
    return numberAttribute(element, "year") != 0 && numberAttribute(element, "month") != 0
        && numberAttribute(element, "day") != 0;
}

bool anyDate(const QDomElement &)
{
    return true;
}

bool wholeTime(const QDomElement &element)
{
    for (const char *name : {"hour", "minute", "second"}) {
        if (element.attribute(QString::fromLatin1(name)).isEmpty())
            return false;
    }
    return true;
}

constexpr ItemDate kItemDateTime{"datetime", true, true, wholeDate};
constexpr ItemDate kItemDate{"date", true, false, anyDate};
constexpr ItemDate kItemTime{"time", false, true, wholeTime};

constexpr auto dateTimeTextOf = momentTextOf<QDateTime, dateTimeOf, dateTimeText>;
constexpr auto dateTextOf = momentTextOf<QDate, dateOf, dateText>;
constexpr auto timeTextOf = momentTextOf<QTime, timeOf, timeText>;

// --- files

// As the list takes a text: the names between the ";", empty ones dropped.
// (The list also refuses, with a warning, a name that points elsewhere.) No
// names is the empty list, never "no value".
QString fileNames(const QString &text)
{
    const QString names = text.split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(';'));
    return names.isNull() ? QStringLiteral("") : names;
}

QString filesTextOf(const QVariant &v)
{
    return v.toString().isNull() ? QString() : fileNames(v.toString());
}

QString filesBounded(const FieldSpec &, const QString &text)
{
    return fileNames(text);
}

// In the order of FormElementKind, so Other comes last: a name found nowhere
// else gives it.
constexpr std::array<FormKind, kFormKindCount> kKinds{{
    {FormElementKind::LineEdit, "lineedit", "Line Edit", "string", nullptr, plainTextOf, lineEditBounded, textReset,
     true},
    {FormElementKind::SpinBox, "spinbox", "Integer Value Spin Box", "integer", nullptr, spinBoxTextOf, spinBoxBounded,
     spinBoxReset, true},
    {FormElementKind::DoubleSpinBox, "doublespinbox", "Floating Point Value Spin Box", "double", nullptr,
     doubleSpinBoxTextOf, doubleSpinBoxBounded, doubleSpinBoxReset, true},
    {FormElementKind::ComboBox, "combobox", "Combo Box", "enumeration", nullptr, plainTextOf, sameText, textReset, false},
    {FormElementKind::TextEdit, "textedit", "Text Edit Box", "text", nullptr, plainTextOf, sameText, textReset,
     true},
    {FormElementKind::DateTimeEdit, "datetimeedit", "Date/Time Edit", "datetime", &kItemDateTime, dateTimeTextOf,
     momentBounded<QDateTime, dateTimeText>, nowReset, true},
    {FormElementKind::DateEdit, "dateedit", "Date Edit", "date", &kItemDate, dateTextOf,
     momentBounded<QDate, dateText>, nowReset, true},
    {FormElementKind::TimeEdit, "timeedit", "Time Edit", "time", &kItemTime, timeTextOf,
     momentBounded<QTime, timeText>, nowReset, true},
    {FormElementKind::Files, "files", nullptr, nullptr, nullptr, filesTextOf, filesBounded, textReset, false},
    {FormElementKind::Graphics, "graphics", nullptr, nullptr, nullptr, plainTextOf, sameText, textReset, false},
    {FormElementKind::Other, "", nullptr, nullptr, nullptr, noTextOf, noBounded, textReset, false},
}};
static_assert(inKindOrder(kKinds));

} // namespace

const FormKind &formKind(FormElementKind kind)
{
    return kindEntry(kKinds, kind);
}

std::span<const FormKind, kFormKindCount> formKinds()
{
    return kKinds;
}

const FormKind &formKind(const QString &name)
{
    for (const FormKind &entry : kKinds) {
        if (entry.kind != FormElementKind::Other && name == QLatin1String(entry.name))
            return entry;
    }
    return kKinds.back();
}

namespace {

// The date or the time of a variant; a text may hold either alone or a
// whole date-time.
template <typename T, T (QDateTime::*part)() const>
T momentPart(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const T value = T::fromString(v.toString(), Qt::ISODate);
        return value.isValid() ? value : (dateTimeOf(v).*part)();
    }
    if (v.typeId() == QMetaType::QDateTime)
        return (v.toDateTime().*part)();
    return v.value<T>();
}

} // namespace

QDateTime dateTimeOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString)
        return QDateTime::fromString(v.toString(), Qt::ISODate);
    return v.toDateTime();
}

QDate dateOf(const QVariant &v)
{
    return momentPart<QDate, &QDateTime::date>(v);
}

QTime timeOf(const QVariant &v)
{
    return momentPart<QTime, &QDateTime::time>(v);
}

QString doubleText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString dateTimeText(const QDateTime &moment)
{
    if (!moment.isValid())
        return QString();
    return dateText(moment.date()) + QLatin1Char('T') + timeText(moment.time());
}

QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

QString timeText(const QTime &time)
{
    return time.toString(Qt::ISODate);
}
