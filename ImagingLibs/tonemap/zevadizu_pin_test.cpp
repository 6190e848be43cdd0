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
#include "testing/tonemap_dims.h"
#include "tonemap/zevadizu.h"
#include "tonemap/zevadizu_mapping.h"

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

// The paths the small default run does not take: a wrapped panorama (windows and expansions
// that cross the side edges), one band for every level (no per-level remapping), odd and even
// sizes, and images large enough for windows of over 65536 values on the coarse levels.
TEST(ZevadizuPinned, OtherPathsAreTheRecordedBytesAtEveryThreadCount) {
  struct Case {
    int w, h;
    float wrap, lighting;
    std::uint64_t picture, kept;
  };
  const Case cases[] = {
      {130, 88, 1.0f, 20.0f, 0x11fedc71410367beull, 0x2729989c7309b0ccull},
      {97, 61, 1.0f, 20.0f, 0x8b064d216c4c3d71ull, 0x1f5730878bc29bcaull},
      {97, 61, 0.0f, 0.0f, 0x75205becfaa0e55dull, 0xe2800e53ec7ca122ull},
      {130, 88, 1.0f, 0.0f, 0x367dcd2459273063ull, 0x79184635fa53a8f9ull},
      {400, 300, 0.0f, 20.0f, 0x12720cbc203579d9ull, 0x998520b7724c691aull},
      {401, 299, 1.0f, 20.0f, 0x6d717a1a1263299bull, 0x2324fa8ef7980b37ull},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> src = testing::make_hdr_scene(c.w, c.h, 5);
    for (int threads : testing::kPinThreads) {
      const DimParam d = testing::rgb_dims(c.w, c.h);
      const OptimParam o = testing::run_threads(threads);
      std::uint64_t work = 0;
      ASSERT_EQ(mem4zevadizu(threads, &work, d), 1);
      std::vector<std::uint8_t> out(std::size_t{4} * c.w * c.h + work, 0);
      std::vector<float> core(pyram_len2(c.w, c.h), 0.0f);
      MethodSettings s;
      tmparam_default(kMethodZevadizu, kKindRgbe, &s);
      s[15] = c.wrap;
      s[2] = c.lighting;
      ASSERT_EQ(vt_tm_zevadizu(nullptr, &s, 0, core.data(), src.data(), work, d, o, out.data()), c.h);
      const std::uint64_t picture = testing::output_hash(out.data(), std::size_t{3} * c.w * c.h);
      const std::uint64_t kept = testing::output_hash(core.data(), sizeof(float) * c.w * c.h);
      EXPECT_EQ(picture, c.picture) << c.w << "x" << c.h << " wrap " << c.wrap << " lighting " << c.lighting << ", "
                                    << threads << " threads, picture: 0x" << std::hex << picture;
      EXPECT_EQ(kept, c.kept) << c.w << "x" << c.h << " wrap " << c.wrap << " lighting " << c.lighting << ", "
                              << threads << " threads, core: 0x" << std::hex << kept;
    }
  }
}

// The final pass alone at each source depth, with a colour temperature and the planar layout,
// on samples that repeat (as neighbouring pixels of a photograph do) and that do not.
TEST(ZevadizuPinned, FinalPassIsTheRecordedBytesAtEveryDepthAndThreadCount) {
  constexpr int w = 61, h = 37;
  struct Case {
    int bitsIn, bitsOut, layout;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {32, 8, 0, 0x990d11383e70c19cull},  {32, 16, 3, 0xd3bfd8430d5bcfe2ull}, {8, 8, 0, 0xdbdea49625d5a758ull},
      {16, 16, 0, 0x4976877ec978a69eull}, {16, 8, 3, 0x2df042fe8fd0cfdbull},
  };
  std::vector<float> lum(std::size_t{w} * h);
  for (std::size_t i = 0; i < lum.size(); ++i) lum[i] = static_cast<float>((i * 2654435761u) % 1000) / 800.0f;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> src;
    if (c.bitsIn == 32) {
      src = testing::make_hdr_scene(w, h, 7);
    } else {
      src.resize(std::size_t{3} * w * h * (c.bitsIn / 8));
      for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint8_t>(i % 7 == 0 ? (i * 40503u) >> 3 : (i / 9) % 5 * 50);
    }
    for (int threads : testing::kPinThreads) {
      DimParam d = testing::rgb_dims(w, h, c.bitsIn, c.bitsOut);
      d[kDimLayoutOut] = c.layout;
      if (c.layout == 3) d[kDimSpp] = 1, d[kDimStrideOut] = w;
      const OptimParam o = testing::run_threads(threads);
      MethodSettings s;
      tmparam_default(kMethodZevadizu, kKindRgbe, &s);
      s[8] = 1.0f;    // Midtone
      s[12] = 3.0f;   // colour temperature
      s[13] = 4.0f;   // Saturation
      s[18] = 2.0f;
      std::vector<std::uint8_t> out(std::size_t{3} * w * h * (c.bitsOut / 8), 0);
      ASSERT_EQ(zz_final(nullptr, &s, src.data(), lum.data(), out.data(), 0.0f, d, o), h);
      const std::uint64_t hash = testing::output_hash(out.data(), out.size());
      EXPECT_EQ(hash, c.hash) << c.bitsIn << " to " << c.bitsOut << " bits, layout " << c.layout << ", " << threads
                              << " threads: 0x" << std::hex << hash;
    }
  }
}

}  // namespace
}  // namespace vt
