// The peer libraries as the benchmarks use them: single-threaded, without
// operation caches, with their images handed back to plain memory.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Starts libvips and ImageMagick with one thread each. False (with a
// message) when either cannot start.
bool initPeers(const char *argv0);

// Owns one reference to a libvips image.
class VipsHandle {
public:
    VipsHandle() = default;
    explicit VipsHandle(VipsImage *image) : m_image(image) {}
    ~VipsHandle() { reset(); }
    VipsHandle(const VipsHandle &) = delete;
    VipsHandle &operator=(const VipsHandle &) = delete;
    VipsHandle(VipsHandle &&other) noexcept : m_image(other.m_image) { other.m_image = nullptr; }
    VipsHandle &operator=(VipsHandle &&other) noexcept;
    void reset(VipsImage *image = nullptr);
    VipsImage *get() const { return m_image; }
    VipsImage **out() { reset(); return &m_image; }

private:
    VipsImage *m_image = nullptr;
};

// A libvips image over caller-owned interleaved samples (not copied).
VipsHandle vipsOverMemory(const void *data, int width, int height, int bands, VipsBandFormat format);
// Computes the image into fresh memory and returns its samples.
std::vector<uint8_t> vipsPixels(VipsImage *image);
// Throws with libvips' error text when result is non-zero.
void vipsCheck(int result, const char *what);

} // namespace bench
