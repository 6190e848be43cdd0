// The single window's preset list and source vignettes through the real "PreviewAndAdjust"
// window that the workspace factory makes for a document (offscreen): the built-in list fills
// with its 34 thumbnails when the run ends, a click on "Deep" applies its method and frames it,
// the Down key moves to the next preset, and the vignettes of the first two photos show in
// imageView1 and imageView2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/presets/preset_catalogue.h"
#include "app/presets/preset_thumbnail_vignettes.h"
#include "app/presets/presets_test_fixture.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/presets/qt/VTPresetsController.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/workspace_windows.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "platform/prompts.h"
#include "platform/screen.h"

namespace vt::app::presets {
namespace {

constexpr int kW = 96, kH = 64;

using test::pumpUntil;

class PresetListWorkspaceTest : public vt::app::test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    store("ShowHistogram", QStringLiteral("NO"));
    store("ShowPresetThumbnails", QStringLiteral("YES"));
    store("InterfaceMode", 0);
    MyDocument::setWorkspaceWindowFactory(workspaceWindowFactory({}));
  }
  void TearDown() override {
    doc_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWorkspaceWindowFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }
  // A document merged from three flat photos (photo k has the grey 40 + 80k).
  MyDocument* mergedDocument() {
    doc_ = std::make_unique<MyDocument>();
    doc_->setFileName("/nowhere/merged.hdr");
    doc_->setDocType(DocumentTypeName::kRadianceRGBE);
    doc_->setIsHdrType(1);
    doc_->setBps(32);
    doc_->setSpp(3);
    doc_->setW(kW);
    doc_->setH(kH);
    std::vector<std::uint8_t> hdr(4ull * kW * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 4; ++c)
          hdr[4ull * kW * y + std::size_t(c) * kW + x] =
              static_cast<std::uint8_t>(c == 3 ? 126 + (x + y) % 6 : 100 + (x * 3 + y * (c + 1)) % 150);
    doc_->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(hdr.data(), hdr.size())));
    std::vector<std::uint8_t> photos(3ull * kW * kH * 3);
    for (std::size_t i = 0; i < photos.size(); ++i) photos[i] = static_cast<std::uint8_t>(40 + 80 * (i / (3ull * kW * kH)));
    doc_->setLowResSourceImages(std::make_shared<DataBlock>(DataBlock::copy_of(photos.data(), photos.size())));
    doc_->setImagesCount(3);
    doc_->setBpsSourcePhotos(8);
    const std::string stack = dir_.file("merged.source.temp");
    std::ofstream(stack, std::ios::binary).write(reinterpret_cast<const char*>(photos.data()),
                                                 static_cast<std::streamsize>(photos.size()));
    doc_->setSourceImagesDumpPath(QString::fromStdString(stack));
    doc_->setEstimatedDynamicRange(5.0f);
    doc_->makeWindowControllers();
    doc_->showWindows();
    return doc_.get();
  }

  std::unique_ptr<MyDocument> doc_;
};

TEST_F(PresetListWorkspaceTest, TheSingleWindowsListChoosesPresetsAndShowsTheVignettes) {
  MyDocument* doc = mergedDocument();
  doc->procToneMapping();
  ASSERT_EQ(doc->windowControllers().size(), 1u);
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->windowNibName(), "PreviewAndAdjust");
  auto* list = dynamic_cast<VTPresetsController*>(panel->panel().presetsController());
  ASSERT_NE(list, nullptr);
  auto* tabs = panel->outlet<QTabWidget>("tabPresetType");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->tabText(0), "Built-In");

  ASSERT_TRUE(pumpUntil([&] { return list->isThumbRefreshingInProgress() == 0 && list->shownThumbnails().size() == 34; }));
  for (VTPresetThumbView* t : list->shownThumbnails()) EXPECT_TRUE(t->isVisibleTo(panel->window()));
  // The column is filled as the window opens, each thumbnail whole within the list's width;
  // with two columns both are whole and side by side.
  auto* scroll = panel->outlet<QScrollArea>("scrollThumbnails");
  ASSERT_NE(scroll, nullptr);
  auto expectWhole = [&] {
    for (VTPresetThumbView* t : list->shownThumbnails()) {
      EXPECT_GE(t->x(), 0) << t->presetLabel().toStdString();
      EXPECT_LE(t->x() + t->width(), scroll->viewport()->width()) << t->presetLabel().toStdString();
      EXPECT_LE(t->x() + t->width(), t->parentWidget()->width()) << t->presetLabel().toStdString();
    }
  };
  expectWhole();
  panel->outlet<QPushButton>("btnTwoColumns")->click();
  ASSERT_TRUE(pumpUntil([&] { return list->isThumbRefreshingInProgress() == 0; }));
  expectWhole();
  const auto pair = list->shownThumbnails();
  ASSERT_GE(pair.size(), 2u);
  EXPECT_EQ(pair[0]->y(), pair[1]->y());
  EXPECT_FALSE(pair[0]->geometry().intersects(pair[1]->geometry()));
  panel->outlet<QPushButton>("btnTwoColumns")->click();
  ASSERT_TRUE(pumpUntil([&] { return list->isThumbRefreshingInProgress() == 0; }));

  // A click on "Deep": the window's settings switch to its method and the thumbnail is framed.
  VTPresetThumbView* deep = list->thumbnailNamed("Deep");
  ASSERT_NE(deep, nullptr);
  QTest::mouseClick(deep, Qt::LeftButton);
  EXPECT_EQ(panel->panel().model().tmMethod(), 2);
  EXPECT_EQ(panel->panel().model().currentPresetName(), "Deep");
  EXPECT_TRUE(deep->isHighlighted());
  // The Down key in the window moves to the next preset.
  const auto shown = list->shownThumbnails();
  std::size_t at = 0;
  while (shown[at] != deep) ++at;
  ASSERT_LT(at + 1, shown.size());
  QTest::keyClick(panel->window(), Qt::Key_Down);
  EXPECT_TRUE(shown[at + 1]->isHighlighted());
  EXPECT_FALSE(deep->isHighlighted());
  EXPECT_EQ(panel->panel().model().currentPresetName(), shown[at + 1]->presetLabel());

  // The vignettes of photos 0 and 1, sized for imageView1's width.
  auto* view1 = panel->outlet<QLabel>("imageView1");
  auto* view2 = panel->outlet<QLabel>("imageView2");
  ASSERT_NE(view1, nullptr);
  ASSERT_NE(view2, nullptr);
  const tonemap::IntSize size = vignetteSize(view1->width(), kW, kH);
  const QImage first = view1->pixmap().toImage(), second = view2->pixmap().toImage();
  ASSERT_EQ(first.size(), QSize(size.w, size.h));
  ASSERT_EQ(second.size(), QSize(size.w, size.h));
  EXPECT_EQ(first.pixelColor(size.w / 2, size.h / 2), QColor(40, 40, 40));
  EXPECT_EQ(second.pixelColor(size.w / 2, size.h / 2), QColor(120, 120, 120));

  // Closing waits for nothing now: the window goes.
  panel->window()->close();
  EXPECT_TRUE(pumpUntil([doc] { return doc->hasWinCtrl("PreviewAndAdjust") < 0; }));
}

// Answers the real dialogs of one command from the main loop: each handler takes the next
// visible dialog of its kind, in order.
class DialogAnswers : public QObject {
 public:
  void then(std::function<bool(QWidget*)> handler) { handlers_.push_back(std::move(handler)); }
  void start() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (handlers_.empty()) return timer_.stop();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QDialog*>(w) && handlers_.front()(w)) {
          handlers_.pop_front();
          return;
        }
    });
    timer_.start();
  }
  bool done() const { return handlers_.empty(); }

 private:
  QTimer timer_;
  std::deque<std::function<bool(QWidget*)>> handlers_;
};

// My Presets › "Import Presets..." in the single window, answered in Qt's own file dialog:
// the window's accessory shows its group box and name field, whole and inside the dialog; the
// box enables the field; the file lands in the group's folder.
TEST_F(PresetListWorkspaceTest, ImportIntoAGroupThroughTheRealFileDialog) {
  MyDocument* doc = mergedDocument();
  doc->procToneMapping();
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  auto* list = dynamic_cast<VTPresetsController*>(panel->panel().presetsController());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return list->isThumbRefreshingInProgress() == 0; }));
  std::filesystem::create_directories(dir_.file("data"));  // the user's data folder exists
  const std::string source = dir_.file("Dusk.xmp");
  test::writePreset(source, 1, 1, 80);
  panel->outlet<QTabWidget>("tabPresetType")->setCurrentIndex(1);  // My Presets
  ASSERT_TRUE(pumpUntil([&] { return list->isThumbRefreshingInProgress() == 0; }));
  auto* combo = panel->outlet<QComboBox>("cmbPresetCategory");
  ASSERT_GE(combo->findText("Import Presets..."), 0);

  vt::platform::QtPrompts real;
  vt::platform::Prompts::setCurrent(&real);
  DialogAnswers answers;
  bool fileDialogSeen = false, reportSeen = false;
  QString report;
  answers.then([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return false;
    fileDialogSeen = true;
    auto* box = d->findChild<QCheckBox*>("chkImportGroup");
    auto* field = d->findChild<QLineEdit*>("txtImportGroup");
    EXPECT_TRUE(box && field);
    if (box && field) {
      for (QWidget* c : {static_cast<QWidget*>(box), static_cast<QWidget*>(field)}) {
        const QRect r(c->mapTo(d, QPoint(0, 0)), c->size());
        EXPECT_TRUE(c->isVisible()) << c->objectName().toStdString();
        EXPECT_GE(r.height(), c->fontMetrics().height()) << c->objectName().toStdString();
        EXPECT_TRUE(d->rect().contains(r)) << c->objectName().toStdString();
      }
      EXPECT_FALSE(field->isEnabled());  // until the box is ticked
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      EXPECT_TRUE(box->isChecked());
      EXPECT_TRUE(field->isEnabled());
      QTest::keyClicks(field, " Evening ");
    }
    d->selectFile(QString::fromStdString(source));
    static_cast<QDialog*>(d)->accept();
    return true;
  });
  answers.then([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return false;
    report = box->text();
    reportSeen = report.startsWith("Successfully imported the following preset files:");
    box->buttons().first()->click();
    return true;
  });
  answers.start();
  combo->setCurrentIndex(combo->findText("Import Presets..."));
  emit combo->activated(combo->currentIndex());
  vt::platform::Prompts::setCurrent(prompts_.get());
  EXPECT_TRUE(answers.done());
  EXPECT_TRUE(fileDialogSeen);
  EXPECT_TRUE(reportSeen) << report.toStdString();
  EXPECT_TRUE(std::filesystem::exists(presetFolder().toStdString() + "/Evening/Dusk.xmp"));
  EXPECT_FALSE(std::filesystem::exists(presetFolder().toStdString() + "/Dusk.xmp"));
  // The accessory went back to the window, hidden.
  auto* accessory = panel->outlet<QWidget>("accessoryImportView");
  ASSERT_NE(accessory, nullptr);
  EXPECT_EQ(accessory->window(), panel->window());
  EXPECT_TRUE(accessory->isHidden());
}

}  // namespace
}  // namespace vt::app::presets
