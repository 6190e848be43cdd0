#include "files/replacing_file.h"
#include "foundation/input_file.h"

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
std::atomic<void (*)(const char*)> g_temporaryCreated{nullptr};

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

// The folder part of a path ("." for a bare name, "/" for a name at the root).
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

ReplacingFile::ReplacingFile(const char* path, int newFileMode) {
  if (!path || !*path) {
    errno = ENOENT;
    return;
  }
  auto refuse = [&](int error, std::string why) {
    refusal_ = std::move(why);
    std::fprintf(stderr, "Not saved: %s.\n", refusal_.c_str());
    std::fflush(stderr);
    errno = error;
  };
  // The chain of symbolic links followed to its end: the file that is really replaced.
  target_ = path;
  bool viaLink = false;
  struct stat ls;
  for (int hops = 0;; ++hops) {
    if (lstat(target_.c_str(), &ls) != 0) {
      if (errno != ENOENT) return;  // errno says why (a folder on the way missing, no access, ...)
      ls.st_mode = 0;
      break;
    }
    if (!S_ISLNK(ls.st_mode)) break;
    if (hops == 40) {
      refuse(ELOOP, std::string(path) + " is a chain of links that does not end");
      return;
    }
    std::string dest(static_cast<std::size_t>(ls.st_size > 0 ? ls.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(target_.c_str(), dest.data(), dest.size());
    if (n < 0) return;
    if (static_cast<std::size_t>(n) == dest.size()) {
      refuse(ENAMETOOLONG, std::string(path) + " is a link whose destination is too long");
      return;
    }
    dest.resize(static_cast<std::size_t>(n));
    target_ = dest.front() == '/' ? dest : folder_of(target_) + "/" + dest;
    viaLink = true;
  }
  const std::string dir = folder_of(target_);
  if (ls.st_mode != 0 && !S_ISREG(ls.st_mode)) {
    refuse(EINVAL, (viaLink ? std::string(path) + " leads to " + target_ + ", which" : std::string(path)) + " is " +
                       non_regular_kind(ls.st_mode) + ", not a regular file");
    return;
  }
  if (ls.st_mode == 0 && viaLink) {
    // A dangling link is written through only into a folder of the user's own; elsewhere the
    // name it leads to could be anyone's.
    struct stat ds;
    if (stat(dir.c_str(), &ds) != 0) return;
    if (!S_ISDIR(ds.st_mode) || ds.st_uid != geteuid()) {
      refuse(EACCES, std::string(path) + " is a link to " + target_ + ", in a folder that is not yours");
      return;
    }
  }
  std::string tmpl = dir + "/.vt-save-XXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return;
  temp_ = tmpl;
  tempOnSignal_.watch(temp_, RemovedOnSignal::Kind::File);
  if (auto hook = g_temporaryCreated.load()) hook(temp_.c_str());
  const mode_t mode = ls.st_mode != 0   ? (ls.st_mode & 07777)
                     : newFileMode >= 0 ? static_cast<mode_t>(newFileMode & 07777)
                                        : new_file_mode();
  fchmod(fd, mode);
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
  file_ = limit_writes(f);  // closes f when it fails
  if (!file_) {
    const int error = errno;
    unlink(temp_.c_str());
    tempOnSignal_.release();
    temp_.clear();
    errno = error;
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_) std::fclose(file_);
  if (!temp_.empty()) unlink(temp_.c_str());
  tempOnSignal_.release();
}

bool ReplacingFile::commit() {
  if (!file_) return false;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (temp_.empty()) return false;
  if (!flushed || !closed || std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  tempOnSignal_.release();
  temp_.clear();
  return true;
}

}  // namespace vt::files_detail

namespace vt::hooks {
void set_write_failures(std::int64_t bytes) { files_detail::g_write_budget = bytes < 0 ? -1 : bytes; }
void set_temporary_created(void (*hook)(const char*)) { files_detail::g_temporaryCreated = hook; }
std::int64_t take_write_budget(std::int64_t n) {
  std::int64_t left = files_detail::g_write_budget.load();
  while (left >= 0) {
    const std::int64_t taken = left < n ? left : n;
    if (files_detail::g_write_budget.compare_exchange_weak(left, left - taken)) return taken;
  }
  return n;
}
}  // namespace vt::hooks
