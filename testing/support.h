// Small helpers for tests: paths of the shared test data, private temporary folders,
// and scoped failure hooks.
#pragma once

#include <string>
#include <utility>
#include <vector>

// VT_ADDRESS_SANITIZER is 1 in a build with the address sanitizer, which aborts where an
// address-space limit makes an allocation fail: tests that set such a limit skip there.
#if defined(__SANITIZE_ADDRESS__)
#define VT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ADDRESS_SANITIZER 1
#endif
#endif

namespace vt::testing {

// Absolute path of a file under the shared test data folder (read only).
std::string data_path(const std::string& relative);

// A private (0700) temporary folder, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes thread creations first .. first + count − 1 fail while alive (count < 0: all).
class ThreadFailureScope {
 public:
  explicit ThreadFailureScope(int first, int count = 1);
  ~ThreadFailureScope();
};

// Makes allocations first .. first + count − 1 through the engine's try_alloc fail while alive.
class AllocFailureScope {
 public:
  explicit AllocFailureScope(int first, int count = 1);
  ~AllocFailureScope();
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes a whole file; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// Damaged copies of a file's bytes, each named for what was done to it: cut at each of `cuts`,
// and 1, 3 and 16 bytes put in at each of `at` (and as many taken out there, or just before the
// end where fewer follow).
std::vector<std::pair<std::string, std::string>> damaged_copies(const std::string& bytes,
                                                                const std::vector<std::size_t>& cuts,
                                                                const std::vector<std::size_t>& at);
// The names in a folder (hidden ones included, "." and ".." not), sorted; empty when it
// cannot be read.
std::vector<std::string> folder_names(const std::string& dir);
// Makes a Unix-domain socket at `path` (bound, then closed: the socket file stays); false on
// failure.
bool make_socket_file(const std::string& path);

}  // namespace vt::testing
