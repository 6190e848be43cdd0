// Saving a 24-megapixel (6000 × 4000) image in every format the application writes, each as
// the document's save does it: the RgbeImage as Radiance, as OpenEXR (the library's writer,
// and the helper program) and as a normalised float TIFF; a 16-bit photo as 16-bit TIFF, as
// 8-bit TIFF and as JPEG; an 8-bit photo as TIFF and JPEG. The photo metadata (EXIF, GPS, an
// ICC profile, XMP) is written with each TIFF and JPEG. The EXIF/GPS copy from the source
// photo with ExifTool, which follows every 8/16-bit save of a merged result, is measured
// apart (BM_Save_ExifToolCopy). bench/save_compare.sh times ImageMagick on the same pictures.
//
// VT_SAVE_BENCH_DUMP=folder leaves the benchmark's pictures there as 16-bit TIFF and Radiance
// (save_compare.sh hands them to ImageMagick).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/FileUtils.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "files/tiff_writer.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "platform/preferences.h"
#include "platform/resources.h"
#include "testing/support.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// A photo-like scene: smooth gradients, a bright window and a little deterministic noise, so
// that the encoders meet both flat areas and detail.
float scene(int x, int y, int c, std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  const float noise = static_cast<float>(seed >> 24) / 8192.0f;
  const bool window = x > kW / 2 && x < kW / 2 + kW / 6 && y > kH / 5 && y < kH / 2;
  const float base = window ? 6.0f + 0.5f * c : 0.05f + 0.6f * (x + 0.5f * y) / kW * (1.0f - 0.2f * c);
  return base * (1.0f + 0.2f * std::sin(x * 0.013f + c) * std::cos(y * 0.007f)) + noise;
}

const std::vector<std::uint8_t>& hdrImage() {
  static const std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(vt::rgbe_size(kW, kH));
    std::uint32_t seed = 7;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t q[4];
        vt::rgbe_encode(scene(x, y, 0, seed), scene(x, y, 1, seed), scene(x, y, 2, seed), q);
        for (int p = 0; p < 4; ++p) v[4 * static_cast<std::size_t>(kW) * y + p * kW + x] = q[p];
      }
    return v;
  }();
  return img;
}

// The tone-mapped photo, interleaved RGB, 16 bits a sample.
const std::vector<std::uint16_t>& photo16() {
  static const std::vector<std::uint16_t> img = [] {
    std::vector<std::uint16_t> v(std::size_t{3} * kW * kH);
    std::uint32_t seed = 11;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const float t = scene(x, y, c, seed);
          v[(static_cast<std::size_t>(y) * kW + x) * 3 + c] =
              static_cast<std::uint16_t>(std::lround(65535.0f * std::pow(t / (1.0f + t), 1.0f / 2.2f)));
        }
    return v;
  }();
  return img;
}

const std::vector<std::uint8_t>& photo8() {
  static const std::vector<std::uint8_t> img = [] {
    const auto& p = photo16();
    std::vector<std::uint8_t> v(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) v[i] = static_cast<std::uint8_t>(p[i] >> 8);
    return v;
  }();
  return img;
}

// The metadata of a merged result: the camera's EXIF and GPS records, an sRGB profile, and
// the settings packet of the tone mapping.
struct Metadata {
  vt::MetadataBuf meta{};
  vt::GpsInfo gps{};
  std::string icc;
  vt::MethodSettings settings{};
  Metadata() {
    std::strcpy(meta.model, "Model 24");
    std::strcpy(meta.date_time, "2024:05:01 10:20:30");
    std::strcpy(meta.lens, "24-70mm f/2.8");
    meta.numExposure = 1, meta.denExposure = 125, meta.numAperture = 80, meta.denAperture = 10, meta.iso = 200;
    meta.numFocal = 350, meta.denFocal = 10;
    gps.latitude[0] = 48, gps.latitude[1] = 1, gps.longitude[0] = 2, gps.longitude[1] = 1;
    gps.latitudeRef = 'N', gps.longitudeRef = 'E';
    icc = vt::testing::read_file(vt::platform::resources_directory() + "/sRGB Profile.icc");
  }
};
const Metadata& metadata() {
  static const Metadata m;
  return m;
}

vt::ImageWriteSpec ldrSpec(int bits, bool from16) {
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = kW, spec[vt::kSpecHeight] = kH, spec[vt::kSpecSpp] = 3, spec[vt::kSpecBits] = bits;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 300;
  spec[vt::kSpecIccLength] = static_cast<int>(metadata().icc.size());
  spec[vt::kSpecFrom16] = from16 ? 1 : 0;
  spec[vt::kSpecOrientation] = 1;
  return spec;
}

const std::uint8_t* iccBytes() {
  return metadata().icc.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(metadata().icc.data());
}

void BM_Save_Radiance(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("save.hdr");
  const auto& img = hdrImage();
  for (auto _ : state)
    if (vt::vt_io_rgbe_write(path.c_str(), kW, kH, &metadata().meta, "sRGB IEC61966-2.1", img.data()) != kH)
      state.SkipWithError("write failed");
}

// The application's OpenEXR writer (the default), or the helper program vt_exr2 when the
// preference WriteExrViaMacAPI is "NO".
void exr(benchmark::State& state, bool helper) {
  vt::testing::TempDir dir;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path()));
  vt::platform::Preferences::standard().setString(QStringLiteral("WriteExrViaMacAPI"),
                                                  helper ? QStringLiteral("NO") : QStringLiteral("YES"));
  const QString path = QString::fromStdString(dir.file("save.exr"));
  const auto& img = hdrImage();
  const vt::app::DataBlock block = vt::app::DataBlock::copy_of(img.data(), img.size());
  vt::app::FileUtils files;
  for (auto _ : state)
    if (files.saveAsExr(block, kW, kH, path) != kH) state.SkipWithError("write failed");
  vt::platform::Preferences::standard().setString(QStringLiteral("WriteExrViaMacAPI"), QStringLiteral("YES"));
}
void BM_Save_OpenExr(benchmark::State& state) { exr(state, false); }
void BM_Save_OpenExrHelper(benchmark::State& state) { exr(state, true); }

// As the 32-bit save does: normalised floats, then the TIFF with the linear profile.
void BM_Save_FloatTiff(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("save.tif");
  const auto& img = hdrImage();
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = kW, spec[vt::kSpecHeight] = kH, spec[vt::kSpecSpp] = 3, spec[vt::kSpecBits] = 32;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 300;
  spec[vt::kSpecIccLength] = static_cast<int>(metadata().icc.size());
  const Metadata& m = metadata();
  for (auto _ : state)
    if (vt::rgbe2tif(img.data(), 1, &spec, iccBytes(), &m.meta, &m.gps, 0, nullptr, 0, nullptr, 0, nullptr,
                     path.c_str()) != kH)
      state.SkipWithError("write failed");
}

void tiff(benchmark::State& state, int bits, bool from16) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("save.tif");
  const vt::ImageWriteSpec spec = ldrSpec(bits, from16);
  const void* pixels = bits == 16 || from16 ? static_cast<const void*>(photo16().data()) : photo8().data();
  const int rowLength = bits == 16 ? 6 * kW : 3 * kW;  // the 16-to-8 flag takes the 8-bit length
  const Metadata& m = metadata();
  for (auto _ : state)
    if (vt::buf2tif(pixels, &spec, rowLength, iccBytes(), &m.meta, &m.gps, 0, nullptr, 1, &m.settings, 0, nullptr,
                    path.c_str()) != kH)
      state.SkipWithError("write failed");
}
void BM_Save_Tiff16(benchmark::State& state) { tiff(state, 16, false); }
void BM_Save_Tiff8From16(benchmark::State& state) { tiff(state, 8, true); }
void BM_Save_Tiff8(benchmark::State& state) { tiff(state, 8, false); }

void jpeg(benchmark::State& state, bool from16) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("save.jpg");
  const vt::ImageWriteSpec spec = ldrSpec(8, from16);
  const void* pixels = from16 ? static_cast<const void*>(photo16().data()) : photo8().data();
  const Metadata& m = metadata();
  for (auto _ : state)
    if (vt::VTwritejpg(path.c_str(), 100, &spec, 3 * kW, iccBytes(), &m.meta, &m.gps, 0, nullptr, 1, &m.settings,
                       pixels) != kH)
      state.SkipWithError("write failed");
}
void BM_Save_JpegFrom16(benchmark::State& state) { jpeg(state, true); }
void BM_Save_Jpeg(benchmark::State& state) { jpeg(state, false); }

// The EXIF/GPS copy from the source photo into a saved 16-bit TIFF (ExifTool rewrites the
// file): prescribed, and outside the writers' time above.
void BM_Save_ExifToolCopy(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string path = dir.file("save.tif");
  const vt::ImageWriteSpec spec = ldrSpec(16, false);
  const Metadata& m = metadata();
  if (vt::buf2tif(photo16().data(), &spec, 6 * kW, iccBytes(), &m.meta, &m.gps, 0, nullptr, 1, &m.settings, 0,
                  nullptr, path.c_str()) != kH) {
    state.SkipWithError("write failed");
    return;
  }
  const QString source = QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev+0.jpg"));
  vt::app::FileUtils files;
  if (files.exifToolProgram().empty() || !QFile::exists(source)) {
    state.SkipWithError("ExifTool or the source photo is missing");
    return;
  }
  for (auto _ : state)
    if (files.copyMetadataFrom(source, QString::fromStdString(path)) != 0) state.SkipWithError("copy failed");
}

// The pictures for save_compare.sh, written once when VT_SAVE_BENCH_DUMP names a folder.
const bool dumped = [] {
  const char* folder = std::getenv("VT_SAVE_BENCH_DUMP");
  if (!folder || !*folder) return false;
  const std::string base(folder);
  const vt::ImageWriteSpec spec = ldrSpec(16, false);
  vt::ImageWriteSpec plain = spec;
  plain[vt::kSpecIccLength] = 0;
  const bool ok = vt::buf2tif(photo16().data(), &plain, 6 * kW, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                              nullptr, (base + "/photo16.tif").c_str()) == kH &&
                  vt::vt_io_rgbe_write((base + "/scene.hdr").c_str(), kW, kH, nullptr, nullptr, hdrImage().data()) == kH;
  if (!ok) std::fprintf(stderr, "save_bench: could not write the pictures into %s\n", folder);
  return ok;
}();

BENCHMARK(BM_Save_Radiance)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_OpenExr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_OpenExrHelper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_FloatTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Tiff16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Tiff8From16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Tiff8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_JpegFrom16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_ExifToolCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
