// Every reader of the files layer refuses a path that is not a regular file at once: a FIFO
// with no writer (which would block a plain open for ever), a folder. The FIFO is made in the
// test's own folder; an alarm ends the test program rather than letting a reader hang it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/psd_reader.h"
#include "files/radiance.h"
#include "files/raw_convert.h"
#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

struct Reader {
  const char* name;
  // The reader's result for `path`, and whether that result is a refusal.
  std::function<bool(const char* path)> refuses;
};

const std::vector<Reader>& readers() {
  static std::uint8_t buffer[4096];
  static const std::vector<Reader> all = {
      {"getTiffInfo", [](const char* p) { ImageFileInfo i{}; return getTiffInfo(p, &i) < 0; }},
      {"tif_profile", [](const char* p) { return tif_profile(p, buffer, sizeof buffer) < 1; }},
      {"fp2rgbe",
       [](const char* p) {
         ImageFileInfo i{};
         i[kInfoWidth] = 4;
         i[kInfoHeight] = 4;
         i[kTiffInfoSpp] = 3;
         return fp2rgbe(p, &i, nullptr, nullptr, nullptr, buffer) < 1;
       }},
      {"infojpg", [](const char* p) { ImageFileInfo i{}; return infojpg(p, &i) < 0; }},
      {"jpg_profile", [](const char* p) { return jpg_profile(p, buffer, sizeof buffer) < 0; }},
      {"getPsdInfo", [](const char* p) { ImageFileInfo i{}; return getPsdInfo(p, &i) < 0; }},
      {"psd_profile", [](const char* p) { return psd_profile(p, buffer, sizeof buffer) < 0; }},
      {"load_psd",
       [](const char* p) {
         ImageFileInfo i{};
         i[kInfoWidth] = 4;
         i[kInfoHeight] = 4;
         return load_psd(1, p, &i, 0, buffer) < 0;
       }},
      {"rgbe_dim", [](const char* p) { RadianceSize s{}; return rgbe_dim(p, &s) < 0; }},
      {"decomp_rle",
       [](const char* p) {
         RadianceSize s{};
         s.v[0] = 4;
         s.v[1] = 4;
         return decomp_rle(p, &s, buffer) < 1;
       }},
      {"vt_io_read_preview_rgbe", [](const char* p) { return vt_io_read_preview_rgbe(8, 8, 4, 4, p, buffer) < 1; }},
      {"extract_rgbe_exif", [](const char* p) { MetadataBuf m{}; return extract_rgbe_exif(p, &m) < 0; }},
      {"getExifData jpeg",
       [](const char* p) { ExifInfo e{}; return getExifData(p, kExifKindJpeg, &e) < 0; }},
      {"getExifData tiff",
       [](const char* p) { ExifInfo e{}; return getExifData(p, kExifKindTiff, &e) < 0; }},
      {"read_iptc", [](const char* p) { return read_iptc(p, 16, 0, buffer) < 1; }},
      {"extract_xmp", [](const char* p) { return extract_xmp(p, 16, 0, reinterpret_cast<char*>(buffer)) < 0; }},
      {"parse_xmp", [](const char* p) { MethodSettings s{}; return parse_xmp(p, 0, &s) < 0; }},
      {"get_raw_info",
       [](const char* p) {
         float primaries[12] = {};
         RawInfo info{};
         return get_raw_info(p, primaries, &info) < 0;
       }},
  };
  return all;
}

TEST(NonRegularInput, EveryReaderRefusesAFifoAndAFolderAtOnce) {
  testing::TempDir dir;
  const std::string fifo = dir.file("photo.tif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.jpg");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  alarm(30);  // a reader that blocks ends the program here instead of hanging it
  for (const Reader& r : readers()) {
    for (const std::string& path : {fifo, folder}) {
      SCOPED_TRACE(std::string(r.name) + " " + path);
      testing::CaptureFd quiet(2);
      EXPECT_TRUE(r.refuses(path.c_str()));
    }
  }
  alarm(0);
}

}  // namespace
}  // namespace vt
