/*
 * Runs DLevelLut::apply over packed samples of many input and output element types and checks the
 * numbers that come back. mapped() builds the input histogram from one list of samples, makes a
 * table with the chosen method toward an output histogram of the target type, then applies it to a
 * second list and unpacks the result. Further cases check that certain depths and types, a count
 * of 0 and null buffers leave the target untouched, and that a short hand-set table still maps
 * every sample. Type codes follow the row names: 1 unsigned, 2 signed, 3 float.
 */
#include "dlevellut.h"
#include "sampletesting.h"

#include <QTest>
#include <limits>

using sampletesting::pack;
using sampletesting::unpack;

class TestDLutApply : public QObject {
    Q_OBJECT
private slots:
    void crossType_data();
    void crossType();
    void everyTypePair();
    void writesNothing_data();
    void writesNothing();
    void shortTable();
};

// Samples through a table made (with `method`) from the histogram of
// histSamples to an output histogram of the output type.
static QList<double> mapped(unsigned inDepth, unsigned inType, unsigned outDepth, unsigned outType, int method,
                            const QList<double> &histSamples, const QList<double> &probe)
{
    // For 32-bit, 64-bit and float input, these samples set the range the table spans; the 8- and
    // 16-bit full-range rows pass a single 0.
    const QByteArray h = pack(inDepth, inType, histSamples);
    const DLevelHistogram in(inDepth, h.constData(), uint32_t(histSamples.size()), inType);
    const DLevelLut lut(in, DLevelHistogram(outDepth, outType), method);
    const QByteArray source = pack(inDepth, inType, probe);
    // The target holds outDepth / 8 bytes per probe sample, all zero until apply writes to it.
    QByteArray target(probe.size() * qsizetype(outDepth / 8), '\0');
    lut.apply(source.constData(), target.data(), uint32_t(probe.size()));
    return unpack(target.constData(), outDepth, outType, probe.size());
}

void TestDLutApply::crossType_data()
{
    QTest::addColumn<unsigned>("inDepth");
    QTest::addColumn<unsigned>("inType");
    QTest::addColumn<unsigned>("outDepth");
    QTest::addColumn<unsigned>("outType");
    QTest::addColumn<int>("method");
    QTest::addColumn<QList<double>>("histSamples");
    QTest::addColumn<QList<double>>("probe");
    QTest::addColumn<QList<double>>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // 255 and 1 become 65535 and 257, one step of 257 per input level.
    QTest::newRow("u8 to u16") << 8u << 1u << 16u << 1u << 0 << QList<double>{0} << QList<double>{255, 1, 0}
                               << QList<double>{65535, 257, 0};
    QTest::newRow("u16 to u8") << 16u << 1u << 8u << 1u << 0 << QList<double>{0} << QList<double>{257, 65535, 0}
                               << QList<double>{1, 255, 0};
    // With a data range of 1000..3000, 2000 lands halfway at 128, while 0 and 65535 clamp to the
    // ends.
    QTest::newRow("u16 data range to u8") << 16u << 1u << 8u << 1u << 1 << QList<double>{1000, 2000, 3000}
                                          << QList<double>{1000, 2000, 3000, 0, 65535}
                                          << QList<double>{0, 128, 255, 0, 255};
    // Samples outside the histogram's range, infinite or not a number find
    // the nearest end of the table (NaN the first entry).
    QTest::newRow("f32 [-1, 1] to u8") << 32u << 3u << 8u << 1u << 0 << QList<double>{-1, 1}
                                       << QList<double>{-1, 1, 0, 5, -5, inf, -inf, nan}
                                       << QList<double>{0, 255, 127, 255, 0, 255, 0, 0};
    QTest::newRow("f64 [-1, 1] to u8") << 64u << 3u << 8u << 1u << 0 << QList<double>{-1, 1}
                                       << QList<double>{-1, 1, 0, 1e300, -inf, nan}
                                       << QList<double>{0, 255, 127, 255, 0, 0};
    QTest::newRow("s32 outside range") << 32u << 2u << 8u << 1u << 0 << QList<double>{-100, 100}
                                       << QList<double>{-1000, 1000, 0} << QList<double>{0, 255, 127};
    // The s8 value 0 sits in bin 128, which full range sends to 128 × 65535 / 255 = 32896.
    QTest::newRow("s8 to u16") << 8u << 2u << 16u << 1u << 0 << QList<double>{0} << QList<double>{-128, 127, 0}
                               << QList<double>{0, 65535, 32896};
    // A float output has 256 levels, so the 16-bit signed ends come out as 0 and 255.
    QTest::newRow("s16 to f32") << 16u << 2u << 32u << 3u << 0 << QList<double>{0} << QList<double>{-32768, 32767}
                                << QList<double>{0, 255};
    QTest::newRow("u8 to f64") << 8u << 1u << 64u << 3u << 0 << QList<double>{0} << QList<double>{255, 3}
                               << QList<double>{255, 3};
    // A 32-bit unsigned output also has 256 levels, so the u8 samples pass through unchanged.
    QTest::newRow("u8 to u32") << 8u << 1u << 32u << 1u << 0 << QList<double>{0} << QList<double>{255, 3}
                               << QList<double>{255, 3};
}

void TestDLutApply::crossType()
{
    QFETCH(unsigned, inDepth);
    QFETCH(unsigned, inType);
    QFETCH(unsigned, outDepth);
    QFETCH(unsigned, outType);
    QFETCH(int, method);
    QFETCH(QList<double>, histSamples);
    QFETCH(QList<double>, probe);
    QFETCH(QList<double>, expected);
    QCOMPARE(mapped(inDepth, inType, outDepth, outType, method, histSamples, probe), expected);
}

// Each of the 40 loops maps the ends of its input range to the ends of the
// output levels.
void TestDLutApply::everyTypePair()
{
    struct Input {
        unsigned depth, type;
        double lo, hi;
    };
    const Input inputs[] = {{8, 1, 0, 255},         {16, 1, 0, 65535},          {32, 1, 0, 4294967295.0},
                            {8, 2, -128, 127},      {16, 2, -32768, 32767},     {32, 2, -2147483648.0, 2147483647},
                            {32, 3, -2.5, 7},       {64, 3, -1e300, 1e300}};
    const std::pair<unsigned, unsigned> outputs[] = {{8, 1}, {16, 1}, {32, 1}, {32, 3}, {64, 3}};
    for (const Input &in : inputs)
        for (const auto &[outDepth, outType] : outputs) {
            // Only the 16-bit output has 65536 levels; the 8-, 32- and 64-bit outputs here top out
            // at 255.
            const double top = outDepth == 16 ? 65535 : 255;
            const QList<double> ends{in.lo, in.hi};
            // The input's two ends serve both as the histogram and as the probe, so with full
            // range they must reach the first and last output levels.
            QVERIFY2(mapped(in.depth, in.type, outDepth, outType, 0, ends, ends) == (QList<double>{0, top}),
                     qPrintable(QStringLiteral("%1/%2 to %3/%4").arg(in.depth).arg(in.type).arg(outDepth).arg(outType)));
        }
}

void TestDLutApply::writesNothing_data()
{
    QTest::addColumn<unsigned>("inDepth");
    QTest::addColumn<unsigned>("inType");
    QTest::addColumn<unsigned>("outDepth");
    QTest::addColumn<unsigned>("outType");
    QTest::addColumn<uint>("count");
    // Each row is a case that apply does not write for: a 64-bit unsigned or 16-bit float output,
    // an 80- or 12-bit input, or no samples.
    QTest::newRow("u64 output") << 8u << 1u << 64u << 1u << 4u;
    QTest::newRow("f16 output") << 8u << 1u << 16u << 3u << 4u;
    QTest::newRow("80-bit input") << 80u << 3u << 8u << 1u << 4u;
    QTest::newRow("12-bit input") << 12u << 1u << 8u << 1u << 4u;
    QTest::newRow("count 0") << 8u << 1u << 8u << 1u << 0u;
}

void TestDLutApply::writesNothing()
{
    QFETCH(unsigned, inDepth);
    QFETCH(unsigned, inType);
    QFETCH(unsigned, outDepth);
    QFETCH(unsigned, outType);
    QFETCH(uint, count);
    DLevelLut lut(DLevelHistogram(inDepth, inType), DLevelHistogram(outDepth, outType));
    lut.table.assign(std::max<size_t>(lut.table.size(), 256), 1.0); // something to write
    const QByteArray source(64, '\x03');
    QByteArray target(64, '\x5A');
    // Every table entry is 1, so any write would change a 0x5A byte.
    lut.apply(source.constData(), target.data(), count);
    QCOMPARE(target, QByteArray(64, '\x5A'));
    // The test passes only if apply returns without touching the null buffer, with the row's
    // count.
    lut.apply(source.constData(), nullptr, count);
    lut.apply(nullptr, target.data(), count);
}

// A table set by hand may be shorter than the sample range: samples past
// its end take its last entry.
void TestDLutApply::shortTable()
{
    for (unsigned depth : {8u, 16u}) {
        DLevelLut lut(DLevelHistogram(depth, 1), DLevelHistogram(8, 1));
        // Samples 0..3 index the four entries, so sample 2 takes 30, while samples 4 and 200 and
        // the type's top value all take the last entry, 40.
        lut.setTable({10, 20, 30, 40});
        const QList<double> probe{2, 3, 4, 200, depth == 8 ? 255.0 : 65535.0};
        const QByteArray source = pack(depth, 1, probe);
        QByteArray target(probe.size(), '\0');
        lut.apply(source.constData(), target.data(), uint32_t(probe.size()));
        QCOMPARE(unpack(target.constData(), 8, 1, probe.size()), (QList<double>{30, 40, 40, 40, 40}));
    }
}

QTEST_APPLESS_MAIN(TestDLutApply)
#include "tst_dlutapply.moc"
