// Server replies are outside input: parse them with a size cap and a nesting
// limit before QDom builds its (recursive) tree.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

namespace ovserverxml {

constexpr qsizetype maxBytes = 16 * 1024 * 1024;
constexpr int maxDepth = 256;

// True when text is well-formed, within the caps, and now in doc.
bool parse(const QString &text, QDomDocument &doc);
bool parse(const QByteArray &bytes, QDomDocument &doc);

} // namespace ovserverxml
