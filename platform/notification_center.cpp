#include "platform/notification_center.h"

#include "platform/main_thread.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>

namespace vt::platform {

struct NotificationCenter::Entry {
  const void* observer;
  QString name;
  const void* object;
  Handler handler;
  std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserver(const void* observer, const QString& name, const void* object,
                                     Handler h) {
  if (!h) return;
  auto entry = std::make_shared<Entry>();
  entry->observer = observer;
  entry->name = name;
  entry->object = object;
  entry->handler = std::move(h);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, const QString& name,
                                        const void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer || e->name != name || e->object != object) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      if (e->name == name && (e->object == nullptr || e->object == object)) matching.push_back(e);
    }
  }
  if (matching.empty()) return;
  const Notification note{name, object, userInfo};
  // Outside the lock, so that a handler may post, add or remove observers.
  for (const auto& e : matching) {
    if (!e->removed) e->handler(note);
  }
}

namespace {

// Keeps the main-thread context of a forwarding handler reachable from other threads:
// cleared (under the lock) when the context is destroyed, so that no worker posts to a
// dying object; the lock also puts the queued deliveries in posting order.
struct Relay {
  std::mutex mutex;
  QObject* context = nullptr;
};

}  // namespace

NotificationCenter::Handler deliverOnMainThread(QObject* context, NotificationCenter::Handler h) {
  auto relay = std::make_shared<Relay>();
  relay->context = context;
  if (context) {
    QObject::connect(context, &QObject::destroyed, [relay] {
      std::lock_guard<std::mutex> lock(relay->mutex);
      relay->context = nullptr;
    });
  }
  auto handler = std::make_shared<NotificationCenter::Handler>(std::move(h));
  return [relay, handler](const Notification& note) {
    if (isMainThread()) {
      QObject* ctx = nullptr;
      {
        std::lock_guard<std::mutex> lock(relay->mutex);
        ctx = relay->context;
      }
      if (ctx) (*handler)(note);
      return;
    }
    std::lock_guard<std::mutex> lock(relay->mutex);
    if (!relay->context) return;
    // Queued to the context's thread; Qt drops the call if the context dies first.
    QMetaObject::invokeMethod(
        relay->context, [handler, note] { (*handler)(note); }, Qt::QueuedConnection);
  };
}

}  // namespace vt::platform
