// The bracketed batch's run as the window's run host drives it: a BatchRun over its set
// steps, each with its own copy of the job taken on the main thread.
#pragma once

#include <memory>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_imaging_steps.h"
#include "app/batch/batch_run.h"
#include "app/batch/qt/batch_run_host.h"

namespace vt::app::batch {

class BracketedRun : public HostedRun {
 public:
  BracketedRun(const BatchJob& job, std::unique_ptr<BatchSetSteps> steps) : run_(job), steps_(std::move(steps)) {}
  int run() override { return run_.run(*steps_); }
  void requestStop() override { run_.requestStop(); }
  bool stopRequested() const { return run_.stopRequested(); }
  QString report() const override { return run_.report(); }
  QString resPath() const override { return run_.resPath(); }

 private:
  BatchRun run_;
  std::unique_ptr<BatchSetSteps> steps_;
};

// The run OK starts: the imaging steps over the loader, the apply functions and the saver.
std::unique_ptr<HostedRun> makeImagingBracketedRun(const BatchJob& job, BatchStepsHost host);

}  // namespace vt::app::batch
