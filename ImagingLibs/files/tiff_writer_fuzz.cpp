// Fuzzes the tag search and the in-place profile replacement on arbitrary files: the input
// becomes a file in a private folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/fuzz_input.h"
#include "files/tiff_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vt::files_detail::fuzz_input_file(data, size);
  for (int tag : {256, 34675, 34665}) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::uint32_t count = 0, value = 0;
    vt::get_tif_tag(f, tag, &count, &value);
    std::fclose(f);
  }
  const std::uint8_t profile[24] = {0, 0, 0, 24, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 'm', 'n', 't', 'r', 'R', 'G', 'B', ' '};
  vt::update_tif_profile(static_cast<int>(sizeof profile), profile, path.c_str());
  return 0;
}
