#include "tonemap/zevadizu.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "tonemap/zevadizu_level.h"
#include "tonemap/zevadizu_mapping.h"
#include "tonemap/zevadizu_pyramid.h"
#include "tonemap/zevadizu_stats.h"

namespace vt {

namespace {

// A float buffer placed in the caller's work area, or allocated when it does not fit; never
// cleared (every user writes its buffer before reading it).
class WorkPlacer {
 public:
  WorkPlacer(std::uint8_t* area, std::uint64_t length) {
    if (area == nullptr) return;
    // Float buffers need float alignment; the bytes skipped are lost to the placement.
    const auto addr = reinterpret_cast<std::uintptr_t>(area);
    const std::uint64_t pad = (alignof(float) - addr % alignof(float)) % alignof(float);
    if (length <= pad) return;
    cur_ = area + pad;
    left_ = length - pad;
  }
  // Returns a buffer of n floats, or null when it can neither be placed nor allocated.
  float* take(std::uint64_t n, std::unique_ptr<float[]>* owner) {
    float* p;
    if (cur_ != nullptr && n <= left_ / sizeof(float)) {
      p = reinterpret_cast<float*>(cur_);
      cur_ += n * sizeof(float);
      left_ -= n * sizeof(float);
    } else {
      *owner = try_alloc<float>(n);
      p = owner->get();
    }
    return p;
  }

 private:
  std::uint8_t* cur_ = nullptr;
  std::uint64_t left_ = 0;
};

bool mul_u64(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Number of detail levels: the integer part of ln(min side) / ln 2, plus one.
int detail_levels(int width, int height) {
  const double r = std::log(static_cast<double>(std::min(width, height))) / std::log(2.0);
  return static_cast<int>(static_cast<float>(r)) + 1;
}

// Element count used for every whole-pyramid buffer: pyram_len2, or the sum of the levels
// 0 .. L when that is larger (a few tiny sizes such as 5 × 5 need one element more).
std::uint64_t pyramid_elements(int width, int height, int levels) {
  const ZzPyramidLayout lay(width, height, levels);
  return std::max<std::uint64_t>(pyram_len2(width, height), static_cast<std::uint64_t>(lay.total));
}

int run(ProgressCallback cb, MethodSettings* settings, int reuse, float* core,
        const std::uint8_t* source, std::uint64_t workLength, DimParam dp, OptimParam op,
        std::uint8_t* output) {
  const int W = dp[kDimWidth], H = dp[kDimHeight];
  const int bitsIn = dp[kDimBitsIn], bitsOut = dp[kDimBitsOut];
  if (settings == nullptr || output == nullptr || source == nullptr) return kErrArgument;
  if (W < 1 || H < 1 || dp[kDimSpp] < 1) return kErrArgument;
  if ((bitsIn != 8 && bitsIn != 16 && bitsIn != 32) || (bitsOut != 8 && bitsOut != 16))
    return kErrArgument;
  MethodSettings& s = *settings;

  // Sizes in 64 bits; a size that cannot be represented is refused as out of memory.
  const std::uint64_t N = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
  std::uint64_t imageBytes = 0, fourN = 0;
  if (!mul_u64(N, static_cast<std::uint64_t>(bitsOut / 8) * static_cast<std::uint64_t>(dp[kDimSpp]), &imageBytes) ||
      !mul_u64(N, 4, &fourN))
    return kErrNoMemory;
  std::uint8_t* workArea = workLength >= fourN ? output + std::max(imageBytes, fourN) : nullptr;
  WorkPlacer placer(workArea, workArea != nullptr ? workLength : 0);

  const bool reusing = reuse != 0 && core != nullptr;
  std::unique_ptr<float[]> scratchOwn;
  // Not cleared: the first level difference (analysis) or the scaling (reuse) writes every
  // element of the scratch before it is read.
  float* scratch = placer.take(N, &scratchOwn);
  if (scratch == nullptr) return kErrNoMemory;

  if (reusing) {
    // The scaling only reads the core: it needs no copy.
    const int rc = zz_map_scaling(settings, core, scratch, dp, op);
    if (rc < 0) return rc;
    return zz_final(cb, settings, source, scratch, output, 0.0f, dp, op);
  }

  const int L = detail_levels(W, H);
  const ZzPyramidLayout lay(W, H, L);
  const std::uint64_t plen = pyramid_elements(W, H, L);
  // The caller's core holds the pyramid when it is large enough; otherwise a private pyramid
  // is used and its level 0 is copied into the core at the end.
  const bool coreHoldsPyramid = core != nullptr && plen == pyram_len2(W, H);
  std::unique_ptr<float[]> pyrOwn, winOwn;
  float* pyr;
  if (coreHoldsPyramid) {
    pyr = core;
  } else if (core == nullptr) {
    pyr = placer.take(plen, &pyrOwn);
  } else {
    pyr = (pyrOwn = try_alloc<float>(plen)).get();
  }
  if (pyr == nullptr) return kErrNoMemory;
  // The acquisition writes every element of level 0 and the reductions every element of the
  // coarser levels: only the elements past the last level are cleared.
  if (plen > static_cast<std::uint64_t>(lay.total)) std::fill(pyr + lay.total, pyr + plen, 0.0f);
  // Not cleared: every window is written before it is read.
  float* window = placer.take(plen, &winOwn);
  if (window == nullptr) return kErrNoMemory;

  float decode[256];
  exp_lut(decode, -8);
  const int wrap = static_cast<int>(s[15]) != 0;
  const int workers = op.useTempFiles == 0 ? clamp_threads(op.nThreads) : 0;

  const float mode = s[10];
  const bool full = !(mode < 0) && !std::isnan(mode);
  s[10] = s[1] < 0 ? 4.0f : (s[1] < 2 ? 2.0f : 0.0f);  // NaN compares false: class 0
  float value, refShare, levelShare;
  if (full && s[2] > 0) {
    value = 0.05f, refShare = 0.5f, levelShare = 0.3f;
  } else if (full) {
    value = 0.05f, refShare = 0.2f, levelShare = 0.4f;
  } else {
    value = 0.03f, refShare = 0.0f, levelShare = 0.8f;
  }

  const int acq = zz_acquistion_threads(workers, true, decode, source, pyr, dp);
  if (acq < 0) return acq;

  // The acquired log luminance stays at the start of the output buffer until the final pass
  // (in a buffer of its own when the output is not aligned for floats).
  std::unique_ptr<float[]> aOwn;
  float* A;
  if (reinterpret_cast<std::uintptr_t>(output) % alignof(float) == 0) {
    A = reinterpret_cast<float*>(output);
  } else {
    aOwn = try_alloc<float>(N);
    if (!aOwn) return kErrNoMemory;
    A = aOwn.get();
  }
  copy_in_bands(A, pyr, N * sizeof(float), workers);

  // Bands of at least 16 rows: every row is computed as in one pass, whatever the split.
  for (int k = 0; k < L; ++k)
    zz_down_rows(workers, lay.w[k], lay.h[k], lay.w[k + 1], lay.h[k + 1], wrap, lay.off[k], lay.off[k + 1], pyr);

  float refs[kZzMaxReferences] = {};
  int K = 0;
  if (full) K = tm_stats(L, W, H, settings, pyr, refs, workers);
  progress(cb, value);

  std::unique_ptr<std::int16_t[]> refPyr;
  std::int64_t refOffsets[kZzMaxReferences] = {};
  // The reference workspaces of the other workers, kept after the references are built: the
  // level processing uses them as those workers' windows instead of fresh memory at each level.
  std::unique_ptr<float[]> priv;
  ZzSpareWindows spare;
  // Without progress reports (previews) and with several workers, the levels past level 0 are
  // processed together after it (below): the few costly pixels of the coarse levels then share
  // the workers with the rows of the finer ones instead of each level waiting for its last pixel.
  const bool together = cb == nullptr && workers > 1 && L > 1 &&
                        static_cast<std::uint64_t>(lay.off[L] - lay.off[1]) <= N;
  const int inTurn = together ? std::min(L, 1) : L;
  for (int i = 0; i < inTurn; ++i) {
    zz_diff_threads(workers, lay.w[i], lay.h[i], lay.w[i + 1], lay.h[i + 1], kZzDiffFloat, wrap, 1.0f,
                    pyr + lay.off[i + 1], pyr + lay.off[i], scratch);
    if (i == 0 && full) {
      // Largest magnitude per band of rows, then over the bands (a maximum in any order).
      float bandLargest[kMaxThreads];
      const int nb = clamp_band_threads(workers, H);
      run_bands(nb, [&](int b) {
        const std::uint64_t y0 = static_cast<std::uint64_t>(H) * b / nb, y1 = static_cast<std::uint64_t>(H) * (b + 1) / nb;
        float largest = -999999.0f;
        for (std::uint64_t k = y0 * W; k < y1 * W; ++k) largest = std::max(largest, std::fabs(scratch[k]));
        bandLargest[b] = largest;
      });
      float largest = -999999.0f;
      for (int b = 0; b < nb; ++b) largest = std::max(largest, bandLargest[b]);
      s[11] = largest;
      if (K >= 1) {
        std::uint64_t count = 0;
        if (!mul_u64(static_cast<std::uint64_t>(K), plen, &count)) return kErrNoMemory;
        // Not cleared: each precalculation writes every level that the level processing reads.
        refPyr = try_alloc<std::int16_t>(count);
        if (!refPyr) return kErrNoMemory;
        advise_huge_pages(refPyr.get(), count * sizeof(std::int16_t));
        for (int k = 0; k < K; ++k) refOffsets[k] = static_cast<std::int64_t>(k * plen);
        // Reference pyramids: serially, or on the workers. Each of the other workers has a
        // workspace of its own.
        const int others = workers - 1;
        if (workers > 1) priv = try_alloc<float>(static_cast<std::uint64_t>(others) * plen);
        if (priv) {
          advise_huge_pages(priv.get(), static_cast<std::uint64_t>(others) * plen * sizeof(float));
          spare = ZzSpareWindows{priv.get(), others, plen};
        }
        auto workspace = [&](int j) { return j == 0 ? window : priv.get() + static_cast<std::uint64_t>(j - 1) * plen; };
        // Without the other workers' workspaces (they could not be allocated) the references
        // are built on this thread alone.
        if (workers <= 1 || !priv) {
          for (int k = 0; k < K; ++k) {
            zz_precalculate(W, H, L, settings, workers, window, refs[k], A, refPyr.get() + refOffsets[k]);
            value += refShare / K;
            progress(cb, value);
          }
        } else if (s[2] != 0) {
          // Every level of every reference is remapped and reduced from A on its own, so the
          // K × L jobs are handed out one at a time to all the workers (the level-0 jobs, the
          // longest, first); which worker makes a level does not change its values.
          const int jobs = K * L;
          const int bands = std::min(workers, jobs);
          std::atomic<int> next{0};
          const int started = run_bands(bands, [&](int j) {
            for (int job = next.fetch_add(1); job < jobs; job = next.fetch_add(1)) {
              const int k = job % K, level = job / K;
              zz_precalculate_level(W, H, L, settings, 1, workspace(j), refs[k], A, refPyr.get() + refOffsets[k], level);
            }
          }, UnstartedBand::Stop);
          // A worker that cannot start: the level processing computes every coefficient directly.
          if (started < bands) s[10] = -1.0f;
          const int batches = (K + workers - 1) / workers;
          for (int b = 0; b < batches; ++b) {
            value += refShare / batches;
            progress(cb, value);
          }
        } else {
          const int batches = (K + workers - 1) / workers;
          for (int first = 0; first < K; first += workers) {
            const int remaining = K - first;
            const int cnt = std::min(workers, remaining);
            // The workers are shared out among the batch's references (each one's values do
            // not depend on its thread count).
            const int each = std::max(1, workers / cnt);
            ZzPrecalcJob jobs[kZzMaxReferences];
            for (int j = 0; j < cnt; ++j)
              jobs[j] = ZzPrecalcJob{W, H, L, settings, each, workspace(j), A, refs[first + j],
                                     refPyr.get() + refOffsets[first + j], 0};
            // A job whose thread cannot start is not run (nor any after it): the level
            // processing then computes every coefficient directly.
            if (run_bands(cnt, [&](int j) { zz_precalculate_threaded(&jobs[j]); }, UnstartedBand::Stop) < cnt)
              s[10] = -1.0f;
            value += refShare / batches;
            progress(cb, value);
          }
        }
      }
    }
    const float p = zz_level_fraction(i, L);
    s[5] = 0.0f;
    s[7] = 0.0f;
    s[5] = static_cast<float>(static_cast<float>(p * s[2]) * 0.015);
    s[7] = static_cast<float>(p * (std::pow(2.0, s[2] * 0.04) - 1.0));
    zz_process_level(W, H, lay.w[i], lay.h[i], i, settings, K, refs, refOffsets,
                     full && K >= 1 ? refPyr.get() : nullptr, workers, window, A, lay.off[i],
                     pyr + lay.off[i], scratch, spare);
    value += levelShare / L;
    progress(cb, value);
    copy_in_bands(pyr + lay.off[i], scratch,
                  static_cast<std::uint64_t>(lay.w[i]) * static_cast<std::uint64_t>(lay.h[i]) * sizeof(float), workers);
  }
  if (inTurn < L) {
    // Levels 1 .. L − 1: each one's coefficients in the scratch image after those of the finer
    // ones (together a third of level 0's size) while the Gaussian levels are still whole; each
    // level with a copy of the settings holding its own terms in slots 5 and 7, as the driver
    // writes them before processing it; the coarsest level's pixels handed out first.
    std::vector<MethodSettings> levelSettings(static_cast<std::size_t>(L), s);
    std::vector<ZzLevelTask> tasks;
    const auto coefOf = [&](int i) { return scratch + (lay.off[i] - lay.off[inTurn]); };
    for (int i = L - 1; i >= inTurn; --i) {
      zz_diff_threads(workers, lay.w[i], lay.h[i], lay.w[i + 1], lay.h[i + 1], kZzDiffFloat, wrap, 1.0f,
                      pyr + lay.off[i + 1], pyr + lay.off[i], coefOf(i));
      MethodSettings& ls = levelSettings[static_cast<std::size_t>(i)];
      const float p = zz_level_fraction(i, L);
      ls[5] = static_cast<float>(static_cast<float>(p * s[2]) * 0.015);
      ls[7] = static_cast<float>(p * (std::pow(2.0, s[2] * 0.04) - 1.0));
      tasks.push_back(ZzLevelTask{i, lay.w[i], lay.h[i], lay.off[i], &ls, pyr + lay.off[i], coefOf(i)});
    }
    zz_process_levels(W, H, tasks.data(), static_cast<int>(tasks.size()), K, refs, refOffsets,
                      full && K >= 1 ? refPyr.get() : nullptr, workers, window, A, spare);
    for (int i = inTurn; i < L; ++i) {
      value += levelShare / L;
      copy_in_bands(pyr + lay.off[i], coefOf(i),
                    static_cast<std::uint64_t>(lay.w[i]) * static_cast<std::uint64_t>(lay.h[i]) * sizeof(float), workers);
    }
    // Slots 5 and 7 are left as the level-by-level loop leaves them: the last level's terms.
    s[5] = levelSettings[static_cast<std::size_t>(L - 1)][5];
    s[7] = levelSettings[static_cast<std::size_t>(L - 1)][7];
  }
  winOwn.reset();
  refPyr.reset();
  priv.reset();

  // Collapse, each level's expansion added as it is formed, then back to linear luminance in
  // the same pass over level 0.
  for (int i = L - 1; i >= 0; --i)
    zz_up_add_threads(workers, lay.w[i], lay.h[i], lay.w[i + 1], lay.h[i + 1], wrap, pyr + lay.off[i + 1],
                      pyr + lay.off[i], i == 0);
  if (core != nullptr && !coreHoldsPyramid) copy_in_bands(core, pyr, N * sizeof(float), workers);

  const int rc = zz_map_scaling(settings, pyr, scratch, dp, op);
  if (rc < 0) return rc;
  return zz_final(cb, settings, source, scratch, output, value, dp, op);
}

}  // namespace

int vt_tm_zevadizu(ProgressCallback cb, MethodSettings* settings, int reuse, float* core,
                   const std::uint8_t* source, std::uint64_t workLength, DimParam dp,
                   OptimParam op, std::uint8_t* output) {
  try {
    return run(cb, settings, reuse, core, source, workLength, dp, op, output);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

int mem4zevadizu(int /*threads*/, std::uint64_t* size, DimParam dp) {
  if (size == nullptr) return kErrArgument;
  const int W = dp[kDimWidth] > 0 ? dp[kDimWidth] : 0, H = dp[kDimHeight] > 0 ? dp[kDimHeight] : 0;
  const std::uint64_t n = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
  std::uint64_t twice = 0, total = 0, bytes = 0;
  if (!mul_u64(pyram_len2(W, H), 2, &twice) || __builtin_add_overflow(n, twice, &total) ||
      !mul_u64(total, 4, &bytes)) {
    *size = 0;
    return kErrNoMemory;
  }
  *size = bytes;
  return 1;
}

}  // namespace vt
