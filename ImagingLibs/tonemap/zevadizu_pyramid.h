// Pyramid operations of the Zevadizu Zuruvavuz on single-channel float levels stored in one
// buffer: reduction to the next coarser level, expansion back to the finer size, and the
// difference fine − expanded coarse.
//
// A level of w × h values is stored row by row (stride w); its coarser level is
// ⌈w / 2⌉ × ⌈h / 2⌉ and coarse (X, Y) sits over fine (2X, 2Y). With the wrap flag (360-degree
// panoramas) the column left of column 0 is the last column and the column right of the last
// column is column 0; rows never wrap. A side of one pixel is treated by replicating its single
// row or column, so nothing outside a level is read.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vt {

// Sizes and element offsets of levels 0 .. levels of a pyramid over width × height stored
// level after level from offset 0, and the elements of all of them.
struct ZzPyramidLayout {
  std::vector<int> w, h;
  std::vector<std::int64_t> off;
  std::int64_t total = 0;
  ZzPyramidLayout(int width, int height, int levels) : w(levels + 1), h(levels + 1), off(levels + 1) {
    for (int i = 0; i <= levels; ++i) {
      w[i] = i == 0 ? width : (w[i - 1] + 1) / 2;
      h[i] = i == 0 ? height : (h[i - 1] + 1) / 2;
      off[i] = total;
      total += static_cast<std::int64_t>(w[i]) * h[i];
    }
  }
};

// Band types of a reduction pass.
enum ZzBandType : int {
  kZzBandFirst = 0,   // first band: holds the top row
  kZzBandLast = 1,    // last band of a level with an odd source height: holds the bottom row
  kZzBandWhole = 2,   // the whole level
  kZzBandMiddle = 10, // neither top nor bottom row
};

// Reduces the source level at srcOffset into the destination level at dstOffset of `pyramid`
// (both element offsets). Splits the destination rows into `threads` bands on joinable threads
// when threads > 1 and dstHeight / threads > 99 (the values do not depend on the split).
// Returns dstHeight.
// The detail coefficient at (x, y) of the width × height level `image`: what zz_down of the
// level into the next one, then zz_diff's probe of (x, y), give, with only the values of the
// next level that the probe reads computed.
float zz_detail_at(int width, int height, int wrap, const float* image, int x, int y);

int zz_down(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap,
            std::int64_t srcOffset, std::int64_t dstOffset, int threads, float* pyramid);
// The same reduction with the destination rows split over up to `threads` threads in bands of
// at least 16 rows (row_band_count) instead of 100: the same values.
void zz_down_rows(int threads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap,
                  std::int64_t srcOffset, std::int64_t dstOffset, float* pyramid);

// The reduction of map(source level) into dst, with each source row mapped as it is read (every
// value the one zz_down gives after the whole level has been mapped), rows split over threads;
// `map` maps n values and is called from several threads. False, with nothing written, when
// the mapped rows get no memory.
bool zz_down_mapped(int threads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int wrap, const float* src,
                    float* dst, const std::function<void(const float* in, float* out, int n)>& map);

// The same over source rows srcStride elements apart (a window of a larger image).
bool zz_down_mapped(int threads, int srcWidth, int srcHeight, std::int64_t srcStride, int dstWidth, int dstHeight,
                    int wrap, const float* src, float* dst,
                    const std::function<void(const float* in, float* out, int n)>& map);

// zz_diff_threads of map(fine) (float and short modes), each fine row mapped as it is read;
// false, with nothing written, when the mapped rows get no memory.
bool zz_diff_mapped(int threads, int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
                    float scale, const float* coarse, const float* fine, void* output,
                    const std::function<void(const float* in, float* out, int n)>& map);

// One reduction pass over a band. srcOffset and dstOffset point at the band's first source row
// (2 × its first destination row) and first destination row; dstHeight is the band's row count
// and srcHeight the height of the whole source level. Returns the band's row count.
int zz_down_orig(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int bandType, int wrap,
                 std::int64_t srcOffset, std::int64_t dstOffset, float* pyramid);

// Writes the expansion of the coarse level `src` (srcWidth × srcHeight) at dstWidth × dstHeight
// into `dst`. Returns dstHeight.
int zz_up(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap, const float* src,
          float* dst);

// Modes of zz_diff.
enum ZzDiffMode : int {
  kZzDiffFloat = 32,  // float difference into a float array
  kZzDiffShort = 16,  // difference × scale, truncated, clamped to ±32767, into int16 values
  kZzDiffProbe = -1,  // only element `probe`, as a float into output[0]
};

// fine − expansion of coarse, stored by mode (see ZzDiffMode); other modes compute nothing.
// Returns height (1 in probe mode, 0 when nothing was computed).
int zz_diff(int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
            float scale, std::int64_t probe, const float* coarse, const float* fine, void* output);

// zz_up and zz_diff (float and short modes) with the rows shared out over `threads` workers;
// every value is the one the single-threaded call computes.
int zz_up_threads(int threads, int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap,
                  const float* src, float* dst);
// dst += the expansion of src, row by row over `threads` workers (each value the sum of dst and
// zz_up's value), then with thenExp every sum replaced by its exp, in the same pass.
void zz_up_add_threads(int threads, int dstWidth, int dstHeight, int srcWidth, int srcHeight, int wrap,
                       const float* src, float* dst, bool thenExp);
int zz_diff_threads(int threads, int width, int height, int coarseWidth, int coarseHeight, int mode, int wrap,
                    float scale, const float* coarse, const float* fine, void* output);

}  // namespace vt
