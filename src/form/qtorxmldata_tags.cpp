// The sidecar's tag dialect: root "image", the template's identity in a
// "config" tag, then one "tag" per field with a data type in place of the
// widget kind. Short values sit in the "value" attribute, longer ones in a
// "value" child.
#include "qtorxmldata.h"

#include "qtorxmldata_p.h"
#include "safeinput.h"
#include "templateconfig.h"

#include <QBuffer>
#include <QDomDocument>
#include <QXmlStreamWriter>

using namespace sidecar;

namespace {

// Values up to this many UTF-16 units go into the attribute.
constexpr qsizetype kLongestAttributeValue = 20;

const QString kTag = QStringLiteral("tag");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");
const QString kConfig = QStringLiteral("config");

void writeIdentityTag(QXmlStreamWriter &writer, const QString &name, const QString &value)
{
    writer.writeEmptyElement(kTag);
    writeAttribute(writer, kName, name);
    writeAttribute(writer, kType, kConfig);
    writeAttribute(writer, kValue, value);
}

} // namespace

QString QTorXmlData::dataTypeOfKind(const QString &kind)
{
    const char *type = formKind(kind).dataType;
    return type ? QString::fromLatin1(type) : kind;
}

void QTorXmlData::writeTagDocument(const FormValues &values)
{
    QBuffer buffer(&m_text);
    QXmlStreamWriter writer;
    startDocument(writer, buffer, QStringLiteral("orvanik"));
    writer.writeStartElement(QStringLiteral("image"));

    writer.writeStartElement(kTag);
    writeAttribute(writer, kName, kConfig);
    writeAttribute(writer, kType, kConfig);
    writeIdentityTag(writer, QStringLiteral("version"), m_config->version());
    writeIdentityTag(writer, QStringLiteral("type"), m_config->type());
    writeIdentityTag(writer, QStringLiteral("description"), m_config->description());
    writeIdentityTag(writer, QStringLiteral("filename"), m_config->fileName());
    writer.writeEndElement();

    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldSpec &field = values.spec(i);
        // Any other kind has no value to store.
        const QString text = field.kind == FormElementKind::Other ? QString() : xmlSafe(values.text(i));
        writer.writeStartElement(kTag);
        writeAttribute(writer, kType, dataTypeOfKind(field.kindName));
        writeAttribute(writer, kName, field.tag);
        const bool longText = text.size() > kLongestAttributeValue;
        if (!longText)
            writer.writeAttribute(kValue, text);
        if (const QString dbValue = values.dbValue(i); !dbValue.isEmpty()) {
            writer.writeStartElement(QStringLiteral("dbvalue"));
            writeCData(writer, dbValue);
            writer.writeEndElement();
        }
        if (longText) {
            writer.writeStartElement(kValue);
            writeCData(writer, text);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writeKept(writer, values);
    writer.writeEndElement();
    writer.writeEndDocument();
}

bool QTorXmlData::readTagDocument(QIODevice *device, FormValues &values, bool skipTemplateCheck,
                                  const QList<bool> &keep)
{
    values.clearKept();
    values.autoclear();
    m_text = device->read(safeinput::kMaxDocumentBytes);
    QDomDocument document;
    if (!parseSidecar(m_text, document).isEmpty() || document.documentElement().tagName() != QLatin1String("image"))
        return false;
    return readTags(document.documentElement(), values, skipTemplateCheck, keep);
}

TemplateIdentity sidecar::identityOf(const QDomElement &root, QDomElement *holder)
{
    TemplateIdentity identity;
    // The element that holds the identity, in either form.
    QDomElement found;
    if (const QDomElement config = root.firstChildElement(kConfig); !config.isNull()) {
        found = config;
        // The item dialect's form of the identity.
        identity.type = config.attribute(kType).toLower();
        identity.version = config.attribute(QStringLiteral("version")).toLower();
        identity.fileName = config.attribute(QStringLiteral("filename")).toLower();
    } else if (const QDomElement first = root.firstChildElement(kTag);
               root.tagName() == QLatin1String("image") && first.attribute(kName) == kConfig) {
        found = first;
        for (QDomElement tag = first.firstChildElement(kTag); !tag.isNull(); tag = tag.nextSiblingElement(kTag)) {
            if (tag.attribute(kType).toLower() != kConfig)
                continue;
            const QString name = tag.attribute(kName).toLower();
            if (name == QLatin1String("version"))
                identity.version = tag.attribute(kValue);
            else if (name == QLatin1String("type"))
                identity.type = tag.attribute(kValue);
            else if (name == QLatin1String("filename"))
                identity.fileName = tag.attribute(kValue);
        }
    }
    if (holder)
        *holder = found;
    return identity;
}

bool QTorXmlData::readTags(const QDomElement &root, FormValues &values, bool skipTemplateCheck,
                           const QList<bool> &keep)
{
    QDomElement identity;
    if (!acceptsTemplate(identityOf(root, &identity), skipTemplateCheck))
        return false;

    for (QDomElement tag = root.firstChildElement(); !tag.isNull(); tag = tag.nextSiblingElement()) {
        if (tag == identity)
            continue;
        const QString name = tag.attribute(kName);
        const int index = values.indexOfTag(name);
        if (tag.tagName() != kTag || index < 0) {
            values.keepElement(tag);
            continue;
        }
        if (keeps(keep, index))
            continue;
        QString text = tag.attribute(kValue);
        const QDomElement firstValue = tag.firstChildElement(kValue);
        bool fresh = text.isEmpty() && firstValue.text().isEmpty();
        if (text.isEmpty()) {
            for (QDomElement value = firstValue; !value.isNull(); value = value.nextSiblingElement(kValue))
                text = value.text();
        }
        // A date that parses is the field's own value.
        if (values.setStoredText(index, text) && values.spec(index).adapter().itemDate)
            fresh = false;
        values.setFresh(index, fresh);
    }
    return true;
}
