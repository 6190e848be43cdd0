// Radio pairs are one choice wherever the program offers them: the two alignment methods ("By
// correcting horizontal and vertical shifts", "By matching features") in the batch window's
// Preprocessing Options (Batch Processing... of the main menu, then More Preprocessing
// Options...) and in the merge options of Load Bracketed Photos, and the batch window's source
// kind. Clicked with the pointer through the window, one of a pair always shows, a click on the
// one shown keeps it, and the batch run, the merge or the job uses the one shown.
#include "app/shell/app_windows_fixture.h"

#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "app/batch/BatchController.h"
#include "app/batch/qt/batch_run_host.h"
#include "platform/window_controller.h"
#include "testing/pointer_clicks.h"
#include "testing/support.h"

namespace vt::app {
namespace {

using batch::BatchController;
using vt::platform::WindowController;
using vt::testing::clickIndicator;
using vt::testing::clickThroughWindow;

// A run that ends at once and writes nothing.
class EmptyRun : public batch::HostedRun {
 public:
  int run() override { return 0; }
  void requestStop() override {}
  QString report() const override { return {}; }
  QString resPath() const override { return {}; }
};

// Which of the pair `first`, `second` of `window` shows: its name, "both" or "none".
std::string shownOf(QWidget* window, const char* first = "btnAlign1", const char* second = "btnAlign2") {
  const bool a = window->findChild<QRadioButton*>(QLatin1String(first))->isChecked();
  const bool b = window->findChild<QRadioButton*>(QLatin1String(second))->isChecked();
  if (a && b) return "both";
  if (!a && !b) return "none";
  return a ? first : second;
}

class RadioPairTest : public test::AppWindowsTest {
 protected:
  static void clickOn(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(clickThroughWindow(w, w->rect().center()));
  }

  // A batch window of the application's command, its source the folder `photos` (the open
  // panel answered); the runs it starts record the job they are given and end at once.
  QWidget* openBatch(const vt::testing::TempDir& photos) {
    QWidget anchor;
    command("processBatch", &anchor);
    QWidget* w = visibleWindow(QStringLiteral("Batch"));
    if (!w) return nullptr;
    batch_ = qobject_cast<BatchController*>(WindowController::visibleControllerNamed(QStringLiteral("Batch")));
    EXPECT_NE(batch_, nullptr);
    if (!batch_) return nullptr;
    batch_->setRunFactory([this](const batch::BatchJob& job, batch::BatchStepsHost) {
      runType_ = job.align ? job.alignmentType : -1;
      return std::make_unique<EmptyRun>();
    });
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(photos.path())});
    clickOn(w->findChild<QPushButton*>(QStringLiteral("btnChooseSource")));
    return w;
  }

  // More Preprocessing Options... clicked: the sheet it shows.
  QWidget* openSheet(QWidget* batch) {
    clickOn(batch->findChild<QPushButton*>(QStringLiteral("btnMorePreprocessingOptions")));
    QWidget* sheet = batch_->hdrPanel();
    EXPECT_TRUE(sheet && sheet->isVisible()) << "no Preprocessing Options sheet";
    return sheet && sheet->isVisible() ? sheet : nullptr;
  }

  // The sheet's OK, then the window's OK: the alignment type the run was given.
  std::optional<int> run(QWidget* batch, QWidget* sheet) {
    clickOn(sheet->findChild<QPushButton*>(QStringLiteral("btnOKSettingsHDR")));
    EXPECT_FALSE(sheet->isVisible());
    runType_.reset();
    clickOn(batch->findChild<QPushButton*>(QStringLiteral("btnOK")));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !batch_->runHost()->isRunning(); }, 60000));
    return runType_;
  }

  BatchController* batch_ = nullptr;
  std::optional<int> runType_;
};

// In the batch's sheet each click leaves one method shown (a click on the shown one keeps it),
// and OK runs the batch with the one shown; a new batch window shows the method the last run
// used, alone.
TEST_F(RadioPairTest, BatchSheetShowsOneMethodAndTheRunUsesIt) {
  vt::testing::TempDir photos;
  ASSERT_TRUE(vt::testing::write_file(photos.file("a.jpg"), "x"));
  QWidget* w = openBatch(photos);
  ASSERT_NE(w, nullptr);
  QWidget* sheet = openSheet(w);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(shownOf(sheet), "btnAlign1");
  struct Step {
    const char* click;
    const char* shown;
    int runType;  // 0 shifts, 1 features
  };
  const Step steps[] = {
      {"btnAlign2", "btnAlign2", 1},  // features chosen: shifts no longer shows
      {"btnAlign2", "btnAlign2", 1},  // the shown one clicked again: it stays
      {"btnAlign1", "btnAlign1", 0},
      {"btnAlign1", "btnAlign1", 0},
      {"btnAlign2", "btnAlign2", 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("click on ") + s.click);
    if (!sheet->isVisible()) sheet = openSheet(w);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(clickIndicator(sheet->findChild<QRadioButton*>(QLatin1String(s.click))));
    EXPECT_EQ(shownOf(sheet), s.shown);
    EXPECT_EQ(run(w, sheet), s.runType);
  }
  // The last run stored features: the next window shows them alone.
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* again = openBatch(photos);
  ASSERT_NE(again, nullptr);
  QWidget* sheetAgain = openSheet(again);
  ASSERT_NE(sheetAgain, nullptr);
  EXPECT_EQ(shownOf(sheetAgain), "btnAlign2");
  EXPECT_EQ(run(again, sheetAgain), 1);
  again->close();
}

// The batch window's source kind is one choice as well (its pair sits beside the destination's
// own pair): a click on either shows it alone, a click on the one shown keeps it, and the job
// and the source button follow the one shown.
TEST_F(RadioPairTest, BatchSourceKindShowsOneChoice) {
  vt::testing::TempDir photos;
  QWidget* w = openBatch(photos);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(shownOf(w, "optSelectFolder", "optSelectFiles"), "optSelectFolder");
  const struct {
    const char* click;
    const char* shown;
    int selectionType;  // 0 folder, 1 files
    const char* button;
  } steps[] = {
      {"optSelectFolder", "optSelectFolder", 0, "Select Source Folder..."},
      {"optSelectFiles", "optSelectFiles", 1, "Select Files..."},
      {"optSelectFiles", "optSelectFiles", 1, "Select Files..."},
      {"optSelectFolder", "optSelectFolder", 0, "Select Source Folder..."},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string("click on ") + s.click);
    ASSERT_TRUE(clickIndicator(w->findChild<QRadioButton*>(QLatin1String(s.click))));
    EXPECT_EQ(shownOf(w, "optSelectFolder", "optSelectFiles"), s.shown);
    EXPECT_EQ(batch_->currentJob().selectionType, s.selectionType);
    EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("btnChooseSource"))->text().remove(QLatin1Char('&')).toStdString(),
              s.button);
  }
  w->close();
}

// The merge options of Load Bracketed Photos: the same pair, the same rule, and the merge's
// choices are the method shown.
TEST_F(RadioPairTest, MergeOptionsShowOneMethodAndTheMergeUsesIt) {
  prompts_->expectModal([](WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  prompts_->expectOpenPanel(QStringList{test::kBracket + "ev+0.tif", test::kBracket + "ev-3.tif",
                                        test::kBracket + "ev-6.tif"});
  QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
  ASSERT_NE(load, nullptr);
  load->trigger();
  const auto docs = test::openAppDocuments();
  ASSERT_EQ(docs.size(), 1u);
  auto* options =
      dynamic_cast<PreprocessingController*>(docs[0]->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  ASSERT_TRUE(options && options->isWindowVisible());
  QWidget* w = options->window();
  ASSERT_EQ(shownOf(w), "btnAlign1");
  const struct {
    const char* click;
    const char* shown;
    int type;
  } steps[] = {{"btnAlign2", "btnAlign2", 1}, {"btnAlign2", "btnAlign2", 1}, {"btnAlign1", "btnAlign1", 0},
               {"btnAlign1", "btnAlign1", 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string("click on ") + s.click);
    ASSERT_TRUE(clickIndicator(w->findChild<QRadioButton*>(QLatin1String(s.click))));
    EXPECT_EQ(shownOf(w), s.shown);
    EXPECT_EQ(options->choices().alignmentType, s.type);
  }
  options->performClose();
}

}  // namespace
}  // namespace vt::app
