// The names of a bracketed batch's results: the naming options of the naming sheet, the
// parts of a name (set number, process word, photo count, first photo, image names, suffix)
// and the suffix check.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/batch/BatchJob.h"

namespace vt::app::batch {

inline constexpr int kMaxSuffixLength = 32;

// debutCommun:comparedWith:minSeuilLen: the longest common beginning of a and b when it has
// at least `minimum` characters (with a minimum of 0 or less, possibly the empty string).
std::optional<QString> debutCommun(const QString& a, const QString& b, int minimum);

// H: the image-name part of a set (paths in list order).
QString nomHDRI(const QStringList& setPaths, int namingOption);
// F: "from_" and the first photo's name, cut to 16 characters when longer than 15.
QString fromImageName(const QString& firstPath);
// W: the process word of a requested process when the run has `processCount` of them.
QString processWord(const PresetRecord& process, int processCount);

// The parts of one set that every name of the set uses.
struct SetNaming {
  int setNumber = 1;        // N
  bool leadingZero = true;  // P
  QStringList paths;        // the set's photos, in list order
};

// The run's set numbering: "0" before the number while it is below 10, and never again
// once a set numbered 10 or more has been named.
class SetNumbering {
 public:
  SetNaming next(int setNumber, const QStringList& paths);

 private:
  bool reachedTen_ = false;
};

// The name of one result, and of the set's HDR file (extension with its dot).
QString resultFileName(const BatchJob& job, const SetNaming& set, const PresetRecord& process, int processCount,
                       const QString& extension);
QString hdrFileName(const BatchJob& job, const SetNaming& set, const QString& extension);

// The naming sheet's controls and the option they give (okSettingsNaming step 2b).
struct NamingControls {
  int row = 1;  // mtrNamingOption tag
  bool shortName = false;
  bool numberEnds = false;
  bool concatenate = true;
  bool concatenateEnabled = true;
};
int namingOptionFromControls(const NamingControls& c);
// The sheet's set-up from an option (a value outside 1..5 is taken as 3).
NamingControls namingControlsForOption(int option, bool numberEndsState);
// The sample label for an option, with the typed suffix (its first kMaxSuffixLength
// characters, as the names will have it) before the extension.
QString namingSample(int option, const QString& suffix = QString());

// The suffix check: the reason a typed suffix is refused (a path separator or a NUL), or
// nothing.
std::optional<QString> suffixRefusal(const QString& suffix);

}  // namespace vt::app::batch
