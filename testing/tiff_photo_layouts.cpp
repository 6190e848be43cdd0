/*
 * Writes one RGB picture as a TIFF in a chosen layout. stored_for turns the kind into a Stored
 * record: the tags plus a function giving the stored value of a pixel's sample. write_tiff_layout
 * sets the tags from that record, then walks the strips or tiles plane by plane, asks the function
 * for each sample and lets put_sample pack it into a chunk buffer that libtiff encodes. For
 * palette kinds, palette_grid serves both the index function and the colour map, so both number
 * the colours alike.
 */
#include "testing/tiff_photo_layouts.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace vt::testing {

namespace {

// unique_ptr runs this on every return path but skips it for null, so a failed TIFFOpen closes
// nothing.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// How a kind is stored: its tags and, for each pixel and sample, the stored value (the bits of
// a float for floating-point samples).
struct Stored {
  int spp = 3;
  int bits = 8;
  int photometric = PHOTOMETRIC_RGB;
  int format = SAMPLEFORMAT_UINT;
  int compression = COMPRESSION_NONE;
  bool separate = false;
  int tile = 0;  // > 0: square tiles of this side
  // spp must equal the colour samples plus the size of this list: 3 + 2 = 5 for RGB with two
  // extras.
  std::vector<std::uint16_t> extras;  // ExtraSamples kinds
  int paletteBits = 0;                // > 0: a colour map of 2^paletteBits entries
  int subsampling = 0;                // > 0: YCbCr subsampling (both ways)
  // `s` is the sample's place within the pixel, also when the planes are separate. Bits above the
  // sample's width are dropped on storing.
  std::function<std::uint32_t(int x, int y, int s)> value;
};

// The map of a palette of 2^bits colours: a grid of levels of red, green and blue.
struct PaletteGrid {
  int lr, lg, lb;
};
// The level counts multiply to 2^bits, so the grid fills the colour map exactly: 4 × 2 × 2 = 16
// for 4 bits, 64 × 32 × 32 = 65536 for 16. With 1 bit only red is told apart.
PaletteGrid palette_grid(int bits) {
  switch (bits) {
    case 1: return {2, 1, 1};
    case 2: return {2, 2, 1};
    case 4: return {4, 2, 2};
    case 8: return {8, 8, 4};
    default: return {64, 32, 32};  // 16
  }
}
// Spreads the levels over 0 to 255, rounding down: four levels give 0, 85, 170 and 255. A single
// level would divide by zero, so it gets the middle value 128.
int level_value(int q, int levels) { return levels == 1 ? 128 : q * 255 / (levels - 1); }

std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The value functions keep a reference to rgb, so the result must not outlive the caller's vector.
// The defaults describe uncompressed 8-bit RGB in strips, and each case changes only what differs
// from them.
Stored stored_for(TiffLayoutKind kind, int w, const std::vector<std::uint8_t>& rgb) {
  Stored s;
  auto at = [&rgb, w](int x, int y, int c) -> int { return rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c]; };
  // The weights add up to 8, so the result stays within 0 to 255 and a grey pixel keeps its value:
  // (2 + 5 + 1) × 90 / 8 = 90.
  auto luma = [at](int x, int y) { return (2 * at(x, y, 0) + 5 * at(x, y, 1) + at(x, y, 2)) / 8; };
  s.value = [at](int x, int y, int c) { return static_cast<std::uint32_t>(at(x, y, c)); };
  switch (kind) {
    case TiffLayoutKind::Rgb8: s.compression = COMPRESSION_LZW; break;
    case TiffLayoutKind::Rgb16Tiles:
      s.bits = 16;
      s.tile = 16;
      // A factor of 257 stretches 8 bits over the full 16-bit range: 255 × 257 = 65535.
      s.value = [at](int x, int y, int c) { return static_cast<std::uint32_t>(at(x, y, c) * 257); };
      break;
    case TiffLayoutKind::Rgb8Planes: s.separate = true; break;
    case TiffLayoutKind::Rgba8:
      s.spp = 4;
      s.extras = {EXTRASAMPLE_UNASSALPHA};
      s.value = [at](int x, int y, int c) { return c < 3 ? static_cast<std::uint32_t>(at(x, y, c)) : 255u; };
      break;
    case TiffLayoutKind::RgbExtras8:
      s.spp = 5;
      s.extras = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
      s.value = [at](int x, int y, int c) {
        // The extra samples vary with position and wrap at 256: sample 3 at (10, 5) is 310 + 85 +
        // 3 = 398, stored as 142.
        return c < 3 ? static_cast<std::uint32_t>(at(x, y, c))
                     : static_cast<std::uint32_t>((x * 31 + y * 17 + c) & 0xff);
      };
      break;
    case TiffLayoutKind::Palette1:
    case TiffLayoutKind::Palette2:
    case TiffLayoutKind::Palette4:
    case TiffLayoutKind::Palette8:
    case TiffLayoutKind::Palette16: {
      const int bits = kind == TiffLayoutKind::Palette1   ? 1
                       : kind == TiffLayoutKind::Palette2 ? 2
                       : kind == TiffLayoutKind::Palette4 ? 4
                       : kind == TiffLayoutKind::Palette8 ? 8
                                                          : 16;
      s.spp = 1;
      s.bits = bits;
      s.photometric = PHOTOMETRIC_PALETTE;
      s.paletteBits = bits;
      s.compression = bits == 4 ? COMPRESSION_LZW : COMPRESSION_NONE;
      const PaletteGrid g = palette_grid(bits);
      s.value = [at, g](int x, int y, int) {
        // Each channel falls into one of its equal bins, and the bins are the digits of the index,
        // blue running fastest. With 4 bits, (200, 100, 30) gives qr 3, qg 0, qb 0 and so index (3
        // × 2 + 0) × 2 + 0 = 12.
        const int qr = at(x, y, 0) * g.lr / 256, qg = at(x, y, 1) * g.lg / 256, qb = at(x, y, 2) * g.lb / 256;
        return static_cast<std::uint32_t>((qr * g.lg + qg) * g.lb + qb);
      };
      break;
    }
    case TiffLayoutKind::YCbCr8:
      s.photometric = PHOTOMETRIC_YCBCR;
      s.subsampling = 1;
      s.value = [at](int x, int y, int c) {
        const double r = at(x, y, 0), g = at(x, y, 1), b = at(x, y, 2);
        const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
        // Chroma is centred on 128, so greys store 128 in both chroma samples. Pure blue comes to
        // about 255.5 in sample 1, which can round to 256; the clamp keeps that from wrapping to 0
        // in eight bits.
        const double v = c == 0 ? yy : c == 1 ? (b - yy) / 1.772 + 128 : (r - yy) / 1.402 + 128;
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
      };
      break;
    case TiffLayoutKind::YCbCrJpeg:
      // The codec takes RGB and stores YCbCr.
      s.photometric = PHOTOMETRIC_YCBCR;
      s.subsampling = 2;
      s.compression = COMPRESSION_JPEG;
      break;
    case TiffLayoutKind::Grey8:
    case TiffLayoutKind::Grey16:
    case TiffLayoutKind::MinIsWhite8:
    case TiffLayoutKind::GreyAlpha8:
      s.spp = kind == TiffLayoutKind::GreyAlpha8 ? 2 : 1;
      s.bits = kind == TiffLayoutKind::Grey16 ? 16 : 8;
      s.photometric = kind == TiffLayoutKind::MinIsWhite8 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
      if (kind == TiffLayoutKind::GreyAlpha8) s.extras = {EXTRASAMPLE_UNASSALPHA};
      s.compression = kind == TiffLayoutKind::MinIsWhite8 ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE;
      s.value = [luma, kind](int x, int y, int c) -> std::uint32_t {
        // Sample 1 is asked for only with the grey-alpha kind, where it is an opaque alpha.
        if (c == 1) return 255;
        const int l = luma(x, y);
        if (kind == TiffLayoutKind::Grey16) return static_cast<std::uint32_t>(l * 257);
        // White is 0 in a min-is-white file, so the luminance is turned over: 200 is stored as 55.
        return static_cast<std::uint32_t>(kind == TiffLayoutKind::MinIsWhite8 ? 255 - l : l);
      };
      break;
    case TiffLayoutKind::Cmyk8:
      s.spp = 4;
      s.photometric = PHOTOMETRIC_SEPARATED;
      s.value = [at](int x, int y, int c) { return c < 3 ? static_cast<std::uint32_t>(255 - at(x, y, c)) : 0u; };
      break;
    case TiffLayoutKind::Rgb32Unsigned:
      s.bits = 32;
      // Repeats the byte four times, so that 255 becomes 0xFFFFFFFF, the full 32-bit range.
      s.value = [at](int x, int y, int c) { return static_cast<std::uint32_t>(at(x, y, c)) * 0x01010101u; };
      break;
    case TiffLayoutKind::Rgb16Signed:
      s.bits = 16;
      s.format = SAMPLEFORMAT_INT;
      // The largest value, 255 × 128 = 32640, still fits a signed 16-bit sample, so none turns
      // negative.
      s.value = [at](int x, int y, int c) { return static_cast<std::uint32_t>(at(x, y, c) * 128); };
      break;
    case TiffLayoutKind::Rgb32Float:
      s.bits = 32;
      s.format = SAMPLEFORMAT_IEEEFP;
      s.value = [at](int x, int y, int c) {
        return float_bits(static_cast<float>(std::pow(at(x, y, c) / 255.0, 2.2)));
      };
      break;
  }
  return s;
}

// Puts `v` as sample `index` of a row of `bits`-bit samples (below 8 bits: packed from the
// most significant bit on).
void put_sample(std::uint8_t* row, std::int64_t index, int bits, std::uint32_t v) {
  if (bits < 8) {
    const std::int64_t bit = index * bits;
    // Sample 5 of a 2-bit row starts at bit 10, which is byte 1, bit 2 from the top, and is
    // shifted left by 8 - 2 - 2 = 4.
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    // The bits are ORed in beside their neighbours, so the row must be zeroed before its first
    // sample is put.
    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | ((v & ((1u << bits) - 1)) << shift));
  } else if (bits == 8) {
    row[index] = static_cast<std::uint8_t>(v);
  } else if (bits == 16) {
    // Wider samples are laid down in the machine's byte order, as libtiff takes them, and by
    // memcpy because a byte row promises no alignment.
    const auto s = static_cast<std::uint16_t>(v);
    std::memcpy(row + index * 2, &s, 2);
  } else {
    std::memcpy(row + index * 4, &v, 4);
  }
}

}  // namespace

std::vector<TiffLayoutCase> tiff_layout_cases() {
  return {{TiffLayoutKind::Rgb8, "rgb8"},
          {TiffLayoutKind::Rgb16Tiles, "rgb16tiles"},
          {TiffLayoutKind::Rgb8Planes, "rgb8planes"},
          {TiffLayoutKind::Rgba8, "rgba8"},
          {TiffLayoutKind::RgbExtras8, "rgbextras8"},
          {TiffLayoutKind::Palette1, "palette1"},
          {TiffLayoutKind::Palette2, "palette2"},
          {TiffLayoutKind::Palette4, "palette4"},
          {TiffLayoutKind::Palette8, "palette8"},
          {TiffLayoutKind::Palette16, "palette16"},
          {TiffLayoutKind::YCbCr8, "ycbcr8"},
          {TiffLayoutKind::YCbCrJpeg, "ycbcrjpeg"},
          {TiffLayoutKind::Grey8, "grey8"},
          {TiffLayoutKind::Grey16, "grey16"},
          {TiffLayoutKind::MinIsWhite8, "miniswhite8"},
          {TiffLayoutKind::GreyAlpha8, "greyalpha8"},
          {TiffLayoutKind::Cmyk8, "cmyk8"},
          {TiffLayoutKind::Rgb32Unsigned, "rgb32uint"},
          {TiffLayoutKind::Rgb16Signed, "rgb16int"},
          {TiffLayoutKind::Rgb32Float, "rgb32float"}};
}

bool write_tiff_layout(const std::string& path, TiffLayoutKind kind, int w, int h,
                       const std::vector<std::uint8_t>& rgb) {
  if (w < 1 || h < 1 || rgb.size() < static_cast<std::size_t>(w) * h * 3) return false;
  const Stored s = stored_for(kind, w, rgb);
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), "w"));
  if (!t) return false;
  TIFF* tif = t.get();
  bool ok = true;
  // A failed tag clears ok for good while the later tags are still tried; the result is looked at
  // once, before any pixel is written.
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.spp)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(s.format)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression)) == 1;
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) == 1;
  // JPEG with 2 × 2 subsampling codes blocks 16 rows high, and libtiff wants strips of whole
  // blocks, so 8 rows would not do.
  const int rps = s.compression == COMPRESSION_JPEG ? 16 : 8;
  if (s.tile > 0) {
    ok &= TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(s.tile)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(s.tile)) == 1;
  } else {
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rps)) == 1;
  }
  if (!s.extras.empty())
    ok &= TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(s.extras.size()), s.extras.data()) == 1;
  std::vector<std::uint16_t> mapR, mapG, mapB;
  if (s.paletteBits > 0) {
    const PaletteGrid g = palette_grid(s.paletteBits);
    const std::size_t n = std::size_t{1} << s.paletteBits;
    mapR.assign(n, 0), mapG.assign(n, 0), mapB.assign(n, 0);
    for (int r = 0; r < g.lr; ++r)
      for (int gg = 0; gg < g.lg; ++gg)
        for (int b = 0; b < g.lb; ++b) {
          // This must stay the same formula as the palette value function, or pixels would point
          // at the wrong colours. Entry 12 of the 4-bit map is r 3, gg 0, b 0, which gives 65535,
          // 0, 0.
          const std::size_t i = static_cast<std::size_t>((r * g.lg + gg) * g.lb + b);
          mapR[i] = static_cast<std::uint16_t>(level_value(r, g.lr) * 257);
          mapG[i] = static_cast<std::uint16_t>(level_value(gg, g.lg) * 257);
          mapB[i] = static_cast<std::uint16_t>(level_value(b, g.lb) * 257);
        }
    ok &= TIFFSetField(tif, TIFFTAG_COLORMAP, mapR.data(), mapG.data(), mapB.data()) == 1;
  }
  if (s.subsampling > 0) {
    ok &= TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, static_cast<std::uint16_t>(s.subsampling),
                       static_cast<std::uint16_t>(s.subsampling)) == 1;
    // A pair of black and white codes for each component: luminance uses 0 to 255 and chroma has
    // its zero at 128, as the YCbCr8 values do.
    static float referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
    ok &= TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite) == 1;
  }
  if (s.compression == COMPRESSION_JPEG) {
    // These tags belong to the JPEG codec and are known only once the compression has been set.
    // The RGB colour mode makes the codec convert the rows itself, which is why this kind keeps
    // the plain RGB value function.
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (!ok) return false;

  // Each strip or tile of each plane, filled sample by sample.
  const int planes = s.separate ? s.spp : 1;
  const int perPixel = s.separate ? 1 : s.spp;
  const int cw = s.tile > 0 ? s.tile : w;
  const int ch = s.tile > 0 ? s.tile : rps;
  // Rounds up to whole bytes, since each row starts on a byte: 10 pixels of 1 bit take 2 bytes.
  const std::int64_t rowBytes = (static_cast<std::int64_t>(cw) * perPixel * s.bits + 7) / 8;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(rowBytes * ch));
  // Runs on across planes, as libtiff numbers the strips of plane 1 after those of plane 0: with
  // 20 rows in strips of 8, plane 1 starts at strip 3.
  std::uint32_t index = 0;
  for (int p = 0; p < planes; ++p)
    for (int y0 = 0; y0 < h; y0 += ch)
      for (int x0 = 0; x0 < w; x0 += cw, ++index) {
        // Removes the previous chunk's bits, which put_sample would mix with the new ones, and
        // leaves the part of a tile beyond the picture at zero.
        std::fill(chunk.begin(), chunk.end(), 0);
        // A tile is handed over whole even at the picture's edge, while the last strip holds only
        // the rows left: 20 rows make strips of 8, 8 and 4.
        const int rows = s.tile > 0 ? ch : std::min(ch, h - y0);
        for (int y = 0; y < rows && y0 + y < h; ++y)
          for (int x = 0; x < cw && x0 + x < w; ++x)
            for (int k = 0; k < perPixel; ++k)
              put_sample(chunk.data() + y * rowBytes, static_cast<std::int64_t>(x) * perPixel + k, s.bits,
                         s.value(x0 + x, y0 + y, s.separate ? p : k));
        const tmsize_t size = static_cast<tmsize_t>(rowBytes * rows);
        const tmsize_t written = s.tile > 0 ? TIFFWriteEncodedTile(tif, index, chunk.data(), size)
                                            : TIFFWriteEncodedStrip(tif, index, chunk.data(), size);
        if (written < 0) return false;
      }
  // The directory is written here because TIFFClose returns no status, so a failure there could
  // not be reported.
  return TIFFWriteDirectory(tif) == 1;
}

}  // namespace vt::testing
