/*
 * Builds the entries a thumbnail panel lists from preset records and keeps track of which are
 * shown, framed and next for an arrow key. presetEntriesFor makes the entries of the model's two
 * lists; tab picks the list, category filters it, and showPresetList stores the matches as indices
 * that arrowTarget and filteredEntry read. Those indices describe the list as it was, so
 * showPresetList must run again after the list, tab or category changes. The other functions build
 * menus and texts and turn saved preferences back into usable values.
 */
#include "app/presets/preset_thumbnail_panel.h"

#include <QByteArray>

#include "app/tonemap/SettingsAdjustments.h"
#include "platform/localized.h"
#include "platform/preferences.h"

namespace vt::app::presets {

using vt::platform::localized;

namespace {

QString loc(const char* text) { return localized(QString::fromUtf8(text)); }

// Goes by the category, not the method number; toStringList turns a single text into a one-item
// list, so both stored forms are recognised.
bool isFusionEntry(const PresetRecord& r) {
  return r.value(QString::fromLatin1(vt::app::kPresetCategoryKey)).toStringList().contains(loc("Fusion"));
}

}  // namespace

PresetEntries presetEntriesFor(const PresetList& records, bool builtIn, bool isTmOnly) {
  PresetEntries out;
  for (const PresetRecord& r : records) {
    const QString name = r.value(QString::fromLatin1(vt::app::kPresetNameKey)).toString();
    if (name.isEmpty() || !r.contains(QString::fromLatin1(vt::app::kPresetCategoryKey)) ||
        !r.contains(QString::fromLatin1(vt::app::kPresetMethodKey)))
      continue;
    if (isTmOnly && isFusionEntry(r)) continue;
    const std::optional<vt::MethodSettings> s = presetSettings(r, builtIn);
    // A preset that cannot be read is dropped without ending the loop, so the result can be
    // shorter than the records.
    if (!s) continue;
    PresetEntry e;
    e.label = name;
    e.method = r.value(QString::fromLatin1(vt::app::kPresetMethodKey)).toInt();
    e.param = *s;
    e.category = r.value(QString::fromLatin1(vt::app::kPresetCategoryKey));
    out.push_back(std::move(e));
  }
  return out;
}

QStringList presetCategoryMenu(const QString& tab, bool isTmOnly, const PresetEntries* custom) {
  QStringList items;
  if (tab == loc(kBuiltInTab)) {
    items << loc(kAllCategory) << loc("Short List") << loc("Artistic") << loc("Realistic") << loc("Black & White")
          << QString() << loc("Ruridez Uvozozor") << loc("Zevadizu Zuruvavuz") << loc("Vada Vororizara");
    if (!isTmOnly) items << loc("Fusion");
  } else if (tab == loc(kMyPresetsTab)) {
    if (custom) items << loc(kAllCategory);
    QStringList groups;
    if (custom)
      for (const PresetEntry& e : *custom) {
        // A category stored as plain text gets no menu item of its own, though
        // entryMatchesCategory still compares it with a title.
        if (e.category.typeId() != QMetaType::QStringList) continue;
        for (const QString& c : e.category.toStringList())
          if (!c.isEmpty() && !groups.contains(c)) groups << c;
      }
    items << groups << loc(kImportPresetsItem);
  } else {
    return {};
  }
  // Both branches above have added at least one item, so position 1 exists; without a user list
  // the separator ends up last.
  items.insert(1, QString());  // the separator after the first item
  return items;
}

bool entryMatchesCategory(const PresetEntry& e, const QString& title) {
  // An entry without a category has nothing to filter by and shows under every title.
  if (title == loc(kAllCategory) || title == loc(kImportPresetsItem) || !e.category.isValid()) return true;
  if (e.category.typeId() == QMetaType::QString) return e.category.toString() == title;
  if (e.category.typeId() == QMetaType::QStringList) return e.category.toStringList().contains(title);
  return true;
}

QVariantMap presetSelection(const PresetEntry& e) {
  return {{QStringLiteral("presetLabel"), e.label},
          {QStringLiteral("presetParam"), tonemap::blockFromSettings(e.param)},
          {QStringLiteral("presetMethod"), e.method}};
}

int thumbListViewOptions(bool zoom, bool twoColumns) { return 100 * (zoom ? 1 : 0) + 1 + (twoColumns ? 1 : 0); }

// Compares whole numbers instead of splitting digits: 102 gives zoom and two columns, while 202
// gives neither.
ThumbViewOptions thumbViewOptionsFrom(int value) {
  return {value == 101 || value == 102, value == 2 || value == 102};
}

bool verticalFromOrientationPreference(const QVariant& value, int imageWidth, int imageHeight) {
  if (!value.isValid()) return true;
  bool ok = false;
  const int v = value.toInt(&ok);
  if (!ok) return true;
  // A square image counts as horizontal here, since the height has to be strictly greater.
  if (v == 1) return imageHeight > imageWidth;
  return v != 2;
}

QString noPresetText(bool vertical) {
  const QString last = vertical ? QStringLiteral("from the above pop-up menu.") : QStringLiteral("from the pop-up menu.");
  return localized(QStringLiteral("You do not have saved presets yet.\n\nTo create a preset from your current settings, "
                                  "click on the Preset pop-up menu (located at bottom of the Setting Adjustments "
                                  "window), select 'Save Preset\u2026' and save in the default location.\n\nTo import "
                                  "presets from others, select 'Import Presets\u2026' ") +
                   last);
}

PresetEntries* PresetPanelModel::source() {
  if (tab == loc(kBuiltInTab)) return factoryViewArr ? &*factoryViewArr : nullptr;
  if (tab == loc(kMyPresetsTab)) return customViewArr ? &*customViewArr : nullptr;
  return nullptr;
}

const PresetEntries* PresetPanelModel::source() const { return const_cast<PresetPanelModel*>(this)->source(); }

void PresetPanelModel::showPresetList() {
  filtered_.clear();
  const PresetEntries* list = source();
  if (!list) return;
  for (std::size_t i = 0; i < list->size(); ++i)
    if (entryMatchesCategory((*list)[i], category)) filtered_.push_back(static_cast<int>(i));
}

void PresetPanelModel::highlightThumbForPreset(const QString& label) {
  PresetEntries* list = source();
  if (!list) return;
  for (PresetEntry& e : *list) e.framed = !label.isEmpty() && e.label == label;
}

// Works in positions of the filtered list, not indices of the source: with filtered_ {2, 5, 7} and
// entry 5 framed, current is 1, so backwards gives 0 and forwards 2. A framed entry hidden by the
// category is not found, and the move then starts from position 0.
std::optional<int> PresetPanelModel::arrowTarget(bool backwards) const {
  const PresetEntries* list = source();
  const int n = static_cast<int>(filtered_.size());
  if (!list || n == 0) return std::nullopt;
  int current = 0;
  for (int p = 0; p < n; ++p)
    if ((*list)[static_cast<std::size_t>(filtered_[static_cast<std::size_t>(p)])].framed) {
      current = p;
      break;
    }
  if (backwards) return current == 0 ? n - 1 : current - 1;
  return current == n - 1 ? 0 : current + 1;
}

const PresetEntry* PresetPanelModel::filteredEntry(int position) const {
  const PresetEntries* list = source();
  if (!list || position < 0 || position >= static_cast<int>(filtered_.size())) return nullptr;
  const int i = filtered_[static_cast<std::size_t>(position)];
  // filtered_ may have been filled from a longer list, so the stored index is checked against the
  // present size as well.
  return i >= 0 && i < static_cast<int>(list->size()) ? &(*list)[static_cast<std::size_t>(i)] : nullptr;
}

bool PresetPanelModel::listNeedsUpdate(const std::optional<QString>& folder) const {
  if (!customViewArr) return true;
  const QString dir = folder ? *folder : presetFolder();
  if (dir.isEmpty()) return false;
  UserPresetLists lists;
  // isTmOnly has to be the mode the user list was built in, as it changes which presets are
  // counted.
  const int count = listUserPresets(&lists, isTmOnly, dir);
  return count != static_cast<int>(customViewArr->size());
}

void PresetPanelModel::saveThumbPanelSettings(vt::platform::Preferences& prefs, bool zoom, bool twoColumns) const {
  prefs.setInt(QStringLiteral("ThumbListViewOptions"), thumbListViewOptions(zoom, twoColumns));
  // Leaving the key alone keeps the last real category for the next restore.
  if (category != loc(kImportPresetsItem)) prefs.setString(QStringLiteral("ThumbListCategory"), category);
  prefs.setString(QStringLiteral("ThumbListType"), tab);
  prefs.synchronize();
}

QString restoredCategory(const QStringList& menu, const QVariant& saved) {
  const QString first = menu.isEmpty() ? QString() : menu.first();
  // The type is checked first because toString would also turn a number or a one-item string list
  // into a title.
  if (saved.typeId() != QMetaType::QString) return first;
  const QString title = saved.toString();
  // An empty title would otherwise match a separator.
  if (title.isEmpty() || title == loc(kImportPresetsItem) || !menu.contains(title)) return first;
  return title;
}

QString restoredTab(const QVariant& saved) {
  return saved.typeId() == QMetaType::QString && saved.toString() == loc(kMyPresetsTab) ? loc(kMyPresetsTab)
                                                                                          : loc(kBuiltInTab);
}

}  // namespace vt::app::presets
