/*
 * Lets the user pick preset files and copies the valid ones into the presets folder or one group
 * below it. Each chosen file is first sorted into rejected, existing or importable by its method
 * and its name at the destination. The folder is then created if needed, the copies are made, and
 * one report tells what became of each file. Sorting comes before any copying, so a name can still
 * turn out to be taken at the copy, which then fails and leaves the existing file alone.
 */
#include "app/presets/preset_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "app/presets/preset_catalogue.h"
#include "app/shell/preset_lists.h"
#include "files/replacing_file.h"
#include "platform/localized.h"
#include "platform/prompts.h"

namespace vt::app::presets {

namespace {

using vt::platform::localized;

// Limits the names per section of the report: for 20 files it lists 16 and adds "and 4 more".
constexpr int kListedNames = 16;

bool entryExists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;  // a dangling link counts
}

// lstat doesn't follow links, so a link to a folder isn't accepted as a destination, although
// makeFolder would be content with it.
bool isRealFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies a preset file to `target`, which must not exist: the name is taken exclusively first,
// then the bytes are written through a temporary beside it. A copy that fails leaves nothing.
bool copyPresetFile(const QString& source, const QString& target) {
  QByteArray bytes;
  if (vt::app::readPresetFileBytes(source, &bytes) < 0) return false;
  bytes.chop(1);  // the nul added for the reader
  const QByteArray name = QFile::encodeName(target);
  // O_EXCL makes the check and the claim one step, so a file that appeared since the sorting isn't
  // overwritten. The empty file holds the name until the finished copy replaces it.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  ::close(fd);
  vt::files_detail::ReplacingFile out(name.constData());
  const bool ok = out.file() &&
                  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out.file()) ==
                      static_cast<std::size_t>(bytes.size()) &&
                  out.commit();
  // Removes the empty placeholder, which was created above and so belongs to this call.
  if (!ok) ::unlink(name.constData());
  return ok;
}

void appendSection(QString* text, const char* header, const QStringList& files) {
  if (files.isEmpty()) return;
  *text += localized(QString::fromLatin1(header)) + QStringLiteral("\r\n");
  for (qsizetype i = 0; i < files.size() && i < kListedNames; ++i)
    *text += QStringLiteral("- ") + QFileInfo(files[i]).fileName() + QStringLiteral("\r\n");
  if (files.size() > kListedNames) *text += QStringLiteral("and %1 more").arg(files.size() - kListedNames) + QStringLiteral("\r\n");
  *text += QStringLiteral("\r\n");
}

}  // namespace

bool isAcceptableGroupName(const QString& name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden folders; with the slash
  // refused below, a name can't lead out of the presets folder.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return false;
  for (const QChar ch : name)
    if (ch == QLatin1Char('/') || ch.category() == QChar::Other_Control) return false;
  return true;
}

QString importReport(const QStringList& imported, const QStringList& rejected, const QStringList& existing,
                     const QStringList& failed) {
  QString text;
  appendSection(&text, "Successfully imported the following preset files:", imported);
  appendSection(&text, "Files not imported as they are not Vantoral presets:", rejected);
  appendSection(&text, "Files not imported as they already exist:", existing);
  appendSection(&text, "Files that could not be copied:", failed);
  return text;
}

int importPresets(const std::function<ImportGroupChoice()>& accessory, QWidget* accessoryView, QWidget* about) {
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Select the Vantoral preset files you want to import"));
  request.prompt = localized(QStringLiteral("Import"));
  request.fileTypes = {QStringLiteral("xmp"), QStringLiteral("XMP")};
  request.allowsMultipleSelection = true;
  request.accessory = accessoryView;
  request.window = about;
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(request);
  // A cancelled panel ends here, before any folder is created.
  if (!chosen) return 0;

  QString destination = ensurePresetFolder();
  // Asked only after the panel has closed, so it gives the user's last choice of group.
  const ImportGroupChoice choice = accessory ? accessory() : ImportGroupChoice{};
  QString group;
  bool groupUsable = true;
  // A name of blanks only becomes empty and means the presets folder itself.
  if (choice.importIntoGroup && !choice.groupName.isEmpty()) group = choice.groupName.trimmed();
  if (!group.isEmpty()) {
    // A name that would leave the presets folder is never joined to it.
    groupUsable = isAcceptableGroupName(group) && !destination.isEmpty();
    // An unusable name leaves the destination empty; that skips the test for existing files and
    // leads to the group's error message below.
    destination = groupUsable ? destination + QLatin1Char('/') + group : QString();
  }
  const bool mustCreate = !group.isEmpty() && (!groupUsable || !isRealFolder(destination));

  QStringList imported, rejected, existing, failed;
  for (const QString& path : *chosen) {
    int m = 0;
    // The result isn't needed: m below 1 marks a file that isn't a readable preset.
    includeXmpFile(path, &m, false);  // fusion presets import in tone-mapping-only mode too
    if (m < 1)
      rejected << path;
    else if (!destination.isEmpty() && entryExists(destination + QLatin1Char('/') + QFileInfo(path).fileName()))
      existing << path;
    else
      imported << path;
  }

  // Nothing is created unless a file is to be copied. The last test looks again after creation, as
  // the path may be a link or something other than a folder.
  if (!imported.isEmpty() && (destination.isEmpty() || (mustCreate && (!groupUsable || !makeFolder(destination)) ) ||
                              !isRealFolder(destination))) {
    // Emptying the list skips the copying, but the report still names the rejected and existing
    // files.
    imported.clear();
    // Without a group the folder that could not be made is the presets folder itself.
    if (group.isEmpty())
      showError(fillObjects(localized(QStringLiteral("Could not create the presets folder %@")), {presetFolder()}), about);
    else
      showError(fillObjects(localized(QStringLiteral("Could not create folder for group %@")), {group}), about);
  }
  QStringList copied;
  for (const QString& path : imported) {
    // Of two chosen files with the same name, the first is copied and the second fails on the
    // taken name, so it is reported as not copied.
    if (copyPresetFile(path, destination + QLatin1Char('/') + QFileInfo(path).fileName()))
      copied << path;
    else
      failed << path;
  }

  const QString text = importReport(copied, rejected, existing, failed);
  if (!text.isEmpty())
    vt::platform::Prompts::current().alert(
        {localized(QStringLiteral("Import Result")), text, QString(), {QStringLiteral("OK")}, about});
  return static_cast<int>(copied.size());
}

}  // namespace vt::app::presets
