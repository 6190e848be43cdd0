/*
 * Runs the built program as a child process and supplies what its tests need around that run:
 * small TIFF and profile inputs, and readers that judge the output. A test typically writes its
 * photos, passes their paths to run_tessaline, then reads the stack file or compares the merged
 * image with a known scene. The helpers share no state. Failures come back in the return value, as
 * a false, a negative number or a problem text, and the test does the asserting.
 */
#include "tessaline/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testing/support.h"

extern char** environ;

namespace vt::tessaline::test {

// The child's two output streams go to files in a temporary folder that lasts as long as this
// call; only standard error is read back. The status is set only when the child exits by itself,
// so a failed start or a death by signal leaves RunResult's initial value.
RunResult run_tessaline(const std::vector<std::string>& args) {
  RunResult r;
  vt::testing::TempDir dir;
  const std::string errPath = dir.file("stderr.txt");
  const std::string outPath = dir.file("stdout.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{TESSALINE_EXE};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, which must not change or go away before the
  // spawn; the same holds for envp and env.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The inherited environment, with the resources folder pointing at the build's own.
  std::vector<std::string> env;
  // An inherited value is dropped first, so the child sees the variable once; 17 is the length of
  // the name with its equals sign.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VT_RESOURCES_DIR=", 17) != 0) env.emplace_back(*e);
  env.emplace_back(std::string("VT_RESOURCES_DIR=") + VT_ICC_DIR);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, TESSALINE_EXE, &fa, nullptr, argv.data(), envp.data()) == 0) {
    int ws = 0;
    struct rusage usage {};
    // wait4 rather than waitpid, because it also reports this one child's resource use, whose peak
    // memory Linux gives in kilobytes.
    if (wait4(pid, &ws, 0, &usage) == pid) {
      if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
      r.peakKb = usage.ru_maxrss;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  r.err = vt::testing::read_file(errPath);
  return r;
}

vt::testing::TiffPage tiff_spec(int width, int height, int spp, int bits, int sampleFormat) {
  vt::testing::TiffPage p = vt::testing::tiff_page(width, height, spp, bits, sampleFormat);
  p.resolution = 240.0f;
  return p;
}

// Lays out 132 zero bytes, "desc" at 132, seven zeros, the text's length in the single byte at 143
// and the text from 144, so the text must stay under 256 bytes. The size only pads: "abc" with
// size 0 still gives 147 bytes.
std::vector<std::uint8_t> fake_profile(const std::string& text, std::size_t size) {
  std::string p(132, '\0');
  p += "desc";
  p += std::string(7, '\0');
  p += static_cast<char>(text.size());
  p += text;
  if (p.size() < size) p.resize(size, '\0');
  return std::vector<std::uint8_t>(p.begin(), p.end());
}

}  // namespace vt::tessaline::test

#include <algorithm>
#include <cmath>

#include "testing/hdr_fixtures.h"
#include "testing/metadata_bytes.h"
#include "testing/radiance_loader.h"

namespace vt::tessaline::test {

bool write_exif_tiff(const std::string& path, int width, int height, int spp, int bits,
                     const std::vector<std::uint8_t>& pixels, int num, int den, int photometric) {
  const std::size_t bytes = static_cast<std::size_t>(width) * height * spp * (bits / 8);
  if (pixels.size() < bytes) return false;
  // The header is built twice: first with offset 0 to learn its length, then with that length as
  // the strip offset, so the pixels can follow directly. The value of the offset does not alter
  // the length.
  auto build = [&](std::uint32_t dataOffset) {
    vt::testing::TiffBuilder b(false);
    const int ifd = b.add_ifd();
    const int exif = b.add_ifd();
    b.long_entry(ifd, 256, static_cast<std::uint32_t>(width));
    b.long_entry(ifd, 257, static_cast<std::uint32_t>(height));
    std::string bps;
    for (int i = 0; i < spp; ++i) bps += b.u16(static_cast<std::uint16_t>(bits));
    b.entry(ifd, 258, 3, static_cast<std::uint32_t>(spp), bps);
    b.short_entry(ifd, 259, 1);
    b.short_entry(ifd, 262, static_cast<std::uint16_t>(photometric >= 0 ? photometric : spp >= 3 ? 2 : 1));
    b.long_entry(ifd, 273, dataOffset);
    b.short_entry(ifd, 277, static_cast<std::uint16_t>(spp));
    b.long_entry(ifd, 278, static_cast<std::uint32_t>(height));
    b.long_entry(ifd, 279, static_cast<std::uint32_t>(bytes));
    b.rational_entry(ifd, 282, 300, 1);
    b.rational_entry(ifd, 283, 300, 1);
    b.short_entry(ifd, 284, 1);
    b.pointer(ifd, 34665, exif);
    // A zero denominator leaves the exposure time out, which makes a photo without a usable time;
    // f/8 and ISO 100 are written either way.
    if (den != 0) b.rational_entry(exif, 33434, num, den);
    b.rational_entry(exif, 33437, 8, 1);
    b.short_entry(exif, 34855, 100);
    b.chain({ifd});
    return b.build();
  };
  const std::string head = build(static_cast<std::uint32_t>(build(0).size()));
  std::string file = head;
  file.append(reinterpret_cast<const char*>(pixels.data()), bytes);
  return vt::testing::write_file(path, file);
}

}  // namespace vt::tessaline::test

namespace vt::tessaline::test {

// Gives the share of sampled pixels whose log ratio to the scene lies within tol of the median
// ratio. Taking the median out removes the overall scale: a result twice as bright everywhere has
// log ratios near 0.693 and still scores 1. Negative values are errors: -1 for an unreadable
// image, -2 for differing sizes, -3 for fewer than 1000 usable samples.
double agreement_with_scene(const std::string& resultPath, const std::string& scenePath, float darkest, double tol) {
  vt::testing::RadianceImage got, gt;
  if (!vt::testing::load_radiance(resultPath, &got) || !vt::testing::load_radiance(scenePath, &gt)) return -1;
  if (got.width != gt.width || got.height != gt.height) return -2;
  std::vector<double> ratios;
  for (int y = 0; y < gt.height; y += 2)
    for (int x = 0; x < gt.width; x += 2) {
      const float s = vt::testing::rgbe_value(gt.rgbe, gt.width, x, y, 1);
      const float r = vt::testing::rgbe_value(got.rgbe, got.width, x, y, 1);
      if (s > darkest && r > 0) ratios.push_back(std::log(r / s));
    }
  if (ratios.size() < 1000) return -3;
  std::vector<double> sorted = ratios;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double med = sorted[sorted.size() / 2];
  std::size_t ok = 0;
  for (double v : ratios) ok += std::fabs(v - med) < tol;
  return static_cast<double>(ok) / static_cast<double>(ratios.size());
}

}  // namespace vt::tessaline::test

namespace vt::tessaline::test {

StackFile read_stack_file(const std::string& path, int photos, int spp, int bytesPerSample) {
  StackFile s;
  std::string bytes = vt::testing::read_file(path);
  if (bytes.size() < 8) {
    s.problem = "the file holds " + std::to_string(bytes.size()) + " bytes, no header";
    return s;
  }
  const auto le32 = [&](int at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down, the file being little-endian; the unsigned cast keeps bytes
    // above 127 from extending their sign into v.
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(at + b)]);
    return static_cast<std::int32_t>(v);
  };
  s.width = le32(0);
  s.height = le32(4);
  // Three 8-bit RGB photos of 1240 × 846 make 9,441,360 bytes due after the header; one byte more
  // or less is reported as a problem, and pixels then stays unfilled.
  const std::int64_t due = static_cast<std::int64_t>(s.width) * s.height * spp * bytesPerSample * photos;
  if (s.width < 1 || s.height < 1 || static_cast<std::int64_t>(bytes.size()) - 8 != due) {
    s.problem = "a header of " + std::to_string(s.width) + " x " + std::to_string(s.height) + " and " +
                std::to_string(bytes.size() - 8) + " bytes after it, where " + std::to_string(due) + " are due";
    return s;
  }
  s.pixels = bytes.substr(8);
  return s;
}

}  // namespace vt::tessaline::test
