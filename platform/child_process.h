// Child programs (the OpenEXR conversion helper, ExifTool, xdg-open, a program the user
// chose): started with posix_spawn from an argument vector, never through a shell, so that
// no path or argument can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vt::platform {

// How a child program ended, or why it never ran.
enum class ChildOutcome {
  Exited,     // it ran and exited; `code` is its exit status
  Signalled,  // it ran and was ended by a signal; `code` is the signal number
  Missing,    // no such program (`code` is the errno value)
  Failed,     // it could not be started for another reason, or waiting failed (`code` errno)
};

struct ChildStatus {
  ChildOutcome outcome = ChildOutcome::Failed;
  int code = 0;
  // True when the program ran and exited with status 0.
  bool succeeded() const { return outcome == ChildOutcome::Exited && code == 0; }
};

struct ChildOptions {
  // Look the program up on PATH when its name holds no '/' (posix_spawnp).
  bool searchPath = false;
  // Descriptors of this process that become the child's standard output and standard error
  // (-1: the child shares this process's own).
  int stdoutFd = -1;
  int stderrFd = -1;
};

// A started child program. Wait for it to get its status; a child that is dropped without
// being waited for keeps running, and a background thread collects its status when it ends
// so that it leaves no zombie.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether the program is running (started and not yet waited for).
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The outcome of the start: Exited with code 0 while the program runs, else Missing or
  // Failed.
  const ChildStatus& startStatus() const { return start_; }

  // Waits for the program to end and gives its status; a child that never started gives
  // its start status. Waiting again gives the same status.
  ChildStatus wait();

  // Starts `program` with `arguments` (argv[1] on; argv[0] is the program). The child gets
  // this process's environment, an empty signal mask and default signal handling.
  static Child start(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildOptions& options = {});

 private:
  void release();
  pid_t pid_ = -1;
  ChildStatus start_;
  ChildStatus final_;
  bool waited_ = false;
};

// Runs `program` with `arguments` and waits for it: the call returns when the child ends.
ChildStatus run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options = {});

}  // namespace vt::platform
