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
#include "testing/synthetic_bracket.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_photo_layouts.h"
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

// The picture the platform decoder gives for a photo, alpha left out, written as a plain RGB
// (or grey) TIFF of the same bits: the photo's twin.
void writeDecodedTwin(const std::string& from, const std::string& to) {
  vt::platform::DecodedImage img;
  ASSERT_EQ(vt::platform::decode_image_file(from, &img), vt::platform::kDecodeOk) << from;
  vt::platform::drop_alpha_sample(&img);
  vt::testing::TiffPage page = vt::testing::tiff_page(img.width, img.height, img.spp, img.bits);
  page.pixels = img.pixels;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(to, page));
}

// Every file of a results folder by name: the decoded pixels of a JPEG (its metadata is
// copied from the median photo and differs with the photo's layout), the bytes of others.
std::map<QString, std::string> resultFiles(const QString& folder) {
  std::map<QString, std::string> out;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    const std::string path = QDir(folder).filePath(name).toStdString();
    vt::platform::DecodedImage img;
    if (name.endsWith(QLatin1String(".jpg")) && vt::platform::decode_image_file(path, &img) == vt::platform::kDecodeOk)
      out[name] = std::to_string(img.width) + "x" + std::to_string(img.height) + "x" + std::to_string(img.spp) + ":" +
                  std::string(img.pixels.begin(), img.pixels.end());
    else
      out[name] = vt::testing::read_file(path);
  }
  return out;
}

// Photos of every TIFF layout, three exposures of one scene a set, through the whole run:
// each layout the decoder reads is merged and processed exactly as its twin (the decoded
// samples stored as plain RGB or grey), with the same report; a photo of a layout it does not
// read is refused with one line that names it and the reason, and nothing is written.
TEST_F(BatchImagingStepsTest, PhotosOfEveryLayoutAreReadAsTheirTwinOrRefusedByName) {
  using vt::testing::TiffLayoutKind;
  constexpr int kW = 48, kH = 32;
  const vt::testing::SyntheticBracket bracket =
      vt::testing::render_bracket(vt::testing::make_gradient_scene(kW, kH), 3, 8, {1.f, 4.f, 16.f});
  const auto exposure = [&](int p) {
    const std::size_t frame = static_cast<std::size_t>(kW) * kH * 3;
    return std::vector<std::uint8_t>(bracket.bytes.begin() + static_cast<std::ptrdiff_t>(p * frame),
                                     bracket.bytes.begin() + static_cast<std::ptrdiff_t>((p + 1) * frame));
  };
  const char* const names[3] = {"p_a.tif", "p_b.tif", "p_c.tif"};
  // Refused layouts, with the layout of the two photos beside them (alike in the header's
  // bits and colour, so that the refused photo alone is named) and what its line says.
  struct Refusal {
    TiffLayoutKind kind, companions;
    QString line;  // {P} the refused photo's path
  };
  const auto decoderReason = [](TiffLayoutKind kind) {
    vt::testing::TempDir d;
    EXPECT_TRUE(vt::testing::write_tiff_layout(d.file("x.tif"), kind, 4, 4, std::vector<std::uint8_t>(48, 100)));
    vt::platform::DecodedImage img;
    std::string why;
    EXPECT_NE(vt::platform::decode_image_file(d.file("x.tif"), &img, &why), vt::platform::kDecodeOk);
    return QString::fromStdString(why);
  };
  const auto bits32 = QStringLiteral(
      "## Error: Unsupported number of bits/channel  - image is 32 bits/channel  but only support 8 and 16 - "
      "p_b.tif\r\n");
  // Layouts no road reads are refused by the photo's headers, in the decoder's words.
  const Refusal refusals[] = {
      {TiffLayoutKind::Palette16, TiffLayoutKind::Grey16,
       "## Error - Could not load file p_b.tif - " + decoderReason(TiffLayoutKind::Palette16) + "\r\n"},
      {TiffLayoutKind::Cmyk8, TiffLayoutKind::Rgb8,
       "## Error - Could not load file p_b.tif - " + decoderReason(TiffLayoutKind::Cmyk8) + "\r\n"},
      {TiffLayoutKind::Rgb16Signed, TiffLayoutKind::Rgb16Tiles,
       "## Error - Could not load file p_b.tif - " + decoderReason(TiffLayoutKind::Rgb16Signed) + "\r\n"},
      {TiffLayoutKind::Rgb32Unsigned, TiffLayoutKind::Rgb8,
       "## Error - Could not load file p_b.tif - " + decoderReason(TiffLayoutKind::Rgb32Unsigned) + "\r\n"},
      {TiffLayoutKind::Rgb32Float, TiffLayoutKind::Rgb8, bits32},
  };

  for (const vt::testing::TiffLayoutCase& c : vt::testing::tiff_layout_cases()) {
    SCOPED_TRACE(c.name);
    const Refusal* refusal = nullptr;
    for (const Refusal& r : refusals)
      if (r.kind == c.kind) refusal = &r;
    const QString layoutDir = QString::fromStdString(dir_.file(std::string("layout_") + c.name));
    const QString twinDir = QString::fromStdString(dir_.file(std::string("twin_") + c.name));
    ASSERT_TRUE(QDir().mkpath(layoutDir) && QDir().mkpath(twinDir));
    for (int p = 0; p < 3; ++p) {
      const TiffLayoutKind kind = refusal && p != 1 ? refusal->companions : c.kind;
      const std::string path = (layoutDir + "/" + names[p]).toStdString();
      ASSERT_TRUE(vt::testing::write_tiff_layout(path, kind, kW, kH, exposure(p)));
      if (!refusal) writeDecodedTwin(path, (twinDir + "/" + names[p]).toStdString());
    }
    // The HDR file and the fused picture.
    const auto layoutJob = [this](const QString& folder) {
      BatchJob j = stillLifeJob(folder);
      j.saveCustomSettings = false;
      j.listRequestedHdrProcesses->removeFirst();
      return j;
    };
    const BatchJob job = layoutJob(layoutDir);
    ASSERT_EQ(job.bracketList, QList<int>{3});
    auto steps = makeBatchImagingSteps(job, {});
    BatchRun run(job);
    const int written = run.run(*steps);
    const QString report = run.report();
    if (refusal) {
      const QString line = QString(refusal->line).replace("{P}", layoutDir + "/p_b.tif");
      EXPECT_EQ(report, "> Set 1 of 1\r\n> Loading 3 images starting from p_a.tif \r\n" + line +
                            "*** Batch could not proceed\r\n")
          << report.toStdString();
      EXPECT_EQ(written, 0);
      EXPECT_EQ(run.errors(), 1);
      EXPECT_TRUE(QDir(run.resPath()).entryList(QDir::Files).isEmpty());
      continue;
    }
    const BatchJob twinJob = layoutJob(twinDir);
    BatchRun twin(twinJob);
    auto twinSteps = makeBatchImagingSteps(twinJob, {});
    EXPECT_EQ(written, 2) << report.toStdString();
    EXPECT_EQ(twin.run(*twinSteps), written);
    EXPECT_EQ(run.errors(), 0) << report.toStdString();
    EXPECT_EQ(QString(report).replace(layoutDir, "{dir}"), QString(twin.report()).replace(twinDir, "{dir}"));
    const std::map<QString, std::string> files = resultFiles(run.resPath());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files == resultFiles(twin.resPath())) << "results differ from the twin's";
  }
}

// A photo quantised to the colours of the palette of 8 levels of red and green and 4 of blue,
// the error diffused to the neighbours (Floyd–Steinberg), as a palette photo is usually made.
std::vector<std::uint8_t> ditheredToPalette(const std::vector<std::uint8_t>& rgb, int w, int h) {
  const int levels[3] = {8, 8, 4};
  std::vector<float> work(rgb.begin(), rgb.end());
  std::vector<std::uint8_t> out(rgb.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3 + c;
        const int n = levels[c] - 1;
        const int q = std::clamp(static_cast<int>(std::lround(work[i] * n / 255.0f)), 0, n);
        out[i] = static_cast<std::uint8_t>(q * 255 / n);
        const float e = work[i] - out[i];
        const auto spread = [&](int dx, int dy, float f) {
          if (x + dx >= 0 && x + dx < w && y + dy < h)
            work[i + (static_cast<std::ptrdiff_t>(dy) * w + dx) * 3] += e * f;
        };
        spread(1, 0, 7 / 16.f), spread(-1, 1, 3 / 16.f), spread(0, 1, 5 / 16.f), spread(1, 1, 1 / 16.f);
      }
  return out;
}

// A bracket shot from a tripod (the still-life bracket, one framing) aligned with cropping, by
// the default shifts and by features: a found move that does not clearly improve the match is
// not kept, and the results have the photos' own size, both from the photos as they are and
// from the same photos quantised to a palette of 256 colours (dithered).
TEST_F(BatchImagingStepsTest, TripodBracketIsNotCroppedByTheShiftAlignment) {
  const QString palette = QString::fromStdString(dir_.file("palette"));
  const QString quantised = QString::fromStdString(dir_.file("quantised"));
  const QString twin = QString::fromStdString(dir_.file("twin"));
  for (const QString& folder : {palette, quantised, twin}) ASSERT_TRUE(QDir().mkpath(folder));
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
    vt::platform::DecodedImage img;
    ASSERT_EQ(vt::platform::decode_image_file(vt::testing::data_path(std::string("bracket_stilllife/") + name), &img),
              vt::platform::kDecodeOk);
    ASSERT_EQ(img.spp, 3);
    ASSERT_TRUE(vt::testing::write_tiff_layout((palette + "/" + name).toStdString(),
                                               vt::testing::TiffLayoutKind::Palette8, img.width, img.height,
                                               ditheredToPalette(img.pixels, img.width, img.height)));
    // Quantised to the palette's colours without dithering, and the same colours as RGB.
    const std::string q = (quantised + "/" + name).toStdString();
    ASSERT_TRUE(vt::testing::write_tiff_layout(q, vt::testing::TiffLayoutKind::Palette8, img.width, img.height,
                                               img.pixels));
    vt::platform::DecodedImage read;
    ASSERT_EQ(vt::platform::decode_image_file(q, &read), vt::platform::kDecodeOk);
    ASSERT_TRUE(vt::testing::write_tiff_layout((twin + "/" + name).toStdString(), vt::testing::TiffLayoutKind::Rgb8,
                                               read.width, read.height, read.pixels));
  }
  for (const int alignment : {0, 1}) {  // the default shifts, and the feature alignment
    for (const QString& source : {source_, palette, quantised, twin}) {
      SCOPED_TRACE(source.toStdString());
      SCOPED_TRACE(alignment);
      BatchJob job = stillLifeJob(source);
      job.align = true;
      job.alignmentType = alignment;
      job.crop = true;
      job.saveCustomSettings = false;
      auto steps = makeBatchImagingSteps(job, {});
      BatchRun run(job);
      EXPECT_EQ(run.run(*steps), 3) << run.report().toStdString();
      EXPECT_EQ(run.errors(), 0) << run.report().toStdString();
      EXPECT_TRUE(run.report().contains("> Aligning images...\r\n"));
      const QDir res(run.resPath());
      const QStringList files = res.entryList(QDir::Files);
      ASSERT_EQ(files.size(), 3);
      for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        int w = 0, h = 0;
        if (name.endsWith(QLatin1String(".hdr"))) {
          vt::testing::RadianceImage hdr;
          ASSERT_TRUE(vt::testing::load_radiance(res.filePath(name).toStdString(), &hdr));
          w = hdr.width;
          h = hdr.height;
        } else {
          vt::platform::DecodedImage img;
          ASSERT_EQ(vt::platform::decode_image_file(res.filePath(name).toStdString(), &img), vt::platform::kDecodeOk);
          w = img.width;
          h = img.height;
        }
        EXPECT_EQ(w, 1240);
        EXPECT_EQ(h, 846);
      }
    }
  }
}

// Sets of photos narrower or lower than 10 pixels: their HDR files are written, and their
// processes refused with one line each, naming the set's first photo, its size and the
// minimum, counted once; the set after them is processed.
TEST_F(BatchImagingStepsTest, SetsOfSmallPhotosGetOneLineEachAndTheOthersGoOn) {
  const QString folder = QString::fromStdString(dir_.file("small"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const struct {
    const char* prefix;
    int w, h;
  } sizes[] = {{"s1", 1, 1}, {"s2", 9, 400}, {"s3", 2000, 9}, {"s4", 40, 30}};
  for (const auto& z : sizes)
    for (int p = 0; p < 3; ++p) {
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(z.w) * z.h * 3);
      for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 5 + 40 * p) % 200 + 20);
      ASSERT_TRUE(vt::testing::write_tiff_layout(
          QStringLiteral("%1/%2_%3.tif").arg(folder, QLatin1String(z.prefix)).arg(p).toStdString(),
          vt::testing::TiffLayoutKind::Rgb8, z.w, z.h, rgb));
    }
  BatchJob job = stillLifeJob(folder);
  job.saveCustomSettings = false;
  ASSERT_EQ(job.bracketList, (QList<int>{3, 3, 3, 3}));
  auto steps = makeBatchImagingSteps(job, {});
  BatchRun run(job);
  EXPECT_EQ(run.run(*steps), 6);  // four HDR files and the last set's two results
  const QString report = run.report();
  SCOPED_TRACE(report.toStdString());
  EXPECT_EQ(run.errors(), 3);
  const auto line = [](const char* first, int w, int h) {
    return QStringLiteral("## Error: Too small to be tone mapped: the image merged from the photos starting from %1 is "
                          "%2 x %3 pixels; each side must be at least 10 pixels\r\n")
        .arg(QLatin1String(first))
        .arg(w)
        .arg(h);
  };
  // Each small set: loaded, merged into its HDR file, then one line for all its processes.
  const auto section = [&](const char* first, const char* next) {
    const qsizetype from = report.indexOf(QStringLiteral("> Loading 3 images starting from %1 \r\n").arg(QLatin1String(first)));
    const qsizetype to = report.indexOf(QLatin1String(next), from);
    return from < 0 || to < 0 ? QString() : report.mid(from, to - from);
  };
  const struct {
    const char* first;
    const char* next;
    int w, h;
  } small[] = {{"s1_0.tif", "> Set 2 of 4", 1, 1}, {"s2_0.tif", "> Set 3 of 4", 9, 400}, {"s3_0.tif", "> Set 4 of 4", 2000, 9}};
  for (const auto& s : small) {
    SCOPED_TRACE(s.first);
    const QString part = section(s.first, s.next);
    EXPECT_TRUE(part.contains("> Merging 3 source images into HDR file...\r\n"));
    EXPECT_TRUE(part.endsWith(line(s.first, s.w, s.h)));
    EXPECT_EQ(part.count("## ") - part.count("## Note: "), 1);
  }
  EXPECT_EQ(report.count("## "), 3 + report.count("## Note: "));
  EXPECT_TRUE(report.endsWith("*** Batch completed - 3 error(s)  0 warning(s)\r\nResults are in:\r" + run.resPath() +
                              "\r\n"));
  // The HDR files of every set; the processed results of the last one alone.
  QStringList files = QDir(run.resPath()).entryList(QDir::Files);
  EXPECT_EQ(files.filter(QStringLiteral(".hdr")).size(), 4);
  for (const QString& name : files)
    if (!name.endsWith(QLatin1String(".hdr"))) EXPECT_TRUE(name.startsWith("Set04")) << name.toStdString();
  EXPECT_EQ(files.size(), 4 + 2);
}

}  // namespace
}  // namespace vt::app::batch
