/*
 * Tests drive LoadPhotosController with real files written to a temporary folder and scripted
 * answers to its prompts. The fixture's writers make JPEG, PNG and TIFF photos, and its check()
 * hands paths to the controller, runs the source check and counts the cancel notices posted for a
 * waiting client. The tests then compare the return value, the recorded alerts and the getters
 * that the check fills. The answer to a prompt has to be queued before the call that raises it.
 * The last tests go through the window instead: the modal dialog, drops of file URLs and the open
 * panel.
 */
#include "app/merge/qt/LoadPhotosController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/shell/Manip.h"
#include "app/shell/shell_test_fixture.h"
#include "files/jpeg.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/notification_center.h"
#include "testing/dng_builder.h"
#include "testing/metadata_bytes.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"
#include "testing/support.h"

namespace vt::app {
namespace {

using vt::testing::PromptRecord;

// What the jpeg() helper writes into a photo's metadata. With a time of 0 the exposure fraction
// stays 0/0 while aperture and ISO are still written, which is how the tests make a photo of
// unknown exposure.
struct Exposure {
  float time = 0;  // seconds, 0 none
  float fnumber = 8;
  int iso = 100;
};

// Fixture that adds photo writers and a runner for the check to the shell test, using its
// temporary folder dir_ and prompt script prompts_. Each writer returns the path as a QString,
// ready for the controller, and a repeated name within one test addresses the same file.
class LoadPhotosTest : public test::ShellTest {
 protected:
  // A small JPEG photo with the given exposure data.
  QString jpeg(const std::string& name, Exposure e, int w = 16, int h = 12) {
    const std::string path = dir_.file(name);
    // The cast comes first so that the whole product is computed in size_t. The pixels are one
    // flat grey, since the tests look at headers and metadata, not at picture content.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3, 120);
    ImageWriteSpec spec{};
    spec[kSpecWidth] = w;
    spec[kSpecHeight] = h;
    spec[kSpecSpp] = 3;
    spec[kSpecBits] = 8;
    MetadataBuf meta{};
    if (e.time > 0) {
      // Times under a second are stored as 1/n and longer ones in tenths: 1/60 becomes 1 over 60,
      // 2.5 s becomes 25 over 10.
      if (e.time < 1) {
        meta.numExposure = 1;
        // Adding a half rounds to the nearest integer. The reciprocal of a float such as 1/250.f
        // may land just under 250, and plain truncation would then store 249.
        meta.denExposure = static_cast<int>(1 / e.time + 0.5f);
      } else {
        meta.numExposure = static_cast<int>(e.time * 10);
        meta.denExposure = 10;
      }
    }
    // The f-number is kept in tenths, so the default of 8 is written as 80 over 10.
    meta.numAperture = static_cast<int>(e.fnumber * 10);
    meta.denAperture = 10;
    meta.iso = e.iso;
    GpsInfo gps{};
    // The result is compared with the number of rows, so a short or failed write shows up here and
    // not later as a puzzling failure of the check. Rows are packed, w * 3 bytes each.
    EXPECT_EQ(VTwritejpg(path.c_str(), 90, &spec, w * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, px.data()), h);
    return QString::fromStdString(path);
  }
  // A PNG photo of a plain colour in the given format, through Qt's writer.
  QString png(const std::string& name, int w = 16, int h = 12, QImage::Format format = QImage::Format_RGB888) {
    const QString path = QString::fromStdString(dir_.file(name));
    QImage image(w, h, format);
    image.fill(QColor(120, 90, 60));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  QString tiff(const std::string& name, int w, int h, int spp = 3, int bits = 8) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, vt::testing::tiff_page(w, h, spp, bits)));
    return QString::fromStdString(path);
  }
  static MetadataBuf recordOf(const QByteArray& b) {
    MetadataBuf r{};
    // Copying at most the smaller of the two sizes keeps the read inside both buffers: a short or
    // empty array leaves the remaining fields at zero. The copy also avoids reading the bytes
    // through a pointer of the wrong alignment.
    std::memcpy(&r, b.constData(), std::min<std::size_t>(sizeof r, b.size()));
    return r;
  }
  // Runs the check over the paths; counts the "userAction" notices it posts.
  int check(LoadPhotosController& c, const QStringList& paths, int* posted = nullptr) {
    int count = 0;
    auto& center = vt::platform::NotificationCenter::defaultCenter();
    // Observes only notices sent by this controller and counts those whose action is "Cancel". It
    // is registered before the check because the notices of interest are posted while the check
    // runs.
    center.addObserver(this, QStringLiteral("userAction"), &c, [&count](const vt::platform::Notification& n) {
      if (n.userInfo.value(QStringLiteral("actionTaken")).toString() == QLatin1String("Cancel")) ++count;
    });
    c.ajouteFichiers(paths);
    const int result = c.checkSourceAndGetInfo();
    // The callback holds a reference to the local count, so it must be removed before this
    // function returns.
    center.removeObserver(this);
    if (posted) *posted = count;
    return result;
  }
  QString lastAlertMessage() const {
    return prompts_->records().empty() ? QString() : prompts_->records().back().message;
  }
};

TEST_F(LoadPhotosTest, ExtensionsCompareWithoutCase) {
  LoadPhotosController ok;
  EXPECT_EQ(check(ok, {jpeg("a.JPG", {1 / 250.f}), jpeg("b.jpg", {1 / 60.f})}), 0);
  EXPECT_EQ(ok.needEvInput(), 0);

  LoadPhotosController bad;
  // The failing check raises an alert, and its answer, button 0, has to be waiting before the
  // call.
  prompts_->expectAlert(0);
  // The extensions are compared as text, not as formats: jpg and jpeg both name JPEG files, yet
  // they do not match.
  EXPECT_EQ(check(bad, {jpeg("c.jpg", {1 / 250.f}), jpeg("d.jpeg", {1 / 60.f})}), -1);
  EXPECT_EQ(lastAlertMessage(), QStringLiteral("All images should have the same file extension.\r\n\r\n"));
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
  // A failed check leaves no paths or metadata behind that a caller could take for a result.
  EXPECT_TRUE(bad.sourcePathsAndMeta().isEmpty());
}

TEST_F(LoadPhotosTest, UnknownKindsAreRefused) {
  const QString odd = jpeg("e.Jpg", {1 / 250.f});
  // 0 is the answer for a kind outside the table. The table holds particular spellings: "rwl" and
  // "RWL" are both found, the mixed-case "Jpg" is not, although the comparison between photos
  // ignores case.
  EXPECT_EQ(LoadPhotosController::determineTypeFichier(odd), 0);
  EXPECT_FALSE(LoadPhotosController::acceptsDrag({jpeg("f.jpg", {1 / 60.f}), odd}));
  EXPECT_FALSE(LoadPhotosController::acceptsDrag({QStringLiteral("/x/a.tif"), QStringLiteral("/x/b.txt")}));
  EXPECT_TRUE(LoadPhotosController::acceptsDrag({QStringLiteral("/x/a.tif"), QStringLiteral("/x/b.RWL")}));
  EXPECT_EQ(LoadPhotosController::determineTypeFichier(QStringLiteral("/x/b.rwl")), 17);
  EXPECT_EQ(LoadPhotosController::determineTypeFichier(QStringLiteral("/x/b.hdr")), 0);
  EXPECT_EQ(LoadPhotosController::determineTypeFichier(QStringLiteral("/x/b.exr")), 0);

  // Files of no listed kind that the decoder cannot read, files whose header gives no size and
  // photos in a colour model the merge does not read fail as unreadable, and a waiting client
  // hears of it.
  const QString goodPng = png("k.png");
  // 60 bytes keep the 8-byte signature and the 25-byte IHDR chunk, so the file is still recognised
  // as a PNG and its size can be read, but the pixel data is missing. That gives a different
  // reason from the text file below, which has no signature at all.
  ASSERT_TRUE(vt::testing::write_file(dir_.file("cut.png"), vt::testing::read_file(goodPng.toStdString()).substr(0, 60)));
  ASSERT_TRUE(vt::testing::write_file(dir_.file("text.png"), "no picture here"));
  QFile garbage(QString::fromStdString(dir_.file("h.tif")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("this is not a TIFF file at all");
  garbage.close();
  // A camera raw file cut short: the raw decoder does not identify it.
  const QString cutRaw = QString::fromStdString(dir_.file("cut.CR2"));
  ASSERT_TRUE(vt::testing::write_file(cutRaw.toStdString(),
                                      vt::testing::read_file(vt::testing::data_path("raw/IMG_5952.CR2")).substr(0, 4096)));
  // CMYK photos, TIFF and JPEG: their colour model named.
  auto cmykPage = vt::testing::tiff_page(8, 8, 4, 8);
  // Photometric 5 is TIFF's separated (ink) model. With the alpha flag off, the fourth sample
  // counts as the fourth ink and not as transparency.
  cmykPage.photometric = 5;
  cmykPage.alpha = false;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir_.file("cmyk.tif"), cmykPage));
  const std::vector<std::uint8_t> cmykJpeg =
      vt::platform::test_fixtures::write_jpeg(8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 50), false);
  ASSERT_TRUE(vt::testing::write_file(dir_.file("cmyk.jpg"), std::string(cmykJpeg.begin(), cmykJpeg.end())));
  // The reason below the message: what the reader says of a file that opens but cannot be
  // read (none when the name carries the system's reason).
  const struct { QStringList paths; QString name; QString reason; } cases[] = {
      {{goodPng, QString::fromStdString(dir_.file("cut.png"))}, QStringLiteral("cut.png"),
       QStringLiteral("PNG: PNG data ends before the image does.")},
      {{goodPng, QString::fromStdString(dir_.file("text.png"))}, QStringLiteral("text.png"),
       QStringLiteral("Not a supported image.")},
      {{tiff("i.tif", 8, 8), garbage.fileName()}, QStringLiteral("h.tif"),
       QStringLiteral("Not a supported image.")},
      // A file that cannot be opened gives the system's reason.
      {{tiff("j.tif", 8, 8), QString::fromStdString(dir_.file("gone.tif"))},
       QStringLiteral("gone.tif (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOENT))), QString()},
      {{cutRaw, cutRaw}, QStringLiteral("cut.CR2"), QStringLiteral("The raw data is damaged.")},
      {{QString::fromStdString(dir_.file("cmyk.tif")), tiff("k.tif", 8, 8)}, QStringLiteral("cmyk.tif"),
       QStringLiteral("TIFF in CMYK colour not supported: only RGB and grey photos are read.")},
      {{jpeg("l.jpg", {1 / 250.f}), QString::fromStdString(dir_.file("cmyk.jpg"))}, QStringLiteral("cmyk.jpg"),
       QStringLiteral("JPEG in CMYK colour not supported: only RGB and grey photos are read.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    LoadPhotosController controller;
    // A value above 0 stands for a waiting client, so each of these failures is expected to post
    // its notice.
    controller.setAutomationWaitAction([] { return 1; });
    prompts_->expectAlert(0);
    int posted = 0;
    EXPECT_EQ(check(controller, c.paths, &posted), -1);
    EXPECT_EQ(lastAlertMessage(), QStringLiteral("Could not read %1\r\n\r\n").arg(c.name));
    // Only the start of the reason is compared, so the reader may add detail after it. Where the
    // name already carries the system's reason, the text below the message must be empty.
    const QString said = prompts_->records().back().informativeText;
    if (c.reason.isEmpty()) EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    else EXPECT_TRUE(said.startsWith(c.reason)) << said.toStdString();
    EXPECT_EQ(posted, 1);
  }
}

// Photos whose colour model or samples no reader takes (32-bit integers, float YCbCr, LogLuv,
// LogL, PSD documents that are not RGB) are refused before any question, the alert naming the
// photo and, below it, the model or layout; a waiting client hears of it.
TEST_F(LoadPhotosTest, PhotosOfAModelOrLayoutNoReaderTakesAreRefusedByName) {
  using vt::testing::TiffExtras;
  // Writes a 16 by 12 TIFF from its sample format (1 unsigned integer, 3 floating point), bits per
  // sample and photometric code (2 RGB, 6 YCbCr, 32844 LogL, 32845 LogLuv).
  const auto layout = [&](const char* name, int format, int bits, int photometric) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(vt::testing::write_tiff_fixture(
        path, vt::testing::tiff_layout_page({format, bits, photometric, TiffExtras::None}, 16, 12)));
    return QString::fromStdString(path);
  };
  // The mode is the colour mode of the PSD header: 1 greyscale, 4 CMYK.
  const auto psd = [&](const char* name, int channels, int mode) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(vt::testing::write_file(path, vt::testing::psd_file("", static_cast<std::uint16_t>(channels),
                                                                    static_cast<std::uint16_t>(mode))));
    return QString::fromStdString(path);
  };
  // In the TIFF pairs the refused photo is 16 by 12 and its partner 8 by 8, so a check that
  // compared sizes first would ask about them before refusing. One pair has the refused photo
  // second, to show that the alert names the culprit and not simply the first photo.
  const struct {
    QStringList paths;
    QString name, reason;
  } cases[] = {
      {{layout("u32.tif", 1, 32, 2), tiff("a.tif", 8, 8)}, QStringLiteral("u32.tif"),
       QStringLiteral("TIFF with 32-bit unsigned integer samples not supported.")},
      {{tiff("b.tif", 8, 8), layout("fycc.tif", 3, 32, 6)}, QStringLiteral("fycc.tif"),
       QStringLiteral("TIFF in YCbCr colour with 32-bit floating point samples not supported.")},
      {{layout("luv.tif", 3, 32, 32845), tiff("c.tif", 8, 8)}, QStringLiteral("luv.tif"),
       QStringLiteral("TIFF in LogLuv colour not supported: only RGB and grey photos are read.")},
      {{layout("logl.tif", 1, 16, 32844), tiff("d.tif", 8, 8)}, QStringLiteral("logl.tif"),
       QStringLiteral("TIFF in LogL colour not supported: only RGB and grey photos are read.")},
      {{psd("grey.psd", 1, 1), psd("grey2.psd", 1, 1)}, QStringLiteral("grey.psd"),
       QStringLiteral("PSD file is not RGB: greyscale, 1 channel.")},
      {{psd("cmyk.psd", 4, 4), psd("cmyk2.psd", 4, 4)}, QStringLiteral("cmyk.psd"),
       QStringLiteral("PSD file is not RGB: CMYK, 4 channels.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    LoadPhotosController controller;
    controller.setAutomationWaitAction([] { return 1; });
    prompts_->expectAlert(0);
    // The prompt records pile up over the cases of this loop, so the count is taken anew for each
    // one.
    const std::size_t before = prompts_->records().size();
    int posted = 0;
    EXPECT_EQ(check(controller, c.paths, &posted), -1);
    ASSERT_EQ(prompts_->records().size(), before + 1);  // no question before the refusal
    EXPECT_EQ(lastAlertMessage(), QStringLiteral("Could not read %1\r\n\r\n").arg(c.name));
    EXPECT_EQ(prompts_->records().back().informativeText, c.reason);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(controller.sourcePathsAndMeta().isEmpty());
  }
}

// Photos of no listed kind that the decoder which loads them for the merge reads (PNG photos,
// JPEG photos under an extension the table does not list) pass the check with the size,
// samples and bits the merge takes (an alpha sample dropped); having no exposure data, their
// exposure values are asked for.
TEST_F(LoadPhotosTest, KindsTheMergeDecoderReadsPassTheCheck) {
  // This photo does carry an exposure of 1/250 s. Under the unlisted extension "Jpg" the check
  // still reports the exposure values as unknown.
  const QString odd = jpeg("e.Jpg", {1 / 250.f});
  QFile::copy(odd, QString::fromStdString(dir_.file("g.Jpg")));
  // The expected samples leave out alpha: RGBA8888 and RGBA64 count as 3 samples at 8 and 16 bits,
  // while a grey PNG stays at 1.
  const struct {
    QStringList paths;
    int spp, bps;
  } cases[] = {
      {{png("a.png"), png("b.png")}, 3, 8},
      {{png("a4.png", 16, 12, QImage::Format_RGBA8888), png("b4.png", 16, 12, QImage::Format_RGBA8888)}, 3, 8},
      {{png("a16.png", 16, 12, QImage::Format_RGBA64), png("b16.png", 16, 12, QImage::Format_RGBA64)}, 3, 16},
      {{png("ag.png", 16, 12, QImage::Format_Grayscale8), png("bg.png", 16, 12, QImage::Format_Grayscale8)}, 1, 8},
      {{odd, QString::fromStdString(dir_.file("g.Jpg"))}, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths[0].toStdString());
    LoadPhotosController controller;
    ASSERT_EQ(check(controller, c.paths), 0) << lastAlertMessage().toStdString();
    const ImageDims dims = controller.imageInfosData();
    EXPECT_EQ(dims[0], 16);
    EXPECT_EQ(dims[1], 12);
    EXPECT_EQ(dims[2], c.spp);
    EXPECT_EQ(dims[3], c.bps);
    EXPECT_EQ(controller.needEvInput(), 1);
    // The list holds two entries a photo, so two photos make 4.
    EXPECT_EQ(controller.sourcePathsAndMeta().size(), 4);
  }
  // Mixed with a kind whose photos are read otherwise, the extensions differ.
  LoadPhotosController mixed;
  prompts_->expectAlert(0);
  EXPECT_EQ(check(mixed, {png("c.png"), tiff("c.tif", 16, 12)}), -1);
  EXPECT_EQ(lastAlertMessage(), QStringLiteral("All images should have the same file extension.\r\n\r\n"));
}

TEST_F(LoadPhotosTest, NeedEvReasonAndMedian) {
  const Exposure a{1 / 250.f}, b{1 / 60.f}, c{1 / 15.f}, none{0};
  // The expected reasons: 0 when all exposures differ, 1 when a photo has none, 2 or 3 when
  // exposures repeat. Two distinct values among three photos give 2 in either order; two among
  // four, or one among three, give 3.
  const struct { std::vector<Exposure> set; int reason; } cases[] = {
      {{a, a, a}, 3}, {{a, a, b}, 2}, {{a, b, a}, 2}, {{a, a, b, b}, 3}, {{a, b, c}, 0}, {{a, none, b}, 1}, {{a, b, none}, 1},
  };
  int k = 0;
  for (const auto& tc : cases) {
    QStringList paths;
    // The counter runs on through all cases, so no photo overwrites one from an earlier case. The
    // k printed on a failure is therefore one past the last photo of that case.
    for (const Exposure& e : tc.set) paths << jpeg("n" + std::to_string(k++) + ".jpg", e);
    LoadPhotosController controller;
    ASSERT_EQ(check(controller, paths), 0);
    EXPECT_EQ(controller.needEvInput(), tc.reason) << k;
    // A median record is chosen whenever every photo has exposure data, even if the exposures
    // repeat. Only a missing exposure leaves it empty.
    EXPECT_EQ(controller.exifInfo().isEmpty(), tc.reason == 1) << k;
  }

  // The median of 1/250 and 1/60 at one aperture and ISO: the 1/60 record.
  LoadPhotosController two;
  ASSERT_EQ(check(two, {jpeg("m1.jpg", a), jpeg("m2.jpg", b)}), 0);
  const SourcePathsAndMeta s = two.sourcePathsAndMeta();
  // Stops the test before the index below could run past the end. Entry 3 is the metadata record
  // of the second photo.
  ASSERT_EQ(s.size(), 4);
  EXPECT_EQ(two.exifInfo(), s[3].toByteArray());
  // Two empty arrays would also compare equal above; a positive denominator shows that the record
  // holds a real exposure.
  EXPECT_GT(recordOf(s[3].toByteArray()).denExposure, 0);
}

TEST_F(LoadPhotosTest, ComposedNames) {
  // The shared prefix IMG_0 has 5 characters, above the minimum of 2. The next pair shares nothing
  // and gives no value, and the last shows that a name wholly contained in the other is itself the
  // prefix, its length of 2 just meeting the minimum.
  EXPECT_EQ(LoadPhotosController::debutCommun(QStringLiteral("IMG_01"), QStringLiteral("IMG_02"), 2),
            std::optional<QString>(QStringLiteral("IMG_0")));
  EXPECT_EQ(LoadPhotosController::debutCommun(QStringLiteral("a1"), QStringLiteral("b1"), 2), std::nullopt);
  EXPECT_EQ(LoadPhotosController::debutCommun(QStringLiteral("ab"), QStringLiteral("abc"), 2),
            std::optional<QString>(QStringLiteral("ab")));
  QStringList eight;
  for (int i = 1; i <= 8; ++i) eight << QStringLiteral("IMG_010%1").arg(i);
  // In these cases the name that sorts first leads, wherever it stands in the list:
  // sunset_bright_extra comes before sunset_dark. Short series append what follows the common
  // prefix, so ev+0, ev-3 and ev-6 share "ev" and give ev+0_-3_-6. Otherwise the number of
  // remaining photos is appended, 7 for the eight names. A shared prefix is not enough by itself,
  // as the sunset pair shows.
  const struct { QStringList names; bool first; const char* name; } cases[] = {
      {{"IMG_0101", "IMG_0102", "IMG_0103"}, false, "IMG_0101_2_3"},
      {eight, false, "IMG_0101And7more"},
      {{"a1", "b1"}, false, "a1And1more"},
      {{"sunset_dark", "sunset_bright_extra"}, false, "sunset_bright_extraAnd1more"},
      {{"IMG_0103", "IMG_0101", "img_0102"}, true, "IMG_0101"},
      {{"ev+0", "ev-3", "ev-6"}, false, "ev+0_-3_-6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadPhotosController::composeName(c.names, c.first), QString::fromLatin1(c.name));

  // Through the check, with the preference.
  store(QStringLiteral("DocumentNameRoot"), 1);
  // With the preference at 1 the check composes the name as the call with `first` true does:
  // IMG_0101 is chosen although IMG_0103 is listed first.
  LoadPhotosController controller;
  ASSERT_EQ(check(controller, {jpeg("IMG_0103.jpg", {1 / 60.f}), jpeg("IMG_0101.jpg", {1 / 30.f}),
                               jpeg("img_0102.jpg", {1 / 15.f})}),
            0);
  EXPECT_EQ(controller.composedFileName(), QStringLiteral("IMG_0101"));
}

TEST_F(LoadPhotosTest, SizesAskedOnceAndSmallestKept) {
  LoadPhotosController controller;
  prompts_->expectAlert(0);  // Continue
  // Both the second and the third photo differ in size from the first, but only one answer is
  // queued: once the user continues, later differences must not ask again.
  ASSERT_EQ(check(controller, {tiff("s1.tif", 20, 10), tiff("s2.tif", 12, 30), tiff("s3.tif", 15, 8)}), 0);
  ASSERT_EQ(prompts_->records().size(), 1u);
  EXPECT_EQ(prompts_->records()[0].title,
            QStringLiteral("Images do not have the same width and height. Do you want to continue?"));
  // The question is also the first line of the alert's body, the details follow it.
  EXPECT_EQ(prompts_->records()[0].message, prompts_->records()[0].title);
  EXPECT_EQ(prompts_->records()[0].informativeText,
            QStringLiteral("First image is 20x10 but image # 2 is 12x30. If you choose to continue, Vantoral will crop "
                           "your images to the smallest width and height."));
  const ImageDims dims = controller.imageInfosData();
  EXPECT_EQ(sizeof dims, 52u);
  // The smallest width and height are taken separately: 12 from s2.tif and 8 from s3.tif, a size
  // that none of the photos has. Samples and bits follow, and the other nine of the 13 integers
  // stay 0.
  EXPECT_EQ(dims, (ImageDims{12, 8, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(controller.needEvInput(), 1);  // no exposure data in these TIFF files

  // Cancel fails the check and posts to a waiting client only while it waits.
  for (int waiting : {0, 1}) {
    LoadPhotosController c;
    c.setAutomationWaitAction([waiting] { return waiting; });
    // Button 1 is the one that declines to continue.
    prompts_->expectAlert(1);
    int posted = 0;
    EXPECT_EQ(check(c, {tiff("t1.tif", 20, 10), tiff("t2.tif", 12, 30)}, &posted), -1);
    EXPECT_EQ(posted, waiting);
  }
}

TEST_F(LoadPhotosTest, ChannelsAndDepthsMustAgree) {
  // JPEG channel counts differ (grey and colour), TIFF depths differ.
  const std::string grey = dir_.file("grey.jpg");
  {
    std::vector<std::uint8_t> px(16 * 12, 90);
    ImageWriteSpec spec{};
    spec[kSpecWidth] = 16;
    spec[kSpecHeight] = 12;
    spec[kSpecSpp] = 1;
    spec[kSpecBits] = 8;
    // Grey rows are 16 bytes, one for each pixel. No metadata is passed, which does not matter
    // here because the check is meant to stop at the channel count.
    ASSERT_EQ(VTwritejpg(grey.c_str(), 90, &spec, 16, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data()), 12);
  }
  // The photos within each pair have equal sizes and extensions, so neither of those tests can end
  // the check or use up the queued answer first.
  const struct { QStringList paths; const char* message; } cases[] = {
      {{jpeg("rgb.jpg", {1 / 60.f}), QString::fromStdString(grey)}, "Images do not have the same number of channels"},
      {{tiff("d8.tif", 8, 8, 3, 8), tiff("d16.tif", 8, 8, 3, 16)},
       "Images do not have the same number of bits per channel. "},
  };
  for (const auto& c : cases) {
    // 2 stands for any value above 0: it counts as waiting and still brings just one notice.
    for (int waiting : {0, 2}) {
      LoadPhotosController controller;
      controller.setAutomationWaitAction([waiting] { return waiting; });
      prompts_->expectAlert(0);
      int posted = 0;
      EXPECT_EQ(check(controller, c.paths, &posted), -1);
      EXPECT_EQ(lastAlertMessage(), QString::fromLatin1(c.message));
      EXPECT_EQ(posted, waiting > 0 ? 1 : 0);
    }
  }
}

TEST_F(LoadPhotosTest, FewerThanTwoPhotosNeverTellTheClient) {
  for (int n : {0, 1}) {
    LoadPhotosController controller;
    controller.setAutomationWaitAction([] { return 1; });
    prompts_->expectAlert(0);
    QStringList paths;
    if (n == 1) paths << jpeg("only.jpg", {1 / 60.f});
    int posted = 0;
    EXPECT_EQ(check(controller, paths, &posted), -1);
    // Unlike the other failures tested here, this one stays silent even though a client waits.
    // Only the alert appears, with a title that tells an empty selection from a single photo.
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(prompts_->records().back().title,
              n == 0 ? QStringLiteral("Error") : QStringLiteral("Error: only one file selected"));
  }
}

TEST_F(LoadPhotosTest, ApertureLibraryQuestionOncePerCheck) {
  QDir(QString::fromStdString(dir_.path())).mkpath(QStringLiteral("My.aplibrary/Masters"));
  // The names passed to jpeg() carry this relative folder, so the photos really lie inside the
  // library whose directory was made above.
  const std::string inside = "My.aplibrary/Masters/";
  LoadPhotosController controller;
  prompts_->expectAlert(0);
  // One queued answer has to serve both photos. Each has 40 x 30 = 1200 pixels, which the question
  // shows as 0 megapixels.
  EXPECT_EQ(check(controller, {jpeg(inside + "p1.jpg", {1 / 60.f}, 40, 30), jpeg(inside + "p2.jpg", {1 / 30.f}, 40, 30)}), 0);
  ASSERT_EQ(prompts_->records().size(), 1u) << prompts_->records().back().message.toStdString();
  EXPECT_TRUE(prompts_->records()[0].informativeText.contains(QStringLiteral("is 40 x 30 i.e. 0 MegaPixels")));
  EXPECT_TRUE(LoadPhotosController::draggedFromAperture(QStringLiteral("/a/My.aplibrary/b.jpg")));
  // The library folder's extension is matched with its case, unlike the comparison of photo
  // extensions.
  EXPECT_FALSE(LoadPhotosController::draggedFromAperture(QStringLiteral("/a/My.APLIBRARY/b.jpg")));
}

TEST_F(LoadPhotosTest, RawPhotosCountAsSixteenBitRgb) {
  vt::testing::DngSpec spec;
  spec.width = 64;
  spec.height = 48;
  ASSERT_TRUE(vt::testing::write_dng(dir_.file("r1.dng"), spec));
  ASSERT_TRUE(vt::testing::write_dng(dir_.file("r2.dng"), spec));
  std::vector<std::uint8_t> adobe;
  // The expected length comes from the bundled Adobe RGB profile itself, so the test does not
  // depend on a fixed number.
  const int adobeLength = Manip().extract_profile(kBundleProfileAdobeRGB, &adobe);
  ASSERT_GT(adobeLength, 0);
  LoadPhotosController controller;
  ASSERT_EQ(check(controller, {QString::fromStdString(dir_.file("r1.dng")), QString::fromStdString(dir_.file("r2.dng"))}),
            0);
  EXPECT_EQ(controller.isRaw(), 1);
  const ImageDims dims = controller.imageInfosData();
  // Only a positive width is required, not the 64 written, so the test does not tie the decoder to
  // the exact size of the raw frame.
  EXPECT_GT(dims[0], 0);
  EXPECT_EQ(dims[2], 3);
  EXPECT_EQ(dims[3], 16);
  EXPECT_EQ(controller.orientation(), 1);
  EXPECT_EQ(controller.iccLength(), adobeLength);
  // For raw photos the length is that of the Adobe RGB profile while the data is empty, so a
  // caller must not read iccLength() bytes from profileData().
  EXPECT_TRUE(controller.profileData().isEmpty());
}

// ------------------------------------------------------------------ through the dialog

TEST_F(LoadPhotosTest, FailedOkKeepsTheDialogAndTheNextCheckStartsAfresh) {
  // The third photo differs only in its extension, which is enough to make the first OK fail; the
  // three exposures differ, so nothing else needs asking.
  const QString a = jpeg("k1.jpg", {1 / 250.f}), b = jpeg("k2.jpg", {1 / 60.f}), odd = jpeg("k3.jpeg", {1 / 15.f});
  LoadPhotosController controller;
  controller.setDraggedFilesToApp({a, odd, b});
  // This script runs inside runModal() below, after the alert answer has been queued. A failing
  // ASSERT in it leaves only the lambda, not the test.
  prompts_->expectModal([&](vt::platform::WindowController& wc) {
    QWidget* w = wc.window();
    auto* table = w->findChild<QTableWidget*>(QStringLiteral("tblFileList"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->data(Qt::UserRole).toString(), QStringLiteral("listedFileName"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("k3.jpeg"));
    auto* ok = w->findChild<QPushButton*>(QStringLiteral("btnOK"));
    auto* remove = w->findChild<QPushButton*>(QStringLiteral("btnRemove"));
    EXPECT_FALSE(remove->isEnabled());
    press(ok);  // message 3: the dialog stays
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(ok->isHidden());
    // Row 1 is k3.jpeg, the odd one out. Removing it leaves two photos that pass, and the button
    // is enabled only through this selection.
    table->selectRow(1);
    EXPECT_TRUE(remove->isEnabled());
    press(remove);
    ASSERT_EQ(table->rowCount(), 2);
    click(w->findChild<QCheckBox*>(QStringLiteral("chkShowHDR")));
    press(ok);
  });
  prompts_->expectAlert(0);
  EXPECT_EQ(prompts_->runModal(controller), 1);
  // The results must come from the second check alone: two files, four entries, and a name made
  // from k1 and k2 without a trace of the removed photo.
  EXPECT_EQ(controller.selectedFiles(), (QStringList{a, b}));
  EXPECT_EQ(controller.needEvInput(), 0);
  EXPECT_EQ(controller.sourcePathsAndMeta().size(), 4);
  EXPECT_EQ(controller.composedFileName(), QStringLiteral("k1And1more"));
  EXPECT_EQ(prefs().dictionaryForKey(QStringLiteral("LoadSettings")).value(QStringLiteral("ShowHDR")).toInt(), 1);
}

TEST_F(LoadPhotosTest, DropsOfFileUrls) {
  const QString a = jpeg("u1.jpg", {1 / 250.f}), b = jpeg("u2.jpg", {1 / 60.f});
  LoadPhotosController controller;
  QWidget* w = controller.window();
  // Sends the enter event and, only if it was accepted, the drop, as a real drag would. It returns
  // whether the drag was accepted and the action the window chose.
  const auto drag = [&](const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    // Both copy and link are offered, so the link action expected below is the window's own
    // choice.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    if (!enter.isAccepted()) return std::make_pair(false, Qt::IgnoreAction);
    const Qt::DropAction action = enter.dropAction();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
    return std::make_pair(true, action);
  };
  // Neither notes.txt nor x.Jpg is created in this test; the drag is judged by the extensions
  // alone. One unsuitable file refuses the whole drag, and the valid photo beside it is not added
  // either.
  EXPECT_FALSE(drag({a, QString::fromStdString(dir_.file("notes.txt"))}).first);
  EXPECT_FALSE(drag({a, QString::fromStdString(dir_.file("x.Jpg"))}).first);
  EXPECT_TRUE(controller.selectedFiles().isEmpty());
  const auto accepted = drag({a, b});
  EXPECT_TRUE(accepted.first);
  EXPECT_EQ(accepted.second, Qt::LinkAction);
  EXPECT_EQ(controller.selectedFiles(), (QStringList{a, b}));
  EXPECT_EQ(w->findChild<QTableWidget*>(QStringLiteral("tblFileList"))->rowCount(), 2);
}

TEST_F(LoadPhotosTest, OpenPanelStartsAtTheLastSourceAndRemembersIt) {
  const QString a = jpeg("o1.jpg", {1 / 250.f}), b = jpeg("o2.jpg", {1 / 60.f});
  // The stored value is a file's path, not a folder's, and the panel receives it unchanged.
  store(QStringLiteral("LastSourceDirectory"), QStringLiteral("/somewhere/else.jpg"));
  LoadPhotosController controller;
  QWidget* w = controller.window();
  prompts_->expectOpenPanel(QStringList{a, b});
  press(w->findChild<QPushButton*>(QStringLiteral("btnLoad")));
  // Refers to the latest prompt at this moment; the second panel further down has to be fetched
  // from the records again.
  const auto& panel = prompts_->records().back().openPanel;
  EXPECT_EQ(panel.directory, QStringLiteral("/somewhere/else.jpg"));
  EXPECT_EQ(panel.title, QStringLiteral("Load photos taken under different exposure settings"));
  EXPECT_TRUE(panel.allowsMultipleSelection);
  EXPECT_TRUE(panel.fileTypes.contains(QStringLiteral("RWL")));
  EXPECT_FALSE(panel.fileTypes.contains(QStringLiteral("hdr")));
  // After a choice, the first selected file becomes the new starting place.
  EXPECT_EQ(prefs().stringForKey(QStringLiteral("LastSourceDirectory"), {}), a);
  EXPECT_EQ(controller.selectedFiles(), (QStringList{a, b}));

  // With this preference set the panel gets no starting directory, although a last source is
  // stored by now.
  store(QStringLiteral("OpenDirectoryDefault"), 1);
  // No value stands for a cancelled panel, which must leave the two photos already listed in
  // place.
  prompts_->expectOpenPanel(std::nullopt);
  press(w->findChild<QPushButton*>(QStringLiteral("btnLoad")));
  EXPECT_TRUE(prompts_->records().back().openPanel.directory.isEmpty());
  EXPECT_EQ(controller.selectedFiles().size(), 2);
}

}  // namespace
}  // namespace vt::app
