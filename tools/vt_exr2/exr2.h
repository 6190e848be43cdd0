// The OpenEXR conversion helper: between an OpenEXR file and the engine's RgbeImage block
// (rows of four runs R, G, B, E; 4 bytes a pixel) handed over in a temporary file.
//   -i IN -o TMP load                 the first part of IN as a block in TMP
//   -i TMP -o OUT -w W -h H save      a block of exactly 4 × W × H bytes as half-float RGB OUT
#pragma once

#include <string>
#include <vector>

namespace vt::exr2 {

// Reads the first part of the OpenEXR file `input` (R, G, B with or without A, or Y; half,
// float or unsigned samples) and writes its RgbeImage block to `output`. False with a
// one-line reason in `error` on any failure; `shown` (when given) then tells whether that
// reason is on standard error already (an output that is not a regular file is refused with
// a line of its own).
bool load_to_rgbe(const std::string& input, const std::string& output, std::string* error, bool* shown = nullptr);

// Reads the RgbeImage block of `width` × `height` pixels from `input` (its length must be
// exactly 4 × width × height bytes) and writes `output` as an OpenEXR file of half-float R,
// G, B holding the radiance mantissa × 2^(E − 136). False with a one-line reason in `error`,
// and `shown` as for load_to_rgbe.
bool save_from_rgbe(const std::string& input, const std::string& output, long long width, long long height,
                    std::string* error, bool* shown = nullptr);

// Runs the command line (arguments after the program name). Returns the exit status: 0 on
// success, 1 on any failure with a one-line reason in `error`, or with `error` empty when the
// reason is on standard error already.
int run(const std::vector<std::string>& arguments, std::string* error);

}  // namespace vt::exr2
