// The allocator's settings of the application: taken once, a freed image-sized block serves a
// later thread without fresh pages, blocks past the mapping threshold go back to the system,
// and no more than the trim threshold of freed memory is kept.
#include "app/shell/allocator_settings.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vt::app {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;  // the sanitizer's allocator ignores these settings
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

long threadFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Allocates and fills `bytes` on a new thread, frees them, and returns the page faults the
// filling cost that thread.
long faultsOfAFilledBlockOnANewThread(std::size_t bytes) {
  long faults = -1;
  std::thread([&] {
    auto* p = static_cast<unsigned char*>(std::malloc(bytes));
    const long before = threadFaults();
    if (p) std::memset(p, 0x5a, bytes);
    // The filling is kept: the block's contents are seen as used.
    asm volatile("" : : "r"(p) : "memory");
    faults = threadFaults() - before;
    std::free(p);
  }).join();
  return faults;
}

// The allocator's arenas so far (malloc_info's heaps).
int arenaCount() {
  char* text = nullptr;
  std::size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

TEST(AllocatorSettings, TakenOnceThenFreedBlocksServeTheNextMergeThread) {
  if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is in use";
  // Threads that allocated before the settings keep arenas of their own, which later threads
  // may be handed (the application takes the settings before any thread exists).
  const int arenasBefore = arenaCount();
  EXPECT_TRUE(applyAllocatorSettings());
  EXPECT_FALSE(applyAllocatorSettings());
  EXPECT_FALSE(applyAllocatorSettings());
  if (arenasBefore != 1) GTEST_SKIP() << arenasBefore << " arenas existed before the settings";

  // A stack of three 1240 × 846 photos: 9.4 MB, 2,300 pages. The first thread touches them
  // fresh; a later thread gets the same pages back.
  constexpr std::size_t kStack = std::size_t{1240} * 846 * 3 * 3;
  constexpr long kPages = static_cast<long>(kStack / 4096);
  const long first = faultsOfAFilledBlockOnANewThread(kStack);
  EXPECT_GT(first, kPages / 2);
  for (int run = 0; run < 3; ++run) EXPECT_LT(faultsOfAFilledBlockOnANewThread(kStack), kPages / 20) << run;
}

TEST(AllocatorSettings, LargeBlocksGoBackAndAtMostTheTrimThresholdIsKept) {
  if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is in use";
  applyAllocatorSettings();

  // One 24 MP photo at 8 bits: mapped on its own, given back when freed.
  constexpr std::size_t kPhoto = std::size_t{6000} * 4000 * 3;
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  auto* photo = static_cast<unsigned char*>(std::malloc(kPhoto));
  ASSERT_NE(photo, nullptr);
  std::memset(photo, 1, kPhoto);
  asm volatile("" : : "r"(photo) : "memory");
  EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kPhoto);
  std::free(photo);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);

  // Twenty blocks just below the mapping threshold (620 MB) come from the heap; once freed, the
  // heap keeps no more than the trim threshold of them.
  std::vector<void*> blocks;
  for (int i = 0; i < 20; ++i) {
    void* b = std::malloc(kMmapThresholdBytes - 4096);
    ASSERT_NE(b, nullptr);
    std::memset(b, 2, 4096);
    asm volatile("" : : "r"(b) : "memory");
    blocks.push_back(b);
  }
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  EXPECT_LE(mallinfo2().keepcost, kTrimThresholdBytes);
  // The free memory of every arena: with the one arena the settings allow, little beside it.
  if (arenaCount() == 1) EXPECT_LE(mallinfo2().fordblks, kTrimThresholdBytes + (std::size_t{4} << 20));
}

}  // namespace
}  // namespace vt::app
