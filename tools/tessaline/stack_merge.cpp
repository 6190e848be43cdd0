/*
 * Hands the photo stack to the merge front, with recorded exposures only when the metadata has one
 * for every photo, and wraps the returned buffer with the stack's size.
 */
#include "tessaline/stack_merge.h"

#include "app/merge/MergeToHDR.h"

namespace vt::tessaline {

std::optional<MergedImage> mergeStack(const PhotoStack& stack, const SourceMetadata& md, GhostParams ghost) {
  const std::optional<std::vector<float>> exposures = recorded_exposures(md, stack.kMax);
  vt::app::MergeToHDR front;
  const std::int32_t dims[13] = {stack.iMax, stack.jMax, stack.spp, stack.bps};
  front.setImageDims(dims);
  front.setImageCount(stack.kMax);
  if (exposures) front.setDeltaT(*exposures);
  const std::int32_t ghostParams[2] = {ghost.mode, ghost.detection};
  auto merged = front.mergeImagesToHDR(1, stack.pixels, exposures ? 1 : 0, 0.0f, ghostParams);
  const std::size_t bytes = static_cast<std::size_t>(stack.iMax) * static_cast<std::size_t>(stack.jMax) * 4;
  // Four bytes per pixel are due, 4,196,160 for 1240 × 846; a shorter buffer counts as a failure.
  if (!merged || merged->size() < bytes) return std::nullopt;
  MergedImage out;
  out.width = stack.iMax;
  out.height = stack.jMax;
  out.rgbe = std::move(*merged);
  return out;
}

}  // namespace vt::tessaline
