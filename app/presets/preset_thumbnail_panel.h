// The core that both preset thumbnail panels share (the panel window beside the preview and
// the list inside the single window): the two lists, the tabs, the category menu and filter,
// the highlight, arrow navigation, whether the user list must be rebuilt, and the options the
// panel saves. Plain C++ over QtCore.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

#include "app/presets/preset_catalogue.h"
#include "foundation/method_settings.h"

namespace vt::platform {
class Preferences;
}

namespace vt::app::presets {

inline constexpr char kBuiltInTab[] = "Built-In";
inline constexpr char kMyPresetsTab[] = "My Presets";
inline constexpr char kAllCategory[] = "All";
inline constexpr char kImportPresetsItem[] = "Import Presets...";
inline constexpr char kPresetThumbSelected[] = "PresetThumbSelected";
inline constexpr char kPresetItemSelected[] = "PresetItemSelected";

// One preset of a panel list: what its thumbnail carries (presetLabel, presetParam,
// presetMethod), its categories (a QString or a QStringList) and its frame.
struct PresetEntry {
  QString label;
  int method = 0;
  vt::MethodSettings param{};  // the preset's own settings, never written by a run
  QVariant category;
  bool framed = false;  // the groove frame of the chosen thumbnail
};
using PresetEntries = std::vector<PresetEntry>;

// The entries of a list's records: records without a name, a category or a method are
// skipped, and so are fusion presets in tone-mapping-only mode and presets whose settings
// cannot be read (a bundled file missing, a user file deleted since it was listed).
PresetEntries presetEntriesFor(const PresetList& records, bool builtIn, bool isTmOnly);

// The titles of the category pop-up for a tab, an empty title standing for a separator;
// empty for an unknown tab. `custom` is the user list when it exists.
QStringList presetCategoryMenu(const QString& tab, bool isTmOnly, const PresetEntries* custom);
// Whether an entry is shown under a category title.
bool entryMatchesCategory(const PresetEntry& entry, const QString& title);

// The user info of "PresetThumbSelected" for an entry.
QVariantMap presetSelection(const PresetEntry& entry);

// ThumbListViewOptions: 100 × zoom + 1 + two columns, and back (any other number: neither).
int thumbListViewOptions(bool zoom, bool twoColumns);
struct ThumbViewOptions {
  bool zoom = false, twoColumns = false;
};
ThumbViewOptions thumbViewOptionsFrom(int value);

// PresetsPanelOrientation: absent or any other value vertical, 1 vertical for an image
// higher than wide, 2 horizontal.
bool verticalFromOrientationPreference(const QVariant& value, int imageWidth, int imageHeight);

// The text shown instead of an empty user list, in vertical or horizontal layout.
QString noPresetText(bool vertical);

// The state of one panel's lists.
class PresetPanelModel {
 public:
  std::optional<PresetEntries> factoryViewArr, customViewArr;
  QString tab = QString::fromLatin1(kBuiltInTab);
  QString category;  // the title selected in the category pop-up
  bool isTmOnly = true;

  // The list of the tab on show (none for the built-in tab before its list exists).
  PresetEntries* source();
  const PresetEntries* source() const;
  // showPresetList: the entries of the tab's list that match the category, in list order, as
  // indices into source(); empty without a list.
  void showPresetList();
  const std::vector<int>& filteredPresetList() const { return filtered_; }
  void clearFiltered() { filtered_.clear(); }
  // highlightThumbForPreset: frames every entry of the tab's list named `label` (shown or
  // not) and unframes the others; an empty label unframes every entry.
  void highlightThumbForPreset(const QString& label);
  // The entry an arrow key chooses, as a position in the filtered list: backwards (Left, Up)
  // goes to the previous one, from the first to the last; forwards to the next, from the last
  // to the first; the current one is the first framed entry, else position 0. None when the
  // list on show is empty: the key is passed on.
  std::optional<int> arrowTarget(bool backwards) const;
  const PresetEntry* filteredEntry(int position) const;

  // listNeedsUpdate: yes without a user list; no without a presets folder; else whether the
  // presets folder holds another number of presets than the user list. `folder` stands in
  // for the presets folder when given.
  bool listNeedsUpdate(const std::optional<QString>& folder = {}) const;

  // saveThumbPanelSettings: ThumbListViewOptions, ThumbListCategory (not while "Import
  // Presets..." is selected) and ThumbListType, then written to disk.
  void saveThumbPanelSettings(vt::platform::Preferences& prefs, bool zoom, bool twoColumns) const;

 private:
  std::vector<int> filtered_;
};

// The category a panel restores from ThumbListCategory: the saved title when an item has
// exactly it (never a separator nor "Import Presets..."), else the first item.
QString restoredCategory(const QStringList& menu, const QVariant& saved);
// The tab a panel restores from ThumbListType.
QString restoredTab(const QVariant& saved);

}  // namespace vt::app::presets
