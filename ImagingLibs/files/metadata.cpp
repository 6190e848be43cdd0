#include "files/metadata.h"

#include <algorithm>
#include <cstring>

#include "files/convert.h"

namespace vt {

using files_detail::rational_from_value;
using files_detail::scan_int;

int metadataBufFromExifInfo(const ExifInfo* exif, MetadataBuf* meta, GpsInfo* gps) {
  if (!exif || !meta) return 0;
  // Photo metadata travels with scale 100 from the EXIF route.
  constexpr std::int32_t kScale = 100;
  rational_from_value(exif->exposureTime, kScale, &meta->numExposure, &meta->denExposure);
  rational_from_value(exif->fNumber, kScale, &meta->numAperture, &meta->denAperture);
  rational_from_value(exif->focalLength, kScale, &meta->numFocal, &meta->denFocal);
  rational_from_value(exif->fpXResolution, kScale, &meta->numFPX, &meta->denFPX);
  meta->iso = exif->iso;
  meta->camera = 0;
  meta->focal35 = exif->focal35;
  meta->fpUnit = exif->fpUnit;
  meta->thumb_offset = exif->thumb_offset;
  meta->thumb_datalen = exif->thumb_datalen;
  meta->iptc_offset = exif->iptc_offset;
  meta->iptc_datalen = exif->iptc_datalen;
  meta->orientation = exif->orientation;
  meta->xmp_offset = exif->xmp_offset;
  meta->xmp_datalen = exif->xmp_datalen;
  std::memcpy(meta->model, exif->model, sizeof meta->model);
  std::memcpy(meta->date_time, exif->date_time, sizeof meta->date_time);
  std::memcpy(meta->lens, exif->lens, sizeof meta->lens);
  if (gps) {
    std::memcpy(gps->latitude, exif->latitude, sizeof gps->latitude);
    std::memcpy(gps->longitude, exif->longitude, sizeof gps->longitude);
    std::memcpy(gps->altitude, exif->altitude, sizeof gps->altitude);
    std::memcpy(gps->timeStamp, exif->timeStamp, sizeof gps->timeStamp);
    gps->latitudeRef = exif->latitudeRef;
    gps->longitudeRef = exif->longitudeRef;
    gps->altitudeRef = exif->altitudeRef;
    std::memcpy(gps->dateStamp, exif->dateStamp, sizeof gps->dateStamp);
  }
  return meta->numExposure;
}

int relativeEVfromExifBuf(const MetadataBuf* meta, float* ev) {
  if (!meta || !ev) return 0;
  if (meta->denExposure == 0) {
    *ev = 0.0f;
    return 0;
  }
  const float t = static_cast<float>(meta->numExposure) / static_cast<float>(meta->denExposure);
  float result = t;
  if (meta->numAperture > 0 && meta->denAperture > 0 && meta->iso > 0) {
    const float n = static_cast<float>(meta->numAperture) / static_cast<float>(meta->denAperture);
    result = t * static_cast<float>(meta->iso) / (n * n);
  }
  *ev = result;
  return result > 0.0f ? 1 : 0;
}

int time_from_datetime(const char* text, std::time_t reference, double* result) {
  if (!text || !result) return -1;
  // A date field is 20 bytes; read no further even when it lacks its NUL.
  const char* end = text + strnlen(text, 20);
  const char* p = text;
  int v[6];
  static const char kSeparators[6] = {':', ':', ' ', ':', ':', 0};
  for (int k = 0; k < 6; ++k) {
    if (!scan_int(p, end, &v[k])) return -1;
    if (k == 5) break;
    if (kSeparators[k] == ' ') {
      // A blank in the pattern matches any run of white space, even none.
      while (p < end && files_detail::is_space(*p)) ++p;
    } else {
      if (p >= end || *p != kSeparators[k]) return -1;
      ++p;
    }
  }
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t <= 0) return -2;
  *result = std::difftime(reference, t);
  return 1;
}

int get_profile_name(int length, const std::uint8_t* profile, char* name) {
  if (!name) return -1;
  std::memset(name, 0, 32);
  const std::int64_t len = length;
  if (!profile || len - 16 < 33) return -1;
  static const std::uint8_t kZeros[7] = {0, 0, 0, 0, 0, 0, 0};
  for (std::int64_t i = 32; i < len - 16; ++i) {
    if (std::memcmp(profile + i, "desc", 4) != 0 || std::memcmp(profile + i + 4, kZeros, 7) != 0) continue;
    const int count = profile[i + 11];
    const std::int64_t text = i + 12;
    // Never read past the profile: the copy and the comparisons stop at its end.
    const std::size_t avail = static_cast<std::size_t>(len - text);
    const std::size_t copy32 = std::min<std::size_t>(32, avail);
    if (count > 0) {
      static const struct {
        const char* text;
        std::size_t n;
      } kNames[] = {{"sRGB", 4}, {"Adobe RGB", 9}, {"ProPhoto RGB", 12}};
      for (std::int64_t p = text; p < text + count && p < len; ++p) {
        for (const auto& nm : kNames) {
          if (static_cast<std::size_t>(len - p) >= nm.n && std::memcmp(profile + p, nm.text, nm.n) == 0) {
            std::memcpy(name, nm.text, nm.n);
            return static_cast<int>(nm.n);
          }
        }
      }
    }
    std::memcpy(name, profile + text, copy32);
    return 32;
  }
  return -1;
}

}  // namespace vt
