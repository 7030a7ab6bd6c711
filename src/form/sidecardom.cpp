// The DOM of a sidecar. A graphics field's annotations are one CDATA section
// of up to the sidecar's limit: Qt's XML reader gathers such a section a
// character at a time and the DOM copies it again, two copies of twice the
// bytes in fresh memory. A long section is parsed as a one-character stand-in
// and its text put in the node afterwards, decoded once, where the bytes are
// UTF-8 the reader takes as they stand; anything else is parsed whole.
#include "qtorxmldata_p.h"

#include "safeinput.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QDomDocument>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace sidecar {

namespace {

constexpr qsizetype kLongSection = qsizetype(1) << 20;

// The content of one CDATA section: where its bytes begin and how many, and
// its place among all the document's sections.
struct Section {
    qsizetype begin = 0;
    qsizetype size = 0;
    qsizetype index = 0;
};

// Whether the bytes are UTF-8 by their look: no other byte-order mark, no
// declaration naming another encoding, and markup in single bytes.
bool isUtf8Document(const QByteArray &xml)
{
    QByteArrayView rest(xml);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    return !rest.isEmpty() &&
           (rest.front() == '<' || rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
            rest.front() == '\r') &&
           !rest.first(std::min<qsizetype>(rest.size(), 4)).contains('\0') && !safeinput::declaresOtherEncoding(xml);
}

// The CDATA sections; none when a document type has an internal subset
// (its entities may hold some).
std::optional<std::vector<Section>> cdataSections(const QByteArray &xml)
{
    std::vector<Section> sections;
    const bool scanned = safeinput::scanXmlMarkup(xml, [&sections](safeinput::XmlMarkup kind, qsizetype begin,
                                                                   qsizetype end) {
        if (kind == safeinput::XmlMarkup::CData)
            sections.push_back({begin, end - begin, qsizetype(sections.size())});
        return true;
    });
    if (!scanned)
        return std::nullopt;
    return sections;
}

// Valid UTF-8 of characters XML carries: the reader refuses the rest, and
// is left to say so.
bool isXmlText(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return bytes.isValidUtf8() && bytes.indexOf("\xEF\xBF\xBE") < 0 && bytes.indexOf("\xEF\xBF\xBF") < 0;
}

// The text of the content as the reader gives it: line ends as "\n".
QString sectionText(QByteArrayView bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (bytes.contains('\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

void collectSections(const QDomNode &node, std::vector<QDomCDATASection> &out)
{
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isCDATASection())
            out.push_back(child.toCDATASection());
        else
            collectSections(child, out);
    }
}

// Whether a section holds only blanks (XML's white space).
bool isBlank(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The document with its long sections stood in for; false where that does
// not apply or does not give the document the whole text gives. Without
// fillIn a long section keeps its stand-in, or nothing for blanks.
bool parseWithStandIns(const QByteArray &xml, QDomDocument &document, bool fillIn)
{
    if (xml.size() < kLongSection || !isUtf8Document(xml))
        return false;
    const std::optional<std::vector<Section>> sections = cdataSections(xml);
    if (!sections)
        return false;
    std::vector<Section> long_;
    std::copy_if(sections->begin(), sections->end(), std::back_inserter(long_),
                 [](const Section &s) { return s.size >= kLongSection; });
    if (long_.empty())
        return false;
    QByteArray standIn;
    qsizetype from = 0;
    for (const Section &s : long_) {
        if (!isXmlText(QByteArrayView(xml).sliced(s.begin, s.size)))
            return false;
        standIn += QByteArrayView(xml).sliced(from, s.begin - from);
        standIn += 'x';
        from = s.begin + s.size;
    }
    standIn += QByteArrayView(xml).sliced(from);

    QBuffer device;
    device.setData(standIn);
    device.open(QIODevice::ReadOnly);
    if (!document.setContent(&device, false))
        return false;
    std::vector<QDomCDATASection> nodes;
    collectSections(document, nodes);
    if (nodes.size() != sections->size())
        return false;
    for (const Section &s : long_) {
        QDomCDATASection &node = nodes[size_t(s.index)];
        if (node.data() != QLatin1String("x"))
            return false;
        const QByteArrayView bytes = QByteArrayView(xml).sliced(s.begin, s.size);
        if (fillIn)
            node.setData(sectionText(bytes));
        else if (isBlank(bytes))
            node.setData(QString());
    }
    return true;
}

bool parseWhole(const QByteArray &xml, QDomDocument &document, QString *message, int *line, int *column)
{
    document = QDomDocument();
    // Through a device, a block at a time: given the bytes whole, the XML
    // reader decodes all of them at once, twice the file in fresh memory.
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    return bool(document.setContent(&device, false, message, line, column));
}

} // namespace

bool parseDocument(const QByteArray &xml, QDomDocument &document, QString *message, int *line, int *column)
{
    return parseWithStandIns(xml, document, true) || parseWhole(xml, document, message, line, column);
}

bool parseOutline(const QByteArray &xml, QDomDocument &document, QString *message, int *line, int *column)
{
    return parseWithStandIns(xml, document, false) || parseWhole(xml, document, message, line, column);
}

} // namespace sidecar
