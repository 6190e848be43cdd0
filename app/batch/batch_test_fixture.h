// Small photos for the batch tests: JPEG files whose EXIF holds an exposure time, an
// f-number, an ISO and a capture date, written into a test's own folder.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt::app::batch::test {

struct Exposure {
  std::int32_t expNum = 1, expDen = 60;  // exposure time
  std::int32_t fNum = 8, fDen = 1;       // f-number (fDen 0: none written)
  int iso = 100;
  std::string date = "2024:05:01 10:00:00";
};

// The bytes of a JPEG whose EXIF holds `e`.
inline std::string exifJpeg(const Exposure& e) {
  vt::testing::TiffBuilder b(false);
  const int ifd0 = b.add_ifd();
  const int exif = b.add_ifd();
  b.pointer(ifd0, 34665, exif);
  b.rational_entry(exif, 33434, e.expNum, e.expDen);
  if (e.fDen != 0) b.rational_entry(exif, 33437, e.fNum, e.fDen);
  b.short_entry(exif, 34855, static_cast<std::uint16_t>(e.iso));
  b.ascii_entry(exif, 36867, e.date + std::string(1, '\0'));
  return vt::testing::jpeg_file({vt::testing::jpeg_exif_segment(b.build())});
}

inline QString writePhoto(const std::string& path, const Exposure& e = {}) {
  vt::testing::write_file(path, exifJpeg(e));
  return QString::fromStdString(path);
}

}  // namespace vt::app::batch::test
