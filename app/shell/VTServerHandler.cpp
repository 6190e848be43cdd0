/*
 * Waits for a "userAction" notification that belongs to one automation request and reports its
 * outcome to the client process as a single event on that client's socket. The constructor
 * subscribes, concerns filters by sender, and returnToClient unsubscribes, schedules the handler's
 * deletion and sends the result. The request record is shared with the delegate, and its
 * waitAction is cleared here only once the event has been sent.
 */
#include "app/shell/VTServerHandler.h"

#include <QMetaObject>

#include <cerrno>
#include <cstdio>

#include "app/shell/AppDelegate.h"
#include "platform/window_controller.h"
#include "platform/local_channel.h"
#include "platform/notification_center.h"

namespace vt::app {
namespace ch = vt::platform::channel;
namespace {

constexpr int kSendLimitMs = 2000;

void logLine(const char* format, int code) {
  std::fprintf(stderr, format, code);
  std::fflush(stderr);
}

}  // namespace

VTServerHandler::VTServerHandler(AppDelegate& delegate, AutomationContextRef request, QObject* parent)
    : QObject(parent), delegate_(delegate), request_(std::move(request)) {
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("userAction"), nullptr,
      vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification& n) {
        if (concerns(n.object)) returnToClient(n.userInfo.value(QStringLiteral("actionTaken")).toString());
      }));
}

// The order matters when requests overlap: a sender owned by another request is refused before the
// fallback, so B's document cannot answer for A even while A is being carried out. A null sender
// has no owner and so reaches the fallback.
bool VTServerHandler::concerns(const void* sender) const {
  if (sender == &delegate_) return true;
  if (!request_) return false;
  if (ownedBy(*request_, sender)) return true;
  for (const AutomationContextRef& other : delegate_.automationRequests())
    if (other != request_ && ownedBy(*other, sender)) return false;
  // While its photo opens or its merge starts, what has no other owner is this request's.
  return delegate_.requestBeingCarriedOut() == request_;
}

bool VTServerHandler::ownedBy(const AutomationContext& request, const void* sender) {
  // Without this a null sender would match a request whose panel is null.
  if (!sender) return false;
  if (sender == &request || sender == request.panel) return true;
  if (const MyDocument* doc = request.document) {
    if (sender == doc) return true;
    for (const vt::platform::WindowController* wc : doc->windowControllers())
      if (sender == wc) return true;
  }
  return false;
}

VTServerHandler::~VTServerHandler() { vt::platform::NotificationCenter::defaultCenter().removeObserver(this); }

int VTServerHandler::resultForAction(const QString& actionTaken) {
  return actionTaken == QLatin1String("Saved") || actionTaken == QLatin1String("SavedHDR") ? 0 : 1;
}

void VTServerHandler::returnToClient(const QString& actionTaken) {
  // 1. One answer only.
  if (!observing_) return;
  // Cleared before any step that can fail, so this handler does not repeat a failed send.
  observing_ = false;
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  deleteLater();

  // 2, 3.
  const int result = resultForAction(actionTaken);
  const QVariantMap dico = request_ ? request_->dico() : QVariantMap();
  // A null request also ends here, which is why request_ can be dereferenced further down.
  if (dico.isEmpty()) {
    std::fprintf(stderr, "returnToClient - automationDico not found\n");
    std::fflush(stderr);
    return;
  }
  // 4. The address: the client's result socket, named by its process id.
  const int client = dico.value(QStringLiteral("psn_lo")).toInt();
  int error = 0;
  const std::string folder = ch::channel_folder(&error);
  if (client <= 0 || folder.empty()) {
    logLine("AECreateDesc failed - error code: %d\n", client <= 0 ? ESRCH : error);
    return;
  }
  // 5, 6.
  ch::Event event("VTtx", "Reto");
  event.addLong(ch::kDirectObject, result);
  // 7. Only to that very process, of this user, within the limit; no reply is awaited.
  ch::Peer peer;
  ch::Fd to = ch::connect_to(ch::client_socket(folder, client), kSendLimitMs, &peer, &error);
  // Resetting the descriptor sends the next test down its failure path, so another process gets
  // nothing and EPERM is logged instead of errno.
  if (to && peer.pid != client) {
    to.reset();
    error = EPERM;
  }
  if (!to || !ch::send_event(to.get(), event, kSendLimitMs)) {
    logLine("VTServerHandler - AESendMessage failed - error code: %d\n", to ? errno : error);
    return;
  }
  // 8.
  request_->waitAction = 0;
  request_->result = result;
  // Queued, so terminate runs from the event loop after this call has returned.
  if (actionTaken == QLatin1String("SavedHDR"))
    QMetaObject::invokeMethod(&delegate_, &AppDelegate::terminate, Qt::QueuedConnection);
}

}  // namespace vt::app
