// The real application under a real window manager, for the tests of the desktop stage: the
// program started as a person starts it (its own settings folder, files on its command line),
// its windows read from the X display as the manager shows them (frames from
// _NET_FRAME_EXTENTS, the active window from _NET_ACTIVE_WINDOW), and keys typed to it as a
// keyboard types them (xdotool). Needs the X platform and a display with a window manager
// (scripts/desktop-tests); every wait is a poll of a condition, bounded.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/support.h"

namespace vt::testing {

// A top-level window of the display as the manager shows it.
struct DesktopWindow {
  unsigned id = 0;
  QString title;
  QRect inner;  // the window's own area, in root coordinates
  QRect frame;  // with the manager's title bar and borders (_NET_FRAME_EXTENTS) around it
  bool framed = false;  // the manager has set _NET_FRAME_EXTENTS
};
using DesktopWindows = std::vector<DesktopWindow>;

// "title": frame WxH+X+Y (inner WxH+X+Y), as the failures of the desktop tests name windows.
std::string describe(const DesktopWindow& w);
std::string describe(const DesktopWindows& ws);
// A rectangle as X tools write it: WxH+X+Y.
std::string geometryText(const QRect& r);

// The screen's size and the area the manager leaves for windows (_NET_WORKAREA).
QRect desktopScreen();
QRect desktopWorkArea();
// The window the manager has made active (0: none).
unsigned desktopActiveWindow();
// How long a test waits for the window manager at most: its answers come late on a loaded
// machine, never wrong; only a failing test waits this long.
constexpr int kDesktopManagerMs = 60000;
// Waits until the window manager has handled every request this process made of the display
// before the call, and what its own answers to them brought: a window of ours, never shown,
// asks the manager for its frame extents (_NET_REQUEST_FRAME_EXTENTS), which the manager,
// handling the display's events in their order, sets once it has handled everything queued
// before the request. Asked twice, since an answer can bring the manager an event it handles
// only after it (the focus it gives comes back to it, and only then does it name the window
// in _NET_ACTIVE_WINDOW). The events the answers brought this process are then delivered.
// False when the manager has not answered within `timeoutMs`.
bool desktopManagerAnswered(int timeoutMs = kDesktopManagerMs);
// The managed windows from the bottom of the stack to its top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned> desktopStacking();
// Whether window `upper` lies above window `lower` in the manager's stack.
bool stackedAbove(unsigned upper, unsigned lower);

// With VT_DESKTOP_SHOTS set to a folder, the whole screen as the manager shows it is saved
// there as <name>-<size>.png, for a person to look at.
void saveDesktopShot(const char* name);

// One run of the program at a time with a settings folder that outlives its runs, so that a
// second start finds what the first stored.
class DesktopApp {
 public:
  explicit DesktopApp(QString program);
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // The settings file the program reads (its folder made); write keys into it before start().
  std::string settingsFile() const;
  void writeSettings(const std::string& iniLines) const;
  std::string readSettings() const;

  // Starts the program with `arguments` (an argument vector, no shell).
  bool start(const QStringList& arguments = {});
  // Ends the program as the desktop ends a session (SIGTERM) and waits for it.
  bool stop();
  bool running() const;
  // "running", or how the program ended (its exit code, or the signal that ended it).
  std::string state() const;

  // The program's shown top-level windows (_NET_CLIENT_LIST, by _NET_WM_PID).
  DesktopWindows windows() const;
  // Polls until `ready` holds for the program's windows, no window has moved, resized, come
  // or gone for `stillMs` (the program's own re-placements a few tenths of a second after a
  // show: it is another process), and the window manager has then answered every request
  // made so far without changing them (desktopManagerAnswered); at most `timeoutMs`. The
  // windows last seen (check `ready` again on them: on a time-out they may not satisfy it).
  DesktopWindows settle(const std::function<bool(const DesktopWindows&)>& ready, int timeoutMs = kDesktopManagerMs,
                        int stillMs = 700) const;

  // Keys as a keyboard types them, to the window that has the focus (xdotool key / type).
  bool keys(const QStringList& keyNames) const;
  bool type(const QString& text) const;
  // Activates the window as a click on it would (xdotool windowactivate).
  bool activate(unsigned window) const;
  // A click of the pointer's left button at `at` (root coordinates), as a mouse gives it.
  bool click(QPoint at) const;
  // Asks the window manager to move `window` to `to` (root coordinates), as a program or a
  // manager's rule does (xdotool windowmove).
  bool moveWindow(unsigned window, QPoint to) const;

 private:
  QString program_;
  TempDir home_;
  std::unique_ptr<QProcess> process_;
};

// The window of `ws` whose title starts with `prefix` (nullptr: none).
const DesktopWindow* windowTitled(const DesktopWindows& ws, const QString& prefix);

}  // namespace vt::testing
