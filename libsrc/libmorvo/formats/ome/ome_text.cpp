#include "ome_text.h"

#include "dtextencoding.h"

#include <cstdlib>
#include <ctime>

const char *omePixelTypeName(const RasterInfo &info)
{
    switch (info.pixelType) {
    case RasterPixelSigned:
        return info.depth == 8 ? "int8" : info.depth == 16 ? "int16" : info.depth == 32 ? "int32" : "Uint8";
    case RasterPixelFloat:
        return info.depth == 32 ? "float" : info.depth == 64 ? "double" : "Uint8";
    default:
        break;
    }
    switch (info.depth) {
    case 1:
        return "bit";
    case 12:
    case 16:
        return "Uint16";
    case 32:
        return "Uint32";
    default:
        return "Uint8";
    }
}

std::string omeXmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
            // Other control characters have no place in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
            break;
        }
    }
    return out;
}

std::string omeXmlUnescape(const std::string &text)
{
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        if (end == std::string::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        const std::string name = text.substr(i + 1, end - i - 1);
        bool known = false;
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            char *stop = nullptr;
            const unsigned long code = std::strtoul(name.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
            known = stop && *stop == '\0' && code > 0 && code <= 0x10FFFF;
            if (known)
                appendUtf8(out, uint32_t(code));
        }
        for (const auto &e : kEntities) {
            if (!known && name == e.entity) {
                out += e.c;
                known = true;
            }
        }
        if (!known) {
            out += text[i];
            continue;
        }
        i = end;
    }
    return out;
}

std::string omeCreationDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

void omeWrittenSizes(unsigned firstZ, unsigned firstT, unsigned pages, unsigned *z, unsigned *t)
{
    *z = firstZ ? firstZ : 1;
    *t = firstT ? firstT : 1;
    if (pages == 0 || uint64_t(*z) * *t == pages)
        return;
    if (*z == 1 && *t > 1) {
        *t = pages;
    } else {
        *z = pages;
        *t = 1;
    }
}
