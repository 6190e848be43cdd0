#include "files/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// The write-failure hook: the bytes still allowed, or −1 when off.
std::atomic<std::int64_t> g_write_budget{-1};

// A stream over `real` whose writes draw on the budget.
struct LimitedStream {
  std::FILE* real;
};

ssize_t limited_write(void* cookie, const char* buf, std::size_t n) {
  auto* s = static_cast<LimitedStream*>(cookie);
  std::int64_t left = g_write_budget.load();
  std::size_t allowed = n;
  if (left >= 0 && static_cast<std::uint64_t>(left) < n) allowed = static_cast<std::size_t>(left);
  const std::size_t written = allowed ? std::fwrite(buf, 1, allowed, s->real) : 0;
  if (left >= 0) g_write_budget.fetch_sub(static_cast<std::int64_t>(written));
  if (written < n) {
    if (written == allowed) errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

int limited_seek(void* cookie, off64_t* pos, int whence) {
  auto* s = static_cast<LimitedStream*>(cookie);
  if (fseeko(s->real, *pos, whence) != 0) return -1;
  *pos = ftello(s->real);
  return 0;
}

int limited_close(void* cookie) {
  auto* s = static_cast<LimitedStream*>(cookie);
  const int rc = std::fclose(s->real);
  delete s;
  return rc;
}

// With the hook set, `f` is handed on behind a stream that enforces the budget.
std::FILE* limit_writes(std::FILE* f) {
  if (!f || g_write_budget.load() < 0) return f;
  std::setvbuf(f, nullptr, _IONBF, 0);
  auto* s = new (std::nothrow) LimitedStream{f};
  std::FILE* limited = s ? fopencookie(s, "wb", cookie_io_functions_t{nullptr, limited_write, limited_seek,
                                                                       limited_close})
                         : nullptr;
  if (!limited) {
    delete s;
    std::fclose(f);
  }
  return limited;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* path) {
  if (!path || !*path) return;
  target_ = path;
  struct stat ls;
  if (lstat(path, &ls) == 0 && !S_ISREG(ls.st_mode)) {
    file_ = limit_writes(std::fopen(path, "wb"));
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
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  file_ = limit_writes(f);  // closes f when it fails
  if (!file_) {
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

namespace vt::hooks {
void set_write_failures(std::int64_t bytes) { files_detail::g_write_budget = bytes < 0 ? -1 : bytes; }
std::int64_t take_write_budget(std::int64_t n) {
  std::int64_t left = files_detail::g_write_budget.load();
  while (left >= 0) {
    const std::int64_t taken = left < n ? left : n;
    if (files_detail::g_write_budget.compare_exchange_weak(left, left - taken)) return taken;
  }
  return n;
}
}  // namespace vt::hooks
