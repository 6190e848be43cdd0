// The engine's C file handle, closed when it goes out of scope, and the opener of the
// temporary files whose paths a caller hands to an engine run.
#pragma once

#include <cstdio>
#include <memory>

namespace vt {

// Closes an open C file; a null handle is left alone.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a temporary file of a run. The caller creates such files in its private folder; the
// engine opens them without following a symbolic link, so a link planted under the expected
// name is refused rather than written through. Modes: "rb" read, "wb" write and truncate,
// "w+b" read and write, truncated; a missing file is created with mode 0600. Returns a null
// handle for a null argument, another mode, or a file that cannot be opened.
UniqueFile open_nofollow(const char* path, const char* mode);

}  // namespace vt
