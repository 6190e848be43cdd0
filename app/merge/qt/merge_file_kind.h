// The kind of a photo for the merge dialogs: the shared detection over the merge dialogs'
// table, with the `TifAsRaw` preference read from the program's preferences.
#pragma once

#include <QString>
#include <QStringList>

namespace vt::app {

// ImageFileType of a path by the merge dialogs' table; the `TifAsRaw` preference decides
// whether a TIFF may count as camera raw.
int mergeFileType(const QString& path);
// Every extension form of the merge dialogs' table, group after group (the open panel's
// file types and the drop filter).
QStringList mergeFileExtensions();

}  // namespace vt::app
