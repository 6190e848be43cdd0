// Temporary files created safely. A shared temporary directory lets another user plant a
// file or a symbolic link under a name we are about to use, so our temporary files live in
// a private folder (mode 0700, made with mkdtemp) and every file is created exclusively
// (O_EXCL, mode 0600): no name is ever tested first and created afterwards.
#pragma once

#include <mutex>
#include <string>

namespace vt::platform {

// A private temporary folder, made on first use under a base folder ($TMPDIR, else /tmp)
// and checked on every later use: it must still be a folder (not a symbolic link) owned by
// this user and closed to others (no group or other permission bits); otherwise it is
// refused and nothing is created in it. When it has disappeared a new one is made. The
// folder is removed when the object ends, if it is empty by then.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(std::string base = {});
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

  // The folder's path in `folder`; false with a one-line reason in `error` when it cannot
  // be made or is refused.
  bool path(std::string* folder, std::string* error = nullptr);

  // The folder's path when it has been made, else empty (no check, nothing made).
  std::string current() const;

 private:
  std::string base_;
  std::string path_;
  mutable std::mutex mutex_;
};

// The private temporary folder of this process, under $TMPDIR (else /tmp).
PrivateTempFolder& process_temp_folder();

// A temporary file created exclusively with mode 0600 and held open for reading and writing.
// It is removed when the object ends unless remove() or keep() was called first.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates prefix + suffix in `folder` when it names an existing folder (the preference
  // FolderTemporaryFiles), else in the private folder `fallback`. While the name is taken, a
  // random decimal number is appended to it and creation is tried again. `prefix` and
  // `suffix` must hold no '/'. On failure the result is not ok() and `error` says why.
  static TempFile create(const std::string& folder, const std::string& suffix, const std::string& prefix,
                         PrivateTempFolder& fallback, std::string* error = nullptr);
  // The same with the system's reverse-domain prefix and the process's private folder.
  static TempFile create(const std::string& folder, const std::string& suffix, std::string* error = nullptr);

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Closes the descriptor (the file stays until removed).
  void close();
  // Closes and removes the file; false when the removal failed (a file already gone counts
  // as removed).
  bool remove();
  // Closes the descriptor and leaves the file in place for the caller.
  void keep();

 private:
  std::string path_;
  int fd_ = -1;
  bool owned_ = false;  // the file is ours to remove
};

}  // namespace vt::platform
