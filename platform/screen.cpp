#include "platform/screen.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace vt::platform {
namespace {

std::optional<std::pair<QRect, QRect>> g_override;
std::optional<QMargins> g_marginsOverride;
QMargins g_lastMargins;  // the window manager's frame as last seen on a window

// The main screen's frame and visible frame in Qt's coordinates.
std::pair<QRectF, QRectF> mainScreenTopLeft() {
  if (g_override) return {QRectF(g_override->first), QRectF(g_override->second)};
  if (QGuiApplication::instance()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      return {QRectF(screen->geometry()), QRectF(screen->availableGeometry())};
    }
  }
  return {QRectF(), QRectF()};
}

}  // namespace

QRectF mainScreenFrame() {
  const auto [frame, visible] = mainScreenTopLeft();
  return toBottomLeft(frame, frame);
}

QRectF mainScreenVisibleFrame() {
  const auto [frame, visible] = mainScreenTopLeft();
  return toBottomLeft(visible, frame);
}

// The bottom-left origin is the main screen's bottom-left corner; y grows upwards.
QRectF toBottomLeft(const QRectF& r, const QRectF& screen) {
  return QRectF(r.x() - screen.x(), (screen.y() + screen.height()) - (r.y() + r.height()),
                r.width(), r.height());
}

QRectF toTopLeft(const QRectF& r, const QRectF& screen) {
  return QRectF(r.x() + screen.x(), (screen.y() + screen.height()) - (r.y() + r.height()),
                r.width(), r.height());
}

void setScreenOverrideForTesting(std::optional<std::pair<QRect, QRect>> frameAndVisible) {
  g_override = std::move(frameAndVisible);
}

void setFrameMarginsForTesting(std::optional<QMargins> margins) { g_marginsOverride = margins; }

QRect availableArea() { return mainScreenTopLeft().second.toRect(); }

namespace {

// The X display's atom named `name` (XCB_ATOM_NONE when the server has none).
xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                     &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The four numbers (left, right, top, bottom) of a window's _NET_FRAME_EXTENTS, when set.
std::optional<QMargins> frameExtentsProperty(xcb_connection_t* c, xcb_window_t id, xcb_atom_t extents) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                       &std::free);
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  for (int i = 0; i < 4; ++i)
    if (v[i] > 1000) return std::nullopt;  // no frame is that wide: not a manager's answer
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

// The title bar and borders the window manager will draw around a window like `window`,
// asked of the manager before it has framed the window (the desktop's frame-extents request,
// answered on _NET_FRAME_EXTENTS): a window is then placed by its frame from the start,
// rather than at its inner area's place and moved once the frame arrives, which races with
// the manager's own framing. The manager is asked about an unshown window of the same kind
// (normal, dialog or utility), once per kind, so that the window itself is made only when
// shown, at its place. Nothing on a display without such a manager, or off the X platform.
std::optional<QMargins> askedFrameExtents(const QWidget* window) {
  const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || !window || window->testAttribute(Qt::WA_DontShowOnScreen)) return std::nullopt;
  struct Atoms {
    xcb_atom_t request = XCB_ATOM_NONE, extents = XCB_ATOM_NONE, type = XCB_ATOM_NONE;
    xcb_atom_t normal = XCB_ATOM_NONE, dialog = XCB_ATOM_NONE, utility = XCB_ATOM_NONE;
    xcb_window_t root = XCB_WINDOW_NONE;
    bool supported = false;
  };
  static const Atoms atoms = [c] {
    Atoms a;
    a.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    a.request = atomNamed(c, "_NET_REQUEST_FRAME_EXTENTS");
    a.extents = atomNamed(c, "_NET_FRAME_EXTENTS");
    a.type = atomNamed(c, "_NET_WM_WINDOW_TYPE");
    a.normal = atomNamed(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    a.dialog = atomNamed(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    a.utility = atomNamed(c, "_NET_WM_WINDOW_TYPE_UTILITY");
    const xcb_atom_t supportedAtom = atomNamed(c, "_NET_SUPPORTED");
    if (a.request == XCB_ATOM_NONE || supportedAtom == XCB_ATOM_NONE) return a;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, a.root, supportedAtom, XCB_ATOM_ATOM, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
      const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      const int n = xcb_get_property_value_length(reply.get()) / 4;
      a.supported = std::find(list, list + n, a.request) != list + n;
    }
    return a;
  }();
  // Only windows the manager frames (not pop-ups, not frameless ones), and not after the
  // manager once stayed silent.
  static bool silent = false;
  static std::map<int, QMargins> byKind;
  const Qt::WindowType type = window->windowType();
  if (!atoms.supported || silent || window->windowFlags().testFlag(Qt::FramelessWindowHint) ||
      (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool))
    return std::nullopt;
  // The kinds Qt gives the manager: a tool window is a utility window, a dialog or sheet a
  // dialog, any other window a normal one.
  const int kind = type == Qt::Tool ? 2 : type == Qt::Window ? 0 : 1;
  if (const auto it = byKind.find(kind); it != byKind.end()) return it->second;
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, atoms.root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t kindAtom = kind == 2 ? atoms.utility : kind == 1 ? atoms.dialog : atoms.normal;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, atoms.type, XCB_ATOM_ATOM, 32, 1, &kindAtom);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = probe;
  ev.type = atoms.request;
  xcb_send_event(c, 0, atoms.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  // The manager answers at once; a manager that stays silent leaves the windows to the
  // frames seen before (after a second, once).
  std::optional<QMargins> m;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!(m = frameExtentsProperty(c, probe, atoms.extents)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  if (!m) {
    silent = true;
    return std::nullopt;
  }
  byKind[kind] = *m;
  return m;
}

}  // namespace

QMargins frameMargins(const QWidget* window) {
  if (g_marginsOverride) return *g_marginsOverride;
  if (!window) return g_lastMargins;
  // The platform's own, once it knows them (a window shown before, or hidden since, keeps them).
  if (window->windowHandle()) {
    const QMargins m = window->windowHandle()->frameMargins();
    if (!m.isNull()) {
      g_lastMargins = m;
      return m;
    }
  }
  // Not framed yet: the frame the manager says it will draw.
  if (window->isWindow()) {
    if (const std::optional<QMargins> asked = askedFrameExtents(window)) {
      if (!asked->isNull()) g_lastMargins = *asked;
      return *asked;
    }
  }
  return g_lastMargins;
}

QRect frameOf(const QWidget* window) { return window->geometry().marginsAdded(frameMargins(window)); }

void setWindowFrame(QWidget* window, const QRect& frame) {
  const QMargins m = frameMargins(window);
  window->setGeometry(frame.marginsRemoved(m));
  // Before the window manager has framed any window its frame is unknown: the frame asked
  // for is set again once it is (see keepWindowsOnScreen), so that a stored frame restored
  // at start-up is the frame the window gets.
  const bool unknown = m.isNull();
  window->setProperty("vtWantedFrame", unknown ? QVariant(frame) : QVariant());
}

QRect cascadeFrame(QSize frameSize, const QRect& area, const QRect& keepClear, const std::optional<QRect>& previous) {
  constexpr int kStep = 22;
  const int rightmost = std::max(area.left(), area.right() + 1 - frameSize.width());
  const int startX = keepClear.isEmpty() ? area.left() : std::clamp(keepClear.right() + 1, area.left(), rightmost);
  QPoint at(startX, area.top());
  if (previous) {
    const int dx = startX + kStep <= rightmost ? kStep : -kStep;
    at = previous->topLeft() + QPoint(dx, kStep);
    if (at.x() < area.left() || at.x() > rightmost) at.setX(startX);
    if (at.y() + frameSize.height() > area.bottom() + 1) at.setY(area.top());
  }
  return QRect(at, frameSize);
}

void moveWindowFrame(QWidget* window, QPoint topLeft) {
  const QMargins m = frameMargins(window);
  // A frame not known yet, of a window not made yet: Qt puts the frame's corner there when it
  // makes the window, with the frame the platform gives it then.
  if (m.isNull() && !window->testAttribute(Qt::WA_WState_Created))
    window->move(topLeft);
  else
    window->setGeometry(QRect(topLeft + QPoint(m.left(), m.top()), window->size()));
  // As with setWindowFrame: the corner is set again once the frame is known.
  window->setProperty("vtWantedFrameCorner", m.isNull() ? QVariant(topLeft) : QVariant());
}

QRect frameWithin(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  QRect r(frame.topLeft(), QSize(std::min(frame.width(), area.width()), std::min(frame.height(), area.height())));
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

namespace {

// Moves the window's content into a scroll area, so that the window can be smaller than
// what its content needs: the central widget of a main window, the layout of a window with
// one (its menu bar stays above), or the controls of a window placed by positions.
void scrollContent(QWidget* window) {
  if (window->property("vtContentScrolls").toBool()) return;
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("vtScrolledContent"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  if (auto* main = qobject_cast<QMainWindow*>(window)) {
    QWidget* central = main->takeCentralWidget();
    if (!central) {
      delete scroll;
      return;
    }
    scroll->setWidget(central);
    main->setCentralWidget(scroll);
  } else if (QLayout* layout = window->layout()) {
    QWidget* bar = layout->menuBar();
    layout->setMenuBar(nullptr);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vtScrolledInner"));
    content->setPalette(window->palette());
    content->setLayout(layout);  // takes the layout and the controls it holds
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (bar) outer->setMenuBar(bar);
    outer->addWidget(scroll);
  } else {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("vtScrolledInner"));
    for (QObject* child : window->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w || w->isWindow()) continue;
      const bool hidden = w->isHidden();
      const QRect geometry = w->geometry();
      w->setParent(content);
      w->setGeometry(geometry);
      if (!hidden) w->show();
    }
    content->setMinimumSize(window->size());
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
  }
  // The scroll area draws the window's own background behind the content.
  scroll->viewport()->setAutoFillBackground(false);
  if (scroll->widget()) scroll->widget()->setAutoFillBackground(false);
  window->setProperty("vtContentScrolls", true);
  scroll->show();
}

}  // namespace

void fitWindowOnScreen(QWidget* window) {
  if (!window || !window->isWindow()) return;
  const QRect area = availableArea();
  if (area.isEmpty()) return;
  const QMargins m = frameMargins(window);
  // A frame asked for before the platform's frame around the window was known is set first,
  // now that it is: fitted as it stood, the window would keep an inner area as large as that
  // whole frame (when its minimum holds it) and be stored larger by the frame at each start.
  if (const QVariant wanted = window->property("vtWantedFrame"); wanted.isValid() && !m.isNull())
    setWindowFrame(window, wanted.toRect());
  const QSize room = area.size().shrunkBy(m);
  // What the window's layout would hold it to, and its own limits.
  QSize least = window->minimumSize();
  if (window->layout() && window->layout()->sizeConstraint() != QLayout::SetNoConstraint)
    least = least.expandedTo(window->layout()->totalMinimumSize());
  // Controls placed by positions in a content view (below a menu bar) need the whole
  // rectangle they cover.
  auto* placed = window->findChild<QWidget*>(QStringLiteral("vtWindowContent"), Qt::FindDirectChildrenOnly);
  QSize placedNeeds;
  if (placed && !window->property("vtContentScrolls").toBool()) {
    const QRect covered = placed->childrenRect();
    placedNeeds = QSize(covered.right() + 1, covered.bottom() + 1).expandedTo(QSize(0, 0));
    least = least.expandedTo(placedNeeds + QSize(0, window->height() - placed->height()));
  }
  if (least.width() > room.width() || least.height() > room.height()) {
    if (placed && placedNeeds.isValid()) placed->setMinimumSize(placedNeeds);
    scrollContent(window);
    window->setMinimumSize(window->minimumSize().boundedTo(room));
  }
  if (window->maximumWidth() > room.width() || window->maximumHeight() > room.height())
    window->setMaximumSize(window->maximumSize().expandedTo(window->minimumSize()));
  const QRect frame = frameOf(window);
  const QRect fitted = frameWithin(frame, area);
  if (fitted != frame) setWindowFrame(window, fitted);
}

void centreOver(QWidget* window, const QWidget* over) {
  if (!window) return;
  const QRect area = availableArea();
  const QRect around = over && over->isVisible() ? frameOf(over) : area;
  if (around.isEmpty()) return;
  QRect frame = frameOf(window);
  frame.moveCenter(around.center());
  const QRect fitted = frameWithin(frame, area);
  // Only moved where it fits: before the window manager has framed the window its frame is
  // its inner area, and setting that as the frame would shrink the window by the borders.
  if (fitted.size() == frame.size()) moveWindowFrame(window, fitted.topLeft());
  else setWindowFrame(window, fitted);
}

void placeBeside(QWidget* window, const QWidget* owner) {
  if (!window || !owner) return;
  const QRect area = availableArea();
  const QRect o = frameOf(owner);
  QRect frame = frameOf(window);
  if (!area.isEmpty()) frame.setSize(frame.size().boundedTo(area.size()));
  const QSize size = frame.size();
  const QRect candidates[] = {QRect(QPoint(o.right() + 1, o.top()), size), QRect(QPoint(o.left() - size.width(), o.top()), size),
                              QRect(QPoint(o.left(), o.bottom() + 1), size), QRect(QPoint(o.left(), o.top() - size.height()), size)};
  QRect best;
  qint64 least = -1;
  for (const QRect& c : candidates) {
    const QRect placed = frameWithin(c, area);
    const QRect covered = placed.intersected(o);
    const qint64 overlap = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
    if (least < 0 || overlap < least) {
      least = overlap;
      best = placed;
    }
  }
  setWindowFrame(window, best);
}

namespace {

// Esc in a help window closes it (and only it).
class CloseOnEscape : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
      static_cast<QWidget*>(watched)->close();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

namespace {

// Places a help window for `owner`: beside it (placeBeside) where that covers none of the
// owner's controls. Where no side has room (a dialog that fills the screen), at the place of
// the available area that covers the least of the owner's buttons, then of its other
// controls, then of the owner, the nearest to that first place on a tie: over a picture or
// an empty part of the owner rather than over the buttons the person must reach.
void placeHelpWindow(QWidget* help, QWidget* owner) {
  placeBeside(help, owner);
  const QRect area = availableArea();
  const QRect first = frameOf(help);
  if (area.isEmpty()) return;
  std::vector<QRect> buttons, controls;
  for (QWidget* c : owner->findChildren<QWidget*>()) {
    if (!c->isVisible() || c->window() != owner || c->width() <= 0 || c->height() <= 0) continue;
    const QRect g(c->mapToGlobal(QPoint(0, 0)), c->size());
    if (qobject_cast<QAbstractButton*>(c)) buttons.push_back(g);
    else if (qobject_cast<QComboBox*>(c) || qobject_cast<QAbstractSlider*>(c) || qobject_cast<QLineEdit*>(c) ||
             qobject_cast<QAbstractSpinBox*>(c))
      controls.push_back(g);
  }
  const auto covered = [](const QRect& frame, const std::vector<QRect>& rects) {
    qint64 sum = 0;
    for (const QRect& r : rects) {
      const QRect i = frame.intersected(r);
      if (!i.isEmpty()) sum += qint64(i.width()) * i.height();
    }
    return sum;
  };
  const QRect ownerFrame = frameOf(owner);
  const auto cost = [&](const QRect& frame) {
    return std::array<qint64, 4>{covered(frame, buttons), covered(frame, controls), covered(frame, {ownerFrame}),
                                 qint64((frame.topLeft() - first.topLeft()).manhattanLength())};
  };
  auto best = cost(first);
  if (best[0] == 0 && best[1] == 0) return;
  QRect bestFrame = first;
  const QSize size = first.size().boundedTo(area.size());
  const int lastX = area.right() + 1 - size.width(), lastY = area.bottom() + 1 - size.height();
  constexpr int kStep = 8;
  for (int y = area.top();; y = std::min(y + kStep, lastY)) {
    for (int x = area.left();; x = std::min(x + kStep, lastX)) {
      const QRect candidate(QPoint(x, y), size);
      const auto c = cost(candidate);
      if (c < best) best = c, bestFrame = candidate;
      if (x >= lastX) break;
    }
    if (y >= lastY) break;
  }
  if (bestFrame != first) setWindowFrame(help, bestFrame);
}

}  // namespace

void showHelpWindow(QWidget* help, QWidget* owner) {
  if (!help) return;
  QWidget* ownerWindow = owner ? owner->window() : nullptr;
  if (ownerWindow && help->parentWidget() != ownerWindow) {
    const QSize size = help->size();
    // A tool window of the owner's: kept above it by the window manager, not above all.
    help->setParent(ownerWindow, Qt::Tool);
    help->resize(size);
  }
  if (!help->property("vtHelpWindow").toBool()) {
    help->setProperty("vtHelpWindow", true);
    help->installEventFilter(new CloseOnEscape(help));
  }
  const bool wasShown = help->isVisible();
  help->show();
  if (ownerWindow && !wasShown) placeHelpWindow(help, ownerWindow);
  help->raise();
  help->activateWindow();
}

namespace {

// The windows placed on the screen: windows, dialogs, sheets and tool windows (not pop-ups).
bool isPlacedWindow(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

// A shown window placed again: the frame (or its corner) asked for before the window
// manager's frame was known is set now that it is, and the window is fitted on the screen.
void placeAgain(const QPointer<QWidget>& window) {
  if (!window || !window->isVisible()) return;
  const QVariant wanted = window->property("vtWantedFrame");
  if (wanted.isValid() && !frameMargins(window).isNull()) setWindowFrame(window, wanted.toRect());
  const QVariant corner = window->property("vtWantedFrameCorner");
  if (corner.isValid() && !frameMargins(window).isNull()) {
    window->setProperty("vtWantedFrameCorner", QVariant());
    moveWindowFrame(window, corner.toPoint());
  }
  fitWindowOnScreen(window);
}

// A window shown for the first time that nothing placed (no position of its own) opens
// centred over its parent's window or the active window, else over the available area, rather than where the platform puts an unplaced window (the screen's
// top-left corner offscreen and on some desktops, under the other windows' title bars).
void placeIfUnplaced(QWidget* w) {
  if (w->property("vtPlacedOnce").toBool()) return;
  w->setProperty("vtPlacedOnce", true);
  // A sheet belongs over its parent window wherever its own frame was first put: centred
  // across it, from its top.
  if (w->windowType() == Qt::Sheet && w->parentWidget()) {
    const QRect parent = frameOf(w->parentWidget()->window());
    QRect frame = frameOf(w);
    frame.moveTopLeft(QPoint(parent.center().x() - frame.width() / 2, parent.top()));
    setWindowFrame(w, frameWithin(frame, availableArea()));
    return;
  }
  if (w->testAttribute(Qt::WA_Moved)) return;
  // Over the window it belongs to, else over the window the person works in.
  QWidget* over = w->parentWidget() ? w->parentWidget()->window() : QApplication::activeWindow();
  centreOver(w, over == w ? nullptr : over);
}

// How long after a show the places the window system reports for a window placed by its
// known frame are not taken, and how often its own place is asked for again meanwhile.
constexpr int kFramingMs = 1000;
constexpr int kFramingRequests = 6;

// Fits every top-level window as it is shown and once more after the events of that moment.
class ScreenGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A shown window that its controller resizes later (a panel laid out again once its
    // content is known) is brought back within the screen once the events of that moment
    // have run; a window that still fits is left where it is.
    // So is a window that the window manager moves while it is being placed: its frame (the
    // title bar above the window) may arrive after the placements made at the show, and the
    // frame then lies partly off the screen until the window is placed again.
    // While the manager frames a window placed by its known frame, the window system can
    // report a place the window only passes through: the manager reparents it into a new
    // frame made at the screen's corner and moves that frame into place afterwards, and a
    // report read in between puts the window at the corner, inside that new frame (with a
    // stale size at times). Qt keeps that place and asks for it again with the next resize,
    // and a fit made then keeps it there for good. So for a short while after the show, that
    // report alone is not taken: the place and size the program gave the window are asked for
    // again (a few times at most, so that a manager that insists on the corner has it). Any
    // other place or size reported (the manager's own placement, a person's drag) is the
    // window's from then on.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      const QVariant framing = w->property("vtFramingGeometry");
      // A window maximized or made full-screen has the manager's size and place.
      const bool managerSized = w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
      if (framing.isValid() && w->isWindow() && w->isVisible() && !managerSized) {
        const QRect own = framing.toRect();
        if (!event->spontaneous()) {
          w->setProperty("vtFramingGeometry", w->geometry());
        } else if (w->geometry() != own) {
          // The whole report (a place and size come as a resize, then a move): the platform
          // window has it from the start.
          const QRect reported = w->windowHandle() ? w->windowHandle()->geometry() : w->geometry();
          // Inside a new frame at the corner: within the frame's borders of the screen's
          // corner (a place relative to the frame, or the frame's relative to the window).
          const QMargins m = frameMargins(w);
          const int reach = std::max({m.left(), m.top(), m.right(), m.bottom()});
          const auto atCorner = [reach](QPoint p) { return std::abs(p.x()) <= reach && std::abs(p.y()) <= reach; };
          if (!atCorner(reported.topLeft()) || atCorner(own.topLeft())) {
            w->setProperty("vtFramingGeometry", w->geometry());
          } else {
            const int asked = w->property("vtFramingAsked").toInt() + 1;
            w->setProperty("vtFramingAsked", asked);
            if (asked > kFramingRequests) w->setProperty("vtFramingGeometry", QVariant());
            else w->setGeometry(own);
          }
        }
      }
    }
    // Only the program's own resizes count: those the window system reports (spontaneous)
    // include the stale sizes and places it replays while the manager maps and frames a
    // window (its first size, then a place relative to the new frame), and a fit made on
    // such a moment's place would put the window there for good (the screen's corner).
    const bool resized = event->type() == QEvent::Resize && !event->spontaneous();
    const bool movedWhilePlaced = event->type() == QEvent::Move && watched->isWidgetType() &&
                                  static_cast<QWidget*>(watched)->property("vtPlacing").toBool();
    if ((resized || movedWhilePlaced) && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && w->isVisible() && isPlacedWindow(w) && !w->property("vtFitPending").toBool()) {
        w->setProperty("vtFitPending", true);
        QPointer<QWidget> guarded(w);
        QTimer::singleShot(0, this, [guarded] {
          if (!guarded) return;
          guarded->setProperty("vtFitPending", QVariant());
          if (guarded->isVisible()) fitWindowOnScreen(guarded);
        });
      }
    }
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && isPlacedWindow(w)) {
        placeIfUnplaced(w);
        fitWindowOnScreen(w);
        QPointer<QWidget> guarded(w);
        QTimer::singleShot(0, this, [guarded] { placeAgain(guarded); });
        // A window placed before its frame was known (a manager that does not tell it
        // beforehand): the frame is known once the manager has taken the window; until a
        // while after that, each move the manager makes is followed by a fit on the screen.
        // A window placed by its known frame is held where it was put while the manager
        // frames it (see the moves above).
        // Offscreen no manager frames a window (unless a test stands in for its frame).
        const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
        if ((!offscreen || g_marginsOverride) && !frameMargins(w).isNull()) {
          w->setProperty("vtFramingGeometry", w->geometry());
          w->setProperty("vtFramingAsked", QVariant());
          QTimer::singleShot(kFramingMs, this, [guarded] {
            if (guarded) guarded->setProperty("vtFramingGeometry", QVariant());
          });
        } else if (!offscreen) {
          w->setProperty("vtPlacing", true);
          QTimer::singleShot(300, this, [guarded] { placeAgain(guarded); });
          QTimer::singleShot(3000, this, [guarded] {
            if (guarded) guarded->setProperty("vtPlacing", QVariant());
          });
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void keepWindowsOnScreen(bool keep) {
  static QPointer<ScreenGuard> guard;
  if (!keep) {
    delete guard.data();
    return;
  }
  if (guard || !qApp) return;
  guard = new ScreenGuard(qApp);
  qApp->installEventFilter(guard);
}

}  // namespace vt::platform
