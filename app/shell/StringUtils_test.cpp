// Contextual help: every help name has a text, the stored texts come back with one space
// after each full stop, the two selective-tool texts are composed, unknown names give "".
#include "app/shell/StringUtils.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace vt::app {
namespace {

// Names are matched with their exact case: a test below expects "strength" to be unknown while
// "Strength" is listed here. "SelectiveTool1" and "SelectiveTool2" are left out because they have
// no stored English text, which the first test demands of each name in this list.
const char* const kHelpNames[] = {
    "Process", "Strength", "Saturation", "Luminosity", "Microcontrast", "LightingAdjustments",
    "LightingSlider", "LightingEffectsMode", "WhitePoint", "BlackPoint", "Gamma", "Temperature", "SatHL",
    "SatSH", "Microsmoothing", "SmoothingHL", "SmoothingSH", "ClippingSH", "360image", "Brightness",
    "Compression", "Contrast", "WhiteClip", "BlackClip", "Saturation2", "Strength3", "ToneCompression",
    "LightingEffect", "Midtone", "AdjustAccentuation", "AdjustBlendingPoint", "AdjustShadows",
    "FusionLocalContrast", "IntensiveRadius", "IntensiveStrength", "RealisticHL", "RealisticSH",
    "RealisticDepth", "AlignImages", "AlignCrop", "AlignCrop2", "AlignShift", "AlignMatch",
    "AlignPerspective", "Deghost", "ReduceNoise", "RemoveCA", "PresetButtonsBracketed",
    "PresetButtonsSinglePhoto", "DeghostingMethodSelective", "DeghostingMethodAutomatic",
    "DeghostingStrength", "DeghostingStrength2", "SourcePhotosThumbnails", "PreviewDeghosting",
    "LoadBracketedPhotos", "LoadSingleFile", "TonemapFuse", "TonemapOnly", "Finish", "RedoWithOtherSettings",
    "SaveFinalImage", "SaveSettings", "ViewSettings"};

// The names whose texts are given; the others have one or two sentences of our own.
const char* const kGivenTexts[] = {
    "AlignImages", "AlignCrop", "AlignShift", "AlignMatch", "AlignPerspective", "Deghost", "ReduceNoise",
    "RemoveCA", "DeghostingMethodSelective", "DeghostingMethodAutomatic", "DeghostingStrength",
    "SourcePhotosThumbnails", "PreviewDeghosting", "Temperature", "Strength", "Saturation", "WhitePoint",
    "Gamma", "Strength3", "LightingEffect", "FusionLocalContrast", "IntensiveRadius", "AdjustShadows", "Process"};

// Non-fatal checks inside a trace of the name let one run report every name that fails. The fixed
// size makes a name added to or dropped from the list fail at compile time until the count is
// changed too.
TEST(ContextualHelp, EveryNameHasAShortText) {
  static_assert(std::size(kHelpNames) == 64);
  const StringUtils u;
  for (const char* name : kHelpNames) {
    SCOPED_TRACE(name);
    const QString text = u.contextualHelpFor(name);
    EXPECT_FALSE(text.trimmed().isEmpty());
    // A full stop with two spaces is how the stored English is written, so finding one here means
    // the spacing was not reduced on lookup.
    EXPECT_FALSE(text.contains(".  "));
    EXPECT_TRUE(u.contextualHelpEnglish(name).has_value());
    // Both sides are wrapped so that the characters are compared; comparing the two char pointers
    // would compare addresses of separate literals.
    const bool given = std::find_if(std::begin(kGivenTexts), std::end(kGivenTexts), [&](const char* g) {
                         return QLatin1String(g) == QLatin1String(name);
                       }) != std::end(kGivenTexts);
    // A sentence ends at a mark followed by white space or the end of the text, so a point inside
    // a number such as 0.5 is not counted. "Strength" gives 4: after "image", "enhancement",
    // "effect" and "70".
    const qsizetype sentences = text.count(QRegularExpression("[.!?](\\s|$)"));
    EXPECT_GE(sentences, 1);
    EXPECT_LE(sentences, given ? 4 : 2);
  }
}

// The "Saturation" row also pins that a line break after a full stop survives, as only runs of
// spaces are reduced.
TEST(ContextualHelp, QuotedTextsWithSingleSpacesAfterFullStops) {
  const StringUtils u;
  const struct {
    const char* name;
    const char* text;
  } kTexts[] = {
      {"Strength",
       "Strength affects the amount of enhancement given to contrast and detail in the image. A value of 100 "
       "gives the greatest enhancement. Moving the slider to the left gives a more natural effect. The default "
       "value is 70."},
      {"Saturation",
       "Adjusts the color saturation of the image. The greater the saturation, the more intense the color. "
       "Setting the slider to its lowest value (0) produces a grayscale image.\nThe default value is 46."},
      {"AdjustShadows", "Adjusts the contrast of the shadows."},
      {"Process", "Process the entire image with your settings so that you can then save it."},
      {"IntensiveRadius",
       "Controls the area used to calculate the weighting of the source images. A higher radius reduces halos, "
       "but increases processing times significantly. The default value is 70."},
  };
  for (const auto& t : kTexts) EXPECT_EQ(u.contextualHelpFor(t.name), QString(t.text)) << t.name;
  // The stored English keeps its two spaces.
  EXPECT_TRUE(u.contextualHelpEnglish("Strength")->startsWith(
      "Strength affects the amount of enhancement given to contrast and detail in the image.  A value"));
}

// The two composed texts differ in one word, "unmark" against "remove", so swapping them would
// fail here.
TEST(ContextualHelp, SelectiveToolsUnknownAndNullNames) {
  const StringUtils u;
  EXPECT_EQ(u.contextualHelpFor("SelectiveTool1"),
            QString("Use the contextual menu to unmark a selection or change the preferred photo taken for the "
                    "selection.\n\nThe contextual menu is accessible by control-clicking inside the selection."));
  EXPECT_EQ(u.contextualHelpFor("SelectiveTool2"),
            QString("Use the contextual menu to remove a selection or change the preferred photo taken for the "
                    "selection.\n\nThe contextual menu is accessible by control-clicking inside the selection."));
  // The composed names are absent from the English table, although the localised lookup answers
  // them.
  EXPECT_FALSE(u.contextualHelpEnglish("SelectiveTool1"));
  // The empty but non-null name counts as unknown and gives nullopt, unlike the null name checked
  // further down.
  for (const char* unknown : {"NoSuchControl", "strength", ""}) {
    const QString text = u.contextualHelpFor(unknown);
    // Null is tested separately because QString's == treats a null and an empty string as equal.
    EXPECT_TRUE(text.isEmpty() && !text.isNull()) << unknown;
    EXPECT_FALSE(u.contextualHelpEnglish(unknown)) << unknown;
  }
  EXPECT_EQ(u.contextualHelpFor(QString()), QString(""));
  EXPECT_FALSE(u.contextualHelpFor(QString()).isNull());
  // The expected value is an optional that holds an empty string, so a nullopt result would fail.
  EXPECT_EQ(u.contextualHelpEnglish(QString()), std::optional<QString>(QString("")));
}

TEST(StrFromChar, BytesAndNull) {
  EXPECT_EQ(strFromChar("Method1"), QString("Method1"));
  EXPECT_EQ(strFromChar(""), QString(""));
  // This equality would also hold for a null QString, so it pins only that the text is empty.
  EXPECT_EQ(strFromChar(nullptr), QString(""));
}

}  // namespace
}  // namespace vt::app
