// The reply to a waiting automation client: observes "userAction" once and sends the client
// the result event (class "VTtx", id "Reto", 0 saved, 1 not saved) on its result socket.
#pragma once

#include <QObject>
#include <QString>

namespace vt::app {

class AppDelegate;

class VTServerHandler : public QObject {
  Q_OBJECT
 public:
  // Starts observing "userAction" from any sender. Deletes itself (later) once it has
  // answered.
  explicit VTServerHandler(AppDelegate& delegate, QObject* parent = nullptr);
  ~VTServerHandler() override;

  // The result for an action: 0 for "Saved" and "SavedHDR", 1 for any other.
  static int resultForAction(const QString& actionTaken);
  // Sends the result to the client named by the delegate's automationDico; the steps and
  // their log lines of a failed send. Public for the notification and for tests.
  void returnToClient(const QString& actionTaken);

 private:
  AppDelegate& delegate_;
  bool observing_ = true;
};

}  // namespace vt::app
