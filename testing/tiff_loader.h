// Loads 8- and 16-bit TIFF images through libtiff for tests, as interleaved samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct LoadedTiff {
  int width = 0;
  int height = 0;
  int spp = 0;
  int bps = 0;
  std::vector<std::uint8_t> bytes;    // bps 8: height × width × spp samples
  std::vector<std::uint16_t> words;   // bps 16, in the machine's byte order
  const void* data() const {
    return bps == 8 ? static_cast<const void*>(bytes.data()) : static_cast<const void*>(words.data());
  }
};

// Reads the first image of a contiguous (interleaved) 8- or 16-bit TIFF file of any
// compression libtiff knows. Returns false, with `error` set, when the file cannot be read.
bool load_tiff(const std::string& path, LoadedTiff* out, std::string* error = nullptr);

}  // namespace vt::testing
