/*
 * Points a file descriptor at an unnamed temporary file until finish() puts the old one back and
 * reads the file into text_.
 */
#include "testing/capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vt::testing {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  std::fflush(nullptr);
  FILE* f = std::tmpfile();
  if (!f) return;
  file_ = dup(fileno(f));
  std::fclose(f);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
  if (saved_ < 0) return text_;
  // Buffered stdio output must reach the file before the descriptor is restored.
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t got;
  while ((got = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(got));
  close(file_);
  file_ = -1;
  return text_;
}

}  // namespace vt::testing
