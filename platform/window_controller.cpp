#include "platform/window_controller.h"

#include "platform/dialog_keys.h"
#include "platform/document.h"
#include "platform/notification_center.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>
#include <vector>

namespace vt::platform {

namespace {
// Every live controller, oldest first (window controllers live on the main thread).
std::vector<WindowController*>& liveControllers() {
  static std::vector<WindowController*> controllers;
  return controllers;
}
}  // namespace

WindowController::WindowController(QString windowNibName, QObject* parent)
    : QObject(parent), nibName_(std::move(windowNibName)) {
  liveControllers().push_back(this);
}

WindowController* WindowController::visibleControllerNamed(const QString& nibName) {
  for (WindowController* c : liveControllers()) {
    if (c->nibName_ == nibName && c->isWindowVisible()) return c;
  }
  return nullptr;
}

WindowController::~WindowController() {
  auto& live = liveControllers();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (window_) {
    window_->removeEventFilter(this);
    // Controls may still signal while the window is taken down (a field that loses the
    // focus ends its editing); the subclass that received those signals is already gone.
    QObject::disconnect(window_.data(), nullptr, this, nullptr);
    for (QObject* child : window_->findChildren<QObject*>()) {
      QObject::disconnect(child, nullptr, this, nullptr);
    }
    delete window_.data();
  }
}

QString WindowController::windowNibName() const { return nibName_; }

QWidget* WindowController::window() {
  if (!window_ && !loading_) {
    loading_ = true;
    QWidget* w = makeWindow();
    loading_ = false;
    if (!w) return nullptr;
    window_ = w;
    w->installEventFilter(this);
    windowDidLoad();
  }
  return window_;
}

bool WindowController::isWindowLoaded() const { return !window_.isNull(); }

bool WindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

Document* WindowController::document() const { return document_; }

void WindowController::setDocument(Document* doc) { document_ = doc; }

void WindowController::showWindow() {
  QWidget* w = window();
  if (!w) return;
  w->show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();  // not there offscreen
  // A window that shows without activating (a panel that accompanies the window being worked
  // in) leaves the keyboard where it is; the window manager is told the same when it maps it.
  if (!w->testAttribute(Qt::WA_ShowWithoutActivating)) w->activateWindow();
}

void WindowController::orderFront() {
  QWidget* w = window();
  if (!w) return;
  const bool keeps = w->testAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_ShowWithoutActivating, true);
  showWindow();
  w->setAttribute(Qt::WA_ShowWithoutActivating, keeps);
}

void WindowController::close() {
  if (window_) finishClose();
}

void WindowController::performClose() {
  if (window_) window_->close();
}

void WindowController::setShouldCloseDocument(bool value) { shouldCloseDocument_ = value; }

bool WindowController::shouldCloseDocument() const { return shouldCloseDocument_; }

void WindowController::setClosesOnEscape(bool value) { closesOnEscape_ = value; }

bool WindowController::closesOnEscape() const { return closesOnEscape_; }

void WindowController::finishClose() {
  if (closing_) return;
  closing_ = true;
  windowWillClose();
  if (window_) window_->hide();
  closing_ = false;
  emit windowClosed(this);
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.data()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Close: {
      // The close button, or performClose.
      if (shouldCloseDocument_ && document_) {
        event->ignore();
        QPointer<Document> doc = document_;
        doc->canCloseDocument([doc](bool shouldClose) {
          if (shouldClose && doc) doc->close();
        });
        return true;
      }
      if (!windowShouldClose()) {
        event->ignore();
        return true;
      }
      finishClose();
      event->accept();
      return true;
    }
    case QEvent::KeyPress:
      // A key no control of the window took (a key that a control uses, such as Return in a
      // text area, never comes this far).
      if (handleDialogKey(window_, static_cast<QKeyEvent*>(event), closesOnEscape_)) {
        event->accept();
        return true;
      }
      break;
    case QEvent::WindowActivate:
      if (document_) DocumentController::shared().noteActivated(document_);
      NotificationCenter::defaultCenter().post(windowBecameKeyNotification(), this);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vt::platform
