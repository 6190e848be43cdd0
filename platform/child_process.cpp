/*
 * Launches programs with posix_spawn and turns their waitpid results into ChildStatus values.
 * Child::start builds the argument vector, signal attributes and descriptor redirections, then
 * records either a pid or the reason the start failed. The pid belongs to one Child at a time:
 * wait() blocks for it and keeps the result, while destroying or overwriting an unwaited Child
 * hands it to a detached thread. run_child is start and wait in one call.
 */
#include "platform/child_process.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vt::platform {

namespace {

// Waits for `pid`, restarting after signals.
ChildStatus wait_for(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    // A signal handler can interrupt waitpid with EINTR while the child still runs; giving up then
    // would leave it uncollected.
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return {ChildOutcome::Failed, errno};
  // Only the low 8 bits of an exit value arrive here: exit(3) gives 3, exit(256) gives 0.
  if (WIFEXITED(status)) return {ChildOutcome::Exited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {ChildOutcome::Signalled, WTERMSIG(status)};
  return {ChildOutcome::Failed, 0};
}

// Spawn attributes: an empty signal mask and every signal at its default action, whatever
// this process blocks or ignores.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so neither belongs in the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // Without the two flags the spawn ignores the mask and the default set stored here.
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace

Child::~Child() { release(); }

// Taking the pid leaves -1 behind, so the destructor of `other` finds nothing to collect.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), start_(other.start_), final_(other.final_), waited_(other.waited_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far must be handed off before its pid is overwritten, or nothing would
    // collect it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    start_ = other.start_;
    final_ = other.final_;
    waited_ = other.waited_;
  }
  return *this;
}

void Child::release() {
  // pid_ keeps its value after wait(), so waited_ is what prevents a second waitpid on a number
  // the system may have reused.
  if (pid_ <= 0 || waited_) return;
  const pid_t pid = std::exchange(pid_, -1);
  try {
    // The thread may outlive this object, so it captures the pid by value and never `this`.
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to collect it: the finished child stays a zombie until this process ends.
  }
}

ChildStatus Child::wait() {
  if (waited_) return final_;
  if (pid_ <= 0) return start_;
  final_ = wait_for(pid_);
  waited_ = true;
  return final_;
}

Child Child::start(const std::string& program, const std::vector<std::string>& arguments,
                   const ChildOptions& options) {
  Child child;
  if (program.empty()) {
    child.start_ = {ChildOutcome::Missing, ENOENT};
    return child;
  }
  std::vector<char*> argv;
  // Two extra places hold argv[0] and the closing null: {"-c", "exit 3"} makes four entries. The
  // pointers borrow from `program` and `arguments`.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attr;
  if (!attr.ok()) {
    child.start_ = {ChildOutcome::Failed, ENOMEM};
    return child;
  }
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  const bool redirect = options.stdoutFd >= 0 || options.stderrFd >= 0;
  if (redirect) {
    bool ok = posix_spawn_file_actions_init(&actions) == 0;
    if (ok && options.stdoutFd >= 0) ok = posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1) == 0;
    if (ok && options.stderrFd >= 0) ok = posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2) == 0;
    if (!ok) {
      posix_spawn_file_actions_destroy(&actions);
      child.start_ = {ChildOutcome::Failed, ENOMEM};
      return child;
    }
  }
  const posix_spawn_file_actions_t* fileActions = redirect ? &actions : nullptr;
  const int rc = options.searchPath
                     ? posix_spawnp(&pid, program.c_str(), fileActions, attr.get(), argv.data(), environ)
                     : posix_spawn(&pid, program.c_str(), fileActions, attr.get(), argv.data(), environ);
  // `actions` is initialised only when redirecting, so the same flag guards its use and its
  // destruction.
  if (redirect) posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is tested rather than errno.
  if (rc != 0) {
    // The C library reports a failed exec of the child here (and has collected that child).
    child.start_ = {rc == ENOENT || rc == ENOTDIR ? ChildOutcome::Missing : ChildOutcome::Failed, rc};
    return child;
  }
  child.pid_ = pid;
  child.start_ = {ChildOutcome::Exited, 0};
  return child;
}

ChildStatus run_child(const std::string& program, const std::vector<std::string>& arguments,
                      const ChildOptions& options) {
  Child child = Child::start(program, arguments, options);
  // After a failed start this returns the start status at once, without blocking.
  return child.wait();
}

}  // namespace vt::platform
