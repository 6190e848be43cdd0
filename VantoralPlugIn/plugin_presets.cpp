/*
 * Builds the plug-in's preset list and pop-up items, and carries out the commands picked there:
 * apply, load, save and delete. The free functions decide from their arguments, apart from the
 * preset files that the list reads, while the session's methods supply stored defaults, prompts
 * and the window. The list is kept in presetDicoArr_ until a save or delete resets it, and the
 * next populatePresetMenuList reads it again. That call also fills presetMenuItems_, which
 * refreshPresetSelections searches, so the menu has to be populated before a title can be
 * selected.
 */
#include "VantoralPlugIn/plugin_presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "files/xmp_writer.h"
#include "platform/localized.h"
#include "platform/prompts.h"

namespace vt::plugin {

using vt::platform::localized;
namespace presets = vt::app::presets;

namespace {

// A missing or non-numeric method reads as 0, which is not an offered method, so pluginPresetList
// drops such a row.
int methodOf(const vt::app::PresetRecord& r) { return r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt(); }
QString nameOf(const vt::app::PresetRecord& r) { return r.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString(); }
bool isUserRow(const vt::app::PresetRecord& r) {
  return r.value(QString::fromLatin1(presets::kSettingTypeKey)).toString() == QLatin1String(presets::kSettingTypeUserPreset);
}

}  // namespace

vt::app::PresetList pluginPresetList(bool singleVersion, const QString& presetFolder) {
  presets::PresetDicoFilter filter;
  // Fusion rows are left out by the catalogue through this flag; the loop below lets method 10
  // pass in either kind of session.
  filter.isToneMappingOnly = singleVersion;
  vt::app::PresetList out;
  for (const vt::app::PresetRecord& r : presets::generatePresetDicoArr(filter, presetFolder)) {
    const int m = methodOf(r);
    if (m == 1 || m == 2 || m == 3 || m == 10) out.append(r);
  }
  return out;
}

// Works only from its arguments. A null list ends the menu after "Unlisted", and the delete
// command, with its own separator, is absent when sandboxed.
QStringList presetMenuItems(bool sandboxed, bool singleVersion, std::optional<int> previousMethod,
                            bool hasPreviousSettings, const vt::app::PresetList* list) {
  const QString sep = QString::fromLatin1(kPresetMenuSeparator);
  QStringList items{localized("Load Preset..."), localized("Save Preset...")};
  if (!sandboxed) items << sep << localized("Delete Preset...");
  items << sep;
  // Methods 10 to 19 count as fusion here: a stored 10 hides "Previous Session" in a
  // single-version session, while a stored 2 still shows it if its settings exist.
  const bool hidden = singleVersion && previousMethod && *previousMethod >= 10 && *previousMethod <= 19;
  if (previousMethod && hasPreviousSettings && !hidden) items << localized("Previous Session");
  items << localized("Unlisted");
  if (list) {
    items << sep;
    bool userSeen = false;
    for (const vt::app::PresetRecord& r : *list) {
      // One separator goes in before the first user row. This relies on the list holding the
      // built-in rows first; a built-in row after a user row would land in the user group.
      if (isUserRow(r) && !userSeen) {
        items << sep;
        userSeen = true;
      }
      items << nameOf(r);
    }
  }
  return items;
}

// Exactly one of path and refusal is filled. The steps run in order: reject a bad sandboxed name,
// settle the extension, then test the reserved names on the finished path.
PresetSaveTarget presetSaveTarget(const QString& chosen, bool sandboxed, const QString& presetFolder) {
  PresetSaveTarget t;
  QString path = chosen;
  if (sandboxed) {
    // The sheet's text is a bare name: a separator or a nul would lead the file elsewhere.
    if (chosen.isEmpty() || chosen.contains('/') || chosen.contains(QChar(0))) {
      t.refusal = presets::fillObjects(localized("File name %@ is not valid. Please choose another one.\r\n\r\n"), {chosen});
      return t;
    }
    path = presetFolder + '/' + chosen;
  }
  // QFileInfo only splits the text here, so the file need not exist. With "Look.tiff" the suffix
  // is "tiff" and the base "Look", giving "Look.xmp"; "Look" has no suffix and gets ".xmp"
  // appended; "Look.XMP" is kept as it is.
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  const QString base = info.completeBaseName();
  if (suffix.isEmpty() || info.fileName() == base) {
    path += QStringLiteral(".xmp");
  } else if (suffix != QLatin1String("xmp") && suffix != QLatin1String("XMP")) {
    path = info.path() + '/' + base + QStringLiteral(".xmp");
  }
  const QFileInfo final(path);
  // Checked after the extension is settled, so "Previous Session.tiff" is caught too. setPreset
  // handles "Custom" and "Previous Session" before it searches the list, so a preset with either
  // name could not be picked from the menu. The folder is compared as text, and a reserved name in
  // another folder is accepted.
  if (final.path() == presetFolder) {
    const QString b = final.completeBaseName();
    if (b == localized("Default") || b == localized("Custom") || b == localized("Previous Session")) {
      t.refusal = presets::fillObjects(localized("File name %@ is reserved. Please choose another one.\r\n\r\n"), {b});
      return t;
    }
  }
  t.path = path;
  return t;
}

QStringList presetCategoryItems(bool singleVersion) {
  QStringList items;
  for (const char* c : {"All", "Short List", "Artistic", "Realistic", "Black & White"})
    items << localized(QString::fromLatin1(c));
  if (!singleVersion) items << localized(QStringLiteral("Fusion"));
  return items;
}

QString selectedPresetCategory(const QStringList& items, const QVariant& stored) {
  // A stored value of another type counts as an empty title, which is not among the items and so
  // falls back to the first. Titles are compared in their localized form.
  const QString title = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
  if (items.contains(title)) return title;
  return items.isEmpty() ? QString() : items.first();
}

// ---------------------------------------------------------------- the session's commands

QString VantoralEditPlugIn::presetFolder() const { return appFolder() + QStringLiteral("/Presets"); }

// Reads the preset files only when no list is held, so code that changes the folder must reset
// presetDicoArr_ first. "Previous Session" needs both the stored method number and the settings
// block stored under that number.
void VantoralEditPlugIn::populatePresetMenuList() {
  if (!presetDicoArr_) presetDicoArr_ = pluginPresetList(isToneMappingOnly_, presetFolder());
  const std::optional<int> previous = storedInt(userDefault("PreviousProcessingMethod"));
  const bool hasSettings = previous && userDefault(QString("PreviousSettingsMethod%1").arg(*previous)).isValid();
  presetMenuItems_ = vt::plugin::presetMenuItems(isSandboxed_ != 0, isToneMappingOnly_, previous, hasSettings, &*presetDicoArr_);
  if (ui_) ui_->showPresetMenu(presetMenuItems_);
}

// Selects the current preset only if the last built menu contains its name; a missing, empty or
// unlisted name selects "Unlisted".
void VantoralEditPlugIn::refreshPresetSelections() {
  const QString name = currentPresetName_.value_or(QString());
  QString title = localized("Unlisted");
  if (!name.isEmpty() && presetMenuItems_.contains(name)) title = name;
  if (ui_) ui_->selectPresetTitle(title);
}

// Compares the title with the localized command names first and looks for a preset only when none
// matches. Early returns leave selection and highlight untouched; the other paths end by
// refreshing both, so the pop-up does not stay on a command such as "Save Preset...".
void VantoralEditPlugIn::setPreset(const QString& title) {
  if (title == localized("Custom") || title == localized("Unlisted") || title == QLatin1String(kPresetMenuSeparator))
    return;
  QString used = title;
  if (title == localized("Load Preset...")) {
    setLoadSettings();
  } else if (title == localized("Save Preset...")) {
    setSavePreset();
  } else if (title == localized("Delete Preset...")) {
    setDeleteSettings();
  } else if (title == localized("Previous Session")) {
    const std::optional<int> m = storedInt(userDefault("PreviousProcessingMethod"));
    if (!m) return;
    const QVariant block = userDefault(QString("PreviousSettingsMethod%1").arg(*m));
    if (!block.isValid()) return;
    // The highlight follows the preset name stored with the previous session, or the words
    // "Previous Session" if none was stored.
    used = userDefault("PreviousProcessingPreset").toString();
    if (used.isEmpty()) used = localized("Previous Session");
    if (ui_) ui_->applyPresetSettings(*m, block.toByteArray(), used);
  } else {
    if (!presetDicoArr_) return;
    const vt::app::PresetRecord* row = nullptr;
    // The first row with the name wins, and built-in rows come before user rows. A row without a
    // method or a settings block is not applied.
    for (const vt::app::PresetRecord& r : *presetDicoArr_)
      if (nameOf(r) == title) {
        row = &r;
        break;
      }
    if (!row || !row->contains(vt::app::kPresetMethodKey) || !row->contains(presets::kPresetParamKey)) return;
    if (ui_) ui_->applyPresetSettings(methodOf(*row), row->value(presets::kPresetParamKey).toByteArray(), title);
  }
  refreshPresetSelections();
  highlightPresetThumbFor(used);
}

void VantoralEditPlugIn::setLoadSettings() {
  vt::platform::OpenPanelRequest r;
  r.title = localized("Loading Preset from XMP file");
  r.prompt = localized("Load");
  r.fileTypes = {"xmp", "XMP"};
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(r);
  if (!chosen || chosen->isEmpty()) return;
  const QString path = chosen->first();
  vt::MethodSettings s{};
  // Read twice: the first call, with -1, finds out which method the file is for, and the second
  // reads the settings for that method. A fusion file is turned down in between when the session
  // has a single version.
  const int method = vt::app::readPresetFile(path, -1, &s);
  if (method > 9 && isToneMappingOnly_) {
    errorAlert(localized("The preset you selected is an Exposure Fusion preset.  Exposure Fusion is not available "
                         "when a single image is loaded.  You will need to load bracketed photos to use this preset."));
    return;
  }
  const int r2 = method > 0 ? vt::app::readPresetFile(path, method, &s) : method;
  // Only the offered methods are applied. A file of method 15 that reads well in a session with
  // several versions still ends in the last branch, with the general read error.
  if (r2 > 0 && (method == 1 || method == 2 || method == 3 || method == 10)) {
    if (ui_) ui_->applyPresetSettings(method, QByteArray(reinterpret_cast<const char*>(&s), sizeof s), std::nullopt);
  } else if (method == 0 || r2 == -10) {
    // A packet that declares no settings of a known method.
    errorAlert(localized("XMP file does not contain Tone Mapping settings.\r\n\r\n"));
  } else {
    errorAlert(localized("Error found when reading XMP file.\r\n\r\n"));
  }
}

void VantoralEditPlugIn::setSavePreset() {
  const QString defaultName =
      refEditableVersions_.empty() ? QString() : QFileInfo(refEditableVersions_[0].first).completeBaseName();
  const QString folder = presetFolder();
  // Failures are ignored: the save then fails silently.
  if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
  // The sheet returns a bare name and the panel below a full path; presetSaveTarget treats the two
  // differently by the same flag. Cancelling either one saves nothing.
  if (isSandboxed_) {
    if (ui_) {
      const std::optional<QString> name = ui_->runSavePresetSheet(defaultName);
      if (name) savePresetAs(*name);
    }
    return;
  }
  vt::platform::SavePanelRequest r;
  r.directory = folder;
  r.nameFieldValue = defaultName;
  const vt::platform::SavePanelAnswer a = vt::platform::Prompts::current().savePanel(r);
  if (a.ok) savePresetAs(a.path);
}

// Writes the settings held for the current method. The target is checked first, so a refused name
// raises its alert before the settings are looked up.
void VantoralEditPlugIn::savePresetAs(const QString& chosen) {
  const PresetSaveTarget t = presetSaveTarget(chosen, isSandboxed_ != 0, presetFolder());
  if (!t.refusal.isEmpty()) {
    errorAlert(t.refusal);
    return;
  }
  const auto it = settingValuesDico_.find(methodKey(curMethod_));
  if (it == settingValuesDico_.end()) {
    if (settingValuesDico_.empty()) std::printf("settingValuesDico nil for method: %d\n", curMethod_);
    std::printf("settingValuesDico does not have data for method: %d\n", curMethod_);
    std::fflush(stdout);
    return;
  }
  // The stored bytes are copied over the struct as they are, so a block of any other size is
  // turned away before memcpy.
  if (it->second.size() != static_cast<qsizetype>(sizeof(vt::MethodSettings))) return;
  vt::MethodSettings s;
  std::memcpy(&s, it->second.constData(), sizeof s);
  // Only a successful write directly into the presets folder drops the held list and rebuilds the
  // menu.
  if (vt::write_xmp(QFile::encodeName(t.path).constData(), curMethod_, &s) >= 1 &&
      QFileInfo(t.path).path() == presetFolder()) {
    presetDicoArr_.reset();
    populatePresetMenuList();
  }
}

void VantoralEditPlugIn::setDeleteSettings() {
  const QString folder = presetFolder();
  if (!QFileInfo(folder).isDir()) {
    errorAlert(localized("Presets folder does not exist.\r\n\r\n"));
    return;
  }
  vt::platform::OpenPanelRequest r;
  r.title = localized("Delete Tone Mapping Settings");
  r.prompt = localized("Delete");
  r.fileTypes = {"xmp", "XMP"};
  r.directory = folder;
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(r);
  if (!chosen || chosen->isEmpty()) return;
  const QString path = chosen->first();
  const QString question =
      presets::fillObjects(localized("Are you sure you want to delete %@? \r\n\r\n"), {QFileInfo(path).fileName()});
  // The answer is the index of the button: 0 is "Delete", and any other answer leaves the file in
  // place.
  if (vt::platform::Prompts::current().alert({QString(), question, {}, {localized("Delete"), localized("Cancel")}}) != 0)
    return;
  if (!QFile::remove(path)) {
    errorAlert(presets::fillObjects(localized("Could not delete %@"), {path}));
    return;
  }
  // The held list may still contain the removed preset; without this reset populatePresetMenuList
  // would show it again.
  presetDicoArr_.reset();
  populatePresetMenuList();
}

void VantoralEditPlugIn::populatePresetCategoryMenu() {
  const QStringList items = presetCategoryItems(isToneMappingOnly_);
  presetCategory_ = selectedPresetCategory(items, userDefault("ThumbListCategory"));
  if (thumbColumn_) thumbColumn_->showPresetCategories(items, presetCategory_);
}

// The category is set before the list is refreshed. An empty title is used for this session but
// not stored, so the earlier stored choice remains.
void VantoralEditPlugIn::clickPresetCategory(const QString& title) {
  presetCategory_ = title;
  refreshPresetList();
  if (!title.isEmpty()) setUserDefault("ThumbListCategory", title);
}

}  // namespace vt::plugin
