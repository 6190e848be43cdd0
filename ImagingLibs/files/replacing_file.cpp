#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vt::files_detail {
namespace {

// Permissions of a newly created file: 0666 less the process's umask (read without changing
// it, so other threads are not disturbed); 0644 when it cannot be read.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* path) {
  if (!path || !*path) return;
  target_ = path;
  struct stat ls;
  if (lstat(path, &ls) == 0 && !S_ISREG(ls.st_mode)) {
    file_ = std::fopen(path, "wb");
    return;
  }
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
  std::string tmpl = dir + "/.vt-save-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return;
  temp_ = tmpl;
  struct stat st;
  const mode_t mode = stat(path, &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  fchmod(fd, mode);
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_) std::fclose(file_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool ReplacingFile::commit() {
  if (!file_) return false;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (temp_.empty()) return flushed && closed;  // written in place
  if (!flushed || !closed || std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

}  // namespace vt::files_detail
