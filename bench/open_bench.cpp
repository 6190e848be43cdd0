// Opening a 6000 × 4000 16-bit TIFF and a 6000 × 4000 Radiance file into an image document:
// decoding, the luminance statistics and (for the Radiance file) the 32-bit histogram, as
// File > Open does them.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/MyDocument.h"
#include "files/radiance.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "platform/preferences.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace {

// Writes one TIFF and one Radiance file into a temporary folder, then times how long a fresh
// document takes to read each. The fixture is built on the first call to files(), which happens
// while the arguments of open() are evaluated and so before the timed loop. Both benchmarks share
// it, and the folder must outlive them because they read the files by path.
constexpr int kW = 6000, kH = 4000;

// The benchmark's own settings folder and its two files, made once.
struct Files {
  vt::testing::TempDir dir;
  std::string tiff, hdr;
  Files() {
    // Both variables are set before the preferences are reset, and before a document exists, so
    // that settings are looked up in the temporary folder and not in the user's own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    vt::platform::Preferences::resetStandard();
    // A photo-like image: smooth gradients with a little deterministic noise.
    std::vector<std::uint16_t> px(std::size_t(kW) * kH * 3);
    std::vector<std::uint8_t> rgbe(std::size_t(kW) * kH * 4);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The next line
        // keeps the top 8 bits, so noise lies between 0 and 255 / 2560, just under 0.1.
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 24) / 2560.0f;
        const float base = static_cast<float>(x + y) / (kW + kH);
        // The channels are weighted 1.0, 0.8 and 0.6, which gives the gradient a colour.
        for (int s = 0; s < 3; ++s)
          px[(std::size_t(y) * kW + x) * 3 + s] = static_cast<std::uint16_t>(65535.0f * base * (1.0f - 0.2f * s) + 600 * noise);
        std::uint8_t q[4];
        vt::rgbe_encode(8 * base + noise, 6 * base + noise, 4 * base, q);
        // Spreads the four bytes over four runs within the row: x = 10, y = 1, p = 2 lands at
        // 24000 + 12000 + 10 = 36010.
        for (int p = 0; p < 4; ++p) rgbe[4 * std::size_t(kW) * y + std::size_t(p) * kW + x] = q[p];
      }
    tiff = dir.file("open.tif");
    vt::testing::TiffPage page = vt::testing::tiff_page(kW, kH, 3, 16);
    page.pixels = vt::testing::sample_bytes(px);
    if (!vt::testing::write_tiff_fixture(tiff, page)) std::abort();
    hdr = dir.file("open.hdr");
    vt::MetadataBuf meta{};
    // The writer must report all kH rows; stopping here avoids timing an incomplete file.
    if (vt::vt_io_rgbe_write(hdr.c_str(), kW, kH, &meta, "sRGB", rgbe.data()) != kH) std::abort();
  }
};

const Files& files() {
  static const Files f;
  return f;
}

// The document is created and destroyed inside the loop, so both costs count and no iteration
// reuses an earlier one's data. The width check also rejects a read that reports success with the
// wrong image size.
void open(benchmark::State& state, const std::string& path, const QString& type) {
  for (auto _ : state) {
    vt::app::MyDocument doc;
    doc.setFileName(QString::fromStdString(path));
    if (!doc.readFromFile(QString::fromStdString(path), type, nullptr) || doc.wImage() != kW)
      state.SkipWithError("open failed");
    benchmark::DoNotOptimize(doc.pixMax());
  }
}

void BM_OpenTiff16(benchmark::State& state) { open(state, files().tiff, vt::app::DocumentTypeName::kTIFF); }
BENCHMARK(BM_OpenTiff16)->Unit(benchmark::kMillisecond);

void BM_OpenRadiance(benchmark::State& state) {
  open(state, files().hdr, vt::app::DocumentTypeName::kRadianceRGBE);
}
BENCHMARK(BM_OpenRadiance)->Unit(benchmark::kMillisecond);

}  // namespace
