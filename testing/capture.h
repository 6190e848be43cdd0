// Captures what the code under test writes to stdout or stderr (file descriptor level,
// so printf and std::cerr are both caught).
#pragma once

#include <string>

namespace vt::testing {

class CaptureFd {
 public:
  explicit CaptureFd(int fd);  // 1 = stdout, 2 = stderr
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  // Stops capturing (if still capturing) and returns everything written meanwhile.
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace vt::testing
