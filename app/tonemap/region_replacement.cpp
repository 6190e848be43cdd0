/*
 * Replaces outlined regions of an image by preparing the inputs of one merge call and trimming its
 * output. regionPhotoList fixes an order of photos, and that order ties everything together:
 * position j is both the bit plane j built by regionMaskPlanes and the slot j of the image stack
 * built by replaceSelectedRegions, with the processed image last. For another image size,
 * regionsAtResolution enlarges the masks before the blend; an RGBE image can first become an 8-bit
 * photo. The functions share no state, and failures come back as codes or empty results.
 */
#include "app/tonemap/region_replacement.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/pyramid.h"
#include "merge/deghost.h"
#include "platform/localized.h"

namespace vt::app::tonemap {

namespace {

// Whole bytes plus one, so a remainder fits: 5 × 3 gives 15 bits in 2 bytes, while 8 × 8 gives 9
// bytes, the last one spare.
std::uint64_t maskBytes(int w, int h) { return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) / 8u + 1u; }

}  // namespace

std::int64_t regionPyramidSize(int w, int h) { return vt::pyram_len(w, h); }

std::vector<int> regionPhotoList(std::span<const SelectedRegion> regions, int imagesCount) {
  std::vector<int> list;
  for (const SelectedRegion& r : regions) {
    if (r.indexPhoto < 0 || r.indexPhoto >= imagesCount) continue;
    // Photos 3, 1, 3 give {3, 1}: a repeated photo keeps its first position, so its regions share
    // one plane and one copy in the stack.
    if (std::find(list.begin(), list.end(), r.indexPhoto) == list.end()) list.push_back(r.indexPhoto);
  }
  return list;
}

std::vector<std::uint8_t> regionMaskPlanes(std::span<const SelectedRegion> regions, std::span<const int> photos, int w,
                                           int h) {
  std::vector<std::uint8_t> planes;
  if (w < 1 || h < 1) return planes;
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  try {
    // An empty `photos` also gives an empty result, so a caller that reads empty as lack of memory
    // has to rule out that case and a bad size first.
    planes.assign(static_cast<std::size_t>(photos.size() * maskBytes(w, h)), 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  for (const SelectedRegion& r : regions) {
    if (r.indexPhoto < 0 || !r.selectionMask) continue;
    const auto at = std::find(photos.begin(), photos.end(), r.indexPhoto);
    if (at == photos.end()) continue;
    // Planes follow each other by bits, not bytes. At 5 × 3, plane 1 starts at bit 15, the last
    // bit of byte 1, which it shares with plane 0.
    const std::uint64_t offset = static_cast<std::uint64_t>(at - photos.begin()) * pixels;
    const SelectionMask& m = *r.selectionMask;
    // Only the bits of the plane itself; a mask of another size contributes what it covers.
    const std::uint64_t bits = std::min<std::uint64_t>(pixels, static_cast<std::uint64_t>(m.size()) * 8u);
    for (std::uint64_t i = 0; i < bits; ++i) {
      // The highest bit of a byte is the leftmost pixel: i = 10 tests 0x20 in byte 1.
      if (!(m[static_cast<std::size_t>(i / 8)] & (0x80u >> (i % 8)))) continue;
      const std::uint64_t b = offset + i;
      // OR joins the regions of one photo and keeps the neighbouring plane's bits in a shared
      // byte.
      planes[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
    }
  }
  return planes;
}

std::array<float, 20> regionDeghostSettings() {
  std::array<float, 20> s{};
  s[1] = 1.0f;
  return s;
}

RegionBlend replaceSelectedRegions(std::span<const SelectedRegion> regions, std::span<const std::uint8_t> processed,
                                   std::span<const std::uint8_t> source, const RegionReplaceInfo& info,
                                   DeghostCall deghost) {
  RegionBlend out;
  const int W = info.wImage, H = info.hImage, spp = info.sppImage;
  const int bT = info.bpsTM, bS = info.bpsSource, N = info.imagesCount;
  if (W < 1 || H < 1 || spp < 1 || (bT != 8 && bT != 16) || (bS != 8 && bS != 16) || N < 1) {
    out.code = kErrArgument;
    return out;
  }
  const std::vector<int> photos = regionPhotoList(regions, N);
  if (photos.empty()) {
    out.code = kBlendNothing;
    return out;
  }
  const int k = static_cast<int>(photos.size());
  // Widened before multiplying, so large images do not overflow int.
  const std::uint64_t samples = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) * static_cast<std::uint64_t>(spp);
  // The source size is divided by N below rather than this product multiplied by N, which could
  // overflow. Four photos of 384 bytes need 1536; with 1535 the quotient is 383 and the source is
  // refused.
  const std::uint64_t photoBytes = samples * static_cast<std::uint64_t>(bS / 8);
  const std::uint64_t imageBytes = samples * static_cast<std::uint64_t>(bT / 8);
  // Nothing is read past the data handed in.
  if (processed.size() < imageBytes || source.size() / static_cast<std::uint64_t>(N) < photoBytes) {
    out.code = kBlendBadSource;
    return out;
  }
  const std::int64_t P = regionPyramidSize(W, H);
  try {
    std::vector<std::uint8_t> planes = regionMaskPlanes(regions, photos, W, H);
    // Size and photo list were checked above, so empty can only mean that the allocation failed.
    if (planes.empty()) {
      out.code = kErrNoMemory;
      return out;
    }
    // The engine works in place in the output: one 16-bit pyramid per sample.
    std::vector<std::uint8_t> output(static_cast<std::size_t>(static_cast<std::uint64_t>(P) * std::max(spp, 3) * 2u), 0);
    int code = 0;
    {
      // The photos keep the source depth and the processed image its own: two 8-bit photos of 384
      // bytes and a 16-bit image of 768 take 1536. The inner scope frees this copy as soon as the
      // engine returns.
      std::vector<std::uint8_t> stack(static_cast<std::size_t>(photoBytes * static_cast<std::uint64_t>(k) + imageBytes));
      for (int j = 0; j < k; ++j)
        std::memcpy(stack.data() + static_cast<std::uint64_t>(j) * photoBytes,
                    source.data() + static_cast<std::uint64_t>(photos[static_cast<std::size_t>(j)]) * photoBytes,
                    static_cast<std::size_t>(photoBytes));
      std::memcpy(stack.data() + static_cast<std::uint64_t>(k) * photoBytes, processed.data(), static_cast<std::size_t>(imageBytes));
      const std::array<float, 20> settings = regionDeghostSettings();
      OptimParam optim{};
      // k + 1 counts the processed image, which has no mask plane. The row stride is in samples,
      // not bytes.
      code = (deghost ? deghost : vt::vt_deghost)(nullptr, settings.data(), k + 1, W, H, W * spp, 0, optim, 0, spp, bS, bT,
                                                  16, 16, P, 0, nullptr, stack.data(), nullptr, planes.data(), nullptr,
                                                  output.data());
    }
    if (code < 0) {
      out.code = code;
      return out;
    }
    // The result lies at the start of the buffer. This only shrinks: the pyramid has at least W ×
    // H pixels, each with room for at least spp 16-bit samples.
    output.resize(static_cast<std::size_t>(imageBytes));
    out.code = 0;
    out.data = std::move(output);
  } catch (const std::bad_alloc&) {
    out.code = kErrNoMemory;
    out.data.reset();
  }
  return out;
}

QString regionBlendFailureText(int code) {
  using vt::platform::localized;
  if (code >= 0 || code == kBlendNothing) return {};
  if (code == kErrNoMemory) return localized(QStringLiteral("Insufficient memory to merge to HDR with deghosting. \r\n\r\n"));
  // The number goes in after the lookup, so the text looked up stays the same for every code.
  return localized(QStringLiteral("Error when merging to HDR with deghosting - error code is: %d"))
      .replace(QStringLiteral("%d"), QString::number(code));
}

std::vector<SelectedRegion> regionsAtResolution(std::span<const SelectedRegion> regions, QSizeF from, QSizeF to) {
  std::vector<SelectedRegion> out;
  const ProcessUtils utils;
  for (const SelectedRegion& r : regions) {
    if (!r.takesPart()) continue;
    // Only the mask changes size; the outline stored with it stays in `from` coordinates. Skipped
    // regions make the result shorter, so its indices need not match the input's.
    std::optional<SelectionMask> m = utils.upscalePreviewMask(*r.selectionMask, from, to, r.selectedBezierPath);
    if (!m) continue;
    out.push_back({r.selectedBezierPath, std::move(m), r.indexPhoto});
  }
  return out;
}

std::vector<std::uint8_t> rgbeToReplacementPhoto(std::span<const std::uint8_t> rgbe, int w, int h, float whiteClip,
                                                 float percentileWhitePoint) {
  std::vector<std::uint8_t> out;
  if (w < 1 || h < 1) return out;
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (rgbe.size() / 4 < pixels) return out;
  try {
    out.assign(static_cast<std::size_t>(pixels * 3u), 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  float t[256];
  vt::exp_lut(t, -8);
  const float f = ((100.0f - whiteClip) / 100.0f) / std::exp(percentileWhitePoint);
  const float gamma = 0.45f;
  // RgbeImage rows hold four runs of `w` bytes: R, G, B, then the exponent.
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = rgbe.data() + static_cast<std::uint64_t>(y) * 4u * static_cast<std::uint64_t>(w);
    std::uint8_t* dst = out.data() + static_cast<std::uint64_t>(y) * 3u * static_cast<std::uint64_t>(w);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t E = row[3 * w + x];
      // The output starts zeroed, so a zero exponent leaves the pixel black.
      if (E == 0) continue;
      for (int c = 0; c < 3; ++c) {
        // With f = 1, mantissa 128 and t[E] = 2^−8 give 0.5; 0.5^0.45 × 256 is about 187.4, stored
        // as 187.
        const float v = std::pow(static_cast<float>(row[c * w + x]) * t[E] * f, gamma) * 256.0f;
        // Clamped while still a float, because converting a float outside int's range is
        // undefined. Values that are not finite become 0.
        const int q = std::isfinite(v) ? static_cast<int>(std::clamp(v, -1.0f, 256.0f)) : 0;
        dst[3 * x + c] = static_cast<std::uint8_t>(std::clamp(q, 0, 255));
      }
    }
  }
  return out;
}

// On an axis that runs backwards, the crop's far edge becomes its origin, hence the − size. For a
// 4000 × 3000 document and a crop of 400 at (100, 200), code 6 gives (200, 3500) and code 5 gives
// (2400, 100).
CropOrigin stackCropOrigin(int flip, int x, int y, int wf, int hf, int size) {
  switch (flip) {
    case 6: return {y, wf - x - size};
    case 5: return {hf - y - size, x};
    case 4: return {y, x};
    default: return {x, y};
  }
}

}  // namespace vt::app::tonemap
