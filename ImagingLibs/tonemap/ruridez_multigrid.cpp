/*
 * Solves a Poisson-type equation for a W × H plane with multigrid cycles and writes the
 * exponential of the solution. calc_tm2old lays out the pyramids of solution and right-hand side,
 * whose levels lie back to back at the same offsets, then runs one or four cycles. Going down,
 * each level is relaxed and its residual, shrunk to the next grid, becomes that grid's right-hand
 * side; going up, each coarse solution is added to the finer one, which is relaxed again. Sides
 * that are not multiples of 2^n use area weights and block copies between levels 0 and 1. The
 * right-hand side lives in memory or in a stream.
 */
#include "tonemap/ruridez_multigrid.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_relax.h"

namespace vt {

// Ratio of the interval counts of level 0 and the given level, cut to a whole number by the
// integer division: 512 × 512 against 256 × 256 is 261121 / 65025, so 4. Level 0 against itself
// gives 1. A level one cell wide or high has no intervals, and 1 stands in for the division by
// zero.
float ruridez_level_scale(int W, int H, int w, int h) {
  const std::uint64_t num = static_cast<std::uint64_t>(W - 1) * static_cast<std::uint64_t>(H - 1);
  const std::uint64_t den = static_cast<std::uint64_t>(w - 1) * static_cast<std::uint64_t>(h - 1);
  return den == 0 ? 1.0f : static_cast<float>(num / den);
}

namespace {

// c × u minus the neighbour sum of cell (r, j) of a w × h level; with wrap only the edge
// cells of the middle rows and the inner cells of row 0 change (the corners keep the plain form).
double laplace_term(const float* u, int w, int h, int r, int j, bool wrap) {
  const float* row = u + static_cast<std::int64_t>(r) * w;
  const double c = row[j];
  const bool top = r == 0, bottom = r == h - 1, left = j == 0, right = j == w - 1;
  double s = 0.0;
  // Counts the neighbours that take part, so a missing one drops out instead of acting as a zero:
  // without wrap a corner has 2, another edge cell 3, an inner cell 4. A constant plane therefore
  // gives 0 everywhere, and a cell of 2 among four neighbours of 1 gives 4 × 2 − 4 = 4.
  int n = 0;
  // All inner cells of row 0 share one extra neighbour, the cell at w / 2 of that same row. For j
  // = w / 2 the cell is its own neighbour, which adds as much to n × c as to s and so changes
  // nothing.
  if (top && wrap && !left && !right) { s += u[w / 2]; ++n; }
  if (!top) { s += row[j - w]; ++n; }
  if (!left) { s += row[j - 1]; ++n; }
  else if (wrap && !top && !bottom) { s += row[w - 1]; ++n; }
  if (!right) { s += row[j + 1]; ++n; }
  else if (wrap && !top && !bottom) { s += row[0]; ++n; }
  if (!bottom) { s += row[j + w]; ++n; }
  return n * c - s;
}

// Row i of the residual f + inv × (c × u − neighbour sum) of a w × h level into r. The inner
// cells of a middle row take the four neighbours in the order of laplace_term (up, left,
// right, down, from 0.0 in double) without its edge tests.
void residual_row(const float* u, const float* f, int w, int h, int i, bool wrap, float inv, float* r) {
  const std::int64_t a = static_cast<std::int64_t>(i) * w;
  const double dinv = inv;
  auto edge = [&](int j) {
    // A solved cell has residual 0: with inv = 1, a cell of 2 among four neighbours of 1 has the
    // term 4, which a right-hand side of −4 cancels.
    r[a + j] = static_cast<float>(static_cast<double>(f[a + j]) + laplace_term(u, w, h, i, j, wrap) * dinv);
  };
  // The first and last rows have no row above or below within the level, so the inner loop's up
  // and down pointers would leave it; a level narrower than 3 has no inner cells.
  if (i == 0 || i == h - 1 || w < 3) {
    for (int j = 0; j < w; ++j) edge(j);
    return;
  }
  edge(0);
  const float* row = u + a;
  const float* up = row - w;
  const float* down = row + w;
  const float* fr = f + a;
  float* out = r + a;
  for (int j = 1; j < w - 1; ++j) {
    double s = 0.0;
    s += up[j];
    s += row[j - 1];
    s += row[j + 1];
    s += down[j];
    const double term = 4 * static_cast<double>(row[j]) - s;
    out[j] = static_cast<float>(static_cast<double>(fr[j]) + term * dinv);
  }
  edge(w - 1);
}

// Shape of the pyramid. Wp and Hp are W and H cut to multiples of 2^n; they, the steps and the
// remainder flags are set only for an irregular grid. The descent stops by cw, the coarsest width.
struct Geometry {
  bool regular = true;
  int W = 0, H = 0, Wp = 0, Hp = 0;
  int cw = 0, ch = 0;
  // sx and sy are the level-0 cells per level-1 cell, ax and ay their inverses: W = 10 with Wp = 8
  // gives 10 / 4 = 2.5 and 0.4.
  float sx = 1, sy = 1, ax = 1, ay = 1;
  bool xRem = false, yRem = false;
};

// Rows of a level split over the threads, in bands of at least 16 rows (each row written from
// data no other row writes).
void level_rows(int threads, int rows, const std::function<void(int, int)>& body) {
  run_row_bands(rows, row_band_count(threads, rows), body);
}

// Area resampling of the level-0 residual r (W × H) into level 1 (Wp/2 × Hp/2), output rows
// split over the threads.
void area_restrict(int threads, const Geometry& g, const float* r, float* out) {
  const int w1 = g.Wp / 2, h1 = g.Hp / 2;
  // Weights of the fine cells under coarse cell i, which spans s × i to s × (i + 1). With s = 2.5
  // and a = 0.4, i = 1 spans 2.5 to 5: the first cell is 2 and the weights are 0.5 × 0.4 = 0.2,
  // then 0.4 and 0.4, which sum to 1.
  auto axis = [](float s, float a, int i, int size, bool rem, int& first, float wt[3]) {
    const float y0 = s * static_cast<float>(i);
    unsigned r0 = static_cast<unsigned>(y0);
    // Three cells are read from r0 on, so the start is held at size − 3 to keep the last of them
    // inside the grid.
    if (rem && r0 > static_cast<unsigned>(size - 3)) r0 = static_cast<unsigned>(size - 3);
    float w0 = static_cast<float>(r0 + 1) - y0;
    if (w0 < 1e-30f) w0 = 1.0f;
    w0 *= a;
    const float y1 = s * static_cast<float>(i + 1);
    float w2 = y1 - static_cast<float>(static_cast<unsigned>(y1));
    // A span that ends on a cell border leaves a fraction of 0, which means that its last cell is
    // covered whole, not left out.
    if (w2 < 1e-30f) w2 = 1.0f;
    w2 *= a;
    // A span can touch four cells while only three are read; the third then takes the rest of the
    // weight. With size 11 and s = 2.75, i = 1 gives 0.091 + 0.364 + 0.182, well below 0.9, so the
    // last weight becomes 0.545.
    if (w0 + w2 + a < 0.9f) w2 = 1.0f - w0 - a;
    first = static_cast<int>(r0);
    wt[0] = w0;
    wt[1] = a;
    wt[2] = rem ? w2 : 0.0f;
  };
  // An axis without remainder has a step of exactly 2, so two cells of weight 0.5 cover the span.
  const int nr = g.yRem ? 3 : 2, nc = g.xRem ? 3 : 2;
  level_rows(threads, h1, [&](int i0, int i1) {
  for (int i = i0; i < i1; ++i) {
    int r0;
    float wy[3];
    axis(g.sy, g.ay, i, g.H, g.yRem, r0, wy);
    for (int j = 0; j < w1; ++j) {
      int c0;
      float wx[3];
      axis(g.sx, g.ax, j, g.W, g.xRem, c0, wx);
      float sum = 0.0f;
      for (int a = 0; a < nr; ++a)
        for (int b = 0; b < nc; ++b)
          sum += wy[a] * wx[b] * r[static_cast<std::int64_t>(r0 + a) * g.W + (c0 + b)];
      out[static_cast<std::int64_t>(i) * w1 + j] = sum;
    }
  }
  });
}

// Block scatter of level 1 into level 0 (irregular case).
void block_scatter(const Geometry& g, const float* coarse, float* fine) {
  const int w1 = g.Wp / 2, h1 = g.Hp / 2;
  const int nr = g.yRem ? 3 : 2, nc = g.xRem ? 3 : 2;
  for (int i = 0; i < h1; ++i) {
    // Block starts follow the same truncation and clamp as in area_restrict, so a correction
    // returns to the cells its residual came from. For W = 10 the starts are 0, 2, 5 and 7, and
    // the three-wide blocks overlap at cells 2 and 7, where the later one wins.
    unsigned r = static_cast<unsigned>(g.sy * static_cast<float>(i));
    if (g.yRem && r > static_cast<unsigned>(g.H - 3)) r = static_cast<unsigned>(g.H - 3);
    for (int j = 0; j < w1; ++j) {
      unsigned c = static_cast<unsigned>(g.sx * static_cast<float>(j));
      if (g.xRem && c > static_cast<unsigned>(g.W - 3)) c = static_cast<unsigned>(g.W - 3);
      const float v = coarse[static_cast<std::int64_t>(i) * w1 + j];
      for (int a = 0; a < nr; ++a)
        for (int b = 0; b < nc; ++b)
          if (r + a < static_cast<unsigned>(g.H) && c + b < static_cast<unsigned>(g.W))
            fine[static_cast<std::int64_t>(r + a) * g.W + (c + b)] = v;
    }
  }
}

// fine = block_scatter's correction + fine, by rows over the threads. A fine row takes the
// blocks of the last coarse row that reaches it (later blocks overwrite earlier ones, as in
// block_scatter); cells no block reaches get 0. Each band builds its rows in `rows` (the level's
// scratch, one row per fine row) before adding.
void scatter_add(int threads, const Geometry& g, const float* coarse, float* fine, float* rows) {
  const int w1 = g.Wp / 2, h1 = g.Hp / 2;
  const int nr = g.yRem ? 3 : 2, nc = g.xRem ? 3 : 2;
  // The owner of each fine row is settled before the threads start, so no band depends on the
  // order in which another writes. A row left at −1 gets no correction.
  std::vector<int> last(static_cast<std::size_t>(g.H), -1);
  for (int i = 0; i < h1; ++i) {
    unsigned r = static_cast<unsigned>(g.sy * static_cast<float>(i));
    if (g.yRem && r > static_cast<unsigned>(g.H - 3)) r = static_cast<unsigned>(g.H - 3);
    for (int a = 0; a < nr; ++a)
      if (r + a < static_cast<unsigned>(g.H)) last[r + a] = i;
  }
  level_rows(threads, g.H, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* buf = rows + static_cast<std::int64_t>(y) * g.W;
      std::fill(buf, buf + g.W, 0.0f);
      if (last[y] >= 0) {
        const float* crow = coarse + static_cast<std::int64_t>(last[y]) * w1;
        for (int j = 0; j < w1; ++j) {
          // Steps above 3 leave gaps: W = 14 with w1 = 4 starts blocks at 0, 3, 7 and 10, so cells
          // 6 and 13 keep the 0 filled in above.
          unsigned c = static_cast<unsigned>(g.sx * static_cast<float>(j));
          if (g.xRem && c > static_cast<unsigned>(g.W - 3)) c = static_cast<unsigned>(g.W - 3);
          for (int b = 0; b < nc; ++b)
            if (c + b < static_cast<unsigned>(g.W)) buf[c + b] = crow[j];
        }
      }
      float* frow = fine + static_cast<std::int64_t>(y) * g.W;
      for (int x = 0; x < g.W; ++x) frow[x] = buf[x] + frow[x];
    }
  });
}

// The run's right-hand side: in memory, or in the stage-1 stream.
struct Rhs {
  // calc_tm2old sets one of the two: mem without temporary files, file with them. Level offsets
  // count floats, so positions in the stream are four times as large.
  float* mem = nullptr;
  std::FILE* file = nullptr;
};

}  // namespace

// Returns H on success, −1 when a temporary file cannot be opened or positioned, −2 for unusable
// sizes or a short read or write, −4 when memory runs out, or the negative code of a relaxation.
// In file mode stage1 must allow both reading and writing, as the coarser right-hand sides are
// stored in it too.
int calc_tm2old(int coarsestWidth, int coarsestHeight, std::uint64_t pyramidSize, std::int64_t rhsOffset, int n,
                const MethodSettings* settings, DimParam dim, OptimParam optim, std::FILE* stage1,
                ProgressCallback cb, float* work) {
  try {
    // A warm start keeps the solution already in work and needs one cycle; a cold one starts from
    // zero and runs four. A cycle adds 10 × inc to progressInit, so both go from 0.4 to about 0.8:
    // 1 × 10 × 0.04 or 4 × 10 × 0.01.
    const bool warm = optim.startMode == kStartCoarse || optim.startMode == kStartWithSolution;
    progressInit = 0.4f;
    const int cycles = warm ? 1 : 4;
    const float inc = warm ? 0.04f : 0.01f;
    progressIncrement = inc;
    if (n < 1) return -2;
    const bool files = optim.useTempFiles != 0;
    const int threads = files ? 0 : optim.nThreads;
    const int wrapFlag = ruridez_slot_int(settings->v[15]) != 0 ? 1 : 0;
    Geometry g;
    g.W = dim[kDimWidth];
    g.H = dim[kDimHeight];
    const int W = g.W, H = g.H;
    if (W < 3 || H < 3) return -2;
    const std::uint64_t f2 = n < 40 ? (std::uint64_t{1} << n) : 0;
    // An n of 40 or more leaves f2 at 0; testing that first keeps the remainders from dividing by
    // zero, and the irregular branch then refuses the run.
    g.regular = f2 != 0 && W % f2 == 0 && H % f2 == 0;
    std::uint64_t total = pyramidSize;
    if (g.regular) {
      g.cw = coarsestWidth;
      g.ch = coarsestHeight;
      // The descent never outgrows the caller's chain; refuse a pyramid size below it.
      if (pyramidSize < ruridez_level_chain(W, H, n + 1, kRuridezMultigridThreshold, nullptr, nullptr)) return -2;
    } else {
      if (f2 == 0) return -2;
      g.Wp = static_cast<int>(W / f2 * f2);
      g.Hp = static_cast<int>(H / f2 * f2);
      // Level 1 must still be a grid that can be relaxed and resampled.
      if (g.Wp / 2 < 3 || g.Hp / 2 < 3) return -2;
      g.xRem = W % f2 != 0;
      g.yRem = H % f2 != 0;
      int w = g.Wp, h = g.Hp;
      // Level 0 counts at its full size, the coarser levels at halves of the cut size: 10 × 10
      // with n = 2 needs 100 + 16 + 4 = 120 floats. This total only sizes ownU; in the other modes
      // work itself must hold the pyramid.
      total = static_cast<std::uint64_t>(W) * H;
      for (int k = 0; k < n; ++k) {
        if (w > 3 && h > 3) { w /= 2; h /= 2; }
        total += static_cast<std::uint64_t>(w) * h;
      }
      g.cw = w;
      g.ch = h;
      g.sx = static_cast<float>(W) / static_cast<float>(g.Wp / 2);
      g.sy = static_cast<float>(H) / static_cast<float>(g.Hp / 2);
      g.ax = 1.0f / g.sx;
      g.ay = 1.0f / g.sy;
    }
    std::vector<int> widths(static_cast<std::size_t>(n) + 2), heights(static_cast<std::size_t>(n) + 2);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(n) + 2);
    const std::int64_t area0 = static_cast<std::int64_t>(W) * H;

    // Placement of the pyramids.
    std::unique_ptr<float[]> ownU, scratch;
    // Three layouts follow. Warm in memory: solution at the start of work, right-hand side at
    // rhsOffset, given in bytes. Cold in memory: work holds the right-hand side and the solution
    // gets its own array. File mode: work holds only the solution.
    float* u = work;
    Rhs f;
    if (!files) {
      if (warm) {
        f.mem = work + rhsOffset / static_cast<std::int64_t>(sizeof(float));
      } else {
        // Not zero-filled: every level is cleared below before the descent reads it.
        ownU = try_alloc<float>(static_cast<std::size_t>(total));
        if (!ownU) return -4;
        u = ownU.get();
        f.mem = work;
      }
      // Sized for level 0, the largest grid, and shared by all levels: it holds the residual going
      // down and the rows of scatter_add going up.
      scratch = try_alloc<float>(static_cast<std::size_t>(area0));
      if (!scratch) return -4;
    } else {
      f.file = stage1;
    }
    if (!warm) zero_in_bands(u, sizeof(float) * static_cast<std::uint64_t>(area0), threads);

    // Relaxes one level in place. Only level 0 passes the callback on, and a negative result ends
    // the whole run.
    auto smooth = [&](int level, int iterations, bool down) -> int {
      const int w = widths[level], h = heights[level];
      const float x = ruridez_level_scale(W, H, w, h);
      const ProgressCallback pc = level == 0 ? cb : nullptr;
      // On the way down, levels of up to 1200 cells stay on one thread; on the way up, every level
      // goes to blur2 when there are at least two threads.
      const bool useBands = threads >= 2 && (!down || static_cast<std::int64_t>(w) * h > 1200);
      if (useBands) return blur2(x, threads, w, h, iterations, wrapFlag, pc, offsets[level], u, f.mem);
      return blur1(x, w, h, iterations, wrapFlag, pc, offsets[level], u, files ? 1 : 0, f.file, f.mem);
    };

    for (int cycle = 0; cycle < cycles; ++cycle) {
      widths[0] = W;
      heights[0] = H;
      offsets[0] = 0;
      int level = 0;
      // Descent, over at most n levels (the level table holds n + 2 entries).
      while (g.cw < widths[level] && level < n) {
        const int w = widths[level], h = heights[level];
        const std::int64_t o = offsets[level], area = static_cast<std::int64_t>(w) * h;
        const int rs = smooth(level, 3, true);
        if (rs < 0) return rs;
        // Must follow the relaxation of level 0, since progressInit is the base for the next
        // stretch of progress.
        if (level == 0) progressInit += 6.0f * inc;
        const float inv = 1.0f / ruridez_level_scale(W, H, w, h);
        // Only the step from level 0 to level 1 of an irregular grid needs area weights; the cut
        // sizes halve from there on.
        const bool first = !g.regular && level == 0;
        const int nw = first ? g.Wp / 2 : (w + 1) / 2, nh = first ? g.Hp / 2 : (h + 1) / 2;
        widths[level + 1] = nw;
        heights[level + 1] = nh;
        offsets[level + 1] = o + area;
        // The residual goes to the scratch array (memory) or, in file mode, through tempPath2
        // into the level's own solution memory while the solution is parked in tempPath3.
        float* r = nullptr;
        UniqueFile park;
        if (!files) {
          r = scratch.get();
          level_rows(threads, h, [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i) residual_row(u + o, f.mem + o, w, h, i, wrapFlag != 0, inv, r);
          });
        } else {
          auto frow = try_alloc<float>(static_cast<std::size_t>(w));
          auto rrow = try_alloc<float>(static_cast<std::size_t>(w));
          if (!frow || !rrow) return -4;
          // Positioning is also what allows this stream to be read after the write of an earlier
          // level.
          if (fseeko(f.file, static_cast<off_t>(4 * o), SEEK_SET) != 0) {
            std::printf("fseek1 temporary file tempPath1 2 failed for %zu\n", static_cast<std::size_t>(4 * o));
            return -1;
          }
          UniqueFile out = open_nofollow(optim.tempPath2, "wb");
          if (!out) { std::printf("can not open temporary file iofp21\n"); return -1; }
          for (int i = 0; i < h; ++i) {
            // Asks for 4 items of w bytes, which is one row of w floats, so a result of 4 means a
            // complete row. The other reads and writes here count the same way.
            if (std::fread(frow.get(), static_cast<std::size_t>(w), 4, f.file) != 4) {
              std::printf("could not read from temporary file tempPath1 2\n");
              return -2;
            }
            for (int j = 0; j < w; ++j)
              rrow[j] = static_cast<float>(static_cast<double>(frow[j]) +
                                           laplace_term(u + o, w, h, i, j, wrapFlag) * static_cast<double>(inv));
            // The residual cannot go straight into u, because the next row still needs this row's
            // old solution.
            if (std::fwrite(rrow.get(), static_cast<std::size_t>(w), 4, out.get()) < 4) {
              std::printf("could not write to temporary file iofp21\n");
              return -2;
            }
          }
          // Closing by hand flushes the buffered rows and reports a late write error before the
          // file is opened again for reading.
          if (std::fclose(out.release()) != 0) { std::printf("could not write to temporary file iofp21\n"); return -2; }
          park = open_nofollow(optim.tempPath3, "w+b");
          if (!park) { std::printf("can not open temporary file iofp31\n"); return -1; }
          if (std::fwrite(u + o, static_cast<std::size_t>(area), 4, park.get()) < 4) {
            std::printf("could not write to temporary file iofp21\n");
            return -2;
          }
          UniqueFile in = open_nofollow(optim.tempPath2, "rb");
          if (!in) { std::printf("can not open temporary file iofp22\n"); return -1; }
          if (std::fread(u + o, static_cast<std::size_t>(area), 4, in.get()) != 4) {
            std::printf("could not read from temporary file iofp22\n");
            return -2;
          }
          r = u + o;
        }
        // In file mode the next level's solution memory serves as a buffer for its right-hand side
        // until that is written to the stream.
        float* next = files ? u + o + area : f.mem + o + area;
        if (first) {
          area_restrict(threads, g, r, next);
        } else {
          level_rows(threads, nh, [&](int i0, int i1) {
            for (int i = i0; i < i1; ++i)
              for (int j = 0; j < nw; ++j) {
                // Mean of the 2 × 2 block that starts at fine cell (2i, 2j): residuals 1, 2, 3 and
                // 6 give 3.
                const float* p = r + static_cast<std::int64_t>(2 * i) * w + 2 * j;
                next[static_cast<std::int64_t>(i) * nw + j] = 0.25f * (p[0] + p[1] + p[w] + p[w + 1]);
              }
          });
        }
        const std::int64_t nextArea = static_cast<std::int64_t>(nw) * nh;
        if (files) {
          const std::uint64_t byte = 4 * static_cast<std::uint64_t>(o + area);
          // Goes to the next level's place in the stream; a stream open for update also needs this
          // between the reads above and the write below.
          if (fseeko(f.file, static_cast<off_t>(byte), SEEK_SET) != 0) {
            std::printf("fseek2 temporary file tempPath1 failed for %zu\n", static_cast<std::size_t>(byte));
            return -1;
          }
          if (std::fwrite(next, static_cast<std::size_t>(nextArea), 4, f.file) < 4 || std::fflush(f.file) != 0) {
            std::printf("could not write to temporary file tempPath1 %zux%zu\n", static_cast<std::size_t>(nw),
                        static_cast<std::size_t>(nh));
            return -2;
          }
          // Brings the parked solution back over the residual, which is no longer needed once next
          // has been formed.
          if (fseeko(park.get(), 0, SEEK_SET) != 0) { std::printf("fseek temporary file iofp3 failed for 0\n"); return -1; }
          if (std::fread(u + o, static_cast<std::size_t>(area), 4, park.get()) != 4) {
            std::printf("could not read from temporary file iofp3\n");
            return -2;
          }
        }
        // A coarse level solves for a correction, so it starts from 0 in every cycle, warm or not.
        // In file mode this has to come after the write above, which still reads this memory.
        zero_in_bands(u + o + area, sizeof(float) * static_cast<std::uint64_t>(nextArea), threads);
        ++level;
      }
      // The coarsest level reached is not relaxed.
      std::memset(u + offsets[level], 0,
                  sizeof(float) * static_cast<std::size_t>(static_cast<std::int64_t>(widths[level]) * heights[level]));
      // Ascent over exactly the levels the descent built.
      for (int k = level - 1; k >= 0; --k) {
        const int w = widths[k], h = heights[k], cwk = widths[k + 1], chk = heights[k + 1];
        const std::int64_t o = offsets[k], area = static_cast<std::int64_t>(w) * h;
        float* fine = u + o;
        const float* coarse = u + offsets[k + 1];
        if (!files) {
          // fine = correction + fine in one pass by rows; the sum is formed as "correction, then
          // the kept value added".
          if (!g.regular && k == 0) {
            scatter_add(threads, g, coarse, fine, scratch.get());
          } else {
            level_rows(threads, h, [&](int i0, int i1) {
              for (int i = i0; i < i1; ++i) {
                // Each coarse cell is copied to its 2 × 2 fine cells, without interpolation: fine
                // rows 6 and 7 both take coarse row 3.
                const float* crow = coarse + static_cast<std::int64_t>(std::min(i / 2, chk - 1)) * cwk;
                float* frow = fine + static_cast<std::int64_t>(i) * w;
                for (int j = 0; j < w; ++j) frow[j] = crow[std::min(j / 2, cwk - 1)] + frow[j];
              }
            });
          }
        } else {
          // The relaxed solution is saved first, as the correction is built in its place and the
          // saved rows are then added to it.
          UniqueFile out = open_nofollow(optim.tempPath2, "wb");
          if (!out) { std::printf("can not open temporary file iofp23\n"); return -1; }
          if (std::fwrite(fine, static_cast<std::size_t>(area), 4, out.get()) < 4 || std::fclose(out.release()) != 0) {
            std::printf("could not write to temporary file iofp23\n");
            return -2;
          }
          if (!g.regular && k == 0) {
            // Cells that no block reaches get no correction.
            std::memset(fine, 0, sizeof(float) * static_cast<std::size_t>(area));
            block_scatter(g, coarse, fine);
          } else {
            for (int i = 0; i < h; ++i)
              for (int j = 0; j < w; ++j)
                fine[static_cast<std::int64_t>(i) * w + j] =
                    coarse[static_cast<std::int64_t>(std::min(i / 2, chk - 1)) * cwk + std::min(j / 2, cwk - 1)];
          }
          UniqueFile in = open_nofollow(optim.tempPath2, "rb");
          if (!in) { std::printf("can not open temporary file iofp24\n"); return -1; }
          auto row = try_alloc<float>(static_cast<std::size_t>(w));
          if (!row) return -4;
          for (int i = 0; i < h; ++i) {
            if (std::fread(row.get(), static_cast<std::size_t>(w), 4, in.get()) != 4) {
              std::printf("could not read from temporary file iofp24\n");
              return -2;
            }
            float* dst = fine + static_cast<std::int64_t>(i) * w;
            for (int j = 0; j < w; ++j) dst[j] += row[j];
          }
        }
        // Two iterations smooth out the block edges that the copied correction leaves.
        const int rs = smooth(k, 2, false);
        if (rs < 0) return rs;
        if (k == 0) progressInit += 4.0f * inc;
      }
    }
    scratch.reset();
    // With a warm start in memory the result replaces the right-hand side and work keeps the
    // solution before the exponential; in the other modes the result goes to the start of work.
    float* result = (!files && warm) ? f.mem : work;
    level_rows(threads, H, [&](int i0, int i1) {
      // In file mode result and u are the same memory, which works because each cell depends only
      // on itself.
      for (std::int64_t i = static_cast<std::int64_t>(i0) * W; i < static_cast<std::int64_t>(i1) * W; ++i)
        result[i] = std::exp(u[i]);
    });
    ownU.reset();
    if (files) {
      // Ends the use of the caller's stream, which must not be touched or closed again after this
      // point.
      std::fclose(stage1);
      UniqueFile out = open_nofollow(optim.tempPath1, "wb");
      if (!out) { std::printf("can not open temporary file tempPath1 2\n"); return -1; }
      if (std::fwrite(result, static_cast<std::size_t>(area0), 4, out.get()) < 4 || std::fclose(out.release()) != 0) {
        std::printf("could not write to temporary file tempPath1 2\n");
        return -2;
      }
    }
    return H;
  } catch (const std::bad_alloc&) {
    // The level tables and the row table of scatter_add are vectors, which throw when memory runs
    // out; this gives them the same code as a failed try_alloc.
    return -4;
  }
}

}  // namespace vt
