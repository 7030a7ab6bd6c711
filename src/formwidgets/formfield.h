// One row of the metadata form as it is shown: its input, the template
// element that defined it, its selection box and flags, with access to the
// input's value by the field's kind; and the form's rows in template order.
// The values themselves are the form controller's (FormValues), which the
// inputs show; nothing but the controller sets an input.
#pragma once

#include "formkind.h"
#include "formkindwidgets.h"
#include "formvalues.h"

#include <QCheckBox>
#include <QDomElement>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class FormField {
public:
    FormField() = default;
    // A mandatory field's box is checked at once.
    FormField(QWidget *widget, const QDomElement &element, QCheckBox *checkBox, bool mandatory,
              const QString &autofillTag);

    // Read afresh from the template element each time.
    FormElementKind kind() const { return adapter().kind; }
    const FormKind &adapter() const;
    QString tag() const;
    // The widget half of the field's kind.
    const FormKindWidgets &input() const { return formKindWidgets(kind()); }
    // What the form's values need of the field, the field at position.
    FieldSpec spec(int position = -1) const;

    bool hasAutofill() const { return !autofillTag.isEmpty(); }
    bool isSelected() const;
    // Hidden by its template (or without an input); whether the window is on
    // screen, or has shown its new form yet, plays no part.
    bool isHidden() const;
    bool isReadOnly() const;

    QVariant defaultValue() const;
    // The input's value, and its text form: what the input reports when
    // it changes.
    QVariant value() const;
    QString valueText() const;
    // Puts a value into the input (nothing for a null one).
    void setValue(const QVariant &v);

    // Guarded: the form's widgets go with the form, and a record copied out
    // before then must not reach a deleted widget.
    QPointer<QWidget> widget;
    QDomElement element;
    QPointer<QCheckBox> checkBox;
    QString autofillTag;
    bool mandatory = false;
    bool autoclearFlag = false;
};

class FormFieldList : public QList<FormField> {
public:
    int indexOfTag(const QString &tag) const;
    QStringList autofillTagList() const;
    // The fields as the form's values see them.
    FormSchema schema() const;
    // Which fields are selected (ticked or mandatory), in order.
    QList<bool> selection() const;
    // The fields a command over several images acts on: the selected ones,
    // or while no enabled box is ticked every field whose box could be
    // ticked (and the mandatory ones). The boxes stay as the user left them.
    QList<bool> effectiveSelection() const;
    bool noneChecked() const;
    void checkAll();
    void uncheckAll();
};
