// Weighting functions of the filtered resamplers. A filter is a weight
// function, a support (its half-width, outside which the weight is zero) and
// a work table that a resampler fills with the taps of one output position.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

// One tap: a weight and the source index it applies to.
template <typename T>
struct DFilterContribution {
    T weight = 0;
    uint32_t index = 0;
};

template <typename T>
class DInterpolationFilter {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    virtual T evaluate(const T &x) const { return x; }

    // Stores s and sizes the table to ceil(2 * max(s, 0.5) + 5) entries,
    // keeping the leading ones; new entries are {0, 0}.
    void setSupport(const T &s);

    std::vector<DFilterContribution<T>> contributions;
    T support = 0;

protected:
    DInterpolationFilter() = default;
    DInterpolationFilter(const DInterpolationFilter &) = default;
    DInterpolationFilter &operator=(const DInterpolationFilter &) = default;
    // Filters live on the stack of one resampling and die by their own type,
    // never through a base pointer, so the destructor need not be virtual.
    ~DInterpolationFilter() = default;
};

// The triangle on [-1, 1]: bilinear resampling.
template <typename T>
class DTriangleFilter final : public DInterpolationFilter<T> {
public:
    DTriangleFilter() { this->setSupport(T(1)); }
    T evaluate(const T &x) const override;
};

// The uniform cubic B-spline on [-2, 2]: bicubic resampling.
template <typename T>
class DCubicFilter final : public DInterpolationFilter<T> {
public:
    DCubicFilter() { this->setSupport(T(2)); }
    T evaluate(const T &x) const override;
};

extern template class DInterpolationFilter<float>;
extern template class DInterpolationFilter<double>;
extern template class DTriangleFilter<float>;
extern template class DTriangleFilter<double>;
extern template class DCubicFilter<float>;
extern template class DCubicFilter<double>;
