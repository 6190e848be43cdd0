#include "testing/dng_builder.h"

#include <tiffio.h>

#include <memory>

namespace vt::testing {

bool write_dng(const std::string& path, const DngSpec& s) {
  if (s.width < 1 || s.height < 1) return false;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), [](TIFF* t) {
    if (t) TIFFClose(t);
  });
  if (!tif) return false;
  TIFF* t = tif.get();
  const std::uint8_t version[4] = {1, 4, 0, 0};
  const std::uint16_t repeat[2] = {2, 2};
  const float black = s.black;
  const std::uint32_t white = s.white;
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.height));
  TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(s.orientation));
  TIFFSetField(t, TIFFTAG_MAKE, s.make.c_str());
  TIFFSetField(t, TIFFTAG_MODEL, s.model.c_str());
  if (!s.datetime.empty()) TIFFSetField(t, TIFFTAG_DATETIME, s.datetime.c_str());
  TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, (s.make + " " + s.model).c_str());
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, s.cfa);
  TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, &black);
  TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, s.colour_matrix);
  TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, s.as_shot_neutral);
  TIFFSetField(t, TIFFTAG_DEFAULTSCALE, s.default_scale);

  std::vector<std::uint16_t> row(static_cast<std::size_t>(s.width));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x)
      row[x] = s.samples.empty() ? s.level : s.samples[static_cast<std::size_t>(y) * s.width + x];
    if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return false;
  }
  return TIFFWriteDirectory(t) != 0;
}

}  // namespace vt::testing
