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
    // Written as the sidecar read was, with the form's template and values
    // in their places: what no field reads is written back as it stood.
    const SourceLayout source(values);
    source.writeProlog(writer);
    writer.writeStartElement(QStringLiteral("image"));
    source.writeRootAttributes(writer);

    const QDomElement identity = source.identity();
    const QString identityValues[] = {m_config->version(), m_config->type(), m_config->description(),
                                      m_config->fileName()};
    QList<OwnPart> identityTags;
    for (int k = 0; k < 4; ++k) {
        const QString name = QString::fromLatin1(kIdentityNames[k]);
        const QString value = identityValues[k];
        identityTags << OwnPart{identityTagOf(identity, kIdentityNames[k]), [&writer, name, value](const QDomElement &e) {
                                    writeAsRead(writer, kTag, e, {{kName, name}, {kType, kConfig}, {kValue, value}},
                                                ownAttributesOf(e), {});
                                }};
    }
    source.writeBefore(writer, identity);
    writeAsRead(writer, kTag, identity, {{kName, kConfig}, {kType, kConfig}}, identityAttributes(identity),
                identityTags);

    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldSpec &field = values.spec(i);
        const QDomElement read = values.sourceElement(i);
        if (values.isLeftAsRead(i)) {
            writeAsItWas(writer, source, read);
            continue;
        }
        const bool sameDialect = read.isNull() || read.tagName() == kTag;
        const auto child = [sameDialect](const QString &name) {
            return [sameDialect, name](const QDomElement &e) { return sameDialect && e.tagName() == name; };
        };
        const bool other = field.kind == FormElementKind::Other;
        // A field of no known kind has no value of the form's: what the file
        // held stays.
        const QString text = other ? (sameDialect ? read.attribute(kValue) : QString()) : xmlSafe(values.text(i));
        // A value child that holds more than its text (attributes, comments)
        // stays a child, short or not.
        const QDomElement readValue = sameDialect ? read.firstChildElement(kValue) : QDomElement();
        bool markedValue = readValue.hasAttributes();
        for (QDomNode n = readValue.firstChild(); !n.isNull() && !markedValue; n = n.nextSibling())
            markedValue = !n.isText() && !n.isCDATASection();
        const bool longText = !other && (text.size() > kLongestAttributeValue || markedValue);
        QList<std::pair<QString, QString>> own{{kType, dataTypeOfKind(field.kindName)}, {kName, field.tag}};
        if (!longText)
            own.append({kValue, text});
        const QString dbValue = values.dbValue(i);
        QList<OwnPart> parts{{child(QStringLiteral("dbvalue")), [&](const QDomElement &e) {
                                  if (!dbValue.isEmpty())
                                      writeTextAsRead(writer, QStringLiteral("dbvalue"), e, dbValue, true);
                              }}};
        if (!other) {
            parts.append({child(kValue), [&](const QDomElement &e) {
                              if (longText)
                                  writeTextAsRead(writer, kValue, e, text, true);
                          }});
        }
        source.writeBefore(writer, read);
        writeAsRead(writer, kTag, read, own, ownAttributesOf(read) << kValue, parts,
                    sameDialect ? QStringList() : dialectChildren(read));
    }
    source.writeRest(writer);
    writer.writeEndElement();
    source.writeEpilog(writer);
    writer.writeEndDocument();
}

bool QTorXmlData::readTagDocument(QIODevice *device, FormValues &values, bool skipTemplateCheck,
                                  const QList<bool> &keep)
{
    values.clearSource();
    values.autoclear();
    m_text = device->read(safeinput::kMaxDocumentBytes);
    QDomDocument document;
    if (!parseSidecar(m_text, document).isEmpty() || document.documentElement().tagName() != QLatin1String("image"))
        return false;
    QString refusal;
    return readDocument(document, values, skipTemplateCheck, keep, &refusal);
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

void sidecar::readTagValue(const QDomElement &tag, int index, FormValues &values)
{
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
