/*
 * Gives tests temporary folders, file helpers, damaged file contents and switches that make
 * threads or allocations fail. TempDir and the two failure scopes work by lifetime: the
 * constructor sets something up and the destructor undoes it. TempDir throws when it cannot make
 * its folder, while read_file and write_file report failure by an empty string or false.
 */
#include "testing/support.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt::testing {

std::string data_path(const std::string& relative) { return std::string(VT_DATA_DIR) + "/" + relative; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vt-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and tmpl then holds the real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// The destructor sets 0, 0 rather than the earlier values, so these scopes are not made to nest.
ThreadFailureScope::ThreadFailureScope(int first, int count) { hooks::set_thread_create_failures(first, count); }
ThreadFailureScope::~ThreadFailureScope() { hooks::set_thread_create_failures(0, 0); }

AllocFailureScope::AllocFailureScope(int first, int count) { hooks::set_alloc_failures(first, count); }
AllocFailureScope::~AllocFailureScope() { hooks::set_alloc_failures(0, 0); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // With an error the iterator starts at its end, so an unreadable folder gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool make_socket_file(const std::string& path) {
  sockaddr_un address{};
  // The path needs room for its terminating zero, so a length equal to the array's size is already
  // too long.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  // bind() is what creates the file, and it fails if the path already exists.
  const bool bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(sock);
  return bound;
}

std::vector<std::pair<std::string, std::string>> damaged_copies(const std::string& bytes,
                                                                const std::vector<std::size_t>& cuts,
                                                                const std::vector<std::size_t>& at) {
  std::vector<std::pair<std::string, std::string>> damaged;
  const std::size_t n = bytes.size();
  for (const std::size_t cut : cuts) damaged.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
  for (const std::size_t k : {1, 3, 16})
    for (const std::size_t p : at) {
      damaged.push_back({std::to_string(k) + " bytes put in at " + std::to_string(p),
                         bytes.substr(0, p) + std::string(k, '\x5A') + bytes.substr(p)});
      // Moves the removal back so that at least the last byte stays: with 100 bytes, k = 16 and p
      // = 95, from is 83 and bytes 83 to 98 go.
      const std::size_t from = std::min(p, n - 1 - k);
      damaged.push_back({std::to_string(k) + " bytes taken out at " + std::to_string(from),
                         bytes.substr(0, from) + bytes.substr(from + k)});
    }
  return damaged;
}

}  // namespace vt::testing
