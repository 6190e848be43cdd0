// Pinned fusions: Fusion/Natural, Fusion/Real-Estate and Fusion/Intensive of a small 16-bit
// stack give the same bytes at 1, 3 and 8 threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "fusion/fusion_driver.h"
#include "fusion/intensive.h"
#include "testing/exposure_stack.h"
#include "testing/interior_bracket.h"
#include "testing/output_hash.h"

namespace vt {
namespace {

constexpr int kW = 141, kH = 97, kSpp = 3, kN = 3;

// One vt_fusion5 run into 16 bits with the given settings; the hash of the picture.
std::uint64_t fusion5_hash(std::vector<std::uint16_t> stack, MethodSettings st, int threads) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(pyram_len2(kW, kH)) * kSpp, 0);
  std::vector<std::uint8_t> save(std::size_t{2} * kW * kH * kSpp);
  std::vector<int> base(kN, -1);
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = kW;
  dim[kDimHeight] = kH;
  dim[kDimSpp] = kSpp;
  dim[kDimBitsIn] = 16;
  dim[kDimBitsOut] = 16;
  dim[kDimStrideOut] = kW * kSpp;
  OptimParam op{};
  op.nThreads = threads;
  EXPECT_GT(vt_fusion5(nullptr, &st, kN, 16, 16, 0, 0.0f, op, dim, 0, save.data(), stack.data(), base.data(),
                       nullptr, 0, out.data()),
            0);
  return testing::output_hash(out.data(), std::size_t{2} * kW * kH * kSpp);
}

TEST(FusionPinned, NaturalAndRealEstateAreTheRecordedBytesAtEveryThreadCount) {
  const auto ramp = testing::exposure_stack16(kN, kW, kH, kSpp);
  const auto interior = testing::interior_bracket16(kN, kW, kH);
  MethodSettings natural{};
  natural[8] = 2.0f;
  MethodSettings realEstate{};
  realEstate[8] = 2.0f;
  realEstate[9] = 1.0f;
  realEstate[1] = -5.0f;
  realEstate[14] = 3000.0f;
  for (int threads : testing::kPinThreads) {
    EXPECT_EQ(fusion5_hash(ramp, natural, threads), 0xd9b9247dd2e9c7c7ull) << threads << " threads, Natural: 0x" << std::hex
                                                             << fusion5_hash(ramp, natural, threads);
    EXPECT_EQ(fusion5_hash(interior, realEstate, threads), 0xd578801fb3b469ffull)
        << threads << " threads, Real-Estate: 0x" << std::hex << fusion5_hash(interior, realEstate, threads);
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
