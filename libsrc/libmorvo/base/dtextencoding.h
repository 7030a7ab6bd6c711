// How the library's texts are encoded. Texts are bytes (DString); those the
// library makes are UTF-8, and those it takes from files are whatever the
// file wrote: UTF-8 from current writers, Latin-1 from older ones (a "µm"
// in a TIFF description). The rule that tells them apart lives here, once:
// a text is UTF-8 when it is valid UTF-8, else Latin-1. Formats that store
// UTF-16 (compound-document names, OIB texts) convert through here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(std::string_view text);

// A library text as UTF-16: UTF-8 where it is valid UTF-8, else Latin-1.
std::u16string libraryTextToUtf16(std::string_view text);

// Appends one code point as UTF-8; surrogates and values past U+10FFFF
// become U+FFFD.
void appendUtf8(std::string &out, uint32_t codePoint);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-16 little-endian bytes as UTF-8; a leading byte-order mark and an
// odd last byte are left out.
std::string utf16LeToUtf8(const uint8_t *bytes, size_t length);
