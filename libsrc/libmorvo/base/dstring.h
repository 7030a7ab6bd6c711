// The image library's byte string: std::string plus the parsing and
// formatting helpers the codecs and the metadata map use. Adds no data, so
// any std::string converts both ways. Works on bytes; no encoding.
//
// Numbers are always printed and parsed in the C locale: a Qt application
// switches the process to the user's locale, and "0,2" must never reach a
// file or be read back as 0.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

class DString : public std::string {
public:
    DString() = default;
    DString(const char *text);
    DString(const char *text, size_type length) : std::string(text ? text : "", text ? length : 0) {}
    DString(const std::string &s) : std::string(s) {}
    DString(std::string &&s) : std::string(std::move(s)) {}

    DString &assign(const DString &other);

    bool operator==(const DString &other) const;
    bool operator==(const char *text) const;

    int comparePrefix(const DString &other) const;
    bool matchesPrefix(const DString &other) const;
    bool endsWith(const DString &suffix) const;
    bool contains(const DString &needle) const;

    DString left(size_type count) const;
    DString mid(size_type position) const;
    DString substring(size_type from, size_type to) const;
    DString leftOf(const DString &needle) const;
    DString rightOfLast(const DString &needle) const;
    DString section(const DString &startMarker, const DString &endMarker, size_type from = 0) const;
    DString replaceAll(const DString &from, const DString &to) const;
    DString toLower() const;
    DString toUpper() const;
    std::vector<DString> split(const DString &separator) const;

    DString &trimLeft();
    DString &trimRight();
    DString &trim();
    DString &insertBeforeLast(const char *needle, const DString &insertion);

    int toInt(int defaultValue) const;
    double toDouble(double defaultValue) const;

    DString &vsprintf(const char *format, va_list args);
    DString &sprintf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    DString &appendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    static DString fromFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

// printf into a std::string in the C locale, growing as needed.
std::string formatCLocale(const char *format, va_list args);
