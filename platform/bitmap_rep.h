// Bitmap representations: an image's interleaved samples with the properties the document
// and the image utilities read (size, bits per sample and per pixel, samples per pixel, alpha,
// bytes per row, colour-space name, ICC profile). A file decodes to a list of them: one per
// directory of a TIFF file, one for a JPEG, PNG or OpenEXR file. Samples are 8- or 16-bit
// unsigned integers (machine byte order) or 32-bit floats (float TIFF, OpenEXR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/image_decoder.h"

namespace vt::platform {

// Colour-space names of representations.
inline constexpr const char* kCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
inline constexpr const char* kCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
inline constexpr const char* kDeviceCMYKColorSpace = "NSDeviceCMYKColorSpace";

// The geometry of a bitmap to be made. Samples are interleaved (never planar).
struct BitmapFormat {
  int width = 0;
  int height = 0;
  int bitsPerSample = 8;  // 8 or 16 (unsigned), 32 (float)
  int samplesPerPixel = 3;  // 1 .. 4
  bool hasAlpha = false;    // the last sample is alpha (2 or 4 samples only)
  bool floatingPoint = false;  // true with 32 bits per sample, false otherwise
  std::string colorSpaceName = kCalibratedRGBColorSpace;
  std::int64_t bytesPerRow = 0;  // 0: packed rows (width × bits per pixel / 8)
  int bitsPerPixel = 0;          // 0: bits per sample × samples per pixel; more leaves spare bytes
};

class BitmapRep {
 public:
  BitmapRep() = default;  // an empty representation of 0 × 0 pixels

  // Makes a zero-filled bitmap of the given format into `out`. The format is checked (sizes
  // in 64 bits, rows long enough for their pixels, the total within maxPixelBytes) before
  // anything is allocated. Returns kDecodeOk, kDecodeUnsupported for an inconsistent format,
  // kDecodeTooLarge or kDecodeNoMemory; `out` is left empty on failure.
  static int create(const BitmapFormat& format, BitmapRep* out, std::string* error = nullptr,
                    std::int64_t maxPixelBytes = std::int64_t{4} << 30);

  int width() const { return format_.width; }
  int height() const { return format_.height; }
  int bitsPerSample() const { return format_.bitsPerSample; }
  int samplesPerPixel() const { return format_.samplesPerPixel; }
  bool hasAlpha() const { return format_.hasAlpha; }
  bool isFloat() const { return format_.floatingPoint; }
  std::int64_t bytesPerRow() const { return format_.bytesPerRow; }
  int bitsPerPixel() const { return format_.bitsPerPixel; }
  const std::string& colorSpaceName() const { return format_.colorSpaceName; }
  const BitmapFormat& format() const { return format_; }
  // The kind of file the representation was decoded from (Unknown for a made bitmap).
  ImageKind sourceKind() const { return kind_; }

  // The samples: height rows of bytesPerRow bytes.
  const std::uint8_t* data() const { return data_.data(); }
  std::uint8_t* data() { return data_.data(); }
  std::size_t dataSize() const { return data_.size(); }
  const std::uint8_t* row(int y) const { return data_.data() + y * format_.bytesPerRow; }
  std::uint8_t* row(int y) { return data_.data() + y * format_.bytesPerRow; }

  // The ICC profile property: empty when the representation has none.
  const std::vector<std::uint8_t>& iccProfile() const { return icc_; }
  void setIccProfile(std::vector<std::uint8_t> profile) { icc_ = std::move(profile); }

  // Takes over a decoded image (its samples and profile); the colour-space name follows the
  // samples: white for grey, CMYK when `cmyk`, RGB otherwise.
  static BitmapRep fromDecoded(DecodedImage&& image, bool hasAlpha, bool cmyk);

 private:
  BitmapFormat format_;
  ImageKind kind_ = ImageKind::Unknown;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> icc_;
};

// Decodes every representation of an encoded TIFF (each directory), JPEG, PNG (one) or
// OpenEXR (one, float samples) image held in memory. TIFF directories of a layout that is not
// handled are skipped while another one decodes; a corrupt directory fails the whole file.
// The limits apply to each image and maxPixelBytes also to their sum. On failure `reps` is
// left empty and `error` (when given) holds a one-line reason. Returns a kDecode* code.
int decode_bitmap_reps_memory(const std::uint8_t* data, std::size_t size, std::vector<BitmapRep>* reps,
                              std::string* error = nullptr, const DecodeLimits& limits = {});

// Same, from a file.
int decode_bitmap_reps_file(const std::string& path, std::vector<BitmapRep>* reps, std::string* error = nullptr,
                            const DecodeLimits& limits = {});

}  // namespace vt::platform
