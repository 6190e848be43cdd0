// Decoding of OpenEXR images into interleaved 32-bit float samples, for the bitmap
// representations (bitmap_rep.h). Plain C++ over the OpenEXR library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_decoder.h"

namespace vt::platform {

// Decodes the first part of an OpenEXR file held in memory: its R, G and B channels (3
// samples, 4 with A), else its Y channel (1 sample, 2 with A); half, float and unsigned
// samples all become floats. The header is checked against the limits (and the file's own
// size) before the library allocates anything for the pixels; no exception leaves. On
// success `out` holds bits 32, kind OpenExr, and `alpha` tells whether the last sample is
// A. On failure `out` is empty and `error` holds a one-line reason. Returns a kDecode* code.
int decode_openexr_memory(const std::uint8_t* data, std::size_t size, DecodedImage* out, bool* alpha,
                          std::string* error = nullptr, const DecodeLimits& limits = {});

// Makes `bytes` hold `size` zero bytes, asking for its memory in large pages where the system
// gives them on request: a picture of hundreds of megabytes then takes a few hundred page
// faults to clear instead of tens of thousands. Throws std::bad_alloc as assign does.
void assign_zeroed(std::vector<std::uint8_t>* bytes, std::size_t size);

}  // namespace vt::platform
