// An OpenEXR output stream over a stdio stream that the caller owns (for saves through a
// temporary file that replaces the target only once complete). OpenEXR swallows errors of
// the last writes it makes from its destructor, so the stream remembers its first failure:
// check failed() after the OutputFile is gone and before committing.
#pragma once

#include <ImfIO.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vt::platform {

class ExrOutputStream : public Imf::OStream {
 public:
  // `file` may be null: every write then fails with `openError` (an errno value).
  ExrOutputStream(std::FILE* file, const std::string& path, int openError = 0)
      : Imf::OStream(path.c_str()), file_(file), path_(path) {
    if (!file_) fail(openError ? openError : EIO);
  }

  void write(const char c[], int n) override {
    if (failed_) throw std::runtime_error(reason_);
    errno = 0;
    if (n > 0 && std::fwrite(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      fail(errno ? errno : EIO);
      throw std::runtime_error(reason_);
    }
  }
  std::uint64_t tellp() override {
    const off_t at = file_ ? ftello(file_) : -1;
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }
  void seekp(std::uint64_t pos) override {
    if (failed_) throw std::runtime_error(reason_);
    if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) {
      fail(errno ? errno : EIO);
      throw std::runtime_error(reason_);
    }
  }

  bool failed() const { return failed_; }
  int error() const { return error_; }  // the errno value of the first failure, 0 without one
  // "cannot write PATH: REASON" for the first failure.
  const std::string& reason() const { return reason_; }

 private:
  void fail(int error) {
    if (failed_) return;
    failed_ = true;
    error_ = error;
    reason_ = "cannot write " + path_ + ": " + std::strerror(error);
  }

  std::FILE* file_;
  std::string path_;
  bool failed_ = false;
  int error_ = 0;
  std::string reason_;
};

}  // namespace vt::platform
