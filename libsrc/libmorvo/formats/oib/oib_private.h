// What the OIB codec's source files share: the private block and the
// reading of texts and planes out of the compound document.
#pragma once

#include "codec_support.h"
#include "formats/ole/compound_file.h"
#include "dmetadatamap.h"
#include "dstring.h"

#include <memory>
#include <vector>

// One "Axis %d Parameters Common" section: 0 x, 1 y, 2 channels, 3 z,
// 4 t, 6 lambda.
struct OibAxis {
    int maxSize = 0;
    double startPosition = 0.0;
    double endPosition = 0.0;
    DString axisCode;
    DString axisName;
    DString pixUnit;
    DString unitName;
};

constexpr unsigned kOibAxes = 8;

struct OibCodecParams {
    RasterInfo info;
    std::unique_ptr<CompoundFile> storage;
    // The sizes of axes 3, 4 and 6 as the file gives them.
    int zCount = 0;
    int tCount = 0;
    int lambdaCount = 0;
    DString mainText;
    DString thumbFolderName; // the storage of the plane and colour-table streams
    DString mainName;        // the main parameter file's name without its extension
    double pixelSizes[4] = {0.0, 0.0, 0.0, 0.0}; // x, y, z in micrometres; t in seconds
    std::vector<DString> channelNames;
    std::vector<int> displayChannels; // the channels shown red, green, blue; -1 for none
    DMetadataMap oibInfo;
    DMetadataMap mainInfo;
    std::vector<OibAxis> axes = std::vector<OibAxis>(kOibAxes);
};

inline OibCodecParams *oibParams(CodecSession *session)
{
    return session ? static_cast<OibCodecParams *>(session->codecData) : nullptr;
}

// A UTF-16 text stream as UTF-8; false when it is missing, empty or short.
bool oibReadStreamText(CompoundFile &storage, const DString &path, DString *text);

// The stream path of channel c's plane on a page ("/Storage/Stream").
DString oibPlaneStreamPath(const OibCodecParams *params, unsigned page, unsigned channel);
DString oibPlaneFileName(const OibCodecParams *params, unsigned page, unsigned channel);

int oibReadPlanes(CodecSession *session, OibCodecParams *params, unsigned page);
