#include "formkindwidgets.h"

#include "formclock.h"
#include "longtextedit.h"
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
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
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

template <typename T>
bool usable(const T &moment)
{
    return moment.isValid();
}

QString asText(const QVariant &v)
{
    return v.toString();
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

// --- fields that change under the wheel

// A wheel turned over a spin box, date or combo field the user has not
// chosen scrolls the form: these inputs would change their value under a
// user who only scrolls past them. Chosen (by a click or Tab), they take the
// wheel as usual; the wheel alone never chooses them.
class WheelGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel || static_cast<QWidget *>(watched)->hasFocus())
            return false;
        // Ignored, it goes on to the form's scroll area.
        event->ignore();
        return true;
    }
};

template <typename W>
W *guardWheel(W *input)
{
    input->setFocusPolicy(Qt::StrongFocus);
    input->installEventFilter(new WheelGuard(input));
    return input;
}

// --- notes on values the input cannot show as the template bounds it

constexpr char kNoteRow[] = "formNoteRow";
constexpr char kNote[] = "formNote";
constexpr char kSetting[] = "formSetting";
constexpr char kNoteSource[] = "formNoteSource";

// While a value is put in, the input's change signals are no edits.
class Setting {
public:
    explicit Setting(QWidget *input) : m_input(input) { m_input->setProperty(kSetting, true); }
    ~Setting() { m_input->setProperty(kSetting, QVariant()); }
    Setting(const Setting &) = delete;
    Setting &operator=(const Setting &) = delete;

private:
    QWidget *m_input;
};

bool isSetting(const QWidget *input)
{
    return input->property(kSetting).toBool();
}

QLabel *noteLabel(const QWidget *input)
{
    return qobject_cast<QLabel *>(input->property(kNote).value<QObject *>());
}

// The note goes into the grid row the form keeps under the input; an input
// outside a form has no place for one.
void showNote(QWidget *input, const QString &note)
{
    QLabel *label = noteLabel(input);
    if (note.isEmpty()) {
        if (label)
            label->hide();
        return;
    }
    if (!label) {
        QWidget *form = input->parentWidget();
        auto *grid = form ? qobject_cast<QGridLayout *>(form->layout()) : nullptr;
        const QVariant row = input->property(kNoteRow);
        if (!grid || !row.isValid())
            return;
        label = new QLabel(form);
        label->setObjectName(QStringLiteral("formNote"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setItalic(true);
        label->setFont(font);
        grid->addWidget(label, row.toInt(), 2);
        input->setProperty(kNote, QVariant::fromValue<QObject *>(label));
    }
    // Where the value came from, when it is another image's.
    const QString from = input->property(kNoteSource).toString();
    label->setText(from.isEmpty() ? note : from + QLatin1Char(' ') + note);
    // A field the template hides says nothing.
    label->setVisible(!input->isHidden());
}

// A value as a note quotes it: a long one by its beginning and length.
QString quoted(const QString &text)
{
    constexpr qsizetype kQuoted = 60;
    if (text.size() <= kQuoted && safeinput::beginning(text) == text)
        return text;
    return QCoreApplication::translate("QTorParser", "%1… (%L2 characters)")
        .arg(safeinput::beginning(text).left(kQuoted))
        .arg(text.size());
}

QString cannotShowNote(const QString &text)
{
    return QCoreApplication::translate("QTorParser",
                                       "Kept as it was read, \u201c%1\u201d, which this field cannot show as it is.")
        .arg(quoted(text));
}

QString outsideRangeNote(const QString &text, const QString &low, const QString &high)
{
    return QCoreApplication::translate("QTorParser",
                                       "%1 lies outside this field's range, %2 to %3: kept as it is until you change it.")
        .arg(quoted(text), low, high);
}

// --- line and text edits

QWidget *createLineEdit(const InputSpec &spec)
{
    auto *edit = new LongLineEdit;
    // Qt's own bound (32,767) where the template gives none, and never more:
    // a longer line costs too much to lay out at every key.
    edit->setLimit(Settings(spec.element).integer("maxlength", 0));
    edit->setEditable(!spec.readOnly);
    edit->setTitle(childText(spec.element, QStringLiteral("label")));
    edit->setWholeText(valueText(spec));
    // What is typed keeps to the template's length; a longer value read is
    // said to be so, at its length now, until the user makes it fit.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] {
        const qsizetype length = edit->text().size();
        showNote(edit, length <= edit->limit()
                           ? QString()
                           : QCoreApplication::translate("QTorParser",
                                                         "%L1 characters, more than this field's %L2: what you type "
                                                         "makes it no longer.")
                                 .arg(length)
                                 .arg(edit->limit()));
    });
    // A paste the field would cut is not taken; the note says why.
    QObject::connect(edit, &LongLineEdit::inputRefused, edit, [edit](const QString &reason) { showNote(edit, reason); });
    return edit;
}

void setLineEditText(LongLineEdit *edit, const QString &text)
{
    edit->setWholeText(text);
    // The edit's own text says as much, past where a narrow field ends.
    if (edit->keepsWhole())
        showNote(edit, QCoreApplication::translate("QTorParser",
                                                   "%L1 characters, too long to edit here: kept whole. Double-click "
                                                   "to see them all.")
                           .arg(text.size()));
    else if (text.size() > edit->limit())
        showNote(edit, QCoreApplication::translate("QTorParser",
                                                   "%L1 characters, more than this field's %L2: kept whole until "
                                                   "you change it.")
                           .arg(text.size())
                           .arg(edit->limit()));
    else
        showNote(edit, QString());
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

// The template's range and decimals, kept on the box: a value read from
// outside widens them for as long as it is shown, and the first edit of
// the user's narrows the range again (the box then keeps the value in it).
constexpr char kLow[] = "templateMinimum";
constexpr char kHigh[] = "templateMaximum";
constexpr char kDecimals[] = "templateDecimals";

template <typename Spin>
void restoreRange(Spin *spin)
{
    using Value = decltype(spin->value());
    spin->setRange(spin->property(kLow).template value<Value>(), spin->property(kHigh).template value<Value>());
}

template <typename Spin>
void narrowOnEdit(Spin *spin)
{
    QObject::connect(spin, &Spin::valueChanged, spin, [spin] {
        if (isSetting(spin))
            return;
        restoreRange(spin);
        showNote(spin, QString());
    });
}

QWidget *createSpinBox(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *spin = guardWheel(new QSpinBox);
    spin->setMinimum(settings.integer("minvalue", std::numeric_limits<int>::min()));
    spin->setMaximum(settings.integer("maxvalue", std::numeric_limits<int>::max()));
    spin->setProperty(kLow, spin->minimum());
    spin->setProperty(kHigh, spin->maximum());
    spin->setSingleStep(std::max(1, settings.integer("singlestep", 1)));
    setAffixes(spin, settings);
    spin->setValue(valueText(spec).toInt(nullptr, 10));
    spin->setReadOnly(spec.readOnly);
    narrowOnEdit(spin);
    return spin;
}

void setSpinBoxValue(QSpinBox *spin, const QString &text)
{
    restoreRange(spin);
    bool number = false;
    const int value = text.trimmed().toInt(&number, 10);
    if (!number) {
        spin->setValue(0);
        showNote(spin, cannotShowNote(text));
        return;
    }
    const int low = spin->minimum();
    const int high = spin->maximum();
    if (value < low || value > high) {
        spin->setRange(std::min(low, value), std::max(high, value));
        showNote(spin, outsideRangeNote(text, QString::number(low), QString::number(high)));
    } else {
        showNote(spin, QString());
    }
    spin->setValue(value);
}

QString spinBoxText(const QWidget *widget)
{
    const QVariant v = readInput<QSpinBox, &QSpinBox::value>(widget);
    return v.isValid() ? QString::number(v.toInt()) : QString();
}

// The fewest decimals from least on that show value exactly; -1 when even
// kMostDecimals do not.
constexpr int kMostDecimals = 20;

int decimalsShowing(double value, int least)
{
    for (int decimals = least; decimals <= std::max(least, kMostDecimals); ++decimals) {
        if (QString::number(value, 'f', decimals).toDouble() == value)
            return decimals;
    }
    return -1;
}

QWidget *createDoubleSpinBox(const InputSpec &spec)
{
    const Settings settings(spec.element);
    auto *spin = guardWheel(new QDoubleSpinBox);
    spin->setMinimum(settings.decimal("minvalue", std::numeric_limits<double>::lowest()));
    spin->setMaximum(settings.decimal("maxvalue", std::numeric_limits<double>::max()));
    const double step = settings.decimal("singlestep", 0.0);
    // The spin box itself refuses a negative step and keeps its own.
    spin->setSingleStep(step == 0.0 ? 0.0001 : step);
    spin->setDecimals(settings.integer("decimals", 4));
    spin->setProperty(kLow, spin->minimum());
    spin->setProperty(kHigh, spin->maximum());
    spin->setProperty(kDecimals, spin->decimals());
    setAffixes(spin, settings);
    spin->setValue(valueText(spec).toDouble());
    spin->setReadOnly(spec.readOnly);
    narrowOnEdit(spin);
    return spin;
}

// A number finer than the template's decimals is shown with as many as it
// takes (they stay while it is shown, so that an edit of it keeps them).
void setDoubleSpinBoxValue(QDoubleSpinBox *spin, const QString &text)
{
    const int templateDecimals = spin->property(kDecimals).toInt();
    spin->setDecimals(templateDecimals);
    restoreRange(spin);
    bool number = false;
    const double value = text.trimmed().toDouble(&number);
    if (!number || !std::isfinite(value)) {
        spin->setValue(0.0);
        showNote(spin, cannotShowNote(text));
        return;
    }
    const int decimals = decimalsShowing(value, templateDecimals);
    spin->setDecimals(decimals < 0 ? std::max(templateDecimals, kMostDecimals) : decimals);
    const double low = spin->minimum();
    const double high = spin->maximum();
    if (value < low || value > high) {
        spin->setRange(std::min(low, value), std::max(high, value));
        showNote(spin, outsideRangeNote(text, doubleText(low), doubleText(high)));
    } else {
        showNote(spin, decimals < 0 ? cannotShowNote(text) : QString());
    }
    spin->setValue(value);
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
    auto *combo = guardWheel(new QComboBox);
    const Settings settings(spec.element);
    for (QDomElement item = settings.conf.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item")))
        addComboEntry(combo, item.text(), item.attribute(QStringLiteral("value")));
    // Editable combo boxes complete what is typed from their entries. A
    // paste the edit would cut at its 32,767 characters is not taken, as in
    // a line field, and the note under the field says why.
    combo->setEditable(true);
    auto *edit = new LongLineEdit;
    combo->setLineEdit(edit);
    QObject::connect(edit, &LongLineEdit::inputRefused, combo,
                     [combo](const QString &reason) { showNote(combo, reason); });
    QObject::connect(edit, &QLineEdit::textEdited, combo, [combo] { showNote(combo, QString()); });
    combo->setCurrentIndex(findComboEntry(combo, valueText(spec)));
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
    auto *edit = new LongTextEdit;
    edit->setTitle(childText(spec.element, QStringLiteral("label")));
    if (initial.size() > safeinput::kLongestEdited)
        edit->setWholeText(initial);
    else
        edit->setHtml(initial);
    edit->setEditable(!spec.readOnly);
    return edit;
}

void setTextEditText(LongTextEdit *edit, const QString &text)
{
    edit->setWholeText(text);
}

QVariant readTextEdit(const QWidget *widget)
{
    const auto *edit = qobject_cast<const LongTextEdit *>(widget);
    return edit ? QVariant(edit->wholeText()) : QVariant();
}

// --- date-time, date and time edits

template <typename Edit, typename Start>
QWidget *createDateEdit(const InputSpec &spec, const Start &start)
{
    auto *edit = guardWheel(new Edit(start));
    edit->setReadOnly(spec.readOnly);
    QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, edit, [edit] {
        if (isSetting(edit))
            return;
        // The user's moment now, shown as it is.
        edit->setSpecialValueText(QString());
        showNote(edit, QString());
    });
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

// A value the edit cannot show as it was read (no moment, one outside the
// edit's range, or written otherwise than the edit writes it) is kept, and
// said to be.
template <auto set, auto convert, auto toText>
void setMoment(QDateTimeEdit *edit, const QVariant &v, FormElementKind kind)
{
    const QString text = v.typeId() == QMetaType::QString ? v.toString() : formKind(kind).textOf(v);
    const auto moment = convert(v);
    if (usable(moment)) {
        edit->setSpecialValueText(QString());
        std::invoke(set, edit, moment);
    } else {
        // No moment to show: the text as it was read stands in the field,
        // never the moment it showed before (another image's).
        edit->setSpecialValueText(quoted(text));
        edit->setDateTime(edit->minimumDateTime());
    }
    showNote(edit, usable(moment) && toText(edit) == text ? QString() : cannotShowNote(text));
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

QVariant readLineEdit(const QWidget *widget)
{
    const auto *edit = qobject_cast<const LongLineEdit *>(widget);
    return edit ? QVariant(edit->wholeText()) : QVariant();
}

// Puts a value's text into an input of the form, whose change signals are
// then no edits of the user's.
template <typename W, void (*apply)(W *, const QString &)>
void setText(QWidget *widget, const QVariant &v)
{
    if (auto *w = qobject_cast<W *>(widget)) {
        const Setting setting(w);
        apply(w, v.toString());
    }
}

template <auto set, auto convert, auto toText, FormElementKind kind>
void setMomentInput(QWidget *widget, const QVariant &v)
{
    if (auto *w = qobject_cast<QDateTimeEdit *>(widget)) {
        const Setting setting(w);
        setMoment<set, convert, toText>(w, v, kind);
    }
}

constexpr auto readGraphics = readInput<QVXGrphAnnotation, &QVXGrphAnnotation::annotation>;

// One entry per kind, in the order of the form core's list.
constexpr std::array<FormKindWidgets, kFormKindCount> kInputs{{
    {FormElementKind::LineEdit, createLineEdit, watchInput<QLineEdit, &QLineEdit::textChanged>, readLineEdit,
     setText<LongLineEdit, setLineEditText>, textOf<readLineEdit>},
    {FormElementKind::SpinBox, createSpinBox, watchInput<QSpinBox, &QSpinBox::valueChanged>,
     readInput<QSpinBox, &QSpinBox::value>, setText<QSpinBox, setSpinBoxValue>, spinBoxText},
    {FormElementKind::DoubleSpinBox, createDoubleSpinBox, watchInput<QDoubleSpinBox, &QDoubleSpinBox::valueChanged>,
     readInput<QDoubleSpinBox, &QDoubleSpinBox::value>, setText<QDoubleSpinBox, setDoubleSpinBoxValue>,
     doubleSpinBoxText},
    {FormElementKind::ComboBox, createComboBox, watchComboBox, readCombo, setInput<QComboBox, &setComboText, asText>,
     textOf<readCombo>},
    {FormElementKind::TextEdit, createTextEdit, watchInput<QTextEdit, &QTextEdit::textChanged>, readTextEdit,
     setText<LongTextEdit, setTextEditText>, textOf<readTextEdit>},
    {FormElementKind::DateTimeEdit, createDateTimeEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::dateTimeChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::dateTime>,
     setMomentInput<&QDateTimeEdit::setDateTime, dateTimeOf, dateTimeEditText, FormElementKind::DateTimeEdit>,
     dateTimeEditText},
    {FormElementKind::DateEdit, createDateOnlyEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::dateChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::date>,
     setMomentInput<&QDateTimeEdit::setDate, dateOf, dateEditText, FormElementKind::DateEdit>, dateEditText},
    {FormElementKind::TimeEdit, createTimeEdit, watchInput<QDateTimeEdit, &QDateTimeEdit::timeChanged>,
     readInput<QDateTimeEdit, &QDateTimeEdit::time>,
     setMomentInput<&QDateTimeEdit::setTime, timeOf, timeEditText, FormElementKind::TimeEdit>, timeEditText},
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

void setNoteRow(QWidget *input, int row)
{
    input->setProperty(kNoteRow, row);
}

void setNoteSource(QWidget *input, const QString &source)
{
    input->setProperty(kNoteSource, source.isEmpty() ? QVariant() : QVariant(source));
}

QString inputNote(const QWidget *input)
{
    const QLabel *label = input ? noteLabel(input) : nullptr;
    return label && !label->isHidden() ? label->text() : QString();
}

QString comboEntryText(const QComboBox &combo, int index)
{
    const QVariant whole = combo.itemData(index, kWholeTextRole);
    return whole.isValid() ? whole.toString() : combo.itemText(index);
}
