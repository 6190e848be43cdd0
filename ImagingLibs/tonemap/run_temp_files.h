// The temporary files of one engine run, created safely before the run and removed after it.
//
// The engines open their temporary files by path. Names in a shared temporary folder could be
// taken over by another user (a symbolic link planted under the expected name) or collide
// between two runs, so every run gets a private folder (mode 0700) and its files are created
// there exclusively before the engine sees the paths.
#pragma once

#include <string>
#include <vector>

#include "foundation/method_settings.h"

namespace vt {

class RunTempFiles {
 public:
  RunTempFiles() = default;
  ~RunTempFiles();  // removes the files and the private folder
  RunTempFiles(const RunTempFiles&) = delete;
  RunTempFiles& operator=(const RunTempFiles&) = delete;

  // Creates a private folder inside `folder` (the preference FolderTemporaryFiles; when null,
  // empty or not an existing folder: $TMPDIR, else /tmp) and, in it, one empty file per
  // suffix, named prefix + suffix (a random decimal number is appended while such a name
  // exists). `prefix` must be a plain file name (no '/'). Returns 0, or −1 when the prefix is
  // refused or a folder or file cannot be created (nothing is left behind then).
  int create(const char* folder, const char* prefix, const std::vector<std::string>& suffixes);
  // The same with the six run suffixes ".tm10.temp" .. ".tm15.temp".
  int create(const char* folder, const char* prefix = kTempFilePrefix);

  // Points uncompFileIn and tempPath1 .. tempPath5 at the first six files (in that order);
  // fields without a file are set to null. Sets useTempFiles when all six exist.
  void fill(OptimParam* optim) const;

  // Removes the files and the folder; a failed removal is logged on the standard error and
  // the removal goes on.
  void remove();

  std::size_t count() const { return paths_.size(); }
  const char* path(std::size_t i) const { return i < paths_.size() ? paths_[i].c_str() : nullptr; }
  const std::string& folder() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> paths_;
};

}  // namespace vt
