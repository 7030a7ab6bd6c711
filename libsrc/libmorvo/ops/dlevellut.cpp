#include "dlevellut.h"

#include "dnumeric.h"

#include <algorithm>
#include <cmath>

// Each rule is written once and fills either a LUT's doubles or a byte
// table; `put(k, v)` receives entry k already clamped to [0, levels - 1].
// No output levels (a target histogram without bins) leaves the entries as
// they are: there is no level to map to, and levels - 1 would be negative.
namespace {

template <typename Put>
void fullRange(uint32_t n, uint32_t levels, Put put)
{
    if (levels == 0)
        return;
    const double top = static_cast<double>(levels) - 1;
    for (uint32_t i = 0; i < n; ++i)
        put(i, n == 1 ? 0.0 : static_cast<double>(i) * top / (static_cast<double>(n) - 1));
}

// Linear from bin lo (level 0) to bin hi (level `levels`, clamped down);
// a span below one bin stretches by the level count instead.
template <typename Put>
void stretch(uint32_t n, uint32_t lo, uint32_t hi, uint32_t levels, Put put)
{
    if (levels == 0)
        return;
    const int64_t span = static_cast<int64_t>(hi) - static_cast<int64_t>(lo);
    const double a = levels;
    const double d = span >= 1 ? static_cast<double>(span) : a;
    const double top = a - 1;
    for (uint32_t k = 0; k < n; ++k) {
        const double v = (static_cast<double>(k) - lo) * a / d;
        put(k, v < 0 ? 0.0 : v > top ? top : v);
    }
}

template <typename Put>
void dataRange(const DLevelHistogram &in, uint32_t n, uint32_t levels, Put put)
{
    stretch(n, in.firstNonZeroBin(), in.lastNonZeroBin(), levels, put);
}

// Leaves out the bins at either end that hold at most 1/100 of the peak.
template <typename Put>
void dataTolerance(const DLevelHistogram &in, uint32_t n, uint32_t levels, Put put)
{
    const uint32_t bins = in.binCount();
    const uint32_t threshold = in.bin(in.maxBin()) / 100;
    uint32_t lo = 0;
    uint32_t hi = bins ? bins - 1 : 0;
    uint32_t first = 0;
    while (first < bins && in.bin(first) <= threshold)
        ++first;
    if (first < bins) {
        lo = first;
        hi = bins - 1;
        while (in.bin(hi) <= threshold)
            --hi;
    }
    stretch(n, lo, hi, levels, put);
}

// The cumulative counts run over the n entries being filled; bins the
// histogram does not have count 0, so a table longer than the histogram
// never reads past its bins. Two passes, no scratch array.
template <typename Put>
void equalized(const DLevelHistogram &in, uint32_t n, uint32_t levels, Put put)
{
    if (levels == 0 || n == 0)
        return;
    const double c0 = in.bin(0);
    double total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += in.bin(i);
    const double r = total - c0;
    if (!(r > 0))
        return;
    const double top = static_cast<double>(levels) - 1;
    double cumulative = 0;
    for (uint32_t i = 0; i < n; ++i) {
        cumulative += in.bin(i);
        const double v = (cumulative - c0) / r * top;
        put(i, v < 0 ? 0.0 : v > top ? top : v);
    }
}

auto intoLut(DLevelLut &lut)
{
    return [&lut](uint32_t k, double v) { lut.table[k] = v; };
}

// Byte entries hold at most 256 levels; more would wrap.
auto intoBytes(std::vector<uint8_t> &table)
{
    return [&table](uint32_t k, double v) { table[k] = static_cast<uint8_t>(v); };
}

uint32_t byteLevels(uint32_t levels)
{
    return std::min<uint32_t>(levels, 256);
}

template <typename T>
uint32_t entries(const std::vector<T> &table)
{
    return static_cast<uint32_t>(std::min<size_t>(table.size(), UINT32_MAX));
}

} // namespace

void linearFullRangeGenerator(const DLevelHistogram &, DLevelLut &lut, uint32_t levels)
{
    fullRange(entries(lut.table), levels, intoLut(lut));
}

void linearDataRangeGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels)
{
    dataRange(in, entries(lut.table), levels, intoLut(lut));
}

void linearDataToleranceGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels)
{
    dataTolerance(in, entries(lut.table), levels, intoLut(lut));
}

void equalizedGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels)
{
    equalized(in, entries(lut.table), levels, intoLut(lut));
}

void linearFullRangeLut(const DLevelHistogram &, std::vector<uint8_t> &table, uint32_t levels)
{
    fullRange(entries(table), byteLevels(levels), intoBytes(table));
}

void linearDataRangeLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels)
{
    dataRange(in, entries(table), byteLevels(levels), intoBytes(table));
}

void linearDataToleranceLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels)
{
    dataTolerance(in, entries(table), byteLevels(levels), intoBytes(table));
}

void equalizedLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels)
{
    equalized(in, entries(table), byteLevels(levels), intoBytes(table));
}

DLutGenerator lutGeneratorFor(int method)
{
    switch (method) {
    case DLutLinearFullRange: return linearFullRangeGenerator;
    case DLutLinearDataRange: return linearDataRangeGenerator;
    case DLutLinearDataTolerance: return linearDataToleranceGenerator;
    case DLutEqualized: return equalizedGenerator;
    default: return nullptr;
    }
}

DLevelLut::DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out)
{
    init(in, out);
}

DLevelLut::DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out, int method)
{
    init(in, out, method);
}

DLevelLut::DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out, DLutGenerator newGenerator)
{
    init(in, out, newGenerator);
}

void DLevelLut::init(const DLevelHistogram &in, const DLevelHistogram &out)
{
    table.assign(in.bins.size(), 0.0);
    // Through temporaries, so histograms of this very LUT may be passed in.
    DLevelHistogram inCopy = in;
    DLevelHistogram outCopy = out;
    input = std::move(inCopy);
    output = std::move(outCopy);
    if (generator)
        generator(input, *this, output.binCount());
}

void DLevelLut::init(const DLevelHistogram &in, const DLevelHistogram &out, int method)
{
    if (DLutGenerator g = lutGeneratorFor(method))
        generator = g;
    init(in, out);
}

void DLevelLut::init(const DLevelHistogram &in, const DLevelHistogram &out, DLutGenerator newGenerator)
{
    generator = newGenerator;
    init(in, out);
}

void DLevelLut::clearTable()
{
    std::fill(table.begin(), table.end(), 0.0);
}

void DLevelLut::setTable(const std::vector<uint8_t> &bytes)
{
    table.assign(bytes.begin(), bytes.end());
}

void DLevelLut::mapHistogram(const DLevelHistogram &in, DLevelHistogram &out) const
{
    if (table.empty())
        return;
    out.clearBins();
    const size_t n = std::min<size_t>(in.bins.size(), table.size());
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(table[i]))
            continue; // no level at all
        const auto k = static_cast<uint32_t>(static_cast<uint64_t>(truncateToInt64(table[i])));
        out.addToBin(k, in.bins[i]);
    }
}
