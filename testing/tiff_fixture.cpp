/*
 * Writes test TIFFs through libtiff and converts number vectors to the raw bytes a page holds. For
 * each page the writer checks the sizes and depth, sets the tags, writes the samples and closes
 * the directory, in that order, because libtiff lays out the data from the tags. Failure at any of
 * these steps ends the whole write with false, and the handle is closed on each way out.
 */
#include "testing/tiff_fixture.h"

#include <tiffio.h>

#include <Imath/half.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vt::testing {

TiffPage tiff_page(int width, int height, int spp, int bits, int sampleFormat) {
  TiffPage p;
  p.width = width;
  p.height = height;
  p.spp = spp;
  p.bits = bits;
  p.sample_format = sampleFormat;
  return p;
}

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The &= does not short-circuit, so the remaining tags are still tried after one fails and the
// result covers them together.
bool set_tags(TIFF* t, const TiffPage& p) {
  bool ok = true;
  ok &= TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(p.spp)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(p.bits)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(p.sample_format)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(p.compression)) == 1;
  // Must follow the compression tag: libtiff knows Predictor only once a codec that supports it
  // has been chosen.
  if (p.predictor > 0) ok &= TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(p.predictor)) == 1;
  const int photometric = p.photometric >= 0 ? p.photometric : (p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  ok &= TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(photometric)) == 1;
  ok &= TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) == 1;
  // A page of four samples whose last is not alpha, such as CMYK, needs alpha turned off, since
  // the field is on by default.
  if (p.alpha && (p.spp == 2 || p.spp == 4)) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok &= TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra) == 1;
  }
  if (p.subfile_type >= 0) ok &= TIFFSetField(t, TIFFTAG_SUBFILETYPE, static_cast<std::uint32_t>(p.subfile_type)) == 1;
  if (p.orientation > 0) ok &= TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(p.orientation)) == 1;
  if (p.resolution > 0) {
    ok &= TIFFSetField(t, TIFFTAG_XRESOLUTION, p.resolution) == 1;
    ok &= TIFFSetField(t, TIFFTAG_YRESOLUTION, p.resolution) == 1;
  }
  if (!p.software.empty()) ok &= TIFFSetField(t, TIFFTAG_SOFTWARE, p.software.c_str()) == 1;
  if (!p.icc.empty())
    ok &= TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data()) == 1;
  if (p.tile_width > 0 && p.tile_height > 0) {
    ok &= TIFFSetField(t, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(p.tile_width)) == 1;
    ok &= TIFFSetField(t, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(p.tile_height)) == 1;
  } else {
    // Zero rows per strip falls back to the height, which puts the image in a single strip. A page
    // with just one tile side set also ends up here.
    const int rps = p.rows_per_strip > 0 ? p.rows_per_strip : p.height;
    ok &= TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rps)) == 1;
  }
  // Runs last so that it can replace tags set above. It returns nothing, so a tag that fails
  // inside it does not make the page fail.
  if (p.extra_tags) p.extra_tags(t);
  return ok;
}

// Writes the samples. Each block goes through a scratch copy: libtiff swaps the bytes of
// what it is given in place when the file's order is not the machine's.
bool write_samples(TIFF* t, const TiffPage& p) {
  if (p.bits % 8 != 0 || p.bits == 24) {
    // Packed rows as stored, one strip of rows after another.
    if (p.separate_planes || p.tile_width > 0) return false;
    // Rows are rounded up to whole bytes: five 4-bit samples are 20 bits and take 3 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(p.width) * p.spp * p.bits + 7) / 8;
    std::vector<std::uint8_t> px = p.pixels;
    px.resize(rowBytes * static_cast<std::size_t>(p.height), 0);
    for (int y = 0; y < p.height; ++y) {
      std::vector<std::uint8_t> row(px.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                                    px.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) != 1) return false;
    }
    return true;
  }
  const std::size_t sb = static_cast<std::size_t>(p.bits / 8);
  const std::size_t w = static_cast<std::size_t>(p.width), h = static_cast<std::size_t>(p.height);
  const std::size_t spp = static_cast<std::size_t>(p.spp);
  std::vector<std::uint8_t> px = p.pixels;
  // Brings the buffer to exactly the image size, which the unchecked indexing in the lambda below
  // relies on. Missing samples become zeros and surplus bytes are dropped.
  px.resize(w * h * spp * sb, 0);
  auto sample = [&](std::size_t x, std::size_t y, std::size_t s) { return &px[((y * w + x) * spp + s) * sb]; };
  const int planes = p.separate_planes ? p.spp : 1;
  // With separate planes a block carries one sample per pixel and the loops run once per plane;
  // otherwise a single pass copies whole pixels.
  const std::size_t perPixel = p.separate_planes ? 1 : spp;  // samples in a block's pixel
  if (p.tile_width > 0 && p.tile_height > 0) {
    const std::size_t tw = static_cast<std::size_t>(p.tile_width), th = static_cast<std::size_t>(p.tile_height);
    std::vector<std::uint8_t> tile(tw * th * perPixel * sb);
    for (int plane = 0; plane < planes; ++plane)
      for (std::size_t y = 0; y < h; y += th)
        for (std::size_t x = 0; x < w; x += tw) {
          // The buffer is reused, so it is cleared before each tile. At the right and bottom edges
          // the part outside the image stays zero: in an image 20 wide with tiles of 16, the
          // second tile has 4 columns of pixels and 12 of zeros.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::size_t r = 0; r < th && y + r < h; ++r)
            for (std::size_t c = 0; c < tw && x + c < w; ++c)
              std::memcpy(&tile[(r * tw + c) * perPixel * sb], sample(x + c, y + r, p.separate_planes ? plane : 0),
                          perPixel * sb);
          if (TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0,
                            static_cast<std::uint16_t>(plane)) < 0)
            return false;
        }
    return true;
  }
  std::vector<std::uint8_t> row(w * perPixel * sb);
  // Planes form the outer loop so that rows reach libtiff in sequence within each plane, as
  // compressed strips require.
  for (int plane = 0; plane < planes; ++plane)
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x)
        std::memcpy(&row[x * perPixel * sb], sample(x, y, p.separate_planes ? plane : 0), perPixel * sb);
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) != 1)
        return false;
    }
  return true;
}

}  // namespace

bool write_tiff_fixture(const std::string& path, const std::vector<TiffPage>& pages, bool bigEndian, bool bigTiff) {
  std::string mode = "w";
  // In libtiff's mode string b and l choose big-endian or little-endian output, and 8 chooses
  // BigTIFF; b is not the binary flag of fopen.
  mode += bigEndian ? 'b' : 'l';
  if (bigTiff) mode += '8';
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), mode.c_str()));
  if (!t) return false;
  for (const TiffPage& p : pages) {
    const bool depth = p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 || p.bits == 16 || p.bits == 24 ||
                       p.bits == 32 || p.bits == 64;
    // Checked before the tags are set, as the casts to unsigned there would turn a negative size
    // into a huge one.
    if (p.width <= 0 || p.height <= 0 || p.spp <= 0 || !depth) return false;
    // TIFFWriteDirectory finishes the current page and leaves an empty directory for the next, so
    // no tag carries over.
    if (!set_tags(t.get(), p) || !write_samples(t.get(), p) || TIFFWriteDirectory(t.get()) != 1) return false;
  }
  return true;
}

std::vector<std::uint8_t> sample_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * sizeof(float));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<std::uint8_t> half_sample_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> out(v.size() * 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Conversion rounds to the nearest half: 1.0 becomes 0x3C00, and values too large for a half
    // become infinity.
    const std::uint16_t bits = Imath::half(v[i]).bits();
    std::memcpy(&out[2 * i], &bits, 2);
  }
  return out;
}

std::vector<std::uint8_t> sample_bytes(const std::vector<std::uint16_t>& v) {
  std::vector<std::uint8_t> out(v.size() * 2);
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

}  // namespace vt::testing
