/*
 * Checks that a save either replaces its target whole or leaves the target and its folder as they
 * were. Two tests run the image and settings writers against a disk that seems full and then with
 * room; two more build ReplacingFile directly on pipes, folders and links that it must refuse.
 * Each test works in a temporary folder of its own, so counting the files there shows whether a
 * temporary was left.
 */
#include "files/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/jpeg.h"
#include "files/radiance.h"
#include "files/tiff_writer.h"
#include "files/image_records.h"
#include "files/xmp_writer.h"
#include "foundation/records.h"
#include "testing/capture.h"
#include "testing/replace_targets.h"
#include "testing/support.h"

namespace vt {
namespace {

// Makes every write beyond `bytes` of a file fail (as on a full disk) while alive.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit drops, since its default action would kill the test; the
  // write then fails with EFBIG instead. Only the soft limit is lowered, so an ordinary user can
  // raise it again afterwards.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = saved_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  // The lowered limit must be gone before SIGXFSZ regains its earlier handling.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  void (*old_)(int) = nullptr;
};

// Counts regular files directly in `dir`. is_regular_file follows links, so a pipe, a link to a
// pipe and a folder each add 0, while a temporary left behind adds 1.
int entries(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(ReplacingSaves, AFailedSaveKeepsThePreviousFile) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(rgbe_size(300, 40));
    // Bits 24 to 31 of the product give scattered but repeatable bytes: i = 1 gives 0x9E (158), i
    // = 2 gives 0x3C (60).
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
    // Under the common umask 022 a new file would get 0644, so finding 0640 after the save shows
    // the mode was carried over.
    chmod(path.c_str(), 0640);
    {
      // The limit counts per file, so a save fails only if its output passes 64 bytes. The inner
      // block ends the limit before the save that must succeed.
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
    // Clears the folder, so that the count of 1 holds for the next writer too.
    std::filesystem::remove(path);
  }
}

// A target that is no regular file (a named pipe, a folder), by its own name or at the end of
// a link, is refused with a line saying what it is: nothing is opened, so no pipe is written
// and no save waits for a reader.
TEST(ReplacingSaves, NonRegularTargetsAreRefusedWithAReason) {
  testing::TempDir dir;
  const std::string fifo = dir.file("pipe.xmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe.xmp", dir.file("to-pipe.xmp").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder.xmp").c_str(), 0700), 0);
  struct Row {
    std::string name;
    std::string line;
  } rows[] = {
      {"pipe.xmp", "Not saved: " + fifo + " is a named pipe, not a regular file.\n"},
      {"to-pipe.xmp", "Not saved: " + dir.file("to-pipe.xmp") + " leads to " + dir.path() +
                          "/pipe.xmp, which is a named pipe, not a regular file.\n"},
      {"folder.xmp", "Not saved: " + dir.file("folder.xmp") + " is a folder, not a regular file.\n"},
  };
  MethodSettings s{};
  tmparam_default(kMethodRuridez, 0, &s);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::CaptureFd err(2);
    // Cleared so that EINVAL below comes from the constructor; it is read before commit() and
    // write_xmp() run, which may set it again.
    errno = 0;
    files_detail::ReplacingFile out(dir.file(r.name).c_str());
    EXPECT_EQ(out.file(), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(out.commit());
    EXPECT_LT(write_xmp(dir.file(r.name).c_str(), 1, &s), 0);
    // The line is expected twice, once from building `out` and once from write_xmp; commit() on a
    // refused target must add none.
    EXPECT_EQ(err.finish(), r.line + r.line);
  }
  struct stat st;
  // lstat looks at the name itself, so this would notice a regular file renamed over the pipe.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir.path()), 0) << "no temporary left behind";
}

// Links that never end, and a dangling link into a folder that is not the user's, are refused.
TEST(ReplacingSaves, LinkLoopsAndLinksIntoOthersFoldersAreRefused) {
  testing::TempDir dir;
  ASSERT_EQ(symlink("b.hdr", dir.file("a.hdr").c_str()), 0);
  ASSERT_EQ(symlink("a.hdr", dir.file("b.hdr").c_str()), 0);
  {
    testing::CaptureFd err(2);
    files_detail::ReplacingFile loop(dir.file("a.hdr").c_str());
    EXPECT_EQ(loop.file(), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(loop.refusal(), dir.file("a.hdr") + " is a chain of links that does not end");
  }
  // Root would own the destination folder, so the EACCES refusal could not be expected.
  if (geteuid() != 0) {
    // The root folder belongs to root: a link may not make a new file appear there.
    ASSERT_EQ(symlink("/vt-replacing-file-test-never-made", dir.file("c.hdr").c_str()), 0);
    testing::CaptureFd err(2);
    files_detail::ReplacingFile other(dir.file("c.hdr").c_str());
    EXPECT_EQ(other.file(), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(err.finish(), "Not saved: " + dir.file("c.hdr") +
                              " is a link to /vt-replacing-file-test-never-made, in a folder that is not yours.\n");
  }
}

// Every engine writer against a plain file, a link to a file, a dangling link and a link to a
// pipe, with the disk filling up part way and then with room.
TEST(ReplacingSaves, EveryEngineWriterKeepsOldBytesAndLinks) {
  testing::TempDir dir;
  constexpr int w = 64, h = 48;
  std::vector<std::uint8_t> rgbe(rgbe_size(w, h));
  // The top bit keeps every byte in 128 to 255: i = 0 gives 128, i = 2 gives 60 | 128 = 188. Read
  // as RGBE, no pixel is then the zero-exponent black.
  for (std::size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24) | 0x80;
  const std::vector<std::uint8_t> px8(w * h * 3, 128);
  const std::vector<std::uint16_t> px16(w * h * 3, 40000);
  const std::vector<float> pxf(w * h * 3, 0.75f);
  auto spec = [](int bits) {
    ImageWriteSpec s{};
    s[kSpecWidth] = w, s[kSpecHeight] = h, s[kSpecSpp] = 3, s[kSpecBits] = bits;
    s[kSpecDpiX] = s[kSpecDpiY] = 300, s[kSpecOrientation] = 1;
    return s;
  };
  const ImageWriteSpec spec8 = spec(8), spec16 = spec(16), spec32 = spec(32);
  MethodSettings s{};
  tmparam_default(kMethodRuridez, 0, &s);
  // The stride is in bytes: 64 pixels of 3 samples make 192 at 8 bits, 384 at 16 and 768 at 32.
  auto tiff = [&](const std::string& p, const ImageWriteSpec& sp, const void* px, int stride) {
    return buf2tif(px, &sp, stride, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, p.c_str());
  };
  struct Writer {
    const char* file;
    std::function<int(const std::string&)> save;
  } writers[] = {
      {"radiance.hdr", [&](const std::string& p) { return vt_io_rgbe_write(p.c_str(), w, h, nullptr, nullptr, rgbe.data()); }},
      {"photo.jpg", [&](const std::string& p) {
         return VTwritejpg(p.c_str(), 90, &spec8, w * 3, nullptr, nullptr, nullptr, 0, nullptr, 1, &s, px8.data());
       }},
      {"photo8.tif", [&](const std::string& p) { return tiff(p, spec8, px8.data(), w * 3); }},
      {"photo16.tif", [&](const std::string& p) { return tiff(p, spec16, px16.data(), w * 6); }},
      {"float.tif", [&](const std::string& p) { return tiff(p, spec32, pxf.data(), w * 12); }},
      {"preset.xmp", [&](const std::string& p) { return write_xmp(p.c_str(), 1, &s); }},
  };
  int n = 0;
  for (const Writer& wr : writers) {
    // A folder for each writer (w0, w1, ...) keeps what one leaves out of the next one's checks.
    const std::string root = dir.file("w" + std::to_string(n++));
    testing::check_replacing_writer(root, wr.file, [&](const testing::SaveAttempt& a) {
      testing::CaptureFd err(2), out(1);
      return wr.save(a.path) > 0;
    }, 64, true);
  }
}

}  // namespace
}  // namespace vt
