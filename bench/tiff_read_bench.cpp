// Reading a 24-megapixel TIFF (6000 × 4000 16-bit RGB, strips of 16 rows) of every compression
// libtiff here writes: the decoder's whole-image read, against one plain libtiff pass of
// TIFFReadEncodedStrip over the same file into the same buffer (the cost of decoding each strip
// once). Deflate and ZSTD carry Predictor 2, as photo software writes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/image_decoder.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace {

constexpr int kW = 6000, kH = 4000, kRows = 16;

const std::vector<int>& compressions() {
  static const std::vector<int> c = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW,
                                     COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD, COMPRESSION_LZMA};
  return c;
}

// One file per compression, written once: smooth gradients with a little deterministic noise.
struct Files {
  vt::testing::TempDir dir;
  std::vector<std::string> paths;
  Files() {
    std::vector<std::uint16_t> px(std::size_t(kW) * kH * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 24) / 2560.0f;
        const float base = static_cast<float>(x + y) / (kW + kH);
        for (int s = 0; s < 3; ++s)
          px[(std::size_t(y) * kW + x) * 3 + s] =
              static_cast<std::uint16_t>(65535.0f * base * (1.0f - 0.2f * s) + 600 * noise);
      }
    vt::testing::TiffPage page = vt::testing::tiff_page(kW, kH, 3, 16);
    page.pixels = vt::testing::sample_bytes(px);
    page.rows_per_strip = kRows;
    for (const int c : compressions()) {
      page.compression = c;
      page.predictor = c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_ZSTD || c == COMPRESSION_LZW ? 2 : 0;
      paths.push_back(dir.file("c" + std::to_string(c) + ".tif"));
      if (TIFFIsCODECConfigured(static_cast<std::uint16_t>(c)) && !vt::testing::write_tiff_fixture(paths.back(), page))
        std::abort();
    }
  }
};

const Files& files() {
  static const Files f;
  return f;
}

bool configured(benchmark::State& state) {
  const int c = compressions()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel("compression " + std::to_string(c));
  if (TIFFIsCODECConfigured(static_cast<std::uint16_t>(c))) return true;
  state.SkipWithError("codec not configured");
  return false;
}

// The decoder's read of the whole image.
void BM_TiffDecoder(benchmark::State& state) {
  if (!configured(state)) return;
  const std::string& path = files().paths[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    vt::platform::DecodedImage img;
    std::string why;
    if (vt::platform::decode_image_file(path, &img, &why) != vt::platform::kDecodeOk || img.width != kW)
      state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(img.pixels.data());
  }
}
BENCHMARK(BM_TiffDecoder)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// One libtiff pass: every strip decoded once into the image's buffer, nothing checked.
void BM_LibtiffOnce(benchmark::State& state) {
  if (!configured(state)) return;
  const std::string& path = files().paths[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
      state.SkipWithError("open failed");
      break;
    }
    const tmsize_t strip = TIFFStripSize(tif);
    std::vector<std::uint8_t> px(std::size_t(kW) * kH * 6);
    for (tstrile_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
      if (TIFFReadEncodedStrip(tif, s, px.data() + std::size_t(s) * static_cast<std::size_t>(strip), -1) < 0)
        state.SkipWithError("strip unreadable");
    TIFFClose(tif);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_LibtiffOnce)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
