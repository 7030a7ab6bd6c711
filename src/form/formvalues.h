// One image's metadata apart from any widget: the value of every field of a
// template as its text form (what the sidecars store), whether each field
// still holds its template default ("fresh"), and what a sidecar held that
// the template has no field for. The sidecar document reads and writes it;
// the statistics, the annotation table, the batch save and the upload read
// other images into values of their own; the form's inputs show the current
// image's (FormController binds them). Plain data, copied freely and used
// without a window, in the GUI thread.
#pragma once

#include "formkind.h"

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QDomDocument;

// "No value": invalid, null, or a null text (Qt 6 variants no longer call a
// null string null).
bool isNullValue(const QVariant &v);

// An access flag ("readonly", "hidden", "mandatory") of a template "widget"
// element: "true" in any letter case under "type"/"type_conf"/"accessibility".
bool accessFlag(const QDomElement &widgetElement, const QString &name);

// An entry of a combo box: its text and the data the template gives it.
struct ChoiceItem {
    QString text;
    QString value;
};

// What the values (and the form's inputs) need of one field of a template,
// copied out of its "widget" element once: no document stays behind it.
struct FieldSpec {
    QString tag;
    QString label;
    // The template's "formelement" text, as the item dialect stores it.
    QString kindName;
    FormElementKind kind = FormElementKind::Other;
    // The field's place in the template, 0 for the first.
    int position = -1;
    // The text of "widget"/"value"; null when there is none.
    QString defaultText;
    // The settings under "type"/"type_conf": the text of the first element
    // of each name.
    QHash<QString, QString> settings;
    // A combo box's entries, in template order.
    QList<ChoiceItem> items;
    // The image tag that fills the field; empty for none.
    QString autofillTag;
    bool autoclear = false;
    // The template makes the input read-only (kinds that have such an input).
    bool readOnly = false;
    bool hidden = false;
    bool mandatory = false;

    const FormKind &adapter() const { return formKind(kind); }
    // A setting's text; empty when the template gives none.
    QString setting(const char *name) const { return settings.value(QString::fromLatin1(name)); }
    // An absent or empty setting gives the fallback; any other text that is
    // not a number gives 0.
    int integerSetting(const char *name, int fallback) const;
    double decimalSetting(const char *name, double fallback) const;
    // The template's default: the empty text where the template gives none
    // (never "no value"); the date kinds' is now.
    QVariant defaultValue() const;
    // A value that belongs to one image alone: filled from its tags or name,
    // the files attached to it, or its graphical annotation.
    bool belongsToImage() const
    {
        return !autofillTag.isEmpty() || kind == FormElementKind::Files || kind == FormElementKind::Graphics;
    }
};

// Reads a template "widget" element, the field at position.
FieldSpec fieldSpecOf(const QDomElement &widgetElement, int position = -1);

// A template's fields in order, with the first field of every tag at hand.
// Copies share one list.
class FormSchema {
public:
    FormSchema() = default;
    explicit FormSchema(QList<FieldSpec> fields);
    // The "widget" elements of a template's root.
    static FormSchema fromTemplate(const QDomElement &root);

    qsizetype size() const { return d ? d->fields.size() : 0; }
    bool isEmpty() const { return size() == 0; }
    const FieldSpec &at(qsizetype index) const { return d->fields.at(index); }
    // The first field of the tag; -1 when none.
    int indexOfTag(const QString &tag) const;
    QStringList autofillTags() const;
    bool operator==(const FormSchema &other) const { return d == other.d; }

private:
    struct Data {
        QList<FieldSpec> fields;
        QHash<QString, int> firstOfTag;
    };
    std::shared_ptr<const Data> d;
};

// Where a field's value came from, for what a save would write that the
// sidecar does not hold and the user never gave.
enum class ValueOrigin : quint8 {
    // The template's default (a date kind's: the moment it was set).
    Default,
    // As the sidecar the values were read from holds it.
    Stored,
    // Kept from the image shown before, where this one's sidecar holds
    // nothing for the field.
    Carried,
    // Filled in from the image: its tags, its name.
    FilledIn,
    // Typed or chosen by the user, or drawn in the viewer.
    Given
};

class FormValues {
public:
    FormValues() = default;
    // Every field at its template default (the empty text where the template
    // gives none), fresh: where an image without a sidecar starts.
    explicit FormValues(const FormSchema &schema);

    const FormSchema &schema() const { return m_schema; }
    qsizetype size() const { return m_texts.size(); }
    const FieldSpec &spec(qsizetype index) const { return m_schema.at(index); }
    int indexOfTag(const QString &tag) const { return m_schema.indexOfTag(tag); }

    QString text(qsizetype index) const { return m_texts.at(index); }
    QStringList texts() const { return m_texts; }
    bool isFresh(qsizetype index) const { return m_fresh.at(index); }
    void setFresh(qsizetype index, bool fresh) { m_fresh[index] = fresh; }
    // The text of the last field of the tag or kind; fallback when none.
    QString valueOfTag(const QString &tag, const QString &fallback = QString()) const;
    QString valueOfKind(FormElementKind kind, const QString &fallback = QString()) const;
    // The data of the combo box entry the text names (its "value" in the
    // template); empty for other kinds and for texts no entry has.
    QString dbValue(qsizetype index) const;

    // A value from outside (autofill, a command). A null one is "unknown":
    // it leaves the text and marks the field fresh. Any other, the empty
    // text included, goes in by the kind's text form (a date that does not
    // parse leaves the text) and marks it not fresh; it counts as filled in
    // from the image, unless it is the text the sidecar or the user gave.
    // The template's limits (length, range, decimals) bound what is typed,
    // not this: a number keeps the digits it came with.
    void setValue(qsizetype index, const QVariant &value);
    // A text stored in a sidecar: goes in exactly as it was stored, whatever
    // the template's limits, so that a save gives it back unchanged until
    // the user changes the field. Not for a field of no kind, nor an empty
    // date text (no moment). Fresh is the reader's to set. True when it
    // went in.
    bool setStoredText(qsizetype index, const QString &text);
    // What the user typed into the field's input, as the input reports it:
    // fresh stays as it is.
    void setEditedText(qsizetype index, const QString &text)
    {
        m_texts[index] = text;
        m_origins[index] = ValueOrigin::Given;
    }

    // A copy that needs not the field's text lets it go (a null text):
    // a graphics field's may be hundreds of megabytes.
    void forgetText(qsizetype index) { m_texts[index] = QString(); }

    ValueOrigin origin(qsizetype index) const { return m_origins.at(index); }
    // The field's text as the sidecar the values were read from holds it;
    // the empty text where it holds none: a default, a moment or a value
    // filled in or given is no file's.
    QString heldText(qsizetype index) const
    {
        return m_origins.at(index) == ValueOrigin::Stored ? m_texts.at(index) : QStringLiteral("");
    }
    void setOrigin(qsizetype index, ValueOrigin origin) { m_origins[index] = origin; }
    // Before another image's sidecar goes in: what this image's sidecar or
    // its user gave becomes a value kept from it, the image at image.
    void carryOver(const QString &image);
    // The image a value kept from another came from (Carried); empty where
    // it is not known.
    QString carriedFrom(qsizetype index) const { return m_carriedFrom.value(index); }
    // The field holds no value to speak of: the empty text, or a graphics
    // field's template default (no drawings).
    bool saysNothing(qsizetype index) const;
    // A save writes the field as the sidecar held it, whatever the values
    // hold: its element as read, or none where the sidecar held none.
    void setLeftAsRead(qsizetype index) { m_leftAsRead.insert(index); }
    bool isLeftAsRead(qsizetype index) const { return m_leftAsRead.contains(index); }

    // Back to the template default (as the template's own limits bound
    // it), fresh; an empty default empties the field. Every road that
    // resets a field comes here.
    void reset(qsizetype index);
    void resetAll();
    // Every auto-clear field back to its default.
    void autoclear();
    // The values that belong to one image alone (autofill fields, graphics
    // fields) back to their defaults, before another image's go in.
    void resetImageFields();
    // The fields marked in mask take the text and freshness of the same
    // fields of other, values of the same template.
    void take(const FormValues &other, const QList<bool> &mask);

    // The file names of every "files" field, in order, with prefix before
    // each; names that point elsewhere than the image's folder are left out.
    QStringList attachedFiles(const QString &prefix) const;
    // The file name of path, whole, into the "FileName" field when that is
    // a line edit; fresh stays. The index of the field changed, or -1.
    int setFileName(const QString &path);

    // The sidecar the values were read from, kept so that a save writes back
    // what no field reads: the document as read (the values' own texts
    // taken out of it), and in it the element each field was read from.
    // Null when the values were read from no sidecar.
    const QDomDocument &source() const { return m_source; }
    // Null when the sidecar held no element for the field.
    QDomElement sourceElement(qsizetype index) const { return m_sourceElements.value(index); }
    // A new source, with no element of a field yet; the document is not
    // changed afterwards.
    void setSource(const QDomDocument &document);
    void setSourceElement(qsizetype index, const QDomElement &element);
    void clearSource() { setSource(QDomDocument()); }

private:
    FormSchema m_schema;
    QStringList m_texts;
    QList<bool> m_fresh;
    QList<ValueOrigin> m_origins;
    QStringList m_carriedFrom;
    QSet<qsizetype> m_leftAsRead;
    // Shared between copies, and never changed once it is theirs.
    QDomDocument m_source;
    QList<QDomElement> m_sourceElements;
};
