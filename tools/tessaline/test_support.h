// Helpers of the merge tool's tests: running the built program, writing small TIFF files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/tiff_fixture.h"

namespace vt::tessaline::test {

struct RunResult {
  int status = -1;  // the exit status as the parent sees it (0..255), -1 not exited
  std::string err;  // what the program wrote to standard error
  long peakKb = -1;  // its peak resident memory in KB (wait4's ru_maxrss)
};

// Runs the built program with these arguments (argument vector, no shell), with the build's
// bundled files as its resources folder.
RunResult run_tessaline(const std::vector<std::string>& args);

// A photo page of the tests: uncompressed, 240 dpi, zeros (testing/tiff_fixture.h writes it).
vt::testing::TiffPage tiff_spec(int width, int height, int spp, int bits, int sampleFormat = 1);

// A fake ICC profile whose description text is `text`, of `size` bytes at least.
std::vector<std::uint8_t> fake_profile(const std::string& text, std::size_t size = 200);

}  // namespace vt::tessaline::test

namespace vt::tessaline::test {

// Share of the scene's pixels (green above `darkest`, every second row and column) whose
// merged value agrees with the scene within `tol` in log terms after one common scale.
double agreement_with_scene(const std::string& resultPath, const std::string& scenePath, float darkest, double tol);

// An uncompressed little-endian TIFF whose EXIF directory gives the exposure time
// num/den seconds (none when den is 0), f/8 and ISO 100. pixels: height × width × spp
// samples of bits/8 bytes in machine order.
// photometric -1: RGB for 3 samples or more, else min-is-black.
bool write_exif_tiff(const std::string& path, int width, int height, int spp, int bits,
                     const std::vector<std::uint8_t>& pixels, int num, int den, int photometric = -1);

}  // namespace vt::tessaline::test

namespace vt::tessaline::test {

// A preprocessed-stack file ("-p") read back: its width and height (little-endian 32-bit)
// and the images after them. The file holds neither the image count nor the sample layout,
// so the reader is told them, as the tool's caller knows them; `problem` is empty only when
// the file holds exactly `photos` images of the size its header gives.
struct StackFile {
  int width = -1;
  int height = -1;
  std::string pixels;
  std::string problem;
};
StackFile read_stack_file(const std::string& path, int photos, int spp, int bytesPerSample);

}  // namespace vt::tessaline::test
