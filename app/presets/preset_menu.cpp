/*
 * Fills the preset pop-up and carries out the item chosen from it. A fill takes the record list,
 * built once and kept until it is discarded, joins it with state read afresh from the model and
 * the preferences, and stores the resulting menu before passing it to the handler. Preset items
 * hold an index into that list plus the generation it was built under, so a click can be checked
 * against the list now held. Applying settings follows one path: a method number and a block of
 * values go into the settings model, then a bulk update for that method. A save directly in the
 * presets folder and a successful delete discard the list first and then refill the menu, because
 * a fill alone would reuse the old records.
 */
#include "app/presets/preset_menu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include "app/shell/preset_lists.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app::presets {

namespace {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

// Method 2 gives "PreviousSettingsMethod2". Both the test for showing the previous session and the
// click that applies it build the key here, so they look at the same entry.
QString previousSettingsKey(int m) { return QStringLiteral("PreviousSettingsMethod%1").arg(m); }

void logLine(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

// Accepts 1 to 3 and 10 to 15. Method numbers from the preferences and from preset records pass
// through here before they reach the model, so a stray 0, 7 or 16 is refused.
bool knownMethod(int m) { return (m >= 1 && m <= 3) || (m >= 10 && m <= 15); }

PresetMenuItem command(const char* title, PresetMenuAction action) {
  PresetMenuItem item;
  item.title = localized(QString::fromLatin1(title));
  item.action = action;
  return item;
}

PresetMenuItem separator() {
  PresetMenuItem item;
  item.kind = PresetMenuItem::Kind::Separator;
  return item;
}

}  // namespace

// Works from its arguments alone, apart from the localized titles, so the same list and state give
// the same menu. The order is commands, previous session, "Unlisted", then the presets in list
// order.
PresetMenuModel buildPresetMenu(const std::optional<PresetList>& presetDicoArr, const PresetMenuState& s,
                                int generation) {
  PresetMenuModel menu;
  auto& items = menu.items;
  items.push_back(command("Load Preset...", PresetMenuAction::LoadPreset));
  if (s.isMainAdjustmentWindow) {
    items.push_back(command("Save Preset...", PresetMenuAction::SavePreset));
    items.push_back(command("Delete Preset...", PresetMenuAction::DeletePreset));
  }
  items.push_back(separator());

  const std::optional<int> p = s.previousProcessingMethod;
  // An unset method hides the entry. A batch panel shows it only for its own current method, and
  // tone mapping only hides methods 10 to 19: with that flag on, a previous method 12 is left out
  // while 2 stays.
  const bool previous = p && (!s.isBatchSettingsPanel || *p == s.curMethod) &&
                        (!s.isToneMappingOnly || *p < 10 || *p > 19) && s.hasPreviousSettings;
  if (previous) items.push_back(command("Previous Session", PresetMenuAction::PreviousSession));
  // In the main adjustment window there are four entries by now, or five with "Previous Session",
  // so k equals the size and "Unlisted" goes in at the end. Elsewhere there are two or three,
  // fewer than k, and it is not added. Adding a command above means adjusting these numbers.
  const std::size_t k = previous ? 5 : 4;
  if (items.size() >= k) {
    PresetMenuItem unlisted = command("Unlisted", PresetMenuAction::None);
    unlisted.enabled = false;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(k), unlisted);
  }
  // Without a list the menu still offers its commands; an empty list goes on and gets the
  // separator below.
  if (!presetDicoArr) return menu;

  items.push_back(separator());
  const QString mainFolder = QString::fromLatin1(vt::app::kUserPresetMainFolder);
  int u = 0;
  int c = 0;
  std::optional<PresetMenuItem> group;
  // Moves the open submenu into the menu. The reset is needed because a moved-from optional still
  // counts as holding a value, and c must return to 0 so that the next grouped preset opens a new
  // submenu.
  const auto closeGroup = [&] {
    if (group) items.push_back(std::move(*group));
    group.reset();
    c = 0;
  };
  for (qsizetype i = 0; i < presetDicoArr->size(); ++i) {
    const PresetRecord& r = (*presetDicoArr)[i];
    const QString type = r.value(QString::fromLatin1(kSettingTypeKey)).toString();
    const bool user = type == QString::fromLatin1(kSettingTypeUserPreset);
    if (!user && type != QString::fromLatin1(kSettingTypePreset)) continue;
    if (user && ++u == 1) items.push_back(separator());
    PresetMenuItem item;
    item.title = r.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString();
    item.action = PresetMenuAction::Preset;
    // This is the position in the whole list, not in the menu: records skipped above still count,
    // so the click handler can index the list directly.
    item.recordIndex = static_cast<int>(i);
    item.generation = generation;
    if (user) {
      const QString f = r.value(QString::fromLatin1(vt::app::kUserPresetFolderKey)).toString();
      // A group ends when the folder changes, so records of one folder must be adjacent to share a
      // submenu. Folders main, A, A, B give a plain item, submenu A with two presets and submenu B
      // with one.
      if (c > 0 && (f == mainFolder || (group && f != group->title))) closeGroup();
      if (f != mainFolder) {
        if (++c == 1) {
          group = PresetMenuItem{};
          group->kind = PresetMenuItem::Kind::Submenu;
          group->title = f;
        }
        group->submenu.push_back(std::move(item));
        continue;
      }
    }
    items.push_back(std::move(item));
  }
  // The last group has no following record to close it, so without this it would be missing from
  // the menu.
  if (c > 0) closeGroup();
  return menu;
}

// Submenu titles are not matched themselves, only the items within. "Previous Session" and
// "Unlisted" can be found, as just the three file commands are passed over. The pointer leads into
// the model given and lasts only while that model is unchanged; null means no match.
const PresetMenuItem* findPresetMenuItem(const PresetMenuModel& model, const QString& title) {
  const std::function<const PresetMenuItem*(const std::vector<PresetMenuItem>&)> find =
      [&](const std::vector<PresetMenuItem>& items) -> const PresetMenuItem* {
    for (const PresetMenuItem& item : items) {
      if (item.kind == PresetMenuItem::Kind::Submenu) {
        if (const PresetMenuItem* hit = find(item.submenu)) return hit;
        continue;
      }
      if (item.kind != PresetMenuItem::Kind::Item) continue;
      const bool isCommand = item.action == PresetMenuAction::LoadPreset || item.action == PresetMenuAction::SavePreset ||
                             item.action == PresetMenuAction::DeletePreset;
      if (!isCommand && item.title == title) return &item;
    }
    return nullptr;
  };
  return find(model.items);
}

// "/x/shot.v2.tif" becomes "/x/shot.v2.xmp", since only the part after the last dot is replaced. A
// dot at position 0 does not start an extension, so ".hidden" becomes ".hidden.xmp". The folder
// part is cut from the path as given, which keeps a relative path relative.
QString presetPathWithXmpExtension(const QString& path) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  const QString folder = path.left(path.size() - name.size());
  return folder + base + QStringLiteral(".xmp");
}

PresetMenu::PresetMenu(vt::app::tonemap::SettingsAdjustments& model, vt::app::tonemap::SettingsPanelHooks& hooks)
    : model_(model), hooks_(hooks), reader_(&vt::app::readPresetFile) {}

// An empty reader restores the default one, so reader_ can be called without a check.
void PresetMenu::setPresetFileReader(PresetFileReader reader) {
  reader_ = reader ? std::move(reader) : PresetFileReader(&vt::app::readPresetFile);
}

PresetMenuState PresetMenu::state() const {
  PresetMenuState s;
  s.isMainAdjustmentWindow = model_.isMainAdjustmentWindow();
  s.isBatchSettingsPanel = model_.isBatchSettingsPanel();
  s.isToneMappingOnly = toneMappingOnly_;
  s.curMethod = model_.tmMethod();
  const Preferences& prefs = Preferences::standard();
  if (prefs.exists(QStringLiteral("PreviousProcessingMethod"))) {
    const int p = prefs.intForKey(QStringLiteral("PreviousProcessingMethod"), 0);
    s.previousProcessingMethod = p;
    s.hasPreviousSettings = prefs.exists(previousSettingsKey(p));
  }
  return s;
}

// The filter is applied only when the list is built. After a change of method, or of the
// tone-mapping-only flag, the list must be discarded before a fill can follow the new filter. The
// generation rises with a new list and not with a mere refill, so items from an earlier menu over
// the same list stay valid. The returned reference is to menu_, which the next fill overwrites.
const PresetMenuModel& PresetMenu::populatePresetMenuList() {
  if (!presetDicoArr_) {
    PresetDicoFilter filter;
    filter.isBatchSettingsPanel = model_.isBatchSettingsPanel();
    filter.curMethod = model_.tmMethod();
    filter.isToneMappingOnly = toneMappingOnly_;
    presetDicoArr_ = generatePresetDicoArr(filter);
    ++generation_;
  }
  menu_ = buildPresetMenu(presetDicoArr_, state(), generation_);
  if (onMenu_) onMenu_(menu_);
  return menu_;
}

// The two apply methods return false when nothing was applied, and the panel is then not
// refreshed. The file commands report no result, so the refresh follows them even after a
// cancelled panel or an error.
void PresetMenu::clickPreset(const PresetMenuItem& chosen) {
  const PresetMenuItem item = chosen;  // the menu may be rebuilt while the command runs
  bool acted = true;
  switch (item.action) {
    case PresetMenuAction::LoadPreset: setLoadSettings(); break;
    case PresetMenuAction::SavePreset: setSaveSettings(); break;
    case PresetMenuAction::DeletePreset: setDeleteSettings(); break;
    case PresetMenuAction::PreviousSession: acted = applyPreviousSession(); break;
    case PresetMenuAction::Preset: acted = applyRecord(item); break;
    case PresetMenuAction::None: acted = false; break;
  }
  if (acted) hooks_.refreshPresetSelections();
}

bool PresetMenu::applyPreviousSession() {
  const Preferences& prefs = Preferences::standard();
  if (!prefs.exists(QStringLiteral("PreviousProcessingMethod"))) return false;
  const int p = prefs.intForKey(QStringLiteral("PreviousProcessingMethod"), 0);
  // The preferences are checked again here because they may have changed since the menu was
  // filled.
  if (!knownMethod(p) || !prefs.exists(previousSettingsKey(p))) return false;
  const QByteArray block = prefs.dataForKey(previousSettingsKey(p));
  const QString stored = prefs.stringForKey(QStringLiteral("PreviousProcessingPreset"), QString());
  model_.setCurrentPresetName(stored.isEmpty() ? QStringLiteral("Previous Session") : stored);
  model_.updateSettingValuesDicoMethod(p, block);
  model_.handleBulkSettingsUpdateForMethod(p, true);
  return true;
}

// Refuses an item whose index no longer refers to the present list. An item made under generation
// 3 with index 7 fails once a save has led to generation 4, where record 7 may be another preset.
// All checks come before the first call on the model, so a refusal leaves it untouched.
bool PresetMenu::applyRecord(const PresetMenuItem& item) {
  if (!presetDicoArr_ || item.generation != generation_ || item.recordIndex < 0 ||
      item.recordIndex >= presetDicoArr_->size())
    return false;
  const PresetRecord& r = (*presetDicoArr_)[item.recordIndex];
  bool ok = false;
  const int method = r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt(&ok);
  const QVariant param = r.value(QString::fromLatin1(kPresetParamKey));
  // The type is tested rather than converted, because QVariant would turn a string or a number
  // into bytes too, and those would pass for a settings block.
  if (!ok || !knownMethod(method) || param.typeId() != QMetaType::QByteArray) return false;
  model_.setCurrentPresetName(r.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString());
  model_.updateSettingValuesDicoMethod(method, param.toByteArray());
  model_.handleBulkSettingsUpdateForMethod(method, true);
  return true;
}

// Reads the file twice: first to learn which method it belongs to, then in that method's mode to
// fill the block. Between the two, a preset that does not suit the panel is turned away with its
// own message, and the model changes only after the second read succeeds.
void PresetMenu::setLoadSettings() {
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Loading Preset from XMP file"));
  request.prompt = localized(QStringLiteral("Load"));
  request.fileTypes = {QStringLiteral("xmp"), QStringLiteral("XMP")};
  const std::optional<QStringList> chosen = Prompts::current().openPanel(request);
  if (!chosen || chosen->isEmpty()) return;
  const QString path = chosen->first();
  vt::MethodSettings block;
  // Values the reader does not set then reach the model as zeros instead of leftover stack
  // contents.
  std::memset(block.v, 0, sizeof(block.v));
  const int m = reader_(path, vt::kXmpReadMethod, &block);
  QString message;
  // The mismatch matters only in a batch panel, which is tied to one method. The test m > 0 lets
  // error codes through to the messages further down.
  if (model_.isBatchSettingsPanel() && m > 0 && m != model_.tmMethod()) {
    const QString mName = vt::app::customSettingRootNameForMethod(m).value_or(QString());
    const QString curName = vt::app::customSettingRootNameForMethod(model_.tmMethod()).value_or(QString());
    message = fillObjects(localized(QStringLiteral(
                              "The preset you selected belongs to the method %@ while the settings you are "
                              "customizing belongs to the method %@.\n\nTo load this preset, please click on the OK "
                              "button, and select %@ on the list of Custom Settings.")),
                          {mName, curName, mName});
  } else if (m > 9 && toneMappingOnly_) {
    message = localized(QStringLiteral(
        "The preset you selected is an Exposure Fusion preset.  Exposure Fusion is not available when a single "
        "image is loaded.  You will need to load bracketed photos to use this preset."));
  } else {
    // A file without a method fails here with its own code: no second read in a mode that
    // is not a method.
    const int result = m > 0 ? reader_(path, m, &block) : (m == 0 ? -5 : m);
    // The byte array makes its own copy of the values, so the local block may go out of scope
    // afterwards.
    if (result > 0) {
      model_.updateSettingValuesDicoMethod(m, QByteArray(reinterpret_cast<const char*>(block.v), sizeof(block.v)));
      model_.handleBulkSettingsUpdateForMethod(m, true);
      return;
    }
    // Code -10 has its own text; other results of 0 or below, including the -5 for a file without
    // a method, share the general one.
    message = result == -10 ? localized(QStringLiteral("XMP file does not contain Tone Mapping settings.\r\n\r\n"))
                            : localized(QStringLiteral("Error found when reading XMP file.\r\n\r\n"));
  }
  showError(message, promptWindow_);
}

// Writes the model's values for the current method to the chosen file. The extension is settled
// before the folder and name checks, so they judge the path that will be written.
void PresetMenu::setSaveSettings() {
  const QString folder = ensurePresetFolder();
  QString proposed = QStringLiteral("MySettings.xmp");
  if (!documentFileName_.isEmpty()) proposed = QFileInfo(presetPathWithXmpExtension(documentFileName_)).fileName();
  vt::platform::SavePanelRequest request;
  request.title = localized(QStringLiteral("Saving current settings as Preset"));
  request.directory = folder;
  request.nameFieldValue = proposed;
  request.accessoryView = saveAccessory_;
  request.window = promptWindow_;
  const vt::platform::SavePanelAnswer answer = Prompts::current().savePanel(request);
  if (!answer.ok || answer.path.isEmpty()) return;
  const QString path = presetPathWithXmpExtension(answer.path);
  // True only for a file directly in the presets folder, not in a group below it. It decides both
  // whether the reserved names apply and whether the menu is refilled after the write.
  const bool inFolder = insidePresetFolder(path, false);
  if (inFolder) {
    const QString name = QFileInfo(path).completeBaseName();
    // Compared in localized form, as the menu shows these titles. The extension is already ".xmp",
    // so "Unlisted.xmp" gives "Unlisted" and is refused.
    if (name == localized(QStringLiteral("Unlisted")) || name == localized(QStringLiteral("Previous Session"))) {
      showError(fillObjects(localized(QStringLiteral("File name %@ is reserved. Please choose another one.\r\n\r\n")),
                            {name}), promptWindow_);
      return;
    }
  }
  const int method = model_.tmMethod();
  // Absent settings end the save with a line on stderr and no alert, before the file is touched.
  if (model_.settingValuesDico().empty()) {
    logLine(QStringLiteral("settingValuesDico nil for method: %1").arg(method));
    logLine(QStringLiteral("settingValuesDico does not have data for method: %1").arg(method));
    return;
  }
  const std::optional<vt::MethodSettings> s = model_.settingsForMethod(method);
  if (!s) {
    logLine(QStringLiteral("settingValuesDico does not have data for method: %1").arg(method));
    return;
  }
  const int rc = vt::write_xmp(QFile::encodeName(path).constData(), method, &*s);
  if (rc <= 0) {
    // The code first, so that a path holding "%d" is shown as it is.
    const QString format = localized(QStringLiteral("Could not save file %@ \r\nError code: %d"))
                               .replace(QStringLiteral("%d"), QString::number(rc));
    showError(fillObjects(format, {path}), promptWindow_);
    return;
  }
  if (inFolder) {
    discardPresetDicoArr();
    populatePresetMenuList();
  }
}

// Compares resolved paths, so a presets folder reached through a link still matches. Only the
// folder holding the file is resolved, so the file need not exist yet, as when saving. For a file
// in the group "Travel", the answer is false for the direct test and can be true with
// anywhereBelow.
bool PresetMenu::insidePresetFolder(const QString& path, bool anywhereBelow) const {
  const QString root = realPathOf(presetFolder());
  // Without this, a root and a holder that both failed to resolve would compare equal as empty
  // strings.
  if (root.isEmpty()) return false;
  const QString holder = realPathOf(QFileInfo(path).absolutePath());
  return anywhereBelow ? pathInside(holder, root, true) : holder == root;
}

void PresetMenu::setDeleteSettings() {
  const QString folder = presetFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    showError(localized(QStringLiteral("Presets folder does not exist.\r\n\r\n")), promptWindow_);
    return;
  }
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Delete Preset"));
  request.prompt = localized(QStringLiteral("Delete"));
  request.directory = folder;
  request.fileTypes = {QStringLiteral("xmp"), QStringLiteral("XMP")};
  const std::optional<QStringList> chosen = Prompts::current().openPanel(request);
  if (!chosen || chosen->isEmpty()) return;
  const QString path = chosen->first();
  const int answer = Prompts::current().alert(
      {QString(),
       fillObjects(localized(QStringLiteral("Are you sure you want to delete %@? \r\n\r\n")), {QFileInfo(path).fileName()}),
       QString(),
       {localized(QStringLiteral("Delete")), localized(QStringLiteral("Cancel"))}});
  // The answer is the index of the button, and "Delete" is listed first; any other value leaves
  // the file alone.
  if (answer != 0) return;
  // Only a preset of the presets folder is removed: the chosen entry lies in it, the file it
  // stands for (links followed) too, and it holds settings of a known method.
  const QString target = realPathOf(path);
  const bool deletable = insidePresetFolder(path, true) && pathInside(target, realPathOf(folder), false) &&
                         vt::app::readPresetFile(target, vt::kXmpReadMethod, nullptr) > 0;
  // The order counts: unlink runs only when the checks have passed. It is given the chosen path,
  // not the resolved target, so for a symbolic link the link goes and the file behind it stays.
  if (!deletable || ::unlink(QFile::encodeName(path).constData()) != 0) {
    showError(fillObjects(localized(QStringLiteral("Could not delete %@")), {path}), promptWindow_);
    return;
  }
  // Discarding first forces a new list and a new generation, so items that still refer to the old
  // records are refused.
  discardPresetDicoArr();
  populatePresetMenuList();
}

}  // namespace vt::app::presets
