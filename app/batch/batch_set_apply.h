// The imaging of a merged bracketed set: merging the stack into the set's HDR file (Radiance
// or OpenEXR, under a free name), and applying one requested process to the set, either by
// fusing the stack or by tone mapping the HDR file read back from disk. Runs on the batch
// run's thread; report lines are appended to `report`.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_set_data.h"

namespace vt::app::batch {

// Merges the set's stack (with ghost removal and chromatic-aberration reduction as the job
// asks), keeps the merge's ghost mask in `data`, and writes the HDR file under the set's name
// in job.resPath (a taken name gets "_1", "_2" …). `hdrExtension` is ".hdr" or ".exr".
// Sets data.hdrPath, data.hdrExtension and set.hdrPath when written.
BatchMergeResult mergeAndWriteHdr(const BatchJob& job, BatchSetInfo& set, BatchSetData& data,
                                  const QString& hdrExtension, QString& report);

// Applies one process (method 1..15 with its settings) to the set. The image, when there is
// one, goes to `out` with its own depth; a code result carries 0 (failed) or a negative
// engine code (−4: out of memory).
BatchProcessResult applyProcess(const BatchJob& job, BatchSetData& data, const PresetRecord& entry,
                                float evInfo, QString& report, BatchResultImage* out);

// The Fusion/Natural memory estimate in millions of bytes (64-bit arithmetic).
std::int64_t fusionNaturalEstimate(std::int64_t width, std::int64_t height, int bps, int spp,
                                   int count);
// Above this estimate Fusion/Natural works through temporary files at once.
inline constexpr std::int64_t kFusionNaturalDiskAbove = 8500;

// Test hooks: an allocation hook that may refuse a block of a given purpose (a refusal acts as
// out of memory), and a hook that sees every temporary path a run creates and removes.
struct BatchApplyHooks {
  // purpose: "ruridez", "fusion", "result"; return false to refuse.
  std::function<bool(const char* purpose, std::size_t bytes, bool onDisk)> allocate;
  std::function<void(const QString& path)> temporaryCreated;
  std::function<void(const QString& path)> temporaryRemoved;
};
void setBatchApplyHooks(BatchApplyHooks hooks);  // empty hooks: none

}  // namespace vt::app::batch
