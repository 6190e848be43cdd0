// The workspace: opening a file, a folder or an address in another application. Both ways go
// through child programs (child_process.h) started from an argument vector, so a file name
// is always one argument and never interpreted by a shell (one that starts with '-' is
// passed as "./-name", so that it is not read as an option). Neither call waits for the
// application: the returned Child may be waited for or dropped.
#pragma once

#include <string>

#include "platform/child_process.h"

namespace vt::platform {

// Opens a file, a folder or an address with the user's default application through
// xdg-open (looked up on PATH). The result tells whether xdg-open started (Missing when it
// is not installed); its exit status says whether the desktop took the request.
Child open_with_default_application(const std::string& fileOrAddress);

// Opens a file with a chosen program: `program` (a path, or a name looked up on PATH) runs
// with the file as its only argument.
Child open_with_program(const std::string& program, const std::string& file);

}  // namespace vt::platform
