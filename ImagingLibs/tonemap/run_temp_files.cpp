/*
 * Gives one engine run a folder of its own and creates empty files in it, closing each descriptor
 * so that only paths are passed on. dir_ and paths_ are the whole state: create clears them
 * through remove, then fills paths_ in suffix order, and fill relies on that order. The pointers
 * fill hands out belong to paths_, so they hold only until the next create or remove, or the
 * object's end.
 */
#include "tonemap/run_temp_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vt {

namespace {

bool is_folder(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool plain_name(const char* prefix) {
  if (!prefix || !*prefix) return false;
  if (std::strchr(prefix, '/')) return false;
  return std::strcmp(prefix, ".") != 0 && std::strcmp(prefix, "..") != 0;
}

// Creates `name` exclusively; while the name exists a random decimal number is appended.
bool create_exclusive(const std::string& name, std::string* created) {
  std::random_device rd;
  std::string candidate = name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // O_EXCL makes open fail with EEXIST when the name exists, even as a symbolic link, so an
    // existing file is not opened.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      *created = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
    // Built from name, not from candidate, so repeated collisions do not pile up digits.
    candidate = name + std::to_string(rd() % 1000000000u);
  }
  return false;
}

}  // namespace

RunTempFiles::~RunTempFiles() { remove(); }

int RunTempFiles::create(const char* folder, const char* prefix) {
  std::vector<std::string> suffixes(kRunTempSuffixes, kRunTempSuffixes + kRunTempFileCount);
  return create(folder, prefix, suffixes);
}

int RunTempFiles::create(const char* folder, const char* prefix, const std::vector<std::string>& suffixes) {
  remove();
  if (!plain_name(prefix)) return -1;
  std::string base;
  if (is_folder(folder)) {
    base = folder;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = is_folder(tmp) ? tmp : "/tmp";
  }
  std::string tmpl = base + "/" + prefix + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return -1;  // mkdtemp makes the folder with mode 0700
  // Stored before the first file is made, so that remove can delete the folder when a file fails.
  dir_ = tmpl;
  for (const std::string& suffix : suffixes) {
    std::string created;
    if (suffix.find('/') != std::string::npos || !create_exclusive(dir_ + "/" + prefix + suffix, &created)) {
      remove();
      return -1;
    }
    paths_.push_back(created);
  }
  return 0;
}

void RunTempFiles::fill(OptimParam* optim) const {
  if (!optim) return;
  const char** fields[kRunTempFileCount] = {&optim->uncompFileIn, &optim->tempPath1, &optim->tempPath2,
                                            &optim->tempPath3,    &optim->tempPath4, &optim->tempPath5};
  for (int i = 0; i < kRunTempFileCount; ++i) *fields[i] = path(static_cast<std::size_t>(i));
  if (paths_.size() >= static_cast<std::size_t>(kRunTempFileCount)) optim->useTempFiles = 1;
}

void RunTempFiles::remove() {
  for (const std::string& p : paths_) {
    // A file that is already gone counts as removed and is not logged.
    if (unlink(p.c_str()) != 0 && errno != ENOENT)
      std::fprintf(stderr, "Tried but failed to remove temporary file: %s\n", p.c_str());
  }
  paths_.clear();
  if (!dir_.empty()) {
    // rmdir takes only an empty folder, which is why the files go first.
    if (rmdir(dir_.c_str()) != 0)
      std::fprintf(stderr, "Tried but failed to remove temporary file: %s\n", dir_.c_str());
    dir_.clear();
  }
}

}  // namespace vt
