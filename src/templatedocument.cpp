/*
 * Serialises a DOM document into stable bytes and saves it in one piece. templateXml writes a
 * fresh declaration, the doctype, and then each top-level node through writeNode. writeNode
 * dispatches on the node type and recurses through writeElement and writeChildren. Each parent
 * decides for itself whether its children are indented, and attributes are sorted, so the output
 * depends only on the tree's content. widgetElements lists the root's "widget" children for the
 * editor.
 */
#include "templatedocument.h"

#include <QDomDocument>
#include <QSaveFile>
#include <QTextStream>
#include <QXmlStreamWriter>

#include <algorithm>
#include <utility>

namespace {

// Indenting is only safe where no text lies: blanks put next to text would
// become part of it when the file is read again.
bool holdsOnlyMarkup(const QDomNode &parent)
{
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText())
            return false;
    }
    return true;
}

void writeNode(QXmlStreamWriter &writer, const QDomNode &node, int depth);

// Take a depth-0 element with two element children: each child is preceded by "\n" and two blanks,
// and the end tag by "\n". An element that contains text, such as <label>Name</label>, gets
// nothing added.
void writeChildren(QXmlStreamWriter &writer, const QDomNode &parent, int depth)
{
    const bool indent = holdsOnlyMarkup(parent);
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (indent)
            writer.writeCharacters(QLatin1Char('\n') + QString(2 * (depth + 1), QLatin1Char(' ')));
        writeNode(writer, child, depth + 1);
    }
    // An element with no children gets no newline, so it is still written as an empty element.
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
    // Pairs sort by name first; an element's attribute names are unique, so the order is by name.
    // For example, b="1" a="2" is written as a="2" b="1".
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
    case QDomNode::CommentNode:
        writer.writeComment(node.nodeValue());
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        writer.writeProcessingInstruction(instruction.target(), instruction.data());
        break;
    }
    // Any other node type writes only its children, at the same depth.
    default:
        writeChildren(writer, node, depth);
        break;
    }
}

} // namespace

QByteArray templateXml(const QDomDocument &document)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartDocument();
    const QDomDocumentType type = document.doctype();
    // An empty doctype name means the document has none.
    if (!type.name().isEmpty()) {
        QString text;
        QTextStream stream(&text);
        // The DOM writes the whole doctype declaration as text; it is trimmed so that only the
        // declaration itself reaches writeDTD.
        type.save(stream, 0);
        writer.writeCharacters(QStringLiteral("\n"));
        writer.writeDTD(text.trimmed());
    }
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // The declaration is written anew: the text is UTF-8 whatever the file was.
        if (node.isProcessingInstruction() && node.toProcessingInstruction().target() == QLatin1String("xml"))
            continue;
        // Already written above, before the loop.
        if (node.isDocumentType())
            continue;
        // Each top-level node starts on its own line after the declaration.
        writer.writeCharacters(QStringLiteral("\n"));
        writeNode(writer, node, 0);
    }
    writer.writeEndDocument();
    // The file always ends with a newline.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return bytes;
}

bool saveTemplateFile(const QString &path, const QDomDocument &document, QString *error)
{
    QSaveFile file(path);
    const QByteArray bytes = templateXml(document);
    // QSaveFile writes to a temporary file and only replaces the target on commit. A short write
    // or a failed commit leaves the old file as it was. error must not be null when this fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QList<QDomElement> widgetElements(const QDomDocument &document)
{
    QList<QDomElement> widgets;
    const QString name = QStringLiteral("widget");
    // Only direct children of the root named "widget" are collected; nested ones and other
    // elements are skipped.
    for (QDomElement widget = document.documentElement().firstChildElement(name); !widget.isNull();
         widget = widget.nextSiblingElement(name))
        widgets.append(widget);
    return widgets;
}
