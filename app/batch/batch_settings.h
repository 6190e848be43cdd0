// The bracketed batch's remembered job: the dictionary BatchBracketedSettings and the folder
// pair BatchDefaultFolders in the user preferences, written by the run and by Cancel, read
// back by the next window unless BatchStickySettings is "NO". Stored values of the wrong
// kind or out of range are ignored key by key.
#pragma once

#include <QVariantList>
#include <QVariantMap>

#include "app/batch/BatchJob.h"

namespace vt::platform {
class Preferences;
}

namespace vt::app::batch {

// The dictionary and the folder pair as they are stored. The pair always has two elements,
// an empty string for an unset folder.
QVariantMap batchSettingsDictionary(const BatchJob& job);
QVariantList batchDefaultFolders(const BatchJob& job);

// saveBatchSettings: writes both keys and asks for the file to be written at once.
void saveBatchSettings(const BatchJob& job, vt::platform::Preferences& prefs);

// The folders of the stored pair (element 0 the source, element 1 the destination; an
// empty element is unset); with nothing stored the source is the first-start folder (the
// pictures folder or the home folder that exists; empty when neither does). Applies updateDest: 1 when a destination comes back.
void readDefaultFolders(BatchJob& job, const vt::platform::Preferences& prefs);

// Item counts of the pop-ups whose items depend on the catalogue.
struct RestoreLimits {
  int presetItems = 0;    // cmbPreset
  int categoryItems = 0;  // cmbFilterPresetsByCategory1
};
// Restores the stored job into `job` (nothing when BatchStickySettings is "NO" or nothing is
// stored). Returns whether a job was restored.
bool restoreBatchSettings(BatchJob& job, const vt::platform::Preferences& prefs, const RestoreLimits& limits);

}  // namespace vt::app::batch
