/*
 * Turns the processing settings in an image's XMP packet into a title and rows of text, and works
 * out the window height for a number of rows. embeddedSettingsForDocument picks the packet, has it
 * parsed into the slots of a MethodSettings and passes them to embeddedSettingsRows, which selects
 * a row list by method number. A slot has no fixed meaning: slot 0 is tone compression in method
 * 1, brightness in method 2 and strength in method 3, so each case needs its own mapping.
 */
#include "app/presets/embedded_settings_rows.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "files/xmp_reader.h"
#include "platform/localized.h"

namespace vt::app::presets {

namespace {

using vt::platform::localized;

// `format` must hold exactly one conversion for a double. Text beyond 63 characters is cut off; a
// plain float slot fits even at its largest, with 39 digits before the point and three after.
QString fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return QString::fromLatin1(buf);
}

QString yesNo(bool yes) { return localized(yes ? QStringLiteral("Yes") : QStringLiteral("No")); }

// The Zevadizu Zuruvavuz's clip as its slider shows it.
double zevadizuClip(float stored) {
  // The exponent is about 0.326, chosen so that 0.25 shows as 3.0, while 0 and 10 map to
  // themselves. A negative value gives NaN.
  return 10.0 * std::pow(static_cast<double>(stored) / 10.0, std::log(0.3) / std::log(0.025));
}

// A switch or index slot truncated toward zero; NaN and values past the int range land on
// values no table uses.
int truncated(float v) { return vt::slot_as_int(v); }

// The sign after 360 is not ASCII, which is why `add` decodes names as UTF-8 rather than Latin-1.
const char kPano[] = "360\u00BA image:";

}  // namespace

std::optional<EmbeddedSettingsRows> embeddedSettingsRows(int method, const vt::MethodSettings& s) {
  EmbeddedSettingsRows out;
  // Rows appear in the order of the calls. Only the name is localized here, so a value made of
  // words must arrive already localized.
  auto add = [&](const char* name, QString value) {
    out.rows.emplace_back(localized(QString::fromUtf8(name)), std::move(value));
  };
  switch (method) {
    case 1: {
      out.title = localized(QStringLiteral("Ruridez Uvozozor"));
      // Truncation makes 0.9 count as 0, so it still selects the named levels.
      const bool lightMode = truncated(s[16]) == 0;
      QString lighting;
      if (lightMode) {
        static const char* const kLevels[] = {"Natural+", "Natural", "Medium", "Surreal", "Surreal+"};
        const int level = truncated(s[5]);
        // Slot 5 at 2 gives "Medium"; a level outside 0 to 4 leaves the text empty, but the row is
        // still added.
        if (level >= 0 && level <= 4) lighting = localized(QString::fromLatin1(kLevels[level]));
      } else {
        lighting = fmt("%1.1f", s[17]);
      }
      add("Strength:", fmt("%1.0f", s[1]));
      add("Color Saturation:", fmt("%1.0f", s[2]));
      add("Tone Compression:", fmt("%1.1f", s[0]));
      add("Detail Contrast:", fmt("%1.1f", s[6]));
      add("Lighting Adjustments:", lighting);
      add("Lighting Effects Mode:", yesNo(lightMode));
      add("Smooth Highlights:", fmt("%1.1f", s[9]));
      add("White Point:", fmt("%1.3f", s[3]));
      add("Black Point:", fmt("%1.3f", s[4]));
      // The slot is an exponent centred on 50: 0 shows as gamma 2.0, 50 as 1.0 and 100 as 0.5.
      add("Gamma:", fmt("%1.1f", std::pow(2.0, (50.0 - s[8]) / 50.0)));
      add("Temperature:", fmt("%1.1f", s[12]));
      add("Saturation Highlights:", fmt("%1.1f", s[13]));
      add("Saturation Shadows:", fmt("%1.1f", s[14]));
      add("Microsmoothing:", fmt("%1.0f", s[7]));
      add("Shadows Smoothness:", fmt("%1.1f", s[10]));
      add("Shadows Clipping:", fmt("%1.1f", s[11]));
      // Only exactly 1 reads as "Yes"; unlike the lighting mode, this switch is not truncated.
      add(kPano, yesNo(s[15] == 1.0f));
      break;
    }
    case 2:
      out.title = localized(QStringLiteral("Vada Vororizara"));
      add("Brightness:", fmt("%1.1f", s[0]));
      add("Tonal Range Compression:", fmt("%1.1f", s[1]));
      add("Contrast Adaptation:", fmt("%1.1f", s[2]));
      add("White Clip:", fmt("%1.3f", s[3]));
      add("Black Clip:", fmt("%1.3f", s[4]));
      add("Color Temperature:", fmt("%1.1f", s[12]));
      add("Color Saturation:", fmt("%1.1f", s[13]));
      break;
    case 3:
      out.title = localized(QStringLiteral("Zevadizu Zuruvavuz"));
      add("Strength:", fmt("%1.1f", s[0]));
      add("Tone Compression:", fmt("%1.1f", s[1]));
      add("Lighting Effect:", fmt("%1.1f", s[2]));
      // These two clips go through the slider curve, whereas the other methods print the stored
      // number.
      add("White Clip:", fmt("%1.1f", zevadizuClip(s[3])));
      add("Black Clip:", fmt("%1.1f", zevadizuClip(s[4])));
      add("Midtone:", fmt("%1.1f", s[8]));
      add("Color Saturation:", fmt("%1.1f", s[13]));
      add("Color Temperature:", fmt("%1.1f", s[12]));
      add(kPano, yesNo(s[15] == 1.0f));
      break;
    // In methods 10 and 15 the 360 switch is slot 7, not slot 15 as in methods 1 and 3.
    case 10:
      out.title = localized(QStringLiteral("Fusion/Natural"));
      add("Strength:", fmt("%1.1f", s[0]));
      add("Brightness:", fmt("%1.1f", s[1]));
      add("Local Contrast:", fmt("%1.1f", s[8]));
      add("White Clip:", fmt("%1.1f", s[4]));
      add("Black Clip:", fmt("%1.1f", s[5]));
      add("Midtones Adjustment:", fmt("%1.1f", s[6]));
      add("Color Saturation:", fmt("%1.1f", s[3]));
      add(kPano, yesNo(s[7] == 1.0f));
      break;
    case 11:
      out.title = localized(QStringLiteral("Fusion/Intensive"));
      add("Strength:", fmt("%1.1f", s[0]));
      add("Color Saturation:", fmt("%1.1f", s[1]));
      add("Radius:", fmt("%1.0f", s[2]));
      break;
    case 15:
      out.title = localized(QStringLiteral("Fusion/Real-Estate"));
      add("Highlights:", fmt("%1.1f", s[1]));
      add("Shadows:", fmt("%1.1f", s[2]));
      add("Local Contrast:", fmt("%1.1f", s[8]));
      add("Color Saturation:", fmt("%1.1f", s[3]));
      // Slot 0, the strength in methods 10 and 11, is the highlights depth here and comes late in
      // the list.
      add("Highlights Depth:", fmt("%1.1f", s[0]));
      add(kPano, yesNo(s[7] == 1.0f));
      break;
    default:
      return std::nullopt;
  }
  return out;
}

std::optional<EmbeddedSettingsRows> embeddedSettingsForDocument(int processingMethod, const QByteArray* xmpFinalData,
                                                                const QByteArray* xmpOrigData) {
  // An empty final packet counts as absent, so the original one is used in its place.
  const QByteArray* packet = xmpFinalData && !xmpFinalData->isEmpty() ? xmpFinalData
                             : xmpOrigData && !xmpOrigData->isEmpty() ? xmpOrigData
                                                                       : nullptr;
  // The parser takes the length as an int, so a larger packet is refused before the cast could
  // change its size.
  if (!packet || packet->size() > std::numeric_limits<int>::max()) return std::nullopt;
  vt::MethodSettings s;
  // Zeroing first means that a slot the parser does not write reads as 0 instead of an
  // indeterminate value.
  std::memset(s.v, 0, sizeof(s.v));
  const int rc = vt::get_settings_from_xmp(processingMethod, static_cast<int>(packet->size()), packet->constData(),
                                           nullptr, &s);
  if (rc < 0) {
    std::fprintf(stderr, "get_settings_from_xmp failed with error: %d\n", rc);
    return std::nullopt;
  }
  return embeddedSettingsRows(processingMethod, s);
}

// The fraction is dropped after the addition: a label 17.5 high gives a pitch of 32.
int embeddedRowPitch(double labelHeight) { return static_cast<int>(labelHeight + 15.0); }

int embeddedWindowHeight(int oldFrameHeight, int labelY, double labelHeight, int rowCount) {
  // The last row adds its label height instead of a full pitch. With an old height of 200, labelY
  // 100, label height 17 and 3 rows, g is 64 + 17 + 17 = 98 and the result is 198.
  const int g = static_cast<int>((rowCount - 1) * embeddedRowPitch(labelHeight) + labelHeight + 17.0);
  return oldFrameHeight - labelY + g;
}

}  // namespace vt::app::presets
