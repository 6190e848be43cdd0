// Lengths read from files that lie hugely, for every reader of this folder that allocates or
// reports a block from them: small files claiming gigabytes are refused at once (or the block
// left out), and nothing larger than the file is allocated. The Photoshop reader's own cases
// are in psd_reader_test.cpp. (The JPEG library allocates through malloc, which the probe does
// not see; its segments hold at most 64 KB by their 16-bit lengths.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "testing/allocation_probe.h"
#include "testing/capture.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt {
namespace {

using testing::TiffBuilder;

constexpr std::uint32_t kHuge = 0x7FFFFFF0u;  // about 2 GB

// A little-endian TIFF of 4 × 3 pixels whose directory also holds `extra` entries.
std::string tiff_with(void (*extra)(TiffBuilder&, int)) {
  TiffBuilder t(false);
  const int d0 = t.add_ifd();
  t.short_entry(d0, 256, 4);
  t.short_entry(d0, 257, 3);
  extra(t, d0);
  return t.build() + std::string(64, '\0');
}

TEST(LyingLengths, EveryReaderRefusesThemBeforeAllocating) {
  testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(testing::write_file(path, bytes));
    return path;
  };
  // An ICC profile, an IPTC block, an XMP packet and Photoshop resources each claiming 2 GB.
  const std::string tiff = write("lies.tif", tiff_with([](TiffBuilder& t, int d) {
    t.raw_entry(d, 34675, 7, kHuge, 8);
    t.raw_entry(d, 33723, 7, kHuge, 8);
    t.raw_entry(d, 700, 1, kHuge, 8);
    t.raw_entry(d, 34377, 7, kHuge, 8);
  }));
  // A JPEG whose ICC segment claims 65,533 bytes and ends after 20.
  const std::string jpeg = write("lies.jpg", std::string("\xFF\xD8\xFF\xE2\xFF\xFF", 6) +
                                                 std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(20, 'p'));
  // A Radiance header of one line of 200,000 bytes, then a size line claiming 2^62 pixels.
  const std::string hdr = write("lies.hdr", "#?RADIANCE\nCAMERA=" + std::string(200000, 'c') +
                                                "\n\n-Y 2147483647 +X 2147483647\n" + std::string(64, '\x02'));
  struct Case {
    const char* what;
    int (*read)(const std::string& path);
    int result;
  };
  const Case cases[] = {
      {"TIFF header: the ICC profile is left out", [](const std::string& p) {
         ImageFileInfo info{};
         const int r = getTiffInfo(p.c_str(), &info);
         return r > 0 ? info[kInfoIccLength] : r;
       }, 0},
      {"TIFF profile: larger than any buffer", [](const std::string& p) {
         std::uint8_t icc[64];
         return tif_profile(p.c_str(), icc, 64);
       }, -2},
      {"EXIF of the TIFF: no IPTC block, no XMP packet", [](const std::string& p) {
         ExifInfo info{};
         const int r = getExifData(p.c_str(), kExifKindTiff, &info);
         return r == 1 ? info.iptc_datalen + info.xmp_datalen : -100 + r;
       }, 0},
      {"IPTC block read at the claimed length", [](const std::string& p) {
         std::uint8_t b[16];
         return read_iptc(p.c_str(), static_cast<int>(kHuge), 8, b);
       }, 0},
      {"XMP packet read at the claimed length", [](const std::string& p) {
         char b[16];
         return extract_xmp(p.c_str(), static_cast<int>(kHuge), 8, b);
       }, 0},
  };
  const struct {
    const char* what;
    std::string path;
    int (*read)(const std::string& path);
    int result;
  } others[] = {
      {"JPEG header", jpeg, [](const std::string& p) {
         ImageFileInfo info{};
         return infojpg(p.c_str(), &info);
       }, -3},
      {"JPEG profile", jpeg, [](const std::string& p) {
         std::uint8_t icc[64];
         return jpg_profile(p.c_str(), icc, 64);
       }, -3},
      {"Radiance size", hdr, [](const std::string& p) {
         RadianceSize size{};
         return rgbe_dim(p.c_str(), &size);
       }, -3},
      {"Radiance metadata", hdr, [](const std::string& p) {
         MetadataBuf meta{};
         return extract_rgbe_exif(p.c_str(), &meta) > 0 ? 1 : -1;
       }, 1},
  };
  const auto run = [&](const char* what, const std::string& path, int (*read)(const std::string&), int result) {
    SCOPED_TRACE(what);
    const std::size_t size = testing::read_file(path).size();
    testing::CaptureFd err(2);
    std::size_t largest = 0;
    {
      testing::LargeAllocationProbe probe(1 << 20);
      EXPECT_EQ(read(path), result);
      EXPECT_EQ(probe.refused(), 0);
      largest = probe.largest();
    }
    EXPECT_LT(largest, size + 4096);
    err.finish();
  };
  for (const Case& c : cases) run(c.what, tiff, c.read, c.result);
  for (const auto& c : others) run(c.what, c.path, c.read, c.result);
  // The profile left out is named with its file.
  testing::CaptureFd err(2);
  ImageFileInfo info{};
  EXPECT_GT(getTiffInfo(tiff.c_str(), &info), 0);
  EXPECT_EQ(err.finish(), "getTiffInfo: " + tiff + ": its ICC profile of 2147483632 bytes runs past the end of the file; left out\n");
}

}  // namespace
}  // namespace vt
