// The run's fourth stage: the stack merged into one RgbeImage through the merge front, with
// the recorded exposures when they can be used and automatic ghost removal when asked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "tessaline/photo_loading.h"
#include "tessaline/source_metadata.h"

namespace vt::tessaline {

// An RgbeImage of width × height pixels.
struct MergedImage {
  int width = 0;
  int height = 0;
  vt::app::DataBlock rgbe;  // the merge's own buffer, not a copy
};

// The GhostParams of the merge: mode 0 plain, 2 automatic ghost removal; the detection flag
// (the merge turns it into its detection level).
struct GhostParams {
  int mode = 0;
  int detection = 0;
};
inline constexpr int kGhostPlain = 0;
inline constexpr int kGhostAutomatic = 2;

// Merges the stack; nothing on failure (the merge front reports deghosting errors itself).
std::optional<MergedImage> mergeStack(const PhotoStack& stack, const SourceMetadata& md, GhostParams ghost);

}  // namespace vt::tessaline
