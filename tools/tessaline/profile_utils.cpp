#include "tessaline/profile_utils.h"

#include <cstring>

namespace vt::tessaline {

bool find_profile_description(const std::uint8_t* profile, std::size_t size, std::size_t* text, int* length) {
  if (!profile || size <= 16) return false;
  static const std::uint8_t sig[11] = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t k = 0; k + 17 <= size; ++k) {
    if (std::memcmp(profile + k, sig, sizeof sig) != 0) continue;
    const int L = profile[k + 11];
    // The text must fit in what is left of the profile.
    if (k + 12 + static_cast<std::size_t>(L) > size) return false;
    *text = k + 12;
    *length = L;
    return true;
  }
  return false;
}

int non_linear_space_code(const char* text, int L) {
  static const char* names[3] = {"sRGB", "Adobe RGB", "ProPhoto RGB"};
  int code = -1, p = -1;
  for (int pos = 0; pos < L && code < 0; ++pos) {
    for (const char* name : names) {
      const int n = static_cast<int>(std::strlen(name));
      if (pos + n <= L && std::memcmp(text + pos, name, static_cast<std::size_t>(n)) == 0) {
        code = n;
        p = pos;
        break;
      }
    }
  }
  if (code < 0) return -1;
  static const char linear[] = "Linear RGB Profile";
  const int m = static_cast<int>(sizeof linear - 1);
  // The words may end exactly at the end of the text.
  for (int q = p; q + m <= L; ++q)
    if (std::memcmp(text + q, linear, static_cast<std::size_t>(m)) == 0) return -1;
  return code;
}

}  // namespace vt::tessaline
