/*
 * Edits field values directly in a sidecar's text, so that every character outside the edited
 * spans stays as it was. withValues first walks the document with a stream reader, recording for
 * each schema field it finds where the field element, its value element and its indentation lie,
 * using character offsets into the same decoded text. It then builds replacements for each
 * requested value, in the file's own dialect and layout, and applies them from the end of the text
 * backwards. Any case it cannot edit in place yields a null result instead of partial output.
 */
#include "sidecarsplice.h"

#include "formvalues.h"
#include "qtorxmldata_p.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <map>

namespace sidecar {

namespace {

// Values up to this many UTF-16 units go into the tag dialect's attribute,
// as its writer puts them.
constexpr qsizetype kLongestAttributeValue = 20;

// A stretch of the text: [begin, end).
struct Span {
    // Both ends are character indices into the decoded text; -1 marks a span not found.
    qsizetype begin = -1;
    qsizetype end = -1;
    bool valid() const { return begin >= 0; }
};

// Where a field's element and its value stand in the text.
struct Place {
    // The field's start and end tags; for a self-closing element the end is the same span as the
    // start.
    Span start;
    Span end;
    bool selfClosing = false;
    // The blanks before the element on its line.
    QString indent;
    // The first value child's start and end tags, if the field has one.
    Span valueStart;
    Span valueEnd;
    bool valueSelfClosing = false;
    // The value holds text alone (no element, comment or instruction).
    bool plainValue = true;
};

// An attribute as it stands in a start tag.
struct Attribute {
    QString name;
    // From the blank before the name to just past the closing quote, so removing it leaves no
    // doubled blank.
    Span whole;
    // The characters between the quotes, without the quotes.
    Span value;
    QChar quote;
};

// The attributes of the start tag at span, as written.
QList<Attribute> attributesOf(const QString &text, Span tag)
{
    QList<Attribute> attributes;
    // Skips the "<" and the element name.
    qsizetype at = tag.begin + 1;
    while (at < tag.end && !text.at(at).isSpace() && text.at(at) != u'>' && text.at(at) != u'/')
        ++at;
    for (;;) {
        // The attribute's whole span begins at the first blank after the previous attribute.
        const qsizetype before = at;
        while (at < tag.end && text.at(at).isSpace())
            ++at;
        if (at >= tag.end || text.at(at) == u'>' || text.at(at) == u'/')
            break;
        Attribute attribute;
        attribute.whole.begin = before;
        const qsizetype name = at;
        while (at < tag.end && text.at(at) != u'=' && !text.at(at).isSpace())
            ++at;
        attribute.name = text.mid(name, at - name);
        // Steps over the "=" and any blanks around it.
        while (at < tag.end && (text.at(at).isSpace() || text.at(at) == u'='))
            ++at;
        // A name with no value ends the scan.
        if (at >= tag.end)
            break;
        // Whichever quote opens the value also closes it.
        attribute.quote = text.at(at);
        attribute.value.begin = ++at;
        while (at < tag.end && text.at(at) != attribute.quote)
            ++at;
        attribute.value.end = at;
        attribute.whole.end = ++at;
        attributes << attribute;
    }
    return attributes;
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Tab, newline and carriage return become character references, because reading would
    // normalise them to spaces in an attribute value.
    for (const QChar c : xmlSafe(text)) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

// What a value element holds for the text, as the writer writes it.
QString valueContent(const QString &text)
{
    QString out;
    QXmlStreamWriter writer(&out);
    writer.writeStartElement(QStringLiteral("v"));
    writeCData(writer, text);
    writer.writeEndElement();
    // The writer's output is "<v>" plus the content plus "</v>", so three characters come off the
    // front and seven in all; e.g. "<v>ab</v>" (9 characters) gives the 2 characters "ab".
    return out.mid(3, out.size() - 7);
}

// The start of the tag ending at end ("<", as no attribute value holds one).
qsizetype tagBegin(const QString &text, qsizetype end)
{
    // The reader's offset is just past the tag's ">", so the search starts before it and finds the
    // tag's own "<".
    return text.lastIndexOf(u'<', end - 1);
}

// The blanks between the line's start and position, or null where
// something else stands there.
QString indentBefore(const QString &text, qsizetype position)
{
    qsizetype start = position;
    while (start > 0 && (text.at(start - 1) == u' ' || text.at(start - 1) == u'\t'))
        --start;
    // Blanks after anything but a newline are not an indent, so the result is null there; at the
    // start of the text any leading blanks count.
    if (start > 0 && text.at(start - 1) != u'\n')
        return QString();
    return text.mid(start, position - start);
}

} // namespace

QByteArray withValues(const QByteArray &bytes, const FormSchema &schema, const QList<std::pair<int, QString>> &values)
{
    // Changed as text: the file must read as UTF-8 and come back the same.
    const QString text = QString::fromUtf8(bytes);
    // A file that does not decode cleanly fails the round trip, so offsets into text always map
    // back to the file's own characters.
    if (text.toUtf8() != bytes)
        return QByteArray();
    QXmlStreamReader reader(text);
    // Names are compared as written, prefix included.
    reader.setNamespaceProcessing(false);
    bool items = false;
    Span rootEnd;
    QString childIndent;
    std::map<int, Place> places;
    // The field element open, and what is learnt of it so far.
    struct Open {
        QString name;
        Span start;
    };
    QList<Open> open;
    Place field;
    QString fieldTag;
    bool inName = false;
    bool inValue = false;
    bool identity = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Just past the token, in characters of text, since the reader reads that same string.
        const qsizetype offset = reader.characterOffset();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            // Only UTF-8 or an undeclared encoding can be edited, because the result is written
            // out as UTF-8.
            if (const QString encoding = reader.documentEncoding().toString();
                !encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0)
                return QByteArray();
            break;
        case QXmlStreamReader::StartElement: {
            const Span start{tagBegin(text, offset), offset};
            const QString name = reader.qualifiedName().toString();
            open.append({name, start});
            const qsizetype depth = open.size();
            // A self-closing tag has "/" just before its final ">".
            const bool selfClosing = text.at(offset - 2) == u'/';
            // The root decides the dialect: "xdma_data" holds item elements, "image" holds tag
            // elements; any other root gives null.
            if (depth == 1) {
                items = name == QLatin1String("xdma_data");
                if (!items && name != QLatin1String("image"))
                    return QByteArray();
            } else if (depth == 2) {
                // The first field element's indentation is taken for any element added later.
                if (childIndent.isNull())
                    childIndent = indentBefore(text, start.begin);
                field = Place();
                field.start = start;
                field.selfClosing = selfClosing;
                field.indent = indentBefore(text, start.begin);
                fieldTag.clear();
                identity = false;
                // In the tag dialect the field's tag is its name attribute, and a type of "config"
                // (any case) marks an identity element rather than a field.
                if (!items && name == QLatin1String("tag")) {
                    fieldTag = reader.attributes().value(QLatin1String("name")).toString();
                    identity = reader.attributes().value(QLatin1String("type")).toString().toLower()
                               == QLatin1String("config");
                } else if (items && name != QLatin1String("item")) {
                    identity = true;
                }
            } else if (depth == 3) {
                inName = items && name == QLatin1String("name");
                // Only the first value child of a field is edited.
                if (name == QLatin1String("value") && !field.valueStart.valid()) {
                    field.valueStart = start;
                    field.valueSelfClosing = selfClosing;
                    inValue = true;
                }
            } else if (inValue) {
                field.plainValue = false;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inName)
                fieldTag += reader.text();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (inValue)
                field.plainValue = false;
            break;
        case QXmlStreamReader::EndElement: {
            const qsizetype depth = open.size();
            const Open element = open.takeLast();
            // For an empty element such as "<a/>" the reader reports its end at the start tag's
            // offset, so the end span is the start span.
            const bool selfClosing = element.start.end == offset;
            const Span end = selfClosing ? element.start : Span{tagBegin(text, offset), offset};
            if (depth == 1) {
                rootEnd = end;
            } else if (depth == 2) {
                field.end = end;
                // Identity elements and tags the schema does not know are skipped; of repeated
                // tags the first element wins.
                const int index = identity ? -1 : schema.indexOfTag(fieldTag);
                if (index >= 0 && places.find(index) == places.end())
                    places[index] = field;
            } else if (depth == 3) {
                if (inValue && element.name == QLatin1String("value") && !field.valueEnd.valid())
                    field.valueEnd = end;
                // Leaving any child of the field ends the name and value states.
                inName = false;
                inValue = false;
            }
            break;
        }
        default:
            break;
        }
    }
    // A parse error or a missing root end tag leaves nothing to edit.
    if (reader.hasError() || !rootEnd.valid())
        return QByteArray();

    // Added lines use CRLF if the file holds any CRLF, else LF.
    const QString newline = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // With no field element to copy from, four spaces are used.
    if (childIndent.isNull())
        childIndent = QStringLiteral("    ");
    // Changes as (span, replacement), made from the last to the first.
    QList<std::pair<Span, QString>> changes;
    QString added;
    for (const auto &[index, value] : values) {
        const FieldSpec &spec = schema.at(index);
        const QString content = valueContent(value);
        const auto found = places.find(index);
        // A field absent from the file gets a new element, gathered into added and placed before
        // the root's end tag.
        if (found == places.end()) {
            // An element of its own, as the writer lays one out.
            const QString inner = childIndent + childIndent;
            if (items) {
                added += childIndent + QStringLiteral("<item type=\"%1\">").arg(escaped(spec.kindName)) + newline
                         + inner + QStringLiteral("<name>%1</name>").arg(escaped(spec.tag)) + newline + inner
                         + QStringLiteral("<value>%1</value>").arg(content) + newline + childIndent
                         + QStringLiteral("</item>") + newline;
            } else {
                // The tag dialect's type attribute comes from the field adapter's data type, or
                // the field's kind name without one.
                const char *type = spec.adapter().dataType;
                const QString head = QStringLiteral("<tag type=\"%1\" name=\"%2\"")
                                         .arg(escaped(type ? QString::fromLatin1(type) : spec.kindName),
                                              escaped(spec.tag));
                // Up to 20 UTF-16 units the value goes into a value attribute; a 21-unit value
                // gets a value child instead.
                added += childIndent
                         + (value.size() > kLongestAttributeValue
                                ? head + QLatin1Char('>') + newline + inner
                                      + QStringLiteral("<value>%1</value>").arg(content) + newline + childIndent
                                      + QStringLiteral("</tag>")
                                : head + QStringLiteral(" value=\"%1\"/>").arg(escaped(value)))
                         + newline;
            }
            continue;
        }
        const Place &place = found->second;
        // A value holding comments, instructions, entity references or elements cannot be replaced
        // as text, so the whole edit gives up.
        if (!place.plainValue)
            return QByteArray();
        if (place.valueStart.valid()) {
            // An empty "<value/>" or "<value />" loses its "/>" and trailing blanks and is
            // reopened, e.g. "<value />" becomes "<value>" + content + "</value>".
            if (place.valueSelfClosing) {
                QString tag = text.mid(place.valueStart.begin, place.valueStart.end - 2 - place.valueStart.begin);
                while (tag.endsWith(u' '))
                    tag.chop(1);
                changes.append({place.valueStart, tag + QLatin1Char('>') + content + QStringLiteral("</value>")});
            } else {
                // Only the characters between the value's start and end tags change.
                changes.append({{place.valueStart.end, place.valueEnd.begin}, content});
            }
            continue;
        }
        // An item without a value child has no attribute form to fall back on.
        if (items)
            return QByteArray();
        // The tag dialect's short value, in the start tag.
        const QList<Attribute> attributes = attributesOf(text, place.start);
        const auto attribute = std::find_if(attributes.cbegin(), attributes.cend(),
                                            [](const Attribute &a) { return a.name == QLatin1String("value"); });
        // A short value replaces only the characters inside the existing quotes, or a new
        // attribute is inserted just before "/>" or ">".
        if (value.size() <= kLongestAttributeValue) {
            if (attribute != attributes.cend()) {
                QString shown = escaped(value);
                changes.append({attribute->value, shown});
            } else {
                // The position of the "/" of "/>" or of the lone ">".
                const qsizetype close = place.start.end - (place.selfClosing ? 2 : 1);
                changes.append({{close, close}, QStringLiteral(" value=\"%1\"").arg(escaped(value))});
            }
            continue;
        }
        // A long one goes into a child, as the writer puts it.
        QString head = text.mid(place.start.begin, place.start.end - place.start.begin);
        if (attribute != attributes.cend())
            head.remove(attribute->whole.begin - place.start.begin, attribute->whole.end - attribute->whole.begin);
        const QString indent = place.indent.isNull() ? QString() : place.indent;
        const QString child = newline + indent + childIndent + QStringLiteral("<value>%1</value>").arg(content);
        // A self-closing tag is opened, given the value child and closed with "</tag>" at the
        // field's indentation.
        if (place.selfClosing) {
            head.chop(2);
            while (head.endsWith(u' '))
                head.chop(1);
            changes.append({place.start, head + QLatin1Char('>') + child + newline + indent + QStringLiteral("</tag>")});
        } else {
            // An open tag keeps its content and end tag; the value child is inserted right after
            // the start tag.
            changes.append({place.start, head + child});
        }
    }
    if (!added.isEmpty()) {
        // On a line of its own before the root's end tag.
        qsizetype at = rootEnd.begin;
        const QString before = indentBefore(text, at);
        if (before.isNull())
            added.prepend(newline);
        else
            at -= before.size();
        changes.append({{at, at}, added});
    }
    // Descending start order, so each replacement leaves the offsets of the ones still to come
    // valid.
    std::sort(changes.begin(), changes.end(),
              [](const auto &a, const auto &b) { return a.first.begin > b.first.begin; });
    QString out = text;
    for (const auto &[span, replacement] : changes)
        out.replace(span.begin, span.end - span.begin, replacement);
    return out.toUtf8();
}

} // namespace sidecar
