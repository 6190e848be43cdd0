// The settings model with fake controls: conversions, the funnel's timing, the refresh
// request and the preferences it writes, the controls of each method, the initial settings
// and their validation, bulk updates, the history, and hostile input.
#include "app/tonemap/SettingsAdjustments.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLocale>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/hdr_process.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "testing/capture.h"
#include "testing/qt_user_folders.h"

namespace vt::app::tonemap {
namespace {

using vt::MethodSettings;
using vt::platform::Notification;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;

// NaN compares unequal to every number, so a FakeText whose `shown` still holds it fails any
// equality check. That separates "the model has not written here" from "the model wrote 0".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Neither setter clamps or calls back into the panel. An out-of-range position written by the
// model therefore stays visible to the test, and nothing is stored until the test itself reports a
// change. The 0..100 limits are the range that typed and resumed values snap to in the
// expectations below.
struct FakeSlider : SliderControl {
  double v = 0, lo = 0, hi = 100;
  float def = 0;
  bool down = false, enabled = true, visible = true;
  double value() const override { return v; }
  void setValue(double x) override { v = x; }
  double minimum() const override { return lo; }
  double maximum() const override { return hi; }
  float defaultValue() const override { return def; }
  void setDefaultValue(float x) override { def = x; }
  bool isDown() const override { return down; }
  void setEnabled(bool on) override { enabled = on; }
  void setVisible(bool on) override { visible = on; }
};

// `txt` is what a user would have typed and `shown` is the last number the model wrote back.
// typeInto changes `txt` alone, so a check on `shown` proves that the model refreshed the field
// and cannot pass on the typed text.
struct FakeText : TextFieldControl {
  QString txt;
  double shown = kNaN;
  int shows = 0;
  bool visible = true;
  double floatValue() const override {
    bool ok = false;
    const double d = QLocale::c().toDouble(txt.trimmed(), &ok);
    // Text that does not parse, such as "abc" or an empty field, reaches the model as NaN. "inf"
    // and "1e300" do parse and arrive as numbers, which is why the model refuses the first kind
    // and snaps the second.
    return ok ? d : kNaN;
  }
  QString text() const override { return txt; }
  void setValue(double x) override {
    shown = x;
    txt = QString::number(x);
    ++shows;
  }
  void setVisible(bool on) override { visible = on; }
};

struct FakeCheck : CheckBoxControl {
  bool on = false, styled = false;
  QString title;
  bool state() const override { return on; }
  void setState(bool s) override { on = s; }
  void setTitle(const QString& t, bool s) override { title = t, styled = s; }
};

struct FakeButton : LightingEffectButton {
  bool on = false, enabled = true, visible = true;
  QString picture;
  bool state() const override { return on; }
  void setState(bool s) override { on = s; }
  void setPictureName(const QString& n) override { picture = n; }
  void setEnabled(bool e) override { enabled = e; }
  void setVisible(bool v) override { visible = v; }
};

// `selected` is -1 while no row is chosen. selectRow stores the row without notifying the panel,
// so a test sets `selected` and then calls tableViewSelectionDidChange itself, and a selection
// made by the model cannot start a second round.
struct FakeList : PhotoListControl {
  int selected = -1, reloads = 0;
  void reloadData() override { ++reloads; }
  int selectedRow() const override { return selected; }
  void selectRow(int row) override { selected = row; }
};

struct FakeImageView : ImageViewControl {
  QImage image;
  void setImage(const QImage& i) override { image = i; }
};

// Appends to its lists instead of overwriting, so tests can check counts as well as the latest
// call. refreshContinuously and keepsLastSettings keep their base versions: the panel then follows
// the "RefreshContinuously" preference, and sent settings are written as the last ones. The
// fixture owns one recorder for all the panels of a test, so entries from an earlier makePanel
// remain.
struct RecordingHooks : SettingsPanelHooks {
  std::vector<int> popUpIndices, processRows, prepared;
  std::vector<PreviewRefreshRequest> previews;
  QString popUpTitle;
  const void* ownPresetSender = nullptr;
  bool loupeOnly = false;
  std::optional<bool> undoOn, redoOn;
  int presetRefreshes = 0;
  void selectMethodPopUpItem(int i) override { popUpIndices.push_back(i); }
  QString methodPopUpTitle() const override { return popUpTitle; }
  void selectProcessRow(int r) override { processRows.push_back(r); }
  void prepareInterfaceForMethod(int m) override { prepared.push_back(m); }
  void refreshPresetSelections() override { ++presetRefreshes; }
  void updateTMPreview(const PreviewRefreshRequest& r) override { previews.push_back(r); }
  bool refreshLoupeOnly() const override { return loupeOnly; }
  void setUndoEnabled(bool on) override { undoOn = on; }
  void setRedoEnabled(bool on) override { redoOn = on; }
  // The null test comes first because ownPresetSender starts as null; a plain comparison would
  // accept a notification without a sender as this document's own.
  bool isPresetSenderOfThisDocument(const void* s) const override { return s && s == ownPresetSender; }
};

// Takes the factory values straight from tmparam_default, not from the panel, so comparisons with
// a stored block check the panel against an independent source. Kind 0 matches the fixture's
// docType of 0; a test with another docType would have to pass the same kind here.
MethodSettings defaults(int method, int kind = 0) {
  MethodSettings s;
  vt::tmparam_default(method, kind, &s);
  return s;
}

QByteArray block(const MethodSettings& s) { return blockFromSettings(s); }

bool allFinite(const MethodSettings& s) {
  for (float v : s.v)
    if (!std::isfinite(v)) return false;
  return true;
}

class SettingsModelTest : public ::testing::Test {
 protected:
  void SetUp() override { makePanel(0); }
  // The observer's lambda captures the fixture, so it must be unregistered before the fixture is
  // destroyed; otherwise a later post could run it on a dead object.
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

  // A panel as its window would make it: bindings, initial settings, the first bulk update
  // (an opening history entry in flavours 0 and 1), then isInit cleared.
  void makePanel(int flavour, std::optional<CustomSettings> custom = std::nullopt, int method = 1) {
    // Order matters here: the observer filters on the old panel's raw address, so it goes before
    // that panel is destroyed, and a new panel allocated at the same address cannot meet a stale
    // registration.
    NotificationCenter::defaultCenter().removeObserver(this);
    panel.reset();
    posts.clear();
    panel = std::make_unique<SettingsAdjustments>();
    // Flavour, image kind, dimensions, current method and custom record are all set before
    // buildInitialSettingValuesDico, because they decide which methods get a block and what goes
    // into it. With flavour 2 and method 15, for example, the dictionary ends up with the single
    // key 15.
    panel->setNibType(flavour);
    panel->setHooks(&hooks);
    panel->setDocType(docType);
    panel->setImageDimensions(iMax, jMax);
    panel->setCurMethod(method);
    panel->setCurrentCustomSettingsDico(custom);
    panel->setSettingControlsDico(buildSettingControlsDico([this](const QString& n) { return control(n); }));
    std::vector<LightingEffectButton*> arr;
    for (auto& b : buttons) arr.push_back(&b);
    panel->setObjSmoothingArr(arr);
    panel->buildInitialSettingValuesDico();
    // The second argument is true for flavours 0 and 1, giving them one opening history entry, and
    // false for the batch editor, whose history stays empty. isInit is still set at this point, so
    // a classic panel neither posts nor writes preferences during its opening update.
    panel->handleBulkSettingsUpdateForMethod(panel->tmMethod(), panel->isMainAdjustmentWindow());
    panel->setIsInit(false);
    // Registered last and restricted to this panel as sender, so `posts` counts just the refreshes
    // that a test causes after the panel is set up.
    NotificationCenter::defaultCenter().addObserver(this, "tmSettingsUpdated", panel.get(),
                                                     [this](const Notification& n) { posts.push_back(n); });
  }

  // Hands out the same object for the same name, creating it on first use by its prefix. The panel
  // keeps raw pointers, and the map's unique_ptrs hold those addresses steady while further
  // controls are added. Controls also survive a new makePanel, so their positions and visibility
  // carry over. A name with no known prefix yields null.
  SettingControl* control(const QString& name) {
    for (int k = 0; k < 5; ++k)
      if (name == QLatin1String(kLightingEffectButtonNames[k])) return &buttons[static_cast<size_t>(k)];
    auto& slot = controls[name];
    if (!slot) {
      if (name.startsWith("sld")) slot = std::make_unique<FakeSlider>();
      else if (name.startsWith("txt")) slot = std::make_unique<FakeText>();
      else if (name.startsWith("chk")) slot = std::make_unique<FakeCheck>();
      else return nullptr;
    }
    return slot.get();
  }
  FakeSlider& slider(const char* n) { return *dynamic_cast<FakeSlider*>(control(n)); }
  FakeText& text(const char* n) { return *dynamic_cast<FakeText*>(control(n)); }
  FakeCheck& check(const char* n) { return *dynamic_cast<FakeCheck*>(control(n)); }

  // Returns a copy, so a block read before an action stays unchanged for later comparison. value()
  // throws if the method has no block, as happens in the batch editor for methods other than its
  // own.
  MethodSettings stored(int m) const { return panel->settingsForMethod(m).value(); }
  static Preferences& prefs() { return Preferences::standard(); }

  // Reproduces the end of text editing: the field's text is set first, because the funnel reads
  // the number from the control, not from an argument. The matching slider is left alone, so any
  // movement of it comes from the model.
  void typeInto(int m, int i, const char* field, const QString& t) {
    text(field).txt = t;
    panel->controlAction(m, i, ControlType::DisplayedText, &text(field));
  }
  // Sends SliderMoving, not SliderStopped. Without continuous refresh the value is therefore
  // deferred, and the caller has to release the knob or run the queue before looking at the stored
  // block.
  void moveTo(int m, int i, const char* s, double v) {
    slider(s).v = v;
    panel->controlAction(m, i, ControlType::SliderMoving, &slider(s));
  }
  // Several passes, so that a queued call which posts another one still gets its follow-up
  // delivered before the test checks the result.
  static void runQueue() {
    for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
  }

  // Declared first, so it is in place before SetUp builds a panel that reads preferences and is
  // destroyed after everything that might still use them.
  vt::testing::ScopedUserFolders folders;
  int docType = 0;
  int iMax = 300, jMax = 200;
  std::map<QString, std::unique_ptr<SettingControl>> controls;
  std::array<FakeButton, 5> buttons;
  RecordingHooks hooks;
  std::vector<Notification> posts;
  // Declared last and so destroyed first: the panel holds raw pointers to the controls, the
  // buttons and the hooks above, which must outlive it.
  std::unique_ptr<SettingsAdjustments> panel;
};

// ---------------------------------------------------------------------------------------
// Conversions

TEST_F(SettingsModelTest, ControlValueToInternalValue) {
  // The curve for slots 3 and 4 of methods 1 and 3 fits internal = 10 * (slider / 100) ^ valPower.
  // The exponent is ln(0.025) / ln(0.3) = 3.063923, which puts slider 30 at 0.25 and slider 100 at
  // 10. invPower is its reciprocal and serves the way back.
  EXPECT_NEAR(panel->valPower(), 3.063923, 1e-6);
  EXPECT_NEAR(panel->invPower(), 0.326379, 1e-6);
  struct Case {
    int m, i;
    ControlType type;
    double v, internal;
  };
  // A text value has its own scale. For method 3, slot 3 the field shows a tenth of the slider, so
  // 3.0 means slider 30 and gives 0.25; for method 1 the field already shows the internal 0.25.
  // The gamma rows fit slider = 50 - 50 * log2(text): 1 gives 50, 2 gives 0 and 0.5 gives 100.
  // Slot 16 is stored inverted, so a ticked box becomes 0. A double-click on slot 3 carries an
  // internal value and passes unchanged.
  const Case cases[] = {
      {1, 3, ControlType::SliderMoving, 30, 0.25},   {1, 4, ControlType::SliderStopped, 30, 0.25},
      {3, 3, ControlType::SliderMoving, 30, 0.25},   {3, 4, ControlType::SliderStopped, 30, 0.25},
      {1, 3, ControlType::SliderMoving, 100, 10},    {3, 4, ControlType::SliderStopped, 100, 10},
      {2, 3, ControlType::SliderMoving, 25, 2.5},    {2, 4, ControlType::SliderStopped, 25, 2.5},
      {3, 3, ControlType::DisplayedText, 3.0, 0.25}, {1, 3, ControlType::DisplayedText, 0.25, 0.25},
      {2, 3, ControlType::DisplayedText, 2.5, 2.5},  {1, 8, ControlType::DisplayedText, 1, 50},
      {1, 8, ControlType::DisplayedText, 2, 0},      {1, 8, ControlType::DisplayedText, 0.5, 100},
      {1, 8, ControlType::SliderMoving, 37, 37},     {1, 16, ControlType::CheckBox, 1, 0},
      {1, 16, ControlType::CheckBox, 0, 1},          {1, 16, ControlType::SliderDoubleClicked, 1, 0},
      {10, 3, ControlType::SliderMoving, 30, 30},    {1, 3, ControlType::SliderDoubleClicked, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    const auto v = panel->settingValueFromControl(ControlChange{c.m, c.i, c.type, c.v});
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(*v, c.internal, 1e-9) << "method " << c.m << " slot " << c.i << " value " << c.v;
  }
  // Methods 0 and 20 and slots -1 and 20 lie just outside the accepted ranges. A slot indexes a
  // block of twenty floats, so letting -1 or 20 through would read or write beyond it.
  EXPECT_FALSE(panel->settingValueFromControl(ControlChange{20, 1, ControlType::SliderMoving, 1.0}));
  EXPECT_FALSE(panel->settingValueFromControl(ControlChange{0, 1, ControlType::SliderMoving, 1.0}));
  EXPECT_FALSE(panel->settingValueFromControl(ControlChange{1, 20, ControlType::SliderMoving, 1.0}));
  EXPECT_FALSE(panel->settingValueFromControl(ControlChange{1, -1, ControlType::SliderMoving, 1.0}));
}

// The way back from a stored value, giving slider and text separately because their scales differ:
// method 3, slot 3 turns 0.25 into slider 30 but text 3.0. The last row shows that slot numbers
// have no meaning without the method, since slot 3 of method 15 is passed through as it is.
TEST_F(SettingsModelTest, InternalValueToControlValues) {
  struct Case {
    int m, i;
    double internal, slider, text;
  };
  const Case cases[] = {
      {1, 3, 0.25, 30, 0.25}, {1, 4, 10, 100, 10}, {3, 3, 0.25, 30, 3.0}, {3, 4, 10, 100, 10},
      {2, 3, 2.5, 25, 2.5},   {1, 8, 50, 50, 1.0}, {1, 8, 0, 0, 2.0},     {1, 8, 100, 100, 0.5},
      {1, 1, 42, 42, 42},     {15, 3, 7, 7, 7},
  };
  for (const Case& c : cases) {
    const auto v = panel->controlValuesFromInternalSettingValue(c.internal, c.m, c.i);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(v->first, c.slider, 1e-9) << "method " << c.m << " slot " << c.i;
    EXPECT_NEAR(v->second, c.text, 1e-9) << "method " << c.m << " slot " << c.i;
  }
  EXPECT_FALSE(panel->controlValuesFromInternalSettingValue(std::nullopt, 1, 3));
}

// ---------------------------------------------------------------------------------------
// The funnel's timing

TEST_F(SettingsModelTest, DragWithoutContinuousRefreshStoresOnceAtRelease) {
  // "RefreshContinuously" is not set here, so each move updates the text field at once while the
  // store, the notification, the history and the preference wait. Four moves must end in one store
  // of the last value, 40, and one new history entry.
  const float before = stored(1)[1];
  slider("sldStrength").down = true;
  for (double v : {10.0, 20.0, 30.0, 40.0}) {
    moveTo(1, 1, "sldStrength", v);
    runQueue();  // the drag holds its change: the queue delivers nothing meanwhile
    EXPECT_EQ(text("txtStrength").shown, v);
    EXPECT_EQ(stored(1)[1], before);
    EXPECT_TRUE(posts.empty());
    EXPECT_EQ(panel->doneHistory().size(), 1u);
    EXPECT_FALSE(prefs().exists("LastSettingsMethod1"));
  }
  // The knob has to report itself up before the release is announced, since the held change is
  // kept back for as long as the slider is down. runQueue then delivers whatever the release has
  // posted.
  slider("sldStrength").down = false;
  panel->sliderControlReleased(&slider("sldStrength"));
  runQueue();
  EXPECT_EQ(stored(1)[1], 40.0f);
  EXPECT_EQ(posts.size(), 1u);
  EXPECT_EQ(panel->doneHistory().size(), 2u);
  EXPECT_EQ(prefs().dataForKey("LastSettingsMethod1"), panel->storedBlock(1));

  // Arrow-key steps without a drag: two changes before the queue runs give one store.
  moveTo(1, 1, "sldStrength", 41);
  // This change has the same method, slot and control as the pending one and replaces it. The
  // value 41 is never stored, and the history grows by one entry, from 2 to 3, not by two.
  moveTo(1, 1, "sldStrength", 42);
  EXPECT_EQ(stored(1)[1], 40.0f);
  runQueue();
  EXPECT_EQ(stored(1)[1], 42.0f);
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_EQ(panel->doneHistory().size(), 3u);
}

// The preference is set after the panel was built, so the model must look it up at each change and
// not keep a copy. With it on, even a slider held down stores, sends and records at once: after n
// moves there are n posts and 1 + n history entries, the extra one being the opening entry.
TEST_F(SettingsModelTest, ContinuousRefreshStoresSendsAndRecordsEveryEvent) {
  prefs().setInt("RefreshContinuously", 1);
  slider("sldStrength").down = true;
  int n = 0;
  for (double v : {10.0, 20.0, 30.0}) {
    moveTo(1, 1, "sldStrength", v);
    ++n;
    EXPECT_EQ(stored(1)[1], static_cast<float>(v));
    EXPECT_EQ(posts.size(), static_cast<size_t>(n));
    EXPECT_EQ(panel->doneHistory().size(), static_cast<size_t>(1 + n));
    EXPECT_EQ(prefs().dataForKey("LastSettingsMethod1"), panel->storedBlock(1));
  }
  runQueue();
  EXPECT_EQ(posts.size(), 3u);  // nothing deferred
}

// Flavour 2 stores each move directly although "RefreshContinuously" is not set, so the stored
// value can be checked before the queue runs. Nothing is sent, recorded or written to the last
// settings; the window using this panel takes the result from the stored block.
TEST_F(SettingsModelTest, BatchEditorStoresEveryEventAndSendsNothing) {
  makePanel(2);
  ASSERT_EQ(panel->tmMethodsArr(), std::vector<int>{1});
  for (double v : {10.0, 20.0, 30.0}) {
    moveTo(1, 1, "sldStrength", v);
    EXPECT_EQ(stored(1)[1], static_cast<float>(v));
  }
  runQueue();
  EXPECT_TRUE(posts.empty());
  EXPECT_TRUE(hooks.previews.empty());
  EXPECT_TRUE(panel->doneHistory().empty());
  EXPECT_FALSE(prefs().exists("LastSettingsMethod1"));
  EXPECT_FALSE(prefs().exists("LastTonemappingMethod"));
}

// A typed value is turned into a slider position, limited there, and turned back. Typing 50 for
// the white point of method 1 corresponds to slider 100 * (50 / 10) ^ 0.326379, about 169, which
// is cut to 100 and stored as 10. Slider and field are then rewritten from the stored value, so
// all three agree. Typed changes are not deferred, hence no runQueue.
TEST_F(SettingsModelTest, TypedValueSnapsToTheSliderRange) {
  typeInto(1, 3, "txtWP", "50");
  EXPECT_FLOAT_EQ(stored(1)[3], 10.0f);
  EXPECT_NEAR(slider("sldWP").v, 100, 1e-9);
  EXPECT_NEAR(text("txtWP").shown, 10, 1e-9);
  // Gamma 1 typed: stored 50, slider 50, text 1.
  typeInto(1, 8, "txtGamma", "1");
  EXPECT_FLOAT_EQ(stored(1)[8], 50.0f);
  EXPECT_NEAR(slider("sldGamma").v, 50, 1e-9);
  EXPECT_NEAR(text("txtGamma").shown, 1, 1e-9);
}

// ---------------------------------------------------------------------------------------
// Refresh request and preferences

TEST_F(SettingsModelTest, RefreshPostsTheSettingsAndWritesTheLastSettings) {
  // Continuous refresh makes the single move below send at once, so the one expected post can be
  // examined without running the queue.
  prefs().setInt("RefreshContinuously", 1);
  moveTo(1, 1, "sldStrength", 33);
  ASSERT_EQ(posts.size(), 1u);
  const Notification& n = posts[0];
  EXPECT_EQ(n.object, panel.get());
  EXPECT_EQ(n.userInfo.value("tmMethod").toInt(), 1);
  EXPECT_EQ(n.userInfo.value("tmData").toByteArray().size(), 80);
  EXPECT_EQ(n.userInfo.value("tmData").toByteArray(), panel->storedBlock(1));
  EXPECT_TRUE(n.userInfo.contains("isSameCoreTm3Param"));
  EXPECT_EQ(prefs().dataForKey("LastSettingsMethod1"), panel->storedBlock(1));
  EXPECT_EQ(prefs().intForKey("LastTonemappingMethod", 0), 1);
  EXPECT_FALSE(prefs().exists("LastFusionMethod"));
  // Written to disk, not only kept in memory.
  Preferences disk(QString::fromStdString(folders.preferencesFile()));
  EXPECT_EQ(disk.dataForKey("LastSettingsMethod1"), panel->storedBlock(1));

  // Method 10 records itself under "LastFusionMethod" where method 1 used "LastTonemappingMethod";
  // a panel reopened later can thus resume each process separately. The block key carries the
  // method number in both cases.
  panel->handleBulkSettingsUpdateForMethod(10, true);
  EXPECT_EQ(prefs().intForKey("LastFusionMethod", 0), 10);
  EXPECT_EQ(prefs().dataForKey("LastSettingsMethod10"), panel->storedBlock(10));
  EXPECT_EQ(posts.back().userInfo.value("tmMethod").toInt(), 10);

  // While isInit is set nothing is posted or written.
  prefs().remove("LastSettingsMethod10");
  // Both keys were written by the bulk update above. They must be gone before the call, or the
  // checks at the end would find the old entries and say nothing about isInit.
  prefs().remove("LastFusionMethod");
  const size_t count = posts.size();
  panel->setIsInit(true);
  panel->sendRefreshPreviewRequestFor(10);
  EXPECT_EQ(posts.size(), count);
  EXPECT_FALSE(prefs().exists("LastSettingsMethod10"));
  EXPECT_FALSE(prefs().exists("LastFusionMethod"));
}

// Flavour 1 hands its request to the hook instead of posting a notification, and it does so even
// during the opening update, marked with isInit 1. The embedded preview can therefore tell the
// first rendering from later ones, which carry 0. The classic panel made by SetUp adds nothing to
// the recorder, so the count starts at one.
TEST_F(SettingsModelTest, SingleWindowCallsItsEmbeddedPreview) {
  hooks.loupeOnly = true;
  makePanel(1);
  ASSERT_EQ(hooks.previews.size(), 1u);  // the opening update, with isInit
  EXPECT_EQ(hooks.previews[0].isInit, 1);
  panel->sendRefreshPreviewRequestFor(1);
  ASSERT_EQ(hooks.previews.size(), 2u);
  const PreviewRefreshRequest& r = hooks.previews.back();
  EXPECT_EQ(r.tmMethod, 1);
  EXPECT_EQ(r.tmData, panel->storedBlock(1));
  EXPECT_EQ(r.refreshLoupeOnly, 1);
  EXPECT_EQ(r.isInit, 0);
  EXPECT_TRUE(posts.empty());
}

// The flag tells the preview whether a change to method 3 left its core values alone. It has to be
// worked out against the previous block before the new one replaces it, or every change would look
// the same. Slots 3, 4, 8, 12 and 13 keep it at 1, while 0, 1, 2 and 15 drop it to 0. The rows
// build on each other, so each post describes a single change.
TEST_F(SettingsModelTest, SameCoreOfZevadizuSettings) {
  prefs().setInt("RefreshContinuously", 1);
  panel->handleBulkSettingsUpdateForMethod(3, true);
  struct Case {
    int slot;
    ControlType type;
    double value;
    int same;
  };
  const Case cases[] = {
      {3, ControlType::SliderStopped, 50, 1}, {4, ControlType::SliderStopped, 10, 1},
      {8, ControlType::SliderStopped, 7, 1},  {12, ControlType::SliderStopped, 5, 1},
      {13, ControlType::SliderStopped, 9, 1}, {0, ControlType::SliderStopped, 61, 0},
      {1, ControlType::SliderStopped, 11, 0}, {2, ControlType::SliderStopped, 31, 0},
      {15, ControlType::CheckBox, 1, 0},
  };
  for (const Case& c : cases) {
    panel->handleSettingControlChangeFor(ControlChange{3, c.slot, c.type, c.value});
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().userInfo.value("tmMethod").toInt(), 3);
    EXPECT_EQ(posts.back().userInfo.value("isSameCoreTm3Param").toInt(), c.same) << "slot " << c.slot;
  }
  MethodSettings s = stored(3);
  EXPECT_TRUE(panel->sameCoreTm3Param(block(s)));
  // Slot 6 has no control in method 3 but still belongs to the comparison, so a block from
  // elsewhere that differs there is not taken as the same core. A NaN must count as different, and
  // a block that is not 80 bytes long gives false.
  for (int slot : {0, 6}) {
    MethodSettings nan = s;
    nan[slot] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(panel->sameCoreTm3Param(block(nan))) << slot;
  }
  EXPECT_FALSE(panel->sameCoreTm3Param(QByteArray(79, '\0')));
}

// A double-click notification reaches every panel, so the model first looks up the slider's
// identity among its own bindings. An unknown slider changes nothing; a bound one stores the
// default from the notification and goes through the funnel, giving one post and one history
// entry. Slot 1 has the same scale throughout, so stored value, slider and text all become 70.
TEST_F(SettingsModelTest, SliderDoubleClickRestoresTheDefaultOfABoundSlider) {
  MethodSettings s = stored(1);
  s[1] = 30;
  // Writes the block without sending or recording, so the counts taken afterwards measure the
  // notifications alone.
  panel->updateSettingValuesDicoMethod(1, block(s));
  const size_t entries = panel->doneHistory().size();
  FakeSlider stranger;
  QVariantMap info{{"sliderDefaultValue", 70.0f}, {"VTSliderID", QVariant::fromValue<void*>(&stranger)}};
  NotificationCenter::defaultCenter().post("SliderDoubleClicked", &stranger, info);
  EXPECT_EQ(stored(1)[1], 30.0f);
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(panel->doneHistory().size(), entries);

  FakeSlider& strength = slider("sldStrength");
  // The variant holds a plain void pointer, so constness is cast away for transport. The address
  // must come from identity(), the value by which a control is recognised, because a pointer to
  // another base of the same object may differ numerically.
  info["VTSliderID"] = QVariant::fromValue<void*>(const_cast<void*>(strength.identity()));
  NotificationCenter::defaultCenter().post("SliderDoubleClicked", &strength, info);
  EXPECT_EQ(stored(1)[1], 70.0f);
  EXPECT_EQ(strength.v, 70);
  EXPECT_EQ(text("txtStrength").shown, 70);
  EXPECT_EQ(posts.size(), 1u);
  EXPECT_EQ(panel->doneHistory().size(), entries + 1);
  // Without a default value nothing happens.
  NotificationCenter::defaultCenter().post("SliderDoubleClicked", &strength,
                                           {{"VTSliderID", info.value("VTSliderID")}});
  EXPECT_EQ(panel->doneHistory().size(), entries + 1);
}

// ---------------------------------------------------------------------------------------
// Controls of each method

TEST_F(SettingsModelTest, BindingsOfEveryMethod) {
  // Setting names listed in ascending slot order, without the slot numbers. The check below relies
  // on std::map iterating its keys in that order, so a new binding must have its name inserted at
  // the matching position. Slots may have gaps: method 3 goes from slot 4 to slot 8.
  const std::map<int, QStringList> names = {
      {1,
       {"Luminosity", "Strength", "Saturation", "WhitePoint", "BlackPoint", "", "Microcontrast", "Microsmoothing",
        "Gamma", "SmoothingHL", "SmoothingSH", "ClippingSH", "Temperature", "SatHL", "SatSH", "360image",
        "LightingEffectsMode", "LightingSlider"}},
      {2, {"Brightness", "Compression", "Contrast", "WhiteClip", "BlackClip", "Temperature", "Saturation2"}},
      {3,
       {"Strength3", "ToneCompression", "LightingEffect", "WhiteClip", "BlackClip", "Midtone", "Temperature",
        "Saturation2", "360image"}},
      {10,
       {"AdjustAccentuation", "AdjustBlendingPoint", "Saturation2", "WhiteClip", "BlackClip", "Midtone", "360image",
        "FusionLocalContrast"}},
      {11, {"IntensiveStrength", "Saturation2", "IntensiveRadius"}},
      {15, {"RealisticDepth", "RealisticHL", "RealisticSH", "Saturation2", "360image", "FusionLocalContrast"}},
  };
  const SettingControlsDico& dico = panel->settingControlsDico();
  EXPECT_EQ(dico.size(), names.size());
  // These methods have no entry at all, not an empty one. Code that looks up a binding must
  // therefore cope with an absent method as well as an absent slot.
  for (int m : {12, 13, 14}) EXPECT_EQ(dico.count(m), 0u) << m;
  for (const auto& [m, expected] : names) {
    ASSERT_EQ(dico.count(m), 1u) << m;
    const auto& perSlot = dico.at(m);
    ASSERT_EQ(perSlot.size(), static_cast<size_t>(expected.size())) << m;
    int k = 0;
    for (const auto& [i, b] : perSlot) EXPECT_EQ(b.settingName, expected[k++]) << m << " slot " << i;
  }
  const SettingControlBinding* mode = panel->bindingFor(1, 5);
  ASSERT_NE(mode, nullptr);
  // Slot 5 is bound to one representative button, the second of five. The others are reached
  // through the array given to setObjSmoothingArr, so both the binding and the array must be set
  // for the mode to be shown properly.
  EXPECT_EQ(mode->lightingEffectButton, &buttons[1]);
  EXPECT_FALSE(mode->slider || mode->textField || mode->checkBox);
  EXPECT_TRUE(panel->bindingFor(1, 16)->checkBox);
  EXPECT_TRUE(panel->bindingFor(2, 3)->slider && panel->bindingFor(2, 3)->textField);
  // A control of the wrong kind leaves its row out.
  const SettingControlsDico partial = buildSettingControlsDico([this](const QString& n) -> SettingControl* {
    return n == "sldDRI" ? control("txtDRI") : control(n);
  });
  EXPECT_EQ(partial.at(1).count(0), 0u);
  // Method 1 has 18 rows, slots 0 to 17. The mismatched control costs one of them and leaves the
  // other 17 usable.
  EXPECT_EQ(partial.at(1).size(), 17u);
}

// Pressing a lighting-effect button stores its index in slot 5 and sends one refresh, but adds no
// history entry. The log line shows the old and the new mode, here 1 and 4. One button is lit
// afterwards, and its picture changes with its state, so both have to be updated together for all
// five.
TEST_F(SettingsModelTest, VeryLowLightingButtonStoresModeFourWithoutHistory) {
  const size_t entries = panel->doneHistory().size();
  vt::testing::CaptureFd err(2);
  panel->setSmoothing(4, &buttons[4]);
  const std::string log = err.finish();
  EXPECT_EQ(stored(1)[5], 4.0f);
  EXPECT_NE(log.find("updateLightingEffectModeButtons - 1  ->  4"), std::string::npos) << log;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(buttons[static_cast<size_t>(k)].on, k == 4);
    EXPECT_EQ(buttons[static_cast<size_t>(k)].picture, k == 4 ? "SmoothingGrey" : "SmoothingWhite");
  }
  EXPECT_EQ(posts.size(), 1u);
  EXPECT_EQ(panel->doneHistory().size(), entries);
  // A stored mode outside 0..4 is shown on no button.
  MethodSettings s = stored(1);
  // 1e10 is finite, so the store accepts it, yet it does not fit an int. The range must be checked
  // on the float before any conversion, because converting an out-of-range float to int is
  // undefined in C++. The buttons keep their earlier state.
  s[5] = 1e10f;
  panel->updateSettingValuesDicoMethod(1, block(s));
  panel->updateAllControlsForMethod(1);
  EXPECT_TRUE(buttons[4].on);
}

// Continuous mode shows slider and text field and hides the five buttons; the other mode does the
// reverse. The check box means "buttons", the opposite of `continuous`, and slot 16 stores the
// inverse of the box: ticked gives 0 and the buttons, unticked gives 1 and the slider. Changing
// one of these senses without the others would make the panel show the wrong controls after a
// reload.
TEST_F(SettingsModelTest, LightingEffectModeSwitch) {
  panel->switchLightingEffectMode(true);
  EXPECT_TRUE(slider("sldSmoothingCont").visible && slider("sldSmoothingCont").enabled);
  EXPECT_TRUE(text("txtSmoothing").visible);
  for (auto& b : buttons) EXPECT_FALSE(b.visible || b.enabled);
  EXPECT_FALSE(check("chkCont").on);
  EXPECT_EQ(check("chkCont").title, "Lighting Effects Mode");
  EXPECT_TRUE(check("chkCont").styled);

  panel->switchLightingEffectMode(false);
  EXPECT_FALSE(slider("sldSmoothingCont").visible || slider("sldSmoothingCont").enabled);
  EXPECT_FALSE(text("txtSmoothing").visible);
  for (auto& b : buttons) EXPECT_TRUE(b.visible && b.enabled);
  EXPECT_TRUE(check("chkCont").on);
  EXPECT_EQ(check("chkCont").title, "Lighting Effects");

  // The check box stores the inverted state and switches the mode.
  check("chkCont").on = true;
  panel->controlAction(1, 16, ControlType::CheckBox, &check("chkCont"));
  EXPECT_EQ(stored(1)[16], 0.0f);
  EXPECT_TRUE(buttons[0].visible);
  EXPECT_TRUE(check("chkCont").on);
  check("chkCont").on = false;
  panel->controlAction(1, 16, ControlType::CheckBox, &check("chkCont"));
  EXPECT_EQ(stored(1)[16], 1.0f);
  EXPECT_FALSE(buttons[0].visible);
  EXPECT_TRUE(slider("sldSmoothingCont").visible);
}

TEST_F(SettingsModelTest, TwoPhotoPicker) {
  FakeList l1, l2;
  FakeImageView v1, v2;
  panel->setPhotoLists(&l1, &l2, &v1, &v2);
  panel->setSourcePhotos({3, {"/p/dark.tif", "/p/mid.tif", "/p/bright.jpg"}, false});
  QList<QImage> vignettes;
  // Each picture gets its own red level, 0, 80 or 160, so that comparing images reveals which
  // photo an image view is showing.
  for (int k = 0; k < 3; ++k) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(qRgb(k * 80, 0, 0));
    vignettes.push_back(img);
  }
  panel->setVignettes(vignettes);
  // Each list leaves out the photo chosen in the other, so three photos give two rows. The same
  // photo can then never be picked twice, but row numbers no longer equal photo numbers and must
  // go through indexOfRow and rowForIndex.
  EXPECT_EQ(panel->numberOfRowsInTableView(&l1), 2);
  EXPECT_EQ(panel->numberOfRowsInTableView(&l2), 2);
  EXPECT_EQ(panel->objectValueForRow(&l1, 0), "dark");
  EXPECT_EQ(panel->objectValueForRow(&l1, 1), "bright");  // photo 1 is list 2's
  EXPECT_EQ(panel->objectValueForRow(&l2, 0), "mid");     // photo 0 is list 1's

  // The factory block starts at the photos the lists and pictures show: 0 and 1.
  EXPECT_EQ(stored(13)[0], 0.0f);
  EXPECT_EQ(stored(13)[1], 1.0f);
  EXPECT_EQ(settingsFromBlock(panel->getDefaultParam(13))->v[1], 1.0f);
  const MethodSettings before13 = stored(13);
  const size_t entries = panel->doneHistory().size();
  l1.selected = 1;
  // Row 1 of list 1 skips photo 1, so it means photo 2. List 2 must now leave out photo 2 instead
  // of photo 0, which moves its own photo 1 from row 0 to row 1. It is therefore reloaded and its
  // selection set again, while its photo stays the same.
  panel->tableViewSelectionDidChange(&l1);
  EXPECT_EQ(panel->indexOfSelectedFile1(), 2);
  EXPECT_EQ(panel->indexOfSelectedFile2(), 1);
  EXPECT_EQ(l2.selected, 1);
  EXPECT_EQ(l2.reloads, 1);
  EXPECT_EQ(v1.image, vignettes[2]);
  EXPECT_EQ(std::memcmp(stored(13).v, before13.v, 80), 0);  // the pop-up is not on Fusion/2 images

  // The pop-up title decides whether a pick is written to method 13. Once it matches, both indexes
  // are stored, including the 2 chosen earlier while the title did not match. Row 0 of list 2 is
  // photo 0, as 0 lies below the excluded 2. The refresh names method 13 although the current
  // method was never switched, and no history entry is added.
  hooks.popUpTitle = "Fusion/2 images";
  l2.selected = 0;
  panel->tableViewSelectionDidChange(&l2);
  EXPECT_EQ(panel->indexOfSelectedFile2(), 0);
  EXPECT_EQ(stored(13)[0], 2.0f);
  EXPECT_EQ(stored(13)[1], 0.0f);
  EXPECT_EQ(panel->doneHistory().size(), entries);
  EXPECT_EQ(posts.back().userInfo.value("tmMethod").toInt(), 13);

  // A row beyond the pictures or no selection is ignored.
  l1.selected = 3;
  panel->tableViewSelectionDidChange(&l1);
  EXPECT_EQ(panel->indexOfSelectedFile1(), 2);

  // Photos derived from one raw file offer nothing to choose between, so both lists report no rows
  // even though three paths are present.
  panel->setSourcePhotos({3, {"/p/a.tif", "/p/b.tif", "/p/c.tif"}, true});
  EXPECT_EQ(panel->numberOfRowsInTableView(&l1), 0);
  EXPECT_EQ(panel->numberOfRowsInTableView(&l2), 0);
  // The two helpers undo each other for any index other than the excluded one. With 1 excluded,
  // row 1 becomes index 2; with 2 excluded, index 1 stays row 1. The excluded index itself has no
  // row, so callers must not ask for it.
  EXPECT_EQ(SettingsAdjustments::indexOfRow(1, 1), 2);
  EXPECT_EQ(SettingsAdjustments::rowForIndex(1, 2), 1);
}

// The temperature controls carry no method of their own: the value goes to slot 12 of the current
// method, and just for methods 1, 2 and 3. Moving the slider to 25 in method 3 leaves method 1 at
// 0. In method 10 both the slider and the text field must do nothing, as slot 12 has no control
// there.
TEST_F(SettingsModelTest, ColourTemperatureFollowsTheCurrentMethod) {
  prefs().setInt("RefreshContinuously", 1);
  panel->handleBulkSettingsUpdateForMethod(3, true);
  slider("sldTM3Temperature").v = 25;
  panel->setColorTemp(&slider("sldTM3Temperature"));
  EXPECT_EQ(stored(3)[12], 25.0f);
  EXPECT_EQ(stored(1)[12], 0.0f);

  panel->handleBulkSettingsUpdateForMethod(10, true);
  // A copy is needed, since settingValuesDico returns a reference to the live map; comparing
  // through the reference would compare the blocks with themselves.
  const auto before = panel->settingValuesDico();
  const size_t entries = panel->doneHistory().size();
  slider("sldTM3Temperature").v = 60;
  panel->setColorTemp(&slider("sldTM3Temperature"));
  text("txtTM3Temperature").txt = "60";
  panel->typeColorTemp(&text("txtTM3Temperature"));
  for (const auto& [m, s] : before) EXPECT_EQ(std::memcmp(stored(m).v, s.v, 80), 0) << m;
  EXPECT_EQ(panel->doneHistory().size(), entries);
}

// ---------------------------------------------------------------------------------------
// Initial settings, defaults and validation

TEST_F(SettingsModelTest, MethodsKeptPerFlavour) {
  const std::vector<int> all{1, 2, 3, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(panel->tmMethodsArr(), all);
  makePanel(1);
  EXPECT_EQ(panel->tmMethodsArr(), all);
  makePanel(2, std::nullopt, 15);
  EXPECT_EQ(panel->tmMethodsArr(), std::vector<int>{15});
  EXPECT_EQ(panel->settingValuesDico().size(), 1u);
}

// Resumed values pass through the slider ranges. The stored 50 in slot 3 lies beyond slider 100,
// whose internal value is 10, so 10 is kept. Slots without a control in method 3 are reset to
// defaults, because the user would have no way to see or change an odd value there.
TEST_F(SettingsModelTest, ResumedSettingsAreBroughtIntoTheSliderRanges) {
  MethodSettings last;
  for (int i = 0; i < 20; ++i) last[i] = 3.0f + static_cast<float>(i);
  last[3] = 50.0f;  // white clip beyond the slider's 100
  last[4] = 0.25f;
  last[15] = 1.0f;
  prefs().setInt("LastUsedMethod", 3);
  prefs().setData("LastSettingsMethod3", block(last));
  makePanel(0, std::nullopt, 3);
  const MethodSettings s = stored(3);
  const MethodSettings def = defaults(3);
  EXPECT_FLOAT_EQ(s[3], 10.0f);  // the maximum's internal value
  // Compared exactly, not approximately: a value already inside its range must come back as the
  // same float and not drift through the power curve on each reopening.
  for (int i : {0, 1, 2, 4, 8, 12, 13, 15}) EXPECT_EQ(s[i], last[i]) << i;
  for (int i : {5, 6, 7, 9, 10, 11, 14, 16, 17, 18, 19}) EXPECT_EQ(s[i], def[i]) << i;
  // The other methods start from their defaults.
  EXPECT_EQ(std::memcmp(stored(1).v, defaults(1).v, 80), 0);

  // With ToneMappingInitSettings other than 1 every method starts from its defaults.
  prefs().setInt("ToneMappingInitSettings", 0);
  makePanel(0, std::nullopt, 3);
  EXPECT_EQ(std::memcmp(stored(3).v, def.v, 80), 0);
}

// The full-circle flag sits in slot 15 for methods 1 and 3 but in slot 7 for 10 and 15. At 300 by
// 200 a stored 1 survives; at 200 by 300 it becomes 0. Comparing the remaining slots with the
// landscape result shows that nothing else depends on the shape.
TEST_F(SettingsModelTest, PortraitImagesResumeWithoutTheFullCircleFlag) {
  struct Case {
    int method, flagSlot;
  };
  for (const Case c : {Case{1, 15}, Case{3, 15}, Case{10, 7}, Case{15, 7}}) {
    MethodSettings last = defaults(c.method);
    last[c.flagSlot] = 1.0f;
    prefs().setInt("LastUsedMethod", c.method);
    prefs().setData(QString("LastSettingsMethod%1").arg(c.method), block(last));
    // makePanel passes these fields on before it builds the initial settings, so they must be set
    // first. One preference write serves both panels, because the opening update runs with isInit
    // set and does not overwrite it.
    iMax = 300, jMax = 200;
    makePanel(0, std::nullopt, c.method);
    const MethodSettings landscape = stored(c.method);
    EXPECT_EQ(landscape[c.flagSlot], 1.0f) << c.method;
    iMax = 200, jMax = 300;
    makePanel(0, std::nullopt, c.method);
    const MethodSettings portrait = stored(c.method);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(portrait[i], i == c.flagSlot ? 0.0f : landscape[i]) << c.method << "/" << i;
  }
}

// Methods 12, 13 and 14 ignore the Default button: no history entry, and the preset name set
// beforehand stays. For method 1 one press restores the factory block, moves the controls, sets
// the name and records a single entry. The name has to be set before recording, as the entry
// stores it.
TEST_F(SettingsModelTest, DefaultButton) {
  for (int m : {12, 13, 14}) {
    panel->handleBulkSettingsUpdateForMethod(m, true);
    const auto before = panel->settingValuesDico();
    const size_t entries = panel->doneHistory().size();
    panel->setCurrentPresetName("Mine");
    panel->setDefault();
    EXPECT_EQ(panel->doneHistory().size(), entries) << m;
    EXPECT_EQ(panel->currentPresetName(), "Mine");
    EXPECT_EQ(panel->settingValuesDico().size(), before.size());
  }
  prefs().setInt("RefreshContinuously", 1);
  panel->handleBulkSettingsUpdateForMethod(1, true);
  moveTo(1, 1, "sldStrength", 12);
  const size_t entries = panel->doneHistory().size();
  panel->setDefault();
  EXPECT_EQ(panel->currentPresetName(), "Default");
  EXPECT_EQ(std::memcmp(stored(1).v, defaults(1).v, 80), 0);
  EXPECT_EQ(slider("sldStrength").v, 70);
  EXPECT_EQ(panel->doneHistory().size(), entries + 1);
  EXPECT_EQ(panel->doneHistory().back().presetName, "Default");
  EXPECT_EQ(presetNameForDefaultMethod(2), "Photographic");
  EXPECT_EQ(presetNameForDefaultMethod(3), "Balanced");
  EXPECT_EQ(presetNameForDefaultMethod(10), "Natural");
  EXPECT_EQ(presetNameForDefaultMethod(15), "Interior");
  EXPECT_EQ(presetNameForDefaultMethod(11), "");
}

// ---------------------------------------------------------------------------------------
// Bulk updates and history

TEST_F(SettingsModelTest, HistoryWalk) {
  // The last done entry is the current state, so Undo needs at least two: it moves the last one to
  // the undone list and applies the one below. Applying an entry must not record it again, or the
  // counts here would grow instead of going from 2 to 1 and back to 2.
  ASSERT_EQ(panel->doneHistory().size(), 1u);
  EXPECT_FALSE(panel->undoEnabled());
  const QByteArray opening = panel->storedBlock(1);
  prefs().setInt("RefreshContinuously", 1);
  moveTo(1, 1, "sldStrength", 25);
  const QByteArray moved = panel->storedBlock(1);
  EXPECT_EQ(panel->doneHistory().size(), 2u);
  EXPECT_TRUE(panel->undoEnabled());
  EXPECT_EQ(hooks.undoOn, true);

  panel->setUndo();
  EXPECT_EQ(panel->storedBlock(1), opening);
  EXPECT_EQ(slider("sldStrength").v, 70);
  EXPECT_TRUE(panel->redoEnabled());
  EXPECT_FALSE(panel->undoEnabled());
  EXPECT_EQ(hooks.redoOn, true);
  EXPECT_EQ(hooks.undoOn, false);
  panel->setUndo();  // one entry left: nothing
  EXPECT_EQ(panel->doneHistory().size(), 1u);

  panel->setRedo();
  EXPECT_EQ(panel->storedBlock(1), moved);
  EXPECT_EQ(slider("sldStrength").v, 25);
  EXPECT_FALSE(panel->redoEnabled());
  EXPECT_EQ(hooks.redoOn, false);
  panel->setRedo();  // empty: nothing
  EXPECT_EQ(panel->doneHistory().size(), 2u);
}

// An entry carries its method along with its block, so Undo can cross a method switch. The done
// list holds the opening state, the move to 25 and the switch to method 3; one Undo drops the last
// and restores method 1, its pop-up item and its block, with one refresh instead of one per step.
TEST_F(SettingsModelTest, UndoReturnsToTheMethodBeforeASwitch) {
  prefs().setInt("RefreshContinuously", 1);
  moveTo(1, 1, "sldStrength", 25);
  const QByteArray method1 = panel->storedBlock(1);
  panel->handleBulkSettingsUpdateForMethod(3, true);
  EXPECT_EQ(panel->tmMethod(), 3);
  const size_t sent = posts.size();
  panel->setUndo();
  EXPECT_EQ(panel->tmMethod(), 1);
  EXPECT_EQ(panel->storedBlock(1), method1);
  EXPECT_EQ(hooks.popUpIndices.back(), 0);
  EXPECT_EQ(posts.size(), sent + 1);
  EXPECT_EQ(posts.back().userInfo.value("tmMethod").toInt(), 1);
}

// A new change leaves the undone list in place. Since an entry is a whole 80-byte block and not a
// difference, Redo puts that complete snapshot on top of the new change, with strength 25 as it
// was when recorded.
TEST_F(SettingsModelTest, RedoStaysAvailableAfterANewChange) {
  prefs().setInt("RefreshContinuously", 1);
  moveTo(1, 1, "sldStrength", 25);
  panel->setUndo();
  moveTo(1, 2, "sldSaturation", 10);
  EXPECT_TRUE(panel->redoEnabled());
  panel->setRedo();
  EXPECT_EQ(stored(1)[1], 25.0f);  // the undone entry on top of the new change
  EXPECT_FALSE(panel->redoEnabled());
}

// Two methods can share a pop-up item, for example 1 and 10 at index 0, and the process row tells
// them apart: 0 up to method 9 and 1 above. Both must be set on a switch. Passing false keeps
// these nine switches out of the history.
TEST_F(SettingsModelTest, PopUpItemAndProcessRowOfEachMethod) {
  const std::map<int, int> index = {{1, 0}, {10, 0}, {3, 1}, {15, 1}, {2, 2}, {11, 2}, {14, 3}, {12, 4}, {13, 5}};
  for (const auto& [m, i] : index) {
    panel->handleBulkSettingsUpdateForMethod(m, false);
    EXPECT_EQ(hooks.popUpIndices.back(), i) << m;
    EXPECT_EQ(hooks.processRows.back(), m > 9 ? 1 : 0) << m;
    EXPECT_EQ(hooks.prepared.back(), m);
    EXPECT_EQ(panel->tmMethod(), m);
    EXPECT_EQ(methodPopUpIndex(m), i);
  }
  // An unknown method falls back to the first item, so the result is a valid menu index in any
  // case.
  EXPECT_EQ(methodPopUpIndex(7), 0);
}

// Without its parameter block a preset is ignored completely, label and method included, so the
// panel never switches method with no settings to show. With the block, the method, the stored
// values and the preset name change together and make one history entry.
TEST_F(SettingsModelTest, PresetThumbnailSelection) {
  int sender = 0;
  hooks.ownPresetSender = &sender;
  const size_t entries = panel->doneHistory().size();
  NotificationCenter::defaultCenter().post("PresetThumbSelected", &sender,
                                           {{"presetLabel", "Vivid"}, {"presetMethod", 3}});
  EXPECT_EQ(panel->doneHistory().size(), entries);
  EXPECT_EQ(panel->tmMethod(), 1);

  MethodSettings preset = defaults(3);
  preset[0] = 77;
  NotificationCenter::defaultCenter().post("PresetThumbSelected", &sender,
                                           {{"presetLabel", "Vivid"}, {"presetMethod", 3}, {"presetParam", block(preset)}});
  EXPECT_EQ(panel->doneHistory().size(), entries + 1);
  EXPECT_EQ(panel->doneHistory().back().presetName, "Vivid");
  EXPECT_EQ(panel->tmMethod(), 3);
  EXPECT_EQ(hooks.popUpIndices.back(), 1);
  EXPECT_EQ(stored(3)[0], 77.0f);
}

// F19: a thumbnail of another document's preset panel leaves this panel alone.
TEST_F(SettingsModelTest, PresetThumbnailOfAnotherDocumentIsIgnored) {
  int mine = 0, theirs = 0;
  hooks.ownPresetSender = &mine;
  const size_t entries = panel->doneHistory().size();
  // The payload is complete and would be accepted from this panel's own sender, which leaves the
  // sender as the reason for refusal. The second post covers a notification that names no sender.
  MethodSettings preset = defaults(3);
  NotificationCenter::defaultCenter().post("PresetThumbSelected", &theirs,
                                           {{"presetLabel", "X"}, {"presetMethod", 3}, {"presetParam", block(preset)}});
  NotificationCenter::defaultCenter().post("PresetThumbSelected", nullptr,
                                           {{"presetLabel", "X"}, {"presetMethod", 3}, {"presetParam", block(preset)}});
  EXPECT_EQ(panel->doneHistory().size(), entries);
  EXPECT_EQ(panel->tmMethod(), 1);
  EXPECT_TRUE(posts.empty());
}

// ---------------------------------------------------------------------------------------
// Bad input

TEST_F(SettingsModelTest, MalformedChangeRecordsAreIgnoredSilently) {
  // With continuous refresh on, a record that slipped through would act at once and show up in the
  // checks, instead of waiting unnoticed in the queue.
  prefs().setInt("RefreshContinuously", 1);
  FakeSlider& s = slider("sldStrength");
  s.v = 12;
  // The first four records lack one field each, the next three have a type the model does not
  // know, then come methods and slots outside their ranges, and last a null control. The slider
  // itself holds a valid 12, so any record that got through would change the stored strength.
  const std::vector<ControlChange> bad = {
      ControlChange{std::nullopt, 1, ControlType::SliderStopped, &s},
      ControlChange{1, std::nullopt, ControlType::SliderStopped, &s},
      ControlChange{1, 1, std::nullopt, &s},
      ControlChange{1, 1, ControlType::SliderStopped, std::monostate{}},
      ControlChange{1, 1, ControlType::Unknown, &s},
      ControlChange{1, 1, controlTypeFromName("SliderWobbling"), &s},
      ControlChange{1, 1, static_cast<ControlType>(99), &s},
      ControlChange{0, 1, ControlType::SliderStopped, &s},
      ControlChange{20, 1, ControlType::SliderStopped, &s},
      ControlChange{-3, 1, ControlType::SliderStopped, &s},
      ControlChange{1, 20, ControlType::SliderStopped, &s},
      ControlChange{1, -1, ControlType::SliderStopped, &s},
      ControlChange{1, 1, ControlType::SliderStopped, static_cast<SettingControl*>(nullptr)},
  };
  const auto before = panel->settingValuesDico();
  vt::testing::CaptureFd err(2);
  for (const ControlChange& c : bad) panel->handleSettingControlChangeFor(c);
  EXPECT_EQ(err.finish(), "");
  for (const auto& [m, v] : before) EXPECT_EQ(std::memcmp(stored(m).v, v.v, 80), 0);
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(panel->doneHistory().size(), 1u);
  EXPECT_EQ(controlTypeFromName("DisplayedText"), ControlType::DisplayedText);
  EXPECT_EQ(controlTypeName(ControlType::SliderStopped), "SliderStopped");
}

// Method and slot are in range here, but no control is bound to them, and that is logged instead
// of passed over silently. The message names the level at which the lookup ended: Param18 when the
// method has bindings but not that slot, Method12 when the method has none. Nothing is stored in
// either case.
TEST_F(SettingsModelTest, TypedValueForAnUnboundSlotIsLogged) {
  FakeText field;
  field.txt = "5";
  vt::testing::CaptureFd err(2);
  panel->controlAction(1, 18, ControlType::DisplayedText, &field);
  panel->controlAction(12, 0, ControlType::DisplayedText, &field);
  const std::string log = err.finish();
  EXPECT_NE(log.find("nothing for key: Param18\n"), std::string::npos) << log;
  EXPECT_NE(log.find("nothing for key: Method12\n"), std::string::npos) << log;
  EXPECT_EQ(stored(1)[18], 0.0f);
  EXPECT_EQ(panel->doneHistory().size(), 1u);
}

// F13: typed values without an internal value are refused, infinities snap to the limits.
TEST_F(SettingsModelTest, TypedValuesThatAreNoSetting) {
  struct Case {
    int m, i;
    const char* field;
    const char* typed;
    bool refused;
    float storedValue;  // when taken
  };
  const Case cases[] = {
      {1, 8, "txtGamma", "-1", true, 0},      {1, 8, "txtGamma", "0", false, 100},
      {1, 8, "txtGamma", "inf", false, 0},    {3, 3, "txtTM3WP", "-2", true, 0},
      {1, 3, "txtWP", "-2", true, 0},         {1, 3, "txtWP", "inf", false, 10},
      {1, 1, "txtStrength", "abc", true, 0},  {1, 1, "txtStrength", "nan", true, 0},
      {1, 1, "txtStrength", "1e300", false, 100}, {1, 1, "txtStrength", "-inf", false, 0},
  };
  // A fresh panel per row keeps one result from affecting the next. Refused values are those whose
  // conversion gives NaN: the logarithm of gamma -1, or a fractional power of a negative white
  // point. Gamma 0 gives an infinite slider position, cut to 100, and infinite gamma goes the
  // other way to 0, so both are taken.
  for (const Case& c : cases) {
    makePanel(0);
    const MethodSettings before = stored(c.m);
    const size_t entries = panel->doneHistory().size();
    // Makes the tested method current without adding to the history, so the entry count taken just
    // before stays valid for the checks below.
    panel->handleBulkSettingsUpdateForMethod(c.m, false);
    typeInto(c.m, c.i, c.field, c.typed);
    const MethodSettings after = stored(c.m);
    if (c.refused) {
      EXPECT_EQ(std::memcmp(after.v, before.v, 80), 0) << c.typed;
      const double shown = panel->controlValuesFromInternalSettingValue(before[c.i], c.m, c.i)->second;
      EXPECT_NEAR(text(c.field).shown, shown, 1e-6) << c.typed;  // the stored value again
      EXPECT_EQ(panel->doneHistory().size(), entries) << c.typed;
    } else {
      EXPECT_FLOAT_EQ(after[c.i], c.storedValue) << c.field << " " << c.typed;
      EXPECT_EQ(panel->doneHistory().size(), entries + 1) << c.typed;
    }
  }
}

// Tries each bound slot with unusual text and with raw numbers, checking after each change that
// the whole block is finite. A single NaN in a stored block would pass on to the preview, the
// preferences and the history.
TEST_F(SettingsModelTest, EveryBoundSlotStaysFiniteUnderHostileInput) {
  prefs().setInt("RefreshContinuously", 1);
  // Stores only: no preview and no preference writes while isInit is set (the walk makes
  // thousands of changes).
  panel->setIsInit(true);
  const QStringList typed = {"abc", "-5", "0", "1e300", "-1e300", "nan", "inf", "-inf", "", "1e-300"};
  const double numbers[] = {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            1e300, -1e300};
  // Walks over a copy of the bindings, so the loop does not depend on the panel leaving its own
  // map untouched while it handles the changes.
  for (const auto& [m, perSlot] : SettingControlsDico(panel->settingControlsDico())) {
    panel->handleBulkSettingsUpdateForMethod(m, false);
    for (const auto& [i, b] : perSlot) {
      if (b.textField) {
        for (const QString& t : typed) {
          static_cast<FakeText*>(b.textField)->txt = t;
          panel->controlAction(m, i, ControlType::DisplayedText, b.textField);
          ASSERT_TRUE(allFinite(stored(m))) << m << "/" << i << " " << t.toStdString();
          if (b.slider) {
            // The limit is checked on the slider scale, since the internal range differs from slot
            // to slot. The small tolerance covers the rounding of a float that has been through
            // the power curve and back.
            const double s = panel->controlValuesFromInternalSettingValue(stored(m)[i], m, i)->first;
            EXPECT_TRUE(s >= b.slider->minimum() - 1e-6 && s <= b.slider->maximum() + 1e-6)
                << m << "/" << i << " " << t.toStdString() << " slider " << s;
          }
        }
      }
      // Raw numbers skip the control's own reading, so these records reach the conversion with
      // values that no text field or slider would deliver, and with types that do not suit the
      // slot, such as a check box change for a slider.
      for (ControlType type : {ControlType::SliderMoving, ControlType::SliderStopped, ControlType::SliderDoubleClicked,
                               ControlType::CheckBox, ControlType::DisplayedText}) {
        for (double v : numbers) {
          panel->handleSettingControlChangeFor(ControlChange{m, i, type, v});
          ASSERT_TRUE(allFinite(stored(m))) << m << "/" << i << " " << v;
        }
      }
    }
  }
  // The lighting-effect mode slot is used only within 0..4.
  panel->handleSettingControlChangeFor(ControlChange{1, 5, ControlType::SliderStopped, 1e12});
  // 1e12 lies far outside both the modes 0..4 and the range of an int, so it must not be converted
  // or used as a button index.
  EXPECT_TRUE(allFinite(stored(1)));
}

// F8: only 80-byte blocks are taken; other lengths give the defaults, non-finite slots the
// slot's default; a valid block is stored bit for bit.
TEST_F(SettingsModelTest, StoredBlocksOfTheWrongLengthOrNotFinite) {
  const MethodSettings def = defaults(1);
  for (int size : {0, 79, 81, 160}) {
    vt::testing::CaptureFd err(2);
    // Four bytes of 0x41 read as a finite float of about 12.08. A block of 81 or 160 bytes that
    // was merely cut to 80 would thus look valid and differ from the defaults, which makes the
    // length check visible.
    panel->updateSettingValuesDicoMethod(1, QByteArray(size, '\x41'));
    EXPECT_NE(err.finish().find("replaced by the defaults"), std::string::npos) << size;
    EXPECT_EQ(std::memcmp(stored(1).v, def.v, 80), 0) << size;
  }
  MethodSettings odd = def;
  odd[1] = -0.0f;
  odd[2] = std::numeric_limits<float>::quiet_NaN();
  odd[6] = std::numeric_limits<float>::infinity();
  odd[7] = -std::numeric_limits<float>::infinity();
  odd[9] = 1e-40f;  // denormal: finite, kept
  {
    vt::testing::CaptureFd err(2);
    panel->updateSettingValuesDicoMethod(1, block(odd));
  }
  const MethodSettings s = stored(1);
  // Negative zero equals zero in a normal comparison, so the sign bit is tested to show that the
  // value was kept and not recomputed. The tiny value in slot 9 serves the same purpose, as it
  // would vanish if rounded to zero.
  EXPECT_TRUE(std::signbit(s[1]));
  EXPECT_EQ(s[2], def[2]);
  EXPECT_EQ(s[6], def[6]);
  EXPECT_EQ(s[7], def[7]);
  EXPECT_EQ(s[9], 1e-40f);
  MethodSettings valid = def;
  valid[1] = 12.345f;
  panel->updateSettingValuesDicoMethod(1, block(valid));
  EXPECT_EQ(panel->storedBlock(1), block(valid));
}

// Resuming treats infinities differently from a direct store: here they snap to the slider's
// limits, 100 and 0, while updateSettingValuesDicoMethod replaces them with the slot's default. A
// NaN takes the default in both. One bad slot does not discard the block, so the 33 beside the NaN
// survives.
TEST_F(SettingsModelTest, ResumedPreferenceBlocksOfTheWrongLengthOrNotFinite) {
  const MethodSettings def = defaults(1);
  MethodSettings nan = def;
  nan[0] = std::numeric_limits<float>::quiet_NaN();
  nan[1] = 33;
  MethodSettings inf = def;
  inf[1] = std::numeric_limits<float>::infinity();
  inf[2] = -std::numeric_limits<float>::infinity();
  struct Case {
    QByteArray pref;
    std::map<int, float> expected;  // slots differing from the defaults
  };
  // Bytes of 0x7f read as finite floats of about 3.4e38. If a block of the wrong length were read
  // anyway, its values would snap to a limit and differ from the defaults, instead of being
  // dropped as non-finite and hiding the mistake.
  const Case cases[] = {
      {QByteArray(), {}},
      {QByteArray(79, '\x7f'), {}},
      {QByteArray(81, '\x7f'), {}},
      {block(nan), {{1, 33.0f}}},
      {block(inf), {{1, 100.0f}, {2, 0.0f}}},  // infinities snap to the slider's limits
  };
  for (const Case& c : cases) {
    prefs().setInt("LastUsedMethod", 1);
    prefs().setData("LastSettingsMethod1", c.pref);
    vt::testing::CaptureFd err(2);
    makePanel(0);
    err.finish();
    const MethodSettings s = stored(1);
    ASSERT_TRUE(allFinite(s)) << c.pref.size();
    for (int i = 0; i < 20; ++i) {
      const auto e = c.expected.find(i);
      EXPECT_EQ(s[i], e == c.expected.end() ? def[i] : e->second) << c.pref.size() << " slot " << i;
    }
  }
}

// F24: the batch editor shows the settings it was given whatever ToneMappingInitSettings says.
TEST_F(SettingsModelTest, BatchEditorStartsFromTheSettingsItWasGiven) {
  // With this preference at 0 the main windows start from defaults, so it is set to make the batch
  // editor's different behaviour visible. The given block must come back byte for byte, which
  // needs its values to lie within the slider ranges.
  prefs().setInt("ToneMappingInitSettings", 0);
  MethodSettings given = defaults(15);
  given[0] = 42;
  given[3] = 1.5f;
  makePanel(2, CustomSettings{15, block(given)}, 15);
  EXPECT_EQ(panel->storedBlock(15), block(given));
  EXPECT_TRUE(panel->doneHistory().empty());
  // A record without a block still names its method, and the panel then starts from that method's
  // defaults instead of staying empty.
  makePanel(2, CustomSettings{15, std::nullopt}, 15);
  EXPECT_EQ(panel->storedBlock(15), block(defaults(15)));
  prefs().setInt("ToneMappingInitSettings", 1);
  makePanel(2, CustomSettings{15, block(given)}, 15);
  EXPECT_EQ(panel->storedBlock(15), block(given));
}

}  // namespace
}  // namespace vt::app::tonemap
