// Shared by the tests of the tone-mapping windows: 32-bit documents over a given RgbeImage or
// the synthetic HDR scene, stand-in loupe windows that count their use, the recorder of the
// histogram notices, and the single window's settings panel with its preview (offscreen, on a
// fixed screen, with the scripted prompts answering).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/VTPreviewController.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/hdr_scene.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap::test {

// A 32-bit document of w × h holding the RgbeImage `rgbe` (rows of R, G, B and exponent runs).
inline std::unique_ptr<MyDocument> rgbeDocument(int w, int h, const std::vector<std::uint8_t>& rgbe, int imagesCount) {
  auto doc = std::make_unique<MyDocument>();
  doc->setW(w);
  doc->setH(h);
  doc->setSpp(3);
  doc->setBps(32);
  doc->setImagesCount(imagesCount);
  doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size())));
  return doc;
}

// A Radiance document of w × h at `path` holding the synthetic HDR scene of `seed`.
inline std::unique_ptr<MyDocument> hdrSceneDocument(int w, int h, const QString& path, int imagesCount,
                                                    unsigned seed = 1) {
  auto doc = rgbeDocument(w, h, vt::testing::make_hdr_scene(w, h, seed), imagesCount);
  doc->setDocType(DocumentTypeName::kRadianceRGBE);
  doc->setFileType(DocumentTypeName::kRadianceRGBE);
  doc->setIsHdrType(1);
  doc->setFileName(path);
  return doc;
}

// What the settings panel knows of a document.
inline PanelDocument panelDocumentOf(const MyDocument& doc) {
  PanelDocument d;
  d.displayName = QStringLiteral("scene.hdr");
  d.fileType = doc.bps() == 32 ? QStringLiteral("Radiance RGBE") : QStringLiteral("TIFF");
  d.bps = doc.bps();
  d.bpr = doc.imageDataLDR() ? static_cast<int>(doc.imageDataLDR()->bytesPerRow()) : 0;
  d.spp = 3;
  d.width = doc.wImage();
  d.height = doc.hImage();
  d.imagesCount = doc.imagesCount();
  d.bpsSourcePhotos = doc.bpsSourcePhotos();
  d.hasLowResSourceImages = doc.lowResSourceImages() != nullptr;
  d.sourceImagesDumpPath = doc.sourceImagesDumpPath();
  return d;
}

// Makes the loupes of the preview class `Preview` stand-in windows, counted in `made`; their
// refreshes are counted in `refreshes`. Cleared with Preview::setLoupeHooks({}, {}).
template <class Preview>
void countLoupes(int* made, int* refreshes) {
  Preview::setLoupeHooks(
      [made](MyDocument&) -> vt::platform::WindowController* {
        ++*made;
        return new vt::testing::TestWindowController(QStringLiteral("TMPreviewLoupe"));
      },
      [refreshes](vt::platform::WindowController&, Preview&) { ++*refreshes; });
}

// An observer of "histoUpdated" that keeps each payload in `into`; every notice asks for the
// histogram's maximum to be updated.
inline auto histogramRecorder(std::vector<QByteArray>* into) {
  return [into](const vt::platform::Notification& n) {
    EXPECT_EQ(n.userInfo.value("updateHistMax").toString(), "YES");
    into->push_back(n.userInfo.value("histoData").toByteArray());
  };
}

// The single window: the settings panel of flavour 1 over a document, with its preview.
struct SingleWindowTest : ::testing::Test {
  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  std::unique_ptr<MyDocument> doc;
  std::unique_ptr<SettingsPanelController> panel;
  std::unique_ptr<VTPreviewController> preview;

  void SetUp() override {
    vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)});
    vt::platform::Prompts::setCurrent(&prompts);
    vt::platform::Preferences& prefs = vt::platform::Preferences::standard();
    prefs.setString(QStringLiteral("ShowHistogram"), QStringLiteral("NO"));
    prefs.setInt(QStringLiteral("LastUsedMethod"), 2);  // the Vada Vororizara renders fast
  }
  void TearDown() override {
    preview.reset();
    panel.reset();
    VTPreviewController::setLoupeHooks({}, {});
    vt::platform::Prompts::setCurrent(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
  }

  // The panel, holding `doc`.
  void makePanel() {
    panel = std::make_unique<SettingsPanelController>(1);
    panel->panel().setDocument(panelDocumentOf(*doc));
  }
  // The preview of `doc`, following the panel, and the window shown; `loupeClosed` hears the
  // loupe's open and close.
  void showWithPreview(std::function<void(bool)> loupeClosed) {
    preview = std::make_unique<VTPreviewController>(*doc, &panel->panel().model());
    preview->setLoupeClosedHandler(std::move(loupeClosed));
    panel->panel().setPreviewController(preview.get());
    panel->window()->show();
  }
  template <class T>
  T* outlet(const char* name) {
    return panel->outlet<T>(name);
  }
  VTPreview* view() { return outlet<VTPreview>("previewView"); }
};

}  // namespace vt::app::tonemap::test
