/*
 * Checks the two engine wrappers mainly by doing their work a second time by hand: a test prepares
 * the same settings, tables, dimensions and buffers, calls the operator directly and compares the
 * bytes. A change in how a wrapper prepares a run therefore has to be repeated in the matching
 * direct call. Other tests cover what surrounds the operator: row lengths, clamping, refused
 * sources, the kept analysis and the choice of base photos. The last ones make allocations fail on
 * purpose and check the failure code or the alert that results.
 */
#include "VantoralPlugIn/ToneMap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "VantoralPlugIn/plugin_rules.h"
#include "files/metadata.h"
#include "foundation/alloc.h"
#include "foundation/hdr_stats.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "fusion/fusion_driver.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::plugin {
namespace {

// The seven values after the first six stay 0. A row of 0 is fine for ToneMap, which raises it to
// width × spp; Fusion takes the row as it is given.
ImageDims dimsOf(int w, int h, int spp, int bitsIn, int bitsOut, int row) {
  ImageDims d;
  d.v[0] = w;
  d.v[1] = h;
  d.v[2] = spp;
  d.v[3] = bitsIn;
  d.v[4] = bitsOut;
  d.v[5] = row;
  return d;
}

// The block holds its own copy, which is needed because several callers pass a temporary vector
// that is gone after the statement.
DataBlock blockOf(const std::vector<std::uint8_t>& bytes) { return DataBlock::copy_of(bytes.data(), bytes.size()); }

MethodSettings factory(int method) {
  MethodSettings s{};
  tmparam_default(method, kKindRgbe, &s);
  return s;
}

class WrapperOnTigers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vt::testing::load_radiance(std::string(VT_DATA_DIR) + "/hdr/Tigers.hdr", &hdr));
    source = blockOf(hdr.rgbe);
  }
  // The thread count is a parameter so that a direct call can run with the same number as the
  // wrapper it is compared with.
  OptimParam optim(int threads) const {
    OptimParam o;
    init_optim_param(&o);
    o.nThreads = threads;
    return o;
  }
  // Uses one row length for both strides, as ToneMap::dimsFor does. The caller passes the row
  // already raised to 3 × width, since the operator is called here without the wrapper's
  // correction.
  DimParam dims(int bitsOut, int row) const {
    DimParam d;
    init_dim_param(&d);
    d[kDimWidth] = hdr.width;
    d[kDimHeight] = hdr.height;
    d[kDimSpp] = 3;
    d[kDimBitsIn] = 32;
    d[kDimBitsOut] = bitsOut;
    d[kDimStrideIn] = row;
    d[kDimStrideOut] = row;
    return d;
  }
  vt::testing::RadianceImage hdr;
  DataBlock source;
};

TEST(ToneMapWrapper, StartsWithItsDefaultsAndTakesTheDims) {
  ToneMap t;
  EXPECT_EQ(t.spp(), 3);
  EXPECT_EQ(t.bpsIn(), 8);
  EXPECT_EQ(t.bpsOut(), 16);
  EXPECT_EQ(t.rowOut(), 0);
  EXPECT_EQ(t.docType(), 0);
  EXPECT_GE(t.nbProc(), 0);
  EXPECT_LE(t.nbProc(), 32);
  t.setImageDimsFrom(dimsOf(10, 7, 3, 32, 8, 12));
  EXPECT_EQ(t.rowLength(), 30);  // a short row is raised to width × spp
  t.setImageDimsFrom(dimsOf(10, 7, 3, 32, 8, 40));
  // 40 is longer than the 30 samples of 10 × 3, so the padding at the end of each row is kept.
  EXPECT_EQ(t.rowLength(), 40);
  t.setNbProc(48);
  // The setter clamps to 0 to 32, so 48 becomes 32 and −3 becomes 0, the value that also stands
  // for an unreadable processor count.
  EXPECT_EQ(t.nbProc(), 32);
  t.setNbProc(-3);
  EXPECT_EQ(t.nbProc(), 0);
}

TEST(ToneMapWrapper, DefaultsAreFactoryValuesButTheVadaVororizaraIsAllZero) {
  ToneMap t;
  t.setParamToDefault();
  EXPECT_EQ(t.tmParam(2), QByteArray(80, '\0'));
  EXPECT_EQ(std::memcmp(t.tmParam(1).constData(), factory(1).v, 80), 0);
  // setParamToDefault fills a single record for method 1 and then for method 3 without clearing it
  // in between. Equality with a fresh record shows that nothing of method 1 is left in it.
  EXPECT_EQ(std::memcmp(t.tmParam(3).constData(), factory(3).v, 80), 0);
  Fusion f;
  f.setParamToDefault();
  EXPECT_EQ(f.param(), QByteArray(80, '\0'));
  EXPECT_EQ(getDefaultParam(10).size(), 80);
  EXPECT_NE(getDefaultParam(10), f.param());  // the factory Fusion/Natural has slot 8 = 2
}

TEST(ToneMapWrapper, AMissingOrShortSourceGivesNothing) {
  ToneMap t;
  t.setParamToDefault();
  t.setImageDimsFrom(dimsOf(8, 8, 3, 32, 8, 0));
  // 8 × 8 pixels of four bytes need at least 256 bytes. The size is checked before the operator
  // runs, as it would otherwise read beyond these 100.
  const DataBlock shortSource = blockOf(std::vector<std::uint8_t>(100, 128));
  EXPECT_FALSE(t.ruridezToneMap(false, nullptr));
  EXPECT_FALSE(t.vadaToneMap(false, nullptr));
  EXPECT_FALSE(t.zevadizuToneMap(false, false, nullptr, nullptr));
  EXPECT_FALSE(t.ruridezToneMap(false, &shortSource));
  EXPECT_FALSE(t.vadaToneMap(false, &shortSource));
  EXPECT_FALSE(t.zevadizuToneMap(false, false, &shortSource, nullptr));
}

TEST_F(WrapperOnTigers, RuridezEqualsTheOperatorCalledDirectlyWithARaisedRow) {
  ToneMap t;
  t.setParamToDefault();
  t.setNbProc(3);
  t.setImageDimsFrom(dimsOf(hdr.width, hdr.height, 3, 32, 8, 5));  // row raised to 3 × width
  const std::optional<DataBlock> got = t.ruridezToneMap(false, &source);
  ASSERT_TRUE(got);
  const int row = 3 * hdr.width;
  // At 8 bits a sample is one byte, so the size in bytes is the raised row times the height.
  ASSERT_EQ(got->size(), std::size_t(row) * hdr.height);
  EXPECT_FALSE(t.lastProgressPassed());
  EXPECT_EQ(t.lastStartMode(), 0);

  MethodSettings s = factory(1);
  float scale[256];
  exp_lut(scale, -8);
  // One entry is enough: the linearizing table is filled only for 16-bit and 8-bit sources, and
  // the wrapper too passes a single zero for RGBE.
  float lin[1] = {0};
  std::uint64_t total = 0;
  mem4ruridez(0, &s, nullptr, &total, dims(8, row));
  // The vector starts zeroed, which the operator expects of its work buffer. The picture ends up
  // at the start of this buffer, so the comparison below covers only the size of the result.
  std::vector<std::uint8_t> work(total);
  // Left at zero as in the wrapper, which measures no statistics for this method; the Vada run
  // does need them.
  HdrStats stats = {};
  ASSERT_GT(vt_tm_ruridez(0, &s, stats, scale, lin, nullptr, dims(8, row), optim(3), hdr.rgbe.data(), work.data()), 0);
  EXPECT_EQ(std::memcmp(got->data(), work.data(), got->size()), 0);
}

TEST_F(WrapperOnTigers, VadaEqualsTheOperatorCalledDirectly) {
  ToneMap t;
  MethodSettings s = factory(2);
  // Moves slot 0 to a chosen value, so the test also shows that the block handed to setTMParam2
  // reaches the operator.
  s[0] = 0.3f;
  t.setTMParam2(QByteArray(reinterpret_cast<const char*>(&s), 80));
  t.setImageDimsFrom(dimsOf(hdr.width, hdr.height, 3, 32, 16, 0));
  const std::optional<DataBlock> got = t.vadaToneMap(true, &source);
  ASSERT_TRUE(got);
  // The row of 0 was raised to 3 × width, and 16-bit samples take two bytes each.
  ASSERT_EQ(got->size(), std::size_t(hdr.width) * hdr.height * 3 * 2);

  float scale[256];
  exp_lut(scale, -8);
  HdrStats stats = {};
  // The statistics have to be measured before tm_simple, which takes them as input.
  logMinMaxMoy(hdr.width, hdr.height, scale, hdr.rgbe.data(), stats);
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = hdr.width;
  d[kDimHeight] = hdr.height;
  d[kDimBitsOut] = 16;
  d[kDimStrideOut] = 3 * hdr.width;
  std::vector<std::uint8_t> out(got->size());
  ASSERT_GT(tm_simple(&s, stats, scale, hdr.rgbe.data(), out.data(), d, optim(t.nbProc())), 0);
  EXPECT_EQ(std::memcmp(got->data(), out.data(), out.size()), 0);
}

TEST_F(WrapperOnTigers, ZevadizuKeepsItsAnalysisAndReusesIt) {
  // The analysis is pyram_len2 floats of four bytes. The wrapper hands a work block to the
  // operator only when its size is exactly this, and otherwise runs without one.
  const std::uint64_t coreBytes = pyram_len2(hdr.width, hdr.height) * 4;
  ToneMap first;
  first.setParamToDefault();
  first.setImageDimsFrom(dimsOf(hdr.width, hdr.height, 3, 32, 8, 0));
  // No work block: the kept block stays as it was.
  ASSERT_TRUE(first.zevadizuToneMap(false, false, &source, nullptr));
  EXPECT_FALSE(first.tm3WorkPreview());
  QByteArray core(static_cast<int>(coreBytes), '\0');
  // The operator writes its analysis into core in place, and the wrapper copies the block
  // afterwards. That is why the kept block can be compared with core itself.
  const std::optional<DataBlock> analysed = first.zevadizuToneMap(false, false, &source, &core);
  ASSERT_TRUE(analysed);
  ASSERT_TRUE(first.tm3WorkPreview());
  EXPECT_EQ(*first.tm3WorkPreview(), core);
  // Taken from slot 18 of the wrapper's local settings after the run; the block that was passed in
  // is not changed.
  const float dr = first.getTm3DR();
  EXPECT_NE(dr, 0.0f);

  // The direct call with the same arguments gives the same picture.
  MethodSettings s = factory(3);
  std::vector<float> direct(pyram_len2(hdr.width, hdr.height));
  // Four bytes per pixel are reserved even though the 8-bit picture needs three: for 100 × 50
  // pixels that is 20000 bytes against 15000. The wrapper sizes its own buffer by the same
  // maximum.
  std::vector<std::uint8_t> out(std::max<std::size_t>(4u * hdr.width * hdr.height, analysed->size()));
  ASSERT_GT(vt_tm_zevadizu(nullptr, &s, 0, direct.data(), hdr.rgbe.data(), 0, dims(8, 3 * hdr.width),
                           optim(first.nbProc()), out.data()), 0);
  EXPECT_EQ(std::memcmp(analysed->data(), out.data(), analysed->size()), 0);

  // Reuse: the kept analysis maps again, the kept dynamic range is not replaced.
  ToneMap again;
  again.setImageDimsFrom(dimsOf(hdr.width, hdr.height, 3, 32, 8, 0));
  MethodSettings m = factory(3);
  // With the analysis skipped, nothing works out the dynamic range again, so the value from the
  // first run has to travel in slot 18 together with the kept block.
  m[18] = dr;
  again.setTMParam3(QByteArray(reinterpret_cast<const char*>(&m), 80));
  QByteArray kept = *first.tm3WorkPreview();
  const std::optional<DataBlock> reused = again.zevadizuToneMap(false, true, &source, &kept);
  ASSERT_TRUE(reused);
  // Still the initial 0, because the wrapper stores the range only when it did not reuse an
  // analysis.
  EXPECT_EQ(again.getTm3DR(), 0.0f);
  EXPECT_EQ(std::memcmp(reused->data(), analysed->data(), analysed->size()), 0);

  // A failed run still keeps a copy of the block it was given.
  ToneMap failing;
  failing.setParamToDefault();
  // 12 output bits make the operator refuse the run; the source and the size of the work block are
  // in order.
  failing.setImageDimsFrom(dimsOf(hdr.width, hdr.height, 3, 32, 12, 0));
  QByteArray block(static_cast<int>(coreBytes), '\x01');
  EXPECT_FALSE(failing.zevadizuToneMap(false, false, &source, &block));
  ASSERT_TRUE(failing.tm3WorkPreview());
  EXPECT_EQ(failing.tm3WorkPreview()->size(), block.size());
}

TEST(ToneMapWrapper, CoarseStartAndProgressOnlyAtFullSizeAbove2000) {
  struct Case {
    int w, h;
    bool full;
    int startMode;
    // The limit applies to the longer side, whichever it is: 2000 still starts in mode 0 and 2001
    // starts coarse. The last case has the size but not the full-size flag, so it gets neither the
    // coarse start nor the callback.
    bool progress;
  } cases[] = {{2000, 12, true, 0, true}, {2001, 12, true, 1, true}, {12, 2001, true, 1, true}, {2001, 12, false, 0, false}};
  for (const Case& c : cases) {
    ToneMap t;
    t.setParamToDefault();
    t.setImageDimsFrom(dimsOf(c.w, c.h, 3, 32, 8, 0));
    const DataBlock src = blockOf(std::vector<std::uint8_t>(rgbe_size(c.w, c.h), 130));
    // The result is not looked at: the wrapper records both options before it calls the operator,
    // so they can be read whatever the run returns.
    t.ruridezToneMap(c.full, &src);
    EXPECT_EQ(t.lastStartMode(), c.startMode) << c.w << "x" << c.h;
    EXPECT_EQ(t.lastProgressPassed(), c.progress) << c.w << "x" << c.h;
  }
}

// ---------------------------------------------------------------- Fusion

std::vector<std::uint8_t> threePhotoStack(int w, int h) {
  // Three photos of w × h pixels with three 8-bit samples each, one after the other without gaps.
  std::vector<std::uint8_t> s(std::size_t(3) * w * h * 3);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          // A diagonal ramp below 1, multiplied by 0.5, 1.4 and 2.3 for the three photos. At 64 ×
          // 48 its largest value is 171 / 174, so the darkest photo peaks at 125 while the two
          // others clip at 255 in their bright corner.
          const double v = (x + 2 * y + 7 * c) / double(w + 2 * h + 14) * (0.5 + k * 0.9);
          // The stack is addressed as one tall image: row y of photo k is row k × h + y.
          s[((std::size_t(k) * h + y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255.0, v * 255.0));
        }
  return s;
}

TEST(FusionWrapper, EqualsTheOperatorCalledDirectly) {
  const int w = 64, h = 48;
  const std::vector<std::uint8_t> stack = threePhotoStack(w, h);
  DataBlock source = blockOf(stack);
  Fusion f;
  f.setParam(getDefaultParam(10));
  f.setImageDimsFrom(dimsOf(w, h, 3, 8, 8, 3 * w));
  f.setImageCount(3);
  const std::optional<DataBlock> got = f.processFusion({source.data(), source.size()}, nullptr);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), std::size_t(w) * h * 3);

  MethodSettings s{};
  tmparam_default(10, 0, &s);
  OptimParam o;
  init_optim_param(&o);
  // The wrapper uses the machine's processor count instead, so on most machines equal bytes also
  // mean that the result does not depend on the number of threads.
  o.nThreads = 4;
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimBitsIn] = 8;
  d[kDimBitsOut] = 8;
  d[kDimStrideOut] = 3 * w;
  std::vector<std::uint8_t> copy = stack;
  // Without a ghost mask the wrapper passes −1 for each photo.
  const int base[3] = {-1, -1, -1};
  // The engine needs room for two bytes per sample over the whole pyramid, more than the finished
  // picture takes; the picture is the start of this buffer.
  std::vector<std::uint8_t> out(3 * 2 * pyram_len2(w, h));
  // Fusion fails only below 0, so a result of 0 counts as success here, unlike with the
  // tone-mapping operators.
  ASSERT_GE(vt_fusion5(nullptr, &s, 3, 16, 16, 0, 0.0f, o, d, 0, nullptr, copy.data(), base, nullptr, 0, out.data()), 0);
  EXPECT_EQ(std::memcmp(got->data(), out.data(), got->size()), 0);
}

// Natural fusion only reads its stack, so kept photos are handed over as they are; the
// Real-Estate settings rewrite its start, so the wrapper says a kept stack needs a copy.
TEST(FusionWrapper, SaysWhenTheEngineRewritesItsStack) {
  const int w = 64, h = 48;
  const std::vector<std::uint8_t> stack = threePhotoStack(w, h);
  struct Case {
    int defaults;  // the method whose default settings are used
    bool rewrites;
  };
  for (const Case c : {Case{kMethodFusionNatural, false}, Case{kMethodFusionIntensive, false},
                       Case{kMethodFusionRealEstate, true}}) {
    Fusion f;
    f.setParam(getDefaultParam(c.defaults));
    f.setImageDimsFrom(dimsOf(w, h, 3, 8, 8, 3 * w));
    f.setImageCount(3);
    EXPECT_EQ(f.mayRewritePhotos(), c.rewrites) << c.defaults;
    std::vector<std::uint8_t> photos = stack;
    const std::optional<DataBlock> first = f.processFusion(photos, nullptr);
    ASSERT_TRUE(first) << c.defaults;
    // Compares the stack after the run with the untouched original, so the prediction is checked
    // against what the engine really did.
    EXPECT_EQ(photos != stack, c.rewrites) << c.defaults;
    // A rewritten stack is no longer the same input, so repeating the run on it would prove
    // nothing.
    if (c.rewrites) continue;
    // The same stack again gives the same bytes.
    const std::optional<DataBlock> again = f.processFusion(photos, nullptr);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), first->size());
    EXPECT_EQ(std::memcmp(again->data(), first->data(), first->size()), 0) << c.defaults;
  }
}

TEST(FusionWrapper, BaseIndicesByMaskMetadataAndFixedExposures) {
  Fusion f;
  f.setImageCount(4);
  EXPECT_EQ(f.baseIndices(false), (std::vector<int>{-1, -1, -1, -1}));
  // No metadata and a block of the wrong length: photo 0.
  f.setIndexFixedExpo(QByteArray(12, '\0'));
  // Four photos need 4 × 4 = 16 bytes of indices; the 12 given are ignored.
  EXPECT_EQ(f.baseIndices(true), (std::vector<int>{0, -1, -1, -1}));
  const int fixed[4] = {2, 1, -1, -1};
  f.setIndexFixedExpo(QByteArray(reinterpret_cast<const char*>(fixed), 16));
  // A block of the right length is copied as it stands, including its −1 entries.
  EXPECT_EQ(f.baseIndices(true), (std::vector<int>{2, 1, -1, -1}));
  // Four records: the photo of the third-smallest exposure.
  const int times[4][2] = {{1, 500}, {1, 120}, {1, 4}, {1, 30}};  // ascending: photos 0, 1, 3, 2
  std::vector<QByteArray> records;
  for (const auto& t : times) {
    // The other fields stay zero, so the records differ only in their exposure time.
    MetadataBuf m{};
    m.numExposure = t[0];
    m.denExposure = t[1];
    records.emplace_back(reinterpret_cast<const char*>(&m), static_cast<int>(sizeof m));
  }
  f.setMetadataArr(records);
  // Position 4 / 2 = 2 of the ascending order 0, 1, 3, 2 is photo 3. The fixed indices are still
  // set, so this also shows that the metadata comes first.
  EXPECT_EQ(f.baseIndices(true), (std::vector<int>{3, -1, -1, -1}));
  EXPECT_EQ(f.baseIndices(false), (std::vector<int>{-1, -1, -1, -1}));
}

TEST(FusionWrapper, EngineFailuresAreAnnouncedByCode) {
  const int w = 64, h = 48;
  DataBlock source = blockOf(threePhotoStack(w, h));
  QStringList alerts;
  // Each call builds a new Fusion, while the alerts collect in one list, so the counts below add
  // up over the runs.
  auto run = [&](int rowOut) {
    Fusion f;
    f.setParamToDefault();
    f.setImageDimsFrom(dimsOf(w, h, 3, 8, 8, rowOut));
    f.setImageCount(3);
    f.setAlertSink([&](const QString& m) { alerts << m; });
    return f.processFusion({source.data(), source.size()}, nullptr);
  };
  // Fusion does not raise a short row as ToneMap does: 5 passes the wrapper's own checks, and the
  // engine compares it with the 192 samples of a row.
  EXPECT_FALSE(run(5));  // a row shorter than the image: refused by the engine
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0], "Error with exposure fusion");
  {
    // Failing from the second allocation on lets the wrapper's own buffer succeed. If that one
    // failed, the wrapper would return before reaching the engine and no alert would be given.
    vt::testing::AllocFailureScope fail(2, -1);  // the wrapper's output, then the engine's buffers
    EXPECT_FALSE(run(3 * w));
  }
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_EQ(alerts[1], "Insufficient memory to fuse images");
  // A stack shorter than the photos it claims is not handed to the engine.
  DataBlock shortStack = blockOf(std::vector<std::uint8_t>(100));
  Fusion f;
  f.setImageDimsFrom(dimsOf(w, h, 3, 8, 8, 3 * w));
  f.setImageCount(3);
  EXPECT_FALSE(f.processFusion({shortStack.data(), shortStack.size()}, nullptr));
  EXPECT_EQ(alerts.size(), 2);
}

// Every run that memory fails, wherever it fails (the wrapper's buffers or the operator's),
// says so (kErrNoMemory); a run refused for another reason says -1, and a result clears it.
TEST(ToneMapWrapper, ARunThatRunsOutOfMemorySaysSo) {
  const int w = 48, h = 32;
  // RGBE pixels of four bytes. The colour bytes stay within 64 to 243 and the exponent byte runs
  // from 124 to 130, so no pixel is black.
  std::vector<std::uint8_t> rgbe(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        rgbe[(std::size_t(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(c == 3 ? 124 + (x + y) / 12 : 64 + (x * 3 + y * 2 + 20 * c) % 180);
  const DataBlock source = blockOf(rgbe);
  const DataBlock stack = blockOf(threePhotoStack(w, h));
  // Runs the wrapper of `method` once (fusion on `photos`, which it may rewrite); its result,
  // and in `failure` why it gave none.
  const auto run = [&](int method, int* failure, DataBlock& photos) {
    std::optional<DataBlock> out;
    if (method == 10) {
      Fusion f;
      f.setParamToDefault();
      f.setImageDimsFrom(dimsOf(w, h, 3, 8, 8, 3 * w));
      f.setImageCount(3);
      // An empty sink swallows the engine's messages, which would otherwise go to the
      // application's prompts.
      f.setAlertSink([](const QString&) {});
      out = f.processFusion({photos.data(), photos.size()}, nullptr);
      *failure = f.failure();
    } else {
      ToneMap t;
      t.setParamToDefault();
      t.setImageDimsFrom(dimsOf(w, h, 3, 32, 8, 0));
      t.setNbProc(2);
      // An empty block does not have the size of the analysis, so the operator gets none and this
      // run covers the case without a kept core.
      QByteArray work;
      out = method == 1 ? t.ruridezToneMap(true, &source)
                        : (method == 2 ? t.vadaToneMap(true, &source) : t.zevadizuToneMap(true, false, &source, &work));
      *failure = t.failure();
    }
    return out;
  };
  for (const int method : {1, 2, 3, 10}) {
    SCOPED_TRACE(method);
    // A value that no run reports, so a failure code that was not written would be noticed.
    int failure = 99;
    DataBlock photos = DataBlock::copy_of(stack.data(), stack.size());
    // A run without injected failures comes first, to show that the input is good and that later
    // failures come from memory alone.
    ASSERT_TRUE(run(method, &failure, photos));
    EXPECT_EQ(failure, 0);
    // Every allocation from the first-th on fails: until the run makes none of them.
    int first = 1;
    // Moves the point of failure one allocation further on each turn, so each allocation of the
    // run is in turn the first to fail. The run succeeds once that point lies behind its last
    // allocation; 400 only keeps the loop from running on.
    for (; first < 400; ++first) {
      std::optional<DataBlock> out;
      // Renewed on each turn because a fusion may rewrite its photos, and made outside the scope
      // so that this copy is neither counted nor made to fail.
      photos = DataBlock::copy_of(stack.data(), stack.size());
      {
        vt::testing::AllocFailureScope fail(first, -1);
        out = run(method, &failure, photos);
      }
      if (out) break;
      EXPECT_EQ(failure, kErrNoMemory) << "allocations failing from the " << first << "th";
    }
    // Above 1 means that at least one failure was really injected, and below 400 that the loop
    // ended with a result.
    EXPECT_GT(first, 1);
    EXPECT_LT(first, 400);
  }
  ToneMap t;
  t.setImageDimsFrom(dimsOf(w, h, 3, 32, 8, 0));
  const DataBlock shortSource = blockOf(std::vector<std::uint8_t>(100, 128));
  // 48 × 32 pixels need 6144 bytes, so the source is refused before anything is allocated and the
  // code is −1, not the one for memory.
  EXPECT_FALSE(t.vadaToneMap(true, &shortSource));
  EXPECT_EQ(t.failure(), -1);
}

}  // namespace
}  // namespace vt::plugin
