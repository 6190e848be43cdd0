#include "app/merge/qt/MergeControllers.h"

#include "app/merge/qt/InputController.h"
#include "app/merge/qt/LoadPhotosController.h"

namespace vt::app {

std::unique_ptr<PhotoSelection> MergeControllers::makePhotoSelection() {
  auto controller = std::make_unique<LoadPhotosController>();
  controller->setAutomationWaitAction(automationWaitAction_);
  return controller;
}

ExposureValuesInput* MergeControllers::makeExposureValuesInput() { return new InputController; }

}  // namespace vt::app
