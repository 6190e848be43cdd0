#include "tonemap/ruridez_logluminance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "files/radiance.h"
#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"

namespace vt {

namespace {

// Running sum, maximum and minimum of the counted logs.
struct LogAccumulator {
  double sum = 0.0;
  float maximum = -1e9f;
  float minimum = 1e9f;
  std::uint64_t count = 0;
  void add(float v) {
    sum += v;
    if (v > maximum) maximum = v;
    if (v < minimum) minimum = v;
    ++count;
  }
};

float rgbe_log(const std::uint8_t* row, int planeWidth, int i, const float* scaleTable, bool* lit) {
  const std::uint8_t e = row[3 * planeWidth + i];
  *lit = false;
  if (e == 0) return kRuridezSentinel;
  const float lum = 0.2126f * row[i] + 0.7152f * row[planeWidth + i] + 0.0722f * row[2 * planeWidth + i];
  if (!(lum > 0.0f)) return kRuridezSentinel;
  *lit = true;
  return std::log(lum * scaleTable[e]);
}

// Writes the statistics; with nothing lit, makes the plane and the statistics those of a flat
// unit image. Returns true when sentinels must be replaced by `fill`.
void finish_stats(const LogAccumulator& acc, float* stats) {
  if (acc.count == 0) {
    stats[0] = stats[1] = stats[2] = 1.0f;
    return;
  }
  stats[0] = static_cast<float>(std::exp(acc.sum / static_cast<double>(acc.count)));
  if (stats[0] > 0.0f) stats[1] = std::exp(acc.maximum) / stats[0];
  stats[2] = std::exp(acc.minimum);
}

void replace_sentinels(float* plane, std::uint64_t n, float fill) {
  for (std::uint64_t i = 0; i < n; ++i)
    if (plane[i] < kRuridezSentinelLimit) plane[i] = fill;
}

}  // namespace

int calc_tm0(int kind, int spp, int planeWidth, int height, int srcStride, int regionW,
             int regionH, int gridW, int gridH, float* stats, const float* scaleTable,
             const float* linTable, const void* src, float* out, int nThreads) {
  (void)height;
  if (kind < 0) return 1;
  if (regionW < 10 || regionH < 10) return -1;
  const float v = static_cast<float>(
      kind == 1 ? 65535.0 * std::pow(1.0 / 65535.0, 2.2) : 255.0 * std::pow(1.0 / 255.0, 2.2));
  if (kind > 2) return 0;
  if (gridW < regionW) gridW = regionW;  // the plane is never narrower than what is read
  const int rowsOut = regionH > gridH ? regionH : gridH;
  const int gB = spp > 0 ? (spp - 1) / 2 : 0, bB = spp > 0 ? spp - 1 : 0;
  // The logs of the region's rows (and their extra columns) are independent: they are formed
  // over chunks of rows on several threads. An unlit RGBE pixel is left as the sentinel, which
  // no lit pixel's log can equal (a log is above −104, infinite or NaN).
  const int bands = ruridez_bands(nThreads, regionH, static_cast<std::uint64_t>(regionW) * regionH);
  std::atomic<bool> unlit{false};
  LogAccumulator acc;
  auto logs = [&](int r0, int r1) {
    bool anyUnlit = false;
    for (int r = r0; r < r1; ++r) {
      float* o = out + static_cast<std::size_t>(r) * gridW;
      float last = 0.0f;
      if (kind == 0) {
        const auto* row = static_cast<const std::uint8_t*>(src) +
                          static_cast<std::size_t>(r) * (regionW + 3 * static_cast<std::size_t>(planeWidth));
        for (int i = 0; i < regionW; ++i) {
          bool lit;
          const float val = rgbe_log(row, planeWidth, i, scaleTable, &lit);
          o[i] = val;
          if (!lit) anyUnlit = true;
          if (row[3 * planeWidth + i] != 0) last = val;
        }
      } else {
        for (int i = 0; i < regionW; ++i) {
          float R, G, B;
          const std::size_t at = static_cast<std::size_t>(r) * srcStride + static_cast<std::size_t>(i) * spp;
          if (kind == 1) {
            const auto* p = static_cast<const std::uint16_t*>(src) + at;
            R = linTable[p[0]], G = linTable[p[gB]], B = linTable[p[bB]];
          } else {
            const auto* p = static_cast<const std::uint8_t*>(src) + at;
            R = linTable[p[0]], G = linTable[p[gB]], B = linTable[p[bB]];
          }
          const float lum = 0.2126f * R + 0.7152f * G + 0.0722f * B;
          const float val = std::log(lum > v ? lum : v);
          o[i] = val;
          last = val;
        }
      }
      for (int i = regionW; i < gridW; ++i) o[i] = last;
    }
    if (anyUnlit) unlit.store(true, std::memory_order_relaxed);
  };
  // The statistics: one running double sum (and extremes) over the lit logs in row order,
  // taken as the rows' logs are ready.
  // The accumulator is a local copy while the rows are added: through the reference, each
  // addition waited for the previous one's store (the plane's floats might alias it).
  auto statistics = [&](int r0, int r1) {
    LogAccumulator a = acc;
    for (int r = r0; r < r1; ++r) {
      const float* o = out + static_cast<std::size_t>(r) * gridW;
      if (kind == 0) {
        for (int i = 0; i < regionW; ++i)
          if (o[i] != kRuridezSentinel) a.add(o[i]);
      } else {
        for (int i = 0; i < regionW; ++i) a.add(o[i]);
      }
    }
    acc = a;
  };
  ruridez_rows_in_order(regionH, std::max(1, static_cast<int>(kRuridezBandPixels) / regionW), bands, logs, statistics);
  const bool anyUnlit = unlit.load();
  for (int r = regionH; r < gridH; ++r)
    std::memcpy(out + static_cast<std::size_t>(r) * gridW,
                out + static_cast<std::size_t>(regionH - 1) * gridW, sizeof(float) * gridW);
  finish_stats(acc, stats);
  const std::uint64_t n = static_cast<std::uint64_t>(gridW) * static_cast<std::uint64_t>(rowsOut);
  if (kind == 0 && anyUnlit && n > 0) {
    const float fill = acc.count ? static_cast<float>(acc.sum / static_cast<double>(acc.count)) : 0.0f;
    run_row_bands(rowsOut, ruridez_bands(nThreads, rowsOut, n), [&](int r0, int r1) {
      replace_sentinels(out + static_cast<std::size_t>(r0) * gridW,
                        static_cast<std::uint64_t>(gridW) * static_cast<std::uint64_t>(r1 - r0), fill);
    });
  }
  return rowsOut;
}

int calc_tm0s(int kind, int width, int height, float* stats, const float* scaleTable,
              const char* srcPath, const char* tmpPath, std::uint8_t* out) {
  if (width < 10 || height < 10) return -1;
  if (kind > 0) return -3;
  const int rc = vt_io_read_rgbe(width, height, srcPath, out);
  if (rc < 0) return rc;
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
  const std::size_t total = rowBytes * static_cast<std::size_t>(height);
  {
    UniqueFile f = open_nofollow(tmpPath, "wb");
    if (!f) return -1;
    if (std::fwrite(out, 1, total, f.get()) != total) return -2;
    if (std::fflush(f.get()) != 0) return -2;
  }
  auto row = try_alloc<std::uint8_t>(rowBytes);
  if (!row) return -4;
  UniqueFile f = open_nofollow(tmpPath, "rb");
  if (!f) return -1;
  float* plane = reinterpret_cast<float*>(out);
  LogAccumulator acc;
  bool anyUnlit = false;
  for (int r = 0; r < height; ++r) {
    if (std::fread(row.get(), 1, rowBytes, f.get()) != rowBytes) return -2;
    float* o = plane + static_cast<std::size_t>(r) * width;
    for (int i = 0; i < width; ++i) {
      bool lit;
      const float val = rgbe_log(row.get(), width, i, scaleTable, &lit);
      o[i] = val;
      if (lit)
        acc.add(val);
      else
        anyUnlit = true;
    }
  }
  f.reset();
  finish_stats(acc, stats);
  if (anyUnlit)
    replace_sentinels(plane, static_cast<std::uint64_t>(width) * height, acc.count ? acc.minimum : 0.0f);
  return height;
}

}  // namespace vt
