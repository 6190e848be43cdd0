// Work that must be asked about before the application quits (a batch that is running). The
// application's quit command asks every guard in turn; a guard that answers false keeps the
// application running. Main thread only.
#pragma once

#include <functional>

namespace vt::app {

using QuitGuard = std::function<bool()>;

// Adds a guard; the returned id removes it.
int addQuitGuard(QuitGuard guard);
void removeQuitGuard(int id);

// True when every guard lets the application quit (each asked at most once, in the order
// they were added; the first refusal ends the asking).
bool quitGuardsAllowQuit();

}  // namespace vt::app
