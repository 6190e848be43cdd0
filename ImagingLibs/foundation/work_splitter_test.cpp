/*
 * Records which header each body call received and what it wrote, then compares the split with
 * expected partitions. The split helper runs DivideWork with a recording body and returns the
 * headers in worker order. The later tests force thread creation or allocation to fail and require
 * the same output as a threaded run, with only the ownThread flag showing where a block ran.
 */
#include "foundation/work_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

struct Seen {
  int worker, own, first, end;
  bool operator==(const Seen&) const = default;
};

// The header must stay the first member, since the splitter overwrites the first 16 bytes of each
// copy. The pointers are copied as they are, so all bodies share one mutex, one list and one
// output.
struct Block {
  WorkBlockHeader h;
  std::mutex* mu;
  std::vector<Seen>* seen;
  std::vector<int>* out;  // out[i] = 2*i + 1, written by the bodies
};

void* record_body(void* p) {
  auto* b = static_cast<Block*>(p);
  {
    std::lock_guard<std::mutex> lock(*b->mu);
    b->seen->push_back({b->h.worker, b->h.ownThread, b->h.first, b->h.end});
  }
  // No lock is needed here: the blocks cover disjoint index ranges, so no two bodies write the
  // same element.
  for (int i = b->h.first; i < b->h.end; ++i) (*b->out)[static_cast<std::size_t>(i)] = 2 * i + 1;
  return nullptr;
}

std::vector<Seen> split(int first, int last, int threads, std::vector<int>* out = nullptr) {
  std::mutex mu;
  std::vector<Seen> seen;
  // Sized by last, not by the length of the range, because bodies write at absolute indices.
  std::vector<int> local(static_cast<std::size_t>(last > 0 ? last : 0), 0);
  // The header starts at -1, so a field the splitter failed to fill would show up in the recorded
  // values.
  Block b{{-1, -1, -1, -1}, &mu, &seen, out ? out : &local};
  DivideWork(first, last, threads, record_body, &b, sizeof b);
  // Threads reach the list in varying order; sorting by worker makes the result comparable.
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& c) { return a.worker < c.worker; });
  return seen;
}

TEST(WorkSplitter, Partitions) {
  struct Case {
    int first, last, threads;
    std::vector<Seen> want;
  } cases[] = {
      {0, 10, 4, {{0, 1, 0, 2}, {1, 1, 2, 4}, {2, 1, 4, 6}, {3, 1, 6, 10}}},
      {0, 10, 1, {{0, 0, 0, 10}}},
      {5, 5, 1, {{0, 0, 5, 5}}},            // one thread: the body runs once, even on nothing
      {5, 5, 4, {}},                        // empty range on several threads: no body
      {0, 3, 8, {{0, 1, 0, 1}, {1, 1, 1, 2}, {2, 1, 2, 3}}},  // fewer indices than threads
      {100, 107, 2, {{0, 1, 100, 103}, {1, 1, 103, 107}}},
      // Thread counts above 32 are clamped to 32.
      {0, 64, 1000, {}},
  };
  for (auto& c : cases) {
    auto got = split(c.first, c.last, c.threads);
    // 64 indices on 32 threads give 2 each, so the last block is 62 to 64.
    if (c.threads == 1000) {
      ASSERT_EQ(got.size(), 32u);
      EXPECT_EQ(got.back().first, 62);
      EXPECT_EQ(got.back().end, 64);
      continue;
    }
    EXPECT_EQ(got, c.want) << c.first << ".." << c.last << " on " << c.threads;
  }
}

TEST(WorkSplitter, FailedThreadStartsRunInCallerWithSameResult) {
  std::vector<int> threaded(1000, 0), fallback(1000, 0);
  split(0, 1000, 6, &threaded);

  std::vector<Seen> seen;
  {
    testing::ThreadFailureScope fail(2, 3);  // threads 2, 3 and 4 cannot be created
    seen = split(0, 1000, 6, &fallback);
  }
  EXPECT_EQ(threaded, fallback);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(fallback[static_cast<std::size_t>(i)], 2 * i + 1);
  ASSERT_EQ(seen.size(), 6u);
  // Threads count from 1 and workers from 0, so failed threads 2 to 4 are workers 1 to 3.
  const int own[6] = {1, 0, 0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].own, own[i]) << i;

  std::vector<int> none(1000, 0);
  {
    testing::ThreadFailureScope fail(1, -1);  // no thread at all
    seen = split(0, 1000, 6, &none);
  }
  EXPECT_EQ(none, threaded);
  for (const auto& s : seen) EXPECT_EQ(s.own, 0);
}

TEST(WorkSplitter, DebugLines) {
  _debugThreading = 1;
  testing::CaptureFd err(2);
  split(0, 10, 4);
  const std::string text = err.finish();
  _debugThreading = 0;
  // The calling thread prints these lines in block order before it starts each block, so the text
  // is fixed even though the bodies run concurrently.
  EXPECT_EQ(text,
            "START=0 END=10 perThread=2\n"
            "----> 0: 0 - 2\n----> 1: 2 - 4\n----> 2: 4 - 6\n----> 3: 6 - 10\n");

  testing::CaptureFd quiet(2);
  split(0, 10, 4);
  EXPECT_EQ(quiet.finish(), "");
}

TEST(WorkSplitter, BlockCopyAllocationFailureStillProcessesEverything) {
  std::vector<int> out(100, 0);
  testing::AllocFailureScope fail(1);  // the array of block copies
  auto seen = split(0, 100, 4, &out);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 2 * i + 1);
  // Still four blocks: running through a single copy changes where they run, not how the range is
  // divided.
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) EXPECT_EQ(s.own, 0);
}

}  // namespace
}  // namespace vt
