#include "formfield.h"

#include "formclock.h"
#include "qvxgrphannotation.h"
#include "qvxuploadbox.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTextEdit>

#include <array>

namespace {

struct KindName {
    FormElementKind kind;
    const char *name;
};

constexpr std::array<KindName, 10> kKindNames{{
    {FormElementKind::LineEdit, "lineedit"},
    {FormElementKind::SpinBox, "spinbox"},
    {FormElementKind::DoubleSpinBox, "doublespinbox"},
    {FormElementKind::ComboBox, "combobox"},
    {FormElementKind::TextEdit, "textedit"},
    {FormElementKind::DateTimeEdit, "datetimeedit"},
    {FormElementKind::DateEdit, "dateedit"},
    {FormElementKind::TimeEdit, "timeedit"},
    {FormElementKind::Files, "files"},
    {FormElementKind::Graphics, "graphics"},
}};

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

} // namespace

bool isNullValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return true;
    return v.typeId() == QMetaType::QString && v.toString().isNull();
}

FormElementKind formElementKind(const QString &text)
{
    for (const KindName &entry : kKindNames) {
        if (text == QLatin1String(entry.name))
            return entry.kind;
    }
    return FormElementKind::Other;
}

bool accessFlag(const QDomElement &widgetElement, const QString &name)
{
    const QString flag = widgetElement.firstChildElement(QStringLiteral("type"))
                             .firstChildElement(QStringLiteral("type_conf"))
                             .firstChildElement(QStringLiteral("accessibility"))
                             .attribute(name);
    return flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

FormField::FormField(QWidget *widget_, const QDomElement &element_, QCheckBox *checkBox_, bool mandatory_,
                     const QString &autofillTag_)
    : widget(widget_)
    , element(element_)
    , checkBox(checkBox_)
    , autofillTag(autofillTag_)
    , mandatory(mandatory_)
{
    if (mandatory && checkBox)
        checkBox->setChecked(true);
}

FormElementKind FormField::kind() const
{
    return formElementKind(element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")));
}

QString FormField::tag() const
{
    return element.firstChildElement(QStringLiteral("tag_name")).text();
}

bool FormField::isSelected() const
{
    return mandatory || (checkBox && checkBox->checkState() != Qt::Unchecked);
}

bool FormField::isHidden() const
{
    return !widget || accessFlag(element, QStringLiteral("hidden"));
}

bool FormField::isReadOnly() const
{
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->isReadOnly();
    // Spin boxes and the date and time edits.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget))
        return spin->isReadOnly();
    if (auto *text = qobject_cast<QTextEdit *>(widget))
        return text->isReadOnly();
    return false;
}

QVariant FormField::defaultValue() const
{
    const QString text = element.firstChildElement(QStringLiteral("value")).text();
    switch (kind()) {
    case FormElementKind::SpinBox:
        return text.toInt(nullptr, 10);
    case FormElementKind::DoubleSpinBox:
        return text.toDouble();
    case FormElementKind::DateTimeEdit:
    case FormElementKind::DateEdit:
    case FormElementKind::TimeEdit:
        return formNow();
    default:
        return text.isEmpty() ? QString() : text;
    }
}

QVariant FormField::value() const
{
    switch (kind()) {
    case FormElementKind::LineEdit:
        if (auto *w = as<QLineEdit>())
            return w->text();
        break;
    case FormElementKind::SpinBox:
        if (auto *w = as<QSpinBox>())
            return w->value();
        break;
    case FormElementKind::DoubleSpinBox:
        if (auto *w = as<QDoubleSpinBox>())
            return w->value();
        break;
    case FormElementKind::ComboBox:
        if (auto *w = as<QComboBox>())
            return w->currentText();
        break;
    case FormElementKind::TextEdit:
        if (auto *w = as<QTextEdit>())
            return w->toPlainText();
        break;
    case FormElementKind::DateTimeEdit:
        if (auto *w = as<QDateTimeEdit>())
            return w->dateTime();
        break;
    case FormElementKind::DateEdit:
        if (auto *w = as<QDateTimeEdit>())
            return w->date();
        break;
    case FormElementKind::TimeEdit:
        if (auto *w = as<QDateTimeEdit>())
            return w->time();
        break;
    case FormElementKind::Files:
        if (auto *w = as<QVXUploadBox>())
            return w->text();
        break;
    case FormElementKind::Graphics:
        if (auto *w = as<QVXGrphAnnotation>())
            return w->annotation();
        break;
    case FormElementKind::Other:
        break;
    }
    return QVariant();
}

QString FormField::valueText() const
{
    const QVariant v = value();
    if (!v.isValid())
        return QString();
    switch (kind()) {
    case FormElementKind::SpinBox:
        return QString::number(v.toInt());
    case FormElementKind::DoubleSpinBox:
        return QString::number(v.toDouble(), 'g', 15);
    case FormElementKind::DateTimeEdit: {
        // Without a zone, whatever the edit's time spec.
        const QDateTime moment = v.toDateTime();
        return moment.date().toString(Qt::ISODate) + QLatin1Char('T') + moment.time().toString(Qt::ISODate);
    }
    case FormElementKind::DateEdit:
        return v.toDate().toString(Qt::ISODate);
    case FormElementKind::TimeEdit:
        return v.toTime().toString(Qt::ISODate);
    case FormElementKind::Other:
        return QString();
    default:
        return v.toString();
    }
}

void FormField::applyValue(const QVariant &v)
{
    switch (kind()) {
    case FormElementKind::LineEdit:
        if (auto *w = as<QLineEdit>())
            w->setText(v.toString());
        break;
    case FormElementKind::SpinBox:
        if (auto *w = as<QSpinBox>())
            w->setValue(v.toInt());
        break;
    case FormElementKind::DoubleSpinBox:
        if (auto *w = as<QDoubleSpinBox>())
            w->setValue(v.toDouble());
        break;
    case FormElementKind::ComboBox: {
        auto *combo = as<QComboBox>();
        if (!combo)
            break;
        const QString text = v.toString();
        int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0 && !text.isEmpty()) {
            combo->addItem(text);
            index = combo->count() - 1;
        }
        combo->setCurrentIndex(index);
        break;
    }
    case FormElementKind::TextEdit:
        if (auto *w = as<QTextEdit>())
            w->setPlainText(v.toString());
        break;
    case FormElementKind::DateTimeEdit:
        if (auto *w = as<QDateTimeEdit>(); w && toDateTime(v).isValid())
            w->setDateTime(toDateTime(v));
        break;
    case FormElementKind::DateEdit:
        if (auto *w = as<QDateTimeEdit>(); w && toDate(v).isValid())
            w->setDate(toDate(v));
        break;
    case FormElementKind::TimeEdit:
        if (auto *w = as<QDateTimeEdit>(); w && toTime(v).isValid())
            w->setTime(toTime(v));
        break;
    case FormElementKind::Files:
        if (auto *w = as<QVXUploadBox>())
            w->setList(v.toString());
        break;
    case FormElementKind::Graphics:
        if (auto *w = as<QVXGrphAnnotation>())
            w->setAnnotation(v.toString());
        break;
    case FormElementKind::Other:
        break;
    }
}

void FormField::setValue(const QVariant &v)
{
    if (isNullValue(v)) {
        fresh = true;
        return;
    }
    applyValue(v);
    fresh = false;
}

void FormField::resetToDefault()
{
    setValue(defaultValue());
    fresh = true;
}

void FormField::autoclear()
{
    if (autoclearFlag)
        resetToDefault();
}

int FormFieldList::indexOfTag(const QString &tag) const
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i).tag() == tag)
            return int(i);
    }
    return -1;
}

QVariant FormFieldList::valueOfTag(const QString &tag, const QVariant &defaultValue) const
{
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (at(i).tag() == tag)
            return at(i).value();
    }
    return defaultValue;
}

QVariant FormFieldList::valueOfKind(FormElementKind kind, const QVariant &defaultValue) const
{
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (at(i).kind() == kind)
            return at(i).value();
    }
    return defaultValue;
}

QString FormFieldList::textAt(int index) const
{
    return at(index).valueText();
}

QStringList FormFieldList::attachedFiles(const QString &prefix) const
{
    QStringList files;
    for (const FormField &field : *this) {
        if (field.kind() != FormElementKind::Files || !field.widget)
            continue;
        const QStringList items = static_cast<QVXUploadBox *>(field.widget.data())->items();
        for (const QString &item : items)
            files << prefix + item;
    }
    return files;
}

QStringList FormFieldList::autofillTagList() const
{
    QStringList tags;
    for (const FormField &field : *this) {
        if (field.hasAutofill())
            tags << field.autofillTag;
    }
    return tags;
}

void FormFieldList::setFileNameField(const QString &path)
{
    if (path.isEmpty())
        return;
    const int index = indexOfTag(QStringLiteral("FileName"));
    if (index < 0)
        return;
    auto *line = qobject_cast<QLineEdit *>(at(index).widget);
    if (!line)
        return;
    line->setText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

bool FormFieldList::noneChecked() const
{
    for (const FormField &field : *this) {
        if (field.checkBox && field.checkBox->isEnabled() && field.checkBox->checkState() != Qt::Unchecked)
            return false;
    }
    return true;
}

void FormFieldList::checkAll()
{
    for (const FormField &field : std::as_const(*this)) {
        if (field.checkBox && field.checkBox->isEnabled())
            field.checkBox->setChecked(true);
    }
}

void FormFieldList::uncheckAll()
{
    for (const FormField &field : std::as_const(*this)) {
        if (field.checkBox && field.checkBox->isEnabled())
            field.checkBox->setChecked(false);
    }
}

void FormFieldList::resetAll()
{
    for (FormField &field : *this)
        field.resetToDefault();
}
