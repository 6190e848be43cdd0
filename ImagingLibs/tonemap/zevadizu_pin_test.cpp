// Pinned Zevadizu Zuruvavuz: an analysis and a reuse run of a small scene give the same
// picture and core at 1, 3 and 8 threads as the recorded single-threaded result, whatever the
// work area and the core held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "testing/output_hash.h"
#include "tonemap/zevadizu.h"

namespace vt {
namespace {

constexpr int kW = 157, kH = 103;

TEST(ZevadizuPinned, AnalysisAndReuseAreTheRecordedBytesAtEveryThreadCount) {
  const std::vector<std::uint8_t> src = testing::make_hdr_scene(kW, kH, 3);
  for (bool leftovers : {false, true})
  for (int threads : testing::kPinThreads) {
    DimParam d;
    init_dim_param(&d);
    d[kDimWidth] = kW;
    d[kDimHeight] = kH;
    d[kDimBitsIn] = 32;
    d[kDimStrideOut] = 3 * kW;
    OptimParam o;
    init_optim_param(&o);
    o.nThreads = threads;
    std::uint64_t work = 0;
    ASSERT_EQ(mem4zevadizu(threads, &work, d), 1);
    std::vector<std::uint8_t> out(std::size_t{4} * kW * kH + work, 0);
    std::vector<float> core(pyram_len2(kW, kH), 0.0f);
    if (leftovers) {
      // Scratch and pyramid left over from other work: nothing that is read may depend on it.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 131));
      std::fill(core.begin(), core.end(), std::numeric_limits<float>::quiet_NaN());
    }
    MethodSettings s;
    tmparam_default(kMethodZevadizu, kKindRgbe, &s);
    ASSERT_EQ(vt_tm_zevadizu(nullptr, &s, 0, core.data(), src.data(), work, d, o, out.data()), kH);
    const std::uint64_t analysis = testing::output_hash(out.data(), std::size_t{3} * kW * kH);
    const std::uint64_t kept = testing::output_hash(core.data(), sizeof(float) * kW * kH);
    s[8] = 2.0f;   // Midtone
    s[13] = 3.0f;  // Saturation
    ASSERT_EQ(vt_tm_zevadizu(nullptr, &s, 1, core.data(), src.data(), work, d, o, out.data()), kH);
    const std::uint64_t reuse = testing::output_hash(out.data(), std::size_t{3} * kW * kH);
    EXPECT_EQ(analysis, 0x58c104c7907559faull) << threads << " threads, leftovers " << leftovers << ", analysis: 0x" << std::hex << analysis;
    EXPECT_EQ(kept, 0x204953076c7fb89eull) << threads << " threads, core: 0x" << std::hex << kept;
    EXPECT_EQ(reuse, 0xdfbeb5a9dce383f0ull) << threads << " threads, reuse: 0x" << std::hex << reuse;
  }
}

}  // namespace
}  // namespace vt
