// The memory allocator's settings of the application, set once at start-up before any window
// or thread exists.
//
// Without them every merge touched about 22 MB of fresh pages (5,600 page faults for three
// 1240 × 846 photos) even when the same sizes had just been freed: the merge runs on a new
// thread, whose allocator arena changes from run to run, and freed memory at the top of an
// arena is handed back to the system as soon as it passes the allocator's sliding threshold.
// With one arena, a fixed mapping threshold and a higher trim threshold, the blocks a merge
// frees (its stack of photos, the reduced copies, the screen image) serve the next merge.
//
// What it keeps: at most kTrimThresholdBytes of freed memory at the top of the heap. Blocks of
// kMmapThresholdBytes or more (a single 24 MP photo already is one) are still mapped on their
// own and given back to the system when freed, as before.
#pragma once

#include <cstddef>

namespace vt::app {

inline constexpr std::size_t kMmapThresholdBytes = std::size_t{32} << 20;
inline constexpr std::size_t kTrimThresholdBytes = std::size_t{64} << 20;
inline constexpr int kArenaCount = 1;

// Sets the three values (mallopt) the first time it is called and returns true when they
// were all taken; later calls change nothing and return false.
bool applyAllocatorSettings();

}  // namespace vt::app
