// What the merge tool says when it refuses: each photo it cannot load is named with the
// reason, a source folder it cannot use is named, and an output it may not write is refused
// in one line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;
using test::RunResult;

// A small 8-bit photo at 1/100 s that loads.
std::string good_photo(const vt::testing::TempDir& dir) {
  const std::string path = dir.file("good.tif");
  EXPECT_TRUE(test::write_exif_tiff(path, 6, 4, 3, 8, std::vector<std::uint8_t>(6u * 4 * 3, 90), 1, 100));
  return path;
}

// A set with one photo that cannot be loaded: the run fails, the photo is named with why, the
// documented lines stay as they are, and no result is written.
TEST(TessalineRefusals, APhotoThatCannotBeLoadedIsNamedWithItsReason) {
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string raw = vt::testing::read_file(vt::testing::data_path("raw/IMG_5952.CR2"));
  ASSERT_GT(raw.size(), 100000u);
  // Float TIFFs hold HDR images, not exposures: refused naming their samples, grey or RGB.
  const auto layout = [&](const vt::testing::TiffLayoutCase& c) {
    const std::string path = dir.file("layout.tif");
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, vt::testing::tiff_layout_page(c, 6, 4)));
    return vt::testing::read_file(path);
  };
  using vt::testing::TiffExtras;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
    const char* before;  // a documented line that comes first, or ""
  } cases[] = {
      {"layers.psd", "8BPS", "Photoshop documents are not merged", ""},
      {"layers.psb", "8BPS", "Photoshop documents are not merged", ""},  // PSB: the same words
      {"grey32.tif", layout({3, 32, 1, TiffExtras::None}), "TIFF with 32-bit floating point samples not supported", ""},
      {"rgb32.tif", layout({3, 32, 2, TiffExtras::None}), "TIFF with 32-bit floating point samples not supported", ""},
      {"half.tif", layout({3, 16, 2, TiffExtras::None}), "TIFF with 16-bit floating point samples not supported", ""},
      {"text.tif", "no picture here\n", "not a supported image", ""},
      {"cut.CR2", raw.substr(0, 100000), "the raw data is damaged", "error  -2  get_raw_info for cut.CR2\n"},
      {"header.CR2", raw.substr(0, 300), "the raw data is damaged", "error  -2  get_raw_info for header.CR2\n"},
      {"text.CR2", "no picture here\n", "not a camera raw file", "error  -2  get_raw_info for text.CR2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vt::testing::write_file(dir.file(c.name), c.bytes));
    const std::string out = dir.file(std::string(c.name) + ".hdr");
    const RunResult r = run_tessaline({"-o", out, "-i2", good, dir.file(c.name)});
    EXPECT_EQ(r.status, 255);
    const std::string refusal = "Could not load file: " + std::string(c.name) + " (" + c.reason + ")\n";
    // The documented lines around the refusal, which is said once.
    EXPECT_NE(r.err.find(std::string(c.before) + refusal + "tessaline - loadImagesBufData failed\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(refusal), r.err.rfind(refusal)) << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

// A set of several photos that cannot be loaded names every one of them with its reason, in
// the set's order, before the documented failure line; the status is that of one refusal.
TEST(TessalineRefusals, EveryRefusedPhotoOfASetIsNamed) {
  using vt::testing::TiffExtras;
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string cmyk = dir.file("cmyk.tif"), luv = dir.file("luv.tif"), cut = dir.file("cut.CR2");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(cmyk, vt::testing::tiff_layout_page({1, 8, 5, TiffExtras::None}, 6, 4)));
  ASSERT_TRUE(
      vt::testing::write_tiff_fixture(luv, vt::testing::tiff_layout_page({3, 32, 32845, TiffExtras::None}, 6, 4)));
  ASSERT_TRUE(vt::testing::write_file(cut, "no picture here\n"));
  const std::string cmykLine =
      "Could not load file: cmyk.tif (TIFF in CMYK colour not supported: only RGB and grey photos are read)\n";
  const std::string luvLine =
      "Could not load file: luv.tif (TIFF in LogLuv colour not supported: only RGB and grey photos are read)\n";
  const std::string rawLine = "error  -2  get_raw_info for cut.CR2\nCould not load file: cut.CR2 (not a camera raw file)\n";
  const std::string end = "tessaline - loadImagesBufData failed\n";
  const struct {
    std::vector<std::string> photos;
    std::string said;
  } cases[] = {
      {{good, cmyk, luv}, cmykLine + luvLine + end},
      {{luv, good, cmyk}, luvLine + cmykLine + end},
      {{cmyk, luv, good, cut}, cmykLine + luvLine + rawLine + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const std::string out = dir.file("out.hdr");
    std::vector<std::string> args{"-o", out, "-i" + std::to_string(c.photos.size())};
    args.insert(args.end(), c.photos.begin(), c.photos.end());
    const RunResult r = run_tessaline(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    for (const std::string& photo : {cmykLine, luvLine})
      EXPECT_EQ(r.err.find(photo), r.err.rfind(photo)) << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

// The stack file ("-p") asked onto a named pipe: refused at once, in one line, as the same
// "-o" without "-p" is (a usage error), and the pipe stays a pipe (an alarm ends the program
// should the run block on it).
TEST(TessalineRefusals, AStackFileOntoAPipeIsRefusedInOneLine) {
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(60);
  const RunResult r = run_tessaline({"-p", "-o", fifo, "-i2", good, good});
  alarm(0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not saved: " + fifo + " is a named pipe, not a regular file.\n");
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A set refused for one photo that cannot be loaded says why, and nothing of the exposure
// times its merge would have used: the other photos have theirs, the refused one has none.
TEST(TessalineRefusals, ARefusedSetSaysNothingOfExposureTimes) {
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string darker = dir.file("darker.tif");
  ASSERT_TRUE(test::write_exif_tiff(darker, 6, 4, 3, 8, std::vector<std::uint8_t>(6u * 4 * 3, 20), 1, 400));
  const std::string photo = vt::testing::read_file(vt::testing::data_path("bracket_stilllife/ev-3.tif"));
  ASSERT_GT(photo.size(), 300u);
  ASSERT_TRUE(vt::testing::write_file(dir.file("cut.tif"), photo.substr(0, 300)));
  ASSERT_TRUE(vt::testing::write_file(dir.file("text.CR2"), "no picture here\n"));
  ASSERT_EQ(mkfifo(dir.file("pipe.tif").c_str(), 0600), 0);
  for (const char* name : {"cut.tif", "text.CR2", "pipe.tif"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.file(std::string(name) + ".hdr");
    alarm(60);  // ends the test program should the run block on the pipe
    const RunResult r = run_tessaline({"-bi", "32", "-o", out, "-i3", good, dir.file(name), darker});
    alarm(0);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Could not load file: " + std::string(name)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exposure time"), std::string::npos) << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

// A source folder that is not there, or is no folder, is named; an empty one keeps its
// documented line. Nothing is written.
TEST(TessalineRefusals, ASourceFolderThatCannotBeUsedIsNamed) {
  vt::testing::TempDir dir;
  const std::string missing = dir.file("MISSING"), file = good_photo(dir), empty = dir.file("empty");
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  const std::string out = dir.file("x.tif");
  struct Case {
    std::string folder;
    std::string said;
  } cases[] = {
      {missing, "The source folder " + missing + " does not exist.\n"},
      {file, "The source folder " + file + " is not a folder.\n"},
      {empty, "No input files received by VantoralClient - 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const RunResult r = run_tessaline({"-f", c.folder, "-o", out, "-bi", "8", "CreateHDR", "photos"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, c.said);
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
  }
}

// An output that is there and is not a regular file (a device, a pipe, a socket, a link to
// one) is refused in one line, as a save refuses it, before anything is merged: nothing is
// created beside it and it stays what it was. The device node is made in the test's own
// folder; where the system does not allow that, the same refusal is shown by the other kinds.
TEST(TessalineRefusals, AnOutputThatIsNotARegularFileIsRefusedWithNothingBesideIt) {
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string outDir = dir.file("out");
  ASSERT_EQ(::mkdir(outDir.c_str(), 0700), 0);
  const std::string pipe = outDir + "/pipe.hdr", socketPath = outDir + "/socket.hdr", link = outDir + "/link.hdr";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipe.c_str(), link.c_str()), 0);
  ASSERT_TRUE(vt::testing::make_socket_file(socketPath));
  const std::string device = outDir + "/device.hdr";
  const bool deviceMade = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const int mknodError = errno;

  struct Case {
    std::string path;
    std::string said;
    mode_t kind;
  };
  std::vector<Case> cases = {
      {pipe, pipe + " is a named pipe, not a regular file", S_IFIFO},
      {socketPath, socketPath + " is a socket, not a regular file", S_IFSOCK},
      {link, link + " leads to " + pipe + ", which is a named pipe, not a regular file", S_IFIFO},
  };
  if (deviceMade) cases.push_back({device, device + " is a device, not a regular file", S_IFCHR});
  const auto before = vt::testing::folder_names(outDir);
  for (const Case& c : cases) {
    // The merged result at two depths, and the stack file.
    for (const std::vector<std::string>& what : {std::vector<std::string>{"-bi", "8"}, {"-bi", "32"}, {"-p"}}) {
      SCOPED_TRACE(c.path + " " + what.back());
      std::vector<std::string> args = what;
      for (const std::string& a : {std::string("-o"), c.path, std::string("-i3"), good, good, good}) args.push_back(a);
      alarm(60);  // ends the test program should the run block on the pipe
      const RunResult r = run_tessaline(args);
      alarm(0);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Not saved: " + c.said + ".\n");
      EXPECT_EQ(vt::testing::folder_names(outDir), before);
      struct stat st {};
      ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    }
  }
  if (!deviceMade)
    GTEST_SKIP() << "a device node cannot be made here (" << std::strerror(mknodError)
                 << "): the device case was not run; pipes, sockets and links were";
}

}  // namespace
}  // namespace vt::tessaline
