// The window of the tone-mapping settings panel: one of three window definitions
// ("SettingsAdjustments", "PreviewAndAdjust", "BatchSettingsAdjustment") set up on a plain
// window whose close request asks its controller first, which may refuse it.
#pragma once

#include <QWidget>

#include <functional>

class QCloseEvent;

namespace vt::app::tonemap {

class TMSettingsWindow : public QWidget {
  Q_OBJECT
 public:
  // flavour 0, 1 or 2 selects the window definition; any other value loads the classic one.
  explicit TMSettingsWindow(int flavour, QWidget* parent = nullptr);
  ~TMSettingsWindow() override;
  int flavour() const { return flavour_; }
  // The window definition's name.
  QString windowNibName() const;
  // windowShouldClose: false keeps the window open. None: every close is allowed.
  void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int flavour_;
  std::function<bool()> shouldClose_;
};

}  // namespace vt::app::tonemap
