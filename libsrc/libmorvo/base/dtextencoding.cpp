/*
 * Converts between the library's byte texts and UTF-16. decodeUtf8 reads one strict UTF-8
 * sequence, and isValidUtf8 runs it over a whole text. libraryTextToUtf16 uses that verdict to
 * choose between decoding UTF-8 and widening each byte as Latin-1. The way back goes through
 * appendUtf8, which utf16ToUtf8 feeds after joining surrogate pairs; utf16LeToUtf8 first builds
 * UTF-16 units from little-endian byte pairs.
 */
#include "dtextencoding.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isSurrogate(uint32_t c)
{
    return c >= 0xD800 && c < 0xE000;
}

// The code point of the UTF-8 sequence at `at`, moving `at` past it; false
// (and `at` unchanged) when the bytes there are no valid sequence.
bool decodeUtf8(std::string_view text, size_t &at, uint32_t &codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        ++at;
        return true;
    }
    size_t length = 0;
    uint32_t c = 0, lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, lowest = 0x10000;
    } else {
        return false;
    }
    // Checked before any continuation byte is read, so a sequence cut short at the end never reads
    // past the view; `at` is below the size here, so the subtraction cannot wrap.
    if (text.size() - at < length)
        return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    // The per-length minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so
    // it fails.
    if (c < lowest || c > 0x10FFFF || isSurrogate(c))
        return false;
    codePoint = c;
    at += length;
    return true;
}

void appendUtf16(std::u16string &out, uint32_t c)
{
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        // For example, U+1F600 less 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D here and
        // 0xDC00 + 0x200 = 0xDE00 next.
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    uint32_t c = 0;
    for (size_t at = 0; at < text.size();)
        if (!decodeUtf8(text, at, c))
            return false;
    return true;
}

std::u16string libraryTextToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The choice is all or nothing: one bad sequence anywhere makes the whole text Latin-1, and
    // each byte becomes the code unit of the same value, so 0xB5 becomes U+00B5.
    if (!isValidUtf8(text)) {
        for (const char c : text)
            out += char16_t(static_cast<uint8_t>(c));
        return out;
    }
    uint32_t c = 0;
    for (size_t at = 0; at < text.size();) {
        // The result is ignored because the text passed isValidUtf8, so every call succeeds and
        // advances `at`.
        decodeUtf8(text, at, c);
        appendUtf16(out, c);
    }
    return out;
}

void appendUtf8(std::string &out, uint32_t c)
{
    if (isSurrogate(c) || c > 0x10FFFF)
        c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Only a high surrogate followed by a low one forms a pair; a lone one of either kind goes
        // to appendUtf8 as it is and becomes U+FFFD there.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string utf16LeToUtf8(const uint8_t *bytes, size_t length)
{
    std::u16string units;
    units.reserve(length / 2);
    // A leading FF FE byte-order mark is skipped; the loop's i + 1 < length test leaves out an odd
    // last byte.
    const size_t first = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
    for (size_t i = first; i + 1 < length; i += 2)
        units += char16_t(bytes[i] | bytes[i + 1] << 8);
    return utf16ToUtf8(units);
}
