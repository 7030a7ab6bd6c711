// Channel remapping, regions, right-angle rotations, halving and deep copies
// of DImage.
#include "codec_support.h"
#include "imagetesting.h"

#include <QTest>
#include <climits>
#include <cmath>
#include <cstring>

using namespace imagetesting;

namespace {

const ElementType u8{8, RasterPixelUnsigned};

// Channel c holds c + 1 everywhere and is named "n<c>" in the tags and in
// the page description.
DImage numberedChannels(unsigned channels, bool tagged)
{
    QList<Samples> values;
    // Every channel is a 2 x 2 plane of one constant, so a remapped channel's source can be told
    // by its value.
    for (unsigned c = 0; c < channels; ++c)
        values.append(Samples(4, c + 1));
    DImage image = imageOf(2, 2, u8, values);
    for (unsigned c = 0; c < channels; ++c) {
        // Descriptions are set whether or not the image is tagged, so both the tagged and untagged
        // copies carry them through a remap.
        image.info()->setChannelDescription(c, DString::fromFormat("d%u", c));
        if (tagged)
            image.metadata().setTag(DString::fromFormat("channel_%u_name", c), DString::fromFormat("n%u", c));
    }
    return image;
}

// A w x h one-channel image whose sample i holds i + 1.
DImage counting(unsigned w, unsigned h, ElementType t = u8)
{
    Samples values;
    // Values run from 1 to w * h in row order, so each sample's value tells its source position
    // after a cut or a turn.
    for (unsigned i = 0; i < w * h; ++i)
        values.append(i + 1);
    return imageOf(w, h, t, {values});
}

// Samples of channel 0 as rows of text, for readable failures.
QString rowsOf(const DImage &image)
{
    QStringList rows;
    for (unsigned y = 0; y < image.height(); ++y) {
        QStringList row;
        for (unsigned x = 0; x < image.width(); ++x)
            row << QString::number(sample(image, 0, uint64_t(y) * image.width() + x));
        rows << row.join(' ');
    }
    return rows.join(" / ");
}

} // namespace

class TestDImageGeometry : public QObject {
    Q_OBJECT
private slots:
    void remapChannels_data();
    void remapChannels();
    void remapRefusesAndShares();
    void roi_data();
    void roi();
    void roiOfPackedDepths();
    void rotate_data();
    void rotate();
    void rotateKeepsOrSwapsPixelSizes_data();
    void rotateKeepsOrSwapsPixelSizes();
    void downsampleAverages_data();
    void downsampleAverages();
    void downsampleDropsOddEdgesAndRescales();
    void deepCopy();
};

void TestDImageGeometry::remapChannels_data()
{
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<QList<int>>("list");
    QTest::addColumn<Samples>("values");   // the constant of each new channel
    QTest::addColumn<QStringList>("names"); // channel_%d_name for 0 .. 3 after
    QTest::addColumn<QStringList>("descriptions");
    // Each list entry names the source channel for that position. Negative or missing sources give
    // a blank channel of zeros, whose name tag becomes empty.
    QTest::newRow("grey shown as three") << 1u << QList<int>{0, 0, 0} << Samples{1, 1, 1}
                                         << QStringList{"n0", "n0", "n0", "(none)"}
                                         << QStringList{"d0", "d0", "d0"};
    // Descriptions run only up to the last position taken from a real channel. So the trailing
    // blank adds none, while blanks before a real channel get an empty description.
    QTest::newRow("two channels and a blank") << 2u << QList<int>{0, 1, -1} << Samples{1, 2, 0}
                                              << QStringList{"n0", "n1", "empty", "(none)"}
                                              << QStringList{"d0", "d1"};
    QTest::newRow("swap") << 2u << QList<int>{1, 0} << Samples{2, 1} << QStringList{"n1", "n0", "(none)", "(none)"}
                          << QStringList{"d1", "d0"};
    // Names past the new list stay as they were.
    QTest::newRow("third alone") << 3u << QList<int>{2} << Samples{3} << QStringList{"n2", "n1", "n2", "(none)"}
                                 << QStringList{"d2"};
    // A single blank position leaves no descriptions at all.
    QTest::newRow("beyond the channels") << 2u << QList<int>{5} << Samples{0}
                                         << QStringList{"empty", "n1", "(none)", "(none)"} << QStringList{};
    // Beyond the 512 plane slots, and the most negative index.
    QTest::newRow("beyond the plane slots") << 2u << QList<int>{600, INT_MIN, 1} << Samples{0, 0, 2}
                                            << QStringList{"empty", "empty", "n1", "(none)"}
                                            << QStringList{"", "", "d1"};
    // An empty list leaves no channels and the tags untouched.
    QTest::newRow("nothing") << 2u << QList<int>{} << Samples{} << QStringList{"n0", "n1", "(none)", "(none)"}
                             << QStringList{};
}

void TestDImageGeometry::remapChannels()
{
    QFETCH(unsigned, channels);
    QFETCH(QList<int>, list);
    QFETCH(Samples, values);
    QFETCH(QStringList, names);
    QFETCH(QStringList, descriptions);

    DImage image = numberedChannels(channels, true);
    DImage untagged = numberedChannels(channels, false);
    const std::vector<int> indices(list.begin(), list.end());
    // Both copies are remapped alike. The untagged one shows that remapping writes no name tags
    // where there were none.
    QVERIFY(image.remapChannels(indices));
    QVERIFY(untagged.remapChannels(indices));

    QCOMPARE(image.samples(), unsigned(list.size()));
    QCOMPARE(image.width(), 2u);
    for (unsigned c = 0; c < image.samples(); ++c)
        QCOMPARE(samplesOf(image, c), Samples(4, values[c]));
    // Plane slots past the new channel count must be null.
    for (unsigned i = 0; i < kMaxRasterChannels; ++i)
        if (i >= image.samples())
            QVERIFY(image.planes()->planes[i] == nullptr);
    // Repeated indices share a plane, as do all blank positions.
    for (qsizetype i = 0; i < list.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            QCOMPARE(image.channelPlane(unsigned(i)) == image.channelPlane(unsigned(j)), values[i] == values[j]);

    QStringList gotNames;
    for (unsigned c = 0; c < 4; ++c)
        gotNames << QString::fromStdString(image.metadata().getTag(DString::fromFormat("channel_%u_name", c), "(none)"));
    QCOMPARE(gotNames, names);
    QVERIFY(untagged.metadata().empty());

    QStringList gotDescriptions;
    for (const std::string &d : image.info()->channelDescriptions)
        gotDescriptions << QString::fromStdString(d);
    QCOMPARE(gotDescriptions, descriptions);
}

void TestDImageGeometry::remapRefusesAndShares()
{
    DImage image = numberedChannels(2, true);
    DImage sharer(image);
    sharer.metadata().setTag("channel_0_name", "other");

    // 513 indices exceed the plane slots, so the remap is refused and the image keeps its two
    // channels.
    QVERIFY(!image.remapChannels(std::vector<int>(kMaxRasterChannels + 1, 0)));
    QCOMPARE(image.samples(), 2u);

    // extractChannel works on the bitmap shared with sharer, so sharer now has one channel of
    // value 2. Name tags belong to each object, so only image's tag is rewritten to n1.
    QVERIFY(image.extractChannel(1));
    QCOMPARE(sharer.samples(), 1u); // the bitmap is shared
    QCOMPARE(samplesOf(sharer, 0), Samples(4, 2));
    QCOMPARE(tag(sharer, "channel_0_name"), DString("other")); // tags are not
    QCOMPARE(tag(image, "channel_0_name"), DString("n1"));

    // Exactly 512 indices are accepted, and every slot then points to the one source plane.
    QVERIFY(image.remapChannels(std::vector<int>(kMaxRasterChannels, 0)));
    QCOMPARE(image.samples(), kMaxRasterChannels);
    QCOMPARE(image.channelPlane(kMaxRasterChannels - 1), image.channelPlane(0));
}

void TestDImageGeometry::roi_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<QList<unsigned>>("request"); // x, y, w, h
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<QString>("rows");
    const ElementType s16{16, RasterPixelSigned}, f64{64, RasterPixelFloat};
    // The source is 10 x 10 with values 1 to 100. So the cut at x 2, y 3, 3 wide and 2 high reads
    // 33 to 35 and 43 to 45.
    QTest::newRow("inside") << u8 << QList<unsigned>{2, 3, 3, 2} << 3u << 2u << "33 34 35 / 43 44 45";
    // Sizes past the edge are clipped, so from 8, 8 only 2 x 2 remain.
    QTest::newRow("past the bottom right") << s16 << QList<unsigned>{8, 8, 100, 100} << 2u << 2u
                                           << "89 90 / 99 100";
    // A start past the edge gives columns or rows from 0, as the expected 1 2 and 2 / 12 show.
    QTest::newRow("start beyond the right edge") << u8 << QList<unsigned>{20, 0, 2, 1} << 2u << 1u << "1 2";
    QTest::newRow("start beyond the bottom edge") << f64 << QList<unsigned>{1, 10, 1, 2} << 1u << 2u << "2 / 12";
    // x + w and y + h would wrap to small numbers.
    QTest::newRow("sizes that wrap") << u8 << QList<unsigned>{8, 9, UINT_MAX, UINT_MAX - 5} << 2u << 1u << "99 100";
    // A zero width gives a 0 x 2 image whose rows are empty text.
    QTest::newRow("nothing wide") << u8 << QList<unsigned>{3, 3, 0, 2} << 0u << 2u << " / ";
}

void TestDImageGeometry::roi()
{
    QFETCH(ElementType, type);
    QFETCH(QList<unsigned>, request);
    DImage image = counting(10, 10, type);
    // The tag and unit check that a cut keeps the unit in the page description but carries no
    // tags.
    image.metadata().setTag("pixel_resolution_x", "0.5");
    image.info()->resUnit = RasterResMicrometre;
    const DImage cut = image.roi(request[0], request[1], request[2], request[3]);
    QTEST(cut.width(), "width");
    QTEST(cut.height(), "height");
    QCOMPARE(cut.pixelType(), type.type);
    QCOMPARE(cut.info()->resUnit, unsigned(RasterResMicrometre));
    QTEST(rowsOf(cut), "rows");
    QVERIFY(cut.metadata().empty());

    // A region covering the whole image returns the same bitmap rather than a copy.
    const DImage whole = image.roi(0, 0, 10, 10);
    QCOMPARE(whole.channelPlane(0), image.channelPlane(0));
}

void TestDImageGeometry::roiOfPackedDepths()
{
    // Packed samples are cut bit by bit, most significant bit first.
    DImage bits(10, 1, 1, 1);
    auto *b = static_cast<uint8_t *>(bits.channelPlane(0));
    b[0] = 0b10110011;
    b[1] = 0b10000000;
    // Bits 3 to 7 of 10110011 are 10011. Five bits fit one byte, and the rest of that byte is
    // zero.
    const DImage bitCut = bits.roi(3, 0, 5, 1);
    QCOMPARE(bitCut.bytesPerPlane(), quint64(1));
    QCOMPARE(int(*static_cast<uint8_t *>(bitCut.channelPlane(0))), 0b10011000);

    DImage twelve(3, 1, 12, 1); // 0xABC 0xDEF 0x123
    const uint8_t line[] = {0xAB, 0xCD, 0xEF, 0x12, 0x30};
    std::memcpy(twelve.channelPlane(0), line, sizeof line);
    // Starting at the second sample gives 0xDEF and 0x123, 24 bits packed into the three bytes DE
    // F1 23.
    const DImage twelveCut = twelve.roi(1, 0, 2, 1);
    QCOMPARE(twelveCut.bytesPerPlane(), quint64(3));
    const auto *t = static_cast<const uint8_t *>(twelveCut.channelPlane(0));
    QCOMPARE(QList<int>({t[0], t[1], t[2]}), QList<int>({0xDE, 0xF1, 0x23}));
}

void TestDImageGeometry::rotate_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<double>("angle");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("shared");
    // The source, 3 x 2: "1 2 3 / 4 5 6".
    const QString clockwise = "4 1 / 5 2 / 6 3", counter = "3 6 / 2 5 / 1 4", half = "6 5 4 / 3 2 1";
    // 90 turns clockwise. -270 and 450 give the same result, just as 270 and -90 both turn
    // counter-clockwise.
    QTest::newRow("90, 8 bits") << u8 << 90.0 << 2u << clockwise << false;
    QTest::newRow("-90, 16 bits") << ElementType{16, RasterPixelSigned} << -90.0 << 2u << counter << false;
    QTest::newRow("270, 32 bits") << ElementType{32, RasterPixelFloat} << 270.0 << 2u << counter << false;
    QTest::newRow("180, 64 bits") << ElementType{64, RasterPixelFloat} << 180.0 << 3u << half << false;
    QTest::newRow("-180") << u8 << -180.0 << 3u << half << false;
    QTest::newRow("-270") << u8 << -270.0 << 2u << clockwise << false;
    QTest::newRow("450") << u8 << 450.0 << 2u << clockwise << false;
    // Angles that are not right-angle turns, a full turn and NaN all return the image unchanged,
    // sharing its bitmap.
    QTest::newRow("45") << u8 << 45.0 << 3u << "1 2 3 / 4 5 6" << true;
    QTest::newRow("360") << u8 << 360.0 << 3u << "1 2 3 / 4 5 6" << true;
    QTest::newRow("NaN") << u8 << double(NAN) << 3u << "1 2 3 / 4 5 6" << true;
}

void TestDImageGeometry::rotate()
{
    QFETCH(ElementType, type);
    QFETCH(double, angle);
    QFETCH(unsigned, width);
    QFETCH(bool, shared);
    const DImage image = counting(3, 2, type);
    const DImage turned = image.rotate(angle);
    QCOMPARE(turned.width(), width);
    // The image keeps its 6 pixels, so the height follows from the width.
    QCOMPARE(turned.height(), 6 / width);
    QCOMPARE(turned.pixelType(), type.type);
    QTEST(rowsOf(turned), "rows");
    QCOMPARE(turned.channelPlane(0) == image.channelPlane(0), shared);
}

void TestDImageGeometry::rotateKeepsOrSwapsPixelSizes_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("bothTags");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<double>("xRes");
    // Quarter turns swap the x and y tags when both exist and rewrite them with six decimals. A
    // half turn leaves the text as it was.
    QTest::newRow("quarter turn swaps") << 90.0 << true << "0.200000" << "0.100000" << 0.2;
    QTest::newRow("other quarter turn swaps") << -90.0 << true << "0.200000" << "0.100000" << 0.2;
    QTest::newRow("half turn keeps") << 180.0 << true << "0.1" << "0.2" << 0.1;
    // With only the x tag, the tags stay as they are, though the page description's xRes still
    // swaps to 0.2.
    QTest::newRow("one tag alone stays") << 90.0 << false << "0.1" << "(none)" << 0.2;
}

void TestDImageGeometry::rotateKeepsOrSwapsPixelSizes()
{
    QFETCH(double, angle);
    QFETCH(bool, bothTags);
    DImage image = counting(3, 2);
    image.metadata().setTag("pixel_resolution_x", "0.1");
    if (bothTags)
        image.metadata().setTag("pixel_resolution_y", "0.2");
    image.metadata().setTag("format", "TIFF");
    image.info()->resUnit = RasterResMicrometre;
    image.info()->xRes = 0.1;
    image.info()->yRes = 0.2;
    const DImage turned = image.rotate(angle);
    QTEST(QString::fromStdString(tag(turned, "pixel_resolution_x")), "x");
    QTEST(QString::fromStdString(tag(turned, "pixel_resolution_y")), "y");
    QCOMPARE(tag(turned, "format"), DString("TIFF"));
    // The page description's own pixel sizes turn with the axes.
    QTEST(turned.info()->xRes, "xRes");
}

void TestDImageGeometry::downsampleAverages_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<Samples>("block"); // a, b / c, d
    QTest::addColumn<double>("mean");
    // Means are truncated: 9 / 4 = 2.25 gives 2, and 1019 / 4 = 254.75 gives 254.
    QTest::newRow("u8 rounds down") << u8 << Samples{1, 2, 3, 3} << 2.0;
    QTest::newRow("u8 at the top") << u8 << Samples{255, 255, 255, 254} << 254.0;
    QTest::newRow("u16 at the top") << ElementType{16, RasterPixelUnsigned} << Samples(4, 65535) << 65535.0;
    // Four samples of 4e9 sum to 1.6e10, which is past 32 bits, yet the mean stays 4e9.
    QTest::newRow("u32 without overflow") << ElementType{32, RasterPixelUnsigned} << Samples(4, 4000000000.0)
                                          << 4000000000.0;
    // Signed means go toward zero: -9 / 4 = -2.25 gives -2, and -1 / 4 = -0.25 gives 0.
    QTest::newRow("s8 toward zero") << ElementType{8, RasterPixelSigned} << Samples{-1, -2, -3, -3} << -2.0;
    QTest::newRow("s16 toward zero") << ElementType{16, RasterPixelSigned} << Samples{-1, 0, 0, 0} << 0.0;
    QTest::newRow("s32 without overflow") << ElementType{32, RasterPixelSigned} << Samples(4, INT_MIN)
                                          << double(INT_MIN);
    // Floating-point means are exact here: 9.5 / 4 = 2.375 and 2.75 / 4 = 0.6875.
    QTest::newRow("float") << ElementType{32, RasterPixelFloat} << Samples{1, 2, 3, 3.5} << 2.375;
    QTest::newRow("double") << ElementType{64, RasterPixelFloat} << Samples{0.5, 0.25, 1, 1} << 0.6875;
    // Summing four 1e308 values as doubles would overflow to infinity, but the expected mean is
    // still 1e308.
    QTest::newRow("double near the top stays finite") << ElementType{64, RasterPixelFloat} << Samples(4, 1e308)
                                                      << 1e308;
    // For 64-bit integer samples the result holds 0, not the mean 8.
    QTest::newRow("64-bit integers are left alone") << ElementType{64, RasterPixelUnsigned} << Samples(4, 8) << 0.0;
}

void TestDImageGeometry::downsampleAverages()
{
    QFETCH(ElementType, type);
    QFETCH(Samples, block);
    // Two channels with the same block check that each channel is averaged on its own.
    const DImage half = imageOf(2, 2, type, {block, block}).downsample2x();
    QCOMPARE(half.width(), 1u);
    QCOMPARE(half.samples(), 2u);
    QCOMPARE(half.pixelType(), type.type);
    QTEST(sample(half, 0, 0), "mean");
    QTEST(sample(half, 1, 0), "mean");
}

void TestDImageGeometry::downsampleDropsOddEdgesAndRescales()
{
    DImage image = counting(5, 3); // 1..5 / 6..10 / 11..15
    image.metadata().setTag("pixel_resolution_x", "0.5");
    image.metadata().setTag("pixel_resolution_y", "0.2");
    image.metadata().setTag("pixel_resolution_z", "3");
    image.info()->resUnit = RasterResMicrometre;
    image.info()->xRes = 0.5;
    image.info()->yRes = 0.2;
    // The last column and row have no partner and are dropped, so 5 x 3 becomes 2 x 1.
    const DImage half = image.downsample2x();
    QCOMPARE(half.width(), 2u);
    QCOMPARE(half.height(), 1u);
    QCOMPARE(rowsOf(half), QString("4 6")); // (1+2+6+7)/4, (3+4+8+9)/4
    // Pixel sizes grow by old size over new size: x is 0.5 * 5 / 2 = 1.25 and y is 0.2 * 3 / 1 =
    // 0.6, while the z tag is untouched.
    QCOMPARE(tag(half, "pixel_resolution_x"), DString("1.250000"));
    QCOMPARE(tag(half, "pixel_resolution_y"), DString("0.600000"));
    QCOMPARE(tag(half, "pixel_resolution_z"), DString("3"));
    QCOMPARE(half.info()->xRes, 1.25);

    // In inches the resolution counts pixels per unit, so going from 4 to 2 pixels halves 300 to
    // 150.
    DImage inches = counting(4, 4);
    inches.info()->resUnit = RasterResInch;
    inches.info()->xRes = inches.info()->yRes = 300;
    QCOMPARE(inches.downsample2x().info()->xRes, 150.0); // fewer pixels per inch

    // A one-wide image has no column pair, giving width 0, while 7 rows still make 3.
    const DImage none = counting(1, 7).downsample2x();
    QCOMPARE(none.width(), 0u);
    QCOMPARE(none.height(), 3u);
}

void TestDImageGeometry::deepCopy()
{
    DImage image = imageOf(2, 1, {32, RasterPixelFloat}, {{1.5, -2}});
    image.info()->resUnit = RasterResNanometre;
    image.info()->lutCount = 2;
    image.info()->lut[1] = 0xFF112233u;
    image.metadata().setTag("format", "TIFF");
    // After the remap, both channels share the one float plane.
    QVERIFY(image.remapChannels({0, 0}));

    // The deep copy keeps the pixel type, unit and colour table but drops the tags.
    const DImage copy = image.deepCopy();
    QCOMPARE(copy.pixelType(), RasterPixelFloat);
    QCOMPARE(copy.info()->resUnit, unsigned(RasterResNanometre));
    QCOMPARE(copy.info()->lut[1], 0xFF112233u);
    QVERIFY(copy.metadata().empty());
    QCOMPARE(samplesOf(copy, 1), Samples({1.5, -2}));
    QVERIFY(copy.channelPlane(0) != image.channelPlane(0));
    QVERIFY(copy.channelPlane(0) != copy.channelPlane(1)); // shared slots get copies of their own

    // writable shares copy's bitmap, so writing 7 through it changes copy's channel 0. It does not
    // change copy's separate channel 1 or the source image.
    DImage writable = copy;
    setSample(writable, 0, 0, 7);
    QCOMPARE(sample(image, 0, 0), 1.5);
    QCOMPARE(sample(copy, 1, 0), 1.5);
}

QTEST_APPLESS_MAIN(TestDImageGeometry)
#include "tst_dimage_geometry.moc"
