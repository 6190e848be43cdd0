#include "app/shell/quit_guard.h"

#include <map>

namespace vt::app {

namespace {

std::map<int, QuitGuard>& guards() {
  static std::map<int, QuitGuard> g;
  return g;
}

}  // namespace

int addQuitGuard(QuitGuard guard) {
  static int next = 0;
  const int id = ++next;
  guards()[id] = std::move(guard);
  return id;
}

void removeQuitGuard(int id) { guards().erase(id); }

bool quitGuardsAllowQuit() {
  // A copy: a guard may add or remove guards while it asks.
  const std::map<int, QuitGuard> now = guards();
  for (const auto& [id, guard] : now)
    if (guard && !guard()) return false;
  return true;
}

}  // namespace vt::app
