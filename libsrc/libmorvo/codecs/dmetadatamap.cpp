/*
 * Stores metadata as text: every number passes through numberText before it reaches the map, so a
 * look-up by number compares printed texts. insertTag keeps an existing value and setTag
 * overwrites it, and the bulk copies and parseIni are built on those two. Searches by value walk
 * the map in key order and return the first key that matches. parseIni splits a text into lines
 * with readTextLine and stores each key under its section's name, giving an overlong section name
 * a short numbered key of its own.
 */
#include "dmetadatamap.h"

#include <cmath>
#include <set>
#include <utility>

DString DMetadataMap::numberText(int value)
{
    return DString::fromFormat("%d", value);
}

DString DMetadataMap::numberText(unsigned value)
{
    return DString::fromFormat("%u", value);
}

namespace {

// Six decimals where they hold the number to the digits its type keeps,
// else those digits: 2.5 microseconds stay 2.5e-06 seconds, not 0.000002,
// and a number read from a decimal text reads back as it was.
DString fixedOrDigits(double value, int digits)
{
    // The fixed text wins when, parsed back and printed to the kept digits, it gives the same text
    // as the value itself: 1.25 prints as "1.25" both ways, so "1.250000" is stored. A non-finite
    // value always gets the %f text.
    const DString fixed = DString::fromFormat("%f", value);
    const DString kept = DString::fromFormat("%.*g", digits, value);
    return !std::isfinite(value) || DString::fromFormat("%.*g", digits, fixed.toDouble(0.0)) == kept ? fixed : kept;
}

} // namespace

DString DMetadataMap::numberText(double value)
{
    return fixedOrDigits(value, 15);
}

DString DMetadataMap::numberText(float value)
{
    // The float is widened to double, and printing to 7 digits hides the widening: 0.1f is stored
    // as "0.100000", not as its double digits.
    return fixedOrDigits(value, 7);
}

bool DMetadataMap::hasKey(const DString &key) const
{
    return m_tags.count(key) != 0;
}

DString DMetadataMap::getTag(const DString &key, const DString &defaultValue) const
{
    auto it = m_tags.find(key);
    return it == m_tags.end() ? defaultValue : it->second;
}

int DMetadataMap::getTagInt(const DString &key, int defaultValue) const
{
    return getTag(key).toInt(defaultValue);
}

double DMetadataMap::getTagDouble(const DString &key, double defaultValue) const
{
    return getTag(key).toDouble(defaultValue);
}

DString DMetadataMap::keyOfValue(const DString &text) const
{
    // Compares whole texts and returns the first hit in key order. An empty key also comes back
    // when nothing matches, so a miss and a value stored under the empty key look alike.
    for (const auto &[key, value] : m_tags)
        if (value == text)
            return key;
    return {};
}

// Numbers match through their printed text: keyOfValue(2) finds "2", but not a value stored as the
// double 2.0, which reads "2.000000".
DString DMetadataMap::keyOfValue(int value) const { return keyOfValue(numberText(value)); }
DString DMetadataMap::keyOfValue(unsigned value) const { return keyOfValue(numberText(value)); }
DString DMetadataMap::keyOfValue(double value) const { return keyOfValue(numberText(value)); }
DString DMetadataMap::keyOfValue(float value) const { return keyOfValue(numberText(value)); }

DString DMetadataMap::keyOfValuePrefix(const DString &text) const
{
    for (const auto &[key, value] : m_tags)
        if (value.matchesPrefix(text))
            return key;
    return {};
}

DString DMetadataMap::keyOfValueSuffix(const DString &text) const
{
    for (const auto &[key, value] : m_tags)
        if (value.endsWith(text))
            return key;
    return {};
}

DString DMetadataMap::join(const DString &separator) const
{
    DString out;
    // Every entry, the last included, is followed by the separator; an empty map gives an empty
    // text.
    for (const auto &[key, value] : m_tags) {
        out += key;
        out += ": ";
        out += value;
        out += separator;
    }
    return out;
}

void DMetadataMap::insertTag(const DString &key, const DString &value)
{
    // emplace leaves an existing key's value as it was.
    m_tags.emplace(key, value);
}

void DMetadataMap::insertTag(const DString &key, DString &&value)
{
    // try_emplace moves from value only when the key is new; when the key exists, the caller's
    // text is left intact.
    m_tags.try_emplace(key, std::move(value));
}

void DMetadataMap::insertTag(const DString &key, int value) { insertTag(key, numberText(value)); }
void DMetadataMap::insertTag(const DString &key, unsigned value) { insertTag(key, numberText(value)); }
void DMetadataMap::insertTag(const DString &key, double value) { insertTag(key, numberText(value)); }
void DMetadataMap::insertTag(const DString &key, float value) { insertTag(key, numberText(value)); }

void DMetadataMap::setTag(const DString &key, const DString &value)
{
    m_tags[key] = value;
}

void DMetadataMap::setTag(const DString &key, int value) { setTag(key, numberText(value)); }
void DMetadataMap::setTag(const DString &key, unsigned value) { setTag(key, numberText(value)); }
void DMetadataMap::setTag(const DString &key, double value) { setTag(key, numberText(value)); }
void DMetadataMap::setTag(const DString &key, float value) { setTag(key, numberText(value)); }

void DMetadataMap::insertTagsFrom(const DMetadataMap &other, const DString &prefix)
{
    // Goes through insertTag, so keys already present here keep their values.
    for (const auto &[key, value] : other.m_tags)
        insertTag(prefix + key, value);
}

void DMetadataMap::setTagsFrom(const DMetadataMap &other, const DString &prefix)
{
    for (const auto &[key, value] : other.m_tags)
        setTag(prefix + key, value);
}

void DMetadataMap::removeTagsWithPrefix(const DString &prefix)
{
    for (auto it = m_tags.begin(); it != m_tags.end();) {
        // erase returns the following iterator, so the walk goes on from it and never steps from
        // the erased one.
        if (it->first.matchesPrefix(prefix))
            it = m_tags.erase(it);
        else
            ++it;
    }
}

DString DMetadataMap::readTextLine(const DString &text, size_t &position)
{
    DString line;
    // Advances position past the newline it stops at, so repeated calls walk the text line by
    // line. Carriage returns are dropped wherever they appear, and the last line needs no newline.
    // The position passed in must not exceed the text's size.
    while (position < text.size()) {
        char c = text[position++];
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    return line;
}

namespace {

// The names of the sections of an INI text up to maxLength bytes long.
std::set<DString> shortSectionNames(const DString &text, size_t maxLength)
{
    std::set<DString> names;
    size_t position = 0;
    while (position < text.size()) {
        const DString line = DMetadataMap::readTextLine(text, position);
        // The length test counts the line less its first and last character, which is what is
        // taken as the name.
        if (line.size() >= 2 && line[0] == '[' && line.size() - 2 <= maxLength)
            names.insert(line.substring(1, line.size() - 1));
    }
    return names;
}

} // namespace

void DMetadataMap::parseIni(const DString &text, const DString &separator, const DString &prefix,
                            const DString &stopSection)
{
    // Longer than any section a format names. Every key of a section holds
    // its name: a crafted one of a megabyte over 10,000 keys took 9.6 GB.
    // Such a name is kept once, as the value of a stand-in ("[section 1]")
    // that its keys hold instead.
    constexpr size_t kLongestSectionName = 256;
    DString section;
    int longSections = 0;
    std::set<DString> shortNames;
    size_t position = 0;
    while (position < text.size()) {
        DString line = readTextLine(text, position);
        if (!line.empty() && line[0] == '[') {
            // A lone "[" gives an empty name. The stop section is compared before any length test,
            // so even a long name can end the parse.
            DString name = line.size() >= 2 ? line.substring(1, line.size() - 1) : DString();
            if (!stopSection.empty() && name == stopSection)
                return;
            if (name.size() > kLongestSectionName) {
                // A stand-in is no name a section of the text has: its keys
                // would merge with that section's.
                if (longSections == 0)
                    shortNames = shortSectionNames(text, kLongestSectionName);
                do
                    section = DString::fromFormat("[section %d]", ++longSections);
                while (shortNames.count(section) > 0);
                setTag(prefix + section, name);
            } else {
                section = std::move(name);
            }
            continue;
        }
        // Lines without the separator are skipped, and so is every non-header line when the
        // separator is empty.
        size_t p = separator.empty() ? DString::npos : line.find(separator);
        if (p == DString::npos)
            continue;
        DString key = line.left(p);
        DString value = line.mid(p + 1);
        // A value wrapped in double quotes loses them; a lone quote becomes an empty value.
        if (!value.empty() && value.front() == '"' && value.back() == '"')
            value = value.size() >= 2 ? value.substring(1, value.size() - 1) : DString();
        // Keys before the first header go under prefix + "/" + key, the section being empty. A
        // later line with the same key replaces the earlier one.
        setTag(prefix + section + "/" + key, value);
    }
}
