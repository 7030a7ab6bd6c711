/*
 * Implements the form's row records and their list, with every value kept in the input widget
 * itself. Each FormField looks up its kind's adapter from the template's "type"/"formelement"
 * attribute on each call and passes reads, writes and text through it. setValue and resetToDefault
 * keep the fresh flag: a null value marks the field fresh and leaves the widget alone, and a reset
 * always ends fresh. FormFieldList finds rows by tag or kind, gathers the files of "files" inputs,
 * and ticks, unticks or resets rows in bulk.
 */
#include "formfield.h"

#include "qvxuploadbox.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QTextEdit>

bool isNullValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return true;
    return v.typeId() == QMetaType::QString && v.toString().isNull();
}

bool accessFlag(const QDomElement &widgetElement, const QString &name)
{
    const QString flag = widgetElement.firstChildElement(QStringLiteral("type"))
                             .firstChildElement(QStringLiteral("type_conf"))
                             .firstChildElement(QStringLiteral("accessibility"))
                             .attribute(name);
    // "True" and "TRUE" match; "1", "yes" or an absent attribute give false.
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

const FormKind &FormField::adapter() const
{
    // An unknown or missing name resolves to the Other kind, whose read gives an invalid variant
    // and whose set does nothing.
    return formKind(element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")));
}

QString FormField::tag() const
{
    return element.firstChildElement(QStringLiteral("tag_name")).text();
}

bool FormField::isSelected() const
{
    // A partially checked box counts as selected; a field without a box is selected only when
    // mandatory.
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
    // Any other input, a combo box or a file list among them, reports itself editable.
    return false;
}

QVariant FormField::defaultValue() const
{
    // The kind's reset parses the template's "value" text, so a date kind ignores it and gives the
    // current moment.
    return adapter().reset(element.firstChildElement(QStringLiteral("value")).text());
}

QVariant FormField::value() const
{
    return adapter().read(widget);
}

QString FormField::valueText() const
{
    return adapter().toText(widget).text;
}

void FormField::setValue(const QVariant &v)
{
    if (isNullValue(v)) {
        fresh = true;
        return;
    }
    adapter().set(widget, v);
    fresh = false;
}

void FormField::resetToDefault()
{
    setValue(defaultValue());
    // setValue clears fresh whenever the default is applied, so a reset sets it again.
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
        // The first match wins here, while valueOfTag searches from the end: with tags [A, B, A],
        // indexOfTag("A") is 0 but valueOfTag reads row 2.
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
        // Files rows are built as QVXUploadBox. The prefix is joined with no separator: "/img/"
        // and "a.txt" give "/img/a.txt".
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
    // Keeps what follows the last "/": "/data/x.jpg" gives "x.jpg". With no slash, lastIndexOf is
    // -1 and mid(0) keeps the whole path.
    line->setText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

bool FormFieldList::noneChecked() const
{
    for (const FormField &field : *this) {
        // Disabled boxes do not count, so a form whose only ticked boxes are disabled counts as
        // none checked.
        if (field.checkBox && field.checkBox->isEnabled() && field.checkBox->checkState() != Qt::Unchecked)
            return false;
    }
    return true;
}

void FormFieldList::checkAll()
{
    // as_const keeps the list from detaching; only the boxes change, not the records.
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

void FormFieldList::resetUnselected()
{
    for (FormField &field : *this) {
        // Mandatory fields always count as selected, so they keep their values.
        if (!field.isSelected())
            field.resetToDefault();
    }
}
