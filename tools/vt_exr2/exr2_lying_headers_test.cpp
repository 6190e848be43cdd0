// The helper's "load" over OpenEXR headers that lie about their data (data windows, chunk
// sizes, in every compression, sample type and layout the library writes): exit status 1 with
// the file and the reason in one line, no output file, and nothing allocated beyond what the
// file can hold; and whole pictures with bytes after their last chunk or a display window
// larger than their data, converted to the same block as the sound file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "testing/allocation_probe.h"
#include "testing/capture.h"
#include "testing/exr_lies.h"
#include "testing/support.h"
#include "tools/vt_exr2/exr2.h"

namespace {

bool block_written(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(Exr2LyingHeaders, LoadRefusesEveryLieWithTheReasonAndWritesNothing) {
  vt::testing::TempDir dir;
  const std::string in = dir.file("in.exr"), out = dir.file("block");
  int refused = 0;
  for (const auto& sample : vt::testing::exr_samples(dir.path(), 61, 47)) {
    SCOPED_TRACE(sample.name);
    ASSERT_TRUE(vt::testing::write_file(in, sample.bytes));
    std::string error;
    ASSERT_EQ(vt::exr2::run({"-i", in, "-o", out, "load"}, &error), 0) << error;
    ASSERT_EQ(::unlink(out.c_str()), 0);
    for (const auto& lie : vt::testing::exr_lies(sample)) {
      SCOPED_TRACE(lie.what);
      ASSERT_TRUE(vt::testing::write_file(in, lie.bytes));
      error.clear();
      // The decoded float image of the sound file is 61 × 47 × 12 bytes.
      vt::testing::LargeAllocationProbe probe(1 << 20);
      EXPECT_EQ(vt::exr2::run({"-i", in, "-o", out, "load"}, &error), 1);
      EXPECT_EQ(probe.refused(), 0) << "largest request " << probe.largest();
      EXPECT_EQ(error.rfind(in + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(lie.reason), std::string::npos) << error;
      EXPECT_FALSE(block_written(out));
      ++refused;
    }
  }
  EXPECT_EQ(refused, 46 * 7);
}

// The program itself, as the application runs it: one line on standard error, status 1.
TEST(Exr2LyingHeaders, TheProgramExitsOneWithOneLine) {
  vt::testing::TempDir dir;
  const std::string in = dir.file("in.exr"), out = dir.file("block");
  const auto samples = vt::testing::exr_samples(dir.path(), 61, 47);
  for (const auto& sample : samples) {
    if (sample.name != "zip half scanlines" && sample.name != "piz two parts tiles") continue;
    for (const auto& lie : vt::testing::exr_lies(sample)) {
      SCOPED_TRACE(sample.name + ": " + lie.what);
      ASSERT_TRUE(vt::testing::write_file(in, lie.bytes));
      vt::testing::CaptureFd capture(2);
      const vt::platform::ChildStatus status = vt::platform::run_child(VT_EXR2_EXE, {"-i", in, "-o", out, "load"});
      const std::string err = capture.finish();
      EXPECT_EQ(status.outcome, vt::platform::ChildOutcome::Exited);
      EXPECT_EQ(status.code, 1);
      EXPECT_EQ(err.rfind("vt_exr2: " + in + ": ", 0), 0u) << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      EXPECT_FALSE(block_written(out));
    }
  }
}

TEST(Exr2LyingHeaders, WholePicturesLoadToTheSoundFilesBlock) {
  vt::testing::TempDir dir;
  const std::string in = dir.file("in.exr"), out = dir.file("block");
  for (const auto& sample : vt::testing::exr_samples(dir.path(), 61, 47)) {
    SCOPED_TRACE(sample.name);
    ASSERT_TRUE(vt::testing::write_file(in, sample.bytes));
    std::string error;
    ASSERT_EQ(vt::exr2::run({"-i", in, "-o", out, "load"}, &error), 0) << error;
    const std::string sound = vt::testing::read_file(out);
    ASSERT_EQ(sound.size(), 4u * 61 * 47);
    for (const auto& [what, bytes] : vt::testing::exr_whole_copies(sample)) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(vt::testing::write_file(in, bytes));
      ASSERT_EQ(vt::exr2::run({"-i", in, "-o", out, "load"}, &error), 0) << error;
      EXPECT_TRUE(vt::testing::read_file(out) == sound);
    }
  }
}

}  // namespace
