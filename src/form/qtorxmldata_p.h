// What the two sidecar dialects share: the writer's layout and what XML can
// carry. The text form of a field's value is its kind's (formkind.h).
#pragma once

#include "formvalues.h"

#include <QString>

class QBuffer;
class QDomElement;
class QXmlStreamWriter;
struct TemplateIdentity;

namespace sidecar {

// Drops what XML 1.0 cannot carry at all (control characters, unpaired
// surrogates, U+FFFE and U+FFFF): written, they would leave a file no
// reader accepts, and every other value of the form with it.
QString xmlSafe(const QString &text);

// Starts a document on the buffer: declaration, document type line, then
// elements indented by 4.
void startDocument(QXmlStreamWriter &writer, QBuffer &buffer, const QString &docType);
// A text as CDATA; a "]]>" inside is split across two sections.
void writeCData(QXmlStreamWriter &writer, const QString &text);
void writeAttribute(QXmlStreamWriter &writer, const QString &name, const QString &value);

// An element and everything in it, as it was read.
void writeElement(QXmlStreamWriter &writer, const QDomElement &element);
// What the values kept of the file they were read from, as it was.
void writeKept(QXmlStreamWriter &writer, const FormValues &values);

// The template a sidecar's root element names, in either dialect (empty
// texts when it names none); holder, when given, gets the element that
// names it.
TemplateIdentity identityOf(const QDomElement &root, QDomElement *holder = nullptr);

// Whether reading leaves the field at index as it is.
inline bool keeps(const QList<bool> &keep, int index)
{
    return index < keep.size() && keep.at(index);
}

} // namespace sidecar
