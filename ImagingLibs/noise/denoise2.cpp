/*
 * Removes noise from interleaved RGB in two threaded passes that run strictly one after the other.
 * denoise2_impl checks its arguments and the tile grid, measures the noise on an 8-bit copy of the
 * image, and turns the resulting record into tuning values. The first pass writes denoised tiles
 * into dst; the second rereads both buffers and overwrites dst with a blend of the two. Source
 * pixels are therefore still needed after dst has been written, so dst must not overlap src.
 * Tuning values and jobs are locals of the call, which lets calls with separate buffers run side
 * by side.
 */
#include "noise/denoise2.h"

#include <pthread.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "noise/nr_profile.h"
#include "noise/nr_tile.h"

namespace vt {

namespace {

// True when every tile of the grid reads and writes inside the image: inner tiles need
// their overlap on both sides, and the last tile must keep a non-empty output.
bool grid_fits(int tiles, int tile, int size, int overlap) {
  // A lone tile has no neighbour to overlap, so even an image smaller than the overlap passes.
  if (tiles <= 1) return true;
  // With overlap 32, four tiles of 64 need 3 * 64 + 32 = 224 pixels, so a size of 240 fits and 220
  // does not. The product is taken in 64 bits because it could overflow an int.
  return tile >= overlap &&
         static_cast<std::int64_t>(tiles - 1) * tile + overlap <= static_cast<std::int64_t>(size);
}

template <class T>
inline T truncate_clamp(float v, float top) {
  // Written as a negated comparison so that NaN becomes 0 along with zero and negative values.
  if (!(v > 0.0f)) return 0;
  // Must come before the cast: converting a float outside the range of T is undefined behaviour.
  if (v >= top) return static_cast<T>(top);
  return static_cast<T>(v);
}

}  // namespace

// Works in place on dst: each pixel is read in full before it is overwritten, and no other pixel
// is consulted, so disjoint row ranges can run in parallel. Running it twice over the same rows
// would blend already mixed values again.
void denoise2_chroma_tile(int firstRow, int endRow, const DenoiseMixJob& job) {
  const int width = job.paddedWidth - 2 * job.margin;
  const bool wide = job.bitsPerSample == 16;
  // The highlight thresholds are on the 8-bit scale, so 16-bit luma is divided by 256 before the
  // comparison: 28160 is judged as 110.
  const float lscale = wide ? 1.0f / 256.0f : 1.0f;
  const float top = wide ? 65535.0f : 255.0f;
  const int g = job.greenIndex, b = job.blueIndex;
  for (int r = firstRow; r < endRow; ++r) {
    // Padded rows start one margin above the image: with margin 8, padded row 8 is image row 0.
    const std::int64_t y = r - job.margin;
    for (int x = 0; x < width; ++x) {
      const std::int64_t i = y * job.rowSamples + 3LL * x;
      float rs, gs, bs, rd, gd, bd;
      if (wide) {
        rs = job.src16[i], gs = job.src16[i + g], bs = job.src16[i + b];
        rd = job.dst16[i], gd = job.dst16[i + g], bd = job.dst16[i + b];
      } else {
        rs = job.src[i], gs = job.src[i + g], bs = job.src[i + b];
        rd = job.dst[i], gd = job.dst[i + g], bd = job.dst[i + b];
      }
      // The weights add up to 1, so a grey pixel's luma equals its sample value, up to rounding.
      const float ys = 0.299f * rs + 0.587f * gs + 0.114f * bs;
      const float yd = 0.299f * rd + 0.587f * gd + 0.114f * bd;
      const float L = wide ? yd * lscale : yd;
      float k;
      // Picks the luma weight by denoised brightness: one constant up to the low threshold,
      // another from the high one, and a straight line between them.
      if (L <= job.highlightNRlowThreshold)
        k = job.highlightNRbelowThreshold;
      else if (L >= job.highlightNRhighThreshold)
        k = job.highlightNRaboveThreshold;
      else
        k = job.highlightNRslope * L + job.highlightNRintercept;
      const float a = k * job.lumaMix;
      // With a = 0.690613, denoised luma 101.85 and source luma 103.7, Y is 102.4224.
      const float Y = static_cast<float>(static_cast<double>(a) * yd +
                                         (1.0 - static_cast<double>(a)) * ys);
      const float cm = job.chromaMix;
      // A chromaMix above 1 extrapolates past the denoised colour, away from the source. With
      // 1.204229, red 110 denoised and 120 source, and the lumas above, R = 1.204229 * 8.15 -
      // 0.204229 * 16.3 + 102.4224 = 108.908.
      const float R = cm * (rd - yd) + (1.0f - cm) * (rs - ys) + Y;
      const float B = cm * (bd - yd) + (1.0f - cm) * (bs - ys) + Y;
      // Solves the luma equation for green, 1.7035775 being 1 / 0.587, so that the three channels
      // together have luma Y before clamping and truncation.
      const float G = (Y - 0.299f * R - 0.114f * B) * 1.7035775f;
      if (wide) {
        job.dst16[i] = truncate_clamp<std::uint16_t>(R, top);
        job.dst16[i + g] = truncate_clamp<std::uint16_t>(G, top);
        job.dst16[i + b] = truncate_clamp<std::uint16_t>(B, top);
      } else {
        job.dst[i] = truncate_clamp<std::uint8_t>(R, top);
        job.dst[i + g] = truncate_clamp<std::uint8_t>(G, top);
        job.dst[i + b] = truncate_clamp<std::uint8_t>(B, top);
      }
    }
  }
}

void init_denoise_mix_job(DenoiseMixJob* job, const DenoiseTileInfo& g, int rowSamples,
                          int bitsPerSample, const void* src, void* dst, const NrTuning& t) {
  std::memset(job, 0, sizeof *job);
  job->margin = kDenoiseMargin;
  job->chromaMix = t.chromaMix;
  job->paddedWidth = g.paddedWidth;
  job->paddedHeight = g.paddedHeight;
  job->rowSamples = rowSamples;
  job->bitsPerSample = bitsPerSample;
  job->greenIndex = (3 - 1) / 2;
  job->blueIndex = 3 - 1;
  // The same two addresses are stored again below as 16-bit pointers; bitsPerSample decides which
  // pair is dereferenced.
  job->src = static_cast<const std::uint8_t*>(src);
  job->dst = static_cast<std::uint8_t*>(dst);
  job->highlightNRlowThreshold = t.highlightNRlowThreshold;
  job->highlightNRbelowThreshold = t.highlightNRbelowThreshold;
  job->highlightNRhighThreshold = t.highlightNRhighThreshold;
  job->highlightNRaboveThreshold = t.highlightNRaboveThreshold;
  job->highlightNRslope = t.highlightNRslope;
  job->highlightNRintercept = t.highlightNRintercept;
  job->lumaMix = t.lumaMix;
  job->samplesPerPixel = 3;
  job->src16 = static_cast<const std::uint16_t*>(src);
  job->dst16 = static_cast<std::uint16_t*>(dst);
}

void* denoise2_chroma_tile_threaded(void* p) {
  const DenoiseMixJob& job = *static_cast<const DenoiseMixJob*>(p);
  denoise2_chroma_tile(job.header.first, job.header.end, job);
  // pthread_exit ends whichever thread executes it, so it is reserved for shares flagged as having
  // their own thread; otherwise the body returns normally to its caller.
  if (job.header.ownThread == 1) pthread_exit(nullptr);
  return nullptr;
}

namespace {

int denoise2_impl(int width, int height, int spp, int rowSamples, int bitsPerSample,
                  int tileSize, int nThreads, float* params, unsigned char* work,
                  const void* src, void* dst) {
  // The layout checks come first, so an unsupported format yields -2 even if sizes or pointers are
  // bad too.
  if (spp != 3) return -2;
  if (bitsPerSample != 8 && bitsPerSample != 16) return -2;
  if (!params || !src || !dst || width < 1 || height < 1 ||
      static_cast<std::int64_t>(rowSamples) < 3LL * width)
    return -1;
  nThreads = clamp_threads(nThreads);

  DenoiseTileInfo g;
  if (getDenoiseTileInfo(width, height, tileSize, nThreads, kDenoiseMargin, kDenoiseOverlap,
                         &g) != 1)
    return -1;
  // Tile sizes too small for the overlap would read outside the image.
  if (!grid_fits(g.tilesAcross, g.tileWidth, width, kDenoiseOverlap) ||
      !grid_fits(g.tilesDown, g.tileHeight, height, kDenoiseOverlap))
    return -1;
  const std::int64_t tiles = static_cast<std::int64_t>(g.tilesAcross) * g.tilesDown;
  // DivideWork is given the tile count as an int.
  if (tiles > INT_MAX) return -1;
  const std::int64_t S = mem4denoise(width, height, tileSize, nThreads);
  if (S < 0) return -4;
  const std::int64_t samples = static_cast<std::int64_t>(rowSamples) * height;
  // Two ints multiplied in 64 bits cannot overflow, but where pointers are 32 bits wide the result
  // could exceed what can be allocated or indexed.
  if (samples > PTRDIFF_MAX / 2) return -4;
  // A caller's area that floats cannot be laid over is not used.
  if (work && reinterpret_cast<std::uintptr_t>(work) % alignof(float) != 0) work = nullptr;

  // 8-bit copy of the image for the noise profile.
  {
    std::unique_ptr<std::uint8_t[]> own;
    std::uint8_t* copy;
    // The caller's area serves twice, first for this copy and later as tile scratch, which works
    // because the profile is finished before the tile pass starts.
    if (work && S >= samples) {
      copy = work;
    } else {
      own = try_alloc<std::uint8_t>(static_cast<std::size_t>(samples));
      if (!own) return -4;
      copy = own.get();
    }
    if (bitsPerSample == 8) {
      // Copies whole rows including their padding, so the last row of src must be rowSamples long
      // as well.
      std::memcpy(copy, src, static_cast<std::size_t>(samples));
    } else {
      const std::uint16_t* s16 = static_cast<const std::uint16_t*>(src);
      // Keeps the high byte: 25600 becomes 100.
      for (std::int64_t i = 0; i < samples; ++i) copy[i] = static_cast<std::uint8_t>(s16[i] >> 8);
    }
    // The profile allocates its own tables: dst is not used as scratch, so it stays
    // untouched whenever the call fails.
    const float strength = params[0];
    // Without a usable profile the whole record falls back to defaults, scaled by the requested
    // strength: 1.5 gives 46.4801 * 1.5 = 69.72015, while 3.0 or NaN fails the range test and
    // gives the plain default.
    if (auto_profile(width, height, rowSamples, params, nullptr, copy) < 0) {
      nr_def(params);
      params[0] = strength >= 0.5f && strength <= 1.5f ? kNrDefaultLevel * strength
                                                       : kNrDefaultLevel;
    }
  }

  NrTuning tuning;
  // Has to follow the profile, since the tuning is derived from the record as it stands after
  // measurement or fallback.
  calcParams(params, &tuning);

  std::unique_ptr<unsigned char[]> ownWork;
  if (!work) {
    ownWork = try_alloc<unsigned char>(static_cast<std::size_t>(S));
    // Here dst is still unwritten, but params has already been changed.
    if (!ownWork) return -4;
    work = ownWork.get();
  }

  DenoiseTileJob tj;
  init_denoise_tile_job(&tj, g, width, height, rowSamples, bitsPerSample, nThreads, work, S, src,
                        dst, tuning);
  // All shares must be finished when this returns: the scratch memory is freed next, and the mix
  // reads the dst pixels written here.
  DivideWork(0, static_cast<int>(tiles), nThreads, denoise2_tile_threaded, &tj, sizeof tj);
  ownWork.reset();

  DenoiseMixJob mj;
  init_denoise_mix_job(&mj, g, rowSamples, bitsPerSample, src, dst, tuning);
  // The range leaves out the margin rows at top and bottom, so the shares cover exactly the image
  // rows.
  DivideWork(kDenoiseMargin, g.paddedHeight - kDenoiseMargin, nThreads,
             denoise2_chroma_tile_threaded, &mj, sizeof mj);
  return 1;
}

}  // namespace

int denoise2(int width, int height, int spp, int rowSamples, int bitsPerSample, int tileSize,
             int nThreads, float* params, unsigned char* work, const void* src, void* dst) {
  // Turns a bad_alloc thrown further down into the same -4 that a failed try_alloc gives.
  try {
    return denoise2_impl(width, height, spp, rowSamples, bitsPerSample, tileSize, nThreads,
                         params, work, src, dst);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
