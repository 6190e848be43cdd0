// A FIFO named as one of the photos: the merge tool refuses it at once and writes no result.
// The FIFO is made in the test's own folder; an alarm ends the test program should the run
// block on it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tessaline/test_support.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::tessaline {
namespace {

TEST(TessalineInput, AFifoAmongThePhotosIsRefusedAtOnce) {
  vt::testing::TempDir dir;
  const std::string a = dir.file("a.tif"), b = dir.file("b.tif"), fifo = dir.file("x.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(a, test::tiff_spec(8, 6, 3, 16)));
  ASSERT_TRUE(vt::testing::write_tiff_fixture(b, test::tiff_spec(8, 6, 3, 16)));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = dir.file("out.hdr");
  alarm(60);
  const test::RunResult r = test::run_tessaline({"-o", out, "-bi", "16", "-i3", fifo, a, b});
  alarm(0);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Could not load file: x.tif"), std::string::npos) << r.err;
  struct stat st;
  EXPECT_NE(::stat(out.c_str(), &st), 0);
}

// A socket named as a photo cannot even be opened: it is refused as a socket, not a regular
// file, not as a missing device, and nothing is written.
TEST(TessalineInput, ASocketAmongThePhotosIsRefusedAsNotARegularFile) {
  vt::testing::TempDir dir;
  const std::string a = dir.file("a.tif"), b = dir.file("b.tif"), socket = dir.file("s.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(a, test::tiff_spec(8, 6, 3, 16)));
  ASSERT_TRUE(vt::testing::write_tiff_fixture(b, test::tiff_spec(8, 6, 3, 16)));
  ASSERT_TRUE(vt::testing::make_socket_file(socket));
  const std::string out = dir.file("out.hdr");
  const test::RunResult r = test::run_tessaline({"-o", out, "-bi", "16", "-i3", socket, a, b});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Could not load file: s.tif (" + socket + " is a socket, not a regular file)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("No such device or address"), std::string::npos) << r.err;
  struct stat st;
  EXPECT_NE(::stat(out.c_str(), &st), 0);
}

}  // namespace
}  // namespace vt::tessaline
