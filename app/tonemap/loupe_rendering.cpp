/*
 * Cuts a 400 × 400 square out of the full-size picture, renders it through the shared
 * PreviewRenderer and blends the selected regions over the result. Non-fusion methods render a
 * crop of the document's image, fusion methods a crop of each photo in the source stack. That
 * stack is read on first need and then kept, since region blending can need it too. A turned stack
 * is cropped and rendered as stored, and the result is turned to document orientation before
 * regions are considered. A failure up to the render gives no loupe, while missing region sources
 * only leave out the blend.
 */
#include "app/tonemap/loupe_rendering.h"

#include <QTransform>

#include <algorithm>
#include <cstring>

#include "app/tonemap/full_size_run.h"
#include "app/tonemap/ghost_planes.h"
#include "foundation/resample.h"
#include "foundation/orientation.h"

namespace vt::app::tonemap {

namespace {

constexpr int S = kLoupeSide;
// Format codes for extract_crop, passed in the same argument as the plain bit depths (8 × bytes,
// stackBits_).
constexpr int kFormatMask = 1;
constexpr int kFormatRgbeImage = 32;

// Widens before multiplying, so sizes are not computed in int: 40000 × 30000 × 4 is 4.8e9, beyond
// 32 bits. Negative values wrap to huge ones, so callers rule them out first.
std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Most significant bit first; a position past the end of the mask reads as not selected.
bool bitAt(std::span<const std::uint8_t> m, std::uint64_t i) {
  return i / 8 < m.size() && (m[static_cast<std::size_t>(i / 8)] & (0x80u >> (i % 8)));
}

}  // namespace

// One factor, from the widths, scales both axes. A click at (400, 300) on 800 × 600 of a 4000 ×
// 3000 image has f = 5, giving x = 2000 − 200 = 1800 and, with y flipped to run from the top, (600
// − 300) × 5 − 200 = 1300.
CropOrigin loupeCropOrigin(float lx, float ly, int wd, int hd, int wf, int hf) {
  if (wd < 1 || hd < 1) return {};
  const float f = static_cast<float>(wf) / static_cast<float>(wd);
  // Converting a float outside int's range is undefined, so distant clicks are limited first.
  const auto trunc = [](float v) { return static_cast<int>(std::clamp(v, -1e9f, 1e9f)); };
  int x = trunc(lx * f) - S / 2;
  int y = trunc((static_cast<float>(hd) - ly) * f) - S / 2;
  if (x >= wf - S) x = wf - S - 1;
  if (y >= hf - S) y = hf - S - 1;
  // The lower bound is applied last: for a side under 401 the upper limit is negative, and 0 must
  // win.
  return {std::max(x, 0), std::max(y, 0)};
}

// Outlines have their origin at the bottom left but mask rows run from the top, so the
// intersection test uses a flipped rectangle while the bit copy uses `rect` as given.
std::vector<SelectedRegion> getSelectedRegionsForLoupe(std::span<const SelectedRegion> regions, QRect rect, float scale,
                                                       int wf, int hf) {
  std::vector<SelectedRegion> out;
  if (scale <= 0 || wf < 1 || hf < 1 || rect.width() < 1 || rect.height() < 1) return out;
  // The loupe in full-resolution coordinates with the origin at the bottom left.
  const QRectF loupe(rect.x(), hf - rect.y() - rect.height(), rect.width(), rect.height());
  const ProcessUtils utils;
  for (const SelectedRegion& r : regions) {
    // Also guards the dereference of selectionMask below.
    if (!r.takesPart()) continue;
    const QRectF bounds = QTransform::fromScale(scale, scale).map(r.selectedBezierPath).boundingRect();
    // A region lying wholly inside the loupe takes part too, not only one over its corners.
    if (!bounds.intersects(loupe)) continue;
    const std::optional<SelectionMask> full =
        utils.upscalePreviewMask(*r.selectionMask, QSizeF(wf / scale, hf / scale), QSizeF(wf, hf), r.selectedBezierPath);
    if (!full) continue;
    // The added byte covers a bit count that is not a multiple of 8; 400 × 400 gives 20001 bytes.
    SelectionMask cut(u64(rect.width()) * u64(rect.height()) / 8 + 1, 0);
    for (int y = 0; y < rect.height(); ++y)
      for (int x = 0; x < rect.width(); ++x) {
        const int fx = rect.x() + x, fy = rect.y() + y;
        // Parts of the rectangle outside the image stay unselected.
        if (fx < 0 || fy < 0 || fx >= wf || fy >= hf) continue;
        if (!bitAt(*full, u64(fy) * u64(wf) + u64(fx))) continue;
        const std::uint64_t i = u64(y) * u64(rect.width()) + u64(x);
        cut[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
      }
    out.push_back({r.selectedBezierPath, std::move(cut), r.indexPhoto});
  }
  return out;
}

bool loupeNoteShown(int method) { return method == 1 || method == 3 || method == 10 || method == 15; }

bool LoupeRenderer::loadStack() {
  // A filled buffer is never read again, so path and bit depth must be set before the first loupe
  // that needs the stack.
  if (!sourcePhotosBuf_.empty()) return true;
  if (stackPath_.empty()) return false;  // tried again next time
  const PreviewDocument& d = preview_.document();
  const bool turned = d.turnsQuarter();
  const int r = readSourceStack(stackPath_, d.kMax, turned ? d.height : d.width, turned ? d.width : d.height, d.spp,
                                stackBits_, &sourcePhotosBuf_);
  // The buffer must be emptied, or a partial read would pass as a loaded stack on the next call.
  // The flag makes later fusion loupes return early.
  if (r < 0) {
    sourcePhotosBuf_.clear();
    allocSourceBufFailed_ = true;
    return false;
  }
  return true;
}

// Relies on the caller having checked that both sides exceed 400 and that the origin fits.
PreviewBuffer LoupeRenderer::imageCrop(CropOrigin origin) const {
  const PreviewDocument& d = preview_.document();
  const int wf = d.width, hf = d.height, spp = d.spp;
  PreviewBuffer crop;
  if (d.docType == 0) {
    if (d.imageDataHDR.size() < u64(wf) * u64(hf) * 4) return {};
    crop = PreviewBuffer::zeroed(u64(S) * S * 4);
    if (!crop || extract_crop(1, wf, hf, 3, wf * 4, kFormatRgbeImage, S, S, origin.x, origin.y, d.imageDataHDR.data(),
                              crop.get()) <= 0)
      return {};
    return crop;
  }
  const int bytes = d.docType == 1 ? 2 : 1;
  // Counted in samples, not bytes; a rowStride below the tight width, such as 0, falls back to wf
  // × spp.
  const std::uint64_t stride = u64(std::max(d.rowStride, wf * spp));
  // The last row needs only its pixels, not its padding.
  if (d.imageDataLDR.size() < (stride * u64(hf - 1) + u64(wf) * u64(spp)) * u64(bytes)) return {};
  crop = PreviewBuffer::zeroed(u64(S) * S * u64(spp) * u64(bytes));
  if (!crop || extract_crop(1, wf, hf, spp, static_cast<int>(stride), 8 * bytes, S, S, origin.x, origin.y,
                            d.imageDataLDR.data(), crop.get()) <= 0)
    return {};
  return crop;
}

std::vector<std::uint8_t> LoupeRenderer::photoCropsInDocumentOrientation(CropOrigin origin) {
  const PreviewDocument& d = preview_.document();
  if (d.kMax < 2 || !loadStack()) return {};
  const bool turned = d.turnsQuarter();
  const int sw = turned ? d.height : d.width, sh = turned ? d.width : d.height;
  // The origin is given in document coordinates, but the stack is cut before turning, so it is
  // mapped to the stored orientation.
  const CropOrigin o = turned ? stackCropOrigin(d.flipOrig, origin.x, origin.y, d.width, d.height, S) : origin;
  const std::uint64_t crop = u64(S) * S * u64(d.spp);
  std::vector<std::uint8_t> crops(static_cast<std::size_t>(crop * u64(d.kMax)), 0);
  if (extract_crop(d.kMax, sw, sh, d.spp, sw * d.spp, stackBits_, S, S, o.x, o.y, sourcePhotosBuf_.data(), crops.data()) <= 0)
    return {};
  if (!turned) return crops;
  std::vector<std::uint8_t> turnedCrops(crops.size(), 0);
  // Each photo is turned on its own; the crop is square, so its size and its offset k × crop stay
  // the same.
  for (int k = 0; k < d.kMax; ++k)
    if (vt_rotate(vt::raw_flip_turn_angle(d.flipOrig), S, S, d.spp, 8, crops.data() + k * crop, turnedCrops.data() + k * crop) <= 0)
      return {};
  return turnedCrops;
}

std::optional<PreviewImage> LoupeRenderer::calculateLoupeImage(CropOrigin origin, std::span<const SelectedRegion> regions,
                                                                QSizeF base) {
  const PreviewDocument& d = preview_.document();
  const int method = preview_.curMethod();
  const bool fusion = method >= kMethodFusionNatural;
  if (d.largeFile || (fusion && allocSourceBufFailed_)) return std::nullopt;
  const int wf = d.width, hf = d.height, spp = d.spp;
  // No crop of 400 × 400 lies inside a smaller image.
  if (wf <= S || hf <= S || spp < 1) return std::nullopt;
  // Rejects an origin that does not fit instead of moving it; loupeCropOrigin yields ones that do.
  if (origin.x < 0 || origin.y < 0 || origin.x + S > wf || origin.y + S > hf) return std::nullopt;
  const bool turned = d.turnsQuarter();

  PreviewBuffer input, ghost;
  if (!fusion) {
    input = imageCrop(origin);
    if (!input) return std::nullopt;
  } else {
    if (d.kMax < 2 || !loadStack()) return std::nullopt;
    const int sw = turned ? hf : wf, sh = turned ? wf : hf;
    const CropOrigin o = turned ? stackCropOrigin(d.flipOrig, origin.x, origin.y, wf, hf, S) : origin;
    input = PreviewBuffer::zeroed(u64(S) * S * u64(spp) * u64(d.kMax));
    if (!input || extract_crop(d.kMax, sw, sh, spp, sw * spp, stackBits_, S, S, o.x, o.y, sourcePhotosBuf_.data(),
                               input.get()) <= 0)
      return std::nullopt;
    // The ghost planes of a natural fusion, cut on the same grid at the same origin.
    if (method == kMethodFusionNatural && !d.ghostMask.empty() && !d.indexFixedExpo.empty()) {
      // A 400 × 400 plane is 160000 bits, exactly 20000 bytes, so planes stored bit to bit also
      // start on byte boundaries and `taken` planes fill taken × 20000 bytes.
      PreviewBuffer planes = PreviewBuffer::zeroed(u64(d.kMax) * ghostPlaneBytes(S, S));
      // Sized and addressed by the stack's sides, since the mask shares the photos' stored
      // orientation.
      PreviewBuffer plane = PreviewBuffer::zeroed(ghostPlaneBytes(sw, sh));
      PreviewBuffer cut = PreviewBuffer::zeroed(ghostPlaneBytes(S, S));
      int taken = 0;
      bool lastOk = false;
      // Planes are taken in order from 0, up to the first index that names no photo.
      for (int j = 0; planes && plane && cut && j < d.kMax && j < static_cast<int>(d.indexFixedExpo.size()) &&
                      d.indexFixedExpo[static_cast<std::size_t>(j)] >= 0 && d.indexFixedExpo[static_cast<std::size_t>(j)] < d.kMax;
           ++j) {
        lastOk = copyGhostPlaneOut(d.ghostMask, j, sw, sh, plane.bytes());
        if (!lastOk) break;
        // The buffer is reused, so bits of the previous plane are cleared.
        std::memset(cut.get(), 0, cut.bytes().size());
        lastOk = extract_crop(1, sw, sh, 1, sw, kFormatMask, S, S, o.x, o.y, plane.get(), cut.get()) > 0 &&
                 writeGhostPlaneIn(cut.bytes(), j, S, S, planes.bytes());
        if (!lastOk) break;
        ++taken;
      }
      // Ending on an index that names no photo keeps the planes so far; a failed copy or cut drops
      // them all.
      if (taken > 0 && lastOk) ghost = PreviewBuffer::copyOf(planes.bytes().first(static_cast<std::size_t>(u64(taken) * ghostPlaneBytes(S, S))));
    }
  }
  // Kept for the regions: a fusion's inputs are its photos.
  PreviewBuffer photos;
  // Copied here because `input` is moved into the preview on the next line.
  if (fusion) photos = PreviewBuffer::copyOf(input.bytes());
  // Must precede the render, which works on these inputs.
  preview_.setLoupeInputs({S, S}, std::move(input), std::move(ghost));
  RenderResult rendered = preview_.hdrProcessedRep(true);
  if (!rendered.image) return std::nullopt;
  PreviewImage image = std::move(rendered.image);
  if (fusion && turned) {
    PreviewBuffer t = PreviewBuffer::zeroed(image.bytes().size());
    if (t && vt_rotate(vt::raw_flip_turn_angle(d.flipOrig), S, S, image.spp, 8, image.pixels.get(), t.get()) > 0) image.pixels = std::move(t);
  }

  // Regions: blended from the photos cropped at the same place, never from others.
  if (base.width() < 1 || regions.empty()) return image;
  // The scale leads from the base preview to full size: 4000 / 400 = 10.
  const std::vector<SelectedRegion> loupeRegions =
      getSelectedRegionsForLoupe(regions, QRect(origin.x, origin.y, S, S), static_cast<float>(wf / base.width()), wf, hf);
  if (loupeRegions.empty()) return image;
  std::vector<std::uint8_t> sources;
  // A single image, or photos derived from a single raw file, blend from the image itself: the
  // unprocessed view of its crop (made after the render, which sets the white point a 32-bit
  // view is scaled by).
  const bool ownPhoto = d.kMax < 2 || derivedFromSingleRaw_;
  if (ownPhoto) {
    const PreviewBuffer crop = imageCrop(origin);
    const PreviewBuffer own = crop ? preview_.originalFromSingleImageInput(crop.bytes(), {S, S}) : PreviewBuffer{};
    if (own) sources.assign(own.get(), own.get() + own.bytes().size());
  } else if (fusion) {
    const std::uint64_t crop = u64(S) * S * u64(spp);
    // For a turned stack this only sizes the buffer; the loop then overwrites each photo with its
    // turned copy, reading from `photos`.
    sources.assign(photos.get(), photos.get() + photos.bytes().size());
    if (turned)
      for (int k = 0; k < d.kMax; ++k)
        vt_rotate(vt::raw_flip_turn_angle(d.flipOrig), S, S, spp, 8, photos.get() + k * crop, sources.data() + k * crop);
  } else {
    // A non-fusion render has not needed the stack, so it may be loaded here for the first time.
    sources = photoCropsInDocumentOrientation(origin);
  }
  if (sources.empty()) return image;  // the loupe shows without the blend
  // The blend reads a copy, and the image changes only once a result exists that fits its buffer.
  const std::vector<std::uint8_t> saved(image.pixels.get(), image.pixels.get() + image.bytes().size());
  const RegionBlend blend = replaceSelectedRegions(loupeRegions, saved, sources, {S, S, image.spp, 8, 8, ownPhoto ? 1 : d.kMax});
  if (blend.data && blend.data->size() <= image.bytes().size())
    std::memcpy(image.pixels.get(), blend.data->data(), blend.data->size());
  return image;
}

}  // namespace vt::app::tonemap
