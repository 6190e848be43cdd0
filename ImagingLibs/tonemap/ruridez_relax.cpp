#include "tonemap/ruridez_relax.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"

namespace vt {
namespace {

// One cell update u = k × (S − x × f); the three-neighbour factor is the double 0.3333.
inline float relaxed(int n, float s, float xf) {
  const float d = s - xf;
  if (n == 4) return 0.25f * d;
  if (n == 2) return 0.5f * d;
  return static_cast<float>(static_cast<double>(d) * 0.3333);
}

// Updates the cells of one row from column `col` in steps of two, left to right. `up` and
// `down` are the rows above and below (null at the level's first or last row); `pole` is the
// level's pole cell (first row with wrap only). Neighbours enter the sum in the order pole, up,
// left (or row end), right (or row start), down, and in the last row up last.
void relax_row(float x, int w, int wrap, int col, float* row, const float* up, const float* down,
               const float* pole, const float* f) {
  auto cell = [&](int j) {
    float s = 0.0f;
    int n = 0;
    if (pole) { s += *pole; ++n; }
    if (up && down) { s += up[j]; ++n; }
    if (j > 0) { s += row[j - 1]; ++n; }
    else if (wrap) { s += row[w - 1]; ++n; }
    if (j < w - 1) { s += row[j + 1]; ++n; }
    else if (wrap) { s += row[0]; ++n; }
    if (down) { s += down[j]; ++n; }
    else if (up) { s += up[j]; ++n; }
    row[j] = relaxed(n, s, x * f[j]);
  };
  int j = col;
  if (!pole && up && down && w >= 3) {
    // A middle row: the inner cells take their four neighbours in the same order without the
    // edge tests; the end cells (and the wrap) go through the general form, still left to right.
    if (j == 0) {
      cell(0);
      j = 2;
    }
    for (; j < w - 1; j += 2) {
      float s = 0.0f;
      s += up[j];
      s += row[j - 1];
      s += row[j + 1];
      s += down[j];
      row[j] = 0.25f * (s - x * f[j]);
    }
  }
  for (; j < w; j += 2) cell(j);
}

void relax_first_row(float x, int w, int wrap, int colour, float* u, const float* f) {
  relax_row(x, w, wrap, colour, u, nullptr, u + w, wrap ? u + w / 2 : nullptr, f);
}

void relax_last_row(float x, int w, int h, int wrap, int colour, float* u, const float* f) {
  const std::int64_t at = static_cast<std::int64_t>(h - 1) * w;
  relax_row(x, w, wrap, (h - 1 + colour) & 1, u + at, u + at - w, nullptr, nullptr, f + at);
}

void report(ProgressCallback cb, int i, int colour) {
  if (cb) progress(cb, progressInit + static_cast<float>(2 * i + colour) * progressIncrement);
}

}  // namespace

void blur2i_orig(float x, int colour, int w, int rows, int wrap, std::int64_t first, float* u,
                 const float* f) {
  for (int i = 1; i < rows - 1; ++i) {
    const std::int64_t at = first + static_cast<std::int64_t>(i) * w;
    relax_row(x, w, wrap, (i + colour) & 1, u + at, u + at - w, u + at + w, nullptr, f + at);
  }
}

void blur2i_threaded(const BlurBandParam& p) {
  const int b = p.rows / p.count;
  const int start = p.index == 0 ? 0 : b * p.index - 1;
  const int rows = p.index == 0 ? b + 1 : (p.index == p.count - 1 ? p.rows - b * p.index + 1 : b + 2);
  blur2i_orig(p.x, (p.colour + start) & 1, p.width, rows, p.wrap, p.first + static_cast<std::int64_t>(start) * p.width,
              p.u, p.f);
}

void blur2i(float x, int nThreads, int colour, int w, int rows, int wrap, std::int64_t first, float* u,
            const float* f) {
  const int n = std::min(nThreads, 32);
  if (n < 2 || rows / n < 80) {
    blur2i_orig(x, colour, w, rows, wrap, first, u, f);
    return;
  }
  BlurBandParam table[32];
  for (int g = 0; g < n; ++g) table[g] = BlurBandParam{w, rows, x, first, wrap, colour, u, f, g, n};
  // Bands whose thread could not be started run here, after the started ones were joined;
  // the bands touch disjoint rows, so the result is the same.
  const int started = run_bands(n, [&](int g) { blur2i_threaded(table[g]); }, UnstartedBand::Stop);
  for (int g = started; g < n; ++g) blur2i_threaded(table[g]);
}

int blur2(float x, int nThreads, int w, int h, int iterations, int wrap, ProgressCallback cb, std::int64_t first,
          float* u, const float* f) {
  float* lu = u + first;
  const float* lf = f + first;
  // Row bands of at least 16 rows. A half-sweep changes only cells of one colour, whose
  // neighbours all have the other colour, so rows are independent within it: each band runs
  // colour 0 on its row y and colour 1 on its row y − 1 in one pass, and the colour-1 update of
  // its first and last row waits for the neighbouring bands' colour-0 pass.
  const int T = std::min(clamp_threads(nThreads), h / 16);
  if (T < 2) {
    for (int i = 0; i < iterations; ++i) {
      for (int colour = 0; colour < 2; ++colour) {
        relax_first_row(x, w, wrap, colour, lu, lf);
        blur2i(x, nThreads, colour, w, h, wrap, first, u, f);
        relax_last_row(x, w, h, wrap, colour, lu, lf);
        report(cb, i, colour);
      }
    }
    return 1;
  }
  auto relax = [&](int y, int colour) {
    if (y == 0) {
      relax_first_row(x, w, wrap, colour, lu, lf);
    } else if (y == h - 1) {
      relax_last_row(x, w, h, wrap, colour, lu, lf);
    } else {
      const std::int64_t at = static_cast<std::int64_t>(y) * w;
      relax_row(x, w, wrap, (y + colour) & 1, lu + at, lu + at - w, lu + at + w, nullptr, lf + at);
    }
  };
  auto band = [&](int b, int* y0, int* y1) {
    *y0 = static_cast<int>(static_cast<std::int64_t>(h) * b / T);
    *y1 = static_cast<int>(static_cast<std::int64_t>(h) * (b + 1) / T);
  };
  std::atomic<int> next{0};
  bool edges = false;
  const WorkTeam::Task pass = [&](int) {
    for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < T;) {
      int y0, y1;
      band(b, &y0, &y1);
      if (edges) {
        relax(y0, 1);
        relax(y1 - 1, 1);
        continue;
      }
      for (int y = y0; y < y1; ++y) {
        relax(y, 0);
        if (y - 1 > y0) relax(y - 1, 1);
      }
    }
  };
  WorkTeam team(T - 1);
  for (int i = 0; i < iterations; ++i) {
    for (bool e : {false, true}) {
      edges = e;
      next.store(0, std::memory_order_relaxed);
      team.run(pass);
    }
    report(cb, i, 0);
    report(cb, i, 1);
  }
  return 1;
}

int blur1(float x, int w, int h, int iterations, int wrap, ProgressCallback cb, std::int64_t first, float* u,
          int useTempFiles, std::FILE* stream, const float* f) {
  std::unique_ptr<float[]> buffer;
  if (useTempFiles) {
    buffer = try_alloc<float>(static_cast<std::size_t>(w));
    if (!buffer) return -4;
  }
  if (iterations <= 0) return 0;
  float* lu = u + first;
  const std::size_t rowBytes = static_cast<std::size_t>(w);
  for (int i = 0; i < iterations; ++i) {
    for (int colour = 0; colour < 2; ++colour) {
      // The right-hand side row of row r: from memory, or the next w floats of the stream.
      const float* fr = nullptr;
      if (useTempFiles) {
        const std::uint64_t byte = 4 * static_cast<std::uint64_t>(first);
        if (fseeko(stream, static_cast<off_t>(byte), SEEK_SET) != 0) {
          if (colour == 0) std::printf("fseek blur1 failed for %zu\n", static_cast<std::size_t>(first));
          else std::printf("fseek2 blur1 failed for %zu\n", static_cast<std::size_t>(byte));
          return -1;
        }
      }
      for (int r = 0; r < h; ++r) {
        const std::int64_t at = static_cast<std::int64_t>(r) * w;
        if (useTempFiles) {
          if (std::fread(buffer.get(), rowBytes, 4, stream) != 4) {
            if (r == 0 && colour == 0) std::printf("could not read from temporary file iofp11\n");
            return -2;
          }
          fr = buffer.get();
        } else {
          fr = f + first + at;
        }
        float* row = lu + at;
        if (r == 0) relax_row(x, w, wrap, colour, row, nullptr, row + w, wrap ? row + w / 2 : nullptr, fr);
        else if (r == h - 1) relax_row(x, w, wrap, (r + colour) & 1, row, row - w, nullptr, nullptr, fr);
        else relax_row(x, w, wrap, (r + colour) & 1, row, row - w, row + w, nullptr, fr);
      }
      report(cb, i, colour);
    }
  }
  return h - 1;
}

int read_strip(std::FILE* stream, std::uint64_t offset, std::uint64_t count, float* dst) {
  if (fseeko(stream, static_cast<off_t>(4 * offset), SEEK_SET) != 0) return -20;
  const std::size_t got = std::fread(dst, static_cast<std::size_t>(count), 4, stream);
  if (got != 4) {
    std::printf("can not read temporary file - returned %d instead of 4 in tm20\n", static_cast<int>(got));
    return -21;
  }
  return 4;
}

int write_strip(std::FILE* stream, std::uint64_t offset, std::uint64_t count, const float* src) {
  if (fseeko(stream, static_cast<off_t>(4 * offset), SEEK_SET) != 0) return -20;
  const std::size_t put = std::fwrite(src, static_cast<std::size_t>(count), 4, stream);
  if (put < 4) {
    std::printf("could not write to temporary file in tm20 - - returned %d instead of 4 \n", static_cast<int>(put));
    return -22;
  }
  return static_cast<int>(put);
}

}  // namespace vt
