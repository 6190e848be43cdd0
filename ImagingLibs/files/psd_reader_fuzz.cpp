// Fuzzes the Photoshop reader: header, resources, profile and composite image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/fuzz_input.h"
#include "files/psd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = vt::files_detail::fuzz_input_file(data, size);
  vt::ImageFileInfo info{};
  if (vt::getPsdInfo(path.c_str(), &info) < 1) return 0;
  if (info[6] > 0 && info[6] < (1 << 20)) {
    std::vector<std::uint8_t> icc(static_cast<std::size_t>(info[6]));
    vt::psd_profile(path.c_str(), icc.data(), info[6]);
  }
  // Keep the output small; larger images only cost time.
  const std::int64_t pixels = static_cast<std::int64_t>(info[0]) * info[1];
  if (pixels <= 0 || pixels > (1 << 16)) return 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels) * 6 + 16);
  vt::load_psd(1, path.c_str(), &info, 0, out.data());
  return 0;
}
