// What the two sidecar dialects share: the text form of a field's value, the
// way a read text goes into a field, and the writer's layout.
#pragma once

#include "formfield.h"

#include <QString>

class QBuffer;
class QXmlStreamWriter;

namespace sidecar {

// A field's value as the sidecar stores it, and a combo box's item data.
struct FieldText {
    QString text;
    QString dbValue;
};

FieldText fieldText(const FormField &field);

// The shortest decimal text that reads back as the same double, in the C
// locale: 0.1 stays "0.1", and no digit the spin box kept is lost.
QString doubleText(double value);

// Puts a stored text into a field of any kind but the date and time kinds:
// numbers that do not parse become 0, an empty text empties the input, and
// an other kind is left alone. The fresh flag is the caller's.
void applyText(FormField &field, const QString &text);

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

} // namespace sidecar
