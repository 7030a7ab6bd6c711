// The library's own tags in the TIFF files it writes. Pixel sizes and
// channel names of the outgoing tag map travel as "key=value" lines of the
// first page's ImageDescription, under a first line that marks the text as
// ours, and come back as tags when such a file is read. Other descriptions
// are left alone both ways.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <cctype>
#include <cstring>

namespace {

const char kMarker[] = "morvo_tags=1";

bool isChannelNameKey(const DString &key)
{
    const char prefix[] = "channel_", suffix[] = "_name";
    const size_t p = sizeof prefix - 1, s = sizeof suffix - 1;
    if (key.size() <= p + s || key.compare(0, p, prefix) != 0 || key.compare(key.size() - s, s, suffix) != 0)
        return false;
    for (size_t i = p; i < key.size() - s; ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i])))
            return false;
    return true;
}

bool carried(const DString &key)
{
    static const char *const kKeys[] = {
        "pixel_resolution_x",      "pixel_resolution_y",      "pixel_resolution_z",      "pixel_resolution_t",
        "pixel_resolution_unit_x", "pixel_resolution_unit_y", "pixel_resolution_unit_z", "pixel_resolution_unit_t"};
    for (const char *k : kKeys)
        if (key == k)
            return true;
    return isChannelNameKey(key);
}

// Whether the first line, read as DMetadataMap::readTextLine reads it, is
// the marker; `position` then follows it. Another description's first line
// (an OME document may be one line of megabytes) is left at its first
// difference.
bool startsWithMarkerLine(const DString &text, size_t &position)
{
    const size_t length = sizeof kMarker - 1;
    size_t matched = 0, i = 0;
    for (; i < text.size() && text[i] != '\n'; ++i) {
        if (text[i] == '\r')
            continue;
        if (matched == length || text[i] != kMarker[matched])
            return false;
        ++matched;
    }
    position = i < text.size() ? i + 1 : i;
    return matched == length;
}

// The outgoing map of the library's group-7 item, if the session has one.
const DMetadataMap *outgoingMap(const CodecSession *s)
{
    for (uint32_t i = 0; s->tags.items && i < s->tags.count; ++i) {
        const CodecTagItem &item = s->tags.items[i];
        if (item.group == TagGroupLibrary && item.id == 0 && item.data)
            return static_cast<const DMetadataMap *>(item.data);
    }
    return nullptr;
}

} // namespace

void tiffWriteLibraryTags(CodecSession *s, TIFF *tiff)
{
    const DMetadataMap *map = outgoingMap(s);
    if (!map)
        return;
    std::string text;
    for (const auto &[key, value] : *map) {
        if (!carried(key))
            continue;
        // One line per tag: line breaks inside a value would start another.
        std::string line = value;
        for (char &c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
        text += key + "=" + line + "\n";
    }
    if (!text.empty())
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, (std::string(kMarker) + "\n" + text).c_str());
}

int tiffAppendLibraryTags(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    // An OME-TIFF's description is an XML document, which no line of text
    // precedes: it is not read again only to find that out.
    if (tiffIsOmeSubFormat(p))
        return 0;
    const DString text = tiffFirstIfdText(s, p, TIFFTAG_IMAGEDESCRIPTION);
    size_t position = 0;
    if (!startsWithMarkerLine(text, position))
        return 0;
    while (position < text.size()) {
        const DString line = DMetadataMap::readTextLine(text, position);
        const size_t equals = line.find('=');
        if (equals == DString::npos)
            continue;
        const DString key = line.left(equals);
        if (carried(key))
            map->insertTag(key, line.mid(equals + 1));
    }
    return 0;
}
