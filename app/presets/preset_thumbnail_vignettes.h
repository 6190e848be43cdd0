// The vignettes of the two-images fusion method: small pictures of the document's reduced source
// photos that the settings panel shows beside its two photo lists. Plain C++ without widgets.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/tonemap/preview_rendering.h"

namespace vt::app::presets {

struct VignetteSources {
  int width = 0, height = 0;  // full size, document orientation
  int spp = 3;
  int imagesCount = 0;
  int flipOrig = 0;  // codes 4 to 6: the photos lie a quarter turn from the document
  // imagesCount 8-bit photos reduced for a 1024 target, stored unrotated, one after another.
  std::span<const std::uint8_t> lowResSourceImages;
};

// The vignette size for a frame `g` wide: (g, trunc(g × H / W)) when H < W, otherwise
// (trunc(g × W / H), g), in document orientation.
tonemap::IntSize vignetteSize(int g, int width, int height);

// One vignette per photo, in document orientation (photos stored a quarter turn away are turned);
// a photo whose vignette cannot be made is left out. Nothing when the sources are missing or
// shorter than they claim.
std::vector<tonemap::PreviewImage> createThumbnailsSourceImages(const VignetteSources& s, int g);

}  // namespace vt::app::presets
