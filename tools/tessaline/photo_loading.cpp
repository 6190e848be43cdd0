// The loading pass: every photo decoded into one pixel stack, camera raw decoding and the
// removal of the plug-in's export folder.
#include "tessaline/photo_loading.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "files/image_records.h"
#include "files/raw_convert.h"
#include "foundation/resample.h"
#include "platform/image_decoder.h"
#include "tessaline/export_folder.h"
#include "tessaline/source_metadata.h"

namespace vt::tessaline {

namespace {

// Above this many pixels of 16-bit photos (all photos together) the stack keeps 8 bits.
constexpr std::int64_t kStack8BitAbove = 120000000;

}  // namespace

PhotoDecoder platform_photo_decoder() {
  return [](const std::string& path, DecodedPhoto* out, std::string* error) {
    vt::platform::DecodedImage img;
    const int rc = vt::platform::decode_image_file(path, &img, error);
    if (rc != vt::platform::kDecodeOk) return rc;
    out->width = img.width;
    out->height = img.height;
    out->spp = img.spp;
    out->bits = img.bits;
    out->bytesPerRow = img.bytesPerRow;
    out->pixels = std::move(img.pixels);
    out->icc = std::move(img.icc);
    return 0;
  };
}

namespace {

// Decodes a camera-raw photo into 16-bit RGB in display orientation; *flip receives the
// file's orientation code.
int decodeRaw(const std::string& path, int threads, DecodedPhoto* out, int* flip) {
  float primaries[12] = {1.0f};
  RawInfo info{};
  const int rc = get_raw_info(path.c_str(), primaries, &info);
  if (rc < 0) {
    std::fprintf(stderr, "error  %d  get_raw_info for %s\n", rc, file_name_of(path).c_str());
    return -1;
  }
  const std::int64_t decodePixels = static_cast<std::int64_t>(info[kRawInfoDecoderWidth]) * info[kRawInfoDecoderHeight];
  const std::int64_t shownPixels = static_cast<std::int64_t>(info[kRawInfoWidth]) * info[kRawInfoHeight];
  const std::int64_t pixels = decodePixels > shownPixels ? decodePixels : shownPixels;
  if (pixels <= 0 || pixels > (std::int64_t{1} << 31)) return -1;
  std::vector<std::uint16_t> buf;
  try {
    buf.resize(static_cast<std::size_t>(pixels) * 4);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ProcessPhotos could not allocate the raw conversion buffer %d x %d\n",
                 info[kRawInfoDecoderWidth], info[kRawInfoDecoderHeight]);
    return -4;
  }
  const int orientation = info[kRawInfoFlip];
  // Full-size conversion into Adobe RGB at the white balance as shot (temperature 0).
  if (raw_convert(threads, path.c_str(), kRawConvertDefault, kColorSpaceAdobeRGB, 0, &info, 0, 0, buf.data()) < 0)
    return -3;
  *flip = orientation;
  int w = info[kRawInfoWidth], h = info[kRawInfoHeight];
  if (w < 1 || h < 1 || static_cast<std::int64_t>(w) * h > pixels) return -3;
  out->pixels.resize(static_cast<std::size_t>(w) * h * 6);
  // Quarter turns are undone so that every frame of the stack has the display geometry.
  const int angle = orientation == 4 ? -90 : orientation == 5 ? 270 : orientation == 6 ? 90 : 0;
  if (angle != 0 && vt_rotate(angle, w, h, 3, 16, buf.data(), out->pixels.data()) > 0) {
    std::swap(w, h);
  } else {
    std::memcpy(out->pixels.data(), buf.data(), out->pixels.size());
  }
  out->width = w;
  out->height = h;
  out->spp = 3;
  out->bits = 16;
  out->bytesPerRow = static_cast<std::int64_t>(w) * 6;
  return 0;
}

}  // namespace

std::optional<PhotoStack> loadImagesBufData(const std::vector<std::string>& paths, const PhotoDecoder& decoder,
                                            int threads) {
  const int n = static_cast<int>(paths.size());
  if (n < 1) return std::nullopt;
  PhotoStack set;
  std::vector<std::uint8_t>& stack = set.pixels;
  int& iMax = set.iMax;
  int& jMax = set.jMax;
  int spp = 0, bps = 0;
  int outSpp = 0, outBits = 0;
  int keptProfileLength = 0;
  std::vector<std::string> exportFolders;
  for (int i = 0; i < n; ++i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    const std::string folder = folder_of(path);
    if (is_export_folder_name(folder)) {
      bool known = false;
      for (const auto& f : exportFolders) known = known || f == folder;
      if (!known) exportFolders.push_back(folder);
    }
    const int type = determineTypeFichier(path);
    DecodedPhoto ph;
    std::string why;
    int rc = -2;
    if (type == kFileTypePsd) {
      rc = -2;  // layered documents are not decoded: a black frame would spoil the merge
    } else if (type < kFileTypeRawFirst) {
      rc = decoder ? decoder(path, &ph, &why) : -2;
    } else {
      rc = decodeRaw(path, threads, &ph, &set.flip);
    }
    const bool usable = rc >= 0 && ph.width > 0 && ph.height > 0 && (ph.bits == 8 || ph.bits == 16) &&
                        ph.spp >= 1 && ph.spp <= 4 &&
                        ph.bytesPerRow >= static_cast<std::int64_t>(ph.width) * ph.spp * (ph.bits / 8) &&
                        static_cast<std::int64_t>(ph.pixels.size()) >= ph.bytesPerRow * ph.height;
    if (!usable) {
      std::fprintf(stderr, "Could not load file: %s\n", file_name_of(path).c_str());
      return std::nullopt;
    }
    if (i == 0) {
      iMax = ph.width;
      jMax = ph.height;
      bps = ph.bits;
      spp = ph.spp;
      outSpp = spp == 4 ? 3 : spp == 2 ? 1 : spp;
      outBits = (bps == 16 && static_cast<std::int64_t>(iMax) * jMax * n > kStack8BitAbove) ? 8 : bps;
      const std::int64_t bytes = static_cast<std::int64_t>(outBits / 8) * n * iMax * jMax * outSpp;
      try {
        stack.assign(static_cast<std::size_t>(bytes), 0);
      } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ProcessPhotos could not allocate buffer %d x %d x %d-bit for %d images\n", iMax, jMax,
                     bps, n);
        return std::nullopt;
      }
      set.profile = type == kFileTypeTiff ? ph.icc : std::vector<std::uint8_t>{};
      keptProfileLength = static_cast<int>(set.profile.size());
    } else {
      // Every photo must have the set's geometry: a different size would be read out of
      // its bitmap, and mixing grey with colour photos has no meaning.
      const bool colour = ph.spp >= 3;
      if (ph.width != iMax || ph.height != jMax || ph.bits != bps || colour != (outSpp == 3)) {
        std::fprintf(stderr,
                     "Could not load file: %s (%d x %d, %d samples of %d bits; the set is %d x %d, %d samples of "
                     "%d bits)\n",
                     file_name_of(path).c_str(), ph.width, ph.height, ph.spp, ph.bits, iMax, jMax, spp, bps);
        return std::nullopt;
      }
      const int iccLength = type == kFileTypeTiff ? static_cast<int>(ph.icc.size()) : 0;
      if (iccLength != keptProfileLength) keptProfileLength = 0;
    }
    // Copy with the photo's own pixel step.
    const int s = outSpp;
    const int step = ph.spp;
    const int src0 = 0, src1 = (s - 1) / 2, src2 = s - 1;
    const std::int64_t frame = static_cast<std::int64_t>(i) * iMax * jMax * s;
    if (bps == 8) {
      for (int y = 0; y < jMax; ++y) {
        const std::uint8_t* row = ph.pixels.data() + y * ph.bytesPerRow;
        std::uint8_t* dst = stack.data() + frame + static_cast<std::int64_t>(y) * iMax * s;
        for (int x = 0; x < iMax; ++x) {
          const std::uint8_t* px = row + static_cast<std::int64_t>(x) * step;
          dst[x * s + src0] = px[src0];
          dst[x * s + src1] = px[src1];
          dst[x * s + src2] = px[src2];
        }
      }
    } else {
      for (int y = 0; y < jMax; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(ph.pixels.data() + y * ph.bytesPerRow);
        const std::int64_t at = frame + static_cast<std::int64_t>(y) * iMax * s;
        if (outBits == 16) {
          auto* dst = reinterpret_cast<std::uint16_t*>(stack.data()) + at;
          for (int x = 0; x < iMax; ++x) {
            const std::uint16_t* px = row + static_cast<std::int64_t>(x) * step;
            dst[x * s + src0] = px[src0];
            dst[x * s + src1] = px[src1];
            dst[x * s + src2] = px[src2];
          }
        } else {
          std::uint8_t* dst = stack.data() + at;
          for (int x = 0; x < iMax; ++x) {
            const std::uint16_t* px = row + static_cast<std::int64_t>(x) * step;
            dst[x * s + src0] = static_cast<std::uint8_t>(px[src0] >> 8);
            dst[x * s + src1] = static_cast<std::uint8_t>(px[src1] >> 8);
            dst[x * s + src2] = static_cast<std::uint8_t>(px[src2] >> 8);
          }
        }
      }
    }
  }
  set.spp = outSpp;
  set.bps = outBits;
  set.kMax = n;
  if (keptProfileLength == 0) set.profile.clear();
  for (const auto& folder : exportFolders) {
    if (remove_export_folder(folder, paths)) {
      std::fprintf(stderr, "Removed temporary Lightroom export folder: %s\n", folder.c_str());
      set.removedExportFolders.push_back(folder);
    } else {
      std::fprintf(stderr, "Tried but failed to remove temporary Lightroom export folder: %s\n", folder.c_str());
    }
  }
  return set;
}

}  // namespace vt::tessaline
