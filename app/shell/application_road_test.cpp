// The application's main road through its own windows, wired as the program wires them
// (offscreen, scripted prompts answering every dialog): "Load Bracketed Photos" with the
// still-life bracket, the merge through the merge-options window, tone mapping or fusion
// in the single window or the separate windows, a changed setting, Process, Save As TIFF
// and JPEG read back with the project's readers, and one undo back to the merged image.
#include "app/shell/application_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>


#include "app/merge/qt/PreprocessingController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "files/exif_reader.h"
#include "files/xmp_reader.h"
#include "foundation/method_settings.h"
#include "platform/document.h"
#include "platform/image_decoder.h"
#include "platform/screen.h"
#include "platform/window_controller.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::WindowController;

const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// Serves the event loop until `done` holds, for ten minutes at the most.
bool serveUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 600000); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The method and settings of the XMP settings block a file holds (method 0: none).
int embeddedSettings(const QString& path, vt::MethodSettings* settings) {
  const QByteArray bytes = readAll(path);
  const qsizetype start = bytes.indexOf("<x:xmpmeta");
  if (start < 0) return 0;
  const qsizetype end = bytes.indexOf("</x:xmpmeta>", start);
  if (end < 0) return 0;
  QByteArray packet = bytes.mid(start, end + 12 - start);
  packet.append('\0');
  const int method = vt::get_settings_from_xmp(-1, static_cast<int>(packet.size()), packet.data(), nullptr, nullptr);
  if (method > 0) vt::get_settings_from_xmp(method, static_cast<int>(packet.size()), packet.data(), nullptr, settings);
  return method;
}

class ApplicationRoadTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    // The finishing touch has a road of its own; here the result goes straight to saving.
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
    frame_ = std::make_unique<ApplicationFrame>();
    wiring_ = std::make_unique<ApplicationWiring>(*frame_);
  }
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wiring_.reset();
    frame_.reset();
    MyDocument::setWindowControllerFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    ShellTest::TearDown();
  }

  // A menu command given with `window` active, as a click in the menu bar gives it.
  void command(const char* selector, QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QAction* action = frame_->menu().action(QLatin1String(selector));
    ASSERT_NE(action, nullptr) << selector;
    frame_->menu().validateAction(action);
    ASSERT_TRUE(action->isEnabled()) << selector;
    action->trigger();
  }

  // "Load Bracketed Photos..." with the three TIFF frames, then the merge-options window
  // with alignment and ghost removal off: the merged 32-bit document.
  MyDocument* mergeBracket() {
    prompts_->expectModal([&](WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"});
    QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
    EXPECT_NE(load, nullptr);
    if (!load) return nullptr;
    load->trigger();
    const auto docs = openDocuments();
    EXPECT_EQ(docs.size(), 1u);
    if (docs.size() != 1) return nullptr;
    MyDocument* doc = docs[0];
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    EXPECT_TRUE(options && options->isWindowVisible());
    if (!options) return nullptr;
    QWidget* w = options->window();
    w->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
    w->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(false);
    auto* ok = w->findChild<QPushButton*>(QStringLiteral("btnOK"));
    EXPECT_EQ(ok->text(), QStringLiteral("Merge to HDR"));
    press(ok);
    EXPECT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->bps(), 32);
    EXPECT_EQ(doc->wImage(), 1240);
    EXPECT_EQ(doc->hImage(), 846);
    return doc;
  }

  // The settings panel of the merged document: opened by the merge's end when the
  // preferences ask for it (a new user's), else by "Tone Map" from the image window.
  tonemap::SettingsPanelController* openToneMapping(MyDocument* doc) {
    auto panelOf = [doc]() -> tonemap::SettingsPanelController* {
      for (WindowController* wc : doc->windowControllers())
        if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p;
      return nullptr;
    };
    if (auto* p = panelOf()) return p;
    WindowController* image = doc->windowControllerNamed(QStringLiteral("MyDocument"));
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    command("procToneMapping", image->window());
    auto* p = panelOf();
    EXPECT_NE(p, nullptr);
    return p;
  }

  // Process, and wait for the result to replace the document's image.
  static void process(MyDocument* doc, tonemap::SettingsPanelController* panel) {
    press(panel->outlet<QAbstractButton>("btnProcess"));
    // Done when the result is in, the progress window gone and the panel closed.
    ASSERT_TRUE(serveUntil([&] {
      return doc->bps() == 16 && doc->hasWinCtrl(QStringLiteral("Progress")) < 0 &&
             doc->fenetreModaleEnCours() == MenuAccessState::kFree;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Save As through the menu with the save panel answered: `format` 0 is TIFF 16-bit and 2
  // JPEG for a 16-bit image.
  void saveAs(MyDocument* doc, const QString& path, int format) {
    WindowController* image = doc->windowControllerNamed(QStringLiteral("MyDocument"));
    ASSERT_NE(image, nullptr);
    prompts_->expectSavePanel({true, path, format});
    command("saveDocumentAs", image->window());
  }

  // The saved file read back: its size and depth, the settings block and the median
  // photo's exposure data.
  static void expectSaved(const QString& path, int bits, int method, const vt::MethodSettings& shown) {
    SCOPED_TRACE(path.toStdString());
    vt::platform::DecodedImage image;
    ASSERT_EQ(vt::platform::decode_image_file(path.toStdString(), &image), vt::platform::kDecodeOk);
    EXPECT_EQ(image.width, 1240);
    EXPECT_EQ(image.height, 846);
    EXPECT_EQ(image.bits, bits);
    EXPECT_EQ(image.spp, 3);
    vt::MethodSettings stored{};
    EXPECT_EQ(embeddedSettings(path, &stored), method);
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(stored[i], shown[i]) << "setting " << i;
    vt::ExifInfo saved{}, median{};
    const int kind = path.endsWith(QStringLiteral(".jpg")) ? vt::kExifKindJpeg : vt::kExifKindTiff;
    ASSERT_EQ(vt::getExifData(QFile::encodeName(path).constData(), kind, &saved), 1);
    ASSERT_EQ(vt::getExifData(QFile::encodeName(kBracket + "ev-3.tif").constData(), vt::kExifKindTiff, &median), 1);
    EXPECT_NEAR(median.exposureTime, 1.0f / 480, 1e-6f);
    EXPECT_NEAR(saved.exposureTime, median.exposureTime, 1e-7f);
    EXPECT_NEAR(saved.fNumber, median.fNumber, 1e-4f);
    EXPECT_EQ(saved.iso, median.iso);
  }

  // The road from the merged document's "Tone Map" to the saved files and the undo. With
  // `fusion` the method is Fusion/Natural.
  void road(bool fusion) {
    MyDocument* doc = mergeBracket();
    ASSERT_NE(doc, nullptr);
    const QString merged = doc->fileName();
    const auto hdr = doc->imageDataHDR();
    tonemap::SettingsPanelController* panel = openToneMapping(doc);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isWindowVisible());
    panel->showWindow();
    int method = panel->panel().model().tmMethod();
    if (fusion) {
      press(panel->outlet<QAbstractButton>("mtrProcessRow1"));
      method = panel->panel().model().tmMethod();
      ASSERT_EQ(method, 10);
      EXPECT_EQ(panel->outlet<QComboBox>("cmbMethod")->currentText(), QStringLiteral("Fusion/Natural"));
      const float before = panel->panel().model().settingsForMethod(10)->v[3];
      type(panel->outlet<QLineEdit>("txtAdjustSaturation"), before == 4.0f ? QStringLiteral("6") : QStringLiteral("4"));
      EXPECT_NE(panel->panel().model().settingsForMethod(10)->v[3], before);
    } else {
      ASSERT_EQ(method, 1);
      type(panel->outlet<QLineEdit>("txtStrength"), QStringLiteral("55"));
      EXPECT_FLOAT_EQ(panel->panel().model().settingsForMethod(1)->v[1], 55.0f);
    }
    QCoreApplication::processEvents();
    const vt::MethodSettings shown = panel->panel().model().settingsForMethod(method).value_or(vt::MethodSettings{});

    process(doc, panel);
    const QString suffix = fusion ? QStringLiteral("_fused") : QStringLiteral("_tonemapped");
    EXPECT_EQ(doc->fileName(), QFileInfo(merged).path() + "/" + QFileInfo(merged).completeBaseName() + suffix);
    EXPECT_EQ(doc->processingMethod(), method);
    EXPECT_EQ(doc->imagesCount(), 0);
    EXPECT_EQ(doc->wImage(), 1240);
    EXPECT_EQ(doc->hImage(), 846);

    const QString out = QString::fromStdString(dir_.path());
    saveAs(doc, out + "/result", 0);
    expectSaved(out + "/result.tif", 16, method, shown);
    saveAs(doc, out + "/result", 2);
    expectSaved(out + "/result.jpg", 8, method, shown);

    // One undo brings the merged 32-bit image back.
    ASSERT_TRUE(doc->undoManager().canUndo());
    EXPECT_EQ(doc->undoManager().undoActionName(), fusion ? QStringLiteral("Fusion") : QStringLiteral("Tone Mapping"));
    doc->undoManager().undo();
    EXPECT_EQ(doc->bps(), 32);
    EXPECT_EQ(doc->imageDataHDR(), hdr);
    EXPECT_EQ(doc->imagesCount(), 3);
    EXPECT_EQ(doc->fileName(), merged);
  }

  std::unique_ptr<ApplicationFrame> frame_;
  std::unique_ptr<ApplicationWiring> wiring_;
};

TEST_F(ApplicationRoadTest, ToneMappedInTheSingleWindowSavedAsTiffAndJpeg) {
  ASSERT_EQ(prefs().intForKey(QStringLiteral("InterfaceMode"), 0), 0);
  road(false);
}

TEST_F(ApplicationRoadTest, FusedInTheSingleWindowSavedAsTiffAndJpeg) { road(true); }

TEST_F(ApplicationRoadTest, ToneMappedInTheSeparateWindows) {
  store(QStringLiteral("InterfaceMode"), 1);
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = openToneMapping(doc);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowNibName(), "SettingsAdjustments");
  EXPECT_GE(doc->hasWinCtrl(QStringLiteral("ToneMappingPreview")), 0);
  panel->showWindow();
  type(panel->outlet<QLineEdit>("txtStrength"), QStringLiteral("55"));
  const vt::MethodSettings shown = panel->panel().model().settingsForMethod(1).value_or(vt::MethodSettings{});
  EXPECT_FLOAT_EQ(shown[1], 55.0f);
  process(doc, panel);
  EXPECT_TRUE(doc->fileName().endsWith(QStringLiteral("_tonemapped")));
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("ToneMappingPreview")), 0);
  const QString out = QString::fromStdString(dir_.path());
  saveAs(doc, out + "/separate", 0);
  expectSaved(out + "/separate.tif", 16, 1, shown);
  doc->undoManager().undo();
  EXPECT_EQ(doc->bps(), 32);
}

}  // namespace
}  // namespace vt::app
