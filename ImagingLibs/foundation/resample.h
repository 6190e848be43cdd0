// Geometry of images: bilinear shrink, nearest-neighbour decimation, halving-level previews,
// loupe crops and quarter turns.
//
// Integer images are formats 8 and 16. RgbeImage (format 32) rows are
// 4 × width bytes. Float images (323, 3232) are interleaved 32-bit floats. One-bit masks
// (format 1) hold pixel p at bit 7 − (p mod 8) of byte p / 8 with no row padding; mask
// outputs are only ever set, so a destination mask must start zeroed.
#pragma once

#include <cstdint>

namespace vt {

// Bilinear shrink. Formats 8, 16, 3232 (same format out), 32 (RgbeImage to RgbeImage) and
// 323 (float RGB to RgbeImage). The last destination row and column are copies of their
// neighbours. A 16-bit source whose destination's first byte holds 168 on entry gives an
// 8-bit destination (the neighbours' high bytes interpolated). Strides count samples of
// each side (bytes of an 8-bit output); for format 32 both are ignored, for 323 the
// destination's. Images of four or more samples are interpolated sample for sample.
// Returns dstHeight − 1; 0 for another format; −1 when a destination side is below 2 or
// above the source side; −4 (the decode table).
int vt_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                  int dstStride, int spp, int format, const void* src, void* dst);

// Nearest-neighbour shrink (or enlargement) into 8-bit samples (formats 8 and 16, a 16-bit
// source giving its high bytes) or into a one-bit mask (format 1). outputDepth is not read.
// A stride below width × spp means packed rows. Returns dstHeight; 0 when it is below 1;
// −1 for another format, a source side below 1 or spp below 1.
int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcSpp,
                        int dstSpp, int format, int outputDepth, int srcStride, int dstStride,
                        const void* src, void* dst);

// The number of halving levels to keep for a preview of about `target` pixels on its larger
// side; writes that level's width and height.
int levelForTargetDim(int target, int width, int height, int* outWidth, int* outHeight);

// Copies a halving level (every 2^k-th pixel of every 2^k-th row) into a packed destination
// of exactly that level's size, or the whole image when the sizes are equal. Formats 1, 8,
// 16 (with `to8` = 1: high bytes into an 8-bit destination) and 32. `unused` is not read.
// Returns the rows written; −1 for a side below 5 (or spp below 1); −5 when the
// destination size is no halving level; 0 for another format.
int extract_basepreview(int format, int srcWidth, int srcHeight, int spp, int srcStride,
                        int dstWidth, int dstHeight, int to8, const void* src,
                        const void* unused, void* dst);

// Copies the rectangle [left, left + cropWidth) × [top, top + cropHeight) of one image
// (count < 2; formats 1, 8, 16, 32 at the source depth; returns cropHeight) or of each
// image of a stack (count ≥ 2; formats 8 and 16, always into 8-bit crops one after another;
// returns top + cropHeight). −1 for a side below 5 (or spp below 1); −2 when the rectangle
// does not lie wholly inside the image; 0 for an unsupported format.
int extract_crop(int count, int srcWidth, int srcHeight, int spp, int srcStride, int format,
                 int cropWidth, int cropHeight, int left, int top, const void* src, void* dst);

// Quarter turns of a packed image: 90 clockwise, 270 counter-clockwise, −90 a transpose.
// bits 8 or 16 (the three colour positions) or 32 (RgbeImage). The destination is
// srcHeight wide and srcWidth high. Returns srcWidth; 0 when srcWidth is not positive;
// −1 for another angle, another bit depth or spp below 1 (nothing written).
int vt_rotate(int angle, int srcWidth, int srcHeight, int spp, int bits, const void* src,
              void* dst);

}  // namespace vt
