// The three float-TIFF questions of the command line.
#include <cstdio>

#include "files/image_records.h"
#include "files/tiff_writer.h"
#include "foundation/refusals.h"
#include "tessaline/process_photos.h"
#include "tessaline/profile_utils.h"
#include "tessaline/result_writer.h"
#include "tessaline/tiff_tags.h"

namespace vt::tessaline {

namespace {

constexpr int kTiffLittleEndian = 2;  // tiff_byte_order's answer for "II"

bool is_named_space(int code) {
  return code == kIccNameSRGB || code == kIccNameAdobeRGB || code == kIccNameProPhotoRGB;
}

}  // namespace

int ProcessPhotos::checkHalfFormat(const std::string& path) const {
  const int order = tiff_byte_order(path);
  if (order < 0) return order;
  int bits = 0, format = 0;
  if (tiff_sample_layout(path, &bits, &format) && vt::tiff_samples(bits, format) == vt::TiffSamples::HalfFloat) return 0;
  return order;
}

int ProcessPhotos::checkLegacyFPFile(const std::string& path) const {
  if (tiff_byte_order(path) != kTiffLittleEndian) return -1;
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
  if (!is_named_space(code)) return -1;
  std::vector<std::uint8_t> linear;
  if (!read_linear_profile(profileFolder_, code, &linear)) return -1;
  const int rc = update_tif_profile(static_cast<int>(linear.size()), linear.data(), path.c_str());
  // 0 from the replacer means it found no profile entry to replace: nothing was upgraded.
  return rc > 0 ? 0 : rc < 0 ? rc : -1;
}

}  // namespace vt::tessaline
