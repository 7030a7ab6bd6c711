/*
 * Checks DLevelLut's table generators, the byte fillers that share their rules, mapping one
 * histogram through a table into another, and how init and the table accessors treat odd input. A
 * method code indexes both the generator DLevelLut picks and kByteFillers: 0 full range, 1 data
 * range, 2 tolerance, 3 equalised. Each generator row is checked entry by entry against worked
 * values and then against the byte filler of the same code.
 */
#include "dlevellut.h"

#include <QTest>
#include <cmath>
#include <limits>

// (bin, count) pairs that fill a histogram, and (entry, value) pairs expected
// of a table.
using Counts = QList<QPair<int, int>>;
using Entries = QList<QPair<int, double>>;

class TestDLevelLut : public QObject {
    Q_OBJECT
private slots:
    void generators_data();
    void generators();
    void byteTables_data();
    void byteTables();
    void mapHistogram();
    void initAndTableAccess();
};

static DLevelHistogram histogram(unsigned depth, const Counts &counts)
{
    // An unsigned histogram whose counts are set directly, so the expected tables depend only on
    // the listed bins.
    DLevelHistogram h(depth, 1);
    for (const auto &[bin, count] : counts)
        h.setBin(uint32_t(bin), uint32_t(count));
    return h;
}

using ByteFiller = void (*)(const DLevelHistogram &, std::vector<uint8_t> &, uint32_t);
// The order must match the method codes DLevelLut takes, since generators() passes the same index
// to both and compares their tables.
static const ByteFiller kByteFillers[] = {linearFullRangeLut, linearDataRangeLut, linearDataToleranceLut,
                                          equalizedLut};

void TestDLevelLut::generators_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<unsigned>("inDepth");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<unsigned>("outDepth");
    QTest::addColumn<Entries>("expected");

    QTest::newRow("full 8 to 8") << 0 << 8u << Counts{} << 8u << Entries{{0, 0}, {100, 100}, {255, 255}};
    // Full range scales entry k by (levels − 1) / (bins − 1): 257 × 255 / 65535 = 1, and going the
    // other way 1 × 65535 / 255 = 257.
    QTest::newRow("full 16 to 8") << 0 << 16u << Counts{} << 8u << Entries{{0, 0}, {257, 1.0}, {65535, 255}};
    QTest::newRow("full 8 to 16") << 0 << 8u << Counts{} << 16u << Entries{{1, 257}, {255, 65535}};
    // Data range scales from the lowest to the highest filled bin over 256 steps and clamps the
    // result: 75 gives 25 / 100 × 256 = 64, 149 gives 253.44, and 150 would give 256, so it stays
    // at 255.
    QTest::newRow("data 50..150") << 1 << 8u << Counts{{50, 1}, {120, 5}, {150, 1}} << 8u
                                  << Entries{{0, 0}, {50, 0}, {75, 64}, {100, 128}, {149, 253.44}, {150, 255}, {200, 255}};
    QTest::newRow("data 10..20") << 1 << 8u << Counts{{10, 1}, {20, 1}} << 8u
                                 << Entries{{0, 0}, {10, 0}, {15, 128}, {20, 255}, {255, 255}};
    // With one filled bin the range has no width and entry k becomes k − 7, so 10 gives 3 and 255
    // gives 248.
    QTest::newRow("data one bin") << 1 << 8u << Counts{{7, 3}} << 8u << Entries{{0, 0}, {7, 0}, {10, 3}, {255, 248}};
    // An empty histogram leaves every entry equal to its index.
    QTest::newRow("data empty") << 1 << 8u << Counts{} << 8u << Entries{{0, 0}, {5, 5}, {255, 255}};
    // The bins holding 10 fall outside the kept range while those holding 11 stay in, so the range
    // is 20..200 and 110, halfway, gives 128.
    QTest::newRow("tolerance peak 1000")
        << 2 << 8u << Counts{{10, 10}, {20, 11}, {100, 1000}, {200, 11}, {230, 10}} << 8u
        << Entries{{10, 0}, {19, 0}, {20, 0}, {110, 128}, {200, 255}, {230, 255}};
    QTest::newRow("tolerance small peak") << 2 << 8u << Counts{{30, 1}, {40, 50}} << 8u
                                          << Entries{{29, 0}, {30, 0}, {35, 128}, {40, 255}};
    // With nothing outside bin 0 to spread, the whole table is 0.
    QTest::newRow("equalised bin 0 only") << 3 << 8u << Counts{{0, 50}} << 8u << Entries{{0, 0}, {128, 0}, {255, 0}};
    QTest::newRow("equalised bin 9 only") << 3 << 8u << Counts{{9, 4}} << 8u << Entries{{8, 0}, {9, 255}, {255, 255}};
    QTest::newRow("equalised ends") << 3 << 8u << Counts{{0, 5}, {255, 5}} << 8u
                                    << Entries{{0, 0}, {254, 0}, {255, 255}};
    // Equalising counts only the bins past 0: bins 1 and 2 hold 1 and 2 of those 3 counts, so
    // entry 1 is 255 / 3 = 85 and entry 2 is 255.
    QTest::newRow("equalised ramp") << 3 << 8u << Counts{{0, 1}, {1, 1}, {2, 2}} << 8u
                                    << Entries{{0, 0}, {1, 85}, {2, 255}, {3, 255}};
    // No output levels: nothing to map to (levels - 1 would be negative and
    // the data-range rule would divide by zero).
    for (int method = 0; method < 4; ++method)
        QTest::addRow("no output levels, code %d", method)
            << method << 8u << Counts{{3, 1}, {9, 2}} << 0u << Entries{{0, 0}, {9, 0}, {255, 0}};
}

// Every generator's table, and the byte filler of the same rule gives the
// same entries truncated.
void TestDLevelLut::generators()
{
    QFETCH(int, method);
    QFETCH(unsigned, inDepth);
    QFETCH(Counts, counts);
    QFETCH(unsigned, outDepth);
    QFETCH(Entries, expected);
    const DLevelHistogram in = histogram(inDepth, counts);
    const DLevelHistogram out(outDepth, 1);
    const DLevelLut lut(in, out, method);
    // The table has one entry per input bin, whatever the output depth.
    QCOMPARE(lut.table.size(), in.bins.size());
    for (const auto &[entry, value] : expected)
        QVERIFY2(std::abs(lut.value(uint32_t(entry)) - value) < 1e-9,
                 qPrintable(QStringLiteral("entry %1 is %2").arg(entry).arg(lut.value(uint32_t(entry)))));

    // Byte fillers only serve outputs of at most 256 levels, so the 16-bit output rows stop here.
    if (out.binCount() > 256)
        return;
    std::vector<uint8_t> bytes(in.bins.size(), 0);
    kByteFillers[method](in, bytes, out.binCount());
    // Each byte is the generator's value truncated, so 253.44 must come out as 253.
    for (size_t i = 0; i < bytes.size(); ++i)
        QCOMPARE(bytes[i], uint8_t(lut.table[i]));
}

void TestDLevelLut::byteTables_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<int>("size");
    QTest::addColumn<unsigned>("levels");
    QTest::addColumn<Entries>("expected");

    QTest::newRow("full, one entry") << 0 << Counts{} << 1 << 256u << Entries{{0, 0}};
    // 85 × 3 / 255 = 1 and 254 × 3 / 255 = 2.99, which truncates to 2, while 255 reaches 3.
    QTest::newRow("full, 4 levels") << 0 << Counts{} << 256 << 4u << Entries{{0, 0}, {85, 1}, {254, 2}, {255, 3}};
    // More than a byte holds: the top entry stays 255 rather than wrapping.
    QTest::newRow("full, 1000 levels") << 0 << Counts{} << 256 << 1000u << Entries{{128, 128}, {255, 255}};
    // Entry 15 still gives 128, the same as with 256 levels.
    QTest::newRow("data, 1000 levels") << 1 << Counts{{10, 1}, {20, 1}} << 256 << 1000u
                                       << Entries{{10, 0}, {15, 128}, {20, 255}};
    // The previous content (7) stays when no counts lie outside bin 0.
    QTest::newRow("equalised, bin 0 only") << 3 << Counts{{0, 9}} << 256 << 256u << Entries{{0, 7}, {255, 7}};
    // A table longer than the histogram counts the missing bins as empty.
    QTest::newRow("equalised, longer table") << 3 << Counts{{0, 1}, {255, 1}} << 512 << 256u
                                             << Entries{{254, 0}, {255, 255}, {511, 255}};
    QTest::newRow("tolerance, empty histogram") << 2 << Counts{} << 256 << 256u
                                                << Entries{{0, 0}, {127, 127}, {254, 254}, {255, 255}};
}

void TestDLevelLut::byteTables()
{
    QFETCH(int, method);
    QFETCH(Counts, counts);
    QFETCH(int, size);
    QFETCH(unsigned, levels);
    QFETCH(Entries, expected);
    // The table is filled with 7 first, so any entry a filler leaves alone shows as 7.
    std::vector<uint8_t> table(size_t(size), 7);
    kByteFillers[method](histogram(8, counts), table, levels);
    for (const auto &[entry, value] : expected)
        QCOMPARE(table[size_t(entry)], uint8_t(value));
}

void TestDLevelLut::mapHistogram()
{
    DLevelHistogram in = histogram(8, {{0, 1}, {1, 2}, {2, 3}, {200, 4}, {201, 5}, {202, 6}});
    DLevelHistogram out(8, 1);
    DLevelLut lut(in, out);
    // Every entry is 3.9, so every input bin goes to output bin 3 after truncation, and that bin
    // collects 1 + 2 + 3 + 4 + 5 + 6 = 21.
    lut.table.assign(256, 3.9);
    lut.mapHistogram(in, out);
    QCOMPARE(out.bin(3), 21u);
    QCOMPARE(out.usedBins(), 1u);

    // Levels outside the output's bins, negative or not a number are dropped.
    lut.setValue(200, 256);
    lut.setValue(201, -1);
    lut.setValue(202, std::numeric_limits<double>::quiet_NaN());
    // The output is rebuilt rather than added to: dropping bins 200..202 leaves 1 + 2 + 3 = 6, not
    // 21 + 6.
    lut.mapHistogram(in, out);
    QCOMPARE(out.bin(3), 6u);
    QCOMPARE(out.usedBins(), 1u);
    QCOMPARE(out.bin(0), 0u); // NaN does not land in bin 0

    // An empty table leaves the caller's histogram as it was.
    lut.setTable({});
    lut.mapHistogram(in, out);
    QCOMPARE(out.bin(3), 6u);
}

// A generator in the function-pointer form init accepts, writing 9 to every entry the table
// already has.
static void fillWithNines(const DLevelHistogram &, DLevelLut &lut, uint32_t)
{
    std::fill(lut.table.begin(), lut.table.end(), 9.0);
}

void TestDLevelLut::initAndTableAccess()
{
    const DLevelHistogram in = histogram(8, {{50, 1}, {150, 1}});
    const DLevelHistogram out(8, 1);

    DLevelLut lut;
    // A default LUT has no table, uses the full-range generator and has an input with no bins.
    QVERIFY(lut.table.empty());
    QVERIFY(lut.generator == &linearFullRangeGenerator);
    QCOMPARE(lut.input.binCount(), 0u);

    lut.init(in, out, DLutEqualized);
    lut.init(in, out, 7); // an unknown code keeps the generator
    QVERIFY(lut.generator == &equalizedGenerator);
    // A fresh LUT given an unknown code falls back to the full-range generator.
    QVERIFY(DLevelLut(in, out, 9).generator == &linearFullRangeGenerator);

    lut.init(in, out, &fillWithNines);
    QCOMPARE(lut.value(0), 9.0);
    // A null generator still sizes the table to the input's 256 bins, all 0, and keeps the output
    // histogram.
    lut.init(in, out, DLutGenerator(nullptr));
    QCOMPARE(lut.table, std::vector<double>(256, 0.0));
    QCOMPARE(lut.output.binCount(), 256u);

    // The LUT's own histograms may be handed back to it, even swapped.
    lut.init(lut.output, lut.input, DLutLinearDataRange);
    // The old output, an empty 8-bit histogram, became the input, and the old input, with counts
    // at 50 and 150, became the output.
    QCOMPARE(lut.input.usedBins(), 0u);
    QCOMPARE(lut.output.bin(50), 1u);
    QCOMPARE(lut.value(150), 150.0); // an empty input: entry k is min(k, 255)

    lut.setTable({1, 2, 3, 4});
    QCOMPARE(lut.table, (std::vector<double>{1, 2, 3, 4}));
    // Reading past the end gives 0.
    QCOMPARE(lut.value(4), 0.0);
    lut.setValue(4, 5); // beyond the table: ignored
    QCOMPARE(lut.table.size(), size_t(4));
    // Clearing sets the entries to zero but keeps all four of them.
    lut.clearTable();
    QCOMPARE(lut.table, std::vector<double>(4, 0.0));
}

QTEST_APPLESS_MAIN(TestDLevelLut)
#include "tst_dlevellut.moc"
