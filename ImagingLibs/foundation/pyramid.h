// Steps from which Gaussian and Laplacian pyramids of 8- and 16-bit interleaved images are
// built, and the sizes of pyramid buffers.
//
// Level k + 1 halves both sides of level k, rounding up. The levels of one pyramid lie one
// after another in one buffer, finest first, each level's rows packed. 16-bit levels hold
// signed values (Gaussian levels 0..32767); a Laplacian level holds fine − expanded coarse,
// for 8-bit levels as the low eight bits of that difference.
#pragma once

#include <cstdint>

namespace vt {

// Reduce one level into the next coarser one: 3 × 3 binomial smoothing (weights 4 / 2 / 1,
// edge coordinates repeated) around every second pixel of every second row. The source and
// destination levels are addressed by sample offsets into `buf`. Samples 0, (spp − 1) / 2
// and spp − 1 of each destination pixel are computed, any other sample is left alone.
// The destination size must be the source size halved rounding up. The wrap flag is not
// supported and is ignored. Returns source height / 2 (at least 1); −1 when a side or spp
// is below 1.
int vt_uchar_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                        int wrap, std::int64_t srcOffset, std::int64_t dstOffset,
                        std::uint8_t* buf);
int vt_short_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                        int wrap, std::int64_t srcOffset, std::int64_t dstOffset,
                        std::int16_t* buf);

// Expand a coarse 16-bit level to the finer size (bilinear: copies at even positions,
// averages with arithmetic shifts between them). channels is 1 or 3.
// Returns the fine height; −1 for another channel count or a side below 1 (nothing
// written); 0 when the fine height is 0.
int vt_short_upsample(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                      int channels, int wrap, const std::int16_t* coarse, std::int16_t* fine);

// Replace the fine level, in place, by fine − expanded coarse. Results as vt_short_upsample.
int vt_short_diff(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                  int wrap, const std::int16_t* coarse, std::int16_t* fine);
int vt_uchar_diff(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                  int wrap, const std::uint8_t* coarse, std::uint8_t* fine);

// The same steps with the rows of the written level split over nThreads threads (clamped to
// 1..32; levels of fewer than 32 rows stay on the caller's thread). Rows do not feed each
// other, so the results are the same at every count.
int vt_uchar_downsample_threads(int nThreads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                                int wrap, std::int64_t srcOffset, std::int64_t dstOffset, std::uint8_t* buf);
int vt_short_downsample_threads(int nThreads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                                int wrap, std::int64_t srcOffset, std::int64_t dstOffset, std::int16_t* buf);
int vt_short_upsample_threads(int nThreads, int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                              int channels, int wrap, const std::int16_t* coarse, std::int16_t* fine);
int vt_short_diff_threads(int nThreads, int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                          int channels, int wrap, const std::int16_t* coarse, std::int16_t* fine);

// The same steps for rows firstRow .. endRow − 1 of the written level only, on the calling
// thread, so that a caller can put several steps' rows in one band launch; each row gets the
// bytes the whole-level step gives it. Returns as the whole-level step.
int vt_uchar_downsample_rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, std::int64_t srcOffset,
                             std::int64_t dstOffset, std::uint8_t* buf, int firstRow, int endRow);
int vt_short_downsample_rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, std::int64_t srcOffset,
                             std::int64_t dstOffset, std::int16_t* buf, int firstRow, int endRow);
int vt_short_upsample_rows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                           const std::int16_t* coarse, std::int16_t* fine, int firstRow, int endRow);
int vt_short_diff_rows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                       const std::int16_t* coarse, std::int16_t* fine, int firstRow, int endRow);

// Exact element count (pixels) of a pyramid of trunc(log2(min side)) levels, or
// width × height when that is below 2 levels. 0 for a side below 1.
std::int64_t pyram_len(int width, int height);

// The round budget 1.5 × width × height (+ 0.5, in single precision, truncated).
// 0 for a side below 1.
std::uint64_t pyram_len2(int width, int height);

}  // namespace vt
