/*
 * Reads a template's "widget" elements into field specs and keeps one image's field texts, each
 * with parallel per-field lists for freshness, origin, the image a carried value came from and the
 * sidecar element it was read from. fieldSpecOf copies each widget once, and FormSchema shares
 * that list between copies and indexes the first field of each tag. FormValues sizes its lists
 * from the schema, and its constructor, resetAll, autoclear and resetImageFields all go through
 * reset. setValue, setStoredText, setEditedText and setFileName change texts and origins, and
 * carryOver turns Stored and Given values into Carried ones before another image's sidecar goes
 * in.
 */
#include "formvalues.h"

#include "attachmentname.h"

#include <QDomDocument>

namespace {

QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text();
}

} // namespace

bool isNullValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return true;
    return v.typeId() == QMetaType::QString && v.toString().isNull();
}

bool accessFlag(const QDomElement &widgetElement, const QString &name)
{
    // Any missing step in the chain yields a null element, whose attribute is empty, so an absent
    // flag reads as false.
    const QString flag = widgetElement.firstChildElement(QStringLiteral("type"))
                             .firstChildElement(QStringLiteral("type_conf"))
                             .firstChildElement(QStringLiteral("accessibility"))
                             .attribute(name);
    return flag.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

FieldSpec fieldSpecOf(const QDomElement &widgetElement, int position)
{
    FieldSpec spec;
    spec.tag = childText(widgetElement, QStringLiteral("tag_name"));
    spec.label = childText(widgetElement, QStringLiteral("label"));
    spec.position = position;
    const QDomElement type = widgetElement.firstChildElement(QStringLiteral("type"));
    spec.kindName = type.attribute(QStringLiteral("formelement"));
    spec.kind = formElementKind(spec.kindName);
    const QDomElement value = widgetElement.firstChildElement(QStringLiteral("value"));
    spec.defaultText = value.text();
    spec.autofillTag = value.attribute(QStringLiteral("autofill"));
    // Unlike the access flags, only the exact lowercase "true" turns auto-clear on.
    spec.autoclear = value.attribute(QStringLiteral("autoclear")) == QLatin1String("true");
    const QDomElement conf = type.firstChildElement(QStringLiteral("type_conf"));
    // Every "item" is kept in order; for any other name only the first element's text is kept, and
    // later duplicates are ignored.
    for (QDomElement setting = conf.firstChildElement(); !setting.isNull(); setting = setting.nextSiblingElement()) {
        if (setting.tagName() == QLatin1String("item"))
            spec.items << ChoiceItem{setting.text(), setting.attribute(QStringLiteral("value"))};
        else if (!spec.settings.contains(setting.tagName()))
            spec.settings.insert(setting.tagName(), setting.text());
    }
    // A read-only flag counts only for kinds whose adapter honours it; hidden and mandatory apply
    // to every kind.
    spec.readOnly = spec.adapter().honoursReadOnly && accessFlag(widgetElement, QStringLiteral("readonly"));
    spec.hidden = accessFlag(widgetElement, QStringLiteral("hidden"));
    spec.mandatory = accessFlag(widgetElement, QStringLiteral("mandatory"));
    return spec;
}

int FieldSpec::integerSetting(const char *name, int fallback) const
{
    const QString t = setting(name);
    // An absent or empty setting gives the fallback, but a text such as "abc" gives 0, because
    // toInt fails to 0.
    return t.isEmpty() ? fallback : t.toInt(nullptr, 10);
}

double FieldSpec::decimalSetting(const char *name, double fallback) const
{
    const QString t = setting(name);
    return t.isEmpty() ? fallback : t.toDouble();
}

QVariant FieldSpec::defaultValue() const
{
    return adapter().reset(defaultText);
}

FormSchema::FormSchema(QList<FieldSpec> fields)
{
    auto data = std::make_shared<Data>();
    data->fields = std::move(fields);
    // With tags A, B, A, the map holds A→0 and B→1, so a later duplicate never replaces the first
    // index.
    for (qsizetype i = 0; i < data->fields.size(); ++i)
        if (!data->firstOfTag.contains(data->fields.at(i).tag))
            data->firstOfTag.insert(data->fields.at(i).tag, int(i));
    d = std::move(data);
}

FormSchema FormSchema::fromTemplate(const QDomElement &root)
{
    QList<FieldSpec> fields;
    for (QDomElement widget = root.firstChildElement(QStringLiteral("widget")); !widget.isNull();
         widget = widget.nextSiblingElement(QStringLiteral("widget")))
        fields << fieldSpecOf(widget, int(fields.size()));
    return FormSchema(std::move(fields));
}

int FormSchema::indexOfTag(const QString &tag) const
{
    // A default-constructed schema has no shared data, so every lookup misses.
    return d ? d->firstOfTag.value(tag, -1) : -1;
}

QStringList FormSchema::autofillTags() const
{
    QStringList tags;
    for (qsizetype i = 0; i < size(); ++i) {
        if (!at(i).autofillTag.isEmpty())
            tags << at(i).autofillTag;
    }
    return tags;
}

FormValues::FormValues(const FormSchema &schema)
    : m_schema(schema)
{
    const qsizetype n = schema.size();
    m_texts.resize(n);
    m_fresh.fill(true, n);
    m_origins.fill(ValueOrigin::Default, n);
    for (qsizetype i = 0; i < n; ++i) {
        // What an input shows before anything is set: the empty text.
        m_texts[i] = QStringLiteral("");
        reset(i);
    }
}

QString FormValues::valueOfTag(const QString &tag, const QString &fallback) const
{
    // The search runs from the end, so the last field of a tag wins, unlike indexOfTag, which
    // gives the first.
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (spec(i).tag == tag)
            return m_texts.at(i);
    }
    return fallback;
}

QString FormValues::valueOfKind(FormElementKind kind, const QString &fallback) const
{
    for (qsizetype i = size() - 1; i >= 0; --i) {
        if (spec(i).kind == kind)
            return m_texts.at(i);
    }
    return fallback;
}

QString FormValues::dbValue(qsizetype index) const
{
    if (spec(index).kind != FormElementKind::ComboBox)
        return QString();
    // The entry a text selects is the first of that text, as in the box.
    const QString &text = m_texts.at(index);
    for (const ChoiceItem &item : spec(index).items) {
        if (item.text == text)
            return item.value;
    }
    return QString();
}

void FormValues::setValue(qsizetype index, const QVariant &value)
{
    // Only freshness changes: the text and its origin stay as they were.
    if (isNullValue(value)) {
        m_fresh[index] = true;
        return;
    }
    // A value the kind cannot turn into text leaves the text and origin untouched, yet still
    // clears freshness below.
    if (const QString text = spec(index).adapter().textOf(value); !text.isNull()) {
        // The same text as the sidecar's or the user's stays theirs; any
        // other is the image's now.
        const ValueOrigin was = m_origins.at(index);
        // If the origin is Stored and the text is "x", setting "x" keeps Stored, while setting "y"
        // makes it FilledIn; from Default, even the same text becomes FilledIn.
        if (text != m_texts.at(index) || (was != ValueOrigin::Stored && was != ValueOrigin::Given))
            m_origins[index] = ValueOrigin::FilledIn;
        m_texts[index] = text;
    }
    m_fresh[index] = false;
}

bool FormValues::setStoredText(qsizetype index, const QString &text)
{
    const FormKind &kind = spec(index).adapter();
    // A field of no kind has no value; an empty date text holds no moment.
    if (kind.kind == FormElementKind::Other || (kind.itemDate && text.isEmpty()))
        return false;
    // A null text is stored as the empty text, so a stored field never reads as having no text.
    m_texts[index] = text.isNull() ? QStringLiteral("") : text;
    m_origins[index] = ValueOrigin::Stored;
    return true;
}

void FormValues::reset(qsizetype index)
{
    // The template's default, as its own settings bound it.
    const FieldSpec &field = spec(index);
    // When the adapter gives no text for the default, or bounding rejects it, the text is left as
    // it was, but freshness and origin are reset anyway.
    const QString text = field.adapter().textOf(field.defaultValue());
    if (!text.isNull()) {
        if (const QString held = field.adapter().bounded(field, text); !held.isNull())
            m_texts[index] = held;
    }
    m_fresh[index] = true;
    m_origins[index] = ValueOrigin::Default;
}

void FormValues::resetAll()
{
    for (qsizetype i = 0; i < size(); ++i)
        reset(i);
}

void FormValues::autoclear()
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (spec(i).autoclear)
            reset(i);
    }
}

void FormValues::resetImageFields()
{
    for (qsizetype i = 0; i < size(); ++i) {
        if (spec(i).belongsToImage())
            reset(i);
    }
}

void FormValues::take(const FormValues &other, const QList<bool> &mask)
{
    // Only the fields all three lists cover are taken; the fields beyond the shortest one keep
    // their own values.
    const qsizetype n = std::min({size(), other.size(), mask.size()});
    for (qsizetype i = 0; i < n; ++i) {
        if (!mask.at(i))
            continue;
        m_texts[i] = other.m_texts.at(i);
        m_fresh[i] = other.m_fresh.at(i);
        m_origins[i] = other.m_origins.at(i);
        if (other.m_origins.at(i) == ValueOrigin::Carried) {
            // The carried-from list grows only when a carried value arrives, and carriedFrom reads
            // a missing entry as empty.
            m_carriedFrom.resize(m_origins.size());
            m_carriedFrom[i] = other.carriedFrom(i);
        }
    }
}

QStringList FormValues::attachedFiles(const QString &prefix) const
{
    QStringList files;
    for (qsizetype i = 0; i < size(); ++i) {
        if (spec(i).kind != FormElementKind::Files)
            continue;
        // Names are separated by ';', and empty pieces such as a trailing ';' are skipped before
        // the bare-name check.
        for (const QString &name : m_texts.at(i).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (isBareFileName(name))
                files << prefix + name;
        }
    }
    return files;
}

int FormValues::setFileName(const QString &path)
{
    const int index = indexOfTag(QStringLiteral("FileName"));
    // The result is -1 for an empty path, a template without a "FileName" field, or a field that
    // is not a line edit.
    if (path.isEmpty() || index < 0 || spec(index).kind != FormElementKind::LineEdit)
        return -1;
    // The name whole, however long: the line edit shows it as it is.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // An unchanged name keeps its origin, but the index is still returned.
    if (name != m_texts.at(index)) {
        m_texts[index] = name;
        m_origins[index] = ValueOrigin::FilledIn;
    }
    return index;
}

void FormValues::carryOver(const QString &image)
{
    // The list is sized to every field so that the indexes set below are in range.
    m_carriedFrom.resize(m_origins.size());
    for (qsizetype i = 0; i < m_origins.size(); ++i) {
        if (m_origins.at(i) == ValueOrigin::Stored || m_origins.at(i) == ValueOrigin::Given) {
            m_origins[i] = ValueOrigin::Carried;
            m_carriedFrom[i] = image;
        }
    }
}

bool FormValues::saysNothing(qsizetype index) const
{
    const QString &text = m_texts.at(index);
    // A graphics field still at its template default has no drawings, so it counts as empty.
    return text.isEmpty() || (spec(index).kind == FormElementKind::Graphics && text == spec(index).defaultText);
}

void FormValues::setSource(const QDomDocument &document)
{
    m_source = document;
    // The elements of the old document do not belong to the new one, so they are dropped.
    m_sourceElements.clear();
}

void FormValues::setSourceElement(qsizetype index, const QDomElement &element)
{
    // The list grows on demand; fields never set read back as null elements through value().
    if (m_sourceElements.size() <= index)
        m_sourceElements.resize(index + 1);
    m_sourceElements[index] = element;
}
