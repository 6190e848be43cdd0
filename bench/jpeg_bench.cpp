// Writing a 6000 × 4000 JPEG with EXIF, GPS, IPTC, settings XMP and an ICC profile.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "files/jpeg.h"
#include "testing/support.h"

namespace {

// Times vt::VTwritejpg with a generated picture and a full set of metadata. Everything is built
// once before the loop, and each iteration writes to the same path in a temporary folder. A return
// value other than the picture height is reported as an error.
constexpr int kW = 6000, kH = 4000;

void BM_JpegWrite(benchmark::State& state) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 3);
  std::uint32_t seed = 7;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top three bits give noise from 0 to 7; the low bits of this kind of generator repeat
      // after short periods.
      const int noise = static_cast<int>(seed >> 29);
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kW + x) * 3];
      // The mask wraps the sum: at x = 5999 with noise 7, 249 + 7 = 256 becomes 0.
      p[0] = static_cast<std::uint8_t>((x / 24 + noise) & 255);
      p[1] = static_cast<std::uint8_t>((y / 16 + noise) & 255);
      p[2] = static_cast<std::uint8_t>(((x + y) / 40) & 255);
    }
  vt::ImageWriteSpec spec{};
  spec[0] = kW;
  spec[1] = kH;
  spec[2] = 3;
  spec[3] = 8;
  spec[4] = spec[5] = 300;
  // Equal to the size of icc below, which is passed without a length of its own, so change both
  // together.
  spec[6] = 3000;
  spec[10] = 1;
  std::vector<std::uint8_t> icc(3000, 7);
  vt::MetadataBuf meta{};
  std::strcpy(meta.model, "Canon EOS 5D Mark III");
  meta.numExposure = 1;
  meta.denExposure = 250;
  meta.iso = 100;
  std::strcpy(meta.lens, "EF24-70mm f/2.8L USM");
  vt::GpsInfo gps{};
  gps.latitudeRef = 'N';
  gps.latitude[0] = 48;
  gps.latitude[1] = 1;
  const std::uint8_t iptc[7] = {0x1C, 2, 0, 0, 2, 0, 2};
  vt::MethodSettings s{};
  vt::testing::TempDir dir;
  const std::string path = dir.file("bench.jpg");
  for (auto _ : state) {
    if (vt::VTwritejpg(path.c_str(), 90, &spec, kW * 3, icc.data(), &meta, &gps, 7, iptc, 1, &s, px.data()) != kH)
      state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_JpegWrite)->Unit(benchmark::kMillisecond);

}  // namespace
