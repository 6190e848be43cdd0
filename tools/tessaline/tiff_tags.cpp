/*
 * Answers small questions about one TIFF file, each call opening the path afresh and closing it
 * before returning. The byte order comes from the first four bytes alone, without libtiff; the
 * other readers go through one quiet open that yields a libtiff handle or null. Results are copied
 * out before the handle is closed, so callers hold nothing of libtiff's.
 */
#include "tessaline/tiff_tags.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/input_file.h"

namespace vt::tessaline {

namespace {

// libtiff's warnings and errors would land on standard error; the callers report by code.
void quiet(const char*, const char*, va_list) {}

// Only a regular file is opened: a FIFO named as a photo must not block the run.
TIFF* open_quiet(const std::string& path, const char* mode) {
  // These handlers are global to the process, so libtiff stays quiet for other users too after the
  // first call.
  TIFFSetWarningHandler(quiet);
  TIFFSetErrorHandler(quiet);
  const int fd = open_regular_file(path.c_str());
  if (fd < 0) return nullptr;
  TIFF* t = TIFFFdOpen(fd, path.c_str(), mode);
  // A failed TIFFFdOpen leaves the descriptor with us; after success TIFFClose closes it.
  if (!t) ::close(fd);
  return t;
}

}  // namespace

int tiff_byte_order(const std::string& path) {
  std::FILE* f = fopen_regular(path.c_str()).release();
  if (!f) return -1;
  unsigned char h[4] = {};
  const std::size_t got = std::fread(h, 1, 4, f);
  std::fclose(f);
  if (got < 2) return -2;
  const bool little = h[0] == 'I' && h[1] == 'I';
  const bool big = h[0] == 'M' && h[1] == 'M';
  if (!little && !big) return -2;
  // A file of two or three bytes with a valid order mark gives -3, not -2.
  if (got < 4) return -3;
  // Both "II" 2A 00 and "MM" 00 2A give 42.
  const int magic = little ? h[2] | (h[3] << 8) : (h[2] << 8) | h[3];
  if (magic != 42) return -3;
  return little ? 2 : 1;
}

int tiff_x_resolution(const std::string& path) {
  // BigTIFF, whose magic is 43, stops here and gives 0.
  if (tiff_byte_order(path) < 1) return 0;
  TIFF* t = open_quiet(path, "r");
  if (!t) return 0;
  float xres = 0.0f;
  int dpi = 0;
  // The upper bound keeps the cast within int, and NaN fails the comparisons; 299.9 gives 299.
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) == 1 && xres > 0.0f && xres < 2.0e9f) dpi = static_cast<int>(xres);
  TIFFClose(t);
  return dpi;
}

bool tiff_sample_layout(const std::string& path, int* bits, int* format) {
  TIFF* t = open_quiet(path, "r");
  if (!t) return false;
  std::uint16_t b = 0, f = SAMPLEFORMAT_UINT;
  // An absent tag gives libtiff's default, 1 bit here.
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &b);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &f);
  TIFFClose(t);
  *bits = b;
  *format = f;
  return true;
}

bool tiff_software_and_profile(const std::string& path, std::string* software, std::vector<std::uint8_t>* profile) {
  TIFF* t = open_quiet(path, "r");
  if (!t) return false;
  bool haveSoftware = false, haveProfile = false;
  // Opening has already read the first directory, so it is examined before advancing.
  do {
    char* text = nullptr;
    if (!haveSoftware && TIFFGetField(t, TIFFTAG_SOFTWARE, &text) == 1 && text) {
      *software = text;
      haveSoftware = true;
    }
    std::uint32_t count = 0;
    void* data = nullptr;
    // libtiff has checked the count against the file before handing the bytes over.
    if (!haveProfile && TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &data) == 1 && data && count > 0) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      // Copied because libtiff owns the bytes and may free them at the next directory.
      profile->assign(p, p + count);
      haveProfile = true;
    }
  } while ((!haveSoftware || !haveProfile) && TIFFReadDirectory(t) == 1);
  TIFFClose(t);
  // True even when neither was found; the outputs then keep the caller's values.
  return true;
}

}  // namespace vt::tessaline
