// Damaged and hostile photos given to the built merge tool: a photo of every layout the
// decoder reads cut inside its samples, and files whose length fields claim
// more than they hold (a PNG chunk of 2^31 − 1 bytes in a file of 141) are refused with the
// photo named and the reason, a failure status and no result, with a peak memory under 100 MB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/damaged_images.h"
#include "testing/support.h"

namespace vt::tessaline {
namespace {

// Runs the tool on `photo` and two sound photos of its layout (or itself three times).
test::RunResult merge(const std::string& photo, const std::string& sound,
                      const std::string& out) {
  return test::run_tessaline({"-o", out, "-bi", "32", "-i3", photo, sound, sound});
}

// The refusal the tool prints for `name`: "Could not load file: NAME (reason)".
std::string damaged_photo_reason(const std::string& err, const std::string& name) {
  const std::string head = "Could not load file: " + name + " (";
  const std::size_t at = err.find(head);
  if (at == std::string::npos) return {};
  const std::size_t end = err.find(")\n", at);
  return end == std::string::npos ? std::string() : err.substr(at + head.size(), end - at - head.size());
}

TEST(TessalineDamagedInput, PhotosDamagedInsideTheirSamplesAreRefusedByName) {
  vt::testing::TempDir dir;
  int runs = 0;
  for (const auto& s : vt::testing::damage_subjects()) {
    const std::string sound = dir.file("sound." + s.ext);
    ASSERT_TRUE(vt::testing::write_file(sound, s.bytes));
    for (const auto& d : vt::testing::damaged_variants(s)) {
      // One damage of each layout (the decoder's tests take every one on every road).
      if (d.what != "cut at 1/2 of the samples") continue;
      SCOPED_TRACE(s.name + ", " + d.what);
      const std::string name = "damaged." + s.ext, out = dir.file("out.tif");
      ASSERT_TRUE(vt::testing::write_file(dir.file(name), d.bytes));
      const test::RunResult r = merge(dir.file(name), sound, out);
      ++runs;
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_FALSE(damaged_photo_reason(r.err, name).empty()) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
  EXPECT_EQ(runs, 29);
}

TEST(TessalineDamagedInput, HostileLengthsAreRefusedOrPassedOverWithLittleMemory) {
  vt::testing::TempDir dir;
  // What the tool itself takes: a run refusing a file that is no image.
  ASSERT_TRUE(vt::testing::write_file(dir.file("none.png"), "no picture here"));
  const test::RunResult idle = merge(dir.file("none.png"), dir.file("none.png"), dir.file("none.tif"));
  ASSERT_GT(idle.peakKb, 0);
#ifdef VT_ADDRESS_SANITIZER
  const long limitKb = idle.peakKb + 100 * 1024;  // the sanitizer's own memory comes on top
#else
  const long limitKb = 100 * 1024;
#endif
  for (const auto& f : vt::testing::hostile_files()) {
    SCOPED_TRACE(f.name);
    const std::string name = "hostile." + f.ext, out = dir.file("out.tif");
    ASSERT_TRUE(vt::testing::write_file(dir.file(name), f.bytes));
    const test::RunResult r = merge(dir.file(name), dir.file(name), out);
    EXPECT_LT(r.peakKb, limitKb);
    if (f.decodes) {
      EXPECT_TRUE(damaged_photo_reason(r.err, name).empty()) << r.err;
    } else {
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_FALSE(damaged_photo_reason(r.err, name).empty()) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
    ::unlink(out.c_str());
  }
}

}  // namespace
}  // namespace vt::tessaline
