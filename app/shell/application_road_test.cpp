// The application's main road through its own windows, wired as the program wires them
// (offscreen, scripted prompts answering every dialog): "Load Bracketed Photos" with the
// still-life bracket, the merge through the merge-options window, tone mapping or fusion
// in the single window or the separate windows, a changed setting, Process, Save As TIFF
// and JPEG read back with the project's readers, and one undo back to the merged image.
#include "app/shell/application_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>


#include "app/merge/qt/PreprocessingController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/OverviewController.h"
#include "app/shell/shell_test_fixture.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/merge/photo_metadata.h"
#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/metadata.h"
#include "files/tiff_reader.h"
#include "files/tiff_writer.h"
#include "files/xmp_reader.h"
#include "foundation/method_settings.h"
#include "platform/document.h"
#include "platform/image_decoder.h"
#include "platform/screen.h"
#include "platform/window_controller.h"
#include "testing/ramp_photo.h"
#include "testing/hdr_fixtures.h"
#include "testing/oriented_bracket.h"
#include "testing/radiance_loader.h"
#include "testing/tiff_fixture.h"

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

  // Chooses `photos` in "Load Bracketed Photos" from the menu and presses OK, then Cancel when
  // `cancelAfter` (a refused selection stays open); the alerts shown, and in *modals the
  // modal runs.
  std::vector<vt::testing::PromptRecord> refusedBracketAlerts(const QStringList& photos, bool cancelAfter, int* modals) {
    prompts_->expectModal([&](WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
      if (cancelAfter) press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnCancel")));
    });
    prompts_->expectOpenPanel(photos);
    prompts_->expectAlert(0);
    QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
    EXPECT_NE(load, nullptr);
    if (load) load->trigger();
    std::vector<vt::testing::PromptRecord> alerts;
    *modals = 0;
    for (const auto& r : prompts_->records()) {
      if (r.kind == vt::testing::PromptRecord::Kind::Modal) ++*modals;
      if (r.kind == vt::testing::PromptRecord::Kind::Alert) alerts.push_back(r);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return alerts;
  }

  // "Load Bracketed Photos..." with the three TIFF frames, then the merge-options window
  // with alignment and ghost removal off: the merged 32-bit document.
  // With `photos` other frames; `continueAtSize` answers "Continue" to the question about
  // photos of different sizes, and the merged size is `size`.
  MyDocument* mergeBracket(const QStringList& photos = {kBracket + "ev+0.tif", kBracket + "ev-3.tif",
                                                        kBracket + "ev-6.tif"},
                           bool continueAtSize = false, QSize size = QSize(1240, 846)) {
    prompts_->expectModal([&](WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(photos);
    if (continueAtSize) prompts_->expectAlert(0);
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
    EXPECT_EQ(doc->wImage(), size.width());
    EXPECT_EQ(doc->hImage(), size.height());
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

  // A photo of the bracket opened as a document and turned a quarter through the Image menu:
  // a document with an unsaved change.
  MyDocument* openEdited(const QString& name) {
    EXPECT_TRUE(frame_->delegate().openFile(kBracket + name));
    const auto docs = openDocuments();
    if (docs.empty()) return nullptr;
    MyDocument* doc = docs.back();
    EXPECT_NE(doc->vtController(), nullptr);
    if (!doc->vtController()) return nullptr;
    command("rotate90", doc->vtController()->window());
    EXPECT_TRUE(doc->isDocumentEdited());
    return doc;
  }

  // The document's image window: when the merge's end opened tone mapping (a new user's
  // preferences), its window is closed first and the image window comes back.
  static QWidget* imageWindow(MyDocument* doc) {
    if (!doc->vtController())
      for (WindowController* wc : doc->windowControllers())
        if (dynamic_cast<tonemap::SettingsPanelController*>(wc)) {
          wc->performClose();
          break;
        }
    EXPECT_TRUE(serveUntil([&] { return doc->vtController() && doc->vtController()->isWindowVisible(); }));
    return doc->vtController() ? doc->vtController()->window() : nullptr;
  }

  // The save questions asked so far at closing.
  int saveQuestions() const {
    int n = 0;
    for (const auto& r : prompts_->records())
      if (r.kind == vt::testing::PromptRecord::Kind::Alert &&
          r.message.startsWith(QStringLiteral("Do you want to save the changes you made in the document ")))
        ++n;
    return n;
  }

  // The visible windows of the application (dialogs included, menus and tool tips not).
  static std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) shown.push_back(w);
    return shown;
  }

  // The program's start (the shortcuts window, the watch over the last window), with the end
  // of a quit counted instead of ending the test's event loops.
  void launch() {
    frame_->delegate().services().endEventLoops = [this] { ++loopsEnded_; };
    store(QStringLiteral("ShowUpdateList"), QStringLiteral("NO"));
    frame_->launch({});
  }

  WindowController* overview() const { return frame_->delegate().overviewController(); }

  // A fresh merge shown in its image window, with the save panel planned to answer "merged"
  // in the test's folder: that path (without extension) comes back.
  QString mergeToSave(MyDocument*& doc, QWidget*& window) {
    doc = mergeBracket();
    window = doc ? imageWindow(doc) : nullptr;
    EXPECT_NE(window, nullptr);
    const QString path = QString::fromStdString(dir_.file("merged"));
    prompts_->expectSavePanel({true, path, 0});
    return path;
  }

  std::unique_ptr<ApplicationFrame> frame_;
  std::unique_ptr<ApplicationWiring> wiring_;
  int loopsEnded_ = 0;
};

// A fresh merge exists only in memory: File > Close asks to save it, "Don't Save" closes it
// and its temporary source file goes with it. The merge-options window has left the
// document for good.
TEST_F(ApplicationRoadTest, FreshMergeAsksAtCloseAndDontSaveClosesIt) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->isDocumentEdited());
  EXPECT_EQ(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")), nullptr);
  for (QWidget* w : visibleWindows()) EXPECT_NE(w->objectName(), QStringLiteral("PreprocessingOptions"));
  const QString dump = doc->sourceImagesDumpPath();
  ASSERT_FALSE(dump.isEmpty());
  ASSERT_TRUE(QFileInfo::exists(dump));
  const QString name = QFileInfo(doc->fileName()).fileName();

  QWidget* window = imageWindow(doc);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(saveQuestions(), 0);
  prompts_->expectAlert(2);  // "Don't Save"
  QPointer<MyDocument> watched(doc);
  command("performClose", window);
  ASSERT_EQ(saveQuestions(), 1);
  const auto& asked = prompts_->records().back();
  EXPECT_EQ(asked.message, QStringLiteral("Do you want to save the changes you made in the document %1?").arg(name));
  EXPECT_EQ(asked.informativeText, QStringLiteral("Your changes will be lost if you don't save them"));
  EXPECT_EQ(asked.buttons, (QStringList{"Save", "Cancel", "Don't Save"}));
  EXPECT_TRUE(openDocuments().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  EXPECT_FALSE(QFileInfo::exists(dump));
}

// A bracket whose photos differ in size merges after "Continue", cut to the smallest width
// and height (which here come from two different photos).
TEST_F(ApplicationRoadTest, PhotosOfDifferentSizesMergeCroppedToTheSmallest) {
  // Smaller copies of two frames, with their exposure data, written by the project's writer.
  auto smaller = [&](const QString& name, int w, int h) {
    const QString source = kBracket + name;
    vt::platform::DecodedImage image;
    EXPECT_EQ(vt::platform::decode_image_file(source.toStdString(), &image), vt::platform::kDecodeOk);
    EXPECT_GE(image.width, w);
    EXPECT_GE(image.height, h);
    vt::MetadataBuf meta{};
    vt::GpsInfo gps{};
    int orientation = 0;
    vt::retrieve_photo_metadata(&meta, &gps, &orientation, source.toStdString(), 1);
    vt::ImageWriteSpec spec{};
    spec[vt::kSpecWidth] = w;
    spec[vt::kSpecHeight] = h;
    spec[vt::kSpecSpp] = image.spp;
    spec[vt::kSpecBits] = image.bits;
    spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 72;
    const QString path = QString::fromStdString(dir_.file(("small-" + name).toStdString()));
    EXPECT_EQ(vt::buf2tif(image.pixels.data(), &spec, static_cast<int>(image.bytesPerRow), nullptr, &meta, &gps, 0,
                          nullptr, 0, nullptr, 0, nullptr, QFile::encodeName(path).constData()),
              h);
    return path;
  };
  const QStringList photos{kBracket + "ev+0.tif", smaller("ev-3.tif", 1000, 846), smaller("ev-6.tif", 1240, 700)};
  MyDocument* doc = mergeBracket(photos, true, QSize(1000, 700));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->imageDataHDR(), nullptr);
  EXPECT_EQ(doc->imageDataHDR()->size(), std::size_t{4} * 1000 * 700);
  bool asked = false;
  for (const auto& r : prompts_->records())
    asked = asked || r.title == QStringLiteral("Images do not have the same width and height. Do you want to continue?");
  EXPECT_TRUE(asked);
  for (const auto& r : prompts_->records())
    EXPECT_FALSE(r.message.startsWith(QStringLiteral("Could not load file"))) << r.message.toStdString();
}

// Photos cut short (whole headers, no pixels, no exposure data) chosen in "Load Bracketed
// Photos": the merge ends with one alert that names a photo and says why, before any exposure
// question, and leaves no document.
TEST_F(ApplicationRoadTest, UnreadablePhotosAreRefusedWithTheirReasonBeforeAnyExposureQuestion) {
  QStringList photos;
  for (const char* name : {"ev+0.tif", "ev-3.tif", "ev-6.tif"}) {
    const std::string path = dir_.file(std::string("cut-") + name);
    ASSERT_TRUE(vt::testing::write_file(path, vt::testing::read_file((kBracket + name).toStdString()).substr(0, 300)));
    photos << QString::fromStdString(path);
  }
  int modals = 0;
  const auto alerts = refusedBracketAlerts(photos, false, &modals);
  for (const auto& r : alerts) {
    EXPECT_EQ(r.message, QStringLiteral("Could not load file: cut-ev+0.tif"));
    EXPECT_TRUE(r.informativeText.startsWith(QStringLiteral("Not a readable TIFF file"))) << r.informativeText.toStdString();
  }
  EXPECT_EQ(modals, 1);  // the photo selection, and no exposure-values dialog
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(openDocuments().empty());
}

// A bracket of CMYK TIFFs chosen in "Load Bracketed Photos": refused by the photo selection's
// checks with one alert that names the first photo and CMYK, before any exposure question; no
// document is left and nothing is written.
TEST_F(ApplicationRoadTest, ACmykBracketIsRefusedNamingCmykBeforeAnyQuestion) {
  QStringList photos;
  for (int i = 0; i < 3; ++i) {
    vt::testing::TiffPage p = vt::testing::tiff_page(48, 32, 4, 8);
    p.photometric = 5;  // separated: C, M, Y, K
    p.alpha = false;
    p.pixels.assign(48u * 32 * 4, static_cast<std::uint8_t>(40 * i + 20));
    photos << QString::fromStdString(dir_.file("cmyk-" + std::to_string(i) + ".tif"));
    ASSERT_TRUE(vt::testing::write_tiff_fixture(photos.back().toStdString(), p));
  }
  const QStringList before = QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files);
  // The refused selection stays open to be changed; the photographer gives up.
  int modals = 0;
  const auto alerts = refusedBracketAlerts(photos, true, &modals);
  for (const auto& r : alerts) {
    EXPECT_EQ(r.message, QStringLiteral("Could not read cmyk-0.tif\r\n\r\n"));  // the selection's form
    EXPECT_EQ(r.informativeText, QStringLiteral("TIFF in CMYK colour not supported: only RGB and grey photos are read."));
  }
  EXPECT_EQ(modals, 1);  // the photo selection, and no exposure-values dialog
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files), before);
}

// PNG photos chosen in "Load Bracketed Photos" from the menu are merged as the platform
// decodes them: having no exposure data, their exposure values are asked for, and the merge
// fills the document with no alert.
TEST_F(ApplicationRoadTest, APngBracketIsMergedFromTheMenu) {
  QStringList photos;
  for (int i = 0; i < 3; ++i) {
    photos << QString::fromStdString(dir_.file("graf" + std::to_string(i + 1) + ".png"));
    ASSERT_TRUE(vt::testing::write_png_bracket_frame(photos.back().toStdString(), 64, 48, i));
  }
  prompts_->expectModal([&](WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  prompts_->expectOpenPanel(photos);
  prompts_->expectModal([&](WindowController& wc) {  // the exposure values
    EXPECT_EQ(wc.windowNibName(), QStringLiteral("InputWindow"));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
  ASSERT_NE(load, nullptr);
  load->trigger();
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  auto* options =
      dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  ASSERT_TRUE(options && options->isWindowVisible());
  options->window()->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
  options->window()->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(false);
  press(options->window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  EXPECT_EQ(doc->wImage(), 64);
  EXPECT_EQ(doc->hImage(), 48);
  EXPECT_EQ(doc->imagesCount(), 3);
  EXPECT_GT(doc->pixMax(), doc->pixMin());
  for (const auto& r : prompts_->records())
    EXPECT_NE(r.kind, vt::testing::PromptRecord::Kind::Alert) << r.message.toStdString();
}

// Once the merged image is saved as Radiance, closing asks nothing.
TEST_F(ApplicationRoadTest, SavedMergeClosesWithoutAQuestion) {
  MyDocument* doc = nullptr;
  QWidget* window = nullptr;
  const QString path = mergeToSave(doc, window);
  ASSERT_NE(window, nullptr);
  command("saveDocumentAs", window);
  ASSERT_TRUE(QFileInfo::exists(path + ".hdr"));
  EXPECT_FALSE(doc->isDocumentEdited());
  command("performClose", doc->vtController()->window());
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(saveQuestions(), 0);
}

// An opened photo that was not changed closes without a question.
TEST_F(ApplicationRoadTest, UnchangedPhotoClosesWithoutAQuestion) {
  ASSERT_TRUE(frame_->delegate().openFile(kBracket + "ev+0.tif"));
  MyDocument* doc = openDocuments().at(0);
  EXPECT_FALSE(doc->isDocumentEdited());
  command("performClose", doc->vtController()->window());
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(saveQuestions(), 0);
}

// Quit with three unsaved documents: one question each, in turn; "Don't Save" goes on and the
// program ends once.
TEST_F(ApplicationRoadTest, QuitAsksEachUnsavedDocumentOnceAndEnds) {
  launch();
  std::vector<QPointer<MyDocument>> docs;
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) docs.emplace_back(openEdited(QLatin1String(name)));
  ASSERT_EQ(openDocuments().size(), 3u);
  for (int i = 0; i < 3; ++i) prompts_->expectAlert(2);
  command("terminate", docs[0]->vtController()->window());
  EXPECT_EQ(saveQuestions(), 3);
  EXPECT_EQ(loopsEnded_, 1);
  EXPECT_TRUE(openDocuments().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& d : docs) EXPECT_TRUE(d.isNull());
}

// Cancel at the first question stops the quit: the three documents and the shortcuts window
// stay as they were. The guided window's close button quits the same way, and a Cancel
// keeps it open too.
TEST_F(ApplicationRoadTest, CancelAtTheFirstQuestionLeavesEverythingOpen) {
  launch();
  ASSERT_NE(overview(), nullptr);
  ASSERT_TRUE(overview()->isWindowVisible());
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) ASSERT_NE(openEdited(QLatin1String(name)), nullptr);
  const std::size_t shown = visibleWindows().size();
  prompts_->expectAlert(1);  // "Cancel"
  command("terminate", openDocuments()[1]->vtController()->window());
  EXPECT_EQ(saveQuestions(), 1);
  EXPECT_EQ(loopsEnded_, 0);
  ASSERT_EQ(openDocuments().size(), 3u);
  for (MyDocument* doc : openDocuments()) {
    EXPECT_TRUE(doc->vtController()->isWindowVisible());
    EXPECT_TRUE(doc->isDocumentEdited());
  }
  QCoreApplication::processEvents();
  ASSERT_NE(overview(), nullptr);
  EXPECT_TRUE(overview()->isWindowVisible());
  EXPECT_EQ(visibleWindows().size(), shown);

  prompts_->expectAlert(1);
  overview()->performClose();
  EXPECT_EQ(saveQuestions(), 2);
  EXPECT_EQ(loopsEnded_, 0);
  EXPECT_TRUE(overview()->isWindowVisible());
  EXPECT_EQ(openDocuments().size(), 3u);
}

// "Advanced mode" in the guided window lays the same window out as the palette: exactly one
// visible window, titled "Workflow Shortcuts".
TEST_F(ApplicationRoadTest, AdvancedModeLeavesExactlyTheShortcutsPalette) {
  launch();
  ASSERT_NE(overview(), nullptr);
  QWidget* window = overview()->window();
  ASSERT_EQ(visibleWindows(), std::vector<QWidget*>{window});
  auto* overviewController = dynamic_cast<OverviewController*>(overview());
  ASSERT_NE(overviewController, nullptr);
  click(overviewController->mtrInterfaceMode()->button(1));
  QCoreApplication::processEvents();
  ASSERT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(visibleWindows()[0], window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Workflow Shortcuts"));
  EXPECT_EQ(loopsEnded_, 0);
}

// In advanced mode, when the last document window closes, the shortcuts window comes back so
// that the menus stay reachable.
TEST_F(ApplicationRoadTest, ClosingTheLastWindowInAdvancedModeShowsTheShortcutsWindow) {
  store(QStringLiteral("InterfaceMode"), 1);
  launch();
  ASSERT_NE(overview(), nullptr);
  ASSERT_TRUE(frame_->delegate().openFile(kBracket + "ev+0.tif"));
  MyDocument* doc = openDocuments().at(0);
  overview()->performClose();  // the palette only closes
  QTest::qWait(1);
  EXPECT_EQ(loopsEnded_, 0);
  EXPECT_TRUE(overview() == nullptr || !overview()->isWindowVisible());
  command("performClose", doc->vtController()->window());
  EXPECT_TRUE(openDocuments().empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return overview() && overview()->isWindowVisible(); }, 5000));
  ASSERT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(visibleWindows()[0]->windowTitle(), QStringLiteral("Workflow Shortcuts"));
}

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

// File > Save (Ctrl+S) pressed in a document's window, as the person presses it.
void pressSave(QWidget* window) {
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keySequence(window, QKeySequence(QKeySequence::Save));
  QCoreApplication::processEvents();
}

std::size_t savePanels(const vt::testing::ScriptedPrompts& prompts) {
  std::size_t n = 0;
  for (const auto& r : prompts.records()) n += r.kind == vt::testing::PromptRecord::Kind::SavePanel;
  return n;
}

// An opened TIFF turned a quarter is written back over its own file by Ctrl+S, in its format
// and depth, with no panel and no question; the document is then saved and keeps its title.
TEST_F(ApplicationRoadTest, SaveWritesAnOpenedPhotoBackToItsFile) {
  const QString photo = QString::fromStdString(dir_.file("photo.tif"));
  ASSERT_TRUE(QFile::copy(kBracket + "ev+0.tif", photo));
  vt::platform::DecodedImage before;
  ASSERT_EQ(vt::platform::decode_image_file(photo.toStdString(), &before), vt::platform::kDecodeOk);
  launch();  // the menu bar in every window, with its keys
  ASSERT_TRUE(frame_->delegate().openFile(photo));
  MyDocument* doc = openDocuments().at(0);
  QWidget* window = doc->vtController()->window();
  command("rotate90", window);
  ASSERT_TRUE(doc->isDocumentEdited());
  const QString title = window->windowTitle();

  pressSave(window);
  EXPECT_TRUE(prompts_->records().empty());
  EXPECT_FALSE(doc->isDocumentEdited());
  EXPECT_EQ(doc->fileName(), photo);
  EXPECT_EQ(window->windowTitle(), title);
  vt::platform::DecodedImage after;
  ASSERT_EQ(vt::platform::decode_image_file(photo.toStdString(), &after), vt::platform::kDecodeOk);
  EXPECT_EQ(after.width, before.height);  // the quarter turn is in the file
  EXPECT_EQ(after.height, before.width);
  EXPECT_EQ(after.bits, before.bits);
  EXPECT_EQ(QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files), QStringList{"photo.tif"});
  // Closing asks nothing now.
  command("performClose", window);
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(saveQuestions(), 0);
}

// The first sample of an 8- or 16-bit decoded image as a plane, turned as a viewer turns it
// by the orientation in the file's EXIF; empty when the file cannot be read.
std::vector<float> shownPlane(const QString& path, int* width, int* height) {
  vt::platform::DecodedImage image;
  if (vt::platform::decode_image_file(path.toStdString(), &image) != vt::platform::kDecodeOk) return {};
  vt::ExifInfo exif{};
  const int kind = path.endsWith(QStringLiteral(".jpg")) ? vt::kExifKindJpeg : vt::kExifKindTiff;
  if (vt::getExifData(QFile::encodeName(path).constData(), kind, &exif) != 1) exif.orientation = 1;
  const std::vector<float> plane = vt::testing::first_sample_plane(image.pixels.data(), image.width, image.height,
                                                                   image.bytesPerRow, image.spp, image.bits);
  *width = image.width;
  *height = image.height;
  return vt::testing::as_viewer_shows(plane, width, height, exif.orientation);
}

// The float pixels of a 32-bit TIFF as the engine's reader reads them (an RgbeImage), and the
// orientation its first directory names.
struct FloatTiff {
  int width = 0, height = 0, orientation = 0;
  std::vector<std::uint8_t> pixels;
};
FloatTiff readFloatTiff(const QString& path) {
  FloatTiff t;
  const QByteArray file = QFile::encodeName(path);
  vt::ImageFileInfo info{};
  if (vt::getTiffInfo(file.constData(), &info) < 1 || info[vt::kInfoWidth] < 1 || info[vt::kInfoHeight] < 1) return t;
  std::vector<std::uint8_t> rgbe(std::size_t{4} * info[vt::kInfoWidth] * info[vt::kInfoHeight]);
  float lo = 0, hi = 0, mean = 0;
  if (vt::fp2rgbe(file.constData(), &info, &lo, &hi, &mean, rgbe.data()) < 1) return t;
  t.width = info[vt::kInfoWidth];
  t.height = info[vt::kInfoHeight];
  t.orientation = info[vt::kTiffInfoOrientation];
  t.pixels = std::move(rgbe);
  return t;
}

// Photos stored turned or mirrored, with the EXIF orientation that stands them up (a half
// turn 3, a transpose 5, quarter turns 6 and 8), merge into the same document as the same
// scene stored upright (orientation 1, the known-right road), pixel for pixel: the document,
// the tone-mapping preview, the Radiance and float TIFF files (orientation 1 in the TIFF), and
// the tone-mapped TIFF and JPEG are shown upright by a viewer.
TEST_F(ApplicationRoadTest, PhotosTurnedByTheirOrientationMergeAndSaveUpright) {
  std::vector<std::uint8_t> uprightDocument, uprightRadiance;
  FloatTiff uprightTiff;
  QImage uprightPreview;
  for (const int orientation : {1, 3, 5, 6, 8}) {
    SCOPED_TRACE(orientation);
    const std::string stem = "o" + std::to_string(orientation) + "_";
    const auto paths = vt::testing::write_oriented_jpeg_bracket(dir_.path(), stem, orientation);
    ASSERT_EQ(paths.size(), 3u);
    QStringList photos;
    for (const auto& p : paths) photos << QString::fromStdString(p);
    MyDocument* doc =
        mergeBracket(photos, false, QSize(vt::testing::kOrientedUprightWidth, vt::testing::kOrientedUprightHeight));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->imageDataHDR(), nullptr);
    EXPECT_EQ(doc->orientation(), 1);
    const std::vector<std::uint8_t> document(doc->imageDataHDR()->bytes().begin(), doc->imageDataHDR()->bytes().end());

    ASSERT_NE(imageWindow(doc), nullptr);
    const QString out = QString::fromStdString(dir_.file(stem + "merged"));
    saveAs(doc, out, 0);
    vt::testing::RadianceImage hdr;
    ASSERT_TRUE(vt::testing::load_radiance((out + ".hdr").toStdString(), &hdr));
    std::vector<float> green(static_cast<std::size_t>(hdr.width) * hdr.height);
    for (int y = 0; y < hdr.height; ++y)
      for (int x = 0; x < hdr.width; ++x)
        green[static_cast<std::size_t>(y) * hdr.width + x] = vt::testing::rgbe_value(hdr.rgbe, hdr.width, x, y, 1);
    EXPECT_EQ(vt::testing::upright_scene_problem(green, hdr.width, hdr.height), "") << "Radiance";
    {
      WindowController* image = doc->windowControllerNamed(QStringLiteral("MyDocument"));
      ASSERT_NE(image, nullptr);
      prompts_->expectSavePanel({true, out + "_float", 2});
      prompts_->expectAlert(0);  // the note on the size of float TIFF files: Save
      command("saveDocumentAs", image->window());
    }
    const FloatTiff tiff = readFloatTiff(out + "_float.tif");
    ASSERT_FALSE(tiff.pixels.empty()) << QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(tiff.orientation, 1);

    tonemap::SettingsPanelController* panel = openToneMapping(doc);
    ASSERT_NE(panel, nullptr);
    panel->showWindow();
    tonemap::VTPreview* preview = nullptr;
    ASSERT_TRUE(serveUntil([&] {
      for (WindowController* wc : doc->windowControllers())
        if (wc->window())
          if (auto* v = wc->window()->findChild<tonemap::VTPreview*>(); v && !v->image().isNull()) preview = v;
      return preview != nullptr;
    }));
    const QImage shownPreview = preview->image().convertToFormat(QImage::Format_RGB888);
    EXPECT_LT(shownPreview.width(), shownPreview.height());  // portrait, as the scene

    if (orientation == 1) {
      uprightDocument = document;
      uprightRadiance = hdr.rgbe;
      uprightTiff = tiff;
      uprightPreview = shownPreview;
    } else {
      EXPECT_TRUE(document == uprightDocument) << "document";
      EXPECT_TRUE(hdr.rgbe == uprightRadiance) << "Radiance";
      EXPECT_EQ(tiff.width, uprightTiff.width);
      EXPECT_EQ(tiff.height, uprightTiff.height);
      EXPECT_TRUE(tiff.pixels == uprightTiff.pixels) << "float TIFF";
      EXPECT_TRUE(shownPreview == uprightPreview) << "tone-mapping preview";
    }

    process(doc, panel);
    saveAs(doc, out + "_tm", 0);
    saveAs(doc, out + "_tm", 2);
    for (const QString& saved : {out + "_tm.tif", out + "_tm.jpg"}) {
      int w = 0, h = 0;
      const std::vector<float> shown = shownPlane(saved, &w, &h);
      ASSERT_FALSE(shown.empty()) << saved.toStdString();
      EXPECT_EQ(vt::testing::upright_scene_problem(shown, w, h, 1.5), "") << saved.toStdString();
    }
    delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A fresh merge has no file yet: Ctrl+S is Save As, with the save panel. Once saved, Ctrl+S
// writes that Radiance file again without the panel.
TEST_F(ApplicationRoadTest, SaveOfAFreshMergeAsksWhereAndThenWritesThere) {
  launch();
  MyDocument* doc = nullptr;
  QWidget* window = nullptr;
  const QString path = mergeToSave(doc, window);
  ASSERT_NE(window, nullptr);
  pressSave(window);
  ASSERT_EQ(savePanels(*prompts_), 1u);
  ASSERT_TRUE(QFileInfo::exists(path + ".hdr"));
  EXPECT_FALSE(doc->isDocumentEdited());
  const QByteArray first = readAll(path + ".hdr");

  ASSERT_TRUE(QFile::remove(path + ".hdr"));
  pressSave(doc->vtController()->window());
  EXPECT_EQ(savePanels(*prompts_), 1u);
  EXPECT_FALSE(doc->isDocumentEdited());
  EXPECT_EQ(readAll(path + ".hdr"), first);
}

// A photo tone-mapped in place has no file of its own until it is saved: Ctrl+S shows the
// save panel and never writes over the photo, also when the result is named like the photo.
TEST_F(ApplicationRoadTest, SaveOfAToneMappedPhotoAsksWhereAndLeavesThePhoto) {
  store(QStringLiteral("ShowSingleImageMessage"), QStringLiteral("NO"));
  const QString photo = QString::fromStdString(dir_.file("photo.tif"));
  ASSERT_TRUE(QFile::copy(kBracket + "ev+0.tif", photo));
  const QByteArray original = readAll(photo);
  ASSERT_FALSE(original.isEmpty());
  launch();
  for (const char* suffixNeed : {"YES", "NO"}) {
    SCOPED_TRACE(suffixNeed);
    store(QStringLiteral("DocumentNameSuffixNeed"), QString::fromLatin1(suffixNeed));
    ASSERT_TRUE(frame_->delegate().openFile(photo));
    MyDocument* doc = openDocuments().at(0);
    tonemap::SettingsPanelController* panel = openToneMapping(doc);
    ASSERT_NE(panel, nullptr);
    process(doc, panel);
    ASSERT_EQ(doc->isResult(), DocumentOrigin::kToneMapped);
    ASSERT_NE(doc->vtController(), nullptr);
    const std::size_t panels = savePanels(*prompts_);
    prompts_->expectSavePanel({false, {}, -1});  // cancelled
    pressSave(doc->vtController()->window());
    EXPECT_EQ(savePanels(*prompts_), panels + 1);
    EXPECT_EQ(readAll(photo), original);
    EXPECT_EQ(QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files), QStringList{"photo.tif"});
    delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace vt::app
