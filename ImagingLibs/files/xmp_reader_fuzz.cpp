// Fuzzes the settings-packet reader, the block counter and the insertion from memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/xmp_reader.h"
#include "files/xmp_writer.h"

// The method found first is used as the mode of the second call, so that input gets past the
// method check and into the element loop. The settings it fills then feed the insertion.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<char> text(size + 1, 0);
  std::memcpy(text.data(), data, size);
  const int len = static_cast<int>(size) + 1;
  vt::MethodSettings s{};
  char lens[64] = {};
  const int method = vt::get_settings_from_xmp(vt::kXmpReadMethod, len, text.data(), nullptr, nullptr);
  if (method > 0) vt::get_settings_from_xmp(method, len, text.data(), nullptr, &s);
  vt::get_settings_from_xmp(vt::kXmpReadLens, len, text.data(), lens, nullptr);
  const int n = vt::vtsettings_occurences_in_xmp(len, text.data());
  const int block = vt::insert_xmp(0, 1, &s, 0, 0, nullptr);
  // Grows the text by the size that the call with a null buffer returned, before the insertion
  // writes into it.
  text.resize(static_cast<std::size_t>(len + block), 0);
  vt::insert_xmp(n >= 1 && n <= 19 ? n + 1 : 1, 1, &s, len, block, text.data());
  return 0;
}
