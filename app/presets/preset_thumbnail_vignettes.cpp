/*
 * Builds one small preview per source exposure from the reduced photos, which lie back to back in
 * one byte block. The target size comes from the full image's shape; each photo is then shrunk in
 * its stored orientation and, for quarter-turn flips, rotated into the document's.
 */
#include "app/presets/preset_thumbnail_vignettes.h"

#include <cmath>

#include "foundation/resample.h"
#include "foundation/orientation.h"

namespace vt::app::presets {

namespace {

std::uint64_t u64(int v) { return static_cast<std::uint64_t>(v); }

}  // namespace

// The longer side becomes g and the shorter is truncated: g = 100 with 3000 × 2000 gives 100 × 66.
// A very thin image can truncate to 0, which the caller rejects.
tonemap::IntSize vignetteSize(int g, int width, int height) {
  if (g < 1 || width < 1 || height < 1) return {};
  const float gf = static_cast<float>(g);
  if (height < width) return {g, static_cast<int>(std::trunc(gf * static_cast<float>(height) / static_cast<float>(width)))};
  return {static_cast<int>(std::trunc(gf * static_cast<float>(width) / static_cast<float>(height))), g};
}

std::vector<tonemap::PreviewImage> createThumbnailsSourceImages(const VignetteSources& s, int g) {
  std::vector<tonemap::PreviewImage> out;
  const bool turned = vt::raw_flip_turns_quarter(s.flipOrig);
  const tonemap::IntSize v = vignetteSize(g, s.width, s.height);
  if (v.w < 1 || v.h < 1 || s.spp < 1 || s.spp > 4 || s.imagesCount < 1) return out;
  // The photos are stored (and reduced) in their own orientation.
  const int sw = turned ? s.height : s.width, sh = turned ? s.width : s.height;
  int wLow = 0, hLow = 0;
  vt::levelForTargetDim(1024, sw, sh, &wLow, &hLow);
  const std::uint64_t photo = u64(wLow) * u64(hLow) * u64(s.spp);
  // Dividing the block size by the count, rather than multiplying photo by it, avoids overflow and
  // keeps every offset k * photo in bounds.
  if (photo == 0 || s.lowResSourceImages.size() / u64(s.imagesCount) < photo) return out;
  // The vignette in the photos' orientation.
  const int pw = turned ? v.h : v.w, ph = turned ? v.w : v.h;
  const std::uint64_t bytes = u64(v.w) * u64(v.h) * u64(s.spp);
  for (int k = 0; k < s.imagesCount; ++k) {
    const std::uint8_t* src = s.lowResSourceImages.data() + u64(k) * photo;
    tonemap::PreviewImage img{v.w, v.h, s.spp, tonemap::PreviewBuffer::zeroed(bytes)};
    tonemap::PreviewBuffer reduced = turned ? tonemap::PreviewBuffer::zeroed(bytes) : tonemap::PreviewBuffer{};
    // A photo that fails here or below is left out, so a position in the result need not equal the
    // photo's index.
    if (!img.pixels || (turned && !reduced)) continue;
    // Unturned photos are reduced straight into the image, without a second buffer.
    std::uint8_t* dst = turned ? reduced.get() : img.pixels.get();
    int r = vt::vt_downsample(wLow, hLow, s.spp * wLow, pw, ph, s.spp * pw, s.spp, 8, src, dst);
    // A vignette larger than the reduced photo (a small image), or one pixel thin, is filled by
    // nearest neighbour.
    if (r <= 0)
      r = vt::downsample_decimate(wLow, hLow, pw, ph, s.spp, s.spp, 8, 8, s.spp * wLow, s.spp * pw, src, dst);
    if (r <= 0) continue;
    if (turned && vt::vt_rotate(vt::raw_flip_turn_angle(s.flipOrig), pw, ph, s.spp, 8, reduced.get(), img.pixels.get()) <= 0) continue;
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace vt::app::presets
