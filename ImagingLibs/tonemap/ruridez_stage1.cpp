#include "tonemap/ruridez_stage1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/hdr_stats.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_logluminance.h"

namespace vt {

float adjust_percentile(std::uint64_t total, int bins, const int* histogram, float f) {
  const int hi = static_cast<int>(bins * 0.9);
  const int lo = static_cast<int>(bins * 0.25);
  for (;;) {
    const int bin = percentile(total, bins, histogram, f);
    if (GlobalCntAdjust > 39) return f;
    ++GlobalCntAdjust;
    if (bin > hi)
      f = f * 0.99f;
    else if (bin < lo)
      f = f * 1.01f;
    else
      return f;
  }
}

int tm1b(int width, int rows, std::uint64_t offset, float* values, float denominator,
         float exponent, float addend) {
  if (rows <= 0) return 0;
  float* v = values + offset;
  const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width > 0 ? width : 0);
  const double ex = exponent;
  for (std::size_t i = 0; i < n; ++i) {
    const float m = v[i];
    if (static_cast<double>(m) > 1e-5) {
      const float q = (m + addend) / denominator;
      v[i] = static_cast<float>(std::pow(static_cast<double>(q), ex));
    } else {
      v[i] = 0.0f;
    }
  }
  return rows;
}

void tm1b_threaded(AttenuationBandParam* p) {
  const int r = p->height / p->count;
  const int first = p->index * r;
  const int rows = p->index == p->count - 1 ? p->height - first : r;
  p->rowsDone = tm1b(p->width, rows, static_cast<std::uint64_t>(p->offset) +
                                         static_cast<std::uint64_t>(first) * p->width,
                     p->plane, p->denominator, p->exponent, p->addend);
}

int tm1_init(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap,
             const float* coarse, float* fine) {
  if (fineHeight <= 0 || fineWidth <= 0 || coarseWidth <= 0 || coarseHeight <= 0)
    return fineHeight > 0 ? fineHeight : 0;
  auto at = [&](int X, int Y) { return coarse[static_cast<std::size_t>(Y) * coarseWidth + X]; };
  for (int y = 0; y < fineHeight; ++y) {
    const int Y = std::min(y / 2, coarseHeight - 1);
    const int Yu = Y > 0 ? Y - 1 : Y;
    const int Yd = Y < coarseHeight - 1 ? Y + 1 : Y;
    float* o = fine + static_cast<std::size_t>(y) * fineWidth;
    for (int x = 0; x < fineWidth; ++x) {
      const int X = std::min(x / 2, coarseWidth - 1);
      const int Xl = X > 0 ? X - 1 : (wrap ? coarseWidth - 1 : X);
      const int Xr = X < coarseWidth - 1 ? X + 1 : (wrap ? 0 : X);
      const float c = at(X, Y), l = at(Xl, Y), r = at(Xr, Y), u = at(X, Yu), d = at(X, Yd);
      const float ul = at(Xl, Yu), ur = at(Xr, Yu), dl = at(Xl, Yd), dr = at(Xr, Yd);
      float v;
      if (!(x & 1) && !(y & 1))
        v = static_cast<float>(0.5626 * c + 0.09375 * static_cast<double>(l + r + u + d) +
                               0.0156 * static_cast<double>(ul + ur + dl + dr));
      else if ((x & 1) && !(y & 1))
        v = static_cast<float>(0.375 * static_cast<double>(c + r) + 0.0625 * static_cast<double>(u + ur + d + dr));
      else if (!(x & 1))
        v = static_cast<float>(0.375 * static_cast<double>(c + d) + 0.0625 * static_cast<double>(l + r + dl + dr));
      else
        v = 0.25f * (c + r + d + dr);
      o[x] = v;
    }
  }
  return fineHeight;
}

std::uint64_t ruridez_stage1_budget(int width, int height, int levels) {
  return ruridez_level_chain(width, height, levels + 4, kRuridezLevelThreshold, nullptr, nullptr);
}

void ruridez_reduce(int W, int H, bool wrap, const float* f, float* c, int nThreads) {
  const int cw = W / 2 + W % 2, ch = H / 2 + H % 2;
  auto at = [&](int x, int y) { return f[static_cast<std::size_t>(y) * W + x]; };
  const float Q0 = f[0], Qh = f[W / 2];
  auto interior = [](float cc, float l, float r, float u, float d, float ul, float ur, float dl, float dr) {
    return static_cast<float>(0.25 * cc + 0.125 * static_cast<double>(l + r + u + d) +
                              0.0625 * static_cast<double>(ul + ur + dl + dr));
  };
  // The border rules of the top row; the last row of an odd height mirrors them upwards.
  auto edge_row = [&](int y, int yn, int x) -> float {
    const float cc = at(x, y), vn = at(x, yn);
    if (x == 0) return static_cast<float>(0.5 * cc + 0.25 * static_cast<double>(at(1, y) + vn));
    if (x == W - 1) return static_cast<float>(0.5 * cc + 0.25 * static_cast<double>(at(x - 1, y) + vn));
    const float l = at(x - 1, y), r = at(x + 1, y), nl = at(x - 1, yn), nr = at(x + 1, yn);
    if (wrap && y == 0)
      return static_cast<float>(0.25 * cc + 0.125 * static_cast<double>(l + r + vn + Q0) +
                                0.0625 * static_cast<double>(Q0 + Qh + nl + nr));
    return static_cast<float>(0.33333 * cc + 0.166667 * static_cast<double>(l + r + vn) +
                              static_cast<double>(nl + nr) / 12.0);
  };
  // Coarse rows are written from the fine level alone: split over the threads.
  run_row_bands(ch, row_band_count(nThreads, ch), [&](int j0, int j1) {
  for (int j = j0; j < j1; ++j) {
    const int y = 2 * j;
    float* o = c + static_cast<std::size_t>(j) * cw;
    if (y == 0 || y == H - 1) {
      const int yn = y == 0 ? 1 : y - 1;
      for (int i = 0; i < cw; ++i) o[i] = edge_row(y, yn, 2 * i);
      continue;
    }
    for (int i = 0; i < cw; ++i) {
      const int x = 2 * i;
      const float cc = at(x, y), u = at(x, y - 1), d = at(x, y + 1);
      if (x > 0 && x < W - 1) {
        o[i] = interior(cc, at(x - 1, y), at(x + 1, y), u, d, at(x - 1, y - 1), at(x + 1, y - 1),
                        at(x - 1, y + 1), at(x + 1, y + 1));
      } else if (x == 0) {
        if (wrap)
          o[i] = interior(cc, at(W - 1, y), at(1, y), u, d, at(W - 1, y - 1), at(1, y - 1),
                          at(W - 1, y + 1), at(1, y + 1));
        else
          o[i] = static_cast<float>(0.33333 * cc + 0.166667 * static_cast<double>(at(1, y) + u + d) +
                                    static_cast<double>(at(1, y - 1) + at(1, y + 1)) / 12.0);
      } else {  // x == W − 1, W odd
        if (wrap)
          o[i] = interior(cc, at(x - 1, y), at(0, y), u, d, at(x - 1, y - 1), at(0, y - 1),
                          at(x - 1, y + 1), at(0, y + 1));
        else
          o[i] = static_cast<float>(0.33333 * cc + 0.166667 * static_cast<double>(at(x - 1, y) + u + d) +
                                    static_cast<double>(at(x - 1, y - 1) + at(x - 1, y + 1)) / 12.0);
      }
    }
  }
  });
}

namespace {

struct Stage1Params {
  float b, e;
  double a;
  bool wrap;
  int threads;
};

// The luminance levels of the statistics (slots 3 to 6) from the n0 logs of level 0, and the
// percentile adjustment's step counter (GlobalCntAdjust) of this thread. Nothing when the
// histogram's memory is missing.
void luminance_levels(const float* level0, std::uint64_t n0, float slot3, int threads, float* stats) {
  auto hist = try_alloc<int>(65536);
  if (hist) {
    const float lo = std::log(stats[2]);
    const float hi = std::log(stats[1] * stats[0]);
    // Integer counts per band of at least 65536 pixels, each band clearing its own
    // histogram, added up: exact in any order.
    const int histBands = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(clamp_threads(threads)), n0 >> 16));
    auto more = histBands > 1 ? try_alloc<int>(65536 * static_cast<std::size_t>(histBands - 1)) : nullptr;
    if (!more) {
      std::memset(hist.get(), 0, sizeof(int) * 65536);
      log_histo(static_cast<int>(n0), 65536, level0, hist.get(), lo, hi);
    } else {
      run_bands(histBands, [&](int b) {
        const std::uint64_t first = n0 * static_cast<std::uint64_t>(b) / histBands;
        const std::uint64_t end = n0 * static_cast<std::uint64_t>(b + 1) / histBands;
        int* h = b == 0 ? hist.get() : more.get() + 65536 * static_cast<std::size_t>(b - 1);
        std::memset(h, 0, sizeof(int) * 65536);
        log_histo(static_cast<int>(end - first), 65536, level0 + first, h, lo, hi);
      });
      for (int b = 1; b < histBands; ++b) {
        const int* h = more.get() + 65536 * static_cast<std::size_t>(b - 1);
        for (int i = 0; i < 65536; ++i) hist[i] += h[i];
      }
    }
    const int m = percentile(n0, 65536, hist.get(), 0.5f);
    GlobalCntAdjust = 1;
    float pm = 0.5f;
    if (m > 58982)
      pm = adjust_percentile(n0, 65536, hist.get(), 0.495f);
    else if (m <= 16383)
      pm = adjust_percentile(n0, 65536, hist.get(), 0.505f);
    const float fr[4] = {pm * 0.5f, static_cast<float>(1.0 - 0.5 * (1.0 - pm)), pm,
                         static_cast<float>((100.0 - slot3) / 100.0)};
    const int slot[4] = {4, 5, 3, 6};
    const float B = static_cast<float>(
        (std::log(static_cast<double>(stats[1] * stats[0])) - std::log(static_cast<double>(stats[2]))) / 65536.0);
    const double base = std::log(static_cast<double>(stats[2]));
    for (int i = 0; i < 4; ++i) {
      const int bin = percentile(n0, 65536, hist.get(), fr[i]);
      stats[slot[i]] = static_cast<float>(base + static_cast<double>(static_cast<float>(bin) * B));
    }
  }
}

// Gradient magnitudes and attenuation map of one level, in place. Returns 0 or −4.
// The magnitudes are formed over chunks of rows (bands), several per thread: each band rewrites
// its rows from a three-row window, and the original rows just above and below it are kept
// aside before any band starts, since the neighbouring bands rewrite them. Their mean is summed
// over the whole level in row order on one thread, as the single pass did, band after band as
// the bands are done.
int attenuate_level(float* out, std::uint64_t offset, int W, int H, float scale,
                    const Stage1Params& p, ProgressCallback cb, bool level0, float* prog) {
  float* plane = out + offset;
  const std::size_t w = static_cast<std::size_t>(W);
  int threads = ruridez_bands(p.threads, H, w * static_cast<std::uint64_t>(H));
  int chunk = threads > 1 ? std::max(16, std::min(static_cast<int>(524288 / w), H / (2 * threads))) : H;
  int bands = H / chunk + (H % chunk != 0);
  std::unique_ptr<float[]> windows, aside;
  for (;; threads = 1, chunk = H, bands = 1) {
    windows = try_alloc<float>(3 * w * bands);
    aside = bands > 1 ? try_alloc<float>(2 * w * bands) : nullptr;
    if (windows && (bands == 1 || aside)) break;
    if (bands == 1) return -4;
  }
  auto band_first = [&](int b) { return static_cast<int>(std::min<std::int64_t>(H, static_cast<std::int64_t>(chunk) * b)); };
  for (int b = 0; b < bands; ++b) {
    const int y0 = band_first(b), y1 = band_first(b + 1);
    float* a = aside.get() + 2 * w * b;
    if (b > 0) std::memcpy(a, plane + static_cast<std::size_t>(y0 - 1) * w, sizeof(float) * w);
    if (b + 1 < bands) std::memcpy(a + w, plane + static_cast<std::size_t>(y1) * w, sizeof(float) * w);
  }
  const bool wrap = p.wrap;
  auto clampd = [](float d) { return (d > 100.0f || d < -100.0f) ? 0.0f : d; };
  const float pole = plane[W / 2];
  float sum = 0.0f;
  auto magnitudes = [&](int y0, int y1) {
    const int b = y0 / chunk;
    const float* above = b > 0 ? aside.get() + 2 * w * b : nullptr;
    const float* below = b + 1 < bands ? aside.get() + 2 * w * b + w : nullptr;
    float* prev = windows.get() + 3 * w * b;
    float* cur = prev + w;
    std::memcpy(cur, plane + static_cast<std::size_t>(y0) * w, sizeof(float) * w);
    if (above) std::memcpy(prev, above, sizeof(float) * w);
    for (int y = y0; y < y1; ++y) {
      const float* next =
          y + 1 >= H ? nullptr : (y + 1 < y1 ? plane + static_cast<std::size_t>(y + 1) * w : below);
      float* o = plane + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < W; ++x) {
        float gx = 0.0f, gy = 0.0f;
        if (W > 1) {
          if (x > 0 && x < W - 1)
            gx = cur[x + 1] - cur[x - 1];
          else if (x == 0)
            gx = (wrap && y > 0 && y < H - 1) ? cur[1] - cur[W - 1] : cur[1] - cur[0];
          else
            gx = (wrap && y > 0 && y < H - 1) ? cur[0] - cur[W - 2] : cur[W - 1] - cur[W - 2];
        }
        if (H > 1) {
          if (y > 0 && y < H - 1)
            gy = next[x] - prev[x];
          else if (y == 0)
            gy = (wrap && x > 0 && x < W - 1) ? next[x] - pole : next[x] - cur[x];
          else
            gy = cur[x] - prev[x];
        }
        gx = clampd(gx);
        gy = clampd(gy);
        const float sq = gx * gx + gy * gy;
        o[x] = static_cast<float>(std::sqrt(static_cast<double>(sq)) * scale);
      }
      std::swap(prev, cur);
      if (next) std::memcpy(cur, next, sizeof(float) * w);
    }
  };
  ruridez_rows_in_order(H, chunk, threads, magnitudes, [&](int y0, int y1) {
    const std::size_t end = w * static_cast<std::size_t>(y1);
    for (std::size_t i = w * static_cast<std::size_t>(y0); i < end; ++i) sum += plane[i];
  });
  windows.reset();
  aside.reset();
  const float mu = sum / static_cast<float>(static_cast<std::int64_t>(W) * H);
  if (cb && level0) {
    *prog += 0.12f;
    progress(cb, *prog);
  }
  const double alpha = p.a * mu;
  if (alpha > 0.0) {
    const float beta = p.b * mu;
    const float d = static_cast<float>(alpha);
    const int n = p.threads;
    // The powers cost far more than the gradients: bands of 4096 pixels or more.
    const int count = static_cast<int>(std::clamp<std::uint64_t>(static_cast<std::uint64_t>(W) * H / 4096, 1,
                                                               static_cast<std::uint64_t>(clamp_threads(n))));
    if (n > 1 && static_cast<std::int64_t>(W) * H > 1200 && count > 1) {
      AttenuationBandParam bands[kMaxThreads];
      for (int i = 0; i < count; ++i)
        bands[i] = AttenuationBandParam{W, H, static_cast<std::int64_t>(offset), out, d, p.e, beta, i, count, 0};
      const int started = run_bands(count, [&](int i) { tm1b_threaded(&bands[i]); }, UnstartedBand::Stop);
      for (int i = started; i < count; ++i) tm1b_threaded(&bands[i]);
    } else {
      tm1b(W, H, offset, out, d, p.e, beta);
    }
  }
  if (cb && level0) {
    *prog += 0.12f;
    progress(cb, *prog);
  }
  return 0;
}

// Upsampled value U(A)(x, y) of a coarse plane for a fine level wf × hf. With wrap, the last
// column of an even width reads column 0 of the coarse rows Y and Y + 1 from wrapY and wrapY1:
// the product of the next finer level may already have overwritten them in the shared scratch.
inline float upsample_at(const float* A, int wc, int hc, int hf, bool wrap, int x, int y, float wrapY,
                         float wrapY1) {
  const int X = x / 2, Y = y / 2;
  bool xo = x & 1, yo = y & 1;
  int X1 = X + 1;
  const int Y1 = Y + 1 < hc ? Y + 1 : Y;
  const bool lastRowEven = (hf % 2 == 0) && y == hf - 1;
  if (lastRowEven) yo = false;
  if (X1 >= wc) {
    if (wrap && !lastRowEven)
      X1 = 0;
    else
      xo = false;
  }
  const float a = A[static_cast<std::size_t>(Y) * wc + X];
  if (!xo && !yo) return a;
  const bool wrapped = X1 == 0;
  const float r = wrapped ? wrapY : A[static_cast<std::size_t>(Y) * wc + X1];
  if (xo && !yo) return (a + r) * 0.5f;
  if (!xo) return (a + A[static_cast<std::size_t>(Y1) * wc + X]) * 0.5f;
  const float dr = wrapped ? wrapY1 : A[static_cast<std::size_t>(Y1) * wc + X1];
  return (a + r + A[static_cast<std::size_t>(Y1) * wc + X] + dr) * 0.25f;
}

// The parts of divergence_level: the whole, the products of the levels above t alone (the
// product of level t + 1 is left at the end of the scratch plane), or the rest from there
// (the product of level t and the divergence).
enum class DivergencePart { Whole, Above, Rest };

// Attenuation product and divergence of target level t. Returns 0, −1, −2 or −4.
int divergence_level(int t, int L, const int* ws, const int* hs, const std::uint64_t* off,
                     float* out, float* scratch, std::uint64_t scratchLen, bool wrap, bool shorter,
                     bool tempMode, const float* savedMem, const char* savedPath, int threads,
                     DivergencePart part = DivergencePart::Whole) {
  const int q = std::min(shorter ? t + 4 : t + 5, L - 1);
  if (q <= t) return -1;
  // Products of the intermediate levels at the end of the scratch plane. The rest reads only
  // levels t and t + 1.
  if (part != DivergencePart::Rest) {
    const std::uint64_t nq = static_cast<std::uint64_t>(ws[q]) * hs[q];
    std::memcpy(scratch + (scratchLen - nq), out + off[q], sizeof(float) * nq);
  }
  const int kFirst = part == DivergencePart::Rest ? t : q - 1;
  const int kLast = part == DivergencePart::Above ? t + 1 : t;
  for (int k = kFirst; k >= kLast; --k) {
    const int wf = ws[k], hf = hs[k], wc = ws[k + 1], hc = hs[k + 1];
    const std::uint64_t nc = static_cast<std::uint64_t>(wc) * hc;
    const float* A = scratch + (scratchLen - nc);
    const float* phi = out + off[k];
    float* dst = k > t ? scratch + (scratchLen - static_cast<std::uint64_t>(wf) * hf) : out + off[k];
    int bands = ruridez_bands(threads, hf, static_cast<std::uint64_t>(wf) * hf);
    // An intermediate product is written over the scratch that holds the coarser one: rows can
    // only be split once the coarser product has been copied out. The one-row pass never reads
    // a coarse value after its writes have reached it, but for the wrapped column below.
    std::unique_ptr<float[]> copy;
    if (bands > 1 && k > t) {
      copy = try_alloc<float>(nc);
      if (copy) advise_huge_pages(copy.get(), sizeof(float) * nc);
      if (copy)
        copy_in_bands(copy.get(), A, sizeof(float) * nc, threads);
      else
        bands = 1;
    }
    const float* src = copy ? copy.get() : A;
    run_row_bands(hf, bands, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        // Column 0 of the coarse rows this fine row wraps to, taken before the row is written:
        // on the last row of an odd height the row's own writes reach it.
        const int Y = y / 2, Y1 = Y + 1 < hc ? Y + 1 : Y;
        const float wrapY = src[static_cast<std::size_t>(Y) * wc];
        const float wrapY1 = src[static_cast<std::size_t>(Y1) * wc];
        for (int x = 0; x < wf; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * wf + x;
          dst[i] = phi[i] * upsample_at(src, wc, hc, hf, wrap, x, y, wrapY, wrapY1);
        }
      }
    });
  }
  if (part == DivergencePart::Above) return 0;
  const int W = ws[t], H = hs[t];
  float* plane = out + off[t];
  auto prodWin = try_alloc<float>(3 * static_cast<std::size_t>(W));
  if (!prodWin) return -4;
  float* pPrev = prodWin.get();
  float* pCur = prodWin.get() + W;
  // Log luminance rows: from memory, or streamed through a three-row ring from the file.
  std::unique_ptr<float[]> ring;
  UniqueFile file;
  const float* lam = savedMem ? savedMem + off[t] : nullptr;
  if (tempMode) {
    ring = try_alloc<float>(3 * static_cast<std::size_t>(W));
    if (!ring) return -4;
    file = open_nofollow(savedPath, "rb");
    if (!file) {
      std::printf("can not open temporary file\n");
      return -1;
    }
    if (fseeko(file.get(), static_cast<off_t>(4 * off[t]), SEEK_SET) != 0) return -1;
    const int first = std::min(H, 3);
    const std::size_t got = std::fread(ring.get(), static_cast<std::size_t>(first) * W, 4, file.get());
    if (got < 4) {
      std::printf("can not read temporary file at 0 - returned %d instead of 4\n", static_cast<int>(got));
      return -2;
    }
  }
  // Divergence of one row from the products of the row (pCur) and the row above (pPrev).
  auto divergence_row = [W](float* o, const float* pCur, const float* pPrev, const float* Lc, const float* Lu,
                            const float* Ld) {
    for (int x = 0; x < W; ++x) {
      const float l = Lc[x], P = pCur[x];
      float d;
      if (x < W - 1 && Ld)
        d = (Lc[x + 1] + Ld[x] - 2.0f * l) * P;
      else if (x < W - 1)
        d = (Lc[x + 1] - l) * P;
      else if (Ld)
        d = (Ld[x] - l) * P;
      else
        d = 0.0f;
      if (x > 0) d += (Lc[x - 1] - l) * pCur[x - 1];
      if (Lu) d += (Lu[x] - l) * pPrev[x];
      o[x] = d;
    }
  };
  if (!tempMode) {
    // Rows are rewritten in place from the product of the row above: in bands, with the last
    // product row before each band kept aside before any band starts.
    const std::size_t w = static_cast<std::size_t>(W);
    int bands = ruridez_bands(threads, H, w * static_cast<std::uint64_t>(H));
    std::unique_ptr<float[]> windows = bands > 1 ? try_alloc<float>(2 * w * bands) : nullptr;
    if (!windows) bands = 1;
    float* const slots = bands > 1 ? windows.get() : prodWin.get();
    auto band_first = [&](int b) { return static_cast<int>(static_cast<std::int64_t>(H) * b / bands); };
    for (int b = 1; b < bands; ++b)
      std::memcpy(slots + 2 * w * b, plane + static_cast<std::size_t>(band_first(b) - 1) * w, sizeof(float) * w);
    run_bands(bands, [&](int b) {
      float* prevRow = slots + 2 * w * b;  // the kept row first, then the window's own rows
      float* curRow = prevRow + w;
      for (int y = band_first(b), end = band_first(b + 1); y < end; ++y) {
        float* o = plane + static_cast<std::size_t>(y) * w;
        std::memcpy(curRow, o, sizeof(float) * w);
        divergence_row(o, curRow, prevRow, lam + static_cast<std::size_t>(y) * w,
                       y > 0 ? lam + static_cast<std::size_t>(y - 1) * w : nullptr,
                       y < H - 1 ? lam + static_cast<std::size_t>(y + 1) * w : nullptr);
        std::swap(prevRow, curRow);
      }
    });
    return 0;
  }
  auto row = [&](int y) -> const float* { return ring.get() + static_cast<std::size_t>(y % 3) * W; };
  for (int y = 0; y < H; ++y) {
    if (tempMode && y >= 2 && y <= H - 2) {
      const std::size_t got =
          std::fread(ring.get() + static_cast<std::size_t>((y + 1) % 3) * W, static_cast<std::size_t>(W), 4, file.get());
      if (got < 4) {
        std::printf("can not read temporary file at %d - returned %d instead of 4\n", y, static_cast<int>(got));
        return -2;
      }
    }
    float* o = plane + static_cast<std::size_t>(y) * W;
    std::memcpy(pCur, o, sizeof(float) * W);
    divergence_row(o, pCur, pPrev, row(y), y > 0 ? row(y - 1) : nullptr, y < H - 1 ? row(y + 1) : nullptr);
    std::swap(pPrev, pCur);
  }
  return 0;
}


// Both modes share the log pass, the five-or-more-level pyramid, the statistics, the saved
// pyramid and the level attenuation. The old mode (Light) keeps five levels and ends with the
// product of all processed maps and the divergence of level 0 alone, clamped to ±100; it
// returns the width.
int stage1_run(bool old, int kind, const MethodSettings* settings, int levels, float* stats,
               const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
               ProgressCallback cb, void* src, float* out, RuridezStage1Finest* finest = nullptr) {
  try {
    if (old) levels = 1;
    if (!settings || !stats || !out) return -1;
    const MethodSettings& s = *settings;
    if (levels < 1) levels = 1;
    Stage1Params p{};
    {
      const float ms = s[7];
      p.b = static_cast<float>(ms > 11.0f ? (ms - 11.0) / 10.0 + 0.7333 : ms / 15.0);
      const float u = static_cast<float>((static_cast<double>(s[0]) + 10.0) * 0.6 + 1.0);
      p.e = static_cast<float>((1.0 + u / -100.0) - 1.0);
      const float mc = s[6];
      const double q = (mc > 2.0f || std::isnan(mc)) ? static_cast<double>(mc - 2.0f) * 0.125 + 0.8 : mc / 2.5;
      p.a = std::pow(2.0, q) * 0.1;
      p.wrap = ruridez_slot_int(s[15]) != 0;
    }
    auto ws = try_alloc<int>(static_cast<std::size_t>(levels) + 5);
    auto hs = try_alloc<int>(static_cast<std::size_t>(levels) + 5);
    auto off = try_alloc<std::uint64_t>(static_cast<std::size_t>(levels) + 5);
    if (!ws || !hs || !off) return -4;
    const bool tempMode = optim.useTempFiles != 0;
    if (tempMode && kind != 0) return -1;
    if (kind < 0) return -2;  // the log-luminance pass reads RGBE, 8- and 16-bit sources only
    p.threads = tempMode ? 0 : optim.nThreads;
    const int W0 = dims[kDimWidth], H0 = dims[kDimHeight];

    int rc;
    if (tempMode)
      rc = calc_tm0s(kind, W0, H0, stats, scaleTable, optim.sourceFile, optim.uncompFileIn,
                     reinterpret_cast<std::uint8_t*>(out));
    else
      rc = calc_tm0(kind, dims[kDimSpp], W0, H0, dims[kDimStrideOut], W0, H0, W0, H0, stats,
                    scaleTable, linTable, src, out, p.threads);
    if (rc < 0) return rc;

    // Budgeted chain and the built levels 1 .. K.
    const int planes = levels + 4;
    ruridez_level_chain(W0, H0, planes, kRuridezLevelThreshold, ws.get(), hs.get());
    off[0] = 0;
    for (int k = 1; k < planes && k < levels + 5; ++k)
      off[k] = off[k - 1] + static_cast<std::uint64_t>(ws[k - 1]) * hs[k - 1];
    const std::uint64_t S = ruridez_stage1_budget(W0, H0, levels);
    int K = 0;
    for (int k = 1; k < planes; ++k)
      if (ws[k] != ws[k - 1]) K = k;
    for (int k = 1; k <= K; ++k)
      ruridez_reduce(ws[k - 1], hs[k - 1], p.wrap, out + off[k - 1], out + off[k],
                     ruridez_bands(p.threads, hs[k], static_cast<std::uint64_t>(ws[k]) * hs[k]));

    // The finest level's work can be left for later (RuridezStage1Finest): Slider mode in
    // memory, no progress callback, a level above it. The luminance levels, read from level 0's
    // logs, go with it.
    const bool leave = finest && !old && !tempMode && !cb && K >= 1;
    // Luminance levels of the statistics.
    if (!leave) luminance_levels(out, static_cast<std::uint64_t>(W0) * H0, s[3], p.threads, stats);

    // Save the pyramid.
    if (tempMode) {
      UniqueFile f = open_nofollow(optim.tempPath2, "wb");
      if (!f) {
        std::printf("can not open temporary file\n");
        return -1;
      }
      const std::size_t items = std::fwrite(out, static_cast<std::size_t>(S), 4, f.get());
      if (items < 4 || std::fflush(f.get()) != 0) {
        std::printf("could not write to temporary file\n");
        return -2;
      }
    } else {
      copy_in_bands(src, out, sizeof(float) * S, p.threads);
    }
    float prog = 0.06f;
    if (cb) progress(cb, prog);

    // Attenuation of every built level.
    int L = 0;
    float scale = 0.5f;
    for (int k = 0; k <= K; ++k) {
      rc = leave && k == 0 ? 0 : attenuate_level(out, off[k], ws[k], hs[k], scale, p, cb, k == 0, &prog);
      if (rc < 0) return rc;
      scale *= 0.5f;
      if (k == K) {  // the size one more halving would give
        ws[K + 1] = ws[K] / 2 + ws[K] % 2;
        hs[K + 1] = hs[K] / 2 + hs[K] % 2;
      }
      L = k + 1;
    }

    // Attenuation products and the divergence pyramid.
    const int T = old ? 0 : std::max(levels - 2, 0);
    const std::uint64_t scratchLen = L > 1 ? static_cast<std::uint64_t>(ws[1]) * hs[1] : 1;
    auto scratch = try_alloc<float>(scratchLen);
    if (!scratch) return -4;
    advise_huge_pages(scratch.get(), sizeof(float) * scratchLen);
    const bool shorter = s[18] > 0.0f;
    for (int t = 0; t <= T; ++t) {
      rc = divergence_level(t, L, ws.get(), hs.get(), off.get(), out, scratch.get(), scratchLen,
                            p.wrap, shorter, tempMode, tempMode ? nullptr : static_cast<const float*>(src),
                            optim.tempPath2, p.threads, leave && t == 0 ? DivergencePart::Above : DivergencePart::Whole);
      if (rc < 0) return rc;
      if (leave && t == 0) {
        // The product of level 1 stays in this scratch plane for the finest level's rest; the
        // coarser targets take a plane of their own.
        finest->wrap = p.wrap;
        finest->shorter = shorter;
        finest->b = p.b;
        finest->e = p.e;
        finest->a = p.a;
        finest->L = L;
        for (int k = 0; k < 2; ++k) {
          finest->ws[k] = ws[k];
          finest->hs[k] = hs[k];
        }
        finest->out = out;
        finest->saved = static_cast<const float*>(src);
        finest->stats = stats;
        finest->slot3 = s[3];
        finest->product = std::move(scratch);
        finest->productLen = scratchLen;
        if (T > 0) {
          scratch = try_alloc<float>(scratchLen);
          if (!scratch) return -4;
          advise_huge_pages(scratch.get(), sizeof(float) * scratchLen);
        }
      }
    }
    if (leave) finest->pending = true;
    if (old) {
      if (cb) progress(cb, prog + 0.06f);
      run_row_bands(H0, ruridez_bands(p.threads, H0, static_cast<std::uint64_t>(W0) * H0), [&](int y0, int y1) {
        const std::uint64_t end = static_cast<std::uint64_t>(y1) * W0;
        for (std::uint64_t i = static_cast<std::uint64_t>(y0) * W0; i < end; ++i)
          if (out[i] > 100.0f || out[i] < -100.0f) out[i] = 0.0f;
      });
      return W0;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace

int calc_tm1new(int kind, const MethodSettings* settings, int levels, float* stats,
                const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
                ProgressCallback cb, void* src, float* out) {
  return stage1_run(false, kind, settings, levels, stats, scaleTable, linTable, dims, optim, cb, src, out);
}

int calc_tm1old(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                const float* linTable, ProgressCallback cb, DimParam dims, OptimParam optim, void* src,
                float* out) {
  return stage1_run(true, kind, settings, 1, stats, scaleTable, linTable, dims, optim, cb, src, out);
}

int calc_tm1(int kind, const MethodSettings* settings, int levels, float* stats,
             const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
             ProgressCallback cb, void* src, float* out) {
  return calc_tm1(kind, settings, levels, stats, scaleTable, linTable, dims, optim, cb, src, out, nullptr);
}

int calc_tm1(int kind, const MethodSettings* settings, int levels, float* stats,
             const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
             ProgressCallback cb, void* src, float* out, RuridezStage1Finest* finest) {
  if (!settings) return -1;
  if (finest) *finest = RuridezStage1Finest{};
  if (ruridez_slider_mode(*settings))
    return stage1_run(false, kind, settings, levels, stats, scaleTable, linTable, dims, optim, cb, src, out, finest);
  return calc_tm1old(kind, settings, stats, scaleTable, linTable, cb, dims, optim, src, out);
}

int ruridez_stage1_finish(RuridezStage1Finest& finest, int nThreads) {
  if (!finest.pending) return 0;
  finest.pending = false;
  try {
    Stage1Params p{};
    p.b = finest.b;
    p.e = finest.e;
    p.a = finest.a;
    p.wrap = finest.wrap;
    p.threads = nThreads;
    // The luminance levels first: they read level 0's logs, which the attenuation replaces.
    luminance_levels(finest.out, static_cast<std::uint64_t>(finest.ws[0]) * finest.hs[0], finest.slot3, nThreads,
                     finest.stats);
    finest.cntAdjust = GlobalCntAdjust;
    int rc = attenuate_level(finest.out, 0, finest.ws[0], finest.hs[0], 0.5f, p, nullptr, true, nullptr);
    if (rc == 0) {
      // Offsets of levels 0 and 1 are all the rest reads (the level-1 product is in `product`).
      const std::uint64_t off[2] = {0, static_cast<std::uint64_t>(finest.ws[0]) * finest.hs[0]};
      rc = divergence_level(0, finest.L, finest.ws, finest.hs, off, finest.out, finest.product.get(),
                            finest.productLen, finest.wrap, finest.shorter, false, finest.saved, nullptr, nThreads,
                            DivergencePart::Rest);
    }
    finest.product.reset();
    return rc;
  } catch (const std::bad_alloc&) {
    finest.product.reset();
    return -4;
  }
}

}  // namespace vt
