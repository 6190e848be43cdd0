// Image files whose header lies about their data consistently (the header agrees with itself,
// only the data do not hold what it claims): JPEG written with libjpeg in each coding it has
// (baseline, progressive, arithmetic-coded sequential and progressive), grey or colour, whose
// frame header is then made to claim another size; PNG whose header claims more rows than its
// image data hold. For the tests of every road that decodes them.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

struct JpegCoding {
  const char* name;  // "baseline", "progressive", "arithmetic", "arithmetic progressive"
  bool progressive = false;
  bool arithmetic = false;
};

// Every coding libjpeg here writes.
const std::vector<JpegCoding>& jpeg_codings();

// Noise (so that the data are large for their size) of w × h pixels of spp samples, the same
// on every run for one seed.
std::vector<std::uint8_t> noise_pixels(int w, int h, int spp, std::uint32_t seed);

// Writes w × h pixels of 1 (grey) or 3 (RGB) samples at quality 90 in the given coding.
std::vector<std::uint8_t> encode_jpeg(int w, int h, int spp, const std::vector<std::uint8_t>& pixels,
                                      const JpegCoding& coding);

// Decodes JPEG data with libjpeg as it comes (its own memory manager, grey or RGB out): the
// pixels every reader must give; empty when libjpeg stops with an error.
std::vector<std::uint8_t> libjpeg_pixels(const std::vector<std::uint8_t>& jpeg, int* w, int* h, int* spp);

// Rewrites the size in the frame header (any start-of-frame marker); false when there is none.
bool set_jpeg_frame_size(std::vector<std::uint8_t>& jpeg, int w, int h);

// A PNG of 8-bit RGB whose header claims w × h pixels while its image data hold the first
// `rows` rows of `pixels` (rows of w × 3 samples), as libpng writes them.
std::vector<std::uint8_t> png_claiming(int w, int h, const std::vector<std::uint8_t>& pixels, int rows);

}  // namespace vt::testing
