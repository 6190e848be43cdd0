/*
 * Computes how much each photo of an exposure series contributes to each pixel, as one weight
 * plane per photo. fusion1 runs the step: it counts histograms and clipped pixels, ranks the
 * photos by brightness, builds a weight table, a response curve per photo and rank factors, and
 * lets weights_typed combine them row by row. The statistics must come first, because the curves
 * need the clipped share and the rank factors need the order. Bands share these tables read-only
 * and write separate rows of the planes. Negative results are errors: −1 for arguments, −3 for
 * reading, −4 for memory.
 */
#include "fusion/fusion_weights.h"

#include <sys/types.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "fusion/fusion_pyramid.h"

namespace vt {

namespace {

// Counts the luminance histogram (256 bins) and the clipped pixels of `pixels` pixels from p.
template <class In>
void stats_count(int spp, const In* p, std::uint64_t pixels, std::int64_t* hist, int* clipped) {
  // Samples of 16 bits are cut to their high byte. The factors 54, 183 and 19 add up to 256, so
  // the bin index never exceeds 255.
  const int shift = sizeof(In) == 2 ? 8 : 0;
  const unsigned clip = sizeof(In) == 2 ? 64000u : 250u;
  // Three samples give channels 0, 1 and 2; a single sample gives 0 for all, so grey is read three
  // times by the same formula.
  const int c1 = (spp - 1) / 2, c2 = spp - 1;
  // Counts are added to what hist and clipped already hold, so the caller must zero both.
  int clippedCount = 0;
  for (std::uint64_t i = 0; i < pixels; ++i, p += spp) {
    const unsigned R = p[0], G = p[c1], B = p[c2];
    hist[(54 * (R >> shift) + 183 * (G >> shift) + 19 * (B >> shift)) >> 8]++;
    if (R > clip && G > clip && B > clip) ++clippedCount;
  }
  *clipped += clippedCount;
}

// The key of a photo from its histogram, and the order of the photos, brightest first.
int stats_keys_and_order(int n, std::uint64_t pixels, const std::int64_t* hists, int* keys, int* order) {
  const float P = static_cast<float>(pixels);
  const auto mid = static_cast<std::int64_t>(P * 0.5);
  const auto hi = static_cast<std::int64_t>(P * 0.95);
  const auto lo = static_cast<std::int64_t>(P * 0.17);
  for (int k = 0; k < n; ++k) {
    const std::int64_t* hist = hists + static_cast<std::size_t>(k) * 256;
    // Finds the first bin where the running count exceeds t: for 1000 pixels and t = 500, the bin
    // of the 501st darkest pixel. Returns 256 if the count never gets there.
    auto bin_of = [&](std::int64_t t) {
      std::int64_t cum = 0;
      for (int b = 0; b < 256; ++b) {
        cum += hist[b];
        if (cum > t) return b;
      }
      return 256;
    };
    const int m = bin_of(mid);
    int key;
    // The keys fall into three ranges that do not overlap, so photos compare correctly across
    // them. A median bin up to 4 gives at most 256, told apart by the bright end; bins 5 to 252
    // give 1280 to 64512; higher ones give 65536 or more, told apart by the dark end, where a
    // nearly white photo still differs.
    if (m <= 4) {
      key = bin_of(hi);
    } else {
      key = 256 * m;
      if (key > 64512) key = 65536 + bin_of(lo);
    }
    keys[k] = key;
  }
  // Brightest first; the lowest index wins ties.
  auto taken = try_alloc_zeroed<char>(static_cast<std::size_t>(n));
  // The keys are already written at this point, but order is left untouched.
  if (!taken) return -4;
  for (int pass = 0; pass < n; ++pass) {
    int best = -1;
    for (int k = 0; k < n; ++k)
      if (!taken[k] && (best < 0 || keys[k] > keys[best])) best = k;
    // Each pass takes exactly one photo, so a free one remains for every pass and best is never −1
    // here.
    taken[best] = 1;
    order[pass] = best;
  }
  return 0;
}

// Photos lie one after another without gaps, so photo k starts at sample k · pixels · spp. The
// clipped counts are reset here because stats_count adds to them.
template <class In>
int stats_typed(int n, int w, int h, int spp, const In* photos, int* clipped, int* keys, int* order) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  auto hist = try_alloc_zeroed<std::int64_t>(static_cast<std::size_t>(n) * 256);
  if (!hist) return -4;
  for (int k = 0; k < n; ++k) {
    clipped[k] = 0;
    stats_count(spp, photos + static_cast<std::uint64_t>(k) * pixels * spp, pixels,
                hist.get() + static_cast<std::size_t>(k) * 256, clipped + k);
  }
  return stats_keys_and_order(n, pixels, hist.get(), keys, order);
}

// Bits are packed with the highest first: bit 10 is in byte 1, shifted down by 5.
inline bool mask_bit(const std::uint8_t* mask, std::uint64_t b) { return (mask[b >> 3] >> (7 - (b & 7))) & 1; }

// Fills rows firstRow to firstRow + bandRows − 1 of every plane and returns bandRows. Photos,
// masks and planes are all addressed by whole-image position, so bands with different rows never
// write the same element.
template <class In, class Plane>
int weights_typed(int n, int w, int bandRows, int fullH, int spp, int weightDepth, const float* curves,
                  const float* table, const float* rank, int useTempFile, std::FILE* src, In* rowBuf,
                  const In* photos, const int* base, const std::uint8_t* mask, Plane* planes, int firstRow) {
  // Reached in normal use: with more threads than rows, all bands but the last get no rows.
  if (bandRows < 1) return 0;
  auto link = try_alloc<int>(static_cast<std::size_t>(n));
  auto wt = try_alloc<float>(static_cast<std::size_t>(n));
  if (!link || !wt) return -4;
  const std::uint64_t plane = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(fullH);
  const bool masks = base && mask && base[0] >= 0;
  // Inverts base, which names the photo of each mask: base {2, 0, 1} gives link {1, 2, 0}. A photo
  // without a mask keeps −1, and if two masks name the same photo the later one counts.
  for (int i = 0; i < n; ++i) {
    link[i] = -1;
    if (masks)
      for (int k = 0; k < n; ++k)
        if (base[k] == i) link[i] = k;
  }
  const std::size_t L = sizeof(In) == 2 ? 65536 : 256;
  const int c1 = (spp - 1) / 2, c2 = spp - 1;
  const std::uint64_t rowSamples = static_cast<std::uint64_t>(w) * spp;
  const float full = static_cast<float>(std::ldexp(1.0, weightDepth));  // 2^b for integer planes
  const int top = weightDepth == 8 ? 255 : 65535;
  for (int r = 0; r < bandRows; ++r) {
    const std::uint64_t y = static_cast<std::uint64_t>(firstRow) + r;
    const In* rowBase;
    std::uint64_t photoStride;
    // This path moves the single file position and fills the single row buffer, so two bands must
    // not use it at once; adj1b_threaded therefore passes no file.
    if (useTempFile) {
      for (int j = 0; j < n; ++j) {
        // The file has the same layout as the photos in memory, so one row of each photo is
        // gathered by n seeks.
        const std::uint64_t pos = (y * rowSamples + static_cast<std::uint64_t>(j) * plane * spp) * sizeof(In);
        if (fseeko(src, static_cast<off_t>(pos), SEEK_SET) != 0) return -3;
        // The item size is rowSamples and the item count is sizeof(In), so a complete read returns
        // 1 or 2, not the number of samples; the check below relies on that.
        const std::size_t got = std::fread(rowBuf + j * rowSamples, rowSamples, sizeof(In), src);
        if (got != sizeof(In)) {
          std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n", static_cast<int>(got),
                       static_cast<int>(sizeof(In)), r);
          return -3;
        }
      }
      rowBase = rowBuf;
      // The distance between the same pixel in two successive photos: one row in the buffer, a
      // whole photo in memory.
      photoStride = rowSamples;
    } else {
      rowBase = photos + y * rowSamples;
      photoStride = plane * spp;
    }
    for (int x = 0; x < w; ++x) {
      const std::uint64_t p = y * static_cast<std::uint64_t>(w) + x;  // whole-image pixel index
      int owner = -1;
      // A pixel marked in a mask belongs wholly to that photo, and the lowest photo index wins
      // where masks overlap. Mask planes follow each other bit by bit, without padding at the end
      // of a row or plane.
      if (masks)
        for (int l = 0; l < n; ++l)
          if (link[l] >= 0 && mask_bit(mask, static_cast<std::uint64_t>(link[l]) * plane + p)) {
            owner = l;
            break;
          }
      float sum = 0.0f;
      if (owner >= 0) {
        for (int l = 0; l < n; ++l) wt[l] = l == owner ? 1.0f : 0.0f;
        sum = 1.0f;
      } else {
        for (int l = 0; l < n; ++l) {
          const In* px = rowBase + static_cast<std::uint64_t>(l) * photoStride + static_cast<std::uint64_t>(x) * spp;
          const float* V = curves + static_cast<std::size_t>(l) * L;
          // The factors are 0.2, 0.7 and 0.1 of 65536. Curve values of 0.5 give entry 32768;
          // values of 1 give 65536, which the next line limits to the last entry, 65535. A
          // not-a-number fails both comparisons there and gives entry 0.
          const float e = 13107.2f * V[px[0]] + 45875.2f * V[px[c1]] + 6553.6f * V[px[c2]];
          const int E = e >= 65535.0f ? 65535 : (e > 0.0f ? static_cast<int>(e) : 0);
          float wl = table[E];
          // A factor of 0 means that no ranking applies, not that the photo is excluded.
          if (rank[l] > 0.0f) wl *= rank[l];
          wt[l] = wl;
          sum += wl;
        }
        if (!std::isfinite(sum)) {
          // Weights too large for single precision (a very high Accentuation): the photo with
          // the largest weight takes the pixel instead of every plane becoming not-a-number.
          int best = 0;
          for (int l = 1; l < n; ++l)
            if (wt[l] > wt[best]) best = l;
          for (int l = 0; l < n; ++l) wt[l] = l == best ? 1.0f : 0.0f;
          sum = 1.0f;
        }
      }
      for (int l = 0; l < n; ++l) {
        Plane& out = planes[static_cast<std::uint64_t>(l) * plane + p];
        // When all weights are 0, which the linear table allows, every plane gets 0 here instead
        // of a division by zero.
        if (!(sum > 0.0f)) {
          out = 0;
        } else if constexpr (sizeof(Plane) == 4) {
          out = wt[l] / sum;
        } else {
          // Weights 3 and 1 at depth 8 give 256 / 4 = 64 per unit, so 192 and 64. A photo that
          // takes the whole pixel reaches 256 and is clamped to 255.
          const float v = wt[l] * (full / sum);
          int iv = static_cast<int>(std::min(v, 65536.0f));
          if (v - static_cast<float>(iv) > 0.5f) ++iv;  // exactly .5 goes down
          out = static_cast<Plane>(std::clamp(iv, 0, top));
        }
      }
    }
  }
  return bandRows;
}

// Turns the untyped pointers into typed ones. Any depth other than 8 or 16 is written as float.
template <class In>
int adj1b_in(int n, int w, int bandRows, int fullH, int spp, int weightDepth, const float* curves, const float* table,
             const float* rank, int useTempFile, std::FILE* src, void* rowBuf, const void* photos, const int* base,
             const std::uint8_t* mask, void* planes, int firstRow) {
  const In* ph = static_cast<const In*>(photos);
  In* rb = static_cast<In*>(rowBuf);
  if (weightDepth == 8)
    return weights_typed(n, w, bandRows, fullH, spp, weightDepth, curves, table, rank, useTempFile, src, rb, ph, base,
                         mask, static_cast<std::uint8_t*>(planes), firstRow);
  if (weightDepth == 16)
    return weights_typed(n, w, bandRows, fullH, spp, weightDepth, curves, table, rank, useTempFile, src, rb, ph, base,
                         mask, static_cast<std::uint16_t*>(planes), firstRow);
  return weights_typed(n, w, bandRows, fullH, spp, weightDepth, curves, table, rank, useTempFile, src, rb, ph, base,
                       mask, static_cast<float*>(planes), firstRow);
}

// A float computed in double precision, stored in single precision (overflow gives infinity).
inline float to_float(double v) {
  // The test must come before the cast, because converting a double beyond the float range is
  // undefined in C++.
  if (v > FLT_MAX) return INFINITY;
  return static_cast<float>(v);
}

}  // namespace

// Turns the setting into the exponent of the weight table: 0 gives 2^0.5 ≈ 1.41, 5 gives 2^1.5 ≈
// 2.83 and −10 gives 2^−0.5 ≈ 0.71, so negative settings act half as fast. A not-a-number counts
// as 0.
float fusion_accentuation(float s0) {
  if (!(s0 == s0)) s0 = 0.0f;
  const float A = static_cast<float>(s0 >= 0 ? std::pow(2.0, s0 / 5.0 + 0.5) : std::pow(2.0, s0 / 10.0 + 0.5));
  // Above 8 (Accentuation 12.5) the top entries of the weight table overflow single precision
  // and the weights would become infinite and then not-a-number: the exponent stops there.
  return std::min(A, kMaxAccentuationExponent);
}

namespace {
// Entries k0 .. k1 − 1 of the weight table.
void weight_table_entries(float A, int linearWeights, float* table, int k0, int k1) {
  for (int k = k0; k < k1; ++k) {
    if (linearWeights) {
      table[k] = k == 0 ? 0.0f : static_cast<float>(k) / 65536.0f;
    } else {
      // The small addend limits the peak at the last entry, where the base is about 0.0000163.
      // With A = 8 that entry is near 2.0e38, which still fits a float, but two of them added do
      // not; weights_typed handles such an infinite sum.
      const float base = static_cast<float>(static_cast<double>(1.0f - static_cast<float>(k) / 65536.0f) + 0.000001);
      table[k] = to_float(std::pow(static_cast<double>(base), -static_cast<double>(A)));
    }
  }
}
}  // namespace

// Each entry depends on k alone, so fusion1 may fill the table in separate runs and get the same
// values.
void fusion_weight_table(float A, int linearWeights, float* table) {
  weight_table_entries(A, linearWeights, table, 0, 65536);
}

void fusion_exposure_curve(int L, float s2, float r, float* V) {
  const int H = L / 2;
  for (int x = 0; x < L; ++x) {
    // Runs from −0.5 to just under 0.5, so the bell is 1 at mid-scale and about 0.044 at black.
    const float t = (static_cast<float>(x) - static_cast<float>(H)) / static_cast<float>(L);
    V[x] = std::exp(-12.499999f * t * t);
  }
  // The bell above is the final curve unless s2 is positive; otherwise the code below overwrites
  // every entry.
  if (!(s2 > 0.0f)) return;
  // ph shapes the bright half and pl the dark half, both depending on the clipped share r. For s2
  // = 3, ph is 4 below r = 0.2 and 3 from there on, while pl climbs from 2 at r = 0.05 through 3
  // at 0.125 to 4 at 0.2.
  const float ph = r < 0.2f ? s2 + 1.0f : 0.5f * (s2 - 1.0f) + 2.0f;
  float pl;
  if (r < 0.05f)
    pl = 2.0f;
  else if (r > 0.2f)
    pl = s2 + 1.0f;
  else
    pl = 2.0f + (s2 - 1.0f) * (r - 0.05f) / 0.15f;
  // Scales the bright half to reach 0 where u − 1 = 0.640625, which is sample 210 of 256. Brighter
  // samples would come out negative and are held at 0 below.
  const double g = 1.0 / std::pow(0.640625, static_cast<double>(ph));
  for (int x = 0; x < L; ++x) {
    const float u = 2.0f * static_cast<float>(x) / static_cast<float>(L);
    double v;
    // Both halves meet at 1 in the middle; a larger exponent widens the flat top around it.
    if (x < H)
      v = 1.0 - std::pow(static_cast<double>(1.0f - u), static_cast<double>(pl));
    else
      v = 1.0 - g * std::pow(static_cast<double>(u - 1.0f), static_cast<double>(ph));
    V[x] = static_cast<float>(std::max(0.0, v));
  }
}

void fusion_rank_factors(int n, float s1, const int* order, float* rank) {
  for (int l = 0; l < n; ++l) rank[l] = 0.0f;
  const int q = slot_as_int(s1);
  const int hn = n / 2;
  // With one photo there is no rank to favour (and hn = 0 would divide 0 by 0).
  if (q == 0 || hn < 1) return;
  for (int l = 0; l < n; ++l) {
    // Runs from 1 for the brightest photo down through 0 in the middle. With five photos and s1 =
    // 4, frac is 1, 0.5, 0, −0.5, −1 and the squared factors are 4, 2, 1, 0.5, 0.25.
    const float frac = static_cast<float>(hn - l) / static_cast<float>(hn);
    const float f = to_float(std::pow(2.0, static_cast<double>(frac) * s1 * 0.25));
    float rf = f * f;
    // The floor also keeps a factor from shrinking to 0, which weights_typed would read as no
    // ranking.
    if (rf < 0.1f) rf = 0.1f;
    // l is a place in the brightness order; order[l] turns it into the photo index that the
    // weights use.
    rank[order[l]] = rf;
  }
}

int stats_order_photos(int n, int w, int h, int spp, int bitsIn, const void* photos, int* clipped, int* keys,
                       int* order) {
  if (bitsIn == 16)
    return stats_typed(n, w, h, spp, static_cast<const std::uint16_t*>(photos), clipped, keys, order);
  return stats_typed(n, w, h, spp, static_cast<const std::uint8_t*>(photos), clipped, keys, order);
}

int adj1b_orig(int n, int w, int bandRows, int fullH, int spp, int bitsIn, int weightDepth, const float* curves,
               const float* weightTable, const float* rankFactors, int useTempFile, std::FILE* sourceFile,
               void* rowBuf, const void* photos, const int* baseIndices, const std::uint8_t* ghostMask, void* planes,
               int firstRow) {
  // The file is used when the flag, the file and the row buffer are all given; otherwise the rows
  // come from photos.
  const int useFile = useTempFile && sourceFile && rowBuf;
  if (bitsIn == 16)
    return adj1b_in<std::uint16_t>(n, w, bandRows, fullH, spp, weightDepth, curves, weightTable, rankFactors, useFile,
                                   sourceFile, rowBuf, photos, baseIndices, ghostMask, planes, firstRow);
  return adj1b_in<std::uint8_t>(n, w, bandRows, fullH, spp, weightDepth, curves, weightTable, rankFactors, useFile,
                                sourceFile, rowBuf, photos, baseIndices, ghostMask, planes, firstRow);
}

// The last band takes the remainder: 10 rows in 4 bands give 2, 2, 2 and 4. The outcome is left in
// job->result for fusion1 to check after the launch.
void adj1b_threaded(WeightBandJob* job) {
  const int q = job->height / job->count;
  const int first = job->index * q;
  const int rows = job->index == job->count - 1 ? job->height - first : q;
  job->result = adj1b_orig(job->n, job->width, rows, job->height, job->spp, job->bitsIn, job->weightDepth, job->curves,
                           job->weightTable, job->rankFactors, 0, nullptr, nullptr, job->photos, job->baseIndices,
                           job->ghostMask, job->planes, first);
}

int fusion1(int nThreads, const MethodSettings* settings, int n, int w, int h, int spp, int bitsIn, int weightDepth,
            int linearWeights, int useTempFile, std::FILE* sourceFile, void* rowBuf, const void* photos,
            const int* baseIndices, const std::uint8_t* ghostMask, int* darkestOut, void* planes) {
  // photos is required even when a file is given, because the statistics are always counted from
  // memory.
  if (n < 1 || w < 1 || h < 1 || spp < 1 || (bitsIn != 8 && bitsIn != 16) ||
      (weightDepth != 8 && weightDepth != 16 && weightDepth != 32) || !settings || !photos || !planes)
    return -1;
  const MethodSettings& st = *settings;
  // Infinite or not-a-number settings count as 0, so they cannot spread into the tables.
  const float s0 = std::isfinite(st[0]) ? st[0] : 0.0f;
  float s1 = std::isfinite(st[1]) ? st[1] : 0.0f;
  const float s2 = std::isfinite(st[2]) ? st[2] : 0.0f;
  const std::size_t L = bitsIn == 8 ? 256 : 65536;
  auto rank = try_alloc_zeroed<float>(static_cast<std::size_t>(n));
  auto clipped = try_alloc_zeroed<int>(static_cast<std::size_t>(n));
  auto keys = try_alloc_zeroed<int>(static_cast<std::size_t>(n));
  auto order = try_alloc_zeroed<int>(static_cast<std::size_t>(n));
  auto table = try_alloc<float>(65536);
  auto curves = try_alloc<float>(static_cast<std::size_t>(n) * L);
  if (!rank || !clipped || !keys || !order || !table || !curves) return -4;

  const float A = fusion_accentuation(s0);
  const int T = nThreads < 2 ? 1 : clamp_threads(nThreads);
  int stats;
  if (T == 1) {
    stats = stats_order_photos(n, w, h, spp, bitsIn, photos, clipped.get(), keys.get(), order.get());
    fusion_weight_table(A, linearWeights, table.get());
  } else {
    // The photo statistics and the weight table do not depend on each other: one band launch
    // counts the histograms in chunks of rows (each chunk its own integer counts, added up in
    // chunk order afterwards) and fills the table in runs of entries.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    // The chunks depend on the height, not on the thread count: 100 rows give 17 chunks, 16 of 6
    // rows and a last one of 4.
    const int chunkRows = std::max(1, h / 16);
    const int chunks = (h + chunkRows - 1) / chunkRows;
    const std::size_t parts = static_cast<std::size_t>(n) * static_cast<std::size_t>(chunks);
    auto partHist = try_alloc_zeroed<std::int64_t>(parts * 256);
    auto partClipped = try_alloc_zeroed<int>(parts);
    auto hist = try_alloc_zeroed<std::int64_t>(static_cast<std::size_t>(n) * 256);
    if (!partHist || !partClipped || !hist) return -4;
    std::vector<RowTask> tasks;
    tasks.push_back({static_cast<int>(parts), static_cast<std::uint64_t>(w) * chunkRows, [&](int c0, int c1) {
                       for (int c = c0; c < c1; ++c) {
                         // Task row c stands for one chunk of one photo: with 17 chunks of 6 rows,
                         // c = 20 is photo 1, starting at image row 18.
                         const int k = c / chunks, y0 = (c % chunks) * chunkRows;
                         const int y1 = std::min(h, y0 + chunkRows);
                         const std::uint64_t first =
                             (static_cast<std::uint64_t>(k) * pixels + static_cast<std::uint64_t>(y0) * w) * spp;
                         const std::uint64_t count = static_cast<std::uint64_t>(y1 - y0) * w;
                         std::int64_t* ph = partHist.get() + static_cast<std::size_t>(c) * 256;
                         if (bitsIn == 16)
                           stats_count(spp, static_cast<const std::uint16_t*>(photos) + first, count, ph, &partClipped[c]);
                         else
                           stats_count(spp, static_cast<const std::uint8_t*>(photos) + first, count, ph, &partClipped[c]);
                       }
                     }});
    // 256 runs of 256 entries cover the whole table, with each entry costed as 16 units of work.
    tasks.push_back({256, 256 * 16, [&](int r0, int r1) {
                       weight_table_entries(A, linearWeights, table.get(), 256 * r0, 256 * r1);
                     }});
    run_row_tasks(T, tasks);
    // Integer sums do not depend on how the chunks were shared out, so the totals equal those of
    // the single-threaded count.
    for (int k = 0; k < n; ++k) {
      clipped[k] = 0;
      for (int c = 0; c < chunks; ++c) {
        const std::size_t part = static_cast<std::size_t>(k) * chunks + c;
        clipped[k] += partClipped[part];
        for (int b = 0; b < 256; ++b) hist[static_cast<std::size_t>(k) * 256 + b] += partHist[part * 256 + b];
      }
    }
    stats = stats_keys_and_order(n, pixels, hist.get(), keys.get(), order.get());
  }
  if (darkestOut) *darkestOut = order[n - 1];
  // Failed statistics do not fail the step: ranking is switched off, the clipped share is taken as
  // 0 below, and order still holds its initial zeros, so photo 0 is reported as darkest.
  if (stats < 0) s1 = 0.0f;

  const float pixels = static_cast<float>(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));
  for (int i = 0; i < n; ++i) {
    const float r = stats < 0 ? 0.0f : static_cast<float>(clipped[i]) / pixels;
    fusion_exposure_curve(static_cast<int>(L), s2, r, curves.get() + static_cast<std::size_t>(i) * L);
  }
  fusion_rank_factors(n, s1, order.get(), rank.get());

  // The file and row buffer are passed on here alone; the threaded path reads the photos from
  // memory.
  if (T == 1)
    return adj1b_orig(n, w, h, h, spp, bitsIn, weightDepth, curves.get(), table.get(), rank.get(), useTempFile,
                      sourceFile, rowBuf, photos, baseIndices, ghostMask, planes, 0);
  std::vector<WeightBandJob> jobs;
  try {
    jobs.resize(static_cast<std::size_t>(T));
  } catch (const std::bad_alloc&) {
    return -4;
  }
  // The jobs borrow the curves, table and rank factors, so those must stay alive until run_bands
  // has returned.
  for (int t = 0; t < T; ++t)
    jobs[t] = WeightBandJob{w,           h,           spp,       bitsIn,     weightDepth, n, baseIndices,
                            curves.get(), table.get(), rank.get(), photos,     planes,      ghostMask,
                            t,           T,           0};
  try {
    run_bands(T, [&](int band) { adj1b_threaded(&jobs[static_cast<std::size_t>(band)]); });
  } catch (const std::bad_alloc&) {
    return -4;
  }
  // A band that failed (its per-pixel lists could not be allocated) fails the step.
  for (const auto& j : jobs)
    if (j.result < 0) return j.result;
  // With several threads this is the row count of the last band, for example 4 for 10 rows on 4
  // threads; a single thread returns h.
  return jobs.back().result;
}

}  // namespace vt
