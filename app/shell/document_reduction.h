// The bodies of a document's chromatic-aberration and noise reductions: plain functions over
// the image they are given (each run holds its own reference to it), run on the document's
// background thread. They never touch the document or a window.
#pragma once

#include <functional>

#include "app/shell/MyDocument.h"

namespace vt::app {

// What a run reads: the image block (an RgbeImage for 32 bits, else the bitmap), its size and
// depth, and the engine thread count read on the main thread.
struct ReductionInput {
  MyDocument::DataBlockRef hdr;
  MyDocument::BitmapRef ldr;
  int width = 0;
  int height = 0;
  int bps = 8;
  int threads = 1;
};

// What the end step installs: a new image block when the run made one. `failed` asks for the
// "Insufficient memory to proceed" alert (the image stays as it was).
struct ReductionResult {
  bool failed = false;
  MyDocument::DataBlockRef hdr;
  MyDocument::BitmapRef ldr;
};

// The tile size of the photo noise reduction for an engine thread count: 2048 for 1..3,
// 1024 for 4..7, 512 from 8 on (counts outside 1..32 are limited first).
int noiseTileSize(int threads);

ReductionResult runReduceCA(const ReductionInput& in);
ReductionResult runReduceNoise(const ReductionInput& in);

// Tests hold a run at its start: the hook runs on the run's thread before the engine.
void setReductionStartHookForTesting(std::function<void()> hook);
void reductionStartHook();

}  // namespace vt::app
