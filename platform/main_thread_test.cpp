#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vt::platform {
namespace {

TEST(MainThread, QueuedCallsRunLaterOnTheMainThreadInOrder) {
  EXPECT_TRUE(isMainThread());
  std::vector<int> ran;
  bool offMain = false;
  performOnMain([&] { ran.push_back(0); }, false);  // from the main thread: queued too
  EXPECT_TRUE(ran.empty());
  std::thread worker([&] {
    EXPECT_FALSE(isMainThread());
    for (int i = 1; i <= 50; ++i) {
      performOnMain([&, i] {
        if (!isMainThread()) offMain = true;
        ran.push_back(i);
      }, false);
    }
  });
  worker.join();
  EXPECT_EQ(ran.size(), 0u);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(ran.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_FALSE(offMain);
}

TEST(MainThread, BlockingCallsWaitForTheMainThread) {
  bool inline_ran = false;
  performOnMain([&] { inline_ran = true; }, true);  // on the main thread: at once
  EXPECT_TRUE(inline_ran);

  // A worker waits for its call; the main thread sits in a nested loop meanwhile.
  std::atomic<int> value{0};
  std::atomic<bool> sawValueAfterReturn{false};
  bool ranOnMain = false;
  QEventLoop loop;
  std::thread worker([&] {
    performOnMain([&] {
      ranOnMain = isMainThread();
      value = 7;
    }, true);
    sawValueAfterReturn = value == 7;
    performOnMain([&] { loop.exit(3); }, false);
  });
  const int code = loop.exec();
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(sawValueAfterReturn);
}

// The way a background run ends a modal run: the stop arrives through the main thread while
// the main thread sits in nested loops (the modal run, and a dialog inside it).
TEST(MainThread, CallsReachTheMainThreadInsideNestedLoops) {
  QEventLoop outer;
  QEventLoop inner;
  std::vector<int> order;
  std::thread worker;
  performOnMain([&] {
    order.push_back(1);
    worker = std::thread([&] {
      performOnMain([&] { order.push_back(2); inner.exit(0); }, true);
      performOnMain([&] { order.push_back(3); outer.exit(5); }, false);
    });
    inner.exec();  // nested inside outer
    order.push_back(4);
  }, false);
  EXPECT_EQ(outer.exec(), 5);
  worker.join();
  // 1 and 2 ran inside the nested loop; 3 may come before or after the nested loop ends.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(std::min(order[2], order[3]), 3);
  EXPECT_EQ(std::max(order[2], order[3]), 4);
}

}  // namespace
}  // namespace vt::platform
