// The tone-mapping workspace's full-size run on a 6000 × 4000 document, from the document's
// data to the 16-bit result bitmap (Workspace), beside the dispatcher's call of the same
// engine on the same buffers in memory (Engine): the difference is what the workspace adds
// (the run record, the XMP history, reading the source stack file, the result bitmap).
// Methods 1 to 3 on a 32-bit document; 10 and 11 on a stack of three 16-bit photos.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "app/tonemap/full_size_run.h"
#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "platform/preferences.h"
#include "testing/hdr_scene.h"
#include "testing/support.h"

namespace {

constexpr int kW = 6000, kH = 4000;

struct Setup {
  vt::testing::TempDir dir;
  std::shared_ptr<std::vector<std::uint8_t>> hdr;
  std::vector<std::uint8_t> stack;
  std::string stackPath;
  Setup() {
    // The run writes its record into the preferences: keep them in the bench's own folder.
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    vt::platform::Preferences::resetStandard();
    hdr = std::make_shared<std::vector<std::uint8_t>>(vt::testing::make_hdr_scene(kW, kH, 3));
    stack.resize(3ull * kW * kH * 3 * 2);
    auto* s = reinterpret_cast<std::uint16_t*>(stack.data());
    for (std::size_t i = 0; i < stack.size() / 2; ++i) {
      const std::size_t k = i / (static_cast<std::size_t>(kW) * kH * 3);
      s[i] = static_cast<std::uint16_t>(((i / 3 % kW) * 9 + (i / (3 * kW) % kH) * 5) * (k + 1) % 65536);
    }
    stackPath = dir.file("stack.source.temp");
    std::ofstream(stackPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(stack.data()), static_cast<std::streamsize>(stack.size()));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

struct NoHost : vt::app::tonemap::ProcessRunHost {};

vt::app::tonemap::ProcessSnapshot snapshot(int method) {
  Setup& s = setup();
  vt::app::tonemap::ProcessSnapshot snap;
  snap.method = method;
  vt::tmparam_default(method, method < 10 ? vt::kKindRgbe : vt::kKind16, &snap.settings);
  snap.width = kW;
  snap.height = kH;
  snap.spp = 3;
  snap.nbProc = 8;
  if (method < 10) {
    snap.docType = vt::kKindRgbe;
    snap.keepAlive = s.hdr;
    snap.image = s.hdr->data();
    snap.imageBytes = s.hdr->size();
  } else {
    snap.docType = vt::kKind16;
    snap.imagesCount = 3;
    snap.bpsSourcePhotos = 16;
    snap.sourceImagesDumpPath = s.stackPath;
  }
  return snap;
}

void Workspace(benchmark::State& state) {
  const auto snap = snapshot(static_cast<int>(state.range(0)));
  NoHost host;
  for (auto _ : state) {
    auto outcome = vt::app::tonemap::hdrProcessedRep(snap, host);
    if (outcome.code < 0) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(outcome.result);
  }
}

void Engine(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  Setup& s = setup();
  vt::MethodSettings settings{};
  vt::tmparam_default(method, method < 10 ? vt::kKindRgbe : vt::kKind16, &settings);
  const std::size_t pixels = static_cast<std::size_t>(kW) * kH;
  for (auto _ : state) {
    float stats[10] = {};
    std::vector<std::uint8_t> out, work;
    std::vector<std::int32_t> base(3, -1);
    switch (method) {
      case 1: work.resize(std::max<std::size_t>(4 * pixels, 4 * (3 * pixels / 2))); out.resize(pixels * 6); break;
      case 3: work.resize(vt::pyram_len2(kW, kH) * 4); out.resize(std::max(pixels * 6, pixels * 4)); break;
      case 10: out.resize(vt::pyram_len2(kW, kH) * 3 * 2); break;
      default: out.resize(pixels * 6); break;
    }
    std::vector<std::uint8_t> source(method < 10 ? *s.hdr : s.stack);
    const int r = vt::hdr_process(8, 3, kW, kH, 3, kW * 3, method < 10 ? 32 : 16, 16, method, settings.v, stats,
                                  work.empty() ? nullptr : work.data(), base.data(), nullptr, source.data(), out.data());
    if (r < 0) state.SkipWithError("engine failed");
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(Workspace)->Arg(1)->Arg(2)->Arg(3)->Arg(10)->Arg(11)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Engine)->Arg(1)->Arg(2)->Arg(3)->Arg(10)->Arg(11)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
