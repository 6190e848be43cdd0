/*
 * Starts a program as a child process with its own XDG folders, drives it through xdotool, and
 * reads its windows back from properties the window manager keeps on the X display. Reads go over
 * the XCB connection of this process's own Qt application, and without one they come back empty,
 * zero or false. The usual order is writeSettings(), start(), settle() until the windows are as
 * wanted, then input, then settle() again, since input returns before the program has reacted. The
 * X requests are blocking round trips, and the waits in between run Qt's event loop.
 */
#include "testing/desktop_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <signal.h>
#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vt::testing {
namespace {

using Reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

// Null without an application object or on a platform other than X11, so the public functions test
// it before any request. Qt owns the connection; it must not be closed here.
xcb_connection_t* connection() {
  const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The 0 asks the server to create a name it does not know yet, so XCB_ATOM_NONE means that the
// request itself failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// `longs` counts 32-bit units: 4096 reads at most 16384 bytes and the rest is cut off. The reply
// is null when the request fails, for instance because the window has gone since it was listed.
Reply property(xcb_connection_t* c, xcb_window_t w, const char* name, xcb_atom_t type, uint32_t longs) {
  return Reply(xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), type, 0, longs), nullptr),
               &std::free);
}

// Empty when the property is absent, has another type or the window is gone; callers need not tell
// these apart. The value length is in bytes, so 16 bytes give four numbers.
std::vector<uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, const char* name, xcb_atom_t type) {
  const Reply r = property(c, w, name, type, 4096);
  if (!r || r->format != 32 || r->type != type) return {};
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

QString title(xcb_connection_t* c, xcb_window_t w) {
  Reply r = property(c, w, "_NET_WM_NAME", atom(c, "UTF8_STRING"), 1024);
  // An absent property still gives a reply, of length zero, so both the pointer and the length
  // decide whether to fall back to the older WM_NAME.
  if (!r || xcb_get_property_value_length(r.get()) == 0) r = property(c, w, "WM_NAME", XCB_ATOM_STRING, 1024);
  if (!r) return {};
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                           xcb_get_property_value_length(r.get()));
}

DesktopWindow readWindow(xcb_connection_t* c, xcb_window_t id) {
  DesktopWindow w;
  w.id = id;
  w.title = title(c, id);
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
  // The geometry's own x and y are relative to the parent, which may be the manager's frame, so
  // the window's corner (0, 0) is translated to the root instead. If the window vanishes between
  // the two requests, the rectangle stays null.
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> t(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, rootWindow(c), 0, 0), nullptr), &std::free);
  if (g && t) w.inner = QRect(t->dst_x, t->dst_y, g->width, g->height);
  const std::vector<uint32_t> e = cardinals(c, id, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
  // The property's order differs from that of QMargins (left, top, right, bottom), hence the
  // indices 0, 2, 1, 3. An inner area of 800x600+100+130 with extents 2, 2, 28, 2 gives the frame
  // 804x630+98+102.
  w.framed = e.size() == 4;
  // _NET_FRAME_EXTENTS: left, right, top, bottom.
  w.frame = w.framed ? w.inner.marginsAdded(QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]))) : w.inner;
  return w;
}

// Compares position by position, so the same windows listed in another order count as a change.
bool sameWindows(const DesktopWindows& a, const DesktopWindows& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].title != b[i].title || a[i].inner != b[i].inner || a[i].frame != b[i].frame ||
        a[i].framed != b[i].framed)
      return false;
  return true;
}

// Runs xdotool with `arguments` and waits for it (a few seconds at most).
bool xdotool(const QStringList& arguments) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), arguments);
  // False also when xdotool cannot be started or is still running after 5 seconds.
  return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

void saveDesktopShot(const char* name) {
  const QString folder = qEnvironmentVariable("VT_DESKTOP_SHOTS");
  if (folder.isEmpty()) return;
  QCoreApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0).save(
      folder + QLatin1Char('/') + QLatin1String(name) + QLatin1Char('-') + qEnvironmentVariable("VT_DESKTOP_SIZE") +
      QStringLiteral(".png"));
}

std::string geometryText(const QRect& r) {
  std::ostringstream s;
  // A negative offset brings its own minus sign: x = -5, y = 20 prints as 800x600-5+20.
  s << r.width() << 'x' << r.height() << (r.x() < 0 ? "" : "+") << r.x() << (r.y() < 0 ? "" : "+") << r.y();
  return s.str();
}

std::string describe(const DesktopWindow& w) {
  return '"' + w.title.toStdString() + "\": frame " + geometryText(w.frame) + (w.framed ? "" : " (not framed)") +
         ", inner " + geometryText(w.inner);
}

std::string describe(const DesktopWindows& ws) {
  std::string s;
  for (const DesktopWindow& w : ws) s += "\n  " + describe(w);
  return ws.empty() ? std::string("(no window)") : s;
}

QRect desktopScreen() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The size comes from the data sent when the connection was opened, so a later change of the
  // screen's size does not show here.
  return QRect(0, 0, s->width_in_pixels, s->height_in_pixels);
}

QRect desktopWorkArea() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  const std::vector<uint32_t> a = cardinals(c, rootWindow(c), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
  // The property holds four numbers for each virtual desktop; the first desktop's are taken.
  // Without them the whole screen counts as free.
  return a.size() >= 4 ? QRect(int(a[0]), int(a[1]), int(a[2]), int(a[3])) : desktopScreen();
}

unsigned desktopActiveWindow() {
  xcb_connection_t* c = connection();
  if (!c) return 0;
  const std::vector<uint32_t> a = cardinals(c, rootWindow(c), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  return a.empty() ? 0 : a[0];
}

bool desktopManagerAnswered(int timeoutMs) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  QElapsedTimer waited;
  // One clock covers both rounds, so `timeoutMs` bounds them together.
  waited.start();
  const xcb_window_t root = rootWindow(c);
  const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  for (int round = 0; round < 2; ++round) {
    // Each round needs a new window: on the first one the property would already be set, and the
    // second round would end without waiting.
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = request;
    // The event goes to the root window with the two substructure masks because that is where a
    // window manager listens for such requests.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    bool answered = false;
    // The property is read before the clock, so even a time limit of 0 gets one look. qWait keeps
    // this process handling its own events meanwhile.
    while (!(answered = cardinals(c, probe, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).size() == 4) &&
           waited.elapsed() < timeoutMs)
      QTest::qWait(5);
    // Destroyed before the answer is judged, so a time-out leaves no window behind.
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (!answered) return false;
  }
  // What the answers sent this process: read from the display and delivered.
  QGuiApplication::sync();
  return true;
}

std::vector<unsigned> desktopStacking() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  const std::vector<uint32_t> ids = cardinals(c, rootWindow(c), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
  return std::vector<unsigned>(ids.begin(), ids.end());
}

// A later position in the list is higher in the stack. False when either window is missing from
// it, or when both are the same.
bool stackedAbove(unsigned upper, unsigned lower) {
  const std::vector<unsigned> stack = desktopStacking();
  const auto u = std::find(stack.begin(), stack.end(), upper), l = std::find(stack.begin(), stack.end(), lower);
  return u != stack.end() && l != stack.end() && u > l;
}

// The result points into `ws`, so keep the list in a variable for as long as the pointer is used.
// The first match in list order wins.
const DesktopWindow* windowTitled(const DesktopWindows& ws, const QString& prefix) {
  for (const DesktopWindow& w : ws)
    if (w.title.startsWith(prefix)) return &w;
  return nullptr;
}

DesktopApp::DesktopApp(QString program) : program_(std::move(program)) {
  for (const char* d : {"config", "data", "cache", "runtime"}) QDir().mkpath(QString::fromStdString(home_.file(d)));
  // The XDG rules ask that the runtime folder be open to its owner alone.
  QFile::setPermissions(QString::fromStdString(home_.file("runtime")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Ends the program while home_ still exists, and with a chance to close down, where QProcess's own
// destructor would kill it.
DesktopApp::~DesktopApp() { stop(); }

std::string DesktopApp::settingsFile() const {
  QDir().mkpath(QString::fromStdString(home_.file("config/VantoralPro")));
  return home_.file("config/VantoralPro/VantoralPro.conf");
}

void DesktopApp::writeSettings(const std::string& iniLines) const {
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is written out before start() can follow.
  std::ofstream(settingsFile()) << "[General]\n" << iniLines;
}

std::string DesktopApp::readSettings() const {
  std::ifstream in(settingsFile());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool DesktopApp::start(const QStringList& arguments) {
  // An earlier run is ended first, so two runs never share the settings folder at once.
  stop();
  process_ = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home_.file("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home_.file("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(home_.file("cache")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home_.file("runtime")));
  // Forces X11 even in a Wayland session; otherwise the windows might not appear on the display
  // read here.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  process_->setProcessEnvironment(env);
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setStandardOutputFile(QProcess::nullDevice());
  // The program ends with the test: a test program that crashes would otherwise leave it
  // running with the test's standard error, and CTest would wait for that pipe to close.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process_->start(program_, arguments);
  // True means that the process was launched, not that it shows a window; settle() waits for that.
  return process_->waitForStarted(10000);
}

// False only when the program outlasted SIGTERM by 15 seconds and had to be killed; true also when
// it had already ended, even by a crash. The process object is dropped, so ask state() beforehand
// how a run ended.
bool DesktopApp::stop() {
  if (!process_) return true;
  bool ended = true;
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    ended = process_->waitForFinished(15000);
    if (!ended) {
      process_->kill();
      process_->waitForFinished(5000);
    }
  }
  process_.reset();
  return ended;
}

// QProcess notices an exit through Qt's event loop or one of its wait functions, so a loop on this
// must let events run, as settle() does with qWait.
bool DesktopApp::running() const { return process_ && process_->state() == QProcess::Running; }

std::string DesktopApp::state() const {
  if (!process_) return "not started";
  if (running()) return "running";
  // Tested before the exit code, which means nothing after a crash.
  if (process_->exitStatus() == QProcess::CrashExit) return "crashed: " + process_->errorString().toStdString();
  return "ended with exit code " + std::to_string(process_->exitCode());
}

DesktopWindows DesktopApp::windows() const {
  DesktopWindows ws;
  xcb_connection_t* c = connection();
  if (!c || !running()) return ws;
  const auto pid = static_cast<uint32_t>(process_->processId());
  for (uint32_t id : cardinals(c, rootWindow(c), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
    const std::vector<uint32_t> p = cardinals(c, id, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    // A window that does not state its process is left out, as is one of another process the
    // program started.
    if (!p.empty() && p[0] == pid) ws.push_back(readWindow(c, id));
  }
  return ws;
}

DesktopWindows DesktopApp::settle(const std::function<bool(const DesktopWindows&)>& ready, int timeoutMs,
                                  int stillMs) const {
  // `total` bounds the whole call, while `still` restarts at each change. With the last change
  // seen at 300 ms and `stillMs` 700, the windows can be accepted from about 1000 ms on.
  QElapsedTimer total, still;
  total.start();
  DesktopWindows last = windows();
  still.start();
  // Also ends when the program does, returning the windows last recorded rather than waiting out
  // the time.
  while (total.elapsed() < timeoutMs && running()) {
    QTest::qWait(50);
    DesktopWindows now = windows();
    if (!sameWindows(now, last)) {
      last = std::move(now);
      still.restart();
    } else if (ready(last) && still.elapsed() >= stillMs) {
      // Still, as far as the manager has got: once it has handled what was asked of it so
      // far, the windows are what it made of them.
      const int left = timeoutMs - static_cast<int>(total.elapsed());
      if (left <= 0 || !desktopManagerAnswered(left)) break;
      // Read again because the manager may have moved something while answering; a difference
      // starts the still period anew.
      now = windows();
      if (sameWindows(now, last)) break;
      last = std::move(now);
      still.restart();
    }
  }
  return last;
}

bool DesktopApp::keys(const QStringList& keyNames) const {
  // Modifiers held down at that moment are lifted for the keystrokes, so they do not alter the
  // named keys.
  return xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keyNames);
}

bool DesktopApp::type(const QString& text) const {
  return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), text});
}

bool DesktopApp::activate(unsigned window) const {
  // --sync waits for the window to become active; if it does not, the 5-second limit in xdotool()
  // makes this false.
  return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
}

bool DesktopApp::click(QPoint at) const {
  // Move and click are chained in one run, so the click comes after the pointer has arrived.
  return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                  QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

bool DesktopApp::moveWindow(unsigned window, QPoint to) const {
  // Returns without waiting for the move, and the manager may choose another place; read the
  // outcome through settle().
  return xdotool({QStringLiteral("windowmove"), QString::number(window), QString::number(to.x()),
                  QString::number(to.y())});
}

}  // namespace vt::testing
