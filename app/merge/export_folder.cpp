#include "app/merge/export_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

namespace vt {

namespace {
constexpr const char kPrefix[] = "temp_lrexport2vantoral_";

std::string last_component(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  const auto slash = f.rfind('/');
  return slash == std::string::npos ? f : f.substr(slash + 1);
}

// Absolute form of a path without resolving links: "." and ".." are not folded, so any
// such component makes the comparison with the resolved path fail (and nothing is removed).
std::string absolute_lexical(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  std::string base = cwd;
  if (p == ".") return base;
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return base == "/" ? "/" + p : base + "/" + p;
}
}  // namespace

bool is_export_folder_name(const std::string& folder) {
  const std::string name = last_component(folder);
  const std::size_t n = sizeof kPrefix - 1;
  return name.size() == n + 10 && name.compare(0, n, kPrefix) == 0;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {
// The absolute path of an export folder reached without any symbolic link (the resolved
// path must be the path as given), or "" when `folder` is not such a folder.
std::string real_export_folder(const std::string& folder) {
  if (!is_export_folder_name(folder)) return {};
  const std::string lexical = absolute_lexical(folder);
  char resolved[PATH_MAX];
  if (lexical.empty() || !::realpath(folder.c_str(), resolved) || lexical != resolved) return {};
  return lexical;
}
}  // namespace

bool remove_export_folder(const std::string& folder, const std::vector<std::string>& inputs) {
  const std::string lexical = real_export_folder(folder);
  if (lexical.empty()) return false;

  std::set<std::string> inputNames;
  for (const auto& in : inputs)
    if (absolute_lexical(folder_of(in)) == lexical) inputNames.insert(in.substr(in.rfind('/') + 1));

  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return false;
  }
  std::vector<std::string> names;
  bool onlyInputs = true;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !inputNames.count(name)) {
      onlyInputs = false;
      break;
    }
    names.push_back(name);
  }
  bool removed = false;
  if (onlyInputs) {
    removed = true;
    for (const auto& name : names)
      if (::unlinkat(dfd, name.c_str(), 0) != 0) removed = false;
  }
  ::closedir(dir);  // closes dfd
  return removed && ::rmdir(folder.c_str()) == 0;
}

int remove_temporary_export_files(const std::vector<std::string>& files) {
  // The file names to delete, by export folder.
  std::map<std::string, std::set<std::string>> byFolder;
  for (const auto& path : files) {
    const std::string name = file_name_of(path);
    if (name.empty() || name == "." || name == "..") continue;
    const std::string folder = real_export_folder(folder_of(path));
    if (!folder.empty()) byFolder[folder].insert(name);
  }
  int deleted = 0;
  for (const auto& [folder, names] : byFolder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) continue;
    for (const auto& name : names) {
      struct stat st;
      if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          ::unlinkat(dfd, name.c_str(), 0) == 0)
        ++deleted;
    }
    ::close(dfd);
    // Fails, and so keeps the folder, while it holds anything (a saved result, a user's file).
    ::rmdir(folder.c_str());
  }
  return deleted;
}

}  // namespace vt
