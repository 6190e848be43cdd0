// The colour pass's per-pixel terms formed ahead (by threads that are idle during the finest
// solve) give the bytes the pass gives when it forms them itself: every kind, band split and
// way of forming, including bands never formed, lists cut short when the pass begins, a list
// cut at its limit and terms prepared for another split.
#include "tonemap/ruridez_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/tonemap_dims.h"

namespace vt {
namespace {

// A source of kind 0 (RgbeImage rows of four planes), 1 (16-bit) or 2 (8-bit): samples from a
// hash of the position, with a few repeated values (hits of the pass's memory) and black pixels.
// `distinct` makes nearly every pixel different (a miss for each).
std::vector<std::uint8_t> make_source(int kind, int w, int h, bool distinct) {
  const std::size_t px = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<std::uint8_t> bytes(kind == 1 ? px * 6 : (kind == 0 ? px * 4 : px * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t v = static_cast<std::uint32_t>(y * 7919 + x * 104729) * 2654435761u;
      v ^= v >> 13;
      if (!distinct) v %= 97;  // few values: most pixels repeat one met before
      const bool black = (x * 31 + y * 17) % 23 == 0;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (kind == 0) {
        std::uint8_t* row = bytes.data() + 4 * static_cast<std::size_t>(w) * y;
        row[x] = static_cast<std::uint8_t>(v);
        row[w + x] = static_cast<std::uint8_t>(v >> 8);
        row[2 * w + x] = static_cast<std::uint8_t>(v >> 16 | 0x40);
        row[3 * w + x] = black ? 0 : static_cast<std::uint8_t>(120 + v % 16);
      } else if (kind == 1) {
        auto* s = reinterpret_cast<std::uint16_t*>(bytes.data()) + 3 * i;
        for (int c = 0; c < 3; ++c) s[c] = black ? 0 : static_cast<std::uint16_t>((v >> (5 * c)) * (c + 3));
      } else {
        for (int c = 0; c < 3; ++c) bytes[3 * i + c] = black ? 0 : static_cast<std::uint8_t>(v >> (7 * c));
      }
    }
  return bytes;
}

struct Tables {
  float scale[256];
  std::vector<float> lin;
  explicit Tables(int kind) {
    exp_lut(scale, -8);
    const int n = kind == 1 ? 65536 : 256;
    lin.resize(n);
    for (int i = 0; i < n; ++i) lin[i] = static_cast<float>(std::pow(i / double(n - 1), 2.2) * (n - 1));
  }
};

const float kStats[10] = {0.4f, 60.0f, 0.01f, -1.0f, -3.0f, 1.5f, 1.2f, 0.0f, 0.0f, 0.0f};

// How the terms reach the pass.
enum class Ahead {
  None,
  FormedOnOneThread,
  FormedOnThreeThreads,
  ClosedBeforeAny,
  ClosedWhileForming,  // on another thread, closed after `closeAfter`: bands cut short or never begun
  PreparedForEightThreads
};

// Stage 3 of a w × h source over `threads` bands, 8-bit output.
std::vector<std::uint8_t> colour(int kind, const MethodSettings& s, int w, int h, int threads, Ahead ahead,
                                 const std::vector<std::uint8_t>& src,
                                 std::chrono::microseconds closeAfter = std::chrono::microseconds{0}) {
  // The tables of a kind, made once (the 16-bit one takes 65,536 powers).
  static const Tables kTables[3] = {Tables(0), Tables(1), Tables(2)};
  const Tables& t = kTables[kind];
  DimParam d = testing::rgb_dims(w, h, kind == 0 ? 32 : (kind == 1 ? 16 : 8), 8);
  std::vector<float> result(static_cast<std::size_t>(w) * h), plane(result.size());
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>((i * 29) % 103) / 40.0f;
  const OptimParam run = testing::run_threads(threads);
  const OptimParam prepared = ahead == Ahead::PreparedForEightThreads ? testing::run_threads(8) : run;
  RuridezColourTerms terms(kind, &s, kStats, t.scale, t.lin.data(), d, prepared, src.data());
  if (ahead == Ahead::ClosedBeforeAny) terms.close();
  if (ahead == Ahead::ClosedWhileForming) {
    std::thread a([&] { terms.formBands(); });
    std::this_thread::sleep_for(closeAfter);
    terms.close();
    a.join();
  } else if (ahead == Ahead::FormedOnThreeThreads) {
    std::thread a([&] { terms.formBands(); }), b([&] { terms.formBands(); });
    terms.formBands();
    a.join();
    b.join();
  } else if (ahead != Ahead::None) {
    terms.formBands();
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3, 0xAB);
  std::vector<std::uint8_t> in = src;
  const int rc = calc_tm3_from(kind, &s, kStats, t.scale, t.lin.data(), nullptr, d, run, in.data(), result.data(),
                               plane.data(), out.data(), ahead == Ahead::None ? nullptr : terms.terms());
  EXPECT_GT(rc, 0);
  return out;
}

TEST(RuridezColourTerms, FormedAheadGiveTheBytesOfThePassAlone) {
  const struct {
    int w, h;
    bool distinct;
  } sizes[] = {
      {9, 1, false},    // one row
      {37, 5, false},   // fewer rows than bands: all but the last band empty
      {40, 24, false},  // mostly remembered pixels
      {41, 29, true},   // a miss for nearly every pixel
  };
  const Ahead ways[] = {Ahead::FormedOnOneThread, Ahead::FormedOnThreeThreads, Ahead::ClosedBeforeAny,
                        Ahead::PreparedForEightThreads};
  for (int kind : {0, 1, 2}) {
    MethodSettings plain, blends;
    tmparam_default(kMethodRuridez, kind == 0 ? kKindRgbe : (kind == 1 ? kKind16 : kKind8), &plain);
    blends = plain;
    blends[2] = 70.0f, blends[9] = 30.0f, blends[10] = 20.0f, blends[11] = 5.0f, blends[13] = 3.0f;
    for (const MethodSettings* s : {&plain, &blends})
      for (const auto& z : sizes) {
        const auto src = make_source(kind, z.w, z.h, z.distinct);
        const auto alone = colour(kind, *s, z.w, z.h, 1, Ahead::None, src);
        for (int threads : {1, 3, 8})
          for (Ahead way : ways) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << (s == &blends ? ", blends" : ", defaults")
                                              << ", " << z.w << " x " << z.h << ", " << threads
                                              << " threads, way " << static_cast<int>(way));
            EXPECT_EQ(colour(kind, *s, z.w, z.h, threads, way, src), alone);
          }
      }
  }
}

TEST(RuridezColourTerms, ABandOfMoreMissesThanItsListKeepsFormsTheRest) {
  // Two bands of 90,000 pixels, nearly all different: each list stops at its limit (65,536)
  // and the pass forms the terms past it.
  const int w = 450, h = 400;
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  const auto src = make_source(0, w, h, true);
  EXPECT_EQ(colour(0, s, w, h, 2, Ahead::FormedOnOneThread, src), colour(0, s, w, h, 2, Ahead::None, src));
}

TEST(RuridezColourTerms, ListsCutShortWhenThePassBeginsGiveTheBytesOfThePassAlone) {
  // Two bands of 90,000 pixels, nearly all different, formed on one other thread and closed
  // after a while: the band under way stops at its next row and keeps its first terms, a band
  // not begun forms none; the pass takes the kept ones and forms the rest.
  const int w = 450, h = 400;
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  const auto src = make_source(0, w, h, true);
  const auto alone = colour(0, s, w, h, 2, Ahead::None, src);
  for (const int micros : {200, 2000, 8000}) {
    SCOPED_TRACE(::testing::Message() << "closed after " << micros << " us");
    EXPECT_EQ(colour(0, s, w, h, 2, Ahead::ClosedWhileForming, src, std::chrono::microseconds{micros}), alone);
  }
}

TEST(RuridezColourTerms, NothingIsHeldForFloatsOrAMissingBlock) {
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  const Tables t(0);
  const std::vector<std::uint8_t> src(4 * 8 * 8, 1);
  const DimParam d = testing::rgb_dims(8, 8);
  const OptimParam o = testing::run_threads(3);
  EXPECT_EQ(RuridezColourTerms(10, &s, kStats, t.scale, nullptr, d, o, src.data()).terms(), nullptr);
  EXPECT_EQ(RuridezColourTerms(0, nullptr, kStats, t.scale, nullptr, d, o, src.data()).terms(), nullptr);
  EXPECT_EQ(RuridezColourTerms(0, &s, nullptr, t.scale, nullptr, d, o, src.data()).terms(), nullptr);
  EXPECT_EQ(RuridezColourTerms(0, &s, kStats, nullptr, nullptr, d, o, src.data()).terms(), nullptr);
  EXPECT_EQ(RuridezColourTerms(1, &s, kStats, t.scale, nullptr, d, o, src.data()).terms(), nullptr);
  EXPECT_EQ(RuridezColourTerms(0, &s, kStats, t.scale, nullptr, d, o, nullptr).terms(), nullptr);
  RuridezColourTerms held(0, &s, kStats, t.scale, nullptr, d, o, src.data());
  EXPECT_NE(held.terms(), nullptr);
}

}  // namespace
}  // namespace vt
