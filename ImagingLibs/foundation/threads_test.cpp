#include "foundation/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

TEST(ThreadCounts, Clamping) {
  EXPECT_EQ(clamp_threads(0), 1);
  EXPECT_EQ(clamp_threads(-5), 1);
  EXPECT_EQ(clamp_threads(7), 7);
  EXPECT_EQ(clamp_threads(33), 32);
  EXPECT_EQ(clamp_band_threads(8, 3), 3);
  EXPECT_EQ(clamp_band_threads(100, 1000), 32);
  EXPECT_EQ(clamp_band_threads(4, 0), 1);
  // One band per 16 rows at the most: small levels stay on the caller's thread.
  EXPECT_EQ(row_band_count(8, 31), 1);
  EXPECT_EQ(row_band_count(8, 48), 3);
  EXPECT_EQ(row_band_count(8, 4000), 8);
  EXPECT_EQ(row_band_count(0, 4000), 1);
  EXPECT_EQ(row_band_count(64, 4000), 32);
  EXPECT_EQ(row_band_count(8, 0), 1);
  EXPECT_GE(hardware_threads(), 1);
  EXPECT_LE(hardware_threads(), 32);
}

// A band body over rows, in the form the engine's band functions use: band i of T covers
// rows [i*c, (i+1)*c), the last band takes the rest.
std::vector<int> banded_squares(int rows, int threads) {
  std::vector<int> out(static_cast<std::size_t>(rows), -1);
  const int T = clamp_band_threads(threads, rows);
  run_bands(T, [&](int band) {
    const int c = rows / T;
    const int r0 = band * c;
    const int r1 = band == T - 1 ? rows : r0 + c;
    for (int r = r0; r < r1; ++r) out[static_cast<std::size_t>(r)] = r * r;
  });
  return out;
}

TEST(Bands, SameResultWhateverTheThreadsAndFailures) {
  const auto one = banded_squares(97, 1);
  EXPECT_EQ(banded_squares(97, 8), one);
  EXPECT_EQ(banded_squares(97, 500), one);  // clamped to 32
  EXPECT_EQ(banded_squares(5, 32), banded_squares(5, 1));  // clamped to the row count
  {
    testing::ThreadFailureScope fail(3, 2);
    EXPECT_EQ(banded_squares(97, 8), one);
  }
  {
    testing::ThreadFailureScope fail(1, -1);
    EXPECT_EQ(banded_squares(97, 8), one);
  }
}

TEST(RowBands, EveryRowOnceInContiguousBands) {
  const struct {
    int rows, threads, bands;
  } cases[] = {{10, 3, 3}, {7, 8, 7}, {1, 8, 1}, {100, 40, 32}, {5, 0, 1}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
    std::atomic<int> calls{0};
    run_row_bands(c.rows, c.threads, [&](int first, int end) {
      EXPECT_LT(first, end);
      for (int y = first; y < end; ++y) seen[static_cast<std::size_t>(y)]++;
      calls++;
    });
    EXPECT_EQ(calls.load(), c.bands) << c.rows << " rows, " << c.threads << " threads";
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  }
  int calls = 0;
  run_row_bands(0, 4, [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(RowBands, RowsStillRunWhenThreadsCannotBeCreated) {
  testing::ThreadFailureScope fail(1, -1);
  std::vector<int> seen(50, 0);
  run_row_bands(50, 4, [&](int first, int end) {
    for (int y = first; y < end; ++y) ++seen[static_cast<std::size_t>(y)];
  });
  for (int s : seen) EXPECT_EQ(s, 1);
}

TEST(ThreadCounts, HardwareThreadsCanBeSetForTests) {
  hooks::set_hardware_threads(3);
  EXPECT_EQ(hardware_threads(), 3);
  hooks::set_hardware_threads(100);
  EXPECT_EQ(hardware_threads(), kMaxThreads);
  hooks::set_hardware_threads(0);
  EXPECT_GE(hardware_threads(), 1);
  EXPECT_LE(hardware_threads(), kMaxThreads);
}

TEST(Bands, NothingOutlivesTheCall) {
  // Each band sleeps a little before writing into memory owned by this frame; a band left
  // running after run_bands returns would write after the check (and the sanitizer
  // build would see a use after return).
  std::atomic<int> finished{0};
  {
    testing::ThreadFailureScope fail(2);
    run_bands(6, [&](int) {
      struct timespec ts{0, 2000000};
      nanosleep(&ts, nullptr);
      ++finished;
    });
  }
  EXPECT_EQ(finished.load(), 6);
}

TEST(Bands, StopModeLeavesTheUnstartedBandsToTheCaller) {
  // Every band gets a thread, one band included; the first failed creation ends the launch
  // and its index is returned, with the creation's error.
  struct Case {
    int bands, failFirst, failCount;
    int returned;
  } cases[] = {{6, 0, 0, 6}, {40, 0, 0, 32}, {6, 3, 1, 2}, {6, 1, -1, 0}, {1, 1, 1, 0}, {1, 0, 0, 1}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> ran(32);
    int error = 0;
    int returned;
    {
      testing::ThreadFailureScope fail(c.failFirst, c.failCount);
      returned = run_bands(c.bands, [&](int band) { ++ran[static_cast<std::size_t>(band)]; }, UnstartedBand::Stop,
                           &error);
    }
    EXPECT_EQ(returned, c.returned) << c.bands << " bands, failing from " << c.failFirst;
    EXPECT_EQ(error, c.returned < clamp_threads(c.bands) ? EAGAIN : 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)].load(), i < c.returned ? 1 : 0) << i;
  }
  // The default mode runs every band, on the caller's thread where no thread starts.
  testing::ThreadFailureScope fail(1, -1);
  std::atomic<int> count{0};
  EXPECT_EQ(run_bands(5, [&](int) { ++count; }), 5);
  EXPECT_EQ(count.load(), 5);
}

// The run a thread works for: band threads, and threads started from band threads, inherit
// the run of the thread that started them, whether a band gets a thread or not.
TEST(RunOwner, BandsSeeTheCallersRun) {
  EXPECT_EQ(current_run(), nullptr);
  const int outer = 0, inner = 0;
  for (int failFirst : {0, 2}) {
    testing::ThreadFailureScope fail(failFirst, 1);
    std::vector<const void*> seen(4, nullptr), nested(16, nullptr), afterNested(4, nullptr);
    {
      ScopedRun run(&outer);
      run_bands(4, [&](int band) {
        seen[static_cast<std::size_t>(band)] = current_run();
        {
          ScopedRun mine(&inner);
          run_bands(4, [&](int b) { nested[static_cast<std::size_t>(band * 4 + b)] = current_run(); });
        }
        afterNested[static_cast<std::size_t>(band)] = current_run();
      });
      EXPECT_EQ(current_run(), &outer);
      int stopped = run_bands(3, [&](int) { EXPECT_EQ(current_run(), &outer); }, UnstartedBand::Stop);
      EXPECT_EQ(stopped, 3);
    }
    EXPECT_EQ(current_run(), nullptr);  // the previous run (none) comes back
    for (const void* r : seen) EXPECT_EQ(r, &outer) << failFirst;
    for (const void* r : nested) EXPECT_EQ(r, &inner) << failFirst;
    for (const void* r : afterNested) EXPECT_EQ(r, &outer) << failFirst;
  }
  // Without a registered run, band threads have none either.
  std::vector<const void*> none(3, &outer);
  run_bands(3, [&](int band) { none[static_cast<std::size_t>(band)] = current_run(); });
  for (const void* r : none) EXPECT_EQ(r, nullptr);
}

TEST(RunOwner, ThreadsCreatedDirectlyInheritTheRun) {
  const int owner = 0;
  ScopedRun run(&owner);
  const void* seen = nullptr;
  pthread_t t;
  ASSERT_EQ(create_thread(
                &t,
                [](void* p) -> void* {
                  *static_cast<const void**>(p) = current_run();
                  return nullptr;
                },
                &seen),
            0);
  pthread_join(t, nullptr);
  EXPECT_EQ(seen, &owner);
}

// Copies and fills split over threads give memmove's and memset's bytes: separate regions of
// odd lengths around the 256 KiB block, overlapping regions in both directions (left to
// memmove), and a thread that cannot start (its share runs on the caller).
TEST(BandCopies, CopyAndZeroMatchTheOneThreadForms) {
  const std::size_t kBlock = std::size_t{1} << 18;
  std::vector<std::uint8_t> pattern(4 * kBlock + 977);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{5}, kBlock, kBlock + 1, 2 * kBlock + 3, 3 * kBlock + 977})
    for (const int threads : {1, 3, 8}) {
      std::vector<std::uint8_t> dst(bytes + 2, 0xAB);
      copy_in_bands(dst.data() + 1, pattern.data(), bytes, threads);
      EXPECT_EQ(std::memcmp(dst.data() + 1, pattern.data(), bytes), 0) << bytes << ", " << threads;
      EXPECT_EQ(dst.front(), 0xAB);
      EXPECT_EQ(dst.back(), 0xAB);
      std::vector<std::uint8_t> z(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(bytes + 2));
      zero_in_bands(z.data() + 1, bytes, threads);
      for (std::size_t i = 1; i <= bytes; ++i) ASSERT_EQ(z[i], 0) << bytes << ", " << threads << ", byte " << i;
      EXPECT_EQ(z.front(), pattern.front());
      EXPECT_EQ(z.back(), pattern[bytes + 1]);
    }
  for (const std::ptrdiff_t shift : {std::ptrdiff_t{-1000}, std::ptrdiff_t{1000}}) {
    std::vector<std::uint8_t> expected = pattern, got = pattern;
    const std::size_t bytes = 3 * kBlock;
    const std::size_t from = 2000, to = static_cast<std::size_t>(2000 + shift);
    std::memmove(expected.data() + to, expected.data() + from, bytes);
    copy_in_bands(got.data() + to, got.data() + from, bytes, 8);
    EXPECT_EQ(got, expected) << shift;
  }
  testing::ThreadFailureScope fail(2);
  std::vector<std::uint8_t> dst(pattern.size());
  copy_in_bands(dst.data(), pattern.data(), pattern.size(), 4);
  EXPECT_EQ(dst, pattern);
}

TEST(Team, EveryPassRunsOnTheCallerAndEachHelperThatStarted) {
  // Each pass hands out 40 items through a shared counter, as the solvers do; every item is
  // taken exactly once in every pass, also when some helpers could not be created, and each
  // started helper and the caller run the task once per pass.
  for (int failFrom : {0, 1, 3}) {
    testing::ThreadFailureScope fail(failFrom, -1);
    WorkTeam team(5);
    const int helpers = failFrom == 0 ? 5 : failFrom - 1;
    for (int pass = 0; pass < 3; ++pass) {
      std::atomic<int> next{0};
      std::vector<std::atomic<int>> taken(40);
      std::vector<std::atomic<int>> calls(6);
      team.run([&](int helper) {
        ++calls[static_cast<std::size_t>(helper + 1)];
        for (int i; (i = next.fetch_add(1)) < 40;) ++taken[static_cast<std::size_t>(i)];
      });
      for (int i = 0; i < 40; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i)].load(), 1) << failFrom << " " << i;
      for (int h = -1; h < 5; ++h)
        EXPECT_EQ(calls[static_cast<std::size_t>(h + 1)].load(), h < helpers ? 1 : 0) << failFrom << " helper " << h;
    }
  }
}

}  // namespace
}  // namespace vt

TEST(Blocks, EveryIndexOnceInWholeBlocksForAnyThreadCount) {
  struct Case { std::uint64_t n, block; };
  const Case cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 4}, {100003, 4096}, {7, 0}};
  for (int threads : {1, 3, 8}) {
    vt::hooks::set_hardware_threads(threads);
    for (const Case& c : cases) {
      std::vector<std::atomic<int>> seen(c.n);
      std::atomic<int> calls{0};
      const std::uint64_t block = c.block < 1 ? 1 : c.block;
      vt::run_in_blocks(c.n, c.block, [&](std::uint64_t first, std::uint64_t end) {
        ++calls;
        EXPECT_EQ(first % block, 0u);
        EXPECT_TRUE(end == c.n || end % block == 0) << end;
        for (std::uint64_t i = first; i < end; ++i) ++seen[i];
      });
      for (std::uint64_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "n " << c.n << " at " << i;
      if (c.n == 0) {
        EXPECT_EQ(calls.load(), 0);
      }
    }
  }
  vt::hooks::set_hardware_threads(0);
}
