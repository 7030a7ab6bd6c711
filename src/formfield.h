// One row of the metadata form (its input, the template element that defined
// it, its selection box and flags) with value access by the field's kind, and
// the form's rows in template order. The inputs hold the values; a record
// keeps no copy of its own.
#pragma once

#include "formkind.h"

#include <QCheckBox>
#include <QDomElement>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

// "No value": invalid, null, or a null text (Qt 6 variants no longer call a
// null string null).
bool isNullValue(const QVariant &v);

// An access flag ("readonly", "hidden", "mandatory") of a template "widget"
// element: "true" in any letter case under "type"/"type_conf"/"accessibility".
bool accessFlag(const QDomElement &widgetElement, const QString &name);

class FormField {
public:
    FormField() = default;
    // A mandatory field's box is checked at once; the field starts fresh.
    FormField(QWidget *widget, const QDomElement &element, QCheckBox *checkBox, bool mandatory,
              const QString &autofillTag);

    // Read afresh from the template element each time.
    FormElementKind kind() const { return adapter().kind; }
    const FormKind &adapter() const;
    QString tag() const;

    bool hasAutofill() const { return !autofillTag.isEmpty(); }
    bool isFresh() const { return fresh; }
    bool isSelected() const;
    // Hidden by its template (or without an input); whether the window is on
    // screen, or has shown its new form yet, plays no part.
    bool isHidden() const;
    bool isReadOnly() const;

    QVariant defaultValue() const;
    QVariant value() const;
    QString valueText() const;
    // A null text or an invalid variant leaves the input alone and marks the
    // field fresh; anything else is applied by kind and clears fresh.
    void setValue(const QVariant &v);
    void resetToDefault();
    void autoclear();

    // Guarded: the form's widgets go with the form, and a record copied out
    // before then must not reach a deleted widget.
    QPointer<QWidget> widget;
    QDomElement element;
    QPointer<QCheckBox> checkBox;
    QString autofillTag;
    bool mandatory = false;
    bool autoclearFlag = false;
    bool fresh = true;

};

class FormFieldList : public QList<FormField> {
public:
    int indexOfTag(const QString &tag) const;
    // The last field of the tag or kind wins.
    QVariant valueOfTag(const QString &tag, const QVariant &defaultValue) const;
    QVariant valueOfKind(FormElementKind kind, const QVariant &defaultValue) const;
    QString textAt(int index) const;
    QStringList attachedFiles(const QString &prefix) const;
    QStringList autofillTagList() const;
    void setFileNameField(const QString &path);
    bool noneChecked() const;
    void checkAll();
    void uncheckAll();
    void resetAll();
    // Every field whose box is not ticked (nor mandatory) back to its default.
    void resetUnselected();
};
