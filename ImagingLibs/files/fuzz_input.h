// For the fuzz targets of this folder: writes the input bytes to a file in a private
// temporary folder (created once per process, removed at exit) and returns its path.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vt::files_detail {

inline const std::string& fuzz_input_file(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/vt-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/input";
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      unlink(path.c_str());
      rmdir(path.substr(0, path.rfind('/')).c_str());
    });
    return true;
  }();
  (void)cleanup;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace vt::files_detail
