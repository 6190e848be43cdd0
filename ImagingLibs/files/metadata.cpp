/*
 * Turns photo metadata as read from a file into the forms the rest of the program uses: rational
 * words, a relative exposure value, a time difference and a colour-space name. The functions hold
 * no shared mutable state and report through return codes and output pointers. Exposure data flows
 * from the float record into MetadataBuf, whose rationals the exposure calculation then divides.
 * Profile naming chains two bounded byte searches: one finds the description text, the other looks
 * for a known name inside it.
 */
#include "files/metadata.h"

#include <algorithm>
#include <cstring>

#include "files/convert.h"
#include "files/image_records.h"

namespace vt {

using files_detail::rational_from_value;
using files_detail::scan_int;

int metadataBufFromExifInfo(const ExifInfo* exif, MetadataBuf* meta, GpsInfo* gps) {
  if (!exif || !meta) return 0;
  // Photo metadata travels with scale 100 from the EXIF route.
  constexpr std::int32_t kScale = 100;
  // A zero, negative or NaN value leaves its pair untouched, so absent quantities read as 0/0 only
  // if the caller zeroed the record.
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
  // Whole fields are copied, so a text that fills its field arrives without a NUL and readers must
  // bound their reads.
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
  // For 1/100 s, f/2 and ISO 400 this gives 0.01 × 400 / 4 = 1.0.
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
    // Nothing is checked after the seconds, so trailing bytes are accepted.
    if (k == 5) break;
    if (kSeparators[k] == ' ') {
      // A blank in the pattern matches any run of white space, even none.
      while (p < end && files_detail::is_space(*p)) ++p;
    } else {
      if (p >= end || *p != kSeparators[k]) return -1;
      ++p;
    }
  }
  // std::tm counts years from 1900 and months from 0: 2013:07 becomes 113 and 6. mktime normalises
  // out-of-range fields, so month 13 rolls into the next January instead of failing.
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  // A negative value lets the library decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // Catches mktime's -1 as well as dates at or before the epoch.
  if (t <= 0) return -2;
  *result = std::difftime(reference, t);
  return 1;
}

bool find_icc_description(const std::uint8_t* profile, std::size_t size, std::size_t from, IccDescription* found) {
  if (!profile || !found) return false;
  static const std::uint8_t kSignature[11] = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0};
  // Added on the left because size - 17 would wrap for small profiles. A match at 10 puts the text
  // at 22 and needs 27 bytes, so at least five text bytes exist.
  for (std::size_t i = from; i + 17 <= size; ++i) {
    if (std::memcmp(profile + i, kSignature, sizeof kSignature) != 0) continue;
    found->text = i + 12;
    found->length = profile[i + 11];
    return true;
  }
  return false;
}

int find_icc_space_name(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::size_t limit,
                        std::size_t* at) {
  static const struct {
    const char* text;
    std::size_t n;
  } kNames[] = {{"sRGB", 4}, {"Adobe RGB", 9}, {"ProPhoto RGB", 12}};
  if (!bytes) return -1;
  // `end` bounds only where a name begins; it may run beyond it up to `limit`.
  for (std::size_t p = begin; p < end; ++p)
    for (const auto& nm : kNames)
      if (p + nm.n <= limit && std::memcmp(bytes + p, nm.text, nm.n) == 0) {
        if (at) *at = p;
        return static_cast<int>(nm.n);
      }
  return -1;
}

int get_profile_name(int length, const std::uint8_t* profile, char* name) {
  if (!name) return kIccNameNone;
  std::memset(name, 0, 32);
  // A negative length must be rejected before the cast, which would make it huge.
  if (!profile || length < 0) return kIccNameNone;
  const std::size_t len = static_cast<std::size_t>(length);
  // The search starts at byte 32, inside the header, so a profile of fewer than 49 bytes
  // holds no description.
  IccDescription d;
  if (!find_icc_description(profile, len, 32, &d)) return kIccNameNone;
  // Never read past the profile: the copy and the comparisons stop at its end.
  if (d.length > 0) {
    std::size_t at = 0;
    const int n = find_icc_space_name(profile, d.text, std::min(d.text + static_cast<std::size_t>(d.length), len),
                                      len, &at);
    if (n > 0) {
      std::memcpy(name, profile + at, static_cast<std::size_t>(n));
      return n;
    }
  }
  // The search guarantees d.text < len, so the subtraction cannot wrap. The length byte is ignored
  // here, so bytes following a short text may be copied too.
  std::memcpy(name, profile + d.text, std::min<std::size_t>(32, len - d.text));
  return kIccNameText;
}

}  // namespace vt
