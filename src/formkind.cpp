#include "formkind.h"

#include "formclock.h"
#include "formfield.h"
#include "qtorparser.h"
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

#include <array>
#include <cmath>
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

template <typename T>
T *input(QWidget *widget)
{
    return qobject_cast<T *>(widget);
}

template <typename T>
const T *input(const QWidget *widget)
{
    return qobject_cast<const T *>(widget);
}

// Any variant a date kind may be given: a moment, a date, a time, or an ISO text.
QDateTime toDateTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString)
        return QDateTime::fromString(v.toString(), Qt::ISODate);
    return v.toDateTime();
}

QDate toDate(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const QDate date = QDate::fromString(v.toString(), Qt::ISODate);
        return date.isValid() ? date : toDateTime(v).date();
    }
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().date();
    return v.toDate();
}

QTime toTime(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const QTime time = QTime::fromString(v.toString(), Qt::ISODate);
        return time.isValid() ? time : toDateTime(v).time();
    }
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().time();
    return v.toTime();
}

// The kinds whose value is plain text share their stored form.
bool textFromText(FormField &field, const QString &text)
{
    // A null text would mean "no value" to the field and leave the input.
    field.setValue(text.isNull() ? QStringLiteral("") : text);
    return false;
}

QVariant textReset(const QString &text)
{
    return text.isEmpty() ? QString() : text;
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

void watchLineEdit(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QLineEdit>(widget), &QLineEdit::textChanged, parser, &QTorParser::formChanged);
}

QVariant readLineEdit(const QWidget *widget)
{
    const auto *w = input<QLineEdit>(widget);
    return w ? QVariant(w->text()) : QVariant();
}

void setLineEdit(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QLineEdit>(widget))
        w->setText(v.toString());
}

FieldText lineEditText(const QWidget *widget)
{
    return plainText(readLineEdit(widget).toString());
}

// --- spin box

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

void watchSpinBox(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QSpinBox>(widget), &QSpinBox::valueChanged, parser, &QTorParser::formChanged);
}

QVariant readSpinBox(const QWidget *widget)
{
    const auto *w = input<QSpinBox>(widget);
    return w ? QVariant(w->value()) : QVariant();
}

void setSpinBox(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QSpinBox>(widget))
        w->setValue(v.toInt());
}

FieldText spinBoxText(const QWidget *widget)
{
    const QVariant v = readSpinBox(widget);
    return plainText(v.isValid() ? QString::number(v.toInt()) : QString());
}

bool spinBoxFromText(FormField &field, const QString &text)
{
    field.setValue(text.toInt(nullptr, 10));
    return false;
}

QVariant spinBoxReset(const QString &text)
{
    return text.toInt(nullptr, 10);
}

// --- double spin box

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

void watchDoubleSpinBox(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QDoubleSpinBox>(widget), &QDoubleSpinBox::valueChanged, parser,
                     &QTorParser::formChanged);
}

QVariant readDoubleSpinBox(const QWidget *widget)
{
    const auto *w = input<QDoubleSpinBox>(widget);
    return w ? QVariant(w->value()) : QVariant();
}

void setDoubleSpinBox(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QDoubleSpinBox>(widget))
        w->setValue(v.toDouble());
}

FieldText doubleSpinBoxText(const QWidget *widget)
{
    const QVariant v = readDoubleSpinBox(widget);
    return plainText(v.isValid() ? doubleText(v.toDouble()) : QString());
}

bool doubleSpinBoxFromText(FormField &field, const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    field.setValue(ok && std::isfinite(value) ? value : 0.0);
    return false;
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

void watchComboBox(QWidget *widget, QTorParser *parser)
{
    auto *combo = input<QComboBox>(widget);
    QObject::connect(combo, &QComboBox::textHighlighted, parser, &QTorParser::formChanged);
    QObject::connect(combo, &QComboBox::editTextChanged, parser, &QTorParser::formChanged);
}

QVariant readComboBox(const QWidget *widget)
{
    const auto *w = input<QComboBox>(widget);
    return w ? QVariant(w->currentText()) : QVariant();
}

void setComboBox(QWidget *widget, const QVariant &v)
{
    auto *combo = input<QComboBox>(widget);
    if (!combo)
        return;
    const QString text = v.toString();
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
    const auto *combo = input<QComboBox>(widget);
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

void watchTextEdit(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QTextEdit>(widget), &QTextEdit::textChanged, parser, &QTorParser::formChanged);
}

QVariant readTextEdit(const QWidget *widget)
{
    const auto *w = input<QTextEdit>(widget);
    return w ? QVariant(w->toPlainText()) : QVariant();
}

void setTextEdit(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QTextEdit>(widget))
        w->setPlainText(v.toString());
}

FieldText textEditText(const QWidget *widget)
{
    return plainText(readTextEdit(widget).toString());
}

// --- date-time, date and time edits

template <typename Edit>
Edit *makeDateEdit(Edit *edit, const InputSpec &spec)
{
    edit->setReadOnly(spec.readOnly);
    return edit;
}

QWidget *createDateTimeEdit(const InputSpec &spec)
{
    return makeDateEdit(new QDateTimeEdit(formNow()), spec);
}

QWidget *createDateEdit(const InputSpec &spec)
{
    return makeDateEdit(new QDateEdit(formNow().date()), spec);
}

QWidget *createTimeEdit(const InputSpec &spec)
{
    return makeDateEdit(new QTimeEdit(formNow().time()), spec);
}

void watchDateTimeEdit(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QDateTimeEdit>(widget), &QDateTimeEdit::dateTimeChanged, parser,
                     &QTorParser::formChanged);
}

void watchDateEdit(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QDateTimeEdit>(widget), &QDateTimeEdit::dateChanged, parser, &QTorParser::formChanged);
}

void watchTimeEdit(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QDateTimeEdit>(widget), &QDateTimeEdit::timeChanged, parser, &QTorParser::formChanged);
}

QVariant readDateTimeEdit(const QWidget *widget)
{
    const auto *w = input<QDateTimeEdit>(widget);
    return w ? QVariant(w->dateTime()) : QVariant();
}

QVariant readDateEdit(const QWidget *widget)
{
    const auto *w = input<QDateTimeEdit>(widget);
    return w ? QVariant(w->date()) : QVariant();
}

QVariant readTimeEdit(const QWidget *widget)
{
    const auto *w = input<QDateTimeEdit>(widget);
    return w ? QVariant(w->time()) : QVariant();
}

void setDateTimeEdit(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QDateTimeEdit>(widget); w && toDateTime(v).isValid())
        w->setDateTime(toDateTime(v));
}

void setDateEdit(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QDateTimeEdit>(widget); w && toDate(v).isValid())
        w->setDate(toDate(v));
}

void setTimeEdit(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QDateTimeEdit>(widget); w && toTime(v).isValid())
        w->setTime(toTime(v));
}

FieldText dateTimeEditText(const QWidget *widget)
{
    return plainText(dateTimeText(readDateTimeEdit(widget).toDateTime()));
}

FieldText dateEditText(const QWidget *widget)
{
    return plainText(dateText(readDateEdit(widget).toDate()));
}

FieldText timeEditText(const QWidget *widget)
{
    return plainText(timeText(readTimeEdit(widget).toTime()));
}

// A date, time or date-time text goes in when it parses.
bool dateTimeFromText(FormField &field, const QString &text)
{
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (moment.isValid())
        field.setValue(moment);
    return moment.date().isValid();
}

bool dateFromText(FormField &field, const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid())
        field.setValue(date);
    return date.isValid();
}

bool timeFromText(FormField &field, const QString &text)
{
    const QTime time = QTime::fromString(text, Qt::ISODate);
    if (time.isValid())
        field.setValue(time);
    return time.isValid();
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

void watchFiles(QWidget *widget, QTorParser *parser)
{
    QObject::connect(input<QVXUploadBox>(widget), &QVXUploadBox::listChanged, parser, &QTorParser::formChanged);
}

QVariant readFiles(const QWidget *widget)
{
    const auto *w = input<QVXUploadBox>(widget);
    return w ? QVariant(w->text()) : QVariant();
}

void setFiles(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QVXUploadBox>(widget))
        w->setList(v.toString());
}

FieldText filesText(const QWidget *widget)
{
    const auto *w = input<QVXUploadBox>(widget);
    return plainText(w ? w->fileNames() : QString());
}

// --- graphics

QWidget *createGraphics(const InputSpec &spec)
{
    auto *graphics = new QVXGrphAnnotation(spec.form);
    // Only the environment is taken from the default; the annotation itself
    // comes from a sidecar or a reset.
    QDomDocument gobjects;
    if (gobjects.setContent(valueText(spec), false))
        graphics->setEnvironment(gobjects.documentElement().attribute(QStringLiteral("environment")));
    return graphics;
}

void watchGraphics(QWidget *widget, QTorParser *parser)
{
    auto *graphics = input<QVXGrphAnnotation>(widget);
    QObject::connect(graphics, &QVXGrphAnnotation::annotationChanged, parser, &QTorParser::annotationChanged);
    QObject::connect(graphics, &QVXGrphAnnotation::reloadRequest, parser, &QTorParser::reopenRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::loadNextRequest, parser, &QTorParser::nextRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::loadPrevRequest, parser, &QTorParser::prevRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::viewerRequest, parser, &QTorParser::viewerRequested);
}

QVariant readGraphics(const QWidget *widget)
{
    const auto *w = input<QVXGrphAnnotation>(widget);
    return w ? QVariant(w->annotation()) : QVariant();
}

void setGraphics(QWidget *widget, const QVariant &v)
{
    if (auto *w = input<QVXGrphAnnotation>(widget))
        w->setAnnotation(v.toString());
}

FieldText graphicsText(const QWidget *widget)
{
    return plainText(readGraphics(widget).toString());
}

// --- any other "formelement": a label says so, and no value goes in or out

QWidget *createOther(const InputSpec &)
{
    return new QLabel(QCoreApplication::translate("QTorParser", "*** Unknown Widget ***"));
}

void watchNothing(QWidget *, QTorParser *) {}

QVariant readNothing(const QWidget *)
{
    return QVariant();
}

void setNothing(QWidget *, const QVariant &) {}

FieldText noText(const QWidget *)
{
    return FieldText();
}

bool nothingFromText(FormField &, const QString &)
{
    return false;
}

// Other comes last: a name found nowhere else gives it.
const std::array<FormKind, 11> kKinds{{
    {FormElementKind::LineEdit, "lineedit", "string", nullptr, createLineEdit, watchLineEdit, readLineEdit,
     setLineEdit, lineEditText, textFromText, textReset},
    {FormElementKind::SpinBox, "spinbox", "integer", nullptr, createSpinBox, watchSpinBox, readSpinBox,
     setSpinBox, spinBoxText, spinBoxFromText, spinBoxReset},
    {FormElementKind::DoubleSpinBox, "doublespinbox", "double", nullptr, createDoubleSpinBox, watchDoubleSpinBox,
     readDoubleSpinBox, setDoubleSpinBox, doubleSpinBoxText, doubleSpinBoxFromText, doubleSpinBoxReset},
    {FormElementKind::ComboBox, "combobox", "enumeration", nullptr, createComboBox, watchComboBox, readComboBox,
     setComboBox, comboBoxText, textFromText, textReset},
    {FormElementKind::TextEdit, "textedit", "text", nullptr, createTextEdit, watchTextEdit, readTextEdit,
     setTextEdit, textEditText, textFromText, textReset},
    {FormElementKind::DateTimeEdit, "datetimeedit", "datetime", &kItemDateTime, createDateTimeEdit,
     watchDateTimeEdit, readDateTimeEdit, setDateTimeEdit, dateTimeEditText, dateTimeFromText, nowReset},
    {FormElementKind::DateEdit, "dateedit", "date", &kItemDate, createDateEdit, watchDateEdit, readDateEdit,
     setDateEdit, dateEditText, dateFromText, nowReset},
    {FormElementKind::TimeEdit, "timeedit", "time", &kItemTime, createTimeEdit, watchTimeEdit, readTimeEdit,
     setTimeEdit, timeEditText, timeFromText, nowReset},
    {FormElementKind::Files, "files", nullptr, nullptr, createFiles, watchFiles, readFiles, setFiles, filesText,
     textFromText, textReset},
    {FormElementKind::Graphics, "graphics", nullptr, nullptr, createGraphics, watchGraphics, readGraphics,
     setGraphics, graphicsText, textFromText, textReset},
    {FormElementKind::Other, "", nullptr, nullptr, createOther, watchNothing, readNothing, setNothing, noText,
     nothingFromText, textReset},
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
