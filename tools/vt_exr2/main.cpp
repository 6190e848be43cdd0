// vt_exr2: see exr2.h. Exit status 0 on success; 1 with one line on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vt_exr2/exr2.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  const int status = vt::exr2::run(arguments, &error);
  if (status != 0 && !error.empty()) std::fprintf(stderr, "vt_exr2: %s\n", error.c_str());
  return status;
}
