/*
 * Creates temporary files that are unlinked when the object owning them goes, unless keep() was
 * called first. TempFile::create uses the caller's folder if it exists, otherwise the folder of a
 * PrivateTempFolder, which is made on the first request and checked again on each later one. On
 * failure create returns a TempFile that was never filled in, and the reason goes to the error
 * string when one is given.
 */
#include "platform/temp_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "foundation/method_settings.h"

namespace vt::platform {

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps a name part from leading out of the chosen folder: "a/b" and ".." are refused, "a..b"
// passes.
bool plain_name(const std::string& name, bool mayBeEmpty) {
  if (name.empty()) return mayBeEmpty;
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

// ---------------------------------------------------------------- private folder

PrivateTempFolder::PrivateTempFolder(std::string base) : base_(std::move(base)) {}

PrivateTempFolder::~PrivateTempFolder() {
  // Only an empty folder goes; files still in use elsewhere keep it.
  if (!path_.empty()) ::rmdir(path_.c_str());
}

std::string PrivateTempFolder::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool PrivateTempFolder::path(std::string* folder, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!path_.empty()) {
    struct stat st;
    // lstat does not follow links, so a link put in the folder's place fails the folder test below
    // even if it points to a folder.
    if (::lstat(path_.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        set_error(error, "temporary folder " + path_ + " is no longer a folder");
        return false;
      }
      if (st.st_uid != ::geteuid()) {
        set_error(error, "temporary folder " + path_ + " belongs to another user");
        return false;
      }
      // Any permission bit for group or others refuses the folder: 0750 & 077 leaves 050, while
      // 0700 leaves 0.
      if ((st.st_mode & 077) != 0) {
        set_error(error, "temporary folder " + path_ + " is open to other users");
        return false;
      }
      if (folder) *folder = path_;
      return true;
    }
    if (errno != ENOENT) {
      set_error(error, "cannot check temporary folder " + path_ + ": " + std::strerror(errno));
      return false;
    }
    path_.clear();  // removed behind our back (a cleaner of old files): make a new one
  }
  std::string base = base_;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && is_folder(tmp) ? tmp : "/tmp";
  }
  // mkdtemp replaces the six X in this string itself, so afterwards it holds the real folder name.
  std::string tmpl = base + "/" + kTempFilePrefix + ".XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    set_error(error, "cannot make a temporary folder in " + base + ": " + std::strerror(errno));
    return false;
  }
  ::chmod(tmpl.c_str(), 0700);  // mkdtemp's mode 0700, whatever the umask took away
  path_ = tmpl;
  if (folder) *folder = path_;
  return true;
}

PrivateTempFolder& process_temp_folder() {
  static PrivateTempFolder folder;
  return folder;
}

// ---------------------------------------------------------------- files

TempFile::~TempFile() {
  if (owned_) remove();
  close();
}

// The source is left with descriptor -1 and no ownership, so its destructor neither closes nor
// unlinks what moved here.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The old file has to go before path_ is overwritten, as remove() unlinks by that path.
    if (owned_) remove();
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void TempFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TempFile::remove() {
  close();
  if (!owned_) return true;
  // Ownership ends before the unlink, so a failed removal is not tried again by the destructor. A
  // file already gone counts as removed.
  owned_ = false;
  return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
}

void TempFile::keep() {
  close();
  owned_ = false;
}

TempFile TempFile::create(const std::string& folder, const std::string& suffix, const std::string& prefix,
                          PrivateTempFolder& fallback, std::string* error) {
  TempFile file;
  if (!plain_name(prefix, false) || !plain_name(suffix, true)) {
    set_error(error, "temporary file name refused: " + prefix + suffix);
    return file;
  }
  std::string dir;
  if (is_folder(folder)) {
    dir = folder;
  } else if (!fallback.path(&dir, error)) {
    return file;
  }
  const std::string name = dir + "/" + prefix + suffix;
  std::random_device rng;
  std::string candidate = name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_EXCL makes the call fail with EEXIST on an existing name, links included, so a file that
    // was there before is never opened or cut short.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.fd_ = fd;
      file.path_ = candidate;
      file.owned_ = true;
      return file;
    }
    // Only a taken name is worth another try; an error such as a missing permission would meet the
    // next name too.
    if (errno != EEXIST) {
      set_error(error, "cannot create temporary file " + candidate + ": " + std::strerror(errno));
      return file;
    }
    // The number is added to the original name, not to the last candidate: "ab.txt" may be
    // followed by "ab.txt52", then "ab.txt907".
    candidate = name + std::to_string(rng() % 1000000000u);
  }
  set_error(error, "no free temporary file name for " + name);
  return file;
}

TempFile TempFile::create(const std::string& folder, const std::string& suffix, std::string* error) {
  return create(folder, suffix, kTempFilePrefix, process_temp_folder(), error);
}

}  // namespace vt::platform
