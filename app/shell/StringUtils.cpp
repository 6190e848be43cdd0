/*
 * Turns the name of a control into the help text shown for it, and C strings into QStrings.
 * contextualHelpFor is the full path: it composes the text of two special names itself, and for
 * the others takes the English from contextualHelpEnglish, evens out its spacing and localizes it.
 * contextualHelpEnglish gives the table's text untouched and tells an unknown name apart from an
 * empty text, a difference that contextualHelpFor drops. The table is constant and the lookups
 * change no member, so calls do not depend on each other or on their order.
 */
#include "app/shell/StringUtils.h"

#include "platform/localized.h"

namespace vt::app {

namespace {

using vt::platform::localized;

// One row of the help table. Both members point to string literals, which live as long as the
// program, so nothing is owned or freed and the table can be constexpr. The comma between the two
// strings of a row matters: without it the compiler would join them into one long name and leave
// english null, and the lookup of the intended name would find nothing.
struct HelpText {
  // The key, compared as a whole: "Saturation" does not match the row "Saturation2", so rows with
  // a common beginning can stand in any order. It must stay within Latin-1, as the lookup reads it
  // through QLatin1String, and it is not shown to the user.
  const char* name;
  // The English text, read as UTF-8. Long texts are split over several literals, which the
  // compiler joins with nothing in between, so the space between two words has to be inside one of
  // the pieces. A "\n" in the text is a real line break, and "\n\n" leaves a blank line. Changing
  // the wording also changes the string that contextualHelpFor passes to localized, so a
  // translation found by the old wording would have to follow.
  const char* english;
};

// Searched in this order by exact, case-sensitive name; the first match wins.
constexpr HelpText kHelpTexts[] = {
    {"Process",
     "Process the entire image with your settings so that you can then save it."},
    {"Strength",
     "Strength affects the amount of enhancement given to contrast and detail in the image.  "
     "A value of 100 gives the greatest enhancement.  Moving the slider to the left gives a "
     "more natural effect.  The default value is 70."},
    {"Saturation",
     "Adjusts the color saturation of the image. The greater the saturation, the more intense "
     "the color. Setting the slider to its lowest value (0) produces a grayscale image.\nThe "
     "default value is 46."},
    {"Luminosity",
     "Luminosity adjusts the overall brightness of the tone mapped image, mostly in the "
     "shadows. Moving the slider to the right brightens the image; moving it to the left "
     "darkens it."},
    {"Microcontrast",
     "Microcontrast accentuates the contrast of small details in the image. Higher values "
     "give a crisper look, lower values a softer one."},
    {"LightingAdjustments",
     "Lighting Adjustments control how natural or surreal the overall lighting of the image "
     "looks. Choose one of the levels, or use the slider for finer control."},
    {"LightingSlider",
     "Moves the lighting of the image between a surreal look and a natural one. Moving the "
     "slider to the right gives a more natural look; moving it to the left a more 'painted' "
     "look."},
    {"LightingEffectsMode",
     "Switches between the five lighting-effect buttons, which offer fixed levels, and the "
     "slider, which adjusts the lighting continuously."},
    {"WhitePoint",
     "White Point sets the maximum value of the tone mapped image. Moving the slider to the "
     "right sets a lower maximum value, which brightens the image and increases global "
     "contrast. Moving to the left sets a higher maximum value, which decreases global "
     "contrast and reduces highlights clipping.\nThe default value is 0.25%"},
    {"BlackPoint",
     "Black Point sets the minimum value of the tone mapped image. Moving the slider to the "
     "right darkens the shadows and increases global contrast."},
    {"Gamma",
     "Gamma adjusts the brightness of the midtones, which also has an impact on the overall "
     "contrast. Moving the slider to the right brightens the midtones and decreases the "
     "contrast. Moving to the left darkens the midtones and increases the contrast. The "
     "default value is 1.0."},
    {"Temperature",
     "Adjusts the color temperature of the tone mapped image relative to the temperature of "
     "the HDR source image. Moving the slider to the right gives a 'warmer', more "
     "yellow-orange colored look. Moving it to the left gives a 'colder' more bluish look. A "
     "value of 0 (default) preserves the original color temperature of the HDR source image."},
    {"SatHL",
     "Adjusts the color saturation of the highlights relative to the rest of the image. "
     "Positive values make bright areas more colorful, negative values more neutral."},
    {"SatSH",
     "Adjusts the color saturation of the shadows relative to the rest of the image. Positive "
     "values make dark areas more colorful, negative values more neutral."},
    {"Microsmoothing",
     "Microsmoothing smooths out the enhancement of small details. Higher values reduce noise "
     "and give a cleaner, more natural look to areas such as skies."},
    {"SmoothingHL",
     "Highlights Smoothing reduces the contrast enhancement in bright areas of the image. Use "
     "it to keep skies and other highlights smooth and free of halos."},
    {"SmoothingSH",
     "Shadows Smoothing reduces the contrast enhancement in dark areas of the image. Use it "
     "to keep shadows smooth and quiet."},
    {"ClippingSH",
     "Shadows Clipping sets how much of the darkest tones are clipped to black. Higher values "
     "hide noise in deep shadows at the cost of shadow detail."},
    {"360image",
     "Check this option when the image is a 360-degree panorama whose left and right edges "
     "meet. Processing then treats both edges as neighbours, so that no seam appears."},
    {"Brightness",
     "Adjusts the overall brightness of the tone mapped image. Moving the slider to the right "
     "brightens the image; moving it to the left darkens it."},
    {"Compression",
     "Compression sets how strongly the tonal range of the HDR image is compressed. Higher "
     "values bring out more detail in the shadows and highlights but flatten the image."},
    {"Contrast",
     "Adjusts the global contrast of the tone mapped image. Moving the slider to the right "
     "increases the difference between dark and bright areas."},
    {"WhiteClip",
     "White Clip sets the proportion of the brightest pixels that are clipped to white. "
     "Higher values brighten the image and increase its contrast."},
    {"BlackClip",
     "Black Clip sets the proportion of the darkest pixels that are clipped to black. Higher "
     "values darken the shadows and increase the contrast of the image."},
    {"Saturation2",
     "Adjusts the color saturation of the image. Positive values make the colors more "
     "intense, negative values less intense; the lowest value produces a grayscale image."},
    {"Strength3",
     "Strength affects the amount of enhancement given to contrast and detail in the image.  "
     "A value of 100 gives the greatest enhancement.  Moving the slider to the left gives a "
     "more natural effect.\nThe default value is 50."},
    {"ToneCompression",
     "Tone Compression sets how much the tonal range is compressed. Higher values bring dark "
     "and bright areas closer together, revealing more detail in both."},
    {"LightingEffect",
     "Lighting Effect controls the prominence of the shadows, affecting the overall look of "
     "the image.  Moving the slider to the right brightens the shadows, giving a more "
     "'vibrant' or surreal look.  A value of zero disables the effect, leaving the shadows "
     "unaffected.\nThe default value is 20."},
    {"Midtone",
     "Midtone adjusts the brightness of the midtones without moving the black and white "
     "points. Moving the slider to the right brightens the midtones."},
    {"AdjustAccentuation",
     "Accentuation sets the strength of the enhancement of contrast and detail. Higher values "
     "give a more pronounced, vivid look."},
    {"AdjustBlendingPoint",
     "Blending Point shifts the balance between the darker and the brighter source photos. "
     "Moving the slider to the right gives more weight to the brighter photos."},
    {"AdjustShadows",
     "Adjusts the contrast of the shadows."},
    {"FusionLocalContrast",
     "Local Contrast increases the contrast and sharpness of details in the image. Increasing "
     "local contrast may have the side effect of making noise more visible and of creating "
     "thin halo effects around strong luminosity edges.  Values near the maximum tend to give "
     "a surreal look to the image.  The default value is 2."},
    {"IntensiveRadius",
     "Controls the area used to calculate the weighting of the source images. A higher radius "
     "reduces halos, but increases processing times significantly. The default value is 70."},
    {"IntensiveStrength",
     "Strength sets how strongly the well-exposed parts of each source photo are favoured. "
     "Higher values give a more intense, contrasted result."},
    {"RealisticHL",
     "Adjusts the brightness of the highlights, such as windows and bright walls. Negative "
     "values recover detail in bright areas; positive values brighten them."},
    {"RealisticSH",
     "Adjusts the brightness of the shadows. Positive values open up dark areas; negative "
     "values deepen them."},
    {"RealisticDepth",
     "Depth sets how much of the detail of the darkest source photo is brought into the "
     "bright areas of the result. Higher values give the highlights a deeper, more contrasted "
     "look."},
    {"AlignImages",
     "Corrects misalignment problems when the camera moves slightly between the bracketed "
     "frames.  Always check this option when your bracketed photos are taken hand-held, but "
     "do not check it if they are stitched panoramas or derived from a single RAW file."},
    {"AlignCrop",
     "Checking the 'Crop aligned images' option removes the unneeded borders resulting from "
     "alignment adjustments.  Unchecking it disables this, so that the resulting image has "
     "exactly the same width and height as the source images, but may have white areas around "
     "the edges."},
    {"AlignCrop2",
     "Removes the borders left by the alignment of the photos. When unchecked, the result "
     "keeps the size of the source photos and its edges may show areas that not every photo "
     "covers."},
    {"AlignShift",
     "Select this alignment method when you used a tripod to take automatic bracketed "
     "photos.  This method is fast, but corrects only for horizontal and vertical camera "
     "movement, and not for rotation or other types of motion."},
    {"AlignMatch",
     "Select this method when you did not use a tripod or when the images are difficult to "
     "align.  The 'hand-held' method corrects for several types of camera movement, including "
     "horizontal and vertical motion, rotation, and forward and backward movement.  When the "
     "'include perspective' option is selected, it corrects for every kind of minor camera "
     "movement."},
    {"AlignPerspective",
     "The 'include perspective correction' option requests that the 'hand-held' alignment "
     "method corrects for all types of camera movement, including rotation in all three "
     "dimensions, as well as horizontal, vertical, forward, and backward motion."},
    {"Deghost",
     "Check this option only if your scene includes objects that moved between the bracketed "
     "shots. Otherwise, leave it unchecked, as removing ghosts lowers the quality of the "
     "merged image.\n\nWhen you check this option, you will see a dialog that lets you adjust "
     "the deghosting options with the help of a preview."},
    {"ReduceNoise",
     "Checking the 'Reduce Noise' option applies high quality noise reduction to images in "
     "your bracketed set. Note that checking this option increases processing time."},
    {"RemoveCA",
     "The 'Reduce Chromatic Aberrations' option attempts to correct for color fringing due to "
     "chromatic aberrations of the lens. Note that checking this option increases processing "
     "time."},
    {"PresetButtonsBracketed",
     "These buttons set the merge options for bracketed photos in one click. Each applies a "
     "typical combination of alignment, deghosting and noise options, which you can still "
     "change below."},
    {"PresetButtonsSinglePhoto",
     "These buttons set the options for a single photo in one click. Each applies a typical "
     "combination of settings, which you can still change below."},
    {"DeghostingMethodSelective",
     "The Selective Deghosting option lets you define the ghosted regions and, if necessary, "
     "change the base photo assigned to each region. Recommended for preserving the quality "
     "of the merged HDR image."},
    {"DeghostingMethodAutomatic",
     "The Automatic Deghosting option automatically detects ghosted areas in the image. "
     "Automatic detection does not always accurately identify ghosted areas, and artifacts "
     "may appear when an area is incorrectly detected as ghosted.  To minimize artifacts, use "
     "low Deghosting settings, or select the ghosted areas manually using the Selective "
     "Deghosting option."},
    {"DeghostingStrength",
     "Deghosting sets how 'aggressive' the ghost removal is.  High Deghosting settings remove "
     "more ghosts but increase the chance of introducing artifacts. Try to use a Deghosting "
     "setting as low as possible to preserve the quality of the merged HDR image.\n\nIf you "
     "need high settings to remove ghosts completely, it is recommended that you use the "
     "Selective Deghosting instead."},
    {"DeghostingStrength2",
     "Sets how large a difference between the source photos counts as a ghost. Use a setting "
     "as low as possible to preserve the quality of the merged HDR image."},
    {"SourcePhotosThumbnails",
     "When Automatic Deghosting is used, one of the source photos is used to create the HDR "
     "image in areas detected as ghosted.  The Base Photo is the one selected to do this.  By "
     "default this is the median exposure, but you can select one of the other photos instead "
     "by clicking on its thumbnail."},
    {"PreviewDeghosting",
     "Use this box to switch between a preview with and without deghosting.\n\nIf you leave "
     "the box unchecked when you click on the 'OK' button, no deghosting will be applied. The "
     "same happens if the Amount is set to zero."},
    {"LoadBracketedPhotos",
     "Loads photos of the same scene taken at different exposures and merges them into an HDR "
     "image. You can then tone map or fuse the result."},
    {"LoadSingleFile",
     "Opens a single image: an HDR file, a camera raw file or an ordinary photo. It can then "
     "be tone mapped directly."},
    {"TonemapFuse",
     "Tone maps the HDR image, or fuses the source photos, into an image that can be "
     "displayed and printed. Choose the method and its settings in the tone mapping window."},
    {"TonemapOnly",
     "Tone maps the current image with the settings of your choice. Use it on an HDR image or "
     "on a single photo."},
    {"Finish",
     "Applies the finishing touches to the tone mapped image: contrast, sharpening and color "
     "adjustments. Use it before saving the final image."},
    {"RedoWithOtherSettings",
     "Goes back to the HDR image to tone map it again with other settings. The current result "
     "stays as it is until you process the image again."},
    {"SaveFinalImage",
     "Saves the processed image as a TIFF or JPEG file. The settings used are stored in the "
     "file with the image."},
    {"SaveSettings",
     "Saves the current settings as a preset, so that you can apply them to other images "
     "later."},
    {"ViewSettings",
     "Shows the processing settings stored in the image, when this application made it."},
};

}  // namespace

// Looks the name up and gives the text exactly as stored, in English and with its double spaces.
// There are three outcomes: a null name gives an empty string, a known name gives its text, and an
// unknown name gives nullopt. "SelectiveTool1" and "SelectiveTool2" count as unknown here, because
// their texts are put together in contextualHelpFor and have no row in the table.
std::optional<QString> StringUtils::contextualHelpEnglish(const QString& name) const {
  // Only a null QString is caught here. An empty but non-null name goes on to the search, matches
  // no row and ends as nullopt. The result is built from "" so that it is empty without being
  // null, and the optional that carries it does hold a value.
  if (name.isNull()) return QString("");
  // A plain walk from the first row to the last, so an unknown name costs a comparison with every
  // row. QLatin1String wraps the stored name without copying it, and a QString is made only for
  // the row that matches. That QString has its own copy of the text.
  for (const HelpText& h : kHelpTexts)
    if (name == QLatin1String(h.name)) return QString::fromUtf8(h.english);
  // Kept distinct from the empty string above, so that a caller can tell a name without a row from
  // a null name.
  return std::nullopt;
}

// Gives the text ready for display. A null name and an unknown one both end as an empty, non-null
// string, so a caller cannot tell the two apart here and has to use contextualHelpEnglish for
// that. The two selective tools leave early with a text of two paragraphs; other names go through
// the table.
QString StringUtils::contextualHelpFor(const QString& name) const {
  if (name.isNull()) return QString("");
  // Kept in a variable because it is needed twice: to enter the branch below, and then to choose
  // the first sentence. Inside the branch, false can only mean "SelectiveTool2".
  const bool tool1 = name == QLatin1String("SelectiveTool1");
  // Tested before the table is searched: these two names have no row there, so further down they
  // would come out as an empty string.
  if (tool1 || name == QLatin1String("SelectiveTool2")) {
    // The two versions differ in a single verb, "unmark" for the first tool and "remove" for the
    // second. Each is nevertheless a complete sentence passed to localized as a whole, which lets
    // a translation use its own word order instead of having a verb inserted into a fixed frame.
    const QString first = localized(
        tool1 ? QStringLiteral("Use the contextual menu to unmark a selection or change the preferred photo taken "
                               "for the selection.")
              : QStringLiteral("Use the contextual menu to remove a selection or change the preferred photo taken "
                               "for the selection."));
    // The same for both tools and localized separately from the first sentence, so one translation
    // serves both. A change to this wording therefore shows up in the help of both tools.
    const QString second =
        localized(QStringLiteral("The contextual menu is accessible by control-clicking inside the selection."));
    // Both values go into one arg call, which replaces the two markers in a single pass. With
    // .arg(first).arg(second), a "%2" occurring inside the first translated sentence would be
    // replaced as well. The "\n\n" puts a blank line between the sentences. This path returns
    // without the spacing step below, so the sentences above have to be written with single spaces
    // already.
    return QStringLiteral("%1\n\n%2").arg(first, second);
  }
  // The name is not null at this point, so a missing value means that no row matched.
  const std::optional<QString> english = contextualHelpEnglish(name);
  // An unknown name and a row with an empty text are treated alike. Returning here also keeps an
  // empty string from being passed to localized, and guarantees that the optional holds a value
  // when it is dereferenced below.
  if (!english || english->isEmpty()) return QString("");
  // The stored texts put two spaces after a full stop; they are shown (and translated) with one.
  QString text = *english;
  // Has to come before localized, because the string passed there is the one with single spaces.
  // In "Strength", "in the image.  A value of 100" becomes "in the image. A value of 100". Only a
  // full stop followed by two spaces is changed: a full stop before a line break, as in
  // "image.\nThe default value", stays as it is, and so would two spaces after a question mark.
  // Replaced text is not searched again, so three spaces after a full stop would become two.
  text.replace(QStringLiteral(".  "), QStringLiteral(". "));
  // The complete help text is localized as one string, line breaks included, rather than sentence
  // by sentence.
  return localized(text);
}

// A null pointer gives an empty, non-null string. Otherwise the bytes must end with a zero, and
// they are decoded with the system's local 8-bit encoding, unlike the help texts above, which are
// read as UTF-8. The QString holds its own converted copy, so the caller may free or reuse the
// bytes afterwards.
QString strFromChar(const char* bytes) { return bytes ? QString::fromLocal8Bit(bytes) : QString(""); }

}  // namespace vt::app
