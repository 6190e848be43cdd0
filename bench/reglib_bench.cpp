// Alignment of three 6000 × 4000 8-bit exposures: by whole-pixel shifts, and by feature
// matching with the perspective model; and the guard that judges a photo's found placement at
// full resolution, alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/threads.h"
#include "reglib/align_guard.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "testing/texture_image.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint8_t>& three_exposures() {
  static const std::vector<std::uint8_t> stack = [] {
    std::vector<std::uint8_t> s;
    const double gains[3] = {0.4, 1.0, 1.7};
    const double dx[3] = {14, 10, 7}, dy[3] = {5, 10, 12};
    for (int i = 0; i < 3; ++i) {
      const auto img = vt::testing::texture_image(kW, kH, 3, 8, dx[i], dy[i], 21, gains[i]);
      s.insert(s.end(), img.begin(), img.end());
    }
    return s;
  }();
  return stack;
}

// Times align(stack, crop) on a fresh copy of the source stack per iteration.
template <class Align>
void time_alignment(benchmark::State& state, const std::vector<std::uint8_t>& source, Align align) {
  std::vector<std::uint8_t> stack(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(stack.data(), source.data(), source.size());
    int crop[2] = {0, 0};
    state.ResumeTiming();
    if (!align(stack.data(), crop)) state.SkipWithError("unexpected alignment result");
  }
}

// Dark, middle and bright exposures shifted against each other (x range 7, y range 7).
void BM_TrAlign3x6000x4000(benchmark::State& state) {
  time_alignment(state, three_exposures(), [](std::uint8_t* stack, int* crop) {
    return vt::tr_align(3, kW, kH, 3, 8, crop, 0.1f, stack) == 14;
  });
}
BENCHMARK(BM_TrAlign3x6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Feature alignment of three 6000 × 4000 exposures, the second rotated by 0.3° and the third
// shifted, perspective model, 8 warp threads.
const std::vector<std::uint8_t>& three_rotated() {
  static const std::vector<std::uint8_t> stack = [] {
    std::vector<std::uint8_t> s(static_cast<std::size_t>(kW) * kH * 3 * 3);
    const double gains[3] = {0.5, 1.0, 1.5};
    const double angle[3] = {0.0, 0.3 * M_PI / 180, -0.2 * M_PI / 180};
    const double dx[3] = {0, 12, -7}, dy[3] = {0, -5, 9};
    for (int i = 0; i < 3; ++i) {
      const double c = std::cos(angle[i]), sn = std::sin(angle[i]);
      std::uint8_t* out = s.data() + static_cast<std::size_t>(i) * kW * kH * 3;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const double u = c * x - sn * y + dx[i], v = sn * x + c * y + dy[i];
          double g = vt::testing::texture_at(u, v, 21) * gains[i];
          g = g > 255 ? 255 : g;
          std::uint8_t* p = out + (static_cast<std::size_t>(y) * kW + x) * 3;
          p[0] = p[1] = p[2] = static_cast<std::uint8_t>(g + 0.5);
        }
    }
    return s;
  }();
  return stack;
}

void BM_RtAlign3x6000x4000(benchmark::State& state) {
  time_alignment(state, three_rotated(), [](std::uint8_t* stack, int* crop) {
    return vt::rt_align(8, kW / 10, kH / 10, 1, 3, kW, kH, 3, 8, crop, stack, nullptr) >= 0;
  });
}
BENCHMARK(BM_RtAlign3x6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The guard's decision on one photo of the shifted exposures, as each alignment makes it for
// every photo but the reference: its placement by a whole-pixel shift (the shift search's
// candidate) and by a slight turn (bilinear sampling, a feature fit's), each judged against
// where it was shot over the reference frame, on every processor. The alignments above make
// two such decisions each; their cost against the whole alignment is the guard's share.
void BM_AlignGuard6000x4000(benchmark::State& state) {
  const std::vector<std::uint8_t>& stack = three_exposures();
  const std::int64_t image = std::int64_t{kW} * kH * 3;
  vt::StackGuard guard(stack.data(), image, 8, kW, kH, 3, vt::hardware_threads(), 1);
  const vt::Placement shift = vt::Placement::shift(-4, 5);  // photo 0 onto photo 1
  const float turn[8] = {0.99998f, -0.005f, 8.2f, 0.005f, 0.99998f, -35.6f, 0, 0};
  const vt::Placement candidates[2] = {state.range(0) ? vt::Placement::of_terms(turn) : shift, shift};
  for (auto _ : state) {
    int chosen = -1;
    if (guard.place(0, candidates, 1, 1, vt::Placement{}, &chosen) != 1 || (state.range(0) == 0 && chosen != 0))
      state.SkipWithError("unexpected guard result");
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(BM_AlignGuard6000x4000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
