/*
 * Opens a TIFF with libtiff, turns down layouts it does not handle, and reads all rows into one
 * byte buffer before anything goes to the caller. Eight-bit data is then moved into `bytes` and
 * 16-bit data copied into `words`, with the other vector left empty. A failed load therefore
 * leaves *out as it was.
 */
#include "testing/tiff_loader.h"

#include <tiffio.h>

#include <cstring>
#include <memory>

namespace vt::testing {

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool load_tiff(const std::string& path, LoadedTiff* out, std::string* error) {
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) return fail(error, "cannot open " + path);
  // TIFFGetField leaves its target alone when the tag is absent, so a missing width or height
  // stays 0 and is turned down below.
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  if (w == 0 || h == 0 || w > 65535 || h > 65535 || spp < 1 || spp > 8)
    return fail(error, "unsupported size in " + path);
  if ((bps != 8 && bps != 16) || planar != PLANARCONFIG_CONTIG)
    return fail(error, "unsupported sample layout in " + path);
  if (TIFFIsTiled(tif.get())) return fail(error, "tiled TIFF not supported: " + path);

  const std::size_t rowBytes = static_cast<std::size_t>(w) * spp * (bps / 8);
  // TIFFReadScanline writes a whole libtiff scanline into raw, so the two sizes must agree or a
  // row could run past its place. A row of 100 RGB pixels at 16 bits is 100 × 3 × 2 = 600 bytes.
  if (static_cast<std::size_t>(TIFFScanlineSize64(tif.get())) != rowBytes)
    return fail(error, "unexpected row size in " + path);
  std::vector<std::uint8_t> raw(rowBytes * h);
  for (std::uint32_t y = 0; y < h; ++y)
    if (TIFFReadScanline(tif.get(), raw.data() + rowBytes * y, y, 0) < 0)
      return fail(error, "read error in " + path);

  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->spp = spp;
  out->bps = bps;
  out->bytes.clear();
  out->words.clear();
  if (bps == 8) {
    out->bytes = std::move(raw);
  } else {
    // libtiff hands 16-bit samples in the machine's byte order.
    out->words.resize(raw.size() / 2);
    std::memcpy(out->words.data(), raw.data(), raw.size());
  }
  return true;
}

}  // namespace vt::testing
