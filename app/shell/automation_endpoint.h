// The application's end of the local channel: every instance listens on its own socket
// (app-<pid>.sock), the user's first instance also on app.sock, inside the event loop. A
// request ("VTtx"/"Proc") is answered as soon as its answer is decided and carried out right
// after from the event loop, so that a long photo check or a prompt never runs into the
// client's time limit; any other event gets a reply without value. Connections of other
// users and frames that break the format are dropped.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "platform/local_channel.h"

class QSocketNotifier;

namespace vt::app {

class AppDelegate;

class AutomationEndpoint : public QObject {
  Q_OBJECT
 public:
  explicit AutomationEndpoint(AppDelegate& delegate, QObject* parent = nullptr);
  ~AutomationEndpoint() override;

  // Opens the sockets; false when the channel folder is refused or nothing could listen.
  bool start();
  // Whether this instance answers on app.sock.
  bool isRunningInstance() const { return static_cast<bool>(running_); }
  std::string instanceSocketPath() const { return instance_.path(); }

  // A connection that has not delivered a whole frame within the limit is dropped.
  static constexpr int kFrameLimitMs = 5000;

 private:
  struct Connection;
  void watch(vt::platform::channel::Listener& listener, std::unique_ptr<QSocketNotifier>& notifier);
  void acceptFrom(vt::platform::channel::Listener& listener);
  void readFrom(Connection* connection);
  void drop(Connection* connection);
  void answer(Connection* connection, const vt::platform::channel::Event& event);

  AppDelegate& delegate_;
  vt::platform::channel::Listener instance_;
  vt::platform::channel::Listener running_;
  std::unique_ptr<QSocketNotifier> instanceNotifier_;
  std::unique_ptr<QSocketNotifier> runningNotifier_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace vt::app
