/*
 * Implements one form row's accessors and the list of rows. A FormField reads its kind, tag,
 * default value and hidden flag afresh from its template element on each call. It reaches its
 * input's value only through the kind's widget entry (input()). FormFieldList walks the rows in
 * order to build the schema, the selection and the autofill list, and it ticks or clears only
 * enabled boxes.
 */
#include "formfield.h"

FormField::FormField(QWidget *widget_, const QDomElement &element_, QCheckBox *checkBox_, bool mandatory_,
                     const QString &autofillTag_)
    : widget(widget_)
    , element(element_)
    , checkBox(checkBox_)
    , autofillTag(autofillTag_)
    , mandatory(mandatory_)
{
    // A mandatory field counts as selected whatever its box shows, so the box is ticked to agree.
    if (mandatory && checkBox)
        checkBox->setChecked(true);
}

const FormKind &FormField::adapter() const
{
    return formKind(element.firstChildElement(QStringLiteral("type")).attribute(QStringLiteral("formelement")));
}

QString FormField::tag() const
{
    return element.firstChildElement(QStringLiteral("tag_name")).text();
}

FieldSpec FormField::spec(int position) const
{
    // The template gives the base spec, and the row's own flags then override it.
    FieldSpec spec = fieldSpecOf(element, position);
    spec.autofillTag = autofillTag;
    spec.autoclear = autoclearFlag;
    spec.mandatory = mandatory;
    spec.readOnly = isReadOnly();
    return spec;
}

bool FormField::isSelected() const
{
    // A partially checked box also counts, since only Unchecked is excluded.
    return mandatory || (checkBox && checkBox->checkState() != Qt::Unchecked);
}

bool FormField::isHidden() const
{
    // The QPointer reads null once the widget is deleted, which also counts as hidden.
    return !widget || accessFlag(element, QStringLiteral("hidden"));
}

bool FormField::isReadOnly() const
{
    // As the template made the input: a text edit showing a value too long
    // to edit is read-only only while it shows it.
    return widget && fieldSpecOf(element).readOnly;
}

QVariant FormField::defaultValue() const
{
    return adapter().reset(element.firstChildElement(QStringLiteral("value")).text());
}

QVariant FormField::value() const
{
    return input().read(widget);
}

QString FormField::valueText() const
{
    return input().toText(widget);
}

void FormField::setValue(const QVariant &v)
{
    // A null value never clears the input, which keeps what it showed.
    if (!isNullValue(v))
        input().set(widget, v);
}

int FormFieldList::indexOfTag(const QString &tag) const
{
    for (qsizetype i = 0; i < size(); ++i) {
        // The first row with the tag wins.
        if (at(i).tag() == tag)
            return int(i);
    }
    return -1;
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

FormSchema FormFieldList::schema() const
{
    QList<FieldSpec> specs;
    specs.reserve(size());
    for (const FormField &field : *this)
        specs << field.spec(int(specs.size()));
    return FormSchema(std::move(specs));
}

QList<bool> FormFieldList::selection() const
{
    QList<bool> selected;
    selected.reserve(size());
    for (const FormField &field : *this)
        selected << field.isSelected();
    return selected;
}

QList<bool> FormFieldList::effectiveSelection() const
{
    // Example: box A enabled and unchecked, box B disabled, row C without a box gives true, false,
    // false.
    if (!noneChecked())
        return selection();
    QList<bool> selected;
    selected.reserve(size());
    for (const FormField &field : *this)
        selected << (field.isSelected() || (field.checkBox && field.checkBox->isEnabled()));
    return selected;
}

bool FormFieldList::noneChecked() const
{
    for (const FormField &field : *this) {
        // A ticked but disabled box does not count.
        if (field.checkBox && field.checkBox->isEnabled() && field.checkBox->checkState() != Qt::Unchecked)
            return false;
    }
    return true;
}

void FormFieldList::checkAll()
{
    // std::as_const keeps the QList from detaching. Disabled boxes keep their state.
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
