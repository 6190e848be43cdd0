// Feeds arbitrary bytes to the image decoder: it must answer with a code, never crash or
// read or write outside its buffers.
#include <cstddef>
#include <cstdint>

#include "platform/image_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::platform::DecodedImage image;
  vt::platform::DecodeLimits limits;
  limits.maxSide = 4096;
  limits.maxPixelBytes = 16 << 20;
  std::string error;
  const int rc = vt::platform::decode_image_memory(data, size, &image, &error, limits);
  if (rc == vt::platform::kDecodeOk) {
    // Touch every byte so that a short buffer shows.
    unsigned sum = 0;
    for (std::uint8_t b : image.pixels) sum += b;
    if (image.pixels.size() != static_cast<std::size_t>(image.bytesPerRow) * image.height) __builtin_trap();
    (void)sum;
  }
  return 0;
}
