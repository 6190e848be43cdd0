// Reads a 3 × 3 ground-truth homography stored as an OpenCV-style XML matrix (the nine values
// inside its <data> element, row after row).
#pragma once

#include <string>

namespace vt::testing {

// False when the file cannot be read or holds fewer than nine numbers.
bool read_homography(const std::string& path, double H[9]);

}  // namespace vt::testing
