// Named notifications with user-info maps, delivered to the observers registered for the
// name, filtered by sender or from any sender.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vt::platform {

struct Notification {
  QString name;
  const void* object = nullptr;   // the sender (nullptr: posted without one)
  QVariantMap userInfo;           // numbers, QString, QByteArray, object refs (QVariant::fromValue<void*>)
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  static NotificationCenter& defaultCenter();
  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // `object` nullptr = from any sender. Thread-safe; handlers run outside the lock.
  void addObserver(const void* observer, const QString& name, const void* object, Handler h);
  void removeObserver(const void* observer);                         // all its entries
  void removeObserver(const void* observer, const QString& name, const void* object);
  // Synchronous: every matching handler runs on the posting thread before post returns.
  // An observer removed while a post runs is not called after its removal returns.
  void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

 private:
  struct Entry;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

// Wraps `h` so that a notification posted on the main thread runs at once, and one posted on
// another thread is queued to the main thread, in posting order. Deliveries after `context`
// (a QObject of the main thread) is destroyed are dropped.
NotificationCenter::Handler deliverOnMainThread(QObject* context, NotificationCenter::Handler h);

}  // namespace vt::platform
