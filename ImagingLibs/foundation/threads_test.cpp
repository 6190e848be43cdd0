#include "foundation/threads.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace vt
