#include "app/shell/preset_lists.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <new>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/FactoryPresetTable.h"
#include "files/xmp_reader.h"
#include "platform/localized.h"
#include "platform/resources.h"
#include "resources/setting_slots.h"

namespace vt::app {

namespace {

using vt::platform::localized;

struct MethodTitle {
  int method;
  const char* title;
};

constexpr MethodTitle kMethodTitles[] = {
    {1, "Ruridez Uvozozor"}, {2, "Vada Vororizara"},     {3, "Zevadizu Zuruvavuz"},
    {10, "Fusion/Natural"},  {11, "Fusion/Intensive"}, {15, "Fusion/Real-Estate"},
};

// The canonical absolute form of `path` (symbolic links resolved); empty when it has none
// (missing target, a loop of links, a component that cannot be read).
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// "xmp" in any case after the last dot, with a name before it.
bool has_preset_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::tolower(static_cast<unsigned char>(name[dot + 1 + i])) != kPresetExtension[i]) return false;
  return true;
}

// The sorted names of a folder's entries ("." and ".." left out); false when it cannot be
// opened.
bool list_folder(const std::string& path, std::vector<std::string>* names) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  std::sort(names->begin(), names->end());
  return true;
}

class UserPresetWalk {
 public:
  explicit UserPresetWalk(std::string realRoot) : realRoot_(std::move(realRoot)) {}

  // Lists one folder and descends into its subfolders at their place in the name order.
  bool walk(const std::string& folder, const QString& folderName) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    // A folder reached twice (a bind mount inside itself) is listed once.
    if (!visited_.insert({st.st_dev, st.st_ino}).second) return true;
    std::vector<std::string> names;
    if (!list_folder(folder, &names)) return false;
    for (const std::string& name : names) {
      const std::string path = folder + "/" + name;
      struct stat entry {};
      if (::lstat(path.c_str(), &entry) != 0) continue;
      if (S_ISDIR(entry.st_mode)) {
        walk(path, QFile::decodeName(name.c_str()));  // a subfolder that cannot be listed adds nothing
        continue;
      }
      if (!has_preset_extension(name)) continue;
      if (S_ISLNK(entry.st_mode)) {
        // A link is read only when it leads to a file inside the presets folder.
        const std::string target = real_path(path);
        if (target.empty() || !inside(target, realRoot_) || ::stat(target.c_str(), &entry) != 0) continue;
      }
      // Only regular files: a folder or a pipe named like a preset is not read.
      if (!S_ISREG(entry.st_mode)) continue;
      add(path, name, folderName);
    }
    return true;
  }

  PresetList take() { return std::move(list_); }

 private:
  void add(const std::string& path, const std::string& name, const QString& folderName) {
    const int method = readPresetFile(QFile::decodeName(path.c_str()), vt::kXmpReadMethod, nullptr);
    if (method < 1) return;
    const bool inMainFolder = folderName == QStringLiteral("Presets");
    QStringList categories{localized(QStringLiteral("My Presets"))};
    if (method > 9) categories << localized(QStringLiteral("Fusion"));
    if (!inMainFolder && folderName.size() > 1) categories << folderName;
    PresetRecord r;
    r.insert(kPresetNameKey, QFile::decodeName(name.substr(0, name.rfind('.')).c_str()));
    r.insert(kPresetMethodKey, method);
    r.insert(kPresetFileNameKey, QFile::decodeName(path.c_str()));
    r.insert(kPresetCategoryKey, categories);
    r.insert(kUserPresetFolderKey, inMainFolder ? QString(kUserPresetMainFolder) : folderName);
    list_.append(r);
  }

  std::string realRoot_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  PresetList list_;
};

QString last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return QFile::decodeName((slash == std::string::npos ? p : p.substr(slash + 1)).c_str());
}

}  // namespace

int readPresetFileBytes(const QString& path, QByteArray* bytes) {
  const QByteArray name = QFile::encodeName(path);
  // Not blocking on open, so that a pipe named like a preset cannot hang the caller.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPresetFileSize) return -1;
  const auto want = static_cast<qsizetype>(st.st_size);
  try {
    bytes->resize(want + 1);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  qsizetype done = 0;
  while (done < want) {
    const ssize_t n = ::read(fd, bytes->data() + done, static_cast<std::size_t>(want - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -2;
    done += n;
  }
  (*bytes)[want] = 0;  // the settings reader takes a nul-terminated copy
  return 0;
}

int readPresetFile(const QString& path, int mode, vt::MethodSettings* settings) {
  QByteArray text;
  if (const int rc = readPresetFileBytes(path, &text); rc < 0) return rc;
  const int rc = vt::get_settings_from_xmp(mode, static_cast<int>(text.size()), text.data(), nullptr, settings);
  if (rc >= 0 && settings && mode > 0 && mode != vt::kXmpReadLens) keepPresetSettingsInRange(mode, settings);
  return rc;
}

void keepPresetSettingsInRange(int method, vt::MethodSettings* settings) {
  if (!settings) return;
  // The same defaults the settings reader starts from: a preset does not say what kind of
  // image it was made for.
  vt::MethodSettings defaults{};
  vt::tmparam_default(method, vt::kKindRgbe, &defaults);
  vt::MethodSettings& s = *settings;
  for (int i = 0; i < 20; ++i) {
    const vt::resources::SlotRange* range = vt::resources::setting_slot(method, i);
    if (std::isnan(s[i]) || (!range && !std::isfinite(s[i]))) s[i] = defaults[i];
    if (range) s[i] = std::clamp(s[i], range->min, range->max);
  }
}

PresetList factoryPresetsList() {
  PresetList list;
  list.reserve(static_cast<qsizetype>(kFactoryPresetTable.size()));
  for (const FactoryPresetRow& row : kFactoryPresetTable) {
    PresetRecord r;
    r.insert(kPresetNameKey, localized(QString::fromUtf8(row.name)));
    r.insert(kPresetMethodKey, row.method);
    if (row.fileName) r.insert(kPresetFileNameKey, QString::fromUtf8(row.fileName));
    QStringList categories;
    for (const char* c : row.categories)
      if (c) categories << localized(QString::fromUtf8(c));
    r.insert(kPresetCategoryKey, categories);
    list.append(r);
  }
  return list;
}

std::optional<PresetList> userPresetsList(const std::optional<QString>& folder) {
  const std::string root =
      folder ? std::string(QFile::encodeName(*folder).constData()) : vt::platform::user_presets_directory();
  if (root.empty()) return std::nullopt;
  const std::string realRoot = real_path(root);
  if (realRoot.empty()) return std::nullopt;
  UserPresetWalk walk(realRoot);
  if (!walk.walk(root, last_component(root))) return std::nullopt;
  return walk.take();
}

QStringList categoriesInPresetList(const PresetList& list) {
  QStringList result{localized(QStringLiteral("All"))};
  for (const PresetRecord& preset : list) {
    const QVariant value = preset.value(kPresetCategoryKey);
    const int type = value.typeId();
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList) continue;
    for (const QString& category : value.toStringList())
      if (!category.isEmpty() && !result.contains(category)) result << category;
  }
  return result;
}

int hdrProcessingMethodFromTitle(const QString& title) {
  for (const MethodTitle& m : kMethodTitles)
    if (title == localized(QString::fromUtf8(m.title))) return m.method;
  return 0;
}

std::optional<QString> customSettingRootNameForMethod(int method) {
  for (const MethodTitle& m : kMethodTitles)
    if (m.method == method) return QString::fromUtf8(m.title);
  return std::nullopt;
}

}  // namespace vt::app
