#include "testing/damaged_images.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt::testing {
namespace {

// Deterministic sample bytes: a smooth ramp with a little texture, so that JPEG keeps it
// close and the compressors have something to do.
std::vector<std::uint8_t> ramp_bytes(std::size_t n, std::size_t rowBytes, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t x = rowBytes ? i % rowBytes : i, y = rowBytes ? i / rowBytes : 0;
    v[i] = static_cast<std::uint8_t>(x * 3 + y * 5 + seed * 11 + ((x * y + seed) % 7) * 9);
  }
  return v;
}

// The CRC-32 of PNG chunks.
std::uint32_t crc32_of(const std::string& bytes) {
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The length field of the PNG chunk at `at`.
std::size_t png_length(const std::string& bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  return std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
}

// A 32-bit number in big-endian bytes.
std::string be32s(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG chunk; its length field says `claimed` bytes when given.
std::string png_chunk(const std::string& type, const std::string& data, std::int64_t claimed = -1) {
  const auto length = static_cast<std::uint32_t>(claimed >= 0 ? claimed : static_cast<std::int64_t>(data.size()));
  return be32s(length) + type + data + be32s(crc32_of(type + data));
}

// ---------------------------------------------------------------- TIFF

struct TiffSpec {
  const char* name;
  int width, height, spp, bits, photometric, compression;
  int rowsPerStrip;  // 0: one strip
  int tile;          // > 0: square tiles of this side
  bool separate;     // one plane a sample
  int subsampling;   // YCbCr chroma subsampling (1 or 2)
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The JPEG codec's settings (not stored in the directory): each strip or tile a complete
// JPEG stream with its own tables (no JPEGTables tag, which the codec would add to the
// directory once the first one is written), RGB given and stored as YCbCr.
void set_jpeg_fields(TIFF* t, const TiffSpec& s) {
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
  TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
  if (s.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

void set_tiff_tags(TIFF* t, const TiffSpec& s) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.spp));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric));
  TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (s.tile > 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(s.tile));
    TIFFSetField(t, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(s.tile));
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(s.rowsPerStrip > 0 ? s.rowsPerStrip : s.height));
  }
  if (s.spp == 2 || s.spp == 4) {
    const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  if (s.photometric == PHOTOMETRIC_PALETTE) {
    static std::vector<std::uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      r[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 257);
      g[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((255 - i) * 257);
      b[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i * 7 % 256) * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  if (s.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, static_cast<std::uint16_t>(s.subsampling),
                 static_cast<std::uint16_t>(s.subsampling));
    // Set here, before the JPEG codec would add it to the written directory.
    static float referenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
  }
  if (s.compression == COMPRESSION_JPEG) set_jpeg_fields(t, s);
}

// Writes the spec with libtiff, its directory (with every value it points at) first and the
// strips or tiles after it, and gives the span of those.
DamageSubject tiff_subject(const TiffSpec& s) {
  DamageSubject out{s.name, "tif", {}, 0, 0, s.compression != COMPRESSION_NONE && s.compression != COMPRESSION_PACKBITS};
  TempDir dir;
  const std::string path = dir.file("s.tif");
  {
    std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), "w"));
    if (!t) return out;
    set_tiff_tags(t.get(), s);
    // The strip or tile arrays are written in place once the data are: the directory goes first.
    TIFFDeferStrileArrayWriting(t.get());
    TIFFWriteCheck(t.get(), s.tile > 0, "damage fixture");
    if (TIFFWriteDirectory(t.get()) != 1 || TIFFSetDirectory(t.get(), 0) != 1) return out;
    if (s.compression == COMPRESSION_JPEG) set_jpeg_fields(t.get(), s);
    const bool tiled = s.tile > 0;
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(t.get()) : TIFFNumberOfStrips(t.get());
    const std::uint32_t perPlane = s.separate ? chunks / static_cast<std::uint32_t>(s.spp) : chunks;
    const int rps = s.rowsPerStrip > 0 ? s.rowsPerStrip : s.height;
    for (std::uint32_t i = 0; i < chunks; ++i) {
      const int y0 = static_cast<int>(i % perPlane) * rps;
      const tmsize_t size = tiled ? TIFFTileSize(t.get()) : TIFFVStripSize(t.get(), std::min(rps, s.height - y0));
      const tmsize_t row = tiled ? TIFFTileRowSize(t.get()) : TIFFScanlineSize(t.get());
      std::vector<std::uint8_t> data = ramp_bytes(static_cast<std::size_t>(size), static_cast<std::size_t>(row), i);
      const tmsize_t written = tiled ? TIFFWriteEncodedTile(t.get(), i, data.data(), size)
                                     : TIFFWriteEncodedStrip(t.get(), i, data.data(), size);
      if (written < 0) return out;
    }
    if (TIFFForceStrileArrayWriting(t.get()) != 1) return out;
  }
  out.bytes = read_file(path);
  std::unique_ptr<TIFF, TiffCloser> r(TIFFOpen(path.c_str(), "rc"));  // as stored: no strip chopping
  if (!r) return DamageSubject{};
  const std::uint32_t chunks = TIFFIsTiled(r.get()) ? TIFFNumberOfTiles(r.get()) : TIFFNumberOfStrips(r.get());
  out.dataBegin = out.bytes.size();
  for (std::uint32_t i = 0; i < chunks; ++i) {
    const std::uint64_t at = TIFFGetStrileOffset(r.get(), i), n = TIFFGetStrileByteCount(r.get(), i);
    out.dataBegin = std::min<std::size_t>(out.dataBegin, at);
    out.dataEnd = std::max<std::size_t>(out.dataEnd, at + n);
  }
  return out;
}

// ---------------------------------------------------------------- PNG

void png_append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_nothing(png_structp) {}

// A PNG of w × h pixels of the colour type and depth, written by libpng, and the span of its
// image data chunks.
DamageSubject png_subject(const char* name, int w, int h, int colourType, int depth, bool interlaced) {
  DamageSubject out{name, "png", {}, 0, 0, true};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return out;
  }
  png_set_write_fn(png, &out.bytes, png_append, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(static_cast<std::size_t>(1) << std::min(depth, 8));
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)};
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::uint8_t> px = ramp_bytes(rowBytes * static_cast<std::size_t>(h), rowBytes, 1);
  if (colourType == PNG_COLOR_TYPE_PALETTE && depth == 8)
    for (auto& v : px) v = static_cast<std::uint8_t>(v % palette.size());
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = px.data() + static_cast<std::size_t>(y) * rowBytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The span from the first image data chunk's contents to the last one's end.
  for (std::size_t at = 8; at + 12 <= out.bytes.size();) {
    const std::size_t length = png_length(out.bytes, at);
    if (out.bytes.compare(at + 4, 4, "IDAT") == 0) {
      if (out.dataBegin == 0) out.dataBegin = at + 8;
      out.dataEnd = at + 8 + length;
    }
    at += 12 + length;
  }
  return out;
}

// ---------------------------------------------------------------- JPEG

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpeg_give_up(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

// A JPEG of w × h pixels of 1 or 3 components written by libjpeg, and the span of its
// entropy-coded data (from the first scan's data to the end marker).
DamageSubject jpeg_subject(const char* name, int w, int h, int components, bool progressive, int restartRows) {
  DamageSubject out{name, "jpg", {}, 0, 0, false, false};
  const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(components);
  const std::vector<std::uint8_t> px = ramp_bytes(rowBytes * static_cast<std::size_t>(h), rowBytes, 2);
  jpeg_compress_struct c;
  JpegFailure failure;
  c.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = jpeg_give_up;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = restartRows;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(px.data() + static_cast<std::size_t>(c.next_scanline) * rowBytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out.bytes.assign(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  // The first scan's data start after its header (FFDA and its length).
  const std::size_t sos = out.bytes.find("\xFF\xDA");
  if (sos == std::string::npos || sos + 4 > out.bytes.size()) return DamageSubject{};
  const auto* p = reinterpret_cast<const std::uint8_t*>(out.bytes.data() + sos + 2);
  out.dataBegin = sos + 2 + (std::size_t{p[0]} << 8 | p[1]);
  out.dataEnd = out.bytes.size() - 2;  // the end marker
  return out;
}

// ---------------------------------------------------------------- hostile files

// A zlib stream of `prefix` followed by `zeros` zero bytes: the prefix in a stored block, the
// zeros as one literal and matches of 258 bytes at distance 1 in a block of fixed codes (13
// bits for 258 bytes, so that 256 MB take 1.6 MB).
std::string zlib_zeros(const std::string& prefix, std::uint64_t zeros) {
  std::string out = "\x78\x01";
  // Stored block, not the last: header bits 000, then the byte boundary, LEN and NLEN.
  const auto n = static_cast<std::uint16_t>(prefix.size());
  out += '\0';
  out += static_cast<char>(n & 0xFF);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(~n & 0xFF);
  out += static_cast<char>((~n >> 8) & 0xFF);
  out += prefix;
  std::uint32_t bitBuf = 0;
  int bitCount = 0;
  auto bits = [&](std::uint32_t value, int count) {  // least significant bit first
    bitBuf |= value << bitCount;
    bitCount += count;
    while (bitCount >= 8) {
      out += static_cast<char>(bitBuf & 0xFF);
      bitBuf >>= 8;
      bitCount -= 8;
    }
  };
  auto code = [&](std::uint32_t value, int count) {  // a Huffman code, most significant bit first
    std::uint32_t reversed = 0;
    for (int k = 0; k < count; ++k) reversed |= ((value >> k) & 1u) << (count - 1 - k);
    bits(reversed, count);
  };
  bits(1, 1);  // the last block
  bits(1, 2);  // fixed codes
  code(0x30, 8);  // literal 0
  const std::uint64_t matches = zeros > 0 ? (zeros - 1) / 258 : 0;
  for (std::uint64_t m = 0; m < matches; ++m) {
    code(0xC5, 8);  // length 258 (symbol 285)
    code(0, 5);     // distance 1
  }
  for (std::uint64_t k = 1 + matches * 258; k < zeros; ++k) code(0x30, 8);
  code(0, 7);  // end of block
  if (bitCount > 0) bits(0, 8 - bitCount);
  // Adler-32 of the prefix and the zeros.
  std::uint64_t a = 1, b = 0;
  for (const char ch : prefix) {
    a = (a + static_cast<std::uint8_t>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  b = (b + a * (zeros % 65521)) % 65521;
  return out + be32s(static_cast<std::uint32_t>(b << 16 | a));
}

// A sound 4 × 4 RGB PNG with `middle` chunks between its header and its image data, and
// `after` between its image data and its end.
std::string png_with(const std::string& middle, const std::string& after = {}) {
  const std::string ihdr = be32s(4) + be32s(4) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string pixels(4 * (1 + 12), '\0');  // filter byte 0 and 12 zero bytes a row
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + middle +
         png_chunk("IDAT", zlib_zeros({}, pixels.size())) + after + png_chunk("IEND", {});
}

// 100 bytes of a chunk that claims 2^31 − 1.
std::string png_claiming(const std::string& type) {
  return be32s(0x7FFFFFFF) + type + std::string(100, 'x');
}

// An ICC profile header for RGB images declaring `length` bytes and no tags.
std::string icc_header(std::uint32_t length) {
  std::string h(132, '\0');
  h.replace(0, 4, be32s(length));
  h.replace(8, 4, std::string("\x02\x10\x00\x00", 4));  // version 2.1
  h.replace(12, 4, "mntr");
  h.replace(16, 4, "RGB ");
  h.replace(20, 4, "XYZ ");
  h.replace(36, 4, "acsp");
  h.replace(68, 12, be32s(0xF6D6) + be32s(0x10000) + be32s(0xD32D));  // D50 illuminant
  return h;
}

std::string jpeg_marker(std::uint8_t marker, const std::string& data) {
  const auto n = static_cast<std::uint16_t>(data.size() + 2);
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + data;
}

// A little-endian TIFF of 8 × 8 grey pixels in one uncompressed strip after its directory,
// with `extra` entries added (tag, type, count, raw value field), the strip's byte count and
// compression given.
std::string tiff_with(const std::vector<std::array<std::uint32_t, 4>>& extra, std::uint32_t stripBytes = 64,
                      std::uint16_t compression = 1, std::uint32_t rowsPerStrip = 8, std::uint32_t height = 8) {
  TiffBuilder tb(false);
  const int ifd = tb.add_ifd();
  tb.long_entry(ifd, 256, 8);
  tb.long_entry(ifd, 257, height);
  tb.short_entry(ifd, 258, 8);
  tb.short_entry(ifd, 259, compression);
  tb.short_entry(ifd, 262, 1);
  tb.short_entry(ifd, 277, 1);
  tb.long_entry(ifd, 278, rowsPerStrip);
  tb.long_entry(ifd, 279, stripBytes);
  for (const auto& e : extra)
    tb.raw_entry(ifd, static_cast<std::uint16_t>(e[0]), static_cast<std::uint16_t>(e[1]), e[2], e[3]);
  // The strip-offset entry adds 12 bytes to the directory; the strip follows it.
  const auto at = static_cast<std::uint32_t>(tb.build().size() + 12);
  tb.long_entry(ifd, 273, at);
  return tb.build() + std::string(64, '\x40');
}

}  // namespace

std::vector<DamageSubject> damage_subjects() {
  // The sizes of the reported files for the one-strip YCbCr and palette cases (libtiff cuts a
  // single uncompressed strip of more than 8 KB into strips of its own).
  const TiffSpec tiffs[] = {
      {"TIFF grey 8-bit, LZW, strips", 40, 30, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8, 0, false, 1},
      {"TIFF grey 16-bit, uncompressed, strips", 40, 30, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 7, 0, false, 1},
      {"TIFF grey 16-bit, uncompressed, tiles", 40, 30, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, 16, false, 1},
      {"TIFF min-is-white 8-bit, deflate, strips", 40, 30, 1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE, 8, 0,
       false, 1},
      {"TIFF grey + alpha 8-bit, PackBits, strips", 40, 30, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 8, 0, false,
       1},
      {"TIFF RGB 8-bit, uncompressed, one strip", 124, 85, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, 0, false, 1},
      {"TIFF RGB 16-bit, LZW, tiles", 40, 30, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, 16, false, 1},
      {"TIFF RGB 8-bit, JPEG, strips", 40, 30, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 16, 0, false, 1},
      {"TIFF RGBA 8-bit, deflate, separate planes", 40, 30, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 8, 0, true, 1},
      {"TIFF RGB 16-bit, uncompressed, separate planes in tiles", 40, 30, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0, 16,
       true, 1},
      {"TIFF palette 8-bit, uncompressed, one strip", 124, 85, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 0, 0, false, 1},
      {"TIFF palette 4-bit, LZW, strips", 40, 30, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 8, 0, false, 1},
      {"TIFF palette 1-bit, uncompressed, strips", 40, 30, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 8, 0, false, 1},
      {"TIFF palette 8-bit, deflate, tiles", 40, 30, 1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE, 0, 16, false, 1},
      {"TIFF YCbCr 1x1, uncompressed, one strip", 124, 85, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 0, 0, false, 1},
      {"TIFF YCbCr 2x2, uncompressed, strips", 40, 30, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 8, 0, false, 2},
      {"TIFF YCbCr 2x2, LZW, tiles", 40, 30, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_LZW, 0, 16, false, 2},
      {"TIFF YCbCr 1x1, deflate, separate planes", 40, 30, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_ADOBE_DEFLATE, 8, 0, true,
       1},
      {"TIFF YCbCr 2x2, JPEG, strips", 40, 30, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 16, 0, false, 2},
      {"TIFF YCbCr 2x2, JPEG, tiles", 40, 30, 3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 0, 16, false, 2},
  };
  std::vector<DamageSubject> out;
  for (const TiffSpec& s : tiffs) out.push_back(tiff_subject(s));
  out.push_back(png_subject("PNG grey 8-bit", 40, 30, PNG_COLOR_TYPE_GRAY, 8, false));
  out.push_back(png_subject("PNG RGB 16-bit", 40, 30, PNG_COLOR_TYPE_RGB, 16, false));
  out.push_back(png_subject("PNG RGBA 8-bit", 40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, false));
  out.push_back(png_subject("PNG palette 4-bit", 40, 30, PNG_COLOR_TYPE_PALETTE, 4, false));
  out.push_back(png_subject("PNG RGB 8-bit, interlaced", 40, 30, PNG_COLOR_TYPE_RGB, 8, true));
  out.push_back(jpeg_subject("JPEG colour, baseline", 48, 40, 3, false, 0));
  out.push_back(jpeg_subject("JPEG grey, baseline", 48, 40, 1, false, 0));
  out.push_back(jpeg_subject("JPEG colour, progressive", 48, 40, 3, true, 0));
  out.push_back(jpeg_subject("JPEG colour, restart markers", 48, 40, 3, false, 1));
  return out;
}

std::vector<DamagedFile> damaged_variants(const DamageSubject& s) {
  std::vector<DamagedFile> out;
  const std::size_t b = s.dataBegin, e = s.dataEnd, span = e - b;
  if (s.bytes.empty() || e <= b || e > s.bytes.size()) return out;
  for (const auto& [what, at] : {std::pair{"cut at 1/4 of the samples", b + span / 4},
                                 std::pair{"cut at 1/2 of the samples", b + span / 2},
                                 std::pair{"cut at 3/4 of the samples", b + span * 3 / 4},
                                 std::pair{"cut one byte before the end of the samples", e - 1}})
    out.push_back({what, s.bytes.substr(0, at), true});
  if (e < s.bytes.size()) out.push_back({"cut at the end of the samples", s.bytes.substr(0, e), true});
  const std::size_t middle = b + span / 2;
  std::string removed = s.bytes;
  removed.erase(middle, 7);
  out.push_back({"7 bytes removed from the middle of the samples", removed, s.removalShows});
  std::string inserted = s.bytes;
  inserted.insert(middle, std::string(7, '\x5A'));
  out.push_back({"7 bytes inserted in the middle of the samples", inserted, s.insertionShows});
  if (s.ext == "png") {
    // The compressed data's own checksum (their last 4 bytes) wrong, in an image data chunk of
    // its own with a sound chunk checksum: only the decompressor can tell, once every row is
    // read.
    std::size_t chunk = 8;
    while (chunk + 12 <= s.bytes.size() && chunk + 8 + png_length(s.bytes, chunk) != e)
      chunk += 12 + png_length(s.bytes, chunk);
    std::string checksum = s.bytes.substr(e - 4, 4);
    checksum[3] = static_cast<char>(checksum[3] ^ 0x5A);
    const std::string rest = s.bytes.substr(chunk + 8, e - 4 - chunk - 8);
    out.push_back({"the image data's checksum wrong",
                   s.bytes.substr(0, chunk) + png_chunk("IDAT", rest) + png_chunk("IDAT", checksum) + s.bytes.substr(e + 4),
                   true});
  }
  return out;
}

std::vector<HostileFile> hostile_files() {
  std::vector<HostileFile> out;
  // Chunks claiming 2^31 − 1 bytes, 100 of which the file holds.
  const std::string ihdr = png_chunk("IHDR", be32s(4) + be32s(4) + std::string("\x08\x02\x00\x00\x00", 5));
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  out.push_back({"PNG tEXt claiming 2^31 - 1 bytes", "png", signature + ihdr + png_claiming("tEXt"), false});
  for (const char* type : {"zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "PLTE", "IDAT", "vpAg"})
    out.push_back({std::string("PNG ") + type + " claiming 2^31 - 1 bytes", "png",
                   signature + ihdr + png_claiming(type), false});
  std::string afterImage = png_with({}, png_claiming("tEXt"));
  afterImage.resize(afterImage.size() - 12);  // the file ends inside the chunk, before the end chunk
  out.push_back({"PNG tEXt claiming 2^31 - 1 bytes after the image data", "png", afterImage, false});
  // Compressed chunks that expand to 256 MB: a profile whose header declares that size, and a text.
  const std::uint64_t bomb = std::uint64_t{256} << 20;
  out.push_back({"PNG iCCP expanding to 256 MB", "png",
                 png_with(png_chunk("iCCP", std::string("icc\0\0", 5) +
                                                zlib_zeros(icc_header(static_cast<std::uint32_t>(bomb)), bomb - 132))),
                 true});
  out.push_back({"PNG zTXt expanding to 256 MB", "png",
                 png_with(png_chunk("zTXt", std::string("bomb\0\0", 6) + zlib_zeros({}, bomb))), true});
  // 200000 text chunks.
  std::string texts;
  const std::string text = png_chunk("tEXt", std::string("k\0v", 3));
  for (int i = 0; i < 200000; ++i) texts += text;
  out.push_back({"PNG with 200000 text chunks", "png", png_with(texts), true});
  // A header claiming 30000 × 30000 pixels over the data of 4 × 4.
  std::string vast = png_with({});
  vast.replace(8, 25, png_chunk("IHDR", be32s(30000) + be32s(30000) + std::string("\x08\x02\x00\x00\x00", 5)));
  out.push_back({"PNG claiming 30000 x 30000 pixels", "png", vast, false});

  // JPEG: 5000 profile chunks (no profile comes of them), and one running past the end.
  const std::string jpeg = jpeg_subject("", 16, 16, 3, false, 0).bytes;
  std::string markers;
  for (int i = 0; i < 5000; ++i)
    markers += jpeg_marker(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(i % 255 + 1) + '\xFF' +
                                     std::string(200, static_cast<char>(i)));
  out.push_back({"JPEG with 5000 profile chunks", "jpg", jpeg.substr(0, 2) + markers + jpeg.substr(2), true});
  out.push_back({"JPEG profile chunk running past the end", "jpg",
                 jpeg.substr(0, 2) + "\xFF\xE2\xFF\xF0" + std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(300, 'p'),
                 false});

  // TIFF: a profile and an XMP packet claiming 2^31 bytes (passed over), a compressed strip
  // claiming 2^31 bytes, and 2^28 strips of one row.
  out.push_back({"TIFF profile claiming 2^31 bytes", "tif", tiff_with({{34675, 7, 0x80000000u, 8}}), true});
  out.push_back({"TIFF XMP claiming 2^31 bytes", "tif", tiff_with({{700, 1, 0x80000000u, 8}}), true});
  out.push_back({"TIFF LZW strip claiming 2^31 bytes", "tif", tiff_with({}, 0x80000000u, COMPRESSION_LZW), false});
  out.push_back({"TIFF of 2^28 strips of one row", "tif", tiff_with({}, 64, 1, 1, 1u << 28), false});
  return out;
}

}  // namespace vt::testing
