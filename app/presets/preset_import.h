// Import of preset files made elsewhere into the presets folder, optionally into a group
// sub-folder, with one report of what was imported and what was not. Plain C++ over QtCore;
// the open panel and the alerts go through Prompts. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vt::app::presets {

// The state of the import panel's accessory (chkImportGroup, txtImportGroup) once the panel
// has been answered.
struct ImportGroupChoice {
  bool importIntoGroup = false;
  QString groupName;
};

// Whether a trimmed group name may become a folder of the presets folder: not empty, no "/"
// and no control character, not starting with "." (so neither "." nor "..").
bool isAcceptableGroupName(const QString& name);

// The report text: the sections of the imported, rejected, existing and failed files, each
// present only when its list is not empty; at most 16 names a section, then "and %d more".
QString importReport(const QStringList& imported, const QStringList& rejected, const QStringList& existing,
                     const QStringList& failed);

// importPresets: asks for the files, reads the accessory, copies each new preset file into the
// destination without ever replacing a file, shows the report ("Import Result") and returns
// the number of files copied (0 when the panel was cancelled).
// `accessoryView` (accessoryImportView) is shown in the open panel for the person to fill.
// `about` is the window the import was asked from: the panel and the report open over it, and
// it is the active window again afterwards.
int importPresets(const std::function<ImportGroupChoice()>& accessory, QWidget* accessoryView = nullptr,
                  QWidget* about = nullptr);

}  // namespace vt::app::presets
