// Fuzzes the Radiance readers: the input becomes a file in a private folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/fuzz_input.h"

#include "files/radiance.h"
#include "foundation/records.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vt::files_detail::fuzz_input_file(data, size);
  vt::MetadataBuf meta{};
  vt::extract_rgbe_exif(path.c_str(), &meta);
  vt::RadianceSize rs{};
  if (vt::rgbe_dim(path.c_str(), &rs) < 0) return 0;
  // Keep the buffers small; larger sizes only cost time.
  if (static_cast<std::int64_t>(rs[0]) * rs[1] > (1 << 20)) return 0;
  std::vector<std::uint8_t> img(vt::rgbe_size(rs[0], rs[1]));
  vt::decomp_rle(path.c_str(), &rs, img.data());
  const int pw = rs[0] / 3 + 1, ph = rs[1] / 2 + 1;
  std::vector<std::uint8_t> prev(vt::rgbe_size(pw, ph));
  vt::vt_io_read_preview_rgbe(rs[0], rs[1], pw, ph, path.c_str(), prev.data());
  return 0;
}
