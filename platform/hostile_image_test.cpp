// Hostile image files given to the platform decoder: a FIFO or a folder under an image's name
// is refused at once; headers that claim huge images over a few bytes are refused before the
// image is allocated (checked in a child process under an address-space limit); a JPEG whose
// data ends long before its claimed size is refused as truncated, not shown as grey.
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt::platform {
namespace {

using vt::testing::TempDir;

class NullSink : public RowSink {
 public:
  int begin(const ImageHeader&) override { return kDecodeOk; }
  bool rows(int, int, const std::uint8_t*, std::int64_t) override { return true; }
};

// The decoder's three entries from a file.
struct FileEntry {
  const char* name;
  std::function<int(const std::string& path, std::string* why)> decode;
};
const std::vector<FileEntry> kFileEntries = {
    {"decode_image_file", [](const std::string& p, std::string* why) { DecodedImage i; return decode_image_file(p, &i, why); }},
    {"decode_bitmap_reps_file",
     [](const std::string& p, std::string* why) { std::vector<BitmapRep> r; return decode_bitmap_reps_file(p, &r, why); }},
    {"decode_image_file_rows",
     [](const std::string& p, std::string* why) { NullSink s; return decode_image_file_rows(p, &s, 2, why); }},
};

TEST(HostileImage, FifoAndFolderAreRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("x.tif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("y.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  alarm(30);  // a decoder that blocks ends the program here instead of hanging it
  for (const FileEntry& e : kFileEntries)
    for (const std::string& path : {fifo, folder}) {
      SCOPED_TRACE(std::string(e.name) + " " + path);
      std::string why;
      EXPECT_EQ(e.decode(path, &why), kDecodeUnreadable);
      EXPECT_EQ(why, path + (path == fifo ? " is a named pipe, not a regular file" : " is a folder, not a regular file"));
    }
  alarm(0);
}

// A JPEG of noise (so that it is large) whose frame header then claims width × height.
std::vector<std::uint8_t> jpeg_claiming(int w, int h, int realSide) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(realSide) * realSide * 3);
  std::uint32_t state = 12345;
  for (std::uint8_t& b : px) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  std::vector<std::uint8_t> jpg = test_fixtures::write_jpeg(realSide, realSide, 3, px, false);
  for (std::size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpg[i + 6] = static_cast<std::uint8_t>(h);
      jpg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpg[i + 8] = static_cast<std::uint8_t>(w);
      return jpg;
    }
  ADD_FAILURE() << "no frame header";
  return jpg;
}

// A TIFF claiming w × h RGBA 8-bit pixels in one strip of `data` bytes.
std::string tiff_claiming(std::uint32_t w, std::uint32_t h, std::uint16_t compression, const std::string& data) {
  vt::testing::TiffBuilder tb(false);
  const int ifd = tb.add_ifd();
  tb.long_entry(ifd, 256, w);
  tb.long_entry(ifd, 257, h);
  tb.entry(ifd, 258, 3, 4, tb.u16(8) + tb.u16(8) + tb.u16(8) + tb.u16(8));
  tb.short_entry(ifd, 259, compression);
  tb.short_entry(ifd, 262, 2);
  tb.short_entry(ifd, 277, 4);
  tb.short_entry(ifd, 338, 2);
  tb.long_entry(ifd, 278, h);
  tb.long_entry(ifd, 279, static_cast<std::uint32_t>(data.size()));
  // The strip-offset entry adds 12 bytes to the directory; the data follow it.
  const auto at = static_cast<std::uint32_t>(tb.build().size() + 12);
  tb.long_entry(ifd, 273, at);
  return tb.build() + data;
}

// Runs `body` in a child process whose address space is limited to `limit` bytes, within
// 60 s; its exit status (-1 when it was killed or did not finish).
int in_limited_child(std::uint64_t limit, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit l{limit, limit};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(90);
    _exit(body());
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Under an address-space limit of 1.5 GiB the decoder must refuse the claimed sizes as too
// large before it allocates (a failed allocation would give kDecodeNoMemory instead), with a
// reason that gives the size.
TEST(HostileImage, ClaimedSizesBeyondMemoryAreRefusedBeforeAllocating) {
#ifdef VT_ADDRESS_SANITIZER
  GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
#else
  TempDir dir;
  const std::vector<std::uint8_t> jpg = jpeg_claiming(37000, 37000, 460);
  ASSERT_GT(jpg.size(), 150'000u);
  ASSERT_LT(jpg.size(), 300'000u);
  const std::string deflated = tiff_claiming(30000, 30000, COMPRESSION_ADOBE_DEFLATE, std::string(40, '\x78'));
  const std::string plain = tiff_claiming(30000, 30000, COMPRESSION_NONE, std::string(40, '\0'));
  ASSERT_LT(plain.size(), 256u);
  ASSERT_TRUE(vt::testing::write_file(dir.file("big.jpg"), std::string(jpg.begin(), jpg.end())));
  ASSERT_TRUE(vt::testing::write_file(dir.file("deflated.tif"), deflated));
  ASSERT_TRUE(vt::testing::write_file(dir.file("plain.tif"), plain));

  // The TIFFs may also be refused for the data their files lack, whichever check an entry
  // makes first.
  struct Case {
    const char* file;
    int expected, alternative;
    const char* size;  // in the reason, for a refusal as too large
  };
  for (const Case& c : {Case{"big.jpg", kDecodeTooLarge, kDecodeTooLarge, "4.1 GB"},
                        Case{"deflated.tif", kDecodeCorrupt, kDecodeTooLarge, "3.6 GB"},
                        Case{"plain.tif", kDecodeCorrupt, kDecodeTooLarge, nullptr}}) {
    for (const FileEntry& e : kFileEntries) {
      SCOPED_TRACE(std::string(c.file) + " " + e.name);
      const std::string path = dir.file(c.file);
      const int status = in_limited_child(std::uint64_t{3} << 29, [&] {
        std::string why;
        const int rc = e.decode(path, &why);
        if (rc != c.expected && rc != c.alternative) return 10 - rc;  // 10 + the code's size
        if (rc == kDecodeTooLarge && c.size && why.find(c.size) == std::string::npos) return 30;
        return 0;
      });
      EXPECT_EQ(status, 0);
    }
  }
#endif
}

// Compressed data that end long before the image does: refused as truncated, whether the
// file ends with its end marker or simply stops.
TEST(HostileImage, JpegDataEndingEarlyIsTruncatedNotGrey) {
  const std::vector<std::uint8_t> claimed = jpeg_claiming(1600, 1200, 64);
  std::vector<std::uint8_t> cut = claimed;
  cut.resize(cut.size() - 2);  // no end marker
  for (const std::vector<std::uint8_t>* bytes : std::vector<const std::vector<std::uint8_t>*>{&claimed, &cut}) {
    DecodedImage img;
    std::string why;
    EXPECT_EQ(decode_image_memory(bytes->data(), bytes->size(), &img, &why), kDecodeCorrupt);
    EXPECT_EQ(why, "JPEG data ends before the image does");
    EXPECT_TRUE(img.pixels.empty());
    std::vector<BitmapRep> reps;
    EXPECT_EQ(decode_bitmap_reps_memory(bytes->data(), bytes->size(), &reps, &why), kDecodeCorrupt);
  }
  // The same data with its true size decodes.
  const std::vector<std::uint8_t> whole = jpeg_claiming(64, 64, 64);
  DecodedImage img;
  EXPECT_EQ(decode_image_memory(whole.data(), whole.size(), &img), kDecodeOk);
  EXPECT_EQ(img.width, 64);
}

// Data that cannot hold the samples claimed, even at the most their compression can expand:
// refused before the image is allocated, by the whole-image and the row-by-row decoders.
TEST(HostileImage, TiffClaimingMoreThanItsDataCanHoldIsRefused) {
  TempDir dir;
  for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW,
                                          COMPRESSION_ADOBE_DEFLATE}) {
    SCOPED_TRACE(compression);
    const std::string tif = tiff_claiming(3000, 3000, compression, std::string(64, '\x78'));
    DecodedImage img;
    std::string why;
    EXPECT_EQ(decode_image_memory(reinterpret_cast<const std::uint8_t*>(tif.data()), tif.size(), &img, &why),
              kDecodeCorrupt);
    EXPECT_EQ(why, "TIFF data ends before the image does");
    ASSERT_TRUE(vt::testing::write_file(dir.file("c.tif"), tif));
    NullSink sink;
    EXPECT_EQ(decode_image_file_rows(dir.file("c.tif"), &sink, 2, &why), kDecodeCorrupt);
    EXPECT_EQ(why, "TIFF data ends before the image does");
  }
  DecodedImage img;
  std::string why;
  // Exactly the samples it claims: decoded.
  const std::string exact = tiff_claiming(4, 4, COMPRESSION_NONE, std::string(64, '\x11'));
  EXPECT_EQ(decode_image_memory(reinterpret_cast<const std::uint8_t*>(exact.data()), exact.size(), &img, &why),
            kDecodeOk)
      << why;
}

}  // namespace
}  // namespace vt::platform
