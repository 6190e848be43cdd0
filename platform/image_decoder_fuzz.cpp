// Feeds arbitrary bytes to the image decoders: the integer decoder and the bitmap
// representations (every TIFF directory, float TIFF, OpenEXR). Each must answer with a code,
// never crash or read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::platform::DecodeLimits limits;
  limits.maxSide = 4096;
  limits.maxPixelBytes = 16 << 20;
  limits.maxImages = 8;
  std::string error;

  vt::platform::DecodedImage image;
  if (vt::platform::decode_image_memory(data, size, &image, &error, limits) == vt::platform::kDecodeOk) {
    // Touch every byte so that a short buffer shows.
    unsigned sum = 0;
    for (std::uint8_t b : image.pixels) sum += b;
    if (image.pixels.size() != static_cast<std::size_t>(image.bytesPerRow) * image.height) __builtin_trap();
    (void)sum;
  }

  std::vector<vt::platform::BitmapRep> reps;
  if (vt::platform::decode_bitmap_reps_memory(data, size, &reps, &error, limits) == vt::platform::kDecodeOk) {
    if (reps.empty()) __builtin_trap();
    for (const auto& rep : reps) {
      if (rep.dataSize() != static_cast<std::size_t>(rep.bytesPerRow()) * rep.height()) __builtin_trap();
      unsigned sum = 0;
      for (std::size_t i = 0; i < rep.dataSize(); ++i) sum += rep.data()[i];
      (void)sum;
    }
  } else if (!reps.empty()) {
    __builtin_trap();
  }
  return 0;
}
