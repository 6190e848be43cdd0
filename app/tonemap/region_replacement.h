// Replacing outlined regions of a processed image by the same area of a source photo: the
// regions as the preview keeps them, the blend through the engine's pyramid merge, the regions
// brought to another resolution, and the crop mapping between document and stack orientation.
// Plain C++ over QtGui paths (no widgets); the preview, the loupe and the full-size run share it.
#pragma once

#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/tonemap/ProcessUtils.h"
#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt::app::tonemap {

using vt::app::SelectionMask;

// One outlined region: the closed outline in base-preview coordinates (origin bottom left),
// its mask at the base-preview size (absent until a photo was first assigned) and the photo
// that replaces it (−1 for none).
struct SelectedRegion {
  QPainterPath selectedBezierPath;
  std::optional<SelectionMask> selectionMask;
  int indexPhoto = -1;
  // Takes part in a blend: an outline, a mask and a photo.
  bool takesPart() const { return !selectedBezierPath.isEmpty() && selectionMask && indexPhoto >= 0; }
};

// What a blend works on: the processed image and every photo are W × H × spp.
struct RegionReplaceInfo {
  int wImage = 0, hImage = 0, sppImage = 3;
  int bpsTM = 8;       // the processed image: 8 or 16
  int bpsSource = 8;   // the photos: 8 or 16
  int imagesCount = 1;  // photos in the source
};

// Pixels of the blend's pyramid: W × H plus the rounded-up halvings of levels 1 .. L − 1,
// L = trunc(log2(min(W, H))); W × H when L is 1 or less.
std::int64_t regionPyramidSize(int w, int h);
// The photos the regions use, in order of first use (only indices below imagesCount).
std::vector<int> regionPhotoList(std::span<const SelectedRegion> regions, int imagesCount);
// k bit planes of W × H bits back to back in k × ((W × H) / 8 + 1) zeroed bytes: plane j holds
// the masks of the regions whose photo stands at j of `photos`. Empty when memory runs out.
std::vector<std::uint8_t> regionMaskPlanes(std::span<const SelectedRegion> regions, std::span<const int> photos,
                                           int w, int h);
// The blend's DeghostSettings: all 0 except slot 1 = 1.0.
std::array<float, 20> regionDeghostSettings();

// The engine's merge, replaceable in tests.
using DeghostCall = int (*)(ProgressCallback, const float*, int, int, int, int, int, OptimParam, int, int, int, int,
                            int, int, std::int64_t, int, const float*, const void*, const int*, const std::uint8_t*,
                            float*, void*);

// The outcome of one blend: the blended image (W × H × spp samples of bpsTM), or nothing with
// the reason: kBlendNothing (no region has a photo), kErrNoMemory, a bad source (kBlendBadSource,
// nothing read past the data) or the engine's negative code.
inline constexpr int kBlendNothing = 1;
inline constexpr int kBlendBadSource = -6;
struct RegionBlend {
  int code = 0;
  std::optional<std::vector<std::uint8_t>> data;
};
// Blends every region that takes part from its photo of `source` (imagesCount photos of W × H ×
// spp × bpsSource / 8 bytes, document orientation) into `processed`.
RegionBlend replaceSelectedRegions(std::span<const SelectedRegion> regions, std::span<const std::uint8_t> processed,
                                   std::span<const std::uint8_t> source, const RegionReplaceInfo& info,
                                   DeghostCall deghost = nullptr);
// The alert of a failed blend (title "Error", one button "OK"): the memory text for −4, else the
// failure with its code. Empty for codes that show no alert.
QString regionBlendFailureText(int code);

// The regions that take part, with their masks enlarged from `from` to `to` (full resolution,
// or a loupe's whole image); outlines and photos kept. Regions whose mask cannot be enlarged
// are left out.
std::vector<SelectedRegion> regionsAtResolution(std::span<const SelectedRegion> regions, QSizeF from, QSizeF to);

// An RgbeImage rendered to 8-bit RGB for use as its own photo: per channel
// trunc(pow(m × t[E] × f, 0.45) × 256) clamped to 0..255, f = ((100 − whiteClip) / 100) /
// exp(percentileWhitePoint), t the exp_lut table of offset −8. Empty when memory runs out.
std::vector<std::uint8_t> rgbeToReplacementPhoto(std::span<const std::uint8_t> rgbe, int w, int h, float whiteClip,
                                                 float percentileWhitePoint);

// The origin in a stack stored a quarter turn from the document (codes 4, 5 and 6; the stack is
// Hf wide and Wf high) of the crop of `size` at (x, y) in document coordinates (rows from the
// top) of a Wf × Hf document: code 6 → (y, Wf − x − size), 5 → (Hf − y − size, x), 4 → (y, x).
// Other codes leave the origin as it is.
struct CropOrigin {
  int x = 0, y = 0;
  bool operator==(const CropOrigin&) const = default;
};
CropOrigin stackCropOrigin(int flip, int x, int y, int wf, int hf, int size);

}  // namespace vt::app::tonemap
