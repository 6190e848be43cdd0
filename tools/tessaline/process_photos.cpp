// The merge run: metadata, loading, noise reduction, alignment, then the stack file or the
// merge and the result file; and the three float-TIFF questions.
#include "tessaline/process_photos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "files/radiance.h"
#include "files/tiff_writer.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "merge/exposure_estimation.h"
#include "merge/hdr_merge.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "tessaline/profile_utils.h"
#include "tessaline/tiff_tags.h"

#ifdef VT_HAVE_MERGE_FRONT
#include "app/merge/MergeToHDR.h"
#endif

namespace vt::tessaline {

namespace {

std::string executable_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string{} : p.substr(0, slash);
}

bool path_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes all bytes to a file created or replaced at path; a failed write leaves no file.
bool write_whole_file(const std::string& path, const std::uint8_t* head, std::size_t headSize,
                      const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto put = [fd](const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  const bool ok = put(head, headSize) && put(data, size);
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

ProcessPhotos::ProcessPhotos() {
  nbProc = hardware_threads();
  decoder_ = platform_photo_decoder();
  profileFolder_ = executable_folder();
}

void ProcessPhotos::setThreadCount(int n) { nbProc = clamp_threads(n); }

int ProcessPhotos::tessaline_LrPlugin(const std::vector<std::string>& paths, bool process) {
  if (!automationDico_) return -1;
  SourceMetadata metadata = retrieveImageInfoAndMetadata(paths);
  auto stack = loadImagesBufData(paths);
  if (!stack) {
    std::fputs("tessaline - loadImagesBufData failed\n", stderr);
    return -1;
  }
  // The profile is known once every photo has been decoded.
  metadata.ProfileLength = keptProfileLength_;
  if (keptProfileLength_ > 0) metadata.ProfileData = firstProfile_;

  bool align = false, ghosts = false, noise = false;
  int detection = 0;
  if (settingsDico_) {
    align = dict_int(settingsDico_->alignmentSettings, "NeedAlignment") == 1;
    ghosts = dict_int(settingsDico_->ghostingSettings, "NeedGhostingReduction") == 1;
    detection = dict_int(settingsDico_->ghostingSettings, "GhostingDetection") == 1 ? 1 : 0;
    noise = dict_int(settingsDico_->noiseSettings, "NeedNoiseReduction") == 1;
  } else {
    std::fputs("settingsDico is nil\n", stderr);
  }
  const int evFound = metadata.EvFound;
  if (noise) doNR(*stack, evFound);
  if (align) doAlign(*stack);

  if (process) {
    if (!automationDico_->outputPath) return -1;
    std::uint8_t head[8];
    const std::uint32_t w = static_cast<std::uint32_t>(iMax), h = static_cast<std::uint32_t>(jMax);
    for (int b = 0; b < 4; ++b) {
      head[b] = static_cast<std::uint8_t>(w >> (8 * b));
      head[4 + b] = static_cast<std::uint8_t>(h >> (8 * b));
    }
    return write_whole_file(*automationDico_->outputPath, head, 8, stack->data(), stack->size()) ? 1 : -1;
  }

  auto merged = mergeStack(*stack, evFound, ghosts ? 2 : 0, detection);
  if (!merged) return -3;
  stack.reset();
  return saveMergedHDR(*merged, &metadata);
}

void ProcessPhotos::doNR(std::vector<std::uint8_t>& stack, int evFound) {
  const std::int64_t imageBytes = static_cast<std::int64_t>(bps / 8) * iMax * jMax * spp;
  if (imageBytes <= 0 || kMax < 1) return;
  std::vector<std::uint8_t> dst;
  try {
    dst.resize(static_cast<std::size_t>(imageBytes));
  } catch (const std::bad_alloc&) {
    return;
  }
  const int who = settingsDico_ ? dict_int(settingsDico_->noiseSettings, "NoiseReductionWho") : 0;
  std::vector<float> ev;
  if (evFound && haveArrDeltaT && static_cast<int>(arrDeltaT.size()) == kMax) {
    ev = getEV(arrDeltaT);
  } else {
    std::vector<int> codes(static_cast<std::size_t>(kMax));
    ev.assign(static_cast<std::size_t>(kMax), 1.0f);
    if (mediane_images(kMax, iMax, jMax, iMax * spp, spp, bps, stack.data(), codes.data()) < 0 ||
        guess_ev(0, kMax, codes.data(), ev.data(), 0.0f) < 0)
      ev.assign(static_cast<std::size_t>(kMax), 1.0f);
  }
  std::vector<int> order(static_cast<std::size_t>(kMax));
  fClassementCroissant(kMax, ev.data(), order.data());
  int count;
  if (kMax % 2 == 0) count = (who == 0 || who == 1) ? kMax / 2 : kMax;
  else count = who == 0 ? kMax / 2 : who == 1 ? kMax / 2 + 1 : kMax;

  const int tile = nbProc <= 4 ? 1024 : 512;
  const std::int64_t workSize = mem4denoise(iMax, jMax, tile, nbProc);
  if (workSize < 0) return;
  std::vector<unsigned char> work;
  try {
    work.resize(static_cast<std::size_t>(workSize));
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int k = 0; k < count; ++k) {
    float params[32] = {};
    nr_def(params);
    params[0] = 1.0f;
    std::fill(work.begin(), work.end(), 0);
    std::uint8_t* image = stack.data() + static_cast<std::int64_t>(order[static_cast<std::size_t>(k)]) * imageBytes;
    if (denoise2(iMax, jMax, spp, spp * iMax, bps, tile, nbProc, params, work.data(), image, dst.data()) >= 0)
      std::memcpy(image, dst.data(), dst.size());
  }
}

void ProcessPhotos::doAlign(std::vector<std::uint8_t>& stack) {
  int type = 0, crop = 0, perspective = 0;
  if (settingsDico_) {
    type = dict_int(settingsDico_->alignmentSettings, "AlignmentType");
    crop = dict_int(settingsDico_->alignmentSettings, "Crop");
    perspective = dict_int(settingsDico_->alignmentSettings, "WithPerspectiveCorrection");
  }
  int dims[2] = {1 - crop, 0};
  int rc;
  if (type == 0) {
    rc = tr_align(kMax, iMax, jMax, spp, bps, dims, 12.0f, stack.data());
  } else {
    rc = rt_align(nbProc, static_cast<int>(iMax * 12.0), static_cast<int>(jMax * 12.0), perspective, kMax, iMax, jMax,
                  spp, bps, dims, stack.data(), nullptr);
  }
  if (rc < 0) {
    std::fprintf(stderr, "Alignment could not proceed - returned code is:  %d\n", rc);
    return;
  }
  if (crop && dims[0] > 0 && dims[1] > 0 && dims[0] <= iMax && dims[1] <= jMax) {
    iMax = dims[0];
    jMax = dims[1];
  }
}

std::optional<MergedImage> ProcessPhotos::mergeStack(const std::vector<std::uint8_t>& stack, int evFound,
                                                     int ghostMode, int ghostDetection) {
  const bool useRecords = evFound && haveArrDeltaT && static_cast<int>(arrDeltaT.size()) == kMax;
#ifdef VT_HAVE_MERGE_FRONT
  vt::app::MergeToHDR front;
  const std::int32_t dims[13] = {iMax, jMax, spp, bps};
  front.setImageDims(dims);
  front.setImageCount(kMax);
  if (useRecords) front.setDeltaT(getEV(arrDeltaT));
  const std::int32_t ghost[2] = {ghostMode, ghostDetection};
  auto merged = front.mergeImagesToHDR(1, stack, useRecords ? 1 : 0, 0.0f, ghost);
  if (!merged || merged->size() < static_cast<std::size_t>(iMax) * static_cast<std::size_t>(jMax) * 4)
    return std::nullopt;
  MergedImage out;
  out.rgbe.assign(merged->data(), merged->data() + static_cast<std::size_t>(iMax) * static_cast<std::size_t>(jMax) * 4);
  return out;
#else
  // Without the merge front only the plain merge is available.
  (void)ghostMode;
  (void)ghostDetection;
  std::vector<float> factors(static_cast<std::size_t>(kMax), 1.0f);
  float evStep = 0.0f;
  if (useRecords) {
    factors = getEV(arrDeltaT);
    evStep = -1.0f;
  }
  MergedImage out;
  try {
    out.rgbe.assign(static_cast<std::size_t>(iMax) * static_cast<std::size_t>(jMax) * 4, 0);
    std::vector<float> curve(static_cast<std::size_t>(1) << bps);
    float stats[3] = {};
    const int rc = vt_hdr_merge(nullptr, 0, kMax, iMax, jMax, spp, evStep, bps, 0, curve.data(), factors.data(),
                                stack.data(), stats, out.rgbe.data());
    if (rc < 0) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return out;
#endif
}

std::string ProcessPhotos::linearProfilePath(int code) const {
  const char* name = code == 4 ? "sRGBLinear" : code == 9 ? "AdobeRGBLinear" : code == 12 ? "ProPhotoRGBLinear" : nullptr;
  if (!name || profileFolder_.empty()) return {};
  return profileFolder_ + "/" + name + ".icc";
}

bool ProcessPhotos::readLinearProfile(int code, std::vector<std::uint8_t>* out) const {
  const std::string path = linearProfilePath(code);
  if (path.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 100 && size < (64L << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
      out->resize(static_cast<std::size_t>(size));
      ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
  }
  std::fclose(f);
  return ok;
}

int ProcessPhotos::saveMergedHDR(const MergedImage& image, const SourceMetadata* md) {
  bool cancelled = false;
  const std::string path0 = automationDico_ && automationDico_->outputPath ? *automationDico_->outputPath : "";
  if (path0.empty()) return -100;
  const int normalise = automationDico_->needNormalise.value_or(1);
  const int depth = automationDico_->outputDepth.value_or(32);

  std::vector<std::uint8_t> profile;
  MetadataBuf meta{};
  GpsInfo gps{};
  std::vector<std::uint8_t> iptc, xmp;
  int dpi = 300;
  if (md) {
    if (depth != 8 && md->ProfileLength > 0 && static_cast<int>(md->ProfileData.size()) >= md->ProfileLength) {
      char name[33] = {};
      const int code = get_profile_name(md->ProfileLength, md->ProfileData.data(), name);
      if (code == 4 || code == 9 || code == 12) readLinearProfile(code, &profile);
    }
    if (md->IptcLength > 0 && static_cast<int>(md->IptcData.size()) >= md->IptcLength)
      iptc.assign(md->IptcData.begin(), md->IptcData.begin() + md->IptcLength);
    if (md->ExifData && md->ExifData->size() > 239) std::memcpy(&meta, md->ExifData->data(), sizeof meta);
    if (md->GpsData && md->GpsData->size() > 95) std::memcpy(&gps, md->GpsData->data(), sizeof gps);
    if (md->xmpLen > 0 && static_cast<int>(md->XmpData.size()) >= md->xmpLen) {
      xmp.assign(md->XmpData.begin(), md->XmpData.begin() + md->xmpLen);
      xmp.push_back(0);
    }
    dpi = md->DPI >= 72 ? md->DPI : 300;
  }

  // Free name: never replace an existing file (a dangling link counts as existing).
  std::string path = path0;
  if (path_taken(path)) {
    const auto slash = path0.rfind('/');
    const auto dot = path0.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path0.substr(0, dot) : path0;
    const std::string ext = hasExt ? path0.substr(dot) : "";
    for (long k = 1; path_taken(path); ++k) path = stem + "_" + std::to_string(k) + ext;
  }

  int result = 0;
  const int w = iMax, h = jMax;
  if (depth == 8) {
    result = vt_io_rgbe_write(path.c_str(), w, h, &meta, "", image.rgbe.data());
    if (result < 0) {
      std::fprintf(stderr, "Error when writing Radiance file - error code is: %d\n", result);
      cancelled = true;
    }
  } else {
    // 16: three half floats a pixel; anything else: three 32-bit floats.
    const bool half = depth == 16;
    const std::size_t sampleBytes = half ? 2 : 4;
    std::unique_ptr<std::uint8_t[]> floats(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) *
                                                                           static_cast<std::size_t>(h) * 3 * sampleBytes]);
    if (!floats) {
      std::fprintf(stderr, "Not enough memory to create HDR\n");
      cancelled = true;
    } else {
      rgbe2fp(w, h, 3 * w, normalise != 0 ? 1 : 0, half ? 1 : 0, image.rgbe.data(), floats.get());
      ImageWriteSpec spec{};
      spec[0] = w;
      spec[1] = h;
      spec[2] = 3;
      spec[3] = half ? 3216 : 32;
      spec[4] = dpi;
      spec[5] = dpi;
      spec[6] = static_cast<std::int32_t>(profile.size());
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
    return -100;
  }
  return result;
}

int ProcessPhotos::checkHalfFormat(const std::string& path) const {
  const int order = tiff_byte_order(path);
  if (order < 0) return order;
  int bits = 0, format = 0;
  if (tiff_sample_layout(path, &bits, &format) && bits == 16 && format == 3) return 0;
  return order;
}

int ProcessPhotos::checkLegacyFPFile(const std::string& path) const {
  if (tiff_byte_order(path) != 2) return -1;
  std::string software;
  std::vector<std::uint8_t> profile;
  if (!tiff_software_and_profile(path, &software, &profile)) return -1;
  if (software != "Vantoral Tessaline") return -1;
  std::size_t text = 0;
  int L = 0;
  if (!find_profile_description(profile.data(), profile.size(), &text, &L)) return -1;
  std::fprintf(stderr, "Profile desc length: %d\n", L);
  if (L < 1) return -1;
  return non_linear_space_code(reinterpret_cast<const char*>(profile.data() + text), L);
}

int ProcessPhotos::upgradeFPProfile(const std::string& path) const {
  const int code = checkLegacyFPFile(path);
  if (code != 4 && code != 9 && code != 12) return -1;
  std::vector<std::uint8_t> linear;
  if (!readLinearProfile(code, &linear)) return -1;
  const int rc = tiff_replace_profile(path, linear);
  return rc > 0 ? 0 : rc;
}

}  // namespace vt::tessaline
