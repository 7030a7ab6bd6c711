#include "dresample1d.h"

#include <QTest>
#include <numeric>
#include <vector>

using Values = std::vector<uint32_t>;
Q_DECLARE_METATYPE(Values)

namespace {

Values ramp(uint32_t count)
{
    Values v(count);
    std::iota(v.begin(), v.end(), 0u);
    return v;
}

QString show(const Values &v)
{
    QStringList parts;
    for (uint32_t x : v)
        parts << QString::number(x);
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestResample1d : public QObject {
    Q_OBJECT
private slots:
    void nearest_data();
    void nearest();
    void cubic_data();
    void cubic();
    void constantsStayWithinTruncation_data();
    void constantsStayWithinTruncation();
    void filteredRaisesTheCallersSupport();
    void strongReductionKeepsTheTableSmall();
    void enlargementNeverLeavesAnOutputWithoutTaps();
};

void TestResample1d::nearest_data()
{
    QTest::addColumn<Values>("source");
    QTest::addColumn<uint>("n");
    QTest::addColumn<Values>("expected");
    QTest::newRow("stretch 2 to 4") << Values{10, 20} << 4u << Values{10, 20, 20, 20};
    QTest::newRow("shrink 4 to 2") << Values{10, 20, 30, 40} << 2u << Values{10, 30};
    QTest::newRow("256 to 5") << ramp(256) << 5u << Values{0, 52, 103, 154, 205};
    QTest::newRow("3 to 7") << ramp(3) << 7u << Values{0, 1, 1, 2, 2, 2, 2};
    QTest::newRow("one to three") << Values{7} << 3u << Values{7, 7, 7};
    QTest::newRow("same length") << Values{5, 0, 9} << 3u << Values{5, 0, 9};
    QTest::newRow("to nothing") << Values{1, 2} << 0u << Values{};
    QTest::newRow("empty source") << Values{} << 3u << Values{0, 0, 0};
    QTest::newRow("empty to nothing") << Values{} << 0u << Values{};
}

void TestResample1d::nearest()
{
    QFETCH(Values, source);
    QFETCH(uint, n);
    QFETCH(Values, expected);
    QCOMPARE(show(resampleNearest(source, n)), show(expected));
}

void TestResample1d::cubic_data()
{
    QTest::addColumn<Values>("source");
    QTest::addColumn<uint>("n");
    QTest::addColumn<Values>("expected");
    // Sums 8.09, 32.30, 67.70, 91.91: truncated, not rounded.
    QTest::newRow("stretch 2 to 4") << Values{0, 100} << 4u << Values{8, 32, 67, 91};
    // Not the identity: the B-spline smooths even at the same length.
    QTest::newRow("same length") << Values{0, 0, 100, 0, 0} << 5u << Values{0, 14, 70, 14, 0};
    QTest::newRow("to nothing") << Values{1, 2} << 0u << Values{};
    QTest::newRow("empty source") << Values{} << 4u << Values{0, 0, 0, 0};
}

void TestResample1d::cubic()
{
    QFETCH(Values, source);
    QFETCH(uint, n);
    QFETCH(Values, expected);
    QCOMPARE(show(resampleCubic(source, n)), show(expected));
}

void TestResample1d::constantsStayWithinTruncation_data()
{
    QTest::addColumn<uint>("m");
    QTest::addColumn<uint>("n");
    QTest::addColumn<uint>("value");
    QTest::newRow("1 to 7") << 1u << 7u << 1000u;
    QTest::newRow("3 to 20") << 3u << 20u << 1000u;
    QTest::newRow("same") << 9u << 9u << 1000u;
    QTest::newRow("1000 to 3") << 1000u << 3u << 1000u;
    QTest::newRow("256 to 200") << 256u << 200u << 1000u;
    QTest::newRow("top of the range") << 3u << 20u << 4294967295u;
    QTest::newRow("top, 1000 to 3") << 1000u << 3u << 4294967295u;
}

void TestResample1d::constantsStayWithinTruncation()
{
    QFETCH(uint, m);
    QFETCH(uint, n);
    QFETCH(uint, value);
    // The sums are truncated, so a weight sum a hair below 1 takes one off;
    // one above 1 must clamp at the top, never wrap.
    const Values source(m, value);
    for (const Values &got : {resampleCubic(source, n), resampleNearest(source, n)}) {
        QCOMPARE(got.size(), size_t(n));
        for (uint32_t v : got)
            QVERIFY2(v == value || v == value - 1, qPrintable(show(got)));
    }
}

void TestResample1d::filteredRaisesTheCallersSupport()
{
    // Shrinking 10 to 2 needs a window of five samples per side: the support
    // becomes 5 * 0.95 and the table grows with it.
    DCubicFilter<double> filter;
    const Values got = resampleFiltered(ramp(10), 2, filter, 0.95);
    QCOMPARE(filter.support, 5 * 0.95);
    QVERIFY(filter.contributions.size() >= 15);
    QCOMPARE(got.size(), size_t(2));
    QVERIFY2(got[0] < got[1], qPrintable(show(got)));

    DCubicFilter<double> untouched;
    resampleFiltered(ramp(4), 8, untouched, 0.95);
    QCOMPARE(untouched.support, 2.0);
}

void TestResample1d::strongReductionKeepsTheTableSmall()
{
    // The window's half-width grows with the square of the reduction factor
    // here (about 3.9e9 samples); the table must stay at the source's size.
    DCubicFilter<double> filter;
    const Values got = resampleFiltered(Values(65536, 300), 1, filter, 0.95);
    QCOMPARE(got.size(), size_t(1));
    QVERIFY2(got[0] == 300 || got[0] == 299, qPrintable(show(got)));
    QVERIFY(filter.contributions.size() <= 2 * 65536 + 16);
}

void TestResample1d::enlargementNeverLeavesAnOutputWithoutTaps()
{
    // A narrow triangle window (0.85 samples) enlarging by 3.5: the first
    // output's window ends before the first sample.
    DTriangleFilter<double> filter;
    const Values got = resampleFiltered(Values{10, 200}, 7, filter, 0.85);
    QCOMPARE(got.front(), 10u);
    QCOMPARE(got.back(), 200u);
    for (uint32_t v : got)
        QVERIFY2(v >= 10 && v <= 200, qPrintable(show(got)));
}

QTEST_APPLESS_MAIN(TestResample1d)
#include "tst_resample1d.moc"
