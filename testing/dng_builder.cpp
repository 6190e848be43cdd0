/*
 * Wraps a DngSpec in a TIFF page of one 16-bit sample per pixel and passes it to the shared
 * fixture writer. The DNG tags travel as a callback that holds the caller's spec by reference, so
 * it must not run after write_dng returns.
 */
#include "testing/dng_builder.h"

#include <tiffio.h>

#include "testing/tiff_fixture.h"

namespace vt::testing {

bool write_dng(const std::string& path, const DngSpec& s) {
  if (s.width < 1 || s.height < 1) return false;
  TiffPage page = tiff_page(s.width, s.height, 1, 16);
  page.subfile_type = 0;
  page.photometric = 32803;  // colour filter array
  page.orientation = s.orientation;
  std::vector<std::uint16_t> samples = s.samples;
  // A short list is padded with the level and a long one is cut: at 64 x 48, 3000 given samples
  // get 72 more.
  samples.resize(static_cast<std::size_t>(s.width) * s.height, s.level);  // none given: a flat field
  page.pixels = sample_bytes(samples);
  page.extra_tags = [&s](TIFF* t) {
    const std::uint8_t version[4] = {1, 4, 0, 0};
    const std::uint16_t repeat[2] = {2, 2};
    // libtiff reads the black level through a float pointer and the white level through a 32-bit
    // one, so the 16-bit fields are widened first.
    const float black = s.black;
    const std::uint32_t white = s.white;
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
  };
  return write_tiff_fixture(path, page);
}

}  // namespace vt::testing
