/*
 * Finds the first data element and parses nine numbers from it with strtod, which skips the
 * whitespace between them.
 */
#include "testing/homography.h"

#include <cstdlib>

#include "testing/support.h"

namespace vt::testing {

bool read_homography(const std::string& path, double H[9]) {
  const std::string xml = read_file(path);
  const auto open = xml.find("<data>");
  if (open == std::string::npos) return false;
  const char* p = xml.c_str() + open + 6;
  for (int i = 0; i < 9; ++i) {
    char* end = nullptr;
    H[i] = std::strtod(p, &end);
    // No number was consumed, as at a closing tag; values already stored in H stay there.
    if (end == p) return false;
    p = end;
  }
  return true;
}

}  // namespace vt::testing
