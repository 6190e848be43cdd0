// Pinned previews: every method of the dispatcher that renders a preview gives the same
// bytes at 1, 3 and 8 threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "testing/output_hash.h"
#include "testing/synthetic_bracket.h"

namespace vt {
namespace {

constexpr int kW = 123, kH = 81;  // odd sizes: uneven bands and pyramid levels

struct Preview {
  int w, h;
  testing::SyntheticBracket bracket;
  std::vector<std::uint8_t> rgbe;
  Preview(int width = kW, int height = kH) : w(width), h(height) {
    const auto scene = testing::make_gradient_scene(w, h);
    bracket = testing::render_bracket(scene, 3, 8, {0.25f, 1.0f, 4.0f});
    rgbe.resize(rgbe_size(w, h));
    float mn, mx, mean;
    fbuf2rgbe(w, h, 3, &mn, &mx, &mean, scene.rgb.data(), rgbe.data());
  }
};

// The 8-bit picture of one preview with `method`'s default settings.
std::uint64_t preview_hash(const Preview& in, int method, int threads) {
  const int w = in.w, h = in.h;
  const bool hdr = method <= 3;
  float settings[20];
  tmparam_default(method, hdr ? kKindRgbe : kKind8, reinterpret_cast<MethodSettings*>(settings));
  const std::size_t pyr = static_cast<std::size_t>(pyram_len2(w, h));
  std::vector<std::uint8_t> work(std::max(pyr * 4, static_cast<std::size_t>(w) * h * 3 * 4), 0);
  std::vector<std::uint8_t> dst(std::max(pyr * 3 * 2, std::size_t{4} * w * h), 0);
  std::vector<int> base(3, -1);
  float stats[10] = {};
  std::vector<std::uint8_t> source = hdr ? in.rgbe : in.bracket.bytes;
  const int r = hdr_process(threads, 3, w, h, 3, w * 3, hdr ? 32 : 8, 8, method, settings, stats, work.data(),
                            base.data(), nullptr, source.data(), dst.data());
  EXPECT_GT(r, 0) << method;
  return testing::output_hash(dst.data(), std::size_t{3} * w * h);
}

struct PinnedCase {
  int method;
  std::uint64_t hash;
};

// Every case's picture at every pinned thread count against its recorded hash.
void expect_pinned(const Preview& in, std::initializer_list<PinnedCase> cases) {
  for (const auto& c : cases)
    for (int threads : testing::kPinThreads)
      EXPECT_EQ(preview_hash(in, c.method, threads), c.hash)
          << "method " << c.method << ", " << in.w << " x " << in.h << ", " << threads << " threads: 0x" << std::hex
          << preview_hash(in, c.method, threads);
}

TEST(HdrProcessPinned, PreviewsAreTheRecordedBytesAtEveryThreadCount) {
  static const Preview in;
  expect_pinned(in, {
                        {1, 0xaac387d8c2c8f693ull},
                        {3, 0xeb403f2b878d41d4ull},
                        {10, 0x8acb03368f35f1e5ull},
                        {11, 0xf7687f927358b3c3ull},
                        {15, 0x8e0eefae84540c77ull},
                    });
}

// A preview large enough that the levels of the fusion methods are split over several threads
// and several pyramid levels are shared out in one pass.
TEST(HdrProcessPinned, LargerFusionPreviewsAreTheRecordedBytesAtEveryThreadCount) {
  static const Preview in(641, 427);
  expect_pinned(in, {
                        {10, 0xb3d76839ad38b196ull},
                        {11, 0xcf2673a21f93d830ull},
                        {15, 0x4b3463ee7c9a301bull},
                    });
}

// The live preview's size (800 × 533): every method.
TEST(HdrProcessPinned, PreviewSizedRendersAreTheRecordedBytesAtEveryThreadCount) {
  static const Preview in(800, 533);
  expect_pinned(in, {
                        {2, 0xc8b6ddab6dd8abeaull},
                        {3, 0x15d03abbec34b368ull},
                        {10, 0xcc717c12602cfcbdull},
                        {11, 0xe2ff1914ce1e5af0ull},
                        {12, 0xdcdc90bd0fa493c0ull},
                        {13, 0x12f0723b2037811full},
                        {14, 0x78bab639ab2a9bd8ull},
                        {15, 0x8bc79848e5289ad2ull},
                    });
  // The Ruridez Uvozozor's solver sums its levels on the calling thread while a level has
  // fewer than 81 rows per thread (1 and 8 threads here) and in per-thread bands otherwise
  // (3 threads), whose sums differ in their last bits.
  const struct {
    int threads;
    std::uint64_t hash;
  } ruridez[] = {{1, 0xa303fdd572b61056ull}, {3, 0xdeb13f427dfe6695ull}, {8, 0xa303fdd572b61056ull}};
  for (const auto& c : ruridez)
    EXPECT_EQ(preview_hash(in, 1, c.threads), c.hash) << c.threads << " threads: 0x" << std::hex
                                                     << preview_hash(in, 1, c.threads);
}

}  // namespace
}  // namespace vt
