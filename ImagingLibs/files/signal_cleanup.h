// Files and folders of a process's own making that must not outlive it when SIGTERM, SIGINT,
// SIGHUP or SIGQUIT ends it: a save's temporary, a private work folder. While a path is
// watched, such a signal removes it (a folder with the files it holds) before the process
// ends as the signal's default action would end it. A process with a handler of its own for
// the signal (one that goes on running) keeps its handler and its paths; a signal it ignores
// stays ignored.
#pragma once

#include <string>

namespace vt::files_detail {

class RemovedOnSignal {
 public:
  enum class Kind { File, Folder };
  RemovedOnSignal() = default;
  RemovedOnSignal(const std::string& path, Kind kind) { watch(path, kind); }
  ~RemovedOnSignal() { release(); }
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Starts watching `path` (a path too long or too many watched at once: not watched).
  void watch(const std::string& path, Kind kind);
  // Stops watching; the path itself is left as it is.
  void release();

 private:
  int slot_ = -1;
};

// Removes `folder` with the files it holds (not sub-folders). Safe in a signal handler.
void remove_folder_now(const char* folder);

}  // namespace vt::files_detail
