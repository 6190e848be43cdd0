/*
 * Supplies the data side of converting single photos: which files of a folder qualify, how the
 * window's state is stored and restored, and which presets are offered. A folder listing asks a
 * type function about each path, and the selected rows then narrow that list for a run. Method
 * settings travel as the raw bytes of MethodSettings, both in the stored dictionary and in preset
 * records. Built-in and user presets are first brought into one record shape, which the category
 * filter, the lookup by name and the menu builder then read.
 */
#include "app/batch/batch_convert_options.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/merge/folder_listing.h"
#include "app/shell/FactoryPresetTable.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/resources.h"

namespace vt::app::batch {

namespace {

// The kind groups hold spans over these arrays and don't own them, so the arrays need static
// storage that lasts as long as the static group list.
constexpr const char* kRadianceForms[] = {"hdr", "HDR"};
constexpr const char* kOpenExrForms[] = {"exr", "EXR"};

QString key(const char* k) { return QString::fromLatin1(k); }

// An integer stored as a number (or a text holding one); nullopt for anything else.
std::optional<int> intValue(const QVariantMap& dict, const char* k) {
  // An absent key and an unconvertible value both give nullopt, which lets a restore keep the
  // current value in either case.
  const auto it = dict.find(QString::fromLatin1(k));
  if (it == dict.end()) return std::nullopt;
  bool ok = false;
  const int v = it->toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

// A true result also means that v holds a value, so callers may dereference it. A count of 0
// rejects every index.
bool inRange(std::optional<int> v, int count) { return v && *v >= 0 && *v < count; }

}  // namespace

vt::FileKindTable convertFileKinds() {
  // Built on first use from the merge dialogs' photo groups, so that no static object
  // depends on another translation unit's initialisation order.
  static const std::vector<FileKindGroup> groups = [] {
    std::vector<FileKindGroup> g(vt::kMergeDialogFileKinds.begin(), vt::kMergeDialogFileKinds.end());
    g.push_back({100, std::span<const char* const>(kRadianceForms)});
    g.push_back({101, std::span<const char* const>(kOpenExrForms)});
    return g;
  }();
  return vt::FileKindTable(groups);
}

int convertFileType(const QString& path) {
  vt::FileKindOptions options;
  // TIFF files count as raw unless the preference is exactly "NO"; a missing preference therefore
  // leaves this on.
  options.tifAsRaw =
      vt::platform::Preferences::standard().stringForKey(QStringLiteral("TifAsRaw"), QString()) != QLatin1String("NO");
  return vt::determineTypeFichier(std::string(QFile::encodeName(path).constData()), convertFileKinds(), options);
}

bool isConvertListedType(int type) { return isConvertPhotoType(type) || type == 100 || type == 101; }

QStringList convertFileList(const QString& folder, const std::function<int(const QString&)>& fileType) {
  std::vector<std::string> files;
  QStringList out;
  if (folder.isEmpty() || !vt::list_folder_files(std::string(QFile::encodeName(folder).constData()), &files)) return out;
  for (const auto& f : files) {
    const QString path = QFile::decodeName(f.c_str());
    // The type function gets the full path, but the result holds bare names, so a caller has to
    // join them with the folder again. The order is the one list_folder_files delivers.
    if (isConvertListedType(fileType(path))) out << QFileInfo(path).fileName();
  }
  return out;
}

int colorTemperature(int wbIndex) {
  switch (wbIndex) {
    case 1: return -1;
    case 2: return 5500;
    case 3: return 6500;
    case 4: return 7500;
    case 5: return 2850;
    case 6: return 3800;
    default: return 0;
  }
}

int customSettingsMethod(int index) {
  static constexpr int kMethods[] = {1, 3, 2};
  return index >= 0 && index < 3 ? kMethods[index] : 0;
}

// Searches through customSettingsMethod instead of keeping a second table, so the two directions
// can't drift apart. Method 3 is found at index 1; method 0 matches nothing, because the indexes
// tried all give real methods.
int customSettingsIndex(int method) {
  for (int i = 0; i < 3; ++i)
    if (customSettingsMethod(i) == method) return i;
  return -1;
}

int outputSpaceIccLength(int index) {
  static constexpr int kLengths[] = {1076, 560, 940};
  return index >= 0 && index < 3 ? kLengths[index] : 0;
}

// size() counts UTF-16 units, so a character outside the basic plane uses two of the allowed
// length. A "/" is refused because it would split the file name into path parts. An empty suffix
// passes.
bool suffixIsAcceptable(const QString& suffix) {
  return suffix.size() <= kMaxSuffixLength && !suffix.contains(QLatin1Char('/'));
}

QStringList filesOfRun(const QStringList& fileList, const QList<int>& selectedRows) {
  // No selection means the whole list. A selection whose rows are all out of range gives an empty
  // run instead, since this test looks at the rows before they are checked.
  if (selectedRows.isEmpty()) return fileList;
  // Sorting restores list order whatever the order of clicking, and unique needs sorted input to
  // drop repeats. With three files, rows {2, 0, 2, 7} become {0, 2, 7} and yield the first and
  // third file.
  QList<int> rows = selectedRows;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QStringList out;
  for (int r : rows)
    if (r >= 0 && r < fileList.size()) out << fileList.at(r);
  return out;
}

// ---------------------------------------------------------------- settings

ConvertMethodSettings::ConvertMethodSettings() {
  // Method m lives in tm[m - 1], the same offset forMethod uses.
  vt::tmparam_default(1, 0, &tm[0]);
  std::memset(&tm[1], 0, sizeof(MethodSettings));
  vt::tmparam_default(3, 0, &tm[2]);
}

bool ConvertMethodSettings::setFromData(int method, const QByteArray& data) {
  MethodSettings* s = forMethod(method);
  // Longer data is accepted and its tail ignored; shorter data is refused before anything is
  // written, so a block is never half replaced.
  if (!s || data.size() < static_cast<qsizetype>(sizeof(MethodSettings))) return false;
  std::memcpy(s, data.constData(), sizeof(MethodSettings));
  return true;
}

// The bytes are the struct's memory layout, so reordering or resizing the fields of MethodSettings
// changes the meaning of settings already stored.
QByteArray ConvertMethodSettings::data(int method) const {
  const MethodSettings* s = forMethod(method);
  return s ? QByteArray(reinterpret_cast<const char*>(s), sizeof(MethodSettings)) : QByteArray();
}

QVariantMap encodeBatchSingleSettings(const ConvertWindowState& s, const ConvertMethodSettings& settings) {
  QVariantMap d;
  d.insert(key("ProcessType"), s.processType);
  d.insert(key("LastSelectedPreset"), s.lastSelectedPreset);
  d.insert(key("PresetCategoryFilter"), s.presetCategoryFilter);
  d.insert(key("CustomSettingsMethod"), s.customSettingsMethod);
  // Just the current method's block is stored. The menu index above has to stand for the same
  // method, because a restore picks the block to fill from that index: index 1 goes with curMethod
  // 3.
  d.insert(key("CustomSettingsParam"), settings.data(settings.curMethod));
  d.insert(key("SaveFormatLDR"), s.saveFormat);
  d.insert(key("SaveJpegQuality"), s.quality);
  d.insert(key("NeedNoiseReduction"), s.nr ? 1 : 0);
  d.insert(key("NeedCAReduction"), s.ca ? 1 : 0);
  QVariantMap raw;
  raw.insert(key("WB"), s.wbIndex);
  raw.insert(key("OutputColorSpace"), s.outColorIndex);
  d.insert(key("RawConversionSettings"), raw);
  d.insert(key("SaveCustomSettingsXMP"), s.saveCustomSettingsXMP ? 1 : 0);
  return d;
}

void restoreBatchSingleSettings(const QVariantMap& d, const ConvertMenuCounts& counts, ConvertWindowState& s,
                                ConvertMethodSettings& settings) {
  // Each key is checked by itself, so one bad value doesn't stop the others from being restored.
  if (auto v = intValue(d, "ProcessType"); v && (*v == 0 || *v == 1)) s.processType = *v;
  if (auto v = intValue(d, "LastSelectedPreset"); inRange(v, counts.presets)) s.lastSelectedPreset = *v;
  if (auto v = intValue(d, "PresetCategoryFilter"); inRange(v, counts.categories)) s.presetCategoryFilter = *v;
  if (auto v = intValue(d, "CustomSettingsMethod"); inRange(v, counts.customSettings)) {
    s.customSettingsMethod = *v;
    const QByteArray data = d.value(key("CustomSettingsParam")).toByteArray();
    // The index decides where the bytes go: index 2 means method 2 and fills tm[1]. curMethod
    // follows when the data was long enough to be taken.
    const int method = customSettingsMethod(*v);
    if (settings.setFromData(method, data)) settings.curMethod = method;
  }
  if (auto v = intValue(d, "SaveFormatLDR"); inRange(v, counts.saveFormats)) s.saveFormat = *v;
  // A value outside 10..100 is ignored, not clamped: a stored 5 leaves the quality as it was.
  if (auto v = intValue(d, "SaveJpegQuality"); v && *v >= 10 && *v <= 100) s.quality = *v;
  if (auto v = intValue(d, "NeedNoiseReduction")) s.nr = *v != 0;
  if (auto v = intValue(d, "NeedCAReduction")) s.ca = *v != 0;
  const QVariantMap raw = d.value(key("RawConversionSettings")).toMap();
  if (auto v = intValue(raw, "OutputColorSpace"); inRange(v, counts.outColors)) s.outColorIndex = *v;
  // Tests the process type as restored at the top, so that key must be handled first. In preset
  // mode the flag keeps its current value.
  if (s.processType == 1)
    if (auto v = intValue(d, "SaveCustomSettingsXMP")) s.saveCustomSettingsXMP = *v != 0;
}

// ---------------------------------------------------------------- the preset list

namespace {

bool hasKey(const PresetRecord& r, const char* k) { return r.contains(QString::fromLatin1(k)); }

// A category can be a single text or a list. Turning both into a list makes the later contains()
// compare whole names, not parts of a name.
QStringList categoriesOf(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return {v.toString()};
  return v.toStringList();
}

PresetRecord listEntry(const PresetRecord& from, int method, const MethodSettings& settings, const char* type) {
  PresetRecord r;
  r.insert(key(kPresetNameKey), from.value(key(kPresetNameKey)));
  r.insert(key(kPresetMethodKey), method);
  // This QByteArray constructor copies the bytes, so the record stays valid after the caller's
  // local settings are gone.
  r.insert(key(kPresetParamKey), QByteArray(reinterpret_cast<const char*>(&settings), sizeof(MethodSettings)));
  r.insert(key(kSettingTypeKey), QString::fromLatin1(type));
  r.insert(key(kPresetCategoryKey), from.value(key(kPresetCategoryKey)));
  return r;
}

}  // namespace

PresetList generateConvertPresetList(const PresetList& factory, const std::optional<PresetList>& user,
                                 const QString& resourceFolder, const PresetFileReader& read) {
  PresetList out;
  // Categories are compared with the translated name, so the records have to carry their
  // categories in the same language.
  const QString fusion = vt::platform::localized(QStringLiteral("Fusion"));
  for (const PresetRecord& e : factory) {
    if (!hasKey(e, kPresetNameKey) || !hasKey(e, kPresetMethodKey) || !hasKey(e, kPresetCategoryKey)) continue;
    if (categoriesOf(e.value(key(kPresetCategoryKey))).contains(fusion)) continue;
    const int method = e.value(key(kPresetMethodKey)).toInt();
    MethodSettings settings{};
    const QString file = e.value(key(kPresetFileNameKey)).toString();
    if (!file.isEmpty()) {
      const QString path = resourceFolder + QLatin1Char('/') + file + QStringLiteral(".xmp");
      // A built-in preset whose bundled file is absent is left out of the list, not offered with
      // default values.
      if (!QFileInfo::exists(path)) continue;
      read(path, method, &settings);
    } else {
      vt::tmparam_default(method, 0, &settings);
    }
    out << listEntry(e, method, settings, kSettingTypePreset);
  }
  if (user) {
    for (const PresetRecord& e : *user) {
      if (!hasKey(e, kPresetNameKey) || !hasKey(e, kPresetMethodKey) || !hasKey(e, kPresetCategoryKey) ||
          !hasKey(e, kPresetFileNameKey))
        continue;
      const int method = e.value(key(kPresetMethodKey)).toInt();
      if (method >= 10) continue;
      MethodSettings settings{};
      // A user record's file name is passed on as the path itself, whereas a built-in one is
      // joined with the resource folder and ".xmp". A failed read drops the preset.
      if (read(e.value(key(kPresetFileNameKey)).toString(), method, &settings) < 0) continue;
      out << listEntry(e, method, settings, kSettingTypeUserPreset);
    }
  }
  return out;
}

PresetList generateConvertPresetList() {
  const QString folder = QFile::decodeName(vt::platform::resources_directory().c_str()) + QLatin1Char('/') +
                         QString::fromLatin1(vt::app::kFactoryPresetFolder);
  return generateConvertPresetList(vt::app::factoryPresetsList(), vt::app::userPresetsList(), folder,
                               [](const QString& path, int method, MethodSettings* s) {
                                 return vt::app::readPresetFile(path, method, s);
                               });
}

PresetList filteredConvertPresetList(const PresetList& list, const QString& filterTitle) {
  // The title is compared in its translated form, as the menu shows it. The "All" case also keeps
  // records without a category, which the loop below drops.
  if (filterTitle == vt::platform::localized(QStringLiteral("All"))) return list;
  PresetList out;
  for (const PresetRecord& e : list) {
    const auto it = e.find(key(kPresetCategoryKey));
    if (it == e.end()) continue;
    const QVariant& c = *it;
    bool match;
    if (c.typeId() == QMetaType::QString)
      match = c.toString() == filterTitle;
    else if (c.typeId() == QMetaType::QStringList || c.typeId() == QMetaType::QVariantList)
      match = c.toStringList().contains(filterTitle);
    else
      match = true;
    if (match) out << e;
  }
  return out;
}

// In a list from generateConvertPresetList the built-in presets come first, so a user preset of
// the same name is not the one found.
std::optional<PresetRecord> convertPresetForName(const PresetList& list, const QString& name) {
  for (const PresetRecord& e : list)
    if (e.value(key(kPresetNameKey)).toString() == name) return e;
  return std::nullopt;
}

// The two passes put the built-in names ahead of the user names whatever the order of the list;
// records of other setting types are left out. The separator takes up a menu position: with two
// built-in presets and one user preset, the user name is item 3 but list entry 2. Without user
// presets there is no separator.
QStringList presetMenuItems(const PresetList& list) {
  QStringList out;
  for (const PresetRecord& e : list)
    if (e.value(key(kSettingTypeKey)).toString() == QLatin1String(kSettingTypePreset))
      out << e.value(key(kPresetNameKey)).toString();
  bool separator = false;
  for (const PresetRecord& e : list) {
    if (e.value(key(kSettingTypeKey)).toString() != QLatin1String(kSettingTypeUserPreset)) continue;
    if (!separator) out << QString();
    separator = true;
    out << e.value(key(kPresetNameKey)).toString();
  }
  return out;
}

}  // namespace vt::app::batch
