#include "platform/workspace.h"

#include <vector>

namespace vt::platform {

namespace {

// A file name that starts with '-' would be read as an option: it is passed as "./-name".
std::string as_argument(const std::string& file) {
  return !file.empty() && file[0] == '-' ? "./" + file : file;
}

}  // namespace

Child open_with_default_application(const std::string& fileOrAddress) {
  ChildOptions options;
  options.searchPath = true;
  return Child::start("xdg-open", {as_argument(fileOrAddress)}, options);
}

Child open_with_program(const std::string& program, const std::string& file) {
  ChildOptions options;
  options.searchPath = true;
  return Child::start(program, {as_argument(file)}, options);
}

}  // namespace vt::platform
