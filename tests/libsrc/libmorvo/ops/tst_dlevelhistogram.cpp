/*
 * Checks DLevelHistogram against counts worked out by hand: how many bins each depth and pixel
 * type gets, which bin a single sample lands in, masking, the data range kept for 32- and 64-bit
 * data, and the queries and statistics over the bins. Pixel type codes in the tables follow the
 * row names: 1 unsigned, 2 signed, 3 float, 0 undefined. Integer types up to 16 bits get one bin
 * per value, while 32-bit, 64-bit and float types get 256 bins.
 */
#include "dlevelhistogram.h"

#include <QTest>
#include <cmath>
#include <limits>

class TestDLevelHistogram : public QObject {
    Q_OBJECT
private slots:
    void binning_data();
    void binning();
    void binCounts_data();
    void binCounts();
    void mask();
    void dataRange();
    void constantFloatData();
    void accumulatedRowRanges();
    void queries();
    void statistics();
};

// One sample of a type, as bytes, with the bin it must land in.
void TestDLevelHistogram::binning_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("pixelType");
    QTest::addColumn<double>("value");
    QTest::addColumn<uint>("bin");
    QTest::newRow("u8 200") << 8u << 1u << 200.0 << 200u;
    // Signed samples are offset by half the range: −128 lands in bin 0, 127 in bin 255 and a
    // 16-bit 0 in bin 32768.
    QTest::newRow("s8 -128") << 8u << 2u << -128.0 << 0u;
    QTest::newRow("s8 127") << 8u << 2u << 127.0 << 255u;
    QTest::newRow("u16 65535") << 16u << 1u << 65535.0 << 65535u;
    QTest::newRow("s16 0") << 16u << 2u << 0.0 << 32768u;
    QTest::newRow("u32 0") << 32u << 1u << 0.0 << 0u;
    // With no data range set, 32-bit unsigned data span the whole type: 2^31 sits at 127.5 of 255
    // and is taken down to bin 127.
    QTest::newRow("u32 2^31") << 32u << 1u << 2147483648.0 << 127u;
    QTest::newRow("u32 max") << 32u << 1u << 4294967295.0 << 255u;
}

// Lays one sample out as the native bytes of T, the form in which addData reads it.
template <typename T>
static QByteArray bytesOf(double v)
{
    T t = static_cast<T>(v);
    return QByteArray(reinterpret_cast<const char *>(&t), sizeof t);
}

void TestDLevelHistogram::binning()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, pixelType);
    QFETCH(double, value);
    QFETCH(uint, bin);
    DLevelHistogram h(depth, pixelType);
    QByteArray sample;
    if (pixelType == 1)
        sample = depth == 8 ? bytesOf<uint8_t>(value) : depth == 16 ? bytesOf<uint16_t>(value) : bytesOf<uint32_t>(value);
    else
        sample = depth == 8 ? bytesOf<int8_t>(value) : depth == 16 ? bytesOf<int16_t>(value) : bytesOf<int32_t>(value);
    h.addData(sample.constData(), 1);
    QCOMPARE(h.bin(bin), 1u);
    QCOMPARE(h.usedBins(), 1u);
}

void TestDLevelHistogram::binCounts_data()
{
    QTest::addColumn<unsigned>("depth");
    QTest::addColumn<unsigned>("pixelType");
    QTest::addColumn<uint>("bins");
    QTest::newRow("none") << 0u << 1u << 0u;
    QTest::newRow("u8") << 8u << 1u << 256u;
    QTest::newRow("u12") << 12u << 1u << 4096u;
    QTest::newRow("s16") << 16u << 2u << 65536u;
    QTest::newRow("f16") << 16u << 3u << 256u;
    QTest::newRow("undefined type") << 8u << 0u << 0u;
    QTest::newRow("u32") << 32u << 1u << 256u;
    QTest::newRow("f64") << 64u << 3u << 256u;
}

void TestDLevelHistogram::binCounts()
{
    QFETCH(unsigned, depth);
    QFETCH(unsigned, pixelType);
    QFETCH(uint, bins);
    DLevelHistogram h(depth, pixelType);
    QCOMPARE(h.binCount(), bins);
    // A histogram with no bins answers 0 to every query and ignores writes at any index.
    if (bins == 0) {
        QCOMPARE(h.firstNonZeroBin(), 0u);
        QCOMPARE(h.lastNonZeroBin(), 0u);
        QCOMPARE(h.maxBin(), 0u);
        QCOMPARE(h.minBin(), 0u);
        QCOMPARE(h.usedBins(), 0u);
        QCOMPARE(h.cumulativeSum(10), 0u);
        QCOMPARE(h.bin(0), 0u);
        h.setBin(0, 5); // writes nothing
        h.addToBin(3, 5);
        QCOMPARE(h.usedBins(), 0u);
    }
}

void TestDLevelHistogram::mask()
{
    const uint8_t samples[] = {1, 2, 3};
    const uint8_t mask[] = {128, 129, 255};
    // The mask byte 128 drops sample 1 while 129 and 255 keep theirs, so a sample counts only
    // where its mask byte exceeds 128.
    DLevelHistogram h(8, samples, 3, 1, mask);
    QCOMPARE(h.bin(1), 0u);
    QCOMPARE(h.bin(2), 1u);
    QCOMPARE(h.bin(3), 1u);
    // 12-bit data has bins but no counting loop.
    const uint16_t twelve[] = {5, 6};
    DLevelHistogram p(12, twelve, 2, 1);
    QCOMPARE(p.usedBins(), 0u);
}

void TestDLevelHistogram::dataRange()
{
    const float values[] = {-4.0f, -1.0f, -2.5f};
    // Float data set their range from the samples, so the smallest sample, −4, fills bin 0 and the
    // largest, −1, fills bin 255.
    DLevelHistogram h(32, values, 3, 3);
    QVERIFY(h.rangeKnown);
    QCOMPARE(h.min, -4.0);
    QCOMPARE(h.max, -1.0);
    QCOMPARE(h.bin(0), 1u);
    QCOMPARE(h.bin(255), 1u);
    QCOMPARE(h.minValue(), -4.0);
    QCOMPARE(h.maxValue(), -1.0);
    // A NaN sample lands in a defined bin and disturbs neither end.
    const float withNan[] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
    DLevelHistogram n(32, withNan, 3, 3);
    QCOMPARE(n.min, 1.0);
    QCOMPARE(n.max, 3.0);
    QCOMPARE(n.cumulativeSum(1000), 3u);
}

void TestDLevelHistogram::constantFloatData()
{
    const double values[] = {5.0, 5.0, 5.0, 5.0};
    // Equal samples leave a range of zero width, and every sample still lands in bin 0 rather than
    // being lost.
    DLevelHistogram h(64, values, 4, 3);
    QCOMPARE(h.min, 5.0);
    QCOMPARE(h.max, 5.0);
    QCOMPARE(h.bin(0), 4u);
}

void TestDLevelHistogram::accumulatedRowRanges()
{
    int32_t rowA[11], rowB[11];
    for (int i = 0; i <= 10; ++i) {
        rowA[i] = i;
        rowB[i] = 20 + i;
    }
    DLevelHistogram h(32, 2);
    // updateDataRange widens the range row by row, so 0..10 and then 20..30 give 0..30; the values
    // 0 and 30 then fill the end bins, and all 22 samples are counted.
    h.updateDataRange(rowA, 11);
    h.updateDataRange(rowB, 11);
    QCOMPARE(h.min, 0.0);
    QCOMPARE(h.max, 30.0);
    h.addData(rowA, 11);
    h.addData(rowB, 11);
    QCOMPARE(h.bin(0), 1u);
    QCOMPARE(h.bin(255), 1u);
    QCOMPARE(h.cumulativeSum(1000), 22u);
    // A fresh range forgets the earlier rows.
    h.computeDataRange(rowB, 11);
    QCOMPARE(h.min, 20.0);
    // Ranges only apply to wide and float data.
    DLevelHistogram small(8, 1);
    small.updateDataRange(rowA, 11);
    QVERIFY(!small.rangeKnown);
}

void TestDLevelHistogram::queries()
{
    DLevelHistogram h(8, 1);
    h.setBin(0, 3);
    h.setBin(1, 7);
    h.setBin(2, 7);
    // Ties go to the lowest index: bins 1 and 2 both hold 7 and maxBin is 1; minBin likewise takes
    // the first smallest count.
    QCOMPARE(h.maxBin(), 1u);
    QCOMPARE(h.minBin(), 3u); // first empty bin
    QCOMPARE(h.firstNonZeroBin(), 0u);
    QCOMPARE(h.lastNonZeroBin(), 2u);
    // The sum includes the bin given, 3 + 7 = 10, and an index past the end is cut to the last
    // bin, giving 3 + 7 + 7 = 17.
    QCOMPARE(h.cumulativeSum(1), 10u);
    QCOMPARE(h.cumulativeSum(1000), 17u);
    h.addToBin(2, 1);
    QCOMPARE(h.bin(2), 8u);
    // The copy owns its counts, so clearing the original leaves the copy alone, and clearing keeps
    // all 256 bins.
    DLevelHistogram copy = h;
    h.clearBins();
    QCOMPARE(copy.bin(2), 8u);
    QCOMPARE(h.usedBins(), 0u);
    QCOMPARE(h.binCount(), 256u);
}

void TestDLevelHistogram::statistics()
{
    const uint8_t samples[] = {2, 4, 4, 4, 5, 5, 7, 9};
    DLevelHistogram h(8, samples, 8, 1);
    QCOMPARE(h.mean(), 5.0);
    // The spread divides by n − 1: the squared deviations from 5 add up to 32 over 8 samples,
    // giving √(32 / 7).
    QVERIFY(std::abs(h.stdDev() - std::sqrt(32.0 / 7.0)) < 1e-12);
    const uint8_t one[] = {3};
    DLevelHistogram single(8, one, 1, 1);
    // With one sample n − 1 is 0, so the deviation is NaN; an empty histogram gives a NaN mean but
    // a deviation of 0.
    QVERIFY(std::isnan(single.stdDev()));
    DLevelHistogram empty(8, 1);
    QVERIFY(std::isnan(empty.mean()));
    QCOMPARE(empty.stdDev(), 0.0);
    // Signed data report values, not bins.
    const int8_t s[] = {-10, 10};
    // −10 and 10 sit in bins 118 and 138, whose mean would be 128, while the mean of the values is
    // 0.
    DLevelHistogram sh(8, s, 2, 2);
    QCOMPARE(sh.mean(), 0.0);
}

QTEST_APPLESS_MAIN(TestDLevelHistogram)
#include "tst_dlevelhistogram.moc"
