// The merge options of one merge, without widgets: the PreprocessingSettings preference built
// from the choices and restored into them, the OK button's title, which controls are enabled,
// the white-balance table and the temperature checks of the raw preview sheet, and the small
// rules of the run that depend only on these choices.
#pragma once

#include <QString>
#include <QVariantMap>

#include <array>

namespace vt::app {

struct PreprocessingChoices {
  int needAlignment = 1;
  int alignmentType = 0;  // 0 translation, 1 feature matching
  int crop = 1;
  int perspective = 0;
  int maxShift = 12;      // percent of the image size
  int needGhostRemoval = 0;
  int needCAReduction = 0;
  int needNoiseReduction = 0;
  int noiseReductionWho = 0;  // 0 darker half, 1 darker half rounded up, 2 all
  int noiseReductionStrength = 100;
  int wb = 0;             // white-balance entry (raw brackets)
  int temperature = 0;    // typed in the temperature field, 0 when empty
  int outputColorSpace = 1;
};

// What restoring needs to know about the window's controls.
struct PreprocessingLimits {
  int shiftMin = 1;
  int shiftMax = 50;
  int whoCount = 3;
  int outColorCount = 3;
};

// The preference PreprocessingSettings; RawConversionSettings only for raw brackets.
QVariantMap buildPreprocessingSettings(const PreprocessingChoices& c, bool isRaw);
// Restores what a stored PreprocessingSettings holds: values outside their ranges are ignored,
// except MaxShift, which is clamped. The stored white balance and temperature are not restored.
void restorePreprocessingSettings(const QVariantMap& stored, bool isRaw, const PreprocessingLimits& limits,
                                  PreprocessingChoices* c);

// The OK button's title for the alignment and ghost-removal choices.
QString okButtonTitle(bool align, bool ghost);

// Which alignment controls are enabled, and whether crop is forced on.
struct AlignmentEnabling {
  bool method, crop, shift, perspective, forceCropOn;
};
AlignmentEnabling alignmentEnabling(bool align, bool featureMatching);

// White balance: the eight entries and the temperatures they stand for (Custom: none).
inline constexpr int kWhiteBalanceCount = 8;
inline constexpr int kWhiteBalanceCustom = 7;
const std::array<const char*, kWhiteBalanceCount>& whiteBalanceTitles();
int whiteBalanceTemperature(int entry);  // -1 Auto, 0 As Shot, kelvin; Custom gives 0
int whiteBalanceEntryFor(int temperature);  // a temperature outside the table: Custom

// The sheet's check of a typed temperature for entry `entry`.
struct TemperatureCheck {
  bool valid = true;   // false: the error alert, nothing else happens
  int value = 0;       // the temperature to take
  QString title;       // alert title ("Error" or "Note"), empty when nothing is said
  QString message;
};
TemperatureCheck checkTemperature(int entry, const QString& typed);

// A file name as the progress text shows it: longer than 21 characters, its first 7, "..."
// and its last 10.
QString shortenedFileName(const QString& name);
// How many of n exposures (darkest first) noise reduction treats.
int noiseReductionCount(int who, int n);
// denoise2's tile size for a number of worker threads.
int noiseReductionTile(int threads);
// The automatic deghosting detection level of a strength.
int deghostingDetectionLevel(float strength);

}  // namespace vt::app
