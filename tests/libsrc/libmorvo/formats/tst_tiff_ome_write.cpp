// Writing OME-TIFF and OME-BigTIFF: what tifffile reads from our stacks
// (pixels, shape, physical sizes, the document as XML) and what reads
// back through our own reader.
#include "dimagestack.h"
#include "dmetadatamap.h"
#include "dtaggedcodecregistry.h"
#include "ome_test_support.h"

#include <QJsonArray>
#include <QDate>
#include <QTest>
#include <cstring>

using namespace tifftest;

namespace {

// Samples that differ between pages, channels, rows and bytes.
RasterPlanes makePage(unsigned channels, unsigned depth, RasterPixelType type, unsigned page)
{
    // The raster is 13 wide and 7 high, the X 13 and Y 7 that stacksReadBack expects at the end of
    // tifffile's shape. The caller owns the planes and must free them with freeRasterPlanes.
    RasterPlanes p;
    allocRasterPlanes(&p, 13, 7, channels, depth);
    p.info.pixelType = type;
    // Taken after the pixel type is set, so the byte count covers one whole plane of this type and
    // depth.
    const uint64_t bytes = rasterPlaneBytes(p.info);
    for (unsigned c = 0; c < channels; ++c) {
        auto *b = static_cast<uint8_t *>(p.planes[c]);
        // For example, byte 5 of channel 1 on page 2 is 35 + 31 + 26 + 1 = 93, so each plane of
        // each page gets its own pattern.
        for (uint64_t i = 0; i < bytes; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + c * 31 + page * 13 + i / 5);
        // 32-bit float pages are then overwritten with real float values, so samples are finite
        // numbers rather than whatever bit patterns the bytes form. Sample 4 of channel 0 on page
        // 1 is 2 - 1 + 0 = 1.0.
        if (type == RasterPixelFloat && depth == 32) {
            auto *f = static_cast<float *>(p.planes[c]);
            for (uint64_t i = 0; i < bytes / 4; ++i)
                f[i] = float(i) * 0.5f - float(page) + float(c) * 100.0f;
        }
    }
    return p;
}

// planes holds every page's planes in the order written, for comparing with what readers return.
// errors gathers what the codec reported at open, at each page and at close.
struct Written {
    QByteArray planes;
    QStringList errors;
};

// Writes `pages` pages through the codec with `map` as the outgoing tags.
Written writeStack(const QString &path, int subFormat, unsigned pages, unsigned channels, unsigned depth,
                   RasterPixelType type, const DMetadataMap *map, unsigned zSize = 1, unsigned tSize = 1,
                   const std::string *text = nullptr)
{
    Written w;
    Run run;
    // A given text wins over the map: the item then carries the std::string and its second field
    // is 1, otherwise it carries the map with 0. const is cast away because the item holds a plain
    // void pointer.
    CodecTagItem item{TagGroupLibrary, text ? 1 : 0, 0, 1,
                      text ? static_cast<void *>(const_cast<std::string *>(text))
                           : static_cast<void *>(const_cast<DMetadataMap *>(map))};
    // With neither a map nor a text, no tag list is installed, as descriptionTexts needs for a
    // file without caller metadata.
    if (map || text)
        run.session.tags = CodecTagList{1, &item};
    // If opening fails nothing is written and planes stays empty.
    if (run.openWrite(path, subFormat, "compression lzw") != 0) {
        w.errors = run.errors;
        return w;
    }
    for (unsigned i = 0; i < pages; ++i) {
        RasterPlanes page = makePage(channels, depth, type, i);
        // Every page states the same z and t sizes, as the data rows give them.
        page.info.zSize = zSize;
        page.info.tSize = tSize;
        // A failed page is recorded but the loop goes on, so planes still holds every page
        // generated.
        if (run.writePage(&page, i) != 0)
            w.errors << run.errors;
        // Copied out before the page's planes are freed.
        w.planes += planesOf(page);
        freeRasterPlanes(&page);
    }
    run.close();
    // Cleared so the session keeps no pointer to the local item. Errors from close are gathered
    // only after it.
    run.session.tags = CodecTagList();
    w.errors << run.errors;
    return w;
}

} // namespace

class TestTiffOmeWrite : public QObject {
    Q_OBJECT

private slots:
    void stacksReadBack_data();
    void stacksReadBack();
    void descriptionTexts_data();
    void descriptionTexts();
    void callerTextKeptAsGiven();
    void imageStackToOmeTiff();
};

// zGiven and tGiven go into every page's info. z and t are the sizes that tifffile and our reader
// must both report.
void TestTiffOmeWrite::stacksReadBack_data()
{
    QTest::addColumn<int>("subFormat");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("zGiven");
    QTest::addColumn<int>("tGiven");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("t");

    // Pages say z 1 and t 1 each, as images of a stack do: the ten pages
    // written make the ten z slices.
    QTest::newRow("ten u16 pages of two channels")
        << int(TiffFormatOmeTiff) << 10 << 2 << 16 << int(RasterPixelUnsigned) << 1 << 1 << 10 << 1;
    QTest::newRow("BigTIFF u8 three channels")
        << int(TiffFormatOmeBigTiff) << 4 << 3 << 8 << int(RasterPixelUnsigned) << 1 << 1 << 4 << 1;
    // Three pages that each state t 3 become three time points with a single z.
    QTest::newRow("time series of floats")
        << int(TiffFormatOmeTiff) << 3 << 1 << 32 << int(RasterPixelFloat) << 1 << 3 << 1 << 3;
    // z 3 times t 2 is 6, exactly the page count, so the stated sizes are kept.
    QTest::newRow("z and t stated and filled")
        << int(TiffFormatOmeTiff) << 6 << 2 << 16 << int(RasterPixelSigned) << 3 << 2 << 3 << 2;
    QTest::newRow("single page") << int(TiffFormatOmeTiff) << 1 << 1 << 8 << int(RasterPixelSigned) << 1 << 1 << 1
                                 << 1;
}

void TestTiffOmeWrite::stacksReadBack()
{
    QFETCH(int, subFormat);
    QFETCH(int, pages);
    QFETCH(int, channels);
    QFETCH(int, depth);
    QFETCH(int, type);
    QFETCH(int, zGiven);
    QFETCH(int, tGiven);
    QFETCH(int, z);
    QFETCH(int, t);
    // The data tag names the file with spaces made dashes, e.g. single-page.ome.tif.
    const QString path =
        testsupport::outPath(QString("%1.ome.tif").arg(QTest::currentDataTag()).replace(' ', '-'));

    DMetadataMap map;
    map.setTag("pixel_resolution_x", "0.5");
    map.setTag("pixel_resolution_y", "0.5");
    map.setTag("pixel_resolution_z", "2");
    // Angle brackets, ampersands and quotes here and in custom/Note must survive escaping into the
    // XML and come back unchanged.
    map.setTag("channel_0_name", "DAPI <blue> & \"nuclei\"");
    map.setTag("custom/Exposure", "20 ms");
    map.setTag("custom/Note", "a < b & c > \"d\"");
    const Written w = writeStack(path, subFormat, unsigned(pages), unsigned(channels), unsigned(depth),
                                 RasterPixelType(type), &map, unsigned(zGiven), unsigned(tGiven));
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join("; ")));

    QByteArray theirs;
    // theirs receives the pixels tifffile decoded, and found holds the axes, shape and metadata it
    // parsed.
    const QJsonObject found = ometest::readWithTifffile(path, &theirs);
    // With axes TZCYX, shape[0] is t and shape[1] is z, and the last two are makePage's 7 rows and
    // 13 columns.
    QCOMPARE(found["axes"].toString(), QString("TZCYX"));
    const QJsonArray shape = found["shape"].toArray();
    QCOMPARE(shape.size(), 5);
    QCOMPARE(shape[0].toInt(), t);
    QCOMPARE(shape[1].toInt(), z);
    QCOMPARE(shape[2].toInt(), channels);
    QCOMPARE(shape[3].toInt(), 7);
    QCOMPARE(shape[4].toInt(), 13);
    QCOMPARE(found["PhysicalSizeX"].toString(), QString("0.5"));
    QCOMPARE(found["PhysicalSizeZ"].toString(), QString("2"));
    QCOMPARE(found["custom"].toObject()["Note"].toString(), QString("a < b & c > \"d\""));
    QVERIFY2(theirs == w.planes, "tifffile reads other pixels");

    RasterInfo first;
    // Our own reader must return the same bytes, and first carries the first page's info with the
    // z and t it worked out.
    QCOMPARE(readAllPages(path, &first), w.planes);
    QCOMPARE(int(first.zSize), z);
    QCOMPARE(int(first.tSize), t);
    DTaggedCodecRegistry registry;
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(registry.pixelSizeX(), 0.5);
    QCOMPARE(registry.pixelSizeZ(), 2.0);
    QCOMPARE(registry.getTag("custom/Exposure"), DString("20 ms"));
    QCOMPARE(registry.getTag("channel_0_name"), DString("DAPI <blue> & \"nuclei\""));
    // The channel count comes back as a decimal string tag.
    QCOMPARE(registry.getTag("image_num_c"), DString(std::to_string(channels)));
}

void TestTiffOmeWrite::descriptionTexts_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("pixelType");
    QTest::newRow("u8") << 8 << int(RasterPixelUnsigned) << "Uint8";
    QTest::newRow("i16") << 16 << int(RasterPixelSigned) << "int16";
    QTest::newRow("u32") << 32 << int(RasterPixelUnsigned) << "Uint32";
    QTest::newRow("f64") << 64 << int(RasterPixelFloat) << "double";
    // Packed depths are described by the type that holds their values: 12 bits as Uint16, 4 bits
    // as Uint8.
    QTest::newRow("12-bit holds 16-bit values") << 12 << int(RasterPixelUnsigned) << "Uint16";
    QTest::newRow("4-bit holds bytes") << 4 << int(RasterPixelUnsigned) << "Uint8";
    QTest::newRow("1-bit") << 1 << int(RasterPixelUnsigned) << "bit";
}

// Without a map: no physical sizes, channels or custom attributes, and no
// invented sizes; a real creation date; packed depths by their values.
void TestTiffOmeWrite::descriptionTexts()
{
    QFETCH(int, depth);
    QFETCH(int, type);
    QFETCH(QString, pixelType);
    const QString path = testsupport::outPath(QString("type-%1.ome.tif").arg(QTest::currentDataTag()).replace(' ', '-'));
    // Two pages, two channels and no map. With z 1 stated per page, the two pages become SizeZ 2.
    const Written w = writeStack(path, TiffFormatOmeTiff, 2, 2, unsigned(depth), RasterPixelType(type), nullptr);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join("; ")));
    QCOMPARE(readAllPages(path), w.planes);

    DTaggedCodecRegistry registry;
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    // No physical size was given, so the reader reports 0.
    QCOMPARE(registry.pixelSizeX(), 0.0);
    const DString text = registry.getTag("raw/ome-tiff");
    QVERIFY2(text.contains(" PixelType=\"" + pixelType.toStdString() + "\""), text.c_str());
    QVERIFY(text.contains(" SizeC=\"2\" SizeZ=\"2\" SizeT=\"1\""));
    // None of these strings may appear in a description written without a map.
    for (const char *absent : {"PhysicalSize", "LogicalChannel", "CustomAttributes", "SemanticTypeDefinitions",
                               "1111-11-11"})
        QVERIFY2(!text.contains(absent), absent);
    const DString year = DString::fromFormat("<CreationDate>%d-", QDate::currentDate().year());
    // Passes if the creation date starts with the current year, or if the reader gives a date_time
    // tag of 19 characters.
    QVERIFY2(text.contains(year) || registry.getTag("date_time").size() == 19, text.c_str());
}

void TestTiffOmeWrite::callerTextKeptAsGiven()
{
    const QString path = testsupport::outPath("caller-text.ome.tif");
    // A caller's own description, with no XML declaration, whose SizeZ 3 matches the three pages
    // written.
    const std::string text = "<OME><Image><Pixels SizeC=\"1\" SizeZ=\"3\" SizeT=\"1\"/></Image></OME>";
    const Written w = writeStack(path, TiffFormatOmeTiff, 3, 1, 8, RasterPixelUnsigned, nullptr, 1, 1, &text);
    QVERIFY2(w.errors.isEmpty(), qPrintable(w.errors.join("; ")));
    DTaggedCodecRegistry registry;
    QCOMPARE(registry.startReading(path.toLocal8Bit().constData()), 0);
    QCOMPARE(registry.pixelSizeX(), 0.0);
    // The description comes back byte for byte as given, not rebuilt from the pages.
    QCOMPARE(registry.getTag("raw/ome-tiff"), DString(text));
    QCOMPARE(readAllPages(path), w.planes);
}

// The way the notebook writes a stack: through the registry by format name.
void TestTiffOmeWrite::imageStackToOmeTiff()
{
    DImageStack stack;
    for (unsigned i = 0; i < 5; ++i) {
        // Each image gets makePage's 13 by 7 single-channel 16-bit samples, copied whole into a
        // DImage of the same size.
        RasterPlanes page = makePage(1, 16, RasterPixelUnsigned, i);
        DImage image(13, 7, 16, 1);
        std::memcpy(image.planes()->planes[0], page.planes[0], rasterPlaneBytes(page.info));
        stack.append(image);
        freeRasterPlanes(&page);
    }
    DMetadataMap tags;
    tags.setTag("pixel_resolution_x", "0.325");
    tags.setTag("pixel_resolution_y", "0.325");
    stack.setMetadata(tags);
    const QString path = testsupport::outPath("stack.ome.tif");
    // Written through the registry, which picks the codec by the format name OME-TIFF.
    QVERIFY(stack.toFile(path.toStdString(), "OME-TIFF"));
    QByteArray theirs;
    const QJsonObject found = ometest::readWithTifffile(path, &theirs);
    const QJsonArray shape = found["shape"].toArray();
    QVERIFY(shape.size() == 5);
    // shape[1] is Z in the TZCYX order, so the five images became five z slices.
    QCOMPARE(shape.at(1).toInt(), 5);
    QCOMPARE(found["PhysicalSizeX"].toString(), QString("0.325"));
    DImageStack back;
    QVERIFY(back.fromFile(path.toStdString()));
    QCOMPARE(back.count(), 5);
}

QTEST_APPLESS_MAIN(TestTiffOmeWrite)
#include "tst_tiff_ome_write.moc"
