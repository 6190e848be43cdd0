// Saving through a temporary file beside the target: the target is replaced only once the new
// file is complete, so a failed save (a full disk, a library error) leaves the previous file
// as it was and no partial file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vt::hooks {
// Makes the saves through ReplacingFile behave as on a full disk: once `bytes` more bytes have
// been written (all files together), every further write fails with ENOSPC. Applies to the
// files opened while it is set; a negative value turns it off.
void set_write_failures(std::int64_t bytes);
// For writes made without ReplacingFile (a raw descriptor): takes up to `n` bytes from the
// same budget and returns how many may be written; `n` when the hook is off.
std::int64_t take_write_budget(std::int64_t n);
}  // namespace vt::hooks

namespace vt::files_detail {

class ReplacingFile {
 public:
  // Creates the temporary exclusively in the target's folder; file() is null on failure.
  // A target that exists and is not a regular file (a device, a pipe, a symbolic link) is
  // written in place instead: replacing it would remove the device or the link.
  explicit ReplacingFile(const char* path);
  ~ReplacingFile();  // removes the temporary unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::FILE* file() const { return file_; }
  // Flushes and closes the temporary and renames it over the target (keeping the target's
  // permissions when it existed). False on any failure; the temporary is then removed.
  bool commit();

 private:
  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
};

}  // namespace vt::files_detail
