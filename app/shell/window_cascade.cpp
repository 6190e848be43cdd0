#include "app/shell/window_cascade.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/screen.h"
#include "platform/window_controller.h"

namespace vt::app {

void placeInCascade(QWidget* window, QSize besideLeft) {
  if (!window) return;
  // The windows placed so far with the frames given them, the last one last. The next window
  // follows the last one that is shown or about to be (placed, not shown yet); those hidden
  // since (closed, or a document window that its workspace stands for) leave the cascade.
  // The frame given is followed rather than the window's own, which is not known until the
  // window manager has framed the window.
  struct Placed {
    QPointer<QWidget> window;
    QRect frame;
  };
  static std::vector<Placed> placed;
  std::erase_if(placed, [window](const Placed& p) {
    const QWidget* w = p.window.data();
    return !w || w == window || (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide));
  });
  QRect keepClear;
  if (auto* start = vt::platform::WindowController::visibleControllerNamed(QStringLiteral("Overview")))
    keepClear = vt::platform::frameOf(start->window());
  std::optional<QRect> previous;
  if (!placed.empty()) previous = placed.back().frame;
  const QSize own = vt::platform::frameOf(window).size();
  const int companion = besideLeft.isValid() ? besideLeft.width() : 0;
  const QSize unit(own.width() + companion, std::max(own.height(), besideLeft.isValid() ? besideLeft.height() : 0));
  const QRect frame = vt::platform::cascadeFrame(unit, vt::platform::availableArea(), keepClear, previous);
  // Only the place changes: the window keeps its size (its menu bar's row joins it later).
  vt::platform::moveWindowFrame(window, frame.topLeft() + QPoint(companion, 0));
  placed.push_back({window, frame});
}

}  // namespace vt::app
