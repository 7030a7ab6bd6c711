// Changing the values of a few fields in a sidecar's text and nothing else:
// every other character of the file (its declaration, document type,
// indentation, quotes, comments, the other fields) stays as it stands. A
// save of the drawings alone goes this way, so that it changes the
// annotations of the file as it is on disk and nothing besides.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

class FormSchema;

namespace sidecar {

// The text with each field of values (its index in schema, its value's
// text form) holding that value, in the file's own dialect: in place of
// what its element held, or in an element of its own before the root's end
// where the file has none. Null where that cannot be done in place: a text
// that is not UTF-8 or does not parse, a field element whose value holds
// more than text. The caller then writes the whole document.
QByteArray withValues(const QByteArray &text, const FormSchema &schema, const QList<std::pair<int, QString>> &values);

} // namespace sidecar
