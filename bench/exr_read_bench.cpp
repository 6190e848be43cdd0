// Reading a 24-megapixel OpenEXR photograph (6000 × 4000 half-float R, G, B, ZIP and PIZ): our
// decoder, the OpenEXR library's own single read of the same bytes into the same float layout
// (the cost of decoding each chunk once, on as many threads), and the helper's whole "load"
// from file to block.
#include <benchmark/benchmark.h>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "platform/exr_decoder.h"
#include "testing/support.h"
#include "tools/vt_exr2/exr2.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// The shipped still life, enlarged to 24 megapixels with bilinear weights: a real picture's
// gradients and edges, as a camera's merge gives them.
std::vector<Imath::half> photo() {
  vt::platform::DecodedImage src;
  bool alpha = false;
  const std::string bytes = vt::testing::read_file(vt::testing::data_path("hdr/StillLife.exr"));
  if (vt::platform::decode_openexr_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &src,
                                          &alpha) != vt::platform::kDecodeOk)
    throw std::runtime_error("StillLife.exr unreadable");
  const auto* s = reinterpret_cast<const float*>(src.pixels.data());
  const int sw = src.width, sh = src.height, spp = src.spp;
  std::vector<Imath::half> out(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    const float fy = std::max(0.0f, (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / kH - 0.5f);
    const int y0 = std::min(sh - 1, static_cast<int>(fy)), y1 = std::min(sh - 1, y0 + 1);
    const float ty = fy - static_cast<float>(y0);
    for (int x = 0; x < kW; ++x) {
      const float fx = std::max(0.0f, (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / kW - 0.5f);
      const int x0 = std::min(sw - 1, static_cast<int>(fx)), x1 = std::min(sw - 1, x0 + 1);
      const float tx = fx - static_cast<float>(x0);
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return s[(static_cast<std::size_t>(yy) * sw + xx) * spp + c]; };
        const float top = at(x0, y0) * (1 - tx) + at(x1, y0) * tx;
        const float bottom = at(x0, y1) * (1 - tx) + at(x1, y1) * tx;
        out[(static_cast<std::size_t>(y) * kW + x) * 3 + c] = Imath::half(top * (1 - ty) + bottom * ty);
      }
    }
  }
  return out;
}

// The photograph written once with each compression, kept in a private folder for the run.
struct Files {
  vt::testing::TempDir dir;
  std::string zip, piz;
  Files() {
    const std::vector<Imath::half> px = photo();
    for (const Imf::Compression compression : {Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION}) {
      const std::string path = dir.file(compression == Imf::ZIP_COMPRESSION ? "zip.exr" : "piz.exr");
      Imf::Header header(kW, kH);
      header.compression() = compression;
      Imf::FrameBuffer frame;
      for (int c = 0; c < 3; ++c) {
        const char* name = c == 0 ? "R" : c == 1 ? "G" : "B";
        header.channels().insert(name, Imf::Channel(Imf::HALF));
        frame.insert(name, Imf::Slice(Imf::HALF, const_cast<char*>(reinterpret_cast<const char*>(px.data() + c)), 6,
                                      6 * static_cast<std::size_t>(kW)));
      }
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(frame);
      out.writePixels(kH);
      (compression == Imf::ZIP_COMPRESSION ? zip : piz) = path;
    }
  }
};

const Files& files() {
  static const Files f;
  return f;
}

const std::string& path_of(benchmark::State& state) { return state.range(0) == 0 ? files().zip : files().piz; }

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "zip" : "piz"); }

void BM_ExrDecode(benchmark::State& state) {
  const std::string bytes = vt::testing::read_file(path_of(state));
  for (auto _ : state) {
    vt::platform::DecodedImage img;
    bool alpha = false;
    std::string error;
    if (vt::platform::decode_openexr_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &img,
                                            &alpha, &error) != vt::platform::kDecodeOk)
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(img.pixels.data());
  }
  label(state);
}
BENCHMARK(BM_ExrDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(const std::string& bytes) : Imf::IStream("bench"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (pos_ + static_cast<std::uint64_t>(n) > bytes_.size()) throw std::runtime_error("short");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < bytes_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  const std::string& bytes_;
  std::uint64_t pos_ = 0;
};

// One decode of the same bytes by the library, on the same number of threads, into a result
// allocated as ours is: what reading costs when nothing is decoded twice.
void BM_ExrLibraryOnce(benchmark::State& state) {
  const std::string bytes = vt::testing::read_file(path_of(state));
  const int threads = vt::hardware_threads();
  Imf::setGlobalThreadCount(threads);
  for (auto _ : state) {
    MemoryStream stream(bytes);
    Imf::InputFile in(stream, threads);
    const Imath::Box2i dw = in.header().dataWindow();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 12, 0);
    Imf::FrameBuffer frame;
    for (int c = 0; c < 3; ++c)
      frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B",
                   Imf::Slice::Make(Imf::FLOAT, out.data() + 4 * c, dw, 12, 12 * static_cast<std::size_t>(kW)));
    in.setFrameBuffer(frame);
    in.readPixels(dw.min.y, dw.max.y);
    benchmark::DoNotOptimize(out.data());
  }
  Imf::setGlobalThreadCount(0);
  label(state);
}
BENCHMARK(BM_ExrLibraryOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The helper's whole load, file to block, as the application runs it (compare by hand with
// another program's full read of the same file).
void BM_Exr2Load(benchmark::State& state) {
  vt::testing::TempDir dir;
  const std::string out = dir.file("block");
  for (auto _ : state) {
    std::string error;
    if (!vt::exr2::load_to_rgbe(path_of(state), out, &error)) state.SkipWithError(error.c_str());
  }
  label(state);
}
BENCHMARK(BM_Exr2Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
