// The forms in which the programs run the two alignment searches, for tests that must hold on
// every one of them: the shift search's maximum shift and the feature alignment's search reach
// and model, each under the variant of the program that uses it.
#pragma once

#include "foundation/variant.h"

namespace vt::testing {

struct ShiftForm {
  const char* name;
  Deliverable deliverable;
  float maxShift;  // as a fraction of the size; the merge tool passes 12
};

// The plug-in (8 %), the application and the batch (12 % by default, 25 and 50 %) and the
// merge tool's -a1.
inline constexpr ShiftForm kShiftForms[] = {{"plug-in", Deliverable::PlugIn, 0.08f},
                                            {"application 12 %", Deliverable::Application, 0.12f},
                                            {"batch 25 %", Deliverable::Application, 0.25f},
                                            {"application 50 %", Deliverable::Application, 0.50f},
                                            {"merge tool -a1", Deliverable::Tessaline, 12.0f}};

struct FeatureForm {
  const char* name;
  Deliverable deliverable;
  double maxShift;  // as a fraction of the size; the merge tool passes 12
  int perspective;
};

// The application's and the batch's affine and perspective fits, the plug-in's, and the merge
// tool's -a2 (affine) and -a2np (perspective).
inline constexpr FeatureForm kFeatureForms[] = {{"application, affine", Deliverable::Application, 0.12, 0},
                                                {"application, perspective", Deliverable::Application, 0.12, 1},
                                                {"plug-in, perspective", Deliverable::PlugIn, 0.10, 1},
                                                {"merge tool -a2", Deliverable::Tessaline, 12.0, 0},
                                                {"merge tool -a2np", Deliverable::Tessaline, 12.0, 1}};

}  // namespace vt::testing
