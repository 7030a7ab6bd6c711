#include "formkind.h"

#include "formclock.h"
#include "qtorparser.h"
#include "safeinput.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace {

QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

QString valueText(const InputSpec &spec)
{
    return childText(spec.element, QStringLiteral("value"));
}

// The field's settings live under "type"/"type_conf".
struct Settings {
    explicit Settings(const QDomElement &widget)
        : conf(widget.firstChildElement(QStringLiteral("type")).firstChildElement(QStringLiteral("type_conf")))
    {
    }
    QString text(const char *name) const { return childText(conf, QString::fromLatin1(name)); }
    // An absent or empty setting gives the fallback; any other text that is
    // not a number gives 0.
    int integer(const char *name, int fallback) const
    {
        const QString t = text(name);
        return t.isEmpty() ? fallback : t.toInt(nullptr, 10);
    }
    double decimal(const char *name, double fallback) const
    {
        const QString t = text(name);
        return t.isEmpty() ? fallback : t.toDouble();
    }
    QDomElement conf;
};

// Any variant a date kind may be given: a moment, a date, a time, or an ISO text.
QDateTime toDateTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString)
        return QDateTime::fromString(v.toString(), Qt::ISODate);
    return v.toDateTime();
}

// The date or the time of such a variant; a text may hold either alone or
// a whole date-time.
template <typename T, T (QDateTime::*part)() const>
T momentPart(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const T value = T::fromString(v.toString(), Qt::ISODate);
        return value.isValid() ? value : (toDateTime(v).*part)();
    }
    if (v.typeId() == QMetaType::QDateTime)
        return (v.toDateTime().*part)();
    return v.value<T>();
}

constexpr auto toDate = momentPart<QDate, &QDateTime::date>;
constexpr auto toTime = momentPart<QTime, &QDateTime::time>;

// The kinds whose value is plain text share their text form. A null text
// stays null: "no value" to whoever asks.
QString plainTextOf(const QVariant &v)
{
    return v.toString();
}

QString sameText(const QDomElement &, const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QString noTextOf(const QVariant &)
{
    return QString();
}

QString noCanonical(const QDomElement &, const QString &)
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

FieldText plainText(const QString &text)
{
    return FieldText{text, QString()};
}

int numberAttribute(const QDomElement &element, const char *name)
{
    return element.attribute(QString::fromLatin1(name)).toInt(nullptr, 10);
}

// What most kinds do alike, given the input's class, getter, setter and
// change signal. A value that makes no valid date or time leaves the input.

template <typename W, auto signal>
void watchInput(QWidget *widget, QTorParser *parser, int index)
{
    QObject::connect(qobject_cast<W *>(widget), signal, parser, [parser, index] { emit parser->inputChanged(index); });
}

template <typename W, auto get>
QVariant readInput(const QWidget *widget)
{
    const auto *w = qobject_cast<const W *>(widget);
    return w ? QVariant((w->*get)()) : QVariant();
}

bool usable(const QString &)
{
    return true;
}

bool usable(int)
{
    return true;
}

bool usable(double)
{
    return true;
}

template <typename T>
bool usable(const T &moment)
{
    return moment.isValid();
}

QString asText(const QVariant &v)
{
    return v.toString();
}

int asInteger(const QVariant &v)
{
    return v.toInt();
}

double asDecimal(const QVariant &v)
{
    return v.toDouble();
}

template <typename W, auto set, auto convert>
void setInput(QWidget *widget, const QVariant &v)
{
    auto *w = qobject_cast<W *>(widget);
    const auto value = convert(v);
    if (w && usable(value))
        std::invoke(set, w, value);
}

template <auto read>
FieldText textOf(const QWidget *widget)
{
    return plainText(read(widget).toString());
}

// --- line edit

QWidget *createLineEdit(const InputSpec &spec)
{
    auto *edit = new QLineEdit;
    if (const int length = Settings(spec.element).integer("maxlength", 0); length > 0)
        edit->setMaxLength(length);
    edit->setReadOnly(spec.readOnly);
    edit->setText(valueText(spec));
    return edit;
}

QString lineEditCanonical(const QDomElement &element, const QString &text)
{
    const int length = Settings(element).integer("maxlength", 0);
    return length > 0 ? sameText(element, text).left(length) : sameText(element, text);
}

// --- spin boxes

QWidget *createSpinBox(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *spin = new QSpinBox;
    spin->setMinimum(settings.integer("minvalue", std::numeric_limits<int>::min()));
    spin->setMaximum(settings.integer("maxvalue", std::numeric_limits<int>::max()));
    spin->setSingleStep(std::max(1, settings.integer("singlestep", 1)));
    spin->setPrefix(settings.text("prefix"));
    spin->setSuffix(settings.text("suffix"));
    spin->setValue(valueText(spec).toInt(nullptr, 10));
    spin->setReadOnly(spec.readOnly);
    return spin;
}

FieldText spinBoxText(const QWidget *widget)
{
    const QVariant v = readInput<QSpinBox, &QSpinBox::value>(widget);
    return plainText(v.isValid() ? QString::number(v.toInt()) : QString());
}

QString spinBoxTextOf(const QVariant &v)
{
    return QString::number(v.toInt());
}

QString spinBoxCanonical(const QDomElement &element, const QString &text)
{
    const Settings settings(element);
    const int low = settings.integer("minvalue", std::numeric_limits<int>::min());
    const int high = settings.integer("maxvalue", std::numeric_limits<int>::max());
    // A maximum below the minimum takes the minimum down with it.
    return QString::number(std::clamp(text.toInt(nullptr, 10), std::min(low, high), high));
}

QVariant spinBoxReset(const QString &text)
{
    return text.toInt(nullptr, 10);
}

QWidget *createDoubleSpinBox(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *spin = new QDoubleSpinBox;
    spin->setMinimum(settings.decimal("minvalue", std::numeric_limits<double>::lowest()));
    spin->setMaximum(settings.decimal("maxvalue", std::numeric_limits<double>::max()));
    const double step = settings.decimal("singlestep", 0.0);
    // The spin box itself refuses a negative step and keeps its own.
    spin->setSingleStep(step == 0.0 ? 0.0001 : step);
    spin->setDecimals(settings.integer("decimals", 4));
    spin->setPrefix(settings.text("prefix"));
    spin->setSuffix(settings.text("suffix"));
    spin->setValue(valueText(spec).toDouble());
    spin->setReadOnly(spec.readOnly);
    return spin;
}

FieldText doubleSpinBoxText(const QWidget *widget)
{
    const QVariant v = readInput<QDoubleSpinBox, &QDoubleSpinBox::value>(widget);
    return plainText(v.isValid() ? doubleText(v.toDouble()) : QString());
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

QString doubleSpinBoxCanonical(const QDomElement &element, const QString &text)
{
    const Settings settings(element);
    const int decimals = std::clamp(settings.integer("decimals", 4), 0, 323);
    const double low = roundedTo(settings.decimal("minvalue", std::numeric_limits<double>::lowest()), decimals);
    const double high = roundedTo(settings.decimal("maxvalue", std::numeric_limits<double>::max()), decimals);
    const double value = roundedTo(finiteOrZero(text.toDouble()), decimals);
    return doubleText(std::clamp(value, std::min(low, high), high));
}

QVariant doubleSpinBoxReset(const QString &text)
{
    return text.toDouble();
}

// --- combo box

QWidget *createComboBox(const InputSpec &spec)
{
    auto *combo = new QComboBox;
    const Settings settings(spec.element);
    for (QDomElement item = settings.conf.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        combo->addItem(item.text(), item.attribute(QStringLiteral("value")));
    combo->setCurrentIndex(combo->findText(valueText(spec), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Editable combo boxes complete what is typed from their entries.
    combo->setEditable(true);
    return combo;
}

void watchComboBox(QWidget *widget, QTorParser *parser, int index)
{
    watchInput<QComboBox, &QComboBox::textHighlighted>(widget, parser, index);
    watchInput<QComboBox, &QComboBox::editTextChanged>(widget, parser, index);
}

// A text no entry has becomes a new last entry.
void setComboText(QComboBox *combo, const QString &text)
{
    int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !text.isEmpty()) {
        combo->addItem(text);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

FieldText comboBoxText(const QWidget *widget)
{
    FieldText out;
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    if (!combo)
        return out;
    out.text = combo->currentText();
    // An editable box may show typed text while another entry is still
    // current: that entry's data does not belong to the text.
    const int index = combo->currentIndex();
    if (index >= 0 && combo->itemText(index) == out.text)
        out.dbValue = combo->itemData(index).toString();
    return out;
}

// --- text edit

QWidget *createTextEdit(const InputSpec &spec)
{
    // The initial text is the "type"/"value"; a reset takes "widget"/"value".
    const QDomElement type = spec.element.firstChildElement(QStringLiteral("type"));
    auto *edit = new QTextEdit(childText(type, QStringLiteral("value")));
    edit->setReadOnly(spec.readOnly);
    return edit;
}

// Text with a run of more than this many characters without a space (a
// pasted hash, a base64 block) wraps anywhere: laid out as one word to be
// broken at word boundaries it takes time growing with the square of its
// length (a megabyte froze the window for minutes).
constexpr qsizetype kLongestWord = 2000;

bool hasLongWord(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWord)
            return true;
    }
    return false;
}

void setTextEditText(QTextEdit *edit, const QString &text)
{
    // Chosen before the text goes in, so it is laid out once, the fast way.
    edit->setWordWrapMode(hasLongWord(text) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
    edit->setPlainText(text);
}

// --- date-time, date and time edits

template <typename Edit, typename Start>
QWidget *createDateEdit(const InputSpec &spec, const Start &start)
{
    auto *edit = new Edit(start);
    edit->setReadOnly(spec.readOnly);
    return edit;
}

QWidget *createDateTimeEdit(const InputSpec &spec)
{
    return createDateEdit<QDateTimeEdit>(spec, formNow());
}

QWidget *createDateOnlyEdit(const InputSpec &spec)
{
    return createDateEdit<QDateEdit>(spec, formNow().date());
}

QWidget *createTimeEdit(const InputSpec &spec)
{
    return createDateEdit<QTimeEdit>(spec, formNow().time());
}

FieldText dateTimeEditText(const QWidget *widget)
{
    return plainText(dateTimeText(readInput<QDateTimeEdit, &QDateTimeEdit::dateTime>(widget).toDateTime()));
}

FieldText dateEditText(const QWidget *widget)
{
    return plainText(dateText(readInput<QDateTimeEdit, &QDateTimeEdit::date>(widget).toDate()));
}

FieldText timeEditText(const QWidget *widget)
{
    return plainText(timeText(readInput<QDateTimeEdit, &QDateTimeEdit::time>(widget).toTime()));
}

// The text form of a moment; null when it is not a valid one.
template <typename T, auto convert, auto text>
QString momentTextOf(const QVariant &v)
{
    const T moment = convert(v);
    return moment.isValid() ? text(moment) : QString();
}

template <typename T, auto text>
QString momentCanonical(const QDomElement &, const QString &value)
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

// --- files

QWidget *createFiles(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *box = new QVXUploadBox(spec.form);
    box->setMinimumHeight(100);
    box->setMaxFiles(settings.integer("maxfiles", 0));
    if (const QString filters = settings.text("filters"); !filters.isEmpty())
        box->setFilter(filters);
    return box;
}

FieldText filesText(const QWidget *widget)
{
    const auto *w = qobject_cast<const QVXUploadBox *>(widget);
    return plainText(w ? w->fileNames() : QString());
}

// As the list takes a text: the names between the ";", empty ones dropped.
// (The list also refuses, with a warning, a name that points elsewhere.) No
// names is the empty list, never "no value".
QString filesCanonical(const QDomElement &, const QString &text)
{
    const QString names = text.split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(';'));
    return names.isNull() ? QStringLiteral("") : names;
}

// --- graphics

QWidget *createGraphics(const InputSpec &spec)
{
    auto *graphics = new QVXGrphAnnotation(spec.form);
    // Only the environment is taken from the default; the annotation itself
    // comes from a sidecar or a reset.
    QDomDocument gobjects;
    const QString text = valueText(spec);
    if (safeinput::xmlNestingProblem(text.toUtf8()).isEmpty() && gobjects.setContent(text, false))
        graphics->setEnvironment(gobjects.documentElement().attribute(QStringLiteral("environment")));
    return graphics;
}

void watchGraphics(QWidget *widget, QTorParser *parser, int index)
{
    auto *graphics = qobject_cast<QVXGrphAnnotation *>(widget);
    // The new text is taken in before whoever saves it hears of it.
    watchInput<QVXGrphAnnotation, &QVXGrphAnnotation::annotationChanged>(widget, parser, index);
    QObject::connect(graphics, &QVXGrphAnnotation::annotationChanged, parser, &QTorParser::annotationChanged);
    QObject::connect(graphics, &QVXGrphAnnotation::reloadRequest, parser, &QTorParser::reopenRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::loadNextRequest, parser, &QTorParser::nextRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::loadPrevRequest, parser, &QTorParser::prevRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::imageRequest, parser, &QTorParser::imageRequested);
}

// --- any other "formelement": a label says so, and no value goes in or out

QWidget *createOther(const InputSpec &)
{
    return new QLabel(QCoreApplication::translate("QTorParser", "*** Unknown Widget ***"));
}

void watchNothing(QWidget *, QTorParser *, int) {}

QVariant readNothing(const QWidget *)
{
    return QVariant();
}

void setNothing(QWidget *, const QVariant &) {}

FieldText noText(const QWidget *)
{
    return FieldText();
}

constexpr auto readLineEdit = readInput<QLineEdit, &QLineEdit::text>;
constexpr auto readTextEdit = readInput<QTextEdit, &QTextEdit::toPlainText>;
constexpr auto readCombo = readInput<QComboBox, &QComboBox::currentText>;
constexpr auto readGraphics = readInput<QVXGrphAnnotation, &QVXGrphAnnotation::annotation>;

constexpr auto dateTimeTextOf = momentTextOf<QDateTime, toDateTime, dateTimeText>;
constexpr auto dateTextOf = momentTextOf<QDate, toDate, dateText>;
constexpr auto timeTextOf = momentTextOf<QTime, toTime, timeText>;

// Other comes last: a name found nowhere else gives it.
const std::array<FormKind, 11> kKinds{{
    {FormElementKind::LineEdit, "lineedit", "string", nullptr, createLineEdit,
     watchInput<QLineEdit, &QLineEdit::textChanged>, readLineEdit, setInput<QLineEdit, &QLineEdit::setText, asText>,
     textOf<readLineEdit>, plainTextOf, lineEditCanonical, textReset, true},
    {FormElementKind::SpinBox, "spinbox", "integer", nullptr, createSpinBox,
     watchInput<QSpinBox, &QSpinBox::valueChanged>, readInput<QSpinBox, &QSpinBox::value>,
     setInput<QSpinBox, &QSpinBox::setValue, asInteger>, spinBoxText, spinBoxTextOf, spinBoxCanonical, spinBoxReset,
     true},
    {FormElementKind::DoubleSpinBox, "doublespinbox", "double", nullptr, createDoubleSpinBox,
     watchInput<QDoubleSpinBox, &QDoubleSpinBox::valueChanged>, readInput<QDoubleSpinBox, &QDoubleSpinBox::value>,
     setInput<QDoubleSpinBox, &QDoubleSpinBox::setValue, asDecimal>, doubleSpinBoxText, doubleSpinBoxTextOf,
     doubleSpinBoxCanonical, doubleSpinBoxReset, true},
    {FormElementKind::ComboBox, "combobox", "enumeration", nullptr, createComboBox, watchComboBox, readCombo,
     setInput<QComboBox, &setComboText, asText>, comboBoxText, plainTextOf, sameText, textReset, false},
    {FormElementKind::TextEdit, "textedit", "text", nullptr, createTextEdit,
     watchInput<QTextEdit, &QTextEdit::textChanged>, readTextEdit,
     setInput<QTextEdit, &setTextEditText, asText>, textOf<readTextEdit>, plainTextOf, sameText, textReset, true},
    {FormElementKind::DateTimeEdit, "datetimeedit", "datetime", &kItemDateTime, createDateTimeEdit,
     watchInput<QDateTimeEdit, &QDateTimeEdit::dateTimeChanged>, readInput<QDateTimeEdit, &QDateTimeEdit::dateTime>,
     setInput<QDateTimeEdit, &QDateTimeEdit::setDateTime, toDateTime>, dateTimeEditText, dateTimeTextOf,
     momentCanonical<QDateTime, dateTimeText>, nowReset, true},
    {FormElementKind::DateEdit, "dateedit", "date", &kItemDate, createDateOnlyEdit,
     watchInput<QDateTimeEdit, &QDateTimeEdit::dateChanged>, readInput<QDateTimeEdit, &QDateTimeEdit::date>,
     setInput<QDateTimeEdit, &QDateTimeEdit::setDate, toDate>, dateEditText, dateTextOf,
     momentCanonical<QDate, dateText>, nowReset, true},
    {FormElementKind::TimeEdit, "timeedit", "time", &kItemTime, createTimeEdit,
     watchInput<QDateTimeEdit, &QDateTimeEdit::timeChanged>, readInput<QDateTimeEdit, &QDateTimeEdit::time>,
     setInput<QDateTimeEdit, &QDateTimeEdit::setTime, toTime>, timeEditText, timeTextOf,
     momentCanonical<QTime, timeText>, nowReset, true},
    {FormElementKind::Files, "files", nullptr, nullptr, createFiles,
     watchInput<QVXUploadBox, &QVXUploadBox::listChanged>, readInput<QVXUploadBox, &QVXUploadBox::text>,
     setInput<QVXUploadBox, &QVXUploadBox::setList, asText>, filesText, plainTextOf, filesCanonical, textReset,
     false},
    {FormElementKind::Graphics, "graphics", nullptr, nullptr, createGraphics, watchGraphics, readGraphics,
     setInput<QVXGrphAnnotation, &QVXGrphAnnotation::setAnnotation, asText>, textOf<readGraphics>, plainTextOf,
     sameText, textReset, false},
    {FormElementKind::Other, "", nullptr, nullptr, createOther, watchNothing, readNothing, setNothing, noText,
     noTextOf, noCanonical, textReset, false},
}};

} // namespace

const FormKind &formKind(FormElementKind kind)
{
    for (const FormKind &entry : kKinds) {
        if (entry.kind == kind)
            return entry;
    }
    return kKinds.back();
}

const FormKind &formKind(const QString &name)
{
    for (const FormKind &entry : kKinds) {
        if (entry.kind != FormElementKind::Other && name == QLatin1String(entry.name))
            return entry;
    }
    return kKinds.back();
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
