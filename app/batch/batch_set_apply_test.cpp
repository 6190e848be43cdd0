// Merging a set into its HDR file and applying the processes to it, over small generated
// stacks in the test's own folders. Memory shortage is forced through the apply hooks.
#include "app/batch/batch_set_apply.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "files/radiance.h"
#include "foundation/levels.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "fusion/fusion_driver.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/zevadizu.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

// A photo has 64 × 48 = 3072 pixels, so an RGB result takes 9216 bytes at 8 bits and 18432 at 16.
// The bright corner in makeStack is placed by fixed coordinates, so it has to be moved along with
// a change of these two.
constexpr int kW = 64;
constexpr int kH = 48;

// Three exposures, two stops apart, of a smooth scene with a bright corner (16-bit RGB, or
// 8-bit).
LoadedStack makeStack(int bps = 16, int count = 3) {
  LoadedStack s;
  s.width = kW;
  s.height = kH;
  s.spp = 3;
  s.bps = bps;
  s.count = count;
  const std::size_t frame = static_cast<std::size_t>(kW) * kH * 3;
  // `frame` counts samples while `pixels` is a byte buffer, hence the factor bps / 8: three 16-bit
  // photos take 9216 · 3 · 2 = 55296 bytes.
  s.pixels.resize(frame * count * (bps / 8));
  const double top = bps == 16 ? 65535.0 : 255.0;
  for (int k = 0; k < count; ++k)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          // The ramp stays below 0.42, and the corner adds 3.0. At a quarter exposure the corner
          // reaches at most about 0.82, so photo 0 still holds detail there, while photos 1 and 2
          // are clipped to white.
          const double scene = 0.002 + 0.3 * (x + y) / (kW + kH) * (1 + c * 0.2) + ((x > 48 && y < 12) ? 3.0 : 0.0);
          // The factors for k = 0, 1, 2 are 0.25, 1 and 4: darkest photo first. The clamp keeps v
          // * top within the integer type it is cast to.
          const double v = std::min(1.0, scene * std::pow(4.0, k - 1));
          // A sample index, not a byte offset. It serves both depths because the 16-bit branch
          // views the buffer as 16-bit values before indexing.
          const std::size_t i = static_cast<std::size_t>(k) * frame + (static_cast<std::size_t>(y) * kW + x) * 3 + c;
          if (bps == 16) reinterpret_cast<std::uint16_t*>(s.pixels.data())[i] = static_cast<std::uint16_t>(v * top);
          else s.pixels[i] = static_cast<std::uint8_t>(v * top);
        }
  return s;
}

// An evStep of 2 matches the factor of 4 between neighbouring photos of makeStack; with evFromExif
// off, the spacing is stated here and not taken from the files.
BatchSetData makeData(int bps = 16) {
  BatchSetData d;
  d.stack = makeStack(bps);
  d.evFromExif = false;
  d.evStep = 2.f;
  return d;
}

// Builds the record that applyProcess takes for one process. Without `settings` it carries the
// method's defaults, asked for with 1 as the second argument from method 10 upwards and with 0
// below.
PresetRecord entry(int method, const QByteArray& settings = {}) {
  PresetRecord r;
  r.insert(QStringLiteral("PresetName"), QStringLiteral("P%1").arg(method));
  r.insert(QStringLiteral("PresetMethod"), method);
  r.insert(QStringLiteral("SettingType"), QString::fromLatin1(kSettingTypeCustom));
  vt::MethodSettings s{};
  vt::tmparam_default(method, method >= 10 ? 1 : 0, &s);
  // The settings travel as raw bytes. The explicit length is needed because they may contain zero
  // bytes, and QByteArray makes its own copy, so the record outlives the local `s`.
  r.insert(QStringLiteral("PresetParam"),
           settings.isEmpty() ? QByteArray(reinterpret_cast<const char*>(s.v), sizeof(s.v)) : settings);
  return r;
}

// Hooks in force for one test, with what they saw.
struct HookRecorder {
  // Paths in the order the hooks reported them. Tests compare the two lists directly, so files
  // must be removed in the order they were created, each of them once.
  QStringList created, removed;
  std::map<std::string, bool> refuseInMemory;  // purpose → refused when not on disk
  // The hooks capture `this`, so a recorder must stay where it was built, neither copied nor
  // moved, for as long as they are set.
  HookRecorder() {
    BatchApplyHooks h;
    h.allocate = [this](const char* purpose, std::size_t, bool onDisk) {
      auto it = refuseInMemory.find(purpose);
      // A purpose that is not listed is granted, and so is every request made for disk. A refused
      // run can therefore still succeed on its second attempt through temporary files.
      return !(it != refuseInMemory.end() && it->second && !onDisk);
    };
    h.temporaryCreated = [this](const QString& p) { created << p; };
    h.temporaryRemoved = [this](const QString& p) { removed << p; };
    setBatchApplyHooks(h);
  }
  // Clearing the hooks here also covers a test that an ASSERT ends early; otherwise the next test
  // would call into a destroyed recorder.
  ~HookRecorder() { setBatchApplyHooks({}); }
};

// Gives each test an empty results folder, a temporary folder and a job with a three-photo set.
// The tests change job_ and set_ freely, since GoogleTest builds a new fixture object for each
// one.
class BatchApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    results_ = QString::fromStdString(dir_.path()) + "/results";
    temp_ = QString::fromStdString(dir_.path()) + "/temp";
    QDir().mkpath(results_);
    QDir().mkpath(temp_);
    // Sends the temporary files of a run into temp_, where the tests check their location and that
    // none is left behind.
    vt::platform::Preferences::standard().setString(QStringLiteral("FolderTemporaryFiles"), temp_);
    job_.namingOption = 1;
    job_.saveFormatLDR = kJpegIndex;
    // The number and its leading zero form the "01" in the expected name Set013from_a; set number
    // 2 gives Set023from_a.
    set_.number = 1;
    set_.leadingZero = QStringLiteral("0");
    // Nothing is created at these paths, as the pixels come from makeStack. The first name
    // supplies the "_a" at the end of the HDR file's name.
    set_.files = {"/src/a.tif", "/src/b.tif", "/src/c.tif"};
    set_.resPath = results_;
  }
  // Returns data whose HDR file is on disk, ready for the tone mappings. The check is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  BatchSetData mergedData(const QString& ext = QStringLiteral(".hdr")) {
    BatchSetData d = makeData();
    QString report;
    EXPECT_EQ(mergeAndWriteHdr(job_, set_, d, ext, report), BatchMergeResult::Written);
    return d;
  }

  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  QString results_, temp_;
  BatchJob job_;
  BatchSetInfo set_;
};

TEST(BatchApplyEstimate, FusionNaturalEstimateAndItsLimit) {
  // 20 photos of 8000 × 6000 16-bit RGB need 8592 (beyond 2^32 bytes: 64-bit arithmetic).
  EXPECT_EQ(fusionNaturalEstimate(8000, 6000, 16, 3, 20), 8592);
  // For 16-bit RGB the estimate is 8 bytes per pixel and photo plus 19 per pixel. 19 photos give
  // 171 · 48 million = 8208 and 20 give 179 · 48 million = 8592, so the limit of 8500 falls
  // between them.
  EXPECT_EQ(fusionNaturalEstimate(8000, 6000, 16, 3, 19), 8208);
  EXPECT_GT(fusionNaturalEstimate(8000, 6000, 16, 3, 20), kFusionNaturalDiskAbove);
  EXPECT_LE(fusionNaturalEstimate(8000, 6000, 16, 3, 19), kFusionNaturalDiskAbove);
  // 280000 bytes come to 0 in whole millions: the division truncates, so a small set never comes
  // near the limit.
  EXPECT_EQ(fusionNaturalEstimate(100, 100, 8, 1, 3), 100 * 100 * (3 * 3 + 19) / 1000000);
}

TEST_F(BatchApplyTest, MergeWritesTheHdrFileUnderAFreeNameAndKeepsTheGhostMask) {
  job_.ghost = true;
  job_.deghostingStrength = 50;
  job_.ca = true;
  // A file already under the set's name: the HDR file takes the "_1" name.
  QFile taken(results_ + "/Set013from_a.hdr");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  BatchSetData d = makeData();
  QString report;
  ASSERT_EQ(mergeAndWriteHdr(job_, set_, d, ".hdr", report), BatchMergeResult::Written);
  EXPECT_EQ(d.hdrPath, results_ + "/Set013from_a_1.hdr");
  EXPECT_EQ(set_.hdrPath, d.hdrPath);
  EXPECT_EQ(d.hdrExtension, 0);
  // Still zero bytes: the file that held the name was not written over.
  EXPECT_EQ(QFileInfo(taken.fileName()).size(), 0);
  vt::testing::RadianceImage img;
  ASSERT_TRUE(vt::testing::load_radiance(d.hdrPath.toStdString(), &img));
  EXPECT_EQ(img.width, kW);
  EXPECT_EQ(img.height, kH);
  ASSERT_TRUE(d.ghostingMaskInfo.has_value());
  // One entry per photo of the stack.
  EXPECT_EQ(d.ghostingMaskInfo->indexFixedExpo.size(), 3u);

  // OpenEXR: the kind of the file follows the extension.
  BatchSetData e = makeData();
  set_.number = 2;
  ASSERT_EQ(mergeAndWriteHdr(job_, set_, e, ".exr", report), BatchMergeResult::Written);
  EXPECT_EQ(e.hdrExtension, 1);
  EXPECT_TRUE(e.hdrPath.endsWith("Set023from_a.exr"));
  EXPECT_GT(QFileInfo(e.hdrPath).size(), 0);
}

TEST_F(BatchApplyTest, MergeWithoutStackOrWritableFolder) {
  // Default data has no photos, so the merge ends with NoImage.
  BatchSetData empty;
  QString report;
  EXPECT_EQ(mergeAndWriteHdr(job_, set_, empty, ".hdr", report), BatchMergeResult::NoImage);
  BatchSetData d = makeData();
  // The merge does not create a missing folder; it fails at writing and leaves hdrPath empty.
  set_.resPath = results_ + "/missing";
  EXPECT_EQ(mergeAndWriteHdr(job_, set_, d, ".hdr", report), BatchMergeResult::WriteFailed);
  EXPECT_TRUE(d.hdrPath.isEmpty());
  // Both failures are told by the return value alone, and nothing is appended to the report.
  EXPECT_TRUE(report.isEmpty());
}

TEST_F(BatchApplyTest, ResultSizesAndDepthsByMethod) {
  struct Case {
    int method, bps, selSaveAs, depth;
  };
  // A 16-bit stack gives 16 bits even where the saving format is 2. An 8-bit stack gives 8 bits
  // with formats 1 and 2, and 16 bits with format 0.
  const Case cases[] = {
      {11, 16, 2, 16}, {12, 16, 2, 16}, {14, 16, 2, 16}, {10, 16, 2, 16}, {15, 16, 2, 16},
      {11, 8, 2, 8},   {12, 8, 0, 16},  {14, 8, 1, 8},   {10, 8, 1, 8},   {15, 8, 0, 16},
  };
  for (const Case& c : cases) {
    // Fresh data for each case, because a process may change the stack it works on.
    BatchSetData d = makeData(c.bps);
    job_.saveFormatLDR = c.selSaveAs;
    QString report;
    BatchResultImage out;
    const BatchProcessResult r = applyProcess(job_, d, entry(c.method), 2.f, report, &out);
    ASSERT_EQ(r.kind, BatchProcessResult::Image) << c.method << "/" << c.bps;
    EXPECT_EQ(r.depth, c.depth) << c.method;
    EXPECT_EQ(out.depth, c.depth);
    EXPECT_EQ(out.width, kW);
    EXPECT_EQ(out.height, kH);
    // The exact size matters: 9216 bytes at 8 bits and 18432 at 16, with no work area left at the
    // end.
    EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(kW) * kH * 3 * c.depth / 8) << c.method;
    EXPECT_TRUE(report.isEmpty());
  }
  // Method 13 (and any other number) gives code 0.
  BatchSetData d = makeData();
  QString report;
  const BatchProcessResult r = applyProcess(job_, d, entry(13), 2.f, report, nullptr);
  EXPECT_EQ(r.kind, BatchProcessResult::ErrorCode);
  EXPECT_EQ(r.code, 0);
}

TEST_F(BatchApplyTest, ATinyImageIsAnImageNotAnErrorCode) {
  // 4 × 4 RGB at 8 bits is 48 bytes: an image, whatever its length.
  BatchSetData d = makeData(8);
  d.stack.width = d.stack.height = 4;
  // Three photos of 4 × 4 × 3 bytes, 144 in all. The bytes kept are the start of the old first
  // row, so the content is no real bracket; this test is about sizes.
  d.stack.pixels.resize(3 * 4 * 4 * 3);
  job_.saveFormatLDR = 1;
  QString report;
  BatchResultImage out;
  const BatchProcessResult r = applyProcess(job_, d, entry(14), -1.f, report, &out);
  EXPECT_EQ(r.kind, BatchProcessResult::Image);
  EXPECT_EQ(out.pixels.size(), 48u);
}

TEST_F(BatchApplyTest, OutOfMemoryInAFusionIsCodeMinusFour) {
  HookRecorder hooks;
  hooks.refuseInMemory["result"] = true;
  BatchSetData d = makeData();
  QString report;
  const BatchProcessResult r = applyProcess(job_, d, entry(11), 2.f, report, nullptr);
  EXPECT_EQ(r.kind, BatchProcessResult::ErrorCode);
  EXPECT_EQ(r.code, -4);
}

TEST_F(BatchApplyTest, FusionNaturalOutOfMemoryGoesThroughThreeTemporaryFilesAndKeepsTheStack) {
  // The reference run comes before the recorder exists, so no allocation is refused to it.
  BatchSetData plain = makeData();
  QString report;
  BatchResultImage inMemory;
  ASSERT_EQ(applyProcess(job_, plain, entry(10), 2.f, report, &inMemory).kind, BatchProcessResult::Image);

  HookRecorder hooks;
  hooks.refuseInMemory["fusion-run"] = true;
  BatchSetData d = makeData();
  const auto before = d.stack.pixels;
  BatchResultImage onDisk;
  ASSERT_EQ(applyProcess(job_, d, entry(10), 2.f, report, &onDisk).kind, BatchProcessResult::Image);
  // An ASSERT, since the lines below index the list.
  ASSERT_EQ(hooks.created.size(), 3);
  EXPECT_TRUE(hooks.created[0].endsWith(".source.temp"));
  EXPECT_TRUE(hooks.created[1].endsWith(".fusion1.temp"));
  EXPECT_TRUE(hooks.created[2].endsWith(".fusion2.temp"));
  for (const QString& p : hooks.created) {
    EXPECT_TRUE(p.startsWith(temp_)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
  }
  EXPECT_EQ(hooks.removed, hooks.created);
  ASSERT_EQ(onDisk.pixels.size(), inMemory.pixels.size());
  // The same picture either way, and the set's photos are intact for its later processes.
  EXPECT_TRUE(onDisk.pixels == inMemory.pixels);
  EXPECT_TRUE(d.stack.pixels == before);
  // QDir::Hidden makes a leftover whose name starts with a dot count too.
  EXPECT_TRUE(QDir(temp_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(BatchApplyTest, RawToneCurveOncePerSetByTheFirstOfItsMethods) {
  const LoadedStack original = makeStack();
  LoadedStack curved = makeStack();
  // In bytes here, hence the factor 2 for 16-bit samples; makeStack's `frame` counts samples.
  const std::size_t frame = static_cast<std::size_t>(kW) * kH * 3 * 2;
  for (int k = 0; k < 3; ++k) enhanceRawConvertedImage(kW, kH, 16, curved.pixels.data() + k * frame, 1.f);
  // Guards the test itself: if the curve changed nothing, the comparisons below would pass without
  // proving anything.
  ASSERT_FALSE(curved.pixels == original.pixels);

  // Intensive first: it sees the photos as loaded; Natural then applies the curve.
  BatchSetData a = makeData();
  // A value other than 0 means the curve is still to be applied. Method 11 leaves it at 1, and
  // method 10 applies the curve to the stack in place and sets it to 0.
  a.rawColorScalingNoHL = 1.f;
  QString report;
  BatchResultImage ia, ib;
  applyProcess(job_, a, entry(11), 2.f, report, &ia);
  EXPECT_TRUE(a.stack.pixels == original.pixels);
  EXPECT_EQ(a.rawColorScalingNoHL, 1.f);
  applyProcess(job_, a, entry(10), 2.f, report, nullptr);
  EXPECT_TRUE(a.stack.pixels == curved.pixels);
  EXPECT_EQ(a.rawColorScalingNoHL, 0.f);

  // Natural first: the curve once, and Intensive afterwards fuses the curved photos.
  BatchSetData b = makeData();
  b.rawColorScalingNoHL = 1.f;
  applyProcess(job_, b, entry(10), 2.f, report, nullptr);
  applyProcess(job_, b, entry(12), 2.f, report, nullptr);  // no second curve
  EXPECT_TRUE(b.stack.pixels == curved.pixels);
  applyProcess(job_, b, entry(11), 2.f, report, &ib);
  // Method 11 gives a different picture once the stack is curved, so the order of a set's
  // processes affects its results.
  EXPECT_FALSE(ia.pixels == ib.pixels);
}

TEST_F(BatchApplyTest, GhostMaskLeftByTheMergeIsUsedInsteadOfDetectingAgain) {
  job_.ghost = true;
  job_.deghostingStrength = 50;
  QString report;
  BatchSetData none = makeData();
  BatchResultImage rNone, rZero, rOnes;
  job_.ghost = false;
  applyProcess(job_, none, entry(10), 2.f, report, &rNone);
  job_.ghost = true;
  // A mask with no pixel marked changes nothing; one with every pixel marked takes every
  // pixel from the base photo, which detection on this still scene would never do.
  const std::size_t maskBytes = static_cast<std::size_t>(kW) * kH / 8 + 1;
  BatchSetData zero = makeData();
  zero.ghostingMaskInfo = GhostingMaskInfo{std::vector<std::uint8_t>(maskBytes, 0), {0, -1, -1}};
  applyProcess(job_, zero, entry(10), 2.f, report, &rZero);
  BatchSetData ones = makeData();
  ones.ghostingMaskInfo = GhostingMaskInfo{std::vector<std::uint8_t>(maskBytes, 0xFF), {0, -1, -1}};
  applyProcess(job_, ones, entry(10), 2.f, report, &rOnes);
  // This equality alone would also hold if detection ran and found nothing in the still scene. The
  // full mask below, which must change the picture, shows that the stored mask is the one used.
  EXPECT_TRUE(rZero.pixels == rNone.pixels);
  EXPECT_FALSE(rOnes.pixels == rNone.pixels);
}

TEST_F(BatchApplyTest, ToneMappingsReadTheHdrFileBack) {
  for (const char* ext : {".hdr", ".exr"}) {
    BatchSetData d = mergedData(ext);
    for (int method : {1, 2, 3}) {
      for (int sel : {0, 2}) {
        job_.saveFormatLDR = sel;
        QString report;
        BatchResultImage out;
        const BatchProcessResult r = applyProcess(job_, d, entry(method), 2.f, report, &out);
        ASSERT_EQ(r.kind, BatchProcessResult::Image) << ext << " " << method << ": " << report.toStdString();
        // Here the depth follows the saving format although the stack has 16 bits; a fusion of the
        // same stack with format 2 stays at 16.
        const int depth = sel == 0 ? 16 : 8;
        EXPECT_EQ(out.depth, depth);
        EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(kW) * kH * 3 * depth / 8);
        EXPECT_TRUE(report.isEmpty()) << report.toStdString();
      }
    }
    // The second file gets a set number, and so a name, of its own.
    set_.number++;
  }
}

TEST_F(BatchApplyTest, UnreadableHdrFileReportsAndGivesCodeZero) {
  BatchSetData d = makeData();
  d.hdrPath = results_ + "/none.hdr";
  QString report;
  BatchProcessResult r = applyProcess(job_, d, entry(2), 2.f, report, nullptr);
  EXPECT_EQ(r.kind, BatchProcessResult::ErrorCode);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(report, "## Error: Could not read image information for file  " + d.hdrPath + " - No such file\r\n");

  // A truncated file: its header reads, its pixels do not.
  BatchSetData m = mergedData();
  QFile f(m.hdrPath);
  // ReadWrite is needed: QFile empties a file opened with WriteOnly alone, and the header would be
  // lost with the pixels.
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.resize(f.size() / 2);
  f.close();
  report.clear();
  r = applyProcess(job_, m, entry(3), 2.f, report, nullptr);
  EXPECT_EQ(r.code, 0);
  // The code's number is left open; the test fixes the text on either side of it.
  EXPECT_TRUE(report.startsWith("## Error code ")) << report.toStdString();
  EXPECT_TRUE(report.endsWith(" - Could not load image file  " + m.hdrPath + " \r\n")) << report.toStdString();
}

TEST_F(BatchApplyTest, RuridezOutOfMemoryRerunsFromDiskWithRadianceOnly) {
  HookRecorder hooks;
  hooks.refuseInMemory["ruridez"] = true;
  // The saving format asks for 8 bits; a run from disk yields 16 and says so.
  job_.saveFormatLDR = kJpegIndex;
  // The run's setting says OpenEXR, but the file is Radiance: the file's kind decides.
  job_.saveFormatHDR = 1;
  BatchSetData d = mergedData(".hdr");
  QString report;
  BatchResultImage out;
  const BatchProcessResult r = applyProcess(job_, d, entry(1), 2.f, report, &out);
  EXPECT_EQ(report,
            "## Warning: Insufficient memory to run Ruridez Uvozozor in RAM - Re-running with disk i/o to temporary "
            "files to reduce RAM consumption...\r\n");
  ASSERT_EQ(r.kind, BatchProcessResult::Image);
  EXPECT_EQ(r.depth, 16);
  EXPECT_EQ(out.depth, 16);
  EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(kW) * kH * 3 * 2);
  ASSERT_EQ(hooks.created.size(), 6);
  for (int i = 0; i < 6; ++i) {
    // The endings run from .tm10.temp to .tm15.temp, in the order of creation.
    EXPECT_TRUE(hooks.created[i].endsWith(QStringLiteral(".tm1%1.temp").arg(i))) << hooks.created[i].toStdString();
    EXPECT_TRUE(QFileInfo(hooks.created[i]).fileName().startsWith(vt::kTempFilePrefix));
    EXPECT_FALSE(QFileInfo::exists(hooks.created[i]));
  }
  EXPECT_EQ(hooks.removed, hooks.created);

  // OpenEXR: no run from disk, the insufficient-memory line and code 0.
  hooks.created.clear();
  set_.number = 2;
  // The opposite mismatch: the job now says Radiance while the file is OpenEXR, and the file's
  // kind decides again.
  job_.saveFormatHDR = 0;
  BatchSetData e = mergedData(".exr");
  report.clear();
  const BatchProcessResult re = applyProcess(job_, e, entry(1), 2.f, report, nullptr);
  EXPECT_EQ(re.kind, BatchProcessResult::ErrorCode);
  EXPECT_EQ(re.code, 0);
  EXPECT_EQ(report, "## Error: Insufficient memory for Ruridez Uvozozor\r\n");
  EXPECT_TRUE(hooks.created.isEmpty());
}

// The batch's results are the engine's own, byte for byte, as the engine gives them on
// zero-filled work areas: the Ruridez Uvozozor from the Radiance file, the Zevadizu
// Zuruvavuz from its pixels read back, Fusion/Natural from the stack.
TEST_F(BatchApplyTest, ResultsAreTheEnginesOwnOnClearedWorkAreas) {
  job_.saveFormatLDR = kJpegIndex;
  job_.nbProc = 3;
  BatchSetData d = mergedData();
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = kW;
  dim[kDimHeight] = kH;
  dim[kDimSpp] = 3;
  dim[kDimBitsOut] = 8;
  dim[kDimStrideIn] = dim[kDimStrideOut] = 3 * kW;
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(job_.nbProc);
  // Must stay alive through the loop, because ro.sourceFile points into its bytes.
  const QByteArray local = QFile::encodeName(d.hdrPath);
  const std::size_t result = static_cast<std::size_t>(kW) * kH * 3;
  float scale[256];
  exp_lut(scale, -8);

  for (int method : {1, 3, 10}) {
    const PresetRecord e = entry(method);
    vt::MethodSettings settings{};
    // Takes the settings out of the same record that applyProcess gets, so both runs work with
    // identical values.
    std::memcpy(settings.v, e.value(QStringLiteral("PresetParam")).toByteArray().constData(), sizeof settings.v);
    std::vector<std::uint8_t> expected;
    if (method == 1) {
      DimParam rd = dim;
      rd[kDimBitsIn] = 32;
      OptimParam ro = optim;
      ro.startMode = kStartCoarse;
      ro.sourceFile = local.constData();
      std::uint64_t sizes[2] = {0, 0}, total = 0;
      mem4ruridez(0, &settings, sizes, &total, rd);
      // Zero-filled, because the results are compared byte for byte with those of applyProcess.
      expected.assign(total, 0);
      HdrStats stats{};
      const float lin[1] = {0.f};
      ASSERT_GT(vt_tm_ruridez(0, &settings, stats, scale, lin, nullptr, rd, ro, nullptr, expected.data()), 0);
    } else if (method == 3) {
      RadianceSize size{};
      ASSERT_GE(rgbe_dim(local.constData(), &size), 0);
      std::vector<std::uint8_t> rgbe(static_cast<std::size_t>(kW) * kH * 4, 0);
      ASSERT_GE(decomp_rle(local.constData(), &size, rgbe.data()), 0);
      DimParam zd = dim;
      zd[kDimBitsIn] = 32;
      std::uint64_t work = 0;
      if (mem4zevadizu(optim.nThreads, &work, zd) != 1) work = 0;
      // Behind the work area the buffer must hold the larger of the 8-bit result (9216 bytes) and
      // the four-byte pixels read from the file (12288 bytes).
      expected.assign(work + std::max(result, rgbe.size()), 0);
      ASSERT_GE(vt_tm_zevadizu(nullptr, &settings, 0, nullptr, rgbe.data(), work, zd, optim, expected.data()), 0);
    } else {
      DimParam fd = dim;
      fd[kDimBitsIn] = 16;
      // The 16-bit stack is fused to 16 bits although the job saves as JPEG, as in the table of
      // ResultSizesAndDepthsByMethod.
      fd[kDimBitsOut] = 16;
      expected.assign(static_cast<std::size_t>(3) * 2 * pyram_len2(kW, kH), 0);
      std::vector<int> base(3, -1);
      LoadedStack stack = makeStack();
      ASSERT_GT(vt_fusion5(nullptr, &settings, 3, 16, 16, slot_as_int(settings[7]), 0.0f, optim, fd, 0, nullptr,
                           stack.pixels.data(), base.data(), nullptr, 0, expected.data()),
                0);
    }
    // The picture lies at the start of the engine's buffer; cutting off the rest leaves what
    // applyProcess must return, 18432 bytes for method 10 and 9216 for the other two.
    expected.resize(method == 10 ? result * 2 : result);
    QString report;
    BatchResultImage out;
    ASSERT_EQ(applyProcess(job_, d, e, -1.f, report, &out).kind, BatchProcessResult::Image) << method;
    EXPECT_TRUE(out.pixels == expected) << method;
  }
}

}  // namespace
}  // namespace vt::app::batch
