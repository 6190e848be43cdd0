#include "tessaline/profile_utils.h"

#include <cstring>

#include "files/metadata.h"

namespace vt::tessaline {

bool find_profile_description(const std::uint8_t* profile, std::size_t size, std::size_t* text, int* length) {
  IccDescription d;
  if (!find_icc_description(profile, size, 0, &d)) return false;
  // The text must fit in what is left of the profile.
  if (d.text + static_cast<std::size_t>(d.length) > size) return false;
  *text = d.text;
  *length = d.length;
  return true;
}

int non_linear_space_code(const char* text, int L) {
  if (!text || L < 1) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const std::size_t n = static_cast<std::size_t>(L);
  std::size_t p = 0;
  const int code = find_icc_space_name(bytes, 0, n, n, &p);
  if (code < 0) return -1;
  static const char linear[] = "Linear RGB Profile";
  const std::size_t m = sizeof linear - 1;
  // The words may end exactly at the end of the text.
  for (std::size_t q = p; q + m <= n; ++q)
    if (std::memcmp(text + q, linear, m) == 0) return -1;
  return code;
}

}  // namespace vt::tessaline
