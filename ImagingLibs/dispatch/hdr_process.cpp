#include "dispatch/hdr_process.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/alloc.h"
#include "foundation/hdr_stats.h"
#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"
#include "fusion/auto_fusion.h"
#include "fusion/average.h"
#include "fusion/fusion_driver.h"
#include "fusion/ghost_fill.h"
#include "fusion/intensive.h"
#include "fusion/two_images.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt {

int method_has_settings(int method) {
  return method == kMethodFusionAuto || method == kMethodFusion2Images || method == kMethodAverage ? 0 : 1;
}

namespace {

int run(int nThreads, int nImages, int width, int height, int spp, int outRowStride, int bitsIn, int bitsOut,
        int method, float* settings, float* statistics, std::uint8_t* work, const int* baseIndices,
        const std::uint8_t* ghostMask, std::uint8_t* source, std::uint8_t* destination) {
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(nThreads);
  // The methods that split their passes over threads launch many short bands in a row: one team
  // of threads serves every launch of the run instead of threads started per launch. (The
  // Ruridez solver keeps its own helpers for its sweeps; the team's sleep meanwhile.)
  const bool banded = method == kMethodRuridez || method == kMethodZevadizu || method == kMethodFusionNatural ||
                      method == kMethodFusionIntensive || method == kMethodFusionRealEstate;
  const BandTeamScope team(banded ? optim.nThreads : 1);

  // Numbers below the fusion methods take the tone mappers' path: tables and statistics.
  const bool toneRange = method < kMethodFusionNatural;
  const int kind = bitsIn == 8 ? kKind8 : (bitsIn == 16 ? kKind16 : kKindRgbe);
  std::unique_ptr<float[]> stats, linear;
  float scale[256];
  int result = 0;
  if (toneRange) {
    const int n = bitsIn == 8 ? 256 : (bitsIn == 16 ? 65536 : 1);
    stats = try_alloc_zeroed<float>(10);
    linear = try_alloc_zeroed<float>(static_cast<std::size_t>(n));
    if (!stats || !linear) return kErrNoMemory;
    for (int i = 1; i < n; ++i) {
      const float ratio = static_cast<float>(i) / static_cast<float>(n - 1);
      linear[i] = static_cast<float>(std::pow(static_cast<double>(ratio), 2.2) * (n - 1));
    }
    exp_lut(scale, -8);
    result = 256;
  }

  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = width;
  dim[kDimHeight] = height;
  dim[kDimSpp] = spp;
  dim[kDimBitsIn] = toneRange ? (kind == kKindRgbe ? 32 : (kind == kKind16 ? 16 : 8)) : bitsIn;
  dim[kDimBitsOut] = bitsOut;
  dim[kDimStrideIn] = width * spp;
  dim[kDimStrideOut] = outRowStride;

  const std::uint8_t reuseRequest = destination[0];  // read before any operator writes
  MethodSettings* ms = reinterpret_cast<MethodSettings*>(settings);

  // The fusions that take no ghost mask blend a copy of the photos whose marked regions hold
  // the chosen photo's pixels (the caller's photos stay as they are).
  std::unique_ptr<std::uint8_t[]> deghosted;
  const bool maskless = method == kMethodFusionIntensive || method == kMethodFusionAuto ||
                        method == kMethodFusion2Images || method == kMethodAverage;
  if (maskless && source && baseIndices && ghostMask && baseIndices[0] >= 0 && nImages > 0 &&
      (bitsIn == 8 || bitsIn == 16)) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(nImages) * static_cast<std::uint64_t>(width) *
                                static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(spp) *
                                static_cast<std::uint64_t>(bitsIn / 8);
    deghosted = try_alloc<std::uint8_t>(static_cast<std::size_t>(bytes));
    if (!deghosted) return kErrNoMemory;
    std::memcpy(deghosted.get(), source, static_cast<std::size_t>(bytes));
    fill_ghost_regions(nImages, width, height, spp, bitsIn, baseIndices, ghostMask, deghosted.get());
    source = deghosted.get();
  }

  switch (method) {
    case kMethodVada: {
      std::unique_ptr<std::uint8_t[]> converted;
      const std::uint8_t* hdr = source;
      if (bitsIn == 8 || bitsIn == 16) {
        converted = try_alloc<std::uint8_t>(rgbe_size(width, height));
        if (!converted) {
          result = kErrNoMemory;
          break;
        }
        convert_to_rgbe(bitsIn, width, height, spp, width * spp, 0, linear.get(), source, converted.get());
        hdr = converted.get();
      }
      const int r = logMinMaxMoy(width, height, scale, hdr, stats.get());
      result = r < 1 ? r : tm_simple(ms, stats.get(), scale, hdr, destination, dim, optim);
      break;
    }
    case kMethodRuridez: {
      // The operator works on a copy of the source in the caller's work buffer and leaves
      // its picture at the start of its own work buffer, rows of the output stride.
      const std::uint64_t sourceBytes =
          bitsIn == 32 ? 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)
                       : static_cast<std::uint64_t>(spp) * static_cast<std::uint64_t>(width) *
                             static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(bitsIn / 8);
      copy_in_bands(work, source, sourceBytes, optim.nThreads);
      std::uint64_t size = 0;
      mem4ruridez(kind, ms, nullptr, &size, dim);
      // Zeroed (as the operator expects its work buffer) over the run's threads.
      auto buffer = try_alloc<std::uint8_t>(static_cast<std::size_t>(size));
      if (!buffer) {
        result = kErrNoMemory;
        break;
      }
      zero_in_bands(buffer.get(), size, optim.nThreads);
      result = vt_tm_ruridez(kind, ms, stats.get(), scale, linear.get(), nullptr, dim, optim, work, buffer.get());
      if (result >= 0)
        copy_in_bands(destination, buffer.get(),
                      static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(outRowStride) *
                          static_cast<std::uint64_t>(bitsOut / 8),
                      optim.nThreads);
      break;
    }
    case kMethodZevadizu:
      result = vt_tm_zevadizu(nullptr, ms, reuseRequest == 1 ? 1 : 0, reinterpret_cast<float*>(work), source, 0, dim,
                              optim, destination);
      break;
    case kMethodFusionNatural:
    case kMethodFusionRealEstate: {
      MethodSettings saved = *ms;
      if (method == kMethodFusionRealEstate) (*ms)[9] = 1.0f;
      result = vt_fusion5(nullptr, ms, nImages, 16, 16, static_cast<int>((*ms)[7]), 0.0f, optim, dim, 0, work, source,
                          baseIndices, ghostMask, 0, destination);
      *ms = saved;  // undoes the switch and every change the fusion made to the settings
      break;
    }
    case kMethodFusionIntensive:
      result = vt_combi_intensive(optim.nThreads, static_cast<int>(settings[2]), nImages, width, height, outRowStride,
                                  settings[0], settings[1], spp, bitsIn, bitsOut, source, destination);
      break;
    case kMethodFusionAuto:
      result = hsauto(nImages, width, height, outRowStride, 0, bitsIn, bitsOut, spp, work, source, destination);
      break;
    case kMethodFusion2Images:
      result = vt_combi_2images(nImages, static_cast<int>(settings[0]), static_cast<int>(settings[1]), width, height,
                                outRowStride, bitsIn, bitsOut, spp, source, destination);
      break;
    case kMethodAverage:
      result = moyenne(static_cast<std::uint32_t>(nImages < 0 ? 0 : nImages), width, height, outRowStride, spp, bitsIn,
                       bitsOut, source, destination);
      break;
    default:
      break;  // numbers that name no method render nothing
  }

  if (toneRange) std::memcpy(statistics, stats.get(), 10 * sizeof(float));
  return result;
}

}  // namespace

int hdr_process(int nThreads, int nImages, int width, int height, int spp, int outRowStride, int bitsIn, int bitsOut,
                int method, float* settings, float* statistics, std::uint8_t* work, const int* baseIndices,
                const std::uint8_t* ghostMask, std::uint8_t* source, std::uint8_t* destination) {
  const bool named = method >= kMethodRuridez && method <= kMethodFusionRealEstate;
  if (!destination || (method < kMethodFusionNatural && !statistics) || (named && !settings)) return kErrArgument;
  if (width < 0 || height < 0 || spp < 1) return kErrArgument;
  try {
    return run(nThreads, nImages, width, height, spp, outRowStride, bitsIn, bitsOut, method, settings, statistics,
               work, baseIndices, ghostMask, source, destination);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

}  // namespace vt
