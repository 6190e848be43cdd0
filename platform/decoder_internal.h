// Internal to the image decoder: what its format readers share. Not for other callers.
#pragma once

#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace vt::platform::detail {

void set_error(std::string* error, const std::string& text);

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// What the samples of a decoded image are, beyond their count and size.
struct SampleTraits {
  bool floatingPoint = false;
  bool alpha = false;  // the last sample is alpha
};

// The most samples per pixel a TIFF may declare; the colour samples and at most one alpha
// sample are kept.
constexpr int kMaxTiffSamples = 16;


// Checks the geometry of an image about to be decoded against the limits.
int check_geometry(std::int64_t width, std::int64_t height, int spp, int bits, const DecodeLimits& limits,
                   std::string* error, int maxSpp = 4);

// Checks the geometry of an image about to be decoded and sets it in the result, with its
// buffer sized unless `allocate` is false (a reader that grows it as the data decode).
int prepare(DecodedImage* out, std::int64_t width, std::int64_t height, int spp, int bits,
            const DecodeLimits& limits, std::string* error, int maxSpp = 4, bool allocate = true);

// The start of every row of the result, for the libraries that write row by row.
int row_pointers(DecodedImage* out, std::vector<std::uint8_t*>* rows, std::string* error);

// The refusal of a colour model no road reads ("TIFF", "CMYK").
std::string colour_model_refusal(const char* format, const std::string& model);

// Reads up to n bytes at `offset` of an open file; the count read (short only at its end), or -1.
std::int64_t read_at(int fd, void* buf, std::uint64_t n, std::uint64_t offset);

// ---------------------------------------------------------------- the format readers

// The first image of a TIFF held in memory, or, with `fd` an open file of `size` bytes (data
// then unused), read from that file strip by strip or tile by tile (tiff_decoder.cpp).
int decode_tiff(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits, int fd = -1);
// Every directory of a TIFF as a representation (see decode_bitmap_reps_memory), held in
// memory or read from the open file `fd`.
int decode_tiff_reps(const std::uint8_t* data, std::size_t size, std::vector<BitmapRep>* reps, std::string* error,
                     const DecodeLimits& limits, int fd = -1);
// The colour and sample decision for the first image of the TIFF file open at `fd`.
int first_tiff_layout(int fd, std::uint64_t size, ImageLayout* out, std::string* error);
// Streams a strip-organised TIFF with interleaved 8/16-bit integer samples to the sink, its
// strips spread over up to `threads` readers of the same file. Other layouts set *other and
// are left to the whole-image decoder.
int decode_tiff_rows(int fd, std::uint64_t size, RowSink* sink, int threads, std::string* error,
                     const DecodeLimits& limits, bool* other);

// Decodes JPEG data; with `headerOnly`, reads the header alone and gives kDecodeOk when its
// colour model is read (grey, RGB), kDecodeColourModel when it is not, leaving `out` empty
// (jpeg_decoder.cpp).
int decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits, bool headerOnly = false);

// Decodes PNG data (png_decoder.cpp).
int decode_png(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
               const DecodeLimits& limits);

}  // namespace vt::platform::detail
