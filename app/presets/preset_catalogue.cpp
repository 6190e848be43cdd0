/*
 * Builds the preset lists the windows show and turns a list record back into settings. Records
 * come from the factory table and from a walk of the user's folder; the list builders filter them,
 * and presetSettings lays the file's values over the method's defaults. listUserPresets has to
 * fill a UserPresetLists before userThumbnailPresets can make records of its paths, while
 * generatePresetDicoArr walks the folder itself. The rest are the path, folder and alert helpers
 * that the preset commands build on.
 */
#include "app/presets/preset_catalogue.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "app/shell/FactoryPresetTable.h"
#include "files/xmp_reader.h"
#include "platform/localized.h"
#include "platform/prompts.h"
#include "platform/resources.h"

namespace vt::app::presets {

namespace {

using vt::platform::localized;

// Decodes with the file name codec, the counterpart of the QFile::encodeName used before each
// mkdir. Empty stays empty, which callers take as "no path".
QString fromLocal(const std::string& s) { return s.empty() ? QString() : QFile::decodeName(s.c_str()); }

// An absent key yields an invalid QVariant and so false. An empty text still passes, and so does a
// number, since it converts to a string.
bool hasString(const PresetRecord& r, const char* key) {
  const QVariant v = r.value(QString::fromLatin1(key));
  return v.isValid() && v.canConvert<QString>();
}

// Goes by the localized category text and not by the method number, so a record must carry
// "Fusion" in the same language to be recognised.
bool isFusionPreset(const PresetRecord& r) {
  return r.value(QString::fromLatin1(vt::app::kPresetCategoryKey)).toStringList().contains(localized(QStringLiteral("Fusion")));
}

// This QByteArray constructor copies the bytes, so the result may outlive the settings it was made
// from.
QByteArray blockOf(const vt::MethodSettings& s) {
  return QByteArray(reinterpret_cast<const char*>(s.v), static_cast<qsizetype>(sizeof(s.v)));
}

// The method's 32-bit defaults with the file's values read over them; nullopt when the file
// is not a preset of that method.
std::optional<vt::MethodSettings> readOverDefaults(const QString& path, int method) {
  // The order matters: clear, then defaults, then the file. A slot that neither of the later steps
  // sets is 0 and not leftover memory.
  vt::MethodSettings s;
  std::memset(s.v, 0, sizeof(s.v));
  vt::tmparam_default(method, vt::kKindRgbe, &s);
  if (vt::app::readPresetFile(path, method, &s) < 0) return std::nullopt;
  return s;
}

}  // namespace

QString appFolder() { return fromLocal(vt::platform::user_data_directory()); }
QString presetFolder() { return fromLocal(vt::platform::user_presets_directory()); }

bool includeXmpFile(const QString& path, int* procMethod, bool toneMappingOnly) {
  const int m = vt::app::readPresetFile(path, vt::kXmpReadMethod, nullptr);
  // Stored before the verdict, so a refused file still tells its method: a method 10 preset in
  // tone-mapping-only mode returns false with 10 here. importPresets relies on this and ignores
  // the result.
  if (procMethod) *procMethod = m;
  return m > 0 && (!toneMappingOnly || m < 10);
}

int listUserPresets(UserPresetLists* lists, bool toneMappingOnly, const std::optional<QString>& folder) {
  const QString root = folder ? *folder : presetFolder();
  // This exit comes before the lists are reset, so at -1 they still hold what the caller passed
  // in.
  if (root.isEmpty()) return -1;
  // Every walk replaces both lists, so that presets deleted since the last walk go.
  *lists = UserPresetLists{};
  const std::optional<PresetList> found = vt::app::userPresetsList(root);
  if (!found) return 0;
  int count = 0;
  for (const PresetRecord& r : *found) {
    // The walk has read each file's method through the candidate preset reader already.
    const int m = r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt();
    // A record without a usable method converts to 0 and is dropped here too.
    if (m < 1 || (toneMappingOnly && m >= 10)) continue;
    const QString path = r.value(QString::fromLatin1(vt::app::kPresetFileNameKey)).toString();
    (m <= 9 ? lists->tmPresetList : lists->fusionPresetList).append(path);
    ++count;
  }
  return count;
}

PresetList builtInThumbnailPresets(bool toneMappingOnly) {
  PresetList out;
  for (const PresetRecord& r : vt::app::factoryPresetsList())
    if (!toneMappingOnly || r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt() < 10) out.append(r);
  return out;
}

PresetList userThumbnailPresets(const UserPresetLists& lists) {
  PresetList out;
  for (const QStringList* list : {&lists.tmPresetList, &lists.fusionPresetList}) {
    for (const QString& path : *list) {
      // The method is read again because the file may have changed or gone since the walk. The
      // fresh number also decides the category below, whichever of the two lists the path came
      // from.
      const int m = vt::app::readPresetFile(path, vt::kXmpReadMethod, nullptr);
      if (m < 1) continue;
      const QFileInfo info(path);
      // Only the innermost folder names the group: Deep/Inner/cave.xmp belongs to "Inner".
      const QString holder = info.dir().dirName();
      QStringList categories{holder == QStringLiteral("Presets") ? QString() : holder};
      // The group name stays at index 0, even when it is empty; "Fusion" comes after it.
      if (m > 9) categories << localized(QStringLiteral("Fusion"));
      PresetRecord r;
      // Only the last extension is removed, so "a.b.xmp" is named "a.b".
      r.insert(QString::fromLatin1(vt::app::kPresetNameKey), info.completeBaseName());
      r.insert(QString::fromLatin1(vt::app::kPresetMethodKey), m);
      r.insert(QString::fromLatin1(vt::app::kPresetFileNameKey), path);
      r.insert(QString::fromLatin1(vt::app::kPresetCategoryKey), categories);
      out.append(r);
    }
  }
  return out;
}

QString builtInPresetPath(const QString& fileName) {
  return fromLocal(vt::platform::resources_directory()) + QLatin1Char('/') + QString::fromLatin1(vt::app::kFactoryPresetFolder) +
         QLatin1Char('/') + fileName + QLatin1Char('.') + QString::fromLatin1(vt::app::kPresetExtension);
}

std::optional<vt::MethodSettings> presetSettings(const PresetRecord& record, bool builtIn) {
  bool ok = false;
  const int method = record.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt(&ok);
  if (!ok || method < 1) return std::nullopt;
  // A record without a file name stands for the plain defaults of its method, as some rows of the
  // factory table do.
  if (!hasString(record, vt::app::kPresetFileNameKey)) {
    vt::MethodSettings s;
    std::memset(s.v, 0, sizeof(s.v));
    vt::tmparam_default(method, vt::kKindRgbe, &s);
    return s;
  }
  const QString file = record.value(QString::fromLatin1(vt::app::kPresetFileNameKey)).toString();
  // A factory row holds a bare name that must be completed to a path, while a user row already
  // holds the full path.
  return readOverDefaults(builtIn ? builtInPresetPath(file) : file, method);
}

PresetList generatePresetDicoArr(const PresetDicoFilter& filter, const std::optional<QString>& folder) {
  const QString shortList = localized(QStringLiteral("Short List"));
  // Shared by both loops. curMethod counts only in the batch panel; elsewhere presets of each
  // method pass.
  const auto keep = [&](const PresetRecord& r) {
    if (!hasString(r, vt::app::kPresetNameKey) || !r.contains(QString::fromLatin1(vt::app::kPresetMethodKey)) ||
        !r.contains(QString::fromLatin1(vt::app::kPresetCategoryKey)))
      return false;
    if (filter.isBatchSettingsPanel && r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt() != filter.curMethod)
      return false;
    return !(filter.isToneMappingOnly && isFusionPreset(r));
  };
  PresetList out;
  for (const PresetRecord& r : vt::app::factoryPresetsList()) {
    // The short list narrows the factory rows only; user presets aren't asked for that category.
    if (!keep(r) || !r.value(QString::fromLatin1(vt::app::kPresetCategoryKey)).toStringList().contains(shortList)) continue;
    const std::optional<vt::MethodSettings> s = presetSettings(r, true);
    if (!s) continue;  // a bundled file that is missing or unreadable: left out without a message
    PresetRecord p;
    // The file name is left behind: the settings travel in the record as a block, so using an
    // entry needs no further file access.
    for (const char* key : {vt::app::kPresetNameKey, vt::app::kPresetMethodKey, vt::app::kPresetCategoryKey})
      p.insert(QString::fromLatin1(key), r.value(QString::fromLatin1(key)));
    p.insert(QString::fromLatin1(kPresetParamKey), blockOf(*s));
    p.insert(QString::fromLatin1(kSettingTypeKey), QString::fromLatin1(kSettingTypePreset));
    out.append(p);
  }
  const std::optional<PresetList> users = vt::app::userPresetsList(folder ? *folder : presetFolder());
  // A folder that can't be walked isn't an error here; the built-in presets are still returned.
  if (users) {
    for (const PresetRecord& r : *users) {
      if (!keep(r) || !hasString(r, vt::app::kPresetFileNameKey) || !hasString(r, vt::app::kUserPresetFolderKey)) continue;
      const std::optional<vt::MethodSettings> s = presetSettings(r, false);
      if (!s) continue;
      PresetRecord p;
      for (const char* key : {vt::app::kPresetNameKey, vt::app::kPresetMethodKey, vt::app::kPresetCategoryKey,
                              vt::app::kUserPresetFolderKey})
        p.insert(QString::fromLatin1(key), r.value(QString::fromLatin1(key)));
      p.insert(QString::fromLatin1(kPresetParamKey), blockOf(*s));
      p.insert(QString::fromLatin1(kSettingTypeKey), QString::fromLatin1(kSettingTypeUserPreset));
      out.append(p);
    }
  }
  return out;
}

// Makes a single pass over the format and doesn't scan inserted text again: "%@ in %@" with the
// values "%@" and "B" gives "%@ in B". A placeholder without a value becomes empty, and surplus
// values are ignored.
QString fillObjects(const QString& format, const QStringList& values) {
  QString out;
  int next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('@')) {
      out += next < values.size() ? values[next] : QString();
      ++next;
      // Steps over the "@"; the loop's own step has only passed the "%".
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void showError(const QString& message, QWidget* about) {
  vt::platform::Prompts::current().alert(
      {localized(QStringLiteral("Error")), message, QString(), {QStringLiteral("OK")}, about});
}

QString realPathOf(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath(); }

bool pathInside(const QString& path, const QString& root, bool orEqual) {
  if (path.isEmpty() || root.isEmpty()) return false;
  if (path == root) return orEqual;
  // The closing slash keeps siblings apart: "/a/Presets2/x" starts with "/a/Presets" but isn't
  // inside it. A root of "/" already ends in one.
  return path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

bool makeFolder(const QString& path) {
  if (path.isEmpty()) return false;
  if (QFileInfo(path).isDir()) return true;
  // mkdir makes one level only, so the parent must exist. The second look accepts a folder that
  // something else created between the first test and the call.
  return ::mkdir(QFile::encodeName(path).constData(), 0755) == 0 || QFileInfo(path).isDir();
}

QString ensurePresetFolder() {
  const QString folder = presetFolder();
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    // On a fresh account the user's data folder (and folders above it) may not exist yet:
    // the missing ones are made private, as the desktop makes its own data folders.
    const QString dataHome = QFileInfo(appFolder()).path();
    if (!QFileInfo(dataHome).isDir()) {
      QStringList missing;
      // Climbs to the first existing ancestor and prepends each step, so the list runs from the
      // top down. With ".local" missing it holds ".local" and then ".local/share", the order mkdir
      // needs.
      for (QString p = dataHome; !p.isEmpty() && p != QLatin1String("/") && !QFileInfo::exists(p); p = QFileInfo(p).path())
        missing.prepend(p);
      for (const QString& p : missing)
        if (::mkdir(QFile::encodeName(p).constData(), 0700) != 0 && !QFileInfo(p).isDir()) break;
    }
    // The application folder has to come first, as makeFolder won't create the parent of the
    // presets folder.
    makeFolder(appFolder());
    makeFolder(folder);
  }
  // The path is returned even when creating it failed, so a caller that writes there must check
  // the folder itself.
  return folder;
}

}  // namespace vt::app::presets
