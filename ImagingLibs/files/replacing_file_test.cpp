#include "files/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/jpeg.h"
#include "files/radiance.h"
#include "files/xmp_writer.h"
#include "foundation/records.h"
#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

// Makes every write beyond `bytes` of a file fail (as on a full disk) while alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

int entries(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(ReplacingSaves, AFailedSaveKeepsThePreviousFile) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(rgbe_size(300, 40));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return v;
  }();
  ImageWriteSpec spec{};
  spec[0] = 300;
  spec[1] = 40;
  spec[2] = 3;
  const std::vector<std::uint8_t> px(300 * 40 * 3, 128);
  MethodSettings s{};
  struct Writer {
    const char* name;
    std::function<int(const std::string&)> save;
  } writers[] = {
      {"radiance", [&](const std::string& p) { return vt_io_rgbe_write(p.c_str(), 300, 40, nullptr, nullptr, img.data()); }},
      {"jpeg", [&](const std::string& p) {
         return VTwritejpg(p.c_str(), 90, &spec, 900, nullptr, nullptr, nullptr, 0, nullptr, 1, &s, px.data());
       }},
      {"preset", [&](const std::string& p) { return write_xmp(p.c_str(), 1, &s); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string path = dir.file(std::string("out.") + w.name);
    ASSERT_TRUE(testing::write_file(path, "previous"));
    chmod(path.c_str(), 0640);
    {
      FileSizeLimit limit(64);
      testing::CaptureFd err(2), out(1);
      EXPECT_LT(w.save(path), 0);
    }
    EXPECT_EQ(testing::read_file(path), "previous");
    EXPECT_EQ(entries(dir.path()), 1) << "no temporary left behind";
    EXPECT_GT(w.save(path), 0);
    EXPECT_NE(testing::read_file(path), "previous");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its permissions";
    EXPECT_EQ(entries(dir.path()), 1);
    std::filesystem::remove(path);
  }
}

// A target that is no regular file is written in place: a named pipe in the test's folder
// still is that pipe afterwards, and its reader gets the bytes of the save.
TEST(ReplacingSaves, NonRegularTargetsAreWrittenInPlace) {
  testing::TempDir dir;
  const std::string fifo = dir.file("pipe.xmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is open first, so the save's open does not wait; a save below the pipe's
  // capacity completes without a concurrent reader.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  MethodSettings s{};
  tmparam_default(kMethodRuridez, 0, &s);
  ASSERT_EQ(write_xmp(fifo.c_str(), 1, &s), 1);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(rd);
  const std::string regular = dir.file("regular.xmp");
  ASSERT_EQ(write_xmp(regular.c_str(), 1, &s), 1);
  EXPECT_EQ(got, testing::read_file(regular));
  EXPECT_GT(got.size(), 100u);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir.path()), 1) << "no temporary left behind";
}

}  // namespace
}  // namespace vt
