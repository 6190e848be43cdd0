// Opening files into image documents: the readers of every type, the large-file prompt and
// the reduced previews, statistics and histogram, metadata, the upright turn, refusals of
// bad input, and File > Open through the program's menu and panels.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include <tiffio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <tuple>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentOpening.h"
#include "app/shell/MainMenu.h"
#include "app/shell/Manip.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "foundation/resample.h"
#include "foundation/rgbe.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/document.h"
#include "platform/child_process.h"
#include "testing/capture.h"
#include "testing/exr_loader.h"
#include "testing/exr_writer.h"
#include "testing/hdr_fixtures.h"
#include "testing/metadata_bytes.h"
#include "testing/png_writer.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"
#include "testing/oriented_bracket.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"
#include "testing/tiff_loader.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::testing::PromptRecord;

std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// A linear RGB scene with a bright corner: every pixel lit, luminance well spread.
std::vector<std::uint8_t> scene(int w, int h) {
  return testing::make_rgbe(w, h, [w, h](int x, int y, float* rgb) {
    const float v = 0.01f + 4.0f * static_cast<float>(x + 1) * static_cast<float>(y + 1) / (static_cast<float>(w) * h);
    rgb[0] = v;
    rgb[1] = 0.5f * v;
    rgb[2] = 0.25f * v + 0.001f;
  });
}

std::string writeRadiance(const std::string& path, int w, int h, const char* profile = nullptr,
                          const MetadataBuf* meta = nullptr) {
  const std::vector<std::uint8_t> img = scene(w, h);
  EXPECT_EQ(vt_io_rgbe_write(path.c_str(), w, h, meta, profile, img.data()), h);
  return path;
}

class OpeningTest : public test::ShellTest {
 protected:
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setExrLoader(nullptr);
    ShellTest::TearDown();
  }
  // Reads a file into a new document as the document controller would.
  std::unique_ptr<MyDocument> open(const std::string& path, const QString& type, bool* ok = nullptr) {
    auto doc = std::make_unique<MyDocument>();
    doc->setFileName(QString::fromStdString(path));
    doc->setFileType(type);
    const bool read = doc->readFromFile(QString::fromStdString(path), type, nullptr);
    if (ok) *ok = read;
    return doc;
  }
  // The large-file prompt answered with its Yes (1) or No (0) button.
  void answerLargeFile(bool yes, QString* shown = nullptr) {
    prompts_->expectModal([yes, shown](vt::platform::WindowController& wc) {
      if (shown) {
        auto* label = wc.window()->findChild<QLabel*>(QStringLiteral("txtResolution"));
        if (label) *shown = label->text();
      }
      auto* button = wc.window()->findChild<QPushButton*>(yes ? QStringLiteral("btnYes") : QStringLiteral("btnNo"));
      ASSERT_NE(button, nullptr);
      button->click();
    });
  }
  int modalRuns() const {
    int n = 0;
    for (const PromptRecord& r : prompts_->records()) n += r.kind == PromptRecord::Kind::Modal;
    return n;
  }
  std::vector<QString> alerts() const {
    std::vector<QString> out;
    for (const PromptRecord& r : prompts_->records())
      if (r.kind == PromptRecord::Kind::Alert) out.push_back(r.message);
    return out;
  }
  // Opens a file that must be refused with the notice "Could not open NAME."; its reason.
  QString refusalReason(const std::string& name, const QString& type) {
    prompts_->expectAlert(0);
    const std::size_t before = alerts().size();
    bool ok = true;
    auto doc = open(dir_.file(name), type, &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(doc->hasImageData());
    if (alerts().size() != before + 1) {
      ADD_FAILURE() << "expected one notice, got " << alerts().size() - before;
      return {};
    }
    EXPECT_EQ(alerts().back(), QStringLiteral("Could not open %1.").arg(QString::fromStdString(name)));
    QString reason;
    for (const PromptRecord& r : prompts_->records())
      if (r.kind == PromptRecord::Kind::Alert) reason = r.informativeText;
    return reason;
  }
};

// ---------------------------------------------------------------------------------------
// Threshold and preview size

TEST_F(OpeningTest, ThresholdFromThePreference) {
  EXPECT_EQ(largeImageThreshold(), 40'000'000);
  store(QStringLiteral("ResolutionThreshold"), 0);
  EXPECT_EQ(largeImageThreshold(), 40'000'000);
  store(QStringLiteral("ResolutionThreshold"), -5);
  EXPECT_EQ(largeImageThreshold(), 40'000'000);
  store(QStringLiteral("ResolutionThreshold"), 12);
  EXPECT_EQ(largeImageThreshold(), 12'000'000);
}

TEST(PreviewSize, LongSideBecomes1024) {
  struct Case {
    int w, h, pw, ph;
  };
  for (const Case& c : {Case{4000, 3000, 1024, 768}, Case{3000, 4000, 768, 1024}, Case{5000, 5000, 1024, 1024},
                        Case{6000, 4000, 1024, 682}, Case{3001, 1000, 1024, 341}}) {
    const PreviewSize s = previewSizeFor(c.w, c.h);
    EXPECT_EQ(s.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.ph) << c.w << "x" << c.h;
  }
}

// ---------------------------------------------------------------------------------------
// Radiance

TEST_F(OpeningTest, RadianceOpensWithStatisticsAndHistogram) {
  const std::string path = writeRadiance(dir_.file("a.hdr"), 40, 30);
  bool ok = false;
  auto doc = open(path, DocumentTypeName::kRadianceRGBE, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(doc->bps(), 32);
  EXPECT_EQ(doc->spp(), 3);
  EXPECT_EQ(doc->isHdrType(), 1);
  EXPECT_EQ(doc->wImage(), 40);
  EXPECT_EQ(doc->hImage(), 30);
  EXPECT_EQ(doc->openDownsized_, 0);
  testing::RadianceImage ref;
  ASSERT_TRUE(testing::load_radiance(path, &ref));
  ASSERT_TRUE(doc->imageDataHDR());
  ASSERT_EQ(doc->imageDataHDR()->size(), ref.rgbe.size());
  EXPECT_EQ(0, std::memcmp(doc->imageDataHDR()->data(), ref.rgbe.data(), ref.rgbe.size()));
  float min = 0, max = 0, mean = 0;
  hdrMinMax(40, 30, ref.rgbe.data(), &min, &max, &mean);
  EXPECT_EQ(doc->pixMin(), min);
  EXPECT_EQ(doc->pixMax(), max);
  EXPECT_EQ(doc->pixMoy(), mean);
  const auto histo = Manip().getHisto32(ref.rgbe, 40, 30, min, max, 1);
  ASSERT_TRUE(histo);
  ASSERT_TRUE(doc->histo32());
  ASSERT_EQ(doc->histo32()->size(), 65536u * 4);
  EXPECT_EQ(0, std::memcmp(doc->histo32()->data(), histo->data(), doc->histo32()->size()));
  EXPECT_EQ(modalRuns(), 0);
  EXPECT_TRUE(doc->sourceFilePaths().isEmpty());  // only photos keep their source path
}

TEST_F(OpeningTest, ExactlyTheThresholdOpensWithoutAskingOneMorePixelAsks) {
  store(QStringLiteral("ResolutionThreshold"), 1);
  auto doc = open(writeRadiance(dir_.file("exact.hdr"), 1000, 1000), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(modalRuns(), 0);
  EXPECT_EQ(doc->wImage(), 1000);

  // 9901 × 101 = 1,000,001 pixels: declining reads the whole image.
  QString shown;
  answerLargeFile(false, &shown);
  doc = open(writeRadiance(dir_.file("more.hdr"), 9901, 101), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(modalRuns(), 1);
  EXPECT_EQ(shown, QStringLiteral("1 MegaPixels."));
  EXPECT_EQ(doc->openDownsized_, 0);
  EXPECT_EQ(doc->wImage(), 9901);
  EXPECT_EQ(doc->hImage(), 101);
  EXPECT_EQ(doc->imageDataHDR()->size(), 9901u * 101 * 4);
}

TEST_F(OpeningTest, AcceptedPreviewHasThePreviewSizeAndItsStatistics) {
  store(QStringLiteral("ResolutionThreshold"), 1);
  struct Case {
    int w, h, pw, ph;
  };
  for (const Case& c : {Case{4000, 3000, 1024, 768}, Case{1500, 2000, 768, 1024}, Case{1200, 1200, 1024, 1024}}) {
    SCOPED_TRACE(c.w);
    const std::string path = writeRadiance(dir_.file("big.hdr"), c.w, c.h);
    QString shown;
    answerLargeFile(true, &shown);
    bool ok = false;
    auto doc = open(path, DocumentTypeName::kRadianceRGBE, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(shown, QStringLiteral("%1 MegaPixels.").arg(std::int64_t{c.w} * c.h / 1000000));
    EXPECT_EQ(doc->openDownsized_, 1);
    EXPECT_EQ(doc->wImage(), c.pw);
    EXPECT_EQ(doc->hImage(), c.ph);
    ASSERT_EQ(doc->imageDataHDR()->size(), std::size_t(c.pw) * c.ph * 4);
    std::vector<std::uint8_t> preview(std::size_t(c.pw) * c.ph * 4);
    ASSERT_GT(vt_io_read_preview_rgbe(c.w, c.h, c.pw, c.ph, path.c_str(), preview.data()), 0);
    EXPECT_EQ(0, std::memcmp(doc->imageDataHDR()->data(), preview.data(), preview.size()));
    float min = 0, max = 0, mean = 0;
    hdrMinMax(c.pw, c.ph, preview.data(), &min, &max, &mean);
    EXPECT_EQ(doc->pixMin(), min);
    EXPECT_EQ(doc->pixMax(), max);
    EXPECT_EQ(doc->pixMoy(), mean);
    EXPECT_EQ(doc->hasWinCtrl(QStringLiteral("Progress")), -1);  // the progress window is gone
  }
}

// A Radiance file stored in another orientation than rows top first, left to right is refused
// with the reason naming the orientation it states, not as an unknown image.
TEST_F(OpeningTest, RadianceOfAnotherOrientationIsRefusedNamingIt) {
  const std::string sound = testing::read_file(writeRadiance(dir_.file("sound.hdr"), 12, 10));
  const std::size_t at = sound.find("\n-Y 10 +X 12\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* orientation : {"+Y 10 +X 12", "-Y 10 -X 12", "+X 12 -Y 10"}) {
    SCOPED_TRACE(orientation);
    std::string bytes = sound;
    bytes.replace(at + 1, 11, orientation);
    const std::string path = dir_.file("turned.hdr");
    ASSERT_TRUE(testing::write_file(path, bytes));
    prompts_->expectAlert(0);
    testing::CaptureFd err(2);
    ApplicationFrame launched;
    launched.launch({QString::fromStdString(path)});
    err.finish();
    EXPECT_TRUE(openDocuments().empty());
    ASSERT_FALSE(prompts_->records().empty());
    EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not open turned.hdr."));
    EXPECT_EQ(prompts_->records().back().informativeText,
              QStringLiteral("Its rows are stored as \"%1\"; only Radiance files stored top first, left to right "
                             "(\"-Y H +X W\"), are read.")
                  .arg(QLatin1String(orientation)));
  }
}

TEST_F(OpeningTest, RadianceHeaderProfileAndExposureWordsAreKept) {
  struct Case {
    const char* name;
    int id;
  };
  for (const Case& c : {Case{"sRGB", 0}, Case{"Adobe RGB", 1}, Case{"ProPhoto RGB", 2}, Case{"", -1}}) {
    SCOPED_TRACE(c.name);
    MetadataBuf meta{};
    meta.numExposure = 1;
    meta.denExposure = 250;
    const std::string path = writeRadiance(dir_.file("p.hdr"), 12, 10, c.name, &meta);
    bool ok = false;
    auto doc = open(path, DocumentTypeName::kRadianceRGBE, &ok);
    ASSERT_TRUE(ok);
    if (c.id >= 0) {
      std::vector<std::uint8_t> profile;
      ASSERT_GT(Manip().extract_profile(c.id, &profile), 0);
      ASSERT_TRUE(doc->profileData());
      EXPECT_EQ(doc->iccLength(), static_cast<int>(profile.size()));
      ASSERT_EQ(doc->profileData()->size(), profile.size());
      EXPECT_EQ(0, std::memcmp(doc->profileData()->data(), profile.data(), profile.size()));
    } else {
      EXPECT_FALSE(doc->profileData());
      EXPECT_EQ(doc->iccLength(), 0);
    }
    // The exposure time stays as the header gave it (not the luminance statistics).
    MetadataBuf header{};
    ASSERT_GE(extract_rgbe_exif(path.c_str(), &header), 0);
    ASSERT_TRUE(doc->exifInfo());
    MetadataBuf kept{};
    std::memcpy(&kept, doc->exifInfo()->data(), sizeof kept);
    EXPECT_EQ(kept.numExposure, header.numExposure);
    EXPECT_EQ(kept.denExposure, header.denExposure);
    EXPECT_GT(kept.denExposure, 0);
    EXPECT_EQ(kept.profileCode, c.id);
  }
}

// ---------------------------------------------------------------------------------------
// TIFF

std::vector<float> floatRamp(int w, int h, int spp) {
  std::vector<float> v(std::size_t(w) * h * spp);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.05f + 0.37f * static_cast<float>(i % 97);
  return v;
}

TEST_F(OpeningTest, FloatTiffSampleCounts) {
  for (int spp : {1, 2, 3, 4}) {
    SCOPED_TRACE(spp);
    testing::TiffPage page = testing::tiff_page(7, 5, spp, 32, 3);
    const std::vector<float> samples = floatRamp(7, 5, spp);
    page.pixels = testing::sample_bytes(samples);
    const std::string path = dir_.file("f.tif");
    ASSERT_TRUE(testing::write_tiff_fixture(path, page));
    bool ok = false;
    auto doc = open(path, DocumentTypeName::kTIFF, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
    EXPECT_EQ(doc->bps(), 32);
    EXPECT_EQ(doc->spp(), 3);
    std::vector<std::uint8_t> expected(7 * 5 * 4);
    float a, b, m;
    ASSERT_EQ(fbuf2rgbe(7, 5, spp, &a, &b, &m, samples.data(), expected.data()), 5);
    ASSERT_EQ(doc->imageDataHDR()->size(), expected.size());
    EXPECT_EQ(0, std::memcmp(doc->imageDataHDR()->data(), expected.data(), expected.size()));
    EXPECT_EQ(doc->pixMax(), b);
    EXPECT_EQ(doc->sourceFilePaths(), QStringList{QString::fromStdString(path)});
  }
  testing::TiffPage five = testing::tiff_page(4, 3, 5, 32, 3);
  five.photometric = PHOTOMETRIC_MINISBLACK;
  five.alpha = false;
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("five.tif"), five));
  testing::CaptureFd err(2);
  bool ok = true;
  open(dir_.file("five.tif"), DocumentTypeName::kTIFF, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.finish().find("TIFF 32-bit has 5 channels - not supported"), std::string::npos);
  EXPECT_TRUE(alerts().empty());  // a refusal: the document controller's notice only
}

// Every 32-bit TIFF layout (sample format × photometric interpretation × extra samples)
// through File > Open: float grey and RGB open as their twin without the extra samples that
// are not alpha (grey with two extra samples as grey, RGB with alpha as RGB); every other
// layout is refused with one notice whose reason is the decoder's, naming the model or layout,
// and no document is made.
TEST_F(OpeningTest, EveryThirtyTwoBitTiffLayoutOpensAsItsTwinOrIsRefusedByName) {
  using vt::testing::TiffLayoutCase;
  ApplicationFrame frame;
  QAction* open = frame.menu().action(QStringLiteral("openDocument"));
  ASSERT_NE(open, nullptr);
  const auto openThroughTheMenu = [&](const std::string& path, bool refused = false) {
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
    if (refused) prompts_->expectAlert(0);
    testing::CaptureFd err(2);
    open->trigger();
    err.finish();
  };
  constexpr int kW = 16, kH = 12;
  int opened = 0, refused = 0;
  for (const TiffLayoutCase& c : testing::every_tiff_layout({32})) {
    SCOPED_TRACE(testing::describe(c));
    const std::string path = dir_.file("l.tif"), twinPath = dir_.file("twin.tif");
    ASSERT_TRUE(testing::write_tiff_fixture(path, testing::tiff_layout_page(c, kW, kH)));
    const int samples = testing::tiff_colour_samples(c.photometric) + testing::tiff_extra_count(c.extras);
    const bool floatGreyOrRgb = c.format == SAMPLEFORMAT_IEEEFP &&
                                (c.photometric == PHOTOMETRIC_MINISBLACK || c.photometric == PHOTOMETRIC_RGB);
    if (floatGreyOrRgb && samples <= 4) {
      ++opened;
      ASSERT_TRUE(testing::write_tiff_fixture(twinPath, testing::tiff_layout_twin(c, kW, kH)));
      const std::size_t before = alerts().size();
      openThroughTheMenu(path);
      openThroughTheMenu(twinPath);
      const auto docs = openDocuments();
      ASSERT_EQ(docs.size(), 2u);
      EXPECT_EQ(alerts().size(), before);
      for (MyDocument* doc : docs) {
        EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
        ASSERT_TRUE(doc->imageDataHDR());
      }
      ASSERT_EQ(docs[0]->imageDataHDR()->size(), std::size_t{kW} * kH * 4);
      ASSERT_EQ(docs[0]->imageDataHDR()->size(), docs[1]->imageDataHDR()->size());
      EXPECT_EQ(std::memcmp(docs[0]->imageDataHDR()->data(), docs[1]->imageDataHDR()->data(), kW * kH * 4), 0);
      EXPECT_EQ(docs[0]->pixMax(), docs[1]->pixMax());
      EXPECT_EQ(docs[0]->pixMoy(), docs[1]->pixMoy());
      for (MyDocument* doc : docs) delete doc;
      continue;
    }
    ++refused;
    const std::size_t before = alerts().size();
    openThroughTheMenu(path, true);
    EXPECT_TRUE(openDocuments().empty());
    ASSERT_EQ(alerts().size(), before + 1);
    EXPECT_TRUE(alerts().back() == QStringLiteral("Could not open l.tif.") ||
                alerts().back() == QStringLiteral("The document “l.tif” could not be opened."))
        << alerts().back().toStdString();
    const QString reason = prompts_->records().back().informativeText;
    std::string decided;
    const int code = vt::platform::check_tiff_layout(path, nullptr, &decided);
    if (code == vt::platform::kDecodeColourModel) {
      // The decoder's reason, as a sentence.
      QString sentence = QString::fromStdString(decided);
      sentence[0] = sentence[0].toUpper();
      EXPECT_EQ(reason, sentence + QLatin1Char('.'));
      EXPECT_TRUE(reason.contains(QStringLiteral("not supported"))) << reason.toStdString();
    } else if (code == vt::platform::kDecodeOk) {
      // Float grey or RGB of more samples than the 32-bit reader takes.
      EXPECT_GT(samples, 4);
      EXPECT_EQ(reason, QStringLiteral("A 32-bit TIFF is read with 1 to 4 samples per pixel; this one has %1.").arg(samples));
    } else {
      // YCbCr with extra samples: libtiff refuses to open the file.
      EXPECT_EQ(c.photometric, PHOTOMETRIC_YCBCR);
      EXPECT_EQ(reason, QStringLiteral("The file is truncated or damaged."));
    }
    if (c.photometric == PHOTOMETRIC_LOGLUV) EXPECT_TRUE(reason.contains(QStringLiteral("LogLuv")));
    if (c.format == SAMPLEFORMAT_UINT && c.photometric == PHOTOMETRIC_RGB)
      EXPECT_TRUE(reason.startsWith(QStringLiteral("TIFF with 32-bit unsigned integer samples not supported")));
  }
  EXPECT_EQ(opened, 5 + 4);  // grey with each kind of extra samples, RGB with each but three
  EXPECT_GT(refused, 200);
}

TEST_F(OpeningTest, HalfFloatTiffIsRefused) {
  testing::TiffPage page = testing::tiff_page(4, 3, 3, 16, 3);
  page.pixels = testing::half_sample_bytes(floatRamp(4, 3, 3));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("h.tif"), page));
  testing::CaptureFd err(2);
  bool ok = true;
  open(dir_.file("h.tif"), DocumentTypeName::kTIFF, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.finish().find("Half Floating Point TIFF not supported in this version of Vantoral Pro"),
            std::string::npos);
}

// Compressed or multi-strip float files are read through the platform decoder, not as black.
TEST_F(OpeningTest, FloatTiffLayoutsThePlainReaderRefusesStillOpen) {
  const std::vector<float> samples = floatRamp(20, 9, 3);
  std::vector<std::uint8_t> expected(20 * 9 * 4);
  float a, b, m;
  ASSERT_EQ(fbuf2rgbe(20, 9, 3, &a, &b, &m, samples.data(), expected.data()), 9);
  struct Case {
    const char* name;
    int compression, rowsPerStrip;
  };
  for (const Case& c : {Case{"deflate", COMPRESSION_ADOBE_DEFLATE, 0}, Case{"lzw", COMPRESSION_LZW, 0},
                        Case{"strips", COMPRESSION_NONE, 2}}) {
    SCOPED_TRACE(c.name);
    testing::TiffPage page = testing::tiff_page(20, 9, 3, 32, 3);
    page.pixels = testing::sample_bytes(samples);
    page.compression = c.compression;
    page.rows_per_strip = c.rowsPerStrip;
    ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("c.tif"), page));
    bool ok = false;
    auto doc = open(dir_.file("c.tif"), DocumentTypeName::kTIFF, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(doc->imageDataHDR()->size(), expected.size());
    EXPECT_EQ(0, std::memcmp(doc->imageDataHDR()->data(), expected.data(), expected.size()));
    EXPECT_EQ(doc->pixMax(), b);
    EXPECT_TRUE(doc->histo32());
  }
}

std::vector<std::uint16_t> ramp16(int w, int h, int spp) {
  std::vector<std::uint16_t> v(std::size_t(w) * h * spp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) v[(std::size_t(y) * w + x) * spp + s] = static_cast<std::uint16_t>(x * 37 + y * 11 + s * 1000);
  return v;
}

TEST_F(OpeningTest, LargeSixteenBitTiffPreviewIsDownsampled) {
  store(QStringLiteral("ResolutionThreshold"), 1);
  const int w = 1500, h = 700;  // 1,050,000 pixels; the preview 1024 × 477 is no halving level
  testing::TiffPage page = testing::tiff_page(w, h, 3, 16);
  const std::vector<std::uint16_t> src = ramp16(w, h, 3);
  page.pixels = testing::sample_bytes(src);
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("big16.tif"), page));

  answerLargeFile(true);
  bool ok = false;
  auto doc = open(dir_.file("big16.tif"), DocumentTypeName::kTIFF, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc->openDownsized_, 1);
  EXPECT_EQ(doc->wImage(), 1024);
  EXPECT_EQ(doc->hImage(), 477);
  ASSERT_TRUE(doc->imageDataLDR());
  EXPECT_EQ(doc->imageDataLDR()->bitsPerSample(), 16);
  EXPECT_EQ(doc->imageDataLDR()->samplesPerPixel(), 3);
  std::vector<std::uint16_t> expected(1024 * 477 * 3, 0);
  ASSERT_GT(vt_downsample(w, h, w * 3, 1024, 477, 1024 * 3, 3, 16, src.data(), expected.data()), 0);
  EXPECT_EQ(0, std::memcmp(doc->imageDataLDR()->data(), expected.data(), expected.size() * 2));

  answerLargeFile(false);
  doc = open(dir_.file("big16.tif"), DocumentTypeName::kTIFF, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc->openDownsized_, 0);
  EXPECT_EQ(doc->wImage(), w);
  EXPECT_EQ(doc->hImage(), h);

  // An 8-bit TIFF of the same size is not asked about.
  testing::TiffPage eight = testing::tiff_page(w, h, 3, 8);
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("big8.tif"), eight));
  doc = open(dir_.file("big8.tif"), DocumentTypeName::kTIFF, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(modalRuns(), 2);
  EXPECT_EQ(doc->wImage(), w);
}

// A packet without settings is kept with a terminating zero byte; processingMethod is 0.
TEST_F(OpeningTest, XmpPacketWithoutSettingsIsKept) {
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>";
  testing::TiffPage page = testing::tiff_page(6, 4, 3, 8);
  page.extra_tags = [&](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
  };
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("x.tif"), page));
  bool ok = false;
  auto doc = open(dir_.file("x.tif"), DocumentTypeName::kTIFF, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc->processingMethod(), 0);
  EXPECT_EQ(doc->xmpOrigLength(), static_cast<int>(packet.size()));
  ASSERT_TRUE(doc->xmpOrigData());
  ASSERT_EQ(doc->xmpOrigData()->size(), packet.size() + 1);
  EXPECT_EQ(0, std::memcmp(doc->xmpOrigData()->data(), packet.data(), packet.size()));
  EXPECT_EQ(doc->xmpOrigData()->data()[packet.size()], 0);
}

// ---------------------------------------------------------------------------------------
// Orientation

// An 8-bit RGB image 48 × 32 whose top-left quadrant is white and the rest black.
std::vector<std::uint8_t> quadrantImage(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 3, 0);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int s = 0; s < 3; ++s) px[(std::size_t(y) * w + x) * 3 + s] = 255;
  return px;
}

std::string writeJpeg(const std::string& path, int w, int h, int orientation) {
  const std::vector<std::uint8_t> px = quadrantImage(w, h);
  ImageWriteSpec spec{};
  spec[kSpecWidth] = w;
  spec[kSpecHeight] = h;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = 8;
  spec[kSpecDpiX] = spec[kSpecDpiY] = 240;
  spec[kSpecOrientation] = orientation;
  MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = 60;
  GpsInfo gps{};
  EXPECT_EQ(VTwritejpg(path.c_str(), 95, &spec, w * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, px.data()), h);
  return path;
}

// Mean of a block of an 8-bit bitmap's first sample.
double blockMean(const platform::BitmapRep& bmp, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) sum += bmp.row(y)[x * bmp.samplesPerPixel()];
  return sum / (w * h);
}

// Photos stored turned or mirrored are stood upright as a viewer shows them, whatever their
// shape, and the document then holds orientation 1.
TEST_F(OpeningTest, PhotosStoredTurnedOrMirroredAreStoodUpright) {
  struct Case {
    int orientation, w, h;
    int brightX, brightY;  // the quadrant where the white block ends up (0 left/top, 1 right/bottom)
  };
  for (const Case& c : {Case{6, 48, 32, 1, 0}, Case{8, 48, 32, 0, 1}, Case{6, 32, 48, 1, 0}, Case{3, 48, 32, 1, 1},
                        Case{2, 48, 32, 1, 0}, Case{4, 32, 48, 0, 1}, Case{5, 48, 32, 0, 0}, Case{7, 48, 32, 1, 1},
                        Case{1, 48, 32, 0, 0}}) {
    SCOPED_TRACE(c.orientation * 100 + c.w);
    const bool moved = c.orientation != 1, exchanged = c.orientation >= 5;
    for (const bool tiff : {false, true}) {
      SCOPED_TRACE(tiff ? "TIFF" : "JPEG");
      std::string path;
      if (tiff) {
        testing::TiffPage page = testing::tiff_page(c.w, c.h, 3, 8);
        page.pixels = quadrantImage(c.w, c.h);
        page.orientation = c.orientation;
        path = dir_.file("o.tif");
        ASSERT_TRUE(testing::write_tiff_fixture(path, page));
      } else {
        path = writeJpeg(dir_.file("o.jpg"), c.w, c.h, c.orientation);
      }
      bool ok = false;
      auto doc = open(path, tiff ? DocumentTypeName::kTIFF : DocumentTypeName::kJPEG, &ok);
      ASSERT_TRUE(ok);
      const auto& bmp = *doc->imageDataLDR();
      EXPECT_EQ(doc->orientation(), moved ? 1 : c.orientation);
      EXPECT_EQ(doc->wImage(), exchanged ? c.h : c.w);
      EXPECT_EQ(doc->hImage(), exchanged ? c.w : c.h);
      EXPECT_EQ(bmp.width(), doc->wImage());
      const int qw = bmp.width() / 2, qh = bmp.height() / 2;
      EXPECT_GT(blockMean(bmp, c.brightX * qw + 2, c.brightY * qh + 2, qw - 4, qh - 4), 240);
      EXPECT_LT(blockMean(bmp, (1 - c.brightX) * qw + 2, (1 - c.brightY) * qh + 2, qw - 4, qh - 4), 15);
    }
  }
}

// Open Single File of a photo stored upside down (orientation 3), or stored any other way with
// the orientation that stands it up, shows the same pixels as the photo stored upright
// (orientation 1): pixel for pixel.
TEST_F(OpeningTest, APhotoOfEveryOrientationOpensAsTheUprightPhoto) {
  std::vector<std::uint8_t> upright;
  for (const int orientation : {1, 3, 2, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE(orientation);
    const std::string stem = "s" + std::to_string(orientation);
    const auto photos = testing::write_oriented_jpeg_bracket(dir_.path(), stem, orientation);
    ASSERT_EQ(photos.size(), 3u);
    bool ok = false;
    auto doc = open(photos[1], DocumentTypeName::kJPEG, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(doc->orientation(), 1);
    ASSERT_EQ(doc->wImage(), testing::kOrientedUprightWidth);
    ASSERT_EQ(doc->hImage(), testing::kOrientedUprightHeight);
    const auto& bmp = *doc->imageDataLDR();
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < bmp.height(); ++y)
      pixels.insert(pixels.end(), bmp.row(y), bmp.row(y) + std::int64_t{bmp.width()} * bmp.samplesPerPixel());
    if (orientation == 1) upright = pixels;
    else EXPECT_TRUE(pixels == upright);
  }
}

// A 32-bit float TIFF tagged 6 (as a merge tool writes its result with the photos' orientation)
// opens as the same image stored upright with orientation 1.
TEST_F(OpeningTest, AFloatTiffStoredTurnedOpensUpright) {
  // Stored 3 × 2 "abc/def"; upright (a quarter turn clockwise) 2 × 3 "da/eb/fc".
  const std::vector<float> stored = {1, 2, 3, 4, 5, 6}, upright = {4, 1, 5, 2, 6, 3};
  std::vector<std::uint8_t> images[2];
  int k = 0;
  for (const auto& [w, h, grey, orientation] : {std::tuple{3, 2, stored, 6}, std::tuple{2, 3, upright, 1}}) {
    std::vector<float> rgb;
    for (float v : grey) rgb.insert(rgb.end(), {v, v / 2, v / 4});
    testing::TiffPage page = testing::tiff_page(w, h, 3, 32, 3);
    page.pixels = testing::sample_bytes(rgb);
    page.orientation = orientation;
    const std::string path = dir_.file("f" + std::to_string(orientation) + ".tif");
    ASSERT_TRUE(testing::write_tiff_fixture(path, page));
    bool ok = false;
    auto doc = open(path, DocumentTypeName::kTIFF, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(doc->wImage(), 2);
    EXPECT_EQ(doc->hImage(), 3);
    EXPECT_EQ(doc->orientation(), 1);
    ASSERT_NE(doc->imageDataHDR(), nullptr);
    images[k++].assign(doc->imageDataHDR()->bytes().begin(), doc->imageDataHDR()->bytes().end());
  }
  EXPECT_EQ(images[0].size(), 24u);
  EXPECT_TRUE(images[0] == images[1]);
}

// A w × h RGB PSD with raw data: 8 bits (value 40 c + 5 y + x) or 32 bits (big-endian floats).
std::string psdFile(int w, int h, int depth, bool psb) {
  using testing::be16;
  using testing::be32;
  std::string out = "8BPS" + be16(psb ? 2 : 1) + std::string(6, '\0') + be16(3) + be32(static_cast<std::uint32_t>(h)) +
                    be32(static_cast<std::uint32_t>(w)) + be16(static_cast<std::uint16_t>(depth)) + be16(3);
  out += be32(0);                                       // colour-mode data
  out += be32(0);                                       // resources
  out += psb ? std::string(8, '\0') : std::string(4, '\0');  // layers
  out += be16(0);                                       // raw
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (depth == 8) {
          out += static_cast<char>(40 * c + 5 * y + x);
        } else {
          const float v = 0.1f * static_cast<float>(1 + c + x + y * w);
          std::uint32_t bits;
          std::memcpy(&bits, &v, 4);
          out += be32(bits);
        }
      }
  return out;
}

TEST_F(OpeningTest, PsdFilesOpenUnturnedAndThirtyTwoBitPsbKeepsNoMetadata) {
  ASSERT_TRUE(testing::write_file(dir_.file("a.psd"), psdFile(6, 4, 8, false)));
  bool ok = false;
  auto doc = open(dir_.file("a.psd"), DocumentTypeName::kPSD, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(doc->docType(), DocumentTypeName::kTIFF);
  EXPECT_EQ(doc->bps(), 8);
  EXPECT_EQ(doc->spp(), 3);
  EXPECT_EQ(doc->wImage(), 6);  // never turned
  EXPECT_EQ(doc->imageDataLDR()->row(3)[5 * 3 + 2], 80 + 15 + 5);
  EXPECT_TRUE(doc->exifInfo());

  for (const bool psb : {false, true}) {
    const std::string path = dir_.file(psb ? "d.psb" : "d.psd");
    ASSERT_TRUE(testing::write_file(path, psdFile(5, 3, 32, psb)));
    doc = open(path, DocumentTypeName::kPSD, &ok);
    ASSERT_TRUE(ok) << psb;
    EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
    EXPECT_EQ(doc->bps(), 32);
    EXPECT_EQ(doc->isHdrType(), 1);
    ASSERT_EQ(doc->imageDataHDR()->size(), 5u * 3 * 4);
    EXPECT_EQ(doc->exifInfo() == nullptr, psb);  // a 32-bit PSB keeps no metadata at all
    EXPECT_FALSE(doc->gpsData() && psb);
  }
}

TEST_F(OpeningTest, NonRgbPsdShowsBothAlerts) {
  ASSERT_TRUE(testing::write_file(dir_.file("grey.psd"), testing::psd_file("", 1, 1)));
  prompts_->expectAlert(0);
  prompts_->expectAlert(0);
  bool ok = true;
  open(dir_.file("grey.psd"), DocumentTypeName::kPSD, &ok);
  EXPECT_FALSE(ok);
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_EQ(alerts()[0], QStringLiteral("PSD file is not RGB."));
  EXPECT_EQ(alerts()[1], QStringLiteral("Could not open grey.psd."));
  EXPECT_EQ(prompts_->records()[0].title, QStringLiteral("Error"));
  EXPECT_EQ(prompts_->records()[0].buttons, QStringList{QStringLiteral("OK")});
}

// ---------------------------------------------------------------------------------------
// OpenEXR

TEST_F(OpeningTest, FourChannelExrGoesThroughTheDecoder) {
  const std::string path = testing::data_path("hdr/StillLife.exr");
  int helperCalls = 0;
  setExrLoader([&](const QString&, int, int) {
    ++helperCalls;
    return std::shared_ptr<DataBlock>();
  });
  bool ok = false;
  auto doc = open(path, DocumentTypeName::kOpenEXR, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(helperCalls, 0);
  EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
  testing::ExrImage ref;
  ASSERT_TRUE(testing::load_exr(path, &ref));
  EXPECT_EQ(doc->wImage(), ref.width);
  EXPECT_EQ(doc->hImage(), ref.height);
  std::vector<std::uint8_t> img(doc->imageDataHDR()->data(), doc->imageDataHDR()->data() + doc->imageDataHDR()->size());
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{600, 400}, std::pair{1239, 845}, std::pair{100, 700}})
    for (int c = 0; c < 3; ++c) {
      // RGBE keeps 8 bits of mantissa for the pixel's largest channel.
      const float* rgb = &ref.rgb[(std::size_t(y) * ref.width + x) * 3];
      const float want = std::max(0.0f, rgb[c]);
      const float top = std::max({rgb[0], rgb[1], rgb[2], 1e-6f});
      EXPECT_NEAR(testing::rgbe_value(img, ref.width, x, y, c), want, top / 100) << x << "," << y;
    }
  EXPECT_GT(doc->pixMax(), doc->pixMin());
  EXPECT_TRUE(doc->histo32());
}

// A 3-channel OpenEXR file of the scene, written by the helper program (half-float RGB).
std::string writeRgbExr(const std::string& dir, int w, int h) {
  const std::vector<std::uint8_t> img = scene(w, h);
  const std::string block = dir + "/block.rgbe", exr = dir + "/rgb.exr";
  EXPECT_TRUE(testing::write_file(block, std::string(img.begin(), img.end())));
  const char* bin = std::getenv("VT_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  const auto status = vt::platform::run_child(std::string(bin ? bin : "") + "/vt_exr2",
                                              {"-i", block, "-o", exr, "-w", std::to_string(w), "-h",
                                               std::to_string(h), "save"});
  EXPECT_TRUE(status.succeeded());
  return exr;
}

// A 3-channel file goes through the helper; its block is used only when it holds exactly
// the decoded image's pixels.
TEST_F(OpeningTest, ThreeChannelExrUsesTheHelperBlockOfTheRightLength) {
  const std::string path = writeRgbExr(dir_.path(), 9, 6);
  const std::vector<std::uint8_t> good = scene(9, 6);
  struct Case {
    std::size_t length;
    bool opens;
  };
  for (const Case& c : {Case{good.size(), true}, Case{good.size() - 4, false}, Case{good.size() + 4, false},
                        Case{0, false}}) {
    SCOPED_TRACE(c.length);
    QString asked;
    setExrLoader([&](const QString& p, int w, int h) {
      asked = p;
      EXPECT_EQ(w, 9);
      EXPECT_EQ(h, 6);
      std::vector<std::uint8_t> bytes = good;
      bytes.resize(c.length, 7);
      return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
    });
    bool ok = !c.opens;
    auto doc = open(path, DocumentTypeName::kOpenEXR, &ok);
    EXPECT_EQ(asked, QString::fromStdString(path));
    EXPECT_EQ(ok, c.opens);
    EXPECT_TRUE(alerts().empty());
    if (!c.opens) continue;
    EXPECT_EQ(doc->wImage(), 9);
    EXPECT_EQ(doc->hImage(), 6);
    EXPECT_EQ(0, std::memcmp(doc->imageDataHDR()->data(), good.data(), good.size()));
    float min, max, mean;
    hdrMinMax(9, 6, good.data(), &min, &max, &mean);
    EXPECT_EQ(doc->pixMax(), max);
  }
  // No block at all: refused.
  setExrLoader([](const QString&, int, int) { return std::shared_ptr<DataBlock>(); });
  bool ok = true;
  open(path, DocumentTypeName::kOpenEXR, &ok);
  EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------------------------------
// Bad input

// An uncompressed RGB TIFF of `bits` per sample whose header declares 70000 × 70000 pixels
// over 64 bytes of data.
std::string hugeTiff(int bits) {
  testing::TiffBuilder tb(false);
  const int ifd = tb.add_ifd();
  tb.long_entry(ifd, 256, 70000);
  tb.long_entry(ifd, 257, 70000);
  tb.entry(ifd, 258, 3, 3, tb.u16(static_cast<std::uint16_t>(bits)) + tb.u16(static_cast<std::uint16_t>(bits)) +
                               tb.u16(static_cast<std::uint16_t>(bits)));
  tb.short_entry(ifd, 259, 1);
  tb.short_entry(ifd, 262, 2);
  tb.long_entry(ifd, 273, 8);
  tb.short_entry(ifd, 277, 3);
  tb.long_entry(ifd, 278, 70000);
  tb.long_entry(ifd, 279, 64);
  if (bits == 32) tb.short_entry(ifd, 339, 3);
  return tb.build() + std::string(64, '\0');
}

TEST_F(OpeningTest, HostileSizesAreRefusedWithTheNotice) {
  // Headers declaring 70000 × 70000 pixels over a few bytes of data.
  ASSERT_TRUE(testing::write_file(dir_.file("huge.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 70000 +X 70000\n" +
                                                            std::string(64, '\x02')));
  for (const int bits : {8, 16, 32})
    ASSERT_TRUE(testing::write_file(dir_.file("huge" + std::to_string(bits) + ".tif"), hugeTiff(bits)));
  std::string psd = psdFile(4, 4, 8, false), psb = psdFile(4, 4, 32, true);
  psd.replace(14, 8, testing::be32(70000) + testing::be32(70000));
  psb.replace(14, 8, testing::be32(70000) + testing::be32(70000));
  ASSERT_TRUE(testing::write_file(dir_.file("huge.psd"), psd));
  ASSERT_TRUE(testing::write_file(dir_.file("huge.psb"), psb));

  store(QStringLiteral("ResolutionThreshold"), 1);  // nothing may ask about these either
  struct Case {
    const char* name;
    QString type;
  };
  for (const Case& c : {Case{"huge.hdr", DocumentTypeName::kRadianceRGBE}, Case{"huge8.tif", DocumentTypeName::kTIFF},
                        Case{"huge16.tif", DocumentTypeName::kTIFF}, Case{"huge32.tif", DocumentTypeName::kTIFF},
                        Case{"huge.psd", DocumentTypeName::kPSD}, Case{"huge.psb", DocumentTypeName::kPSD}}) {
    SCOPED_TRACE(c.name);
    // The reason: too large, but for the PSD, whose format cannot hold sides of 70000.
    const QString reason = refusalReason(c.name, c.type);
    if (c.name == std::string("huge.psd"))
      EXPECT_EQ(reason, QStringLiteral("Not a supported image."));
    else
      EXPECT_TRUE(reason.startsWith(QStringLiteral("The image is too large: 70000 × 70000 pixels need "))) << reason.toStdString();
  }
  EXPECT_EQ(modalRuns(), 0);
}

// The failure notice says why: a FIFO, socket or folder under an image's name (refused at once, never
// read), data that end early, sizes that cannot be held, a file that is no image, a file that
// may not be read.
TEST_F(OpeningTest, CouldNotOpenGivesTheReason) {
  ASSERT_EQ(mkfifo(dir_.file("pipe.tif").c_str(), 0600), 0);
  ASSERT_TRUE(testing::make_socket_file(dir_.file("socket.tif")));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(dir_.file("folder.jpg"))));
  // A JPEG whose frame header claims 1600 × 1200 pixels over the data of 48 × 32.
  std::string jpg = testing::read_file(writeJpeg(dir_.file("small.jpg"), 48, 32, 1));
  const std::size_t sof = jpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpg.replace(sof + 5, 4, testing::be16(1200) + testing::be16(1600));
  ASSERT_TRUE(testing::write_file(dir_.file("cut.jpg"), jpg));
  ASSERT_TRUE(testing::write_file(dir_.file("huge.tif"), hugeTiff(8)));
  ASSERT_TRUE(testing::write_file(dir_.file("text.png"), "no picture here"));
  // 110 bytes whose header claims 2^31 - 1 rows and columns: 2^64 - 2^34 + 4 bytes of pixels.
  std::string vast = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2147483647 +X 2147483647\n";
  vast += std::string(110 - vast.size(), '\x80');
  ASSERT_TRUE(testing::write_file(dir_.file("vast.hdr"), vast));
  ASSERT_TRUE(testing::write_file(dir_.file("locked.tif"), testing::read_file(dir_.file("small.jpg"))));
  ASSERT_EQ(chmod(dir_.file("locked.tif").c_str(), 0), 0);
  const bool root = geteuid() == 0;  // root reads whatever the mode says

  struct Case {
    const char* name;
    QString type;
    QString reason;  // the start of the notice's informative text
  };
  std::vector<Case> cases = {
      {"pipe.tif", DocumentTypeName::kTIFF, QStringLiteral("It is not a regular file.")},
      {"socket.tif", DocumentTypeName::kTIFF, QStringLiteral("It is not a regular file.")},
      {"folder.jpg", DocumentTypeName::kJPEG, QStringLiteral("It is not a regular file.")},
      {"cut.jpg", DocumentTypeName::kJPEG, QStringLiteral("The file is truncated or damaged.")},
      {"huge.tif", DocumentTypeName::kTIFF, QStringLiteral("The image is too large: 70000 × 70000 pixels need 14.7 GB")},
      {"text.png", DocumentTypeName::kPNG, QStringLiteral("Not a supported image.")},
      {"vast.hdr", DocumentTypeName::kRadianceRGBE,
       QStringLiteral("The image is too large: 2147483647 × 2147483647 pixels need 18446744056.5 GB of memory")},
  };
  if (!root) cases.push_back({"locked.tif", DocumentTypeName::kTIFF, QStringLiteral("Permission denied.")});
  alarm(60);  // a read that blocks ends the program here instead of hanging it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString reason = refusalReason(c.name, c.type);
    EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
  }
  alarm(0);
  EXPECT_EQ(modalRuns(), 0);
}

// Photos in colour models other than RGB and grey: CMYK (TIFF of 8 and 16 bits, float TIFF,
// JPEG) and Lab are refused with the model named; grey stored min-is-white opens as its
// min-is-black twin, a palette TIFF as 8-bit RGB, a grey TIFF with extra samples as grey, and
// the document's depth and samples are those of its bitmap.
TEST_F(OpeningTest, ColourModelsAreConvertedOrRefusedByName) {
  const auto page = [](int spp, int bits, int photometric, int format = 1) {
    testing::TiffPage p = testing::tiff_page(6, 4, spp, bits, format);
    p.photometric = photometric;
    p.alpha = false;
    p.pixels.assign(static_cast<std::size_t>(6 * 4 * spp * bits / 8), 0);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return p;
  };
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("cmyk.tif"), page(4, 8, PHOTOMETRIC_SEPARATED)));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("cmyk16.tif"), page(4, 16, PHOTOMETRIC_SEPARATED)));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("cmykf.tif"), page(4, 32, PHOTOMETRIC_SEPARATED, 3)));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("lab.tif"), page(3, 8, PHOTOMETRIC_CIELAB)));
  const std::vector<std::uint8_t> jpeg =
      vt::platform::test_fixtures::write_jpeg(16, 8, 4, std::vector<std::uint8_t>(16 * 8 * 4, 60), false);
  ASSERT_TRUE(testing::write_file(dir_.file("cmyk.jpg"), std::string(jpeg.begin(), jpeg.end())));
  const struct {
    const char* name;
    QString type;
    const char* reason;
  } refused[] = {
      {"cmyk.tif", DocumentTypeName::kTIFF, "TIFF in CMYK colour not supported: only RGB and grey photos are read."},
      {"cmyk16.tif", DocumentTypeName::kTIFF, "TIFF in CMYK colour not supported: only RGB and grey photos are read."},
      {"cmykf.tif", DocumentTypeName::kTIFF, "TIFF in CMYK colour not supported: only RGB and grey photos are read."},
      {"lab.tif", DocumentTypeName::kTIFF, "TIFF in CIE Lab colour not supported: only RGB and grey photos are read."},
      {"cmyk.jpg", DocumentTypeName::kJPEG, "JPEG in CMYK colour not supported: only RGB and grey photos are read."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalReason(c.name, c.type), QString::fromLatin1(c.reason));
  }
  EXPECT_EQ(modalRuns(), 0);

  // Converted: the document holds what its twin holds.
  testing::TiffPage black = page(1, 8, PHOTOMETRIC_MINISBLACK), white = black;
  white.photometric = PHOTOMETRIC_MINISWHITE;
  for (auto& v : white.pixels) v = static_cast<std::uint8_t>(255 - v);
  testing::TiffPage extras = page(3, 16, PHOTOMETRIC_MINISBLACK);
  extras.extra_tags = [](TIFF* t) {
    const std::uint16_t kinds[2] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 2, kinds);
  };
  testing::TiffPage palette = page(1, 8, PHOTOMETRIC_PALETTE);
  palette.extra_tags = [](TIFF* t) {
    static std::vector<std::uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      r[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 257);
      g[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((255 - i) * 257);
      b[static_cast<std::size_t>(i)] = 0;
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  };
  for (const auto& [name, p] : {std::pair{"black.tif", black}, std::pair{"white.tif", white},
                                std::pair{"extras.tif", extras}, std::pair{"palette.tif", palette}})
    ASSERT_TRUE(testing::write_tiff_fixture(dir_.file(name), p));
  const auto bitmap = [&](const char* name, int spp, int bits) {
    SCOPED_TRACE(name);
    bool ok = false;
    std::unique_ptr<MyDocument> doc = open(dir_.file(name), DocumentTypeName::kTIFF, &ok);
    EXPECT_TRUE(ok);
    if (!doc->imageDataLDR()) return std::vector<std::uint8_t>{};
    const auto& bmp = *doc->imageDataLDR();
    EXPECT_EQ(doc->spp(), spp);
    EXPECT_EQ(doc->bps(), bits);
    EXPECT_EQ(bmp.samplesPerPixel(), spp);
    EXPECT_EQ(bmp.bitsPerSample(), bits);
    return std::vector<std::uint8_t>(bmp.data(), bmp.data() + bmp.dataSize());
  };
  EXPECT_EQ(bitmap("white.tif", 1, 8), bitmap("black.tif", 1, 8));
  const std::vector<std::uint8_t> grey = bitmap("extras.tif", 1, 16);
  ASSERT_EQ(grey.size(), 6u * 4 * 2);
  EXPECT_EQ(grey[2], extras.pixels[6]);  // pixel 1's grey sample, the extra ones left out
  const std::vector<std::uint8_t> rgb = bitmap("palette.tif", 3, 8);
  ASSERT_EQ(rgb.size(), 6u * 4 * 3);
  EXPECT_EQ(rgb[3], palette.pixels[1]);
  EXPECT_EQ(rgb[4], 255 - palette.pixels[1]);
  EXPECT_EQ(rgb[5], 0);
}

// A Radiance file whose header claims more than can be opened: the notice names the limit
// that the size passed (the decoder's for one image, or its sides'), never a memory of this
// computer larger than what was asked for.
TEST_F(OpeningTest, ATooLargeImageNamesTheLimitItPassed) {
  struct Case {
    const char* name;
    long long side;
    QString reason;
  } cases[] = {
      {"square.hdr", 65535,
       QStringLiteral("The image is too large: 65535 × 65535 pixels need 17.2 GB of memory, more than the 4.3 GB one "
                      "image may take.")},
      {"vast.hdr", 2147483647,
       QStringLiteral("The image is too large: 2147483647 × 2147483647 pixels need 18446744056.5 GB of memory, and an "
                      "image may be at most 131072 pixels wide and high.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(c.side) + " +X " +
                        std::to_string(c.side) + "\n";
    bytes += std::string(110, '\x80');
    ASSERT_TRUE(testing::write_file(dir_.file(c.name), bytes));
    EXPECT_EQ(refusalReason(c.name, DocumentTypeName::kRadianceRGBE), c.reason);
  }
  EXPECT_EQ(modalRuns(), 0);
}

// Metadata lengths and offsets come from the file: blocks that cannot lie inside it are
// not read (nothing is allocated for them).
TEST_F(OpeningTest, MetadataLengthsBeyondTheFileAreIgnored) {
  for (const std::uint32_t claimed : {0x7FFFFFF0u, 5000u}) {
    SCOPED_TRACE(claimed);
    testing::TiffBuilder tb(false);
    const int ifd = tb.add_ifd();
    tb.short_entry(ifd, 256, 2);
    tb.short_entry(ifd, 257, 2);
    tb.entry(ifd, 258, 3, 3, tb.u16(8) + tb.u16(8) + tb.u16(8));
    tb.short_entry(ifd, 259, 1);
    tb.short_entry(ifd, 262, 2);
    tb.short_entry(ifd, 277, 3);
    tb.short_entry(ifd, 278, 2);
    tb.long_entry(ifd, 279, 12);
    tb.raw_entry(ifd, 700, 1, claimed, 8);    // XMP
    tb.raw_entry(ifd, 33723, 7, claimed, 8);  // IPTC
    tb.raw_entry(ifd, 34675, 7, claimed, 8);  // ICC profile
    // The strip-offset entry adds 12 bytes to the directory; the pixels follow it.
    const std::uint32_t pixels = static_cast<std::uint32_t>(tb.build().size() + 12);
    tb.long_entry(ifd, 273, pixels);
    std::string bytes = tb.build();
    ASSERT_EQ(bytes.size(), pixels);
    bytes += std::string(12, '\x40');
    ASSERT_TRUE(testing::write_file(dir_.file("m.tif"), bytes));
    bool ok = false;
    auto doc = open(dir_.file("m.tif"), DocumentTypeName::kTIFF, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(doc->iccLength(), 0);
    EXPECT_FALSE(doc->profileData());
    EXPECT_FALSE(doc->iptcData());
    EXPECT_EQ(doc->iptcLength(), 0);
    EXPECT_FALSE(doc->xmpOrigData());
    EXPECT_EQ(doc->wImage(), 2);
  }
}

// Truncated files of every kind: a refusal or the notice, never a crash (the sanitizer
// build checks that nothing is written past a buffer).
TEST_F(OpeningTest, TruncatedFilesAreRefused) {
  const std::string hdr = testing::read_file(writeRadiance(dir_.file("t.hdr"), 64, 20));
  const std::string jpg = testing::read_file(writeJpeg(dir_.file("t.jpg"), 48, 32, 6));
  testing::TiffPage p16 = testing::tiff_page(30, 20, 3, 16);
  p16.pixels = testing::sample_bytes(ramp16(30, 20, 3));
  testing::TiffPage p32 = testing::tiff_page(30, 20, 3, 32, 3);
  p32.pixels = testing::sample_bytes(floatRamp(30, 20, 3));
  p32.compression = COMPRESSION_ADOBE_DEFLATE;
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("t16.tif"), p16));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("t32.tif"), p32));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("t8.tif"), testing::tiff_page(30, 20, 3, 8)));
  const std::vector<std::uint16_t> png16 = ramp16(30, 20, 3);
  ASSERT_TRUE(testing::write_png(dir_.file("t.png"), 30, 20, 3, 16, png16.data(), 90));
  struct Source {
    std::string bytes, ext;
    QString type;
  };
  const std::vector<Source> sources = {
      {hdr, "hdr", DocumentTypeName::kRadianceRGBE},
      {jpg, "jpg", DocumentTypeName::kJPEG},
      {testing::read_file(dir_.file("t8.tif")), "tif", DocumentTypeName::kTIFF},
      {testing::read_file(dir_.file("t16.tif")), "tif", DocumentTypeName::kTIFF},
      {testing::read_file(dir_.file("t32.tif")), "tif", DocumentTypeName::kTIFF},
      {testing::read_file(dir_.file("t.png")), "png", DocumentTypeName::kPNG},
      {psdFile(6, 4, 8, false), "psd", DocumentTypeName::kPSD},
      {psdFile(6, 4, 32, true), "psb", DocumentTypeName::kPSD},
      {testing::read_file(testing::data_path("hdr/Desk.exr")), "exr", DocumentTypeName::kOpenEXR},
      {testing::read_file(testing::data_path("raw/IMG_5952.CR2")).substr(0, 100000), "cr2", DocumentTypeName::kRAW},
  };
  for (const Source& s : sources) {
    for (const double fraction : {0.0, 0.05, 0.5, 0.97}) {
      SCOPED_TRACE(s.ext + " " + std::to_string(fraction));
      const std::string path = dir_.file("cut." + s.ext);
      ASSERT_TRUE(testing::write_file(path, s.bytes.substr(0, static_cast<std::size_t>(s.bytes.size() * fraction))));
      // Whatever the reader makes of it, every alert is answered.
      for (int i = 0; i < 2; ++i) prompts_->expectAlert(0);
      bool ok = true;
      auto doc = open(path, s.type, &ok);
      if (fraction < 0.1) {
        EXPECT_FALSE(ok);
      }
      EXPECT_EQ(ok, doc->hasImageData());
      while (prompts_->unansweredCount() > 0) prompts_->alert({});  // use up the plans left
    }
  }
}

TEST_F(OpeningTest, ExportedFilesAreNotDeletedByTheOpen) {
  QDir(QString::fromStdString(dir_.path())).mkdir(QStringLiteral("temp_lrexport2vantoral_0123456789"));
  const std::string path = writeJpeg(dir_.file("temp_lrexport2vantoral_0123456789/a.jpg"), 16, 16, 1);
  bool ok = false;
  auto doc = open(path, DocumentTypeName::kJPEG, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST_F(OpeningTest, RawFilesAreRefusedWithoutTheRawReader) {
  bool ok = true;
  auto doc = open(testing::data_path("raw/IMG_5952.CR2"), DocumentTypeName::kRAW, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(doc->sourceFilePaths().size(), 1);
}

// ---------------------------------------------------------------------------------------
// File > Open through the program's menu, the scripted open panel answering

double exposureSeconds(const MyDocument& doc) {
  MetadataBuf meta{};
  std::memcpy(&meta, doc.exifInfo()->data(), sizeof meta);
  return meta.denExposure > 0 ? static_cast<double>(meta.numExposure) / meta.denExposure : 0.0;
}

TEST_F(OpeningTest, FileOpenThroughTheMenu) {
  const std::vector<std::uint16_t> png16 = ramp16(40, 30, 3);
  const std::string png = dir_.file("g16.png");
  ASSERT_TRUE(testing::write_png(png, 40, 30, 3, 16, png16.data(), 120));
  const std::string psd = dir_.file("b.psd");
  ASSERT_TRUE(testing::write_file(psd, psdFile(6, 4, 8, false)));
  const std::string tigers = testing::data_path("hdr/Tigers.hdr");
  const std::string still = testing::data_path("hdr/StillLife.exr");
  const std::string tif = testing::data_path("bracket_stilllife/ev+0.tif");
  const std::string jpg = testing::data_path("bracket_stilllife/ev+0.jpg");
  const std::string exr3 = writeRgbExr(dir_.path(), 33, 21);  // 3 channels: the helper's path

  ApplicationFrame frame;
  QAction* open = frame.menu().action(QStringLiteral("openDocument"));
  ASSERT_NE(open, nullptr);
  QStringList chosen;
  for (const std::string& p : {tigers, still, tif, jpg, png, psd, exr3}) chosen << QString::fromStdString(p);
  prompts_->expectOpenPanel(chosen);
  open->trigger();
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_TRUE(prompts_->records()[0].openPanel.allowsMultipleSelection);
  EXPECT_TRUE(prompts_->records()[0].openPanel.fileTypes.contains(QStringLiteral("exr")));
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 7u);
  EXPECT_TRUE(alerts().empty());

  // Radiance: the block is the file's pixels.
  testing::RadianceImage hdr;
  ASSERT_TRUE(testing::load_radiance(tigers, &hdr));
  EXPECT_EQ(docs[0]->wImage(), hdr.width);
  EXPECT_EQ(docs[0]->hImage(), hdr.height);
  EXPECT_EQ(docs[0]->fileType(), DocumentTypeName::kRadianceRGBE);
  ASSERT_EQ(docs[0]->imageDataHDR()->size(), hdr.rgbe.size());
  EXPECT_EQ(0, std::memcmp(docs[0]->imageDataHDR()->data(), hdr.rgbe.data(), hdr.rgbe.size()));
  EXPECT_TRUE(docs[0]->histo32());

  // OpenEXR of four channels: the decoder's floats.
  testing::ExrImage exr;
  ASSERT_TRUE(testing::load_exr(still, &exr));
  EXPECT_EQ(docs[1]->docType(), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(docs[1]->wImage(), exr.width);
  EXPECT_EQ(docs[1]->hImage(), exr.height);
  const std::vector<std::uint8_t> still32(docs[1]->imageDataHDR()->data(),
                                          docs[1]->imageDataHDR()->data() + docs[1]->imageDataHDR()->size());
  for (int c = 0; c < 3; ++c) {
    const float* rgb = &exr.rgb[(std::size_t(300) * exr.width + 500) * 3];
    EXPECT_NEAR(testing::rgbe_value(still32, exr.width, 500, 300, c), rgb[c], std::max({rgb[0], rgb[1], rgb[2]}) / 100);
  }

  // The TIFF frame: pixels and exposure data as in the file.
  testing::LoadedTiff ref;
  ASSERT_TRUE(testing::load_tiff(tif, &ref));
  MyDocument& t = *docs[2];
  EXPECT_EQ(t.wImage(), ref.width);
  EXPECT_EQ(t.hImage(), ref.height);
  EXPECT_EQ(t.bps(), ref.bps);
  EXPECT_EQ(t.spp(), ref.spp);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{ref.width / 2, ref.height / 3}, std::pair{ref.width - 1, ref.height - 1}})
    for (int s = 0; s < ref.spp; ++s)
      EXPECT_EQ(t.imageDataLDR()->row(y)[x * ref.spp + s], ref.bytes[(std::size_t(y) * ref.width + x) * ref.spp + s]);
  EXPECT_NEAR(exposureSeconds(t), 1.0 / 60, 1e-5);
  EXPECT_EQ(t.sourceFilePaths(), QStringList{QString::fromStdString(tif)});

  // The JPEG frame of the same exposure: its size, exposure, and pixels close to the TIFF's.
  MyDocument& j = *docs[3];
  EXPECT_EQ(j.wImage(), ref.width);
  EXPECT_EQ(j.hImage(), ref.height);
  EXPECT_EQ(j.bps(), 8);
  EXPECT_EQ(j.spp(), 3);
  EXPECT_NEAR(exposureSeconds(j), 1.0 / 60, 1e-5);
  const std::string jpegBytes = testing::read_file(jpg);
  int jw = 0, jh = 0, jc = 0;
  const auto* jdata = reinterpret_cast<const std::uint8_t*>(jpegBytes.data());
  ASSERT_EQ(vtread_jpg_thumbnail(jdata, static_cast<int>(jpegBytes.size()), 1, &jw, &jh, &jc, nullptr), ref.height);
  ASSERT_EQ(jc, 3);
  std::vector<std::uint8_t> decoded(std::size_t(jw) * jh * 3);
  ASSERT_GT(vtread_jpg_thumbnail(jdata, static_cast<int>(jpegBytes.size()), 0, &jw, &jh, &jc, decoded.data()), 0);
  int worst = 0;
  for (int y = 0; y < jh; ++y)
    for (int x = 0; x < jw * 3; ++x)
      worst = std::max(worst, std::abs(int(j.imageDataLDR()->row(y)[x]) - int(decoded[std::size_t(y) * jw * 3 + x])));
  EXPECT_LE(worst, 2);

  // The 16-bit PNG and the PSD: exactly what was written.
  MyDocument& p = *docs[4];
  EXPECT_EQ(p.bps(), 16);
  EXPECT_EQ(p.wImage(), 40);
  EXPECT_EQ(p.hImage(), 30);
  for (int y = 0; y < 30; ++y) {
    EXPECT_EQ(0, std::memcmp(p.imageDataLDR()->row(y), png16.data() + std::size_t(y) * 120, 240)) << y;
  }
  MyDocument& d = *docs[5];
  EXPECT_EQ(d.docType(), DocumentTypeName::kTIFF);
  EXPECT_EQ(d.wImage(), 6);
  EXPECT_EQ(d.imageDataLDR()->row(2)[4 * 3 + 1], 40 + 10 + 4);

  // The 3-channel OpenEXR through vt_exr2: the scene within half-float precision.
  MyDocument& e = *docs[6];
  EXPECT_EQ(e.docType(), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(e.wImage(), 33);
  EXPECT_EQ(e.hImage(), 21);
  const std::vector<std::uint8_t> want = scene(33, 21);
  ASSERT_EQ(e.imageDataHDR()->size(), want.size());
  const std::vector<std::uint8_t> got(e.imageDataHDR()->data(), e.imageDataHDR()->data() + want.size());
  for (int y = 0; y < 21; y += 4)
    for (int x = 0; x < 33; x += 5)
      for (int c = 0; c < 3; ++c) {
        const float v = testing::rgbe_value(want, 33, x, y, c);
        EXPECT_NEAR(testing::rgbe_value(got, 33, x, y, c), v, 0.01f * v) << x << "," << y;
      }
  EXPECT_GT(e.pixMax(), 0.0f);

  // A cancelled panel opens nothing.
  prompts_->expectOpenPanel(std::nullopt);
  open->trigger();
  EXPECT_EQ(openDocuments().size(), 7u);
}

// A 124 × 85 photo-like PSD: smooth gradients with flat areas, so that its PackBits rows mix
// runs and literals.
std::uint32_t psdPhotoSample(int c, int x, int y) {
  const int v = (x < 40 && y < 30) ? 200 - 40 * c : (3 * x + 2 * y + 50 * c + (x * y) % 7) % 256;
  return static_cast<std::uint32_t>(v * 257);
}

// PSD, PSB, Radiance and OpenEXR files cut short or with bytes put in (but raw planes) or taken
// out of their pixel data, opened through File > Open and from the command line: each is
// refused with the notice naming it and "The file is truncated or damaged.", and no document
// opens. The same files with bytes after their data open with the sound file's pixels where
// the data mark their end, and are refused where they do not (flat Radiance, raw planes).
TEST_F(OpeningTest, DamagedFilesAreTruncatedOrDamaged) {
  struct Source {
    std::string name, bytes;
    std::size_t pixels;  // where the pixel data begin
    double shortest;     // the shortest cut, as a fraction of the file (inside the pixel data)
    // Bytes put into raw planes only shift the pixels after them: the file then reads as one
    // with bytes after its last row, which are not read.
    bool insertionsShow = true;
  };
  std::vector<Source> sources;
  for (const auto& [name, depth, packBits, psb] :
       {std::tuple{"cut.psd", 8, true, false}, std::tuple{"cut16.psd", 16, true, false},
        std::tuple{"raw.psd", 8, false, false}, std::tuple{"cut.psb", 16, true, true},
        std::tuple{"float.psb", 32, false, true}}) {
    const testing::PsdBytes f = testing::psd_image_file(
        {.width = 124, .height = 85, .depth = depth, .psb = psb, .packBits = packBits}, psdPhotoSample);
    sources.push_back({name, f.bytes, f.pixels, 0.02, packBits});
  }
  for (const auto& [name, width] : {std::pair{"cut.hdr", 124}, std::pair{"flat.hdr", 5}}) {
    const std::string f = testing::read_file(writeRadiance(dir_.file(name), width, 85));
    sources.push_back({name, f, f.find("+X") + f.substr(f.find("+X")).find('\n') + 1, 0.47});
  }
  for (const auto& [name, compression, tiled] :
       {std::tuple{"cut.exr", Imf::NO_COMPRESSION, false}, std::tuple{"piz.exr", Imf::PIZ_COMPRESSION, true}}) {
    testing::ExrFixture fx;
    fx.channels = {"R", "G", "B", "A"};
    fx.compression = compression;
    fx.tiled = tiled;
    std::vector<float> values(124 * 85 * 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.01f * static_cast<float>((i * 37) % 301);
    testing::write_exr(dir_.file(name), fx, 124, 85, values);
    const std::string f = testing::read_file(dir_.file(name));
    sources.push_back({name, f, f.size() / 2, 0.6});  // the header is far shorter than half the file
  }
  ApplicationFrame frame;
  QAction* open = frame.menu().action(QStringLiteral("openDocument"));
  ASSERT_NE(open, nullptr);
  int refused = 0;
  for (const Source& src : sources) {
    const std::string& f = src.bytes;
    const std::size_t n = f.size(), p = src.pixels;
    const std::string path = dir_.file(src.name);
    // The undamaged file opens.
    ASSERT_TRUE(testing::write_file(path, f));
    const std::size_t alertsBefore = alerts().size();
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
    open->trigger();
    ASSERT_EQ(openDocuments().size(), 1u) << src.name;
    EXPECT_EQ(alerts().size(), alertsBefore);
    const auto pixels = [](const MyDocument* doc) {
      if (doc->imageDataHDR()) return std::string(doc->imageDataHDR()->data(), doc->imageDataHDR()->data() + doc->imageDataHDR()->size());
      if (doc->imageDataLDR()) return std::string(doc->imageDataLDR()->data(), doc->imageDataLDR()->data() + doc->imageDataLDR()->dataSize());
      return std::string();
    };
    const std::string sound = pixels(openDocuments().front());
    ASSERT_FALSE(sound.empty()) << src.name;
    for (MyDocument* doc : openDocuments()) delete doc;
    // Bytes after the data, where the format marks the data's end (all but flat Radiance and
    // raw PSD or PSB planes), leave the picture whole.
    const bool endMarked = src.name != "flat.hdr" && src.insertionsShow;
    if (endMarked) {
      SCOPED_TRACE(src.name + ": bytes after the data");
      ASSERT_TRUE(testing::write_file(path, f + std::string(4096, '\x11')));
      prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
      open->trigger();
      ASSERT_EQ(openDocuments().size(), 1u);
      EXPECT_EQ(alerts().size(), alertsBefore);
      EXPECT_TRUE(pixels(openDocuments().front()) == sound);
      for (MyDocument* doc : openDocuments()) delete doc;
    }

    std::vector<std::pair<std::string, std::string>> damaged;
    if (!endMarked) damaged.push_back({"4096 bytes after the data", f + std::string(4096, '\x11')});
    for (const double fraction : {src.shortest, 0.56, 0.75, 0.85, 0.999})
      damaged.push_back({"cut to " + std::to_string(fraction), f.substr(0, static_cast<std::size_t>(n * fraction))});
    for (const std::size_t k : {1, 16}) {
      if (src.insertionsShow)
        damaged.push_back({std::to_string(k) + " bytes put in", f.substr(0, p + (n - p) / 3) + std::string(k, '\x11') +
                                                                   f.substr(p + (n - p) / 3)});
      damaged.push_back({std::to_string(k) + " bytes taken out", f.substr(0, p + (n - p) / 2) + f.substr(p + (n - p) / 2 + k)});
    }
    for (const auto& [what, bytes] : damaged) {
      SCOPED_TRACE(src.name + ": " + what);
      ASSERT_TRUE(testing::write_file(path, bytes));
      const std::size_t before = alerts().size();
      prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
      prompts_->expectAlert(0);
      testing::CaptureFd err(2), out(1);
      open->trigger();
      out.finish();
      err.finish();
      EXPECT_TRUE(openDocuments().empty());
      ASSERT_EQ(alerts().size(), before + 1);
      // The notice names the file (the document controller's, or the reader's own), with the
      // reason below it.
      const QString name = QString::fromStdString(src.name);
      EXPECT_TRUE(alerts().back() == QStringLiteral("The document “%1” could not be opened.").arg(name) ||
                  alerts().back() == QStringLiteral("Could not open %1.").arg(name))
          << alerts().back().toStdString();
      EXPECT_EQ(prompts_->records().back().informativeText, QStringLiteral("The file is truncated or damaged."));
      EXPECT_EQ(testing::read_file(path), bytes);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 9 * 9 - 2 * 2 + 3);

  // The command line's road reads the same way.
  ASSERT_TRUE(testing::write_file(dir_.file("cut.psd"), sources[0].bytes.substr(0, sources[0].bytes.size() * 47 / 100)));
  prompts_->expectAlert(0);
  testing::CaptureFd err(2);
  ApplicationFrame launched;
  launched.launch({QString::fromStdString(dir_.file("cut.psd"))});
  err.finish();
  EXPECT_TRUE(openDocuments().empty());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("The document “cut.psd” could not be opened."));
  EXPECT_EQ(prompts_->records().back().informativeText, QStringLiteral("The file is truncated or damaged."));
}

// A file named on the command line opens as a document at launch.
// Damaged files named on the command line: each failure is told once, with its reason (a
// non-RGB PSD says so first, then that it could not be opened).
TEST_F(OpeningTest, CommandLineFilesThatCannotBeOpenedAreToldOnceWithTheReason) {
  ASSERT_TRUE(testing::write_file(dir_.file("damaged.jpg"), std::string("\xFF\xD8\xFF\xE0 not a photo", 16)));
  testing::TiffPage page = testing::tiff_page(4, 3, 3, 16, 3);
  page.pixels = testing::half_sample_bytes(floatRamp(4, 3, 3));
  ASSERT_TRUE(testing::write_tiff_fixture(dir_.file("half.tif"), page));
  ASSERT_TRUE(testing::write_file(dir_.file("grey.psd"), testing::psd_file("", 1, 1)));
  struct Case {
    std::string file;
    std::vector<QString> messages;
  };
  const Case cases[] = {
      {"damaged.jpg", {"Could not open damaged.jpg."}},
      {"half.tif", {"The document “half.tif” could not be opened."}},
      {"grey.psd", {"PSD file is not RGB.", "Could not open grey.psd."}},
  };
  testing::CaptureFd err(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::size_t before = prompts_->records().size();
    for (std::size_t i = 0; i < c.messages.size(); ++i) prompts_->expectAlert(0);
    ApplicationFrame frame;
    frame.launch({QString::fromStdString(dir_.file(c.file))});
    EXPECT_TRUE(openDocuments().empty());
    const std::vector<PromptRecord> shown(prompts_->records().begin() + static_cast<std::ptrdiff_t>(before),
                                          prompts_->records().end());
    ASSERT_EQ(shown.size(), c.messages.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].message, c.messages[i]);
    EXPECT_FALSE(shown.back().informativeText.isEmpty()) << "the last notice says why";
  }
}

TEST_F(OpeningTest, CommandLineFileOpensAtLaunch) {
  ApplicationFrame frame;
  frame.launch({QString::fromStdString(testing::data_path("hdr/Tigers.hdr"))});
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->wImage(), 400);
  EXPECT_EQ(docs[0]->hImage(), 294);
  EXPECT_TRUE(docs[0]->histo32());
}

}  // namespace
}  // namespace vt::app
