// The Laplacian pyramid blend of the deghosting merge and of ghost detection: reduction
// of one level, build and weighted accumulation of one image's pyramid, and the collapse.
// Fixed-point 16-bit samples (image values 0..32767), levels stored one after another in
// one buffer, finest first, each level half the previous one rounded up. Offsets count
// samples from the start of the buffer. Single-threaded; no allocation.
#pragma once

#include <cstdint>

namespace vt {

// Level l + 1 size from level l size: halved, rounded up.
inline int deghost_half(int side) { return (side + 1) / 2; }

// Reduces the level at srcOffset (width × height, spp samples a pixel) into the level at
// dstOffset (rw × rh) of the same buffer. bits 8 or 16 (integer samples); any other value
// does nothing and returns 0. Returns rh, −1.
int deghost21a(int width, int height, int rw, int rh, int spp, int bits, int wrap,
               std::int64_t srcOffset, std::int64_t dstOffset, void* scratch, void* buffer);

// One band-pass level: for every sample of image level l, band = sample − the expansion of
// level l + 1, accumulated as acc += trunc(band × weight / 2^wBits), clamped to 0..65535.
// The accumulation pyramid has the image pyramid's layout; the weight pyramid one sample
// a pixel. Returns the rows, −16 when imageBits is not 16.
int deghost22et23(int width, int height, int nextWidth, int nextHeight, int spp, int imageBits,
                  int wBits, int wrap, int unused0, const void* unused1, const void* unused2,
                  std::int64_t weightOffset, std::int64_t levelOffset, std::int64_t nextOffset,
                  void* scratch, const std::uint16_t* weights, const std::uint16_t* image,
                  std::uint16_t* acc);

// Builds the pyramid of the image held at level 0 of `image` (L band-pass levels) and adds
// its weighted bands and low-pass residual into `acc`. Returns L, −1 for a null weight
// pyramid, or a negative code of the level steps.
int deghost22(int L, int width, int height, int spp, int outBits, int imageBits, int wBits, int wrap,
              const std::uint16_t* weights, const void* unused1, const void* unused2,
              std::uint16_t* image, std::uint16_t* acc);

// One collapse step: level l = expansion of level l + 1 + acc(l) − 32767, clamped to
// 0..65535. Returns the rows, −16 when imageBits is not 16.
int deghost31et32(int width, int height, int nextWidth, int nextHeight, int spp, int imageBits,
                  int wrap, std::int64_t levelOffset, std::int64_t nextOffset, void* scratch,
                  std::uint16_t* acc);

// The blend's expansion of one sample at fine pixel (j, i) from the coarser level
// (cw × ch, spp samples a pixel, sample s), edges repeated.
int deghost_expand_at(const std::uint16_t* coarse, int cw, int ch, int spp, int s, int j, int i);

}  // namespace vt
