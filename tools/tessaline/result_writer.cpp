#include "tessaline/result_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files/image_records.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "files/tiff_writer.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "tessaline/exit_status.h"

namespace vt::tessaline {

namespace {

bool path_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The output path, or the first of path_1, path_2, ... (numbered before the extension) that
// does not exist; a dangling link counts as existing.
std::string free_name(const std::string& path0) {
  std::string path = path0;
  if (!path_taken(path)) return path;
  const auto slash = path0.rfind('/');
  const auto dot = path0.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExt ? path0.substr(0, dot) : path0;
  const std::string ext = hasExt ? path0.substr(dot) : "";
  for (long k = 1; path_taken(path); ++k) path = stem + "_" + std::to_string(k) + ext;
  return path;
}

}  // namespace

bool read_linear_profile(const std::string& folder, int code, std::vector<std::uint8_t>* out) {
  const char* name = code == kIccNameSRGB          ? "sRGBLinear"
                     : code == kIccNameAdobeRGB    ? "AdobeRGBLinear"
                     : code == kIccNameProPhotoRGB ? "ProPhotoRGBLinear"
                                                   : nullptr;
  if (!name || folder.empty()) return false;
  const std::string path = folder + "/" + name + ".icc";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 100 && size < (64L << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
      bytes.resize(static_cast<std::size_t>(size));
      ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
  }
  std::fclose(f);
  // A file shorter than its size said gives no profile at all, never a partial one.
  if (ok) *out = std::move(bytes);
  return ok;
}

int saveMergedHDR(const MergedImage& image, const SourceMetadata* md, const AutomationDico& output,
                  const std::string& profileFolder) {
  bool cancelled = false;
  const std::string path0 = output.outputPath ? *output.outputPath : "";
  if (path0.empty()) return kExitNotWritten;
  const int normalise = output.needNormalise.value_or(1);
  const int depth = output.outputDepth.value_or(32);

  std::vector<std::uint8_t> profile;
  MetadataBuf meta{};
  GpsInfo gps{};
  std::vector<std::uint8_t> iptc, xmp;
  int dpi = 300;
  if (md) {
    if (depth != kDepthRadiance && md->ProfileLength > 0 &&
        static_cast<int>(md->ProfileData.size()) >= md->ProfileLength) {
      char name[33] = {};
      const int code = get_profile_name(md->ProfileLength, md->ProfileData.data(), name);
      read_linear_profile(profileFolder, code, &profile);
    }
    if (md->IptcLength > 0 && static_cast<int>(md->IptcData.size()) >= md->IptcLength)
      iptc.assign(md->IptcData.begin(), md->IptcData.begin() + md->IptcLength);
    if (md->ExifData && md->ExifData->size() >= sizeof meta) std::memcpy(&meta, md->ExifData->data(), sizeof meta);
    if (md->GpsData && md->GpsData->size() >= sizeof gps) std::memcpy(&gps, md->GpsData->data(), sizeof gps);
    if (md->xmpLen > 0 && static_cast<int>(md->XmpData.size()) >= md->xmpLen) {
      xmp.assign(md->XmpData.begin(), md->XmpData.begin() + md->xmpLen);
      xmp.push_back(0);
    }
    dpi = md->DPI >= 72 ? md->DPI : 300;
  }

  // Free name: never replace an existing file.
  const std::string path = free_name(path0);

  int result = 0;
  const int w = image.width, h = image.height;
  if (depth == kDepthRadiance) {
    result = vt_io_rgbe_write(path.c_str(), w, h, &meta, "", image.rgbe.data());
    if (result < 0) {
      std::fprintf(stderr, "Error when writing Radiance file - error code is: %d\n", result);
      cancelled = true;
    }
  } else {
    // Half floats for depth 16, else 32-bit floats; three samples a pixel.
    const bool half = depth == kDepthHalfFloat;
    const std::size_t sampleBytes = half ? 2 : 4;
    std::unique_ptr<std::uint8_t[]> floats(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) *
                                                                           static_cast<std::size_t>(h) * 3 * sampleBytes]);
    if (!floats) {
      std::fprintf(stderr, "Not enough memory to create HDR\n");
      cancelled = true;
    } else {
      rgbe2fp(w, h, 3 * w, normalise != 0 ? 1 : 0, half ? 1 : 0, image.rgbe.data(), floats.get());
      ImageWriteSpec spec{};
      spec[kSpecWidth] = w;
      spec[kSpecHeight] = h;
      spec[kSpecSpp] = 3;
      spec[kSpecBits] = half ? kFormatHalfOut : 32;  // 32: 32-bit floats
      spec[kSpecDpiX] = dpi;
      spec[kSpecDpiY] = dpi;
      spec[kSpecIccLength] = static_cast<std::int32_t>(profile.size());
      std::vector<std::uint8_t> iptcBlock = iptc.empty() ? std::vector<std::uint8_t>(1, 0) : iptc;
      std::vector<std::uint8_t> xmpBlock = xmp.empty() ? std::vector<std::uint8_t>(1, 0) : xmp;
      result = buf2tif(floats.get(), &spec, static_cast<int>(3 * sampleBytes) * w,
                       profile.empty() ? nullptr : profile.data(), &meta, &gps, static_cast<int>(iptc.size()),
                       iptcBlock.data(), 0, nullptr, xmp.empty() ? 0 : static_cast<int>(xmp.size()) - 1,
                       reinterpret_cast<const char*>(xmpBlock.data()), path.c_str());
      if (result < 0) {
        std::fprintf(stderr, "Error when writing 32-bit HDR TIFF file - error code is: %d\n", result);
        cancelled = true;
      }
    }
  }
  if (cancelled) {
    // Nothing half-written is left under the name that was free before the write.
    if (path_taken(path)) ::unlink(path.c_str());
    return kExitNotWritten;
  }
  return result;
}

}  // namespace vt::tessaline
