// OpenEXR files cut short or with bytes put into or taken out of their chunks, in every
// compression and both layouts, and headers whose lengths lie: refused with a reason, before
// anything large is allocated.
#include "platform/exr_decoder.h"

#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/allocation_probe.h"
#include "testing/exr_writer.h"
#include "testing/support.h"

namespace vt::platform {
namespace {

std::uint64_t le64(const std::string& f, std::size_t at) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(f[at + static_cast<std::size_t>(k)]);
  return v;
}

// Where the header of a single-part file ends (its attributes, then an empty name): the
// chunk table begins there.
std::size_t header_end(const std::string& f) {
  std::size_t pos = 8;
  while (f[pos] != 0) {
    pos = f.find('\0', pos) + 1;  // name
    pos = f.find('\0', pos) + 1;  // type
    std::uint32_t size = 0;
    std::memcpy(&size, f.data() + pos, 4);
    pos += 4 + size;
  }
  return pos + 1;
}

int decode(const std::string& f, std::string* error) {
  DecodedImage img;
  bool alpha = false;
  const std::vector<std::uint8_t> bytes(f.begin(), f.end());  // exactly the file's bytes
  const int rc = decode_openexr_memory(bytes.data(), bytes.size(), &img, &alpha, error);
  if (rc != kDecodeOk) {
    EXPECT_TRUE(img.pixels.empty());
  }
  return rc;
}

std::vector<float> pattern(int w, int h) {
  std::vector<float> v(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.25f * static_cast<float>((i * 37) % 101) + static_cast<float>(i % 3);
  return v;
}

TEST(ExrDecoder, TruncatedOrDamagedFilesAreRefusedInEveryCompression) {
  testing::TempDir dir;
  const int w = 61, h = 47;
  const Imf::Compression compressions[] = {Imf::NO_COMPRESSION,  Imf::RLE_COMPRESSION,  Imf::ZIPS_COMPRESSION,
                                           Imf::ZIP_COMPRESSION,  Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION,
                                           Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
                                           Imf::DWAB_COMPRESSION};
  int refused = 0;
  for (const Imf::Compression compression : compressions)
    for (const bool tiled : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "compression " << compression << (tiled ? " tiled" : " scanlines"));
      testing::ExrFixture fx;
      fx.channels = {"R", "G", "B"};
      fx.compression = compression;
      fx.tiled = tiled;
      const std::string path = dir.file("t.exr");
      testing::write_exr(path, fx, w, h, pattern(w, h));
      const std::string f = testing::read_file(path);
      std::string error;
      ASSERT_EQ(decode(f, &error), kDecodeOk) << error;
      const std::size_t n = f.size(), table = header_end(f), first = le64(f, table), mid = first + (n - first) / 2;
      ASSERT_GT(first, table);
      ASSERT_LT(first, n);

      // Bytes put into the last chunk just before its end look like a sound file with bytes
      // after its last chunk, which is read: near the end, bytes are only taken out.
      auto damaged = testing::damaged_copies(f, {table + 4, first + 3, mid, n - 1}, {first + 5, mid});
      for (auto& copy : testing::damaged_copies(f, {}, {n - 3}))
        if (copy.first.find("taken out") != std::string::npos) damaged.push_back(std::move(copy));
      for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        error.clear();
        EXPECT_EQ(decode(bytes, &error), kDecodeCorrupt);
        EXPECT_FALSE(error.empty());
        ++refused;
      }
    }
  EXPECT_EQ(refused, 10 * 2 * 19);
}

// The reasons of the chunk checks, and lengths that lie hugely in a file of a few kilobytes:
// refused with nothing allocated beyond the file's size.
TEST(ExrDecoder, ChunkTablesAndLyingLengthsAreRefusedBeforeAllocating) {
  testing::TempDir dir;
  testing::ExrFixture fx;
  fx.channels = {"R", "G", "B"};
  fx.compression = Imf::NO_COMPRESSION;
  const std::string path = dir.file("s.exr");
  testing::write_exr(path, fx, 16, 8, pattern(16, 8));
  const std::string good = testing::read_file(path);
  const std::size_t table = header_end(good), first = le64(good, table);
  auto patched = [&](std::size_t at, std::uint64_t v, int bytes) {
    std::string f = good;
    for (int k = 0; k < bytes; ++k) f[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
    return f;
  };
  const std::size_t compression = good.find(std::string("compression\0compression", 24)) + 24;
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"a first chunk past the end", patched(table, 1ull << 40, 8), "OpenEXR data ends before the image does"},
      {"a chunk inside the table", patched(table, table, 8), "OpenEXR chunk table inconsistent"},
      {"a chunk of 4 GB", patched(first + 4, 0xFFFFFFF0u, 4), "OpenEXR data ends before the image does"},
      {"an attribute of 2 GB", patched(compression, 0x7FFFFFFF, 4), "OpenEXR attribute size inconsistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    testing::LargeAllocationProbe probe(1 << 20);
    EXPECT_EQ(decode(c.bytes, &error), kDecodeCorrupt);
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(probe.refused(), 0);
    EXPECT_LT(probe.largest(), c.bytes.size() + 4096);
  }
}

// ZIP and PXR24 files are told apart by their pictures: pictures of pure noise, of a smooth
// gradient and of flat areas with sharp edges are all read as written, whichever of the two
// wrote them.
TEST(ExrDecoder, NoiseGradientsAndEdgesReadAsWrittenInZipAndPxr24) {
  testing::TempDir dir;
  const int w = 97, h = 53;
  std::uint32_t seed = 7;
  std::vector<float> noise(static_cast<std::size_t>(w) * h * 3), gradient(noise.size()), edges(noise.size());
  for (std::size_t i = 0; i < noise.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    Imath::half v;
    v.setBits(static_cast<std::uint16_t>((seed >> 16) & 0x7BFF));  // any finite half, either sign
    if (seed & 0x80000000u) v = -v;
    noise[i] = v;
    const std::size_t x = i / 3 % w, y = i / 3 / w;
    gradient[i] = 0.001f * static_cast<float>(x * 3 + y * 5 + i % 3);
    edges[i] = (x > 40 && y < 30) ? 12.5f : (x / 7 + y / 9) % 2 ? 0.25f : 0.0f;
  }
  int read = 0;
  for (const auto* values : {&noise, &gradient, &edges})
    for (const Imf::Compression compression : {Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PXR24_COMPRESSION})
      for (const bool tiled : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "picture " << read / 6 << ", compression " << compression
                                          << (tiled ? " tiled" : ""));
        testing::ExrFixture fx;
        fx.channels = {"R", "G", "B"};
        fx.compression = compression;
        fx.tiled = tiled;
        const std::string path = dir.file("p.exr");
        testing::write_exr(path, fx, w, h, *values);
        DecodedImage img;
        bool alpha = false;
        std::string error;
        const std::string f = testing::read_file(path);
        ASSERT_EQ(decode_openexr_memory(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), &img, &alpha, &error),
                  kDecodeOk)
            << error;
        const auto* px = reinterpret_cast<const float*>(img.pixels.data());
        for (std::size_t i = 0; i < values->size(); ++i) ASSERT_EQ(px[i], static_cast<float>(Imath::half((*values)[i]))) << i;
        ++read;
      }
  EXPECT_EQ(read, 18);
}

}  // namespace
}  // namespace vt::platform
