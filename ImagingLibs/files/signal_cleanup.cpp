#include "files/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

namespace vt::files_detail {
namespace {

constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The watched paths, in fixed storage the handler reads without locks: a slot is claimed
// (kFilling), its path copied, then marked with its kind; the handler removes only marked ones.
enum SlotState : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot g_slots[32];

// The dispositions the signals had before the handler was installed (once, for good: saves
// on several threads at once would otherwise restore each other's handlers).
struct sigaction g_previous[std::size(kCleanupSignals)];
std::once_flag g_installed;

void on_cleanup_signal(int sig, siginfo_t* info, void* context) {
  std::size_t i = 0;
  while (i < std::size(kCleanupSignals) && kCleanupSignals[i] != sig) ++i;
  const struct sigaction* previous = i < std::size(kCleanupSignals) ? &g_previous[i] : nullptr;
  const bool ownHandler = previous && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN;
  if (ownHandler) {
    // The process handles the signal itself and may go on: its files stay.
    if (previous->sa_flags & SA_SIGINFO) previous->sa_sigaction(sig, info, context);
    else previous->sa_handler(sig);
    return;
  }
  for (Slot& s : g_slots) {
    const int state = s.state.load(std::memory_order_acquire);
    if (state == kFile) ::unlink(s.path);
    else if (state == kFolder) remove_folder_now(s.path);
  }
  // The signal's own ending: its default action, so the parent sees the process killed by it.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handler() {
  struct sigaction sa {};
  sa.sa_sigaction = on_cleanup_signal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    ::sigaction(kCleanupSignals[i], nullptr, &g_previous[i]);
    // A signal the process ignores (a run under nohup) stays ignored; one it handles itself
    // keeps its handler too, and nothing is removed for it.
    if (g_previous[i].sa_handler == SIG_DFL) ::sigaction(kCleanupSignals[i], &sa, nullptr);
  }
}

}  // namespace

void RemovedOnSignal::watch(const std::string& path, Kind kind) {
  release();
  if (path.empty() || path.size() >= PATH_MAX) return;
  std::call_once(g_installed, install_handler);
  for (int i = 0; i < static_cast<int>(std::size(g_slots)); ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kind == Kind::File ? kFile : kFolder, std::memory_order_release);
    slot_ = i;
    return;
  }
}

void RemovedOnSignal::release() {
  if (slot_ < 0) return;
  g_slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

void remove_folder_now(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buf[4096];
    for (long n; (n = ::getdents64(fd, buf, sizeof buf)) > 0;) {
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + at);
        const char* name = e->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) ::unlinkat(fd, name, 0);
        at += e->d_reclen;
      }
    }
    ::close(fd);
  }
  ::rmdir(folder);
}

}  // namespace vt::files_detail
