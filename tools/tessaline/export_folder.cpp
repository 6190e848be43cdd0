/*
 * Deletes an export folder together with the input photos in it. remove_export_folder goes from
 * the cheapest check to the dearest: the folder's name, then its resolved path, then a full
 * listing. It deletes only once every entry has proved to be a regular file named among the
 * inputs. The path helpers work on text alone, apart from asking for the current directory.
 */
#include "tessaline/export_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace vt::tessaline {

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
  // The empty result makes remove_export_folder refuse the folder.
  if (!::getcwd(cwd, sizeof cwd)) return {};
  std::string base = cwd;
  if (p == ".") return base;
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return base == "/" ? "/" + p : base + "/" + p;
}
}  // namespace

bool is_export_folder_name(const std::string& folder) {
  const std::string name = last_component(folder);
  // sizeof counts the closing zero, hence the - 1: 23 characters of prefix and 10 more of any kind
  // make 33.
  const std::size_t n = sizeof kPrefix - 1;
  return name.size() == n + 10 && name.compare(0, n, kPrefix) == 0;
}

// "a/b.tif" gives "a", "b.tif" gives "." and "/b.tif" gives "/".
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

bool remove_export_folder(const std::string& folder, const std::vector<std::string>& inputs) {
  if (!is_export_folder_name(folder)) return false;
  // No symbolic link on the way: the resolved path must be the path as given.
  const std::string lexical = absolute_lexical(folder);
  char resolved[PATH_MAX];
  if (lexical.empty() || !::realpath(folder.c_str(), resolved) || lexical != resolved) return false;

  std::set<std::string> inputNames;
  for (const auto& in : inputs)
    if (absolute_lexical(folder_of(in)) == lexical) inputNames.insert(in.substr(in.rfind('/') + 1));

  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* dir = ::fdopendir(dfd);
  // Only a successful fdopendir takes over dfd, so here it is closed by hand.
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
    // Names are only collected here, so a stray entry met last still leaves every photo in place.
    names.push_back(name);
  }
  bool removed = false;
  if (onlyInputs) {
    removed = true;
    // One failed unlink does not stop the others, but the folder then stays and the result is
    // false.
    for (const auto& name : names)
      if (::unlinkat(dfd, name.c_str(), 0) != 0) removed = false;
  }
  ::closedir(dir);  // closes dfd
  // rmdir takes only an empty folder, so a file added after the listing makes it fail.
  return removed && ::rmdir(folder.c_str()) == 0;
}

}  // namespace vt::tessaline
