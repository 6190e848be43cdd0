// Headers that lie consistently: a JPEG frame header that agrees with itself but claims a
// picture far larger than its data hold, in every coding libjpeg here has, grey and colour, and
// a PNG header claiming more rows than its image data. On every road of the decoder each is
// refused with the reason, nothing is delivered, and nothing near the claimed size is
// allocated: no more than a small multiple of what the file's bytes can decode to. (Arithmetic
// coding makes a flat picture of any size from a few bytes: there the claimed frame is what the
// data decode to, and a file the coding's rules read whole is a picture, not a lie.)
#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/allocation_probe.h"
#include "testing/consistent_lies.h"
#include "testing/peak_memory.h"
#include "testing/support.h"

namespace vt::platform::consistent_lies {
namespace {

using vt::testing::TempDir;

// One road from a file: its code and reason, and whether anything was delivered.
struct Road {
  const char* name;
  std::function<int(const std::string& path, std::string* why, bool* delivered)> run;
};

const std::vector<Road> kRoads = {
    {"whole image",
     [](const std::string& p, std::string* why, bool* delivered) {
       DecodedImage img;
       const int rc = decode_image_file(p, &img, why);
       *delivered = !img.pixels.empty() || img.width != 0;
       return rc;
     }},
    {"representations",
     [](const std::string& p, std::string* why, bool* delivered) {
       std::vector<BitmapRep> reps;
       const int rc = decode_bitmap_reps_file(p, &reps, why);
       *delivered = !reps.empty();
       return rc;
     }},
    {"row by row",
     [](const std::string& p, std::string* why, bool* delivered) {
       test_fixtures::RowsInto sink;
       const int rc = decode_image_file_rows(p, &sink, 2, why);
       *delivered = sink.header.width > 0;
       return rc;
     }},
    {"header",
     [](const std::string& p, std::string* why, bool* delivered) {
       ImageHeader h;
       const int rc = decode_image_header(p, &h, why);
       *delivered = rc == kDecodeOk;
       return rc;
     }},
};

struct Lie {
  int side;  // claimed
  std::string name;
  bool legal;  // the coding's own rules make a picture of the claimed size of the data
  std::vector<std::uint8_t> bytes;
  std::string reason;     // the reason, or its start
  std::size_t decodable;  // the most bytes the file's data can decode to (a JPEG's as coefficients)
};

// The claimed sides: 243 MB of colour samples, within the memory of any machine that runs the
// tests (a claim beyond it is refused as too large before anything else); arithmetic-coded
// data, which may decode to all of it, claim less.
constexpr int kClaimedSide = 9000;
constexpr int kArithmeticClaimedSide = 2000;

std::vector<Lie> consistent_lies() {
  std::vector<Lie> lies;
  for (const vt::testing::JpegCoding& coding : vt::testing::jpeg_codings())
    for (const int spp : {1, 3}) {
      const std::vector<std::uint8_t> px = vt::testing::noise_pixels(96, 80, spp, 7);
      std::vector<std::uint8_t> jpg = vt::testing::encode_jpeg(96, 80, spp, px, coding);
      // The sound file decodes to its pixels, as written.
      DecodedImage sound;
      EXPECT_EQ(decode_image_memory(jpg.data(), jpg.size(), &sound), kDecodeOk) << coding.name;
      EXPECT_EQ(sound.width, 96);
      const int claimed = coding.arithmetic ? kArithmeticClaimedSide : kClaimedSide;
      EXPECT_TRUE(vt::testing::set_jpeg_frame_size(jpg, claimed, claimed));
      // Huffman data spend at least a bit on every block (of 64 coefficients of 2 bytes).
      // Arithmetic-coded data have no such bound: the coding supplies zeros once a scan's bytes
      // end (encoders drop the zeros a scan ends with), and a flat picture of any size takes a
      // few hundred bytes: the claimed frame is what their data make of it, unless a bad code
      // shows first. Its coefficients grow only as the scans reach them.
      const std::size_t side = claimed;
      const std::size_t frameBlocks = spp == 1 ? side * side / 64 : side * side * 3 / 128;
      const std::size_t blocks = coding.arithmetic ? frameBlocks : 8 * jpg.size();
      lies.push_back({claimed, std::string(coding.name) + (spp == 1 ? " grey" : " colour"), coding.arithmetic, jpg,
                      coding.arithmetic ? "JPEG data damaged (" : "JPEG data ends before the image does",
                      128 * blocks});
    }
  const std::vector<std::uint8_t> rows = vt::testing::noise_pixels(kClaimedSide, 4, 3, 9);
  const std::vector<std::uint8_t> png = vt::testing::png_claiming(kClaimedSide, kClaimedSide, rows, 4);
  lies.push_back({kClaimedSide, "png rgb", false, png, "PNG data ends before the image does", 1032 * png.size()});
  return lies;
}

TEST(JpegLyingHeader, ConsistentLiesAreRefusedWithinWhatTheirDataCanDecodeTo) {
  TempDir dir;
  const std::vector<Lie> lies = consistent_lies();
  ASSERT_EQ(lies.size(), 2 * vt::testing::jpeg_codings().size() + 1);
  for (const Lie& lie : lies) {
    const std::string path = dir.file("lie.img");
    ASSERT_TRUE(vt::testing::write_file(path, std::string(lie.bytes.begin(), lie.bytes.end())));
    for (const Road& road : kRoads) {
      SCOPED_TRACE(lie.name + ", " + road.name);
      std::string why;
      bool delivered = false;
      // Everything asked for, added up: the file's bytes, a band of rows of the claimed width,
      // and no more than twice what the data can decode to.
      const std::size_t bound = 2 * lie.bytes.size() + 16 * static_cast<std::size_t>(lie.side) * 3 + 2 * lie.decodable;
      const vt::testing::PeakMemory peak;
      vt::testing::LargeAllocationProbe probe(bound);
      const int rc = road.run(path, &why, &delivered);
      if (!lie.legal || rc != kDecodeOk) {
        EXPECT_EQ(rc, kDecodeCorrupt) << why;
        EXPECT_EQ(why.rfind(lie.reason, 0), 0u) << why;
        EXPECT_FALSE(delivered);
      }
      EXPECT_EQ(probe.refused(), 0) << "largest request " << probe.largest();
      EXPECT_LE(probe.requested(), bound);
      // So do the libraries' own allocations, outside the probe's sight.
      if (peak.reset()) {
        EXPECT_LT(peak.risenBytes(), static_cast<std::int64_t>(2 * lie.decodable) + (std::int64_t{16} << 20));
      }
    }
  }
}

// A photo written in every coding, grey and colour, decodes to libjpeg's own pixels: the
// coefficients' growth and the checks of the data change nothing in a sound file.
TEST(JpegLyingHeader, SoundPhotosDecodeToLibjpegsPixelsInEveryCoding) {
  int w = 0, h = 0, spp = 0;
  const std::string photo = vt::testing::read_file(vt::testing::data_path("bracket_stilllife/ev+0.jpg"));
  const std::vector<std::uint8_t> rgb = vt::testing::libjpeg_pixels({photo.begin(), photo.end()}, &w, &h, &spp);
  ASSERT_EQ(spp, 3);
  std::vector<std::uint8_t> grey(rgb.size() / 3);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i + 1];
  for (const vt::testing::JpegCoding& coding : vt::testing::jpeg_codings())
    for (const std::vector<std::uint8_t>* px : {&std::as_const(grey), &rgb}) {
      const int channels = px == &grey ? 1 : 3;
      SCOPED_TRACE(std::string(coding.name) + (channels == 1 ? " grey" : " colour"));
      const std::vector<std::uint8_t> jpg = vt::testing::encode_jpeg(w, h, channels, *px, coding);
      int ew = 0, eh = 0, espp = 0;
      const std::vector<std::uint8_t> expected = vt::testing::libjpeg_pixels(jpg, &ew, &eh, &espp);
      DecodedImage img;
      std::string why;
      ASSERT_EQ(decode_image_memory(jpg.data(), jpg.size(), &img, &why), kDecodeOk) << why;
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_EQ(img.spp, channels);
      EXPECT_TRUE(img.pixels == expected);
    }
}

// Damaged and cut copies of every coding (bytes overwritten past the header, the data cut at
// every 97th byte): each decodes to the sound size or is refused, and nothing is read or
// written outside its buffers (the sanitizer stage runs this too).
TEST(JpegLyingHeader, DamagedAndCutDataInEveryCodingAreRefusedOrWhole) {
  for (const vt::testing::JpegCoding& coding : vt::testing::jpeg_codings())
    for (const int spp : {1, 3}) {
      SCOPED_TRACE(std::string(coding.name) + (spp == 1 ? " grey" : " colour"));
      const std::vector<std::uint8_t> sound =
          vt::testing::encode_jpeg(48, 40, spp, vt::testing::noise_pixels(48, 40, spp, 3), coding);
      std::vector<std::vector<std::uint8_t>> copies;
      std::uint32_t state = 11;
      for (int k = 0; k < 60; ++k) {
        copies.push_back(sound);
        test_fixtures::corrupt_bytes(copies.back(), 2, 1 + k % 4, state);
      }
      for (std::size_t cut = 3; cut < sound.size(); cut += 97) copies.emplace_back(sound.begin(), sound.begin() + cut);
      for (const std::vector<std::uint8_t>& bytes : copies) {
        DecodedImage img;
        std::string why;
        const int rc = decode_image_memory(bytes.data(), bytes.size(), &img, &why);
        if (rc == kDecodeOk) {
          EXPECT_EQ(img.pixels.size(), std::size_t{img.bytesPerRow} * img.height);
        } else {
          EXPECT_TRUE(img.pixels.empty());
          EXPECT_FALSE(why.empty());
        }
      }
    }
}

}  // namespace
}  // namespace vt::platform::consistent_lies
