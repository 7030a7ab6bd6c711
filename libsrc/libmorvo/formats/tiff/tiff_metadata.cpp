// The TIFF family's metadata: raw tags of a directory into the session's
// tag list, and text tags (baseline texts, QCapture Pro, the sub-formats'
// own) into a metadata map.
#include "tiff_private.h"

#include "dmetadatamap.h"

#include <cstdio>

namespace {

struct BaselineText {
    uint16_t tag;
    const char *name;
};

// In ascending tag order.
constexpr BaselineText kBaselineTexts[] = {
    {269, "Document Name"}, {270, "Image Description"}, {271, "Make"},
    {272, "Model"},         {285, "Page Name"},         {305, "Software"},
    {306, "Date Time"},     {315, "Artist"},            {316, "Host Computer"},
};

constexpr uint16_t kPsiaData = 50434;
constexpr uint16_t kStkUic2 = 33629;

bool isBaselineText(uint16_t tag)
{
    for (const BaselineText &t : kBaselineTexts)
        if (t.tag == tag)
            return true;
    return false;
}

const TiffIfd *pageIfd(const TiffCodecParams *p, unsigned page)
{
    if (p->ifds.ifds.empty())
        return nullptr;
    return &p->ifds.ifds[page < p->ifds.ifds.size() ? page : 0];
}

// One tag of the session's page into the tag list; 1 when it has no value.
int readTagToList(CodecSession *s, TiffCodecParams *p, uint16_t tag)
{
    const TiffIfd *ifd = pageIfd(p, s->page);
    if (!ifd)
        return 1;
    uint64_t size = 0;
    unsigned type = 0;
    void *data = nullptr;
    if (p->subFormat == TiffFormatStk && tag == kStkUic2) {
        // Six numbers per plane at the entry's offset.
        const int64_t count = tiffTagCount(*ifd, tag);
        type = 4;
        size = count > 0 ? uint64_t(count) * 6 * 4 : 0;
        data = size ? tiffReadTagDataSized(s, p->ifds, *ifd, tag, size, type) : nullptr;
    } else {
        data = tiffReadTagData(s, p->ifds, *ifd, tag, &size, &type);
    }
    if (!data)
        return 1;
    // The list owns what it holds: a value read before is replaced.
    const int old = tagListIndexOf(&s->tags, TagGroupTiff, tag);
    if (old >= 0)
        codecGlobalFree(s->tags.items[old].data);
    if (tagListSet(&s->tags, TagGroupTiff, tag, static_cast<int>(type), static_cast<uint32_t>(size / tiffTypeSize(type)),
                   data) != 0) {
        if (old >= 0)
            s->tags.items[old].data = nullptr;
        codecGlobalFree(data);
        return 1;
    }
    return 0;
}

// QCapture Pro keeps "key: value" lines in its description and a US date
// with a 12-hour clock.
void qcaptureMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    if (!tiffFirstIfdHasTag(p->ifds, 50288) || !tiffFirstIfdHasTag(p->ifds, 50296))
        return;
    const DString software = tiffFirstIfdText(s, p, 305);
    if (!(software == "QCapture Pro"))
        return;
    map->insertTag("custom/Software", software);
    const DString description = tiffFirstIfdText(s, p, 270);
    if (!description.empty())
        map->parseIni(description, ":", "custom");
    const std::string date = tiffFirstIfdText(s, p, 306);
    if (date.empty())
        return;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    char half = 0;
    std::sscanf(date.c_str(), "%d/%d/%d %d:%d:%d.%d %c", &month, &day, &year, &hour, &minute, &second, &millisecond,
                &half);
    if (half == 'P')
        hour += 12;
    map->insertTag("date_time",
                   DString::fromFormat("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, month, day, hour, minute, second));
}

void genericMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    for (const BaselineText &t : kBaselineTexts) {
        const DString text = tiffFirstIfdText(s, p, t.tag);
        if (!text.empty())
            map->insertTag(DString("custom/") + t.name, text);
    }
}

} // namespace

std::string tiffFirstIfdText(CodecSession *s, TiffCodecParams *p, uint16_t tag)
{
    if (!p->ifds.bigTiff && !TIFFIsBigTIFF(p->tiff))
        return p->ifds.ifds.empty() ? std::string() : tiffReadTagText(s, p->ifds, p->ifds.ifds.front(), tag);
    const unsigned current = tiffCurrentDirectory(p);
    if (tiffSelectDirectory(s, p, 0) != 0)
        return {};
    std::string text;
    char *value = nullptr;
    if (TIFFGetField(p->tiff, tag, &value) && value)
        text = value;
    if (current != UINT_MAX)
        tiffSelectDirectory(s, p, current);
    return text;
}

int tiffReadMetadata(CodecSession *s, TiffCodecParams *p, unsigned page, int group, int id, int type)
{
    if (!s || !p || !p->tiff || group == TagGroupBioRadNote)
        return 1;
    s->page = page < p->ifds.ifds.size() ? page : 0;
    if (id != -1)
        return id >= 0 && id <= 0xFFFF ? readTagToList(s, p, static_cast<uint16_t>(id)) : 1;
    if (group == TagGroupStkText || group == -1) {
        // The sub-formats' own items (STK's per-plane dates).
        const int variant = tiffVariantReadMetadata(s, p, group);
        if (variant != 0 && variant != kTiffDeclined)
            return 1;
    }
    if (group != -1 && group != TagGroupTiff)
        return 0;
    const TiffIfd *ifd = pageIfd(p, s->page);
    if (!ifd)
        return 0;
    for (const TiffIfdEntry &e : ifd->entries) {
        const bool wanted = type == -1 ? (e.tag > 532 && e.tag != kPsiaData) || isBaselineText(e.tag)
                                       : e.type == static_cast<unsigned>(type);
        if (wanted)
            readTagToList(s, p, e.tag);
    }
    return 0;
}

int tiffAppendMetadata(CodecSession *s, TiffCodecParams *p, DMetadataMap *map)
{
    qcaptureMetadata(s, p, map);
    // Why an OME description was set aside or read past a fault.
    if (!p->ome.descriptionProblem.empty())
        map->insertTag("ome_xml_problem", DString(p->ome.descriptionProblem));
    const int variant = tiffVariantAppendMetadata(s, p, map);
    if (variant != kTiffDeclined)
        return variant;
    if (tiffIsOmeSubFormat(p))
        tiffOmeAppendMetadata(s, p, map);
    else if (p->subFormat == TiffFormatTiff || p->subFormat == TiffFormatBigTiff)
        genericMetadata(s, p, map);
    // Pixel sizes and channel names this library wrote into its own files.
    tiffAppendLibraryTags(s, p, map);
    return 0;
}
