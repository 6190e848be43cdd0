/*
 * Checks the tone-mapping operator at three depths: whole runs through `vt_tm_ruridez`, single
 * stages called directly, and real photographs whose results are measured. Most in-memory runs go
 * through `run_memory`, which sizes the work buffer with `mem4ruridez`, passes the source
 * separately and copies the picture from the front of that buffer. The residual test instead calls
 * stage 1 and stage 2 itself on one shared buffer, because it needs the right-hand side between
 * them. Sources are RGBE rows stored as four runs of w bytes, with the exponents last, and several
 * tests index them that way.
 */
#include "tonemap/ruridez_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "files/radiance.h"
#include "foundation/method_settings.h"
#include "testing/capture.h"
#include "testing/exr_loader.h"
#include "testing/hdr_scene.h"
#include "testing/image_compare.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"
#include "tonemap/ruridez_colour.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_solver.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {
namespace {

MethodSettings defaults() {
  MethodSettings s;
  tmparam_default(kMethodRuridez, 0, &s);
  return s;
}

// An RgbeImage source, three samples out, packed rows.
DimParam hdr_dims(int w, int h, int bitsOut = 8) { return testing::rgb_dims(w, h, 32, bitsOut); }

// The table is filled on construction and indexed by an RGBE exponent byte, so its 256 entries
// cover each possible exponent. It turns the mantissa bytes of a pixel into linear values, as
// `inLog` does further down.
struct Tables {
  float scale[256];
  Tables() { exp_lut(scale, -8); }
};

// Runs the operator in memory; returns the code and the output picture.
int run_memory(const std::vector<std::uint8_t>& img, int w, int h, const MethodSettings& s, int threads,
               int bitsOut, std::vector<std::uint8_t>* out, float* stats = nullptr) {
  Tables t;
  const DimParam d = hdr_dims(w, h, bitsOut);
  std::uint64_t sizes[2], total;
  // `total` is the byte count for a whole in-memory run, not only for the picture. It depends on
  // the settings and the output depth, so it must be asked for with the same `s` and `d` that the
  // run gets.
  mem4ruridez(0, &s, sizes, &total, d);
  std::vector<std::uint8_t> work(total);
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = threads;
  float st[10] = {};
  // A caller that doesn't want the statistics passes null and the run writes into the local array
  // instead.
  const int rc = vt_tm_ruridez(0, &s, stats ? stats : st, t.scale, nullptr, nullptr, d, o, img.data(), work.data());
  // The copy happens whatever `rc` is, so `out` means something only after a success code. Its
  // length is in bytes: 90 × 70 at 16 bits gives 3 · 6300 · 2 = 37800.
  out->assign(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(3ull * w * h * (bitsOut / 8)));
  return rc;
}

// ---- driver checks ------------------------------------------------------------------------

TEST(RuridezDriver, SourceAndBufferChecks) {
  Tables t;
  MethodSettings s = defaults();
  float stats[10];
  OptimParam o;
  init_optim_param(&o);
  const DimParam d = hdr_dims(100, 80);
  struct Case {
    const char* file;
    int want;
    const char* message;
  };
  // With both buffers null, −400 is the code for the missing work buffer, so it shows that the
  // file name was accepted. The name check takes `.HDR` and a longer ending such as `.hdrz`, but
  // refuses the mixed case `.Hdr` and the shortened `.hd`.
  const Case cases[] = {
      {nullptr, -10, "Input buffer is null and optimParam.sourceFile null as well\n"},
      {"/x/scene.HDR", -400, ""},
      {"/x/scene.hdrz", -400, ""},
      {"/x/scene.Hdr", -11, "optimParam.sourceFile is not a Radiance (.hdr) file\n"},
      {"/x/scene.hd", -11, "optimParam.sourceFile is not a Radiance (.hdr) file\n"},
      {"/x/scene", -11, "optimParam.sourceFile is not a Radiance (.hdr) file\n"},
  };
  for (const Case& c : cases) {
    o.sourceFile = c.file;
    // A new capture of standard output for each case keeps one case's message out of the next
    // comparison. The −400 cases must print nothing.
    testing::CaptureFd cap(1);
    EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, nullptr), c.want)
        << (c.file ? c.file : "null");
    EXPECT_EQ(cap.finish(), c.message);
  }
  std::vector<std::uint8_t> img(4 * 100 * 80);
  // `o.sourceFile` still holds `/x/scene` from the last case. With an image buffer given, that
  // name no longer leads to −11, and the missing work buffer is what gets reported.
  EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, img.data(), nullptr), -400);
  // A Radiance file that cannot be read: the reader's code − 100.
  testing::TempDir dir;
  const std::string missing = dir.file("missing.hdr");
  o.sourceFile = missing.c_str();
  std::uint64_t total;
  mem4ruridez(0, &s, nullptr, &total, d);
  // The work buffer has to be real here: with a null one the call would end in −400, as above,
  // before the reader is tried. The reader's own code is −1, hence −101.
  std::vector<std::uint8_t> work(total);
  // Standard error is captured only to keep it out of the test log; its text is not compared.
  testing::CaptureFd err(2);
  EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, work.data()), -101);
  err.finish();
}

// Start mode 9 in Light mode returns the number of sizes in the coarse chain and writes the last
// width and height as two 32-bit integers at the front of the work buffer. For 3000 × 2000 the
// chain is 3000 × 2000, 1500 × 1000, 750 × 500, so the count is 3.
TEST(RuridezDriver, SizesOnlyModeAndCoarseStartDecision) {
  Tables t;
  MethodSettings s = defaults();
  s[16] = 0.0f;  // Light mode
  float stats[10];
  OptimParam o;
  init_optim_param(&o);
  o.startMode = 9;
  struct Case {
    int w, h, count, cw, ch;
  };
  for (const Case c : {Case{3000, 2000, 3, 750, 500}, Case{2000, 3000, 3, 500, 750}, Case{600, 400, 2, 300, 200}}) {
    // Both buffers hold 16 bytes, far less than a picture needs, so the call must return before it
    // touches pixels. The −7 fill makes a stray write to the third integer visible.
    std::vector<std::int32_t> work(4, -7);
    std::vector<std::uint8_t> img(16);
    EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, hdr_dims(c.w, c.h), o, img.data(),
                            reinterpret_cast<std::uint8_t*>(work.data())),
              c.count);
    EXPECT_EQ(work[0], c.cw);
    EXPECT_EQ(work[1], c.ch);
    EXPECT_EQ(work[2], -7);  // nothing else written
  }
  // Slider mode (slot 16 = 1) turns mode 9 into a full run.
  s[16] = 1.0f;
  const int w = 64, h = 40;
  const auto img = testing::make_hdr_scene(w, h);
  const DimParam d = hdr_dims(w, h);
  std::uint64_t total;
  // A full run needs the full work size. Its code is the row count, 40, which can't be mistaken
  // for a count of sizes.
  mem4ruridez(0, &s, nullptr, &total, d);
  std::vector<std::uint8_t> work(total);
  EXPECT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, img.data(), work.data()), h);
}

TEST(RuridezDriver, OutputPlacedAtTheStartOfWork) {
  const int w = 90, h = 70;
  const auto img = testing::make_hdr_scene(w, h, 4);
  std::vector<std::uint8_t> out8, out16;
  MethodSettings s = defaults();
  ASSERT_EQ(run_memory(img, w, h, s, 1, 8, &out8), h);
  ASSERT_EQ(run_memory(img, w, h, s, 1, 16, &out16), h);
  const auto* o16 = reinterpret_cast<const std::uint16_t*>(out16.data());
  int maxDiff = 0;
  // The loop counts samples: `out8` has one byte for each, `out16` two. Since 65535 = 257 · 255,
  // dividing by 257 brings a 16-bit sample to the 8-bit range, and one step of difference is left
  // for the truncation on both sides.
  for (std::size_t i = 0; i < out8.size(); ++i)
    maxDiff = std::max(maxDiff, std::abs(static_cast<int>(out8[i]) - static_cast<int>(o16[i] / 257)));
  EXPECT_LE(maxDiff, 1);
}

TEST(RuridezDriver, SmallImageWithOneLevel) {
  // 64 × 64 in Slider mode has level count 1; stage 1 still leaves one right-hand side and the
  // solver solves it (a count of 0 levels would hand the divergence field on as the result).
  MethodSettings s = defaults();
  EXPECT_EQ(mem4ruridez(0, &s, nullptr, nullptr, hdr_dims(64, 64)), 1);
  const auto img = testing::make_hdr_scene(64, 64, 2);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(run_memory(img, 64, 64, s, 1, 8, &out), 64);
  int lo = 255, hi = 0;
  for (std::uint8_t v : out) lo = std::min<int>(lo, v), hi = std::max<int>(hi, v);
  // A spread of more than 100 steps shows that the result has real tonal range and is not a nearly
  // flat picture.
  EXPECT_GT(hi - lo, 100);
}

TEST(RuridezDriver, AllBlackImageGivesBlack) {
  std::vector<std::uint8_t> img(4 * 40 * 30, 0), out;
  // Two threads are used, and a threaded run may report only the rows of its last band, so the
  // check is for a non-negative code and not for 30.
  ASSERT_GE(run_memory(img, 40, 30, defaults(), 2, 8, &out), 0);
  for (std::uint8_t v : out) ASSERT_EQ(v, 0);
}

TEST(RuridezDriver, EveryAllocationFailureIsReportedAndReleased) {
  const int w = 48, h = 40;
  const auto img = testing::make_hdr_scene(w, h, 6);
  std::set<int> codes;
  // Each pass makes the nth allocation fail, and the scope ends with the pass, so failures don't
  // pile up. If the stages gain allocations, 40 may become too small: the code `h` would then be
  // missing from the set and the test would fail.
  for (int n = 1; n <= 40; ++n) {
    std::vector<std::uint8_t> out;
    testing::AllocFailureScope fail(n);
    codes.insert(run_memory(img, w, h, defaults(), 1, 8, &out));
  }
  EXPECT_TRUE(codes.count(-4));
  EXPECT_TRUE(codes.count(-304));
  EXPECT_TRUE(codes.count(h));  // past the last allocation the run succeeds
  for (int c : codes) EXPECT_TRUE(c == -4 || c == -304 || c == h) << c;
}

// ---- colour pass --------------------------------------------------------------------------

TEST(ColourPass, WhiteBinStopsAtBinZero) {
  MethodSettings s = defaults();
  s[3] = 10.0f;  // WhiteClip 10: keep = 89 of 100 values
  // With 99 ones and a single zero, no cut can leave about 89 values: the count drops from 100
  // straight to 1 when the top bin goes. The search therefore runs down to the bottom and ends in
  // −5.
  std::vector<float> plane(100, 1.0f);
  plane[0] = 0.0f;  // 99 values sit in the top bin
  DimParam d = hdr_dims(10, 10);
  float stats[10] = {};
  EXPECT_EQ(tm30(&s, stats, plane.data(), d), -5);
}

TEST(ColourPass, NormalisesAFlatPlane) {
  MethodSettings s = defaults();
  s[4] = 0.0f;
  std::vector<float> plane(100, 2.0f);
  float stats[10] = {};
  EXPECT_EQ(tm30(&s, stats, plane.data(), hdr_dims(10, 10)), 10);
  EXPECT_GE(plane[5], 1.0f);
  s[4] = 2.0f;  // a positive BlackClip (one value of 100 here) passes the white level
  // The second call gets a new plane because `tm30` takes a non-const pointer and works on the
  // values in place, so the first plane can no longer be assumed flat at 2.
  std::vector<float> again(100, 2.0f);
  EXPECT_EQ(tm30(&s, stats, again.data(), hdr_dims(10, 10)), -5);
}

// The finite cases fit 6500 − 260 · v limited to 2000..25000. A value of 10 gives 3900, 40 would
// give −3900 and is raised to 2000, and −100 would give 32500 and is lowered to 25000. NaN must
// land on the lower limit too.
TEST(ColourPass, KelvinStaysInTheWorkingRange) {
  EXPECT_EQ(ruridez_kelvin(0.0f), 6500);
  EXPECT_EQ(ruridez_kelvin(10.0f), 3900);
  EXPECT_EQ(ruridez_kelvin(40.0f), 2000);
  EXPECT_EQ(ruridez_kelvin(-100.0f), 25000);
  EXPECT_EQ(ruridez_kelvin(std::nanf("")), 2000);
}

// An 8-bit source with its luminance plane for calling stage 3 directly. The height 1051 divides
// evenly by neither 6 nor 8, the thread counts used below, so the rows can't be split into equal
// bands.
struct LdrCase {
  int w = 13, h = 1051;
  std::vector<std::uint8_t> src;
  std::vector<float> plane, lin;
  float stats[10] = {1.0f, 100.0f, 0.01f, 0.0f, -1.0f, 1.0f, 2.0f, 0, 0, 0};
  LdrCase() {
    src.resize(static_cast<std::size_t>(w) * h * 3);
    plane.resize(static_cast<std::size_t>(w) * h);
    // The pattern stays within 3..253, so no sample is pure black or full white. The plane below
    // runs from 0.05 to about 1.04, so a few of its values lie just above 1.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 % 251 + 3);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = 0.05f + static_cast<float>(i % 97) / 97.0f;
    lin.resize(256);
    camcurve(0, 256, lin.data());
  }
  DimParam dims(int bitsOut, int layout) const {
    DimParam d;
    init_dim_param(&d);
    d[kDimWidth] = w;
    d[kDimHeight] = h;
    d[kDimBitsIn] = 8;
    d[kDimBitsOut] = bitsOut;
    // Strides count samples, not bytes: 3 · 13 = 39 at either output depth, although a 16-bit row
    // takes 78 bytes.
    d[kDimStrideIn] = 3 * w;
    d[kDimStrideOut] = 3 * w;
    d[kDimLayoutOut] = layout;
    return d;
  }
};

// The progress callback is a plain function without a capture, so it has to record into a global.
// Only the single-threaded call passes it, which is why no lock is needed; clear the vector before
// each recorded run.
std::vector<float> g_prog;
void record(int*, float f) { g_prog.push_back(f); }

TEST(ColourPass, ThreadsPlanarOutputAndProgress) {
  LdrCase c;
  MethodSettings s = defaults();
  s[12] = 40.0f;  // a temperature beyond the daylight locus stays finite
  s[9] = 20.0f;
  s[13] = 5.0f;
  s[14] = -5.0f;
  s[11] = 10.0f;
  OptimParam o;
  init_optim_param(&o);
  // One thread, planar 16-bit written directly; several threads through the conversion, whose
  // copy needs twice the 8-bit source.
  std::vector<std::uint16_t> one(c.src.size()), many(c.src.size());
  // Each run gets its own copy of the plane, since stage 3 takes it through a non-const pointer.
  // Comparing two runs on one shared plane could mix the effect of the first run into the second.
  std::vector<float> p1 = c.plane, p2 = c.plane;
  std::vector<std::uint8_t> s1 = c.src, s2 = c.src;
  o.nThreads = 1;
  g_prog.clear();
  ASSERT_EQ(calc_tm3(2, &s, c.stats, nullptr, c.lin.data(), record, c.dims(16, 3), o, s1.data(), p1.data(), one.data()), c.h);
  ASSERT_FALSE(g_prog.empty());
  EXPECT_LE(g_prog.back(), 1.0f);  // 1,051 rows report 11 times: the last is clamped to 1
  EXPECT_EQ(g_prog.size(), 11u);
  o.nThreads = 6;
  ASSERT_EQ(calc_tm3(2, &s, c.stats, nullptr, c.lin.data(), nullptr, c.dims(16, 3), o, s2.data(), p2.data(), many.data()), c.h);
  EXPECT_EQ(one, many);
  // Interleaved 8-bit: 1 thread = N threads.
  std::vector<std::uint8_t> a(c.src.size()), b(c.src.size());
  p1 = c.plane, p2 = c.plane;
  o.nThreads = 1;
  calc_tm3(2, &s, c.stats, nullptr, c.lin.data(), nullptr, c.dims(8, 0), o, c.src.data(), p1.data(), a.data());
  o.nThreads = 8;
  calc_tm3(2, &s, c.stats, nullptr, c.lin.data(), nullptr, c.dims(8, 0), o, c.src.data(), p2.data(), b.data());
  EXPECT_EQ(a, b);
  // A worker that cannot start.
  testing::ThreadFailureScope fail(3);
  p2 = c.plane;
  EXPECT_EQ(calc_tm3(2, &s, c.stats, nullptr, c.lin.data(), nullptr, c.dims(8, 0), o, c.src.data(), p2.data(), b.data()), -2);
}

TEST(ColourPass, StrengthHundredTakesThePlaneAlone) {
  MethodSettings s = defaults();
  s[1] = 100.0f;
  const int w = 4, h = 1;
  std::vector<std::uint8_t> rgbe(4 * w * h);
  // For w = 4, bytes 0..3 are red, 4..7 green, 8..11 blue and 12..15 the exponents. Equal
  // mantissas make each pixel grey, so all three output channels should match.
  for (int x = 0; x < w; ++x) rgbe[x] = rgbe[w + x] = rgbe[2 * w + x] = 128, rgbe[3 * w + x] = 129;  // grey
  const float plane[4] = {0.1f, 0.25f, 0.5f, 0.9f};
  float stats[10] = {1.0f, 10.0f, 0.1f, 0.0f, -1.0f, 1.0f, 2.0f, 0, 0, 0};
  Tables t;
  OptimParam o;
  init_optim_param(&o);
  std::uint8_t out[12];
  ASSERT_EQ(tm31(0, &s, stats, t.scale, nullptr, nullptr, hdr_dims(w, h), o, rgbe.data(), plane, out), 1);
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[3 * x + k], static_cast<int>(plane[x] * 255.0f)) << x;
}

TEST(ColourPass, TemporaryFileModeNeedsSixteenBitsOfStrideThreeWidths) {
  MethodSettings s = defaults();
  Tables t;
  OptimParam o;
  init_optim_param(&o);
  o.useTempFiles = 1;
  std::vector<std::uint8_t> dst(6 * 20 * 10);
  float stats[10] = {1, 10, 0.1f, 0, -1, 1, 2, 0, 0, 0};
  // Source and plane are null, so the refusal has to come before either is read. This call fails
  // on the 8-bit depth; the next has 16 bits but a stride of 80 samples where 3 · 20 = 60 is
  // required.
  EXPECT_EQ(tm31(0, &s, stats, t.scale, nullptr, nullptr, hdr_dims(20, 10, 8), o, nullptr, nullptr, dst.data()), -1);
  DimParam d = hdr_dims(20, 10, 16);
  d[kDimStrideOut] = 4 * 20;
  EXPECT_EQ(tm31(0, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, nullptr, dst.data()), -1);
}

// ---- end to end ------------------------------------------------------------------------------

struct Scene {
  std::string name;
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgbe;
};

// The order matters: the residual and temporary-file tests take element 0, the Radiance scene.
// Problems are reported with EXPECT because the fatal ASSERT macros can't be used in a function
// that returns a value, so a scene that failed to load is still added to the list.
std::vector<Scene> real_scenes() {
  std::vector<Scene> v;
  {
    Scene s{"gt.hdr", 0, 0, {}};
    const std::string path = testing::data_path("bracket_stilllife/gt.hdr");
    RadianceSize sz;
    EXPECT_GE(rgbe_dim(path.c_str(), &sz), 0);
    s.w = sz[0], s.h = sz[1];
    s.rgbe.resize(rgbe_size(s.w, s.h));
    EXPECT_EQ(vt_io_read_rgbe(s.w, s.h, path.c_str(), s.rgbe.data()), s.h);
    v.push_back(std::move(s));
  }
  for (const char* name : {"StillLife.exr", "Desk.exr"}) {
    testing::ExrImage e;
    std::string err;
    EXPECT_TRUE(testing::load_exr(testing::data_path(std::string("hdr/") + name), &e, &err)) << err;
    v.push_back(Scene{name, e.width, e.height, testing::exr_to_rgbe(e)});
  }
  return v;
}

// Luminance of pixel `p` of an interleaved 8-bit picture. The weights add up to 1, so a grey pixel
// returns its own level and the result stays within 0..255.
float lum8(const std::vector<std::uint8_t>& o, std::size_t p) {
  return 0.2126f * o[3 * p] + 0.7152f * o[3 * p + 1] + 0.0722f * o[3 * p + 2];
}

TEST(RuridezEndToEnd, RealScenes) {
  for (const Scene& sc : real_scenes()) {
    std::vector<std::uint8_t> out;
    float stats[10];
    // Threaded, stage 3 reports the rows of its last band.
    ASSERT_GE(run_memory(sc.rgbe, sc.w, sc.h, defaults(), 4, 8, &out, stats), 0) << sc.name;
    // The array starts uninitialised, so this reads just the seven slots that a run is expected to
    // fill.
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(std::isfinite(stats[k])) << sc.name << " slot " << k;
    // Most of the 8-bit range is used.
    std::vector<float> L(static_cast<std::size_t>(sc.w) * sc.h);
    for (std::size_t p = 0; p < L.size(); ++p) L[p] = lum8(out, p);
    std::vector<float> sorted = L;
    std::sort(sorted.begin(), sorted.end());
    // Percentiles are used in place of the extremes so that a handful of very dark or bright
    // pixels can't make a flat picture pass.
    const float p1 = sorted[sorted.size() / 100], p99 = sorted[sorted.size() * 99 / 100];
    EXPECT_GT(p99 - p1, 150.0f) << sc.name;
    // Flat regions keep the order of their luminances: neighbouring 8 × 8 blocks that are flat
    // inside but a third of a stop or more apart come out in the same order.
    Tables t;
    auto inLog = [&](int x, int y) {
      const std::size_t w = sc.w;
      const std::uint8_t* row = &sc.rgbe[4 * w * y];
      const int e = row[3 * w + x];
      // An unlit pixel gets −30, well below the −13.8 that the 1e-6 floor allows a lit one. A
      // block that mixes the two therefore has a large spread and is not counted as flat.
      if (!e) return -30.0f;
      return std::log(std::max(1e-6f, (0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x]) * t.scale[e]));
    };
    // Integer division drops the pixels beyond the last whole block: a width of 100 gives 12
    // blocks, and columns 96..99 are not looked at.
    const int B = 8, bw = sc.w / B, bh = sc.h / B;
    std::vector<float> mIn(bw * bh), mOut(bw * bh);
    std::vector<char> flat(bw * bh);
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        float lo = 1e9f, hi = -1e9f, si = 0, so = 0;
        for (int y = by * B; y < by * B + B; ++y)
          for (int x = bx * B; x < bx * B + B; ++x) {
            const float v = inLog(x, y);
            lo = std::min(lo, v), hi = std::max(hi, v), si += v;
            so += L[static_cast<std::size_t>(y) * sc.w + x];
          }
        mIn[by * bw + bx] = si / (B * B);
        mOut[by * bw + bx] = so / (B * B);
        // The limits are in natural logarithms: a spread below 0.3 means the brightest pixel is
        // less than about 1.35 times the darkest. The 0.15 below asks for block means that differ
        // by a factor of about 1.16.
        flat[by * bw + bx] = hi - lo < 0.3f;
      }
    int pairs = 0, kept = 0;
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx)
        for (int k = 1; k <= 3 && bx + k < bw; ++k) {
          const int a = by * bw + bx, b = a + k;
          if (!flat[a] || !flat[b] || std::fabs(mIn[a] - mIn[b]) < 0.15f) continue;
          ++pairs;
          kept += (mIn[a] < mIn[b]) == (mOut[a] < mOut[b]);
        }
    std::printf("%s: %d × %d, luminance 1st..99th percentile %.0f..%.0f, order kept in %d of %d flat pairs\n",
                sc.name.c_str(), sc.w, sc.h, p1, p99, kept, pairs);
    // Without a minimum number of pairs the order check would pass on nothing, as 0 ≥ 0 holds.
    // With 21 pairs, integer division asks for 18 in order.
    EXPECT_GT(pairs, 20) << sc.name;
    EXPECT_GE(kept, pairs * 9 / 10) << sc.name;
  }
}

TEST(RuridezEndToEnd, LevelZeroResidual) {
  // The relative residual ‖L·x − b‖ / ‖b‖ of the finest Poisson system after stage 2.
  const Scene sc = real_scenes()[0];
  MethodSettings s = defaults();
  const DimParam d = hdr_dims(sc.w, sc.h);
  std::uint64_t sizes[2], total;
  const int levels = mem4ruridez(0, &s, sizes, &total, d);
  std::vector<std::uint8_t> work(total);
  std::memcpy(work.data(), sc.rgbe.data(), sc.rgbe.size());
  Tables t;
  float stats[10] = {};
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = 4;
  // The buffer is shared as in a real run: source at the front, right-hand sides from byte offset
  // `sizes[0]`. Stage 1 reads the one and writes the other.
  float* D = reinterpret_cast<float*>(work.data() + sizes[0]);
  ASSERT_EQ(calc_tm1(0, &s, levels, stats, t.scale, nullptr, d, o, nullptr, work.data(), D), 0);
  const std::size_t n0 = static_cast<std::size_t>(sc.w) * sc.h;
  // Stage 2 solves in place and overwrites `D`, so the finest right-hand side has to be copied
  // before the call.
  const std::vector<float> b(D, D + n0);
  // The solver takes one less than the level count but at least 1, so that an image with a single
  // level is still solved.
  ASSERT_EQ(calc_tm2new2(std::max(levels - 1, 1), &s, nullptr, D, d, o), 1);
  std::vector<float> x(n0), lx(n0);
  // Stage 2 leaves the exponential of the solution. The Poisson system is stated for the
  // logarithm, so this must be undone before `tm20m` applies the operator L.
  for (std::size_t i = 0; i < n0; ++i) x[i] = std::log(D[i]);
  tm20m(1, sc.w, sc.h, 0, x.data(), lx.data());
  double rr = 0, bb = 0;
  for (std::size_t i = 0; i < n0; ++i) {
    rr += (lx[i] - b[i]) * static_cast<double>(lx[i] - b[i]);
    bb += b[i] * static_cast<double>(b[i]);
  }
  const double ratio = std::sqrt(rr / bb);
  std::printf("level-0 relative residual %.5f (%d levels)\n", ratio, levels);
  EXPECT_LE(ratio, 0.01);
}

TEST(RuridezEndToEnd, ThreadsAndTemporaryFiles) {
  Scene sc = real_scenes()[0];
  // Unlit pixels take the mean log in memory but the minimum log from the file (kept as it
  // is); lift them to the smallest lit value so that the two modes see the same plane.
  std::size_t unlit = 0;
  for (int y = 0; y < sc.h; ++y)
    for (int x = 0; x < sc.w; ++x) {
      std::uint8_t* row = &sc.rgbe[4 * static_cast<std::size_t>(sc.w) * y];
      if (row[3 * sc.w + x] == 0) {
        row[x] = row[sc.w + x] = row[2 * sc.w + x] = 1;
        row[3 * sc.w + x] = 1;
        ++unlit;
      }
    }
  MethodSettings s = defaults();
  // 1 thread against 6: stages 1 and 3 are exact; the solver's dot products add their band
  // sums in another order, so the pictures may differ in the last step.
  std::vector<std::uint8_t> a, b;
  ASSERT_EQ(run_memory(sc.rgbe, sc.w, sc.h, s, 1, 16, &a), sc.h);
  ASSERT_GE(run_memory(sc.rgbe, sc.w, sc.h, s, 6, 16, &b), 0);
  const auto A = testing::image_ref(reinterpret_cast<const std::uint16_t*>(a.data()), sc.w, sc.h, 3);
  const auto Bv = testing::image_ref(reinterpret_cast<const std::uint16_t*>(b.data()), sc.w, sc.h, 3);
  const testing::ImageDiff threads = testing::compare_images(A, Bv);
  EXPECT_LT(threads.meanAbs, 64.0);  // under 0.1 % of the range on average
  // Temporary-file mode from the Radiance file, in the caller's private folder.
  testing::TempDir dir;
  const std::string src = dir.file("scene.hdr");
  // Written after the lift above, so the file holds the same pixels as the runs in memory.
  ASSERT_EQ(vt_io_rgbe_write(src.c_str(), sc.w, sc.h, nullptr, "", sc.rgbe.data()), sc.h);
  // `OptimParam` is given bare character pointers into these strings, so the strings must stay
  // alive and unchanged until the run is over.
  std::string paths[6];
  for (int i = 0; i < 6; ++i) paths[i] = dir.file("run" + std::string(kRunTempSuffixes[i]));
  OptimParam o;
  init_optim_param(&o);
  // One thread, like the run that produced `a`, so that the comparison shows the effect of the
  // file mode and not of the band order.
  o.nThreads = 1;
  o.useTempFiles = 1;
  o.sourceFile = src.c_str();
  o.uncompFileIn = paths[0].c_str();
  o.tempPath1 = paths[1].c_str();
  o.tempPath2 = paths[2].c_str();
  o.tempPath3 = paths[3].c_str();
  o.tempPath4 = paths[4].c_str();
  o.tempPath5 = paths[5].c_str();
  const DimParam d = hdr_dims(sc.w, sc.h, 16);
  std::uint64_t sizes[2];
  mem4ruridez(0, &s, sizes, nullptr, d);
  // In this mode the buffer is sized by `sizes[0]`, not by the in-memory total, but it must also
  // hold the finished picture: three 16-bit samples, or 6 bytes, for each pixel.
  std::vector<std::uint8_t> work(std::max<std::uint64_t>(sizes[0], 6ull * sc.w * sc.h));
  Tables t;
  float stats[10] = {};
  ASSERT_EQ(vt_tm_ruridez(0, &s, stats, t.scale, nullptr, nullptr, d, o, nullptr, work.data()), sc.h);
  const auto F = testing::image_ref(reinterpret_cast<const std::uint16_t*>(work.data()), sc.w, sc.h, 3);
  const testing::ImageDiff files = testing::compare_images(F, A);
  std::printf("%zu unlit pixels lifted; mean difference 1 vs 6 threads %.3f, memory vs files (1 thread) "
              "%.3f, largest %.0f (of 65535)\n",
              unlit, threads.meanAbs, files.meanAbs, files.maxAbs);
  // The streamed solve sums its dot products strip by strip, so the unfinished iterates of the
  // finest level differ in rounding: well under one 8-bit step on average, two at most.
  EXPECT_LT(files.meanAbs, 2.0);
  // One 8-bit step is 257 of these units, so 512 stays just under two steps.
  EXPECT_LE(files.maxAbs, 512);
}

}  // namespace
}  // namespace vt
