/*
 * Builds the small texts the OME writers emit: the schema's name for a page's sample type,
 * XML-escaped strings, a UTC timestamp, and the z and t sizes a document can state for the pages
 * it actually holds.
 */
#include "ome_text.h"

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
        // Line breaks and tabs go out as character references because a reader turns literal ones
        // in an attribute value into blanks.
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
    // Example: a first page of 5 by 1 with three pages gives 5 times 1, not 3, and z is not 1, so
    // z becomes 3 and t 1; a first page of 1 by 10 with four pages gives t 4.
    if (pages == 0 || uint64_t(*z) * *t == pages)
        return;
    if (*z == 1 && *t > 1) {
        *t = pages;
    } else {
        *z = pages;
        *t = 1;
    }
}
