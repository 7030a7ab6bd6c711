/*
 * Adds a tag cache on top of the base registry's session. Reading a page, a preview or a bare
 * description goes through setPageDescription, which empties the tags and sets default display
 * channels and pixel sizes from the page's info. The accessors then call refreshIfStale, which
 * rebuilds the tags for the session's current page: the codec's metadata first, then the derived
 * values through insertTag, and deriveFromTags reads the merged map back into the fields. Writing
 * passes the tag map or the metadata text to the codec as one library-group item on page 0.
 */
#include "dtaggedcodecregistry.h"

#include "codec_slots.h"
#include "codec_support.h"

namespace {

// Indexed by axis, x, y, z then t, in the same order as m_pixelSize.
const char *const kSizeKeys[4] = {"pixel_resolution_x", "pixel_resolution_y", "pixel_resolution_z",
                                  "pixel_resolution_t"};
const char *const kUnitKeys[4] = {"pixel_resolution_unit_x", "pixel_resolution_unit_y", "pixel_resolution_unit_z",
                                  "pixel_resolution_unit_t"};
const char *const kDisplayKeys[3] = {"display_channel_red", "display_channel_green", "display_channel_blue"};

} // namespace

DTaggedCodecRegistry::DTaggedCodecRegistry()
{
    // Only the group is fixed here; writePage sets the id and data for each write.
    m_outgoingTag.group = TagGroupLibrary;
}

DTaggedCodecRegistry::~DTaggedCodecRegistry()
{
    // The qualified call runs this class's reset of the cache before the base close.
    DTaggedCodecRegistry::sessionClose();
}

int DTaggedCodecRegistry::startReading(const char *fileName)
{
    // Everything from the previous image is reset before opening, so a failed open leaves no
    // values behind. A null name opens as an empty one.
    m_cachedPage = -1;
    m_dateTimeText = kUnknownDateTime;
    for (double &s : m_pixelSize)
        s = 0;
    m_channelNames.clear();
    m_displayChannels.clear();
    m_tagMap.clear();
    m_rawTags = nullptr;
    m_pageInfo = RasterInfo();
    return sessionStartRead(fileName ? fileName : "", std::string());
}

int DTaggedCodecRegistry::readPage(RasterPlanes *planes, unsigned page)
{
    if (!sessionIsOpen())
        return 1;
    const int r = sessionReadPage(planes, page);
    // The page's info from the planes now drives the tags, which are rebuilt on the next accessor
    // call.
    setPageDescription(planes->info);
    return r;
}

RasterInfo DTaggedCodecRegistry::pageDescription(unsigned page)
{
    if (!sessionIsOpen())
        return RasterInfo();
    const CodecDescriptor *codec = descriptorAt(m_codecIndex);
    // The default description also comes back when no descriptor sits at the session's codec
    // index.
    return codec ? codecSlotInfo(codec, &m_session, page) : RasterInfo();
}

int DTaggedCodecRegistry::readPreview(RasterPlanes *planes, unsigned previewWidth, unsigned previewHeight)
{
    if (!sessionIsOpen())
        return 1;
    // Taken before the preview, because the preview planes hold the reduced size: describing the
    // page from them would make image_num_x the preview width.
    const RasterInfo page = pageDescription(0);
    const int r = sessionPreview(planes, previewWidth, previewHeight);
    setPageDescription(page);
    return r;
}

// Its tags are made afresh by the next refresh: the tags just emptied are
// current for no page, so a refresh of the page read before must not take
// them as cached (a reread of page 0 would otherwise leave the map empty).
void DTaggedCodecRegistry::setPageDescription(const RasterInfo &page)
{
    m_pageInfo = page;
    m_channelNames.clear();
    m_displayChannels.clear();
    m_tagMap.clear();
    m_cachedPage = -1;

    const unsigned channels = m_pageInfo.channels;
    // One channel, or none, shows as grey, all three colours from channel 0. Two channels fill red
    // and green and leave blue at -1. Three or more use the first three.
    if (channels <= 1)
        m_displayChannels = {0, 0, 0};
    else if (channels == 2)
        m_displayChannels = {0, 1, -1};
    else
        m_displayChannels = {0, 1, 2};

    // Converts the resolution to micrometres: 0.5 per pixel in millimetres gives 500. Any other
    // unit leaves 0, which refreshTags treats as unknown and leaves out.
    double factor = 0;
    switch (m_pageInfo.resUnit) {
    case RasterResMillimetre: factor = 1000; break;
    case RasterResMicrometre: factor = 1; break;
    case RasterResNanometre: factor = 0.001; break;
    default: break;
    }
    m_pixelSize[0] = m_pageInfo.xRes * factor;
    m_pixelSize[1] = m_pageInfo.yRes * factor;
    m_pixelSize[2] = 0;
    m_pixelSize[3] = 0;
}

void DTaggedCodecRegistry::refreshTags(unsigned page)
{
    if (m_cachedPage >= 0 && static_cast<unsigned>(m_cachedPage) == page)
        return;
    m_rawTags = sessionReadMetadata(page, -1, -1, -1);
    m_cachedPage = static_cast<int>(page);
    const std::string text = sessionMetadataText();
    // An empty text leaves the previous one in place, so a page without text keeps the text that
    // writePage would pass on.
    if (!text.empty())
        m_storedMetadataText = text;
    if (sessionIsOpen()) {
        const CodecDescriptor *codec = descriptorAt(m_codecIndex);
        if (codec)
            codecSlotAppendMetadata(codec, &m_session, &m_tagMap);
    }

    // Added after the codec's metadata and through insertTag, so a key the codec set keeps its
    // value. With the codec giving pixel_resolution_x 0.25 and the page 0.5, the tag stays 0.25,
    // and deriveFromTags then makes pixelSizeX 0.25.
    if (sessionIsOpen())
        m_tagMap.insertTag("format", DString(sessionFormatName()));
    if (!(m_dateTimeText == kUnknownDateTime))
        m_tagMap.insertTag("date_time", m_dateTimeText);
    for (int i = 0; i < 4; ++i) {
        // Only positive sizes become tags, each with its unit: microns for x, y and z, seconds for
        // t.
        if (m_pixelSize[i] > 0) {
            m_tagMap.insertTag(kSizeKeys[i], m_pixelSize[i]);
            m_tagMap.insertTag(kUnitKeys[i], i < 3 ? "microns" : "seconds");
        }
    }
    m_tagMap.insertTag("image_num_x", static_cast<int>(m_pageInfo.width));
    m_tagMap.insertTag("image_num_y", static_cast<int>(m_pageInfo.height));
    m_tagMap.insertTag("image_num_z", static_cast<int>(m_pageInfo.zSize));
    m_tagMap.insertTag("image_num_t", static_cast<int>(m_pageInfo.tSize));
    m_tagMap.insertTag("image_num_c", static_cast<int>(m_pageInfo.channels));
    m_tagMap.insertTag("image_num_p", static_cast<int>(m_pageInfo.pages));
    m_tagMap.insertTag("image_pixel_depth", static_cast<int>(m_pageInfo.depth));
    for (size_t i = 0; i < m_channelNames.size(); ++i)
        m_tagMap.insertTag(DString::fromFormat("channel_%d_name", static_cast<int>(i)), m_channelNames[i]);
    // Display channel tags are written only while three display channels are known.
    if (m_displayChannels.size() == 3)
        for (int i = 0; i < 3; ++i)
            m_tagMap.insertTag(kDisplayKeys[i], m_displayChannels[i]);
    deriveFromTags();
}

void DTaggedCodecRegistry::deriveFromTags()
{
    // Reads the merged map back, so the fields follow the codec's values wherever it gave any.
    const DString dateTime = m_tagMap.getTag("date_time");
    if (!dateTime.empty())
        m_dateTimeText = dateTime;
    for (int i = 0; i < 4; ++i) {
        const double v = m_tagMap.getTagDouble(kSizeKeys[i], 0);
        if (v > 0)
            m_pixelSize[i] = v;
    }
    if (m_displayChannels.size() < 3)
        m_displayChannels.resize(3, -1);
    for (int i = 0; i < 3; ++i) {
        // -2 marks a missing or unreadable tag, because -1 is itself a value that is kept: it
        // leaves that colour without a channel.
        const int v = m_tagMap.getTagInt(kDisplayKeys[i], -2);
        if (v >= -1)
            m_displayChannels[i] = v;
    }
    // Grown to the page's channel count with empty names, which a channel_N_name tag then fills.
    if (m_channelNames.size() < m_pageInfo.channels)
        m_channelNames.resize(m_pageInfo.channels);
    for (size_t i = 0; i < m_channelNames.size(); ++i) {
        const DString name = m_tagMap.getTag(DString::fromFormat("channel_%d_name", static_cast<int>(i)));
        if (!name.empty())
            m_channelNames[i] = name;
    }
}

void DTaggedCodecRegistry::refreshIfStale()
{
    const unsigned page = sessionCurrentPage();
    // Keyed on the session's current page; after a reset to -1 the next accessor call always
    // refreshes.
    if (m_cachedPage < 0 || page != static_cast<unsigned>(m_cachedPage))
        refreshTags(page);
}

double DTaggedCodecRegistry::pixelSizeX()
{
    refreshIfStale();
    return m_pixelSize[0];
}

double DTaggedCodecRegistry::pixelSizeY()
{
    refreshIfStale();
    return m_pixelSize[1];
}

double DTaggedCodecRegistry::pixelSizeZ()
{
    refreshIfStale();
    return m_pixelSize[2];
}

double DTaggedCodecRegistry::pixelSizeT()
{
    refreshIfStale();
    return m_pixelSize[3];
}

DString DTaggedCodecRegistry::dateTime()
{
    refreshIfStale();
    return m_dateTimeText;
}

DString DTaggedCodecRegistry::getTag(const DString &key, const DString &defaultValue) const
{
    return m_tagMap.getTag(key, defaultValue);
}

void DTaggedCodecRegistry::setTags(const DMetadataMap &map)
{
    // Skips copying a map onto itself.
    if (&map != &m_tagMap)
        m_tagMap = map;
}

int DTaggedCodecRegistry::writePage(const RasterPlanes *planes, unsigned page)
{
    if (!sessionIsOpen())
        return 1;
    // Emptied first, so pages after 0 carry no tags.
    CodecTagList *tags = &m_session.tags;
    *tags = CodecTagList();
    if (page == 0) {
        if (!m_tagMap.empty()) {
            m_outgoingTag.id = 0;
            m_outgoingTag.data = &m_tagMap;
            *tags = CodecTagList{1, &m_outgoingTag};
        }
        // Only one item is sent: when both are set, the metadata text (id 1) replaces the tag map
        // (id 0). m_outgoingTag and the data it points to are members, so they outlive the write.
        if (!m_storedMetadataText.empty()) {
            m_outgoingTag.id = 1;
            m_outgoingTag.data = static_cast<std::string *>(&m_storedMetadataText);
            *tags = CodecTagList{1, &m_outgoingTag};
        }
    }
    const int r = sessionWritePage(planes, page);
    // The item is ours, not the codec's: never let the session release it.
    *tags = CodecTagList();
    return r;
}

void DTaggedCodecRegistry::sessionClose()
{
    // The raw items came from the session being closed, so the pointer is dropped with it, and the
    // cache is reset so that a new session refreshes.
    m_cachedPage = -1;
    m_rawTags = nullptr;
    DCodecRegistry::sessionClose();
}
