// Photos with an alpha sample tone mapped through the windows as the program builds them
// (main menu installed, scripted prompts answering): File > Open, "Tone Map" from the
// document window, the default method's preview and a preset thumbnail, Process, then Save As
// TIFF read back. Each photo with alpha (8-bit RGBA opaque or not, as PNG and TIFF, 16-bit
// RGBA, 8-bit grey + alpha) gives what the same photo without its alpha sample gives.
#include "app/shell/app_windows_fixture.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/presets/qt/PresetPanelDriver.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/tonemap/qt/VTPreview.h"
#include "platform/image_decoder.h"
#include "testing/ramp_photo.h"

namespace vt::app {
namespace {

using presets::VTPresetThumbView;

// A photo of the fixtures: its file kind, depth, samples per pixel and, with 2 or 4 samples,
// the alpha value of every pixel.
struct PhotoKind {
  const char* ext;
  int bits;
  int spp;
  int alpha;
};

// What tone mapping made of a photo: the preview, the first preset thumbnail and the saved
// TIFF of the processed result.
struct ToneMapped {
  QImage preview;
  QImage thumbnail;
  vt::platform::DecodedImage saved;
};

// The largest difference of one colour channel between two pictures of the same size
// (256 when the sizes differ or either is empty).
int largestDifference(const QImage& a, const QImage& b) {
  if (a.isNull() || b.isNull() || a.size() != b.size()) return 256;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  int worst = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c) {
      const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

// The largest difference of one sample between two decoded 16-bit images of one layout.
int largestDifference(const vt::platform::DecodedImage& a, const vt::platform::DecodedImage& b) {
  if (a.width != b.width || a.height != b.height || a.spp != b.spp || a.bits != 16 || b.bits != 16) return 65536;
  int worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int i = 0; i < a.width * a.spp; ++i) {
      std::uint16_t p, q;
      std::memcpy(&p, a.pixels.data() + y * a.bytesPerRow + 2 * i, 2);
      std::memcpy(&q, b.pixels.data() + y * b.bytesPerRow + 2 * i, 2);
      worst = std::max(worst, std::abs(int(p) - int(q)));
    }
  return worst;
}

class AlphaPhotoRoadTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    // Neither the note about tone mapping a single photo nor the finishing touch is asked for.
    store(QStringLiteral("ShowSingleImageMessage"), QStringLiteral("NO"));
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  }

  // A 90 × 60 photo of colour ramps; with 2 or 4 samples the kind's alpha everywhere.
  QString photo(const PhotoKind& k) {
    const std::string path = dir_.file(std::string("photo-") + std::to_string(k.bits) + "-" + std::to_string(k.spp) +
                                       "-" + std::to_string(k.alpha) + "." + k.ext);
    EXPECT_TRUE(vt::testing::write_ramp_photo(path, 90, 60, k.spp, k.bits, k.alpha));
    return QString::fromStdString(path);
  }

  // The photo opened, tone mapped in the single window with the default method, processed
  // and saved as TIFF.
  ToneMapped toneMapped(const QString& path) {
    ToneMapped out;
    if (!frame_->delegate().openFile(path)) {
      ADD_FAILURE() << "not opened: " << path.toStdString();
      return out;
    }
    const auto docs = test::openAppDocuments();
    if (docs.size() != 1) {
      ADD_FAILURE() << docs.size() << " documents open";
      return out;
    }
    MyDocument* doc = docs[0];
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    if (!panel) return out;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    EXPECT_EQ(panel->panel().model().tmMethod(), 1);
    auto* preview = panel->window()->findChild<tonemap::VTPreview*>(QStringLiteral("previewView"));
    EXPECT_NE(preview, nullptr);
    presets::PresetPanelDriver* list = presetList(panel, false);
    if (!preview || !list) return out;
    EXPECT_TRUE(test::serveUntilDone([&] { return !preview->image().isNull(); }));
    QCoreApplication::processEvents();
    out.preview = preview->image();
    const std::vector<VTPresetThumbView*> shown = list->shownThumbnails();
    if (!shown.empty()) out.thumbnail = shown[0]->image();

    process(doc, panel);
    const QString saved = QString::fromStdString(dir_.path()) + "/" + QFileInfo(path).completeBaseName() + "-" +
                          QFileInfo(path).suffix() + "-result";
    prompts_->expectSavePanel({true, saved, 0});  // TIFF, 16 bits
    command("saveDocumentAs", imageWindow(doc));
    EXPECT_EQ(vt::platform::decode_image_file((saved + ".tif").toStdString(), &out.saved), vt::platform::kDecodeOk);
    delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
  }
};

TEST_F(AlphaPhotoRoadTest, PhotosWithAlphaToneMapLikeThePhotoWithoutIt) {
  const PhotoKind cases[] = {
      {"png", 8, 4, 255}, {"png", 8, 4, 204}, {"tif", 8, 4, 204}, {"tif", 16, 4, 204}, {"png", 8, 2, 204},
  };
  std::map<std::string, ToneMapped> plain;  // the photos without alpha, made once
  for (const PhotoKind& k : cases) {
    const std::string label = std::string(k.ext) + " " + std::to_string(k.bits) + "-bit " + std::to_string(k.spp) +
                              " samples, alpha " + std::to_string(k.alpha);
    SCOPED_TRACE(label);
    const PhotoKind without{k.ext, k.bits, k.spp - 1, 0};
    const std::string key = std::string(k.ext) + std::to_string(k.bits) + std::to_string(without.spp);
    if (!plain.count(key)) plain[key] = toneMapped(photo(without));
    const ToneMapped& expected = plain[key];
    const ToneMapped got = toneMapped(photo(k));
    ASSERT_FALSE(expected.preview.isNull());
    ASSERT_FALSE(expected.thumbnail.isNull());
    EXPECT_LE(largestDifference(got.preview, expected.preview), 1);
    EXPECT_LE(largestDifference(got.thumbnail, expected.thumbnail), 1);
    // The result holds the colours alone: RGB, or grey for grey + alpha.
    EXPECT_EQ(got.saved.spp, without.spp);
    EXPECT_EQ(got.saved.width, 90);
    EXPECT_EQ(got.saved.height, 60);
    EXPECT_LE(largestDifference(got.saved, expected.saved), 256);  // within rounding of 8 bits
  }
}

}  // namespace
}  // namespace vt::app
