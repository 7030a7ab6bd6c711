/*
 * Reads and writes template XML through the DOM, keeping references to external entities that
 * parsing would otherwise drop, and answers questions about the template's widget elements.
 * parseTemplateText parses the text as it is; when the document type declares external entities,
 * it parses a copy with one marker declaration per name inserted at the start of the internal
 * subset, then turns the marker instructions back into reference nodes. templateXml writes a
 * document back with a stream writer: a new declaration, the document type rebuilt without the
 * marker declarations, attributes sorted, and indentation only where an element holds no text. The
 * remaining functions derive unique tag names and report widgets that share one.
 */
#include "templatedocument.h"

#include "atomicsavefile.h"
#include "safeinput.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>

namespace {

// An external entity is never fetched, so a parser gives nothing for a
// reference to one. To keep such a reference, the text is read with a
// declaration of the same name put first into the document type's own
// declarations (the first declaration of a name counts), which makes the
// reference a marker that becomes a reference node afterwards. The writer
// leaves these declarations out.
const QString kKeptTarget = QStringLiteral("quillary-kept-reference");

QString keptDeclaration(const QString &name)
{
    // For name n the entity expands to a processing instruction with target kKeptTarget and data
    // n, so each reference to n parses as that instruction.
    return QStringLiteral("<!ENTITY %1 \"<?%2 %1?>\">").arg(name, kKeptTarget);
}

// Where the text's document type declaration lies and which external
// entities it declares; nothing when it declares none.
struct ExternalEntities {
    QString text;
    qsizetype subsetStart = -1;
    QStringList names;
};

ExternalEntities findExternalEntities(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Reaching the root element or an error before any document type means there is no
        // declaration to extend.
        if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::Invalid)
            return {};
        if (token != QXmlStreamReader::DTD)
            continue;
        QStringList names;
        for (const QXmlStreamEntityDeclaration &entity : reader.entityDeclarations()) {
            // Only external parsed entities: one with a notation is unparsed, and one with neither
            // system nor public identifier is internal.
            if (entity.notationName().isEmpty() && (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()))
                names << entity.name().toString();
        }
        if (names.isEmpty())
            return {};
        // The characters the reader counted: without a declared encoding or
        // a byte-order mark, XML is UTF-8.
        const QString name = reader.documentEncoding().toString();
        // The text is decoded as the reader decoded it, so its character offsets match the
        // reader's.
        auto encoding = name.isEmpty() ? QStringConverter::encodingForData(bytes, u'<').value_or(QStringConverter::Utf8)
                                       : QStringConverter::encodingForName(name.toLatin1().constData());
        if (!encoding)
            return {};
        QString text = QStringDecoder(*encoding).decode(bytes);
        const QString dtd = reader.text().toString();
        // The DTD token ends at the reader's offset; its start is checked against the decoded
        // text, and any mismatch gives nothing.
        const qsizetype start = qsizetype(reader.characterOffset()) - dtd.size();
        if (start < 0 || QStringView(text).mid(start, dtd.size()) != dtd)
            return {};
        // The declarations open with the first "[" outside the quoted
        // identifiers.
        QChar quote;
        // Quotes are tracked so a "[" inside a quoted identifier is not taken for the subset's
        // opening; a document type with no subset gives nothing.
        for (qsizetype i = 0; i < dtd.size(); ++i) {
            const QChar c = dtd.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                // The insertion point lies just after the "[".
                return {std::move(text), start + i + 1, names};
            }
        }
        return {};
    }
    return {};
}

void markersToReferences(QDomDocument &document, QDomNode parent)
{
    for (QDomNode child = parent.firstChild(); !child.isNull();) {
        // The next sibling is taken first, as replacing the child detaches it from the list.
        const QDomNode next = child.nextSibling();
        // Markers are replaced at any depth; the recursion descends only into nodes that are not
        // markers.
        if (child.isProcessingInstruction() && child.toProcessingInstruction().target() == kKeptTarget)
            parent.replaceChild(document.createEntityReference(child.toProcessingInstruction().data()), child);
        else
            markersToReferences(document, child);
        child = next;
    }
}

// A marker in an attribute: the reference stood where XML allows none.
bool markerInAttributes(const QDomNode &parent)
{
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Attributes of elements at every depth are searched.
        const QDomNamedNodeMap attributes = child.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            if (attributes.item(i).nodeValue().contains(kKeptTarget))
                return true;
        }
        if (markerInAttributes(child))
            return true;
    }
    return false;
}

// The document type's declarations without its comments and processing
// instructions, which a DOM keeps as nodes of the document (written there),
// and without the declarations that kept references.
QString declarationsOnly(const QString &subset)
{
    QString out;
    QChar quote;
    bool inDeclaration = false;
    for (qsizetype i = 0; i < subset.size();) {
        const QChar c = subset.at(i);
        // Inside a quoted literal or an open declaration every character is copied, and a ">"
        // within quotes does not end the declaration.
        if (!quote.isNull() || inDeclaration) {
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                inDeclaration = false;
            }
            out += c;
            ++i;
            continue;
        }
        // An unterminated comment or instruction runs to the end of the subset.
        const auto skipTo = [&](const char *end, qsizetype from) {
            const qsizetype at = subset.indexOf(QLatin1String(end), from);
            return at < 0 ? subset.size() : at + qsizetype(qstrlen(end));
        };
        if (QStringView(subset).mid(i).startsWith(u"<!--")) {
            i = skipTo("-->", i + 4);
        } else if (QStringView(subset).mid(i).startsWith(u"<?")) {
            i = skipTo("?>", i + 2);
        } else {
            // "<!" opens a declaration that is copied until its unquoted ">".
            inDeclaration = QStringView(subset).mid(i).startsWith(u"<!");
            out += c;
            ++i;
        }
    }
    // The kept references' declarations stand first.
    static const QRegularExpression kept(QStringLiteral("^(<!ENTITY (\\S+) \"<\\?%1 \\2\\?>\">)+").arg(kKeptTarget));
    return out.remove(kept);
}

QString quotedLiteral(const QString &text)
{
    // Single quotes when the text holds a double quote, as XML literals cannot escape their own
    // quote.
    const QChar quote = text.contains(u'"') ? u'\'' : u'"';
    return quote + text + quote;
}

// The document type as it was read: identifiers and the declarations in
// its brackets word for word.
QString doctypeText(const QDomDocumentType &type)
{
    QString text = QStringLiteral("<!DOCTYPE ") + type.name();
    if (!type.publicId().isEmpty())
        text += QStringLiteral(" PUBLIC ") + quotedLiteral(type.publicId()) + u' ' + quotedLiteral(type.systemId());
    else if (!type.systemId().isEmpty())
        text += QStringLiteral(" SYSTEM ") + quotedLiteral(type.systemId());
    // An internal subset that is empty once cleaned gives no brackets at all.
    const QString subset = declarationsOnly(type.internalSubset());
    if (!subset.isEmpty())
        text += QStringLiteral(" [") + subset + u']';
    return text + u'>';
}

// Indenting is only safe where no text lies: blanks put next to text would
// become part of it when the file is read again.
bool holdsOnlyMarkup(const QDomNode &parent)
{
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Entity references count as text too, since they may expand to characters.
        if (child.isText() || child.isEntityReference())
            return false;
    }
    return true;
}

void writeNode(QXmlStreamWriter &writer, const QDomNode &node, int depth);

void writeChildren(QXmlStreamWriter &writer, const QDomNode &parent, int depth)
{
    // The choice is made per parent: one text child disables indenting among all of its children.
    const bool indent = holdsOnlyMarkup(parent);
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        // Each child starts a new line, two spaces deeper per level.
        if (indent)
            writer.writeCharacters(QLatin1Char('\n') + QString(2 * (depth + 1), QLatin1Char(' ')));
        writeNode(writer, child, depth + 1);
    }
    // The end tag's line is indented only when there were children.
    if (indent && parent.hasChildNodes())
        writer.writeCharacters(QLatin1Char('\n') + QString(2 * depth, QLatin1Char(' ')));
}

void writeElement(QXmlStreamWriter &writer, const QDomElement &element, int depth)
{
    writer.writeStartElement(element.tagName());
    const QDomNamedNodeMap map = element.attributes();
    QList<std::pair<QString, QString>> attributes;
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr attribute = map.item(i).toAttr();
        attributes.append({attribute.name(), attribute.value()});
    }
    // Sorted by name (then value), so the written order does not depend on the DOM's attribute
    // map.
    std::sort(attributes.begin(), attributes.end());
    for (const auto &[name, value] : std::as_const(attributes))
        writer.writeAttribute(name, value);
    writeChildren(writer, element, depth);
    writer.writeEndElement();
}

void writeNode(QXmlStreamWriter &writer, const QDomNode &node, int depth)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode:
        writeElement(writer, node.toElement(), depth);
        break;
    case QDomNode::CDATASectionNode:
        writer.writeCDATA(node.nodeValue());
        break;
    case QDomNode::TextNode:
        writer.writeCharacters(node.nodeValue());
        break;
    case QDomNode::EntityReferenceNode:
        writer.writeEntityReference(node.nodeName());
        break;
    case QDomNode::CommentNode:
        writer.writeComment(node.nodeValue());
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        writer.writeProcessingInstruction(instruction.target(), instruction.data());
        break;
    }
    default:
        // Other node kinds, such as document fragments, write only their children.
        writeChildren(writer, node, depth);
        break;
    }
}

} // namespace

QByteArray templateXml(const QDomDocument &document)
{
    return templateXml(document, document.doctype());
}

QByteArray templateXml(const QDomDocument &document, const QDomDocumentType &type)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartDocument();
    // The document type is written only when it has a name.
    if (!type.name().isEmpty()) {
        writer.writeCharacters(QStringLiteral("\n"));
        writer.writeDTD(doctypeText(type));
    }
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // The declaration is written anew: the text is UTF-8 whatever the file was.
        if (node.isProcessingInstruction() && node.toProcessingInstruction().target() == QLatin1String("xml"))
            continue;
        // Written above from doctypeText, so skipped here.
        if (node.isDocumentType())
            continue;
        writer.writeCharacters(QStringLiteral("\n"));
        writeNode(writer, node, 0);
    }
    writer.writeEndDocument();
    // The output always ends with a newline.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return bytes;
}

bool parseTemplateText(const QByteArray &text, QDomDocument *document, QString *error, int *line, int *column)
{
    // Read as it is first: its faults are reported where they are.
    if (!document->setContent(text, false, error, line, column))
        return false;
    ExternalEntities external = findExternalEntities(text);
    // Without external entities the first parse is final.
    if (external.names.isEmpty())
        return true;
    QString declarations;
    for (const QString &name : std::as_const(external.names))
        declarations += keptDeclaration(name);
    external.text.insert(external.subsetStart, declarations);
    QDomDocument kept;
    // The text is judged as the text it is, apart from the bytes checked before.
    if (!safeinput::xmlNestingProblem(external.text).isEmpty() || !kept.setContent(external.text, false) ||
        markerInAttributes(kept))
        return true;
    markersToReferences(kept, kept);
    *document = kept;
    return true;
}

bool saveTemplateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    *error = saveFileWhole(path, bytes);
    return error->isEmpty();
}

QList<QDomElement> widgetElements(const QDomDocument &document)
{
    QList<QDomElement> widgets;
    const QString name = QStringLiteral("widget");
    // Only direct children of the root element named "widget", in document order.
    for (QDomElement widget = document.documentElement().firstChildElement(name); !widget.isNull();
         widget = widget.nextSiblingElement(name))
        widgets.append(widget);
    return widgets;
}

QString tagOf(const QDomElement &widget)
{
    return widget.firstChildElement(QStringLiteral("tag_name")).text();
}

QString newTagName(const QString &title, const QDomDocument &document)
{
    QString base;
    bool gap = false;
    // Decomposition splits accented letters into base letter and marks, and the marks are dropped:
    // "Café 2" gives "cafe_2".
    for (const QChar c : title.normalized(QString::NormalizationForm_KD)) {
        if (c.isMark())
            continue;
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            // Runs of other characters become one underscore, never at the start or the end.
            if (gap && !base.isEmpty())
                base += u'_';
            base += c.toLower();
            gap = false;
        } else {
            gap = true;
        }
    }
    if (base.isEmpty())
        base = QStringLiteral("field");
    else if (base.at(0).isDigit())
        base.prepend(QStringLiteral("field_"));

    QSet<QString> used;
    for (const QDomElement &widget : widgetElements(document))
        used.insert(tagOf(widget));
    QString tag = base;
    // The first free name among base, base_2, base_3 and so on.
    for (int n = 2; used.contains(tag); ++n)
        tag = base + u'_' + QString::number(n);
    return tag;
}

QList<SharedTag> sharedTags(const QDomDocument &document)
{
    return sharedTags(widgetElements(document));
}

QList<SharedTag> sharedTags(const QList<QDomElement> &widgets)
{
    QList<SharedTag> groups;
    QHash<QString, qsizetype> groupOfTag;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const QString tag = tagOf(widgets.at(i));
        auto it = groupOfTag.find(tag);
        // Groups are in order of first appearance; positions count widgets from 1.
        if (it == groupOfTag.end()) {
            it = groupOfTag.insert(tag, groups.size());
            groups.append({tag, {}, {}});
        }
        groups[it.value()].titles << widgets.at(i).firstChildElement(QStringLiteral("label")).text();
        groups[it.value()].positions << int(i + 1);
    }
    // Only tags used by two or more widgets remain; an empty tag groups like any other.
    groups.removeIf([](const SharedTag &group) { return group.titles.size() < 2; });
    return groups;
}

QString sharedTagsText(const QList<SharedTag> &groups)
{
    QStringList lines;
    for (const SharedTag &group : groups) {
        QStringList named;
        for (qsizetype i = 0; i < group.titles.size(); ++i)
            named << QStringLiteral("%1 \"%2\"").arg(group.positions.at(i)).arg(group.titles.at(i));
        // Every group has at least two entries, so one remains after taking the last, e.g. three
        // give "Fields 1 "A", 2 "B" and 3 "C"".
        const QString last = named.takeLast();
        const QString fields =
            QCoreApplication::translate("TemplateDocument", "Fields %1 and %2").arg(named.join(QStringLiteral(", ")), last);
        // Widgets without a tag are reported as having none rather than sharing an empty name.
        lines << (group.tag.isEmpty()
                      ? QCoreApplication::translate("TemplateDocument", "%1 have no tag name.").arg(fields)
                      : QCoreApplication::translate("TemplateDocument", "%1 share the tag name \"%2\".")
                            .arg(fields, group.tag));
    }
    return lines.join(QLatin1Char('\n'));
}
