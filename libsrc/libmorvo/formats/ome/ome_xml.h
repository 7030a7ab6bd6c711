// A small, strict XML reader for OME descriptions: one pass over the text
// gives every element with its namespace resolved and the places of its
// attributes and content; values are decoded when asked for. No DOM and no
// DTD: a document that is not well-formed XML, or that passes one of the
// limits below, is refused whole, as a conforming reader refuses it.
//
// An element is OME's when its namespace is one of the OME schemas'
// (http://www.openmicroscopy.org/Schemas/... or .../XMLschemas/...), under
// any prefix bound to it or as the default namespace, or when it has no
// namespace at all (documents written without one). Elements of any other
// namespace (an annotation's own XML) are kept for the structure, but are
// not OME's.
//
// Time and memory are linear in the text's length; a Document keeps the
// text it read and offsets into it, so a reader can hold one for as long
// as its file is open and query it as often as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace omexml {

// Limits on hostile input: nesting deeper than this, or more namespace
// declarations in scope, refuses the document.
constexpr unsigned kMaxDepth = 256;
constexpr unsigned kMaxNamespacesInScope = 64;
// More elements or attributes than this refuse it too, before their
// records outgrow the text many times over.
constexpr size_t kMaxElements = size_t(1) << 22;
constexpr size_t kMaxAttributes = size_t(1) << 24;

struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
};

struct Attribute {
    Span name; // as written, with any prefix
    Span value; // between the quotes, undecoded
};

struct Element {
    Span name;             // local name
    uint32_t parent = UINT32_MAX;
    uint32_t end = 0;      // index past its last descendant
    uint32_t firstAttribute = 0;
    uint32_t attributes = 0;
    Span content;          // between the start and the end tag
    bool ome = false;
    bool hasChildren = false;
};

class Document
{
public:
    // Reads `text`, which the document keeps; false, with error() saying
    // why and no elements, when it is not a well-formed document or passes
    // a limit. With `controlCharacters`, a C0 control character in a value
    // or in character data is taken as it stands: the one fault whose
    // reading leaves no doubt.
    bool parse(std::string text, bool controlCharacters = false);
    const std::string &error() const { return m_error; }
    // The fault without its place, and its place as a line and a column
    // (from 1, in characters) of the text.
    const std::string &fault() const { return m_fault; }
    size_t faultLine() const { return m_faultLine; }
    size_t faultColumn() const { return m_faultColumn; }
    // The text read last.
    const std::string &source() const { return m_text; }

    size_t size() const { return m_elements.size(); }
    const Element &operator[](size_t index) const { return m_elements[index]; }
    std::string_view name(const Element &element) const;
    bool is(size_t index, std::string_view omeName) const;
    // The first OME element of that name at or after `from` and before
    // `to`; npos when there is none.
    size_t find(std::string_view omeName, size_t from = 0, size_t to = npos) const;
    // The first OME descendant of `parent` of that name; npos when none.
    size_t findIn(size_t parent, std::string_view omeName) const;
    // The value of the unprefixed attribute `name`, decoded; empty when
    // the element has none.
    std::string attribute(size_t index, std::string_view name) const;
    // The character data of an element without child elements, decoded;
    // empty for one with children.
    std::string text(size_t index) const;

    static constexpr size_t npos = size_t(-1);

private:
    bool fail(const char *what, size_t at);

    std::string m_text;
    std::vector<Element> m_elements;
    std::vector<Attribute> m_attributes;
    std::string m_error;
    std::string m_fault;
    size_t m_faultLine = 0, m_faultColumn = 0;
};

// Whether `uri` names one of the OME schemas' namespaces.
bool isOmeNamespace(std::string_view uri);

// Text between quotes or tags with its references decoded (the five named
// entities and character references); in an attribute value, as XML
// normalises it, each literal line break or tab becomes a blank. The text
// must have passed Document::parse, which refuses unknown references.
std::string decode(std::string_view text, bool attributeValue);

} // namespace omexml
