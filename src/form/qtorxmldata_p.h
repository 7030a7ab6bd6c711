// What the two sidecar dialects share: the writer's layout and what XML can
// carry. The text form of a field's value is its kind's (formkind.h).
#pragma once

#include "formvalues.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QBuffer;
class QDomDocument;
class QDomElement;
class QDomNode;
class QXmlStreamWriter;
struct TemplateIdentity;

namespace sidecar {

// Drops what XML 1.0 cannot carry at all (control characters, unpaired
// surrogates, U+FFFE and U+FFFF): written, they would leave a file no
// reader accepts, and every other value of the form with it.
QString xmlSafe(const QString &text);

// The DOM of a sidecar's bytes, names with their prefixes (no namespace
// processing); on failure the reader's message and where it stopped.
bool parseDocument(const QByteArray &xml, QDomDocument &document, QString *message = nullptr, int *line = nullptr,
                   int *column = nullptr);
// The same document, or the same refusal, with each long CDATA section
// holding one letter, or nothing where it held only blanks: what a sidecar
// holds besides its large texts, for the rules about its layout, without
// a copy of those texts.
bool parseOutline(const QByteArray &xml, QDomDocument &document, QString *message = nullptr, int *line = nullptr,
                  int *column = nullptr);

// Starts a document on the buffer: declaration, document type line, then
// elements indented by 4.
void startDocument(QXmlStreamWriter &writer, QBuffer &buffer, const QString &docType);
// A text as CDATA; a "]]>" inside is split across two sections. A text
// with a CR is written as character data, each CR a reference (a reader
// takes a CR written as it is for a line feed).
void writeCData(QXmlStreamWriter &writer, const QString &text);
// A text as character data, a CR written as a reference.
void writeCharacters(QXmlStreamWriter &writer, const QString &text);
void writeAttribute(QXmlStreamWriter &writer, const QString &name, const QString &value);

// A node as it was read: an element with its attributes (by name) and
// everything in it, a comment, a processing instruction, text or CDATA.
void writeNode(QXmlStreamWriter &writer, const QDomNode &node);

// What the writer writes itself in an element it writes back: the first
// child element as read that matches (none matches in an element of the
// other dialect), written in that child's place; where the element holds
// none, the part goes after the part before it.
struct OwnPart {
    std::function<bool(const QDomElement &)> matches;
    // read is the child matched, or null.
    std::function<void(const QDomElement &read)> write;
};

// An element written back as it was read, with what the writer owns put in:
// the own attributes first, in their order, then the read ones that are
// neither own nor among replaced, by name; then the read children in their
// order, each part in place of the child it matches and the children named
// in dropped (the other dialect's) left out. A null read writes the own
// attributes and the parts alone.
void writeAsRead(QXmlStreamWriter &writer, const QString &name, const QDomElement &read,
                 const QList<std::pair<QString, QString>> &own, const QStringList &replaced,
                 const QList<OwnPart> &parts, const QStringList &dropped = {});
// An element of one text (a name, a value): the read element's attributes,
// the text (as CDATA with cdata), then the comments and processing
// instructions the read one held.
void writeTextAsRead(QXmlStreamWriter &writer, const QString &name, const QDomElement &read, const QString &text,
                     bool cdata);

// A sidecar's document as the values were read from it, for writing back:
// what stands outside the root, the root's attributes, the element that
// names the template, and the nodes (comments, processing instructions,
// text) that stood before each element, which go with it.
class SourceLayout {
public:
    explicit SourceLayout(const FormValues &values);
    QDomElement identity() const { return m_identity; }
    // What stood before the document element, and after it.
    void writeProlog(QXmlStreamWriter &writer) const;
    void writeEpilog(QXmlStreamWriter &writer) const;
    void writeRootAttributes(QXmlStreamWriter &writer) const;
    // The nodes between an element of the root and the element before it.
    void writeBefore(QXmlStreamWriter &writer, const QDomElement &element) const;
    // The elements no field reads, in their order, each after what stood
    // before it, then what stood after the last element.
    void writeRest(QXmlStreamWriter &writer) const;

private:
    bool isOwn(const QDomElement &element) const;

    QDomElement m_root;
    QDomElement m_identity;
    QList<QDomElement> m_fieldElements;
};

// A field the values leave as the sidecar held it (FormValues::isLeftAsRead):
// its element as read, after what stood before it, or nothing where there
// was none. Only for a value not read from that element (no text of it was
// kept there: the values took it).
void writeAsItWas(QXmlStreamWriter &writer, const SourceLayout &source, const QDomElement &read);

// The children a field's element holds in its dialect ("item": name, value,
// dbvalue; "tag": value, dbvalue), which the other dialect writes its own way.
QStringList dialectChildren(const QDomElement &fieldElement);

// The template a sidecar's root element names, in either dialect (empty
// texts when it names none); holder, when given, gets the element that
// names it.
TemplateIdentity identityOf(const QDomElement &root, QDomElement *holder = nullptr);

// The names of the template's identity in the tag dialect, in the order
// they are written.
inline constexpr const char *kIdentityNames[] = {"version", "type", "description", "filename"};
// Matches the tag dialect's identity tag of that name inside holder (an
// identity of the item dialect holds none).
std::function<bool(const QDomElement &)> identityTagOf(const QDomElement &holder, const char *name);
// The attributes that name the template on the element that holds it, in
// its dialect.
QStringList identityAttributes(const QDomElement &holder);
// The attributes of a field's element that are the writer's own in its
// dialect ("item": type; "tag": type, name, value).
QStringList ownAttributesOf(const QDomElement &fieldElement);

// An element of a sidecar's root that a field of the form reads.
struct FieldElement {
    QDomElement element;
    int index;
};
// In document order ("item" elements by their first "name", "tag" elements
// by their "name" attribute).
QList<FieldElement> fieldElements(const QDomElement &root, const FormSchema &schema);
// Why the values would not take all that a sidecar holds for the form's
// fields (a field twice, two values or names for one, elements inside a
// value, text where a date element goes), so that a save would lose some of
// it; empty when they take it all.
QString unusedPartReason(const QDomElement &root, const FormSchema &schema);
// A value into the field at index, by the dialect.
void readItemValue(const QDomElement &item, int index, FormValues &values);
void readTagValue(const QDomElement &tag, int index, FormValues &values);
// Takes the value's text out of a field's element, once the values hold it.
void forgetValueText(QDomElement fieldElement, const FieldSpec &field);

// Whether reading leaves the field at index as it is.
inline bool keeps(const QList<bool> &keep, int index)
{
    return index < keep.size() && keep.at(index);
}

} // namespace sidecar
