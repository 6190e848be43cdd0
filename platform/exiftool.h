// Running ExifTool for the programs of the suite: its own report on standard output ("1 image
// files updated") is dropped, and what it writes on standard error (errors and warnings) is
// handed back to the caller, who logs or reports it with the file's name.
#pragma once

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace vt::platform {

struct ExifToolRun {
  ChildStatus status;
  std::string messages;  // ExifTool's standard error, at most 64 KiB
};

// ExifTool on PATH, as an absolute path ("" when absent).
std::string exiftool_on_path();

// Runs `program` with `arguments` (an argument vector, no shell) and waits for it.
ExifToolRun run_exiftool(const std::string& program, const std::vector<std::string>& arguments);

// Copies tags from `source` into `dest` (both absolute paths): ExifTool with
// "-overwrite_original", "-tagsfromfile", the source, `tags` and the destination. ExifTool
// reads "%" codes and a lone "@" in the source argument: such a source goes through a plain
// symbolic link in the private temporary folder, removed afterwards. `linkFailed` is set (and
// nothing runs) when that link cannot be made.
ExifToolRun exiftool_copy_tags(const std::string& program, const std::string& source, const std::string& dest,
                               const std::vector<std::string>& tags, bool* linkFailed = nullptr);

// The lines of `messages` that hold more than blanks.
std::vector<std::string> exiftool_message_lines(const std::string& messages);

}  // namespace vt::platform
