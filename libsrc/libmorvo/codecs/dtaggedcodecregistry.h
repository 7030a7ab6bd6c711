// The registry the application opens images with: besides pixels it keeps
// the open image's tags, and derives the values asked for most (date and
// time, pixel sizes in micrometres, channel names, display channels). A
// codec's own tags win over the derived ones.
#pragma once

#include "dcodecregistry.h"
#include "dmetadatamap.h"

#include <vector>

class DTaggedCodecRegistry : public DCodecRegistry {
public:
    DTaggedCodecRegistry();
    ~DTaggedCodecRegistry() override;

    // Forgets the previous image and opens the file, detecting its format.
    int startReading(const char *fileName);
    int readPage(RasterPlanes *planes, unsigned page);
    // The codec's description of a page without reading its pixels: the size
    // the file declares, known before anything is allocated. A default
    // description without an open session.
    RasterInfo pageDescription(unsigned page);
    // Page 0 reduced to at most previewWidth x previewHeight through the
    // codec's preview (read whole and shrunk when the codec has none), for
    // pages too large to read whole. The tags, pixel sizes and display
    // channels still describe the full page.
    int readPreview(RasterPlanes *planes, unsigned previewWidth, unsigned previewHeight);
    // Takes a description as that of the page read, so the tags, pixel sizes
    // and display channels follow it: for a page described but not read.
    void setPageDescription(const RasterInfo &page);
    void refreshTags(unsigned page);

    double pixelSizeX();
    double pixelSizeY();
    double pixelSizeZ();
    double pixelSizeT();
    DString dateTime();
    const std::vector<DString> &channelNames() const { return m_channelNames; }
    const std::vector<int> &displayChannels() const { return m_displayChannels; }
    const RasterInfo &pageInfo() const { return m_pageInfo; }

    DString getTag(const DString &key, const DString &defaultValue = DString()) const;
    const DMetadataMap &tags() const { return m_tagMap; }
    void setTags(const DMetadataMap &map);
    void setMetadataText(const DString &text) { m_storedMetadataText = text; }
    const DString &metadataText() const { return m_storedMetadataText; }
    // The raw items the codec gave for the page whose tags are current.
    const CodecTagList *rawTags() const { return m_rawTags; }

    // Page 0 carries the tags (or, when set, the metadata text) to the codec.
    int writePage(const RasterPlanes *planes, unsigned page);
    void sessionClose() override;

    static constexpr const char *kUnknownDateTime = "0000-00-00 00:00:00";

private:
    void refreshIfStale();
    void deriveFromTags();

    int m_cachedPage = -1;
    const CodecTagList *m_rawTags = nullptr;
    DString m_storedMetadataText;
    RasterInfo m_pageInfo;
    CodecTagItem m_outgoingTag;
    DMetadataMap m_tagMap;
    double m_pixelSize[4] = {0, 0, 0, 0}; // x, y, z in micrometres; t in seconds
    DString m_dateTimeText = kUnknownDateTime;
    std::vector<DString> m_channelNames;
    std::vector<int> m_displayChannels;
};
