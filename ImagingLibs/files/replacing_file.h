// Saving through a temporary file beside the target: the target is replaced only once the new
// file is complete, so a failed save (a full disk, a library error) leaves the previous file
// as it was and no partial file behind. A symbolic link is followed to its final target: the
// new file is written beside that target and renamed over it, so the link stays a link.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "files/signal_cleanup.h"

namespace vt::hooks {
// Makes the saves through ReplacingFile behave as on a full disk: once `bytes` more bytes have
// been written (all files together), every further write fails with ENOSPC. Applies to the
// files opened while it is set; a negative value turns it off.
void set_write_failures(std::int64_t bytes);
// For writes made without ReplacingFile (a raw descriptor): takes up to `n` bytes from the
// same budget and returns how many may be written; `n` when the hook is off.
std::int64_t take_write_budget(std::int64_t n);
// Called with the temporary's path once a ReplacingFile has created it (tests send a signal
// from it); none when null.
void set_temporary_created(void (*hook)(const char* temporary));
}  // namespace vt::hooks

namespace vt::files_detail {

class ReplacingFile {
 public:
  // Creates the temporary exclusively in the final target's folder (the target itself, or
  // where its chain of symbolic links ends); file() is null on failure, with errno set. A final
  // target that exists and is not a regular file (a folder, a device, a pipe, a socket) is
  // refused (EINVAL), as is a dangling link whose destination folder is not the user's own
  // (EACCES) or a chain of links that never ends (ELOOP); refusal() then says why in a line.
  // A new file gets the permissions `newFileMode` when it is not negative, else 0666 less
  // the umask; a replaced one keeps its own.
  explicit ReplacingFile(const char* path, int newFileMode = -1);
  ~ReplacingFile();  // removes the temporary unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::FILE* file() const { return file_; }
  // Flushes and closes the temporary and renames it over the target (keeping the target's
  // permissions when it existed). False on any failure; the temporary is then removed.
  bool commit();

  // Why the target was refused ("" when it was not): "<path> is a named pipe, not a regular
  // file", ... Also written to standard error when refused.
  const std::string& refusal() const { return refusal_; }

 private:
  std::string target_;  // the final target, links resolved
  std::string refusal_;
  std::string temp_;
  RemovedOnSignal tempOnSignal_;
  std::FILE* file_ = nullptr;
};

}  // namespace vt::files_detail
