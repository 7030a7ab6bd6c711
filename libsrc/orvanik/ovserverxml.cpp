/*
 * Parses server XML into a QDomDocument only after a size cap and a streaming pass that bounds
 * element nesting, so the recursive DOM builder sees neither oversized nor over-deep input.
 */
#include "ovserverxml.h"

#include <QXmlStreamReader>

namespace ovserverxml {

namespace {

template <typename Input>
bool withinLimits(const Input &input)
{
    QXmlStreamReader reader(input);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Depth counts open elements; going one past maxDepth stops the scan at once.
            if (++depth > maxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

} // namespace

bool parse(const QString &text, QDomDocument &doc)
{
    // For text, the cap counts UTF-16 code units, not bytes.
    if (text.size() > maxBytes || !withinLimits(text))
        return false;
    return bool(doc.setContent(text));
}

bool parse(const QByteArray &bytes, QDomDocument &doc)
{
    if (bytes.size() > maxBytes || !withinLimits(bytes))
        return false;
    return bool(doc.setContent(bytes));
}

} // namespace ovserverxml
