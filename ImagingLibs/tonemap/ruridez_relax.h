// Red-black Gauss-Seidel relaxation of the discrete Poisson equation on one level of a pyramid
// (the smoother of the multigrid solver of Light mode), in memory on row bands of worker threads
// or on the calling thread with the right-hand side streamed from a strip file; the strip
// transfers of the solvers' temporary files.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "foundation/records.h"
#include "foundation/threads.h"

namespace vt {

// The record of one worker of a half-sweep (one row band of the window).
struct BlurBandParam {
  int width;
  int rows;
  float x;
  std::int64_t first;
  int wrap;
  int colour;
  float* u;
  const float* f;
  int index;
  int count;
};

// `iterations` red-black iterations on the w × h level at element `first` of u (solution) and f
// (right-hand side), level scale x, on up to nThreads row bands (each cell's value does not
// depend on the split). Returns 1.
int blur2(float x, int nThreads, int w, int h, int iterations, int wrap, ProgressCallback progress,
          std::int64_t first, float* u, const float* f);
// One half-sweep of `colour` over rows 1 .. rows − 2 of the window of `rows` rows at `first`.
void blur2i(float x, int nThreads, int colour, int w, int rows, int wrap, std::int64_t first, float* u,
            const float* f);
// The worker body: the band core on the band of record p.
void blur2i_threaded(const BlurBandParam& p);
// The band core: cells of `colour` (counted from the window's row 0) in rows 1 .. rows − 2.
void blur2i_orig(float x, int colour, int w, int rows, int wrap, std::int64_t first, float* u,
                 const float* f);
// The same iterations on the calling thread; with useTempFiles set, the right-hand side is read
// row by row from `stream` (element `first` on) instead of f. Returns h − 1 (0 for no
// iterations), −1 (seek), −2 (read) or −4 (row buffer).
int blur1(float x, int w, int h, int iterations, int wrap, ProgressCallback progress, std::int64_t first,
          float* u, int useTempFiles, std::FILE* stream, const float* f);

// Strip transfers: `count` floats at element `offset`, moved as 4 items of count bytes.
// read_strip returns 4, −20 (seek) or −21 (short read); write_strip returns the items written
// (≥ 4), −20 (seek) or −22 (short write).
int read_strip(std::FILE* stream, std::uint64_t offset, std::uint64_t count, float* dst);
int write_strip(std::FILE* stream, std::uint64_t offset, std::uint64_t count, const float* src);

}  // namespace vt
