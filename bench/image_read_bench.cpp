// Reading a 24-megapixel TIFF (6000 x 4000 RGB) of every compression libtiff here has, in 8
// and 16 bits, through the platform decoder (the whole image, as File > Open and the plug-in
// host read it, and row by row as Tessaline does, on one thread), beside one plain libtiff decode
// of the same file: every strip read with TIFFReadEncodedStrip into a new buffer. That decode
// is the floor: the decoder should stay within 10 % of it.
// The files are made once, at the first benchmark's start, in a private temporary folder: a
// real photo of the shared data tiled up to the size, in strips of 16 rows (libtiff's choice
// for JPEG and WebP).
// The same picture as a JPEG file in each coding libjpeg here writes, read by the decoder
// beside libjpeg decoding it as it comes: the checks of the data and the coefficients' growth
// must cost next to nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/image_decoder.h"
#include "testing/consistent_lies.h"
#include "testing/support.h"
#include "testing/tiff_loader.h"

namespace {

constexpr int kW = 6000, kH = 4000;

struct Compression {
  const char* name;
  std::uint16_t code;
  bool sixteen;  // 16-bit samples written too
};

// Every compression named; those this libtiff lacks are left out.
const Compression kCompressions[] = {
    {"None", COMPRESSION_NONE, true},          {"PackBits", COMPRESSION_PACKBITS, true},
    {"LZW", COMPRESSION_LZW, true},            {"Deflate", COMPRESSION_ADOBE_DEFLATE, true},
    {"JPEG", COMPRESSION_JPEG, false},         {"LZMA", COMPRESSION_LZMA, true},
    {"ZSTD", COMPRESSION_ZSTD, true},          {"WebP", COMPRESSION_WEBP, false},
    {"PixarLog", COMPRESSION_PIXARLOG, true},  {"LERC", COMPRESSION_LERC, true},
};

// The photo tiled to kW x kH, as 8-bit samples and as 16-bit ones (8-bit values times 257 plus
// a little detail, so that the low bytes are not all alike).
struct Source {
  std::vector<std::uint8_t> eight;
  std::vector<std::uint16_t> sixteen;
};

const Source& source() {
  static const Source s = [] {
    Source out;
    vt::testing::LoadedTiff photo;
    std::string error;
    if (!vt::testing::load_tiff(vt::testing::data_path("bracket_stilllife/ev+0.tif"), &photo, &error) ||
        photo.spp != 3)
      return out;
    out.eight.resize(std::size_t{kW} * kH * 3);
    out.sixteen.resize(out.eight.size());
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t from = (std::size_t(y % photo.height) * photo.width + x % photo.width) * 3 + c;
          const std::uint16_t v = photo.bps == 8 ? static_cast<std::uint16_t>(photo.bytes[from] * 257)
                                                 : photo.words[from];
          const std::size_t to = (std::size_t(y) * kW + x) * 3 + c;
          out.sixteen[to] = v;
          out.eight[to] = static_cast<std::uint8_t>(v >> 8);
        }
    return out;
  }();
  return s;
}

// Writes the test file of one compression and depth; its path, or empty on failure.
std::string write_file(const vt::testing::TempDir& dir, const Compression& c, int bits) {
  const Source& s = source();
  if (s.eight.empty()) return {};
  const std::string path = dir.file(std::string(c.name) + "-" + std::to_string(bits) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.code);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  if (c.code == COMPRESSION_LZW || c.code == COMPRESSION_ADOBE_DEFLATE || c.code == COMPRESSION_LZMA ||
      c.code == COMPRESSION_ZSTD)
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (c.code == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
  if (c.code == COMPRESSION_WEBP) TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, 1);
  const std::size_t rowBytes = std::size_t{kW} * 3 * (bits / 8);
  const auto* data = bits == 8 ? static_cast<const std::uint8_t*>(s.eight.data())
                               : reinterpret_cast<const std::uint8_t*>(s.sixteen.data());
  bool ok = true;
  for (int y = 0; y < kH && ok; y += 16) {
    const int rows = std::min(16, kH - y);
    ok = TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(y / 16), const_cast<std::uint8_t*>(data + rowBytes * y),
                               static_cast<tmsize_t>(rowBytes * rows)) >= 0;
  }
  TIFFClose(t);
  return ok ? path : std::string();
}

// One file a compression and depth, made on first use.
const std::string& test_file(const Compression& c, int bits) {
  static const vt::testing::TempDir dir;
  static std::vector<std::pair<std::string, std::string>> made;
  const std::string key = std::string(c.name) + std::to_string(bits);
  for (const auto& [k, path] : made)
    if (k == key) return path;
  made.emplace_back(key, write_file(dir, c, bits));
  return made.back().second;
}

// The floor: every strip decoded by libtiff into one buffer.
bool plain_libtiff(const std::string& path, std::vector<std::uint8_t>* buffer) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  const tmsize_t stripBytes = TIFFStripSize(t);
  const std::uint32_t strips = TIFFNumberOfStrips(t);
  buffer->resize(static_cast<std::size_t>(stripBytes) * strips);
  bool ok = true;
  for (std::uint32_t s = 0; s < strips && ok; ++s)
    ok = TIFFReadEncodedStrip(t, s, buffer->data() + static_cast<std::size_t>(stripBytes) * s, stripBytes) >= 0;
  TIFFClose(t);
  return ok;
}

// Counts the rows a row decoding delivers.
class CountingSink : public vt::platform::RowSink {
 public:
  int begin(const vt::platform::ImageHeader&) override { return vt::platform::kDecodeOk; }
  bool rows(int, int count, const std::uint8_t* data, std::int64_t) override {
    benchmark::DoNotOptimize(data);
    delivered += count;
    return true;
  }
  int delivered = 0;
};

enum class Road { Libtiff, Whole, Rows };

void run(benchmark::State& state, const Compression* c, int bits, Road road) {
  const std::string& path = test_file(*c, bits);
  if (path.empty()) {
    state.SkipWithError("the test file could not be written");
    return;
  }
  for (auto _ : state) {
    bool ok = false;
    if (road == Road::Libtiff) {
      // A fresh buffer each time, as every reader hands back a new picture: memory the
      // process has not touched yet costs its first writes, on the floor as on the decoder.
      std::vector<std::uint8_t> buffer;
      ok = plain_libtiff(path, &buffer);
      benchmark::DoNotOptimize(buffer.data());
    } else if (road == Road::Whole) {
      vt::platform::DecodedImage img;
      ok = vt::platform::decode_image_file(path, &img) == vt::platform::kDecodeOk;
      benchmark::DoNotOptimize(img.pixels.data());
    } else {
      CountingSink sink;
      ok = vt::platform::decode_image_file_rows(path, &sink, 1) == vt::platform::kDecodeOk && sink.delivered == kH;
    }
    if (!ok) {
      state.SkipWithError("decoding failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kW} * kH * 3 * (bits / 8));
}

// The photo as JPEG in one coding, made on first use.
const std::vector<std::uint8_t>& jpeg_file(const vt::testing::JpegCoding& coding) {
  static std::vector<std::pair<std::string, std::vector<std::uint8_t>>> made;
  for (const auto& [name, bytes] : made)
    if (name == coding.name) return bytes;
  made.emplace_back(coding.name, source().eight.empty() ? std::vector<std::uint8_t>()
                                                        : vt::testing::encode_jpeg(kW, kH, 3, source().eight, coding));
  return made.back().second;
}

void run_jpeg(benchmark::State& state, const vt::testing::JpegCoding* coding, bool decoder) {
  const std::vector<std::uint8_t>& jpg = jpeg_file(*coding);
  for (auto _ : state) {
    bool ok = false;
    if (decoder) {
      vt::platform::DecodedImage img;
      ok = vt::platform::decode_image_memory(jpg.data(), jpg.size(), &img) == vt::platform::kDecodeOk;
      benchmark::DoNotOptimize(img.pixels.data());
    } else {
      int w = 0, h = 0, spp = 0;
      ok = vt::testing::libjpeg_pixels(jpg, &w, &h, &spp).size() == std::size_t{kW} * kH * 3;
    }
    if (!ok) {
      state.SkipWithError("decoding failed");
      break;
    }
  }
}

// Registers the three roads of every compression and depth this libtiff has.
const bool kRegistered = [] {
  for (const Compression& c : kCompressions) {
    if (!TIFFIsCODECConfigured(c.code)) continue;
    for (const int bits : {8, 16}) {
      if (bits == 16 && !c.sixteen) continue;
      const std::string name = std::string(c.name) + "/" + std::to_string(bits) + "bit/";
      for (const auto& [road, label] : {std::pair{Road::Libtiff, "libtiff"}, std::pair{Road::Whole, "decoder"},
                                        std::pair{Road::Rows, "decoder_rows"}})
        benchmark::RegisterBenchmark(("BM_TiffRead/" + name + label).c_str(), run, &c, bits, road)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
  }
  for (const vt::testing::JpegCoding& coding : vt::testing::jpeg_codings())
    for (const bool decoder : {false, true})
      benchmark::RegisterBenchmark(
          ("BM_JpegRead/" + std::string(coding.name) + (decoder ? "/decoder" : "/libjpeg")).c_str(), run_jpeg,
          &coding, decoder)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  return true;
}();

}  // namespace
