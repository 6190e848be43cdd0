#include "app/merge/MergeToHDR.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "foundation/alloc.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/orientation.h"
#include "foundation/threads.h"
#include "foundation/variant_behaviour.h"
#include "merge/deghost.h"
#include "merge/ghost_detect.h"
#include "merge/hdr_merge.h"
#include "noise/ca_correct.h"
#include "noise/denoise1.h"

namespace vt::app {
namespace {

// The host of the merge running on this thread, for the plain progress callback. Per thread,
// so that a preview, a thumbnail merge and a batch merge can run at the same time.
thread_local MergeAlerts* tCurrentHost = nullptr;

struct HostScope {
  MergeAlerts* previous;
  explicit HostScope(MergeAlerts* h) : previous(tCurrentHost) { tCurrentHost = h; }
  ~HostScope() { tCurrentHost = previous; }
};

constexpr const char* kProgressNotice = "progressReportUpdated";

// a × b in 64 bits; false when it does not fit.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t* r) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
  *r = a * b;
  return true;
}

// Samples of the deghosting stack and of its output: always three (red, green, blue), whatever
// the exposures carry, because the deghosting engine reads three samples a pixel.
constexpr int kDeghostSpp = 3;

std::string format_code(const std::string& format, int code) {
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), code);
  return text;
}

}  // namespace

DataBlock DataBlock::copy_of(const void* bytes, std::size_t length) {
  auto storage = try_alloc<std::uint8_t>(length);
  if (!storage) return {};
  if (length) std::memcpy(storage.get(), bytes, length);
  return DataBlock(std::move(storage), length);
}

void StderrMergeAlerts::alert(const std::string& title, const std::string& message, const std::string&) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}
void StderrMergeAlerts::post(const std::string&, const void*, const std::string&, float) {}

bool orient_stack(LoadedStack& stack, int orientation) {
  if (!orientation_moves_pixels(orientation) || (stack.bps != 8 && stack.bps != 16)) return false;
  const std::size_t frame = static_cast<std::size_t>(std::int64_t{stack.width} * stack.height * stack.spp * (stack.bps / 8));
  if (frame == 0 || stack.pixels.size() < frame * static_cast<std::size_t>(std::max(0, stack.count))) return false;
  std::unique_ptr<std::uint8_t[]> upright(new (std::nothrow) std::uint8_t[frame]);
  if (!upright) return false;
  for (int k = 0; k < stack.count; ++k) {
    std::uint8_t* image = stack.pixels.data() + k * frame;
    if (vt_orient_upright(orientation, stack.width, stack.height, stack.spp, stack.bps, image, 0, upright.get(), 0) <= 0)
      return false;
    std::memcpy(image, upright.get(), frame);
  }
  if (orientation_exchanges_sides(orientation)) std::swap(stack.width, stack.height);
  return true;
}

std::int64_t merge_pyramid_size(int width, int height) { return pyram_len(width, height); }

void UpdateProgressMergeToHDR(int* /*stop*/, float fraction) {
  if (MergeAlerts* h = tCurrentHost) h->post(kProgressNotice, nullptr, h->localized("Merging to HDR..."), fraction * 100.0f);
}

MergeToHDR::MergeToHDR(MergeAlerts* alerts) : alerts_(alerts) {}

MergeAlerts& MergeToHDR::host() { return alerts_ ? *alerts_ : fallback_; }

void MergeToHDR::post(const void* object, const char* text) {
  host().post(kProgressNotice, object, host().localized(text), -1.0f);
}

void MergeToHDR::setImageDims(std::span<const std::int32_t> imageDims) {
  if (imageDims.size() < 4) return;
  iMax = imageDims[0];
  jMax = imageDims[1];
  spp = imageDims[2];
  bps = imageDims[3];
}

std::vector<float> MergeToHDR::makeCurve(float gamma, int /*batch*/) const {
  const int n = bps == 16 ? 65536 : 256;
  std::vector<float> table(n);
  for (int i = 1; i < n; ++i)
    table[i] = std::pow(static_cast<float>(i) / static_cast<float>(n), gamma);
  table[0] = table[1];
  return table;
}

std::optional<DataBlock> MergeToHDR::mergeImagesToHDR(int noProgress, std::span<const std::uint8_t> sourceImages,
                                                      int exif, float ev, const std::int32_t* ghost) {
  HostScope hostScope(&host());
  try {
    // Geometry and buffer sizes in 64 bits: a stack that the sizes do not describe, or sizes
    // whose products overflow, is refused before anything is allocated or read.
    if (iMax < 1 || jMax < 1 || kMax < 1 || spp < 1 || spp > 4 || (bps != 8 && bps != 16)) return std::nullopt;
    const std::uint64_t pixels = static_cast<std::uint64_t>(iMax) * static_cast<std::uint64_t>(jMax);
    std::uint64_t photoBytes = 0, stackBytes = 0, rgbeBytes = 0;
    if (!mul(pixels, static_cast<std::uint64_t>(spp) * (bps / 8), &photoBytes) ||
        !mul(photoBytes, static_cast<std::uint64_t>(kMax), &stackBytes) || !mul(pixels, 4, &rgbeBytes) ||
        sourceImages.size() < stackBytes)
      return std::nullopt;
    if (exif > 0 && (!deltaT_ || deltaT_->size() < static_cast<std::size_t>(kMax))) return std::nullopt;

    // 1. Per-photo arrays and the exposure switch.
    std::vector<int> baseList(kMax, -1);
    std::vector<float> factors(kMax, 0.0f);
    std::vector<float> baseFactors(kMax, 0.0f);
    if (exif > 0) std::copy(deltaT_->begin(), deltaT_->begin() + kMax, factors.begin());
    const float evSwitch = exif > 0 ? -1.0f : ev;
    const ProgressCallback progressCb = noProgress ? nullptr : UpdateProgressMergeToHDR;

    // 2. The output buffer.
    const int mode = ghost ? ghost[0] : 0;
    const std::int64_t pyramid = merge_pyramid_size(iMax, jMax);
    std::uint64_t outBytes = rgbeBytes;
    if (mode > 0 && (!mul(static_cast<std::uint64_t>(pyramid), kDeghostSpp * 4, &outBytes) || outBytes < rgbeBytes))
      return std::nullopt;
    // The plain merge writes every pixel of its output; the deghosting output is cleared first.
    auto output = mode > 0 ? try_alloc_zeroed<std::uint8_t>(outBytes) : try_alloc<std::uint8_t>(outBytes);
    if (output && mode <= 0) {
      // The system clears the fresh pages as they are first touched; touching them on every
      // processor takes that work off the merge, which runs on this thread alone.
      advise_huge_pages(output.get(), static_cast<std::size_t>(outBytes));
      touch_pages(output.get(), static_cast<std::size_t>(outBytes));
    }
    if (!output) return std::nullopt;

    // 3. Statistics and run options.
    float stats[3] = {0.0f, 0.0f, 0.0f};
    OptimParam optim;
    init_optim_param(&optim);
    optim.nThreads = 0;

    const std::size_t curveLen = std::size_t{1} << bps;

    // 4. Plain merge.
    if (mode <= 0) {
      auto curve = try_alloc<float>(curveLen);
      if (!curve) return std::nullopt;
      const int rc = vt_hdr_merge(progressCb, 0, kMax, iMax, jMax, spp, evSwitch, bps, 0, curve.get(),
                                  factors.data(), sourceImages.data(), stats, output.get());
      if (rc < 0) return std::nullopt;
      imMin_ = stats[0];
      imMax_ = stats[1];
      imMoy_ = stats[2];
      return DataBlock(std::move(output), static_cast<std::size_t>(rgbeBytes));
    }

    // 5. Deghosting settings.
    float settings[20] = {};
    const std::uint64_t planeBytes = (pixels + 7) / 8;
    std::unique_ptr<std::uint8_t[]> planes;
    int k = 0;
    const bool toolRules = variant::tessaline_auto_deghost_rules();

    if (mode == 2) {
      // 6. Automatic detection.
      if (!noProgress) post(nullptr, "Auto-detecting ghosting...");
      planes = try_alloc_zeroed<std::uint8_t>(planeBytes);
      if (!planes) return std::nullopt;
      // The merge tool reads the level slot as a flag: 1 detects at 50, anything else at 70.
      settings[0] = toolRules ? (ghost[1] == 1 ? 50.0f : 70.0f) : static_cast<float>(ghost[1]);
      // Without the exposures given, detection may estimate them into `factors`: it always runs.
      const GhostDetection* earlier = exif > 0 ? ghostDetection_.get() : nullptr;
      if (earlier && earlier->width == iMax && earlier->height == jMax && earlier->count == kMax &&
          earlier->spp == spp && earlier->bps == bps && earlier->level == settings[0] && earlier->factors == factors &&
          earlier->planes.size() == planeBytes) {
        std::copy(earlier->planes.begin(), earlier->planes.end(), planes.get());
      } else {
        vt_ghost_detect(settings, kMax, iMax, jMax, spp, bps, evSwitch, 0, factors.data(), sourceImages.data(),
                        planes.get());
        if (exif > 0) {
          auto found = std::make_shared<GhostDetection>();
          *found = {iMax, jMax, kMax, spp, bps, settings[0], factors, {}};
          found->planes.assign(planes.get(), planes.get() + planeBytes);
          ghostDetection_ = std::move(found);
        }
      }
      int base = toolRules ? -1 : indexBasePhoto;
      if (base >= kMax) return std::nullopt;  // a base outside the stack would be read past its end
      if (base < 0) {
        std::vector<int> order(kMax);
        fClassementCroissant(kMax, factors.data(), order.data());
        base = order[kMax / 2];
      }
      k = 1;
      baseList[0] = base;
    } else {
      // 7. User-marked regions: the union of the regions assigned to each exposure.
      if (!ghostedMasks_ || !photoAssignedGhostedRects_ ||
          ghostedMasks_->size() != photoAssignedGhostedRects_->size())
        return std::nullopt;
      for (std::size_t i = 0; i < ghostedMasks_->size(); ++i) {
        const int expo = (*photoAssignedGhostedRects_)[i];
        // Indexes outside the stack would copy from outside it; short masks would be read past.
        if (expo < 0 || expo >= kMax || (*ghostedMasks_)[i].size() < planeBytes) return std::nullopt;
        bool seen = false;
        for (int j = 0; j < k; ++j) seen = seen || baseList[j] == expo;
        if (!seen) baseList[k++] = expo;
      }
      std::uint64_t allPlaneBits = 0;
      if (!mul(pixels, static_cast<std::uint64_t>(k), &allPlaneBits)) return std::nullopt;
      planes = try_alloc_zeroed<std::uint8_t>((allPlaneBits + 7) / 8);
      if (!planes) return std::nullopt;
      for (std::size_t i = 0; i < ghostedMasks_->size(); ++i) {
        int j = 0;
        while (baseList[j] != (*photoAssignedGhostedRects_)[i]) ++j;
        const std::uint8_t* mask = (*ghostedMasks_)[i].data();
        const std::uint64_t first = static_cast<std::uint64_t>(j) * pixels;
        for (std::uint64_t p = 0; p < pixels; ++p)
          if (mask[p >> 3] & (0x80u >> (p & 7))) {
            const std::uint64_t b = first + p;
            planes[b >> 3] |= static_cast<std::uint8_t>(0x80u >> (b & 7));
          }
      }
    }

    // 8. What later steps need: the planes and the base exposures.
    {
      GhostingMaskInfo info;
      const std::uint64_t maskBytes = (pixels * static_cast<std::uint64_t>(k) + 7) / 8;
      info.ghostMask.assign(planes.get(), planes.get() + maskBytes);
      info.indexFixedExpo.assign(kMax, -1);
      for (int j = 0; j < k; ++j) info.indexFixedExpo[j] = baseList[j];
      setFinalGhostingMaskInfo(std::move(info));
    }

    // 9. The deghosting stack: k base exposures of 3 samples, then the merged RgbeImage.
    std::uint64_t baseBytes = 0, dgBytes = 0;
    if (!mul(pixels * kDeghostSpp, static_cast<std::uint64_t>(k), &baseBytes) ||
        (dgBytes = baseBytes + rgbeBytes) < baseBytes)
      return std::nullopt;
    auto dgStack = try_alloc<std::uint8_t>(dgBytes);
    if (!dgStack) return std::nullopt;
    {
      // 10. The merge into the tail of the stack.
      auto curve = try_alloc<float>(curveLen);
      if (!curve) return std::nullopt;
      const int rc = vt_hdr_merge(nullptr, 0, kMax, iMax, jMax, spp, evSwitch, bps, 0, curve.get(), factors.data(),
                                  sourceImages.data(), stats, dgStack.get() + baseBytes);
      if (rc < 0) return std::nullopt;
    }
    // 11. The base exposures, 8 bits (the high byte of 16-bit samples), red, green, blue
    // taken as the merge takes them (samples 0, (spp − 1) / 2 and spp − 1).
    const int gi = (spp - 1) / 2, bi = spp - 1;
    for (int j = 0; j < k; ++j) {
      const std::uint8_t* photo = sourceImages.data() + static_cast<std::uint64_t>(baseList[j]) * photoBytes;
      std::uint8_t* dst = dgStack.get() + static_cast<std::uint64_t>(j) * pixels * kDeghostSpp;
      if (bps == 8 && spp == 3) {
        std::memcpy(dst, photo, static_cast<std::size_t>(pixels * 3));
      } else if (bps == 8) {
        for (std::uint64_t p = 0; p < pixels; ++p) {
          const std::uint8_t* s = photo + p * spp;
          dst[3 * p] = s[0];
          dst[3 * p + 1] = s[gi];
          dst[3 * p + 2] = s[bi];
        }
      } else {
        for (std::uint64_t p = 0; p < pixels; ++p) {
          std::uint16_t s[4];
          std::memcpy(s, photo + p * spp * 2, static_cast<std::size_t>(spp) * 2);
          dst[3 * p] = static_cast<std::uint8_t>(s[0] >> 8);
          dst[3 * p + 1] = static_cast<std::uint8_t>(s[gi] >> 8);
          dst[3 * p + 2] = static_cast<std::uint8_t>(s[bi] >> 8);
        }
      }
      baseFactors[j] = factors[baseList[j]];
    }

    // 12. The deghosting merge.
    const int rc = vt_deghost(progressCb, settings, k + 1, iMax, jMax, 0, 0, optim, 0, kDeghostSpp, 32, 32, 16, 32,
                              pyramid, 0, baseFactors.data(), dgStack.get(), baseList.data(), planes.get(), stats,
                              output.get());
    // 13.
    dgStack.reset();
    planes.reset();
    if (rc >= 0) {
      imMin_ = stats[0];
      imMax_ = stats[1];
      imMoy_ = stats[2];
      return DataBlock(std::move(output), static_cast<std::size_t>(rgbeBytes));
    }
    output.reset();
    const std::string message =
        rc == -4 ? host().localized("Insufficient memory to merge to HDR with deghosting. \r\n\r\n")
                 : format_code(host().localized("Error when merging to HDR with deghosting - error code is: %d"), rc);
    host().alert(host().localized("Error"), message, host().localized("OK"));
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void MergeToHDR::reduceCAorNoise(std::span<std::uint8_t> rgbeData, bool isBatch, int reduceCA, int reduceNoiseAfter) {
  const std::uint64_t expected =
      iMax > 0 && jMax > 0 ? static_cast<std::uint64_t>(iMax) * static_cast<std::uint64_t>(jMax) * 4 : 0;
  if (expected == 0 || rgbeData.size() != expected) {
    std::fprintf(stderr, "rgbeData len is %llu  while %llu expected\n",
                 static_cast<unsigned long long>(rgbeData.size()), static_cast<unsigned long long>(expected));
    return;
  }
  auto work = try_alloc<std::uint8_t>(rgbeData.size());
  if (!work) {
    if (!isBatch)
      host().alert(host().localized("Error"),
                   host().localized(reduceCA ? "Insufficient memory for chromatic aberrations reduction"
                                             : "Insufficient memory for noise reduction"),
                   host().localized("OK"));
    return;
  }
  // The engine takes the row length as an int: 4 × width fits, the width being an int below 2^29
  // for any image whose byte count fits in memory; larger widths are left uncorrected.
  if (iMax > std::numeric_limits<int>::max() / 4) return;
  if (reduceCA) {
    if (!isBatch) post(this, "Reducing chromatic aberrations on HDR image...");
    if (ca_correct(iMax, jMax, 4 * iMax, 32, nullptr, rgbeData.data(), 0, work.get()) > 0)
      std::memcpy(rgbeData.data(), work.get(), rgbeData.size());
  }
  if (reduceNoiseAfter > 0) {
    if (!isBatch) post(this, "Reducing noise on HDR image...");
    if (denoise1(reduceNoiseAfter, iMax, jMax, 4 * iMax, 3, 32, rgbeData.data(), work.get()) > 0)
      std::memcpy(rgbeData.data(), work.get(), rgbeData.size());
  }
}

// ---------------------------------------------------------------- loading a SourceStack

void advise_huge_pages(void* buffer, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (!buffer || bytes < 2 * kHuge) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void touch_pages(std::uint8_t* buffer, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  const std::size_t pages = bytes / kPage;
  if (pages < 1024) return;  // small buffers are not worth the threads
  const int bands = hardware_threads();
  run_bands(bands, [&](int b) {
    const std::size_t first = pages * static_cast<std::size_t>(b) / static_cast<std::size_t>(bands);
    const std::size_t last = pages * static_cast<std::size_t>(b + 1) / static_cast<std::size_t>(bands);
    for (std::size_t p = first; p < last; ++p) buffer[p * kPage] = 0;
  });
}

namespace {

// What the photos being loaded share: the layout the first photo sets, the stack, and the
// first failure so far (photos after it stop; photos before it always finish, so the failure
// kept is the one a load in input order would meet).
class StackLoad {
 public:
  StackLoad(int count, const StackLoadOptions& options, LoadedStack* out)
      : count_(count), options_(options), out_(out), headers_(static_cast<std::size_t>(count)) {}

  // Photo i's geometry. The first photo allocates the stack; the others wait for that.
  int begin(int i, const vt::platform::ImageHeader& h) {
    headers_[static_cast<std::size_t>(i)] = h;
    std::unique_lock lock(mutex_);
    if (i == 0) {
      if (h.width < 1 || h.height < 1 || h.spp < 1 || h.spp > 4 || (h.bits != 8 && h.bits != 16))
        return vt::platform::kDecodeUnsupported;
      const bool crop = options_.cropWidth > 0 && options_.cropHeight > 0;
      const int width = crop ? options_.cropWidth : h.width;
      const int height = crop ? options_.cropHeight : h.height;
      if (h.width < width || h.height < height) {
        failLocked(0, StackLoadFailure::Mismatch, 0, {});
        return kStopped;
      }
      const int spp = h.spp == 4 ? 3 : h.spp == 2 ? 1 : h.spp;
      const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
      const int bps = (h.bits == 16 && options_.eightBitAbove > 0 && pixels * count_ > options_.eightBitAbove) ? 8 : h.bits;
      const std::uint64_t bytes = static_cast<std::uint64_t>(pixels) * static_cast<std::uint64_t>(count_) *
                                  static_cast<std::uint64_t>(spp) * static_cast<std::uint64_t>(bps / 8);
      try {
        // The allocation hook counts the stack too, so tests can make the stack fail alone.
        if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX) || vt::hooks::alloc_should_fail()) throw std::bad_alloc();
        out_->pixels.resize(static_cast<std::size_t>(bytes));
      } catch (const std::bad_alloc&) {
        failLocked(0, StackLoadFailure::NoMemory, 0, {});
        return kStopped;
      }
      out_->width = width;
      out_->height = height;
      out_->spp = spp;
      out_->bps = bps;
      out_->count = count_;
      ready_ = true;
      changed_.notify_all();
      return vt::platform::kDecodeOk;
    }
    changed_.wait(lock, [&] { return ready_ || first_ < i; });
    if (first_ < i) return kStopped;
    const bool colour = h.spp >= 3;
    const bool crop = options_.cropWidth > 0 && options_.cropHeight > 0;
    const bool sizeFits = crop ? h.width >= out_->width && h.height >= out_->height
                               : h.width == out_->width && h.height == out_->height;
    if (!sizeFits || h.bits != headers_[0].bits || h.spp < 1 || h.spp > 4 || colour != (out_->spp == 3)) {
      failLocked(i, StackLoadFailure::Mismatch, 0, {});
      return kStopped;
    }
    return vt::platform::kDecodeOk;
  }

  // Rows of photo i into its frame: samples 0, (s − 1) / 2 and s − 1 of each pixel.
  bool rows(int i, int y0, int n, const std::uint8_t* data, std::int64_t stride) {
    if (first_.load(std::memory_order_relaxed) < i) return false;
    const int W = out_->width, s = out_->spp, step = headers_[static_cast<std::size_t>(i)].spp;
    // Rows of the photo's own height; those below the stack's height are cut off.
    if (y0 < 0 || n < 0 || y0 > headers_[static_cast<std::size_t>(i)].height - n) return false;
    n = std::min(n, std::max(0, out_->height - y0));
    const int c1 = (s - 1) / 2, c2 = s - 1;
    const std::int64_t rowSamples = static_cast<std::int64_t>(W) * s;
    const std::int64_t frame = static_cast<std::int64_t>(i) * out_->height * rowSamples;
    const bool wide = headers_[0].bits == 16;
    for (int y = 0; y < n; ++y) {
      const std::uint8_t* src = data + y * stride;
      const std::int64_t at = frame + static_cast<std::int64_t>(y0 + y) * rowSamples;
      if (!wide) {
        std::uint8_t* dst = out_->pixels.data() + at;
        if (step == s) {
          std::memcpy(dst, src, static_cast<std::size_t>(rowSamples));
        } else {
          for (int x = 0; x < W; ++x) {
            const std::uint8_t* px = src + static_cast<std::int64_t>(x) * step;
            dst[x * s] = px[0];
            dst[x * s + c1] = px[c1];
            dst[x * s + c2] = px[c2];
          }
        }
      } else if (out_->bps == 16) {
        std::uint8_t* dst = out_->pixels.data() + 2 * at;
        if (step == s) {
          std::memcpy(dst, src, static_cast<std::size_t>(rowSamples) * 2);
        } else {
          for (int x = 0; x < W; ++x) {
            std::uint16_t px[4];
            std::memcpy(px, src + static_cast<std::int64_t>(x) * step * 2, static_cast<std::size_t>(step) * 2);
            std::memcpy(dst + (static_cast<std::int64_t>(x) * s) * 2, &px[0], 2);
            std::memcpy(dst + (static_cast<std::int64_t>(x) * s + c1) * 2, &px[c1], 2);
            std::memcpy(dst + (static_cast<std::int64_t>(x) * s + c2) * 2, &px[c2], 2);
          }
        }
      } else {
        std::uint8_t* dst = out_->pixels.data() + at;
        for (int x = 0; x < W; ++x) {
          std::uint16_t px[4];
          std::memcpy(px, src + static_cast<std::int64_t>(x) * step * 2, static_cast<std::size_t>(step) * 2);
          dst[x * s] = static_cast<std::uint8_t>(px[0] >> 8);
          dst[x * s + c1] = static_cast<std::uint8_t>(px[c1] >> 8);
          dst[x * s + c2] = static_cast<std::uint8_t>(px[c2] >> 8);
        }
      }
    }
    return true;
  }

  void fail(int i, StackLoadFailure::Kind kind, int code, std::string reason) {
    std::lock_guard lock(mutex_);
    failLocked(i, kind, code, std::move(reason));
  }
  bool stopped(int i) const { return first_.load() < i; }
  int first() const { return first_.load(); }
  const StackLoadFailure& failure() const { return failure_; }
  std::vector<vt::platform::ImageHeader>& headers() { return headers_; }

  static constexpr int kStopped = vt::platform::kDecodeStopped;

 private:
  void failLocked(int i, StackLoadFailure::Kind kind, int code, std::string reason) {
    if (i >= first_.load()) return;
    first_ = i;
    failure_ = StackLoadFailure{kind, i, code, std::move(reason)};
    changed_.notify_all();
  }

  const int count_;
  const StackLoadOptions options_;
  LoadedStack* out_;
  std::vector<vt::platform::ImageHeader> headers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::atomic<int> first_{std::numeric_limits<int>::max()};
  StackLoadFailure failure_;
};

// The sink of one photo: counts the rows it is given, so that a decoder that leaves rows out
// cannot leave a frame with bytes nobody wrote.
class PhotoSink : public vt::platform::RowSink {
 public:
  PhotoSink(StackLoad& load, int index) : load_(load), index_(index) {}
  int begin(const vt::platform::ImageHeader& h) override {
    if (begun_) return vt::platform::kDecodeCorrupt;
    begun_ = true;
    height_ = h.height;
    return load_.begin(index_, h);
  }
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    if (!begun_ || !load_.rows(index_, y0, count, data, stride)) return false;
    delivered_ += count;
    return true;
  }
  // Every row of the photo's own height delivered.
  bool complete() const { return begun_ && delivered_.load() == height_; }

 private:
  StackLoad& load_;
  const int index_;
  bool begun_ = false;
  int height_ = 0;
  std::atomic<std::int64_t> delivered_{0};
};

}  // namespace

int deliver_bitmap(const vt::platform::BitmapRep& bitmap, vt::platform::RowSink* sink) {
  vt::platform::ImageHeader header;
  header.width = bitmap.width();
  header.height = bitmap.height();
  header.spp = bitmap.samplesPerPixel();
  header.bits = bitmap.bitsPerSample();
  const int rc = sink->begin(header);
  if (rc != vt::platform::kDecodeOk) return rc;
  if (header.height > 0 && !sink->rows(0, header.height, bitmap.data(), bitmap.bytesPerRow()))
    return vt::platform::kDecodeStopped;
  return vt::platform::kDecodeOk;
}

bool load_source_stack(int count, const StackPhotoDecoder& decode, const StackLoadOptions& options,
                       LoadedStack* out, StackLoadFailure* failure,
                       std::vector<vt::platform::ImageHeader>* headers) {
  *out = LoadedStack{};
  if (failure) *failure = StackLoadFailure{};
  if (count < 1 || !decode) {
    if (failure) *failure = StackLoadFailure{StackLoadFailure::Decode, 0, vt::platform::kDecodeUnreadable, "no photos"};
    return false;
  }
  const int threads = clamp_threads(options.threads);
  // Photos decoded at the same time, and the threads each of them may use.
  const int workers = std::min(count, threads);
  const int perPhoto = std::max(1, (threads + workers - 1) / workers);
  StackLoad load(count, options, out);
  std::atomic<int> next{0};
  run_bands(workers, [&](int) {
    for (int i = next++; i < count; i = next++) {
      if (load.stopped(i)) continue;
      PhotoSink sink(load, i);
      std::string why;
      int rc = vt::platform::kDecodeStopped;
      try {
        rc = decode(i, &sink, perPhoto, &why);
      } catch (const std::bad_alloc&) {
        rc = vt::platform::kDecodeNoMemory;
        why = "not enough memory for the image";
      }
      if (load.stopped(i)) continue;  // an earlier photo failed: this one no longer matters
      if (rc == vt::platform::kDecodeOk && !sink.complete()) {
        rc = vt::platform::kDecodeCorrupt;
        why = "rows missing";
      }
      if (rc != vt::platform::kDecodeOk) load.fail(i, StackLoadFailure::Decode, rc, why);
    }
  });
  if (load.first() < count) {
    if (failure) *failure = load.failure();
    *out = LoadedStack{};
    if (headers) *headers = std::move(load.headers());
    return false;
  }
  if (headers) *headers = std::move(load.headers());
  return true;
}

}  // namespace vt::app
