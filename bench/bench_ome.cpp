// Opening an OME-TIFF whose description lists 100,000 planes, as current OME
// writers list every plane: the tags the notebook shows (the description's
// stage positions, channel names, original metadata) against Qt's XML
// reader going once through the same description; and 100,000 planes
// against 50,000, which a linear reader takes about twice as long for (a
// quadratic one four times).
#include "bench_cases.h"
#include "benchsupport.h"

#include "codec_support.h"
#include "dtaggedcodecregistry.h"

#include <QXmlStreamReader>

#include <tiffio.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

std::string description(int planes)
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\">"
                    "<Image ID=\"Image:0\" Name=\"many planes\"><Pixels ID=\"Pixels:0\" DimensionOrder=\"XYCZT\" "
                    "Type=\"uint8\" SizeX=\"8\" SizeY=\"8\" SizeC=\"1\" SizeZ=\"" +
                    std::to_string(planes) +
                    "\" SizeT=\"1\" PhysicalSizeX=\"0.5\" PhysicalSizeY=\"0.5\">"
                    "<Channel ID=\"Channel:0:0\" Name=\"GFP\" SamplesPerPixel=\"1\"/>";
    for (int z = 0; z < planes; ++z)
        d += "<Plane TheC=\"0\" TheT=\"0\" TheZ=\"" + std::to_string(z) + "\" DeltaT=\"" + std::to_string(z * 0.05) +
             "\" ExposureTime=\"20.0\" PositionX=\"10.0\" PositionY=\"20.0\" PositionZ=\"" + std::to_string(z * 0.2) +
             "\"/>";
    d += "<TiffData IFD=\"0\" PlaneCount=\"1\"/></Pixels></Image></OME>";
    return d;
}

// One 8 x 8 page under the description: the cost is the description's.
const std::string &omeFile(int planes)
{
    static std::map<int, std::string> files;
    auto it = files.find(planes);
    if (it != files.end())
        return it->second;
    const std::string path = (tempFolder() / ("planes-" + std::to_string(planes) + ".ome.tif")).string();
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("libtiff cannot write " + path);
    const std::string text = description(planes);
    std::vector<uint8_t> row(8, 100);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
    for (uint32_t y = 0; y < 8; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
    return files.emplace(planes, path).first->second;
}

// Opens the file and takes its tags, as the notebook's tag view does; the
// number of tags.
size_t openWithTags(const std::string &path)
{
    DTaggedCodecRegistry registry;
    if (registry.startReading(path.c_str()) != 0)
        return 0;
    RasterPlanes planes;
    initRasterPlanes(&planes);
    registry.readPage(&planes, 0);
    freeRasterPlanes(&planes);
    registry.refreshTags(0);
    return registry.tags().size();
}

void addOpenCase(int planes)
{
    const std::string name = "ome-tiff/" + std::to_string(planes) + "-planes/ours";
    addCase(name, [planes, name](benchmark::State &state) {
        const std::string &path = omeFile(planes);
        for (auto _ : state) {
            const size_t tags = openWithTags(path);
            if (tags == 0) {
                state.SkipWithError("the file does not open");
                return;
            }
            benchmark::DoNotOptimize(tags);
            setCheck(name, std::to_string(tags) + " tags");
        }
    })->MinTime(0.5);
}

} // namespace

void registerOmeCases()
{
    addOpenCase(50000);
    addOpenCase(100000);
    addCase("ome-tiff/100000-planes/qt-xml", [](benchmark::State &state) {
        const QString text = QString::fromStdString(description(100000));
        for (auto _ : state) {
            QXmlStreamReader xml(text);
            int elements = 0;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement)
                    ++elements;
            if (xml.hasError() || elements < 100000) {
                state.SkipWithError("the description does not parse");
                return;
            }
            benchmark::DoNotOptimize(elements);
        }
    })->MinTime(0.5);
    addComparison({"Opening an OME-TIFF of 100,000 planes with its tags vs Qt's XML reader through its description",
                   "ome-tiff/100000-planes/ours", "ome-tiff/100000-planes/qt-xml", Goal::AtMost, 3.0});
    addComparison({"The same, 100,000 planes vs 50,000 (linear: 2, quadratic: 4)", "ome-tiff/100000-planes/ours",
                   "ome-tiff/50000-planes/ours", Goal::AtMost, 2.5});
}

} // namespace bench
