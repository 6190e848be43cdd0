/*
 * Turns the choices of a merge into the nested settings map that is stored, takes such a map back
 * into choices, and holds the small lookups and rules a merge works by. The functions compute from
 * their arguments and constant tables alone, so no order of calls has to be kept between them.
 * Building and restoring must agree on the key names, because a key that is not found is skipped
 * without a sign. White-balance entries index both the titles and the temperatures, so the two
 * tables must keep the same order.
 */
#include "app/merge/qt/preprocessing_options.h"

#include <algorithm>
#include <cmath>

namespace vt::app {

namespace {

bool has(const QVariantMap& m, const char* key) { return m.contains(QLatin1String(key)); }
// A missing key or a value that does not convert reads as 0, which is itself a valid choice, so
// callers test has() before they take the result.
int intOf(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toInt(); }

}  // namespace

QVariantMap buildPreprocessingSettings(const PreprocessingChoices& c, bool isRaw) {
  QVariantMap settings;
  settings[QStringLiteral("AlignmentSettings")] = QVariantMap{
      {QStringLiteral("NeedAlignment"), c.needAlignment},
      {QStringLiteral("AlignmentType"), c.alignmentType == 1 ? 1 : 0},
      {QStringLiteral("Crop"), c.crop},
      {QStringLiteral("WithPerspectiveCorrection"), c.perspective},
      {QStringLiteral("MaxShift"), std::max(1, c.maxShift)}};
  settings[QStringLiteral("NeedGhostRemoval")] = c.needGhostRemoval;
  settings[QStringLiteral("NeedCAReduction")] = c.needCAReduction;
  settings[QStringLiteral("NoiseSettings")] =
      QVariantMap{{QStringLiteral("NeedNoiseReduction"), c.needNoiseReduction},
                  {QStringLiteral("NoiseReductionWho"), c.noiseReductionWho},
                  {QStringLiteral("NoiseReductionStrength"), c.noiseReductionStrength}};
  if (isRaw) {
    settings[QStringLiteral("RawConversionSettings")] =
        QVariantMap{{QStringLiteral("WB"), c.wb},
                    {QStringLiteral("Temperature"), c.temperature},
                    {QStringLiteral("OutputColorSpace"), c.outputColorSpace}};
  }
  return settings;
}

// Only keys that are present change *c, so the caller fills it with defaults first and a partial
// map leaves the rest as it was.
void restorePreprocessingSettings(const QVariantMap& stored, bool isRaw, const PreprocessingLimits& limits,
                                  PreprocessingChoices* c) {
  if (has(stored, "AlignmentSettings")) {
    const QVariantMap a = stored.value(QStringLiteral("AlignmentSettings")).toMap();
    if (has(a, "NeedAlignment")) c->needAlignment = intOf(a, "NeedAlignment") != 0;
    if (has(a, "AlignmentType")) {
      const int t = intOf(a, "AlignmentType");
      if (t == 0 || t == 1) c->alignmentType = t;
    }
    if (has(a, "Crop")) c->crop = intOf(a, "Crop") != 0;
    if (has(a, "WithPerspectiveCorrection")) c->perspective = intOf(a, "WithPerspectiveCorrection") != 0;
    // std::clamp needs shiftMin <= shiftMax. With limits 1 and 50, a stored 80 becomes 50 and a
    // stored 0 becomes 1.
    if (has(a, "MaxShift")) c->maxShift = std::clamp(intOf(a, "MaxShift"), limits.shiftMin, limits.shiftMax);
  }
  if (has(stored, "NeedGhostRemoval")) c->needGhostRemoval = intOf(stored, "NeedGhostRemoval") != 0;
  if (has(stored, "NeedCAReduction")) c->needCAReduction = intOf(stored, "NeedCAReduction") != 0;
  // The key at the top level is read first, so that the one inside NoiseSettings wins when both
  // are stored.
  if (has(stored, "NeedNoiseReduction")) c->needNoiseReduction = intOf(stored, "NeedNoiseReduction") != 0;
  if (has(stored, "NoiseSettings")) {
    const QVariantMap n = stored.value(QStringLiteral("NoiseSettings")).toMap();
    // Who and strength are read only when this key is there too; without it the whole group is
    // passed over.
    if (has(n, "NeedNoiseReduction")) {
      c->needNoiseReduction = intOf(n, "NeedNoiseReduction") == 1;
      const int who = intOf(n, "NoiseReductionWho");
      if (has(n, "NoiseReductionWho") && who >= 0 && who < limits.whoCount) c->noiseReductionWho = who;
      const int strength = intOf(n, "NoiseReductionStrength");
      if (has(n, "NoiseReductionStrength") && strength >= 50 && strength <= 150) c->noiseReductionStrength = strength;
    }
  }
  if (isRaw && has(stored, "RawConversionSettings")) {
    const QVariantMap r = stored.value(QStringLiteral("RawConversionSettings")).toMap();
    const int space = intOf(r, "OutputColorSpace");
    if (has(r, "OutputColorSpace") && space >= 0 && space < limits.outColorCount) c->outputColorSpace = space;
  }
}

QString okButtonTitle(bool align, bool ghost) {
  if (ghost) return align ? QStringLiteral("Align & Show Deghosting") : QStringLiteral("Show Deghosting Options");
  return align ? QStringLiteral("Align & Merge to HDR") : QStringLiteral("Merge to HDR");
}

AlignmentEnabling alignmentEnabling(bool align, bool featureMatching) {
  // The values are positional and must follow the field order of AlignmentEnabling: method, crop,
  // shift, perspective, forceCropOn.
  return {align, align, align, align && featureMatching, !align};
}

const std::array<const char*, kWhiteBalanceCount>& whiteBalanceTitles() {
  static const std::array<const char*, kWhiteBalanceCount> titles = {
      "As Shot", "Auto", "Daylight", "Cloudy", "Shade", "Tungsten", "Fluorescent", "Custom"};
  return titles;
}

namespace {
// One shorter than the titles, since Custom, the last entry, has no temperature. The values must
// stay distinct for the search by temperature to find each entry again.
constexpr std::array<int, kWhiteBalanceCustom> kTemperatures = {0, -1, 5500, 6500, 7500, 2850, 3800};
}

int whiteBalanceTemperature(int entry) {
  return entry >= 0 && entry < kWhiteBalanceCustom ? kTemperatures[static_cast<std::size_t>(entry)] : 0;
}

int whiteBalanceEntryFor(int temperature) {
  for (int e = 0; e < kWhiteBalanceCustom; ++e)
    if (kTemperatures[static_cast<std::size_t>(e)] == temperature) return e;
  return kWhiteBalanceCustom;
}

TemperatureCheck checkTemperature(int entry, const QString& typed) {
  TemperatureCheck r;
  // As Shot and Auto ignore the typed text and give their table values, 0 and -1. The other
  // entries, Daylight as well as Custom, take what was typed.
  if (entry <= 1) {
    r.value = whiteBalanceTemperature(entry);
    return r;
  }
  bool ok = false;
  const int value = typed.trimmed().toInt(&ok);
  // Text that is empty, not a whole number or too large for an int fails here, as do 0 and
  // negative numbers; 1 to 1999 pass and are raised below.
  if (!ok || value < 1) {
    r.valid = false;
    r.title = QStringLiteral("Error");
    r.message = QStringLiteral(
        "Invalid value for temperature.\r\n\r\nPlease enter a numeric value between 2000 and 50000, or select "
        "another setting than Custom for the White Balance");
    return r;
  }
  r.value = value;
  // A replaced value stays valid: the title and message only tell the user, and the message quotes
  // the number as typed.
  if (value < 2000) {
    r.value = 2000;
    r.title = QStringLiteral("Note");
    r.message = QStringLiteral("Temperature can not be lower than 2000.  %1 has been replaced by 2000\r\n\r\n").arg(value);
  } else if (value > 50000) {
    r.value = 50000;
    r.title = QStringLiteral("Note");
    r.message =
        QStringLiteral("Temperature can not be higher than 50000.  %1 has been replaced by 50000\r\n\r\n").arg(value);
  }
  return r;
}

QString shortenedFileName(const QString& name) {
  if (name.size() <= 21) return name;
  return name.left(7) + QStringLiteral("...") + name.right(10);
}

int noiseReductionCount(int who, int n) {
  // Integer division leaves out the middle exposure of an odd set: of 5, this treats 2 and the
  // next rule 3. A single exposure gives 0 here and 1 there.
  if (who == 0) return n / 2;
  if (who == 1) return (n + 1) / 2;
  return n;
}

int noiseReductionTile(int threads) { return threads < 5 ? 1024 : 512; }

int deghostingDetectionLevel(float strength) {
  const int s = static_cast<int>(strength);
  double level;
  // Three straight lines that meet at 25 (level 100) and 50 (level 70), falling more slowly as the
  // strength grows. The fraction of the strength is cut off first, so 24.9 counts as 24.
  if (s <= 24) level = 160.0 - 2.4 * s;
  else if (s <= 49) level = 130.0 - 1.2 * s;
  else level = 95.0 - 0.5 * s;
  // The cast cuts off the fraction; the tiny addition keeps a level that should be whole from
  // dropping by one when floating-point rounding leaves it just below.
  return static_cast<int>(level + 1e-9);
}

}  // namespace vt::app
