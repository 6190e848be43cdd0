/*
 * Checks that a scoped change of the deliverable is undone however the scope ends, and that the
 * behaviour predicates follow the current deliverable. Both tests work on the one process-wide
 * value, so each change goes through ScopedVariant; a value left behind would alter later tests in
 * the same process.
 */
#include "foundation/variant.h"

#include <gtest/gtest.h>

#include "foundation/variant_behaviour.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

// Leaves its scope early, as a failed fatal assertion does.
void leave_early_as_tessaline(bool* reached) {
  testing::ScopedVariant tool(Deliverable::Tessaline);
  // The return destroys the guard while the merge tool is still selected. The flag is set only if
  // the guard failed to select it.
  if (deliverable() == Deliverable::Tessaline) return;
  *reached = true;
}

TEST(Variant, ScopedSetterRestoresThePreviousVariantOnEveryExit) {
  ASSERT_EQ(deliverable(), Deliverable::Application);
  {
    testing::ScopedVariant outer(Deliverable::PlugIn);
    {
      testing::ScopedVariant inner(Deliverable::Tessaline);
      EXPECT_EQ(deliverable(), Deliverable::Tessaline);
    }
    // Expecting PlugIn here shows that the inner guard puts back the value it found, not the
    // default.
    EXPECT_EQ(deliverable(), Deliverable::PlugIn);
  }
  EXPECT_EQ(deliverable(), Deliverable::Application);

  bool reached = false;
  leave_early_as_tessaline(&reached);
  EXPECT_FALSE(reached);
  EXPECT_EQ(deliverable(), Deliverable::Application);

  try {
    testing::ScopedVariant tool(Deliverable::Tessaline);
    // Unwinding to the handler must run the guard's destructor before the next check.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(deliverable(), Deliverable::Application);
}

// Every behaviour behind a predicate is the merge tool's; the application and the plug-in
// share the other form of each.
TEST(Variant, EveryPredicateSelectsTheMergeToolOnly) {
  using Predicate = bool (*)();
  const Predicate predicates[] = {
      variant::tessaline_refuses_ca_correction,    variant::tessaline_raw_demosaic,
      variant::tessaline_settings_forms,           variant::tessaline_settings_without_defaults,
      variant::tessaline_radiance_reading,         variant::tessaline_traces_description_tag,
      variant::tessaline_full_shift_pyramid,       variant::tessaline_fixed_feature_tolerances,
      variant::tessaline_older_feature_alignment,  variant::tessaline_auto_deghost_rules,
  };
  // The merge tool comes last, so the expected answers are false, false, true for each predicate.
  for (Deliverable d : {Deliverable::Application, Deliverable::PlugIn, Deliverable::Tessaline}) {
    testing::ScopedVariant variant(d);
    for (std::size_t i = 0; i < std::size(predicates); ++i)
      EXPECT_EQ(predicates[i](), d == Deliverable::Tessaline) << "predicate " << i;
  }
}

}  // namespace
}  // namespace vt
