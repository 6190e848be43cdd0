#include "app/shell/automation_endpoint.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/shell/AppDelegate.h"
#include "app/shell/VTScriptCommandHandler.h"

namespace vt::app {
namespace ch = vt::platform::channel;

struct AutomationEndpoint::Connection {
  ch::Fd fd;
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> limit;
};

AutomationEndpoint::AutomationEndpoint(AppDelegate& delegate, QObject* parent) : QObject(parent), delegate_(delegate) {}

AutomationEndpoint::~AutomationEndpoint() = default;

bool AutomationEndpoint::start() {
  const std::string folder = ch::channel_folder();
  if (folder.empty()) return false;
  // app.sock first: a client that started this instance reaches it on its own socket and then
  // lets the next clients look for app.sock, which must be taken by then.
  running_ = ch::claim_running_socket(folder);
  instance_ = ch::Listener::listen_at(ch::instance_socket(folder, getpid()));
  watch(instance_, instanceNotifier_);
  watch(running_, runningNotifier_);
  return static_cast<bool>(instance_) || static_cast<bool>(running_);
}

void AutomationEndpoint::watch(ch::Listener& listener, std::unique_ptr<QSocketNotifier>& notifier) {
  if (!listener) return;
  notifier = std::make_unique<QSocketNotifier>(listener.fd(), QSocketNotifier::Read);
  connect(notifier.get(), &QSocketNotifier::activated, this, [this, &listener] { acceptFrom(listener); });
}

void AutomationEndpoint::acceptFrom(ch::Listener& listener) {
  // Every waiting connection is taken; each is read as its bytes arrive and dropped when it
  // has not delivered a whole frame within the limit, so an idle one holds up no other.
  while (ch::Fd fd = listener.accept_same_user()) {
    auto c = std::make_unique<Connection>();
    c->fd = std::move(fd);
    Connection* raw = c.get();
    c->notifier = std::make_unique<QSocketNotifier>(raw->fd.get(), QSocketNotifier::Read);
    connect(c->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
    c->limit = std::make_unique<QTimer>();
    c->limit->setSingleShot(true);
    connect(c->limit.get(), &QTimer::timeout, this, [this, raw] { drop(raw); });
    c->limit->start(kFrameLimitMs);
    connections_.push_back(std::move(c));
  }
}

void AutomationEndpoint::drop(Connection* connection) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [connection](const auto& c) { return c.get() == connection; });
  if (it == connections_.end()) return;
  (*it)->notifier->setEnabled(false);
  (*it)->limit->stop();
  // Deleted from the event loop: this may run inside the notifier's own signal.
  (*it)->notifier.release()->deleteLater();
  (*it)->limit.release()->deleteLater();
  connections_.erase(it);
}

void AutomationEndpoint::readFrom(Connection* c) {
  std::uint8_t chunk[4096];
  for (;;) {
    // Never more than the frame can hold.
    if (c->bytes.size() >= ch::kHeaderSize + ch::kMaxBody) return drop(c);
    const std::size_t room = ch::kHeaderSize + ch::kMaxBody - c->bytes.size();
    const ssize_t n = recv(c->fd.get(), chunk, std::min(room, sizeof chunk), 0);
    if (n > 0) {
      c->bytes.insert(c->bytes.end(), chunk, chunk + n);
      ch::Event event;
      std::size_t used = 0;
      const ch::Decoded state = ch::decode(c->bytes, &event, &used);
      if (state == ch::Decoded::Refused) return drop(c);
      if (state == ch::Decoded::Complete) return answer(c, event);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return drop(c);  // closed before a whole frame, or an error
  }
}

void AutomationEndpoint::answer(Connection* c, const ch::Event& event) {
  if (event.eventClass != "VTtx" || event.eventId != "Proc") {
    ch::send_event(c->fd.get(), ch::make_reply(std::nullopt), 2000);
    return drop(c);
  }
  auto handler = std::make_shared<VTScriptCommandHandler>(delegate_, AutomationRequest::fromEvent(event));
  const int value = handler->performDefaultImplementation();
  ch::send_event(c->fd.get(), ch::make_reply(value), 2000);
  drop(c);
  // Steps 7 and 8 after the answer has gone.
  QTimer::singleShot(0, this, [handler] { handler->completeRequest(); });
}

}  // namespace vt::app
