// OME-TIFF writing: every channel of every page a directory of one sample,
// channels fastest, and in the first directory an OME-XML description of
// the stack. The description is built from text pieces; it states the
// stack as written, so it is stored again at close once the page count is
// known.
#include "tiff_private.h"

#include "dmetadatamap.h"
#include "formats/codec_private.h"
#include "formats/ome/ome_text.h"

#include <cstring>
#include <vector>

// Writes a stack as OME-TIFF. The first call to tiffOmeWritePage creates this shared state in
// TiffCodecParams::omeWriter and takes the caller's tags. Every page is then written as one
// single-sample directory per channel, and the first directory of the first page carries the
// description. Because the writer's presence marks a page already written, every later page is
// checked against page 0 instead. tiffOmeFinishWrite, called before the handle closes, stores that
// description again in directory 0 when the Z and T sizes worked out from the pages written differ
// from those page 0 stated.
struct TiffOmeWriter {
    RasterInfo first;        // page 0's description
    DMetadataMap map;        // the caller's tags
    std::string callerText;  // a description the caller gave whole
    // When set, descriptionOf returns callerText as it stands, and tiffOmeFinishWrite never
    // rewrites it.
    bool hasCallerText = false;
    // Counted after each page's channels are tried, whether they succeeded or not.
    unsigned pages = 0;      // pages written
};

namespace {

const char kWritingText[] = "Writing OME-TIFF";
// Prefix of every ID in the generated description, as in "<prefix>:Image:1".
const char kIdPrefix[] = "urn:lsid:openmicroscopy.org";
const char kOmeNamespace[] = "http://www.openmicroscopy.org/XMLschemas/OME/FC/ome.xsd";
const char kStdNamespace[] = "http://www.openmicroscopy.org/XMLschemas/STD/RC2/STD.xsd";

// Returns ` name="value"` with the value escaped; the leading space lets the pieces follow an
// element name or each other directly.
std::string attr(const char *name, const std::string &value)
{
    return std::string(" ") + name + "=\"" + omeXmlEscape(value) + "\"";
}

// Numbers go in as their decimal text, escaped like any other value.
std::string attr(const char *name, unsigned value)
{
    return attr(name, std::to_string(value));
}

// The caller's outgoing tags (group 7): a map (id 0) or a whole text (id 1).
void takeCallerTags(const CodecSession *s, TiffOmeWriter &w)
{
    // Only the first group-7 item with id 0 or 1 and data is taken (see the return below), so a
    // map and a text are never combined. A null item array leaves both defaults in place.
    for (uint32_t i = 0; s->tags.items && i < s->tags.count; ++i) {
        const CodecTagItem &item = s->tags.items[i];
        if (item.group != TagGroupLibrary || (item.id != 0 && item.id != 1) || !item.data)
            continue;
        if (item.id == 0) {
            w.map = *static_cast<const DMetadataMap *>(item.data);
        } else {
            w.callerText = *static_cast<const std::string *>(item.data);
            w.hasCallerText = true;
        }
        return;
    }
}

void writtenSizes(const TiffOmeWriter &w, unsigned &z, unsigned &t)
{
    // Page 0's stated Z and T sizes together with the number of pages actually written.
    omeWrittenSizes(w.first.zSize, w.first.tSize, w.pages, &z, &t);
}

} // namespace

static std::string tiffOmeDescription(const RasterInfo &info, unsigned zSize, unsigned tSize, const DMetadataMap &map)
{
    const std::string prefix = kIdPrefix;
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    d += "<!-- Warning: this comment is an OME-XML metadata block, which contains crucial dimensional parameters "
         "and other important metadata. Please edit cautiously (if at all), and back up the original data before "
         "doing so. For more information, see the OME-TIFF web site: "
         "https://docs.openmicroscopy.org/latest/ome-model/ome-tiff/. -->";
    // The schema location pairs the OME namespace with itself.
    d += "<OME" + attr("xmlns", kOmeNamespace) + attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") +
         attr("xsi:schemaLocation", std::string(kOmeNamespace) + " " + kOmeNamespace) + ">";
    d += "<Image" + attr("ID", prefix + ":Image:1") + attr("Name", "libmorvex") +
         attr("DefaultPixels", prefix + ":Pixels:1-1") + ">";
    d += "<CreationDate>" + omeCreationDate() + "</CreationDate>";
    // XYCZT matches the write order: writeChannel makes one directory per channel, so channels
    // vary fastest, then Z, then T.
    d += "<Pixels" + attr("ID", prefix + ":Pixels:1-1") + attr("DimensionOrder", "XYCZT") +
         attr("PixelType", omePixelTypeName(info)) + attr("BigEndian", hostIsBigEndian() ? "true" : "false") +
         attr("SizeX", info.width) + attr("SizeY", info.height) + attr("SizeC", info.channels) +
         attr("SizeZ", zSize) + attr("SizeT", tSize);
    static const char *const kSizes[][2] = {{"PhysicalSizeX", "pixel_resolution_x"},
                                            {"PhysicalSizeY", "pixel_resolution_y"},
                                            {"PhysicalSizeZ", "pixel_resolution_z"},
                                            {"TimeIncrement", "pixel_resolution_t"}};
    // Each physical size is added only when the caller's map holds its key, and its text is copied
    // as given.
    for (const auto &size : kSizes)
        if (map.hasKey(size[1]))
            d += attr(size[0], map.getTag(size[1]));
    // One empty TiffData places the planes in this file's directories in DimensionOrder from the
    // first on, which is what the writer produces.
    d += " ><TiffData/></Pixels>";
    // Names are looked up only when channel 0 has one. A channel without a name is skipped, so
    // names for channels 0 and 2 of 3 give two LogicalChannel elements.
    if (map.hasKey("channel_0_name")) {
        for (unsigned c = 0; c < info.channels; ++c) {
            const DString key = DString::fromFormat("channel_%u_name", c);
            if (!map.hasKey(key))
                continue;
            d += "<LogicalChannel" + attr("ID", "LogicalChannel:" + std::to_string(c)) +
                 attr("Name", map.getTag(key)) + attr("SamplesPerPixel", 1u) + ">";
            d += "<ChannelComponent" + attr("Index", c) + attr("Pixels", "Pixels:0") + "/></LogicalChannel>";
        }
    }
    // Emitted for any non-empty map, even when no key has the "custom/" prefix and the element
    // stays empty.
    if (!map.empty()) {
        d += "<CustomAttributes>";
        unsigned n = 0;
        for (const auto &[key, value] : map) {
            // Only "custom/" keys are written, under the name that follows the prefix
            // ("custom/gain" becomes "gain"). n counts only these, so the IDs run 0, 1, 2 without
            // gaps.
            if (key.compare(0, 7, "custom/") != 0)
                continue;
            d += "<OriginalMetadata" + attr("ID", "OriginalMetadata:" + std::to_string(n++)) +
                 attr("Name", key.substr(7)) + attr("Value", value) + "/>";
        }
        d += "</CustomAttributes>";
    }
    d += "</Image>";
    // Declares the OriginalMetadata type under the same condition as CustomAttributes above.
    if (!map.empty()) {
        d += "<SemanticTypeDefinitions" + attr("xmlns", kStdNamespace) + ">";
        d += "<SemanticType" + attr("AppliesTo", "I") + attr("Name", "OriginalMetadata") + ">";
        d += "<Element" + attr("DBLocation", "ORIGINAL_METADATA.NAME") + attr("DataType", "string") +
             attr("Name", "Name") + "/>";
        d += "<Element" + attr("DBLocation", "ORIGINAL_METADATA.VALUE") + attr("DataType", "string") +
             attr("Name", "Value") + "/>";
        d += "</SemanticType></SemanticTypeDefinitions>";
    }
    d += "</OME>";
    return d;
}

namespace {

std::string descriptionOf(const TiffOmeWriter &w)
{
    if (w.hasCallerText)
        return w.callerText;
    // Starts at 1, the value passed on when the written sizes are not otherwise set.
    unsigned z = 1, t = 1;
    writtenSizes(w, z, t);
    return tiffOmeDescription(w.first, z, t, w.map);
}

int writeChannel(CodecSession *s, TiffCodecParams *p, const RasterPlanes *planes, unsigned c, bool first)
{
    TIFF *tiff = p->tiff;
    RasterInfo info = planes->info;
    // Each directory holds one channel, so the sample format, compression and line bytes below are
    // all worked out for a single sample.
    info.channels = 1;
    const uint16_t sampleFormat = tiffSampleFormatFor(info);
    const uint16_t compression = tiffCompressionFor(s, info);
    // Min-is-black for every depth: the samples are written as they are and
    // read back as the same values.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(info.width)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(info.height)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, int(info.depth)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, int(PHOTOMETRIC_MINISBLACK)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, int(ORIENTATION_TOPLEFT)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, int(PLANARCONFIG_SEPARATE)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, kTiffSoftware) == 1 &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, int(sampleFormat)) == 1 &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, int(compression)) == 1;
    // The strip size follows from the fields above.
    uint32_t rowsPerStrip = TIFFDefaultStripSize(tiff, uint32_t(-1));
    // Treats the 0 that could come back here the same as 1.
    if (rowsPerStrip < 2)
        rowsPerStrip = 1;
    // CCITT Group 4 gets the whole page as a single strip.
    if (compression == COMPRESSION_CCITTFAX4)
        rowsPerStrip = info.height;
    ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;
    if (ok && compression == COMPRESSION_LZW)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, int(PREDICTOR_NONE)) == 1;
    // Only directory 0 carries the description; tiffOmeFinishWrite may replace it later.
    if (ok && first)
        ok = TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, descriptionOf(*p->omeWriter).c_str()) == 1;
    if (!ok)
        return codecFail(s, "the description of channel %u cannot be written", c);

    const uint64_t lineBytes = rasterLineBytes(info);
    const auto *plane = static_cast<const uint8_t *>(planes->planes[c]);
    // libtiff may change the row it is given, so rows go through a buffer.
    std::vector<uint8_t> row(lineBytes);
    // Progress runs across all channels of the page: with 3 channels of 100 rows, row 5 of channel
    // 1 reports 105 of 300.
    const uint64_t total = uint64_t(info.height) * planes->info.channels;
    int r = 0;
    for (unsigned y = 0; y < info.height && r == 0; ++y) {
        codecProgress(s, uint64_t(c) * info.height + y, total, kWritingText);
        // Checked before each row, so a stop leaves the rows already written in place.
        if (codecAbortRequested(s)) {
            r = codecFail(s, "writing stopped at the caller's request");
            break;
        }
        std::memcpy(row.data(), plane + y * lineBytes, lineBytes);
        if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0)
            r = codecFail(s, "row %u of channel %u cannot be written", y, c);
    }
    // The directory is written even after a failure, so the file stays a
    // readable TIFF.
    if (!TIFFWriteCheck(tiff, 0, "tiffOmeWritePage"))
        r = r ? r : codecFail(s, "the strips of channel %u cannot be set up", c);
    // A failure code that is already set is kept, so the first reason reported is the one
    // returned.
    if (!TIFFWriteDirectory(tiff))
        r = r ? r : codecFail(s, "the directory of channel %u cannot be written", c);
    return r;
}

} // namespace

int tiffOmeWritePage(CodecSession *s, TiffCodecParams *p)
{
    // Missing arguments fail without a reason being recorded.
    if (!s || !p || !p->tiff || !s->target)
        return 1;
    const RasterPlanes *planes = s->target;
    const RasterInfo &info = planes->info;
    if (codecCheckWritablePage(s, planes) != 0)
        return 1;
    // The page is the first exactly when no writer state exists yet.
    const bool first = !p->omeWriter;
    if (first) {
        p->omeWriter = std::make_shared<TiffOmeWriter>();
        p->omeWriter->first = info;
        takeCallerTags(s, *p->omeWriter);
    } else if (info.width != p->omeWriter->first.width || info.height != p->omeWriter->first.height ||
               info.channels != p->omeWriter->first.channels || info.depth != p->omeWriter->first.depth ||
               info.pixelType != p->omeWriter->first.pixelType) {
        // One Pixels element describes every page, so each must match page 0. The page is reported
        // counting from 1.
        return codecFail(s, "page %u differs from the stack's first page in size, channels or sample type",
                         p->omeWriter->pages + 1);
    }
    int r = 0;
    // Stops at the first channel that fails. Only channel 0 of the first page writes the
    // description.
    for (unsigned c = 0; c < info.channels && r == 0; ++c)
        r = writeChannel(s, p, planes, c, first && c == 0);
    // Counted even after a failure, so the written sizes include a partly written page.
    ++p->omeWriter->pages;
    if (!TIFFFlush(p->tiff))
        r = r ? r : codecFail(s, "the file cannot be flushed");
    return r;
}

int tiffOmeFinishWrite(CodecSession *s, TiffCodecParams *p)
{
    // Nothing to finish when no page was written.
    if (!p || !p->tiff || !p->omeWriter)
        return 0;
    const TiffOmeWriter &w = *p->omeWriter;
    unsigned z = 1, t = 1;
    writtenSizes(w, z, t);
    // Skipped when the caller gave the text, or when the written sizes equal the stated ones.
    // Equal products with equal Z mean T matches as well: stated 5 × 4 with Z = 5 and T = 4
    // written needs no rewrite.
    if (w.hasCallerText || (uint64_t(z) * t == uint64_t(w.first.zSize) * w.first.tSize && z == w.first.zSize))
        return 0;
    // The first directory again, with the sizes of the pages written.
    if (!TIFFSetDirectory(p->tiff, 0) ||
        TIFFSetField(p->tiff, TIFFTAG_IMAGEDESCRIPTION, descriptionOf(w).c_str()) != 1 ||
        !TIFFRewriteDirectory(p->tiff))
        return codecFail(s, "the stack's description cannot be updated to its %u pages", w.pages);
    // Success leaves the handle on directory 0.
    return 0;
}
