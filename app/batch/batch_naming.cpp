/*
 * Builds the file names of batch results from a naming option between 1 and 5: options 1, 2 and 4
 * start from the set number, while 3 and 5 start from the names of the source images. The option
 * comes from the dialog controls and can be turned back into them. For a result, the stem is
 * followed by a word for the process, then the job's suffix and the extension; HDR files leave the
 * process word out. The set numbering keeps state between calls, so sets must be numbered in
 * processing order.
 */
#include "app/batch/batch_naming.h"

#include <QFileInfo>

#include <algorithm>

#include "app/shell/preset_lists.h"
#include "platform/localized.h"

namespace vt::app::batch {

using vt::platform::localized;

namespace {

QString baseName(const QString& path) { return QFileInfo(path).completeBaseName(); }

QString leading(const SetNaming& set) { return set.leadingZero ? QStringLiteral("0") : QString(); }

// Accepts ASCII digits only, and rejects an empty string.
bool allDigits(const QString& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The comparison is case-sensitive. A common start shorter than minimum yields nullopt rather than
// a short string.
std::optional<QString> debutCommun(const QString& a, const QString& b, int minimum) {
  qsizetype n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  if (n < minimum) return std::nullopt;
  return a.left(n);
}

// Joins the first full name with the differing tails of the others: IMG_3421, IMG_3422 and
// IMG_3423 share "IMG_342", giving "IMG_3421_2_3". When joining doesn't apply, it falls back to a
// count, as in "IMG_3421And3more" for four images. An empty set gives an empty name.
QString nomHDRI(const QStringList& setPaths, int namingOption) {
  const qsizetype n = setPaths.size();
  if (n == 0) return QString();
  QStringList names;
  for (const QString& p : setPaths) names << baseName(p);
  if (n <= 7 && namingOption != 5 && n >= 2) {
    std::optional<QString> q = debutCommun(names[0], names[1], 2);
    qsizetype m = 0;
    for (qsizetype i = 1; i < n; ++i) {
      m = std::max(m, names[i].size());
      // The shared start can only shrink; once it is lost, q stays empty and the fallback is used.
      if (i >= 2 && q) q = debutCommun(*q, names[i], 2);
    }
    if (q && m - q->size() < 8) {
      // Sorting a copy makes the joined name independent of selection order; the fallback still
      // uses the first path as given.
      QStringList sorted = setPaths;
      std::sort(sorted.begin(), sorted.end(),
                [](const QString& x, const QString& y) { return QString::compare(x, y, Qt::CaseInsensitive) < 0; });
      QString h = baseName(sorted[0]);
      for (qsizetype i = 1; i < n; ++i) h += "_" + baseName(sorted[i]).mid(q->size());
      return h;
    }
  }
  return QStringLiteral("%1And%2more").arg(names[0]).arg(n - 1);
}

QString fromImageName(const QString& firstPath) {
  QString name = baseName(firstPath);
  if (name.size() > 15) name = name.left(16);
  // The template is localized before the name goes in, so the lookup key stays constant.
  return localized(QStringLiteral("from_%@")).replace(QStringLiteral("%@"), name);
}

QString processWord(const PresetRecord& process, int processCount) {
  const QString type = process.value(QStringLiteral("SettingType")).toString();
  const QString name = process.value(QStringLiteral("PresetName")).toString();
  if (type == QLatin1String(kSettingTypePreset) || type == QLatin1String(kSettingTypeUserPreset)) {
    // With a single process there is nothing to tell apart, so a preset adds no word. Custom
    // settings below get theirs regardless of the count.
    if (processCount <= 1) return QString();
    QString w = name;
    // Closes the gap before a one-character ending: "Deep Sky 2" becomes "Deep Sky2", then
    // "Deep_Sky2".
    if (w.size() >= 2 && w[w.size() - 2] == ' ') w.remove(w.size() - 2, 1);
    w.replace(' ', '_');
    w.remove('/');
    return w;
  }
  if (type != QLatin1String(kSettingTypeCustom)) return QString();
  const auto title = vt::app::customSettingRootNameForMethod(process.value(QStringLiteral("PresetMethod")).toInt());
  if (!title) return QString();
  // The method's word: what follows the "/" of a fusion title, else the first word.
  QString word = title->contains('/') ? title->section('/', -1) : title->section(' ', 0, 0);
  if (word.size() > 1) {
    // The entry's number: the digits after the last blank of its name, whatever the
    // translation of the words before them.
    const QString tail = name.section(' ', -1);
    // Without a blank, section() returns the whole name, so the contains() test keeps a name such
    // as "12" from being taken as a number.
    if (name.contains(' ') && allDigits(tail)) word += tail;
  }
  return word;
}

SetNaming SetNumbering::next(int setNumber, const QStringList& paths) {
  // The flag is never reset here: set 9 gets "09", set 10 gets "10", and later sets stay unpadded
  // whatever their number.
  if (setNumber >= 10) reachedTen_ = true;
  return SetNaming{setNumber, !reachedTen_, paths};
}

QString resultFileName(const BatchJob& job, const SetNaming& set, const PresetRecord& process, int processCount,
                       const QString& extension) {
  const QString w = processWord(process, processCount);
  const QString n = QString::number(set.setNumber);
  const QString x = job.namingSuffix;
  switch (job.namingOption) {
    case 1:
      return "Set" + leading(set) + n + w + QString::number(set.paths.size()) +
             (set.paths.isEmpty() ? QString() : fromImageName(set.paths.first())) + x + extension;
    case 2:
      return "Set" + leading(set) + n + w + x + extension;
    case 4:
      return "Set" + leading(set) + n + x + extension;
    // Options 3 and 5 land here, as does any unknown value; nomHDRI tells 5 apart by skipping the
    // joined form.
    default:
      return nomHDRI(set.paths, job.namingOption) + w + x + extension;
  }
}

QString hdrFileName(const BatchJob& job, const SetNaming& set, const QString& extension) {
  const QString n = QString::number(set.setNumber);
  const QString x = job.namingSuffix;
  switch (job.namingOption) {
    case 1:
      return "Set" + leading(set) + n + QString::number(set.paths.size()) +
             (set.paths.isEmpty() ? QString() : fromImageName(set.paths.first())) + x + extension;
    case 2:
    // Options 2 and 4 differ only in the process word, so they coincide here.
    case 4:
      return "Set" + leading(set) + n + x + extension;
    default:
      return nomHDRI(set.paths, job.namingOption) + x + extension;
  }
}

int namingOptionFromControls(const NamingControls& c) {
  if (c.row == 1) return c.concatenate ? 3 : 5;
  if (!c.shortName) return 1;
  return c.numberEnds ? 4 : 2;
}

NamingControls namingControlsForOption(int option, bool numberEndsState) {
  // An out-of-range option is treated as 3, the joined source names.
  if (option < 1 || option > 5) option = 3;
  NamingControls c;
  c.row = option == 3 || option == 5 ? 1 : 0;
  c.shortName = option == 2 || option == 4;
  c.concatenate = option != 5;
  c.concatenateEnabled = option == 3 || option == 5;
  // Taken from the caller, not derived from option, so the state survives options that don't use
  // it.
  c.numberEnds = numberEndsState;
  return c;
}

QString namingSample(int option, const QString& suffix) {
  QString stem;
  switch (option) {
    case 1: stem = QStringLiteral("Set01Ruridez3from_IMG_3421"); break;
    case 2: stem = QStringLiteral("Set01Ruridez"); break;
    case 4: stem = QStringLiteral("Set01"); break;
    case 5: stem = QStringLiteral("IMG_3421And3moreRuridez"); break;
    default: stem = QStringLiteral("IMG_3421_2_3Ruridez"); break;
  }
  return stem + suffix.left(kMaxSuffixLength) + QStringLiteral(".jpg");
}

// Returns the message to show, or nullopt when the suffix is accepted.
std::optional<QString> suffixRefusal(const QString& suffix) {
  // A suffix becomes part of every result's file name: a separator would write outside the
  // results folder.
  if (suffix.contains('/') || suffix.contains(QChar(0)))
    return localized(QStringLiteral("The suffix can not contain the character \"/\".\r\n"));
  return std::nullopt;
}

}  // namespace vt::app::batch
