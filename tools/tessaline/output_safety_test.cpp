// What the merge tool does with the names it writes and reads: runs started at once never
// share an output name, failed writes leave existing files as they were and say why, and
// inputs or outputs that name nothing usable are refused with their name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/command_line.h"
#include "tessaline/result_writer.h"
#include "tessaline/test_support.h"
#include "testing/capture.h"
#include "testing/replace_targets.h"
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
      {"16", outDir + "/result.tif", "Error when writing 16-bit half-float HDR TIFF file - error code is: "},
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

// The stack file ("-p") against a plain file, a link to a file, a dangling link and a link to
// a pipe: a failed write keeps every old byte and link, a written one leaves the link a link.
TEST(TessalineOutput, StackFileThroughLinks) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  vt::testing::check_replacing_writer(dir.file("targets"), "stack.bin", [&](const vt::testing::SaveAttempt& a) {
    std::string err;
    const int status = run_here({"-p", "-o", a.path, "-i3", photos[0], photos[1], photos[2]}, &err);
    if (a.expectFailure) {
      // One line: the refusal of a pipe, or the reason a write failed.
      const std::string said = a.target == vt::testing::SaveTarget::LinkToFifo ? "Not saved: " + a.path + " leads to "
                                                                                : "Could not write " + a.path + ": ";
      EXPECT_EQ(err.rfind(said, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    return status == 0;
  }, 64, true);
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

// Output names that are folders are usage errors; a depth the tool has no format for is
// said; a name other than the output path is said.
TEST(TessalineOutput, OutputOptionsThatNameFoldersOrOtherDepths) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::string outDir = dir.file("out");
  ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(outDir + "/taken.hdr", "someone's picture"));
  ASSERT_EQ(::symlink(dir.file("elsewhere.hdr").c_str(), (outDir + "/link.hdr").c_str()), 0);
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string said;  // all that is said, or the line that must be among it
    std::vector<std::string> written;
  } cases[] = {
      {{"-o", outDir}, 1, "The output path " + outDir + " is a folder: it must name a file.\n", {}},
      {{"-o", "."}, 1, "The output path . is a folder: it must name a file.\n", {}},
      {{"-o", outDir + "/"}, 1, "The output path " + outDir + "/ ends in a path separator: it must name a file.\n", {}},
      {{"-o", outDir + "/new/"}, 1,
       "The output path " + outDir + "/new/ ends in a path separator: it must name a file.\n", {}},
      {{"-bi", "24", "-o", outDir + "/d24.tif"}, 0,
       "Output depth 24 is not 8, 16 or 32: the result is a 32-bit float TIFF.\n", {"d24.tif"}},
      {{"-bi", "-1", "-o", outDir + "/dm1.tif"}, 0,
       "Output depth -1 is not 8, 16 or 32: the result is a 32-bit float TIFF.\n", {"dm1.tif"}},
      {{"-bi", "8", "-o", outDir + "/taken.hdr"}, 0,
       outDir + "/taken.hdr is taken: the result was written to " + outDir + "/taken_1.hdr\n", {"taken_1.hdr"}},
      // A dangling link is no free name: the result is never written where it leads.
      {{"-bi", "8", "-o", outDir + "/link.hdr"}, 0,
       outDir + "/link.hdr is taken: the result was written to " + outDir + "/link_1.hdr\n", {"link_1.hdr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-i3", photos[0], photos[1], photos[2]});
    const auto before = vt::testing::folder_names(outDir);
    std::string err;
    EXPECT_EQ(run_here(args, &err), c.status);
    EXPECT_EQ(err, c.said);
    std::vector<std::string> after = before;
    after.insert(after.end(), c.written.begin(), c.written.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(vt::testing::folder_names(outDir), after);
  }
  EXPECT_EQ(vt::testing::read_file(outDir + "/taken.hdr"), "someone's picture");
  EXPECT_NE(::access(dir.file("elsewhere.hdr").c_str(), F_OK), 0);
  // The plain case says nothing.
  std::string err;
  EXPECT_EQ(run_here({"-bi", "16", "-o", outDir + "/plain.tif", "-i3", photos[0], photos[1], photos[2]}, &err), 0);
  EXPECT_EQ(err, "");
}

// One photo without a usable exposure time makes the set merge without exposure times: said
// with the photo's name; a set where no photo has one names each.
TEST(TessalineOutput, APhotoWhoseExposureTimeIsIgnoredIsNamed) {
  vt::testing::TempDir dir;
  const auto photos = small_bracket(dir.path());
  const std::vector<std::uint8_t> px(24u * 16 * 3, 90);
  ASSERT_TRUE(test::write_exif_tiff(dir.file("none.tif"), 24, 16, 3, 8, px, 1, 0));
  ASSERT_TRUE(test::write_exif_tiff(dir.file("none2.tif"), 24, 16, 3, 8, px, 1, 0));
  std::string err;
  EXPECT_EQ(run_here({"-o", dir.file("a.hdr"), "-i3", photos[0], dir.file("none.tif"), photos[2]}, &err), 0);
  EXPECT_EQ(err, "The exposure time of none.tif is missing or unusable: the set is merged without exposure times.\n");
  EXPECT_EQ(run_here({"-o", dir.file("b.hdr"), "-i2", dir.file("none.tif"), dir.file("none2.tif")}, &err), 0);
  EXPECT_EQ(err, "The exposure time of none.tif is missing or unusable: the set is merged without exposure times.\n"
                 "The exposure time of none2.tif is missing or unusable: the set is merged without exposure times.\n");
}

// The plug-in's export folder stays with its photos until the result is written: a failed
// merge (253) or a failed write (156) keeps it for another try; a result written inside it
// keeps it too (it then holds more than the photos).
TEST(TessalineOutput, TheExportFolderGoesOnlyOnceTheResultIsWritten) {
  vt::testing::TempDir dir;
  const std::string exportDir = dir.file("temp_lrexport2vantoral_0123456789");
  ASSERT_EQ(::mkdir(exportDir.c_str(), 0700), 0);
  const auto photos = small_bracket(exportDir);
  const std::string out = dir.file("merged.hdr");
  const std::vector<std::string> inputs = {"-i3", photos[0], photos[1], photos[2]};
  auto args = [&](const std::string& output) {
    std::vector<std::string> a = {"-bi", "8", "-o", output};
    a.insert(a.end(), inputs.begin(), inputs.end());
    return a;
  };
  const std::vector<std::string> all = {"p0.tif", "p1.tif", "p2.tif"};
  std::string err;
  // The merge's buffers cannot be had: allocations fail from the n-th on, n counting up past
  // those of the loading (which fails with -1) until the merge is what fails.
  int status = 0;
  for (int n = 1; n < 100 && status != -3; ++n) {
    vt::testing::AllocFailureScope noMemory(n, -1);
    status = run_here(args(out), &err);
    ASSERT_TRUE(status == -1 || status == -3) << status << err;
    EXPECT_EQ(vt::testing::folder_names(exportDir), all);
  }
  EXPECT_EQ(status, -3);
  {
    vt::testing::WriteFailureScope fullDisk(100);
    EXPECT_EQ(run_here(args(out), &err), -100) << err;
  }
  EXPECT_EQ(vt::testing::folder_names(exportDir), all);
  EXPECT_EQ(err.find("Removed temporary"), std::string::npos) << err;

  EXPECT_EQ(run_here(args(exportDir + "/inside.hdr"), &err), 0) << err;
  EXPECT_EQ(vt::testing::folder_names(exportDir), (std::vector<std::string>{"inside.hdr", "p0.tif", "p1.tif", "p2.tif"}));
  EXPECT_NE(err.find("Tried but failed to remove temporary Lightroom export folder: " + exportDir + "\n"),
            std::string::npos)
      << err;
  ASSERT_EQ(::unlink((exportDir + "/inside.hdr").c_str()), 0);

  EXPECT_EQ(run_here(args(out), &err), 0) << err;
  EXPECT_EQ(err, "Removed temporary Lightroom export folder: " + exportDir + "\n");
  EXPECT_NE(::access(exportDir.c_str(), F_OK), 0);
  EXPECT_GT(vt::testing::read_file(out).size(), 100u);
}

// A signal while the result is being written ends the run without leaving its private
// folder (and the partial result in it) in the output folder.
TEST(TessalineOutput, ASignalDuringTheWriteRemovesThePrivateFolder) {
  vt::testing::TempDir dir;
  const std::string out = dir.file("result.hdr");
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static int toRaise;
      toRaise = sig;
      hooks::set_before_naming([](const std::string&) { ::raise(toRaise); });
      std::vector<std::uint8_t> rgbe(64u * 48 * 4, 0x80);
      MergedImage image{64, 48, vt::app::DataBlock::copy_of(rgbe.data(), rgbe.size())};
      AutomationDico output;
      output.outputPath = out;
      output.outputDepth = 8;
      saveMergedHDR(image, nullptr, output, "");
      ::_exit(0);  // not reached: the signal ends the child
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(vt::testing::folder_names(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vt::tessaline
