#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/threads.h"
#include "testing/support.h"

namespace vt {
namespace {

// Every band arrives before any leaves: the launch must give each band a thread of its own at
// the same time. Gives up after a generous wait, so a missing thread fails the check instead
// of hanging the test.
bool all_arrive(std::atomic<int>& arrived, int bands) {
  ++arrived;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() < bands)
    if (std::chrono::steady_clock::now() > until) return false;
  return true;
}

TEST(BandTeam, LaunchesInTheScopeStartNoThreadAndRunEveryBandOnce) {
  // Once the team has started, every thread creation fails: the bands of launches in the scope
  // still run together on as many threads as there are bands, each once, launch after launch.
  BandTeamScope team(6);
  testing::ThreadFailureScope fail(1, -1);
  for (int bands : {6, 2, 5, 6}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
    std::atomic<int> arrived{0}, together{0};
    std::mutex m;
    std::set<pthread_t> threads;
    const int n = run_bands(bands, [&](int b) {
      ++runs[static_cast<std::size_t>(b)];
      if (all_arrive(arrived, bands)) ++together;
      std::lock_guard<std::mutex> lock(m);
      threads.insert(pthread_self());
    });
    EXPECT_EQ(n, bands);
    for (int b = 0; b < bands; ++b) EXPECT_EQ(runs[static_cast<std::size_t>(b)].load(), 1) << bands << " " << b;
    EXPECT_EQ(together.load(), bands);
    EXPECT_EQ(static_cast<int>(threads.size()), bands);
  }
}

TEST(BandTeam, AOneThreadScopeKeepsTheEnclosingTeam) {
  // A call with one worker inside a run that has a team makes a scope of one: launches after
  // it still run together on the team's threads, none started for them.
  BandTeamScope team(4);
  BandTeamScope one(1);
  testing::ThreadFailureScope fail(1, -1);
  std::atomic<int> arrived{0}, together{0};
  EXPECT_EQ(run_bands(4, [&](int) {
              if (all_arrive(arrived, 4)) ++together;
            }),
            4);
  EXPECT_EQ(together.load(), 4);
}

TEST(BandTeam, RowsAndCopiesMatchTheFormsWithoutTeam) {
  std::vector<int> plain(997), teamed(997);
  auto fill = [](std::vector<int>& v) {
    run_row_bands(static_cast<int>(v.size()), 8, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) v[static_cast<std::size_t>(y)] = y * 7 + y0;  // band start kept in the value
    });
  };
  fill(plain);
  std::vector<unsigned char> src(3u << 20), a(src.size(), 1), b(src.size(), 1);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 31 + 5);
  copy_in_bands(a.data(), src.data(), src.size(), 8);
  {
    BandTeamScope team(8);
    fill(teamed);
    copy_in_bands(b.data(), src.data(), src.size(), 8);
    zero_in_bands(b.data() + 100, 1u << 20, 8);
  }
  zero_in_bands(a.data() + 100, 1u << 20, 8);
  EXPECT_EQ(plain, teamed);
  EXPECT_EQ(a, b);
}

TEST(BandTeam, NestedLargerAndStopLaunchesShareTheHelpers) {
  // Launches from inside bands, launches of more bands than threads and Stop launches all run
  // every band on the four threads of the scope: no thread is started for them.
  BandTeamScope team(4);
  testing::ThreadFailureScope fail(1, -1);
  const int outer = 0;
  ScopedRun run(&outer);  // registered after the team started: bands still see it
  std::vector<std::atomic<int>> inner(4 * 7), large(9);
  std::vector<const void*> seen(4 + 4 * 7, nullptr);
  std::mutex m;
  std::set<pthread_t> threads;
  auto note = [&] {
    std::lock_guard<std::mutex> lock(m);
    threads.insert(pthread_self());
  };
  run_bands(4, [&](int b) {
    seen[static_cast<std::size_t>(b)] = current_run();
    note();
    run_bands(7, [&](int i) {
      ++inner[static_cast<std::size_t>(b * 7 + i)];
      seen[static_cast<std::size_t>(4 + b * 7 + i)] = current_run();
      note();
    });
  });
  for (const auto& c : inner) EXPECT_EQ(c.load(), 1);
  for (const void* r : seen) EXPECT_EQ(r, &outer);
  EXPECT_EQ(run_bands(9, [&](int b) { ++large[static_cast<std::size_t>(b)]; note(); }), 9);
  for (const auto& c : large) EXPECT_EQ(c.load(), 1);
  std::atomic<int> stopped{0};
  EXPECT_EQ(run_bands(3, [&](int) { ++stopped; note(); }, UnstartedBand::Stop), 3);
  EXPECT_EQ(stopped.load(), 3);
  EXPECT_LE(threads.size(), 4u);
}

TEST(BandTeam, ABandFailingOnTheCallerLeavesNoBandRunning) {
  // Each of the four threads holds one band; the caller's band throws after all arrived.
  BandTeamScope team(4);
  const pthread_t caller = pthread_self();
  std::atomic<int> finished{0}, arrived{0};
  EXPECT_THROW(run_bands(4,
                         [&](int) {
                           all_arrive(arrived, 4);
                           if (pthread_equal(pthread_self(), caller)) throw std::runtime_error("band");
                           std::this_thread::sleep_for(std::chrono::milliseconds(2));
                           ++finished;
                         }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 3);
  // The team takes launches again afterwards.
  std::atomic<int> runs{0};
  EXPECT_EQ(run_bands(4, [&](int) { ++runs; }), 4);
  EXPECT_EQ(runs.load(), 4);
}

}  // namespace
}  // namespace vt
