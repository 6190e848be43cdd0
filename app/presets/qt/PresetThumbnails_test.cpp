// The preset thumbnails panel through its widgets (offscreen): the built-in list filling when
// its run ends, a click and the arrow keys choosing a preset that the document's settings
// model applies, the user list, the saved options, the category menu and import, the close
// that waits for a run (held at a latch), orientation and zoom, and two documents.
#include "app/presets/qt/PresetThumbnails.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <cstring>
#include <sys/stat.h>
#include <mutex>

#include "app/presets/presets_test_fixture.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/presets/qt/VTPresetsController.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/shell/MyDocument.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "platform/preferences.h"
#include "testing/scripted_prompts.h"

namespace vt::app::presets {
namespace {

using vt::platform::Preferences;

std::shared_ptr<DataBlock> block(const std::vector<std::uint8_t>& bytes) {
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
}

// A document merged from a three-photo bracket: a 64 × 48 RgbeImage and its reduced photos.
MyDocument* mergedDocument(const std::string& dumpPath, int w = 64, int h = 48) {
  auto* doc = new MyDocument;
  doc->setW(w);
  doc->setH(h);
  doc->setSpp(3);
  doc->setBps(32);
  std::vector<std::uint8_t> hdr(4ull * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        hdr[4ull * w * y + std::size_t(c) * w + x] = static_cast<std::uint8_t>(c == 3 ? 126 + (x + y) % 6 : 100 + (x * 3 + y * (c + 1)) % 150);
  doc->setImageDataHDR(block(hdr));
  std::vector<std::uint8_t> photos(3ull * w * h * 3);
  for (std::size_t i = 0; i < photos.size(); ++i) photos[i] = static_cast<std::uint8_t>((i * 7 + i / 500) % 251);
  doc->setLowResSourceImages(block(photos));
  doc->setImagesCount(3);
  test::writeText(dumpPath, "stack");  // the document removes it with its contents
  doc->setSourceImagesDumpPath(QString::fromStdString(dumpPath));
  doc->setEstimatedDynamicRange(5.0f);
  return doc;
}

// The settings model of a document's settings panel: it applies a chosen preset when the
// sender belongs to that document.
struct DocumentModel : tonemap::SettingsPanelHooks {
  const MyDocument* doc;
  tonemap::SettingsAdjustments model;
  explicit DocumentModel(const MyDocument* d) : doc(d) {
    model.setNibType(0);
    model.setHooks(this);
  }
  ~DocumentModel() override { model.setHooks(nullptr); }
  VTPresetsController* extra = nullptr;  // the single window's list, when there is one
  bool isPresetSenderOfThisDocument(const void* sender) const override {
    return PresetThumbnails::senderBelongsTo(sender, *doc) || (extra && extra->isOwnSender(sender));
  }
};

using test::pumpUntil;

class PresetThumbnailsTest : public test::PresetFolderTest {
 protected:
  void SetUp() override {
    test::PresetFolderTest::SetUp();
    Preferences::standard().setString("ShowPresetThumbnails", "YES");
  }
  void TearDown() override {
    PresetThumbnails::setBeforeThumbnailHook(nullptr);
    ::testing::Test::TearDown();
  }
  MyDocument* mergedDocument(int w = 64, int h = 48) {
    return presets::mergedDocument(elsewhere("dump" + std::to_string(++dumps)), w, h);
  }
  int dumps = 0;
  PresetThumbnails* open(MyDocument* doc) {
    auto* p = new PresetThumbnails(*doc);
    doc->addWindowController(p);
    p->showWindow();
    return p;
  }
  static bool runsEnded(PresetThumbnails* p, std::size_t shown) {
    return p->isThumbRefreshingInProgress() == 0 && p->shownThumbnails().size() == shown;
  }
  vt::testing::ScriptedPrompts prompts;
};

TEST_F(PresetThumbnailsTest, BuiltInListFillsAndAClickOrArrowAppliesThePreset) {
  MyDocument* doc = mergedDocument();
  DocumentModel settings(doc);
  PresetThumbnails* p = open(doc);
  ASSERT_TRUE(pumpUntil([&] { return runsEnded(p, 34); }));
  const auto shown = p->shownThumbnails();
  for (VTPresetThumbView* t : shown) {
    EXPECT_FALSE(t->image().isNull()) << t->presetLabel().toStdString();
    EXPECT_TRUE(t->isVisible());
  }
  // Every thumbnail keeps its preset's own settings (the run renders from private copies).
  const PresetList records = builtInThumbnailPresets(false);
  for (const PresetRecord& r : records) {
    VTPresetThumbView* t = p->thumbnailNamed(r.value("PresetName").toString());
    ASSERT_NE(t, nullptr);
    const auto file = presetSettings(r, true);
    ASSERT_TRUE(file);
    EXPECT_EQ(t->presetParam(), QByteArray(reinterpret_cast<const char*>(file->v), 80)) << t->presetLabel().toStdString();
  }

  VTPresetThumbView* deep = p->thumbnailNamed("Deep");
  ASSERT_NE(deep, nullptr);
  QTest::mouseClick(deep, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(settings.model.tmMethod(), 2);
  EXPECT_EQ(settings.model.currentPresetName(), "Deep");
  int deepIndex = 0;
  while (records[deepIndex].value("PresetName") != "Deep") ++deepIndex;
  const auto deepFile = presetSettings(records[deepIndex], true);
  ASSERT_TRUE(deepFile);
  const auto applied = settings.model.settingsForMethod(2);
  ASSERT_TRUE(applied);
  EXPECT_EQ(0, std::memcmp(applied->v, deepFile->v, sizeof applied->v));
  EXPECT_TRUE(deep->isHighlighted());
  int framed = 0;
  for (VTPresetThumbView* t : shown) framed += t->isHighlighted();
  EXPECT_EQ(framed, 1);

  // Down moves the frame to the next one (vertical panel by default) and applies it.
  ASSERT_EQ(p->isVerticalMode(), 1);
  std::size_t at = 0;
  while (shown[at] != deep) ++at;
  QTest::keyClick(p->window(), Qt::Key_Down);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown[at + 1]->isHighlighted());
  EXPECT_FALSE(deep->isHighlighted());
  EXPECT_EQ(settings.model.currentPresetName(), shown[at + 1]->presetLabel());
  // Left and Right pass on in a vertical panel.
  EXPECT_FALSE(p->keyDown(Qt::Key_Left));
  EXPECT_FALSE(p->keyDown(Qt::Key_Right));
  // A "PresetItemSelected" with an empty label removes every frame.
  vt::platform::NotificationCenter::defaultCenter().post("PresetItemSelected", nullptr, {{"presetLabel", QString()}});
  for (VTPresetThumbView* t : shown) EXPECT_FALSE(t->isHighlighted());
  delete doc;
}

TEST_F(PresetThumbnailsTest, ToneMappingOnlyCategoriesAndTheUserList) {
  MyDocument* doc = mergedDocument();
  doc->setImagesCount(1);  // a single image: tone mapping only
  test::writePreset(presets() + "/Mine.xmp", 1, 0, 0.7f);
  ASSERT_EQ(::mkdir((presets() + "/Travel").c_str(), 0700), 0);
  test::writePreset(presets() + "/Travel/Trip.xmp", 3);
  PresetThumbnails* p = open(doc);
  ASSERT_TRUE(pumpUntil([&] { return runsEnded(p, 27); }));
  auto* combo = p->window()->findChild<QComboBox*>("cmbPresetCategory");
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_FALSE(items.contains("Fusion"));
  EXPECT_EQ(items.first(), "All");

  // Artistic filters the list.
  combo->setCurrentIndex(combo->findText("Artistic"));
  emit combo->activated(combo->currentIndex());
  for (VTPresetThumbView* t : p->shownThumbnails()) {
    const auto* e = p->model().filteredEntry(0);
    ASSERT_NE(e, nullptr);
    (void)t;
  }
  EXPECT_LT(p->shownThumbnails().size(), 27u);
  EXPECT_EQ(Preferences::standard().stringForKey("ThumbListCategory", ""), "Artistic");

  auto* tabs = p->window()->findChild<QTabWidget*>("tabPresetType");
  tabs->setCurrentIndex(1);
  ASSERT_TRUE(pumpUntil([&] { return runsEnded(p, 2); }));
  QStringList labels;
  for (VTPresetThumbView* t : p->shownThumbnails()) labels << t->presetLabel();
  EXPECT_EQ(labels, (QStringList{"Mine", "Trip"}));
  items.clear();
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  EXPECT_EQ(items, (QStringList{"All", "", "Travel", "Import Presets..."}));
  EXPECT_EQ(Preferences::standard().stringForKey("ThumbListType", ""), "My Presets");

  // Import Presets... cancelled: the first category again, nothing saved.
  Preferences::standard().remove("ThumbListCategory");
  prompts.expectOpenPanel(std::nullopt);
  combo->setCurrentIndex(combo->findText("Import Presets..."));
  emit combo->activated(combo->currentIndex());
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_FALSE(Preferences::standard().exists("ThumbListCategory"));

  // F10: an empty list on show takes no arrow key.
  ASSERT_EQ(::unlink((presets() + "/Mine.xmp").c_str()), 0);
  ASSERT_EQ(::unlink((presets() + "/Travel/Trip.xmp").c_str()), 0);
  tabs->setCurrentIndex(0);
  tabs->setCurrentIndex(1);
  EXPECT_TRUE(p->window()->findChild<QLabel*>("txtNoPreset")->isVisible());
  EXPECT_TRUE(p->shownThumbnails().empty());
  for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right}) EXPECT_FALSE(p->keyDown(key)) << key;
  delete doc;
}

TEST_F(PresetThumbnailsTest, StartUpOptionsAndClosing) {
  struct Case {
    int options;
    bool zoom, two;
  } cases[] = {{1, false, false}, {2, false, true}, {101, true, false}, {102, true, true}, {-7, false, false}};
  for (const Case& c : cases) {
    Preferences::standard().setInt("ThumbListViewOptions", c.options);
    MyDocument* doc = mergedDocument();
    PresetThumbnails* p = open(doc);
    EXPECT_EQ(p->window()->findChild<QPushButton*>("btnZoomThumbs")->isChecked(), c.zoom) << c.options;
    EXPECT_EQ(p->window()->findChild<QPushButton*>("btnTwoColumns")->isChecked(), c.two) << c.options;
    EXPECT_EQ(p->measures().dimThumb, c.zoom ? 192 : 120);
    ASSERT_TRUE(pumpUntil([&] { return p->isThumbRefreshingInProgress() == 0; }));
    delete doc;
  }
  Preferences::standard().setInt("ThumbListViewOptions", 1);

  // Horizontal: a close writes neither size nor position. Vertical: both.
  Preferences::standard().setInt("PresetsPanelOrientation", 2);
  Preferences::standard().setArray("SizePresetThumbnailsWindow", {300, 900});  // higher than wide: not applied
  MyDocument* doc = mergedDocument();
  PresetThumbnails* p = open(doc);
  EXPECT_EQ(p->isVerticalMode(), 0);
  EXPECT_NE(p->window()->width(), 300);
  ASSERT_TRUE(pumpUntil([&] { return runsEnded(p, 34); }));
  Preferences::standard().remove("SizePresetThumbnailsWindow");
  p->performClose();
  EXPECT_FALSE(p->window()->isVisible());
  EXPECT_FALSE(Preferences::standard().exists("SizePresetThumbnailsWindow"));
  EXPECT_FALSE(Preferences::standard().exists("TopLeftPresetThumbnailsWindow"));
  p->showWindow();
  p->setIsVerticalMode(1);
  p->performClose();
  EXPECT_EQ(Preferences::standard().arrayForKey("SizePresetThumbnailsWindow").size(), 2);
  EXPECT_EQ(Preferences::standard().arrayForKey("TopLeftPresetThumbnailsWindow").size(), 2);
  delete doc;
}

// Holds the run at its third thumbnail until released.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
};

TEST_F(PresetThumbnailsTest, CloseDuringARunWaitsForItsEnd) {
  auto latch = std::make_shared<Latch>();
  PresetThumbnails::setBeforeThumbnailHook([latch](int, std::size_t i) {
    if (i != 2) return;
    std::unique_lock l(latch->m);
    latch->reached = true;
    latch->cv.notify_all();
    latch->cv.wait(l, [&] { return latch->open; });
  });
  MyDocument* doc = mergedDocument();
  PresetThumbnails* p = open(doc);
  {
    std::unique_lock l(latch->m);
    latch->cv.wait(l, [&] { return latch->reached; });
  }
  EXPECT_EQ(p->isThumbRefreshingInProgress(), 10);
  p->performClose();
  EXPECT_TRUE(p->window()->isVisible());  // kept open while the run works
  {
    std::lock_guard l(latch->m);
    latch->open = true;
    latch->cv.notify_all();
  }
  ASSERT_TRUE(pumpUntil([&] { return !p->window()->isVisible(); }));
  EXPECT_EQ(p->isThumbRefreshingInProgress(), 0);
  // The remaining thumbnails were skipped.
  int withImage = 0;
  for (const PresetEntry& e : *p->model().factoryViewArr) withImage += !p->thumbnailNamed(e.label)->image().isNull();
  EXPECT_EQ(withImage, 3);  // the held one was finished
  delete doc;  // joins the finished thread
}

TEST_F(PresetThumbnailsTest, ZoomOrientationAndTwoDocuments) {
  MyDocument* a = mergedDocument(300, 200);
  MyDocument* b = mergedDocument();
  DocumentModel settingsA(a), settingsB(b);
  PresetThumbnails* pa = open(a);
  PresetThumbnails* pb = open(b);
  ASSERT_TRUE(pumpUntil([&] { return runsEnded(pa, 34) && runsEnded(pb, 34); }));
  const PanelMeasures before = pa->measures();
  auto* zoom = pa->window()->findChild<QPushButton*>("btnZoomThumbs");
  QTest::mouseClick(zoom, Qt::LeftButton);
  EXPECT_EQ(pa->measures().dimThumb, 192);
  EXPECT_EQ(pa->shownThumbnails().front()->width(), 192);
  EXPECT_EQ(pa->shownThumbnails().front()->height(), 128);
  EXPECT_EQ(Preferences::standard().intForKey("ThumbListViewOptions", 0), 101);
  QTest::mouseClick(zoom, Qt::LeftButton);
  EXPECT_EQ(pa->measures(), before);
  // An orientation change starts from the loaded layout, zoom and columns off.
  QTest::mouseClick(zoom, Qt::LeftButton);
  pa->setIsVerticalMode(0);
  EXPECT_FALSE(zoom->isChecked());
  EXPECT_EQ(pa->isVerticalMode(), 0);
  EXPECT_EQ(pa->measures().dimThumb, 120);
  EXPECT_FALSE(pa->window()->findChild<QPushButton*>("btnTwoColumns")->isVisible());
  EXPECT_EQ(pa->window()->findChild<QTabWidget*>("tabPresetType")->tabPosition(), QTabWidget::East);
  EXPECT_TRUE(pa->keyDown(Qt::Key_Right));
  EXPECT_FALSE(pa->keyDown(Qt::Key_Up));  // Up and Down pass on in a horizontal panel
  pa->setIsVerticalMode(1);
  EXPECT_EQ(pa->window()->findChild<QTabWidget*>("tabPresetType")->tabPosition(), QTabWidget::South);

  // A click in one document's panel changes only that document's settings.
  const int methodB = settingsB.model.tmMethod();
  QTest::mouseClick(pa->thumbnailNamed("Deep"), Qt::LeftButton);
  EXPECT_EQ(settingsA.model.currentPresetName(), "Deep");
  EXPECT_NE(settingsB.model.currentPresetName(), "Deep");
  EXPECT_EQ(settingsB.model.tmMethod(), methodB);
  EXPECT_FALSE(pb->thumbnailNamed("Deep")->isHighlighted());
  delete a;
  delete b;
}

}  // namespace
}  // namespace vt::app::presets

namespace vt::app::presets {
namespace {

// A stand-in for the single tone-mapping window: the controls the settings panel hands the
// preset list, named as in that window, and a close that asks the list first (as the
// settings panel does).
class SingleWindow : public QWidget {
 public:
  explicit SingleWindow(VTPresetsController* c) : controller(c) {
    resize(1200, 800);
    auto make = [](QWidget* w, const char* name, QRect g) {
      w->setObjectName(name);
      w->setGeometry(g);
      return w;
    };
    make(new QComboBox(this), "cmbPresetCategory", {1050, 10, 100, 22});
    make(new QPushButton("Zoom", this), "btnZoomThumbs", {1050, 36, 48, 22});
    make(new QPushButton("2 col", this), "btnTwoColumns", {1102, 36, 48, 22});
    auto* tabs = new QTabWidget(this);
    tabs->addTab(new QWidget, "Built-in");
    tabs->addTab(new QWidget, "Mine");
    make(tabs, "tabPresetType", {1050, 760, 140, 36});
    auto* scroll = new QScrollArea(this);
    make(scroll, "scrollThumbnails", {1050, 62, 140, 680});
    auto* box = new QWidget;
    box->setObjectName("boxThumbnails");
    box->resize(136, 600);
    scroll->setWidget(box);
    make(new QLabel(this), "lblTmDef", {1050, 700, 120, 14});
    make(new QLabel("No preset", this), "txtNoPreset", {1050, 720, 100, 20});
  }
  QVariantMap properties() {
    QVariantMap p;
    auto put = [&](const char* key, const char* name) {
      p.insert(key, QVariant::fromValue<QObject*>(findChild<QWidget*>(name)));
    };
    for (const char* n : {"cmbPresetCategory", "btnZoomThumbs", "btnTwoColumns", "tabPresetType", "lblTmDef",
                          "txtNoPreset"})
      put(n, n);
    put("scrollPreset", "scrollThumbnails");
    put("boxPresetMain", "boxThumbnails");
    p.insert("adjustAndPreviewWindow", QVariant::fromValue<QObject*>(this));
    p.insert("nbProc", 2);
    return p;
  }
  VTPresetsController* controller;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (controller->isThumbRefreshingInProgress() > 0) {
      controller->setNeedToClose(true);
      e->ignore();
      return;
    }
    e->accept();
  }
};

TEST_F(PresetThumbnailsTest, SingleWindowListChoosesAndWaitsToClose) {
  auto latch = std::make_shared<Latch>();
  PresetThumbnails::setBeforeThumbnailHook([latch](int, std::size_t i) {
    if (i != 5) return;
    std::unique_lock l(latch->m);
    latch->reached = true;
    latch->cv.notify_all();
    latch->cv.wait(l, [&] { return latch->open; });
  });
  MyDocument* doc = mergedDocument();
  DocumentModel settings(doc);
  auto* c = new VTPresetsController(*doc);
  settings.extra = c;
  SingleWindow win(c);
  win.show();
  c->setPresetsControllerObjectsAndProperties(win.properties());
  c->setBpr(0);
  c->setColorSyncProfileData({});
  c->initialiseAndLoadPresetThumbnails();
  auto* tabs = win.findChild<QTabWidget*>("tabPresetType");
  EXPECT_EQ(tabs->tabText(0), "Built-In");
  EXPECT_EQ(tabs->tabText(1), "My Presets");
  {
    std::unique_lock l(latch->m);
    latch->cv.wait(l, [&] { return latch->reached; });
  }
  // A close during the run is refused and carried out when the run ends.
  win.close();
  EXPECT_TRUE(win.isVisible());
  {
    std::lock_guard l(latch->m);
    latch->open = true;
    latch->cv.notify_all();
  }
  ASSERT_TRUE(pumpUntil([&] { return !win.isVisible(); }));
  EXPECT_EQ(c->isThumbRefreshingInProgress(), 0);

  // Shown again: the list was made once; a click and the arrows choose.
  PresetThumbnails::setBeforeThumbnailHook(nullptr);
  c->setNeedToClose(false);
  c->imageChanged();
  win.show();
  ASSERT_TRUE(pumpUntil([&] { return c->isThumbRefreshingInProgress() == 0 && c->shownThumbnails().size() == 34; }));
  QTest::mouseClick(c->thumbnailNamed("Deep"), Qt::LeftButton);
  EXPECT_EQ(settings.model.tmMethod(), 2);
  EXPECT_TRUE(c->thumbnailNamed("Deep")->isHighlighted());
  const auto shown = c->shownThumbnails();
  c->receivedArrowKeyDown(Qt::Key_Up);
  std::size_t at = 0;
  while (shown[at]->presetLabel() != settings.model.currentPresetName()) ++at;
  EXPECT_TRUE(shown[at]->isHighlighted());
  EXPECT_EQ(shown[at + 1]->presetLabel(), "Deep");
  c->receivedArrowKeyDown(Qt::Key_Left);  // ignored
  EXPECT_TRUE(shown[at]->isHighlighted());

  // Zoom widens the window by its amount and back.
  const int width = win.width();
  QTest::mouseClick(win.findChild<QPushButton*>("btnZoomThumbs"), Qt::LeftButton);
  EXPECT_EQ(c->measures().dimThumb, 192);
  EXPECT_EQ(win.width(), width + 72);
  QTest::mouseClick(win.findChild<QPushButton*>("btnZoomThumbs"), Qt::LeftButton);
  EXPECT_EQ(win.width(), width);

  // F10: My Presets without presets takes no arrow.
  tabs->setCurrentIndex(1);
  EXPECT_TRUE(c->shownThumbnails().empty());
  c->receivedArrowKeyDown(Qt::Key_Up);
  c->receivedArrowKeyDown(Qt::Key_Down);
  for (VTPresetThumbView* t : shown) EXPECT_FALSE(t->isHighlighted() && t != shown[at]);
  delete c;
  delete doc;
}

}  // namespace
}  // namespace vt::app::presets

namespace vt::app::presets {
namespace {

// "Import Presets..." shows the panel's accessory in the open panel: the person ticks "import
// into a group" and types its name there, and the chosen files land in that group's folder.
TEST_F(PresetThumbnailsTest, ImportIntoAGroupThroughTheOpenPanelsAccessory) {
  MyDocument* doc = mergedDocument();
  PresetThumbnails* p = open(doc);
  ASSERT_TRUE(pumpUntil([&] { return p->isThumbRefreshingInProgress() == 0; }));
  test::writePreset(elsewhere("Dusk.xmp"), 1, 1, 80);
  test::writePreset(elsewhere("Dawn.xmp"), 3);
  QWidget* accessory = p->window()->findChild<QWidget*>("accessoryImportView");
  ASSERT_NE(accessory, nullptr);
  QWidget* home = accessory->parentWidget();
  prompts.expectOpenPanel(QStringList{QString::fromStdString(elsewhere("Dusk.xmp")),
                                      QString::fromStdString(elsewhere("Dawn.xmp"))},
                          [](QWidget* view) {
                            auto* box = view->findChild<QAbstractButton*>("chkImportGroup");
                            auto* field = view->findChild<QLineEdit*>("txtImportGroup");
                            ASSERT_TRUE(box && field);
                            EXPECT_TRUE(box->isVisible());
                            QTest::mouseClick(box, Qt::LeftButton);
                            ASSERT_TRUE(box->isChecked());
                            EXPECT_TRUE(field->isEnabled());
                            QTest::keyClicks(field, "  Evening ");
                          });
  prompts.expectAlert(0);  // the import report
  p->window()->findChild<QTabWidget*>("tabPresetType")->setCurrentIndex(1);  // My Presets
  ASSERT_TRUE(pumpUntil([&] { return p->isThumbRefreshingInProgress() == 0; }));
  auto* combo = p->window()->findChild<QComboBox*>("cmbPresetCategory");
  ASSERT_GE(combo->findText("Import Presets..."), 0);
  combo->setCurrentIndex(combo->findText("Import Presets..."));
  emit combo->activated(combo->currentIndex());
  const vt::testing::PromptRecord* panel = nullptr;
  for (const auto& r : prompts.records())
    if (r.kind == vt::testing::PromptRecord::Kind::OpenPanel) panel = &r;
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->accessoryShown);
  EXPECT_EQ(panel->openPanel.accessory, accessory);
  struct stat st {};
  EXPECT_EQ(::stat((presets() + "/Evening/Dusk.xmp").c_str(), &st), 0);
  EXPECT_EQ(::stat((presets() + "/Evening/Dawn.xmp").c_str(), &st), 0);
  EXPECT_NE(::stat((presets() + "/Dusk.xmp").c_str(), &st), 0);
  // The accessory is back in its window, hidden, after the panel.
  EXPECT_EQ(accessory->parentWidget(), home);
  EXPECT_TRUE(accessory->isHidden());
  delete doc;
}

}  // namespace
}  // namespace vt::app::presets
