#include "dresampleplane.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

// QVERIFY2 builds its message even when the check holds; this builds it
// only on failure, so a whole plane can be shown cheaply.
#define CHECK(condition, message)                                                                                  \
    do {                                                                                                           \
        if (!(condition))                                                                                          \
            QFAIL(qPrintable(QStringLiteral(#condition "\n") + (message)));                                        \
    } while (false)

using Samples = std::vector<double>;
Q_DECLARE_METATYPE(Samples)

namespace {

template <typename E>
constexpr const char *typeName = "";
template <> constexpr const char *typeName<uint8_t> = "uint8";
template <> constexpr const char *typeName<uint16_t> = "uint16";
template <> constexpr const char *typeName<uint32_t> = "uint32";
template <> constexpr const char *typeName<int8_t> = "int8";
template <> constexpr const char *typeName<int16_t> = "int16";
template <> constexpr const char *typeName<int32_t> = "int32";
template <> constexpr const char *typeName<float> = "float";
template <> constexpr const char *typeName<double> = "double";

// Runs f.operator()<E>() for the eight element types, stopping at the
// first failure.
template <typename F>
void forEachType(F &&f)
{
    auto run = [&]<typename E>() {
        if (!QTest::currentTestFailed())
            f.template operator()<E>();
    };
    run.template operator()<uint8_t>();
    run.template operator()<uint16_t>();
    run.template operator()<uint32_t>();
    run.template operator()<int8_t>();
    run.template operator()<int16_t>();
    run.template operator()<int32_t>();
    run.template operator()<float>();
    run.template operator()<double>();
}

template <typename E>
struct Plane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<E> samples;

    Plane(uint32_t w, uint32_t h, E fill = E(0)) : width(w), height(h), samples(size_t(w) * h, fill) {}
    E &at(uint32_t x, uint32_t y) { return samples[size_t(y) * width + x]; }
    E at(uint32_t x, uint32_t y) const { return samples[size_t(y) * width + x]; }
};

template <typename E>
Plane<E> resized(const Plane<E> &src, uint32_t w, uint32_t h, int method)
{
    Plane<E> out(w, h);
    resamplePlane(out.samples.data(), w, h, w, src.samples.data(), src.width, src.height, src.width,
                  static_cast<DResizeMethod>(method));
    return out;
}

// A one-row plane, or a one-column plane when vertical.
template <typename E>
Plane<E> line(const Samples &values, bool vertical)
{
    const auto n = uint32_t(values.size());
    Plane<E> p(vertical ? 1 : n, vertical ? n : 1);
    for (uint32_t k = 0; k < n; ++k)
        p.samples[k] = E(values[k]);
    return p;
}

// Integers exactly; floats allow for weight sums a few units in the last
// place off 1, summed over many taps.
template <typename E>
bool near(E v, double expected)
{
    if constexpr (std::numeric_limits<E>::is_integer)
        return double(v) == expected;
    const double tolerance = std::is_same_v<E, float> ? 1e-6 : 1e-12;
    return std::abs(double(v) - expected) <= tolerance * std::max(1.0, std::abs(expected));
}

// Floating results are compared after the integer types' rounding.
template <typename E>
double roundedHalfUp(E v)
{
    return std::floor(double(v) + 0.5);
}

template <typename E>
QString describe(const Plane<E> &p)
{
    QStringList rows;
    for (uint32_t y = 0; y < p.height && y < 24; ++y) {
        QStringList row;
        for (uint32_t x = 0; x < p.width && x < 24; ++x)
            row << QString::number(double(p.at(x, y)), 'g', 10);
        rows << row.join(QLatin1Char(' '));
    }
    return QString::fromLatin1(typeName<E>) + QLatin1Char('\n') + rows.join(QLatin1Char('\n'));
}

// A filter with negative lobes (weights -0.5, 2, -0.5 at whole offsets) that
// overshoots any edge, to drive sums past an element type's range.
template <typename R>
class SharpenFilter final : public DInterpolationFilter<R> {
public:
    SharpenFilter() { this->setSupport(R(1.5)); }
    R evaluate(const R &x) const override
    {
        if (std::abs(x) < R(0.5))
            return R(2);
        if (std::abs(x) < R(1.5))
            return R(-0.5);
        return R(0);
    }
};

const char *const methodNames[] = {"nearest", "bilinear", "bicubic"};

struct SizeCase {
    uint sw, sh, dw, dh;
};

// Rows of method x size, as the columns method, sw, sh, dw and dh.
void addSizeRows(int firstMethod, std::initializer_list<SizeCase> sizes)
{
    QTest::addColumn<int>("method");
    QTest::addColumn<uint>("sw");
    QTest::addColumn<uint>("sh");
    QTest::addColumn<uint>("dw");
    QTest::addColumn<uint>("dh");
    for (int method = firstMethod; method < 3; ++method) {
        for (const SizeCase &s : sizes)
            QTest::addRow("%s %ux%u to %ux%u", methodNames[method], s.sw, s.sh, s.dw, s.dh)
                << method << s.sw << s.sh << s.dw << s.dh;
    }
}

SizeCase fetchSizes()
{
    QFETCH(uint, sw);
    QFETCH(uint, sh);
    QFETCH(uint, dw);
    QFETCH(uint, dh);
    return {sw, sh, dw, dh};
}

} // namespace

class TestResamplePlane : public QObject {
    Q_OBJECT
private slots:
    void constantsStayConstant_data();
    void constantsStayConstant();
    void exactValues_data();
    void exactValues();
    void nearestPicksCeilingIndices_data();
    void nearestPicksCeilingIndices();
    void sameSizeReturnsThePlane_data();
    void sameSizeReturnsThePlane();
    void rampStaysLinear_data();
    void rampStaysLinear();
    void enlargementKeepsTheFirstRowAndColumn_data();
    void enlargementKeepsTheFirstRowAndColumn();
    void raisedSupportReachesBothPasses();
    void integersClampAtTheirLimits();
    void integersRoundHalfUp();
    void floatsKeepNegativeSamples();
    void nanStaysWhereTheFilterReaches();
    void degenerateCallsWriteNothingOrZeros();
};

void TestResamplePlane::constantsStayConstant_data()
{
    addSizeRows(0, {{1, 1, 7, 7}, {3, 3, 20, 20}, {1, 3, 7, 20}, {2, 2, 9, 5}, {5, 4, 5, 4}, {40, 30, 3, 2},
                    {100, 1, 1, 1}, {7, 7, 1, 1}, {60, 2, 4, 15}, {2, 60, 15, 4}, {17, 13, 33, 6}, {1000, 3, 7, 3}});
}

void TestResamplePlane::constantsStayConstant()
{
    QFETCH(int, method);
    const auto [sw, sh, dw, dh] = fetchSizes();
    forEachType([&]<typename E>() {
        using L = std::numeric_limits<E>;
        for (const E value : {L::lowest(), L::max(), E(0), E(1), E(100), E(0.1)}) {
            const Plane<E> out = resized(Plane<E>(sw, sh, value), dw, dh, method);
            // A weight sum a hair off 1 rounds away for integers, or
            // clamps at the limits.
            for (const E v : out.samples)
                CHECK(near(v, double(value)), QString("value %1\n").arg(double(value)) + describe(out));
        }
    });
}

void TestResamplePlane::exactValues_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<Samples>("source");
    QTest::addColumn<Samples>("expected");
    // The upper end of each window is cut short by half a sample, hence the
    // asymmetric results of the enlargements.
    QTest::newRow("bilinear 2 to 4") << 1 << Samples{0, 100} << Samples{0, 0, 86, 100};
    QTest::newRow("bicubic 2 to 4") << 2 << Samples{0, 100} << Samples{8, 32, 68, 92};
    QTest::newRow("bilinear 4 to 2") << 1 << Samples{10, 20, 30, 40} << Samples{16, 34};
    QTest::newRow("bicubic 4 to 2") << 2 << Samples{10, 20, 30, 40} << Samples{19, 31};
    QTest::newRow("bicubic same size smooths") << 2 << Samples{0, 0, 100, 0, 0} << Samples{0, 15, 70, 15, 0};
    QTest::newRow("bilinear same size") << 1 << Samples{0, 0, 100, 0, 0} << Samples{0, 0, 100, 0, 0};
    // Enlarging 3.5 and 4.5 times: every window holds the sample under its
    // centre, so the first outputs are not 0 and the output centred between
    // the two samples (source position 1.0) weighs both alike.
    QTest::newRow("bilinear 2 to 7") << 1 << Samples{10, 100} << Samples{10, 10, 10, 55, 92, 100, 100};
    QTest::newRow("bilinear 2 to 9") << 1 << Samples{10, 100} << Samples{10, 10, 10, 10, 55, 84, 100, 100, 100};
    QTest::newRow("nearest 2 to 4") << 0 << Samples{0, 100} << Samples{0, 100, 100, 100};
    QTest::newRow("nearest 4 to 2") << 0 << Samples{10, 20, 30, 40} << Samples{10, 30};
}

void TestResamplePlane::exactValues()
{
    QFETCH(int, method);
    QFETCH(Samples, source);
    QFETCH(Samples, expected);
    const auto n = uint32_t(expected.size());
    forEachType([&]<typename E>() {
        for (const bool vertical : {false, true}) {
            const Plane<E> out = resized(line<E>(source, vertical), vertical ? 1 : n, vertical ? n : 1, method);
            for (uint32_t k = 0; k < n; ++k)
                CHECK(roundedHalfUp(out.samples[k]) == expected[k], describe(out));
        }
    });
}

void TestResamplePlane::nearestPicksCeilingIndices_data()
{
    QTest::addColumn<uint>("sourceLength");
    QTest::addColumn<Samples>("indices");
    QTest::newRow("2 to 4") << 2u << Samples{0, 1, 1, 1};
    QTest::newRow("4 to 2") << 4u << Samples{0, 2};
    QTest::newRow("3 to 7") << 3u << Samples{0, 1, 1, 2, 2, 2, 2};
    QTest::newRow("5 to 1") << 5u << Samples{0};
    QTest::newRow("1 to 3") << 1u << Samples{0, 0, 0};
    QTest::newRow("100 to 3") << 100u << Samples{0, 34, 67};
    QTest::newRow("256 to 5") << 256u << Samples{0, 52, 103, 154, 205};
}

void TestResamplePlane::nearestPicksCeilingIndices()
{
    QFETCH(uint, sourceLength);
    QFETCH(Samples, indices);
    const auto n = uint32_t(indices.size());
    forEachType([&]<typename E>() {
        if (double(std::numeric_limits<E>::max()) < sourceLength)
            return; // the sample values are their indices
        // Two lines across the other axis; both must pick the same indices.
        Plane<E> across(sourceLength, 2);
        Plane<E> down(2, sourceLength);
        for (uint32_t k = 0; k < sourceLength; ++k) {
            across.at(k, 0) = across.at(k, 1) = E(k);
            down.at(0, k) = down.at(1, k) = E(k);
        }
        const Plane<E> wide = resized(across, n, 2, 0);
        const Plane<E> tall = resized(down, 2, n, 0);
        for (uint32_t k = 0; k < n; ++k) {
            CHECK(wide.at(k, 0) == E(indices[k]) && wide.at(k, 1) == E(indices[k]), describe(wide));
            CHECK(tall.at(0, k) == E(indices[k]) && tall.at(1, k) == E(indices[k]), describe(tall));
        }
    });
}

void TestResamplePlane::sameSizeReturnsThePlane_data()
{
    QTest::addColumn<int>("method");
    QTest::newRow("nearest") << 0;
    QTest::newRow("bilinear") << 1;
}

void TestResamplePlane::sameSizeReturnsThePlane()
{
    QFETCH(int, method);
    forEachType([&]<typename E>() {
        using L = std::numeric_limits<E>;
        Plane<E> p(7, 5);
        // Values spread over the whole range, the limits included.
        const double lo = double(L::lowest()), hi = double(L::max());
        for (size_t k = 0; k < p.samples.size(); ++k) {
            const double t = double((k * 13) % 35) / 34.0;
            p.samples[k] = E(lo * (1 - t) + hi * t);
        }
        const Plane<E> out = resized(p, 7, 5, method);
        CHECK(out.samples == p.samples, describe(out));
    });
}

void TestResamplePlane::rampStaysLinear_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<uint>("factor");
    for (int method = 1; method < 3; ++method) {
        for (uint factor = 1; factor <= 4; ++factor)
            QTest::addRow("%s shrink by %u", methodNames[method], factor) << method << factor;
    }
}

void TestResamplePlane::rampStaysLinear()
{
    // Shrinking by a whole factor puts every interior output at the same
    // place among its taps, so a ramp stays a ramp away from the borders.
    QFETCH(int, method);
    QFETCH(uint, factor);
    const uint32_t outLength = 20, margin = 5, across = 3;
    const uint32_t inLength = outLength * factor;
    auto check = [&]<typename E>(double tolerance) {
        for (const bool vertical : {false, true}) {
            Plane<E> p(vertical ? across : inLength, vertical ? inLength : across);
            for (uint32_t y = 0; y < p.height; ++y) {
                for (uint32_t x = 0; x < p.width; ++x)
                    p.at(x, y) = E(7 + 500 * (vertical ? y : x));
            }
            const Plane<E> out =
                resized(p, vertical ? across : outLength, vertical ? outLength : across, method);
            for (uint32_t k = margin; k + margin + 1 < outLength; ++k) {
                for (uint32_t a = 0; a < across; ++a) {
                    auto value = [&](uint32_t i) { return double(vertical ? out.at(a, i) : out.at(i, a)); };
                    const double bend = value(k) - 2 * value(k + 1) + value(k + 2);
                    CHECK(std::abs(bend) <= tolerance, describe(out));
                    CHECK(std::abs(value(k + 1) - value(k) - 500.0 * factor) <= tolerance, describe(out));
                }
            }
        }
    };
    check.operator()<double>(1e-7);
    check.operator()<float>(0.05);
    check.operator()<uint16_t>(1); // rounding moves a step by one at most
}

void TestResamplePlane::enlargementKeepsTheFirstRowAndColumn_data()
{
    addSizeRows(1, {{2, 2, 14, 14}, {3, 3, 20, 20}, {1, 2, 7, 9}, {2, 3, 5, 40}, {4, 4, 64, 64}});
}

void TestResamplePlane::enlargementKeepsTheFirstRowAndColumn()
{
    // Enlarging by more than about 3.3 times once left the first output of
    // each bilinear line without a single tap: a black first row and column.
    QFETCH(int, method);
    const auto [sw, sh, dw, dh] = fetchSizes();
    forEachType([&]<typename E>() {
        Plane<E> p(sw, sh);
        for (size_t k = 0; k < p.samples.size(); ++k)
            p.samples[k] = E(40 + (k * 37) % 80);
        const Plane<E> out = resized(p, dw, dh, method);
        // The triangle's first window along each axis holds the first
        // sample alone.
        if (method == 1)
            CHECK(near(out.at(0, 0), double(p.at(0, 0))), describe(out));
        for (const E v : out.samples)
            CHECK(near(v, std::clamp(double(v), 40.0, 119.0)), describe(out));
    });
}

void TestResamplePlane::raisedSupportReachesBothPasses()
{
    // Shrinking x tenfold widens the triangle to 8.5; the y pass (2 to 4
    // rows) then reaches both rows at every output instead of one.
    forEachType([&]<typename E>() {
        Plane<E> p(40, 2);
        for (uint32_t x = 0; x < 40; ++x)
            p.at(x, 1) = E(100);
        const Plane<E> out = resized(p, 4, 4, 1);
        const double expected[] = {0, 14, 86, 100};
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x)
                CHECK(roundedHalfUp(out.at(x, y)) == expected[y], describe(out));
        }
    });
}

void TestResamplePlane::integersClampAtTheirLimits()
{
    // Sums beyond the range take the nearest limit, never a wrapped value;
    // float sums never become infinite.
    forEachType([&]<typename E>() {
        using L = std::numeric_limits<E>;
        using R = DResampleReal<E>;
        const E lo = L::lowest(), hi = L::max();
        const E step[] = {lo, lo, hi, hi};
        const E expected[] = {lo, lo, hi, hi};
        E across[4] = {};
        SharpenFilter<R> filter;
        resampleHorizontal<E>(4, step, 4, across, 4, 1, 4, filter, R(1));
        E down[4] = {};
        resampleVertical<E>(4, step, 1, down, 1, 4, 1, filter, R(1));
        for (int k = 0; k < 4; ++k) {
            CHECK(across[k] == expected[k] && down[k] == expected[k],
                  QString("%1: %2 %3 at %4").arg(typeName<E>).arg(double(across[k])).arg(double(down[k])).arg(k));
        }
    });
}

void TestResamplePlane::integersRoundHalfUp()
{
    // Two samples into one with weights 1/2 each: the sum is a half.
    forEachType([&]<typename E>() {
        using R = DResampleReal<E>;
        const bool isSigned = std::numeric_limits<E>::is_signed;
        const double pairs[][3] = {{85, 86, 86}, {0, 1, 1}, {-2, -3, -2}, {-1, 0, 0}};
        for (const auto &pair : pairs) {
            if (!isSigned && pair[0] < 0)
                continue;
            const E src[2] = {E(pair[0]), E(pair[1])};
            E dst[1] = {};
            DTriangleFilter<R> filter;
            resampleHorizontal<E>(2, src, 2, dst, 1, 1, 1, filter, R(0.5));
            const double expected = std::numeric_limits<E>::is_integer ? pair[2] : (pair[0] + pair[1]) / 2;
            CHECK(double(dst[0]) == expected, QString("%1: %2").arg(typeName<E>).arg(double(dst[0])));
        }
    });
}

void TestResamplePlane::floatsKeepNegativeSamples()
{
    for (int method = 0; method < 3; ++method) {
        const Plane<float> out = resized(line<float>({-50, -10, -30, -20}, false), 3, 1, method);
        for (const float v : out.samples)
            CHECK(v <= -10 && v >= -50, describe(out));
    }
}

void TestResamplePlane::nanStaysWhereTheFilterReaches()
{
    // The widened bilinear window of a halving reaches one sample further
    // than the triangle weighs; a NaN there must not spread to that output.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Plane<double> d = resized(line<double>({nan, 1, 1, 1, 1, 1, 1, 1}, false), 4, 1, 1);
    const Plane<float> f = resized(line<float>({1, 1, 1, 1, 1, 1, 1, float(nan)}, false), 4, 1, 1);
    CHECK(std::isnan(d.samples[0]) && std::isnan(f.samples[3]), describe(d) + describe(f));
    for (int k = 1; k < 4; ++k)
        CHECK(near(d.samples[k], 1) && near(f.samples[k - 1], 1), describe(d) + describe(f));
    // Infinite samples become finite (every pass clamps, the intermediate
    // plane's included) and stay where they weigh.
    const double inf = std::numeric_limits<double>::infinity();
    const Plane<double> i = resized(line<double>({inf, 1, 1, 1, 1, 1, 1, -inf}, false), 4, 1, 1);
    CHECK(std::isfinite(i.samples[0]) && i.samples[0] > 1e307, describe(i));
    CHECK(near(i.samples[1], 1) && near(i.samples[2], 1), describe(i));
    CHECK(std::isfinite(i.samples[3]) && i.samples[3] < -1e307, describe(i));
}

void TestResamplePlane::degenerateCallsWriteNothingOrZeros()
{
    forEachType([&]<typename E>() {
        const E sentinel = E(9);
        const Plane<E> src(3, 2, E(5));
        for (int method = 0; method < 4; ++method) {
            const auto m = static_cast<DResizeMethod>(method);
            // An empty source is read nowhere (no plane at all here) and
            // gives zeros; method 3 is unknown and leaves the plane as it was.
            Plane<E> out(4, 3, sentinel);
            resamplePlane<E>(out.samples.data(), 4, 3, 4, nullptr, 0, 0, 0, m);
            for (const E v : out.samples)
                CHECK(v == (method == 3 ? sentinel : E(0)), describe(out));
            resamplePlane<E>(out.samples.data(), 4, 3, 4, nullptr, 3, 0, 3, m);
            // Empty destination: nothing happens.
            Plane<E> none(1, 1, sentinel);
            resamplePlane<E>(none.samples.data(), 0, 5, 0, src.samples.data(), 3, 2, 3, m);
            resamplePlane<E>(none.samples.data(), 5, 0, 5, src.samples.data(), 3, 2, 3, m);
            resamplePlane<E>(nullptr, 0, 0, 0, src.samples.data(), 3, 2, 3, m);
            QCOMPARE(none.samples[0], sentinel);
            // Strides below the width and missing planes are refused.
            Plane<E> narrow(4, 3, sentinel);
            resamplePlane<E>(narrow.samples.data(), 4, 3, 3, src.samples.data(), 3, 2, 3, m);
            resamplePlane<E>(narrow.samples.data(), 4, 3, 4, src.samples.data(), 3, 2, 2, m);
            resamplePlane<E>(narrow.samples.data(), 4, 3, 4, nullptr, 3, 2, 3, m);
            for (const E v : narrow.samples)
                QCOMPARE(v, sentinel);
        }
    });
}

QTEST_APPLESS_MAIN(TestResamplePlane)
#include "tst_resampleplane.moc"
