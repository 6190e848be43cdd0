// Laplacian blending of one photo into the blend pyramid of the pyramid fusion.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vt {

// Builds the photo's Gaussian pyramid level by level in `photoPyr` (level 0 filled on entry,
// 15-bit scale) and adds each level's Laplacian detail, scaled by the photo's weight
// (value / 65536) at that pixel, into `blendPyr` (detail levels stored as detail + 32767,
// limited to 0 … 65535); finally adds the weighted coarsest level. The weights come from the
// weight pyramid `weightPyr` (memory mode) or from the weight-pyramid file `weightFile`
// (temporary-file mode; `rowBuf` holds one row of level 0). Returns spp × W(m) × H(m); −1
// when neither weights nor file are given; −3 when the file cannot be positioned or read.
int fusion22(int levels, int width, int height, int spp, int pyrDepth, int weightDepth, int wrap,
             const std::uint16_t* weightPyr, std::FILE* weightFile, std::uint16_t* rowBuf, std::uint16_t* photoPyr,
             std::uint16_t* blendPyr);

// fusion22 with the rows of every level split over nThreads threads (clamped to 1..32) in
// memory mode; the file mode reads its weight rows in order on the caller's thread. Rows do
// not feed each other, so the result is the same at every count.
int fusion22_threads(int nThreads, int levels, int width, int height, int spp, int pyrDepth, int weightDepth, int wrap,
                     const std::uint16_t* weightPyr, std::FILE* weightFile, std::uint16_t* rowBuf,
                     std::uint16_t* photoPyr, std::uint16_t* blendPyr);

// Adds the weighted detail of one fine level (at fineOff) given the next coarser level (at
// coarseOff) of the photo pyramid. Weights: `weights` from element weightOff, or with
// readRows nonzero row by row from `weightFile` starting at value weightOff. Returns the fine
// height, −3 when the file cannot be positioned or read.
int fusion22et23(int fineW, int fineH, int coarseW, int coarseH, int spp, int weightDepth, int wrap, int readRows,
                 std::FILE* weightFile, std::uint16_t* rowBuf, std::uint64_t weightOff, std::uint64_t fineOff,
                 std::uint64_t coarseOff, const std::uint16_t* weights, const std::uint16_t* photoPyr,
                 std::uint16_t* blendPyr);
// fusion22et23 over nThreads threads (memory mode only; rows read from the file stay on the
// caller's thread).
int blend_detail_rows(int nThreads, int fineW, int fineH, int coarseW, int coarseH, int spp, int wrap, int readRows,
                      std::FILE* weightFile, std::uint16_t* rowBuf, std::uint64_t weightOff, std::uint64_t fineOff,
                      std::uint64_t coarseOff, const std::uint16_t* weights, const std::uint16_t* photoPyr,
                      std::uint16_t* blendPyr);

// The blends of every level of one photo in a single band launch, once the photo pyramid
// (`photoPyr`) and the weight pyramid are built: level 0's weights at `weights0`, level k ≥ 1's
// in `weightPyr` at the offsets of a one-sample pyramid. With `fresh`, each blend row is first
// set to its empty value (32767 for detail, 0 for the coarsest level), so the first photo needs
// no separate clearing of the blend pyramid. Returns spp × W(m) × H(m).
int blend_photo_levels(int nThreads, int levels, int width, int height, int spp, int wrap, bool fresh,
                       const std::uint16_t* weights0, const std::uint16_t* weightPyr, const std::uint16_t* photoPyr,
                       std::uint16_t* blendPyr);

}  // namespace vt
