/*
 * Prepares the loaded stack in place before the merge. doNR denoises the darker photos one at a
 * time through a single scratch image, and doAlign then registers the whole set and may shrink the
 * stack's iMax and jMax. Neither returns a status, so the caller carries on with whatever pixels
 * and size the stack then has.
 */
#include "tessaline/preprocessing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/records.h"
#include "merge/exposure_estimation.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"

namespace vt::tessaline {

void doNR(PhotoStack& stack, const SourceMetadata& md, const NoiseSettings& settings, int threads) {
  const int iMax = stack.iMax, jMax = stack.jMax, spp = stack.spp, bps = stack.bps, kMax = stack.kMax;
  const std::int64_t imageBytes = static_cast<std::int64_t>(bps / 8) * iMax * jMax * spp;
  if (imageBytes <= 0 || kMax < 1) return;
  std::vector<std::uint8_t> dst;
  try {
    dst.resize(static_cast<std::size_t>(imageBytes));
  } catch (const std::bad_alloc&) {
    return;
  }
  const int who = settings.NoiseReductionWho;
  std::vector<float> ev;
  if (auto recorded = recorded_exposures(md, kMax)) {
    ev = std::move(*recorded);
  } else {
    std::vector<int> codes(static_cast<std::size_t>(kMax));
    ev.assign(static_cast<std::size_t>(kMax), 1.0f);
    // If either step fails, every exposure goes back to 1. The order then says nothing about
    // brightness, but count photos are still denoised.
    if (mediane_images(kMax, iMax, jMax, iMax * spp, spp, bps, stack.pixels.data(), codes.data()) < 0 ||
        guess_ev(0, kMax, codes.data(), ev.data(), 0.0f) < 0)
      ev.assign(static_cast<std::size_t>(kMax), 1.0f);
  }
  std::vector<int> order(static_cast<std::size_t>(kMax));
  fClassementCroissant(kMax, ev.data(), order.data());
  int count;
  // 0 takes half the photos rounded down, 1 half rounded up, anything else all: 2, 3 or 5 of five
  // photos, and 2, 2 or 4 of four.
  if (kMax % 2 == 0) count = (who == 0 || who == 1) ? kMax / 2 : kMax;
  else count = who == 0 ? kMax / 2 : who == 1 ? kMax / 2 + 1 : kMax;

  const int tile = threads <= 4 ? 1024 : 512;
  const std::int64_t workSize = mem4denoise(iMax, jMax, tile, threads);
  if (workSize < 0) return;
  std::vector<unsigned char> work;
  try {
    work.resize(static_cast<std::size_t>(workSize));
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int k = 0; k < count; ++k) {
    float params[32] = {};
    nr_def(params);
    params[0] = 1.0f;
    std::fill(work.begin(), work.end(), 0);
    std::uint8_t* image =
        stack.pixels.data() + static_cast<std::int64_t>(order[static_cast<std::size_t>(k)]) * imageBytes;
    if (denoise2(iMax, jMax, spp, spp * iMax, bps, tile, threads, params, work.data(), image, dst.data()) >= 0)
      std::memcpy(image, dst.data(), dst.size());
  }
}

void doAlign(PhotoStack& stack, const AlignmentSettings& settings, int threads) {
  const int type = settings.AlignmentType, crop = settings.Crop, perspective = settings.WithPerspectiveCorrection;
  const int iMax = stack.iMax, jMax = stack.jMax;
  // dims carries the request in and the size out: dims[0] goes in as 0 to crop and 1 to keep the
  // full size.
  int dims[2] = {1 - crop, 0};
  int rc;
  if (type == 0) {  // shift alignment
    rc = tr_align(stack.kMax, iMax, jMax, stack.spp, stack.bps, dims, 12.0f, stack.pixels.data());
  } else {  // feature alignment
    rc = rt_align(threads, static_cast<int>(iMax * 12.0), static_cast<int>(jMax * 12.0), perspective, stack.kMax, iMax,
                  jMax, stack.spp, stack.bps, dims, stack.pixels.data(), nullptr);
  }
  if (rc < 0) {
    std::fprintf(stderr, "Alignment could not proceed - returned code is:  %d\n", rc);
    return;
  }
  // Only a size within the loaded one is accepted, because later stages compute how many bytes to
  // read from iMax and jMax while the buffer keeps its length.
  if (crop && dims[0] > 0 && dims[1] > 0 && dims[0] <= iMax && dims[1] <= jMax) {
    stack.iMax = dims[0];
    stack.jMax = dims[1];
  }
}

}  // namespace vt::tessaline
