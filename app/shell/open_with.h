// "Open the saved image with": the applications the desktop has registered for a file type,
// read as the desktop's own "Open With" reads them (the XDG desktop entries of the data
// folders and the MIME associations of the mimeapps.list files), and the start of one of
// them with a saved file (an argument vector built from the entry's Exec line, never a
// shell). An application is named by its desktop entry id ("org.example.Viewer.desktop"),
// or by the absolute path of a desktop entry or a program chosen by hand.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vt::app {

// One desktop entry as the list needs it.
struct DesktopEntry {
  QString id;            // the entry id, or the file's absolute path outside the data folders
  QString file;          // the .desktop file
  QString name;          // Name=
  QString exec;          // Exec= with its string escapes resolved
  QStringList mimeTypes; // MimeType=
};

// The data folders in order of precedence: $XDG_DATA_HOME (else ~/.local/share), then
// $XDG_DATA_DIRS (else /usr/local/share and /usr/share). Relative entries are ignored.
QStringList xdgDataFolders();
// The configuration folders: $XDG_CONFIG_HOME (else ~/.config), then $XDG_CONFIG_DIRS (else
// /etc/xdg).
QStringList xdgConfigFolders();

// A desktop entry file read and checked: a [Desktop Entry] of Type Application (or none),
// not Hidden, with an Exec whose program exists (on PATH or by its path) and a TryExec, when
// given, that exists too. nullopt otherwise, or for a file over 1 MiB.
std::optional<DesktopEntry> readDesktopEntry(const QString& file, const QString& id);
// The entry of an id, looked up in the data folders' applications folders in precedence
// order ("a-b.desktop" also as "a/b.desktop").
std::optional<DesktopEntry> desktopEntryById(const QString& id);

// The ids of the applications registered for `mimeType`, in the desktop's order: the
// defaults of the mimeapps.list files, their added associations, then every entry that
// lists the type, less the removed associations; each id once.
QStringList applicationsForMimeType(const QString& mimeType);
// The MIME type of a file name by its extension ("image/jpeg" for "x.jpg").
QString mimeTypeForFileName(const QString& fileName);

// Whether an application (entry id, .desktop path or program path) can be started.
bool applicationExists(const QString& application);
// The name shown for an application: the entry's Name, else the program's file name.
QString applicationTitle(const QString& application);
// The id under which a chosen file is stored: the entry id of a .desktop file that lies in a
// data folder's applications folder, else the absolute path.
QString applicationIdForFile(const QString& path);

// The argument vector that starts `exec` (an Exec value) with `file`: quoting resolved,
// %f %F %u %U the file (added at the end when the line has none of them), %c the name,
// %k the entry file, %% a percent sign; other field codes dropped. Empty for a malformed
// line (an unclosed quote).
QStringList execArguments(const QString& exec, const QString& file, const QString& name, const QString& entryFile);
// Starts `application` with `file`; true when the program started.
bool startApplication(const QString& application, const QString& file);

}  // namespace vt::app
