// Preset thumbnails of photos with an alpha sample, through the tone-mapping windows as the
// program builds them (main menu installed, scripted prompts answering): an 8-bit RGBA PNG
// opened as File > Open opens it, tone mapping opened in
// the single window and in the separate windows, and every thumbnail of the preset list shows
// a picture of the photo, as its preview does.
#include "app/shell/app_windows_fixture.h"

#include <QImage>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "app/presets/qt/PresetPanelDriver.h"
#include "app/presets/qt/PresetThumbnails.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/tonemap/qt/VTPreview.h"
#include "testing/png_writer.h"

namespace vt::app {
namespace {

using presets::PresetPanelDriver;
using presets::VTPresetThumbView;
using vt::platform::WindowController;

// How many distinct colours a picture holds: a photo's picture has many, an empty or flat
// one a single colour.
int colourCount(const QImage& image) {
  std::vector<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb c = image.pixel(x, y);
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      if (seen.size() > 16) return static_cast<int>(seen.size());
    }
  return static_cast<int>(seen.size());
}

class PresetThumbnailsAlphaRoadTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    // The note about tone mapping a single photo is not asked for.
    store(QStringLiteral("ShowSingleImageMessage"), QStringLiteral("NO"));
  }

  // A 200 x 150 8-bit RGBA PNG: a gradient with noise, the alpha a ramp that leaves no pixel
  // transparent.
  QString photoWithAlpha() {
    const int w = 200, h = 150, spp = 4;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * spp);
    std::uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int n = static_cast<int>((seed >> 16) % 31) - 15;
        std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * spp];
        p[0] = static_cast<std::uint8_t>(std::clamp(30 + x + n, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(20 + y + n, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(140 - y / 2 + n, 0, 255));
        p[3] = static_cast<std::uint8_t>(80 + (x + y) % 176);
      }
    const std::string path = dir_.file("alpha.png");
    EXPECT_TRUE(vt::testing::write_png(path, w, h, spp, 8, px.data(), w * spp));
    return QString::fromStdString(path);
  }
};

TEST_F(PresetThumbnailsAlphaRoadTest, PhotosWithAlphaGetTheirThumbnailsInBothModes) {
  const QString path = photoWithAlpha();
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate windows" : "single window");
    store(QStringLiteral("InterfaceMode"), separate ? 1 : 0);
    ASSERT_TRUE(frame_->delegate().openFile(path));
    const auto docs = test::openAppDocuments();
    ASSERT_EQ(docs.size(), 1u);
    MyDocument* doc = docs[0];
    ASSERT_EQ(doc->bps(), 8);
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));

    // The preview works: the photo's picture.
    QWidget* previewWindow = separate ? visibleWindow(QStringLiteral("ToneMappingPreview")) : panel->window();
    ASSERT_NE(previewWindow, nullptr);
    auto* preview = previewWindow->findChild<tonemap::VTPreview*>(QStringLiteral("previewView"));
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(test::serveUntilDone([&] { return !preview->image().isNull(); }));

    // Every thumbnail shows the photo as its preset renders it.
    PresetPanelDriver* list = presetList(panel, separate);
    ASSERT_NE(list, nullptr);
    const std::vector<VTPresetThumbView*> shown = list->shownThumbnails();
    ASSERT_GT(shown.size(), 2u);
    for (VTPresetThumbView* t : shown) {
      SCOPED_TRACE(t->presetLabel().toStdString());
      EXPECT_FALSE(t->image().isNull());
      EXPECT_GT(t->image().width(), 20);
      EXPECT_GT(colourCount(t->image()), 16);
      EXPECT_FALSE(t->image().hasAlphaChannel());  // drawn opaque, as the saved result is
    }

    for (MyDocument* d : test::openAppDocuments()) delete d;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace vt::app
