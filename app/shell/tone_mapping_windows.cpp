/*
 * Strips the alpha sample from interleaved 8- or 16-bit bitmaps by checking the source's layout,
 * creating a smaller bitmap and copying the leading bytes of each pixel, and anchors the window
 * interface's destructor.
 */
#include "app/shell/tone_mapping_windows.h"

#include <cstring>

#include "foundation/alloc.h"

namespace vt::app {

ToneMappingWindowOps::~ToneMappingWindowOps() = default;

bool bitmapWithoutAlpha(const vt::platform::BitmapRep& source, vt::platform::BitmapRep* out) {
  const int s = source.samplesPerPixel(), bits = source.bitsPerSample();
  if (!out || source.isFloat() || (bits != 8 && bits != 16) || (s != 2 && s != 4)) return false;
  const int w = source.width(), h = source.height();
  const std::int64_t sampleBytes = bits / 8;
  const std::int64_t sourcePixelBytes = sampleBytes * s;
  // Width and height must be positive before the unsigned size comparison, where a negative height
  // would turn huge. 16-bit RGBA 100 pixels wide needs rows of at least 2 × 4 × 100 = 800 bytes.
  if (w <= 0 || h <= 0 || source.bytesPerRow() < sourcePixelBytes * w ||
      static_cast<std::uint64_t>(source.dataSize()) < static_cast<std::uint64_t>(source.bytesPerRow()) * h)
    return false;
  // The copy is the one allocation that may fail here; it goes through the engine's hook.
  if (vt::hooks::alloc_should_fail()) return false;
  vt::platform::BitmapFormat format;
  format.width = w;
  format.height = h;
  format.bitsPerSample = bits;
  format.samplesPerPixel = s - 1;
  format.hasAlpha = false;
  format.colorSpaceName = s == 2 ? vt::platform::kCalibratedWhiteColorSpace : vt::platform::kCalibratedRGBColorSpace;
  vt::platform::BitmapRep copy;
  if (vt::platform::BitmapRep::create(format, &copy) != vt::platform::kDecodeOk) return false;
  // For 16-bit RGBA this is 6 of 8 bytes, so pixel 1 is read at offset 8 and written at offset 6.
  const std::size_t keep = static_cast<std::size_t>(sampleBytes * (s - 1));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* from = source.row(y);
    std::uint8_t* to = copy.row(y);
    for (int x = 0; x < w; ++x) std::memcpy(to + keep * x, from + sourcePixelBytes * x, keep);
  }
  copy.setIccProfile(source.iccProfile());
  *out = std::move(copy);
  return true;
}

}  // namespace vt::app
