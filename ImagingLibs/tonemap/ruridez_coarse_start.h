// The coarse start of the Ruridez Uvozozor in Light mode: the reduced sizes of a run, the
// solve of a strongly reduced copy of the image, and its prolongation into the starting
// pyramid that stage 2 reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// The sizes of a coarse start: size 0 is the image, size i + 1 both sides of size i halved
// upward; the last one is the coarse size.
struct CoarseSizes {
  std::vector<int> widths, heights;
  int levelLimit = 0;         // the most pyramid levels stage 2 keeps after the coarse start
  std::uint64_t pixels = 0;   // P: the floats of all sizes together
  int count() const { return static_cast<int>(widths.size()); }
};

// The measure of a size (x, y) of a width × height image: x when the image is wider than
// high, else floor(3y / 4).
int ruridez_coarse_measure(int width, int height, int x, int y);

// The sizes of a coarse start of a width × height image: enough halvings to bring the
// measure to 1024 or less (at most L0 = floor(log2((width + height) / 2)) counted ones). With
// slot 16 above 0 one size less and a level limit of n − 1, else n sizes and a limit of n + 1.
CoarseSizes ruridez_coarse_sizes(int width, int height, float slot16);

// Runs Light-mode stages 1 and 2 on a coarseWidth × coarseHeight copy of the source: the copy
// is resampled (format 8, 16, 32 or 323, rows srcStride samples apart) into the start of
// `work`, which the coarse stage 1 then uses as its own work area; its statistics go to
// `stats`. Returns 1 with `coarse` holding the solution (positive luminances) in its first
// coarseWidth × coarseHeight floats, −4 when the coarse buffer cannot be allocated, or 0 when
// the resampling or a coarse stage failed and the run has no starting solution.
int ruridez_coarse_pass(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                        const float* linTable, int spp, int nThreads, int width, int height, int srcStride,
                        int format, const void* src, int coarseWidth, int coarseHeight, std::uint8_t* work,
                        std::unique_ptr<float[]>* coarse);

// Builds the starting pyramid from float 0 of `pyramid` (sizes.pixels floats): the coarse
// solution goes to the slot of the last size, each larger size is filled from the next
// smaller one by tm1_init (wrap: the 360° flag), and the first width × height floats become
// their natural logarithms. Returns 0, or −1 when a prolongation step fails (then no
// logarithm is taken and the pyramid must not be used).
int ruridez_prolong_start(const CoarseSizes& sizes, int wrap, const float* coarse, float* pyramid);

}  // namespace vt
