// The merge tool's entry: reads the command line, runs a float-TIFF utility or gathers the
// input files and runs one merge, and turns the outcome into the exit status.
#pragma once

#include <string>
#include <vector>

#include "app/merge/folder_listing.h"
#include "tessaline/exit_status.h"
#include "tessaline/options.h"

namespace vt::tessaline {

// Outcome of reading the options: 0 go on, 1 usage error (message holds its line).
struct ParseResult {
  int status = 0;
  std::string message;
  int firstPositional = 0;  // index of the first argument after the options
  // One line for each file the command line names but leaves out of the merge, with why: a
  // list that a later "-i" replaces, arguments after an "-i" list.
  std::vector<std::string> leftOut;
};

// Reads the options from argv[1] on. Does not print anything.
ParseResult parse_options(int argc, const char* const* argv, ToolOptions* options);

// The folder listing and its name order are shared with the application's batch.
using vt::list_folder_files;
using vt::numeric_file_less;

// The whole program: returns the exit status. Diagnostics go to standard error.
int tessaline_main(int argc, const char* const* argv);

}  // namespace vt::tessaline
