// The application as the program wires it, for tests of its windows: the frame with its
// menu bars in every window, the wiring of the other parts, a 1920 × 1200 screen, and the
// merge of the still-life bracket through "Load Bracketed Photos" and the merge options.
#pragma once

#include "app/shell/application_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/merge_dark_look.h"
#include "app/presets/qt/PresetPanelDriver.h"
#include "app/presets/qt/PresetThumbnails.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "platform/document.h"
#include "platform/screen.h"
#include "platform/window_controller.h"

namespace vt::app::test {

using vt::platform::DocumentController;
using vt::platform::WindowController;

inline const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

inline std::vector<MyDocument*> openAppDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

inline bool serveUntilDone(const std::function<bool()>& done) { return QTest::qWaitFor(done, 600000); }

// A menu command given with `window` active, as a click in the menu bar gives it.
inline void giveMenuCommand(ApplicationFrame& frame, const char* selector, QWidget* window) {
  ASSERT_NE(window, nullptr) << selector;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QAction* action = frame.menu().action(QLatin1String(selector));
  ASSERT_NE(action, nullptr) << selector;
  frame.menu().validateAction(action);
  ASSERT_TRUE(action->isEnabled()) << selector;
  action->trigger();
}

// Within `area` of `w` as drawn (an area holding one text or one picture and what lies
// behind it): the colour most pixels have (the ground), and the colour that stands out most
// from it, the core of the strokes, with its contrast ratio.
struct Ink {
  QColor ground, ink;
  double ratio = 1.0;
};
inline Ink inkOn(QWidget* w, QRect area = {}) {
  const QImage picture = w->grab().toImage();
  const qreal scale = picture.width() / qreal(std::max(1, w->width()));
  if (area.isEmpty()) area = w->rect();
  const QRect px = QRect((area.topLeft() * scale), area.size() * scale).intersected(picture.rect());
  std::map<QRgb, int> seen;
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x) ++seen[picture.pixel(x, y) | 0xff000000u];
  Ink out;
  int most = 0;
  for (const auto& [rgb, count] : seen)
    if (count > most) most = count, out.ground = QColor(rgb);
  for (const auto& [rgb, count] : seen) {
    const double r = contrastRatio(QColor(rgb), out.ground);
    if (r > out.ratio) out.ratio = r, out.ink = QColor(rgb);
  }
  return out;
}

class AppWindowsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    frame_ = std::make_unique<ApplicationFrame>();
    wiring_ = std::make_unique<ApplicationWiring>(*frame_);
    frame_->menu().installInTopLevelWindows();
  }
  void TearDown() override {
    for (MyDocument* doc : openAppDocuments()) delete doc;
    owned_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wiring_.reset();
    frame_.reset();
    MyDocument::setWindowControllerFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    ShellTest::TearDown();
  }

  // A menu command given with `window` active, as a click in the menu bar gives it.
  void command(const char* selector, QWidget* window) { giveMenuCommand(*frame_, selector, window); }

  // The picture of the window a modal run shows; the run is then abandoned.
  void expectModalPicture(const QString& name) {
    prompts_->expectModal([this, name](WindowController& wc) {
      snap_(wc.window(), name);
      prompts_->abortModal();
    });
  }

  // Which window of the merge road to take the picture of, as the road passes it.
  enum class Stop { None, LoadPhotos, Options, Deghosting };

  // "Load Bracketed Photos..." with the three TIFF frames and the merge options window
  // (alignment off): the merged 32-bit document, shown in its document window (or, with
  // `showMerged` false, gone on to tone mapping). `running` sees the document once the merge
  // has started.
  MyDocument* mergeBracket(Stop stop = Stop::None, bool showMerged = true,
                           const std::function<void(MyDocument*)>& running = {}) {
    prompts_->expectModal([&](WindowController& wc) {
      if (stop == Stop::LoadPhotos) snap_(wc.window(), QStringLiteral("SourceImagesSelection"));
      // The merged image opens in its document window; tone mapping starts from there.
      wc.window()->findChild<QCheckBox*>(QStringLiteral("chkShowHDR"))->setChecked(showMerged);
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"});
    QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
    EXPECT_NE(load, nullptr);
    if (!load) return nullptr;
    load->trigger();
    const auto docs = openAppDocuments();
    EXPECT_EQ(docs.size(), 1u);
    if (docs.size() != 1) return nullptr;
    MyDocument* doc = docs[0];
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    EXPECT_TRUE(options && options->isWindowVisible());
    if (!options) return nullptr;
    QWidget* w = options->window();
    w->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
    w->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(stop == Stop::Deghosting);
    if (stop == Stop::Options) snap_(w, QStringLiteral("PreprocessingOptions"));
    if (stop == Stop::Deghosting) {
      prompts_->expectModal([this](WindowController& wc) {
        snap_(wc.window(), QStringLiteral("DeghostingOptions"));
        // The automatic method as well, chosen with its radio button, then the selective again.
        wc.window()->findChild<QRadioButton*>(QStringLiteral("optDeghostAutomatic"))->click();
        snap_(wc.window(), QStringLiteral("DeghostingOptions-automatic"));
        wc.window()->findChild<QRadioButton*>(QStringLiteral("optDeghostSelective"))->click();
        press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
      });
    }
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    if (running) running(doc);
    EXPECT_TRUE(serveUntilDone([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
    QCoreApplication::processEvents();
    return doc;
  }

  static QWidget* imageWindow(MyDocument* doc) {
    WindowController* image = doc ? doc->windowControllerNamed(QStringLiteral("MyDocument")) : nullptr;
    EXPECT_NE(image, nullptr) << "no document window";
    return image ? image->window() : nullptr;
  }

  // The window of the visible controller made from `nib`.
  static QWidget* visibleWindow(const QString& nib) {
    WindowController* wc = WindowController::visibleControllerNamed(nib);
    EXPECT_NE(wc, nullptr) << nib.toStdString();
    return wc ? wc->window() : nullptr;
  }

  // A controller of the program made directly (windows a prompt or a run shows), shown.
  template <class C, class... Args>
  void showDirect(const QString& name, Args&&... args) {
    auto c = std::make_unique<C>(std::forward<Args>(args)...);
    c->showWindow();
    snap_(c->window(), name);
    owned_.push_back(std::move(c));
  }

  // The merged document with the tone-mapping windows of the chosen interface open.
  tonemap::SettingsPanelController* toneMapping(MyDocument* doc) {
    command("procToneMapping", imageWindow(doc));
    for (WindowController* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p;
    ADD_FAILURE() << "no settings panel";
    return nullptr;
  }

  // The merged document tone mapped and processed: a 16-bit result without its photos.
  MyDocument* processedResult() {
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
    return processed(mergeBracket());
  }

  // `doc` tone mapped with its settings and processed: a 16-bit result without its photos.
  MyDocument* processed(MyDocument* doc) {
    tonemap::SettingsPanelController* panel = doc ? toneMapping(doc) : nullptr;
    if (!panel) return nullptr;
    process(doc, panel);
    return doc;
  }

  // The panel's Process button pressed, served until the 16-bit result has replaced the
  // document's image and the progress window and the panel are gone. `running` sees the
  // document once the run has started.
  static void process(MyDocument* doc, tonemap::SettingsPanelController* panel,
                      const std::function<void(MyDocument*)>& running = {}) {
    press(panel->outlet<QAbstractButton>("btnProcess"));
    if (running) running(doc);
    EXPECT_TRUE(serveUntilDone([&] {
      return doc->bps() == 16 && doc->hasWinCtrl(QStringLiteral("Progress")) < 0 &&
             doc->fenetreModaleEnCours() == MenuAccessState::kFree;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The preset list of the open tone mapping, its thumbnails drawn: the column of the single
  // window, or the separate presets window.
  presets::PresetPanelDriver* presetList(tonemap::SettingsPanelController* panel, bool separate) {
    presets::PresetPanelDriver* list = nullptr;
    if (!separate) {
      list = dynamic_cast<presets::PresetPanelDriver*>(panel->panel().presetsController());
    } else {
      if (!WindowController::visibleControllerNamed(QStringLiteral("PresetThumbnails")))
        command("viewPresetThumbnails", panel->window());
      list = dynamic_cast<presets::PresetThumbnails*>(
          WindowController::visibleControllerNamed(QStringLiteral("PresetThumbnails")));
    }
    EXPECT_NE(list, nullptr);
    if (!list) return nullptr;
    EXPECT_TRUE(presets::test::pumpUntil(
        [list] { return list->isThumbRefreshingInProgress() == 0 && list->shownThumbnails().size() > 2; }));
    QCoreApplication::processEvents();
    return list;
  }

  // The picture of the modal window that `selector` runs from the document's window.
  void modalOfCommand(const char* selector, const char* nib, MyDocument* doc) {
    ASSERT_NE(doc, nullptr);
    expectModalPicture(QLatin1String(nib));
    command(selector, imageWindow(doc));
  }

  // What a test does with each window the road passes (the gallery takes its picture).
  std::function<void(QWidget*, const QString&)> snap_ = [](QWidget*, const QString&) {};
  std::unique_ptr<ApplicationFrame> frame_;
  std::unique_ptr<ApplicationWiring> wiring_;
  std::vector<std::unique_ptr<WindowController>> owned_;
};

}  // namespace vt::app::test
