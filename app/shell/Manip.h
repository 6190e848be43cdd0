// Small pixel and resource operations the front ends share: quarter turns and crops of 8/16-bit
// bitmaps and of RgbeImage blocks, the log-luminance histogram of an RgbeImage, the bundled ICC
// profiles, PSD/PSB composites read into bitmaps and the colour-space name of a sample count.
// Manip holds no state; every operation returns a new object or fills the caller's buffer and
// never changes its input. Plain C++ (no widgets).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/image_records.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

// A rectangle in pixels, origin at the top-left corner. Origin and size are truncated toward
// zero before use.
struct CropRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// BundleProfileId: the ICC profiles kept in the resources folder.
enum BundleProfileId : int {
  kBundleProfileSRGB = 0,
  kBundleProfileAdobeRGB = 1,
  kBundleProfileProPhoto = 2,
};

// Counts of a LogLuminanceHistogram.
constexpr int kHisto32Bins = 65536;
// Largest bundled profile accepted.
constexpr std::int64_t kMaxBundleProfileBytes = std::int64_t{1} << 20;

class Manip {
 public:
  // Quarter turn of a bitmap (angle 90 clockwise, 270 counter-clockwise): the result is the
  // source's height wide and its width high, packed rows, the source's bits per sample, and the
  // pixel's kept samples (alpha dropped: 4 become 3, 2 become 1). Only 8- and 16-bit samples
  // are copied; another depth gives a zero-filled bitmap. nullptr for another angle or when the
  // bitmap cannot be made.
  std::unique_ptr<platform::BitmapRep> ldrRotate(const platform::BitmapRep& bitmap, int angle) const;

  // The bitmap stood upright as a viewer shows an image of the EXIF orientation `orientation`
  // (foundation/orientation.h): width and height exchanged for 5 to 8, packed rows, kept
  // samples as for ldrRotate. nullptr for an orientation that moves no pixel or when the
  // bitmap cannot be made.
  std::unique_ptr<platform::BitmapRep> ldrOrient(const platform::BitmapRep& bitmap, int orientation) const;

  // Quarter turn of an RgbeImage of largeur × hauteur pixels: the four planes of each pixel move
  // together; the result has rows of 4 × hauteur bytes. Empty for another angle, a size that is
  // not positive or a block shorter than 4 × largeur × hauteur bytes.
  std::vector<std::uint8_t> hdrRotate(std::span<const std::uint8_t> data, int largeur, int hauteur,
                                      int angle) const;

  // Crop of a bitmap to the truncated rectangle clipped to the image; the result (packed rows,
  // kept samples as for ldrRotate) is the size of the clipped rectangle. nullptr when the
  // clipped rectangle is empty or the bitmap cannot be made.
  std::unique_ptr<platform::BitmapRep> ldrCrop(const platform::BitmapRep& bitmap, const CropRect& cropRect) const;

  // Crop of an RgbeImage whose width is largeur (its height is the block's length / 4 × largeur)
  // to the truncated rectangle clipped to the image. The result holds rows of four planes of
  // the clipped width; its size goes to outWidth and outHeight when given. Empty (sizes 0) when
  // the clipped rectangle is empty.
  std::vector<std::uint8_t> hdrCrop(std::span<const std::uint8_t> data, int largeur, const CropRect& cropRect,
                                    int* outWidth = nullptr, int* outHeight = nullptr) const;

  // The LogLuminanceHistogram of an RgbeImage: 65536 counts of ln L between ln min and ln max,
  // L = ((54·R + 183·G + 19·B) >> 8) × 2^(E−128), black pixels (E = 0) not counted, darker than
  // min in bin 0, brighter than max in bin 65535. Nothing when max ≤ 1, when ln min equals
  // ln max, for a size that is not positive, a block shorter than the image or a failed
  // allocation. Rows are counted in bands on up to nThreads threads (clamped to 1..32); the
  // counts do not depend on the thread count.
  std::optional<std::vector<std::uint32_t>> getHisto32(std::span<const std::uint8_t> data, int largeur,
                                                       int hauteur, float min, float max,
                                                       int nThreads = 0) const;

  // Reads the whole bundled ICC profile of a BundleProfileId from the resources folder into
  // profileBuf and returns its length; the length is the file's and must equal the profile's
  // header size field (at most 1 MiB). Results: id > 2 gives −id − 10; −1 for a negative id or
  // an unreachable resources folder ("vtBundle is nil" on standard error); −2 the resource is
  // missing or cannot be opened; −3 fewer than 4 bytes; −4 no memory; −5 a short read; −6 the
  // header's size field disagrees with the file or exceeds 1 MiB. profileBuf is emptied on
  // every failure.
  int extract_profile(int id, std::vector<std::uint8_t>* profileBuf) const;

  // The composite of a PSD or PSB file as a packed RGB bitmap of dims' width × height at its
  // depth (8 or 16 bits; other depths give nullptr before anything else). Sets dims[10] to 64
  // when the path's extension is exactly "PSB" or "psb", else 32. nullptr when the engine's
  // reader fails or the bitmap cannot be made; `status` (when given) then says why: load_psd's
  // result, -3 for a file too short to hold the pixels, -4 when the bitmap cannot be had, -1
  // otherwise.
  std::unique_ptr<platform::BitmapRep> readPSD(const std::string& path, ImageFileInfo* dims, int* status = nullptr) const;

  // "NSCalibratedWhiteColorSpace" for 1 sample per pixel, "NSCalibratedRGBColorSpace" otherwise.
  const char* csNameFromSpp(int spp) const;
};

}  // namespace vt::app
