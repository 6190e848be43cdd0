#include "app/shell/window_cascade.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "platform/screen.h"
#include "platform/window_controller.h"

namespace vt::app {

void placeInCascade(QWidget* window) {
  if (!window) return;
  // The windows placed so far, the last one last. The next window follows the last one that
  // is shown or about to be (placed, not shown yet); those hidden since (closed, or a
  // document window that its workspace stands for) leave the cascade.
  static std::vector<QPointer<QWidget>> placed;
  std::erase_if(placed, [window](const QPointer<QWidget>& w) {
    return !w || w == window || (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide));
  });
  QRect keepClear;
  if (auto* start = vt::platform::WindowController::visibleControllerNamed(QStringLiteral("Overview")))
    keepClear = vt::platform::frameOf(start->window());
  std::optional<QRect> previous;
  if (!placed.empty()) previous = vt::platform::frameOf(placed.back());
  const QRect frame = vt::platform::cascadeFrame(vt::platform::frameOf(window).size(), vt::platform::availableArea(),
                                                 keepClear, previous);
  // Only the place changes: the window keeps its size (its menu bar's row joins it later).
  // Before the window manager's frame is known, the window is placed by its frame's corner.
  const QMargins m = vt::platform::frameMargins(window);
  if (m.isNull()) window->move(frame.topLeft());
  else window->setGeometry(QRect(frame.topLeft() + QPoint(m.left(), m.top()), window->size()));
  placed.emplace_back(window);
}

}  // namespace vt::app
