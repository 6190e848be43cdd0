#include "reglib/shift_align.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "foundation/variant_behaviour.h"
#include "reglib/align_guard.h"
#include "reglib/edge_reflect.h"
#include "foundation/photo_luma.h"

namespace vt {

namespace {

// Threshold for rank target T: the first bin at which the running count exceeds T, else 256.
int threshold_for(const int* hist, long long T) {
  long long run = 0;
  for (int b = 0; b < 256; ++b) {
    run += hist[b];
    if (run > T) return b;
  }
  return 256;
}

// (int)(T × factor) computed in double precision, saturated at INT_MAX.
int scale_target(int T, double factor) {
  const double v = T * factor;
  return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// (int)(fraction × pixels) in double precision.
int fraction_of(double fraction, int pixels) { return static_cast<int>(fraction * pixels); }

// Rows (or other independent items) split over every processor, in bands of at least 16.
void split_items(std::size_t items, const std::function<void(std::size_t first, std::size_t end, int band)>& body) {
  const int bands = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(hardware_threads()),
                                                           std::max<std::size_t>(1, items / 16)));
  run_bands(bands, [&](int b) {
    body(items * static_cast<std::size_t>(b) / static_cast<std::size_t>(bands),
         items * static_cast<std::size_t>(b + 1) / static_cast<std::size_t>(bands), b);
  });
}

// Luma of every pixel of one image into plane (w·h bytes) and its histogram; the pixels are
// split over the processors and the integer counts of the bands added up.
template <class S>
void luma_plane(const S* px, std::size_t pixels, int spp, std::uint8_t* plane, int* hist) {
  const ColourSamples c = colour_samples(spp);
  std::vector<std::array<int, 256>> bandHist(static_cast<std::size_t>(kMaxThreads));
  split_items((pixels + 4095) / 4096, [&](std::size_t c0, std::size_t c1, int band) {
    std::array<int, 256>& bh = bandHist[static_cast<std::size_t>(band)];
    bh.fill(0);
    const std::size_t end = std::min(pixels, c1 * 4096);
    const S* p = px + c0 * 4096 * static_cast<std::size_t>(spp);
    for (std::size_t i = c0 * 4096; i < end; ++i, p += spp) {
      const int l = photo_luma(p, c);
      plane[i] = static_cast<std::uint8_t>(l);
      ++bh[l];
    }
  });
  for (int i = 0; i < 256; ++i) hist[i] = 0;
  for (const auto& bh : bandHist)
    for (int i = 0; i < 256; ++i) hist[i] += bh[i];
}

void luma_of_image(const void* pixels, std::int64_t offset, int bps, std::size_t count, int spp,
                   std::uint8_t* plane, int* hist) {
  if (bps == 16)
    luma_plane(static_cast<const std::uint16_t*>(pixels) + offset, count, spp, plane, hist);
  else
    luma_plane(static_cast<const std::uint8_t*>(pixels) + offset, count, spp, plane, hist);
}

// Sets the bits of pixels brighter than k, complete groups of eight only.
void threshold_level(const std::uint8_t* plane, int w, int h, int k, std::uint8_t* bits) {
  const std::size_t rb = (static_cast<std::size_t>(w) + 7) / 8;
  const int groups = w / 8;
  split_items(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1, int) {
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = plane + y * w;
      std::uint8_t* out = bits + y * rb;
      for (int g = 0; g < groups; ++g) {
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i)
          if (row[8 * g + i] > k) byte |= 0x80u >> i;
        out[g] = static_cast<std::uint8_t>(byte);
      }
    }
  });
}

// Halves a cw × ch luma plane into (cw/2) × (ch/2) with the edge weights of the bitmap pyramid.
void reduce_plane(const std::uint8_t* src, int cw, int ch, std::uint8_t* dst) {
  const int ow = cw / 2, oh = ch / 2;
  auto p = [&](int x, int y) -> unsigned { return src[static_cast<std::size_t>(y) * cw + x]; };
  split_items(static_cast<std::size_t>(oh), [&](std::size_t y0, std::size_t y1, int) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    const int sy = 2 * y + 1;
    for (int x = 0; x < ow; ++x) {
      const int sx = 2 * x + 1;
      unsigned v;
      const bool lastCol = x == ow - 1, lastRow = y == oh - 1;
      if (!lastCol && !lastRow) {
        v = (p(sx - 1, sy - 1) + 2 * p(sx, sy - 1) + p(sx + 1, sy - 1) + 2 * p(sx - 1, sy) +
             4 * p(sx, sy) + 2 * p(sx + 1, sy) + p(sx - 1, sy + 1) + 2 * p(sx, sy + 1) +
             p(sx + 1, sy + 1)) >> 4;
      } else if (lastCol && !lastRow) {
        v = (21 * p(sx - 1, sy - 1) + 43 * p(sx, sy - 1) + 43 * p(sx - 1, sy) + 85 * p(sx, sy) +
             21 * p(sx - 1, sy + 1) + 43 * p(sx, sy + 1)) >> 8;
      } else if (lastRow && !lastCol) {
        v = (21 * p(sx - 1, sy - 1) + 43 * p(sx, sy - 1) + 21 * p(sx + 1, sy - 1) +
             43 * p(sx - 1, sy) + 83 * p(sx, sy) + 43 * p(sx + 1, sy)) >> 8;
      } else {
        v = (16 * p(sx - 1, sy - 1) + 57 * p(sx, sy - 1) + 57 * p(sx - 1, sy) +
             113 * p(sx, sy)) >> 8;
      }
      dst[static_cast<std::size_t>(y) * ow + x] = static_cast<std::uint8_t>(v);
    }
  }
  });
}

// Geometry of the bitmap pyramid.
struct Level {
  int w, h;
  std::size_t rowBytes, offset;
};

std::size_t pyramid_levels(int w, int h, int L, Level* levels) {
  std::size_t total = 0;
  int cw = w, ch = h;
  for (int l = 0; l < L; ++l) {
    levels[l] = {cw, ch, (static_cast<std::size_t>(cw) + 7) / 8, total};
    total += levels[l].rowBytes * static_cast<std::size_t>(ch);
    cw /= 2;
    ch /= 2;
  }
  return total;
}

// The pixels of a level that the nine trial moves around (V, W) are compared on: those of G
// whose source pixel M(x + V + dx, y + W + dy) carries a bit for every dx, dy in −1..1. A
// bitmap carries bits only in complete groups of eight pixels, so the last w mod 8 columns
// count as outside too. Comparing every trial move on the same pixels keeps the border that a
// move uncovers out of its score: counted as mismatched bits, it made every move cost about a
// row or a column of a mostly set bitmap, and the coarse levels kept choosing to stay.
struct Window {
  int x0, x1, y0, y1;  // columns x0..x1−1, rows y0..y1−1 (empty when x1 <= x0 or y1 <= y0)
};

Window compared_window(const Level& lv, long long V, long long W) {
  const long long bitsW = lv.w / 8 * 8;
  Window c;
  c.x0 = static_cast<int>(std::max<long long>(0, 1 - V));
  c.x1 = static_cast<int>(std::max<long long>(0, std::min<long long>(bitsW, bitsW - 1 - V)));
  c.y0 = static_cast<int>(std::max<long long>(0, 1 - W));
  c.y1 = static_cast<int>(std::max<long long>(0, std::min<long long>(lv.h, lv.h - 1 - W)));
  return c;
}

// Number of pixels of window c in which M(x + ox, y + oy) differs from G(x, y); c lies where
// every source pixel is inside the level.
long long shifted_difference(const std::uint8_t* M, const std::uint8_t* G, const Level& lv,
                             const Window& c, int ox, int oy) {
  if (c.x1 <= c.x0 || c.y1 <= c.y0) return 0;
  const std::size_t rb = lv.rowBytes;
  const long long rbi = static_cast<long long>(rb);
  // Whole-byte part and bit part of the column shift (floor division).
  const int q0 = ox >= 0 ? ox / 8 : -((-ox + 7) / 8);
  const int r = ox - 8 * q0;
  const int firstByte = c.x0 / 8, lastByte = (c.x1 - 1) / 8;
  const unsigned firstMask = 0xFFu >> (c.x0 % 8);
  const unsigned lastMask = (0xFFu << (7 - (c.x1 - 1) % 8)) & 0xFFu;
  // Rows split over the processors; the integer counts of the bands add up exactly.
  long long bandScore[kMaxThreads] = {};
  split_items(static_cast<std::size_t>(c.y1 - c.y0), [&](std::size_t i0, std::size_t i1, int band) {
    long long rowsScore = 0;
    for (int y = c.y0 + static_cast<int>(i0); y < c.y0 + static_cast<int>(i1); ++y) {
      const std::uint8_t* src = M + static_cast<std::size_t>(y + oy) * rb;
      const std::uint8_t* g = G + static_cast<std::size_t>(y) * rb;
      auto get = [&](long long k) -> unsigned { return (k >= 0 && k < rbi) ? src[k] : 0u; };
      for (int i = firstByte; i <= lastByte; ++i) {
        const long long q = i + q0;
        unsigned v = r == 0 ? get(q) : (((get(q) << r) | (get(q + 1) >> (8 - r))) & 0xFFu);
        v ^= g[i];
        if (i == firstByte) v &= firstMask;
        if (i == lastByte) v &= lastMask;
        rowsScore += std::popcount(v);
      }
    }
    bandScore[band] = rowsScore;
  });
  long long score = 0;
  for (long long b : bandScore) score += b;
  return score;
}

// Coarse-to-fine search of the shift that moves M onto G. At every level the nine moves of at
// most one pixel around the place the coarser levels chose are scored on the same pixels; the
// image moves to the best one only when it scores strictly better than staying (and, as
// always, not when every score was at most the one before it in the scan), and the level
// tries again from there. A single step per level cannot take back a move that a coarser level
// got wrong: doubled at every finer level, a one-bit win at a level of a few dozen pixels left
// the images a pixel or more apart. The steps stay within the reach of the levels searched so
// far, 2^(levels) − 1 pixels of the level, so the largest shift found is what it was.
void search_shift(const std::uint8_t* G, const std::uint8_t* M, const Level* levels, int L,
                  int* sx, int* sy) {
  long long V = 0, W = 0;
  for (int l = L - 1; l >= 0; --l) {
    const Level& lv = levels[l];
    const long long reach = (1LL << (L - l)) - 1;
    // A wrong move of a coarser level puts the image about two pixels of this level from the
    // best place: two steps take it back, a third finds that staying is best.
    for (int step = 0; step < 3; ++step) {
      const Window c = compared_window(lv, V, W);
      long long best = LLONG_MAX, stay = -1;
      int count = 0, tried = 0, bx = 0, by = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (std::llabs(V + dx) > reach || std::llabs(W + dy) > reach) continue;
          ++tried;
          const long long score = shifted_difference(M + lv.offset, G + lv.offset, lv, c,
                                                     static_cast<int>(V + dx),
                                                     static_cast<int>(W + dy));
          if (dx == 0 && dy == 0) stay = score;
          if (score <= best) ++count;
          if (score < best) {
            best = score;
            bx = dx;
            by = dy;
          }
        }
      }
      if (count == tried || best >= stay) break;
      V += bx;
      W += by;
    }
    V *= 2;
    W *= 2;
  }
  *sx = static_cast<int>(V / 2);
  *sy = static_cast<int>(W / 2);
}

enum class TargetKind { Dark, Mid, Bright };  // the 0.9, 0.5 and 0.17 rank targets

// Output pixel (x, y) of an image moved by (ox, oy) is its pixel (x + ox, y + oy), every sample.
// Only at full size can that pixel lie beyond the image (its last ox columns and oy rows); it
// is then the pixel reflected back across the edge, as the warp of the feature alignment does,
// so that each photo shows there what it shows beside the edge: white would be merged as
// clipped, a black strip where the other photos are too dark to count and a white block
// where none covers.
template <class S>
void rewrite_image(const S* src, int w, int h, int spp, int ox, int oy, int outW, int outH,
                   S* dst) {
  // ox and oy are never negative, and the pixels still covered, the first w − ox of a row,
  // are one run of the source row.
  const int covered = std::min(outW, w - ox);
  split_items(static_cast<std::size_t>(outH), [&](std::size_t y0, std::size_t y1, int) {
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    const S* in = src + static_cast<std::size_t>(reflect_into(y + oy, h)) * w * spp;
    S* out = dst + static_cast<std::size_t>(y) * outW * spp;
    std::memcpy(out, in + static_cast<std::size_t>(ox) * spp, static_cast<std::size_t>(covered) * spp * sizeof(S));
    for (int x = covered; x < outW; ++x) {
      const S* from = in + static_cast<std::size_t>(reflect_into(x + ox, w)) * spp;
      std::copy(from, from + spp, out + static_cast<std::size_t>(x) * spp);
    }
  }
  });
}

}  // namespace

namespace detail {
void luma_histogram(const void* pixels, std::int64_t offset, int bps, std::size_t count, int spp,
                    int* hist) {
  const ColourSamples c = colour_samples(spp);
  for (int i = 0; i < 256; ++i) hist[i] = 0;
  auto run = [&](const auto* px) {
    for (std::size_t i = 0; i < count; ++i, px += spp)
      ++hist[photo_luma(px, c)];
  };
  if (bps == 16)
    run(static_cast<const std::uint16_t*>(pixels) + offset);
  else
    run(static_cast<const std::uint8_t*>(pixels) + offset);
}

int brightness_key(const int* hist, int pixels) {
  const int median = threshold_for(hist, fraction_of(0.5, pixels));
  return median >= 5 ? median * 256 : threshold_for(hist, fraction_of(0.95, pixels));
}

int shift_pyramid_depth(int w, float maxShift) {
  double scaled;
  if (variant::tessaline_full_shift_pyramid()) {
    scaled = static_cast<float>(static_cast<float>(w) * maxShift);
  } else {
    const float quarter = maxShift * 0.25f;
    scaled = static_cast<float>(static_cast<float>(w) * quarter);
  }
  const double depth = std::log(scaled * 2.0) / std::log(2.0);
  if (!(depth >= 1.0)) return 0;  // also catches not-a-number
  if (depth >= 62.0) return 62;
  return static_cast<int>(depth);
}
int searched_levels(int w, int h, int depth) {
  // A level must be large enough to carry a comparison: with fewer than 16 pixels across or
  // down (two bytes of bits per row, a handful of rows) the nine trial moves differ by a few
  // bits, and a move picked on them, doubled at every finer level, shifts the images by tens
  // of pixels. Such levels (and those without a row or a column, below what the image holds)
  // are left out, which is the same as their moving nothing.
  int usable = 0;
  while (usable < depth && (w >> usable) >= 16 && (h >> usable) >= 16) ++usable;
  return usable;
}
}  // namespace detail

int verifPercentile2(const int* histograms, int image, int depth, int T) {
  for (;;) {
    const int j = threshold_for(histograms + static_cast<std::size_t>(image) * 256, T);
    if (depth > 39) return T;
    if (j >= 15 && j <= 235) return T;
    T = scale_target(T, j <= 14 ? 1.05 : 0.95);
    ++depth;
  }
}

int remplPyram(int w, int h, int spp, int bps, std::int64_t offset, int* histogram,
               std::uint8_t* luma, std::uint8_t* scratch, const void* pixels,
               std::uint8_t* pyramid, int L, int T) {
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  luma_of_image(pixels, offset, bps, count, spp, luma, histogram);
  const int k = threshold_for(histogram, T);
  if (L < 1) return k;
  threshold_level(luma, w, h, k, pyramid);
  std::size_t levelOffset = ((static_cast<std::size_t>(w) + 7) / 8) * static_cast<std::size_t>(h);
  int cw = w, ch = h;
  for (int l = 1; l < L; ++l) {
    const int nw = cw / 2, nh = ch / 2;
    if (nw < 1 || nh < 1) break;  // nothing left to reduce
    reduce_plane(luma, cw, ch, scratch);
    std::memcpy(luma, scratch, static_cast<std::size_t>(nw) * nh);
    threshold_level(luma, nw, nh, k, pyramid + levelOffset);
    levelOffset += ((static_cast<std::size_t>(nw) + 7) / 8) * static_cast<std::size_t>(nh);
    cw = nw;
    ch = nh;
  }
  return k;
}

int tr_align(int n, int w, int h, int spp, int bps, int* crop, float maxShift, void* pixels) {
  if (n < 1 || w < 1 || h < 1 || spp < 1 || (bps != 8 && bps != 16) || crop == nullptr ||
      pixels == nullptr)
    return -1;
  // Sizes: the pixel count is kept in ints (histograms, rank targets); every byte count and
  // offset in 64 bits.
  const long long pixelCount = static_cast<long long>(w) * h;
  if (pixelCount > INT_MAX) return -4;
  const std::size_t bytesPerSample = static_cast<std::size_t>(bps / 8);
  std::size_t imageSamples = 0, imageBytes = 0, stackBytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(pixelCount), static_cast<std::size_t>(spp),
                             &imageSamples) ||
      __builtin_mul_overflow(imageSamples, bytesPerSample, &imageBytes) ||
      __builtin_mul_overflow(imageBytes, static_cast<std::size_t>(n), &stackBytes) ||
      stackBytes > static_cast<std::size_t>(PTRDIFF_MAX))
    return -4;
  if (n == 1) {  // nothing to align against
    crop[0] = w;
    crop[1] = h;
    return 0;
  }

  try {
    const int wh = static_cast<int>(pixelCount);
    auto hist = try_alloc<int>(static_cast<std::size_t>(n) * 256);
    auto target = try_alloc<int>(n);
    auto kind = try_alloc<TargetKind>(n);
    auto key = try_alloc<int>(n);
    auto order = try_alloc<int>(n);
    auto taken = try_alloc_zeroed<bool>(n);
    auto shiftX = try_alloc_zeroed<long long>(n);
    auto shiftY = try_alloc_zeroed<long long>(n);
    auto luma = try_alloc<std::uint8_t>(static_cast<std::size_t>(pixelCount));
    if (!hist || !target || !kind || !key || !order || !taken || !shiftX || !shiftY || !luma)
      return -4;

    // Statistics and brightness order.
    for (int i = 0; i < n; ++i) {
      int* hi = hist.get() + static_cast<std::size_t>(i) * 256;
      luma_of_image(pixels, static_cast<std::int64_t>(i) * static_cast<std::int64_t>(imageSamples),
                    bps, static_cast<std::size_t>(pixelCount), spp, luma.get(), hi);
      const int median = threshold_for(hi, fraction_of(0.5, wh));
      if (median <= 14) {
        target[i] = fraction_of(0.9, wh);
        kind[i] = TargetKind::Dark;
      } else if (median <= 235) {
        target[i] = fraction_of(0.5, wh);
        kind[i] = TargetKind::Mid;
      } else {
        target[i] = fraction_of(0.17, wh);
        kind[i] = TargetKind::Bright;
      }
      key[i] = detail::brightness_key(hi, wh);
    }
    for (int k = 0; k < n; ++k) {
      int pick = -1;
      for (int i = 0; i < n; ++i)
        if (!taken[i] && (pick < 0 || key[i] > key[pick])) pick = i;
      order[k] = pick;
      taken[pick] = true;
    }

    const int L = detail::searched_levels(w, h, detail::shift_pyramid_depth(w, maxShift));

    if (L > 0) {
      Level levels[64];
      const std::size_t pyrBytes = pyramid_levels(w, h, L, levels);
      auto pyrRef = try_alloc<std::uint8_t>(pyrBytes);
      auto pyrMov = try_alloc<std::uint8_t>(pyrBytes);
      auto scratch = try_alloc<std::uint8_t>(static_cast<std::size_t>(pixelCount));
      auto pyrHist = try_alloc<int>(256);
      if (!pyrRef || !pyrMov || !scratch || !pyrHist) return -4;

      // Which image and rank target each pyramid buffer holds, to reuse an identical one.
      int refImage = -1, refT = -1, movImage = -1, movT = -1;
      auto build = [&](std::uint8_t* pyr, int image, int T) {
        std::memset(pyr, 0, pyrBytes);
        remplPyram(w, h, spp, bps,
                   static_cast<std::int64_t>(image) * static_cast<std::int64_t>(imageSamples),
                   pyrHist.get(), luma.get(), scratch.get(), pixels, pyr, L, T);
      };
      auto checked = [&](int ref, int T) {
        const int j = threshold_for(hist.get() + static_cast<std::size_t>(ref) * 256, T);
        if (j >= 236) return verifPercentile2(hist.get(), ref, 1, scale_target(T, 0.95));
        if (j <= 14) return verifPercentile2(hist.get(), ref, 1, scale_target(T, 1.05));
        return T;
      };

      // Each photo's final place relative to the reference photo b[1]: the pair's shift after
      // where its partner finally lies, judged by the guard against the reference itself.
      // `chained` is where the searches' shifts alone put a photo, kept or not: when the guard
      // left the partner where it was shot, the shift after the partner's chained place is
      // the other candidate.
      const int reference = order[1];
      auto chainedX = try_alloc_zeroed<long long>(n);
      auto chainedY = try_alloc_zeroed<long long>(n);
      if (!chainedX || !chainedY) return -4;
      StackGuard guard(pixels, static_cast<std::int64_t>(imageSamples), bps, w, h, spp, hardware_threads(), reference);

      int firstT = 0;
      for (int k = 1; k < n; ++k) {
        const int ref = k == 1 ? order[1] : order[k - 1];
        const int mov = k == 1 ? order[0] : order[k];
        int T;
        if (k == 1) {
          const int b0 = order[0], b1 = order[1];
          if (kind[b0] == TargetKind::Bright)
            T = target[b0];
          else if (kind[b1] != TargetKind::Mid)
            T = target[b1];
          else
            T = target[b0];
        } else {
          T = kind[ref] == TargetKind::Mid ? target[mov] : target[ref];
        }
        if (!(k == 2 && T == firstT)) T = checked(ref, T);
        // Each photo of the pair gets its own threshold at rank T. A photo with more than
        // wh − T pixels in its brightest bin (a bright photo more than a tenth clipped, at the
        // rank 0.9 of a dark partner) would get that bin as threshold and an empty bitmap, with
        // which every move ties and the photo never moves: T is lowered until the bitmap holds
        // that brightest bin, the same brightest part of the scene in both photos.
        for (int image : {ref, mov}) {
          const int* hi = hist.get() + static_cast<std::size_t>(image) * 256;
          int top = 255;
          while (top > 0 && hi[top] == 0) --top;
          const int below = wh - hi[top];  // pixels darker than the brightest bin
          if (below > 0 && T >= below) T = below - 1;
        }
        if (k == 1) firstT = T;

        if (!(refImage == ref && refT == T)) {
          if (movImage == ref && movT == T) {
            pyrRef.swap(pyrMov);
            std::swap(movImage, refImage);
            std::swap(movT, refT);
          } else {
            build(pyrRef.get(), ref, T);
            refImage = ref;
            refT = T;
          }
        }
        build(pyrMov.get(), mov, T);
        movImage = mov;
        movT = T;

        int sx, sy;
        search_shift(pyrRef.get(), pyrMov.get(), levels, L, &sx, &sy);
        chainedX[mov] = chainedX[ref] + sx;
        chainedY[mov] = chainedY[ref] + sy;
        // The bitmaps of a photo whose sky is clipped outline the clipped area, which the
        // other photo's bitmap does not share; a turned photo's best shift may line up one
        // part of it only: the place is kept only when the photos themselves match clearly
        // better with it than with the photo where it was shot.
        const Placement candidates[2] = {
            Placement::shift(static_cast<double>(shiftX[ref] + sx), static_cast<double>(shiftY[ref] + sy)),
            Placement::shift(static_cast<double>(chainedX[mov]), static_cast<double>(chainedY[mov]))};
        const int count = chainedX[ref] == shiftX[ref] && chainedY[ref] == shiftY[ref] ? 1 : 2;
        int chosen = -1;
        if (guard.place(mov, candidates, count, ref, Placement::shift(static_cast<double>(shiftX[ref]),
                                                                       static_cast<double>(shiftY[ref])),
                        &chosen) < 0)
          return -4;
        shiftX[mov] = chosen < 0 ? 0 : static_cast<long long>(candidates[chosen].m[2]);
        shiftY[mov] = chosen < 0 ? 0 : static_cast<long long>(candidates[chosen].m[5]);
      }
    }

    // Rewrite at the common size (or the full size) in stack order.
    long long minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < n; ++i) {
      minX = shiftX[i] < minX ? shiftX[i] : minX;
      maxX = shiftX[i] > maxX ? shiftX[i] : maxX;
      minY = shiftY[i] < minY ? shiftY[i] : minY;
      maxY = shiftY[i] > maxY ? shiftY[i] : maxY;
    }
    // Shifts chained over many images can add up to more than the image: then the images
    // have no area in common and nothing is rewritten.
    if (maxX - minX >= w || maxY - minY >= h) return -5;
    const int rangeX = static_cast<int>(maxX - minX), rangeY = static_cast<int>(maxY - minY);
    const bool full = crop[0] == 1;
    const int outW = full ? w : w - rangeX;
    const int outH = full ? h : h - rangeY;
    if (rangeX != 0 || rangeY != 0) {  // with no shift every image is already what it becomes
      const std::size_t outSamples = static_cast<std::size_t>(outW) * outH * spp;
      const std::size_t outBytes = outSamples * bytesPerSample;
      auto out = try_alloc<std::uint8_t>(outBytes);
      if (!out) return -4;
      auto* base = static_cast<std::uint8_t*>(pixels);
      for (int i = 0; i < n; ++i) {
        const std::uint8_t* src = base + static_cast<std::size_t>(i) * imageBytes;
        const int ox = static_cast<int>(shiftX[i] - minX), oy = static_cast<int>(shiftY[i] - minY);
        if (bps == 16)
          rewrite_image(reinterpret_cast<const std::uint16_t*>(src), w, h, spp, ox, oy, outW,
                        outH, reinterpret_cast<std::uint16_t*>(out.get()));
        else
          rewrite_image(src, w, h, spp, ox, oy, outW, outH, out.get());
        // Repacked in stack order: image i's new place never overlaps an unread image.
        std::memmove(base + static_cast<std::size_t>(i) * outBytes, out.get(), outBytes);
      }
    }
    crop[0] = outW;
    crop[1] = outH;
    return rangeX + rangeY;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
