// Sets the process's deliverable variant for a scope and restores the one before it, so a
// failed assertion or an early return inside the scope cannot leak the variant into the
// tests that run after it.
#pragma once

#include "foundation/variant.h"

namespace vt::testing {

class ScopedVariant {
 public:
  explicit ScopedVariant(Deliverable d) : saved_(deliverable()) { set_deliverable(d); }
  ~ScopedVariant() { set_deliverable(saved_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

 private:
  Deliverable saved_;
};

}  // namespace vt::testing
