// A large synthetic exposure stack for benchmarks: a smooth left-to-right radiance ramp with a
// fine checker texture, photographed n times two stops apart (square-root tone curve).
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

std::vector<std::uint16_t> exposure_stack16(int n, int w, int h, int spp);

}  // namespace vt::testing
