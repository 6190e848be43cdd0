// The photos' metadata pass, relative exposures, the loading of every photo into one
// pixel stack, camera raw decoding and the removal of the plug-in's export folder.
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/exif_reader.h"
#include "files/raw_convert.h"
#include "files/xmp_reader.h"
#include "foundation/records.h"
#include "foundation/resample.h"
#include "tessaline/export_folder.h"
#include "tessaline/process_photos.h"
#include "tessaline/tiff_tags.h"

#ifdef VT_HAVE_PLATFORM_DECODER
#include "platform/image_decoder.h"
#endif

namespace vt::tessaline {

namespace {

constexpr std::int64_t kStack8BitAbove = 120000000;

std::string file_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::int64_t file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

}  // namespace

PhotoDecoder platform_photo_decoder() {
#ifdef VT_HAVE_PLATFORM_DECODER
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
#else
  return [](const std::string&, DecodedPhoto*, std::string* error) {
    if (error) *error = "no image decoder in this build";
    return -2;
  };
#endif
}

std::vector<float> getEV(const std::vector<MetadataBuf>& records) {
  std::vector<float> ev;
  ev.reserve(records.size());
  for (const MetadataBuf& m : records) {
    const float t = m.denExposure != 0 ? static_cast<float>(m.numExposure) / static_cast<float>(m.denExposure) : 0.0f;
    if (m.numExposure == 0 && m.denExposure == 0) {
      ev.push_back(std::pow(2.0f, static_cast<float>(m.evMilli) / 1000.0f));
      continue;
    }
    const float N = (m.numAperture > 0 && m.denAperture > 0)
                        ? static_cast<float>(m.numAperture) / static_cast<float>(m.denAperture)
                        : 8.0f;
    const float iso = m.iso > 0 ? static_cast<float>(m.iso) : 100.0f;
    ev.push_back(iso * t * 20.64516f / (N * N));
  }
  return ev;
}

int ProcessPhotos::determineTypeFichier(const std::string& path) const {
  static const std::vector<std::vector<std::string>> groups = {
      {"tif", "tiff", "TIF", "TIFF"},
      {"jpg", "jpe", "JPG", "JPE", "jpeg", "JPEG"},
      {"psd", "PSD"},
      {"crw", "CRW", "cr2", "CR2"},
      {"nef", "NEF", "nrw", "NRW"},
      {"raf", "RAF"},
      {"orf", "ORF"},
      {"pef", "PEF"},
      {"srf", "SRF", "sr2", "SR2", "arw", "ARW", "srw", "SRW"},
      {"raw", "RAW", "rw2", "RW2", "rwl", "RWL"},
      {"mrw", "MRW"},
      {"dcr", "DCR", "kdc", "KDC"},
      {"dng", "DNG"},
      {"mos", "MOS"},
      {"x3f", "X3F"},
      {"fff", "FFF", "3fr", "3FR"},
  };
  const std::string name = file_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string ext = name.substr(dot + 1);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto& e : groups[g])
      if (e == ext) return g < 3 ? static_cast<int>(g) + 1 : static_cast<int>(g) + 8;
  return 0;
}

void ProcessPhotos::retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const std::string& path,
                                 int type) const {
  if (type >= 1 && type <= 3) {
    ExifInfo info{};
    getExifData(path.c_str(), type - 1, &info);
    metadataBufFromExifInfo(&info, meta, gps);
    *orientation = info.orientation;
  } else if (type > 9) {
    float primaries[12] = {1.0f};
    RawInfo ri{};
    if (get_raw_info(path.c_str(), primaries, &ri) < 0) return;
    auto rational = [](std::int32_t v, std::int32_t* num, std::int32_t* den) {
      if (v > 0) {
        *num = v;
        *den = 100000;
      }
    };
    rational(ri[kRawInfoExposure], &meta->numExposure, &meta->denExposure);
    rational(ri[kRawInfoFNumber], &meta->numAperture, &meta->denAperture);
    rational(ri[kRawInfoFocal], &meta->numFocal, &meta->denFocal);
    rational(ri[kRawInfoFocalPlaneX], &meta->numFPX, &meta->denFPX);
    meta->iso = ri[kRawInfoIso];
    meta->focal35 = ri[kRawInfoFocal35];
    meta->fpUnit = ri[kRawInfoFocalPlaneUnit];
    meta->thumb_offset = ri[kRawInfoThumbOffset];
    meta->thumb_datalen = ri[kRawInfoThumbLength];
    const auto* bytes = reinterpret_cast<const char*>(&ri);
    std::memcpy(meta->model, bytes + 140, 64);
    std::memcpy(meta->date_time, bytes + 204, 20);
    std::memcpy(meta->lens, bytes + 224, 64);
    *orientation = 1;
  }
}

SourceMetadata ProcessPhotos::retrieveImageInfoAndMetadata(const std::vector<std::string>& paths) {
  SourceMetadata md;
  std::vector<MetadataBuf> metas;
  std::vector<GpsInfo> gpses;
  std::vector<float> evs;
  arrDeltaT.clear();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const int type = determineTypeFichier(path);
    if (type == 3) continue;  // PSD photos are refused by the loading pass
    MetadataBuf meta{};
    GpsInfo gps{};
    int orientation = 0;
    if (i == 0 && type == 1) md.DPI = tiff_x_resolution(path);
    retrieveExif(&meta, &gps, &orientation, path, type);
    metas.push_back(meta);
    gpses.push_back(gps);
    float ev = 0.0f;
    if (relativeEVfromExifBuf(&meta, &ev) == 0) ev = 0.0f;
    evs.push_back(ev);

    if (i == 0) {
      // Blocks of the first photo, their lengths bounded by the file's size.
      const std::int64_t size = file_size(path);
      if (meta.iptc_datalen > 0 && meta.iptc_offset >= 0 && size > 0 &&
          static_cast<std::int64_t>(meta.iptc_offset) + meta.iptc_datalen <= size) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(meta.iptc_datalen) + 1);
        if (read_iptc(path.c_str(), meta.iptc_datalen, meta.iptc_offset, buf.data()) > 0) {
          md.IptcLength = meta.iptc_datalen;
          buf.resize(static_cast<std::size_t>(md.IptcLength));
          md.IptcData = std::move(buf);
        }
      }
      if (meta.xmp_datalen > 0 && meta.xmp_offset >= 0 && size > 0 &&
          static_cast<std::int64_t>(meta.xmp_offset) + meta.xmp_datalen <= size) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(meta.xmp_datalen) + 1, 0);
        if (extract_xmp(path.c_str(), meta.xmp_datalen, meta.xmp_offset, reinterpret_cast<char*>(buf.data())) >= 0) {
          md.xmpLen = meta.xmp_datalen;
          md.XmpData = std::move(buf);
        }
      }
    }
    if (meta.numExposure != 0 && meta.denExposure != 0) arrDeltaT.push_back(meta);
    else md.EvFound = 0;
  }
  haveArrDeltaT = true;

  if (md.EvFound == 1 && !arrDeltaT.empty()) {
    for (std::size_t k = 1; k < arrDeltaT.size(); ++k) {
      const MetadataBuf& a = arrDeltaT[k - 1];
      const MetadataBuf& b = arrDeltaT[k];
      if (a.numExposure == b.numExposure && a.denExposure == b.denExposure && a.numAperture == b.numAperture &&
          a.denAperture == b.denAperture && a.iso == b.iso)
        md.EvFound = 0;
    }
  }

  const std::size_t n = paths.size();
  if (n > 0 && n / 2 < metas.size()) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&metas[n / 2]);
    md.ExifData = std::vector<std::uint8_t>(p, p + sizeof(MetadataBuf));
  }
  if (!evs.empty()) {
    std::vector<int> order(evs.size());
    fClassementCroissant(static_cast<int>(evs.size()), evs.data(), order.data());
    const std::size_t rank = n / 2;
    if (rank < order.size()) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&gpses[static_cast<std::size_t>(order[rank])]);
      md.GpsData = std::vector<std::uint8_t>(p, p + sizeof(GpsInfo));
    }
  }
  return md;
}

int ProcessPhotos::decodeRaw(const std::string& path, DecodedPhoto* out) {
  float primaries[12] = {1.0f};
  RawInfo info{};
  const int rc = get_raw_info(path.c_str(), primaries, &info);
  if (rc < 0) {
    std::fprintf(stderr, "error  %d  get_raw_info for %s\n", rc, file_name(path).c_str());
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
  if (raw_convert(nbProc, path.c_str(), 0, 1, 0, &info, 0, 0, buf.data()) < 0) return -3;
  flip = orientation;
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

std::optional<std::vector<std::uint8_t>> ProcessPhotos::loadImagesBufData(const std::vector<std::string>& paths) {
  const int n = static_cast<int>(paths.size());
  removedExportFolders.clear();
  if (n < 1) return std::nullopt;
  std::vector<std::uint8_t> stack;
  int outSpp = 0, outBits = 0;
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
    if (type == 3) {
      rc = -2;  // layered documents are not decoded: a black frame would spoil the merge
    } else if (type < 10) {
      rc = decoder_ ? decoder_(path, &ph, &why) : -2;
    } else {
      rc = decodeRaw(path, &ph);
    }
    const bool usable = rc >= 0 && ph.width > 0 && ph.height > 0 && (ph.bits == 8 || ph.bits == 16) &&
                        ph.spp >= 1 && ph.spp <= 4 &&
                        ph.bytesPerRow >= static_cast<std::int64_t>(ph.width) * ph.spp * (ph.bits / 8) &&
                        static_cast<std::int64_t>(ph.pixels.size()) >= ph.bytesPerRow * ph.height;
    if (!usable) {
      std::fprintf(stderr, "Could not load file: %s\n", file_name(path).c_str());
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
      firstProfile_ = type == 1 ? ph.icc : std::vector<std::uint8_t>{};
      keptProfileLength_ = static_cast<int>(firstProfile_.size());
    } else {
      // Every photo must have the set's geometry: a different size would be read out of
      // its bitmap, and mixing grey with colour photos has no meaning.
      const bool colour = ph.spp >= 3;
      if (ph.width != iMax || ph.height != jMax || ph.bits != bps || colour != (outSpp == 3)) {
        std::fprintf(stderr,
                     "Could not load file: %s (%d x %d, %d samples of %d bits; the set is %d x %d, %d samples of "
                     "%d bits)\n",
                     file_name(path).c_str(), ph.width, ph.height, ph.spp, ph.bits, iMax, jMax, spp, bps);
        return std::nullopt;
      }
      const int iccLength = type == 1 ? static_cast<int>(ph.icc.size()) : 0;
      if (iccLength != keptProfileLength_) keptProfileLength_ = 0;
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
  spp = outSpp;
  bps = outBits;
  kMax = n;
  for (const auto& folder : exportFolders) {
    if (remove_export_folder(folder, paths)) {
      std::fprintf(stderr, "Removed temporary Lightroom export folder: %s\n", folder.c_str());
      removedExportFolders.push_back(folder);
    } else {
      std::fprintf(stderr, "Tried but failed to remove temporary Lightroom export folder: %s\n", folder.c_str());
    }
  }
  return stack;
}

}  // namespace vt::tessaline
