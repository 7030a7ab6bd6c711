// A template document as the template editor writes it: the whole document
// it read (declaration, comments, "config", the root's attributes, unknown
// elements and attributes) in a stable text, so that saving a saved template
// again gives the same bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QDomDocument;
class QDomDocumentType;
class QDomElement;

// UTF-8 with its declaration; elements that hold only elements are indented
// by two blanks a level, elements that hold text are written as they are,
// and attributes go in the order of their names (a DOM keeps no order).
QByteArray templateXml(const QDomDocument &document);
// The same with the document type given apart: a copy of a document has
// lost its type's identifiers and declarations.
QByteArray templateXml(const QDomDocument &document, const QDomDocumentType &type);

// Reads a template's text into *document, without namespace processing. A
// reference to an external entity (never fetched) stays a reference node
// instead of becoming nothing, so that a save writes it as it was read.
// False, with the parser's message and place, when the text is not XML.
bool parseTemplateText(const QByteArray &text, QDomDocument *document, QString *error, int *line, int *column);

// Writes bytes (the text above) to path in one piece: the file is replaced
// only when everything was written. On failure *error says why.
bool saveTemplateFile(const QString &path, const QByteArray &bytes, QString *error);

// The "widget" elements under the document's root, in document order.
QList<QDomElement> widgetElements(const QDomDocument &document);

// A field's tag names its value in sidecars: two fields of one tag would
// read each other's value back.
QString tagOf(const QDomElement &widget);

// A tag name made from a field's title (lower-case ASCII letters and digits,
// words joined by "_", accents dropped), with "_2", "_3" and so on added
// when a field of the document has it already.
QString newTagName(const QString &title, const QDomDocument &document);

// Fields of the document that share one tag name (the empty one included),
// each group with the titles of its fields in document order and their
// places (1 for the first field), which tell fields of one title apart.
struct SharedTag {
    QString tag;
    QStringList titles;
    QList<int> positions;
};
QList<SharedTag> sharedTags(const QDomDocument &document);
QList<SharedTag> sharedTags(const QList<QDomElement> &widgets);
// One line a group, naming its fields by place and title; empty when there
// are none.
QString sharedTagsText(const QList<SharedTag> &groups);
