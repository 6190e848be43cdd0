/*
 * Nothing is cached: each call reads the environment and the running process again, so a changed
 * variable takes effect at once. An override is returned as it stands; without one, a path
 * obtained from the system is cut down with plain string operations. Failure travels upwards as an
 * empty string, which the later steps pass on instead of appending a folder name to it.
 */
#include "platform/resources.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vt::platform {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The root keeps its slash: "/vt" gives "/", while "/opt/vt/bin" gives "/opt/vt". A path without a
// slash has no parent here and gives an empty string.
std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "<folder>/../resources" without the "..": the folder's parent plus "/resources".
std::string resources_beside(const std::string& folder) {
  if (folder.empty()) return {};
  const std::string parent = parent_of(folder);
  if (parent.empty()) return {};
  return parent == "/" ? std::string("/resources") : parent + "/resources";
}

std::string home_directory() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw;
  passwd* found = nullptr;
  // A user without an entry still returns 0 but leaves found null. pw_dir points into buf, so it
  // is copied into the returned string before buf goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

std::string executable_directory() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return parent_of(std::string(buf, static_cast<std::size_t>(n)));
}

std::string library_directory(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return {};
  return parent_of(resolved);
}

std::string resources_directory() {
  const std::string set = env("VT_RESOURCES_DIR");
  if (!set.empty()) return set;
  return resources_beside(executable_directory());
}

std::string resources_directory_for(const void* addressInLibrary) {
  const std::string set = env("VT_RESOURCES_DIR");
  if (!set.empty()) return set;
  return resources_beside(library_directory(addressInLibrary));
}

std::string programs_directory() {
  const std::string set = env("VT_BIN_DIR");
  if (!set.empty()) return set;
  return executable_directory();
}

std::string user_data_directory() {
  const std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/VantoralPro";
  const std::string home = home_directory();
  if (home.empty()) return {};
  return home + "/.local/share/VantoralPro";
}

std::string user_presets_directory() {
  const std::string data = user_data_directory();
  return data.empty() ? std::string() : data + "/Presets";
}

}  // namespace vt::platform
