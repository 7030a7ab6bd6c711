#include "dinterpolationfilter.h"

#include <cmath>
#include <cstddef>
#include <limits>

template <typename T>
void DInterpolationFilter<T>::setSupport(const T &s)
{
    support = s;
    // A support that is not a number takes the 0.5 floor too.
    const T halfWidth = T(0.5) < s ? s : T(0.5);
    const T entries = std::ceil(T(2) * halfWidth + T(5));
    // Indices are 32-bit, so a larger table could never be used; saturating
    // also keeps an infinite support from an undefined conversion.
    constexpr double most = std::numeric_limits<uint32_t>::max();
    contributions.resize(static_cast<double>(entries) < most ? static_cast<size_t>(entries)
                                                            : static_cast<size_t>(most));
}

// The float filters weigh in double precision and round once at the end.
template <typename T>
T DTriangleFilter<T>::evaluate(const T &x) const
{
    const double v = x;
    if (v >= -1.0 && v < 0.0)
        return static_cast<T>(v + 1.0);
    if (v >= 0.0 && v < 1.0)
        return static_cast<T>(1.0 - v);
    return T(0);
}

template <typename T>
T DCubicFilter<T>::evaluate(const T &x) const
{
    const double v = x;
    if (v >= -2.0 && v < -1.0) {
        const double t = v + 2.0;
        return static_cast<T>(t * t * t / 6.0);
    }
    if (v >= -1.0 && v < 0.0)
        return static_cast<T>((v * v * (-6.0 - 3.0 * v) + 4.0) / 6.0);
    if (v >= 0.0 && v < 1.0)
        return static_cast<T>(((3.0 * v - 6.0) * (v * v) + 4.0) / 6.0);
    if (v >= 1.0 && v < 2.0) {
        const double t = 2.0 - v;
        return static_cast<T>(t * t * t / 6.0);
    }
    return T(0);
}

template class DInterpolationFilter<float>;
template class DInterpolationFilter<double>;
template class DTriangleFilter<float>;
template class DTriangleFilter<double>;
template class DCubicFilter<float>;
template class DCubicFilter<double>;
