// A synthetic interior photographed as a bracket: a dark room with textured walls and a
// bright window (with a tree outside), 16-bit RGB photos two stops apart, darkest first.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

std::vector<std::uint16_t> interior_bracket16(int n, int w, int h);

// True when (x, y) lies inside the window of interior_bracket16.
bool interior_window(int x, int y, int w, int h);

}  // namespace vt::testing
