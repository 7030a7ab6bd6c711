/*
 * Starts the peer libraries and wraps libvips images for the benchmarks. initPeers must run before
 * any other function here. VipsHandle holds one image reference and drops it on reset, on
 * move-assignment or on destruction. vipsOverMemory and vipsPixels turn libvips failures into
 * exceptions through vipsCheck.
 */
#include "peers.h"

#include <Magick++.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

bool initPeers(const char *argv0)
{
    if (VIPS_INIT(argv0) != 0) {
        std::fprintf(stderr, "libvips cannot start: %s\n", vips_error_buffer());
        return false;
    }
    // One worker thread, so libvips timings measure single-threaded work.
    vips_concurrency_set(1);
    // Repeated calls must compute again, not answer from the cache.
    vips_cache_set_max(0);
    Magick::InitializeMagick(argv0);
    Magick::ResourceLimits::thread(1);
    return true;
}

VipsHandle &VipsHandle::operator=(VipsHandle &&other) noexcept
{
    // A self-move would otherwise unref the image and then null the pointer.
    if (this != &other) {
        reset(other.m_image);
        other.m_image = nullptr;
    }
    return *this;
}

void VipsHandle::reset(VipsImage *image)
{
    if (m_image)
        g_object_unref(m_image);
    m_image = image;
}

void vipsCheck(int result, const char *what)
{
    if (result != 0) {
        const std::string text = std::string(what) + ": " + vips_error_buffer();
        // Clearing keeps this failure's text out of the next error's message.
        vips_error_clear();
        throw std::runtime_error(text);
    }
}

VipsHandle vipsOverMemory(const void *data, int width, int height, int bands, VipsBandFormat format)
{
    // For example, 100 x 50 pixels with 3 uchar bands gives 15000 bytes, which the caller's buffer
    // must hold.
    const size_t bytes = size_t(width) * height * bands * vips_format_sizeof(format);
    VipsImage *image = vips_image_new_from_memory(data, bytes, width, height, bands, format);
    if (!image)
        vipsCheck(-1, "vips_image_new_from_memory");
    return VipsHandle(image);
}

std::vector<uint8_t> vipsPixels(VipsImage *image)
{
    size_t size = 0;
    void *memory = vips_image_write_to_memory(image, &size);
    if (!memory)
        vipsCheck(-1, "vips_image_write_to_memory");
    std::vector<uint8_t> out(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size);
    // The vector holds a copy, so libvips' buffer is freed here.
    g_free(memory);
    return out;
}

} // namespace bench
