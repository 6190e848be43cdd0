/*
 * Builds bitmaps in two ways. One path validates a requested format, fills in its defaults and
 * allocates zeroed samples; the other adopts the buffers of an already decoded image without
 * checking or copying them. The validating path empties the output first and stores the format
 * last, so a refused request leaves a bitmap of 0 × 0 pixels.
 */
#include "platform/bitmap_rep.h"

#include <new>

namespace vt::platform {

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

int BitmapRep::create(const BitmapFormat& format, BitmapRep* out, std::string* error, std::int64_t maxPixelBytes) {
  if (!out) return kDecodeUnreadable;
  *out = BitmapRep{};
  BitmapFormat f = format;
  const bool depthOk = f.floatingPoint ? f.bitsPerSample == 32 : (f.bitsPerSample == 8 || f.bitsPerSample == 16);
  if (f.width < 1 || f.height < 1 || !depthOk || f.samplesPerPixel < 1 || f.samplesPerPixel > 4 ||
      (f.hasAlpha && f.samplesPerPixel != 2 && f.samplesPerPixel != 4)) {
    set_error(error, "bitmap format not supported");
    return kDecodeUnsupported;
  }
  const int minBitsPerPixel = f.bitsPerSample * f.samplesPerPixel;
  if (f.bitsPerPixel == 0) f.bitsPerPixel = minBitsPerPixel;
  // With bitsPerPixel 0 this becomes the sum of the samples, so 8-bit RGB gives 24; a caller may
  // ask for 32 to keep a spare byte. Whole bytes are required because the row length below divides
  // by 8.
  if (f.bitsPerPixel < minBitsPerPixel || f.bitsPerPixel % 8 != 0 || f.bitsPerPixel > 8 * 64) {
    set_error(error, "bitmap bits per pixel inconsistent");
    return kDecodeUnsupported;
  }
  const std::int64_t packedRow = std::int64_t{f.width} * (f.bitsPerPixel / 8);
  if (f.bytesPerRow == 0) f.bytesPerRow = packedRow;
  if (f.bytesPerRow < packedRow) {
    set_error(error, "bitmap rows too short for their pixels");
    return kDecodeUnsupported;
  }
  // Dividing the limit avoids overflow: 2^30 × 2^30 pixels of 8 bytes would total 2^63, which
  // int64 cannot hold, whereas 2^33 > 2^32 / 2^30 is simply true. The height is at least 1 here.
  if (maxPixelBytes < 0 || f.bytesPerRow > maxPixelBytes / f.height) {
    set_error(error, "bitmap of " + std::to_string(f.width) + " x " + std::to_string(f.height) +
                         " pixels is beyond the memory limit");
    return kDecodeTooLarge;
  }
  try {
    out->data_.assign(static_cast<std::size_t>(f.bytesPerRow * f.height), 0);
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the bitmap");
    return kDecodeNoMemory;
  }
  out->format_ = std::move(f);
  return kDecodeOk;
}

BitmapRep BitmapRep::fromDecoded(DecodedImage&& image, bool hasAlpha, bool cmyk) {
  BitmapRep rep;
  BitmapFormat& f = rep.format_;
  f.width = image.width;
  f.height = image.height;
  f.bitsPerSample = image.bits;
  f.samplesPerPixel = image.spp;
  f.floatingPoint = image.bits == 32;
  f.hasAlpha = hasAlpha && (image.spp == 2 || image.spp == 4);
  f.colorSpaceName = cmyk ? kDeviceCMYKColorSpace : image.spp <= 2 ? kCalibratedWhiteColorSpace : kCalibratedRGBColorSpace;
  f.bytesPerRow = image.bytesPerRow;
  f.bitsPerPixel = image.bits * image.spp;
  rep.kind_ = image.kind;
  rep.data_ = std::move(image.pixels);
  rep.icc_ = std::move(image.icc);
  return rep;
}

}  // namespace vt::platform
