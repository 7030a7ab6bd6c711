// A template document as the template editor writes it: the whole document
// it read (declaration, comments, "config", the root's attributes, unknown
// elements and attributes) in a stable text, so that saving a saved template
// again gives the same bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QDomDocument;
class QDomElement;

// UTF-8 with its declaration; elements that hold only elements are indented
// by two blanks a level, elements that hold text are written as they are,
// and attributes go in the order of their names (a DOM keeps no order).
QByteArray templateXml(const QDomDocument &document);

// Writes the text above to path in one piece: the file is replaced only when
// everything was written. On failure *error says why.
bool saveTemplateFile(const QString &path, const QDomDocument &document, QString *error);

// The "widget" elements under the document's root, in document order.
QList<QDomElement> widgetElements(const QDomDocument &document);
