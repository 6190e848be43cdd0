/*
 * Splits an index range into consecutive blocks and runs the body once per block, each time on a
 * copy of the caller's parameter block with a freshly written header. Copies are filled first,
 * then threads are started in block order, and the call ends after joining them. If memory or a
 * thread is lacking, the same blocks run on the calling thread, so the split itself does not
 * change.
 */
#include "foundation/work_splitter.h"

#include <cstdio>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt {

int _debugThreading = 0;

void DivideWork(int first, int last, int nThreads, WorkBody body, const void* block,
                std::size_t blockSize) {
  DivideWorkImpl(first, last, nThreads, body, block, blockSize);
}

void DivideWorkImpl(int first, int last, int nThreads, WorkBody body, const void* block,
                    std::size_t blockSize) {
  if (!body || !block || blockSize < sizeof(WorkBlockHeader)) return;
  nThreads = clamp_threads(nThreads);
  const int n = last - first;

  int blocks = 1;
  int share = n;
  if (nThreads > 1) {
    share = n / nThreads;
    // With fewer indices than threads, one block per index: 3 indices on 8 threads give 3 blocks
    // of 1. An empty range gives no blocks.
    blocks = share >= 1 ? nThreads : (n > 0 ? n : 0);
    if (share == 0) share = 1;
  }

  if (_debugThreading) std::fprintf(stderr, "START=%d END=%d perThread=%d\n", first, last, share);
  if (blocks == 0) return;

  auto copies = try_alloc<unsigned char>(static_cast<std::size_t>(blocks) * blockSize);
  const bool oneCopy = !copies;
  if (oneCopy) {
    // Not enough memory for a copy per worker: run every block in this thread, one after
    // the other, through a single copy.
    copies = try_alloc<unsigned char>(blockSize);
    if (!copies) {
      std::fprintf(stderr, "DivideWork: out of memory\n");
      return;
    }
  }

  auto blockAt = [&](int i) -> unsigned char* {
    return copies.get() + (oneCopy ? 0 : static_cast<std::size_t>(i) * blockSize);
  };
  auto fill = [&](int i) {
    unsigned char* c = blockAt(i);
    std::memcpy(c, block, blockSize);
    WorkBlockHeader h;
    h.worker = i;
    h.ownThread = 1;
    h.first = first + i * share;
    // The last block also takes the remainder: 0 to 10 on 4 threads has share 2, so it covers 6 to
    // 10.
    h.end = (i == blocks - 1) ? last : first + (i + 1) * share;
    std::memcpy(c, &h, sizeof h);
  };
  if (!oneCopy)
    for (int i = 0; i < blocks; ++i) fill(i);

  pthread_t handles[kMaxThreads];
  bool started[kMaxThreads] = {};
  for (int i = 0; i < blocks; ++i) {
    // The single copy is refilled for each block, because the previous body may have changed it.
    if (oneCopy) fill(i);
    unsigned char* c = blockAt(i);
    if (_debugThreading) {
      WorkBlockHeader h;
      std::memcpy(&h, c, sizeof h);
      std::fprintf(stderr, "----> %d: %d - %d\n", h.worker, h.first, h.end);
    }
    if (blocks > 1 && !oneCopy && create_thread(&handles[i], body, c) == 0) {
      started[i] = true;
      continue;
    }
    // The header promised an own thread; correct it before the body reads it.
    const std::int32_t own = 0;
    std::memcpy(c + offsetof(WorkBlockHeader, ownThread), &own, sizeof own);
    body(c);
  }
  // The threads use the copies, which are freed on return, so join first.
  for (int i = 0; i < blocks; ++i)
    if (started[i]) pthread_join(handles[i], nullptr);
}

}  // namespace vt
