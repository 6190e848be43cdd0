// A small window controller for tests of the platform's windows: a window with "OK" and
// "Cancel" buttons whose actions stop the modal run with 1 and 0, and a log of the
// controller's hooks in the order they ran.
#pragma once

#include "platform/prompts.h"
#include "platform/window_controller.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace vt::testing {

class TestWindowController : public vt::platform::WindowController {
 public:
  explicit TestWindowController(QString nibName = "TestWindow", QStringList* log = nullptr)
      : WindowController(std::move(nibName)), log_(log ? log : &ownLog_) {}

  QStringList& log() { return *log_; }
  bool allowClose = true;   // answer of windowShouldClose
  int loads = 0;

  QPushButton* okButton() { return window()->findChild<QPushButton*>("btnOK"); }
  QPushButton* cancelButton() { return window()->findChild<QPushButton*>("btnCancel"); }

 protected:
  QWidget* makeWindow() override {
    ++loads;
    log_->append(windowNibName() + ":make");
    auto* w = new QWidget;
    w->setWindowTitle(windowNibName());
    auto* layout = new QHBoxLayout(w);
    auto* ok = new QPushButton("OK", w);
    ok->setObjectName("btnOK");
    auto* cancel = new QPushButton("Cancel", w);
    cancel->setObjectName("btnCancel");
    layout->addWidget(ok);
    layout->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked,
                     [] { vt::platform::Prompts::current().stopModal(1); });
    QObject::connect(cancel, &QPushButton::clicked,
                     [] { vt::platform::Prompts::current().stopModal(0); });
    return w;
  }
  void windowDidLoad() override { log_->append(windowNibName() + ":didLoad"); }
  bool windowShouldClose() override {
    log_->append(windowNibName() + ":shouldClose");
    return allowClose;
  }
  void windowWillClose() override { log_->append(windowNibName() + ":willClose"); }

 private:
  QStringList ownLog_;
  QStringList* log_;
};

}  // namespace vt::testing
