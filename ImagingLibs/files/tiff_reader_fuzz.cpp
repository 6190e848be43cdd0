// Fuzzes the TIFF readers: the input becomes a file in a private folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/fuzz_input.h"

#include "files/tiff_reader.h"
#include "foundation/records.h"


// Turns one fuzzer input into a file and reads it in the order a caller would: getTiffInfo first
// and, when that reports a byte order, the profile, gamma and pixel readers with buffers sized
// from the summary it filled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vt::files_detail::fuzz_input_file(data, size);
  vt::ImageFileInfo info{};
  if (vt::getTiffInfo(path.c_str(), &info) < 1) return 0;
  if (info[6] > 0 && info[6] < (1 << 20)) {
    std::vector<std::uint8_t> icc(static_cast<std::size_t>(info[6]));
    const int n = vt::tif_profile(path.c_str(), icc.data(), info[6]);
    float gamma = 2.2f;
    if (n > 0) vt::trc_from_profile(icc.data(), n, &gamma);
  }
  // The product is taken in 64 bits, as two large sides would overflow an int.
  if (info[0] > 0 && info[1] > 0 && static_cast<std::int64_t>(info[0]) * info[1] <= (1 << 16)) {
    std::vector<std::uint8_t> img(vt::rgbe_size(info[0], info[1]));
    float mn, mx, mean;
    vt::fp2rgbe(path.c_str(), &info, &mn, &mx, &mean, img.data());
  }
  return 0;
}
