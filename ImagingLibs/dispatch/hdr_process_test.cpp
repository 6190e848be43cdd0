/*
 * Runs the dispatcher on small synthetic pictures and checks return codes, statistics, buffers and
 * pixels against rules or reference runs instead of recorded hashes. Most tests render a
 * three-photo Stack, start from tmparam_default settings and size the buffers themselves, because
 * hdr_process takes bare pointers and cannot check lengths. References come from calling the
 * operator directly, from a second run without the shortcut under test, or from photos prepared by
 * hand. Since operators receive settings, work and source as writable pointers, the tests give a
 * run fresh copies wherever a change left by an earlier one could blur the comparison.
 */
#include "dispatch/hdr_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/method_settings.h"
#include "fusion/ghost_fill.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "testing/synthetic_bracket.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"

namespace vt {
namespace {

TEST(HdrProcess, MethodHasSettings) {
  // The zero, negative and 99 entries pin that the function does no range check: whatever is not
  // 12, 13 or 14 answers 1, even a number that names no method.
  const int cases[][2] = {{12, 0}, {13, 0}, {14, 0}, {11, 1}, {15, 1}, {0, 1}, {-5, 1}, {99, 1}, {1, 1}, {3, 1}};
  for (const auto& c : cases) EXPECT_EQ(method_has_settings(c[0]), c[1]) << c[0];
}

TEST(HdrProcess, NumbersThatNameNoMethod) {
  // The 0xAB fill shows up any write to the destination. It must still be a real buffer, as the
  // dispatcher rejects a null one and reads its first byte before choosing a method.
  std::vector<std::uint8_t> src(8 * 8 * 3, 100), dst(8 * 8 * 3, 0xAB);
  float settings[20] = {};
  // Numbers below 10 take the tone mappers' path: the result starts at 256 and ten zeroed
  // statistics are copied out even though no operator ran, so the 7s must turn into zeros.
  for (int method : {0, 4, 9, -1}) {
    float stats[10];
    for (auto& s : stats) s = 7.0f;
    EXPECT_EQ(hdr_process(2, 1, 8, 8, 3, 24, 8, 8, method, settings, stats, nullptr, nullptr, nullptr, src.data(),
                          dst.data()),
              256)
        << method;
    for (float s : stats) EXPECT_EQ(s, 0.0f);
    for (auto b : dst) ASSERT_EQ(b, 0xAB);
  }
  // Above 15 the statistics are not touched, so the 7s must survive, and the result stays at its
  // initial 0.
  for (int method : {16, 100}) {
    float stats[10];
    for (auto& s : stats) s = 7.0f;
    EXPECT_EQ(hdr_process(2, 1, 8, 8, 3, 24, 8, 8, method, settings, stats, nullptr, nullptr, nullptr, src.data(),
                          dst.data()),
              0);
    for (float s : stats) EXPECT_EQ(s, 7.0f);
    for (auto b : dst) ASSERT_EQ(b, 0xAB);
  }
}

// The previews' stacks: low-resolution 8-bit copies of the photos (16-bit for method 2).
struct Stack {
  int w = 48, h = 32;
  testing::SyntheticBracket bracket;
  explicit Stack(int bits = 8) {
    bracket = testing::render_bracket(testing::make_gradient_scene(w, h), 3, bits, {0.25f, 1.0f, 4.0f});
  }
  // Returns a byte view of either sample size, so offsets into it count bytes: one 48 × 32 photo
  // is 4608 bytes at 8 bits but 9216 at 16. The pointer belongs to the bracket and lasts only as
  // long as the Stack.
  std::uint8_t* data() {
    return bracket.bps == 8 ? bracket.bytes.data() : reinterpret_cast<std::uint8_t*>(bracket.words.data());
  }
};

TEST(HdrProcess, VadaFromSixteenBitAndRgbeSources) {
  Stack st(16);
  float settings[20];
  tmparam_default(kMethodVada, kKind16, reinterpret_cast<MethodSettings*>(settings));
  float stats[10] = {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.w) * st.h * 3, 0);
  // The middle photo of the stack, as a 16-bit source.
  std::uint8_t* photo = st.data() + static_cast<std::size_t>(st.w) * st.h * 3 * 2;
  // Work may be null because this method converts the 16-bit source into a buffer of the
  // dispatcher's own. The expected result is 32 − 3 × 8 = 8, the rows that three bands of a
  // quarter of the height leave over.
  EXPECT_EQ(hdr_process(4, 3, st.w, st.h, 3, st.w * 3, 16, 8, 2, settings, stats, nullptr, nullptr, nullptr, photo,
                        out.data()),
            st.h - 3 * (st.h / 4));
  EXPECT_NE(stats[1], 0.0f);  // logMinMaxMoy filled the statistics
  int lo = 255, hi = 0;
  for (auto v : out) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  // The bounds are loose on purpose: they ask for a picture that reaches both dark and bright
  // values, not for exact bytes.
  EXPECT_LT(lo, 40);
  EXPECT_GT(hi, 200);
}

// Method 1 through the dispatcher equals a direct call of the operator with the same
// records, for 8-bit output and for 16-bit output (whose rows are twice as long).
TEST(HdrProcess, RuridezEqualsDirectCall) {
  Stack st(8);
  const int w = st.w, h = st.h;
  std::uint8_t* photo = st.data() + static_cast<std::size_t>(w) * h * 3;
  for (int bitsOut : {8, 16}) {
    float settings[20];
    tmparam_default(kMethodRuridez, kKind8, reinterpret_cast<MethodSettings*>(settings));
    float stats[10] = {};
    std::vector<std::uint8_t> work(static_cast<std::size_t>(w) * h * 3 * 4, 0);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3 * 2, 0xEE);
    const int r = hdr_process(2, 1, w, h, 3, w * 3, 8, bitsOut, 1, settings, stats, work.data(), nullptr, nullptr,
                              photo, out.data());
    // The dispatcher copies the picture out only for a result of 0 or more; after a negative one
    // the buffer would still hold 0xEE and the comparison below would mean nothing.
    ASSERT_GE(r, 0) << bitsOut;

    // The direct call: kind 2, a 256-entry table with entry 0 = 0 and entry 255 = 255.
    std::vector<float> table(256, 0.0f);
    // Keeps the dispatcher's order of roundings: the ratio is a float, the power and product are
    // doubles, and the result is narrowed last. Another order could change last bits and break the
    // byte comparison.
    for (int i = 1; i < 256; ++i)
      table[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(static_cast<double>(i / 255.0f), 2.2) * 255);
    EXPECT_EQ(table[255], 255.0f);
    float scale[256];
    exp_lut(scale, -8);
    DimParam dim;
    init_dim_param(&dim);
    dim[kDimWidth] = w;
    dim[kDimHeight] = h;
    dim[kDimBitsIn] = 8;
    dim[kDimBitsOut] = bitsOut;
    dim[kDimStrideIn] = w * 3;
    dim[kDimStrideOut] = w * 3;
    OptimParam optim;
    init_optim_param(&optim);
    // Must equal the thread count passed to hdr_process above, since sums formed in per-thread
    // bands can differ in their last bits.
    optim.nThreads = 2;
    MethodSettings direct;
    tmparam_default(kMethodRuridez, kKind8, &direct);
    std::uint64_t size = 0;
    // Called with a null buffer, this only yields the size to allocate, which depends on the
    // settings and dimensions, so both must be filled in first.
    mem4ruridez(kKind8, &direct, nullptr, &size, dim);
    std::vector<std::uint8_t> buffer(size, 0);
    std::vector<std::uint8_t> copy(photo, photo + static_cast<std::size_t>(w) * h * 3);
    float directStats[10] = {};
    ASSERT_EQ(vt_tm_ruridez(kKind8, &direct, directStats, scale, table.data(), nullptr, dim, optim, copy.data(),
                            buffer.data()),
              r);
    // The output stride counts samples, not bytes: 144 per row here, hence 4608 bytes for the
    // 8-bit picture and 9216 for the 16-bit one. In the 8-bit round the rest of the output is not
    // compared.
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 3 * (bitsOut / 8);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(bytes)),
              std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stats[i], directStats[i]) << i;
  }
}

TEST(HdrProcess, ZevadizuReusesItsCoreOnRequest) {
  // An RgbeImage source from the middle photo of the bracket.
  Stack st(16);
  const int w = st.w, h = st.h;
  std::vector<std::uint8_t> rgbe(rgbe_size(w, h));
  std::vector<float> lin(65536);
  for (int i = 0; i < 65536; ++i) lin[static_cast<std::size_t>(i)] = std::pow(i / 65535.0f, 2.2f) * 65535.0f;
  // The offset is in 16-bit words, so one photo is w × h × 3 without the factor 2 that a byte
  // pointer needs.
  convert_to_rgbe(16, w, h, 3, w * 3, 0, lin.data(), st.bracket.words.data() + static_cast<std::size_t>(w) * h * 3,
                  rgbe.data());
  float settings[20];
  tmparam_default(kMethodZevadizu, kKindRgbe, reinterpret_cast<MethodSettings*>(settings));
  // The first run leaves its core here and the second reads it back, so the buffer has to outlive
  // both calls and stay untouched between them.
  std::vector<float> core(pyram_len2(w, h));
  std::vector<std::uint8_t> full(4 * static_cast<std::size_t>(w) * h, 0), again(full.size(), 0);
  float stats[10];
  for (auto& s : stats) s = 5.0f;
  ASSERT_GT(hdr_process(3, 1, w, h, 3, w * 3, 32, 8, 3, settings, stats, reinterpret_cast<std::uint8_t*>(core.data()),
                        nullptr, nullptr, rgbe.data(), full.data()),
            0);
  for (float s : stats) EXPECT_EQ(s, 0.0f);
  // Only a mapping setting changes: the kept core (first byte 1) renders what a full run does.
  settings[3] = 1.2f;
  float fresh[20];
  // Taken before the second run, so the reference run starts from the same 20 values even if the
  // operator alters the ones it is given.
  std::copy(settings, settings + 20, fresh);
  // The request shares its byte with the first output sample, so it has to be set before each call
  // that wants reuse. Only the exact value 1 counts; the zero-filled reference buffer below
  // therefore asks for a full run.
  again[0] = 1;
  ASSERT_GT(hdr_process(3, 1, w, h, 3, w * 3, 32, 8, 3, settings, stats, reinterpret_cast<std::uint8_t*>(core.data()),
                        nullptr, nullptr, rgbe.data(), again.data()),
            0);
  std::vector<float> core2(core.size());
  std::vector<std::uint8_t> reference(full.size(), 0);
  ASSERT_GT(hdr_process(3, 1, w, h, 3, w * 3, 32, 8, 3, fresh, stats, reinterpret_cast<std::uint8_t*>(core2.data()),
                        nullptr, nullptr, rgbe.data(), reference.data()),
            0);
  EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.begin() + w * h * 3),
            std::vector<std::uint8_t>(reference.begin(), reference.begin() + w * h * 3));
}

TEST(HdrProcess, RealEstateSwitchIsRestored) {
  Stack st;
  float settings[20];
  tmparam_default(kMethodFusionRealEstate, kKind8, reinterpret_cast<MethodSettings*>(settings));
  // Starts the switch at 0 because the dispatcher sets this entry to 1 for method 15; a default of
  // 1 would hide a missing restore.
  settings[9] = 0.0f;
  float before[20];
  std::copy(settings, settings + 20, before);
  const std::int64_t pyr = static_cast<std::int64_t>(pyram_len2(st.w, st.h));
  // The fusion needs room for three channels of the whole pyramid in 16-bit values, even though
  // the picture asked for is 8-bit.
  std::vector<std::uint16_t> dst(static_cast<std::size_t>(pyr * 3), 0);
  std::vector<std::uint16_t> work(static_cast<std::size_t>(st.w) * st.h * 3, 0);
  std::vector<int> base(3, -1);
  float stats[10] = {};
  // Whatever the fusion returns, the caller's settings come back as they were.
  const int result =
      hdr_process(2, 3, st.w, st.h, 3, st.w * 3, 8, 8, 15, settings, stats, reinterpret_cast<std::uint8_t*>(work.data()),
                  base.data(), nullptr, st.data(), reinterpret_cast<std::uint8_t*>(dst.data()));
  EXPECT_GT(result, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(settings[i], before[i]) << i;
}

TEST(HdrProcess, FusionMethodsRenderEightBitPreviews) {
  Stack st;
  for (int method : {10, 11, 12, 13, 14}) {
    float settings[20];
    tmparam_default(method, kKind8, reinterpret_cast<MethodSettings*>(settings));
    // These two settings are the indices of the photos to blend, here the first and the last of
    // the three.
    if (method == 13) {
      settings[0] = 0.0f;
      settings[1] = 2.0f;
    }
    const std::int64_t pyr = static_cast<std::int64_t>(pyram_len2(st.w, st.h));
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(pyr * 3 * 2), 0);
    std::vector<std::uint16_t> work(static_cast<std::size_t>(st.w) * st.h * 3, 0);
    std::vector<int> base(3, -1);
    float stats[10] = {};
    const int r = hdr_process(2, 3, st.w, st.h, 3, st.w * 3, 8, 8, method, settings, stats,
                              method == 12 ? reinterpret_cast<std::uint8_t*>(work.data()) : nullptr, base.data(),
                              nullptr, st.data(), dst.data());
    EXPECT_GT(r, 0) << method;
    long sum = 0;
    for (int i = 0; i < st.w * st.h * 3; ++i) sum += dst[static_cast<std::size_t>(i)];
    // The division is on integers, so the mean over the 4608 samples must be at least 21.
    EXPECT_GT(sum / (st.w * st.h * 3), 20) << method;  // a picture, not a black frame
  }
}

// With ghost masks in force, the fusions that take no mask blend the photos with the marked
// region filled from the chosen photo (exactly as fill_ghost_regions makes them), and the
// caller's photos stay as they were.
TEST(HdrProcess, MasklessFusionsBlendThePhotosWithTheGhostRegionsFilled) {
  Stack st;
  // One plane, chosen photo 1, over a block in the middle of the picture.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(3) * st.w * st.h / 8 + 1, 0);
  for (int y = st.h / 4; y < st.h / 2; ++y)
    for (int x = st.w / 4; x < st.w / 2; ++x) {
      // Mask bits run row after row without padding, highest bit first. For x = 12, y = 8 the
      // index is 8 × 48 + 12 = 396, which is byte 49 and bit 0x08.
      const std::size_t b = static_cast<std::size_t>(y) * st.w + x;
      mask[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
    }
  // Entry 0 both names the chosen photo and switches the filling on: the dispatcher fills only
  // when it is 0 or more.
  std::vector<int> base = {1, -1, -1};
  std::vector<int> none(3, -1);
  const std::vector<std::uint8_t> photos(st.data(), st.data() + std::size_t{3} * st.w * st.h * 3);
  std::vector<std::uint8_t> filled = photos;
  ASSERT_GT(fill_ghost_regions(3, st.w, st.h, 3, 8, base.data(), mask.data(), filled.data()), 0);
  for (int method : {11, 12, 13, 14}) {
    SCOPED_TRACE(method);
    // Settings, destination and work are created anew in each call, so two renders can differ only
    // through the indices, mask and source passed in.
    auto render = [&](const int* b, const std::uint8_t* m, std::uint8_t* source) {
      float settings[20];
      tmparam_default(method, kKind8, reinterpret_cast<MethodSettings*>(settings));
      if (method == 13) settings[1] = 2.0f;  // the darkest and the brightest photo
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(st.w) * st.h * 3, 0);
      std::vector<std::uint16_t> work(static_cast<std::size_t>(st.w) * st.h * 3, 0);
      float stats[10] = {};
      EXPECT_GT(hdr_process(2, 3, st.w, st.h, 3, st.w * 3, 8, 8, method, settings, stats,
                            reinterpret_cast<std::uint8_t*>(work.data()), b, m, source, dst.data()),
                0);
      return dst;
    };
    std::vector<std::uint8_t> copy = filled;
    const std::vector<std::uint8_t> expected = render(none.data(), nullptr, copy.data());
    const std::vector<std::uint8_t> withMask = render(base.data(), mask.data(), st.data());
    EXPECT_EQ(withMask, expected);
    // Holds because the dispatcher fills the regions in its own copy and points the fusion at that
    // copy.
    EXPECT_EQ(std::vector<std::uint8_t>(st.data(), st.data() + photos.size()), photos);
    // Masks off (entry 0 negative): the photos as they are.
    EXPECT_EQ(render(none.data(), mask.data(), st.data()), render(none.data(), nullptr, st.data()));
  }
}

}  // namespace
}  // namespace vt
