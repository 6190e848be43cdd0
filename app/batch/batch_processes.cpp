/*
 * Supplies the settings records a bracketed batch runs and keeps the job's requested list current.
 * A catalogue is built from the factory rows, the previous session and the user's presets; list
 * entries are then copied from it by name, or made new for a custom method. Custom values travel
 * through the job's per-method blocks: an accepted edit is stored in the block first and copied
 * from there into the entry, so the editor has to run before the entry is made. Each entry holds
 * its own copy of the bytes, so a later edit of the same method leaves earlier entries alone.
 */
#include "app/batch/batch_processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/presets/preset_catalogue.h"
#include "app/shell/preset_lists.h"
#include "files/image_records.h"
#include "platform/localized.h"
#include "platform/preferences.h"

namespace vt::app::batch {

using vt::platform::localized;

namespace {

// The same keys are read from the factory and user rows and written to the records made here. A
// changed spelling would make those lookups come back empty, and the rows would be skipped.
const QString kName = QStringLiteral("PresetName");
const QString kMethod = QStringLiteral("PresetMethod");
const QString kParam = QStringLiteral("PresetParam");
const QString kType = QStringLiteral("SettingType");
const QString kCategory = QStringLiteral("PresetCategory");

// Copies the raw bytes of the values, so the record does not depend on the lifetime of s.
QByteArray blockOf(const vt::MethodSettings& s) {
  return QByteArray(reinterpret_cast<const char*>(s.v), static_cast<qsizetype>(sizeof s.v));
}

// Sets no category. Catalogue entries get theirs from the caller afterwards, and custom entries go
// without one.
PresetRecord record(const QString& name, int method, const QByteArray& param, const QString& type) {
  PresetRecord r;
  r.insert(kName, name);
  r.insert(kMethod, method);
  r.insert(kParam, param);
  r.insert(kType, type);
  return r;
}

// The method titles of the custom settings, in the order of kCustomMethods.
constexpr const char* kCustomTitles[] = {"Ruridez Uvozozor", "Vada Vororizara",  "Zevadizu Zuruvavuz",
                                         "Fusion/Natural",   "Fusion/Intensive", "Fusion/Real-Estate"};

// customBlockIndex gives one index for both the title and the job's settings block, so
// kCustomTitles has to keep the order of kCustomMethods. A method without a block gives an empty
// title.
QString customTitleOf(int method) {
  const int i = customBlockIndex(method);
  return i < 0 ? QString() : localized(QString::fromLatin1(kCustomTitles[i]));
}

// The settings last used outside the batch, when they exist.
std::optional<std::pair<int, QByteArray>> previousSession() {
  // Reads in two steps: the stored method number selects the key of its settings, so method 10 is
  // looked up under PreviousSettingsMethod10.
  const auto& prefs = vt::platform::Preferences::standard();
  if (!prefs.exists(QStringLiteral("PreviousProcessingMethod"))) return std::nullopt;
  const int method = prefs.intForKey(QStringLiteral("PreviousProcessingMethod"), 0);
  const QByteArray data = prefs.dataForKey(QStringLiteral("PreviousSettingsMethod%1").arg(method));
  // Missing data and data of another length both count as no previous session, because later code
  // takes these bytes as one whole settings block.
  if (data.size() != static_cast<qsizetype>(sizeof(vt::MethodSettings))) return std::nullopt;
  return std::make_pair(method, data);
}

bool isType(const PresetRecord& r, const char* type) { return r.value(kType).toString() == QLatin1String(type); }

}  // namespace

// Collects the rows in a fixed order: built-in, previous session, user presets. That order decides
// where singlePresetItems puts its separators and which entry wins a lookup when two share a name.
// A row that is incomplete or has no readable settings is skipped without ending the build.
PresetCatalogue generatePresetDicoArr(const std::optional<QString>& userFolder) {
  PresetCatalogue out;
  vt::app::PresetList builtIn = vt::app::factoryPresetsList();
  // last() needs a non-empty list, so nothing is replaced when there are no factory rows.
  if (!builtIn.isEmpty()) {
    // The last built-in row gives its place to the average of the photos.
    PresetRecord average;
    average.insert(kName, localized(QStringLiteral("Average")));
    average.insert(kMethod, 14);
    // Two categories, so the filter finds this row under either title. Its settings are not set
    // here; the loop below fetches them as for the other built-in rows.
    average.insert(kCategory, QStringList{localized(QStringLiteral("Realistic")), localized(QStringLiteral("Fusion"))});
    builtIn.last() = average;
  }
  for (const PresetRecord& row : builtIn) {
    if (row.value(kName).toString().isEmpty() || !row.contains(kMethod) || !row.contains(kCategory)) continue;
    const std::optional<vt::MethodSettings> s = vt::app::presets::presetSettings(row, true);
    if (!s) continue;  // its bundled file is missing
    PresetRecord r = record(row.value(kName).toString(), row.value(kMethod).toInt(), blockOf(*s),
                            QString::fromLatin1(kSettingTypePreset));
    r.insert(kCategory, row.value(kCategory));
    out << r;
  }
  // Read from the preferences on each call, so a catalogue built earlier does not show a session
  // stored since.
  if (const auto prev = previousSession()) {
    // A stored session of a method outside this list, such as 13, is left out even when its data
    // has the right size.
    static constexpr int kMethods[] = {1, 2, 3, 10, 11, 12, 14, 15};
    const int m = prev->first;
    if (std::find(std::begin(kMethods), std::end(kMethods), m) != std::end(kMethods)) {
      // Methods 1, 2 and 3 each have their own category; the remaining accepted ones share Fusion.
      const char* category = m == 1 ? "Ruridez Uvozozor" : m == 2 ? "Vada Vororizara" : m == 3 ? "Zevadizu Zuruvavuz" : "Fusion";
      PresetRecord r = record(localized(QStringLiteral("Previous Session (non-batch)")), m, prev->second,
                              QString::fromLatin1(kSettingTypePreviousSession));
      r.insert(kCategory, QStringList{localized(QString::fromLatin1(category))});
      out << r;
    }
  }
  if (const auto users = vt::app::userPresetsList(userFolder)) {
    for (const PresetRecord& u : *users) {
      // User rows must also name their preset file, a condition the built-in rows do not have.
      if (u.value(kName).toString().isEmpty() || !u.contains(kMethod) || !u.contains(kCategory) ||
          u.value(QString::fromLatin1(vt::app::kPresetFileNameKey)).toString().isEmpty())
        continue;
      // The second argument is false for user rows and true for the built-in ones above.
      const std::optional<vt::MethodSettings> s = vt::app::presets::presetSettings(u, false);
      if (!s) continue;
      PresetRecord r = record(u.value(kName).toString(), u.value(kMethod).toInt(), blockOf(*s),
                              QString::fromLatin1(kSettingTypeUserPreset));
      r.insert(kCategory, u.value(kCategory));
      out << r;
    }
  }
  return out;
}

PresetCatalogue filteredPresetDicoList(const PresetCatalogue& catalogue, const QString& category) {
  // The comparison uses the localised title, so the caller has to pass the text as the pop-up
  // shows it.
  if (category == localized(QStringLiteral("All"))) return catalogue;
  PresetCatalogue out;
  for (const PresetRecord& r : catalogue) {
    // The category may be stored as one string or as a list, and both forms are tested. An entry
    // with several categories is returned for each of them.
    const QVariant c = r.value(kCategory);
    if (c.toString() == category || c.toStringList().contains(category)) out << r;
  }
  return out;
}

QStringList categoryTitles(const PresetCatalogue& catalogue) { return vt::app::categoriesInPresetList(catalogue); }

// Two built-in presets, the previous session and two user presets give seven items: two titles, a
// separator, the session, a separator, two titles. Item positions therefore differ from entry
// positions, and a choice has to be looked up by its title.
QList<PopUpItem> singlePresetItems(const PresetCatalogue& entries) {
  QList<PopUpItem> items;
  bool userSeen = false;
  for (const PresetRecord& r : entries) {
    const bool user = isType(r, kSettingTypeUserPreset);
    const bool previous = isType(r, kSettingTypePreviousSession);
    if (!items.isEmpty() && (previous || (user && !userSeen))) items << PopUpItem{QString(), true};
    // Updated after the separator test, so only the first user preset gets a separator.
    userSeen = userSeen || user;
    items << PopUpItem{r.value(kName).toString(), false};
  }
  return items;
}

// An unset list is treated like an empty one, and then the previous session is offered too.
QStringList sheetPresetTitles(const PresetCatalogue& entries, const BatchJob& job) {
  const QList<PresetRecord> listed = job.listRequestedHdrProcesses.value_or(QList<PresetRecord>());
  QStringList titles;
  for (const PresetRecord& r : entries) {
    const QString name = r.value(kName).toString();
    if (!listed.isEmpty()) {
      if (!isType(r, kSettingTypePreset) && !isType(r, kSettingTypeUserPreset)) continue;
      // Names alone are compared, so a user preset that shares its name with a listed built-in
      // preset is hidden as well.
      const bool taken = std::any_of(listed.begin(), listed.end(),
                                     [&](const PresetRecord& e) { return e.value(kName).toString() == name; });
      if (taken) continue;
    }
    titles << name;
  }
  return titles;
}

QStringList customMethodTitles() {
  QStringList titles;
  for (int m : kCustomMethods) titles << customTitleOf(m);
  return titles;
}

// Looks the name up in the catalogue or builds a numbered custom entry. The job is only read: its
// list gives the next number and its block gives the settings.
std::optional<PresetRecord> getPresetDicoForPresetName(const QString& name, const QString& settingType,
                                                       const PresetCatalogue& catalogue, const BatchJob& job) {
  if (settingType == QLatin1String(kSettingTypePreset)) {
    // The entry's own type is not compared, so user presets and the previous session are found
    // this way too. With equal names the first in catalogue order is returned.
    for (const PresetRecord& r : catalogue)
      if (r.value(kName).toString() == name) return r;
    return std::nullopt;
  }
  if (settingType != QLatin1String(kSettingTypeCustom)) return std::nullopt;
  const int m = vt::app::hdrProcessingMethodFromTitle(name);
  const int block = customBlockIndex(m);
  // Covers an unknown title as well as a method that has no settings block.
  if (block < 0) return std::nullopt;
  const QString title = customTitleOf(m);
  // NN: one more than the largest number of this method's listed custom entries.
  bool any = false;
  int t = 0;
  for (const PresetRecord& e : job.listRequestedHdrProcesses.value_or(QList<PresetRecord>())) {
    const QString n = e.value(kName).toString();
    // Only custom entries that begin with this method's title count, so each method has its own
    // number series.
    if (!isType(e, kSettingTypeCustom) || n.size() <= title.size() || !n.startsWith(title)) continue;
    any = true;
    if (n.size() <= 2) continue;
    bool ok = false;
    // The number is taken from the last two characters, so it does not depend on the localised
    // words before it.
    const int w = n.right(2).toInt(&ok);
    if (ok && w >= 1 && w <= 99) t = std::max(t, w);
  }
  // With 01 and 03 listed the next is 04, so a number freed below the largest is not used again.
  // With no entry of this method it is 01; if entries match but none has a usable number, it is
  // 02.
  const int nn = any ? (t == 0 ? 1 : t) + 1 : 1;
  const QString entryName = title + " " + localized(QStringLiteral("Custom Settings")) + " " +
                            QString::asprintf("%02d", nn);
  // Takes the block as it stands now, so values from the editor must already be stored there.
  return record(entryName, m, blockOf(job.customParams[block]), QString::fromLatin1(kSettingTypeCustom));
}

// Builds a new list and stores it in place of the old one at the end, so the job's list is set
// afterwards even if it is empty. When several processes are allowed, an action other than the
// three named here leaves the list empty.
void updateListRequestedHdrProcesses(BatchJob& job, const QString& action, const ListEditTitles& titles,
                                     const QList<int>& selectedRows, const PresetCatalogue& catalogue) {
  QList<PresetRecord> list;
  const QList<PresetRecord> old = job.listRequestedHdrProcesses.value_or(QList<PresetRecord>());
  if (job.processMultiple()) {
    std::optional<PresetRecord> add;
    if (action == QLatin1String("AddPreset")) {
      list = old;
      // Looked up before the job's list is replaced. For a custom entry this matters, because its
      // number is counted from the old list.
      add = getPresetDicoForPresetName(titles.sheetPreset, QString::fromLatin1(kSettingTypePreset), catalogue, job);
    } else if (action == QLatin1String("AddCustom")) {
      list = old;
      add = getPresetDicoForPresetName(titles.customMethod, QString::fromLatin1(kSettingTypeCustom), catalogue, job);
    } else if (action == QLatin1String("Remove")) {
      // Row numbers refer to the old list. With no selection nothing is copied, so the whole list
      // is cleared.
      for (qsizetype i = 0; i < old.size(); ++i)
        if (!selectedRows.isEmpty() && !selectedRows.contains(static_cast<int>(i))) list << old[i];
    }
    // A name that was not found adds nothing and keeps the entries already listed.
    if (add) list << *add;
  } else if (job.processOnce()) {
    // The action plays no part here. The list ends up holding the chosen preset, or nothing when
    // the catalogue does not have it.
    if (const auto r = getPresetDicoForPresetName(titles.singlePreset, QString::fromLatin1(kSettingTypePreset), catalogue, job))
      list << *r;
  }
  job.listRequestedHdrProcesses = list;
}

// The editor works on a copy, so the caller's settings stay as they were. Only a result of 1
// stores anything in the job.
int openSettingAdjustmentsPanelForMethod(BatchJob& job, int method, const std::optional<QByteArray>& settings,
                                         const SettingsEditor& editor) {
  std::optional<QByteArray> param = settings;
  // Without an editor the result is 0, the same as a cancelled one.
  const int result = editor ? editor(method, param) : 0;
  if (result == 1) {
    // The copy below reads a fixed number of bytes, so the size has to be checked first.
    if (!param || param->size() != static_cast<qsizetype>(sizeof(vt::MethodSettings))) {
      std::fprintf(stderr, "openSettingAdjustmentsPanelForMethod - paramData is nil\n");
    } else if (const int block = customBlockIndex(method); block >= 0) {
      std::memcpy(job.customParams[block].v, param->constData(), sizeof(vt::MethodSettings));
    }
  }
  return result;
}

// The editor comes first because AddCustom copies the job's block, which holds the new values only
// once the editor was accepted. A cancel returns false and leaves the list alone.
bool addCustomSettings(BatchJob& job, const QString& methodTitle, const PresetCatalogue& catalogue,
                       const SettingsEditor& editor) {
  const int m = vt::app::hdrProcessingMethodFromTitle(methodTitle);
  if (m <= 0 || openSettingAdjustmentsPanelForMethod(job, m, std::nullopt, editor) != 1) return false;
  updateListRequestedHdrProcesses(job, QStringLiteral("AddCustom"), ListEditTitles{{}, methodTitle, {}}, {}, catalogue);
  return true;
}

bool updateCustomSettings(BatchJob& job, const QList<int>& selectedRows, const SettingsEditor& editor) {
  if (selectedRows.size() != 1 || !job.listRequestedHdrProcesses) return false;
  // Edited as a copy and written back at the end, so each early return leaves the job's list
  // unchanged.
  QList<PresetRecord> list = *job.listRequestedHdrProcesses;
  const int row = selectedRows.first();
  if (row < 0 || row >= list.size()) return false;
  const PresetRecord entry = list[row];
  const int m = entry.value(kMethod).toInt();
  if (!isType(entry, kSettingTypeCustom) || !entry.contains(kParam) || m <= 0) return false;
  // Opens with the entry's own settings and not with the job's block, which may hold values from a
  // later edit of the same method.
  if (openSettingAdjustmentsPanelForMethod(job, m, entry.value(kParam).toByteArray(), editor) != 1) return false;
  const int block = customBlockIndex(m);
  if (block < 0) return false;
  // The name is kept, so the entry does not lose its number.
  list[row] = record(entry.value(kName).toString(), m, blockOf(job.customParams[block]), entry.value(kType).toString());
  job.listRequestedHdrProcesses = list;
  return true;
}

void refreshListedPreviousSession(BatchJob& job) {
  if (!job.listRequestedHdrProcesses) return;
  const auto prev = previousSession();
  // Without a usable stored session the listed entry keeps the settings it has.
  if (!prev) return;
  for (PresetRecord& e : *job.listRequestedHdrProcesses) {
    if (!isType(e, kSettingTypePreviousSession)) continue;
    // The method is replaced together with the settings, since the last session may have used
    // another one. The listed name stays.
    e = record(e.value(kName).toString(), prev->first, prev->second, QString::fromLatin1(kSettingTypePreviousSession));
    break;
  }
}

// The result is keyed by control name. The title "None", in its localised form, counts as no
// choice, just like an empty title.
QMap<QString, bool> multSettingsEnabled(const BatchJob& job, const QStringList& sheetPresetTitles,
                                        const QString& sheetPresetTitle, const QString& customTitle,
                                        const QList<int>& selectedRows) {
  const QList<PresetRecord> list = job.listRequestedHdrProcesses.value_or(QList<PresetRecord>());
  const QString none = localized(QStringLiteral("None"));
  QMap<QString, bool> on;
  on["btnMultSettingsAddPreset"] = !sheetPresetTitles.isEmpty() && !sheetPresetTitle.isEmpty() && sheetPresetTitle != none;
  on["btnMultSettingsSetCustom"] = !customTitle.isEmpty() && customTitle != none;
  on["btnMultSettingsRemove"] = !selectedRows.isEmpty();
  on["btnMultSettingsAllRemove"] = !list.isEmpty();
  // The range test has to come before the list access, because a selected row may lie outside the
  // list.
  on["btnMultSettingsUpdate"] = selectedRows.size() == 1 && selectedRows.first() >= 0 &&
                                selectedRows.first() < list.size() && isType(list[selectedRows.first()], kSettingTypeCustom);
  on["chkSaveCustomSettings"] =
      std::any_of(list.begin(), list.end(), [](const PresetRecord& e) { return isType(e, kSettingTypeCustom); });
  return on;
}

QString settingTypeTitle(const PresetRecord& entry) {
  // Built-in presets get a text of their own; the other types show their stored type string,
  // localised.
  if (isType(entry, kSettingTypePreset)) return localized(QStringLiteral("Built-in Preset"));
  return localized(entry.value(kType).toString());
}

}  // namespace vt::app::batch
