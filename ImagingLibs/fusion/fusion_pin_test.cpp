// Pinned fusions: Fusion/Natural, Fusion/Real-Estate and Fusion/Intensive of a small 16-bit
// stack give the same bytes at 1, 3 and 8 threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "fusion/fusion_driver.h"
#include "fusion/intensive.h"
#include "fusion/realestate_local.h"
#include "testing/exposure_stack.h"
#include "testing/interior_bracket.h"
#include "testing/output_hash.h"

namespace vt {
namespace {

constexpr int kW = 141, kH = 97, kSpp = 3, kN = 3;

// One vt_fusion5 run into 16 bits with the given settings; the hash of the picture. With
// extraElems, the output buffer is that much longer (offered to the run as extra scratch) and
// starts filled with `fill`.
std::uint64_t fusion5_hash(std::vector<std::uint16_t> stack, MethodSettings st, int threads,
                           std::uint64_t extraElems = 0, std::uint16_t fill = 0, int w = kW, int h = kH,
                           int wrap = 0) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(pyram_len2(w, h)) * kSpp + extraElems, fill);
  std::vector<std::uint8_t> save(std::size_t{2} * w * h * kSpp);
  std::vector<int> base(kN, -1);
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = w;
  dim[kDimHeight] = h;
  dim[kDimSpp] = kSpp;
  dim[kDimBitsIn] = 16;
  dim[kDimBitsOut] = 16;
  dim[kDimStrideOut] = w * kSpp;
  OptimParam op{};
  op.nThreads = threads;
  EXPECT_GT(vt_fusion5(nullptr, &st, kN, 16, 16, wrap, 0.0f, op, dim, 0, save.data(), stack.data(), base.data(),
                       nullptr, 2 * extraElems, out.data()),
            0);
  return testing::output_hash(out.data(), std::size_t{2} * w * h * kSpp);
}

// The Natural and the Real-Estate settings of the pinned runs.
MethodSettings pinned_settings(bool realEstate) {
  MethodSettings st{};
  st[8] = 2.0f;
  if (realEstate) {
    st[9] = 1.0f;
    st[1] = -5.0f;
    st[14] = 3000.0f;
  }
  return st;
}

TEST(FusionPinned, NaturalAndRealEstateAreTheRecordedBytesAtEveryThreadCount) {
  const auto ramp = testing::exposure_stack16(kN, kW, kH, kSpp);
  const auto interior = testing::interior_bracket16(kN, kW, kH);
  const MethodSettings natural = pinned_settings(false), realEstate = pinned_settings(true);
  for (int threads : testing::kPinThreads) {
    EXPECT_EQ(fusion5_hash(ramp, natural, threads), 0xd9b9247dd2e9c7c7ull) << threads << " threads, Natural: 0x" << std::hex
                                                             << fusion5_hash(ramp, natural, threads);
    EXPECT_EQ(fusion5_hash(interior, realEstate, threads), 0xd578801fb3b469ffull)
        << threads << " threads, Real-Estate: 0x" << std::hex << fusion5_hash(interior, realEstate, threads);
  }
}

// Sizes where the levels are split over several threads and several levels share one pass;
// 16 bits in and out, with and without the panorama wrap, odd and even sizes.
TEST(FusionPinned, LargerNaturalAndRealEstateAreTheRecordedBytesAtEveryThreadCount) {
  const struct {
    int w, h, wrap;
    bool realEstate;
    std::uint64_t hash;
  } cases[] = {
      {613, 401, 1, false, 0x26b00fc3da126896ull},
      {600, 420, 0, false, 0x57c0c2c01bb8d1cfull},
      {613, 401, 0, true, 0x487e4b96dfcade28ull},
  };
  for (const auto& c : cases) {
    const auto stack = c.realEstate ? testing::interior_bracket16(kN, c.w, c.h)
                                    : testing::exposure_stack16(kN, c.w, c.h, kSpp);
    const MethodSettings st = pinned_settings(c.realEstate);
    for (int threads : testing::kPinThreads)
      EXPECT_EQ(fusion5_hash(stack, st, threads, 0, 0, c.w, c.h, c.wrap), c.hash)
          << c.w << " x " << c.h << ", " << threads << " threads: 0x" << std::hex
          << fusion5_hash(stack, st, threads, 0, 0, c.w, c.h, c.wrap);
  }
}

// The fusion's scratch (the blend pyramid and the weights in the output's extra area, and the
// Real-Estate pass's result pyramid) is not cleared before use: whatever it held must not
// reach the picture.
TEST(FusionPinned, LeftoverScratchDoesNotReachThePicture) {
  const auto ramp = testing::exposure_stack16(kN, kW, kH, kSpp);
  const auto interior = testing::interior_bracket16(kN, kW, kH);
  const std::uint64_t P = pyram_len2(kW, kH);
  const std::uint64_t extraElems = P * kSpp + (kN - 1) * std::uint64_t{kW} * kH + P;
  struct Case {
    bool realEstate;
    std::uint64_t want;
  };
  for (const Case c : {Case{false, 0xd9b9247dd2e9c7c7ull}, Case{true, 0xd578801fb3b469ffull}}) {
    MethodSettings st{};
    st[8] = 2.0f;
    if (c.realEstate) {
      st[9] = 1.0f;
      st[1] = -5.0f;
      st[14] = 3000.0f;
    }
    for (int threads : {1, 3})
      EXPECT_EQ(fusion5_hash(c.realEstate ? interior : ramp, st, threads, extraElems, 0xA55A), c.want)
          << (c.realEstate ? "Real-Estate, " : "Natural, ") << threads << " threads";
  }
}

// The dimensions and settings of a Real-Estate local-contrast pass on two w × h RGB pictures.
DimParam local_dim(int w, int h, int bitsOut) {
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = w;
  dim[kDimHeight] = h;
  dim[kDimSpp] = 3;
  dim[kDimBitsOut] = bitsOut;
  dim[kDimStrideOut] = w * 3;
  return dim;
}
MethodSettings local_settings(float slot18) {
  InterpolationInterval = 85;
  MethodSettings st{};
  st[8] = 2.0f;
  st[9] = 1.0f;
  st[10] = 5.625f;
  st[14] = 3000.0f;
  st[18] = slot18;
  return st;
}

// The Real-Estate local-contrast pass gives the same picture whether its result pyramid and
// extra area start as zeros, as leftovers, or are its own.
TEST(FusionPinned, RealEstatePassIgnoresTheContentOfItsScratch) {
  const int w = 200, h = 133, N = w * h;
  std::vector<std::uint8_t> base(std::size_t{2} * N * 3);
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      base[i * 3 + c] = static_cast<std::uint8_t>((i % w) + 20 * c);
      base[N * 3 + i * 3 + c] = static_cast<std::uint8_t>(((i / w) * 4 / h) * 85);
    }
  const std::uint64_t P = pyram_len2(w, h);
  const DimParam dim = local_dim(w, h, 16);
  auto run = [&](std::uint8_t fill, bool own) {
    MethodSettings st = local_settings(1.0f);
    auto pics = base;
    std::vector<std::int16_t> work(P * 3);
    std::memset(work.data(), fill, work.size() * 2);
    const std::uint64_t extraBytes = 4 * P + std::uint64_t{6} * N + std::uint64_t{4} * 2 * P * 3;
    std::vector<std::uint8_t> extra(extraBytes, fill);
    std::vector<std::uint16_t> out(P * 3, 0);
    OptimParam op{};
    op.nThreads = 3;
    EXPECT_EQ(vt_fusion_local(2, nullptr, &st, pics.data(), nullptr, nullptr, dim, op, own ? nullptr : work.data(),
                              own ? 0 : extraBytes, own ? nullptr : extra.data(), out.data()),
              h);
    return testing::output_hash(out.data(), std::size_t{2} * N * 3);
  };
  const std::uint64_t clean = run(0, false);
  EXPECT_EQ(run(0xA5, false), clean);
  EXPECT_EQ(run(0x7F, false), clean);
  EXPECT_EQ(run(0, true), clean);
}

// The Real-Estate local-contrast pass with either picture choosing the sampled levels (slot
// 18), at a size where several levels are split over threads, 8 bits out: the recorded bytes
// at every thread count.
TEST(FusionPinned, RealEstatePassWithEitherChoosingPictureIsTheRecordedBytes) {
  const int w = 461, h = 311, N = w * h;
  std::vector<std::uint8_t> base(std::size_t{2} * N * 3);
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      base[i * 3 + c] = static_cast<std::uint8_t>((i % w) * 200 / w + 15 * c + (i * 7) % 13);
      base[N * 3 + i * 3 + c] = static_cast<std::uint8_t>(((i / w) * 5 / h) * 60 + (i % w) % 29);
    }
  const DimParam dim = local_dim(w, h, 8);
  const struct {
    float slot18;
    std::uint64_t hash;
  } cases[] = {{0.0f, 0x44e7f33747daddc0ull}, {1.0f, 0x4357214cfe671226ull}};
  for (const auto& c : cases)
    for (int threads : testing::kPinThreads) {
      MethodSettings st = local_settings(c.slot18);
      auto pics = base;
      std::vector<std::uint8_t> out(std::size_t{2} * pyram_len2(w, h) * 3, 0);
      OptimParam op{};
      op.nThreads = threads;
      EXPECT_EQ(vt_fusion_local(2, nullptr, &st, pics.data(), nullptr, nullptr, dim, op, nullptr, 0, nullptr, out.data()),
                h);
      const std::uint64_t got = testing::output_hash(out.data(), std::size_t{3} * N);
      EXPECT_EQ(got, c.hash) << "slot 18 " << c.slot18 << ", " << threads << " threads: 0x" << std::hex << got;
    }
}

// The Highlights adjustment in both directions and the weight maps, split over threads, give
// the one-thread pictures, statistics and weights.
TEST(FusionPinned, RealEstateAdjustmentAndWeightsAreTheSameAtEveryThreadCount) {
  const int w = 120, h = 83, N = w * h;
  std::vector<std::uint8_t> base(std::size_t{2} * N * 3);
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      base[i * 3 + c] = static_cast<std::uint8_t>((i * 7 + c * 40) % 230);
      base[N * 3 + i * 3 + c] = static_cast<std::uint8_t>(255 - (i * 3 + c * 11) % 200);
    }
  MethodSettings st{};
  st[14] = 3000.0f;
  float A[256], B[256];
  for (float highlights : {-7.0f, 6.0f}) {
    realestate_weight_tables(highlights, 0.0f, A, B);
    std::vector<std::uint8_t> firstPics;
    std::vector<std::uint16_t> firstWeights;
    RealEstateStats firstStats;
    for (int threads : testing::kPinThreads) {
      auto pics = base;
      const RealEstateStats stats = realestate_adjust(w, h, 1, highlights, pics.data(), threads);
      std::vector<std::uint16_t> weights(std::size_t{2} * N);
      realestate_weight_maps(w, h, 1, st, stats, A, B, pics.data(), nullptr, nullptr, weights.data(),
                             weights.data() + N, threads);
      if (threads == 1) {
        ASSERT_NE(pics, base) << highlights;
        firstPics = pics;
        firstWeights = weights;
        firstStats = stats;
        continue;
      }
      EXPECT_EQ(pics, firstPics) << highlights << ", " << threads << " threads";
      EXPECT_EQ(weights, firstWeights) << highlights << ", " << threads << " threads";
      EXPECT_EQ(stats.p2, firstStats.p2);
      EXPECT_EQ(stats.p98, firstStats.p98);
      EXPECT_EQ(stats.p95, firstStats.p95);
    }
  }
}

TEST(FusionPinned, IntensiveIsTheRecordedBytesAtEveryThreadCount) {
  const auto stack = testing::exposure_stack16(kN, kW, kH, kSpp);
  for (int threads : testing::kPinThreads) {
    std::vector<std::uint16_t> out(std::size_t{1} * kW * kH * kSpp, 0);
    ASSERT_EQ(vt_combi_intensive(threads, 20, kN, kW, kH, kW * kSpp, 0.0f, 0.0f, kSpp, 16, 16, stack.data(),
                                 out.data()),
              kH);
    EXPECT_EQ(testing::output_hash(out), 0x4b28617597d6b6f0ull) << threads << " threads: 0x" << std::hex << testing::output_hash(out);
  }
}

}  // namespace
}  // namespace vt
