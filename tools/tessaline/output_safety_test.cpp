// What the merge tool does with the names it writes and reads: runs started at once never
// share an output name, failed writes leave existing files as they were and say why, and
// inputs or outputs that name nothing usable are refused with their name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/command_line.h"
#include "tessaline/result_writer.h"
#include "tessaline/test_support.h"
#include "testing/capture.h"
#include "testing/support.h"
#include "testing/write_failure.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;
using test::RunResult;

// Three 8-bit photos of a small gradient at 1/400, 1/100 and 1/25 s, in `dir`.
std::vector<std::string> small_bracket(const std::string& dir) {
  const int w = 24, h = 16;
  const int dens[3] = {400, 100, 25};
  std::vector<std::string> paths;
  for (int p = 0; p < 3; ++p) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const int v = (8 + 3 * x + 2 * y + 5 * c) << (2 * p);
          px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(v, 255));
        }
    const std::string path = dir + "/p" + std::to_string(p) + ".tif";
    EXPECT_TRUE(test::write_exif_tiff(path, w, h, 3, 8, px, 1, dens[p]));
    paths.push_back(path);
  }
  return paths;
}

// The run in this process (so that the write-failure hook applies), with what it said.
int run_here(std::vector<std::string> args, std::string* err) {
  args.insert(args.begin(), "tessaline");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  vt::testing::CaptureFd capture(2);
  const int status = tessaline_main(static_cast<int>(argv.size()), argv.data());
  *err = capture.finish();
  return status;
}

// Eight runs started at once with the same output each take a name of their own: the
// output, then _1 to _7, each holding the whole result.
TEST(TessalineOutput, EightRunsAtOnceLeaveEightFiles) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::string outDir = dir.file("out");
  ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
  const std::string out = outDir + "/result.hdr";
  std::vector<RunResult> results(8);
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i)
    runs.emplace_back([&, i] { results[i] = run_tessaline({"-bi", "8", "-o", out, "-i3", photos[0], photos[1], photos[2]}); });
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {"result.hdr"};
  for (int k = 1; k < 8; ++k) expected.push_back("result_" + std::to_string(k) + ".hdr");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vt::testing::folder_names(outDir), expected);
  const std::string first = vt::testing::read_file(out);
  ASSERT_GT(first.size(), 100u);
  for (const auto& name : expected) EXPECT_EQ(vt::testing::read_file(outDir + "/" + name), first) << name;
}

// The same with the writes started at one instant (threads released together, each writing
// a large result), where a check for a free name followed by a write would let every writer
// take the same name.
TEST(TessalineOutput, WritersReleasedTogetherTakeEightNames) {
  vt::testing::TempDir dir;
  const int w = 1200, h = 800;
  std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  MergedImage image{w, h, vt::app::DataBlock::copy_of(rgbe.data(), rgbe.size())};
  AutomationDico output;
  output.outputPath = dir.file("result.hdr");
  output.outputDepth = 8;
  std::atomic<int> waiting{8};
  std::vector<int> results(8, -1);
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      results[i] = saveMergedHDR(image, nullptr, output, "");
    });
  for (auto& t : writers) t.join();
  for (int r : results) EXPECT_GE(r, 0);
  std::vector<std::string> expected = {"result.hdr"};
  for (int k = 1; k < 8; ++k) expected.push_back("result_" + std::to_string(k) + ".hdr");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(vt::testing::folder_names(dir.path()), expected);
}

// A result whose write fails (the disk fills up) leaves nothing under the output's names and
// says which file and why, after the writer's own line.
TEST(TessalineOutput, AFailedResultWriteNamesThePathAndTheReason) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::string outDir = dir.file("out");
  ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(outDir + "/result.tif", "an earlier result"));
  const std::string noSpace = std::strerror(ENOSPC);
  struct Case {
    const char* depth;
    std::string out;
    std::string writerLine;
  };
  const std::vector<Case> cases = {
      {"8", outDir + "/result.hdr", "Error when writing Radiance file - error code is: "},
      {"32", outDir + "/result.tif", "Error when writing 32-bit HDR TIFF file - error code is: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string err;
    int status = 0;
    {
      vt::testing::WriteFailureScope full(100);
      status = run_here({"-bi", c.depth, "-o", c.out, "-i3", photos[0], photos[1], photos[2]}, &err);
    }
    EXPECT_EQ(status, -100);
    EXPECT_NE(err.find(c.writerLine), std::string::npos) << err;
    EXPECT_NE(err.find("Could not write " + c.out + ": " + noSpace + "\n"), std::string::npos) << err;
    EXPECT_EQ(vt::testing::folder_names(outDir), std::vector<std::string>{"result.tif"});
    EXPECT_EQ(vt::testing::read_file(outDir + "/result.tif"), "an earlier result");
  }
}

// "-p" creates or replaces its file, through a new file that takes the name only once
// complete: a failed write keeps the earlier file byte for byte.
TEST(TessalineOutput, StackFileReplacesOnlyWhenComplete) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::string outDir = dir.file("out");
  ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
  const std::string out = outDir + "/stack.bin";
  ASSERT_TRUE(vt::testing::write_file(out, "an earlier stack"));
  for (const std::int64_t budget : {0, 8, 1000}) {
    SCOPED_TRACE(budget);
    std::string err;
    int status = 0;
    {
      vt::testing::WriteFailureScope full(budget);
      status = run_here({"-p", "-o", out, "-i3", photos[0], photos[1], photos[2]}, &err);
    }
    EXPECT_EQ(status, -1);
    EXPECT_NE(err.find("Could not write " + out + ": " + std::strerror(ENOSPC) + "\n"), std::string::npos) << err;
    EXPECT_EQ(vt::testing::read_file(out), "an earlier stack");
    EXPECT_EQ(vt::testing::folder_names(outDir), std::vector<std::string>{"stack.bin"});
  }
  std::string err;
  EXPECT_EQ(run_here({"-p", "-o", out, "-i3", photos[0], photos[1], photos[2]}, &err), 0) << err;
  EXPECT_EQ(vt::testing::read_file(out).size(), 8u + 3u * 24 * 16 * 3);
  EXPECT_EQ(vt::testing::folder_names(outDir), std::vector<std::string>{"stack.bin"});
}

// A listed input that is there but leads nowhere ends the run with 254 and its name; an empty
// output name is a usage error that says so.
TEST(TessalineOutput, InputsThatDoNotResolveAndAnEmptyOutputName) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::string dangling = dir.file("dangling.tif");
  ASSERT_EQ(::symlink(dir.file("gone.tif").c_str(), dangling.c_str()), 0);
  const std::string loop = dir.file("loop.tif");
  ASSERT_EQ(::symlink(dir.file("loop2.tif").c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), dir.file("loop2.tif").c_str()), 0);
  const std::string out = dir.file("never.hdr");
  struct Case {
    std::string input;
    int error;
  };
  for (const Case& c : {Case{dangling, ENOENT}, Case{loop, ELOOP}}) {
    SCOPED_TRACE(c.input);
    const RunResult r = run_tessaline({"-o", out, "-i3", photos[0], c.input, photos[2]});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "Input file " + c.input + " does not resolve: " + std::strerror(c.error) + "\n");
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
  const RunResult empty = run_tessaline({"-o", "", "-i3", photos[0], photos[1], photos[2]});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "The output name is empty.\n");
}

}  // namespace
}  // namespace vt::tessaline
