/*
 * Implements DString's helpers over std::string's own searches, and its printf family through
 * formatCLocale, which switches only the calling thread to a C locale made once and restores the
 * previous one before returning. Lookups that find nothing give an empty string rather than
 * throwing or returning the whole text; numbers are read through a stream fixed to the classic
 * locale and fall back to the caller's default when no number leads the text.
 */
#include "dstring.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <locale>
#include <sstream>

namespace {

// The C locale as a locale object, made once; uselocale() switches only the
// calling thread, so formatting never disturbs the rest of the program.
locale_t cLocale()
{
    // Made on the first call, once even with several threads, as a function-local static, and kept
    // for the process's life.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

template <typename T>
T parseNumber(const std::string &text, T fallback)
{
    std::istringstream in(text);
    // The classic locale reads "0.2" with a dot whatever the global C++ locale is; leading blanks
    // are skipped and text after the number is ignored, so "12px" gives 12, while "", "px" or an
    // integer past int32_t's range set fail and give fallback.
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    return in.fail() ? fallback : value;
}

} // namespace

std::string formatCLocale(const char *format, va_list args)
{
    if (!format)
        return {};
    // Switched before formatting so %f and %g print a dot; the previous locale is put back on
    // every path below.
    locale_t previous = uselocale(cLocale());
    char buffer[1024];
    va_list copy;
    // Each vsnprintf pass works on its own copy, so args can be read a second time for a long
    // result and stays unread for the caller.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    std::string out;
    if (n < 0) {
        out.clear();
    } else if (static_cast<size_t>(n) < sizeof buffer) {
        out.assign(buffer, static_cast<size_t>(n));
    } else {
        // Too long for the stack buffer: n counts the characters without the terminator, so 1500
        // characters need 1501 bytes for the second pass, then the terminator is cut off.
        out.resize(static_cast<size_t>(n) + 1);
        va_copy(copy, args);
        std::vsnprintf(out.data(), out.size(), format, copy);
        va_end(copy);
        out.resize(static_cast<size_t>(n));
    }
    uselocale(previous);
    return out;
}

DString::DString(const char *text) : std::string(text ? text : "") {}

DString &DString::assign(const DString &other)
{
    std::string::assign(other);
    return *this;
}

bool DString::operator==(const DString &other) const
{
    return static_cast<const std::string &>(*this) == static_cast<const std::string &>(other);
}

bool DString::operator==(const char *text) const
{
    return static_cast<const std::string &>(*this) == (text ? text : "");
}

int DString::comparePrefix(const DString &other) const
{
    // Compares only the shorter length, so 0 when either is a prefix of the other (an empty string
    // gives 0 with anything); strncmp also stops at the first NUL.
    size_type n = std::min(size(), other.size());
    return std::strncmp(c_str(), other.c_str(), n);
}

bool DString::matchesPrefix(const DString &other) const
{
    // Over the shorter length, bytewise (strncmp would stop at an embedded NUL).
    size_type n = std::min(size(), other.size());
    return compare(0, n, other, 0, n) == 0;
}

bool DString::endsWith(const DString &suffix) const
{
    // The size check comes first so size() - suffix.size() cannot wrap.
    return size() >= suffix.size() && compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool DString::contains(const DString &needle) const
{
    return find(needle) != npos;
}

DString DString::left(size_type count) const
{
    return DString(substr(0, count));
}

DString DString::mid(size_type position) const
{
    // substr would throw past the end; this returns empty instead.
    if (position >= size())
        return {};
    return DString(substr(position));
}

DString DString::substring(size_type from, size_type to) const
{
    // Characters [from, to): "abcdef".substring(2, 4) is "cd"; a to past the end is clamped by
    // substr.
    if (from >= size() || to <= from)
        return {};
    return DString(substr(from, to - from));
}

DString DString::leftOf(const DString &needle) const
{
    size_type p = find(needle);
    // No match gives empty, not the whole string.
    return p == npos ? DString() : left(p);
}

DString DString::rightOfLast(const DString &needle) const
{
    size_type p = rfind(needle);
    // After the last match: "a/b/c".rightOfLast("/") is "c".
    return p == npos ? DString() : mid(p + needle.size());
}

DString DString::section(const DString &startMarker, const DString &endMarker, size_type from) const
{
    // Text between the first startMarker at or after from and the next endMarker:
    // "x[ab]y".section("[", "]") is "ab"; either marker missing gives empty.
    size_type s = find(startMarker, from);
    if (s == npos)
        return {};
    s += startMarker.size();
    size_type e = find(endMarker, s);
    if (e == npos)
        return {};
    return substring(s, e);
}

DString DString::replaceAll(const DString &from, const DString &to) const
{
    DString out(*this);
    // An empty pattern would match at the same position forever.
    if (from.empty())
        return out;
    size_type p = 0;
    while ((p = out.find(from, p)) != npos) {
        out.replace(p, from.size(), to);
        // Skipping the inserted text keeps it from being matched again, so replacing "a" by "aa"
        // ends.
        p += to.size();
    }
    return out;
}

DString DString::toLower() const
{
    DString out(*this);
    // Cast to unsigned char because tolower of a negative char is undefined; bytes map by the
    // process's current C locale.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

DString DString::toUpper() const
{
    DString out(*this);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::vector<DString> DString::split(const DString &separator) const
{
    std::vector<DString> pieces;
    if (separator.empty()) {
        pieces.push_back(*this);
        return pieces;
    }
    size_type start = 0;
    // Adjacent and trailing separators give empty pieces: "a,,b," splits into "a", "", "b", "".
    for (;;) {
        size_type p = find(separator, start);
        if (p == npos) {
            pieces.push_back(mid(start));
            return pieces;
        }
        pieces.push_back(substring(start, p));
        start = p + separator.size();
    }
}

DString &DString::trimLeft()
{
    // Only the space character counts; tabs and line breaks stay.
    size_type p = find_first_not_of(' ');
    if (p != npos)
        erase(0, p);
    return *this;
}

DString &DString::trimRight()
{
    size_type p = find_last_not_of(' ');
    if (p != npos)
        erase(p + 1);
    return *this;
}

DString &DString::trim()
{
    return trimLeft().trimRight();
}

DString &DString::insertBeforeLast(const char *needle, const DString &insertion)
{
    if (!needle)
        return *this;
    size_type p = rfind(needle);
    // Inserts before the last match: "a.b.png" with "." and "_x" gives "a.b_x.png".
    if (p != npos)
        insert(p, insertion);
    return *this;
}

int DString::toInt(int defaultValue) const
{
    return parseNumber<int32_t>(*this, defaultValue);
}

double DString::toDouble(double defaultValue) const
{
    return parseNumber<double>(*this, defaultValue);
}

DString &DString::vsprintf(const char *format, va_list args)
{
    // Replaces the whole content; args itself is copied inside, not consumed.
    std::string::operator=(formatCLocale(format, args));
    return *this;
}

DString &DString::sprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsprintf(format, args);
    va_end(args);
    return *this;
}

DString &DString::appendFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    append(formatCLocale(format, args));
    va_end(args);
    return *this;
}

DString DString::fromFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    DString out(formatCLocale(format, args));
    va_end(args);
    return out;
}
