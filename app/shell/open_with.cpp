/*
 * Finds the desktop applications that can open a file and starts one of them, working from the XDG
 * folders, mimeapps.list files and .desktop entries. An application is named by a string: a
 * desktop id, the absolute path of a .desktop file, or the absolute path of a program. Key files
 * are read line by line into groups, a usable entry becomes a DesktopEntry, and its Exec line is
 * split into arguments, first as a trial when the entry is read and again for the real start.
 * Nothing read from disk is kept between calls, so changed files and variables take effect at the
 * next call.
 */
#include "app/shell/open_with.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTextStream>

#include "platform/child_process.h"

#include <utility>

namespace vt::app {

namespace {

// A key file larger than this (1,048,576 bytes) counts as having no lines; one of exactly this
// size is still read.
constexpr qint64 kMaxEntryBytes = 1 << 20;

// The folders of an XDG variable (absolute entries only), else its fallback.
QStringList folderList(const char* variable, const QStringList& fallback) {
  // An unset variable reads as empty, so unset, empty and all-relative values end alike in the
  // fallback. "/opt/share/:rel" gives just "/opt/share".
  const QString value = QString::fromLocal8Bit(qgetenv(variable));
  QStringList folders;
  for (const QString& f : value.split(':', Qt::SkipEmptyParts))
    if (f.startsWith('/')) folders << QDir::cleanPath(f);
  return folders.isEmpty() ? fallback : folders;
}

// One folder rather than a list: a relative or missing value gives way to `underHome` below the
// home folder.
QString homeFolder(const char* variable, const QString& underHome) {
  const QString value = QString::fromLocal8Bit(qgetenv(variable));
  if (value.startsWith('/')) return QDir::cleanPath(value);
  return QDir::homePath() + "/" + underHome;
}

// The lines of one group of a key file ("[Default Applications]"), as key and value.
std::vector<std::pair<QString, QString>> groupLines(const QString& file, const QString& group) {
  std::vector<std::pair<QString, QString>> lines;
  QFile f(file);
  // A missing file ends here with no lines, so callers can name files without checking that they
  // exist.
  if (f.size() > kMaxEntryBytes || !f.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
  QTextStream in(&f);
  bool inGroup = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // Each header switches reading on or off, so a group that occurs twice contributes the lines
      // of both parts.
      inGroup = line == "[" + group + "]";
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf('=');
    // Drops lines without "=" and lines with an empty key. The split is at the first "=", so
    // "Exec=env A=b" keeps "env A=b" as its value.
    if (eq <= 0) continue;
    lines.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return lines;
}

// The string escapes of a desktop entry value: \s \n \t \r \\.
QString unescapeValue(const QString& value) {
  // This is the first of two unescaping passes over an Exec value; execArguments does the second
  // inside quotes. Four backslashes in a quoted argument become two here and one there. An unknown
  // escape keeps its backslash, as does a lone one at the end.
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const QChar c = value[++i];
      if (c == 's') out += ' ';
      else if (c == 'n') out += '\n';
      else if (c == 't') out += '\t';
      else if (c == 'r') out += '\r';
      else if (c == '\\') out += '\\';
      else out += QString('\\') + c;
    } else {
      out += value[i];
    }
  }
  return out;
}

// A program named by an Exec or TryExec: found on PATH, or by its absolute path.
QString programPath(const QString& program) {
  if (program.isEmpty()) return {};
  if (program.contains('/')) {
    const QFileInfo info(program);
    // A relative path with a slash in it is refused, so the result never depends on the current
    // folder.
    return info.isAbsolute() && info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
  }
  return QStandardPaths::findExecutable(program);
}

// The mimeapps.list files in precedence order.
QStringList mimeappsLists() {
  // Every config folder comes before the data folders, and the user's own folder is first within
  // each kind.
  QStringList lists;
  for (const QString& f : xdgConfigFolders()) lists << f + "/mimeapps.list";
  for (const QString& f : xdgDataFolders()) lists << f + "/applications/mimeapps.list";
  return lists;
}

// The ids listed for `mimeType` in one group of the mimeapps.list files, in order.
QStringList associations(const QString& group, const QString& mimeType) {
  // The lists are simply joined, so an id may occur more than once; applicationsForMimeType drops
  // the repeats.
  QStringList ids;
  for (const QString& list : mimeappsLists())
    for (const auto& [key, value] : groupLines(list, group))
      if (key == mimeType)
        for (const QString& id : value.split(';', Qt::SkipEmptyParts)) ids << id.trimmed();
  return ids;
}

// Every .desktop file under `folder` with its id (subfolders joined with "-"), in name order.
void collectEntries(const QString& root, const QString& folder, std::vector<std::pair<QString, QString>>* out, int depth) {
  // Limits the recursion, which a link to a parent folder could otherwise keep going.
  if (depth > 8) return;
  const QDir dir(folder);
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (info.isDir()) {
      collectEntries(root, info.filePath(), out, depth + 1);
    } else if (info.suffix() == "desktop") {
      // The id comes from the path below `root`, not below `folder`: vendor/app.desktop becomes
      // "vendor-app.desktop".
      QString id = QDir(root).relativeFilePath(info.filePath());
      id.replace('/', '-');
      out->emplace_back(id, info.filePath());
    }
  }
}

}  // namespace

// The order is the precedence: lookups take the first folder that has an id, so the user's folder
// must stay in front.
QStringList xdgDataFolders() {
  return QStringList{homeFolder("XDG_DATA_HOME", ".local/share")} +
         folderList("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList xdgConfigFolders() {
  return QStringList{homeFolder("XDG_CONFIG_HOME", ".config")} + folderList("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")});
}

// Yields an entry only if it could be started now. The first non-empty Name and Exec count, while
// for the other keys the last line does. Keys are compared whole, so a translated "Name[de]" is
// passed over.
std::optional<DesktopEntry> readDesktopEntry(const QString& file, const QString& id) {
  DesktopEntry entry;
  entry.id = id;
  entry.file = QFileInfo(file).absoluteFilePath();
  QString type, tryExec;
  bool hidden = false, found = false;
  for (const auto& [key, value] : groupLines(file, QStringLiteral("Desktop Entry"))) {
    found = true;
    if (key == "Name" && entry.name.isEmpty()) entry.name = unescapeValue(value);
    else if (key == "Exec" && entry.exec.isEmpty()) entry.exec = unescapeValue(value);
    else if (key == "TryExec") tryExec = unescapeValue(value);
    else if (key == "Type") type = value;
    else if (key == "Hidden") hidden = value == "true";
    else if (key == "MimeType") entry.mimeTypes = value.split(';', Qt::SkipEmptyParts);
  }
  // A missing Type is accepted, but any other type than Application is not.
  if (!found || hidden || (!type.isEmpty() && type != "Application") || entry.exec.isEmpty()) return std::nullopt;
  if (!tryExec.isEmpty() && programPath(tryExec).isEmpty()) return std::nullopt;
  // A trial split with "x" as the file name: it shows whether the Exec line can be parsed and
  // whether its program is found.
  const QStringList args = execArguments(entry.exec, QStringLiteral("x"), entry.name, entry.file);
  if (args.isEmpty() || programPath(args.first()).isEmpty()) return std::nullopt;
  if (entry.name.isEmpty()) entry.name = QFileInfo(file).completeBaseName();
  return entry;
}

std::optional<DesktopEntry> desktopEntryById(const QString& id) {
  // Without slashes or a leading dot, the id can name only a file directly inside `root` when it
  // is appended below.
  if (!id.endsWith(".desktop") || id.contains('/') || id.startsWith('.')) return std::nullopt;
  for (const QString& data : xdgDataFolders()) {
    const QString root = data + "/applications";
    // The first file found settles the answer even when it is unusable, so an entry with
    // Hidden=true in the user's folder hides the system's entry of the same id.
    if (QFileInfo(root + "/" + id).isFile()) return readDesktopEntry(root + "/" + id, id);
    // "vendor-app.desktop" may live as "vendor/app.desktop".
    std::vector<std::pair<QString, QString>> entries;
    // Only ids with a dash can come from a subfolder, so the others are spared the walk through
    // the tree.
    if (id.contains('-')) {
      collectEntries(root, root, &entries, 0);
      for (const auto& [entryId, file] : entries)
        if (entryId == id) return readDesktopEntry(file, id);
    }
  }
  return std::nullopt;
}

// Builds the list in order of preference: the defaults, then the added associations, then the
// entries that declare the type themselves.
QStringList applicationsForMimeType(const QString& mimeType) {
  const QStringList removed = associations(QStringLiteral("Removed Associations"), mimeType);
  QStringList ids;
  auto add = [&](const QString& id) {
    // The lookup on disk comes last, after the two cheap list checks. It also leaves out ids whose
    // application is no longer installed.
    if (!ids.contains(id) && !removed.contains(id) && desktopEntryById(id)) ids << id;
  };
  for (const QString& id : associations(QStringLiteral("Default Applications"), mimeType)) add(id);
  for (const QString& id : associations(QStringLiteral("Added Associations"), mimeType)) add(id);
  QStringList seen;  // an id of a folder of higher precedence hides the same id further on
  for (const QString& data : xdgDataFolders()) {
    const QString root = data + "/applications";
    std::vector<std::pair<QString, QString>> entries;
    collectEntries(root, root, &entries, 0);
    for (const auto& [id, file] : entries) {
      if (seen.contains(id)) continue;
      // Marked before the entry is read, so that a hidden or broken entry still masks the same id
      // in later folders.
      seen << id;
      const std::optional<DesktopEntry> entry = readDesktopEntry(file, id);
      if (entry && entry->mimeTypes.contains(mimeType) && !ids.contains(id) && !removed.contains(id)) ids << id;
    }
  }
  return ids;
}

QString mimeTypeForFileName(const QString& fileName) {
  // The types this program writes, as the shared MIME database names them, without
  // depending on that database being installed.
  static const std::pair<const char*, const char*> kWritten[] = {
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
      {"hdr", "image/vnd.radiance"}, {"exr", "image/x-exr"}};
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  for (const auto& [extension, type] : kWritten)
    if (suffix == QLatin1String(extension)) return QString::fromLatin1(type);
  // Matches by name alone, so the file need not exist.
  return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

namespace {

// Tells the forms of an application name apart. An entry given by path takes that path as its id;
// a plain program has no entry and gives nullopt.
std::optional<DesktopEntry> entryFor(const QString& application) {
  if (application.endsWith(".desktop")) {
    if (application.startsWith('/')) return readDesktopEntry(application, application);
    return desktopEntryById(application);
  }
  return std::nullopt;
}

}  // namespace

bool applicationExists(const QString& application) {
  if (application.endsWith(".desktop")) return entryFor(application).has_value();
  // A bare name that PATH would resolve is refused too, since startApplication runs a program only
  // by its absolute path.
  return !programPath(application).isEmpty() && application.startsWith('/');
}

QString applicationTitle(const QString& application) {
  if (const std::optional<DesktopEntry> entry = entryFor(application)) return entry->name;
  return QFileInfo(application).completeBaseName();
}

QString applicationIdForFile(const QString& path) {
  const QFileInfo info(path);
  const QString absolute = info.absoluteFilePath();
  if (info.suffix() != "desktop") return absolute;
  for (const QString& data : xdgDataFolders()) {
    const QString root = QDir::cleanPath(data + "/applications") + "/";
    // The slash at the end of `root` keeps a sibling such as "applications-old" from matching.
    if (absolute.startsWith(root)) {
      QString id = absolute.mid(root.size());
      id.replace('/', '-');
      // The short id is handed out only if it can be looked up again; otherwise the absolute path
      // stands in for it.
      if (desktopEntryById(id)) return id;
    }
  }
  return absolute;
}

QStringList execArguments(const QString& exec, const QString& file, const QString& name, const QString& entryFile) {
  // Split into arguments: blanks separate them, double quotes group them, and inside quotes
  // a backslash takes the next character as it is.
  struct Token {
    QString text;
    // Set by a quote anywhere in the argument: --title="a b" is one quoted token with the text
    // --title=a b.
    bool quoted = false;
  };
  std::vector<Token> tokens;
  Token current;
  bool inToken = false, inQuotes = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < exec.size()) current.text += exec[++i];
      else if (c == '"') inQuotes = false;
      else current.text += c;
    } else if (c == '"') {
      // Setting inToken here lets an empty pair of quotes count as an argument.
      inQuotes = inToken = current.quoted = true;
    } else if (c == ' ' || c == '\t') {
      if (inToken) tokens.push_back(current);
      current = Token();
      inToken = false;
    } else {
      current.text += c;
      inToken = true;
    }
  }
  // An unclosed quote makes the whole line invalid; the empty list tells callers that there is
  // nothing to start.
  if (inQuotes) return {};
  if (inToken) tokens.push_back(current);

  QStringList args;
  bool fileGiven = false;
  for (const Token& t : tokens) {
    // Quoted arguments are passed on literally, without expanding field codes.
    if (t.quoted) {
      args << t.text;
      continue;
    }
    // Field codes: a whole-argument %F %U %i stands for itself; others expand in place.
    if (t.text == "%i") continue;  // no icon is handed on
    QString out;
    bool dropped = false;
    for (qsizetype i = 0; i < t.text.size(); ++i) {
      if (t.text[i] != '%' || i + 1 >= t.text.size()) {
        out += t.text[i];
        continue;
      }
      const QChar code = t.text[++i];
      if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        // All four codes insert the same path, also those for URLs. Splitting is already done, so
        // blanks in the path do not break the argument apart.
        out += file;
        fileGiven = true;
      } else if (code == 'c') {
        out += name;
      } else if (code == 'k') {
        out += entryFile;
      } else if (code == '%') {
        out += '%';
      } else {
        dropped = true;  // %d %D %n %N %v %m and unknown codes
      }
    }
    // An argument that consisted only of dropped codes disappears, while "--x=%m" stays as "--x=".
    // A %c with an empty name still leaves an empty argument in place.
    if (!out.isEmpty() || !dropped) args << out;
  }
  if (args.isEmpty()) return {};
  // An Exec line that took the file nowhere gets it as its last argument: "viewer --new" becomes
  // viewer, --new and the file.
  if (!fileGiven) args << file;
  return args;
}

bool startApplication(const QString& application, const QString& file) {
  QStringList args;
  if (const std::optional<DesktopEntry> entry = entryFor(application)) {
    args = execArguments(entry->exec, file, entry->name, entry->file);
  } else if (application.startsWith('/')) {
    args = {application, file};
  }
  if (args.isEmpty()) return false;
  const QString program = programPath(args.first());
  if (program.isEmpty()) return false;
  std::vector<std::string> rest;
  for (qsizetype i = 1; i < args.size(); ++i) {
    // A file name that starts with '-' would be read as an option.
    const QString& a = args[i];
    // Only an argument equal to the file is changed: "-a.jpg" becomes "./-a.jpg", the same file,
    // while the entry's own options stay as they are.
    rest.push_back((a == file && a.startsWith('-') ? "./" + a : a).toStdString());
  }
  vt::platform::Child child = vt::platform::Child::start(program.toStdString(), rest);
  return child.startStatus().succeeded();
}

}  // namespace vt::app
