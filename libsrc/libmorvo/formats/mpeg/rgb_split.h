// Packed 8-bit RGB into three planes, the video reader's last step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VideoIO {

enum class SplitRoute { Plain, Avx2, Vbmi };

// The routes this processor runs, the fastest last.
std::vector<SplitRoute> availableSplitRoutes();

// `pixels` RGB triples into the planes, by the fastest route or by the one
// given (which the processor must run).
void splitRgb(const uint8_t *packed, uint8_t *red, uint8_t *green, uint8_t *blue, size_t pixels);
void splitRgb(SplitRoute route, const uint8_t *packed, uint8_t *red, uint8_t *green, uint8_t *blue, size_t pixels);

} // namespace VideoIO
