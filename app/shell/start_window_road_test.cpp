// The start window and the documents as the program shows them, menu bars included: the
// start window's buttons act on the main document as its menu commands do, a click on it
// makes it the active window, new documents cascade beside it, a cancelled merge leaves no
// document, a photo with alpha is noise-reduced and tone-mapped, and the histogram panel
// reads out the level it draws under the pointer.
#include "app/shell/app_windows_fixture.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTest>

#include "app/shell/DocumentSaving.h"
#include "app/shell/HistoLumView.h"
#include "app/shell/HistoSettings.h"
#include "app/shell/OverviewController.h"
#include "testing/tiff_fixture.h"

namespace vt::app {
namespace {

using test::kBracket;
using vt::platform::WindowController;
using vt::testing::PromptRecord;

const QString kTigers = QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr");

// Serves the application until `done` holds, for a minute at the most (what a click opens
// comes at once; a run on these small pictures ends within seconds).
bool within(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

class StartWindowRoadTest : public test::AppWindowsTest {
 protected:
  // The start window as the application shows it at launch.
  OverviewController* startWindow() {
    if (!WindowController::visibleControllerNamed(QStringLiteral("Overview"))) frame_->delegate().showOverview();
    auto* overview = dynamic_cast<OverviewController*>(WindowController::visibleControllerNamed(QStringLiteral("Overview")));
    EXPECT_NE(overview, nullptr);
    return overview;
  }

  // A click of the desktop at `pos` of `window` (window coordinates): the window manager
  // activates the window the pointer lands on, then the press and the release reach it.
  static void desktopClick(QWidget* window, QPoint pos) {
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents();
  }
  static void clickButton(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    desktopClick(b->window(), b->mapTo(b->window(), b->rect().center()));
  }

  // The documents the test opened, their windows shown.
  MyDocument* openDocument(const QString& path) {
    const std::size_t before = test::openAppDocuments().size();
    EXPECT_TRUE(frame_->delegate().openFile(path)) << path.toStdString();
    const auto docs = test::openAppDocuments();
    EXPECT_EQ(docs.size(), before + 1);
    if (docs.size() != before + 1) return nullptr;
    MyDocument* doc = docs.back();
    EXPECT_TRUE(within([&] { return doc->vtController() && doc->vtController()->isWindowVisible(); }));
    return doc;
  }

  // Tone mapping of `doc` processed in its workspace, without the finishing touch.
  void toneMapAndProcess(MyDocument* doc, const std::function<void()>& startToneMapping) {
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
    startToneMapping();
    tonemap::SettingsPanelController* panel = nullptr;
    for (WindowController* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) panel = p;
    ASSERT_NE(panel, nullptr);
    clickButton(panel->outlet<QAbstractButton>("btnProcess"));
    ASSERT_TRUE(within([&] {
      return doc->bps() == 16 && doc->hasWinCtrl(QStringLiteral("Progress")) < 0 &&
             doc->fenetreModaleEnCours() == MenuAccessState::kFree;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  int savePanelsAsked() const {
    int n = 0;
    for (const PromptRecord& r : prompts_->records()) n += r.kind == PromptRecord::Kind::SavePanel;
    return n;
  }

  // A 160 x 120 PNG with alpha written by the test: colour noise over a gradient, the alpha
  // a ramp.
  QString rgbaPhoto() {
    QImage image(160, 120, QImage::Format_RGBA8888);
    std::uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        seed = seed * 1103515245u + 12345u;
        const int n = static_cast<int>((seed >> 16) % 41) - 20;
        image.setPixelColor(x, y, QColor(std::clamp(60 + x + n, 0, 255), std::clamp(40 + y + n, 0, 255),
                                         std::clamp(120 + n, 0, 255), 55 + (x + y) % 200));
      }
    const QString path = QString::fromStdString(dir_.file("alpha.png"));
    EXPECT_TRUE(image.save(path));
    return path;
  }
};

// Each button of the start window, with a tone-mapped document open, does what its menu
// command does: View Settings opens the embedded settings, Save Image and Save Settings ask
// where to save.
TEST_F(StartWindowRoadTest, StartWindowButtonsActOnTheToneMappedDocument) {
  OverviewController* overview = startWindow();
  ASSERT_NE(overview, nullptr);
  prompts_->expectOpenPanel(QStringList{kTigers});
  clickButton(overview->button("btnLoadSingle"));
  const auto docs = test::openAppDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  ASSERT_TRUE(within([&] { return doc->vtController() && doc->vtController()->isWindowVisible(); }));
  toneMapAndProcess(doc, [&] { clickButton(overview->button("btnTM")); });
  ASSERT_TRUE(hasEmbeddedSettings(*doc));

  clickButton(overview->button("btnViewSettings"));
  EXPECT_TRUE(within([&] { return doc->hasWinCtrl(QStringLiteral("EmbeddedSettings")) >= 0; }));

  prompts_->expectSavePanel({});
  clickButton(overview->button("btnSaveImage"));
  EXPECT_EQ(savePanelsAsked(), 1);

  prompts_->expectSavePanel({});
  clickButton(overview->button("btnSaveSettings"));
  EXPECT_EQ(savePanelsAsked(), 2);
}

// A click on the start window with a document open makes the start window the active window
// and leaves it so: its menu bar and its access keys are the ones that answer.
TEST_F(StartWindowRoadTest, ClickOnTheStartWindowMakesItActive) {
  OverviewController* overview = startWindow();
  ASSERT_NE(overview, nullptr);
  MyDocument* doc = openDocument(kBracket + QStringLiteral("ev-3.jpg"));
  ASSERT_NE(doc, nullptr);
  QWidget* start = overview->window();
  desktopClick(start, QPoint(start->width() / 2, start->height() - 4));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), start);
  // Its buttons still act on the document last active.
  EXPECT_TRUE(overview->button("btnTM")->isEnabled());
  // Its access keys answer: Alt+L is "Load Bracketed Photos", the photo selection.
  QString shown;
  prompts_->expectModal([&](WindowController& wc) {
    shown = wc.windowNibName();
    prompts_->abortModal();
  });
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : start;
  QTest::keyClick(focus, Qt::Key_L, Qt::AltModifier);
  EXPECT_TRUE(within([&] { return !shown.isEmpty(); }));
  EXPECT_EQ(shown.toStdString(), "SourceImagesSelection");
}

// Documents opened one after the other stand at three places (a cascade), each frame within
// the screen's available area and clear of the start window's left edge.
TEST_F(StartWindowRoadTest, DocumentsOpenAtThreePlacesWithinTheScreen) {
  vt::platform::setFrameMarginsForTesting(QMargins(1, 22, 1, 1));
  OverviewController* overview = startWindow();
  ASSERT_NE(overview, nullptr);
  const QRect start = vt::platform::frameOf(overview->window());
  std::vector<QRect> frames;
  for (const char* photo : {"ev+0.jpg", "ev-3.jpg", "ev-6.jpg"}) {
    MyDocument* doc = openDocument(kBracket + QLatin1String(photo));
    ASSERT_NE(doc, nullptr);
    QCoreApplication::processEvents();
    frames.push_back(vt::platform::frameOf(doc->vtController()->window()));
  }
  const QRect area = vt::platform::availableArea();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(area.contains(frames[i])) << i;
    EXPECT_GT(frames[i].left(), start.left()) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(frames[i].topLeft(), frames[j].topLeft()) << i << " " << j;
  }
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

// Six merges cancelled at the merge options with Esc leave no document behind; the next
// merge is titled without " (n)".
TEST_F(StartWindowRoadTest, CancelledMergesLeaveNoDocument) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    prompts_->expectModal([&](WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"});
    frame_->menu().action(QStringLiteral("radianceMap"))->trigger();
    WindowController* options = WindowController::visibleControllerNamed(QStringLiteral("PreprocessingOptions"));
    ASSERT_NE(options, nullptr);
    QWidget* w = options->window();
    desktopClick(w, QPoint(w->width() / 2, w->height() - 4));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Escape);
    ASSERT_TRUE(within([&] { return !w->isVisible(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::openAppDocuments().empty());
  }
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  EXPECT_FALSE(doc->displayName().contains(QStringLiteral(" (")));
  EXPECT_FALSE(imageWindow(doc)->windowTitle().contains(QStringLiteral(" (")));
}

// "Open Single File" on a CMYK photo: the open is refused with its "Could not open" alert
// naming CMYK; no document opens, so nothing can be tone-mapped, and nothing is written.
TEST_F(StartWindowRoadTest, OpenSingleFileRefusesACmykPhotoNamingCmyk) {
  OverviewController* overview = startWindow();
  ASSERT_NE(overview, nullptr);
  vt::testing::TiffPage page = vt::testing::tiff_page(40, 30, 4, 8);
  page.photometric = 5;  // separated: C, M, Y, K
  page.alpha = false;
  page.pixels.assign(40u * 30 * 4, 90);
  const QString path = QString::fromStdString(dir_.file("cmyk.tif"));
  ASSERT_TRUE(vt::testing::write_tiff_fixture(path.toStdString(), page));
  const QStringList before = QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files);
  prompts_->expectOpenPanel(QStringList{path});
  prompts_->expectAlert(0);
  clickButton(overview->button("btnLoadSingle"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(test::openAppDocuments().empty());
  int alerts = 0;
  for (const PromptRecord& r : prompts_->records()) {
    if (r.kind != PromptRecord::Kind::Alert) continue;
    ++alerts;
    EXPECT_EQ(r.message, QStringLiteral("Could not open cmyk.tif."));
    EXPECT_EQ(r.informativeText, QStringLiteral("TIFF in CMYK colour not supported: only RGB and grey photos are read."));
  }
  EXPECT_EQ(alerts, 1);
  EXPECT_FALSE(overview->button("btnTM")->isEnabled());
  EXPECT_EQ(QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files), before);
}

// An 8-bit photo with alpha (4 samples) opened from its file: Reduce Noise changes its
// colours and keeps its alpha; Tone Map (noise reduction first) opens tone mapping.
TEST_F(StartWindowRoadTest, RgbaPhotoIsNoiseReducedAndOpensInToneMapping) {
  const QString path = rgbaPhoto();
  MyDocument* doc = openDocument(path);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->spp(), 4);
  const auto before = doc->imageDataLDR();
  ASSERT_TRUE(before);
  command("reduceNoise", imageWindow(doc));
  ASSERT_TRUE(within([&] { return doc->imageDataLDR() != before && doc->hasWinCtrl(QStringLiteral("Progress")) < 0; }));
  const auto after = doc->imageDataLDR();
  ASSERT_EQ(after->samplesPerPixel(), 4);
  int colourChanged = 0, alphaChanged = 0;
  for (int y = 0; y < after->height(); ++y) {
    const std::uint8_t* a = before->data() + static_cast<std::size_t>(y) * before->bytesPerRow();
    const std::uint8_t* b = after->data() + static_cast<std::size_t>(y) * after->bytesPerRow();
    for (int x = 0; x < after->width(); ++x) {
      for (int c = 0; c < 3; ++c) colourChanged += a[4 * x + c] != b[4 * x + c];
      alphaChanged += a[4 * x + 3] != b[4 * x + 3];
    }
  }
  EXPECT_GT(colourChanged, 160 * 120 / 4);
  EXPECT_EQ(alphaChanged, 0);

  // Tone Map: the single-image notice's OK reduces the noise first, then tone mapping opens.
  prompts_->expectModal([](WindowController& wc) { press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK"))); });
  command("procToneMapping", imageWindow(doc));
  EXPECT_TRUE(within([&] {
    for (WindowController* wc : doc->windowControllers())
      if (dynamic_cast<tonemap::SettingsPanelController*>(wc) && wc->isWindowVisible()) return true;
    return false;
  }));
}

// The histogram panel of the tone-mapping workspace: at each column of the luminance view the
// read-out names the level drawn in that column.
TEST_F(StartWindowRoadTest, HistogramReadoutNamesTheLevelDrawnUnderThePointer) {
  MyDocument* doc = openDocument(kTigers);
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  command("viewHistogram", panel->window());
  HistoSettings* histo = nullptr;
  ASSERT_TRUE(within([&] {
    histo = dynamic_cast<HistoSettings*>(doc->windowControllerNamed(QStringLiteral("HistoSettings")));
    return histo && histo->isWindowVisible() && histo->pixelsCount() > 0;
  }));
  QWidget* w = histo->window();
  HistoLumView* view = histo->view(0);
  const int width = view->width();
  const QPoint origin = view->mapTo(w, QPoint(0, view->height() / 2));
  for (int column : {0, 1, 3, 4, 62, 120, width / 2, width - 5, width - 4, width - 1}) {
    SCOPED_TRACE(column);
    histo->txtLevel()->clear();
    QTest::mouseMove(w->windowHandle(), origin + QPoint(column, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(histo->txtLevel()->text().toStdString(), std::to_string(histoColumnBin(column, static_cast<float>(width))));
  }
}

// One name for the product and one for each window: the start window's title is the
// product's name and version, and the single-photo batch is named alike by its menu item,
// its start-window button and its window.
TEST_F(StartWindowRoadTest, TheProductAndTheSinglePhotoBatchHaveOneNameEach) {
  OverviewController* overview = startWindow();
  ASSERT_NE(overview, nullptr);
  EXPECT_EQ(overview->window()->windowTitle().toStdString(), "Vantoral Pro " + AppDelegate::programVersion().toStdString());
  auto plain = [](QString text) { return text.remove(QLatin1Char('&')).remove(QStringLiteral("...")).toStdString(); };
  QAction* item = frame_->menu().action(QStringLiteral("batchConvert"));
  ASSERT_NE(item, nullptr);
  QAbstractButton* button = overview->button("btnBatchSingle");
  EXPECT_EQ(plain(item->text()), plain(button->text()));
  clickButton(button);
  QWidget* batch = nullptr;
  ASSERT_TRUE(within([&] {
    WindowController* wc = WindowController::visibleControllerNamed(QStringLiteral("BatchConvert"));
    batch = wc ? wc->window() : nullptr;
    return batch != nullptr;
  }));
  EXPECT_EQ(batch->windowTitle().toStdString(), plain(button->text()));
  batch->close();
}

}  // namespace
}  // namespace vt::app
