/*
 * Creates the merge dialogs' controllers on request, handing one shared wait-state function to
 * both the photo selection and the default options dialog.
 */
#include "app/merge/qt/MergeControllers.h"

#include "app/merge/qt/InputController.h"
#include "app/merge/qt/LoadPhotosController.h"
#include "app/merge/qt/PreprocessingController.h"

namespace vt::app {

std::unique_ptr<PhotoSelection> MergeControllers::makePhotoSelection() {
  auto controller = std::make_unique<LoadPhotosController>();
  controller->setAutomationWaitAction(automationWaitAction_);
  return controller;
}

ExposureValuesInput* MergeControllers::makeExposureValuesInput() { return new InputController; }

MergeOptions* MergeControllers::makeMergeOptions() {
  // An empty function tests false and falls through; a given maker's result is returned unchecked,
  // even null, and it gets no wait action.
  if (makeOptions_) return makeOptions_();
  return new PreprocessingController(automationWaitAction_);
}

}  // namespace vt::app
