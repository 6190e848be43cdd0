// What the merge tool says when it refuses: each photo it cannot load is named with the
// reason, and an output it may not write is refused in one line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessaline/test_support.h"
#include "testing/support.h"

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
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
    const char* before;  // a documented line that comes first, or ""
  } cases[] = {
      {"layers.psd", "8BPS", "Photoshop documents are not merged", ""},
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

// The stack file ("-p") asked onto a named pipe: refused at once, in one line, and the pipe
// stays a pipe (an alarm ends the program should the run block on it).
TEST(TessalineRefusals, AStackFileOntoAPipeIsRefusedInOneLine) {
  vt::testing::TempDir dir;
  const std::string good = good_photo(dir);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(60);
  const RunResult r = run_tessaline({"-p", "-o", fifo, "-i2", good, good});
  alarm(0);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "Not saved: " + fifo + " is a named pipe, not a regular file.\n");
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace vt::tessaline
