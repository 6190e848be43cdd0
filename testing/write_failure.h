// Scoped write-failure hook for tests: saves behave as on a full disk while alive.
#pragma once

#include <cstdint>

#include "files/replacing_file.h"

namespace vt::testing {

// Saves opened while alive may write `bytes` bytes in all; every write after that fails with
// ENOSPC, as when the disk fills up.
class WriteFailureScope {
 public:
  explicit WriteFailureScope(std::int64_t bytes = 0) { hooks::set_write_failures(bytes); }
  ~WriteFailureScope() { hooks::set_write_failures(-1); }
  WriteFailureScope(const WriteFailureScope&) = delete;
  WriteFailureScope& operator=(const WriteFailureScope&) = delete;
};

}  // namespace vt::testing
