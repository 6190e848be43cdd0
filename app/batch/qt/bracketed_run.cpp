/*
 * Pairs a bracketed run with the imaging steps it drives.
 */
#include "app/batch/qt/bracketed_run.h"

namespace vt::app::batch {

// The returned run owns its steps.
std::unique_ptr<HostedRun> makeImagingBracketedRun(const BatchJob& job, BatchStepsHost host) {
  return std::make_unique<BracketedRun>(job, makeBatchImagingSteps(job, std::move(host)));
}

}  // namespace vt::app::batch
