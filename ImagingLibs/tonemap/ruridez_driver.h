// The Ruridez Uvozozor, the local tone-mapping operator: an HDR (or 8/16-bit) image becomes an
// 8- or 16-bit picture at the start of the caller's work buffer.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// kind: 0 HDR (RgbeImage, or floats with kDimInputKind = kKindFloat), 1 16-bit, 2 8-bit source.
// stats receives the run's HdrStats; scaleTable entry e = 2^(e − 136); linTable the
// linearising table of an 8/16-bit source. The source is `source`, or without it the Radiance
// file optim.sourceFile. `work` is sized with mem4ruridez (memory mode) or holds the larger of
// its split point and 6 × width × height bytes (temporary-file mode, optim.useTempFiles, whose
// six files the caller creates in its private folder and removes afterwards).
// Returns stage 3's result (0 or more), with kStartSizesOnly the number of coarse sizes (their last
// written as two ints at the start of work), or a negative code: −10 no source, −11 source file
// not ".hdr"/".HDR", −400 no work buffer, −12 work too small for a file's coarse start, reader
// code − 100, −4, −150/−151 (tempPath1 in Light mode), −304, −201, −202, or a stage's code.
int vt_tm_ruridez(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                  const float* linTable, ProgressCallback progress, DimParam dim, OptimParam optim,
                  const std::uint8_t* source, std::uint8_t* work);

}  // namespace vt
