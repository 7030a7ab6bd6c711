/*
 * Parses an XML text in one pass into flat records: elements in document order, each with spans
 * into the kept text for its local name, attributes and content, its parent and the index past its
 * last descendant, so a subtree is one contiguous range of indices. Namespace declarations live on
 * a stack scoped to the open elements, and each start tag's prefix is resolved against it to mark
 * OME elements. Queries then walk those ranges and decode references only when a value or text is
 * asked for. A failure clears the records and keeps the message with its line and column.
 */
#include "ome_xml.h"

#include "dtextencoding.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace omexml {

namespace {

using sv = std::string_view;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ASCII as XML names it; every byte of a UTF-8 sequence is taken as a name
// character, which the OME schema's names never need.
bool isNameStart(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Control characters other than tab and line breaks are not XML 1.0.
bool isForbidden(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

bool isXmlChar(uint32_t c)
{
    // The Char production of XML 1.0: zero, other control characters, surrogates, U+FFFE, U+FFFF
    // and anything past U+10FFFF are out, so a reference to one is refused.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The reference that starts at text[at] ('&'): its length up to and with
// the ';' and the character it stands for; 0 when it is none XML knows.
size_t reference(sv text, size_t at, uint32_t *code)
{
    static const struct {
        sv name;
        char c;
    } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    // Example: "&#x41;" at 0 reads hexadecimal digits from 3, value 0x41, finds ';' at 5, and
    // gives length 6 and code 'A'.
    size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex)
            ++i;
        const size_t digits = i;
        uint32_t value = 0;
        // At most eight digits are read, which keeps a hexadecimal value inside 32 bits; a ninth
        // digit leaves i on a digit rather than ';', so the reference is refused.
        for (; i < text.size() && i - digits < 8; ++i) {
            const char c = text[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0)
                break;
            value = value * (hex ? 16 : 10) + uint32_t(d);
        }
        if (i == digits || i >= text.size() || text[i] != ';' || !isXmlChar(value))
            return 0;
        *code = value;
        return i + 1 - at;
    }
    // The returned length counts the '&' as well, since each entry's name already holds the ';'.
    for (const auto &e : kEntities)
        if (text.compare(i, e.name.size(), e.name) == 0) {
            *code = uint32_t(e.c);
            return e.name.size() + 1;
        }
    return 0;
}

Span span(size_t at, size_t size)
{
    // Offsets fit in 32 bits because parse refuses any text of UINT32_MAX bytes or more.
    return {uint32_t(at), uint32_t(size)};
}

sv viewOf(sv text, Span s)
{
    return text.substr(s.at, s.size);
}

const sv kXmlns = "xmlns";

size_t occurrences(sv text, char c)
{
    size_t count = 0;
    for (size_t at = text.find(c); at != sv::npos; at = text.find(c, at + 1))
        ++count;
    return count;
}

} // namespace

bool isOmeNamespace(sv uri)
{
    for (const sv scheme : {sv("http://"), sv("https://")})
        if (uri.substr(0, scheme.size()) == scheme) {
            uri.remove_prefix(scheme.size());
            if (uri.substr(0, 4) == "www.")
                uri.remove_prefix(4);
            for (const sv path : {sv("openmicroscopy.org/Schemas/"), sv("openmicroscopy.org/XMLschemas/")})
                if (uri.size() > path.size() && uri.substr(0, path.size()) == path)
                    return true;
            return false;
        }
    return false;
}

std::string decode(sv text, bool attributeValue)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t code = 0;
        size_t length = 0;
        // A '&' that starts no known reference is copied as it stands.
        if (c == '&' && (length = reference(text, i, &code)) > 0) {
            appendUtf8(out, code);
            // Skip the rest of the reference; the loop's increment steps past its last character.
            i += length - 1;
        } else if (c == '\r') {
            // A line break of two characters is one.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            // Example: an attribute value "a\r\nb" becomes "a b", while element content gives
            // "a\nb".
            out += attributeValue ? ' ' : '\n';
        } else if (attributeValue && (c == '\n' || c == '\t')) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool Document::fail(const char *what, size_t at)
{
    char where[48];
    std::snprintf(where, sizeof where, " at byte %zu", at);
    m_error = std::string(what) + where;
    m_fault = what;
    m_faultLine = 1;
    m_faultColumn = 1;
    for (size_t i = 0; i < std::min(at, m_text.size()); ++i) {
        if (m_text[i] == '\n') {
            ++m_faultLine;
            m_faultColumn = 1;
        } else if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) {
            ++m_faultColumn;
        }
    }
    // A failed parse leaves no records, so no query can read half a document.
    m_elements.clear();
    m_attributes.clear();
    return false;
}

bool Document::parse(std::string source, bool controlCharacters)
{
    m_text = std::move(source);
    const sv text = m_text;
    m_elements.clear();
    m_attributes.clear();
    m_error.clear();
    m_fault.clear();
    m_faultLine = m_faultColumn = 0;
    if (text.size() >= UINT32_MAX)
        return fail("the text is too long", 0);
    // Room for every element and attribute the text can hold, taken at
    // once: records grown by doubling would touch about twice their size
    // in fresh memory. An element starts with a '<' and takes at least four
    // characters ("<a/>"), an attribute has its '=' and takes at least five
    // (" a=''"); room that is not used is never touched.
    m_elements.reserve(std::min({occurrences(text, '<'), text.size() / 4, kMaxElements}));
    m_attributes.reserve(std::min({occurrences(text, '='), text.size() / 5, kMaxAttributes}));

    struct Open {
        uint32_t index;
        Span qualifiedName;
    };
    struct Namespace {
        Span prefix; // empty for the default namespace
        Span uri;
        size_t depth;
    };
    std::vector<Open> open;
    std::vector<Namespace> namespaces;
    bool rootClosed = false;
    bool rootInNoNamespace = false;
    const size_t n = text.size();
    // A UTF-8 byte order mark is skipped before the prolog.
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;

    // Character data up to the next '<': references must be known ones.
    auto characterData = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            uint32_t code = 0;
            // Only the control-character check can be waived; a reference XML does not know always
            // refuses the document, which lets decode rely on the text later.
            if (isForbidden(static_cast<unsigned char>(text[i])) && !controlCharacters)
                return fail("a control character", i);
            if (text[i] == '&' && reference(text, i, &code) == 0)
                return fail("an unknown entity or a bad character reference", i);
        }
        return true;
    };
    auto name = [&](size_t at) {
        size_t end = at;
        if (end < n && isNameStart(static_cast<unsigned char>(text[end])))
            while (end < n && isNameChar(static_cast<unsigned char>(text[end])))
                ++end;
        return end - at;
    };
    auto skipSpace = [&](size_t at) {
        while (at < n && isSpace(text[at]))
            ++at;
        return at;
    };
    // The URI bound to a prefix ("" for the default namespace); false when
    // it is bound to none.
    auto resolve = [&](sv prefix, sv *uri) {
        // Searched from the innermost declaration out, so a redeclared prefix shadows the outer
        // one; an unbound empty prefix means no namespace, while any other unbound prefix returns
        // false.
        for (size_t k = namespaces.size(); k-- > 0;)
            if (viewOf(text, namespaces[k].prefix) == prefix) {
                *uri = viewOf(text, namespaces[k].uri);
                return true;
            }
        *uri = sv();
        return prefix.empty();
    };

    while (pos < n) {
        if (text[pos] != '<') {
            const size_t end = std::min(text.find('<', pos), n);
            // Only white space may stand before or after the root element.
            if (open.empty()) {
                for (size_t i = pos; i < end; ++i)
                    if (!isSpace(text[i]))
                        return fail("text outside the root element", i);
            } else if (!characterData(pos, end)) {
                return false;
            }
            pos = end;
            continue;
        }
        const sv rest = text.substr(pos);
        if (rest.substr(0, 2) == "<?") {
            const size_t end = text.find("?>", pos + 2);
            if (end == sv::npos)
                return fail("an unterminated processing instruction", pos);
            pos = end + 2;
            continue;
        }
        if (rest.substr(0, 4) == "<!--") {
            const size_t end = text.find("-->", pos + 4);
            if (end == sv::npos)
                return fail("an unterminated comment", pos);
            pos = end + 3;
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            const size_t end = text.find("]]>", pos + 9);
            // A CDATA section is only skipped here; text() copies it as it stands.
            if (open.empty() || end == sv::npos)
                return fail("a CDATA section outside an element or unterminated", pos);
            pos = end + 3;
            continue;
        }
        if (rest.substr(0, 9) == "<!DOCTYPE") {
            // Its internal subset, if any, ends at the first "]" then ">":
            // no entity it declares is expanded, and a reference to one
            // refuses the document.
            if (!m_elements.empty())
                return fail("a document type inside the document", pos);
            // The scan stops at '>' or at a '[' that opens an internal subset, whose contents are
            // skipped unread up to the first ']'.
            size_t end = pos + 9;
            while (end < n && text[end] != '>' && text[end] != '[')
                ++end;
            if (end < n && text[end] == '[') {
                end = text.find(']', end);
                end = end == sv::npos ? n : skipSpace(end + 1);
            }
            if (end >= n || text[end] != '>')
                return fail("an unterminated document type", pos);
            pos = end + 1;
            continue;
        }
        if (rest.substr(0, 2) == "</") {
            const size_t length = name(pos + 2);
            const size_t close = skipSpace(pos + 2 + length);
            // An end tag must repeat the innermost open element's qualified name exactly, prefix
            // included; white space may come before its '>'.
            if (open.empty() || close >= n || text[close] != '>' ||
                viewOf(text, open.back().qualifiedName) != text.substr(pos + 2, length))
                return fail("an end tag that closes no open element", pos);
            Element &e = m_elements[open.back().index];
            // Every element pushed since this one's start tag is its descendant, so the current
            // count is the index past its last descendant.
            e.end = uint32_t(m_elements.size());
            e.content.size = uint32_t(pos - e.content.at);
            // Declarations made on the element being closed were pushed with a depth equal to
            // open.size() now, so they leave scope with it.
            while (!namespaces.empty() && namespaces.back().depth >= open.size())
                namespaces.pop_back();
            open.pop_back();
            // Closing the outermost element ends the root; any later start tag is refused as a
            // second root.
            rootClosed = open.empty();
            pos = close + 1;
            continue;
        }

        // A start tag.
        if (rootClosed)
            return fail("a second root element", pos);
        if (open.size() >= kMaxDepth)
            return fail("elements nested too deeply", pos);
        if (m_elements.size() >= kMaxElements)
            return fail("too many elements", pos);
        const size_t qualifiedLength = name(pos + 1);
        if (qualifiedLength == 0)
            return fail("a '<' that starts no markup", pos);
        const Span qualified = span(pos + 1, qualifiedLength);
        Element e;
        e.firstAttribute = uint32_t(m_attributes.size());
        const size_t depth = open.size() + 1;
        size_t at = pos + 1 + qualifiedLength;
        bool empty = false;
        for (;;) {
            const size_t afterSpace = skipSpace(at);
            if (afterSpace >= n)
                return fail("an unterminated start tag", pos);
            if (text[afterSpace] == '>') {
                at = afterSpace + 1;
                break;
            }
            if (text.substr(afterSpace, 2) == "/>") {
                at = afterSpace + 2;
                empty = true;
                break;
            }
            // Attributes are parted by white space.
            const size_t nameLength = afterSpace > at ? name(afterSpace) : 0;
            if (nameLength == 0)
                return fail("a malformed attribute", afterSpace);
            const size_t equals = skipSpace(afterSpace + nameLength);
            // quoteAt becomes n when there is no '=', which the next check turns into an error.
            const size_t quoteAt = equals < n && text[equals] == '=' ? skipSpace(equals + 1) : n;
            if (quoteAt >= n || (text[quoteAt] != '"' && text[quoteAt] != '\''))
                return fail("an attribute without a quoted value", afterSpace);
            // The value ends at the next quote of the same kind, so the other kind may appear
            // inside it.
            const size_t close = text.find(text[quoteAt], quoteAt + 1);
            if (close == sv::npos)
                return fail("an unterminated attribute value", quoteAt);
            for (size_t i = quoteAt + 1; i < close; ++i)
                if (text[i] == '<')
                    return fail("a '<' in an attribute value", i);
            if (!characterData(quoteAt + 1, close))
                return false;
            if (m_attributes.size() >= kMaxAttributes)
                return fail("too many attributes", afterSpace);
            const Attribute a{span(afterSpace, nameLength), span(quoteAt + 1, close - quoteAt - 1)};
            m_attributes.push_back(a);
            const sv attributeName = viewOf(text, a.name);
            if (attributeName == kXmlns || attributeName.substr(0, 6) == "xmlns:") {
                // The default declaration gets an empty prefix span and "xmlns:p" the span of "p".
                // Declarations are pushed before the element's own prefix is resolved, so a start
                // tag may bind the prefix it uses.
                const Span prefix = attributeName == kXmlns ? span(a.name.at, 0) : span(a.name.at + 6, nameLength - 6);
                if (prefix.size > 0 && a.value.size == 0)
                    return fail("a prefix bound to no namespace", afterSpace);
                if (namespaces.size() >= kMaxNamespacesInScope)
                    return fail("too many namespace declarations", afterSpace);
                namespaces.push_back({prefix, a.value, depth});
            }
            at = close + 1;
        }
        e.attributes = uint32_t(m_attributes.size() - e.firstAttribute);

        const sv qualifiedName = viewOf(text, qualified);
        const size_t colon = qualifiedName.find(':');
        sv prefix, uri;
        if (colon != sv::npos) {
            prefix = qualifiedName.substr(0, colon);
            e.name = span(qualified.at + colon + 1, qualified.size - colon - 1);
            // Names such as ":a", "p:" or "p:a:b" are refused.
            if (prefix.empty() || e.name.size == 0 || viewOf(text, e.name).find(':') != sv::npos)
                return fail("a malformed element name", pos);
        } else {
            e.name = qualified;
        }
        // The xml prefix is bound by XML itself and needs no declaration.
        if (!resolve(prefix, &uri) && prefix != "xml")
            return fail("an element prefix bound to no namespace", pos);
        // The first element decides whether unqualified elements count as OME's: only when the
        // root has neither prefix nor namespace. Example: a root whose default namespace is some
        // other URI leaves its unprefixed descendants non-OME unless they declare an OME
        // namespace.
        if (m_elements.empty())
            rootInNoNamespace = uri.empty() && prefix.empty();
        e.ome = isOmeNamespace(uri) || (uri.empty() && prefix.empty() && rootInNoNamespace);
        e.parent = open.empty() ? UINT32_MAX : open.back().index;
        if (!open.empty())
            m_elements[open.back().index].hasChildren = true;
        // Content starts after the start tag; its size is set when the end tag is found and stays
        // 0 for an empty-element tag.
        e.content = span(at, 0);
        const uint32_t index = uint32_t(m_elements.size());
        m_elements.push_back(e);
        if (empty) {
            m_elements.back().end = index + 1;
            // An empty-element tag closes at once, so its namespace declarations leave scope here
            // and its end is the next index.
            while (!namespaces.empty() && namespaces.back().depth >= depth)
                namespaces.pop_back();
            rootClosed = open.empty();
        } else {
            open.push_back({index, qualified});
        }
        pos = at;
    }
    // Text that ends inside an element, or holds no element at all, is not a document.
    if (!open.empty())
        return fail("an element left open", n);
    if (m_elements.empty())
        return fail("no root element", n);
    return true;
}

std::string_view Document::name(const Element &element) const
{
    return viewOf(m_text, element.name);
}

bool Document::is(size_t index, sv omeName) const
{
    return index < m_elements.size() && m_elements[index].ome && name(m_elements[index]) == omeName;
}

size_t Document::find(sv omeName, size_t from, size_t to) const
{
    for (size_t i = from; i < std::min(to, m_elements.size()); ++i)
        if (is(i, omeName))
            return i;
    return npos;
}

size_t Document::findIn(size_t parent, sv omeName) const
{
    // Elements are stored in document order, so the parent's descendants are exactly the indices
    // after it and before its end.
    return parent < m_elements.size() ? find(omeName, parent + 1, m_elements[parent].end) : npos;
}

std::string Document::attribute(size_t index, sv attributeName) const
{
    if (index >= m_elements.size())
        return {};
    const Element &e = m_elements[index];
    for (uint32_t k = 0; k < e.attributes; ++k) {
        const Attribute &a = m_attributes[e.firstAttribute + k];
        // Names are compared as written, so a prefixed attribute matches only when its prefix is
        // asked for too.
        if (viewOf(m_text, a.name) == attributeName)
            return decode(viewOf(m_text, a.value), true);
    }
    return {};
}

std::string Document::text(size_t index) const
{
    if (index >= m_elements.size() || m_elements[index].hasChildren)
        return {};
    // Character data and CDATA sections, which keep their text as it
    // stands; comments and processing instructions hold none.
    const sv content = viewOf(m_text, m_elements[index].content);
    std::string out;
    // Without child elements the content can hold only character data, CDATA, comments and
    // processing instructions.
    for (size_t i = 0; i < content.size();) {
        const size_t markup = std::min(content.find('<', i), content.size());
        out += decode(content.substr(i, markup - i), false);
        if (markup == content.size())
            break;
        if (content.substr(markup, 9) == "<![CDATA[") {
            const size_t end = content.find("]]>", markup + 9);
            // CDATA text is appended undecoded, as XML leaves it.
            out.append(content.substr(markup + 9, end - markup - 9));
            i = end + 3;
        } else {
            // Comments end at "-->" and processing instructions at "?>"; anything else is skipped
            // to its next '>'.
            const sv close = content.substr(markup, 4) == "<!--" ? "-->" : content.substr(markup, 2) == "<?" ? "?>" : ">";
            const size_t end = content.find(close, markup + 1);
            i = end == sv::npos ? content.size() : end + close.size();
        }
    }
    return out;
}

} // namespace omexml
