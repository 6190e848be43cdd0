// The work splitter: shares an index range out in fixed blocks, one per worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The four integers that begin every parameter block handed to the splitter.
struct WorkBlockHeader {
  std::int32_t worker;     // worker index, 0-based
  std::int32_t ownThread;  // 1 when the block runs on a thread created for it
  std::int32_t first;      // first index
  std::int32_t end;        // end index, exclusive
};
static_assert(sizeof(WorkBlockHeader) == 16, "WorkBlockHeader is four 32-bit integers");

// A thread body: processes [first, end) of the block copy it is given.
using WorkBody = void* (*)(void* block);

// When non-zero the splitter writes its split to the standard error.
extern int _debugThreading;

// Processes [first, last) on up to nThreads (clamped to 1..32) threads; each worker gets
// its own copy of the caller's block (blockSize bytes, beginning with a WorkBlockHeader).
// Returns when the whole range has been processed; blocks whose thread cannot be created
// run on the caller's thread.
void DivideWork(int first, int last, int nThreads, WorkBody body, const void* block,
                std::size_t blockSize);
void DivideWorkImpl(int first, int last, int nThreads, WorkBody body, const void* block,
                    std::size_t blockSize);

}  // namespace vt
