// Damaged and hostile image files on the decoder's three roads (whole image, row by row,
// bitmap representations): every TIFF layout and colour model it reads, PNG and JPEG, cut
// inside their samples or with bytes removed or inserted there, are refused with a reason and
// no image; files whose length fields claim more than they hold are refused (or the chunk is
// left out) with little memory.
#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "testing/damaged_images.h"
#include "testing/peak_memory.h"
#include "testing/support.h"

namespace vt::platform {
namespace {

using vt::testing::TempDir;

using test_fixtures::RowsInto;

// What one road made of a file.
struct RoadResult {
  int code = kDecodeOk;
  std::string why;
  std::vector<std::uint8_t> pixels;  // empty after a refusal
};

struct Road {
  const char* name;
  std::function<RoadResult(const std::string& path)> decode;
};

const std::vector<Road> kRoads = {
    {"whole image",
     [](const std::string& p) {
       RoadResult r;
       DecodedImage img;
       r.code = decode_image_file(p, &img, &r.why);
       r.pixels = std::move(img.pixels);
       return r;
     }},
    {"row by row",
     [](const std::string& p) {
       RoadResult r;
       RowsInto sink;
       r.code = decode_image_file_rows(p, &sink, 2, &r.why);
       if (r.code == kDecodeOk) r.pixels = std::move(sink.pixels);
       return r;
     }},
    {"representations",
     [](const std::string& p) {
       RoadResult r;
       std::vector<BitmapRep> reps;
       r.code = decode_bitmap_reps_file(p, &reps, &r.why);
       if (!reps.empty()) r.pixels.assign(reps[0].data(), reps[0].data() + reps[0].dataSize());
       return r;
     }},
};

// The format a reason names for a file of this extension.
std::string format_of(const std::string& ext) { return ext == "tif" ? "TIFF" : ext == "png" ? "PNG" : "JPEG"; }

TEST(DamagedImage, SoundSubjectsDecodeAlikeOnEveryRoad) {
  TempDir dir;
  const std::vector<vt::testing::DamageSubject> subjects = vt::testing::damage_subjects();
  ASSERT_EQ(subjects.size(), 29u);
  for (const auto& s : subjects) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.bytes.empty());
    ASSERT_LT(s.dataBegin, s.dataEnd);
    const std::string path = dir.file("sound." + s.ext);
    ASSERT_TRUE(vt::testing::write_file(path, s.bytes));
    const RoadResult whole = kRoads[0].decode(path);
    ASSERT_EQ(whole.code, kDecodeOk) << whole.why;
    for (const Road& road : kRoads) {
      const RoadResult r = road.decode(path);
      EXPECT_EQ(r.code, kDecodeOk) << road.name << ": " << r.why;
      EXPECT_TRUE(r.pixels == whole.pixels) << road.name;
    }
  }
}

// Every damage a sound reader can tell is refused by every road, with a reason that names the
// format and no image. The others (bytes inserted among uncompressed TIFF samples, bytes
// inserted in or removed from JPEG data: see testing/damaged_images.h) are refused or decode
// as a whole image.
TEST(DamagedImage, DamageInsideTheSamplesIsRefusedOnEveryRoad) {
  TempDir dir;
  int refusals = 0;
  for (const auto& s : vt::testing::damage_subjects())
    for (const auto& d : vt::testing::damaged_variants(s)) {
      SCOPED_TRACE(s.name + ", " + d.what);
      const std::string path = dir.file("damaged." + s.ext);
      ASSERT_TRUE(vt::testing::write_file(path, d.bytes));
      for (const Road& road : kRoads) {
        const RoadResult r = road.decode(path);
        if (!d.detectable && r.code == kDecodeOk) {
          EXPECT_FALSE(r.pixels.empty()) << road.name;
          continue;
        }
        EXPECT_EQ(r.code, kDecodeCorrupt) << road.name << ": " << r.why;
        EXPECT_NE(r.why.find(format_of(s.ext)), std::string::npos) << road.name << ": " << r.why;
        EXPECT_TRUE(r.pixels.empty()) << road.name;
        ++refusals;
      }
    }
  EXPECT_GT(refusals, 500);
}

// JPEG-compressed TIFF data whose stream ends early inside its strip or tile (the rest of the
// strip zeros, its byte count whole): the codec only warns and fills the rest with grey; every
// road refuses it.
TEST(DamagedImage, JpegCompressedTiffDataEndingInsideTheirStripAreRefused) {
  TempDir dir;
  int subjects = 0;
  for (const auto& s : vt::testing::damage_subjects()) {
    if (s.ext != "tif" || s.name.find("JPEG") == std::string::npos) continue;
    SCOPED_TRACE(s.name);
    ++subjects;
    const std::string path = dir.file("jpeg.tif");
    ASSERT_TRUE(vt::testing::write_file(path, s.bytes));
    std::uint64_t at = 0, count = 0;
    {
      TIFF* t = TIFFOpen(path.c_str(), "rc");
      ASSERT_NE(t, nullptr);
      at = TIFFGetStrileOffset(t, 0);
      count = TIFFGetStrileByteCount(t, 0);
      TIFFClose(t);
    }
    ASSERT_GT(count, 64u);
    std::string bytes = s.bytes;
    bytes.replace(at + count - 32, 32, std::string(32, '\0'));  // its last codes and end marker
    ASSERT_TRUE(vt::testing::write_file(path, bytes));
    for (const Road& road : kRoads) {
      const RoadResult r = road.decode(path);
      EXPECT_EQ(r.code, kDecodeCorrupt) << road.name << ": " << r.why;
      EXPECT_NE(r.why.find("JPEG"), std::string::npos) << road.name << ": " << r.why;
      EXPECT_TRUE(r.pixels.empty()) << road.name;
    }
  }
  EXPECT_EQ(subjects, 3);
}

// Length fields beyond the file (a chunk of 2^31 − 1 bytes in a file of 141), compressed chunks
// expanding to 256 MB, many chunks, vast claimed sizes: refused, or decoded without the chunk,
// with at most 100 MB more memory on any road.
TEST(DamagedImage, HostileLengthsAreRefusedWithLittleMemory) {
  TempDir dir;
  const std::vector<vt::testing::HostileFile> files = vt::testing::hostile_files();
  ASSERT_EQ(files[0].bytes.size(), 141u);  // the file of the report
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.file("hostile." + f.ext);
    ASSERT_TRUE(vt::testing::write_file(path, f.bytes));
    for (const Road& road : kRoads) {
      const vt::testing::PeakMemory peak;
      const RoadResult r = road.decode(path);
      const std::int64_t risen = peak.risenBytes();
      if (f.decodes) {
        EXPECT_EQ(r.code, kDecodeOk) << road.name << ": " << r.why;
      } else {
        EXPECT_EQ(r.code, kDecodeCorrupt) << road.name << ": " << r.why;
        EXPECT_NE(r.why.find(format_of(f.ext)), std::string::npos) << road.name << ": " << r.why;
      }
      EXPECT_GE(risen, 0);
      EXPECT_LT(risen, std::int64_t{100} << 20) << road.name;
    }
  }
}

}  // namespace
}  // namespace vt::platform
