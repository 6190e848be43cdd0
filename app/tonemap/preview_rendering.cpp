/*
 * Keeps reduced copies of the document's image, source photos and ghost planes and runs the
 * tone-mapping engine on them to make the live preview. rebuildBaseInputs must have filled the
 * inputs and setCurrentSettings the parameters before a base render can succeed.
 * processBasePreview then takes the picture from render through shrinking, turning, storing,
 * region blending and the histogram. A kMethodRuridez render also leaves luminance figures and a
 * white point, which later loupe renders and the 8-bit view of a single HDR image read, so the
 * order of these calls matters.
 */
#include "app/tonemap/preview_rendering.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/tonemap/ghost_planes.h"
#include "dispatch/hdr_process.h"
#include "foundation/hdr_stats.h"
#include "foundation/orientation.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"

namespace vt::app::tonemap {

namespace {

// Settings slots compared before a kept core is reused; a change in one of them forces a new
// analysis.
constexpr int kCoreSlots[5] = {0, 1, 2, 6, 15};

// Negative dimensions become 0, so a bad size yields a byte count of 0 instead of a huge unsigned
// number.
std::uint64_t u64(int v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

bool isFusion(int method) { return method >= 10; }
bool isPreviewedMethod(int m) { return m == 1 || m == 2 || m == 3 || (m >= 10 && m <= 15); }

std::array<float, 5> coreSlotsOf(const MethodSettings& s) {
  std::array<float, 5> a{};
  for (int i = 0; i < 5; ++i) a[i] = s[kCoreSlots[i]];
  return a;
}

bool sameSlots(const std::array<float, 5>& a, const std::array<float, 5>& b) {
  for (int i = 0; i < 5; ++i)
    if (!(a[i] == b[i])) return false;  // NaN never matches
  return true;
}

PreviewImage newImage(int w, int h, int spp) {
  PreviewImage img;
  img.pixels = PreviewBuffer::zeroed(u64(w) * u64(h) * u64(spp));
  // The sizes are set only once the buffer exists, so a failed allocation never leaves dimensions
  // without pixels.
  if (img.pixels) img.w = w, img.h = h, img.spp = spp;
  return img;
}

// Reduces one interleaved or RgbeImage picture; a copy when the sizes agree. 0, −1 or −4.
int reduceInto(int format, int spp, int sw, int sh, int stride, std::span<const std::uint8_t> src, IntSize dst,
               int bytesPerSample, PreviewBuffer* out) {
  const std::uint64_t pixelBytes = format == 32 ? 4 : u64(spp) * u64(bytesPerSample);
  const std::uint64_t need = u64(dst.w) * u64(dst.h) * pixelBytes;
  // The last row needs only its pixels, not its padding up to the stride. For sh = 0 the
  // subtraction wraps, but the test below rejects sh < 1 before it looks at srcNeed.
  const std::uint64_t srcNeed =
      format == 32 ? u64(sw) * u64(sh) * 4 : (u64(sh) - 1) * u64(stride) * u64(bytesPerSample) + u64(sw) * pixelBytes;
  if (need == 0 || sw < 1 || sh < 1 || src.size() < srcNeed) return -1;
  // The stride counts samples, not bytes: a row of 5 pixels with spp 3 needs a stride of at least
  // 15 at 8 and at 16 bits alike.
  if (format != 32 && u64(stride) < u64(sw) * u64(spp)) return -1;
  *out = PreviewBuffer::zeroed(need);
  if (!*out) return -4;
  if (dst.w == sw && dst.h == sh) {
    const std::uint64_t row = u64(sw) * pixelBytes;
    const std::uint64_t srcRow = format == 32 ? row : u64(stride) * u64(bytesPerSample);
    // Copying by row drops the padding, so the output is packed like a reduced one: with 15 bytes
    // of pixels and a source stride of 16, each sixteenth byte is skipped.
    for (int y = 0; y < sh; ++y) std::memcpy(out->get() + y * row, src.data() + y * srcRow, row);
    return 0;
  }
  const int r = vt_downsample(sw, sh, stride, dst.w, dst.h, dst.w * spp, spp, format, src.data(), out->get());
  // Lack of memory keeps its own code because callers treat it differently: a source photo failing
  // with -1 only drops the photos, while -4 ends the rebuild.
  if (r == -4) return -4;
  return r < 0 ? -1 : 0;
}

}  // namespace

// An empty string means there is nothing to report, which includes a render without settings. The
// embedded twin always prints the code. The other twin uses the memory text for a failure outside
// the engine and for engine code -4, so an engine result of -1 is printed as a number.
std::string previewFailureText(PreviewTwin twin, const RenderResult& r) {
  if (r.failure == RenderFailure::None || r.failure == RenderFailure::NoSettings) return {};
  char text[160];
  if (twin == PreviewTwin::Embedded) {
    std::snprintf(text, sizeof text, "Failed to display preview.\n\nError code returned is: %d", r.code);
  } else if (r.failure != RenderFailure::Engine || r.code == -4) {
    return "Insufficient memory to generate tone mapping preview.\r\n\r\n";
  } else {
    std::snprintf(text, sizeof text, "Error when generating tone mapping preview - error code returned is: %d\r\n\r\n",
                  r.code);
  }
  return text;
}

void PreviewRenderer::setCurrentSettings(int method, const MethodSettings& settings) {
  curMethod_ = method;
  tmData_ = settings;
}

// Switches curMethod_ as a side effect but leaves tmData_ alone, so the returned defaults take
// part in a render only after they are passed to setCurrentSettings.
MethodSettings PreviewRenderer::defSettingsData() {
  MethodSettings s{};
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  curMethod_ = kMethodRuridez;
  return s;
}

// Collects the new inputs in a local set, so a return of -1 (unusable input) or -4 (no memory)
// leaves the previous sizes and buffers in force. The price is that old and new inputs exist side
// by side until the end.
int PreviewRenderer::rebuildBaseInputs(IntSize base, IntSize tm3) {
  const PreviewDocument& d = doc_;
  if (base.w < 1 || base.h < 1 || d.width < 1 || d.height < 1 || d.spp < 1) return -1;
  PreviewInputs n;
  n.base = base;
  // Only the embedded twin has a separate size here; a missing or empty one falls back to the base
  // size.
  n.tm3 = twin_ == PreviewTwin::Embedded && tm3.w > 0 && tm3.h > 0 ? tm3 : base;

  // 1. The image at the base size.
  int r;
  if (d.docType == 0) {
    r = reduceInto(32, 3, d.width, d.height, d.width * 3, d.imageDataHDR, base, 1, &n.hdrInput);
  } else {
    if (d.imageDataLDR.empty()) return -1;
    r = reduceInto(d.bpsIn(), d.spp, d.width, d.height, d.rowStride, d.imageDataLDR, base, d.bpsIn() / 8,
                   &n.hdrInput);
  }
  if (r < 0) return r;

  // 2. The Zevadizu Zuruvavuz input of the single window: kept while its size still fits.
  if (twin_ == PreviewTwin::Embedded) {
    const std::uint64_t need = u64(n.tm3.w) * u64(n.tm3.h) * (d.docType == 0 ? 4 : u64(d.spp) * u64(d.bpsIn() / 8));
    // Reuse is decided by byte count and dimensions; the pixels themselves are not compared.
    if (in_.tm3HdrInput && in_.tm3HdrInput.size == need && in_.tm3 == n.tm3) {
      // Copied rather than moved, because a later step can still fail and in_ must then keep its
      // buffer.
      n.tm3HdrInput = PreviewBuffer::copyOf(in_.tm3HdrInput.bytes());
      if (!n.tm3HdrInput) return -4;
    } else if (n.tm3 == base) {
      n.tm3HdrInput = PreviewBuffer::copyOf(n.hdrInput.bytes());
      if (!n.tm3HdrInput) return -4;
    } else {
      r = d.docType == 0
              ? reduceInto(32, 3, d.width, d.height, d.width * 3, d.imageDataHDR, n.tm3, 1, &n.tm3HdrInput)
              : reduceInto(d.bpsIn(), d.spp, d.width, d.height, d.rowStride, d.imageDataLDR, n.tm3, d.bpsIn() / 8,
                           &n.tm3HdrInput);
      if (r < 0) return r;
    }
  }

  // 3. The source photos, in stack orientation (sides swapped for quarter turns).
  if (d.kMax > 1 && !d.lowResSourceImages.empty()) {
    int lw = 0, lh = 0;
    levelForTargetDim(1024, d.width, d.height, &lw, &lh);
    // The photos lie as they were stacked, so for a quarter turn both their stored size and their
    // target size have swapped sides: a base of 800 × 600 asks for photos of 600 × 800.
    if (d.turnsQuarter()) std::swap(lw, lh);
    const IntSize sb = d.turnsQuarter() ? IntSize{base.h, base.w} : base;
    const std::uint64_t photo = u64(lw) * u64(lh) * u64(d.spp);
    const std::uint64_t calculated = photo * u64(d.kMax);
    // A length that differs from the computed one would put every photo after the first at a wrong
    // offset. The rebuild goes on without source photos, and a fusion preview render then ends
    // with engine code -1.
    if (calculated != d.lowResSourceImages.size()) {
      std::fprintf(stderr, "** Inconsistent dimensions - calculated: %d   dataLength: %d\n",
                   static_cast<int>(std::min<std::uint64_t>(calculated, INT32_MAX)),
                   static_cast<int>(std::min<std::size_t>(d.lowResSourceImages.size(), INT32_MAX)));
    } else {
      const std::uint64_t outPhoto = u64(sb.w) * u64(sb.h) * u64(d.spp);
      n.sourcePhotos = PreviewBuffer::zeroed(outPhoto * u64(d.kMax));
      if (!n.sourcePhotos) return -4;
      for (int k = 0; k < d.kMax; ++k) {
        PreviewBuffer one;
        r = reduceInto(8, d.spp, lw, lh, lw * d.spp, d.lowResSourceImages.subspan(k * photo, photo), sb, 1, &one);
        if (r == -4) return -4;
        if (r < 0) {
          // One photo that cannot be reduced drops the whole set, since its zeroed place would
          // otherwise enter the fusion as a black picture.
          n.sourcePhotos = {};
          break;
        }
        std::memcpy(n.sourcePhotos.get() + k * outPhoto, one.get(), outPhoto);
      }
      // The same photos in document orientation, for region blending and the edge map.
      if (n.sourcePhotos && d.turnsQuarter()) {
        // A quarter turn swaps the sides but keeps the byte count, so each turned photo fits the
        // same outPhoto stride.
        n.sourcePhotosDocOriented = PreviewBuffer::zeroed(outPhoto * u64(d.kMax));
        if (!n.sourcePhotosDocOriented) return -4;
        const int angle = vt::raw_flip_turn_angle(d.flipOrig);
        for (int k = 0; k < d.kMax; ++k)
          vt_rotate(angle, sb.w, sb.h, d.spp, 8, n.sourcePhotos.get() + k * outPhoto,
                    n.sourcePhotosDocOriented.get() + k * outPhoto);
      }
    }
  }

  // 4. The deghosting planes at the base size (full-size planes are in document orientation
  // of the stack, as the merge made them).
  if (!d.ghostMask.empty() && !d.indexFixedExpo.empty()) {
    const bool quarter = d.turnsQuarter();
    const int gw = quarter ? d.height : d.width, gh = quarter ? d.width : d.height;
    const IntSize gb = quarter ? IntSize{base.h, base.w} : base;
    bool oom = false;
    n.ghostMask = reduceGhostMask(d.ghostMask, d.indexFixedExpo, d.kMax, gw, gh, gb.w, gb.h, &oom);
    // Only lack of memory stops the rebuild; with an empty mask for another reason the fusions run
    // without ghost inputs.
    if (oom) return -4;
    if (n.ghostMask) {
      n.ghostPlanes = 0;
      // Counts planes from index 0 up to the first absent one: with planes 0, 1 and 3 present the
      // result is 2.
      while (n.ghostPlanes < d.kMax && ghostPlanePresent(n.ghostMask.bytes(), n.ghostPlanes, gb.w, gb.h))
        ++n.ghostPlanes;
    }
  }

  // Everything was made: the sizes and inputs change together.
  in_ = std::move(n);
  return 0;
}

// Rebuilds the inputs, then renders without showing the histogram. The returned status is that of
// the inputs, not of the render.
int PreviewRenderer::redimRebuild(IntSize base, IntSize tm3) {
  const int status = rebuildBaseInputs(base, tm3);
  if (status < 0) return status;
  const bool single = doc_.kMax < 2;
  // The view of a single HDR image needs percentileWhitePoint_, except in the embedded twin with a
  // method other than kMethodRuridez, where pixMoy sets the gain. With the white point known or
  // not needed the view can come first; otherwise it waits for the render, which may supply the
  // value.
  const bool viewFirst =
      percentileWhitePoint_ > 0 || (twin_ == PreviewTwin::Embedded && curMethod_ != kMethodRuridez);
  if (single && viewFirst) setSingleImageOriginal();
  processBasePreview(2);
  if (single && !viewFirst) setSingleImageOriginal();
  return status;
}

// The turned copy exists only for quarter turns; in other cases the photos already lie as the
// document does. A single image yields nothing, even though sourcePhotos may then hold its 8-bit
// view.
std::span<const std::uint8_t> PreviewRenderer::sourcePhotosInDocumentOrientation() const {
  if (doc_.kMax < 2) return {};
  return in_.sourcePhotosDocOriented ? in_.sourcePhotosDocOriented.bytes() : in_.sourcePhotos.bytes();
}

// The size is in document orientation. For a fusion of a quarter-turned document render swaps its
// sides, so hdrInput must then hold all kMax photos in stack orientation.
void PreviewRenderer::setLoupeInputs(IntSize size, PreviewBuffer hdrInput, PreviewBuffer ghostMask) {
  loupeSize_ = size;
  loupeHdrInput_ = std::move(hdrInput);
  loupeGhostMask_ = std::move(ghostMask);
}

RenderResult PreviewRenderer::hdrProcessedRep(bool loupe) {
  if (loupe) return render({loupeSize_, true});
  // This test must agree with the choice of source buffer in render; otherwise the size and the
  // input would belong to different reductions.
  const bool tm3Size = twin_ == PreviewTwin::Embedded && curMethod_ == kMethodZevadizu;
  return render({tm3Size ? in_.tm3 : in_.base, false});
}

// Runs one engine call for the preview or the loupe. Buffers are prepared per method, the engine
// writes into the image or into a larger side buffer, and what later renders need is kept
// afterwards: the core for kMethodZevadizu, the luminance figures for kMethodRuridez.
RenderResult PreviewRenderer::render(Target t) {
  RenderResult res;
  if (!tmData_) {
    res.failure = RenderFailure::NoSettings;
    res.code = 0;
    return res;
  }
  const PreviewDocument& d = doc_;
  const int method = curMethod_;
  int w = t.size.w, h = t.size.h;
  if (isFusion(method) && d.turnsQuarter()) std::swap(w, h);
  const int spp = d.spp;
  // Empties the image, so callers can tell a failed render by the missing image alone.
  auto fail = [&](RenderFailure f, int code) {
    res.image = {};
    res.failure = f;
    res.code = code;
    return std::move(res);
  };
  // The inputs of this render must exist and fit its size.
  const bool fusion = isFusion(method);
  const PreviewBuffer& source = t.loupe ? loupeHdrInput_
                                : fusion ? in_.sourcePhotos
                                : (twin_ == PreviewTwin::Embedded && method == kMethodZevadizu) ? in_.tm3HdrInput
                                                                                               : in_.hdrInput;
  const std::uint64_t wh = u64(w) * u64(h);
  const int bitsIn = fusion ? 8 : d.bpsIn();
  // A fusion reads all photos in one block: three photos of 100 × 75 with spp 3 need 7500 * 3 * 3
  // = 67500 bytes.
  const std::uint64_t sourceNeed =
      fusion ? wh * u64(spp) * u64(std::max(1, d.kMax)) : (bitsIn == 32 ? wh * 4 : wh * u64(spp) * u64(bitsIn / 8));
  if (wh == 0 || !source || source.size < sourceNeed) return fail(RenderFailure::Engine, -1);

  res.image = newImage(w, h, spp);
  if (!res.image) return fail(RenderFailure::Bitmap, -3);

  // Some methods need more output room than the image has, for example four bytes a pixel where
  // spp is 3. They write into out, and the first wh * spp bytes are copied to the image after
  // success.
  PreviewBuffer out, work;
  std::uint8_t* dest = res.image.pixels.get();
  // Preview and loupe each keep a core, so a loupe render of another size does not discard the
  // preview's analysis.
  KeptCore* core = method == kMethodZevadizu ? (t.loupe ? &coreLoupe_ : &corePreview_) : nullptr;
  if (method == kMethodZevadizu) {
    out = PreviewBuffer::zeroed(std::max(wh * 4, wh * u64(spp)));
  } else if (method == kMethodFusionNatural || method == kMethodFusionRealEstate) {
    out = PreviewBuffer::zeroed(pyram_len2(w, h) * u64(spp) * 2);
  }
  if ((method == kMethodZevadizu || method == kMethodFusionNatural || method == kMethodFusionRealEstate) && !out)
    return fail(RenderFailure::Buffer, -4);
  if (out) dest = out.get();

  // A working copy: the changes to slots 2, 14 and 18 below last for this call, and tmData_ stays
  // as the caller set it. Otherwise slot 2 would shrink again at each render.
  MethodSettings settings = *tmData_;
  std::uint8_t* workPtr = nullptr;
  bool reuse = false;
  switch (method) {
    case kMethodRuridez: {
      const std::uint64_t a = bitsIn == 32 ? 4 * wh : wh * u64(bitsIn / 8) * u64(spp);
      // For 100 × 75 pixels at 32 bits the first term is 30000 bytes and the second 4 * 11250 =
      // 45000, so the second decides.
      work = PreviewBuffer::zeroed(std::max(a, 4 * ((3 * wh) / 2)));
      if (!work) return fail(RenderFailure::Buffer, -4);
      workPtr = work.get();
      break;
    }
    case kMethodZevadizu: {
      const std::uint64_t coreBytes = pyram_len2(w, h) * 4;
      const bool fits = core->core && core->core.size == coreBytes && core->w == w && core->h == h;
      // Reuse needs a core of this very size, a last run that succeeded, the request's word that
      // the core parameters are unchanged, and equal analysis slots.
      reuse = fits && core->valid && isSameCoreTm3Param_ && sameSlots(core->analysisSlots, coreSlotsOf(settings));
      if (!fits) {
        // Cleared before the buffer is replaced, so a failed allocation cannot leave a core marked
        // valid.
        core->valid = false;
        core->core = PreviewBuffer::zeroed(coreBytes);
        if (!core->core) return fail(RenderFailure::Buffer, -4);
        core->w = w, core->h = h;
      }
      workPtr = core->core.get();
      if (reuse) {
        // The output buffer starts zeroed, so its first byte is 1 only when a filled core is
        // handed over. Slot 18 gets the value it had after the run that filled that core.
        dest[0] = 1;
        settings[18] = core->dynamicRange;
      }
      break;
    }
    case kMethodFusionIntensive:
      if (!t.loupe) {
        // Scales slot 2 from image to preview pixels and rounds to the nearest whole number,
        // halves going down. At 800 of 4000 pixels a value of 12 becomes 2.4, then ceil(1.9) = 2.
        // The loupe keeps the value unscaled.
        const double E = static_cast<double>(in_.base.w) / d.width;
        settings[2] = static_cast<float>(std::ceil(E * settings[2] - 0.5));
      }
      break;
    case kMethodFusionAuto:
      work = PreviewBuffer::zeroed(wh * 2);
      if (!work) return fail(RenderFailure::Buffer, -4);
      workPtr = work.get();
      break;
    case kMethodFusionRealEstate:
      work = PreviewBuffer::zeroed(wh * u64(spp) * 2);
      if (!work) return fail(RenderFailure::Buffer, -4);
      workPtr = work.get();
      settings[14] = d.estimatedDynamicRange;
      break;
    default:
      break;
  }

  // Ghost inputs of the fusions: only planes the reduced mask holds are named.
  std::vector<std::int32_t> baseIndices;
  const std::uint8_t* ghost = nullptr;
  if (fusion) {
    // One entry for each photo passed to the engine; -1 remains where a photo has no ghost plane.
    baseIndices.assign(static_cast<std::size_t>(std::max(1, d.kMax)), -1);
    const PreviewBuffer& mask = t.loupe ? loupeGhostMask_ : in_.ghostMask;
    if (mask && !d.ghostMask.empty() && !d.indexFixedExpo.empty()) {
      for (int j = 0; j < d.kMax && j < static_cast<int>(d.indexFixedExpo.size()); ++j)
        if (ghostPlanePresent(mask.bytes(), j, w, h)) baseIndices[j] = d.indexFixedExpo[j];
      ghost = mask.get();
    }
  }

  std::array<float, 10> stats{};
  // A loupe crop has luminances of its own, so it receives the figures of the last preview render
  // to be mapped like the whole picture. A base render with this method must therefore come first.
  if (t.loupe && method == kMethodRuridez) stats[0] = Lwa_, stats[1] = Lwmax_, stats[3] = Lwmed_;

  if (onRefreshing) onRefreshing(true);
  // No return lies between the two onRefreshing calls, so the call with false follows an engine
  // failure as well.
  const int code = hdr_process(nbProc_, std::max(1, d.kMax), w, h, spp, w * spp, bitsIn, 8, method, settings.v,
                               stats.data(), workPtr, fusion ? baseIndices.data() : nullptr, ghost,
                               const_cast<std::uint8_t*>(source.get()), dest);
  if (onRefreshing) onRefreshing(false);

  if (method == kMethodZevadizu) {
    if (code > 0) {
      if (!reuse) {
        // The slots come from tmData_ because the next comparison is made against the caller's
        // values, while slot 18 comes from the copy the engine worked with.
        core->analysisSlots = coreSlotsOf(*tmData_);
        core->dynamicRange = settings[18];
      }
      core->valid = true;
    } else {
      // After a failed run the core's contents cannot be relied on, so the next render analyses
      // again.
      core->valid = false;
    }
  }
  // Zero counts as a failure too; a successful render has a positive code.
  if (code <= 0) return fail(RenderFailure::Engine, code);
  if (out) std::memcpy(res.image.pixels.get(), out.get(), wh * u64(spp));
  if (method == kMethodRuridez) {
    // Loupe renders leave these three alone, so every following loupe still starts from the
    // preview's figures.
    if (!t.loupe) Lwa_ = stats[0], Lwmax_ = stats[1], Lwmed_ = stats[3];
    percentileWhitePoint_ = stats[6];
  }
  res.code = code;
  return res;
}

void PreviewRenderer::storePreview(PreviewImage image) {
  // The copy has to precede the move, which takes the pixels out of image.
  PreviewBuffer saved = PreviewBuffer::copyOf(image.bytes());
  calculated_ = std::move(image);
  savedPreview_ = std::move(saved);
}

// Renders and stores the base preview; the histogram is shown only for quiet = 0. A failed render
// returns before anything is stored, so the former preview stays and renderPending_ keeps its
// value for a later attempt.
RenderResult PreviewRenderer::processBasePreview(int quiet) {
  RenderResult r = hdrProcessedRep(false);
  if (!r.image) return r;
  renderPending_ = false;
  PreviewImage image = std::move(r.image);
  // The single window renders the Zevadizu Zuruvavuz larger: shrink it to the base size.
  if (twin_ == PreviewTwin::Embedded && curMethod_ == kMethodZevadizu &&
      (image.w > in_.base.w || image.h > in_.base.h)) {
    PreviewImage small = newImage(in_.base.w, in_.base.h, image.spp);
    if (small && vt_downsample(image.w, image.h, image.w * image.spp, small.w, small.h, small.w * small.spp, image.spp,
                               8, image.pixels.get(), small.pixels.get()) >= 0)
      image = std::move(small);
  }
  // Fusion results are turned into document orientation before the regions are blended in.
  if (isFusion(curMethod_)) {
    PreviewImage turned = rotatedRepIfNeeded(image);
    if (turned) image = std::move(turned);
  }
  storePreview(std::move(image));
  // The saved bytes stay the clean render: region changes blend from them again.
  if (replaceSelectedRegions) replaceSelectedRegions(calculated_);
  if (quiet == 0) displayHisto();
  // The picture now lives in calculated_; the caller gets only the failure and the code.
  r.image = {};
  return r;
}

// An empty result means that no turn applies or that it failed, and callers then keep the image
// they have. Only a picture with the base sides swapped is accepted: for a base of 800 × 600 it
// must be 600 × 800.
PreviewImage PreviewRenderer::rotatedRepIfNeeded(const PreviewImage& rep) const {
  if (!doc_.turnsQuarter() || !rep) return {};
  const IntSize b = in_.base;
  if (rep.w != b.h || rep.h != b.w) return {};
  PreviewImage out = newImage(b.w, b.h, rep.spp);
  if (!out) return {};
  const int angle = vt::raw_flip_turn_angle(doc_.flipOrig);
  if (vt_rotate(angle, b.h, b.w, rep.spp, 8, rep.pixels.get(), out.pixels.get()) <= 0) return {};
  return out;
}

// Makes an 8-bit view of a single image's input: 16-bit samples keep their high byte, 8-bit ones
// are copied, and RGBE pixels get a gain and a power of 0.45. A size without two positive sides
// means the base size; input that is too short gives an empty buffer.
PreviewBuffer PreviewRenderer::originalFromSingleImageInput(std::span<const std::uint8_t> input, IntSize size) const {
  const IntSize at = size.w > 0 && size.h > 0 ? size : in_.base;
  const int w = at.w, h = at.h, spp = doc_.spp;
  const std::uint64_t n = u64(w) * u64(h) * u64(spp);
  if (input.empty() || n == 0) return {};
  const int bps = doc_.bpsIn();
  const std::uint64_t need = bps == 32 ? u64(w) * u64(h) * 4 : n * u64(bps / 8);
  if (input.size() < need) return {};
  PreviewBuffer out = PreviewBuffer::zeroed(n);
  if (!out) return {};
  std::uint8_t* o = out.get();
  if (bps == 16) {
    const auto* s = reinterpret_cast<const std::uint16_t*>(input.data());
    for (std::uint64_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(s[i] >> 8);
  } else if (bps == 8) {
    std::memcpy(o, input.data(), n);
  } else {
    double k;
    if (twin_ == PreviewTwin::Embedded && curMethod_ != kMethodRuridez) {
      k = doc_.pixMoy <= 0 ? 1.0 : 128.0 / doc_.pixMoy;
    } else {
      const float slot3 = tmData_ ? (*tmData_)[3] : 0.0f;
      // The white point is a natural logarithm, hence the division by its exponential. With a
      // white point of 0 and slot 3 at 20 the gain is 0.8.
      k = ((100.0 - slot3) / 100.0) / std::exp(static_cast<double>(percentileWhitePoint_));
    }
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = input.data() + u64(y) * u64(w) * 4;
      for (int x = 0; x < w; ++x) {
        // Each row holds three colour planes of w bytes followed by the exponent plane, so the
        // samples of one pixel lie w bytes apart. An exponent of 0 means black.
        const int E = row[3 * w + x];
        std::uint8_t* px = o + (u64(y) * u64(w) + u64(x)) * u64(spp);
        for (int c = 0; c < 3 && c < spp; ++c) {
          if (E == 0) {
            px[c] = 0;
            continue;
          }
          // With mantissa 128, exponent 128 and k = 1 the linear value is 0.5, and 256 * 0.5^0.45
          // is about 187.4, stored as 187.
          const double v = 256.0 * std::pow(row[c * w + x] * std::ldexp(1.0, E - 136) * k, 0.45);
          // The limits come before the cast because converting an out-of-range double to a byte is
          // undefined; infinities and NaN become 255.
          px[c] = static_cast<std::uint8_t>(std::isfinite(v) ? std::min(255.0, std::trunc(std::max(0.0, v))) : 255.0);
        }
      }
    }
  }
  return out;
}

// Puts the view where a stack has its photos, so calculateOriginalImage can read a single image as
// photo 0. With several photos that buffer must not be overwritten.
void PreviewRenderer::setSingleImageOriginal() {
  if (doc_.kMax >= 2) return;
  PreviewBuffer view = originalFromSingleImageInput(in_.hdrInput.bytes());
  if (view) in_.sourcePhotos = std::move(view);
}

PreviewImage PreviewRenderer::calculateOriginalImage() {
  if (!in_.sourcePhotos) return {};
  const PreviewDocument& d = doc_;
  const bool several = d.kMax > 1;
  const IntSize sb = several && d.turnsQuarter() ? IntSize{in_.base.h, in_.base.w} : in_.base;
  const std::uint64_t photo = u64(sb.w) * u64(sb.h) * u64(d.spp);
  int index = 0;
  if (several && !d.orderedPhotos.empty()) {
    const std::size_t pos = static_cast<std::size_t>(d.kMax / 2);
    const int cand = pos < d.orderedPhotos.size() ? d.orderedPhotos[pos] : -1;
    // The photo in the middle of the order stands for the original: with kMax = 4 and the order 2,
    // 1, 3, 0, position 2 gives photo 3. A missing or out-of-range entry falls back to photo 0.
    index = cand >= 0 && cand < d.kMax ? cand : 0;
  }
  if (in_.sourcePhotos.size < photo * (u64(index) + 1) || photo == 0) return {};
  PreviewImage img = newImage(sb.w, sb.h, d.spp);
  if (!img) return {};
  std::memcpy(img.pixels.get(), in_.sourcePhotos.get() + photo * u64(index), photo);
  if (onHistogram) {
    const std::vector<int> histo = histogramOf(img);
    if (!histo.empty()) onHistogram(histo);
  }
  if (several) {
    PreviewImage turned = rotatedRepIfNeeded(img);
    if (turned) return turned;
  }
  return img;
}

std::vector<int> PreviewRenderer::histogramOf(const PreviewImage& rep) {
  if (!rep) return {};
  std::vector<int> h(1024, 0);
  if (histo4preview(rep.w, rep.h, rep.spp, rep.pixels.get(), h.data()) < 0) return {};
  return h;
}

// Reads calculated_ after the regions were blended in, so the histogram describes the picture as
// displayed rather than the saved clean render.
void PreviewRenderer::displayHisto() {
  if (!calculated_ || !onHistogram) return;
  const std::vector<int> h = histogramOf(calculated_);
  if (!h.empty()) onHistogram(h);
}

// Accepts only a previewed method with exactly one MethodSettings of bytes. The settings are
// stored before the decision to defer, so a postponed render uses the latest ones.
PreviewRenderer::RequestOutcome PreviewRenderer::handleRefreshRequest(const Request& r, bool previewOn,
                                                                      bool loupeOnly, RenderResult* failure) {
  if (!isPreviewedMethod(r.tmMethod) || r.tmData.size() != sizeof(MethodSettings)) return RequestOutcome::Ignored;
  MethodSettings s;
  std::memcpy(s.v, r.tmData.data(), sizeof s.v);
  setCurrentSettings(r.tmMethod, s);
  // A request without this value leaves the earlier answer in force.
  if (r.tmMethod == kMethodZevadizu && r.isSameCoreTm3Param) isSameCoreTm3Param_ = *r.isSameCoreTm3Param == 1;
  if (!previewOn || loupeOnly) {
    renderPending_ = true;
    return RequestOutcome::Deferred;
  }
  RenderResult res = processBasePreview(0);
  if (res.failure != RenderFailure::None) {
    if (failure) *failure = std::move(res);
    return RequestOutcome::Failed;
  }
  return RequestOutcome::Rendered;
}

// Makes up for a deferred request. With nothing pending it returns a default result, and after a
// failed render the request stays pending, so the next call tries again.
RenderResult PreviewRenderer::previewTurnedOn() {
  if (!renderPending_) return {};
  return processBasePreview(0);
}

}  // namespace vt::app::tonemap
