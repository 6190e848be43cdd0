// The Vada Vororizara: a global tone curve, built once per call from the image's
// luminance statistics and seven settings, applied to every pixel on row bands.
#pragma once

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Tone-maps an RgbeImage (or, with kDimInputKind = kKindFloat, interleaved floats of kDimSpp
// samples per pixel) into 8- or 16-bit samples (kDimBitsOut) with the output row stride of
// kDimStrideOut; kDimLayoutOut = kLayoutThreePlanes asks for three colour planes. `stats` is
// the record of logMinMaxMoy for the same image and `scaleTable` entry e = 2^(e − 136).
// Runs on optim.nThreads row bands. Returns the rows written by the last band (the height
// single-threaded), 0 when bits out is neither 8 nor 16 or the height is 0, −1 (also for a
// negative size), −4 (the scratch of planar output).
int tm_simple(const MethodSettings* settings, const float* stats, const float* scaleTable,
              const void* src, void* dst, DimParam dim, OptimParam optim);

// The single-band core: all kDimHeight rows. Writes planar output itself when asked.
int tm_simple_orig(const MethodSettings* settings, const float* stats, const float* scaleTable,
                   const void* src, void* dst, DimParam dim);

// The compression exponent p of the curve that tm_simple builds for these settings and
// statistics (exposed for checks of the curve rules).
float tm_simple_exponent(const MethodSettings* settings, const float* stats);

// The three outputs of one pixel of float input (R, G, B) before the saturation step and the
// clamp to [0, max], for checks that place a pixel at a chosen output.
void tm_simple_curve_outputs(const MethodSettings* settings, const float* stats, int bitsOut, const float* rgb,
                             float* out);

}  // namespace vt
