// The shared core of the preset panels (lists, category menu and filter, highlight, arrows,
// saved options, listNeedsUpdate) and the layout functions with their figures.
#include "app/presets/preset_panel_layout.h"
#include "app/presets/preset_thumbnail_panel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/presets/presets_test_fixture.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"

namespace vt::app::presets {
namespace {

// Leaves param and framed at their defaults; the category is a QVariant so that a test can pass a
// list, a text, a number or nothing. The default method 1 lies below 10, where the fusion methods
// begin.
PresetEntry entry(const QString& label, QVariant category, int method = 1) {
  PresetEntry e;
  e.label = label;
  e.method = method;
  e.category = std::move(category);
  return e;
}

// Labels run from "0" to n − 1, so a label equals its position in both the full and the filtered
// list. The model keeps its default Built-In tab, which makes factoryViewArr the source, and
// showPresetList must run last, after the list and category are set. With n = 0 the list exists
// but is empty, which is not the same as having none.
PresetPanelModel modelWith(int n) {
  PresetPanelModel m;
  m.factoryViewArr = PresetEntries{};
  for (int i = 0; i < n; ++i) m.factoryViewArr->push_back(entry(QString::number(i), QStringList{"Short List"}));
  m.category = "All";
  m.showPresetList();
  return m;
}

TEST(PresetPanelCore, BuiltInListsAndFusionLeftOut) {
  const PresetEntries all = presetEntriesFor(builtInThumbnailPresets(false), true, false);
  EXPECT_EQ(all.size(), 34u);
  const PresetEntries tm = presetEntriesFor(builtInThumbnailPresets(true), true, true);
  EXPECT_EQ(tm.size(), 27u);
  // The filter goes by category while this loop goes by method number, so a fusion preset lacking
  // its category would show up here; the two counts leave 34 − 27 = 7 fusion entries.
  for (const PresetEntry& e : tm) EXPECT_LT(e.method, 10) << e.label.toStdString();
}

TEST(PresetPanelCore, CategoryMenus) {
  EXPECT_EQ(presetCategoryMenu("Built-In", false, nullptr),
            (QStringList{"All", "", "Short List", "Artistic", "Realistic", "Black & White", "", "Ruridez Uvozozor",
                         "Zevadizu Zuruvavuz", "Vada Vororizara", "Fusion"}));
  EXPECT_FALSE(presetCategoryMenu("Built-In", true, nullptr).contains("Fusion"));
  // Travel comes twice, b has only an empty title, c starts with one, and d is plain text: the
  // menu below keeps one Travel, then Fusion, in order of first appearance, and no Loose.
  PresetEntries custom{entry("a", QStringList{"Travel"}), entry("b", QStringList{""}),
                       entry("c", QStringList{"", "Fusion"}, 10), entry("d", QString("Loose")),
                       entry("e", QStringList{"Travel", "Fusion"}, 15)};
  EXPECT_EQ(presetCategoryMenu("My Presets", false, &custom),
            (QStringList{"All", "", "Travel", "Fusion", "Import Presets..."}));
  // Without a list there is no All item, so the separator inserted at position 1 follows the
  // import item.
  EXPECT_EQ(presetCategoryMenu("My Presets", false, nullptr), (QStringList{"Import Presets...", ""}));
  EXPECT_TRUE(presetCategoryMenu("Other", false, &custom).isEmpty());
}

TEST(PresetPanelCore, FilterMatchesByTitle) {
  const PresetEntry list = entry("l", QStringList{"Artistic", "Fusion"});
  const PresetEntry text = entry("t", QString("Artistic"));
  const PresetEntry none = entry("n", QVariant());
  const PresetEntry other = entry("o", 42);
  struct Case {
    const PresetEntry* e;
    QString title;
    bool shown;
  } cases[] = {{&list, "Artistic", true}, {&list, "Realistic", false}, {&text, "Artistic", true},
               {&text, "Fusion", false},  {&none, "Realistic", true},  {&other, "Realistic", true},
               {&list, "All", true},      {&list, "Import Presets...", true}};
  for (const Case& c : cases) EXPECT_EQ(entryMatchesCategory(*c.e, c.title), c.shown) << c.title.toStdString();
}

TEST(PresetPanelCore, HighlightAndArrows) {
  PresetPanelModel m = modelWith(4);
  // Nothing framed: Down gives position 1, Up the last.
  EXPECT_EQ(m.arrowTarget(false), 1);
  EXPECT_EQ(m.arrowTarget(true), 3);
  m.highlightThumbForPreset("0");
  EXPECT_EQ(m.arrowTarget(true), 3);  // Up on the first gives the last
  // Framing 3 must also unframe 0: arrowTarget takes the first framed entry, so a frame left on 0
  // would make Down answer 1 instead of 0.
  m.highlightThumbForPreset("3");
  EXPECT_EQ(m.arrowTarget(false), 0);  // Down on the last gives the first
  EXPECT_EQ(m.arrowTarget(true), 2);
  int framed = 0;
  for (const PresetEntry& e : *m.factoryViewArr) framed += e.framed;
  EXPECT_EQ(framed, 1);
  m.highlightThumbForPreset("");  // an empty label removes every frame
  for (const PresetEntry& e : *m.factoryViewArr) EXPECT_FALSE(e.framed);

  // F10: an empty list on show, or no list at all, takes no arrow.
  PresetPanelModel empty = modelWith(0);
  EXPECT_EQ(empty.arrowTarget(false), std::nullopt);
  EXPECT_EQ(empty.arrowTarget(true), std::nullopt);
  // The user list was never set, so source() is null, showPresetList leaves nothing filtered, and
  // both calls below must return before reading a list.
  PresetPanelModel none;
  none.tab = "My Presets";
  none.showPresetList();
  EXPECT_EQ(none.arrowTarget(true), std::nullopt);
  EXPECT_EQ(none.filteredEntry(0), nullptr);
}

TEST(PresetPanelCore, ViewOptionsOrientationAndTexts) {
  EXPECT_EQ(thumbListViewOptions(false, false), 1);
  EXPECT_EQ(thumbListViewOptions(false, true), 2);
  EXPECT_EQ(thumbListViewOptions(true, false), 101);
  EXPECT_EQ(thumbListViewOptions(true, true), 102);
  // The first four rows are the numbers thumbListViewOptions can produce; the rest must fall back
  // to neither option, 202 included although it ends in 2.
  struct Case {
    int v;
    bool zoom, two;
  } cases[] = {{1, false, false}, {2, false, true}, {101, true, false}, {102, true, true},
               {0, false, false}, {-102, false, false}, {2147483647, false, false}, {202, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(thumbViewOptionsFrom(c.v).zoom, c.zoom) << c.v;
    EXPECT_EQ(thumbViewOptionsFrom(c.v).twoColumns, c.two) << c.v;
  }
  EXPECT_TRUE(verticalFromOrientationPreference(QVariant(), 300, 200));
  EXPECT_TRUE(verticalFromOrientationPreference(1, 200, 300));
  // For value 1 the image decides: 200 > 300 is false, hence horizontal. Value 7 is neither 1 nor
  // 2 and the text fails toInt, so both give vertical.
  EXPECT_FALSE(verticalFromOrientationPreference(1, 300, 200));
  EXPECT_FALSE(verticalFromOrientationPreference(2, 300, 200));
  EXPECT_TRUE(verticalFromOrientationPreference(7, 300, 200));
  EXPECT_TRUE(verticalFromOrientationPreference(QString("junk"), 300, 200));
  const QString v = noPresetText(true), h = noPresetText(false);
  EXPECT_TRUE(v.startsWith("You do not have saved presets yet.\n\nTo create a preset"));
  EXPECT_TRUE(v.contains(QString::fromUtf8("select 'Save Preset\u2026' and save in the default location.")));
  EXPECT_TRUE(v.endsWith(QString::fromUtf8("select 'Import Presets\u2026' from the above pop-up menu.")));
  EXPECT_TRUE(h.endsWith(QString::fromUtf8("select 'Import Presets\u2026' from the pop-up menu.")));
}

TEST(PresetPanelCore, SavedOptionsAndHostileValues) {
  vt::testing::ScopedUserFolders folders;
  auto& prefs = platform::Preferences::standard();
  PresetPanelModel m = modelWith(2);
  m.category = "Artistic";
  m.saveThumbPanelSettings(prefs, true, false);
  EXPECT_EQ(prefs.intForKey("ThumbListViewOptions", 0), 101);
  EXPECT_EQ(prefs.stringForKey("ThumbListCategory", ""), "Artistic");
  EXPECT_EQ(prefs.stringForKey("ThumbListType", ""), "Built-In");
  m.category = "Import Presets...";
  m.tab = "My Presets";
  m.saveThumbPanelSettings(prefs, false, true);
  EXPECT_EQ(prefs.intForKey("ThumbListViewOptions", 0), 2);
  EXPECT_EQ(prefs.stringForKey("ThumbListCategory", ""), "Artistic");  // not while importing
  EXPECT_EQ(prefs.stringForKey("ThumbListType", ""), "My Presets");

  const QStringList menu = presetCategoryMenu("Built-In", false, nullptr);
  EXPECT_EQ(restoredCategory(menu, QString("Artistic")), "Artistic");
  // The empty text would match a separator if it were not refused, and the one-item list would
  // convert to "Artistic" if its type were not checked first.
  for (const QVariant& bad : {QVariant(), QVariant(QString()), QVariant(QString("Nope")), QVariant(42),
                              QVariant(QString("Import Presets...")), QVariant(QStringList{"Artistic"})})
    EXPECT_EQ(restoredCategory(menu, bad), "All");
  EXPECT_EQ(restoredTab(QString("My Presets")), "My Presets");
  EXPECT_EQ(restoredTab(QString("Other")), "Built-In");
  EXPECT_EQ(restoredTab(QVariant(3)), "Built-In");
}

TEST(PresetPanelCore, ListNeedsUpdateFollowsThePresetsFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + "/Presets";
  ASSERT_TRUE(QDir().mkpath(folder + "/Travel"));
  PresetPanelModel m;
  m.isTmOnly = false;
  EXPECT_TRUE(m.listNeedsUpdate(folder));  // no user list yet
  m.customViewArr = PresetEntries{};
  EXPECT_FALSE(m.listNeedsUpdate(folder));  // none on disk, none listed
  // One file sits in a subfolder with an upper-case extension and notes.txt is no preset, so the
  // expected count of 2 covers the descent, the letter case and the filter by extension.
  const QString a = folder + "/Soft.xmp", b = folder + "/Travel/Fused.XMP";
  test::writePreset(a.toStdString(), 1);
  test::writePreset(b.toStdString(), 10);
  QFile(folder + "/notes.txt").open(QIODevice::WriteOnly);
  EXPECT_TRUE(m.listNeedsUpdate(folder));
  UserPresetLists lists;
  ASSERT_EQ(listUserPresets(&lists, false, folder), 2);
  m.customViewArr = presetEntriesFor(userThumbnailPresets(lists), false, false);
  ASSERT_EQ(m.customViewArr->size(), 2u);
  EXPECT_FALSE(m.listNeedsUpdate(folder));
  m.isTmOnly = true;  // the fusion preset no longer counts
  // One preset is counted on disk against two in the list, so a list built for the other mode is
  // reported as out of date.
  EXPECT_TRUE(m.listNeedsUpdate(folder));
  m.isTmOnly = false;
  // A preset deleted between listing and rendering is left out of the entries.
  ASSERT_TRUE(QFile::remove(b));
  // The records in lists still name both files, but presetSettings cannot read the removed one, so
  // presetEntriesFor skips it.
  EXPECT_EQ(presetEntriesFor(userThumbnailPresets(lists), false, false).size(), 1u);
  EXPECT_TRUE(m.listNeedsUpdate(folder));
}

TEST(PresetPanelLayout, ThumbnailsPitchAndBox) {
  EXPECT_EQ(thumbnailExtent(120, 3000, 2000), (LayoutSize{120, 80}));
  // The landscape image above keeps its proportions, 120 × 2000 / 3000 = 80. The portrait and
  // square figures are 1.2 times as wide as that would give: 80 × 1.2 = 96 and 120 × 1.2 = 144.
  EXPECT_EQ(thumbnailExtent(120, 2000, 3000), (LayoutSize{96, 120}));
  EXPECT_EQ(thumbnailExtent(120, 500, 500), (LayoutSize{144, 120}));
  EXPECT_EQ(thumbnailExtent(192, 3000, 2000), (LayoutSize{192, 128}));
  EXPECT_EQ(entrySpan({120, 80}, 120, true), 96);
  EXPECT_EQ(entrySpan({120, 80}, 120, false), 120);
  // 524 before any list; with the 34 built-in entries nF · pitch − spacing + 26 + 8.
  EXPECT_EQ(boxLength(0, 0, 113, 17), 524);
  // That is 3842 − 17 + 34 = 3859; the spacing goes once because nothing follows the last entry. A
  // second count of 3 changes nothing, but 40 against 2 entries wins, so the larger count sets the
  // length.
  EXPECT_EQ(boxLength(34, 0, 113, 17), 34 * 113 - 17 + 26 + 8);
  EXPECT_EQ(boxLength(34, 3, 113, 17), 34 * 113 - 17 + 26 + 8);
  EXPECT_EQ(boxLength(2, 40, 113, 17), 40 * 113 - 17 + 26 + 8);
}

TEST(PresetPanelLayout, OrientationTableAndPopUpExtra) {
  // The square image in the last row takes the landscape spacing 17, not the portrait 13.
  // categoryMenuExtra below treats a square the other way: 300 × 300 gives the portrait figure 20,
  // not 70.
  struct Case {
    bool vertical;
    int w, h;
    OrientationValues v;
  } cases[] = {{true, 300, 200, {32, 8, 8, 87, 17}},
               {true, 200, 300, {32, 8, 8, 87, 13}},
               {false, 300, 200, {84, 6, 16, 77, 17}},
               {false, 200, 300, {84, 6, 16, 77, 8}},
               {true, 300, 300, {32, 8, 8, 87, 17}}};
  for (const Case& c : cases) {
    const OrientationValues v = orientationValues(c.vertical, c.w, c.h);
    EXPECT_EQ(v.distScrollToWinStart, c.v.distScrollToWinStart);
    EXPECT_EQ(v.xFirstThumb, c.v.xFirstThumb);
    EXPECT_EQ(v.yFirstThumb, c.v.yFirstThumb);
    EXPECT_EQ(v.lenPresetCategoryDefault, c.v.lenPresetCategoryDefault);
    EXPECT_EQ(v.spacingThumb, c.v.spacingThumb) << c.vertical << " " << c.w << "x" << c.h;
  }
  EXPECT_EQ(categoryMenuExtra(false, true, 300, 200), 70);
  EXPECT_EQ(categoryMenuExtra(true, true, 200, 300), 70);
  EXPECT_EQ(categoryMenuExtra(true, false, 300, 200), 70);
  EXPECT_EQ(categoryMenuExtra(true, false, 200, 300), 20);
  EXPECT_EQ(categoryMenuExtra(true, false, 300, 300), 20);
  EXPECT_EQ(categoryMenuExtra(false, false, 300, 200), 0);
}

TEST(PresetPanelLayout, ZoomAndColumnsComeBackToTheirMeasures) {
  struct Ctx {
    bool vertical, single;
    int w, h;
  } ctxs[] = {{true, false, 300, 200}, {true, false, 200, 300}, {false, false, 300, 200},
              {false, false, 200, 300}, {true, true, 200, 300}, {true, true, 300, 200}};
  for (const Ctx& x : ctxs) {
    DeltaContext c;
    c.vertical = x.vertical, c.singleWindow = x.single, c.imageW = x.w, c.imageH = x.h;
    c.K = x.single ? 50 : 150 - minorDimThumbDefault(x.w, x.h);
    c.horizontalLandscapeCorrection = 150 - 16 - minorDimThumbDefault(x.w, x.h);
    PanelMeasures m;
    m.minorDimScroll = 140, m.majorDimTab = 300, m.labelWidth = 120;
    // Kept to show that zooming and adding a column, then undoing both in reverse order, leaves no
    // residue in the measures.
    const PanelMeasures start = m;
    const float dz = changeZoomThumbs(m, true, c);
    EXPECT_EQ(m.dimThumb, 192);
    EXPECT_EQ(m.labelWidth, 192);
    EXPECT_EQ(m.minorDimMainBox, start.minorDimMainBox + dz);
    const float d2 = changeTwoColumns(m, true, c);
    EXPECT_EQ(m.minorDimPanel, start.minorDimPanel + dz + d2);
    changeTwoColumns(m, false, c);
    changeZoomThumbs(m, false, c);
    EXPECT_EQ(m, start) << x.vertical << x.single << x.w;
    // The figures: vertical panel window, landscape image, zoom alone adds 72.
    if (x.vertical && !x.single && x.w > x.h) {
      // Zoom takes the thumbnail from 120 to 192, hence 72; the second column is added while
      // zoomed, so it brings 192 and two margins of 8, 208 in all.
      EXPECT_EQ(dz, 72);
      EXPECT_EQ(d2, 2 * 8 + 192);
    }
    // In the single window a portrait image gains less: 72 − (50 − 16) = 38, where 50 is the K set
    // above.
    if (x.single && x.w < x.h) EXPECT_EQ(dz, 72 - (50 - 16));
  }
}

TEST(PresetPanelLayout, EntryFrames) {
  EntryLayout l;
  // The figures depend on one another: span is the thumbnail height 80 plus 16, and pitch is span
  // plus the landscape spacing, 96 + 17 = 113.
  l.imageW = 3000, l.imageH = 2000, l.d = 120, l.span = 96, l.pitch = 113, l.xFirstThumb = 8, l.yFirstThumb = 8;
  l.boxH = 1000, l.labelW = 120, l.labelH = 14;
  EntryFrames f = entryFrames(2, l);
  // y counts up from the bottom of the box, so later entries lie lower: 1000 − (226 + 8 + 96) =
  // 670 for the label, and the thumbnail starts 16 above it at 686.
  EXPECT_EQ(f.label, (LayoutRect{8, 1000 - (2 * 113 + 8 + 96), 120, 14}));
  EXPECT_EQ(f.thumb, (LayoutRect{8, f.label.y + 16, 120, 80}));
  l.twoColumns = true;
  f = entryFrames(3, l);
  // Entry 3 is row 1, column 1: x = 24 + 120 = 144, and one pitch down gives y = 1000 − 217 = 783.
  EXPECT_EQ(f.label, (LayoutRect{3 * 8 + 120, 1000 - (113 + 8 + 96), 120, 14}));
  l.vertical = false, l.twoColumns = false, l.zoom = true, l.d = 192, l.yFirstThumb = 16;
  f = entryFrames(1, l);
  EXPECT_EQ(f.label, (LayoutRect{113 + 8, 4, 120, 14}));
  EXPECT_EQ(f.thumb, (LayoutRect{113 + 8, 16, 192, 128}));
  // A portrait image in two columns: the odd column starts after the first thumbnail.
  EntryLayout p;
  p.imageW = 2000, p.imageH = 3000, p.d = 120, p.span = 136, p.pitch = 149, p.boxH = 800, p.labelW = 120, p.labelH = 14;
  p.twoColumns = true;
  f = entryFrames(1, p);
  // The label starts at 16 + 96 = 112 and the narrower thumbnail at 24 + 96 = 120, 8 further in.
  EXPECT_EQ(f.label.x, 2 * 8 + 96);
  EXPECT_EQ(f.thumb.x, 3 * 8 + 96);
}

TEST(PresetPanelLayout, PanelPositionLimitsAndSavedSize) {
  const LayoutRect V{0, 0, 1920, 1080};
  // Settings left of the preview: to the right of the preview, level with its top.
  PanelPosition p = calculatePanelPosition(V, {400, 200, 800, 700}, {0, 300, 380, 600}, true, 200);
  // The preview ends at 400 + 800 = 1200 and its top is 200 + 700 = 900, as y counts upwards.
  EXPECT_EQ(p.initLeft, 1200);
  EXPECT_EQ(p.initTop, 900);
  EXPECT_TRUE(p.isWinSettingsLeft);
  // The preview reaches the right edge: flush with it, over the preview.
  p = calculatePanelPosition(V, {900, 200, 900, 700}, {0, 300, 380, 600}, true, 200);
  EXPECT_EQ(p.initLeft, 1720);
  // Settings on the right: left of the preview.
  p = calculatePanelPosition(V, {500, 200, 800, 700}, {1400, 300, 380, 600}, true, 200);
  EXPECT_EQ(p.initLeft, 300);
  EXPECT_FALSE(p.isWinSettingsLeft);
  // Horizontal: hanging below the preview, or at the screen's bottom when there is no room.
  p = calculatePanelPosition(V, {400, 300, 800, 700}, {0, 300, 380, 600}, false, 200);
  EXPECT_EQ(p.initLeft, 400);
  EXPECT_EQ(p.initTop, 300);
  p = calculatePanelPosition(V, {400, 100, 800, 900}, {0, 300, 380, 600}, false, 200);
  // Only 100 lies below the preview, less than the panel's 200, so its top stays at 200.
  EXPECT_EQ(p.initTop, 200);
  // Clamped to the screen.
  p = calculatePanelPosition(V, {100, 500, 800, 900}, {1400, 300, 380, 600}, true, 200);
  EXPECT_EQ(p.initLeft, 0);
  EXPECT_EQ(p.initTop, 1080);

  WindowLimits l = panelMinAndMax(true, 150, 22, {150, 4000}, {140, 600}, {150, 700}, 32, 26, {1920, 1080});
  EXPECT_EQ(l.min, (LayoutSize{150, 150}));
  EXPECT_EQ(l.max, (LayoutSize{150, 1080}));
  l = panelMinAndMax(true, 150, 22, {150, 400}, {140, 600}, {150, 700}, 32, 26, {1920, 1080});
  // 32 + 400 + 26 = 458 is less than 700, so 700 holds; with 4000 above, the screen height 1080
  // was the limit.
  EXPECT_EQ(l.max, (LayoutSize{150, 700}));
  l = panelMinAndMax(false, 150, 22, {900, 150}, {600, 140}, {800, 150}, 84, 26, {1920, 1080});
  EXPECT_EQ(l.max, (LayoutSize{84 + 900 + 26, 150}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(savedPanelWidth(QVariantList{900, 150}, false, 1200), 900.0f);
  EXPECT_EQ(savedPanelWidth(QVariantList{300, 900}, false, 1200), std::nullopt);  // higher than wide
  EXPECT_EQ(savedPanelWidth(QVariantList{900, 150}, true, 1200), std::nullopt);
  EXPECT_EQ(savedPanelWidth(QVariantList{900, 150}, false, 800), std::nullopt);
  // −900 is greater than −1000, so a test for wider than high alone would accept that pair, and an
  // ordered comparison with NaN is false whichever way it is written.
  for (const QVariant& bad : {QVariant(), QVariant(QVariantList{900}), QVariant(QVariantList{900, 150, 3}),
                              QVariant(QVariantList{"x", 150}), QVariant(QVariantList{nan, 150}),
                              QVariant(QVariantList{-900, -1000}), QVariant(QString("900,150"))})
    EXPECT_EQ(savedPanelWidth(bad, false, 1200), std::nullopt);
}

}  // namespace
}  // namespace vt::app::presets
