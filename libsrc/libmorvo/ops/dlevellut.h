// A level lookup table for one channel: entry i is the output level of bin i
// of the input histogram. The table keeps copies of the histogram it was made
// from (which decides how samples are read and indexed) and of the histogram
// describing the target (which decides the output sample type).
#pragma once

#include "dlevelhistogram.h"

#include <cstdint>
#include <vector>

class DLevelLut;

// Codes of the table generators.
enum DLutMethod : int {
    DLutLinearFullRange = 0,
    DLutLinearDataRange = 1,
    DLutLinearDataTolerance = 2,
    DLutEqualized = 3,
};

// Fills the entries of lut.table (already sized and zeroed) from the input
// histogram for `levels` output levels; changes nothing else.
using DLutGenerator = void (*)(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels);

void linearFullRangeGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels);
void linearDataRangeGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels);
void linearDataToleranceGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels);
void equalizedGenerator(const DLevelHistogram &in, DLevelLut &lut, uint32_t levels);

// The generator of a DLutMethod code, or null for a code outside 0 to 3.
DLutGenerator lutGeneratorFor(int method);

// The viewer's byte display tables: the same four rules, truncated to bytes.
// They fill every entry of `table` (sized by the caller) for `levels` display
// levels, at most 256.
void linearFullRangeLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels);
void linearDataRangeLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels);
void linearDataToleranceLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels);
void equalizedLut(const DLevelHistogram &in, std::vector<uint8_t> &table, uint32_t levels);

class DLevelLut {
public:
    DLevelLut() = default;
    DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out);
    // A code outside 0 to 3 keeps the full-range generator.
    DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out, int method);
    DLevelLut(const DLevelHistogram &in, const DLevelHistogram &out, DLutGenerator generator);

    // Sizes the table to the input's bins, copies both histograms and runs
    // the generator (if any) for the output's bin count.
    void init(const DLevelHistogram &in, const DLevelHistogram &out);
    // A code outside 0 to 3 keeps the current generator.
    void init(const DLevelHistogram &in, const DLevelHistogram &out, int method);
    void init(const DLevelHistogram &in, const DLevelHistogram &out, DLutGenerator newGenerator);

    void clearTable();
    // The table becomes these bytes, whatever the input's bin count.
    void setTable(const std::vector<uint8_t> &bytes);
    // Counts of `in` moved to the output levels their bins map to; levels
    // outside `out` are dropped. Does nothing on an empty table.
    void mapHistogram(const DLevelHistogram &in, DLevelHistogram &out) const;

    double value(uint32_t i) const { return i < table.size() ? table[i] : 0.0; }
    void setValue(uint32_t i, double v)
    {
        if (i < table.size())
            table[i] = v;
    }

    // Maps count samples of the input histogram's type into samples of the
    // output histogram's type. An unsupported type pair writes nothing.
    void apply(const void *source, void *target, uint32_t count) const;

    std::vector<double> table;
    DLutGenerator generator = linearFullRangeGenerator;
    DLevelHistogram input{0, 1};
    DLevelHistogram output{0, 1};
};
