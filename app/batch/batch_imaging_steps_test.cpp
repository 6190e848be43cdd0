// The whole bracketed run over the real set steps: the three TIFFs of the still-life bracket,
// copied into the test's own folder, merged, fused and tone-mapped, finished and saved.
#include "app/batch/batch_imaging_steps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/batch/batch_processes.h"
#include "app/batch/batch_sources.h"
#include "files/jpeg.h"
#include "files/xmp_writer.h"
#include "platform/image_decoder.h"
#include "testing/hdr_fixtures.h"
#include "testing/oriented_bracket.h"
#include "testing/qt_user_folders.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/write_failure.h"
#include "tessaline/test_support.h"

namespace vt::app::batch {
namespace {

// A small JPEG photo whose EXIF holds the exposure time 1/`expDen` s at f/8, ISO 100.
void writeSmallPhoto(const QString& path, int expDen) {
  constexpr int kW = 24, kH = 16;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kW) * kH * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + 4000 / expDen) & 0xff);
  ImageWriteSpec spec{};
  spec[kSpecWidth] = kW;
  spec[kSpecHeight] = kH;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = 8;
  spec[kSpecDpiX] = spec[kSpecDpiY] = 240;
  MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = expDen;
  meta.numAperture = 8;
  meta.denAperture = 1;
  meta.iso = 100;
  GpsInfo gps{};
  ASSERT_EQ(VTwritejpg(QFile::encodeName(path).constData(), 95, &spec, kW * 3, nullptr, &meta, &gps, 0, nullptr, 0,
                       nullptr, px.data()),
            kH);
}

class BatchImagingStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = QString::fromStdString(dir_.path()) + "/source";
    QDir().mkpath(source_);
    for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"})
      ASSERT_TRUE(QFile::copy(QString::fromStdString(vt::testing::data_path(std::string("bracket_stilllife/") + name)),
                              source_ + "/" + name));
  }

  // With `source` another folder of photos in place of the still-life bracket.
  BatchJob stillLifeJob(const QString& source = QString()) {
    BatchJob job = defaultBatchJob();
    job.sourcePath = source.isEmpty() ? source_ : source;
    job.destinationType = 0;  // the results folder goes beside the photos
    job.frameCount = 2;       // 3 photos per set
    job.generateHDR = true;
    job.saveFormatHDR = 0;
    job.skipTonemapping = false;
    job.align = false;
    job.nr = false;
    job.ghost = false;
    job.saveFormatLDR = kJpegIndex;
    job.contrastPreset = 2;  // "Mild Contrast"
    job.sharpenPreset = 0;
    job.namingOption = 1;
    job.saveCustomSettings = true;
    job.nbProc = 4;
    rereadSource(job, defaultSourceServices());
    const PresetCatalogue catalogue = generatePresetDicoArr(QString::fromStdString(folders_.dataHome()));
    const auto preset = getPresetDicoForPresetName(QStringLiteral("Default"), kSettingTypePreset, catalogue, job);
    EXPECT_TRUE(preset.has_value());
    QString natural;
    for (const QString& t : customMethodTitles())
      if (t.endsWith(QLatin1String("Natural"))) natural = t;
    const auto custom = getPresetDicoForPresetName(natural, kSettingTypeCustom, catalogue, job);
    EXPECT_TRUE(custom.has_value());
    job.processType = 1;
    job.listRequestedHdrProcesses = QList<PresetRecord>{};
    if (preset) job.listRequestedHdrProcesses->append(*preset);
    if (custom) job.listRequestedHdrProcesses->append(*custom);
    return job;
  }

  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  QString source_;
};

TEST_F(BatchImagingStepsTest, StillLifeBracketToHdrFileJpegsAndSettingsFile) {
  const BatchJob job = stillLifeJob();
  ASSERT_EQ(job.bracketList, QList<int>{3});
  ASSERT_EQ(job.listRequestedHdrProcesses->size(), 2);
  const QString customName = job.listRequestedHdrProcesses->at(1).value("PresetName").toString();

  int updates = 0;
  QStringList alerts;
  BatchStepsHost host;
  host.alert = [&](const QString& t, const QString& m) { alerts << t + ": " + m; };
  host.reportUpdated = [&] { ++updates; };
  auto steps = makeBatchImagingSteps(job, host);
  BatchRun run(job);
  EXPECT_EQ(run.run(*steps), 3);  // the HDR file and two pictures
  const QString report = run.report();
  const QString res = source_ + "/VantoralResults1";
  EXPECT_EQ(run.resPath(), res);
  EXPECT_TRUE(alerts.isEmpty());
  EXPECT_GT(updates, 0);
  EXPECT_EQ(run.errors(), 0);
  EXPECT_FALSE(report.contains("##")) << report.toStdString();
  EXPECT_TRUE(report.startsWith("> Set 1 of 1\r\n> Loading 3 images starting from ev+0.tif \r\n"
                                "> Merging 3 source images into HDR file...\r\n"
                                "> Processing with Preset Default ...\r\n"
                                "> Processing with  " + customName + " ...\r\n"))
      << report.toStdString();
  EXPECT_TRUE(report.endsWith("*** Batch successfully completed ***\r\nResults are in:\r" + res + "\r\n"));

  QStringList files = QDir(res).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"Natural01.xmp", "Set013from_ev+0.hdr", "Set01Default3from_ev+0.jpg",
                                "Set01Natural013from_ev+0.jpg"}));

  // The HDR file agrees with the scene as the merge tool's own test measures it.
  EXPECT_GT(vt::tessaline::test::agreement_with_scene((res + "/Set013from_ev+0.hdr").toStdString(),
                               vt::testing::data_path("bracket_stilllife/gt.hdr"), 0.05f, 0.12),
            0.9);

  for (const char* name : {"Set01Default3from_ev+0.jpg", "Set01Natural013from_ev+0.jpg"}) {
    const QString path = res + "/" + name;
    vt::platform::DecodedImage img;
    ASSERT_EQ(vt::platform::decode_image_file(path.toStdString(), &img), vt::platform::kDecodeOk) << name;
    EXPECT_EQ(img.width, 1240);
    EXPECT_EQ(img.height, 846);
    // The median photo's exposure time, 1/480 s.
    MetadataBuf meta{};
    GpsInfo gps{};
    int orientation = 0;
    retrieveExif(&meta, &gps, &orientation, path, 2);
    ASSERT_GT(meta.denExposure, 0) << name;
    EXPECT_NEAR(static_cast<double>(meta.numExposure) / meta.denExposure, 1.0 / 480, 1e-6) << name;
  }
  // The fused picture carries its settings as XMP.
  QFile fused(res + "/Set01Natural013from_ev+0.jpg");
  ASSERT_TRUE(fused.open(QIODevice::ReadOnly));
  EXPECT_TRUE(fused.readAll().contains(QByteArray(vt::kXmpSettingsNamespaceBase)));
  // Nothing left in the source folder but the photos and the results folder.
  EXPECT_EQ(QDir(source_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 4);
}

// JPEGs stored turned or mirrored with the orientation that stands them up (a half turn 3, a
// transpose 5, quarter turns 6 and 8): the set is stood up as the application's merge stands
// it up, so the HDR file (which holds no orientation) and the tone-mapped and fused JPEGs are
// all shown upright, pixel for pixel as the same scene stored upright (orientation 1).
TEST_F(BatchImagingStepsTest, PhotosTurnedByTheirOrientationGiveUprightFiles) {
  std::map<QString, std::vector<float>> upright;
  for (const int orientation : {1, 3, 5, 6, 8}) {
    SCOPED_TRACE(orientation);
    const QString source = QString::fromStdString(dir_.file("turned" + std::to_string(orientation)));
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_EQ(vt::testing::write_oriented_jpeg_bracket(source.toStdString(), "p", orientation).size(), 3u);
    const BatchJob job = stillLifeJob(source);
    BatchStepsHost host;
    auto steps = makeBatchImagingSteps(job, host);
    BatchRun run(job);
    EXPECT_EQ(run.run(*steps), 3);
    EXPECT_EQ(run.errors(), 0) << run.report().toStdString();
    const QDir res(run.resPath());
    for (const QString& name : res.entryList(QDir::Files)) {
      SCOPED_TRACE(name.toStdString());
      const std::string path = res.filePath(name).toStdString();
      std::vector<float> plane;
      int w = 0, h = 0;
      if (name.endsWith(QLatin1String(".hdr"))) {
        vt::testing::RadianceImage hdr;
        ASSERT_TRUE(vt::testing::load_radiance(path, &hdr));
        w = hdr.width;
        h = hdr.height;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) plane.push_back(vt::testing::rgbe_value(hdr.rgbe, w, x, y, 1));
      } else if (name.endsWith(QLatin1String(".jpg"))) {
        vt::platform::DecodedImage img;
        ASSERT_EQ(vt::platform::decode_image_file(path, &img), vt::platform::kDecodeOk);
        MetadataBuf meta{};
        GpsInfo gps{};
        int tag = 0;
        retrieveExif(&meta, &gps, &tag, res.filePath(name), 2);
        w = img.width;
        h = img.height;
        plane = vt::testing::as_viewer_shows(
            vt::testing::first_sample_plane(img.pixels.data(), w, h, img.bytesPerRow, img.spp, img.bits), &w, &h, tag);
      } else {
        continue;
      }
      EXPECT_EQ(vt::testing::upright_scene_problem(plane, w, h, 1.5), "");
      if (orientation == 1) upright[name] = plane;
      else EXPECT_TRUE(plane == upright[name]) << "not as the upright photos give it";
    }
    if (orientation == 1) EXPECT_FALSE(upright.empty());
  }
}

// Twelve sets named through the real run and steps: sets 1 to 9 carry the leading zero, sets
// 10 to 12 none, for each naming option that numbers its sets; a walk over twelve sub-folders
// numbers its sets 00 to 11 the same way.
TEST_F(BatchImagingStepsTest, TwelveSetsLoseTheLeadingZeroFromTheTenth) {
  const QString twelve = QString::fromStdString(dir_.path()) + "/twelve";
  const QString folders = QString::fromStdString(dir_.path()) + "/folders";
  for (int set = 1; set <= 12; ++set) {
    const QString folder = QStringLiteral("%1/f%2").arg(folders).arg(set - 1, 2, 10, QChar('0'));
    ASSERT_TRUE(QDir().mkpath(twelve) && QDir().mkpath(folder));
    const int expDen[3] = {15, 60, 250};
    for (int i = 0; i < 3; ++i) {
      const QString name = QStringLiteral("p%1%2.jpg").arg(set, 2, 10, QChar('0')).arg(QChar('a' + i));
      writeSmallPhoto(twelve + "/" + name, expDen[i]);
      writeSmallPhoto(folder + "/" + name, expDen[i]);
    }
  }
  BatchJob base = stillLifeJob();
  base.listRequestedHdrProcesses->removeFirst();  // the custom Fusion/Natural entry alone
  base.saveCustomSettings = false;
  base.contrastPreset = 0;

  struct Case {
    int option;
    bool subfolders;
    const char* hdr;     // {N} the set number as named, {P} the two-digit number of its photos
    const char* result;
  };
  const Case cases[] = {
      {1, false, "Set{N}3from_p{P}a.hdr", "Set{N}Natural013from_p{P}a.jpg"},
      {2, false, "Set{N}.hdr", "Set{N}Natural01.jpg"},
      {4, false, "Set{N}.hdr", "Set{N}.jpg"},
      {2, true, "Set{N}.hdr", nullptr},  // the HDR files alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    SCOPED_TRACE(c.subfolders);
    BatchJob job = base;
    job.namingOption = c.option;
    job.sourcePath = c.subfolders ? folders : twelve;
    job.processSubfolders = c.subfolders;
    job.subfolderProcess = 0;
    if (!c.result) {
      job.listRequestedHdrProcesses = QList<PresetRecord>{};
      job.skipTonemapping = true;
    }
    const QString dest = QStringLiteral("%1/dest%2%3").arg(QString::fromStdString(dir_.path())).arg(c.option).arg(c.subfolders);
    ASSERT_TRUE(QDir().mkpath(dest));
    job.destinationType = 1;
    job.destPath = dest;
    rereadSource(job, defaultSourceServices());
    auto steps = makeBatchImagingSteps(job, {});
    BatchRun run(job);
    EXPECT_EQ(run.run(*steps), c.result ? 24 : 12) << run.report().toStdString();
    QStringList expected;
    for (int set = 1; set <= 12; ++set) {
      const int number = c.subfolders ? set - 1 : set;
      const QString named = number < 10 ? QStringLiteral("0%1").arg(number) : QString::number(number);
      const QString photos = QStringLiteral("%1").arg(set, 2, 10, QChar('0'));
      for (const char* pattern : {c.hdr, c.result})
        if (pattern) expected << QString::fromLatin1(pattern).replace("{N}", named).replace("{P}", photos);
    }
    expected.sort();
    QStringList files = QDir(dest).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files.join(' ').toStdString(), expected.join(' ').toStdString());
  }
}

// The source folder removed while the set is processed: the results are written, but the
// copy of the median photo's metadata into them fails, and the report says so for each.
TEST_F(BatchImagingStepsTest, AFailedMetadataCopyIsReportedWithTheFileAndTheReason) {
  BatchJob job = stillLifeJob();
  job.saveCustomSettings = false;
  const QString dest = QString::fromStdString(dir_.path()) + "/dest";
  ASSERT_TRUE(QDir().mkpath(dest));
  job.destinationType = 1;
  job.destPath = dest;
  BatchRun run(job);
  BatchStepsHost host;
  // Removed once the set is loaded, while it is merged.
  host.reportUpdated = [&] {
    if (QFileInfo::exists(source_) && run.report().contains("> Merging")) QDir(source_).removeRecursively();
  };
  auto steps = makeBatchImagingSteps(job, host);
  EXPECT_EQ(run.run(*steps), 3);
  const QString report = run.report();
  for (const char* name : {"Set01Default3from_ev+0.jpg", "Set01Natural013from_ev+0.jpg"}) {
    const QString result = dest + "/" + name;
    EXPECT_TRUE(QFileInfo(result).isFile()) << name;
    // The median photo of the bracket is its middle exposure.
    const QString median = source_ + "/ev-3.tif";
    EXPECT_TRUE(report.contains("## Could not copy the metadata of " + median + " into " + result + " - " + median +
                                ": No such file or directory\r\n"))
        << report.toStdString();
  }
  EXPECT_EQ(run.errors(), 2);
  EXPECT_TRUE(report.endsWith("*** Batch completed - 2 error(s)  0 warning(s)\r\nResults are in:\r" + dest + "\r\n"))
      << report.toStdString();
}

TEST_F(BatchImagingStepsTest, TruncatedPhotoAbandonsTheSetWithItsLine) {
  // A truncated photo: the set is abandoned with its "##" line and the run writes nothing.
  {
    QFile f(source_ + "/ev-3.tif");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(4096);
  }
  BatchJob job = stillLifeJob();
  auto steps = makeBatchImagingSteps(job, {});
  BatchRun run(job);
  EXPECT_EQ(run.run(*steps), 0);
  EXPECT_TRUE(run.report().contains("## ")) << run.report().toStdString();
  EXPECT_GT(run.errors(), 0);
  EXPECT_TRUE(run.report().endsWith("*** Batch could not proceed\r\n"));
  EXPECT_TRUE(QDir(source_ + "/VantoralResults1").entryList(QDir::Files).isEmpty());
}

TEST_F(BatchImagingStepsTest, StopDuringTheFirstProcessSavesItThenEndsWithoutSummary) {
  const BatchJob job = stillLifeJob();
  BatchRun run(job);
  BatchStepsHost host;
  // The stop is asked while the first process is announced, before it runs.
  host.reportUpdated = [&] {
    if (!run.stopRequested() && run.report().contains("> Processing with Preset Default ...")) run.requestStop();
  };
  auto steps = makeBatchImagingSteps(job, host);
  EXPECT_EQ(run.run(*steps), 2);
  EXPECT_TRUE(run.report().endsWith("> Processing with Preset Default ...\r\n*** Batch stopped by user\r\n"))
      << run.report().toStdString();
  QStringList files = QDir(source_ + "/VantoralResults1").entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"Set013from_ev+0.hdr", "Set01Default3from_ev+0.jpg"}));
}

TEST_F(BatchImagingStepsTest, AFailedWriteIsAnErrorNotASuccess) {
  BatchJob job = stillLifeJob();
  job.generateHDR = false;
  job.listRequestedHdrProcesses->removeFirst();  // Fusion/Natural only: no HDR file
  auto steps = makeBatchImagingSteps(job, {});
  BatchRun run(job);
  int written = 0;
  {
    vt::testing::WriteFailureScope full;
    written = run.run(*steps);
  }
  EXPECT_EQ(written, 0);
  EXPECT_EQ(run.errors(), 1);
  const QString res = source_ + "/VantoralResults1";
  EXPECT_TRUE(run.report().endsWith("## Could not save " + res + "/Set01Natural013from_ev+0.jpg - No space left on device\r\n"
                                    "*** Batch could not proceed\r\n"))
      << run.report().toStdString();
  EXPECT_TRUE(QDir(res).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace vt::app::batch
