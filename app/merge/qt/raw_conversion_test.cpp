// Camera raw conversion without windows: the worker count, the BT.709 output curve, the
// conversion options and settings, the metadata record, the quick view, the conversion of the
// sample CR2 with pseudo exposures and profile, and raw and PSD exposures in the merge run.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include "app/merge/qt/merge_run.h"
#include "app/merge/qt/raw_conversion.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "files/metadata.h"
#include "foundation/levels.h"
#include "foundation/resample.h"
#include "testing/dng_builder.h"
#include "testing/support.h"

namespace vt::app {
namespace {

// VT_DATA_DIR must be a string literal set by the build, since it is joined to the path here. The
// tests below rely on this sample being a 3522 × 2348 landscape photo at ISO 640 and 1/400 s.
const QString kCr2 = QStringLiteral(VT_DATA_DIR "/raw/IMG_5952.CR2");

TEST(RawConversionModel, WorkerCountAndOutputCurve) {
  struct Case {
    int cores, workers;
  };
  // Covers zero, a negative count, both limits and a value above the upper one.
  for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{8, 8}, Case{32, 32}, Case{64, 32}})
    EXPECT_EQ(rawWorkerCount(c.cores), c.workers) << c.cores;
  const std::vector<std::uint16_t>& curve = bt709OutputCurve();
  ASSERT_EQ(curve.size(), 65536u);
  EXPECT_EQ(curve[0], 0);
  // 4.5 is cut, not rounded, which would give 5.
  EXPECT_EQ(curve[1], 4);
  EXPECT_EQ(curve[1000], 4500);  // the linear part: 4.5 × 1000
  // Also crosses the joint of the linear and the power part, between entries 1179 and 1180, where
  // a wrong constant could make the curve step down.
  for (std::size_t i = 1; i < curve.size(); ++i) ASSERT_LE(curve[i - 1], curve[i]) << i;
  EXPECT_EQ(curve[65535], 65535);  // v(65535 / 65536) × 65536 = 65535.5, cut to the largest entry
}

TEST(RawConversionModel, ConversionOptionsAndSettings) {
  const QVariantMap fused = singleRawConversionOptions(true, 7500, 2);
  EXPECT_EQ(fused.value("ConversionType").toInt(), 1);
  EXPECT_EQ(fused.value("Temperature").toInt(), 7500);
  EXPECT_EQ(fused.value("OutputColorSpace").toInt(), 2);
  EXPECT_EQ(fused.value("FlipNeeded").toInt(), 1);
  EXPECT_EQ(fused.value("HighlightRecoveryNeeded").toInt(), 1);
  EXPECT_EQ(singleRawConversionOptions(false, 0, 1).value("ConversionType").toInt(), 0);
  const QVariantMap merge = mergeRawConversionOptions(5500, 1);
  EXPECT_EQ(merge.value("ConversionType").toInt(), 0);
  EXPECT_EQ(merge.value("FlipNeeded").toInt(), 0);
  EXPECT_EQ(merge.value("HighlightRecoveryNeeded").toInt(), 0);
  EXPECT_EQ(merge.value("Temperature").toInt(), 5500);

  // The three flags and the colour space differ from their defaults, so the values checked in
  // `back` below can only have come from the stored map.
  RawProcessingChoices c;
  c.needNoiseReduction = 0;
  c.needCAReduction = 1;
  c.enableFusion = 1;
  c.wb = 7;
  c.temperature = 4200;
  c.outputColorSpace = 2;
  const QVariantMap stored = buildRawProcessingSettings(c);
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("Temperature").toInt(), 4200);
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("WB").toInt(), 7);
  RawProcessingChoices back;
  restoreRawProcessingSettings(stored, true, 3, &back);
  EXPECT_EQ(back.needNoiseReduction, 0);
  EXPECT_EQ(back.needCAReduction, 1);
  EXPECT_EQ(back.enableFusion, 1);
  EXPECT_EQ(back.outputColorSpace, 2);
  // Without the preference noise reduction is on; a colour space beyond the pop-up is ignored.
  RawProcessingChoices fresh;
  // Starts at 0 so that the check shows the function writing 1, not the default surviving.
  fresh.needNoiseReduction = 0;
  restoreRawProcessingSettings({}, false, 3, &fresh);
  EXPECT_EQ(fresh.needNoiseReduction, 1);
  RawProcessingChoices odd;
  restoreRawProcessingSettings({{"RawConversionSettings", QVariantMap{{"OutputColorSpace", 3}}}}, true, 3, &odd);
  EXPECT_EQ(odd.outputColorSpace, 1);
  EXPECT_EQ(bundledProfileLength(0), 1076);
  EXPECT_EQ(bundledProfileLength(1), 560);
  EXPECT_EQ(bundledProfileLength(2), 940);
}

TEST(RawConversionModel, MetadataFromTheRawInformation) {
  RawInfo info{};
  info[kRawInfoExposure] = 250;      // 1/400 s
  info[kRawInfoFNumber] = 2200000;   // f/22
  info[kRawInfoIso] = 640;
  info[kRawInfoFocal] = 0;           // unknown: no denominator
  info[kRawInfoFocal35] = 35;
  info[kRawInfoFocalPlaneX] = -5;    // not positive: no denominator
  info[kRawInfoFocalPlaneUnit] = 2;
  auto* bytes = reinterpret_cast<std::uint8_t*>(info.v);
  // Gives each byte its own offset, cut to 8 bits, so that a copy shifted by even one byte shows.
  for (int i = 140; i < 288; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const std::array<std::uint8_t, 240> out = metadataFromRawInfo(info);
  MetadataBuf m;
  // Copying into a structure avoids reading the byte array through a pointer of another type.
  std::memcpy(&m, out.data(), sizeof m);
  EXPECT_EQ(m.numExposure, 250);
  EXPECT_EQ(m.denExposure, 100000);
  EXPECT_EQ(m.numAperture, 2200000);
  EXPECT_EQ(m.denAperture, 100000);
  EXPECT_EQ(m.iso, 640);
  EXPECT_EQ(m.numFocal, 0);
  EXPECT_EQ(m.denFocal, 0);
  EXPECT_EQ(m.focal35, 35);
  EXPECT_EQ(m.numFPX, -5);
  EXPECT_EQ(m.denFPX, 0);
  EXPECT_EQ(m.fpUnit, 2);
  // The raw information's flip is not carried into the record, so the orientation keeps its zero.
  EXPECT_EQ(m.orientation, 0);
  // The shift is 140 - 92 = 48: byte 92 holds 140, and byte 239 holds 287 cut to 31.
  for (int i = 92; i < 240; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i + 48)) << i;
}

TEST(RawConversionModel, QuickViewSize) {
  struct Case {
    int side, w, h, qw, qh;
  };
  // The cases are landscape, portrait, square and a missing width. The 341 is 341.3 cut; the zero
  // width gives an empty size instead of a division by zero.
  for (const Case c : {Case{512, 3522, 2348, 512, 341}, Case{512, 2348, 3522, 341, 512}, Case{300, 10, 10, 300, 300},
                       Case{512, 0, 10, 0, 0}}) {
    const QuickViewSize s = quickViewSize(c.side, c.w, c.h);
    EXPECT_EQ(s.width, c.qw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.qh) << c.w << "x" << c.h;
  }
}

class RawFileTest : public test::ShellTest {
 protected:
  // The identifier outlives a test because it is a static, so the default must come back here or
  // later tests would see flip 6.
  void TearDown() override {
    setRawIdentifier(nullptr);
    ShellTest::TearDown();
  }
  // Identifies the sample file as a portrait photo would be (flip 6).
  static void identifyAsPortrait() {
    // identifyRaw hands over to this function completely, so it clears the record and calls
    // get_raw_info itself. The flip is set after that call, which could otherwise overwrite it.
    setRawIdentifier([](const QString& path, RawInfo* info) {
      *info = RawInfo{};
      float primaries[12] = {1.0f};
      const int rc = get_raw_info(path.toLocal8Bit().constData(), primaries, info);
      (*info)[kRawInfoFlip] = 6;
      return rc;
    });
  }
};

TEST_F(RawFileTest, QuickViewOfTheSampleFile) {
  RawInfo info{};
  ASSERT_EQ(identifyRaw(kCr2, &info), kRawInfoKnown);
  // The short side is 2348 × 256 / 3522 = 170.7, cut to 170.
  const QuickViewSize size = quickViewSize(256, info[kRawInfoWidth], info[kRawInfoHeight]);
  auto warm = renderRawQuickView(kCr2, info, size, 1, 2850, 2);
  auto cold = renderRawQuickView(kCr2, info, size, 1, 7500, 2);
  ASSERT_TRUE(warm && cold);
  EXPECT_EQ(warm->width(), 256);
  EXPECT_EQ(warm->height(), 170);
  EXPECT_NE(*warm, *cold);  // the white balance shows
  // A portrait photo's preview is turned upright.
  info[kRawInfoFlip] = 6;
  // The size is the upright one; the decoder is asked for 256 × 170 and the result is turned. The
  // flip is changed in the record directly, so no replacement identifier is needed.
  auto portrait = renderRawQuickView(kCr2, info, {170, 256}, 1, 2850, 2);
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->width(), 170);
  EXPECT_EQ(portrait->height(), 256);
  // The size is valid, so the empty result comes from the decoder's failure and not from the size
  // check.
  EXPECT_FALSE(renderRawQuickView(QString::fromStdString(dir_.file("none.CR2")), info, size, 1, 0, 2));
}

TEST_F(RawFileTest, FusionOfAPortraitRawGivesFourPseudoExposuresAndTheProPhotoProfile) {
  identifyAsPortrait();
  SingleRawJob job;
  job.path = kCr2;
  job.fusion = true;
  job.outputColorSpace = 2;
  job.temperature = 7500;
  job.nbProc = 4;
  QStringList texts;
  const SingleRawResult r = convertSingleRaw(job, [&](const QString& t) { texts << t; });
  ASSERT_TRUE(r.bitmap);
  // Both reductions are off in this job, so their texts must be missing.
  EXPECT_EQ(texts, (QStringList{"Converting RAW file...", "Enabling Exposure Fusion..."}));
  EXPECT_EQ(r.bitmap->width(), 2348);  // upright
  EXPECT_EQ(r.bitmap->height(), 3522);
  EXPECT_EQ(r.bitmap->bitsPerSample(), 16);
  ASSERT_EQ(r.exposureCount, 4);
  const std::int64_t pixels = std::int64_t{2348} * 3522;
  ASSERT_EQ(static_cast<std::int64_t>(r.fakeExposures.size()), 4 * 3 * pixels);
  // The pseudo exposures grow brighter.
  auto mean = [&](int k) {
    double s = 0;
    for (std::int64_t i = 0; i < 3 * pixels; i += 97) s += r.fakeExposures[static_cast<std::size_t>(k * 3 * pixels + i)];
    return s;
  };
  EXPECT_LT(mean(0), mean(3));
  std::vector<std::uint8_t> prophoto;
  ASSERT_GT(Manip().extract_profile(2, &prophoto), 0);
  EXPECT_EQ(r.bitmap->iccProfile(), prophoto);

  MyDocument doc;
  RawInfo info{};
  // The portrait identifier is still installed here. That does not disturb the metadata checks,
  // since the flip is not part of the record.
  ASSERT_EQ(identifyRaw(kCr2, &info), kRawInfoKnown);
  fillDocumentWithRaw(doc, r, info);
  EXPECT_EQ(doc.singleRawStatus_, 1);
  EXPECT_EQ(doc.wImage(), 2348);
  EXPECT_EQ(doc.hImage(), 3522);
  EXPECT_EQ(doc.bps(), 16);
  EXPECT_EQ(doc.spp(), 3);
  EXPECT_EQ(doc.orientation(), 1);
  EXPECT_EQ(doc.docType(), DocumentTypeName::kTIFF);
  EXPECT_EQ(doc.isRaw(), 1);
  EXPECT_EQ(doc.imagesCount(), 4);
  EXPECT_EQ(doc.bpsSourcePhotos(), 8);
  EXPECT_TRUE(doc.lowResSourceImages());
  ASSERT_FALSE(doc.sourceImagesDumpPath().isEmpty());
  // The dump is the bare stack without a header: 4 × 3 × 2348 × 3522 = 99,235,872 bytes.
  EXPECT_EQ(QFileInfo(doc.sourceImagesDumpPath()).size(), 4 * 3 * pixels);
  // The dump holds the user's pictures, so other accounts must not be able to read it.
  EXPECT_EQ(QFileInfo(doc.sourceImagesDumpPath()).permissions() & QFileDevice::ReadOther, 0);
  ASSERT_TRUE(doc.exifInfo());
  MetadataBuf m;
  std::memcpy(&m, doc.exifInfo()->data(), sizeof m);
  EXPECT_EQ(m.numExposure, 250);
  EXPECT_EQ(m.denExposure, 100000);
  EXPECT_EQ(m.iso, 640);
  EXPECT_STREQ(m.model, "Canon EOS 30D");
  doc.freeMainObjects();
}

TEST_F(RawFileTest, AFileThatDoesNotDecodeGivesNothing) {
  const std::string cut = dir_.file("cut.CR2");
  // Keeps the first 4096 bytes, so the file exists and opens but lacks its image data.
  ASSERT_TRUE(vt::testing::write_file(cut, vt::testing::read_file(kCr2.toStdString()).substr(0, 4096)));
  SingleRawJob job;
  job.path = QString::fromStdString(cut);
  // Fusion and noise reduction are requested to show that a failed conversion returns before
  // either is tried. The test accepts a failure at identification as well as one at decoding.
  job.fusion = true;
  job.noiseReduction = true;
  const SingleRawResult r = convertSingleRaw(job, [](const QString&) {});
  EXPECT_FALSE(r.bitmap);
  EXPECT_EQ(r.exposureCount, 0);
}

// ------------------------------------------------------------------ raw and PSD brackets

struct RecordingHost : MergeRunHost {
  // Joins the first two texts with a colon and drops the third; the exact alert text expected at
  // the end of the bracket test depends on this form.
  void alert(const std::string& t, const std::string& m, const std::string&) override { alerts.push_back(t + ": " + m); }
  void post(const std::string&, const void*, const std::string& text, float) override { posts.push_back(text); }
  void log(const std::string& line) override { logs.push_back(line); }
  std::vector<std::string> alerts, posts, logs;
};

// Runs three synthetic DNG files through the merge load, repeats the conversion of the middle one
// by hand and compares the bytes. A second run then checks the failure path.
TEST_F(RawFileTest, RawBracketIsConvertedTurnedAndGetsTheProfileOfItsColourSpace) {
  QStringList paths;
  for (int k = 0; k < 3; ++k) {
    vt::testing::DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    // The sensor image is 64 × 48, so upright it is 48 × 64, the size given to MergeRun below.
    spec.orientation = 6;  // portrait
    vt::testing::fill_mosaic(spec, [k](int x, int y, float v[3]) {
      // The factor is 1, 4 and 16 for k = 0, 1 and 2, matching deltaT below. The largest base is
      // 0.05 + 0.004 × 110 = 0.49, so the two brighter frames reach the limit of 1 in places.
      const float base = (0.05f + 0.004f * static_cast<float>(x + y)) * static_cast<float>(1 << (2 * k));
      v[0] = std::min(1.0f, base);
      v[1] = std::min(1.0f, base * 0.9f);
      v[2] = std::min(1.0f, base * 0.7f);
    });
    const std::string path = dir_.file("bracket_" + std::to_string(k) + "_long_file_name.dng");
    ASSERT_TRUE(vt::testing::write_dng(path, spec));
    paths << QString::fromStdString(path);
  }
  MergeRunOptions o;
  o.filePaths = paths;
  o.deltaT = {1, 4, 16};
  o.isRaw = 1;
  o.valTemperature = 5500;  // Daylight
  o.choices.outputColorSpace = 2;
  RecordingHost host;
  // The launcher's size is the upright one.
  MergeRun run(o, 48, 64, 3, 16, &host);
  // Must succeed before the stack is read below, hence the assertion that ends the test.
  ASSERT_EQ(run.loadImagesBufData(), 1);
  EXPECT_TRUE(host.alerts.empty());
  EXPECT_EQ(run.iMax, 48);
  EXPECT_EQ(run.jMax, 64);
  EXPECT_EQ(run.flip, 6);
  EXPECT_EQ(run.bps, 16);
  EXPECT_FLOAT_EQ(run.rawColorScalingNoHL, 1.0f);
  EXPECT_FLOAT_EQ(run.trc, 1.8f);  // ProPhoto RGB
  std::vector<std::uint8_t> prophoto;
  ASSERT_GT(Manip().extract_profile(2, &prophoto), 0);
  EXPECT_EQ(run.profileData, prophoto);
  ASSERT_FALSE(host.posts.empty());
  EXPECT_EQ(host.posts[0].rfind("Converting ", 0), 0u) << host.posts[0];

  // The stack holds each converted bitmap turned upright.
  RawInfo info{};
  ASSERT_EQ(identifyRaw(paths[1], &info), kRawInfoKnown);
  // Same temperature and colour space as the run, or the bytes could not match. These options ask
  // for no flip, so the bitmap is still 64 wide and the test turns it itself.
  auto bitmap = FileUtils().bmpFromRAW(paths[1], info, mergeRawConversionOptions(5500, 2));
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->width(), 64);
  std::vector<std::uint8_t> turned(bitmap->dataSize());
  ASSERT_GT(vt_rotate(90, 64, 48, 3, 16, bitmap->data(), turned.data()), 0);
  // Bytes of one frame, 64 × 48 × 3 samples × 2 = 18,432. Frames lie one after another in the
  // stack, so the second file starts at this offset.
  const std::size_t frame = turned.size();
  EXPECT_EQ(std::memcmp(run.stack.pixels.data() + frame, turned.data(), frame), 0);

  // The raw tone curve reaches the stack (for the reduced copies and the dump).
  std::vector<std::uint8_t> before(run.stack.pixels.begin(), run.stack.pixels.end());
  run.enhanceRawStack();
  std::vector<std::uint8_t> expect(before.begin() + static_cast<std::ptrdiff_t>(frame),
                                   before.begin() + static_cast<std::ptrdiff_t>(2 * frame));
  // Works on the turned frame, hence 48 × 64. The factor 1.0 is the rawColorScalingNoHL value
  // checked above.
  ASSERT_GE(enhanceRawConvertedImage(48, 64, 16, expect.data(), 1.0f), 0);
  EXPECT_EQ(std::memcmp(run.stack.pixels.data() + frame, expect.data(), frame), 0);
  // Rules out that the curve did nothing, in which case the comparison above would pass as well.
  EXPECT_NE(std::memcmp(before.data(), run.stack.pixels.data(), frame), 0);

  // A raw file that does not decode ends the load with its name and the reason.
  const std::string cut = dir_.file("cut.dng");
  ASSERT_TRUE(vt::testing::write_file(cut, vt::testing::read_file(paths[0].toStdString()).substr(0, 300)));
  // The intact file comes first, so the load fails on the second one, after a frame has already
  // been read.
  o.filePaths = {paths[0], QString::fromStdString(cut)};
  o.deltaT = {1, 4};
  RecordingHost badHost;
  MergeRun bad(o, 48, 64, 3, 16, &badHost);
  EXPECT_EQ(bad.loadImagesBufData(), -1);
  ASSERT_EQ(badHost.alerts.size(), 1u);
  // The alert names the file without its directory, and exactly one alert is expected for the
  // whole failed load.
  EXPECT_EQ(badHost.alerts[0], "Error: Could not load file: cut.dng (the file gave no image)");
}

}  // namespace
}  // namespace vt::app
