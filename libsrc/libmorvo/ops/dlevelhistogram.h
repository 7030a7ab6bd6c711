// Counts the sample values of one channel into bins. Integers up to 16 bits
// get one bin per value; wider integers and floating point get 256 bins over
// the type's range, or over the range found by a data scan.
#pragma once

#include <cstdint>
#include <vector>

class DLevelHistogram {
public:
    DLevelHistogram(unsigned depth = 0, unsigned pixelType = 1);
    DLevelHistogram(unsigned depth, const void *samples, uint32_t count, unsigned pixelType,
                    const uint8_t *mask = nullptr);

    void init(unsigned depth, unsigned pixelType);
    void clearBins();
    // A sample counts when there is no mask or its mask byte is above 128.
    void addData(const void *samples, uint32_t count, const uint8_t *mask = nullptr);
    void updateDataRange(const void *samples, uint32_t count, const uint8_t *mask = nullptr);
    void computeDataRange(const void *samples, uint32_t count, const uint8_t *mask = nullptr);
    // Widens a scanned range (wide integers, floating point) to take in
    // [lo, hi]: updateDataRange for samples of another type, found by the
    // caller. Does nothing for types binned over their own range.
    void includeRange(double lo, double hi);
    void fromData(unsigned depth, const void *samples, uint32_t count, unsigned pixelType,
                  const uint8_t *mask = nullptr);

    uint32_t firstNonZeroBin() const;
    uint32_t lastNonZeroBin() const;
    uint32_t maxBin() const;
    uint32_t minBin() const;
    double minValue() const;
    double maxValue() const;
    uint32_t usedBins() const;
    double mean() const;
    double stdDev() const;
    uint32_t cumulativeSum(uint32_t k) const;
    uint32_t bin(uint32_t k) const { return k < bins.size() ? bins[k] : 0; }
    void setBin(uint32_t k, uint32_t c)
    {
        if (k < bins.size())
            bins[k] = c;
    }
    void addToBin(uint32_t k, uint32_t c)
    {
        if (k < bins.size())
            bins[k] += c;
    }
    uint32_t binCount() const { return static_cast<uint32_t>(bins.size()); }
    // The bin a value falls into.
    uint32_t binOf(double v) const;

    unsigned depth = 0;
    unsigned pixelType = 1;
    unsigned defaultBins = 256;
    double shift = 0.0;
    double scale = 1.0;
    double min = 0.0;
    double max = 0.0;
    bool rangeKnown = false;
    std::vector<uint32_t> bins;

private:
    // Which of the typed loops serves (depth, pixelType); -1 for none.
    int kind() const;
    bool applyTypeRange();
    void seedRange();
    void widenRange(const void *samples, uint32_t count, const uint8_t *mask);
    void binOverRange();
};
