#include "reglib/feature_align.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "foundation/variant_behaviour.h"
#include "reglib/align_guard.h"
#include "reglib/align_random.h"
#include "reglib/align_record.h"
#include "reglib/features.h"
#include "reglib/shift_align.h"
#include "reglib/fit_affine.h"
#include "reglib/fit_perspective.h"
#include "foundation/photo_luma.h"
#include "reglib/transform.h"
#include "reglib/warp.h"

namespace vt {

namespace {

constexpr int kPointLimit = 1309;
constexpr int kPointSlots = kPointLimit + 1;
constexpr int kBorderSlots = 40;
constexpr int kTileSize = 1024;
constexpr int kMargin = 20;
// The merge tool pairs within twelve times the photo's size, that is anywhere in a tile: the
// ratio test then weighs each point against its second best over the whole tile, and a photo
// whose edges are few (mostly clipped) keeps too few pairs for a fit. Its pairs within the
// reach the application pairs within by default (this share of the width and the height) give
// a second fit, offered where the guard keeps none of the first.
constexpr double kToolNearReach = 0.12;

// Point storage: x, y, scale code and 64 descriptor floats per slot.
struct PointStore {
  std::unique_ptr<int[]> ints;     // 3 × slots × count
  std::unique_ptr<float[]> desc;   // 64 × slots × count
  int slots = 0;
  bool allocate(int stores, int slotsPerStore) {
    slots = slotsPerStore;
    const std::size_t total = static_cast<std::size_t>(stores) * slotsPerStore;
    ints = try_alloc<int>(3 * total);
    desc = try_alloc<float>(kDescriptorLength * total);
    return ints && desc;
  }
  int* x(int s) { return ints.get() + static_cast<std::size_t>(3 * s) * slots; }
  int* y(int s) { return x(s) + slots; }
  int* scale(int s) { return y(s) + slots; }
  float* d(int s) { return desc.get() + static_cast<std::size_t>(s) * slots * kDescriptorLength; }
};

void copy_points(PointStore& from, int fs, int i, PointStore& to, int ts, int j) {
  to.x(ts)[j] = from.x(fs)[i];
  to.y(ts)[j] = from.y(fs)[i];
  to.scale(ts)[j] = from.scale(fs)[i];
  std::memcpy(to.d(ts) + static_cast<std::size_t>(j) * kDescriptorLength,
              from.d(fs) + static_cast<std::size_t>(i) * kDescriptorLength,
              kDescriptorLength * sizeof(float));
}

template <class S>
void grey_tile(const S* img, int w, int spp, int x0, int y0, int tw, int th, std::uint8_t* out) {
  const ColourSamples c = colour_samples(spp);
  for (int y = 0; y < th; ++y) {
    const S* p = img + (static_cast<std::size_t>(y0 + y) * w + x0) * spp;
    for (int x = 0; x < tw; ++x, p += spp) {
      const int l = photo_luma(p, c);
      out[static_cast<std::size_t>(y) * tw + x] = static_cast<std::uint8_t>(l > 255 ? 255 : l);
    }
  }
}

// Luma sum over the photo's red, green and blue (alpha skipped), never reading past a pixel of
// fewer samples.
template <class S>
long long luma_sum(const S* img, std::size_t pixels, int spp) {
  const ColourSamples c = colour_samples(spp);
  long long sum = 0;
  for (std::size_t i = 0; i < pixels; ++i, img += spp)
    sum += photo_luma(img, c);
  return sum;
}

// 3 × 3 product of affine transforms: result = a after b.
void compose_affine(const float* a, const float* b, float* out) {
  float r[6];
  r[0] = a[0] * b[0] + a[1] * b[3];
  r[1] = a[0] * b[1] + a[1] * b[4];
  r[2] = a[0] * b[2] + a[1] * b[5] + a[2];
  r[3] = a[3] * b[0] + a[4] * b[3];
  r[4] = a[3] * b[1] + a[4] * b[4];
  r[5] = a[3] * b[2] + a[4] * b[5] + a[5];
  for (int i = 0; i < 6; ++i) out[i] = r[i];
  out[6] = out[7] = 0.0f;
}

// Whether transform t (8 slots; g = h = 0 for the affine model) explains the pairs clearly
// better than leaving the image where it is. Each pair costs its squared residual, capped at
// 4 (the fits' inlier limit of 2 pixels), so that false pairs weigh the same under both; the
// fit must save at least a quarter of a squared pixel for every pair that either of the two
// explains. On a tripod bracket the true pairs sit where they were: a fit drawn towards a few
// false pairs, or one that only moves them by a fraction of a pixel, saves nothing and would
// only blur and crop the photos.
bool explains_pairs_better_than_identity(const float* t, const std::vector<int>& pairs) {
  const std::size_t count = pairs.size() / 4;
  const int* refX = pairs.data();
  const int* refY = refX + count;
  const int* curX = refY + count;
  const int* curY = curX + count;
  double costFit = 0.0, costStay = 0.0;
  std::size_t explained = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = refX[i], y = refY[i];
    const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
    const double ex = curX[i] - (t[0] * x + t[1] * y + t[2]) / den;
    const double ey = curY[i] - (t[3] * x + t[4] * y + t[5]) / den;
    const double sx = curX[i] - x, sy = curY[i] - y;
    double eFit = ex * ex + ey * ey, eStay = sx * sx + sy * sy;
    if (!(eFit < 4.0)) eFit = 4.0;  // also a residual that is not a number
    if (!(eStay < 4.0)) eStay = 4.0;
    if (eFit < 4.0 || eStay < 4.0) ++explained;
    costFit += eFit;
    costStay += eStay;
  }
  return explained > 0 && costStay - costFit >= 0.25 * static_cast<double>(explained);
}

struct Records {
  std::unique_ptr<AlignImageRecord[]> r;
  int n = 0;
  ~Records() {
    if (r)
      for (int i = 0; i < n; ++i) release_pairs(&r[i]);
  }
};

}  // namespace

TileGrid align_tile_grid(int w, int h) {
  TileGrid g;
  g.tw = std::min(kTileSize, w);
  g.th = std::min(kTileSize, h);
  g.nxBase = w / g.tw;
  g.nyBase = h / g.th;
  g.nx = g.nxBase + (w - g.nxBase * g.tw > 256 ? 1 : 0);
  g.ny = g.nyBase + (h - g.nyBase * g.th > 256 ? 1 : 0);
  const int tiles = g.nx * g.ny;
  g.x0.resize(tiles);
  g.y0.resize(tiles);
  for (int t = 0; t < tiles; ++t) {
    g.x0[t] = (t % g.nx) * g.tw;
    g.y0[t] = (t / g.nx) * g.th;
  }
  // Rows move by the whole leftover, columns by half of it when it is over 15 pixels.
  const int lastDy = (h - g.th) - g.y0[tiles - 1];
  const int lastDx = (w - g.tw) - g.x0[tiles - 1];
  for (int t = 0; t < tiles; ++t) {
    if (lastDy > 0) g.y0[t] += lastDy;
    if (lastDx > 15) g.x0[t] += lastDx / 2;
  }
  return g;
}

int classementImages(int n, int w, int h, int spp, int bps, const void* images,
                     float* meanLuma, int* order) {
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::size_t imageSamples = pixels * static_cast<std::size_t>(spp);
  std::vector<long long> sums(n);
  for (int i = 0; i < n; ++i) {
    long long s = 0;
    if (bps == 8)
      s = luma_sum(static_cast<const std::uint8_t*>(images) + i * imageSamples, pixels, spp);
    else if (bps == 16)
      s = luma_sum(static_cast<const std::uint16_t*>(images) + i * imageSamples, pixels, spp);
    sums[i] = s;
    meanLuma[i] = static_cast<float>(static_cast<double>(s) / static_cast<double>(pixels));
    order[i] = i;
  }
  std::stable_sort(order, order + n, [&](int a, int b) { return sums[a] > sums[b]; });
  return n;
}

int rt_align(int nThreads, int maxDx, int maxDy, int perspective, int n, int w, int h, int spp,
             int bps, int* alignCropDims, void* images, ProgressCallback callback) {
  // No tile (and nothing to divide by) without pixels; bad arguments change nothing.
  if (n < 1 || w < 1 || h < 1 || spp < 1 || (bps != 8 && bps != 16) || alignCropDims == nullptr ||
      images == nullptr)
    return -1;
  std::size_t imageSamples = 0, imageBytes = 0, stackBytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
                             static_cast<std::size_t>(spp), &imageSamples) ||
      __builtin_mul_overflow(imageSamples, static_cast<std::size_t>(bps / 8), &imageBytes) ||
      __builtin_mul_overflow(imageBytes, static_cast<std::size_t>(n), &stackBytes) ||
      stackBytes > static_cast<std::size_t>(PTRDIFF_MAX))
    return -4;
  try {
    auto* stack = static_cast<std::uint8_t*>(images);
    MAX_MATCHES_OPTIMIZED = std::max(20, static_cast<int>((static_cast<long long>(w) + h) >> 4));
    align_srand(0);

    auto table = try_alloc_zeroed<float>(static_cast<std::size_t>(n) * kTableStride);
    auto meanLuma = try_alloc<float>(n);
    auto order = try_alloc<int>(n);
    PointStore sets;  // [0] previous image's points of a tile, [1] this image's
    if (!table || !meanLuma || !order || !sets.allocate(2, kPointSlots)) return -4;
    // The merge tool ranks by the median luma bin (as the shift alignment sorts), brightest
    // first, the lower index first among equal keys; the others by luma sums.
    const bool tool = variant::tessaline_older_feature_alignment();
    if (tool) {
      std::vector<int> key(n);
      int hist[256];
      for (int i = 0; i < n; ++i) {
        detail::luma_histogram(images, static_cast<std::int64_t>(i) * static_cast<std::int64_t>(imageSamples),
                               bps, static_cast<std::size_t>(w) * h, spp, hist);
        key[i] = detail::brightness_key(hist, static_cast<int>(std::min<long long>(
                                                  static_cast<long long>(w) * h, INT_MAX)));
        order[i] = i;
        meanLuma[i] = 0.0f;
      }
      std::stable_sort(order.get(), order.get() + n, [&](int a, int b) { return key[a] > key[b]; });
    } else {
      classementImages(n, w, h, spp, bps, images, meanLuma.get(), order.get());
    }
    Records rec;
    rec.r = try_alloc_zeroed<AlignImageRecord>(n);
    if (!rec.r) return -4;
    rec.n = n;
    make_identity(table.get() + kTableStride * order[0], 8);

    // Tile grid.
    const TileGrid grid = align_tile_grid(w, h);
    const int tw = grid.tw, th = grid.th, nx = grid.nx, nxBase = grid.nxBase,
              nyBase = grid.nyBase;
    const int tiles = grid.nx * grid.ny;
    const std::vector<int>& tx0 = grid.x0;
    const std::vector<int>& ty0 = grid.y0;
    const int budget = MAX_MATCHES_OPTIMIZED / (nxBase * nyBase);

    PointStore store, border;
    std::vector<int> storeCount(tiles, 0), borderCount(tiles, 0);
    const std::size_t listCap = static_cast<std::size_t>(tiles) * (budget > 0 ? budget : 0);
    auto pairInts = try_alloc<int>(4 * (listCap > 0 ? listCap : 1));
    auto pairDist = try_alloc<float>(listCap > 0 ? listCap : 1);
    auto tilePairInts = try_alloc<int>(4 * static_cast<std::size_t>(budget > 0 ? budget : 1));
    auto tilePairDist = try_alloc<float>(budget > 0 ? budget : 1);
    if (!store.allocate(tiles, kPointSlots) || !border.allocate(tiles, kBorderSlots) ||
        !pairInts || !pairDist || !tilePairInts || !tilePairDist)
      return -4;
    int* lRefX = pairInts.get();
    int* lRefY = lRefX + listCap;
    int* lCurX = lRefY + listCap;
    int* lCurY = lCurX + listCap;
    const std::size_t bcap = static_cast<std::size_t>(budget > 0 ? budget : 1);
    int* tRefX = tilePairInts.get();
    int* tRefY = tRefX + bcap;
    int* tCurX = tRefY + bcap;
    int* tCurY = tCurX + bcap;

    // The points of one image in one tile (the tile grown by the margin), in slot t of `to`.
    // Detection depends on the image and the tile alone, so the tiles of an image are
    // detected on the threads before the pairs are matched in tile order.
    auto tile_rect = [&](int t, int& rx0, int& ry0, int& rw, int& rh) {
      rx0 = tx0[t];
      ry0 = ty0[t];
      int rx1 = std::min(rx0 + tw, w), ry1 = std::min(ry0 + th, h);
      if (rx0 > kMargin) rx0 -= kMargin;
      if (rx1 < w - kMargin) rx1 += kMargin;
      if (ry0 > kMargin) ry0 -= kMargin;
      if (ry1 < h - kMargin) ry1 += kMargin;
      rw = rx1 - rx0;
      rh = ry1 - ry0;
    };
    auto detect = [&](int image, int t, PointStore& to) -> int {
      int rx0, ry0, rw, rh;
      tile_rect(t, rx0, ry0, rw, rh);
      auto grey = try_alloc<std::uint8_t>(static_cast<std::size_t>(rw) * rh);
      if (!grey) return -4;
      const std::size_t off = static_cast<std::size_t>(image) * imageSamples;
      if (bps == 8)
        grey_tile(stack + off, w, spp, rx0, ry0, rw, rh, grey.get());
      else
        grey_tile(reinterpret_cast<const std::uint16_t*>(stack) + off, w, spp, rx0, ry0, rw, rh, grey.get());
      const int c = vtdetect(1, rw, rh, kPointLimit, 0, 0, grey.get(), nullptr, to.x(t), to.y(t), to.scale(t),
                             to.d(t));
      for (int i = 0; i < c; ++i) {
        to.x(t)[i] += rx0;
        to.y(t)[i] += ry0;
      }
      return c;
    };
    // Every tile of an image into `to`, counts into `counts`; a tile that runs out of memory
    // beside the others is tried again alone. Returns 0 or the first tile's error.
    const int detectThreads = std::min(clamp_threads(nThreads), tiles);
    auto detect_all = [&](int image, PointStore& to, std::vector<int>& counts) -> int {
      run_bands(detectThreads, [&](int b) {
        for (int t = b; t < tiles; t += detectThreads) counts[static_cast<std::size_t>(t)] = detect(image, t, to);
      });
      for (int t = 0; t < tiles; ++t) {
        int& c = counts[static_cast<std::size_t>(t)];
        if (c == -4 && detectThreads > 1) c = detect(image, t, to);
        if (c < 0) return c;
      }
      return 0;
    };
    PointStore fresh;
    std::vector<int> freshCount(tiles, 0);
    if (!fresh.allocate(tiles, kPointSlots)) return -4;

    // Every image pair's point pairs, kept to weigh its final transform against no move; the
    // merge tool's pairs within the near reach, with their distances, for its second fit.
    std::vector<std::vector<int>> pairsOf(static_cast<std::size_t>(n));
    std::vector<std::vector<int>> nearPairs(tool ? static_cast<std::size_t>(n) : 0);
    std::vector<std::vector<float>> nearDist(tool ? static_cast<std::size_t>(n) : 0);
    const int nearDx = std::min(maxDx, static_cast<int>(w * kToolNearReach));
    const int nearDy = std::min(maxDy, static_cast<int>(h * kToolNearReach));
    std::vector<int> nearTile[4];
    for (int k = 1; k < n; ++k) {
      std::size_t listCount = 0;
      if (k == 1) {
        const int rc = detect_all(order[0], store, storeCount);
        if (rc < 0) return rc;
      }
      {
        const int rc = detect_all(order[k], fresh, freshCount);
        if (rc < 0) return rc;
      }
      for (int t = 0; t < tiles; ++t) {
        int rx0, ry0, rw, rh;
        tile_rect(t, rx0, ry0, rw, rh);
        // Points of the previous image.
        const int prevCount = storeCount[t];
        for (int i = 0; i < prevCount; ++i) copy_points(store, t, i, sets, 0, i);
        // Border list of the previous image's points near the right and bottom edges.
        borderCount[t] = 0;
        if (t < tiles - 1) {
          for (int i = 0; i < prevCount && borderCount[t] < kBorderSlots; ++i) {
            const int px = sets.x(0)[i], py = sets.y(0)[i];
            if (px - rx0 > rw - kMargin - maxDx || py - ry0 > rh - kMargin - maxDy)
              copy_points(sets, 0, i, border, t, borderCount[t]++);
          }
        }
        // Points of this image, kept for the next image pair.
        const int curCount = freshCount[t];
        storeCount[t] = curCount;
        for (int i = 0; i < curCount; ++i) {
          copy_points(fresh, t, i, sets, 1, i);
          copy_points(fresh, t, i, store, t, i);
        }

        int have = find_paires(budget, maxDx, maxDy, prevCount, sets.x(0), sets.y(0),
                               sets.scale(0), sets.d(0), curCount, sets.x(1), sets.y(1),
                               sets.scale(1), sets.d(1), tRefX, tRefY, tCurX, tCurY,
                               tilePairDist.get());
        if (have < 0) return have;
        if (tool && budget > 0) {
          for (auto& list : nearTile) list.assign(static_cast<std::size_t>(budget), 0);
          std::vector<float> dist(static_cast<std::size_t>(budget));
          const int got = find_paires(budget, nearDx, nearDy, prevCount, sets.x(0), sets.y(0), sets.scale(0), sets.d(0),
                                      curCount, sets.x(1), sets.y(1), sets.scale(1), sets.d(1), nearTile[0].data(),
                                      nearTile[1].data(), nearTile[2].data(), nearTile[3].data(), dist.data());
          if (got < 0) return got;
          for (int i = 0; i < 4; ++i) nearTile[i].resize(static_cast<std::size_t>(got));
          dist.resize(static_cast<std::size_t>(got));
          // Kept list after list (refX, refY, curX, curY), each tile's pairs appended.
          std::vector<int>& np = nearPairs[static_cast<std::size_t>(k)];
          std::vector<int> merged;
          const std::size_t before = np.size() / 4;
          for (int i = 0; i < 4; ++i) {
            merged.insert(merged.end(), np.begin() + static_cast<std::ptrdiff_t>(i * before),
                          np.begin() + static_cast<std::ptrdiff_t>((i + 1) * before));
            merged.insert(merged.end(), nearTile[i].begin(), nearTile[i].end());
          }
          np.swap(merged);
          nearDist[static_cast<std::size_t>(k)].insert(nearDist[static_cast<std::size_t>(k)].end(), dist.begin(), dist.end());
        }
        // Borrowing from the left and upper neighbours.
        const int col = t % nx, row = t / nx;
        if (have < 20 && t > 0) {
          struct Step {
            bool exists;
            int count;
            int n1;
            int *x1, *y1, *s1;
            float* d1;
            int n2;
            int *x2, *y2, *s2;
            float* d2;
          };
          const int left = t - 1, up = t - nx;
          const Step steps[4] = {
              {col > 0, col > 0 ? storeCount[left] : 0, prevCount, sets.x(0), sets.y(0),
               sets.scale(0), sets.d(0), col > 0 ? storeCount[left] : 0,
               col > 0 ? store.x(left) : nullptr, col > 0 ? store.y(left) : nullptr,
               col > 0 ? store.scale(left) : nullptr, col > 0 ? store.d(left) : nullptr},
              {row > 0, row > 0 ? storeCount[up] : 0, prevCount, sets.x(0), sets.y(0),
               sets.scale(0), sets.d(0), row > 0 ? storeCount[up] : 0,
               row > 0 ? store.x(up) : nullptr, row > 0 ? store.y(up) : nullptr,
               row > 0 ? store.scale(up) : nullptr, row > 0 ? store.d(up) : nullptr},
              {col > 0, col > 0 ? borderCount[left] : 0, col > 0 ? borderCount[left] : 0,
               col > 0 ? border.x(left) : nullptr, col > 0 ? border.y(left) : nullptr,
               col > 0 ? border.scale(left) : nullptr, col > 0 ? border.d(left) : nullptr,
               curCount, sets.x(1), sets.y(1), sets.scale(1), sets.d(1)},
              {row > 0, row > 0 ? borderCount[up] : 0, row > 0 ? borderCount[up] : 0,
               row > 0 ? border.x(up) : nullptr, row > 0 ? border.y(up) : nullptr,
               row > 0 ? border.scale(up) : nullptr, row > 0 ? border.d(up) : nullptr,
               curCount, sets.x(1), sets.y(1), sets.scale(1), sets.d(1)},
          };
          for (const Step& s : steps) {
            if (have > 20) break;
            if (!s.exists || s.count <= 9) continue;
            const int room = budget - have;
            if (room <= 0) continue;
            const int got = find_paires(room, maxDx, maxDy, s.n1, s.x1, s.y1, s.s1, s.d1, s.n2,
                                        s.x2, s.y2, s.s2, s.d2, tRefX + have, tRefY + have,
                                        tCurX + have, tCurY + have, tilePairDist.get() + have);
            if (got > 0) have += got;
          }
        }
        for (int i = 0; i < have && listCount < listCap; ++i, ++listCount) {
          lRefX[listCount] = tRefX[i];
          lRefY[listCount] = tRefY[i];
          lCurX[listCount] = tCurX[i];
          lCurY[listCount] = tCurY[i];
          pairDist[listCount] = tilePairDist[i];
        }
        const float done = static_cast<float>((k - 1) * tiles + t + 1) /
                           static_cast<float>((n - 1) * tiles);
        if (progress(callback, 0.9f * done) == 0) return -1000;
      }

      // Fit of this image pair.
      const int N = static_cast<int>(listCount);
      std::vector<int>& kept = pairsOf[static_cast<std::size_t>(k)];
      for (const int* list : {lRefX, lRefY, lCurX, lCurY}) kept.insert(kept.end(), list, list + listCount);
      AlignImageRecord& r = rec.r[k];
      float out[8];
      if (!perspective) {
        const int res = find_at7(w, h, N, lRefX, lRefY, lCurX, lCurY, pairDist.get(), out);
        if (res == -4) return -4;
        out[6] = out[7] = 0.0f;
        std::memcpy(r.transform, out, sizeof out);
        r.fitError = static_cast<float>(res);
      } else if (tool) {
        const float e = find_at9_tool(w, h, N, lRefX, lRefY, lCurX, lCurY, pairDist.get(), out);
        if (e == -4.0f) return -4;
        if (e < 0.0f) make_identity(out, 8);
        std::memcpy(r.transform, out, sizeof out);
        r.fitError = e;
      } else {
        int reject = 0;
        const float e = find_at9(w, h, N, lRefX, lRefY, lCurX, lCurY, pairDist.get(),
                                 meanLuma[order[k]], out, rec.r.get(), k, n, 0, nullptr, &reject);
        if (e == -4.0f) return -4;
        std::memcpy(r.transform, out, sizeof out);
        r.fitError = e;
        if (reject || e > 200.0f || e == -1.0f)
          keep_pairs(&r, N, lRefX, lRefY, lCurX, lCurY, pairDist.get());
      }
    }

    // Second and third passes of the perspective model.
    if (perspective && !tool) {
      bool changed = true;
      while (changed) {
        changed = false;
        for (int k = 1; k < n; ++k) {
          AlignImageRecord& r = rec.r[k];
          if (r.refX == nullptr) continue;
          const int s = mostSuitableTransform(n, rec.r.get(), k, r.pairCount, r.refX, r.refY,
                                              r.curX, r.curY);
          if (s == r.seedIndex) continue;
          float seed[8];
          if (s == -1)
            make_identity(seed, 8);
          else
            std::memcpy(seed, rec.r[s].transform, sizeof seed);
          float out[8];
          int reject = 0;
          float e = find_at9(w, h, r.pairCount, r.refX, r.refY, r.curX, r.curY, r.pairDistance,
                             meanLuma[order[k]], out, rec.r.get(), k, n, 0, seed, &reject);
          if (e == -4.0f) return -4;
          if ((e > 200.0f || reject) && s != -1) {
            float corners[8], inverse[8];
            transformRectPerspectF(seed, 0.0f, 0.0f, 1000.0f, 1000.0f, corners);
            const float c00[2] = {0, 0}, c10[2] = {1000, 0}, c01[2] = {0, 1000},
                        c11[2] = {1000, 1000};
            if (calc_transform4(inverse, corners, c00, corners + 2, c10, corners + 4, c01,
                                corners + 6, c11) == 1) {
              float out2[8];
              make_identity(out2, 8);
              int reject2 = 0;
              const float e2 = find_at9(w, h, r.pairCount, r.refX, r.refY, r.curX, r.curY,
                                        r.pairDistance, meanLuma[order[k]], out2, rec.r.get(), k,
                                        n, 0, inverse, &reject2);
              if (e2 == -4.0f) return -4;
              if (e2 != -1.0f && (e == -1.0f || e2 < e)) {
                e = e2;
                std::memcpy(out, out2, sizeof out);
                reject = reject2;
              } else {
                reject = reject2;  // the last call's flag decides below
              }
            }
          }
          if (e != -1.0f && (r.fitError == -1.0f || e < r.fitError)) {
            r.fitError = e;
            std::memcpy(r.transform, out, sizeof out);
            r.seedIndex = s;
            if (!reject) {
              release_pairs(&r);
              for (int i = 1; i < n; ++i)
                if (rec.r[i].seedIndex == k) rec.r[i].seedIndex = 0;
            }
            changed = true;
          }
        }
      }
      for (int k = 1; k < n; ++k) {
        AlignImageRecord& r = rec.r[k];
        if (r.refX == nullptr) continue;
        float out[8];
        make_identity(out, 8);
        int reject = 0;
        const float e = find_at9(w, h, r.pairCount, r.refX, r.refY, r.curX, r.curY,
                                 r.pairDistance, meanLuma[order[k]], out, rec.r.get(), k, n, 1,
                                 nullptr, &reject);
        if (e == -4.0f) return -4;
        if (e != -1.0f && !reject && (r.fitError == -1.0f || r.fitError > e)) {
          r.fitError = e;
          std::memcpy(r.transform, out, sizeof out);
        }
      }
    }

    // Transform table. Each photo's final placement relative to the reference order[0]: the
    // pair's fit after where its partner finally lies, judged by the guard against the
    // reference itself. `chained` is where the fits alone put a photo, kept or not: when the
    // guard left the partner where it was shot, the fit after the partner's chained placement
    // is the other candidate. A photo the guard refuses stays where it was shot relative to
    // the reference, whatever its partner's placement.
    StackGuard guard(images, static_cast<std::int64_t>(imageSamples), bps, w, h, spp, clamp_threads(nThreads),
                     order[0]);
    std::vector<Placement> placed(static_cast<std::size_t>(n)), chained(static_cast<std::size_t>(n));
    float prevEntry[8];  // the affine table entry of the previous rank
    make_identity(prevEntry, 8);
    float prevChained[8];
    make_identity(prevChained, 8);
    // The merge tool's second fit of pair k, from its pairs within the near reach (a fresh
    // generator: the first fits' draws stay as they were). False when there is none.
    auto tool_near_fit = [&](int k, float* t) -> int {
      const std::vector<int>& np = nearPairs[static_cast<std::size_t>(k)];
      const int N = static_cast<int>(np.size() / 4);
      if (N == 0) return 0;
      const int* x0s = np.data();
      align_srand(0);
      float e;
      if (!perspective) {
        const int res = find_at7(w, h, N, x0s, x0s + N, x0s + 2 * N, x0s + 3 * N, nearDist[static_cast<std::size_t>(k)].data(), t);
        if (res == -4) return -4;
        e = static_cast<float>(res);
        t[6] = t[7] = 0.0f;
      } else {
        e = find_at9_tool(w, h, N, x0s, x0s + N, x0s + 2 * N, x0s + 3 * N, nearDist[static_cast<std::size_t>(k)].data(), t);
        if (e == -4.0f) return -4;
      }
      return e >= 0.0f && explains_pairs_better_than_identity(t, np) ? 1 : 0;
    };
    for (int k = 1; k < n; ++k) {
      float t[8];
      // A failed fit, or one that explains its pairs no better than no move, puts the image
      // where its partner is.
      bool found = rec.r[k].fitError >= 0.0f &&
                   explains_pairs_better_than_identity(rec.r[k].transform, pairsOf[static_cast<std::size_t>(k)]);
      if (!found)
        make_identity(t, 8);
      else
        std::memcpy(t, rec.r[k].transform, sizeof t);
      const Placement& partner = placed[static_cast<std::size_t>(k - 1)];
      const Placement& partnerChained = chained[static_cast<std::size_t>(k - 1)];
      const bool same = std::equal(std::begin(partner.m), std::end(partner.m), std::begin(partnerChained.m));
      // The candidates of fit t: after where the partner finally lies and after its chained
      // placement; the affine model composes in the table's own terms (after the partner's entry).
      float viaPlaced[8], viaChained[8];
      Placement candidates[2];
      auto candidates_of = [&](float* tk) {
        if (!perspective) {
          tk[6] = tk[7] = 0.0f;
          compose_affine(tk, prevEntry, viaPlaced);
          compose_affine(tk, prevChained, viaChained);
          candidates[0] = Placement::of_terms(viaPlaced);
          candidates[1] = Placement::of_terms(viaChained);
        } else {
          const Placement fit = Placement::of_terms(tk);
          candidates[0] = fit.after(partner);
          candidates[1] = fit.after(partnerChained);
        }
      };
      candidates_of(t);
      chained[static_cast<std::size_t>(k)] = candidates[1];
      // The merge tool's second fit, from its pairs within the near reach: beside the first
      // when the partner lies where the fits chained it, else where the guard keeps none of
      // the first's placements.
      float second[8];
      const int got = tool ? tool_near_fit(k, second) : 0;
      if (got < 0) return -4;
      const bool twoFits = got == 1 && !std::equal(second, second + 8, t);
      int chosen = -1;
      if (twoFits && same) {
        const Placement both[2] = {candidates[0], perspective ? Placement::of_terms(second).after(partner) : [&] {
                                     float via[8];
                                     compose_affine(second, prevEntry, via);
                                     return Placement::of_terms(via);
                                   }()};
        if (guard.place(order[k], both, 2, order[k - 1], partner, &chosen, true) < 0) return -4;
        if (chosen == 1) {
          std::memcpy(t, second, sizeof t);
          candidates_of(t);
          chained[static_cast<std::size_t>(k)] = candidates[1];
          chosen = 0;
        }
      } else {
        if (guard.place(order[k], candidates, same ? 1 : 2, order[k - 1], partner, &chosen, found) < 0) return -4;
        if (twoFits && chosen < 0 && !(found && Placement::of_terms(t).identity())) {
          candidates_of(second);
          int again = -1;
          if (guard.place(order[k], candidates, 2, order[k - 1], partner, &again, true) < 0) return -4;
          if (again >= 0) {
            chosen = again;
            std::memcpy(t, second, sizeof t);
            chained[static_cast<std::size_t>(k)] = candidates[1];
          } else {
            candidates_of(t);  // the first fit's candidates stand
          }
        }
      }
      Placement& mine = placed[static_cast<std::size_t>(k)];
      if (chosen >= 0) mine = candidates[chosen];
      float* entry = table.get() + kTableStride * order[k];
      if (!perspective) {
        // The entry is the whole placement.
        if (chosen == 0)
          std::memcpy(entry, viaPlaced, sizeof viaPlaced);
        else if (chosen == 1)
          std::memcpy(entry, viaChained, sizeof viaChained);
        else
          make_identity(entry, 8);
        entry[6] = entry[7] = 0.0f;
        std::memcpy(prevEntry, entry, sizeof prevEntry);
        std::memcpy(prevChained, viaChained, sizeof prevChained);
      } else if (chosen == 0) {
        // The entry is relative to the previous rank's placement: the fit itself.
        std::memcpy(entry, t, sizeof t);
      } else if (partner.identity() && chosen < 0) {
        make_identity(entry, 8);
      } else {
        Placement back;
        if (!partner.inverse(&back)) {
          make_identity(entry, 8);
          mine = partner;  // cannot be undone: the photo goes with its partner
        } else {
          mine.after(back).to_terms(entry);
        }
      }
    }

    // Crop and warp.
    const bool keepFull = alignCropDims[0] == 1;
    const AlignCrop crop = choose_align_crop(w, h, n, table.get(), order.get(), perspective,
                                             !tool, keepFull);
    const int W = crop.W, H = crop.H;
    const int x0 = static_cast<int>(crop.minX), y0 = static_cast<int>(crop.minY);
    const std::size_t outBytes = static_cast<std::size_t>(W) * H * spp * (bps / 8);
    auto scratch = try_alloc_zeroed<std::uint8_t>(outBytes);
    if (!scratch) return -4;
    const int threads = clamp_threads(nThreads);
    for (int k = 0; k < n; ++k) {
      const int image = perspective ? order[k] : k;
      const float* e = table.get() + kTableStride * order[k];
      std::fprintf(stderr, "photo: %d  %1.6f %1.6f %1.6f %1.6f    %1.6f %1.6f %1.6f %1.6f\n", k,
                   e[0], e[1], e[2], e[3], e[4], e[5], perspective ? e[6] : 0.0f,
                   perspective ? e[7] : 0.0f);
      const std::int64_t offset = static_cast<std::int64_t>(image) * static_cast<std::int64_t>(imageSamples);
      warp_image(w, h, W, H, spp, bps, x0, y0, perspective, order.get(), table.get(),
                 perspective ? k : image, offset, stack, scratch.get(), threads, keepFull);
      const std::size_t slot = perspective ? static_cast<std::size_t>(order[k]) * imageBytes
                                           : static_cast<std::size_t>(k) * outBytes;
      std::memcpy(stack + slot, scratch.get(), outBytes);
      if (progress(callback, 0.9f + 0.1f * static_cast<float>(k + 1) / static_cast<float>(n)) == 0)
        return -1000;
    }
    if (perspective && (W != w || H != h))
      for (int i = 1; i < n; ++i)
        std::memmove(stack + static_cast<std::size_t>(i) * outBytes,
                     stack + static_cast<std::size_t>(i) * imageBytes, outBytes);
    alignCropDims[0] = W;
    alignCropDims[1] = H;
    const float range = (crop.maxX - crop.minX) + (crop.maxY - crop.minY);
    const int result = static_cast<int>(range);
    std::fprintf(stderr, "rt_align: %d  from %d x %d  to  %d x %d\n", result, w, h, W, H);
    return result;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
