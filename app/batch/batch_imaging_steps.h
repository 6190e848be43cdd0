// The real work on the sets of a bracketed batch run: loading, noise reduction, alignment,
// merging, the processes and saving, over the loader, the apply functions and the saver.
#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_run.h"

namespace vt::app::batch {

struct BatchStepsHost {  // callbacks into the window, called on the run's thread
  std::function<void(const QString& title, const QString& message)> alert;
  std::function<void()> reportUpdated;
};

// `job` is the run's own copy; its resPath is read when each set starts (the run sets it).
std::unique_ptr<BatchSetSteps> makeBatchImagingSteps(const BatchJob& job, BatchStepsHost host);

}  // namespace vt::app::batch
