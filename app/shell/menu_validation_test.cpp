// Menu validation of a document's commands as a table of states and items.
#include <gtest/gtest.h>

#include "app/shell/menu_validation.h"

namespace vt::app {
namespace {

struct Expect {
  const char* action;
  bool enabled;
};

// Each item starts enabled, unchecked and titled "Item", so a false answer has to come from a rule
// and the "Adjust View" title rule stays out of play. Both the returned value and the item's own
// field are compared, since callers may read either.
void check(const DocumentMenuContext& c, std::initializer_list<Expect> expects, const char* what) {
  for (const Expect& e : expects) {
    MenuItemState item{e.action, true, false, "Item"};
    EXPECT_EQ(validateDocumentMenuItem(c, item), e.enabled) << what << ": " << e.action;
    EXPECT_EQ(item.enabled, e.enabled) << what << ": " << e.action;
  }
}

// An ordinary image window is main and spp keeps its default of 3, so a test changes just the
// field its rule depends on. With n left at 0 the per-command rules are reached.
DocumentMenuContext context(int bps, int imagesCount, int n = 0) {
  DocumentMenuContext c;
  c.bps = bps;
  c.imagesCount = imagesCount;
  c.menuAccess = n;
  c.hasMainWindow = true;
  c.mainWindowTitle = "photo.hdr @ 50%";
  return c;
}

// The same names as the edit list in validateDocumentMenuItem; an edit command added there needs
// adding here to be covered.
const char* const kEdits[] = {"rotateSubmenu", "rotate90", "rotate270", "crop", "resize", "remap", "reduceNoise"};

TEST(MenuValidation, ThirtyTwoBitWithSeveralExposures) {
  for (const char* edit : kEdits) {
    check(context(32, 3), {{edit, false}}, "32-bit, three exposures");
    check(context(32, 1), {{edit, true}}, "32-bit, one exposure");
    check(context(16, 3), {{edit, true}}, "16-bit");
  }
  // openDocument has no rule of its own and shows the enabled default.
  check(context(32, 3), {{"reduceCA", false}, {"viewHist32", true}, {"viewHistogram", false}, {"postProcess", false},
                         {"exposureUp", true}, {"exposureDown", true}, {"saveDocumentAs", true}, {"saveDocument", true},
                         {"openDocument", true}},
        "32-bit");
  check(context(32, 1), {{"reduceCA", true}}, "32-bit, one exposure");
  DocumentMenuContext grey = context(8, 0);
  // Two samples per pixel is the largest count that reduceCA refuses.
  grey.spp = 2;
  check(grey, {{"reduceCA", false}, {"viewHist32", false}, {"viewHistogram", true}, {"postProcess", true},
               {"exposureUp", false}},
        "8-bit grey");
}

TEST(MenuValidation, TheToneMappingItemIsTitledForItsImage) {
  struct Case { int images; const char* title; };
  // The title changes between 1 and 2 images, so both sides of that limit are listed.
  for (const Case& c : {Case{0, "Tone Map"}, Case{1, "Tone Map"}, Case{2, "Tone Map / Fuse"}, Case{3, "Tone Map / Fuse"}}) {
    MenuItemState item{"procToneMapping", true, false, "Tone Map"};
    EXPECT_TRUE(validateDocumentMenuItem(context(32, c.images), item));
    EXPECT_EQ(item.title, c.title);
  }
  DocumentMenuContext finishing = context(8, 0);
  finishing.openWindows = {"MyDocument", "FinalTouch"};
  check(finishing, {{"procToneMapping", false}}, "finishing touch open");
}

TEST(MenuValidation, ModalWindowsAndToneMappingLeaveOnlyTheirItems) {
  const char* const all[] = {"procToneMapping", "viewHist32", "getImageInfo", "zoomIn", "saveDocumentAs", "saveDocument",
                             "rotate90", "viewPresetThumbnails", "togglePresetOrientation", "viewHistogram"};
  for (const int mode : {0, 1}) {
    for (const int n : {1, 2}) {
      DocumentMenuContext c = context(32, 3, n);
      c.interfaceMode = mode;
      // PresetThumbnails is listed as open so that togglePresetOrientation depends on the mode and
      // n alone.
      c.openWindows = {"SettingsAdjustments", "ToneMappingPreview", "PresetThumbnails"};
      for (const char* a : all) {
        const QString action = a;
        bool expected = false;
        // The image is 32-bit, which would disable the histogram in a free document; during tone
        // mapping (n == 2) the earlier return enables it before that rule is reached.
        if (action == "viewHistogram") expected = n == 2;
        if (action == "viewPresetThumbnails" || action == "togglePresetOrientation") expected = n == 2 && mode == 1;
        check(c, {{a, expected}}, n == 1 ? "modal window" : "tone mapping");
      }
    }
  }
}

TEST(MenuValidation, CheckMarksFollowTheOpenPanels) {
  DocumentMenuContext c = context(32, 0, 2);
  c.interfaceMode = 1;
  // Starts checked, so the first validation must actively clear the mark while the thumbnails
  // window is absent from the list.
  MenuItemState thumbs{"viewPresetThumbnails", true, true, "Preset Thumbnails"};
  validateDocumentMenuItem(c, thumbs);
  EXPECT_FALSE(thumbs.checked);
  check(c, {{"togglePresetOrientation", false}}, "no thumbnails");
  c.openWindows = {"PresetThumbnails", "HistoSettings"};
  validateDocumentMenuItem(c, thumbs);
  EXPECT_TRUE(thumbs.checked);
  MenuItemState histo{"viewHistogram", true, false, "Histogram"};
  EXPECT_TRUE(validateDocumentMenuItem(c, histo));
  EXPECT_TRUE(histo.checked);
  // Outside tone mapping the thumbnails item is off, and off altogether in the single window.
  check(context(8, 0), {{"viewPresetThumbnails", false}, {"togglePresetOrientation", false}}, "no tone mapping");
}

TEST(MenuValidation, TheHistogramNeedsAnImageWindowOfFewerThan32Bits) {
  DocumentMenuContext overview = context(8, 0);
  overview.mainWindowTitle = "Vantoral Pro Overview";
  check(overview, {{"viewHistogram", false}, {"postProcess", true}}, "overview is main");
  // Without a main window the commands that act on it go off, while zoomIn, having no rule, stays
  // on.
  DocumentMenuContext none = context(8, 0);
  none.hasMainWindow = false;
  check(none, {{"viewHistogram", false}, {"procToneMapping", false}, {"saveDocumentAs", false}, {"saveDocument", false},
               {"crop", false}, {"zoomIn", true}},
        "no main window");
}

TEST(MenuValidation, EmbeddedSettingsAndAdjustView) {
  DocumentMenuContext c = context(8, 0);
  check(c, {{"getEmbeddedSettings", false}, {"saveTMSettings", false}}, "no settings");
  c.hasEmbeddedSettings = true;
  check(c, {{"getEmbeddedSettings", true}, {"saveTMSettings", true}}, "settings");
  for (const int bps : {8, 16, 32}) {
    // exposureNormal has no rule under its action name, so the title alone brings in the 32-bit
    // condition.
    MenuItemState adjust{"exposureNormal", true, false, "Adjust View"};
    EXPECT_EQ(validateDocumentMenuItem(context(bps, 0), adjust), bps == 32) << bps;
  }
}

}  // namespace
}  // namespace vt::app
