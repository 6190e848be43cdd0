// The settings panel's controller with a recording view: creation and the waiting client,
// the method at start, the load order, number formats and slider defaults, the close and
// the release, the batch editor's OK, and the commands of the process switch, the method
// pop-up, the preset pop-up, the typed zoom, the keys and the help.
#include "app/tonemap/SettingsPanel.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <memory>
#include <string>
#include <vector>

#include "foundation/method_settings.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "testing/capture.h"
#include "testing/qt_user_folders.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::Notification;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;

// Drives a real SettingsPanel against fakes of its view, preview, preset list and neighbours, then
// checks what reached them, the model, the preferences and the notification centre. Calls whose
// order matters go into one shared Recorder, so a single list shows the sequence across several
// interfaces, while other calls just leave their arguments in the fake's fields. The fixture owns
// the fakes, builds panels through make() and gathers posted notifications. Most cases run
// windowDidLoad before the command they check, and let the panel leave its scope where the release
// matters. Preferences carry over from one panel to the next within a case, so keys are set or
// removed before the steps that read them.
struct Recorder {
  std::vector<std::string> calls;
  const SettingsAdjustments* model = nullptr;
  // Appends "+init" to the geometry and tab calls when the model is still initialising at that
  // moment. rfind with position 0 is a prefix test, so "prepareTab1" and "prepareTab10" both
  // match. LoadOrder relies on the suffix: "prepareTab1+init" next to a bare "restoreGeometry"
  // shows that initialisation ends between the two.
  void add(const std::string& c) {
    calls.push_back(model && (c == "restoreGeometry" || c.rfind("prepareTab", 0) == 0)
                        ? c + (model->isInit() ? "+init" : "")
                        : c);
  }
  // Gives the first match only, so a repeated call goes unnoticed here; -1 means the call was
  // never recorded.
  int indexOf(const std::string& c) const {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == c) return static_cast<int>(i);
    return -1;
  }
};

// Several fields start at the opposite of what a case expects, so a call that never comes shows
// up: row1Enabled starts true and must turn false for a single exposure, and refreshInWindow
// starts true and must be false after a load.
struct FakeView : PanelView {
  Recorder* rec;
  explicit FakeView(Recorder* r) : rec(r) {}
  QString processTitle, processTip, help = QStringLiteral("unset"), zoomField, selectedPreset;
  QStringList menu, presetItems{QStringLiteral("Default"), QStringLiteral("Unlisted")};
  int menuIndex = -1, row = 0;
  bool row1Enabled = true, defaultEnabled = true, disabled360 = false, listsHidden = false, selection = false;
  bool refreshHidden = false, refreshEnabled = false, refreshInWindow = true;
  std::vector<int> shownTabs;
  void setProcessButtonForClient(const QString& t, const QString& tip) override { processTitle = t, processTip = tip; }
  void setMethodMenuItems(const QStringList& t) override { menu = t; }
  void selectMethodItem(int i) override { menuIndex = i; }
  // Looks the title up in the menu last handed over, so a case picks a method by populating the
  // menu for its row and then setting menuIndex. An index outside the menu gives an empty title.
  QString selectedMethodTitle() const override { return menuIndex >= 0 && menuIndex < menu.size() ? menu[menuIndex] : QString(); }
  void selectProcessRow(int r) override { row = r; }
  int selectedProcessRow() const override { return row; }
  // Only row 1, the fusion row, is followed; calls for row 0 are dropped.
  void setProcessRowEnabled(int r, bool on) override {
    if (r == 1) row1Enabled = on;
  }
  // Claims that a tab exists for whatever method is asked, so an empty shownTabs proves the panel
  // did not ask at all.
  bool showTabForMethod(int m) override {
    shownTabs.push_back(m);
    return true;
  }
  void setDefaultEnabled(bool on) override { defaultEnabled = on; }
  // A title that is not listed leaves selectedPreset untouched and returns false, which is what
  // makes the panel fall back to "Unlisted".
  bool selectPresetItem(const QString& t) override {
    if (!presetItems.contains(t)) return false;
    selectedPreset = t;
    return true;
  }
  void setHelpText(const QString& t) override { help = t; }
  void disable360Boxes() override { disabled360 = true; }
  void hidePhotoLists() override { listsHidden = true; }
  void setZoomFieldText(const QString& t) override { zoomField = t; }
  bool selectionModeOn() const override { return selection; }
  void setLoupeRefreshBox(bool hidden, bool enabled, bool inWindow) override {
    refreshHidden = hidden, refreshEnabled = enabled, refreshInWindow = inWindow;
  }
  void layOutBoxes() override { rec->add("layOutBoxes"); }
  void populatePresetMenuList() override { rec->add("populatePresetMenuList"); }
  void restoreGeometry(int) override { rec->add("restoreGeometry"); }
  void saveGeometry(int f) override { rec->add("saveGeometry" + std::to_string(f)); }
  void prepareTab(int m) override { rec->add("prepareTab" + std::to_string(m)); }
};

// shownPreviewZoom is not overridden, so it answers -1 and the panel meets a preview that keeps no
// zoom of its own.
struct FakePreview : EmbeddedPreview {
  Recorder* rec;
  QVariantMap props;
  std::vector<int> zooms;
  explicit FakePreview(Recorder* r) : rec(r) {}
  void setInitPreviewObjectProperties(const QVariantMap& p) override { props = p, rec->add("previewProperties"); }
  void initialiseAndSetPreviewSize() override { rec->add("initialiseAndSetPreviewSize"); }
  void changePreviewZoomTo(int z) override { zooms.push_back(z); }
};

// refreshing and needsResize are answers that a case sets for the panel to read; needToClose and
// arrows hold what the panel sent.
struct FakePresets : EmbeddedPresets {
  Recorder* rec;
  int refreshing = 0, needsResize = 0;
  bool needToClose = false;
  std::vector<int> arrows;
  explicit FakePresets(Recorder* r) : rec(r) {}
  void setPresetsControllerObjectsAndProperties(const QVariantMap&) override { rec->add("presetsProperties"); }
  void initialiseAndLoadPresetThumbnails() override { rec->add("initialiseAndLoadPresetThumbnails"); }
  void receivedArrowKeyDown(int key) override { arrows.push_back(key); }
  int isThumbRefreshingInProgress() const override { return refreshing; }
  void setNeedToClose(bool on) override { needToClose = on; }
  int needsResizeWindowForThumbnails() const override { return needsResize; }
};

struct FakeNeighbours : PanelNeighbours {
  Recorder* rec;
  explicit FakeNeighbours(Recorder* r) : rec(r) {}
  void createThumbnailsSourceImages() override { rec->add("createThumbnailsSourceImages"); }
  void gereClosePourFenetre() override { rec->add("gereClosePourFenetre"); }
};

// Only the default value is kept. It starts at -1, outside the slider's 0 to 100, so a default
// that was never set cannot pass for a real one.
struct FakeSlider : SliderControl {
  float def = -1;
  double value() const override { return 0; }
  void setValue(double) override {}
  double minimum() const override { return 0; }
  double maximum() const override { return 100; }
  float defaultValue() const override { return def; }
  void setDefaultValue(float v) override { def = v; }
};

// A landscape 32-bit image whose rows take 300 * 3 * 4 = 3600 bytes. The reduced source images and
// their path exist only from two exposures up, so hdrDocument(1) stands for a document without
// sources to fuse.
PanelDocument hdrDocument(int images = 3) {
  PanelDocument d;
  d.displayName = QStringLiteral("stilllife.hdr");
  d.fileType = QStringLiteral("Radiance RGBE");
  d.bps = 32;
  d.spp = 3;
  d.width = 300;
  d.height = 200;
  d.bpr = 300 * 3 * 4;
  d.imagesCount = images;
  d.bpsSourcePhotos = 16;
  d.hasLowResSourceImages = images >= 2;
  d.sourceImagesDumpPath = images >= 2 ? QStringLiteral("/tmp/private/sources") : QString();
  return d;
}

class SettingsPanelTest : public ::testing::Test {
 protected:
  // All observers are registered under the fixture's address, so TearDown drops them with one
  // call. That has to happen before the fixture dies, because the callbacks write into posts.
  void SetUp() override {
    for (const char* name : {"userAction", "PresetItemSelected", "RefreshStateShortcutButtons"})
      NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(name), nullptr,
                                                      [this](const Notification& n) { posts.push_back(n); });
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

  // The waiting state goes in through the constructor because that is where a panel takes the
  // request. The document is set before the return, but the load is left to the case, which may
  // first add bindings or a custom settings record. rec.model follows the newest panel, so "+init"
  // describes that one.
  std::unique_ptr<SettingsPanel> make(int flavour, std::optional<PanelDocument> doc = hdrDocument()) {
    // Both functions work on the fixture's waitState, so every panel of a case sees the same
    // request and a second one finds it already taken.
    auto p = std::make_unique<SettingsPanel>(flavour, ClientWaitState{[this] { return waitState; },
                                                                      [this](int v) { waitState = v; }});
    rec.model = &p->model();
    p->setView(&view);
    p->setNeighbours(&neighbours);
    if (flavour == 1) {
      p->setPreviewController(&preview);
      p->setPresetsController(&presets);
    }
    p->setDocument(std::move(doc));
    return p;
  }
  std::vector<Notification> postsNamed(const char* name) const {
    std::vector<Notification> out;
    for (const auto& n : posts)
      if (n.name == QLatin1String(name)) out.push_back(n);
    return out;
  }
  static Preferences& prefs() { return Preferences::standard(); }

  vt::testing::ScopedUserFolders folders;
  int waitState = 0;
  // Panels keep plain pointers to the fakes below. They are locals of the test bodies, so they are
  // gone before these members are destroyed.
  Recorder rec;
  FakeView view{&rec};
  FakePreview preview{&rec};
  FakePresets presets{&rec};
  FakeNeighbours neighbours{&rec};
  std::vector<Notification> posts;
};

TEST_F(SettingsPanelTest, CreationTitlesAndWorkers) {
  EXPECT_EQ(make(0)->windowTitleForDocumentDisplayName(QStringLiteral("a.hdr")), QStringLiteral("Adjustments - a.hdr"));
  EXPECT_EQ(make(1)->windowTitleForDocumentDisplayName(QStringLiteral("a.hdr")),
            QStringLiteral("Adjust and Preview - a.hdr"));
  EXPECT_EQ(make(0)->nbProc(), 1);
  // The stored core count is read at construction and kept within 1 to 32: 0 becomes 1, 64 becomes
  // 32 and 6 stays 6.
  for (auto [stored, expected] : {std::pair{0, 1}, {64, 32}, {6, 6}}) {
    prefs().setInt(QStringLiteral("MaxNumberOfCores"), stored);
    EXPECT_EQ(make(0)->nbProc(), expected) << stored;
  }
}

TEST_F(SettingsPanelTest, WaitingClientIsTakenByTheMainWindowsOnly) {
  waitState = 1;
  {
    // The inner scope destroys the batch editor before the checks after it, so they cover its
    // load, its OK and its release: none may answer the client or change the state from 1.
    auto batch = make(2, std::nullopt);
    EXPECT_EQ(waitState, 1);
    EXPECT_EQ(batch->clientWaitsForAction(), 0);
    batch->windowDidLoad();
    EXPECT_TRUE(view.processTitle.isEmpty());
    EXPECT_EQ(batch->okSettingsTM(), 1);
  }
  EXPECT_TRUE(postsNamed("userAction").empty());
  EXPECT_EQ(waitState, 1);

  auto panel = make(0);
  EXPECT_EQ(waitState, 2);
  EXPECT_EQ(panel->clientWaitsForAction(), 1);
  panel->windowDidLoad();
  EXPECT_EQ(view.processTitle, QStringLiteral("Save and Re-import"));
  EXPECT_EQ(view.processTip,
            QStringLiteral("Process entire image, and automatically save and re-import it into Lightroom library"));
  auto second = make(1);  // state 2: not taken again
  EXPECT_EQ(second->clientWaitsForAction(), 0);
  // Closing without a run answers the client once with "Cancel". The second panel found state 2
  // and took no request, so its own close must not add another answer.
  EXPECT_TRUE(panel->windowShouldClose());
  const auto actions = postsNamed("userAction");
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].userInfo.value(QStringLiteral("actionTaken")).toString(), QStringLiteral("Cancel"));
  EXPECT_TRUE(second->windowShouldClose());
  EXPECT_EQ(postsNamed("userAction").size(), 1u);
}

TEST_F(SettingsPanelTest, MethodAtStart) {
  // With this key at 0 the last used method, 3, is ignored and the panel starts from method 1 with
  // the "Default" preset.
  prefs().setInt(QStringLiteral("ToneMappingInitSettings"), 0);
  prefs().setInt(QStringLiteral("LastUsedMethod"), 3);
  {
    auto p = make(0);
    p->windowDidLoad();
    EXPECT_EQ(p->model().tmMethod(), 1);
    EXPECT_EQ(p->model().currentPresetName(), QStringLiteral("Default"));
  }
  prefs().remove(QStringLiteral("ToneMappingInitSettings"));
  // Method 10 is a fusion method, which a single exposure cannot offer, so the start falls back to
  // method 1 and the fusion row is disabled.
  prefs().setInt(QStringLiteral("LastUsedMethod"), 10);
  {
    auto p = make(0, hdrDocument(1));
    p->windowDidLoad();
    EXPECT_EQ(p->model().tmMethod(), 1);
    EXPECT_EQ(p->model().currentPresetName(), QStringLiteral("Default"));
    EXPECT_FALSE(view.row1Enabled);
    EXPECT_TRUE(p->isToneMappingOnly());
  }
  // Set again because the previous panel's release has written its own method, 1, over this key.
  prefs().setInt(QStringLiteral("LastUsedMethod"), 10);
  {
    auto p = make(0, hdrDocument(3));
    p->windowDidLoad();
    EXPECT_EQ(p->model().tmMethod(), 10);
    EXPECT_TRUE(view.row1Enabled);
    EXPECT_EQ(view.row, 1);
  }
  // The batch editor starts from the method in its record, not from the preferences. 15 is kept
  // and leaves fusion available; 25 and -2 are no known methods, so both end at 1 with tone
  // mapping only.
  for (auto [method, expected, toneMappingOnly] : {std::tuple{15, 15, false}, {25, 1, true}, {-2, 1, true}}) {
    auto p = make(2, std::nullopt);
    p->model().setCurrentCustomSettingsDico(CustomSettings{method, std::nullopt});
    p->windowDidLoad();
    EXPECT_EQ(p->model().tmMethod(), expected) << method;
    EXPECT_EQ(p->isToneMappingOnly(), toneMappingOnly) << method;
  }
}

TEST_F(SettingsPanelTest, SourcesFromOneRawAndTwoExposures) {
  PanelDocument d = hdrDocument(3);
  // Three exposures in a 16-bit TIFF with 8-bit source photos are taken as derived from one raw
  // file.
  d.fileType = QStringLiteral("TIFF");
  d.bps = 16;
  d.bpsSourcePhotos = 8;
  auto p = make(0, d);
  p->windowDidLoad();
  EXPECT_TRUE(p->hasExposuresDerivedFromSingleRaw());
  EXPECT_EQ(rec.indexOf("createThumbnailsSourceImages"), -1);
  EXPECT_FALSE(view.listsHidden);
  // Setting the row by hand and repopulating rebuilds the titles without changing the method. Five
  // titles come out instead of the usual six, because "Fusion/2 images" is left out.
  view.row = 1;
  p->populateMethodMenuList();
  EXPECT_EQ(view.menu, (QStringList{"Fusion/Natural", "Fusion/Real-Estate", "Fusion/Intensive", "Average", "Fusion/Auto"}));

  rec.calls.clear();
  // With exactly two exposures the photo lists are hidden and no source thumbnails are requested.
  auto two = make(0, hdrDocument(2));
  two->windowDidLoad();
  EXPECT_TRUE(view.listsHidden);
  EXPECT_EQ(rec.indexOf("createThumbnailsSourceImages"), -1);
}

TEST_F(SettingsPanelTest, NumberFormats) {
  // Fixes the decimal point and the grouping comma, so the expected strings do not depend on the
  // machine's locale.
  QLocale::setDefault(QLocale::c());
  struct Case {
    const char* field;
    double v;
    const char* shown;
  };
  // Zero is the case to watch: txtWP keeps its decimals and shows "0.000", while txtGamma and
  // txtSaturation show a plain "0". Other values are rounded to the field's decimals, so 2.26
  // gives "2.3" and 12.4 gives "12".
  const Case cases[] = {{"txtStrength", 70, "70"},     {"txtTM3Param2", 0, "0"},     {"txtWP", 0, "0.000"},
                        {"txtBP", 0.25, "0.250"},      {"txtGamma", 1234.5, "1,234.50"}, {"txtGamma", 0, "0"},
                        {"txtSaturation", 0, "0"},     {"txtSaturation", 2.26, "2.3"},   {"txtLuminosity", -3.5, "-3.5"},
                        {"txtShC", 12.4, "12"}};
  for (const Case& c : cases)
    EXPECT_EQ(formatNumber(numberFormatForField(QString::fromLatin1(c.field)), c.v), QString::fromLatin1(c.shown))
        << c.field << " " << c.v;
}

TEST_F(SettingsPanelTest, SliderDefaultsFollowTheDocumentKind) {
  struct Case {
    int flavour;
    const char* fileType;
    int bps;
    float expected;
  };
  // The Strength default is 70 for a 32-bit document and 40 for 16 or 8 bits. The batch editor has
  // no document, so the type and depth in its row go unused and it gets 70.
  for (const Case& c : {Case{0, "Radiance RGBE", 32, 70}, Case{0, "TIFF", 16, 40}, Case{0, "TIFF", 8, 40},
                        Case{2, "TIFF", 16, 70}}) {
    // Declared before the panel so that it outlives the binding that points to it.
    FakeSlider strength;
    PanelDocument d = hdrDocument();
    d.fileType = QString::fromLatin1(c.fileType);
    d.bps = c.bps;
    auto p = make(c.flavour, c.flavour == 2 ? std::nullopt : std::optional<PanelDocument>(d));
    // Bound before the load, since it is windowDidLoad that hands the slider its default.
    p->model().setBinding(1, 1, SettingControlBinding{&strength, nullptr, nullptr, nullptr, QStringLiteral("Strength")});
    p->windowDidLoad();
    EXPECT_FLOAT_EQ(strength.def, c.expected) << c.fileType << c.bps << " flavour " << c.flavour;
  }
  PanelDocument portrait = hdrDocument();
  portrait.width = 200;
  portrait.height = 300;
  make(0, portrait)->windowDidLoad();
  EXPECT_TRUE(view.disabled360);
}

TEST_F(SettingsPanelTest, LoadOrder) {
  // Flavour 1 is used because make() gives only that one the embedded preview and preset list.
  auto p = make(1);
  p->windowDidLoad();
  const std::vector<std::string> expected = {
      "previewProperties", "initialiseAndSetPreviewSize", "presetsProperties", "initialiseAndLoadPresetThumbnails",
      "layOutBoxes",       "populatePresetMenuList",      "prepareTab1+init",  "createThumbnailsSourceImages",
      "restoreGeometry"};
  // Compares the whole list, so an extra, missing or moved call fails. Both embedded controllers
  // receive their properties before they are initialised.
  EXPECT_EQ(rec.calls, expected);
  EXPECT_FALSE(p->model().isInit());
  EXPECT_EQ(p->model().doneHistory().size(), 1u);
  EXPECT_FALSE(view.refreshInWindow);  // loupeClosed YES at load
  ASSERT_EQ(postsNamed("RefreshStateShortcutButtons").size(), 1u);
  EXPECT_EQ(postsNamed("RefreshStateShortcutButtons")[0].userInfo.value("ActiveDocumentState").toString(),
            QStringLiteral("IsBeingAdjusted"));
  EXPECT_EQ(preview.props.value("CurrentMethod").toInt(), 1);
  // The stride counts samples, not bytes: 3600 bytes a row over 4 bytes a sample gives 900.
  EXPECT_EQ(preview.props.value("rowStrideOrig").toInt(), 900);

  auto batch = make(2, std::nullopt);
  // Unlike flavour 1, whose load leaves one history entry, the batch editor's load leaves none.
  batch->windowDidLoad();
  EXPECT_TRUE(batch->model().doneHistory().empty());
}

TEST_F(SettingsPanelTest, CloseRefusedWhileThumbnailsAreComputed) {
  auto p = make(1);
  p->windowDidLoad();
  // Drops the load's calls so that the exact comparisons below see only those of the close.
  rec.calls.clear();
  presets.refreshing = 1;
  // A refused close must have no side effect beyond telling the preset list that a close is
  // wanted: no geometry is saved and no other window is closed.
  EXPECT_FALSE(p->windowShouldClose());
  EXPECT_TRUE(presets.needToClose);
  EXPECT_TRUE(rec.calls.empty());
  presets.refreshing = 0;
  EXPECT_TRUE(p->windowShouldClose());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"saveGeometry1", "gereClosePourFenetre"}));
}

TEST_F(SettingsPanelTest, ReleaseWritesTheLastUsedSettingsInEveryFlavour) {
  for (int flavour : {0, 1, 2}) {
    // Resets what the previous flavour's release wrote, so each pass proves its own write. "old"
    // must likewise give way to the empty name.
    prefs().remove(QStringLiteral("LastUsedMethod"));
    prefs().setString(QStringLiteral("LastUsedPreset"), QStringLiteral("old"));
    QByteArray block;
    {
      auto p = make(flavour, flavour == 2 ? std::nullopt : std::optional<PanelDocument>(hdrDocument()));
      if (flavour == 2) p->model().setCurrentCustomSettingsDico(CustomSettings{3, std::nullopt});
      p->windowDidLoad();
      p->model().setCurrentPresetName(QString());
      // Taken while the panel is alive; the release at the end of this scope must then write the
      // same bytes to the preferences.
      block = p->model().storedBlock(p->model().tmMethod());
    }
    const int m = flavour == 2 ? 3 : 1;
    EXPECT_EQ(prefs().intForKey(QStringLiteral("LastUsedMethod"), -1), m) << flavour;
    EXPECT_EQ(prefs().dataForKey(QStringLiteral("LastSettingsMethod%1").arg(m)), block) << flavour;
    EXPECT_EQ(block.size(), 80);
    // The fallback "absent" tells an empty name that was stored from a key that was removed: the
    // release must store it.
    EXPECT_EQ(prefs().stringForKey(QStringLiteral("LastUsedPreset"), QStringLiteral("absent")), QString()) << flavour;
  }
}

TEST_F(SettingsPanelTest, BatchEditorOkAndCancel) {
  auto p = make(2, std::nullopt);
  p->model().setCurrentCustomSettingsDico(CustomSettings{2, std::nullopt});
  p->windowDidLoad();
  // Cancel: the record stays as the batch gave it.
  EXPECT_EQ(p->model().currentCustomSettingsDico()->presetMethod, 2);
  // The load does not write back into the record, so leaving the editor without OK keeps the
  // batch's settings; only okSettingsTM fills in the block.
  EXPECT_FALSE(p->model().currentCustomSettingsDico()->presetParam);
  EXPECT_EQ(p->okSettingsTM(), 1);
  ASSERT_TRUE(p->model().currentCustomSettingsDico()->presetParam);
  EXPECT_EQ(*p->model().currentCustomSettingsDico()->presetParam, p->model().storedBlock(2));
}

TEST_F(SettingsPanelTest, MethodAndProcessCommands) {
  auto p = make(0);
  p->windowDidLoad();
  EXPECT_EQ(view.menu, (QStringList{"Ruridez Uvozozor", "Zevadizu Zuruvavuz", "Vada Vororizara"}));
  view.row = 1;
  p->populateMethodMenuList();
  EXPECT_EQ(view.menu.size(), 6);
  view.menuIndex = 2;  // Fusion/Intensive, nothing stored
  // A name unrelated to the method shows what setMethod does with it. With no stored settings for
  // method 11 it gives way to that method's default preset name; further down, with a stored
  // block, "Mine" stays.
  p->model().setCurrentPresetName(QStringLiteral("Mine"));
  p->setMethod();
  EXPECT_EQ(p->model().tmMethod(), 11);
  EXPECT_EQ(p->model().currentPresetName(), presetNameForDefaultMethod(11));
  EXPECT_EQ(p->model().storedBlock(11), p->model().getDefaultParam(11));

  vt::MethodSettings stored{};
  vt::tmparam_default(11, 0, &stored);
  // One parameter is moved off its default, so settings loaded from the preferences can be told
  // from the defaults.
  stored[1] = stored[1] + 1;
  prefs().setData(QStringLiteral("LastSettingsMethod11"), blockFromSettings(stored));
  p->model().setCurrentPresetName(QStringLiteral("Mine"));
  view.row = 1;
  p->populateMethodMenuList();
  view.menuIndex = 2;
  // The method is already 11 here, yet the stored block must still be loaded.
  p->setMethod();
  EXPECT_EQ(p->model().currentPresetName(), QStringLiteral("Mine"));
  EXPECT_FLOAT_EQ(p->model().settingsForMethod(11)->v[1], stored[1]);

  // The refresh request remembered Fusion/Intensive as the last fusion method.
  view.row = 0;
  p->setProcess();
  view.row = 1;
  p->setProcess();
  EXPECT_EQ(p->model().tmMethod(), 11);
  // With neither remembered method, the process switch falls back to a fixed one for each row: 10
  // for fusion and 1 for tone mapping.
  prefs().remove(QStringLiteral("LastFusionMethod"));
  prefs().remove(QStringLiteral("LastTonemappingMethod"));
  view.row = 1;
  p->setProcess();
  EXPECT_EQ(p->model().tmMethod(), 10);
  prefs().remove(QStringLiteral("LastTonemappingMethod"));
  view.row = 0;
  p->setProcess();
  EXPECT_EQ(p->model().tmMethod(), 1);
  EXPECT_EQ(methodForMenuTitle(QStringLiteral("Average")), 14);
  EXPECT_EQ(methodForMenuTitle(QStringLiteral("anything")), 1);
}

TEST_F(SettingsPanelTest, TabsDefaultButtonAndUnknownMethods) {
  auto p = make(0);
  for (int m : {12, 13, 14}) {
    // Switched back on before each method, since the fake keeps the last value and an earlier
    // false would hide a missing call.
    view.defaultEnabled = true;
    p->prepareInterfaceForMethod(m);
    EXPECT_FALSE(view.defaultEnabled) << m;
  }
  p->prepareInterfaceForMethod(2);
  EXPECT_TRUE(view.defaultEnabled);
  // Captures standard error, descriptor 2, where the panel reports a method that has no tab.
  vt::testing::CaptureFd err(2);
  view.shownTabs.clear();
  p->prepareInterfaceForMethod(7);
  EXPECT_NE(err.finish().find("Could not select tab view item with method: 7"), std::string::npos);
  // The view would have accepted 7, so the empty list shows that the panel turned the method down
  // before asking.
  EXPECT_TRUE(view.shownTabs.empty());
}

TEST_F(SettingsPanelTest, TypedZoomPresetSelectionKeysHelpAndLoupe) {
  auto p = make(1);
  p->windowDidLoad();
  // Typed zooms are held within 100 to 199. When the value is changed, as 250 to 199 or 50 to 100,
  // the field is rewritten to match; 150 passes as it is and the field is left alone.
  p->typePreviewZoom(250);
  EXPECT_EQ(preview.zooms.back(), 199);
  EXPECT_EQ(view.zoomField, QStringLiteral("199%"));
  p->typePreviewZoom(50);
  EXPECT_EQ(preview.zooms.back(), 100);
  EXPECT_EQ(view.zoomField, QStringLiteral("100%"));
  view.zoomField.clear();
  p->typePreviewZoom(150);
  EXPECT_EQ(preview.zooms.back(), 150);
  EXPECT_TRUE(view.zoomField.isEmpty());
  const size_t before = preview.zooms.size();
  // Typing the zoom already in use sends nothing to the preview.
  p->typePreviewZoom(150);
  EXPECT_EQ(preview.zooms.size(), before);

  posts.clear();
  p->model().setCurrentPresetName(QStringLiteral("Not in the menu"));
  p->refreshPresetSelections();
  EXPECT_EQ(view.selectedPreset, QStringLiteral("Unlisted"));
  // The pop-up falls back to "Unlisted", but the notification still carries the preset's real
  // name.
  ASSERT_EQ(postsNamed("PresetItemSelected").size(), 1u);
  EXPECT_EQ(postsNamed("PresetItemSelected")[0].userInfo.value("presetLabel").toString(),
            QStringLiteral("Not in the menu"));

  EXPECT_TRUE(p->keyDown(Qt::Key_Left, true));
  EXPECT_EQ(presets.arrows, std::vector<int>{Qt::Key_Left});
  EXPECT_FALSE(p->keyDown(Qt::Key_A, false));
  auto classic = make(0);
  // The classic window is given a preset list on purpose: its arrow key counts as taken, yet
  // nothing reaches the list, so arrows keeps its single entry.
  classic->setPresetsController(&presets);
  EXPECT_TRUE(classic->keyDown(Qt::Key_Up, true));
  EXPECT_EQ(presets.arrows.size(), 1u);

  p->mouseEntered(QStringLiteral("Strength"), QStringLiteral("help of strength"));
  EXPECT_EQ(view.help, QStringLiteral("help of strength"));
  p->mouseExited();
  EXPECT_EQ(view.help, QString());

  view.selection = true;
  p->loupeClosed(false);
  EXPECT_TRUE(view.refreshHidden);
  EXPECT_TRUE(view.refreshEnabled);
  EXPECT_TRUE(view.refreshInWindow);

  EXPECT_TRUE(p->shouldAdjustScrollerOnResize());
  presets.needsResize = 1;
  EXPECT_FALSE(p->shouldAdjustScrollerOnResize());
}

}  // namespace
}  // namespace vt::app::tonemap
