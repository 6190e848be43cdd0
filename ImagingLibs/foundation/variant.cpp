/*
 * Keeps the process-wide deliverable in one atomic; relaxed order suffices because it publishes no
 * other data.
 */
#include "foundation/variant.h"

#include <atomic>

namespace vt {
namespace {
std::atomic<Deliverable> g_deliverable{Deliverable::Application};
}
Deliverable deliverable() { return g_deliverable.load(std::memory_order_relaxed); }
void set_deliverable(Deliverable d) { g_deliverable.store(d, std::memory_order_relaxed); }
}  // namespace vt
