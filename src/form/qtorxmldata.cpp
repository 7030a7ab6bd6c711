// The sidecar document: files, loading and saving, and the item dialect.
// The tag dialect is in qtorxmldata_tags.cpp.
#include "qtorxmldata.h"

#include "atomicsavefile.h"
#include "savequeue.h"
#include "savetarget.h"
#include "filewrite.h"
#include "interruptedsave.h"
#include "qtorxmldata_p.h"
#include "sidecarname.h"
#include "sidecarsplice.h"
#include "safeinput.h"
#include "showntext.h"
#include "templateconfig.h"

#include <QBuffer>
#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace sidecar {

QString xmlSafe(const QString &text)
{
    auto allowed = [](char32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
            || (c >= 0x10000 && c <= 0x10FFFF);
    };
    // Most texts are safe as they are, and a graphics field's is large:
    // shared, not copied.
    qsizetype first = 0;
    for (; first < text.size(); ++first) {
        const QChar c = text.at(first);
        if (c.isHighSurrogate() && first + 1 < text.size() && text.at(first + 1).isLowSurrogate())
            ++first;
        else if (c.isSurrogate() || !allowed(c.unicode()))
            break;
    }
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size());
    out += QStringView(text).first(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (!c.isSurrogate() && allowed(c.unicode())) {
            out += c;
        }
    }
    return out;
}

void startDocument(QXmlStreamWriter &writer, QBuffer &buffer, const QString &docType)
{
    buffer.open(QIODevice::WriteOnly | QIODevice::Truncate);
    writer.setDevice(&buffer);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeDTD(QStringLiteral("<!DOCTYPE %1>").arg(docType));
}

namespace {

// A reader takes every CR (and CR LF) of a text or a CDATA section for a
// line feed. A text with a CR is written as character data with each CR a
// reference to it, which reads back as one: between two CDATA sections it
// would stand alone, and a lone blank between elements is dropped by the
// reader. (A text of blanks alone stays as it was, CRs read back as LFs.)
void writeKeepingCR(QXmlStreamWriter &writer, const QString &text, bool cdata)
{
    const auto blank = [&text] { return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); }); };
    if (!text.contains(u'\r') || blank()) {
        if (cdata)
            writer.writeCDATA(text);
        else
            writer.writeCharacters(text);
        return;
    }
    qsizetype start = 0;
    for (qsizetype cr = text.indexOf(u'\r'); cr >= 0; cr = text.indexOf(u'\r', start)) {
        if (cr > start)
            writer.writeCharacters(text.mid(start, cr - start));
        writer.writeEntityReference(QStringLiteral("#13"));
        start = cr + 1;
    }
    if (start < text.size())
        writer.writeCharacters(text.mid(start));
}

} // namespace

void writeCData(QXmlStreamWriter &writer, const QString &text)
{
    writeKeepingCR(writer, xmlSafe(text), true);
}

void writeCharacters(QXmlStreamWriter &writer, const QString &text)
{
    writeKeepingCR(writer, xmlSafe(text), false);
}

void writeAttribute(QXmlStreamWriter &writer, const QString &name, const QString &value)
{
    writer.writeAttribute(name, xmlSafe(value));
}

namespace {

// Attributes of an element by name: a document keeps no order of its own.
QList<QDomAttr> attributesByName(const QDomElement &element)
{
    QList<QDomAttr> attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes << map.item(i).toAttr();
    std::sort(attributes.begin(), attributes.end(),
              [](const QDomAttr &a, const QDomAttr &b) { return a.name() < b.name(); });
    return attributes;
}

// Comments and processing instructions: what a text element holds beside
// its text.
bool isMarkupNote(const QDomNode &node)
{
    return node.isComment() || node.isProcessingInstruction();
}

} // namespace

void writeNode(QXmlStreamWriter &writer, const QDomNode &node)
{
    if (node.isElement()) {
        const QDomElement element = node.toElement();
        writer.writeStartElement(element.tagName());
        for (const QDomAttr &attribute : attributesByName(element))
            writeAttribute(writer, attribute.name(), attribute.value());
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(writer, child);
        writer.writeEndElement();
    } else if (node.isCDATASection()) {
        writeCData(writer, node.nodeValue());
    } else if (node.isText()) {
        writeCharacters(writer, node.nodeValue());
    } else if (node.isComment()) {
        writer.writeComment(node.nodeValue());
    } else if (node.isProcessingInstruction()) {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        writer.writeProcessingInstruction(instruction.target(), instruction.data());
    }
}

void writeAsRead(QXmlStreamWriter &writer, const QString &name, const QDomElement &read,
                 const QList<std::pair<QString, QString>> &own, const QStringList &replaced,
                 const QList<OwnPart> &parts, const QStringList &dropped)
{
    writer.writeStartElement(name);
    QStringList ownNames;
    for (const auto &[attribute, value] : own) {
        writeAttribute(writer, attribute, value);
        ownNames << attribute;
    }
    for (const QDomAttr &attribute : attributesByName(read)) {
        if (!ownNames.contains(attribute.name()) && !replaced.contains(attribute.name()))
            writeAttribute(writer, attribute.name(), attribute.value());
    }
    // The child each part takes the place of.
    QList<QDomElement> claimed(parts.size());
    for (QDomElement child = read.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        for (qsizetype k = 0; k < parts.size(); ++k) {
            if (claimed.at(k).isNull() && parts.at(k).matches(child)) {
                claimed[k] = child;
                break;
            }
        }
    }
    auto writeUnclaimedFrom = [&](qsizetype k) {
        for (; k < parts.size() && claimed.at(k).isNull(); ++k)
            parts.at(k).write(QDomElement());
    };
    writeUnclaimedFrom(0);
    for (QDomNode child = read.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const qsizetype part = child.isElement() ? claimed.indexOf(child.toElement()) : -1;
        if (part >= 0) {
            parts.at(part).write(child.toElement());
            writeUnclaimedFrom(part + 1);
        } else if (!(child.isElement() && dropped.contains(child.toElement().tagName()))) {
            writeNode(writer, child);
        }
    }
    writer.writeEndElement();
}

void writeTextAsRead(QXmlStreamWriter &writer, const QString &name, const QDomElement &read, const QString &text,
                     bool cdata)
{
    writer.writeStartElement(name);
    for (const QDomAttr &attribute : attributesByName(read))
        writeAttribute(writer, attribute.name(), attribute.value());
    if (cdata)
        writeCData(writer, text);
    else
        writeCharacters(writer, text);
    for (QDomNode child = read.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (isMarkupNote(child))
            writeNode(writer, child);
    }
    writer.writeEndElement();
}

SourceLayout::SourceLayout(const FormValues &values)
    : m_root(values.source().documentElement())
{
    identityOf(m_root, &m_identity);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (const QDomElement element = values.sourceElement(i); !element.isNull())
            m_fieldElements << element;
    }
}

void SourceLayout::writeProlog(QXmlStreamWriter &writer) const
{
    // The declaration and the document type are the writer's own.
    for (QDomNode node = m_root.ownerDocument().firstChild(); !node.isNull() && node != m_root;
         node = node.nextSibling()) {
        if (node.isComment() || (node.isProcessingInstruction() && node.nodeName() != QLatin1String("xml")))
            writeNode(writer, node);
    }
}

void SourceLayout::writeEpilog(QXmlStreamWriter &writer) const
{
    for (QDomNode node = m_root.nextSibling(); !node.isNull(); node = node.nextSibling())
        writeNode(writer, node);
}

void SourceLayout::writeRootAttributes(QXmlStreamWriter &writer) const
{
    for (const QDomAttr &attribute : attributesByName(m_root))
        writeAttribute(writer, attribute.name(), attribute.value());
}

void SourceLayout::writeBefore(QXmlStreamWriter &writer, const QDomElement &element) const
{
    if (element.isNull())
        return;
    QDomNode first = element;
    while (!first.previousSibling().isNull() && !first.previousSibling().isElement())
        first = first.previousSibling();
    for (QDomNode node = first; node != element; node = node.nextSibling())
        writeNode(writer, node);
}

bool SourceLayout::isOwn(const QDomElement &element) const
{
    return element == m_identity || m_fieldElements.contains(element);
}

void SourceLayout::writeRest(QXmlStreamWriter &writer) const
{
    QList<QDomNode> before;
    for (QDomNode node = m_root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement()) {
            before << node;
            continue;
        }
        if (!isOwn(node.toElement())) {
            for (const QDomNode &note : std::as_const(before))
                writeNode(writer, note);
            writeNode(writer, node);
        }
        before.clear();
    }
    for (const QDomNode &note : std::as_const(before))
        writeNode(writer, note);
}

void writeAsItWas(QXmlStreamWriter &writer, const SourceLayout &source, const QDomElement &read)
{
    if (read.isNull())
        return;
    source.writeBefore(writer, read);
    writeNode(writer, read);
}

std::function<bool(const QDomElement &)> identityTagOf(const QDomElement &holder, const char *name)
{
    const bool tags = holder.tagName() == QLatin1String("tag");
    return [tags, name](const QDomElement &e) {
        return tags && e.tagName() == QLatin1String("tag")
            && e.attribute(QStringLiteral("type")).toLower() == QLatin1String("config")
            && e.attribute(QStringLiteral("name")).toLower() == QLatin1String(name);
    };
}

QStringList identityAttributes(const QDomElement &holder)
{
    if (holder.tagName() == QLatin1String("config"))
        return {QStringLiteral("type"), QStringLiteral("version"), QStringLiteral("description"),
                QStringLiteral("filename")};
    return {QStringLiteral("name"), QStringLiteral("type")};
}

QStringList ownAttributesOf(const QDomElement &fieldElement)
{
    if (fieldElement.tagName() == QLatin1String("tag"))
        return {QStringLiteral("type"), QStringLiteral("name"), QStringLiteral("value")};
    return {QStringLiteral("type")};
}

QList<FieldElement> fieldElements(const QDomElement &root, const FormSchema &schema)
{
    QDomElement identity;
    identityOf(root, &identity);
    const bool items = root.tagName() == QLatin1String("xdma_data");
    QList<FieldElement> found;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e == identity || e.tagName() != (items ? QLatin1String("item") : QLatin1String("tag")))
            continue;
        const QString tag = items ? e.firstChildElement(QStringLiteral("name")).text() : e.attribute(QStringLiteral("name"));
        if (const int index = schema.indexOfTag(tag); index >= 0)
            found.append({e, index});
    }
    return found;
}

namespace {

QList<QDomElement> childElements(const QDomElement &element, const QString &name)
{
    QList<QDomElement> children;
    for (QDomElement e = element.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        children << e;
    return children;
}

// The first element inside a text element (a name, a value): its text would
// be read as part of the text, and the element itself not written back.
QDomElement elementInText(const QDomElement &element)
{
    return element.firstChildElement();
}

bool holdsText(const QDomElement &element)
{
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if ((child.isText() || child.isCDATASection()) && !child.nodeValue().trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

QString unusedPartReason(const QDomElement &root, const FormSchema &schema)
{
    QDomElement identity;
    identityOf(root, &identity);
    for (const char *name : kIdentityNames) {
        int count = 0;
        for (QDomElement e = identity.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            count += identityTagOf(identity, name)(e) ? 1 : 0;
        if (count > 1)
            return QTorXmlData::tr("it names the template's %1 twice").arg(QString::fromLatin1(name));
    }
    const bool items = root.tagName() == QLatin1String("xdma_data");
    const QString valueName = QStringLiteral("value");
    QList<int> seen;
    for (const FieldElement &field : fieldElements(root, schema)) {
        const FieldSpec &spec = schema.at(field.index);
        const QString tag = spec.tag;
        if (seen.contains(field.index))
            return QTorXmlData::tr("it holds the field \"%1\" twice, and a save would keep one of them").arg(tag);
        seen << field.index;
        const QList<QDomElement> values = childElements(field.element, valueName);
        if (items) {
            const QList<QDomElement> names = childElements(field.element, QStringLiteral("name"));
            if (names.size() > 1)
                return QTorXmlData::tr("an item of the field \"%1\" has %2 names").arg(tag).arg(names.size());
            if (const QDomElement inside = elementInText(names.value(0)); !inside.isNull())
                return QTorXmlData::tr("the name of the field \"%1\" holds the element \"%2\"")
                    .arg(tag, inside.tagName());
        }
        // What a field of no known kind holds is written back as it is.
        if (spec.kind == FormElementKind::Other)
            continue;
        const bool attribute = !items && !field.element.attribute(valueName).isEmpty();
        if (values.size() + (attribute ? 1 : 0) > 1)
            return QTorXmlData::tr("the field \"%1\" has %2 values in it, and a save would keep one of them")
                .arg(tag)
                .arg(values.size() + (attribute ? 1 : 0));
        const QDomElement value = values.value(0);
        const ItemDate *date = items ? spec.adapter().itemDate : nullptr;
        if (date) {
            const QString element = QString::fromLatin1(date->element);
            if (holdsText(value))
                return QTorXmlData::tr("the value of the field \"%1\" holds text beside or instead of its "
                                       "\"%2\" element, which a save would not write back")
                    .arg(tag, element);
            if (const qsizetype dates = childElements(value, element).size(); dates > 1)
                return QTorXmlData::tr("the field \"%1\" has %2 values in it, and a save would keep one of them")
                    .arg(tag)
                    .arg(dates);
        } else if (const QDomElement inside = elementInText(value); !inside.isNull()) {
            return QTorXmlData::tr("the value of the field \"%1\" holds the element \"%2\", which a save would "
                                   "not write back")
                .arg(tag, inside.tagName());
        }
    }
    return QString();
}

void forgetValueText(QDomElement fieldElement, const FieldSpec &field)
{
    if (field.kind == FormElementKind::Other)
        return;
    QDomElement value = fieldElement.firstChildElement(QStringLiteral("value"));
    for (QDomNode child = value.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.isText() || child.isCDATASection())
            value.removeChild(child);
        child = next;
    }
}

QStringList dialectChildren(const QDomElement &fieldElement)
{
    if (fieldElement.tagName() == QLatin1String("item"))
        return {QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("dbvalue")};
    return {QStringLiteral("value"), QStringLiteral("dbvalue")};
}

} // namespace sidecar

using namespace sidecar;

namespace {

const QString kItemRoot = QStringLiteral("xdma_data");
const QString kTagRoot = QStringLiteral("image");

// The text of an element, as QDomElement::text gives it; a value of one
// text or CDATA node (a graphics field of many megabytes) is shared, not copied.
QString elementText(const QDomElement &element)
{
    const QDomNode only = element.firstChild();
    if (!only.isNull() && only.nextSibling().isNull() && (only.isText() || only.isCDATASection()))
        if (QString text = only.nodeValue(); !text.isEmpty())
            return text;
    return element.text();
}

// Attributes of a date element as numbers: missing or not a number gives 0.
int numberAttribute(const QDomElement &element, const char *name)
{
    return element.attribute(QString::fromLatin1(name)).toInt(nullptr, 10);
}

// The item dialect keeps a date kind as numbers in attributes.
QList<std::pair<QString, QString>> dateAttributes(const ItemDate &item, const QVariant &value)
{
    QList<std::pair<QString, QString>> numbers;
    // A text that makes no moment (as the tag dialect stored it) has no
    // parts to write: the element keeps what it held.
    if ((item.date && !value.toDate().isValid()) || (item.time && !value.toTime().isValid()))
        return numbers;
    auto number = [&](const char *name, int n) { numbers.append({QString::fromLatin1(name), QString::number(n)}); };
    if (item.date) {
        const QDate date = value.toDate();
        number("year", date.year());
        number("month", date.month());
        number("day", date.day());
    }
    if (item.time) {
        const QTime time = value.toTime();
        number("hour", time.hour());
        number("minute", time.minute());
        number("second", time.second());
    }
    return numbers;
}

// What a date element holds as the text form of the kind; null when it
// makes no valid date, time or both, as the kind keeps.
QString dateElementText(const ItemDate &item, const QDomElement &element)
{
    const QDate date(numberAttribute(element, "year"), numberAttribute(element, "month"),
                     numberAttribute(element, "day"));
    const QTime time(numberAttribute(element, "hour"), numberAttribute(element, "minute"),
                     numberAttribute(element, "second"));
    if ((item.date && !date.isValid()) || (item.time && !time.isValid()))
        return QString();
    if (item.date && item.time)
        return dateTimeText(QDateTime(date, time));
    return item.date ? dateText(date) : timeText(time);
}

// A date element that holds a date or time the calendar has not (February
// 30, 25:61) as the text the tag dialect would store for it: no moment, so
// the field keeps the element as it was read until the user changes it.
// Null when the element holds none of the kind's parts.
QString unshownDateText(const ItemDate &item, const QDomElement &element)
{
    const auto part = [&element](const char *name) { return element.attribute(QString::fromLatin1(name)); };
    const auto two = [](const QString &number) { return number.size() < 2 ? number.rightJustified(2, u'0') : number; };
    QStringList date;
    QStringList time;
    if (item.date)
        date = {part("year"), two(part("month")), two(part("day"))};
    if (item.time)
        time = {two(part("hour")), two(part("minute")), two(part("second"))};
    if ((date + time).join(QString()).remove(u'0').isEmpty())
        return QString();
    const QString dateText = date.join(u'-');
    const QString timeText = time.join(u':');
    return item.date && item.time ? dateText + u'T' + timeText : item.date ? dateText : timeText;
}

// The parts of a date kind's text that makes no moment ("2010-02-30", as
// unshownDateText gives one), as the attributes that held them: a value
// kept from another image's file goes into this one as it stood there.
QList<std::pair<QString, QString>> datePartsOfText(const ItemDate &item, const QString &text)
{
    QString date = item.date ? text.section(u'T', 0, 0) : QString();
    QString time = item.time ? (item.date ? text.section(u'T', 1) : text) : QString();
    QList<std::pair<QString, QString>> parts;
    const auto add = [&parts](const char *name, const QString &part) {
        bool number = false;
        const int n = part.toInt(&number, 10);
        if (!part.isEmpty())
            parts.append({QString::fromLatin1(name), number ? QString::number(n) : part});
    };
    if (item.date) {
        add("year", date.section(u'-', 0, 0));
        add("month", date.section(u'-', 1, 1));
        add("day", date.section(u'-', 2, 2));
    }
    if (item.time) {
        add("hour", time.section(u':', 0, 0));
        add("minute", time.section(u':', 1, 1));
        add("second", time.section(u':', 2, 2));
    }
    return parts;
}

// The moment a date kind's text form holds, as a variant the date element's
// writer reads its parts from; invalid where the text is not that moment's
// own text form (an hour of 24, which a reader takes for midnight).
QVariant momentOfText(const ItemDate &item, const QString &text)
{
    if (item.date && item.time) {
        const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
        return dateTimeText(moment) == text ? QVariant(moment) : QVariant(QDateTime());
    }
    if (item.date) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return dateText(date) == text ? QVariant(date) : QVariant(QDate());
    }
    const QTime time = QTime::fromString(text, Qt::ISODate);
    return timeText(time) == text ? QVariant(time) : QVariant(QTime());
}

} // namespace

QTorXmlData::QTorXmlData(TemplateConfig *config, bool useTagDialect)
    : m_config(config)
    , m_useTagDialect(useTagDialect)
{
}

QTorXmlData::~QTorXmlData() = default;

QString QTorXmlData::dataFileName(const QString &path)
{
    return isSidecarPath(path) ? path : sidecarPath(path);
}

QString QTorXmlData::startSave(const QString &path)
{
    m_lastSave = SaveResult::Failed;
    m_lastError.clear();
    m_lastWritten = SidecarRecord();
    if (path.isEmpty()) {
        m_lastError = tr("no image is chosen");
        return QString();
    }
    return dataFileName(path);
}

bool QTorXmlData::save(const QString &path, const FormValues &values, SidecarRecord known, bool mayReplace)
{
    const QString sidecar = startSave(path);
    return !sidecar.isEmpty() && mayWriteOver(sidecar, values.schema(), known, mayReplace) && buildText(values)
           && writeAtomically(sidecar, m_text);
}

bool QTorXmlData::saveDrawings(const QString &path, const FormValues &values, SidecarRecord known)
{
    const QString sidecar = startSave(path);
    FileThere there;
    if (sidecar.isEmpty() || !mayWriteOver(sidecar, values.schema(), known, false, &there))
        return false;
    QList<std::pair<int, QString>> drawings;
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values.spec(i).kind == FormElementKind::Graphics)
            drawings.append({int(i), values.text(i)});
    // The file as it stands, as the form read or last wrote it: its drawings
    // changed and every other byte as it is. Where it cannot be changed so,
    // is not there, or was let go by the user, the whole document as it was
    // read, the drawings in it.
    QByteArray text = there.asRecorded && !there.bytes.isNull()
                          ? sidecar::withValues(there.bytes, values.schema(), drawings)
                          : QByteArray();
    if (text.isNull()) {
        FormValues drawn = values;
        for (qsizetype i = 0; i < drawn.size(); ++i)
            if (drawn.spec(i).kind != FormElementKind::Graphics)
                drawn.setLeftAsRead(i);
        if (!buildText(drawn))
            return false;
        text = m_text;
    } else if (text.size() > safeinput::kMaxDocumentBytes) {
        m_lastError = tr("the metadata would take %1 MiB, more than the %2 MiB this program reads back")
                          .arg(double(text.size()) / (1 << 20), 0, 'f', 1)
                          .arg(safeinput::kMaxDocumentBytes >> 20);
        return false;
    }
    return writeAtomically(sidecar, text);
}

bool QTorXmlData::mayWriteOver(const QString &sidecar, const FormSchema &schema, const SidecarRecord &known,
                               bool mayReplace, FileThere *there)
{
    struct stat found {};
    const int looked = filewrite::lookUp(sidecar, &found);
    // Until the file is touched, whatever stood there stays.
    m_lastSaveKept = looked == 0 && S_ISREG(found.st_mode);
    // A share that does not answer may hold a sidecar: nothing is written
    // until it says what is there.
    if (looked != 0 && looked != ENOENT) {
        m_lastError = filewrite::lookUpFailure(looked) + tr("; nothing was written");
        return false;
    }
    if (const QString reason = unwritableReason(sidecar); !reason.isEmpty()) {
        m_lastError = reason;
        return false;
    }
    // What the record says of this very file: the form holds what it held
    // when it was read or last written, and nothing of one it did not read.
    const bool recorded = known.describes(sidecar);
    if (looked == ENOENT) {
        // Absent only in the folder the image was opened from: the bare
        // mount point of a share that went holds no sidecar either.
        if (recorded && !mayReplace) {
            if (const QString moved = known.placeChangedReason(); !moved.isEmpty()) {
                m_lastError = moved;
                return false;
            }
        }
        if (there)
            there->asRecorded = recorded;
        return true;
    }
    // The user said it may go, whatever it holds.
    if (mayReplace)
        return true;
    TemplateIdentity stored;
    QDomDocument document;
    QByteArray bytes;
    QString unreadableThere = inspect(sidecar, stored, &document, &bytes);
    // One of this form's template that holds more for its fields than they
    // read would come back without it.
    if (unreadableThere.isEmpty() && otherTemplateReason(stored).isEmpty())
        unreadableThere = unusedPartReason(document.documentElement(), schema);
    const QByteArray digest = SidecarRecord::digestOf(bytes);
    if (there) {
        there->asRecorded = recorded && known.state == SidecarRead::Read && digest == known.digest;
        if (unreadableThere.isEmpty() && otherTemplateReason(stored).isEmpty())
            there->bytes = bytes;
    }
    if (unreadableThere.isEmpty() && recorded && m_lastSaveKept) {
        switch (known.state) {
        case SidecarRead::Unread:
            // What could not be read when the values were, they do not hold,
            // though it may read by now.
            unreadableThere = notReadReason(known.reason);
            break;
        case SidecarRead::None:
            // Nor does one that was not there when they were read: another
            // program has made it since.
            unreadableThere = tr("it was not there when the image was opened, so the form holds none of its values");
            break;
        case SidecarRead::Read:
            if (digest != known.digest)
                unreadableThere = tr("another program changed it after the form read it");
            break;
        }
    }
    if (const QString &reason = unreadableThere; !reason.isEmpty()) {
        if (!m_replaceQuestion || !m_replaceQuestion(sidecar, reason)) {
            m_lastSave = SaveResult::Declined;
            m_lastError = reason;
            return false;
        }
    } else if (const QString other = otherTemplateReason(stored); !other.isEmpty()) {
        // Read into a form it does not belong to, the file would come back
        // as this template's, its own identity gone.
        if (!m_otherTemplateQuestion || !m_otherTemplateQuestion(sidecar, other)) {
            m_lastSave = SaveResult::Declined;
            m_lastError = other;
            return false;
        }
    }
    return true;
}

bool QTorXmlData::writeAtomically(const QString &sidecar, const QByteArray &text)
{
    if (m_batch) {
        m_batch->save(sidecar, text);
    } else {
        // The old sidecar stays whole until the new one is complete on disk.
        AtomicSaveFile file(sidecar);
        if (!file.open()) {
            m_lastError = file.errorText();
            return false;
        }
        if (const QString reason = filewrite::writeWhole(file.device(), text); !reason.isEmpty()) {
            m_lastError = reason;
            return false;
        }
        if (!file.commit()) {
            m_lastError = commitFailure(file.errorText(), file.damaged());
            m_lastSaveKept = m_lastSaveKept && !file.damaged() && !file.replaced();
            return false;
        }
    }
    m_lastSave = SaveResult::Saved;
    // The file holds this text now: what reading it gives, in its folder.
    m_lastWritten = SidecarRecord::lookedAt(sidecar);
    m_lastWritten.state = SidecarRead::Read;
    m_lastWritten.digest = SidecarRecord::digestOf(text);
    return true;
}

QString QTorXmlData::notReadReason(const QString &reason)
{
    return tr("it could not be read when the image was opened (%1), so the form holds none of its values").arg(reason);
}

QString QTorXmlData::commitFailure(const QString &error, bool damaged)
{
    return damaged ? error + tr(", and the next time the image is opened the file is mended from it") : error;
}

void QTorXmlData::beginBatch()
{
    if (!m_batch)
        m_batch = std::make_unique<SaveQueue>();
}

QList<QTorXmlData::BatchFailure> QTorXmlData::endBatch(QString *unsynced)
{
    QList<BatchFailure> failures;
    if (!m_batch)
        return failures;
    const SaveQueue::Outcome outcome = std::exchange(m_batch, nullptr)->finish();
    for (const SaveQueue::Failure &failure : outcome.failures)
        failures.append({failure.target, commitFailure(failure.error, failure.damaged),
                         !failure.damaged && !failure.replaced && QFileInfo(failure.target).isFile()});
    if (unsynced)
        *unsynced = outcome.unsynced;
    return failures;
}

QString QTorXmlData::unwritableReason(const QString &sidecarPath)
{
    const QFileInfo info(sidecarPath);
    // The replacement would go wherever the link points, a file the user
    // was never asked about.
    if (info.isSymLink())
        return tr("%1 is a symbolic link to %2; metadata is never written through a link")
            .arg(sidecarPath, info.symLinkTarget());
    if (const QString kind = safeinput::specialFileKind(sidecarPath); !kind.isEmpty())
        return tr("%1 is %2, not a regular file; metadata is written only as a regular file").arg(sidecarPath, kind);
    return AtomicSaveFile::unwritableReason(sidecarPath);
}

bool QTorXmlData::buildText(const FormValues &values)
{
    if (m_useTagDialect)
        writeTagDocument(values);
    else
        writeXdmaData(values);
    // What could not be read back is not written.
    if (m_text.size() > safeinput::kMaxDocumentBytes) {
        m_lastError = tr("the metadata would take %1 MiB, more than the %2 MiB this program reads back")
                          .arg(double(m_text.size()) / (1 << 20), 0, 'f', 1)
                          .arg(safeinput::kMaxDocumentBytes >> 20);
        return false;
    }
    return true;
}

bool QTorXmlData::saveToDevice(QIODevice *device, const FormValues &values)
{
    if (!buildText(values) || !device)
        return false;
    if (const QString reason = filewrite::writeWhole(device, m_text); !reason.isEmpty()) {
        m_lastError = reason;
        return false;
    }
    return true;
}

void QTorXmlData::writeXdmaData(const FormValues &values)
{
    QBuffer buffer(&m_text);
    QXmlStreamWriter writer;
    startDocument(writer, buffer, kItemRoot);
    // Written as the sidecar read was, with the form's template and values
    // in their places: what no field reads is written back as it stood.
    const SourceLayout source(values);
    source.writeProlog(writer);
    writer.writeStartElement(kItemRoot);
    source.writeRootAttributes(writer);

    const QDomElement identity = source.identity();
    source.writeBefore(writer, identity);
    QList<OwnPart> identityTags;
    for (const char *name : kIdentityNames)
        identityTags << OwnPart{identityTagOf(identity, name), [](const QDomElement &) {}};
    writeAsRead(writer, QStringLiteral("config"), identity,
                {{QStringLiteral("type"), m_config->type()},
                 {QStringLiteral("version"), m_config->version()},
                 {QStringLiteral("description"), m_config->description()},
                 {QStringLiteral("filename"), m_config->fileName()}},
                identityAttributes(identity), identityTags);

    for (qsizetype i = 0; i < values.size(); ++i) {
        const FieldSpec &field = values.spec(i);
        const FormKind &kind = field.adapter();
        const QDomElement read = values.sourceElement(i);
        if (values.isLeftAsRead(i)) {
            writeAsItWas(writer, source, read);
            continue;
        }
        const bool sameDialect = read.isNull() || read.tagName() == QLatin1String("item");
        const auto child = [sameDialect](const char *name) {
            return [sameDialect, name](const QDomElement &e) { return sameDialect && e.tagName() == QLatin1String(name); };
        };
        const QString text = values.text(i);
        const OwnPart name{child("name"), [&](const QDomElement &e) {
                               writeTextAsRead(writer, QStringLiteral("name"), e, field.tag, false);
                           }};
        const OwnPart value{child("value"), [&](const QDomElement &e) {
                                if (kind.itemDate) {
                                    const ItemDate &date = *kind.itemDate;
                                    const QString element = QString::fromLatin1(date.element);
                                    const OwnPart moment{[element](const QDomElement &d) { return d.tagName() == element; },
                                                         [&](const QDomElement &d) {
                                                             QList<std::pair<QString, QString>> parts =
                                                                 dateAttributes(date, momentOfText(date, text));
                                                             // No moment: the element as read keeps
                                                             // its own, a new one takes the text's.
                                                             if (parts.isEmpty() && d.isNull())
                                                                 parts = datePartsOfText(date, text);
                                                             writeAsRead(writer, element, d, parts, {}, {});
                                                         }};
                                    writeAsRead(writer, QStringLiteral("value"), e, {}, {}, {moment});
                                } else if (kind.kind == FormElementKind::Other) {
                                    // No value of the form's: what the file held stays.
                                    if (e.isNull())
                                        writer.writeEmptyElement(QStringLiteral("value"));
                                    else
                                        writeNode(writer, e);
                                } else {
                                    writeTextAsRead(writer, QStringLiteral("value"), e, text, true);
                                }
                            }};
        const QString dbValue = values.dbValue(i);
        const OwnPart db{child("dbvalue"), [&](const QDomElement &e) {
                             if (!dbValue.isEmpty())
                                 writeTextAsRead(writer, QStringLiteral("dbvalue"), e, dbValue, true);
                         }};
        source.writeBefore(writer, read);
        writeAsRead(writer, QStringLiteral("item"), read, {{QStringLiteral("type"), field.kindName}},
                    ownAttributesOf(read), {name, value, db}, sameDialect ? QStringList() : dialectChildren(read));
    }
    source.writeRest(writer);
    writer.writeEndElement();
    source.writeEpilog(writer);
    writer.writeEndDocument();
}

bool QTorXmlData::load(const QString &path, FormValues &values, bool skipTemplateCheck, const QList<bool> &keep,
                       bool mayWrite, SidecarRecord *record)
{
    // What was kept of another file goes: whatever is read now brings its own.
    values.clearSource();
    values.autoclear();
    m_lastLoad = LoadResult::NoSidecar;
    m_lastError.clear();
    SidecarRecord scratch;
    SidecarRecord &known = record ? *record : scratch;
    known = SidecarRecord();
    if (path.isEmpty())
        return false;
    const QString sidecar = dataFileName(path);
    if (record)
        known = SidecarRecord::lookedAt(sidecar);
    // Absent only where the file system says so: a sidecar it could not
    // look at (a share that does not answer) may be there, holding anything.
    if (const int looked = filewrite::lookUp(sidecar); looked == ENOENT)
        return false;
    else if (looked != 0)
        return unreadable(known, sidecar, filewrite::lookUpFailure(looked));

    QString error;
    m_text = readSidecarFile(sidecar, &error, mayWrite);
    if (!error.isEmpty())
        return unreadable(known, sidecar, error);
    QDomDocument document;
    if (const QString reason = parseSidecar(m_text, document); !reason.isEmpty())
        return unreadable(known, sidecar, reason);

    QString refusal;
    const bool read = readDocument(document, values, skipTemplateCheck, keep, &refusal);
    if (!refusal.isEmpty())
        return unreadable(known, sidecar, refusal);
    m_lastLoad = read ? LoadResult::Loaded : LoadResult::OtherTemplate;
    if (read) {
        known.state = SidecarRead::Read;
        if (record)
            known.digest = SidecarRecord::digestOf(m_text);
    } else {
        // There, and not read into these values: whoever switches the form
        // reads it again.
        known.state = SidecarRead::Unread;
        known.reason = tr("it belongs to another template");
    }
    return read;
}

bool QTorXmlData::unreadable(SidecarRecord &record, const QString &sidecarPath, const QString &reason)
{
    m_lastLoad = LoadResult::Unreadable;
    m_lastError = reason;
    // The record goes with the values: whatever road saves them asks before
    // the file they do not hold is replaced, also once it reads again. What
    // is no regular file is no sidecar to lose: saving refuses it anyway.
    // One that cannot be looked at may be a sidecar.
    struct stat there {};
    if (filewrite::lookUp(sidecarPath, &there) != 0 || S_ISREG(there.st_mode)) {
        record.state = SidecarRead::Unread;
        record.reason = reason;
    }
    emit sidecarUnreadable(sidecarPath, reason);
    return false;
}

QString QTorXmlData::parseSidecar(const QByteArray &text, QDomDocument &document, bool outline)
{
    if (const QString problem = safeinput::xmlNestingProblem(text); !problem.isEmpty())
        return problem;
    QString message;
    int line = 0;
    int column = 0;
    // Without namespace processing: names keep their prefixes and the
    // declarations stay attributes, so that what no field reads is written
    // back as it stood.
    if (!(outline ? sidecar::parseOutline(text, document, &message, &line, &column)
                  : sidecar::parseDocument(text, document, &message, &line, &column)))
        return tr("it is not well-formed XML (line %1, column %2: %3)").arg(line).arg(column).arg(message);
    const QDomElement root = document.documentElement();
    if (root.tagName() == kTagRoot)
        return QString();
    if (root.tagName() != kItemRoot)
        return tr("its root element \"%1\" is not one of a metadata file").arg(safeinput::shownText(root.tagName()));
    const QString version = QStringLiteral("version");
    if (root.hasAttribute(version) && root.attribute(version) != QLatin1String("1.0"))
        return tr("it is of version \"%1\", which this program does not read").arg(safeinput::shownText(root.attribute(version)));
    return QString();
}

QByteArray QTorXmlData::readSidecarFile(const QString &sidecarPath, QString *error, bool mayWrite)
{
    using State = filewrite::InterruptedSave::State;
    filewrite::InterruptedSave settled;
    safeinput::FileBytes file = safeinput::readRegularFile(
        sidecarPath, safeinput::kMaxDocumentBytes, [&](int fd) -> std::optional<safeinput::FileBytes> {
            settled = filewrite::settleInterruptedSave(sidecarPath, fd, safeinput::kMaxDocumentBytes, mayWrite);
            if (settled.state == State::FromCopy)
                return safeinput::FileBytes{settled.bytes, QString()};
            if (settled.state == State::Busy)
                return safeinput::FileBytes{QByteArray(), tr("another program is writing it right now"), true};
            return std::nullopt;
        });
    *error = file.error;
    QString notice;
    switch (settled.state) {
    case State::None:
    case State::Busy:
        break;
    case State::Mended:
        notice = tr("A save that was cut short had left %1 half-written. It has been mended from the whole copy that "
                    "save kept.")
                     .arg(sidecarPath);
        break;
    case State::FromCopy:
        notice = tr("A save that was cut short left %1 half-written. Its metadata is read from the whole copy that "
                    "save kept, %2, which stays until the file can be mended (%3).")
                     .arg(sidecarPath, settled.copy, settled.reason);
        break;
    case State::Ignored:
        notice = tr("%1 was read as it is. The file %2 beside it was left as it is: %3.")
                     .arg(sidecarPath, settled.copy, settled.reason);
        break;
    }
    // A copy left as it is stays until someone removes it: said once.
    if (!notice.isEmpty() && error->isEmpty() && !m_toldNotices.contains(notice)) {
        if (settled.state == State::Ignored)
            m_toldNotices.insert(notice);
        emit sidecarRecovered(sidecarPath, notice);
    }
    return std::move(file.bytes);
}

QString QTorXmlData::inspect(const QString &sidecarPath, TemplateIdentity &identity, QDomDocument *parsed,
                             QByteArray *read)
{
    identity = TemplateIdentity();
    struct stat there {};
    // What is not a regular file is no sidecar to lose; saving refuses it.
    // One that cannot be looked at is unreadable.
    if (const int looked = filewrite::lookUp(sidecarPath, &there); looked == ENOENT)
        return QString();
    else if (looked != 0)
        return filewrite::lookUpFailure(looked);
    if (!S_ISREG(there.st_mode))
        return QString();
    QString error;
    const QByteArray bytes = readSidecarFile(sidecarPath, &error);
    if (!error.isEmpty())
        return error;
    // Its large values are the form's to replace, not to look into: the
    // reader's rules run on its outline.
    if (read)
        *read = bytes;
    QDomDocument document;
    const QString reason = parseSidecar(bytes, document, true);
    if (reason.isEmpty())
        identity = identityOf(document.documentElement());
    if (parsed)
        *parsed = document;
    return reason;
}

QString QTorXmlData::otherTemplateReason(const TemplateIdentity &identity) const
{
    // A template saved under another file name keeps its type and version,
    // and the sidecars it wrote are still its own.
    if (identity.type.isEmpty()
        || (identity.type.compare(m_config->type(), Qt::CaseInsensitive) == 0
            && identity.version.compare(m_config->version(), Qt::CaseInsensitive) == 0))
        return QString();
    return tr("it belongs to the template of type \"%1\", version \"%2\", not to this form's of type \"%3\", "
              "version \"%4\"")
        .arg(identity.type, identity.version, m_config->type(), m_config->version());
}

bool QTorXmlData::readXdmaData(QIODevice *device, FormValues &values, bool skipTemplateCheck,
                               const QList<bool> &keep)
{
    values.clearSource();
    values.autoclear();
    m_text = device->read(safeinput::kMaxDocumentBytes);
    QDomDocument document;
    if (!parseSidecar(m_text, document).isEmpty() || document.documentElement().tagName() != kItemRoot)
        return false;
    QString refusal;
    return readDocument(document, values, skipTemplateCheck, keep, &refusal);
}

bool QTorXmlData::acceptsTemplate(const TemplateIdentity &identity, bool skipTemplateCheck)
{
    if (skipTemplateCheck || m_config->checkDataFile(identity.type, identity.version, identity.fileName))
        return true;
    // Nothing is read into a form the file does not belong to; whoever
    // switches the form reads the file again afterwards.
    emit otherTemplateNamed(identity.type, identity.version, identity.fileName);
    return false;
}

bool QTorXmlData::readDocument(const QDomDocument &document, FormValues &values, bool skipTemplateCheck,
                               const QList<bool> &keep, QString *refusal)
{
    const QDomElement root = document.documentElement();
    if (!acceptsTemplate(identityOf(root), skipTemplateCheck))
        return false;
    if (const QString reason = unusedPartReason(root, values.schema()); !reason.isEmpty()) {
        *refusal = reason;
        return false;
    }
    // The document stays with the values: a save writes back what no field
    // reads, in its place.
    values.setSource(document);
    const bool items = root.tagName() == kItemRoot;
    for (const FieldElement &field : fieldElements(root, values.schema())) {
        values.setSourceElement(field.index, field.element);
        if (!keeps(keep, field.index)) {
            if (items)
                readItemValue(field.element, field.index, values);
            else
                readTagValue(field.element, field.index, values);
        }
        // The values hold the text now; a graphics field's may be large.
        forgetValueText(field.element, values.spec(field.index));
    }
    return true;
}

namespace sidecar {

void readItemValue(const QDomElement &item, int index, FormValues &values)
{
    const QDomElement value = item.firstChildElement(QStringLiteral("value"));
    const QString text = elementText(value);
    bool fresh = text.isEmpty();
    if (const ItemDate *date = values.spec(index).adapter().itemDate) {
        const QDomElement element = value.firstChildElement(QString::fromLatin1(date->element));
        if (const QString moment = dateElementText(*date, element); !moment.isNull())
            values.setStoredText(index, moment);
        else if (const QString unshown = unshownDateText(*date, element); !unshown.isNull())
            values.setStoredText(index, unshown);
        if (date->held(element))
            fresh = false;
    } else {
        values.setStoredText(index, text);
    }
    values.setFresh(index, fresh);
}

} // namespace sidecar
