/*
 * Checks the triangle and cubic interpolation filters in double and float: their weights at chosen
 * offsets, that cubic weights at whole offsets sum to 1, and how `setSupport` resizes the
 * `contributions` table. Each row of `weights_data` is run through all four filter instances, so
 * one expected weight must hold for both precisions.
 */
#include "dinterpolationfilter.h"

#include <QTest>
#include <cmath>
#include <limits>

class TestResampleFilters : public QObject {
    Q_OBJECT
private slots:
    void weights_data();
    void weights();
    void cubicWeightsAtWholeOffsetsSumToOne();
    void tableSizes_data();
    void tableSizes();
    void shrinkingKeepsLeadingEntries();
};

void TestResampleFilters::weights_data()
{
    QTest::addColumn<bool>("cubic");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("weight");
    // The triangle rows trace 1 - |x| inside (-1, 1) and 0 from |x| = 1 onward, e.g. 0.25 gives
    // 0.75.
    QTest::newRow("triangle -1") << false << -1.0 << 0.0;
    QTest::newRow("triangle -0.5") << false << -0.5 << 0.5;
    QTest::newRow("triangle 0") << false << 0.0 << 1.0;
    QTest::newRow("triangle 0.25") << false << 0.25 << 0.75;
    QTest::newRow("triangle 1") << false << 1.0 << 0.0;
    QTest::newRow("triangle 1.5") << false << 1.5 << 0.0;
    // A NaN offset must give weight 0 rather than NaN.
    QTest::newRow("triangle nan") << false << std::nan("") << 0.0;
    QTest::newRow("cubic -2") << true << -2.0 << 0.0;
    // The cubic rows are the B-spline: 4/6 at 0, 1/6 at ±1, 23/48 at ±0.5, 1/48 at ±1.5 and 0 from
    // 2 on.
    QTest::newRow("cubic -1.5") << true << -1.5 << 0.125 / 6;
    QTest::newRow("cubic -1") << true << -1.0 << 1.0 / 6;
    QTest::newRow("cubic -0.5") << true << -0.5 << 23.0 / 48;
    QTest::newRow("cubic 0") << true << 0.0 << 4.0 / 6;
    QTest::newRow("cubic 0.5") << true << 0.5 << 23.0 / 48;
    QTest::newRow("cubic 1") << true << 1.0 << 1.0 / 6;
    QTest::newRow("cubic 2") << true << 2.0 << 0.0;
    QTest::newRow("cubic 3") << true << 3.0 << 0.0;
    QTest::newRow("cubic nan") << true << std::nan("") << 0.0;
}

void TestResampleFilters::weights()
{
    QFETCH(bool, cubic);
    QFETCH(double, x);
    QFETCH(double, weight);
    const DTriangleFilter<double> triangleD;
    const DCubicFilter<double> cubicD;
    const DTriangleFilter<float> triangleF;
    const DCubicFilter<float> cubicF;
    const double d = cubic ? cubicD.evaluate(x) : triangleD.evaluate(x);
    const float f = cubic ? cubicF.evaluate(float(x)) : triangleF.evaluate(float(x));
    QVERIFY2(std::abs(d - weight) < 1e-15, qPrintable(QString::number(d, 'g', 17)));
    // The float filters weigh in double and round once.
    QCOMPARE(f, float(weight));
}

void TestResampleFilters::cubicWeightsAtWholeOffsetsSumToOne()
{
    const DCubicFilter<double> cubic;
    // 1/6 + 4/6 + 1/6: with these weights a constant at whole offsets comes out unchanged.
    QCOMPARE(cubic.evaluate(-1) + cubic.evaluate(0) + cubic.evaluate(1), 1.0);
}

void TestResampleFilters::tableSizes_data()
{
    QTest::addColumn<double>("support");
    QTest::addColumn<int>("entries");
    // The rows fit 2 * support + 5 rounded up, with 6 as a floor that NaN also falls to; 3.8 gives
    // 12.6, so 13.
    QTest::newRow("below the floor") << 0.2 << 6;
    QTest::newRow("one") << 1.0 << 7;
    QTest::newRow("two") << 2.0 << 9;
    QTest::newRow("fraction") << 3.8 << 13;
    QTest::newRow("not a number") << std::nan("") << 6;
}

void TestResampleFilters::tableSizes()
{
    QFETCH(double, support);
    QFETCH(int, entries);
    // Defaults match the "one" and "two" rows: support 1 for the triangle, 2 for the cubic.
    QCOMPARE(DTriangleFilter<double>().contributions.size(), size_t(7));
    QCOMPARE(DCubicFilter<float>().contributions.size(), size_t(9));
    DTriangleFilter<double> d;
    d.setSupport(support);
    QCOMPARE(d.contributions.size(), size_t(entries));
    DCubicFilter<float> f;
    f.setSupport(float(support));
    QCOMPARE(f.contributions.size(), size_t(entries));
    QVERIFY(std::isnan(support) ? std::isnan(f.support) : f.support == float(support));
}

void TestResampleFilters::shrinkingKeepsLeadingEntries()
{
    DCubicFilter<double> filter;
    filter.setSupport(3.8);
    for (size_t k = 0; k < filter.contributions.size(); ++k)
        filter.contributions[k] = {double(k) / 10, uint32_t(k)};
    // Shrinking from 13 to 7 entries keeps entries 0 to 6 as written.
    filter.setSupport(1.0);
    QCOMPARE(filter.contributions.size(), size_t(7));
    QCOMPARE(filter.contributions[6].index, 6u);
    QCOMPARE(filter.contributions[6].weight, 0.6);
    // Growing back to 9 entries gives entry 8 as {0, 0}, not the 0.8 it held before the shrink.
    filter.setSupport(2.0);
    QCOMPARE(filter.contributions[8].index, 0u);
    QCOMPARE(filter.contributions[8].weight, 0.0);
}

QTEST_APPLESS_MAIN(TestResampleFilters)
#include "tst_resamplefilters.moc"
