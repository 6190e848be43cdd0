// The application's merge controllers for the merge launcher: the photo selection dialog
// with its checks and the exposure-values dialog. The merge options come from the function
// given, else from the "Merge to HDR Options" dialog.
#pragma once

#include <functional>
#include <memory>

#include "app/shell/MergeLauncher.h"

namespace vt::app {

class MergeControllers : public MergeControllerFactory {
 public:
  // automationWaitAction: the delegate's pending-request state, read by the checks.
  explicit MergeControllers(std::function<int()> automationWaitAction,
                            std::function<MergeOptions*()> makeOptions = {})
      : automationWaitAction_(std::move(automationWaitAction)), makeOptions_(std::move(makeOptions)) {}

  std::unique_ptr<PhotoSelection> makePhotoSelection() override;
  ExposureValuesInput* makeExposureValuesInput() override;
  // The merge options dialog, unless another maker was given.
  MergeOptions* makeMergeOptions() override;

 private:
  std::function<int()> automationWaitAction_;
  std::function<MergeOptions*()> makeOptions_;
};

}  // namespace vt::app
