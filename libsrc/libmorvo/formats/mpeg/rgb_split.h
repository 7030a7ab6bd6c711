// Packed 8-bit RGB into three planes, the video reader's last step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VideoIO {

enum class SplitRoute { Plain, Avx2, Vbmi };

// How the planes are written: through the cache, for planes just faulted in
// (the kernel's zeroing left their lines there), or streamed around it, for
// planes written long before, whose lines would be read in only to be
// overwritten.
enum class PlaneStores { Cached, Streamed };

// The routes this processor runs, the fastest last.
std::vector<SplitRoute> availableSplitRoutes();

// `pixels` RGB triples into the planes, by the fastest route or by the one
// given (which the processor must run).
void splitRgb(const uint8_t *packed, uint8_t *red, uint8_t *green, uint8_t *blue, size_t pixels, PlaneStores stores);
void splitRgb(SplitRoute route, PlaneStores stores, const uint8_t *packed, uint8_t *red, uint8_t *green,
              uint8_t *blue, size_t pixels);

} // namespace VideoIO
