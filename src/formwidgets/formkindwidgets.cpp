#include "formkindwidgets.h"

#include "formclock.h"
#include "qtorparser.h"
#include "safeinput.h"
#include "showntext.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDomDocument>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include <algorithm>
#include <array>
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
QString textOf(const QWidget *widget)
{
    return read(widget).toString();
}

// --- line and text edits

// Whether the template makes the edit read-only, which a long value only
// makes it for as long as it is shown; and that value, whole.
constexpr char kReadOnlyByTemplate[] = "readOnlyByTemplate";
constexpr char kWholeText[] = "wholeText";

// A value too long to lay out is shown by its beginning, read-only, and kept
// whole on the edit; any other is shown itself. The text to show.
QString keepWhole(QWidget *edit, const QString &text)
{
    const bool tooLong = text.size() > safeinput::kLongestEdited;
    edit->setProperty(kWholeText, tooLong ? QVariant(text) : QVariant());
    return tooLong ? safeinput::tooLongToEdit(text) : text;
}

bool keptWhole(const QWidget *edit)
{
    return edit->property(kWholeText).isValid();
}

// The value kept whole, or what the edit holds.
template <typename W, auto get>
QVariant wholeOrShown(const QWidget *widget)
{
    const auto *edit = qobject_cast<const W *>(widget);
    if (!edit)
        return QVariant();
    const QVariant whole = edit->property(kWholeText);
    return whole.isValid() ? whole : QVariant((edit->*get)());
}

void setLineEditText(QLineEdit *edit, const QString &text)
{
    edit->setText(keepWhole(edit, text));
    edit->setReadOnly(keptWhole(edit) || edit->property(kReadOnlyByTemplate).toBool());
}

QWidget *createLineEdit(const InputSpec &spec)
{
    auto *edit = new QLineEdit;
    // Without the template's bound, Qt's own (32,767) would cut a longer
    // value of a sidecar when shown, and save it cut.
    const int length = Settings(spec.element).integer("maxlength", 0);
    edit->setMaxLength(length > 0 ? length : int(safeinput::kLongestEdited));
    edit->setProperty(kReadOnlyByTemplate, spec.readOnly);
    setLineEditText(edit, valueText(spec));
    return edit;
}

// --- spin boxes

// The template's texts around the number, shown as long texts from outside
// are: the box is as wide as they are, and lays them out at every step.
template <typename Spin>
void setAffixes(Spin *spin, const Settings &settings)
{
    spin->setPrefix(safeinput::shownText(settings.text("prefix")));
    spin->setSuffix(safeinput::shownText(settings.text("suffix")));
}

QWidget *createSpinBox(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *spin = new QSpinBox;
    spin->setMinimum(settings.integer("minvalue", std::numeric_limits<int>::min()));
    spin->setMaximum(settings.integer("maxvalue", std::numeric_limits<int>::max()));
    spin->setSingleStep(std::max(1, settings.integer("singlestep", 1)));
    setAffixes(spin, settings);
    spin->setValue(valueText(spec).toInt(nullptr, 10));
    spin->setReadOnly(spec.readOnly);
    return spin;
}

QString spinBoxText(const QWidget *widget)
{
    const QVariant v = readInput<QSpinBox, &QSpinBox::value>(widget);
    return v.isValid() ? QString::number(v.toInt()) : QString();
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
    setAffixes(spin, settings);
    spin->setValue(valueText(spec).toDouble());
    spin->setReadOnly(spec.readOnly);
    return spin;
}

QString doubleSpinBoxText(const QWidget *widget)
{
    const QVariant v = readInput<QDoubleSpinBox, &QDoubleSpinBox::value>(widget);
    return v.isValid() ? doubleText(v.toDouble()) : QString();
}

// --- combo box

// An entry whose text is long shows its beginning and length (the box and
// its list are as wide as their entries, and lay each out whole); the whole
// text stays on the entry, and is what the field holds when it is chosen.
constexpr int kWholeTextRole = Qt::UserRole + 1;

void addComboEntry(QComboBox *combo, const QString &text, const QVariant &data = QVariant())
{
    combo->addItem(safeinput::shownText(text), data);
    if (safeinput::isCut(text))
        combo->setItemData(combo->count() - 1, text, kWholeTextRole);
}

int findComboEntry(const QComboBox *combo, const QString &text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (comboEntryText(*combo, i) == text)
            return i;
    return -1;
}

QWidget *createComboBox(const InputSpec &spec)
{
    auto *combo = new QComboBox;
    const Settings settings(spec.element);
    for (QDomElement item = settings.conf.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        addComboEntry(combo, item.text(), item.attribute(QStringLiteral("value")));
    combo->setCurrentIndex(findComboEntry(combo, valueText(spec)));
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
    int index = findComboEntry(combo, text);
    if (index < 0 && !text.isEmpty()) {
        addComboEntry(combo, text);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// The chosen entry's whole text, or what was typed.
QVariant readCombo(const QWidget *widget)
{
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    if (!combo)
        return QVariant();
    const int index = combo->currentIndex();
    const QString shown = combo->currentText();
    return index >= 0 && shown == combo->itemText(index) ? comboEntryText(*combo, index) : shown;
}

// --- text edit

QWidget *createTextEdit(const InputSpec &spec)
{
    // The initial text is the "type"/"value" (as HTML); a reset takes
    // "widget"/"value".
    const QDomElement type = spec.element.firstChildElement(QStringLiteral("type"));
    const QString initial = childText(type, QStringLiteral("value"));
    auto *edit = new QTextEdit;
    edit->setProperty(kReadOnlyByTemplate, spec.readOnly);
    if (initial.size() > safeinput::kLongestEdited) {
        edit->setPlainText(safeinput::tooLongToEdit(initial));
        edit->setReadOnly(true);
    } else {
        edit->setHtml(initial);
        edit->setReadOnly(spec.readOnly);
    }
    return edit;
}

void setTextEditText(QTextEdit *edit, const QString &text)
{
    const QString shown = keepWhole(edit, text);
    // Chosen before the text goes in, so it is laid out once, the fast way.
    edit->setWordWrapMode(safeinput::hasLongWord(shown) ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
    edit->setPlainText(shown);
    edit->setReadOnly(keptWhole(edit) || edit->property(kReadOnlyByTemplate).toBool());
}

constexpr auto readTextEdit = wholeOrShown<QTextEdit, &QTextEdit::toPlainText>;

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

QString dateTimeEditText(const QWidget *widget)
{
    return dateTimeText(readInput<QDateTimeEdit, &QDateTimeEdit::dateTime>(widget).toDateTime());
}

QString dateEditText(const QWidget *widget)
{
    return dateText(readInput<QDateTimeEdit, &QDateTimeEdit::date>(widget).toDate());
}

QString timeEditText(const QWidget *widget)
{
    return timeText(readInput<QDateTimeEdit, &QDateTimeEdit::time>(widget).toTime());
}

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

QString filesText(const QWidget *widget)
{
    const auto *w = qobject_cast<const QVXUploadBox *>(widget);
    return w ? w->fileNames() : QString();
}

// --- graphics

QWidget *createGraphics(const InputSpec &spec)
{
    auto *graphics = new QVXGrphAnnotation(spec.form);
    // Only the environment is taken from the default; the annotation itself
    // comes from a sidecar or a reset.
    QDomDocument gobjects;
    const QString text = valueText(spec);
    if (safeinput::xmlNestingProblem(text).isEmpty() && gobjects.setContent(text, false))
        graphics->setEnvironment(gobjects.documentElement().attribute(QStringLiteral("environment")));
    return graphics;
}

void watchGraphics(QWidget *widget, QTorParser *parser, int index)
{
    auto *graphics = qobject_cast<QVXGrphAnnotation *>(widget);
    // The new text is taken in before whoever saves it hears of it.
    watchInput<QVXGrphAnnotation, &QVXGrphAnnotation::annotationChanged>(widget, parser, index);
    QObject::connect(graphics, &QVXGrphAnnotation::annotationChanged, parser, &QTorParser::annotationChanged);
    QObject::connect(graphics, &QVXGrphAnnotation::loadNextRequest, parser, &QTorParser::nextRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::loadPrevRequest, parser, &QTorParser::prevRequested);
    QObject::connect(graphics, &QVXGrphAnnotation::imageRequest, parser, &QTorParser::imageRequested);
    graphics->setFormSaver(parser->formSaver());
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

QString noText(const QWidget *)
{
    return QString();
}

constexpr auto readLineEdit = wholeOrShown<QLineEdit, &QLineEdit::text>;
constexpr auto readGraphics = readInput<QVXGrphAnnotation, &QVXGrphAnnotation::annotation>;

// One entry per kind, in the order of the form core's list.
constexpr std::array<FormKindWidgets, kFormKindCount> kInputs{{
    {FormElementKind::LineEdit, createLineEdit, watchInput<QLineEdit, &QLineEdit::textChanged>, readLineEdit,
     setInput<QLineEdit, &setLineEditText, asText>, textOf<readLineEdit>},
    {FormElementKind::SpinBox, createSpinBox, watchInput<QSpinBox, &QSpinBox::valueChanged>,
     readInput<QSpinBox, &QSpinBox::value>, setInput<QSpinBox, &QSpinBox::setValue, asInteger>, spinBoxText},
    {FormElementKind::DoubleSpinBox, createDoubleSpinBox, watchInput<QDoubleSpinBox, &QDoubleSpinBox::valueChanged>,
     readInput<QDoubleSpinBox, &QDoubleSpinBox::value>, setInput<QDoubleSpinBox, &QDoubleSpinBox::setValue, asDecimal>,
     doubleSpinBoxText},
    {FormElementKind::ComboBox, createComboBox, watchComboBox, readCombo, setInput<QComboBox, &setComboText, asText>,
     textOf<readCombo>},
    {FormElementKind::TextEdit, createTextEdit, watchInput<QTextEdit, &QTextEdit::textChanged>, readTextEdit,
     setInput<QTextEdit, &setTextEditText, asText>, textOf<readTextEdit>},
    {FormElementKind::DateTimeEdit, createDateTimeEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::dateTimeChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::dateTime>, setInput<QDateTimeEdit, &QDateTimeEdit::setDateTime, dateTimeOf>,
     dateTimeEditText},
    {FormElementKind::DateEdit, createDateOnlyEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::dateChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::date>, setInput<QDateTimeEdit, &QDateTimeEdit::setDate, dateOf>,
     dateEditText},
    {FormElementKind::TimeEdit, createTimeEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::timeChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::time>, setInput<QDateTimeEdit, &QDateTimeEdit::setTime, timeOf>,
     timeEditText},
    {FormElementKind::Files, createFiles, watchInput<QVXUploadBox, &QVXUploadBox::listChanged>,
     readInput<QVXUploadBox, &QVXUploadBox::text>, setInput<QVXUploadBox, &QVXUploadBox::setList, asText>, filesText},
    {FormElementKind::Graphics, createGraphics, watchGraphics, readGraphics,
     setInput<QVXGrphAnnotation, &QVXGrphAnnotation::setAnnotation, asText>, textOf<readGraphics>},
    {FormElementKind::Other, createOther, watchNothing, readNothing, setNothing, noText},
}};
static_assert(inKindOrder(kInputs));

} // namespace

const FormKindWidgets &formKindWidgets(FormElementKind kind)
{
    return kindEntry(kInputs, kind);
}

QString comboEntryText(const QComboBox &combo, int index)
{
    const QVariant whole = combo.itemData(index, kWholeTextRole);
    return whole.isValid() ? whole.toString() : combo.itemText(index);
}
