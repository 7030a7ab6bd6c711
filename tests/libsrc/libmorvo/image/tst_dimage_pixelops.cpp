// Sample-by-sample operations of DImage over the element types.
#include "imagetesting.h"

#include <QTest>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

using namespace imagetesting;

namespace {

// Each element type is a depth in bits and a kind. Every row that uses u64 expects the operation
// to do nothing: it returns false, leaves the samples as they were, stores 0 or writes nothing.
const ElementType u8{8, RasterPixelUnsigned}, u16{16, RasterPixelUnsigned}, u32{32, RasterPixelUnsigned},
    s8{8, RasterPixelSigned}, s16{16, RasterPixelSigned}, s32{32, RasterPixelSigned}, f32{32, RasterPixelFloat},
    f64{64, RasterPixelFloat}, u64{64, RasterPixelUnsigned};

// Equal lists, NaN matching NaN and the sign of zero mattering.
bool same(const Samples &a, const Samples &b)
{
    // Lists of different length never match, and this check also keeps the loop below from
    // indexing past the end of b.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // NaN never equals itself, so two NaNs in the same place count as a match. A NaN against a
        // number still fails through the != test below.
        const bool bothNan = std::isnan(a[i]) && std::isnan(b[i]);
        // 0.0 == -0.0 is true, so the sign bit is what tells them apart; this lets the float row
        // of negative expect -0.0 for 0.
        if (!bothNan && (a[i] != b[i] || std::signbit(a[i]) != std::signbit(b[i])))
            return false;
    }
    return true;
}

// Seventeen significant digits, so a failure message shows doubles that differ only in their last
// bits, such as 0.1f widened to 0.10000000149011612.
QString text(const Samples &s)
{
    QStringList parts;
    for (double v : s)
        parts << QString::number(v, 'g', 17);
    return parts.join(' ');
}

#define COMPARE_SAMPLES(actual, expected) \
    QVERIFY2(same(actual, expected), qPrintable(text(actual) + " instead of " + text(expected)))

// A row of samples as a one-row image with two channels holding the same.
DImage rowImage(ElementType t, const Samples &values)
{
    // The width is the number of samples and the height is 1. Both channels get the same list, so
    // each test can show that both received the same treatment.
    return imageOf(unsigned(values.size()), 1, t, {values, values});
}

} // namespace

// QTest runs each slot once for every row that its _data slot adds.
class TestDImagePixelOps : public QObject {
    Q_OBJECT
private slots:
    void minAndMax_data();
    void minAndMax();
    void minAndMaxNeedTheSameShape_data();
    void minAndMaxNeedTheSameShape();
    void negative_data();
    void negative();
    void threshold_data();
    void threshold();
    void fill_data();
    void fill();
    void getColumn_data();
    void getColumn();
};

// Each row gives the type, max or min, the image's own samples, the other image's samples, the
// image's samples after the call, and the value the call should return.
void TestDImagePixelOps::minAndMax_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<bool>("maximum");
    QTest::addColumn<Samples>("mine");
    QTest::addColumn<Samples>("theirs");
    QTest::addColumn<Samples>("expected");
    QTest::addColumn<bool>("result");
    QTest::newRow("u8 max") << u8 << true << Samples{10, 200} << Samples{50, 100} << Samples{50, 200} << true;
    QTest::newRow("s16 min") << s16 << false << Samples{-5, 3} << Samples{2, -7} << Samples{-5, -7} << true;
    // Samples at the top of the u32 range pass through double exactly and must be kept exactly.
    QTest::newRow("u32 max") << u32 << true << Samples{0, 4294967295.0} << Samples{4294967295.0, 1}
                             << Samples{4294967295.0, 4294967295.0} << true;
    QTest::newRow("s32 min") << s32 << false << Samples{INT_MIN, 0} << Samples{0, INT_MIN}
                             << Samples{INT_MIN, INT_MIN} << true;
    // A comparison with NaN is false: the image's own sample stays.
    QTest::newRow("float max with NaN") << f32 << true << Samples{NAN, 1} << Samples{5, NAN} << Samples{NAN, 1}
                                        << true;
    // -1e300 is lower than -0.5, so it comes from the other image; 2 is lower than 3, so the image
    // keeps its own.
    QTest::newRow("double min") << f64 << false << Samples{-0.5, 2} << Samples{-1e300, 3} << Samples{-1e300, 2}
                                << true;
    // With 64-bit integers the call returns false and the image keeps {1, 2}, not the other
    // image's {5, 5}.
    QTest::newRow("64-bit integers") << u64 << true << Samples{1, 2} << Samples{5, 5} << Samples{1, 2} << false;
}

void TestDImagePixelOps::minAndMax()
{
    QFETCH(ElementType, type);
    QFETCH(bool, maximum);
    QFETCH(Samples, mine);
    QFETCH(Samples, theirs);
    QFETCH(Samples, expected);
    DImage image = rowImage(type, mine);
    const DImage other = rowImage(type, theirs);
    // QTEST checks the return value against the "result" column. The call changes image in place
    // and only reads other.
    QTEST(maximum ? image.pixelwiseMax(other) : image.pixelwiseMin(other), "result");
    COMPARE_SAMPLES(samplesOf(image, 0), expected);
    COMPARE_SAMPLES(samplesOf(image, 1), expected);
}

// Each row differs from the 2 x 1, two-channel, 8-bit image in exactly one respect. The "empty"
// row leaves other default-constructed.
void TestDImagePixelOps::minAndMaxNeedTheSameShape_data()
{
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<unsigned>("channels");
    QTest::addColumn<unsigned>("depth");
    QTest::newRow("width") << 3u << 1u << 2u << 8u;
    QTest::newRow("height") << 2u << 2u << 2u << 8u;
    QTest::newRow("channels") << 2u << 1u << 1u << 8u;
    QTest::newRow("depth") << 2u << 1u << 2u << 16u;
    QTest::newRow("empty") << 0u << 0u << 0u << 0u;
}

void TestDImagePixelOps::minAndMaxNeedTheSameShape()
{
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(unsigned, channels);
    QFETCH(unsigned, depth);
    DImage image = rowImage(u8, {10, 200});
    DImage other;
    // A channel count of 0 marks the empty row, and other stays a default DImage.
    if (channels > 0) {
        other = DImage(width, height, depth, channels);
        // Everything in other is filled with 255, so if the shape check let the call through, max
        // would change both samples. The check of {10, 200} below then catches that.
        QVERIFY(other.fill(255) == channels);
    }
    QVERIFY(!image.pixelwiseMax(other));
    QVERIFY(!image.pixelwiseMin(other));
    QCOMPARE(samplesOf(image, 0), Samples({10, 200}));
}

void TestDImagePixelOps::negative_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<Samples>("expected");
    // Unsigned samples become the maximum minus v: for u8, 200 becomes 255 - 200 = 55.
    QTest::newRow("u8") << u8 << Samples{0, 200, 255} << Samples{255, 55, 0};
    QTest::newRow("u16") << u16 << Samples{1, 65535} << Samples{65534, 0};
    QTest::newRow("u32") << u32 << Samples{0, 4294967295.0} << Samples{4294967295.0, 0};
    // Signed samples turn over the whole range: v becomes -1 - v.
    QTest::newRow("s8") << s8 << Samples{0, -1, -128, 127, 5} << Samples{-1, 0, 127, -128, -6};
    QTest::newRow("s16") << s16 << Samples{-32768, 100} << Samples{32767, -101};
    // The same -1 - v rule swaps INT_MIN and INT_MAX without overflowing.
    QTest::newRow("s32") << s32 << Samples{INT_MIN, 0, INT_MAX} << Samples{INT_MAX, -1, INT_MIN};
    // Floating-point samples change sign.
    QTest::newRow("float") << f32 << Samples{1.5, -2, 0, INFINITY} << Samples{-1.5, 2, -0.0, -INFINITY};
    QTest::newRow("double") << f64 << Samples{1e300, -0.25} << Samples{-1e300, 0.25};
    QTest::newRow("64-bit integers stay") << u64 << Samples{1, 2} << Samples{1, 2};
}

void TestDImagePixelOps::negative()
{
    QFETCH(ElementType, type);
    QFETCH(Samples, samples);
    QFETCH(Samples, expected);
    DImage image = rowImage(type, samples);
    // A tag is set on the source so that the check below can show the negated image starts with no
    // metadata.
    image.metadata().setTag("format", "TIFF");
    // negative() returns a new image and leaves the source as it was, as the check below confirms.
    const DImage negated = image.negative();
    COMPARE_SAMPLES(samplesOf(negated, 0), expected);
    COMPARE_SAMPLES(samplesOf(negated, 1), expected);
    COMPARE_SAMPLES(samplesOf(image, 0), samples); // the source is untouched
    QCOMPARE(negated.pixelType(), type.type);
    QVERIFY(negated.metadata().empty());
}

// Samples at or above t become the type's maximum, and samples below t become 0. For u8 with t =
// 100, 99 becomes 0 while 100 and 250 become 255.
void TestDImagePixelOps::threshold_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<double>("t");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<Samples>("expected");
    QTest::addColumn<bool>("result");
    QTest::newRow("u8") << u8 << 100.0 << Samples{99, 100, 250} << Samples{0, 255, 255} << true;
    // With t at the u32 maximum, only the sample equal to it reaches the top.
    QTest::newRow("u32") << u32 << 4294967295.0 << Samples{4294967294.0, 4294967295.0}
                         << Samples{0, 4294967295.0} << true;
    // For signed types, samples below t go to 0 and not to the minimum: -1 becomes 0, while 0 and
    // 5 become 32767.
    QTest::newRow("s16") << s16 << 0.0 << Samples{-1, 0, 5} << Samples{0, 32767, 32767} << true;
    // A fractional threshold: -1 is below -0.5 and becomes 0; 0 is above it and becomes 127.
    QTest::newRow("s8 fraction") << s8 << -0.5 << Samples{-1, 0} << Samples{0, 127} << true;
    // The NaN sample is expected to end at FLT_MAX, like the sample above t.
    QTest::newRow("float with NaN") << f32 << 0.5 << Samples{0.25, NAN, 1} << Samples{0, FLT_MAX, FLT_MAX} << true;
    // Even a tiny negative value falls below 0, while 0 itself reaches DBL_MAX.
    QTest::newRow("double") << f64 << 0.0 << Samples{-1e-300, 0} << Samples{0, DBL_MAX} << true;
    QTest::newRow("64-bit integers") << u64 << 1.0 << Samples{0, 2} << Samples{0, 2} << false;
}

void TestDImagePixelOps::threshold()
{
    QFETCH(ElementType, type);
    QFETCH(double, t);
    QFETCH(Samples, samples);
    QFETCH(Samples, expected);
    DImage image = rowImage(type, samples);
    // threshold works in place and reports success, false for 64-bit integers.
    QTEST(image.threshold(t), "result");
    COMPARE_SAMPLES(samplesOf(image, 0), expected);
    COMPARE_SAMPLES(samplesOf(image, 1), expected);
}

// value is passed to fill, and stored is what reading the sample back must give.
void TestDImagePixelOps::fill_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("stored");
    // Values outside the type saturate rather than wrap.
    QTest::newRow("u8 300") << u8 << 300.0 << 255.0;
    QTest::newRow("u8 -1") << u8 << -1.0 << 0.0;
    // The fractional part is dropped, not rounded: 12.9 is stored as 12.
    QTest::newRow("u8 truncates") << u8 << 12.9 << 12.0;
    QTest::newRow("s8 -300") << s8 << -300.0 << -128.0;
    // Truncation goes toward zero, so -3.7 becomes -3 and not -4.
    QTest::newRow("s8 toward zero") << s8 << -3.7 << -3.0;
    QTest::newRow("u16 70000") << u16 << 70000.0 << 65535.0;
    QTest::newRow("s16 40000") << s16 << 40000.0 << 32767.0;
    QTest::newRow("u32 -1") << u32 << -1.0 << 0.0;
    QTest::newRow("u32 5e9") << u32 << 5e9 << 4294967295.0;
    QTest::newRow("s32 3e9") << s32 << 3e9 << 2147483647.0;
    // A NaN is stored as 0 in a 32-bit integer image.
    QTest::newRow("s32 NaN") << s32 << double(NAN) << 0.0;
    // Infinity saturates at the top of the range like any other large value.
    QTest::newRow("u8 infinity") << u8 << double(INFINITY) << 255.0;
    // A float image holds the nearest float, so reading back gives double(0.1f) and not 0.1.
    QTest::newRow("float rounds") << f32 << 0.1 << double(0.1f);
    // A value beyond the float range clamps to -FLT_MAX instead of becoming infinity.
    QTest::newRow("float stays finite") << f32 << -1e300 << double(-FLT_MAX);
    QTest::newRow("double") << f64 << 1e300 << 1e300;
    QTest::newRow("64-bit integers stay") << u64 << 9.0 << 0.0;
}

void TestDImagePixelOps::fill()
{
    QFETCH(ElementType, type);
    QFETCH(double, value);
    QFETCH(double, stored);
    // A 2 x 2 image with three channels and no samples given. fill must return 3, one for each
    // channel filled.
    DImage image = imageOf(2, 2, type, {{}, {}, {}});
    QCOMPARE(image.fill(value), 3u);
    for (unsigned c = 0; c < 3; ++c)
        COMPARE_SAMPLES(samplesOf(image, c), Samples(4, stored));
}

// Each row gives the channel, the column index, and the column's samples from top to bottom.
void TestDImagePixelOps::getColumn_data()
{
    QTest::addColumn<ElementType>("type");
    QTest::addColumn<unsigned>("channel");
    QTest::addColumn<unsigned>("column");
    QTest::addColumn<Samples>("expected");
    // 4 x 3, sample i holding i + 1 in channel 0 and -(i + 1) in channel 1.
    QTest::newRow("u16 column 2") << u16 << 0u << 2u << Samples{3, 7, 11};
    QTest::newRow("s8 last column") << s8 << 1u << 3u << Samples{-4, -8, -12};
    QTest::newRow("float") << f32 << 1u << 0u << Samples{-1, -5, -9};
    QTest::newRow("double") << f64 << 0u << 1u << Samples{2, 6, 10};
    QTest::newRow("s32") << s32 << 1u << 1u << Samples{-2, -6, -10};
    // Nothing is written for what the image does not have.
    QTest::newRow("column beyond") << u16 << 0u << 4u << Samples{};
    QTest::newRow("channel beyond") << u16 << 2u << 0u << Samples{};
    QTest::newRow("64-bit integers") << u64 << 0u << 0u << Samples{};
}

void TestDImagePixelOps::getColumn()
{
    QFETCH(ElementType, type);
    QFETCH(unsigned, channel);
    QFETCH(unsigned, column);
    QFETCH(Samples, expected);
    Samples up, down;
    // up holds 1 to 12 and down holds -1 to -12, four per row over three rows.
    for (int i = 1; i <= 12; ++i) {
        up << i;
        down << -i;
    }
    // Unsigned types get up in channel 1 as well, because they cannot hold negative values.
    const DImage image = imageOf(4, 3, type, {up, type.type == RasterPixelUnsigned ? up : down});
    // One element more than the column, to see nothing runs past it.
    std::vector<uint8_t> target(4 * 8, 0xEE);
    // The column is written as raw elements of the image's own type, one per row, into the buffer.
    image.getColumn(channel, column, target.data());

    // The element size in bytes: 2 for u16, 8 for f64.
    const unsigned bytes = type.depth / 8;
    // When nothing is expected, every byte must still hold the 0xEE filler.
    if (expected.isEmpty()) {
        QVERIFY(std::all_of(target.begin(), target.end(), [](uint8_t b) { return b == 0xEE; }));
        return;
    }
    DImage column3(1, 4, type.depth, 1); // reads the target back with the same element type
    // Set the kind by hand, because the constructor is given only the depth. This makes signed and
    // float bytes read back as the row's type.
    column3.info()->pixelType = type.type;
    // Copy four elements: the three written and the untouched one after them.
    std::memcpy(column3.channelPlane(0), target.data(), 4 * bytes);
    // Compare only the first three samples; the fourth is filler.
    QCOMPARE(samplesOf(column3, 0).mid(0, 3), expected);
    // Every byte after the three written elements must still hold the filler.
    QVERIFY(std::all_of(target.begin() + 3 * bytes, target.end(), [](uint8_t b) { return b == 0xEE; }));
}

QTEST_APPLESS_MAIN(TestDImagePixelOps)
#include "tst_dimage_pixelops.moc"
