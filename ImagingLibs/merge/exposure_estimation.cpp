#include "merge/exposure_estimation.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/photo_luma.h"
#include "foundation/records.h"
#include "foundation/threads.h"

namespace vt {

namespace {

using std::size_t;

// First bin whose running count from bin 0 exceeds limit; 256 when none does.
int histogram_bin(const long long* histo, long long limit) {
  long long running = 0;
  for (int b = 0; b < 256; ++b) {
    running += histo[b];
    if (running > limit) return b;
  }
  return 256;
}

template <class Sample>
int photo_code(const Sample* px, long long pixels, int spp) {
  const ColourSamples c = colour_samples(spp);  // alpha is never read for a colour
  // Runs of pixels counted side by side, one histogram each, the counts summed after.
  long long bandHisto[kMaxThreads][256] = {};
  const long long bandsWanted = pixels / 4096 + 1;
  const int processors = hardware_threads();
  const int bands = bandsWanted < processors ? static_cast<int>(bandsWanted) : processors;
  run_bands(bands, [&](int band) {
    const long long i0 = pixels * band / bands, i1 = pixels * (band + 1) / bands;
    long long* h = bandHisto[band];
    const Sample* p = px + i0 * spp;
    for (long long i = i0; i < i1; ++i, p += spp) ++h[photo_luma(p, c)];
  });
  long long histo[256] = {};
  for (int band = 0; band < bands; ++band)
    for (int k = 0; k < 256; ++k) histo[k] += bandHisto[band][k];
  const float N = static_cast<float>(pixels);
  const int median = histogram_bin(histo, static_cast<long long>(N * 0.5f));
  int code = median > 4 ? median * 256 : histogram_bin(histo, static_cast<long long>(N * 0.95f));
  if (code > 64512) code = 65536 + histogram_bin(histo, static_cast<long long>(N * 0.17f));
  return code;
}

// The response table: slope between a log2 ratio of luminance codes and an EV difference,
// interpolated linearly between nine knots; 0 above 65,280.
void build_response_table(float* t) {
  static const int kCode[9] = {0, 2048, 3584, 15360, 23040, 32000, 40960, 48640, 65280};
  static const float kValue[9] = {1.1f, 1.2f, 1.3f, 1.5f, 1.8f, 2.3f, 3.3f, 4.7f, 6.0f};
  for (int seg = 0; seg < 8; ++seg) {
    const int a = kCode[seg], b = kCode[seg + 1];
    const float s = (kValue[seg + 1] - kValue[seg]) / static_cast<float>(b - a);
    const float base = kValue[seg] - static_cast<float>(a) * s;
    for (int x = a; x < b; ++x) t[x] = static_cast<float>(x) * s + base;
  }
  t[65280] = 6.0f;
  for (int x = 65281; x <= 65536; ++x) t[x] = 0.0f;
}

// Rank order of the codes, descending (rank 0 = largest), ties keeping the lower index.
// Repeated selection of the largest remaining code; the chosen index starts at 0 and is kept
// between passes, and repeats are then replaced by the indices never chosen, ascending.
void rank_descending(int n, const int* codes, int* scratch, int* sel, int* unused) {
  for (int i = 0; i < n; ++i) scratch[i] = codes[i];
  int chosen = 0;
  for (int k = 0; k < n; ++k) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
      if (scratch[i] > -999999 && scratch[i] > best) {
        best = scratch[i];
        chosen = i;
      }
    }
    sel[k] = chosen;
    scratch[chosen] = -999999;
  }
  int repeats = 0;
  for (int k = 1; k < n; ++k)
    if (sel[k] == sel[k - 1]) ++repeats;
  if (repeats == 0) return;
  // scratch now marks the chosen indices, then keeps sel as it was before the walk.
  for (int i = 0; i < n; ++i) scratch[i] = 0;
  for (int k = 0; k < n; ++k) scratch[sel[k]] = 1;
  int nUnused = 0;
  for (int i = 0; i < n; ++i)
    if (!scratch[i]) unused[nUnused++] = i;
  for (int k = 0; k < n; ++k) scratch[k] = sel[k];
  int next = 0;
  for (int k = 1; k < n && next < nUnused; ++k)
    if (scratch[k] == scratch[k - 1]) sel[k] = unused[next++];
}

}  // namespace

int mediane_images(int n, int width, int height, int rowStride, int spp, int bps,
                   const void* source, int* codes) {
  if (n < 0 || width < 0 || height < 0 || rowStride < 0 || spp < 1) return kErrArgument;
  if (bps != 8 && bps != 16) return kErrArgument;
  const long long pixels = static_cast<long long>(width) * height;
  if (n > 0 && (!codes || (pixels > 0 && !source))) return kErrArgument;
  const size_t perPhoto = static_cast<size_t>(height) * static_cast<size_t>(rowStride);
  for (int p = 0; p < n; ++p) {
    if (bps == 8)
      codes[p] = photo_code(static_cast<const std::uint8_t*>(source) + p * perPhoto, pixels, spp);
    else
      codes[p] = photo_code(static_cast<const std::uint16_t*>(source) + p * perPhoto, pixels, spp);
  }
  return static_cast<int>(static_cast<double>(pixels) * 0.5);
}

int guess_ev(int mode, int n, int* codes, float* factors, float evStep) {
  if (n < 1) return 0;
  if (!codes || !factors) return kErrArgument;
  const size_t count = static_cast<size_t>(n);
  auto table = try_alloc<float>(65537);
  auto rank = try_alloc<int>(count);
  auto scratch = try_alloc<int>(count);
  auto unused = try_alloc<int>(count);
  auto P = try_alloc<float>(count);
  auto c = try_alloc<float>(count);
  if (!table || !rank || !scratch || !unused || !P || !c) return kErrNoMemory;

  build_response_table(table.get());
  rank_descending(n, codes, scratch.get(), rank.get(), unused.get());

  const int mid = n / 2;
  if (evStep > 0.0f) {
    for (int k = 0; k < n; ++k)
      factors[rank[k]] = static_cast<float>(
          std::exp2(static_cast<double>(mid - k) * static_cast<double>(evStep)));
  } else {
    // Codes below 1 (a photo with an empty bright tail) count as 1, so that no ratio of
    // neighbouring codes is zero or infinite.
    for (int k = 0; k < n; ++k) {
      float v = static_cast<float>(codes[rank[k]]);
      if (v > 65535.0f) v = 65535.0f;
      if (v < 1.0f) v = 1.0f;
      c[k] = v;
    }
    const float invLn2 = static_cast<float>(1.0 / std::log(2.0));
    P[mid] = 0.0f;
    for (int k = mid + 1; k < n; ++k) {
      const float slope = table[static_cast<int>((c[k - 1] + c[k]) * 0.5f)];
      const float l = static_cast<float>(std::log(static_cast<double>(c[k - 1] / c[k])));
      P[k] = P[k - 1] - invLn2 * slope * l;
    }
    for (int k = mid - 1; k >= 0; --k) {
      const float slope = table[static_cast<int>((c[k] + c[k + 1]) * 0.5f)];
      const float l = static_cast<float>(std::log(static_cast<double>(c[k + 1] / c[k])));
      P[k] = P[k + 1] - invLn2 * slope * l;
    }
    if (mode == 0) {
      for (int k = 0; k < n; ++k)
        factors[rank[k]] = static_cast<float>(std::exp2(static_cast<double>(P[k])));
    } else {
      for (int k = 0; k < n; ++k) factors[k] = P[k];
    }
  }
  for (int k = 0; k < n; ++k) codes[k] = rank[k];
  return n;
}

}  // namespace vt
