// Records and small functions shared by every part of the image engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The rules every engine function keeps; a function's header states only what differs
// (which codes it returns, and under which conditions of its own).
//
// Results: 0 or more is no error (the count, height or length its header names, or 0 where
// the header says nothing was done); a negative result is one of the status codes below, or a
// code of the function's own that its header lists. A code listed bare keeps its meaning below. No exception leaves an engine function:
// an allocation that fails gives kErrNoMemory. After a failure the outputs hold nothing usable
// unless the header says what they keep.
//
// Buffers: every buffer belongs to the caller, who sizes it as the header says and keeps it
// alive for the call; the engine keeps no pointer after the call and frees nothing of the
// caller's. An output may be the same buffer as an input only where the header says so.
//
// Sizes: widths, heights, strides and counts are ints; every byte count, offset and product of
// sizes is computed in 64 bits; a size read from a file is checked against the file and a sane
// limit before anything is allocated for it.
//
// Pixels: 8- and 16-bit images are interleaved (16-bit samples in native byte order), spp
// samples a pixel; red is sample 0, green sample (spp − 1) / 2 and blue sample spp − 1, red and
// blue exchanged where a swap flag is set; row strides count samples (bytes where the header
// says so); packed rows are width × spp samples. RgbeImage: below.
//
// Threads: requested thread counts are clamped to 1..32 (band counts also to the rows); a band
// whose thread cannot be created runs on the caller's thread and the call still succeeds;
// nothing a call starts outlives it. Where a header says the result does not depend on the
// thread count, one thread and many give the same bytes.
//
// Progress: a ProgressCallback may be null.
enum : int {
  kOk = 0,
  kErrArgument = -1,     // a bad argument (a null buffer, a size, count or spp below 1, a stride
                         // shorter than a row, sizes too large to address), or a file that
                         // cannot be opened
  kErrUnsupported = -2,  // an input the function does not handle (bit depth, format, layout),
                         // or a worker thread that did not start where the header says so
  kErrIo = -3,           // a read, write or codec error
  kErrNoMemory = -4,     // memory (or a working buffer) could not be obtained
  kErrCancelled = -5,    // the progress callback asked to stop, or the image is too small for
                         // the method
};

// Pixel format codes passed to engine utilities.
enum PixelFormat : int {
  kFormatMask1 = 1,
  kFormat8 = 8,
  kFormat16 = 16,
  kFormatRgbe = 32,
  kFormatFloatRgb = 323,
  kFormatFloat = 3232,
  kFormatHalfOut = 3216,
};

// An RgbeImage is 4 × width × height bytes: each row holds the red, green and blue
// mantissas and then the shared exponents, each as a run of `width` bytes.
// Decoded value = mantissa × 2^(E − 136); E = 0 is black.
inline std::size_t rgbe_size(int width, int height) {
  return 4u * static_cast<std::size_t>(width > 0 ? width : 0) *
         static_cast<std::size_t>(height > 0 ? height : 0);
}

// Encodes linear r, g, b (all >= 0) into mantissas and exponent as every RGBE writer does.
// The mantissa bytes are the low eight bits of the integer part, E = e + 128.
// Returns false (and writes four zeros) when the largest channel is <= 1e-32.
bool rgbe_encode(float r, float g, float b, std::uint8_t out[4]);

// Encodes like rgbe_encode but clamps every byte into 0..255 (the merge's form).
// Non-finite or negative input channels are treated as 0, +Inf saturates.
void rgbe_encode_clamped(float r, float g, float b, std::uint8_t out[4]);

// Decodes one pixel's channel (mantissa, exponent) into its linear value.
float rgbe_decode(std::uint8_t mantissa, std::uint8_t exponent);

// Ten integers describing an image to an engine algorithm.
struct DimParam {
  std::int32_t v[10];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(DimParam) == 40, "DimParam is ten 32-bit integers");

enum DimSlot : int {
  kDimWidth = 0,
  kDimHeight = 1,
  kDimSpp = 2,
  kDimBitsIn = 3,
  kDimBitsOut = 4,
  kDimStrideIn = 5,
  kDimStrideOut = 6,
  kDimSwapRB = 7,
  kDimLayoutOut = 8,
  kDimInputKind = 9,
};

// The kDimLayoutOut value that asks for three colour planes of width × height samples in
// place of interleaved pixels (0: interleaved).
inline constexpr int kLayoutThreePlanes = 3;

// Resets a DimParam: width 0, height 0, spp 3, bits in 8, bits out 8, other slots 0.
void init_dim_param(DimParam* dp);

// Ten floats of luminance statistics of an HDR image.
using HdrStats = float[10];

// The engine's progress callback: stop flag address, fraction done 0..1.
using ProgressCallback = void (*)(int* stop, float fraction);

// Clears a local stop flag, calls cb when present; 1 = go on, 0 = the callback asked to stop.
int progress(ProgressCallback cb, float fraction);

// table[i] = 2^(offset + i − 128) for i = 0..255; returns 256.
int exp_lut(float* table, int offset);

// Rank order of n float keys, ascending: order[0] is the index of the smallest key.
// Equal keys come in descending index order; keys <= −99999999 (and NaN) come first.
// Returns n, or 0 without writing anything when n < 1.
int fClassementCroissant(int n, const float* keys, int* order);

// Float max/min of the alignment code: when either argument is NaN, the first is returned.
float max(float a, float b);
float min(float a, float b);

}  // namespace vt
