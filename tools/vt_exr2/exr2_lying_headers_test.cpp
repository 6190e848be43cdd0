// The helper's "load" over OpenEXR headers that lie about their data (data windows, chunk
// sizes, in every compression, sample type and layout the library writes): exit status 1 with
// the file and the reason in one line, no output file, and nothing allocated beyond what the
// file can hold; and whole pictures with bytes after their last chunk or a display window
// larger than their data, converted to the same block as the sound file. Windows that lie
// consistently (the chunk table and every leader as the window gives them, only the data
// disagreeing) are refused as surely.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// The data window's field (xmin, ymin, xmax, ymax) changed by `delta` in every part.
std::string window_moved(const std::string& f, int field, int delta) {
  const std::string key("dataWindow\0box2i\0", 17);
  std::string g = f;
  for (std::size_t at = g.find(key); at != std::string::npos; at = g.find(key, at + 1)) {
    const std::size_t v = at + key.size() + 4 + 4 * static_cast<std::size_t>(field);
    std::int32_t x = 0;
    std::memcpy(&x, g.data() + v, 4);
    x += delta;
    std::memcpy(g.data() + v, &x, 4);
  }
  return g;
}

// Windows that claim more or fewer columns, or more or fewer rows in the last chunk, than the
// chunks were written for, where the chunk table and the leaders stay as the window gives
// them: only the data can tell. Blocks of B44 (4 pixels) and DWA (8) are crossed, since within
// a block its own filling shows.
TEST(Exr2LyingHeaders, ConsistentWindowLiesAreRefusedNamingThePhoto) {
  vt::testing::TempDir dir;
  const std::string in = dir.file("in.exr"), out = dir.file("block");
  const int w = 61, h = 47;
  int refused = 0;
  for (const auto& sample : vt::testing::exr_samples(dir.path(), w, h)) {
    SCOPED_TRACE(sample.name);
    const int compression = sample.bytes[sample.bytes.find(std::string("compression\0compression\0", 24)) + 28];
    const int block = compression == 6 || compression == 7 ? 4 : compression >= 8 ? 8 : 1;
    static const int rowsPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    const bool tiles = sample.name.find("tiles") != std::string::npos;
    const int lines = tiles ? 8 : rowsPerChunk[compression];
    const int last = h - (h - 1) / lines * lines;  // rows of the last chunk
    auto blocks = [&](int n) { return (n + block - 1) / block; };
    struct Lie {
      std::string what;
      int field, delta;
    };
    std::vector<Lie> lies = {{"columns added", 2, block == 1 ? 1 : 4}, {"columns taken away", 2, block == 1 ? -1 : -5}};
    // Rows added to the last chunk up to its full height, or taken from it, past a block.
    for (int k = 1; last + k <= lines; ++k)
      if (blocks(last + k) != blocks(last)) {
        lies.push_back({"rows added to the last chunk", 3, k});
        break;
      }
    for (int k = 1; k < last; ++k)
      if (blocks(last - k) != blocks(last)) {
        lies.push_back({"rows taken from the last chunk", 3, -k});
        break;
      }
    // What the file can decode to: the sound picture's floats, its block and the file itself.
    const std::size_t bound = 2 * (std::size_t{12} * w * h) + 4 * w * h + sample.bytes.size() + 65536;
    for (const Lie& lie : lies) {
      SCOPED_TRACE(lie.what);
      ASSERT_TRUE(vt::testing::write_file(in, window_moved(sample.bytes, lie.field, lie.delta)));
      ::unlink(out.c_str());
      std::string error;
      vt::testing::LargeAllocationProbe probe(bound);
      EXPECT_EQ(vt::exr2::run({"-i", in, "-o", out, "load"}, &error), 1);
      EXPECT_EQ(probe.refused(), 0) << "largest request " << probe.largest();
      EXPECT_EQ(error.rfind(in + ": OpenEXR", 0), 0u) << error;
      EXPECT_FALSE(block_written(out));
      ++refused;
    }
  }
  EXPECT_GE(refused, 46 * 3);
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
