// The reply to one waiting automation client: observes "userAction" and answers its own
// client once, with the result event (class "VTtx", id "Reto", 0 saved, 1 not saved) on the
// client's result socket. Only the posts that concern its own request are answered: those of
// the settings panel that took the request, of the document opened for it or one of that
// document's windows, of the request's record itself, of the delegate (quitting answers every
// waiting client), and, while the request is being carried out, those without another owner
// (the photo checks of its merge).
#pragma once

#include <QObject>
#include <QString>

#include "app/shell/automation_context.h"

namespace vt::app {

class AppDelegate;

class VTServerHandler : public QObject {
  Q_OBJECT
 public:
  // Starts observing "userAction" from any sender. Deletes itself (later) once it has
  // answered.
  VTServerHandler(AppDelegate& delegate, AutomationContextRef request, QObject* parent = nullptr);
  ~VTServerHandler() override;

  // The result for an action: 0 for "Saved" and "SavedHDR", 1 for any other.
  static int resultForAction(const QString& actionTaken);
  // Whether a "userAction" posted by `sender` concerns this handler's request.
  bool concerns(const void* sender) const;
  // Whether `sender` is the request's record, the settings panel that took it, the document
  // opened for it or one of that document's windows.
  static bool ownedBy(const AutomationContext& request, const void* sender);
  // Sends the result to the client named by the request's record; the steps and their log
  // lines of a failed send. Public for the notification and for tests.
  void returnToClient(const QString& actionTaken);

 private:
  AppDelegate& delegate_;
  AutomationContextRef request_;
  bool observing_ = true;
};

}  // namespace vt::app
