/*
 * Checks the notification center and its main-thread forwarding with handlers that record what
 * reaches them in local variables. Observers and senders are just addresses of local ints, since
 * the center only compares these pointers. The first three tests call plain handlers, which run
 * inside post. The last two wrap the handler in deliverOnMainThread and post from worker threads,
 * so those deliveries stay queued until the test calls sendPostedEvents, after joining the
 * workers.
 */
#include "platform/notification_center.h"

#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::platform {
namespace {

// Holds a copy of the notification, because the one a handler receives is a local of post and ends
// with it.
struct Seen {
  QString who;
  Notification note;
};

TEST(NotificationCenter, ObserversAreFilteredBySender) {
  NotificationCenter center;
  int senderA = 0, senderB = 0, obsAny = 0, obsA = 0, obsB = 0;
  std::vector<Seen> seen;
  auto record = [&seen](const char* who) {
    return [&seen, who](const Notification& n) { seen.push_back({who, n}); };
  };
  center.addObserver(&obsAny, "progressReportUpdated", nullptr, record("any"));
  center.addObserver(&obsA, "progressReportUpdated", &senderA, record("a"));
  center.addObserver(&obsB, "progressReportUpdated", &senderB, record("b"));

  const QByteArray block(4096, '\x05');
  center.post("progressReportUpdated", &senderA,
              {{"progressText", "Aligning"}, {"progressStatus", 42.5f}, {"histoData", block},
               {"document", QVariant::fromValue<void*>(&senderB)}});
  // Entries are called in the order they were added, so "any" comes before "a". The entry for
  // senderB is filtered out, although senderB's address travels in the user info: only the sender
  // argument counts.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].who, "any");
  EXPECT_EQ(seen[1].who, "a");
  const Notification& n = seen[1].note;
  EXPECT_EQ(n.name, "progressReportUpdated");
  EXPECT_EQ(n.object, &senderA);
  EXPECT_EQ(n.userInfo.value("progressText").toString(), "Aligning");
  EXPECT_FLOAT_EQ(n.userInfo.value("progressStatus").toFloat(), 42.5f);
  EXPECT_EQ(n.userInfo.value("histoData").toByteArray(), block);
  EXPECT_EQ(n.userInfo.value("document").value<void*>(), static_cast<void*>(&senderB));

  seen.clear();
  center.post("progressReportUpdated");  // posted without a sender: only "any sender" hears it
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].who, "any");
  EXPECT_EQ(seen[0].note.object, nullptr);

  seen.clear();
  center.post("userAction", &senderA, {{"actionTaken", "Saved"}});  // nobody listens
  EXPECT_TRUE(seen.empty());
}

TEST(NotificationCenter, RemovalByObserver) {
  NotificationCenter center;
  int sender = 0, obs1 = 0, obs2 = 0;
  int calls1 = 0, calls2 = 0;
  center.addObserver(&obs1, "histoUpdated", nullptr, [&](const Notification&) { ++calls1; });
  center.addObserver(&obs1, "coordChange", &sender, [&](const Notification&) { ++calls1; });
  center.addObserver(&obs1, "coordChange", nullptr, [&](const Notification&) { ++calls1; });
  center.addObserver(&obs2, "coordChange", nullptr, [&](const Notification&) { ++calls2; });

  // Here nullptr is no wildcard: the object must equal the registered one. The obs1 entry for any
  // sender therefore stays, and the next post raises calls1 to 1 rather than 2.
  center.removeObserver(&obs1, "coordChange", &sender);  // that entry only
  center.post("coordChange", &sender);
  EXPECT_EQ(calls1, 1);
  EXPECT_EQ(calls2, 1);

  center.removeObserver(&obs1);  // all of its entries
  center.post("coordChange", &sender);
  center.post("histoUpdated");
  EXPECT_EQ(calls1, 1);
  EXPECT_EQ(calls2, 2);
}

TEST(NotificationCenter, HandlersRunOnThePostingThreadAndMayChangeTheObservers) {
  NotificationCenter center;
  int self = 0, other = 0;
  int selfCalls = 0, otherCalls = 0, echoes = 0;
  // A handler that removes another observer and posts again: no deadlock, and the removed
  // observer is not called by the post in progress.
  center.addObserver(&self, "ping", nullptr, [&](const Notification&) {
    ++selfCalls;
    center.removeObserver(&other);
    // Takes the center's mutex again on the same thread, which works only because post releases it
    // before calling handlers.
    center.post("echo");
  });
  // Must be added after the "ping" handler of self. The post has already collected both entries
  // when self runs, so only the removed flag, read just before each call, keeps this one silent.
  center.addObserver(&other, "ping", nullptr, [&](const Notification&) { ++otherCalls; });
  center.addObserver(&self, "echo", nullptr, [&](const Notification&) { ++echoes; });
  center.post("ping");
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 0);
  EXPECT_EQ(echoes, 1);

  std::thread::id handlerThread;
  center.addObserver(&other, "work", nullptr,
                     [&](const Notification&) { handlerThread = std::this_thread::get_id(); });
  std::thread::id workerThread;
  std::thread worker([&] {
    workerThread = std::this_thread::get_id();
    center.post("work");
  });
  // The join also makes both thread ids, written by the worker, readable here.
  worker.join();
  EXPECT_EQ(handlerThread, workerThread);
}

// Several threads post; the forwarding handler runs every notification on the main thread,
// in the order they were posted (the test's lock makes that order total).
TEST(NotificationCenter, DeliverOnMainThreadKeepsPostingOrder) {
  NotificationCenter center;
  QObject context;
  int observer = 0;
  std::vector<int> delivered;
  bool offMain = false;
  center.addObserver(&observer, "progressReportUpdated", nullptr,
                     deliverOnMainThread(&context, [&](const Notification& n) {
                       if (!isMainThread()) offMain = true;
                       delivered.push_back(n.userInfo.value("seq").toInt());
                     }));
  // On the main thread it runs at once.
  center.post("progressReportUpdated", nullptr, {{"seq", -1}});
  ASSERT_EQ(delivered, std::vector<int>{-1});
  delivered.clear();

  // Held across both next++ and the post. Otherwise a thread could take 5 and be overtaken by the
  // one posting 6, and the queue would no longer match the numbers.
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::lock_guard<std::mutex> lock(order);
        center.post("progressReportUpdated", nullptr, {{"seq", next++}});
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(delivered.empty());  // nothing ran off the main thread
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(delivered.size(), 1200u);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(delivered[i], i);
  EXPECT_FALSE(offMain);
  center.removeObserver(&observer);
}

TEST(NotificationCenter, DeliveriesAfterTheContextIsDestroyedAreDropped) {
  NotificationCenter center;
  auto context = std::make_unique<QObject>();
  int observer = 0;
  int calls = 0;
  center.addObserver(&observer, "histoUpdated", nullptr,
                     deliverOnMainThread(context.get(), [&](const Notification&) { ++calls; }));
  std::thread([&] { center.post("histoUpdated"); }).join();  // queued
  // Destroying the context discards the call already queued to it and clears the relay's pointer,
  // which the later posts find null.
  context.reset();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(calls, 0);
  std::thread([&] { center.post("histoUpdated"); }).join();  // after: dropped at once
  // Covers the direct main-thread path, which has its own check for a destroyed context.
  center.post("histoUpdated");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vt::platform
