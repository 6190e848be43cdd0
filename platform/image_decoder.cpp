// TIFF through libtiff, JPEG through libjpeg and PNG through libpng, read from memory. Every
// size a header gives is checked (64-bit arithmetic, the caller's limits) before the pixel
// buffer is allocated; library errors end the decoding with a one-line reason.
#include "platform/image_decoder.h"
#include "platform/bitmap_rep.h"
#include "platform/exr_decoder.h"

#include "foundation/input_file.h"
#include "foundation/psd_colour.h"
#include "foundation/refusals.h"
#include "foundation/threads.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Imath/half.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace vt::platform {
namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// What the samples of a decoded image are, beyond their count and size.
struct SampleTraits {
  bool floatingPoint = false;
  bool alpha = false;  // the last sample is alpha
};

// The most samples per pixel a TIFF may declare; the colour samples and at most one alpha
// sample are kept.
constexpr int kMaxTiffSamples = 16;

// Checks the geometry of an image about to be decoded against the limits.
int check_geometry(std::int64_t width, std::int64_t height, int spp, int bits, const DecodeLimits& limits,
                   std::string* error, int maxSpp = 4) {
  if (width < 1 || height < 1) {
    set_error(error, "image has no pixels");
    return kDecodeCorrupt;
  }
  if (width > limits.maxSide || height > limits.maxSide) {
    set_error(error, "image size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is beyond the limit");
    return kDecodeTooLarge;
  }
  if (spp < 1 || spp > maxSpp || (bits != 8 && bits != 16 && bits != 32)) {
    set_error(error, "unsupported layout: " + std::to_string(spp) + " samples of " +
                         std::to_string(bits) + " bits");
    return kDecodeUnsupported;
  }
  const std::int64_t rowBytes = width * spp * (bits / 8);
  if (rowBytes > limits.maxPixelBytes / height) {
    set_error(error, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is beyond the memory limit");
    return kDecodeTooLarge;
  }
  // Both sides are at most 2^17 here, so the product stays far inside 64 bits.
  if (!fits_in_memory(rowBytes * height)) {
    set_error(error, too_large_text(width, height, rowBytes * height));
    return kDecodeTooLarge;
  }
  return kDecodeOk;
}

// Checks the geometry of an image about to be decoded and sizes the result's buffer.
int prepare(DecodedImage* out, std::int64_t width, std::int64_t height, int spp, int bits,
            const DecodeLimits& limits, std::string* error, int maxSpp = 4) {
  if (int rc = check_geometry(width, height, spp, bits, limits, error, maxSpp); rc != kDecodeOk) return rc;
  const std::int64_t rowBytes = width * spp * (bits / 8);
  try {
    out->pixels.assign(static_cast<std::size_t>(rowBytes * height), 0);
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->spp = spp;
  out->bits = bits;
  out->bytesPerRow = rowBytes;
  return kDecodeOk;
}

// The start of every row of the result, for the libraries that write row by row.
int row_pointers(DecodedImage* out, std::vector<std::uint8_t*>* rows, std::string* error) {
  try {
    rows->resize(out->height);
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  for (int y = 0; y < out->height; ++y) (*rows)[y] = out->pixels.data() + y * out->bytesPerRow;
  return kDecodeOk;
}

// ---------------------------------------------------------------- TIFF

// The encoded TIFF: bytes in memory, or a file read with pread (so that several readers can
// share one descriptor, each with its own position).
struct MemFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
  std::string firstError;
  int fd = -1;
};

// Reads up to n bytes at `offset` of an open file; the count read (short only at its end), or -1.
std::int64_t read_at(int fd, void* buf, std::uint64_t n, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, static_cast<std::uint8_t*>(buf) + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->pos);
  if (f->fd >= 0) {
    const std::int64_t got = read_at(f->fd, buf, take, f->pos);
    if (got < 0) return -1;
    f->pos += static_cast<std::uint64_t>(got);
    return static_cast<tmsize_t>(got);
  }
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemFile*>(user);
  if (f->firstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->firstError = std::string(module ? module : "TIFF") + ": " + text;
  }
  return 1;  // handled: nothing goes to stderr
}
// Warnings are silent, but for those of the JPEG and CCITT codecs: they report data that end
// early or are damaged (rows of the wrong length) as warnings and fill the rest of the strip.
// Those are errors here.
int tiff_warning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
  if (module && (std::strcmp(module, "JPEGLib") == 0 || std::strncmp(module, "Fax", 3) == 0))
    return tiff_error(tif, user, module, fmt, ap);
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// An open TIFF held in memory; it stays where it was opened (libtiff keeps its address).
struct TiffReader {
  MemFile file{};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts;
  std::unique_ptr<TIFF, TiffCloser> tif;
  TiffReader() = default;
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
};

int check_first_tiff_tags(const MemFile& f, std::string* why);

int open_tiff(const std::uint8_t* data, std::size_t size, TiffReader* r, std::string* error,
              const DecodeLimits& limits, int fd = -1, const char* mode = "rm") {
  r->file = MemFile{data, size, 0, {}, fd};
  r->opts.reset(TIFFOpenOptionsAlloc());
  if (!r->opts) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(r->opts.get(), tiff_error, &r->file);
  TIFFOpenOptionsSetWarningHandlerExtR(r->opts.get(), tiff_warning, &r->file);
  // libtiff's own buffers (strip offsets, tags) stay within the pixel budget.
  TIFFOpenOptionsSetMaxSingleMemAlloc(r->opts.get(), static_cast<tmsize_t>(limits.maxPixelBytes));
  r->tif.reset(TIFFClientOpenExt("image", mode, &r->file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                 mem_map, mem_unmap, r->opts.get()));
  if (!r->tif) {
    // The library's reason, or the tag it could not read, named as on every other road.
    std::string tag;
    check_first_tiff_tags(r->file, &tag);
    const std::string why = "not a readable TIFF file";
    set_error(error, !tag.empty() ? why + " (" + tag + ")"
                     : r->file.firstError.empty() ? why : why + " (" + r->file.firstError + ")");
    return kDecodeCorrupt;
  }
  return kDecodeOk;
}

// The tags that say how the current directory's samples are laid out.
struct TiffLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, format = SAMPLEFORMAT_UINT;
  std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
};

// Reads n bytes at `at` of the encoded file; false where the file ends first.
bool file_bytes(const MemFile& f, std::uint64_t at, void* buf, std::uint64_t n) {
  if (at > f.size || n > f.size - at) return false;
  if (f.fd >= 0) return read_at(f.fd, buf, n, at) == static_cast<std::int64_t>(n);
  std::memcpy(buf, f.data + at, static_cast<std::size_t>(n));
  return true;
}

// The tags that decide how the samples of a directory decode. libtiff passes over an entry it
// cannot read as the file states (a wrong count or type, values past the end of the file) with
// at most a warning, and decodes with its default instead: the photo would come out wrong
// without a word. Each is checked here against the directory's raw entries.
struct SteeringTag {
  std::uint16_t tag;
  const char* name;
  enum Kind { Scalar, PerSample, ExtraSamples, Pair, ColourMap, Chunks, Rationals3, Rationals6, Bytes } kind;
};
constexpr SteeringTag kSteeringTags[] = {
    {256, "ImageWidth", SteeringTag::Scalar},
    {257, "ImageLength", SteeringTag::Scalar},
    {258, "BitsPerSample", SteeringTag::PerSample},
    {259, "Compression", SteeringTag::Scalar},
    {262, "PhotometricInterpretation", SteeringTag::Scalar},
    {266, "FillOrder", SteeringTag::Scalar},
    {273, "StripOffsets", SteeringTag::Chunks},
    {277, "SamplesPerPixel", SteeringTag::Scalar},
    {278, "RowsPerStrip", SteeringTag::Scalar},
    {279, "StripByteCounts", SteeringTag::Chunks},
    {284, "PlanarConfiguration", SteeringTag::Scalar},
    {317, "Predictor", SteeringTag::Scalar},
    {320, "ColorMap", SteeringTag::ColourMap},
    {322, "TileWidth", SteeringTag::Scalar},
    {323, "TileLength", SteeringTag::Scalar},
    {324, "TileOffsets", SteeringTag::Chunks},
    {325, "TileByteCounts", SteeringTag::Chunks},
    {338, "ExtraSamples", SteeringTag::ExtraSamples},
    {339, "SampleFormat", SteeringTag::PerSample},
    {347, "JPEGTables", SteeringTag::Bytes},
    {529, "YCbCrCoefficients", SteeringTag::Rationals3},
    {530, "YCbCrSubsampling", SteeringTag::Pair},
    {531, "YCbCrPositioning", SteeringTag::Scalar},
    {532, "ReferenceBlackWhite", SteeringTag::Rationals6},
};

// The byte size of one value of a TIFF field type, 0 for a type that does not exist.
std::uint64_t tiff_type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// Checks the raw entries of the directory at `dir` for the tags of kSteeringTags: each must
// have a type its values are read as (unsigned integers; numbers for the rationals; bytes for
// the JPEG tables), the count its role gives (one value, one per sample, one per strip or
// tile, 3 × 2^bits colours, ...), and its values inside the file. kDecodeOk, or kDecodeCorrupt
// with the tag named.
int check_tiff_tags_at(const MemFile& f, bool big, std::uint64_t dir, std::string* why) {
  std::uint8_t order[2];
  if (!file_bytes(f, 0, order, 2)) return kDecodeOk;  // libtiff has read it: cannot happen
  const bool little = order[0] == 'I';
  auto num = [&](const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[little ? i : n - 1 - i]} << (8 * i);
    return v;
  };
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, fieldBytes = big ? 8 : 4;
  std::uint8_t head[8];
  if (!file_bytes(f, dir, head, static_cast<std::uint64_t>(countBytes))) return kDecodeOk;
  // libtiff reads at most 65535 entries of a directory.
  const std::uint64_t n = std::min<std::uint64_t>(num(head, countBytes), 65535);
  std::vector<std::uint8_t> raw;
  try {
    raw.resize(static_cast<std::size_t>(n * entryBytes));
  } catch (const std::bad_alloc&) {
    set_error(why, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  if (!file_bytes(f, dir + countBytes, raw.data(), raw.size())) return kDecodeOk;  // libtiff refused it

  struct Entry {
    std::uint16_t type = 0;
    std::uint64_t count = 0, field = 0;
    bool present = false;
  };
  Entry found[sizeof kSteeringTags / sizeof kSteeringTags[0]];
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = raw.data() + i * entryBytes;
    const auto tag = static_cast<std::uint16_t>(num(e, 2));
    for (std::size_t k = 0; k < std::size(kSteeringTags); ++k)
      if (kSteeringTags[k].tag == tag && !found[k].present) {
        found[k].present = true;
        found[k].type = static_cast<std::uint16_t>(num(e + 2, 2));
        found[k].count = num(e + 4, big ? 8 : 4);
        found[k].field = num(e + 4 + (big ? 8 : 4), fieldBytes);
      }
  }
  auto entry = [&](std::uint16_t tag) -> const Entry* {
    for (std::size_t k = 0; k < std::size(kSteeringTags); ++k)
      if (kSteeringTags[k].tag == tag) return found[k].present ? &found[k] : nullptr;
    return nullptr;
  };
  // The first value of an entry whose values fit in its field (the scalars and the first of
  // a per-sample list), as the file states it.
  auto first = [&](const Entry& e) -> std::uint64_t {
    const std::uint64_t size = tiff_type_size(e.type);
    if (size == 0 || size * e.count > static_cast<std::uint64_t>(fieldBytes)) return 0;
    std::uint8_t b[8];
    for (int i = 0; i < fieldBytes; ++i) b[i] = static_cast<std::uint8_t>(e.field >> (little ? 8 * i : 8 * (fieldBytes - 1 - i)));
    return num(b, static_cast<int>(size));
  };
  // The values the counts are checked against, as the file states them (libtiff's defaults
  // where a tag is absent).
  auto value_of = [&](std::uint16_t tag, std::uint64_t fallback) {
    const Entry* e = entry(tag);
    return e && e->count == 1 ? first(*e) : fallback;
  };
  const std::uint64_t spp = value_of(277, 1), width = value_of(256, 0), height = value_of(257, 0);
  std::uint64_t bits = 1;
  if (const Entry* b = entry(258)) {
    std::uint8_t v[8] = {};
    const std::uint64_t size = tiff_type_size(b->type);
    if (size == 2 && b->count >= 1 && size * b->count <= static_cast<std::uint64_t>(fieldBytes)) {
      bits = first(*b);
    } else if (size == 2 && b->count >= 1 && file_bytes(f, b->field, v, 2)) {
      bits = num(v, 2);
    }
  }
  const bool tiled = entry(322) != nullptr || entry(324) != nullptr;
  const std::uint64_t planes = value_of(284, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE ? spp : 1;
  std::uint64_t chunks = 0;
  if (width > 0 && height > 0) {
    if (tiled) {
      const std::uint64_t tw = value_of(322, 0), th = value_of(323, 0);
      if (tw > 0 && th > 0) chunks = ((width + tw - 1) / tw) * ((height + th - 1) / th) * planes;
    } else {
      std::uint64_t rps = value_of(278, 0xFFFFFFFFu);
      if (rps == 0 || rps > height) rps = height;
      chunks = (height + rps - 1) / rps * planes;
    }
  }

  for (std::size_t k = 0; k < std::size(kSteeringTags); ++k) {
    if (!found[k].present) continue;
    const SteeringTag& t = kSteeringTags[k];
    const Entry& e = found[k];
    auto refuse = [&](const std::string& what) {
      set_error(why, std::string("TIFF tag ") + t.name + " cannot be read: " + what);
      return kDecodeCorrupt;
    };
    const bool integer = e.type == 1 || e.type == 3 || e.type == 4 || (big && e.type == 16);
    // Rationals are read as numbers from any numeric type.
    const bool rational = integer || e.type == 5 || e.type == 8 || e.type == 9 || e.type == 10 || e.type == 11 ||
                          e.type == 12;
    bool typeOk = integer;
    if (t.kind == SteeringTag::Rationals3 || t.kind == SteeringTag::Rationals6) typeOk = rational;
    if (t.kind == SteeringTag::Bytes) typeOk = e.type == 1 || e.type == 7;
    if (!typeOk) return refuse("its values are of type " + std::to_string(e.type) + ", which is not read for it");
    std::uint64_t expected = 1;
    bool orMore = false;  // more values than needed are read all the same
    switch (t.kind) {
      case SteeringTag::Scalar: break;
      case SteeringTag::PerSample:
        // One value for every sample; one value alone stands for all.
        if (e.count == 1) expected = 1;
        else expected = spp, orMore = true;
        break;
      case SteeringTag::ExtraSamples:
        if (e.count >= 1 && e.count <= spp) expected = e.count;
        else expected = spp > 1 ? spp - 1 : 1;
        break;
      case SteeringTag::Pair: expected = 2; break;
      case SteeringTag::ColourMap: expected = bits <= 16 ? std::uint64_t{3} << bits : 0; break;
      case SteeringTag::Chunks: expected = chunks, orMore = true; break;
      case SteeringTag::Rationals3: expected = 3; break;
      case SteeringTag::Rationals6: expected = 6; break;
      case SteeringTag::Bytes: expected = e.count > 0 ? e.count : 1; break;
    }
    if (e.count < expected || (!orMore && e.count != expected) || (expected == 0 && t.kind != SteeringTag::Chunks))
      return refuse("it holds " + std::to_string(e.count) + (e.count == 1 ? " value" : " values") + " where " +
                    std::to_string(expected) + " " + (expected == 1 ? "is" : "are") + " expected");
    const std::uint64_t bytes = tiff_type_size(e.type) * e.count;  // count below 2^61 once checked
    if (e.count > (std::uint64_t{1} << 40) ||
        (bytes > static_cast<std::uint64_t>(fieldBytes) && (e.field > f.size || bytes > f.size - e.field)))
      return refuse("its " + std::to_string(e.count) + " values run past the end of the file");
    // The sizes are 32-bit values; every other scalar is a 16-bit one.
    const bool size = t.tag == 256 || t.tag == 257 || t.tag == 278 || t.tag == 322 || t.tag == 323;
    if (t.kind == SteeringTag::Scalar && first(e) > (size ? 0xFFFFFFFFu : 0xFFFFu))
      return refuse("its value " + std::to_string(first(e)) + " is out of range");
  }
  return kDecodeOk;
}

int check_tiff_tags(TIFF* tif, const MemFile& f, std::string* why) {
  return check_tiff_tags_at(f, TIFFIsBigTIFF(tif), TIFFCurrentDirOffset(tif), why);
}

// The same check for the first directory of a file libtiff could not open: its refusal of an
// entry it cannot read is named as that of any other directory.
int check_first_tiff_tags(const MemFile& f, std::string* why) {
  std::uint8_t h[16];
  if (!file_bytes(f, 0, h, 16) || (h[0] != 'I' && h[0] != 'M')) return kDecodeOk;
  const bool little = h[0] == 'I';
  auto num = [&](const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[little ? i : n - 1 - i]} << (8 * i);
    return v;
  };
  const std::uint64_t version = num(h + 2, 2);
  if (version == 42) return check_tiff_tags_at(f, false, num(h + 4, 4), why);
  if (version == 43) return check_tiff_tags_at(f, true, num(h + 8, 8), why);
  return kDecodeOk;
}

// Reads the layout tags of the current directory, with libtiff's defaults where a tag is
// absent, once its steering tags are found readable (check_tiff_tags). kDecodeCorrupt with the
// reason for a directory without an image size or with a tag that cannot be read.
int read_tiff_layout(TIFF* tif, TiffLayout* l, std::string* why) {
  if (int rc = check_tiff_tags(tif, *static_cast<const MemFile*>(TIFFClientdata(tif)), why); rc != kDecodeOk)
    return rc;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height)) {
    set_error(why, "TIFF without image size");
    return kDecodeCorrupt;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l->format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &l->fillOrder);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))
    l->photometric = l->spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  return kDecodeOk;
}

// Whether the stored data of the current directory can hold `need` bytes of samples: the sum
// of its strips' or tiles' byte counts (each at most the file's size) times the most the
// compression can expand (none 1, PackBits 64, deflate 1032, LZW below 4096). Other
// compressions are not bounded here.
std::uint64_t tiff_expansion(std::uint16_t compression) {
  if (compression == COMPRESSION_NONE) return 1;
  if (compression == COMPRESSION_PACKBITS) return 64;
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) return 1032;
  if (compression == COMPRESSION_LZW) return 4096;
  return 0;
}

bool tiff_data_can_fill(TIFF* tif, std::uint16_t compression, std::uint64_t fileSize, std::uint64_t need) {
  const std::uint64_t ratio = tiff_expansion(compression);
  if (ratio == 0) return true;
  const std::uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < chunks && stored * ratio < need; ++i)
    stored += std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize);
  return stored * ratio >= need;
}

// Compressions whose stored data bound the samples they decode to: none, PackBits, LZW and
// Deflate by the most they expand (tiff_data_can_fill), JPEG and WebP by the picture size each
// strip or tile states (check_tiff_chunks). The others (old-style JPEG, CCITT, PixarLog, LZMA, ZSTD,
// ...) are decoded once before their image is allocated (verify_tiff_decoding).
bool tiff_size_bounded(std::uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_JPEG || compression == COMPRESSION_WEBP;
}

bool tiff_deflated(std::uint16_t compression) {
  return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// The frame size the JPEG data of a strip or tile (`count` bytes at `at`, inside the file)
// state in their frame header; false when they hold none before their scan.
bool jpeg_frame_size(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint32_t* w, std::uint32_t* h) {
  const std::uint64_t end = at + count;
  std::uint8_t b[5];
  if (count < 4 || !file_bytes(f, at, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::uint64_t p = at + 2;
  while (end - p >= 4) {
    if (!file_bytes(f, p, b, 2) || b[0] != 0xFF) return false;
    const std::uint8_t m = b[1];
    if (m == 0xFF) {  // a fill byte
      ++p;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a segment
      p += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return false;  // the scan or the end, and no frame
    if (!file_bytes(f, p + 2, b, 2)) return false;
    const std::uint64_t length = std::uint64_t{b[0]} << 8 | b[1];
    if (length < 2) return false;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (length < 7 || !file_bytes(f, p + 4, b, 5)) return false;
      *h = static_cast<std::uint32_t>(b[1] << 8 | b[2]);
      *w = static_cast<std::uint32_t>(b[3] << 8 | b[4]);
      return true;
    }
    p += 2 + length;
  }
  return false;
}

// The picture size the WebP data of a strip or tile (`count` bytes at `at`, inside the file)
// state in their header (lossy, lossless or extended); false when they state none.
bool webp_frame_size(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint32_t* w, std::uint32_t* h) {
  std::uint8_t b[30];
  if (count < sizeof b || !file_bytes(f, at, b, sizeof b) || std::memcmp(b, "RIFF", 4) != 0 ||
      std::memcmp(b + 8, "WEBP", 4) != 0)
    return false;
  auto le = [&](int i, int n) {
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | b[i + k];
    return v;
  };
  if (std::memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
    *w = le(26, 2) & 0x3FFF;
    *h = le(28, 2) & 0x3FFF;
    return true;
  }
  if (std::memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
    const std::uint32_t bits = le(21, 4);
    *w = (bits & 0x3FFF) + 1;
    *h = ((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  if (std::memcmp(b + 12, "VP8X", 4) == 0) {
    *w = le(24, 3) + 1;
    *h = le(27, 3) + 1;
    return true;
  }
  return false;
}

// Inflates the Deflate data of a strip or tile (`count` bytes at `at`, inside the file) to the
// end of their stream, which checks them against their checksum: libtiff stops inflating once
// it has the bytes it needs and never reads that far. The stream must give at least `need`
// bytes (the samples of the chunk) and at most `most` (a whole chunk). kDecodeOk, or
// kDecodeCorrupt with the reason after `name`.
int check_deflate_chunk(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint64_t need,
                        std::uint64_t most, const std::string& name, std::string* why) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    set_error(why, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<std::uint8_t> in, out;
  try {
    in.resize(std::size_t{1} << 16);
    out.resize(std::size_t{1} << 16);
  } catch (const std::bad_alloc&) {
    set_error(why, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  std::uint64_t read = 0, total = 0;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const std::uint64_t take = std::min<std::uint64_t>(in.size(), count - read);
      if (take == 0) break;
      if (!file_bytes(f, at + read, in.data(), take)) break;
      read += take;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(take);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
      const std::string text = z.msg ? z.msg : "invalid data";
      set_error(why, name + (text == "incorrect data check" ? std::string("its Deflate data fail their checksum")
                                                             : "its Deflate data are damaged (" + text + ")"));
      return kDecodeCorrupt;
    }
    if (total > most) {
      set_error(why, name + "its Deflate data hold more than its " + std::to_string(most) + " bytes");
      return kDecodeCorrupt;
    }
  }
  if (ret != Z_STREAM_END) {
    set_error(why, name + "its Deflate data end before their checksum");
    return kDecodeCorrupt;
  }
  if (total < need) {
    set_error(why, name + "its Deflate data hold " + std::to_string(total) + " of its " + std::to_string(need) +
                       " bytes");
    return kDecodeCorrupt;
  }
  return kDecodeOk;
}

// The most a tile may take beyond the image it holds: a tile is at most four times the image's
// bytes or 16 MB, whichever is more (a small image in one large tile is sound; a tile size that
// would take gigabytes for a few pixels is not).
constexpr std::uint64_t kTileBytesBeyondImage = std::uint64_t{16} << 20;

// Whether every strip or tile the image of the current directory needs lies inside the file and
// holds its data: an uncompressed one every byte of its rows (the bytes libtiff works out from
// the image's layout, subsampled chroma and packed indices included), a compressed one every
// byte its byte count gives; JPEG data a frame that covers the part of the image the strip or
// tile holds; Deflate data (when `inflate`) a sound stream of the strip's or tile's bytes (see
// check_deflate_chunk: the row-by-row decoder checks each strip as it reads it). libtiff's reads
// of the missing data fail, but its RGBA reader went on past a failed strip with the bytes of
// the one before, and its JPEG codec fills the rows its data lack with nothing. The counts are
// those libtiff holds for the directory, also when it cut a single uncompressed strip into
// smaller ones. kDecodeOk, or kDecodeCorrupt with the strip or tile named.
int check_tiff_chunks(TIFF* tif, const TiffLayout& l, const MemFile& file, bool inflate, std::string* why) {
  const std::uint64_t fileSize = file.size;
  const bool tiled = TIFFIsTiled(tif);
  const char* kind = tiled ? "tile" : "strip";
  const std::uint64_t W = l.width, H = l.height;
  const std::uint64_t planes = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1 ? l.spp : 1;
  std::uint64_t perPlane = 0, across = 1;
  std::uint32_t rps = 0, tw = 0, th = 0;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0) {
      set_error(why, "TIFF tile size missing");
      return kDecodeCorrupt;
    }
    across = (W + tw - 1) / tw;
    perPlane = across * ((H + th - 1) / th);
    // Sides of at most 2^32 and samples of at most 2^16 bytes: within 64 bits.
    const std::uint64_t imageBytes = W * H * l.spp * ((l.bits + 7u) / 8u);
    if (TIFFTileSize64(tif) > std::max(imageBytes * 4, kTileBytesBeyondImage)) {
      set_error(why, "TIFF tile size " + std::to_string(tw) + " x " + std::to_string(th) +
                         " invalid for an image of " + std::to_string(W) + " x " + std::to_string(H) + " pixels");
      return kDecodeCorrupt;
    }
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > H) rps = static_cast<std::uint32_t>(H);
    perPlane = (H + rps - 1) / rps;
  }
  const std::uint64_t have = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (have < perPlane || have < perPlane * planes) {  // perPlane within 32 bits before the product
    set_error(why, std::string("TIFF ") + kind + "s missing");
    return kDecodeCorrupt;
  }
  const bool plain = l.compression == COMPRESSION_NONE;
  const std::uint64_t tileBytes = tiled ? TIFFTileSize64(tif) : 0;
  std::uint16_t subX = 1, subY = 1;
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subX, &subY);
  for (std::uint64_t i = 0; i < perPlane * planes; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    const std::uint64_t at = TIFFGetStrileOffset(tif, n), count = TIFFGetStrileByteCount(tif, n);
    const std::string name = std::string("TIFF ") + kind + " " + std::to_string(i) + " unreadable: ";
    // The part of the image the strip or tile holds.
    const std::uint64_t k = i % perPlane;
    const std::uint64_t x0 = tiled ? (k % across) * tw : 0, y0 = tiled ? (k / across) * th : k * rps;
    const std::uint64_t partW = tiled ? std::min<std::uint64_t>(tw, W - x0) : W;
    const std::uint64_t partH = std::min<std::uint64_t>(tiled ? th : rps, H - y0);
    const std::uint64_t need = tiled ? tileBytes : TIFFVStripSize64(tif, static_cast<std::uint32_t>(partH));
    if (plain) {
      if (count < need) {
        set_error(why, name + "it holds " + std::to_string(count) + " of the " + std::to_string(need) +
                           " bytes of its pixels");
        return kDecodeCorrupt;
      }
      if (at > fileSize || need > fileSize - at) {
        set_error(why, name + "the file ends before its data do");
        return kDecodeCorrupt;
      }
      continue;
    }
    if (count == 0 || at > fileSize || count > fileSize - at) {
      set_error(why, name + (count == 0 ? "it holds no data" : "the file ends before its data do"));
      return kDecodeCorrupt;
    }
    // Each strip or tile must be able to hold its samples (a tile is stored whole, also at the
    // image's edges), at the most its compression expands.
    if (const std::uint64_t ratio = tiff_expansion(l.compression); ratio > 0 && count * ratio < need) {
      set_error(why, name + "its " + std::to_string(count) + " bytes cannot hold its " + std::to_string(need) +
                         " bytes of samples");
      return kDecodeCorrupt;
    }
    if (l.compression == COMPRESSION_JPEG || l.compression == COMPRESSION_WEBP) {
      // A tile's frame is the whole tile; a plane of subsampled chroma holds fewer samples.
      const bool chroma = planes > 1 && i >= perPlane && l.photometric == PHOTOMETRIC_YCBCR;
      const std::uint64_t fullW = tiled ? tw : partW, fullH = tiled ? th : partH;
      const std::uint64_t needW = chroma ? (fullW + subX - 1) / std::max<std::uint16_t>(subX, 1) : fullW;
      const std::uint64_t needH = chroma ? (fullH + subY - 1) / std::max<std::uint16_t>(subY, 1) : fullH;
      const bool jpeg = l.compression == COMPRESSION_JPEG;
      const std::string format = jpeg ? "JPEG" : "WebP";
      std::uint32_t jw = 0, jh = 0;
      if (jpeg ? !jpeg_frame_size(file, at, count, &jw, &jh) : !webp_frame_size(file, at, count, &jw, &jh)) {
        set_error(why, name + "its " + format + " data hold no frame header");
        return kDecodeCorrupt;
      }
      if (jw < needW || jh < needH) {
        set_error(why, name + "its " + format + " data hold " + std::to_string(jw) + " x " + std::to_string(jh) +
                           " pixels of its " + std::to_string(needW) + " x " + std::to_string(needH));
        return kDecodeCorrupt;
      }
    } else if (inflate && tiff_deflated(l.compression)) {
      const std::uint64_t most = tiled ? tileBytes : TIFFVStripSize64(tif, rps);
      if (int rc = check_deflate_chunk(file, at, count, need, most, name, why); rc != kDecodeOk) return rc;
    }
  }
  return kDecodeOk;
}

// The largest strip or tile verify_tiff_decoding decodes whole (twice); larger strips are
// decoded a row at a time.
constexpr std::uint64_t kVerifiedChunkBytes = std::uint64_t{64} << 20;

// Decodes every strip or tile of the current directory, keeping nothing, for the compressions
// whose data do not bound what they decode to: a strip or tile that decodes to fewer samples
// than the header claims refuses the file before its image is allocated. Some codecs (CCITT)
// end a strip whose data run out early with success and leave its last rows unwritten: each
// strip or tile is decoded twice, into buffers filled with different bytes, and a byte that
// differs between them was not decoded. Strips beyond kVerifiedChunkBytes are read a row at a
// time (a row's buffer). kDecodeOk, or kDecodeCorrupt with the strip or tile named.
int verify_tiff_decoding(TiffReader& r, const TiffLayout& l, std::string* why) {
  TIFF* tif = r.tif.get();
  const bool tiled = TIFFIsTiled(tif);
  const char* kind = tiled ? "tile" : "strip";
  const std::uint64_t chunkSize = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  // Subsampled YCbCr is not read in rows: its strips are always read whole.
  const bool whole =
      tiled || chunkSize <= kVerifiedChunkBytes || (l.photometric == PHOTOMETRIC_YCBCR && l.planar == PLANARCONFIG_CONTIG);
  const std::uint64_t size = whole ? chunkSize : TIFFScanlineSize64(tif);
  std::vector<std::uint8_t> a, b;
  try {
    if (size == 0 || size > kVerifiedChunkBytes) throw std::bad_alloc();
    a.resize(static_cast<std::size_t>(size));
    if (whole) b.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    set_error(why, std::string("TIFF ") + kind + " size invalid");
    return kDecodeCorrupt;
  }
  auto unreadable = [&](std::uint64_t n, const char* what) {
    std::string text = std::string("TIFF ") + kind + " " + std::to_string(n) + " unreadable";
    if (what) text += std::string(": ") + what;
    set_error(why, r.file.firstError.empty() ? text : text + " (" + r.file.firstError + ")");
    return kDecodeCorrupt;
  };
  if (whole) {
    const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    auto decode = [&](std::uint32_t c, std::vector<std::uint8_t>& buf, std::uint8_t fill) {
      std::fill(buf.begin(), buf.end(), fill);
      r.file.firstError.clear();
      const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, c, buf.data(), static_cast<tmsize_t>(size))
                                 : TIFFReadEncodedStrip(tif, c, buf.data(), static_cast<tmsize_t>(size));
      return r.file.firstError.empty() ? got : tmsize_t{-1};
    };
    for (std::uint32_t c = 0; c < chunks; ++c) {
      const tmsize_t got = decode(c, a, 0x00);
      if (got < 0 || decode(c, b, 0xFF) != got) return unreadable(c, nullptr);
      if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0)
        return unreadable(c, "its data decode to fewer samples than the header claims");
    }
    return kDecodeOk;
  }
  std::uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > l.height) rps = l.height;
  const std::uint32_t stripsPerPlane = (l.height + rps - 1) / rps;
  const std::uint32_t planes = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1 ? l.spp : 1;
  for (std::uint32_t p = 0; p < planes; ++p)
    for (std::uint32_t y = 0; y < l.height; ++y) {
      r.file.firstError.clear();
      if (TIFFReadScanline(tif, a.data(), y, static_cast<std::uint16_t>(p)) < 0 || !r.file.firstError.empty())
        return unreadable(p * stripsPerPlane + y / rps, nullptr);
    }
  return kDecodeOk;
}

// Decodes the first strip or tile of the current directory into `buf` (sized here, within the
// limit): a header that claims more samples than the data decode to fails here, before the
// image is allocated. The bytes decoded, or -1 with the reason.
tmsize_t decode_first_chunk(TiffReader& r, std::vector<std::uint8_t>* buf, std::int64_t maxBytes, std::string* why) {
  TIFF* tif = r.tif.get();
  const bool tiled = TIFFIsTiled(tif);
  const std::string kind = tiled ? "TIFF tile" : "TIFF strip";
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  try {
    if (size <= 0 || size > maxBytes) throw std::bad_alloc();
    buf->assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    set_error(why, kind + " size invalid");
    return -1;
  }
  r.file.firstError.clear();
  const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, 0, buf->data(), size) : TIFFReadEncodedStrip(tif, 0, buf->data(), size);
  if (got < 0 || !r.file.firstError.empty()) {
    set_error(why, r.file.firstError.empty() ? kind + " 0 unreadable" : kind + " 0 unreadable (" + r.file.firstError + ")");
    return -1;
  }
  return got;
}

// How the samples of a TIFF directory become grey or RGB with at most one alpha sample. The
// decision is made here once, for the whole-image decoder, the row-by-row decoder, the bitmap
// representations and the header checks alike: the engine reads grey and RGB only, so any
// other colour model, and any sample format or depth that is not read, is converted here or
// refused with its name, never handed on as if it were RGB. The colour model is decided
// first, so that a model that is not read (LogLuv, CMYK, ...) is named whatever its samples.
struct TiffColour {
  enum Way {
    AsStored,     // grey or RGB (JPEG-compressed YCbCr: the codec gives RGB)
    InvertGrey,   // grey stored min-is-white: 0 is white
    ThroughRgba,  // palette colours or YCbCr samples: 8-bit RGB through libtiff's RGBA reader
    Refused
  };
  Way way = AsStored;
  int colour = 0;  // colour samples of each stored pixel: 1 or 3
  int alpha = -1;  // the stored sample kept as alpha, -1 for none
  int spp = 0;     // samples of each pixel handed out
  bool floatingPoint = false;  // grey or RGB in 32-bit floats or 16-bit halves (representations only)
  int code = kDecodeOk;
  std::string reason;
};

// The linear raw data of digital negatives (not named by libtiff's header).
constexpr std::uint16_t kPhotometricLinearRaw = 34892;

std::string colour_model_refusal(const char* format, const std::string& model) {
  return std::string(format) + " in " + model + " colour not supported: only RGB and grey photos are read";
}

// "32-bit unsigned integer samples", as a refusal names a layout.
std::string samples_text(const TiffLayout& l) {
  std::string kind;
  switch (l.format) {
    case SAMPLEFORMAT_UINT: kind = "unsigned integer"; break;
    case SAMPLEFORMAT_INT: kind = "signed integer"; break;
    case SAMPLEFORMAT_IEEEFP: kind = "floating point"; break;
    case SAMPLEFORMAT_VOID: kind = "undefined"; break;
    case SAMPLEFORMAT_COMPLEXINT: kind = "complex integer"; break;
    case SAMPLEFORMAT_COMPLEXIEEEFP: kind = "complex floating point"; break;
    default: kind = "sample format " + std::to_string(l.format); break;
  }
  return std::to_string(l.bits) + "-bit " + kind + " samples";
}

TiffColour tiff_colour(TIFF* tif, const TiffLayout& l) {
  TiffColour c;
  auto refuse = [&](int code, std::string why) {
    c.way = TiffColour::Refused;
    c.code = code;
    c.reason = std::move(why);
    return c;
  };
  // Integer samples (unsigned, or of undefined format read as unsigned) and IEEE floats.
  const bool integer = l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_VOID;
  const bool floating = l.format == SAMPLEFORMAT_IEEEFP;
  const bool wholeBytes = integer && (l.bits == 8 || l.bits == 16);
  // The samples of a model converted to grey or RGB: 8/16-bit integers only.
  auto converted_samples = [&](const char* model, bool ok) {
    if (!ok) refuse(kDecodeColourModel, std::string("TIFF in ") + model + " colour with " + samples_text(l) + " not supported");
    return ok;
  };
  switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
      c.colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
      // Grey and RGB: 8/16-bit integers as stored, 32-bit floats and 16-bit halves (the
      // representations widen halves to floats).
      if (vt::tiff_samples(l.bits, l.format) == vt::TiffSamples::Other)
        return refuse(kDecodeColourModel, "TIFF with " + samples_text(l) + " not supported");
      c.floatingPoint = floating;
      break;
    case PHOTOMETRIC_MINISWHITE:
      if (!converted_samples("min-is-white grey", wholeBytes)) return c;
      c.colour = 1;
      c.way = TiffColour::InvertGrey;
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-compressed YCbCr is handed out as RGB by the codec; 8-bit YCbCr stored otherwise
      // is converted by libtiff's RGBA reader. Old-style JPEG (the previews of camera raw
      // files) is not read.
      if (l.compression == COMPRESSION_OJPEG) return refuse(kDecodeUnsupported, "TIFF YCbCr layout not supported");
      if (l.spp != 3)
        return refuse(kDecodeColourModel,
                      "TIFF in YCbCr colour with " + std::to_string(l.spp) + " samples per pixel not supported");
      if (!converted_samples("YCbCr", integer && l.bits == 8)) return c;
      c.colour = 3;
      if (l.compression != COMPRESSION_JPEG) c.way = TiffColour::ThroughRgba;
      break;
    case PHOTOMETRIC_PALETTE:
      if (!converted_samples("palette", integer || l.spp != 1)) return c;
      if (l.spp != 1 || (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8))
        return refuse(kDecodeColourModel,
                      colour_model_refusal("TIFF", "palette (" + std::to_string(l.bits) + "-bit indices, " +
                                                       std::to_string(l.spp) + " samples)"));
      c.colour = 1;
      c.way = TiffColour::ThroughRgba;
      break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      return refuse(kDecodeColourModel,
                    colour_model_refusal("TIFF", inkSet == INKSET_CMYK ? "CMYK" : "multi-ink separated"));
    }
    case PHOTOMETRIC_CIELAB: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "CIE Lab"));
    case PHOTOMETRIC_ICCLAB: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "ICC Lab"));
    case PHOTOMETRIC_ITULAB: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "ITU Lab"));
    case PHOTOMETRIC_LOGL: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "LogL"));
    case PHOTOMETRIC_LOGLUV: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "LogLuv"));
    case PHOTOMETRIC_MASK: return refuse(kDecodeColourModel, colour_model_refusal("TIFF", "transparency mask"));
    case PHOTOMETRIC_CFA:
    case kPhotometricLinearRaw:  // camera raw data: read by the raw converter, not here
      return refuse(kDecodeUnsupported,
                    "TIFF photometric interpretation " + std::to_string(l.photometric) + " not supported");
    default:
      return refuse(kDecodeColourModel,
                    colour_model_refusal("TIFF", "unknown (photometric interpretation " + std::to_string(l.photometric) + ")"));
  }
  if (l.spp < c.colour)
    return refuse(kDecodeUnsupported, "TIFF of " + std::to_string(l.spp) + " samples for " +
                                          std::to_string(c.colour) + " colour samples not supported");
  if (l.spp > kMaxTiffSamples)
    return refuse(kDecodeUnsupported, "unsupported layout: " + std::to_string(l.spp) + " samples of " +
                                          std::to_string(l.bits) + " bits");
  // The first extra sample the ExtraSamples tag marks as alpha is kept; the others (unspecified
  // data, further masks) are left out. Without the tag, a single extra sample is alpha.
  const int extras = l.spp - c.colour;
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && kinds) {
    for (int i = 0; i < extras && i < count; ++i)
      if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) {
        c.alpha = c.colour + i;
        break;
      }
  } else if (extras == 1) {
    c.alpha = c.colour;
  }
  if (c.way == TiffColour::ThroughRgba) {
    c.alpha = -1;
    c.spp = 3;
  } else {
    c.spp = c.colour + (c.alpha >= 0 ? 1 : 0);
  }
  return c;
}

// Keeps the colour samples of each pixel and the alpha sample `colour.alpha`, in packed rows;
// inverts grey stored min-is-white.
void apply_tiff_colour(const TiffColour& colour, DecodedImage* out) {
  const int stored = out->spp;
  const std::size_t bytes = static_cast<std::size_t>(out->bits / 8);
  if (colour.way == TiffColour::InvertGrey) {
    for (int y = 0; y < out->height; ++y) {
      std::uint8_t* p = out->pixels.data() + static_cast<std::int64_t>(y) * out->bytesPerRow;
      for (int x = 0; x < out->width; ++x, p += bytes * static_cast<std::size_t>(stored)) {
        if (bytes == 1) {
          p[0] = static_cast<std::uint8_t>(255 - p[0]);
        } else {
          std::uint16_t v;
          std::memcpy(&v, p, 2);
          v = static_cast<std::uint16_t>(65535 - v);
          std::memcpy(p, &v, 2);
        }
      }
    }
  }
  if (colour.spp == stored) return;  // the alpha, if any, already follows the colour samples
  int keep[4];
  int kept = 0;
  for (int k = 0; k < colour.colour; ++k) keep[kept++] = k;
  if (colour.alpha >= 0) keep[kept++] = colour.alpha;
  std::uint8_t* dst = out->pixels.data();
  // Each pixel moves towards the start of the buffer, never over one still to be read.
  for (int y = 0; y < out->height; ++y) {
    const std::uint8_t* row = out->pixels.data() + static_cast<std::int64_t>(y) * out->bytesPerRow;
    for (int x = 0; x < out->width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * bytes * static_cast<std::size_t>(stored);
      for (int k = 0; k < kept; ++k, dst += bytes) std::memmove(dst, px + static_cast<std::size_t>(keep[k]) * bytes, bytes);
    }
  }
  out->spp = kept;
  out->bytesPerRow = static_cast<std::int64_t>(kept) * static_cast<std::int64_t>(bytes) * out->width;
  out->pixels.resize(static_cast<std::size_t>(out->bytesPerRow) * static_cast<std::size_t>(out->height));
}

// Decodes the current directory as 8-bit RGB through libtiff's RGBA reader (palette colours,
// YCbCr), rows top to bottom as stored: the Orientation tag is left to the caller, as for every
// other image.
int decode_tiff_rgba(TiffReader& r, const TiffLayout& l, DecodedImage* out, std::string* error,
                     const DecodeLimits& limits) {
  TIFF* tif = r.tif.get();
  auto fail = [&](int code, const std::string& why) {
    set_error(error, r.file.firstError.empty() ? why : why + " (" + r.file.firstError + ")");
    return code;
  };
  // The stored data must be able to hold the image (packed indices, subsampled chroma) before
  // the buffers are made.
  if (l.width <= limits.maxSide && l.height <= limits.maxSide) {
    const std::uint64_t plane = TIFFVStripSize64(tif, l.height);
    const std::uint64_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    if (plane == 0 || !tiff_data_can_fill(tif, l.compression, r.file.size, plane * planes))
      return fail(kDecodeCorrupt, "TIFF data ends before the image does");
    if (int rc = check_tiff_chunks(tif, l, r.file, true, error); rc != kDecodeOk) return rc;
    if (!tiff_size_bounded(l.compression)) {
      if (int rc = verify_tiff_decoding(r, l, error); rc != kDecodeOk) return rc;
    } else if (l.compression != COMPRESSION_NONE &&
               check_geometry(l.width, l.height, 4, 8, limits, nullptr) == kDecodeOk) {
      std::vector<std::uint8_t> first;
      if (decode_first_chunk(r, &first, limits.maxPixelBytes, error) < 0) return kDecodeCorrupt;
    }
  }
  // The reader's raster of 4 bytes a pixel comes on top of the result's 3.
  if (int rc = check_geometry(l.width, l.height, 4, 8, limits, error); rc != kDecodeOk) return rc;
  if (int rc = prepare(out, l.width, l.height, 3, 8, limits, error); rc != kDecodeOk) return rc;
  std::vector<std::uint32_t> raster;
  try {
    raster.resize(static_cast<std::size_t>(std::uint64_t{l.width} * l.height));
  } catch (const std::bad_alloc&) {
    return fail(kDecodeNoMemory, "not enough memory for the image");
  }
  char why[1024] = {};
  TIFFRGBAImage img{};
  // The reader stops at the first strip or tile it cannot read (by default it would go on with
  // the samples of the one before); any error it reports fails the decoding.
  if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&img, tif, 1, why))
    return fail(kDecodeUnsupported, std::string("TIFF colour conversion not possible: ") + why);
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  r.file.firstError.clear();
  const int got = TIFFRGBAImageGet(&img, raster.data(), l.width, l.height);
  TIFFRGBAImageEnd(&img);
  if (!got || !r.file.firstError.empty()) return fail(kDecodeCorrupt, "TIFF data unreadable");
  std::uint8_t* d = out->pixels.data();
  for (const std::uint32_t px : raster) {
    *d++ = static_cast<std::uint8_t>(TIFFGetR(px));
    *d++ = static_cast<std::uint8_t>(TIFFGetG(px));
    *d++ = static_cast<std::uint8_t>(TIFFGetB(px));
  }
  return kDecodeOk;
}

// Half-float bits to a float.
float half_to_float(std::uint16_t bits) {
  Imath::half h;
  h.setBits(bits);
  return static_cast<float>(h);
}

int decode_tiff_samples(TiffReader& r, const TiffLayout& layout, DecodedImage* out, std::string* error,
                        const DecodeLimits& limits);

// Decodes the current directory of an open TIFF. Float samples (32-bit, or 16-bit halves
// widened to 32-bit floats) only when `allowFloat`; `traits` receives what the samples are.
int decode_tiff_directory(TiffReader& r, DecodedImage* out, SampleTraits* traits, bool allowFloat,
                          std::string* error, const DecodeLimits& limits) {
  TIFF* tif = r.tif.get();
  r.file.firstError.clear();
  auto fail = [&](int code, const std::string& why) {
    set_error(error, r.file.firstError.empty() ? why : why + " (" + r.file.firstError + ")");
    return code;
  };

  TiffLayout layout;
  if (int rc = read_tiff_layout(tif, &layout, error); rc != kDecodeOk) return rc;
  const std::uint16_t photometric = layout.photometric;
  // The colour model and the samples are decided first: a model or layout that no road reads
  // is refused by name, also by the integer decoder.
  const TiffColour colour = tiff_colour(tif, layout);
  if (colour.way == TiffColour::Refused) return fail(colour.code, colour.reason);
  // Grey or RGB floats are read by the representations alone.
  if (colour.floatingPoint && !allowFloat) return fail(kDecodeUnsupported, vt::tiff_samples_refusal(layout.bits, layout.format));
  const bool floating = colour.floatingPoint;
  if (colour.way == TiffColour::ThroughRgba) {
    if (int rc = decode_tiff_rgba(r, layout, out, error, limits); rc != kDecodeOk) return rc;
    if (traits) *traits = SampleTraits{};
  } else {
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (int rc = decode_tiff_samples(r, layout, out, error, limits); rc != kDecodeOk) return rc;
    apply_tiff_colour(colour, out);
    if (traits) {
      traits->floatingPoint = floating;
      traits->alpha = colour.alpha >= 0;
    }
  }
  std::uint32_t iccLen = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0) {
    const auto* b = static_cast<const std::uint8_t*>(icc);
    out->icc.assign(b, b + iccLen);
  }
  return kDecodeOk;
}

// Decodes the stored samples of the current directory, every sample of each pixel.
int decode_tiff_samples(TiffReader& r, const TiffLayout& layout, DecodedImage* out, std::string* error,
                        const DecodeLimits& limits) {
  TIFF* tif = r.tif.get();
  auto fail = [&](int code, const std::string& why) {
    set_error(error, r.file.firstError.empty() ? why : why + " (" + r.file.firstError + ")");
    return code;
  };
  const std::uint32_t width = layout.width, height = layout.height;
  const std::uint16_t spp = layout.spp, bits = layout.bits, planar = layout.planar;
  const std::uint16_t compression = layout.compression;
  const bool floating = layout.format == SAMPLEFORMAT_IEEEFP;
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
    return fail(kDecodeCorrupt, "TIFF planar configuration invalid");
  // The samples come from the file: a header that claims more of them than its data can hold
  // is refused before the image is allocated. (Sides and sample sizes bounded first, so the
  // product stays inside 64 bits.)
  if (width <= limits.maxSide && height <= limits.maxSide && spp <= kMaxTiffSamples && bits <= 32 &&
      !tiff_data_can_fill(tif, compression, r.file.size, std::uint64_t{width} * height * spp * bits / 8))
    return fail(kDecodeCorrupt, "TIFF data ends before the image does");
  if (int rc = check_tiff_chunks(tif, layout, r.file, true, error); rc != kDecodeOk) return rc;
  if (width <= limits.maxSide && height <= limits.maxSide && !tiff_size_bounded(compression))
    if (int rc = verify_tiff_decoding(r, layout, error); rc != kDecodeOk) return rc;
  std::vector<std::uint8_t> buf;
  auto sized_buffer = [&](tmsize_t n) {
    if (n <= 0 || n > limits.maxPixelBytes) return false;
    try {
      buf.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  // The first strip or tile is decoded before the image is allocated: data that decode to
  // fewer samples than the header claims (a width raised, a height raised with the strips'
  // rows) fail there. Its samples are placed once the image is made.
  // Sizes beyond the limits are refused as such before anything is decoded.
  if (int rc = check_geometry(width, height, spp, floating ? 32 : bits, limits, error, kMaxTiffSamples); rc != kDecodeOk)
    return rc;
  const bool tiledFile = TIFFIsTiled(tif);
  const char* chunkKind = tiledFile ? "TIFF tile" : "TIFF strip";
  if (!sized_buffer(tiledFile ? TIFFTileSize(tif) : TIFFStripSize(tif)))
    return fail(kDecodeCorrupt, std::string(chunkKind) + " size invalid");
  r.file.firstError.clear();
  const tmsize_t firstGot = tiledFile ? TIFFReadEncodedTile(tif, 0, buf.data(), static_cast<tmsize_t>(buf.size()))
                                      : TIFFReadEncodedStrip(tif, 0, buf.data(), static_cast<tmsize_t>(buf.size()));
  if (firstGot < 0 || !r.file.firstError.empty()) return fail(kDecodeCorrupt, std::string(chunkKind) + " 0 unreadable");
  // Floats are stored 32 bits a sample whatever the file holds.
  if (int rc = prepare(out, width, height, spp, floating ? 32 : bits, limits, error, kMaxTiffSamples); rc != kDecodeOk)
    return rc;

  const std::int64_t sampleBytes = bits / 8;          // in the file's chunks
  const std::int64_t outSampleBytes = out->bits / 8;  // in the result
  const bool widen = outSampleBytes != sampleBytes;   // half floats become floats
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const int planes = separate ? spp : 1;
  const std::int64_t pixelBytes = separate ? sampleBytes : sampleBytes * spp;  // in one chunk
  const std::int64_t W = width, H = height;
  std::uint8_t* dst = out->pixels.data();
  const std::int64_t dstPixel = outSampleBytes * spp;

  // Copies a chunk of cw × ch pixels (chunk rows chunkRow bytes apart) at (x0, y0), plane p.
  auto place = [&](const std::uint8_t* chunk, std::int64_t chunkRow, std::int64_t x0, std::int64_t y0,
                   std::int64_t cw, std::int64_t ch, int p) {
    const int chunkSamples = separate ? 1 : spp;
    for (std::int64_t y = 0; y < ch; ++y) {
      const std::uint8_t* s = chunk + y * chunkRow;
      std::uint8_t* d = dst + (y0 + y) * out->bytesPerRow + x0 * dstPixel + (separate ? p * outSampleBytes : 0);
      if (widen) {
        for (std::int64_t x = 0; x < cw; ++x)
          for (int k = 0; k < chunkSamples; ++k) {
            std::uint16_t h;
            std::memcpy(&h, s + (x * chunkSamples + k) * 2, 2);
            const float f = half_to_float(h);
            std::memcpy(d + x * dstPixel + k * 4, &f, 4);
          }
      } else if (!separate) {
        std::memcpy(d, s, static_cast<std::size_t>(cw * pixelBytes));
      } else {
        for (std::int64_t x = 0; x < cw; ++x) std::memcpy(d + x * dstPixel, s + x * sampleBytes, sampleBytes);
      }
    }
  };

  if (tiledFile) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0)
      return fail(kDecodeCorrupt, "TIFF tile size missing");
    const std::int64_t tileRow = std::int64_t{tw} * pixelBytes;
    const std::int64_t need = tileRow * th;
    if (need > limits.maxPixelBytes || static_cast<std::int64_t>(buf.size()) < need)
      return fail(kDecodeCorrupt, "TIFF tile size invalid");
    for (int p = 0; p < planes; ++p)
      for (std::int64_t y = 0; y < H; y += th)
        for (std::int64_t x = 0; x < W; x += tw) {
          const std::uint32_t t = TIFFComputeTile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                  0, static_cast<std::uint16_t>(p));
          r.file.firstError.clear();
          const tmsize_t got =
              t == 0 ? firstGot : TIFFReadEncodedTile(tif, t, buf.data(), static_cast<tmsize_t>(buf.size()));
          if (got < need || !r.file.firstError.empty())
            return fail(kDecodeCorrupt, "TIFF tile " + std::to_string(t) + " unreadable");
          place(buf.data(), tileRow, x, y, std::min<std::int64_t>(tw, W - x), std::min<std::int64_t>(th, H - y), p);
        }
  } else {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > height) rps = height;
    const std::int64_t stripRow = W * pixelBytes;
    const std::int64_t stripsPerPlane = (H + rps - 1) / rps;
    if (static_cast<std::int64_t>(TIFFNumberOfStrips(tif)) < stripsPerPlane * planes)
      return fail(kDecodeCorrupt, "TIFF strips missing");
    if (static_cast<std::int64_t>(buf.size()) < stripRow * rps)
      return fail(kDecodeCorrupt, "TIFF strip size invalid");
    for (int p = 0; p < planes; ++p)
      for (std::int64_t s = 0; s < stripsPerPlane; ++s) {
        const std::int64_t y0 = s * rps;
        const std::int64_t rows = std::min<std::int64_t>(rps, H - y0);
        const auto strip = static_cast<std::uint32_t>(p * stripsPerPlane + s);
        r.file.firstError.clear();
        const tmsize_t got =
            strip == 0 ? firstGot : TIFFReadEncodedStrip(tif, strip, buf.data(), static_cast<tmsize_t>(buf.size()));
        if (got < rows * stripRow || !r.file.firstError.empty())
          return fail(kDecodeCorrupt, "TIFF strip " + std::to_string(strip) + " unreadable");
        place(buf.data(), stripRow, 0, y0, W, rows, p);
      }
  }
  return kDecodeOk;
}

int decode_tiff(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits) {
  TiffReader r;
  if (int rc = open_tiff(data, size, &r, error, limits); rc != kDecodeOk) return rc;
  return decode_tiff_directory(r, out, nullptr, false, error, limits);
}

// ---------------------------------------------------------------- JPEG

// One chunk of an ICC profile stored in APP2 markers ("ICC_PROFILE\0", sequence, count):
// its bytes stay where they are in the encoded data.
struct JpegIccPart {
  int seq, count;
  const std::uint8_t* data;
  std::size_t size;
};

// A profile has at most 255 chunks: one more means a duplicate, and no profile.
constexpr std::size_t kMaxIccParts = 256;

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  bool truncated;
  char damage[JMSG_LENGTH_MAX];  // the first warning of damaged data, empty without one
  std::vector<JpegIccPart>* iccParts;
  bool scanning;  // the header is read: the scans are
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}
void jpeg_message(j_common_ptr cinfo, int level) {
  // Trace messages are silent. The warnings of damaged coded data end the decoding (the library
  // would go on with the rest of the picture in grey or garbled): the data running out
  // (JWRN_JPEG_EOF) or a marker met inside the entropy-coded data (JWRN_HIT_MARKER: the data
  // end there) mark the image as truncated; bytes left over before a marker, invalid codes and
  // a missing restart marker as damaged. Bytes left over before a marker count only once the
  // scans are read (bytes the coded data leave): padding between the markers of the header
  // (zeros after a quantisation table, say) is read past, as every reader does. Other warnings
  // (an unknown JFIF revision or Adobe transform, odd scan parameters the library reads all the
  // same) are not about the samples.
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    e->truncated = true;
  } else if (((code == JWRN_EXTRANEOUS_DATA && e->scanning) || code == JWRN_HUFF_BAD_CODE ||
              code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC) &&
             e->damage[0] == 0) {
    (*cinfo->err->format_message)(cinfo, e->damage);
  }
}

bool jpeg_damaged(const JpegError& e) { return e.truncated || e.damage[0] != 0; }

// Reads an APP2 marker, keeping the chunks of an ICC profile where they lie in the encoded data
// (at most kMaxIccParts of them): nothing is allocated for the markers, whatever their number.
boolean read_app2_marker(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  int length = 0;
  for (int k = 0; k < 2; ++k) {
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return FALSE;
    length = length << 8 | *src->next_input_byte++;
    --src->bytes_in_buffer;
  }
  const auto n = static_cast<std::size_t>(std::max(length - 2, 0));  // a bogus length: no data, as libjpeg reads it
  static const char tag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  if (n <= src->bytes_in_buffer) {
    const std::uint8_t* d = src->next_input_byte;
    if (n >= 14 && std::memcmp(d, tag, 12) == 0 && e->iccParts->size() < kMaxIccParts)
      e->iccParts->push_back({d[12], d[13], d + 14, n - 14});
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
  } else {
    (*src->skip_input_data)(cinfo, static_cast<long>(n));  // past the end: the data end early
  }
  return TRUE;
}

// Reassembles the ICC profile from its chunks; none when a chunk is missing, repeated or out
// of its sequence.
void jpeg_icc(const std::vector<JpegIccPart>& parts, std::vector<std::uint8_t>* icc) {
  int count = 0;
  const JpegIccPart* part[256] = {};
  for (const JpegIccPart& p : parts) {
    const int seq = p.seq, n = p.count;
    if (n == 0 || seq == 0 || seq > n || (count && n != count) || part[seq]) return;
    count = n;
    part[seq] = &p;
  }
  if (!count) return;
  std::size_t total = 0;
  for (int s = 1; s <= count; ++s) {
    if (!part[s]) return;  // incomplete profile: none
    total += part[s]->size;
  }
  icc->reserve(total);
  for (int s = 1; s <= count; ++s) icc->insert(icc->end(), part[s]->data, part[s]->data + part[s]->size);
}

// CMYK, stored plain or as YCCK, inverted or not (Adobe's files): the engine reads grey and
// RGB only, and CMYK has no faithful RGB without the profile of its printing conditions.
bool jpeg_is_cmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

// Decodes JPEG data; with `headerOnly`, reads the header alone and gives kDecodeOk when its
// colour model is read (grey, RGB), kDecodeColourModel when it is not, leaving `out` empty.
int decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits, bool headerOnly = false) {
  jpeg_decompress_struct cinfo;
  JpegError err{};
  std::vector<JpegIccPart> iccParts;
  err.iccParts = &iccParts;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  // Constructed before the jump point, so that they are never skipped: a band of decoded rows
  // and its row pointers.
  std::vector<std::uint8_t> band;
  std::vector<JSAMPROW> bandRows;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    // An error after the data ran out (no image in what was left, say) is the truncation's.
    set_error(error, err.truncated ? std::string("JPEG data ends before the image does") : std::string("JPEG: ") + err.text);
    return kDecodeCorrupt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 2, read_app2_marker);
  jpeg_read_header(&cinfo, TRUE);
  err.scanning = true;
  int code = kDecodeOk;
  int spp = 3;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    spp = 1;
  } else if (jpeg_is_cmyk(cinfo.jpeg_color_space)) {
    code = kDecodeColourModel;
    set_error(error, colour_model_refusal("JPEG", "CMYK"));
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  if (headerOnly) {
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  if (code == kDecodeOk) {
    jpeg_calc_output_dimensions(&cinfo);
    if (static_cast<int>(cinfo.output_components) != spp) {
      code = kDecodeUnsupported;
      set_error(error, "JPEG colour layout not supported");
    } else {
      code = check_geometry(cinfo.output_width, cinfo.output_height, spp, 8, limits, error);
    }
  }
  // The result's room is reserved, not filled: rows are appended band by band as they are
  // decoded, so data that end early cost only the rows they reached.
  constexpr std::int64_t kBandRows = 16;
  const std::int64_t rowBytes = std::int64_t{cinfo.output_width} * spp;
  if (code == kDecodeOk) {
    try {
      out->pixels.reserve(static_cast<std::size_t>(rowBytes * cinfo.output_height));
      band.resize(static_cast<std::size_t>(rowBytes * kBandRows));
      bandRows.resize(kBandRows);
    } catch (const std::bad_alloc&) {
      set_error(error, "not enough memory for the image");
      code = kDecodeNoMemory;
    }
  }
  if (code == kDecodeOk) {
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->spp = spp;
    out->bits = 8;
    out->bytesPerRow = rowBytes;
    for (std::int64_t r = 0; r < kBandRows; ++r) bandRows[static_cast<std::size_t>(r)] = band.data() + r * rowBytes;
  }
  if (code != kDecodeOk) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    return code;
  }
  // The library's own work arrays (a progressive image keeps every coefficient) share what is
  // left of the memory; beyond it the library stops with an error instead of exhausting it.
  const std::int64_t left = usable_memory_bytes() - static_cast<std::int64_t>(out->pixels.capacity());
  cinfo.mem->max_memory_to_use = static_cast<long>(std::max<std::int64_t>(left, 1));
  jpeg_start_decompress(&cinfo);
  // Decoding stops at the first sign of truncation or damage: no time is spent on the rest.
  while (!jpeg_damaged(err) && cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, bandRows.data(), static_cast<JDIMENSION>(kBandRows));
    if (got == 0) break;
    out->pixels.insert(out->pixels.end(), band.data(), band.data() + got * rowBytes);
  }
  // The rest of the data, up to the end marker, must be sound too.
  if (!jpeg_damaged(err) && cinfo.output_scanline == cinfo.output_height) jpeg_finish_decompress(&cinfo);
  if (jpeg_damaged(err) || cinfo.output_scanline < cinfo.output_height) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    set_error(error, err.truncated || err.damage[0] == 0 ? std::string("JPEG data ends before the image does")
                                                         : std::string("JPEG data damaged (") + err.damage + ")");
    return kDecodeCorrupt;
  }
  jpeg_icc(iccParts, &out->icc);
  jpeg_destroy_decompress(&cinfo);
  return kDecodeOk;
}

// ---------------------------------------------------------------- PNG

// The end chunk (IEND) read after data whose chunks end with the file but without one.
constexpr std::uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char text[256];
  char damage[256];  // the first warning about the image data, empty without one
  std::uint64_t imageBytes;  // of the image data chunks
  bool addEnd;       // kPngEnd follows the data
  bool iccDamaged;   // the profile chunk fails its CRC or its zlib check
};

void png_read_mem(png_structp png, png_bytep dst, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  const std::size_t total = s->size + (s->addEnd ? sizeof kPngEnd : 0);
  if (n > total - s->pos) png_error(png, "PNG data ends before the image does");
  for (png_size_t k = 0; k < n; ++k, ++s->pos)
    dst[k] = s->pos < s->size ? s->data[s->pos] : kPngEnd[s->pos - s->size];
}
void png_fail(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(s->text, sizeof s->text, "%s", msg);
  png_longjmp(png, 1);
}
// libpng warns and goes on where an ancillary chunk is damaged or beyond the limits (it drops
// the chunk: the image stays sound) and where the compressed image data end with a wrong
// checksum or other damage: those fail the decoding. Data after a complete image only warn.
void png_warn(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  if (s->damage[0] == 0 && msg && std::strstr(msg, "IDAT") && !std::strstr(msg, "Extra compress") &&
      !std::strstr(msg, "Too many IDAT"))
    std::snprintf(s->damage, sizeof s->damage, "%s", msg);
}

// The most a chunk's contents may take once decompressed (an ICC profile): libpng drops a
// larger one.
constexpr png_alloc_size_t kPngChunkMemory = png_alloc_size_t{8} << 20;
// The most ancillary chunks of one kind kept.
constexpr png_uint_32 kPngChunkCount = 1000;
// The most a deflate stream expands.
constexpr std::uint64_t kDeflateRatio = 1032;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the contents of a colour profile chunk (iCCP: a name, its end, the compression
// method, then a zlib stream) pass their CRC and inflate to the end of their stream within
// kPngChunkMemory. libpng checks a profile's stream only as far as the profile's own length.
bool png_profile_sound(const std::uint8_t* chunk, std::uint32_t length) {
  const std::uint8_t* body = chunk + 8;
  if (crc32(crc32(0, nullptr, 0), chunk + 4, length + 4) != be32(body + length)) return false;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(body, 0, std::min<std::uint32_t>(length, 80)));
  if (!nul || body + length - nul < 2 || nul[1] != 0) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(nul + 2);
  z.avail_in = static_cast<uInt>(body + length - (nul + 2));
  std::uint8_t out[4096];
  std::uint64_t total = 0;
  int ret = Z_OK;
  while (ret == Z_OK && total <= kPngChunkMemory) {
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_NO_FLUSH);
    total += sizeof out - z.avail_out;
  }
  inflateEnd(&z);
  return ret == Z_STREAM_END && total <= kPngChunkMemory;
}

// Walks the chunks of PNG data up to IEND before libpng reads them: libpng allocates a chunk's
// length before reading its contents, so a length that reaches past the end of the data refuses
// the file here. Gives the bytes of the image data chunks (IDAT), whether the chunks end with
// the data without an end chunk (IEND: its only purpose is to mark the end, which the data
// mark themselves; libpng then reads kPngEnd), and whether the colour profile is damaged (it
// is then dropped). Data that end between two chunks are left to libpng, which finds them
// truncated.
int scan_png_chunks(const std::uint8_t* data, std::size_t size, PngSource* src, std::string* error) {
  std::uint64_t* imageBytes = &src->imageBytes;
  *imageBytes = 0;
  bool ended = false;
  std::size_t at = 8;  // past the signature
  while (size - at >= 8) {
    const std::uint32_t length = be32(data + at);
    std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    const bool named = std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (length > size - at - 8 || size - at - 8 - length < 4) {
      set_error(error, "PNG chunk " + (named ? "'" + type + "' " : std::string()) + "of " + std::to_string(length) +
                           " bytes goes past the end of the file");
      return kDecodeCorrupt;
    }
    if (type == "IDAT") *imageBytes += length;
    if (type == "iCCP" && !png_profile_sound(data + at, length)) src->iccDamaged = true;
    at += std::size_t{12} + length;
    if (type == "IEND") {
      ended = true;
      break;
    }
  }
  src->addEnd = !ended && at == size;
  return kDecodeOk;
}

int decode_png(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
               const DecodeLimits& limits) {
  PngSource src{data, size, 0, {}, {}, 0, false, false};
  if (int rc = scan_png_chunks(data, size, &src, error); rc != kDecodeOk) return rc;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_fail, png_warn);
  if (!png) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t*> rows;  // constructed before the jump point
  int code = kDecodeOk;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *out = DecodedImage{};
    set_error(error, std::string("PNG: ") + src.text);
    return kDecodeCorrupt;
  }
  png_set_read_fn(png, &src, png_read_mem);
  // Texts, EXIF and suggested palettes are not read: their chunks are passed over, whatever
  // their number. Unknown chunks are passed over by default.
  static const png_byte kPassedOver[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPassedOver, 5);
  png_set_chunk_malloc_max(png, kPngChunkMemory);
  png_set_chunk_cache_max(png, kPngChunkCount);
  png_read_info(png, info);
  // The samples the header claims, as stored (the sides are below 2^31, a pixel at most 64
  // bits: the product stays inside 64 bits).
  const std::uint64_t claimed = std::uint64_t{png_get_image_width(png, info)} * png_get_image_height(png, info) *
                                png_get_channels(png, info) * png_get_bit_depth(png, info) / 8;
  // Palettes become RGB(A), grey below 8 bits becomes 8 bits, transparency becomes alpha.
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) {
    const std::uint16_t one = 1;
    std::uint8_t firstByte;
    std::memcpy(&firstByte, &one, 1);
    if (firstByte == 1) png_set_swap(png);  // samples in the machine's byte order
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info), depth = png_get_bit_depth(png, info);
  code = check_geometry(width, height, channels, depth, limits, error);
  // Compressed data that cannot hold those samples, even at the most deflate expands, are
  // refused before the image is allocated.
  if (code == kDecodeOk && claimed > src.imageBytes * kDeflateRatio) {
    code = kDecodeCorrupt;
    set_error(error, "PNG data ends before the image does");
  }
  if (code == kDecodeOk) code = prepare(out, width, height, channels, depth, limits, error);
  if (code == kDecodeOk && static_cast<std::int64_t>(png_get_rowbytes(png, info)) != out->bytesPerRow) {
    code = kDecodeCorrupt;
    set_error(error, "PNG row length inconsistent");
  }
  if (code == kDecodeOk) code = row_pointers(out, &rows, error);
  if (code != kDecodeOk) {
    png_destroy_read_struct(&png, &info, nullptr);
    *out = DecodedImage{};
    return code;
  }
  png_read_image(png, rows.data());
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLen = 0;
  if (!src.iccDamaged && png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile &&
      profileLen > 0)
    out->icc.assign(profile, profile + profileLen);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (src.damage[0] != 0) {
    *out = DecodedImage{};
    set_error(error, std::string("PNG: ") + src.damage);
    return kDecodeCorrupt;
  }
  return kDecodeOk;
}

}  // namespace

ImageKind sniff_image_kind(const std::uint8_t* data, std::size_t size) {
  if (!data) return ImageKind::Unknown;
  if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                    (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
    return ImageKind::Tiff;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageKind::Jpeg;
  static const std::uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(data, pngSig, 8) == 0) return ImageKind::Png;
  if (size >= 4 && data[0] == 0x76 && data[1] == 0x2F && data[2] == 0x31 && data[3] == 0x01) return ImageKind::OpenExr;
  return ImageKind::Unknown;
}

namespace {

// Checks the encoded input common to both decoders; kDecodeOk when decoding may start.
int check_input(const std::uint8_t* data, std::size_t size, std::string* error, const DecodeLimits& limits) {
  if (!data || size == 0) {
    set_error(error, "no image data");
    return kDecodeUnreadable;
  }
  if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(limits.maxFileBytes)) {
    set_error(error, "image file is beyond the size limit");
    return kDecodeTooLarge;
  }
  return kDecodeOk;
}

// Opens a regular file within the size limit into `file` and gives its size; a FIFO, a device
// or a folder is refused at once.
int open_input_file(const std::string& path, const DecodeLimits& limits, FdCloser* file, std::uint64_t* size,
                    std::string* error) {
  const int fd = open_regular_file(path.c_str());
  if (fd < 0) {
    // A folder, pipe, device or socket is named for what it is, in the words of every program.
    const int openError = errno;
    std::string kind = non_regular_file_text(path);
    if (kind.empty())
      kind = openError == EISDIR || openError == EINVAL ? path + " is not a regular file"
                                                        : "cannot open " + path + ": " + std::strerror(openError);
    set_error(error, kind);
    return kDecodeUnreadable;
  }
  file->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    set_error(error, "cannot read " + path);
    return kDecodeUnreadable;
  }
  if (st.st_size > limits.maxFileBytes) {
    set_error(error, "image file is beyond the size limit");
    return kDecodeTooLarge;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return kDecodeOk;
}

// Reads a whole regular file within the size limit.
int read_whole_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
                    const DecodeLimits& limits) {
  FdCloser closer{-1};
  std::uint64_t size = 0;
  if (int rc = open_input_file(path, limits, &closer, &size, error); rc != kDecodeOk) return rc;
  const int fd = closer.fd;
  try {
    bytes->resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the image file");
    return kDecodeNoMemory;
  }
  if (read_at(fd, bytes->data(), bytes->size(), 0) != static_cast<std::int64_t>(bytes->size())) {
    set_error(error, "cannot read " + path);
    return kDecodeUnreadable;
  }
  return kDecodeOk;
}

// Every directory of a TIFF file as a representation (see decode_bitmap_reps_memory).
int decode_tiff_reps(const std::uint8_t* data, std::size_t size, std::vector<BitmapRep>* reps, std::string* error,
                     const DecodeLimits& limits) {
  TiffReader r;
  if (int rc = open_tiff(data, size, &r, error, limits); rc != kDecodeOk) return rc;
  DecodeLimits left = limits;  // maxPixelBytes shrinks by what earlier directories took
  int firstRefusal = kDecodeOk;
  std::string firstReason;
  do {
    if (static_cast<int>(reps->size()) >= limits.maxImages) break;
    DecodedImage img;
    SampleTraits traits;
    std::string why;
    const int rc = decode_tiff_directory(r, &img, &traits, true, &why, left);
    if (rc == kDecodeOk) {
      img.kind = ImageKind::Tiff;
      left.maxPixelBytes -= static_cast<std::int64_t>(img.pixels.size());
      try {
        reps->push_back(BitmapRep::fromDecoded(std::move(img), traits.alpha, false));
      } catch (const std::bad_alloc&) {
        set_error(error, "not enough memory for the image");
        return kDecodeNoMemory;
      }
    } else if (rc == kDecodeColourModel && reps->empty() && firstRefusal == kDecodeOk) {
      // The first image in a colour model that is not read refuses the file: a smaller image
      // of a later directory must not stand in for it.
      set_error(error, why);
      return rc;
    } else if (rc == kDecodeUnsupported || rc == kDecodeColourModel) {
      // A directory of a layout not handled (a raw file's preview, say) is passed over.
      if (firstRefusal == kDecodeOk) {
        firstRefusal = rc;
        firstReason = why;
      }
    } else {
      set_error(error, why);
      return rc;
    }
  } while (TIFFReadDirectory(r.tif.get()));
  if (reps->empty()) {
    set_error(error, firstRefusal != kDecodeOk ? firstReason : "TIFF file holds no image");
    return firstRefusal != kDecodeOk ? firstRefusal : kDecodeCorrupt;
  }
  return kDecodeOk;
}

}  // namespace

int decode_image_memory(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                        const DecodeLimits& limits) {
  if (!out) return kDecodeUnreadable;
  *out = DecodedImage{};
  if (int rc = check_input(data, size, error, limits); rc != kDecodeOk) return rc;
  const ImageKind kind = sniff_image_kind(data, size);
  int rc = kDecodeUnsupported;
  switch (kind) {
    case ImageKind::Tiff: rc = decode_tiff(data, size, out, error, limits); break;
    case ImageKind::Jpeg: rc = decode_jpeg(data, size, out, error, limits); break;
    case ImageKind::Png: rc = decode_png(data, size, out, error, limits); break;
    case ImageKind::OpenExr:
    case ImageKind::Unknown: set_error(error, vt::not_an_image_refusal()); break;
  }
  if (rc != kDecodeOk) {
    *out = DecodedImage{};
    return rc;
  }
  out->kind = kind;
  return kDecodeOk;
}

int decode_image_file(const std::string& path, DecodedImage* out, std::string* error,
                      const DecodeLimits& limits) {
  if (!out) return kDecodeUnreadable;
  *out = DecodedImage{};
  std::vector<std::uint8_t> bytes;
  if (int rc = read_whole_file(path, &bytes, error, limits); rc != kDecodeOk) return rc;
  return decode_image_memory(bytes.data(), bytes.size(), out, error, limits);
}

int decode_image_header(const std::string& path, ImageHeader* header, std::string* error) {
  // A sink that takes the header and stops before the first row.
  struct HeaderOnly : RowSink {
    ImageHeader* out;
    explicit HeaderOnly(ImageHeader* h) : out(h) {}
    int begin(const ImageHeader& h) override {
      *out = h;
      return kDecodeStopped;
    }
    bool rows(int, int, const std::uint8_t*, std::int64_t) override { return false; }
  } sink(header);
  *header = ImageHeader{};
  const int rc = decode_image_file_rows(path, &sink, 1, error);
  if (rc == kDecodeStopped && header->width > 0) return kDecodeOk;
  if (rc == kDecodeStopped || rc == kDecodeOk) {
    set_error(error, "image without size");
    return kDecodeCorrupt;
  }
  return rc;
}

namespace {

// The colour and sample decision for the first image of the TIFF file open at `fd`.
int first_tiff_layout(int fd, std::uint64_t size, ImageLayout* out, std::string* error) {
  TiffReader r;
  const DecodeLimits limits;
  // Strips as stored ("c": libtiff does not cut a single uncompressed strip into smaller ones).
  if (int rc = open_tiff(nullptr, static_cast<std::size_t>(size), &r, error, limits, fd, "rmc"); rc != kDecodeOk)
    return rc;
  TiffLayout layout;
  if (int rc = read_tiff_layout(r.tif.get(), &layout, error); rc != kDecodeOk) return rc;
  const TiffColour colour = tiff_colour(r.tif.get(), layout);
  if (colour.way == TiffColour::Refused) {
    set_error(error, colour.reason);
    return colour.code;
  }
  if (out) {
    *out = ImageLayout{};
    out->kind = ImageKind::Tiff;
    out->width = static_cast<int>(std::min<std::uint32_t>(layout.width, INT32_MAX));
    out->height = static_cast<int>(std::min<std::uint32_t>(layout.height, INT32_MAX));
    out->storedSamples = layout.spp;
    out->bits = layout.bits;
    out->floatingPoint = colour.floatingPoint;
    out->colour = colour.way == TiffColour::ThroughRgba ? 3 : colour.colour;
    out->alpha = colour.way != TiffColour::ThroughRgba && colour.alpha >= 0;
    // The plain float reader (fp2rgbe) reads one uncompressed strip of interleaved samples.
    TIFF* tif = r.tif.get();
    const bool oneStrip = !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1 &&
                          layout.compression == COMPRESSION_NONE && layout.fillOrder == FILLORDER_MSB2LSB &&
                          (layout.planar == PLANARCONFIG_CONTIG || layout.spp == 1);
    out->plainFloat = colour.floatingPoint && layout.bits == 32 && colour.way == TiffColour::AsStored &&
                      (layout.spp == colour.colour || layout.spp == colour.colour + 1) && oneStrip;
  }
  return kDecodeOk;
}

// A Photoshop document whose composite is not RGB: kDecodeColourModel with the reason of the
// PSD reader's colour decision. kDecodeOk otherwise, also for a header too short to tell (the
// PSD readers refuse it).
int check_psd_colour(int fd, std::string* error) {
  std::uint8_t h[26] = {};
  if (read_at(fd, h, sizeof h, 0) != static_cast<std::int64_t>(sizeof h)) return kDecodeOk;
  std::string reason;
  if (vt::psd_header_colour(h, sizeof h, &reason) != -3) return kDecodeOk;
  set_error(error, reason);
  return kDecodeColourModel;
}

}  // namespace

int check_tiff_layout(const std::string& path, ImageLayout* layout, std::string* error) {
  if (layout) *layout = ImageLayout{};
  FdCloser closer{-1};
  std::uint64_t size = 0;
  if (int rc = open_input_file(path, DecodeLimits{}, &closer, &size, error); rc != kDecodeOk) return rc;
  std::uint8_t head[8] = {};
  const std::int64_t headBytes = read_at(closer.fd, head, sizeof head, 0);
  if (sniff_image_kind(head, static_cast<std::size_t>(std::max<std::int64_t>(headBytes, 0))) != ImageKind::Tiff) {
    set_error(error, "not a TIFF image");
    return kDecodeUnsupported;
  }
  return first_tiff_layout(closer.fd, size, layout, error);
}

int check_image_colour_model(const std::string& path, std::string* error) {
  FdCloser closer{-1};
  std::uint64_t size = 0;
  const DecodeLimits limits;
  if (int rc = open_input_file(path, limits, &closer, &size, error); rc != kDecodeOk) return rc;
  std::uint8_t head[8] = {};
  const std::int64_t headBytes = read_at(closer.fd, head, sizeof head, 0);
  const ImageKind kind = sniff_image_kind(head, static_cast<std::size_t>(std::max<std::int64_t>(headBytes, 0)));
  if (kind == ImageKind::Jpeg) {
    std::vector<std::uint8_t> bytes;
    if (int rc = read_whole_file(path, &bytes, error, limits); rc != kDecodeOk) return rc;
    DecodedImage none;
    return decode_jpeg(bytes.data(), bytes.size(), &none, error, limits, true);
  }
  if (headBytes >= 4 && std::memcmp(head, "8BPS", 4) == 0) return check_psd_colour(closer.fd, error);
  if (kind != ImageKind::Tiff) return kDecodeOk;
  return first_tiff_layout(closer.fd, size, nullptr, error);
}

void drop_alpha_sample(DecodedImage* image) {
  if (!image || (image->spp != 2 && image->spp != 4) || (image->bits != 8 && image->bits != 16)) return;
  const std::size_t bytes = static_cast<std::size_t>(image->bits / 8);
  const std::size_t keep = bytes * static_cast<std::size_t>(image->spp - 1);
  const std::size_t step = bytes * static_cast<std::size_t>(image->spp);
  if (image->width <= 0 || image->height <= 0 || image->bytesPerRow < static_cast<std::int64_t>(step) * image->width ||
      image->pixels.size() / static_cast<std::uint64_t>(image->bytesPerRow) < static_cast<std::uint64_t>(image->height))
    return;
  std::uint8_t* out = image->pixels.data();
  // Each pixel moves towards the start of the buffer, never over one still to be read.
  for (int y = 0; y < image->height; ++y) {
    const std::uint8_t* row = image->pixels.data() + static_cast<std::int64_t>(y) * image->bytesPerRow;
    for (int x = 0; x < image->width; ++x, out += keep) std::memmove(out, row + step * static_cast<std::size_t>(x), keep);
  }
  image->spp -= 1;
  image->bytesPerRow = static_cast<std::int64_t>(keep) * image->width;
  image->pixels.resize(static_cast<std::size_t>(image->bytesPerRow) * static_cast<std::size_t>(image->height));
}

int decode_bitmap_reps_memory(const std::uint8_t* data, std::size_t size, std::vector<BitmapRep>* reps,
                              std::string* error, const DecodeLimits& limits) {
  if (!reps) return kDecodeUnreadable;
  reps->clear();
  if (int rc = check_input(data, size, error, limits); rc != kDecodeOk) return rc;
  const ImageKind kind = sniff_image_kind(data, size);
  int rc = kDecodeOk;
  if (kind == ImageKind::Tiff) {
    rc = decode_tiff_reps(data, size, reps, error, limits);
  } else if (kind == ImageKind::Unknown) {
    set_error(error, "not a TIFF, JPEG, PNG or OpenEXR image");
    rc = kDecodeUnsupported;
  } else {
    DecodedImage img;
    bool alpha = false;
    if (kind == ImageKind::OpenExr) {
      rc = decode_openexr_memory(data, size, &img, &alpha, error, limits);
    } else {
      rc = kind == ImageKind::Jpeg ? decode_jpeg(data, size, &img, error, limits)
                                   : decode_png(data, size, &img, error, limits);
      alpha = kind == ImageKind::Png && (img.spp == 2 || img.spp == 4);
    }
    if (rc == kDecodeOk) {
      img.kind = kind;
      try {
        reps->push_back(BitmapRep::fromDecoded(std::move(img), alpha, false));
      } catch (const std::bad_alloc&) {
        set_error(error, "not enough memory for the image");
        rc = kDecodeNoMemory;
      }
    }
  }
  if (rc != kDecodeOk) reps->clear();
  return rc;
}

int decode_bitmap_reps_file(const std::string& path, std::vector<BitmapRep>* reps, std::string* error,
                            const DecodeLimits& limits) {
  if (!reps) return kDecodeUnreadable;
  reps->clear();
  std::vector<std::uint8_t> bytes;
  if (int rc = read_whole_file(path, &bytes, error, limits); rc != kDecodeOk) return rc;
  return decode_bitmap_reps_memory(bytes.data(), bytes.size(), reps, error, limits);
}

// ---------------------------------------------------------------- decoding row by row

namespace {

// Hands a decoded image to a sink in one band.
int deliver_whole(DecodedImage& img, RowSink* sink) {
  ImageHeader header{img.kind, img.width, img.height, img.spp, img.bits, std::move(img.icc)};
  if (int rc = sink->begin(header); rc != kDecodeOk) return rc;
  if (!sink->rows(0, img.height, img.pixels.data(), img.bytesPerRow)) return kDecodeStopped;
  return kDecodeOk;
}

// Rows y0 .. y0 + count - 1 of a TIFF: one strip, or for uncompressed data a run of rows that
// lies at `offset` of the file.
struct RowUnit {
  std::int64_t y0;
  std::int64_t count;
  std::uint32_t strip;
  std::uint64_t offset;
};

// Uncompressed rows are read in runs of about this many bytes.
constexpr std::int64_t kRawRunBytes = std::int64_t{1} << 20;

// Streams a strip-organised TIFF with interleaved 8/16-bit integer samples to the sink, its
// strips spread over up to `threads` readers of the same file. Other layouts set *other and
// are left to the whole-image decoder.
int decode_tiff_rows(int fd, std::uint64_t size, RowSink* sink, int threads, std::string* error,
                     const DecodeLimits& limits, bool* other) {
  TiffReader r;
  if (int rc = open_tiff(nullptr, size, &r, error, limits, fd); rc != kDecodeOk) return rc;
  TIFF* tif = r.tif.get();
  TiffLayout layout;
  if (int rc = read_tiff_layout(tif, &layout, error); rc != kDecodeOk) return rc;
  const std::uint32_t width = layout.width, height = layout.height;
  const std::uint16_t spp = layout.spp, bits = layout.bits, planar = layout.planar, photometric = layout.photometric;
  const std::uint16_t format = layout.format, compression = layout.compression, fillOrder = layout.fillOrder;
  const bool streamable = !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || spp == 1) &&
                          (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) && (bits == 8 || bits == 16) &&
                          spp >= 1 && spp <= 4 && width >= 1 && height >= 1 &&
                          (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB);
  // Only samples handed on as stored are streamed; conversions and refusals are the whole-image
  // decoder's.
  if (streamable) {
    const TiffColour colour = tiff_colour(tif, layout);
    if (colour.way != TiffColour::AsStored || colour.spp != spp) {
      *other = true;
      return kDecodeOk;
    }
  }
  // Data whose size only their decoding tells are decoded whole, after a first decoding
  // (verify_tiff_decoding) has shown that they hold the image.
  if (!streamable || !tiff_size_bounded(compression)) {
    *other = true;
    return kDecodeOk;
  }
  auto fail = [&](int code, const std::string& why, const std::string& libraryText) {
    set_error(error, libraryText.empty() ? why : why + " (" + libraryText + ")");
    return code;
  };
  if (int rc = check_geometry(width, height, spp, bits, limits, error); rc != kDecodeOk) return rc;
  if (!tiff_data_can_fill(tif, compression, size, std::uint64_t{width} * height * spp * (bits / 8)))
    return fail(kDecodeCorrupt, "TIFF data ends before the image does", r.file.firstError);

  const std::int64_t W = width, H = height;
  const std::int64_t stripRow = W * spp * (bits / 8);
  std::uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > height) rps = height;
  const std::int64_t strips = (H + rps - 1) / rps;
  if (int rc = check_tiff_chunks(tif, layout, r.file, false, error); rc != kDecodeOk) return rc;
  const bool deflated = tiff_deflated(compression);

  // Uncompressed bytes are read straight from the file, without a buffer per strip.
  const bool raw = compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB;
  std::vector<RowUnit> units;
  tmsize_t stripBuffer = 0;
  try {
    if (raw) {
      const std::int64_t runRows = std::max<std::int64_t>(1, kRawRunBytes / stripRow);
      for (std::int64_t s = 0; s < strips; ++s) {
        const std::int64_t y0 = s * rps, rows = std::min<std::int64_t>(rps, H - y0);
        // Inside the file, as checked above.
        const std::uint64_t at = TIFFGetStrileOffset(tif, static_cast<std::uint32_t>(s));
        for (std::int64_t y = 0; y < rows; y += runRows)
          units.push_back({y0 + y, std::min(runRows, rows - y), static_cast<std::uint32_t>(s),
                           at + static_cast<std::uint64_t>(y * stripRow)});
      }
    } else {
      stripBuffer = TIFFStripSize(tif);
      if (stripBuffer <= 0 || stripBuffer > limits.maxPixelBytes || stripBuffer < stripRow * rps)
        return fail(kDecodeCorrupt, "TIFF strip size invalid", r.file.firstError);
      for (std::int64_t s = 0; s < strips; ++s)
        units.push_back({s * rps, std::min<std::int64_t>(rps, H - s * rps), static_cast<std::uint32_t>(s), 0});
    }
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }

  // The first strip is decoded before the sink is begun (which allocates the image): data that
  // decode to fewer samples than the header claims fail here. Its rows are delivered below.
  std::vector<std::uint8_t> first;
  if (!raw) {
    if (deflated) {
      const std::string name = "TIFF strip 0 unreadable: ";
      if (int rc = check_deflate_chunk(r.file, TIFFGetStrileOffset(tif, 0), TIFFGetStrileByteCount(tif, 0),
                                       static_cast<std::uint64_t>(units[0].count * stripRow),
                                       static_cast<std::uint64_t>(stripBuffer), name, error);
          rc != kDecodeOk)
        return rc;
    }
    if (decode_first_chunk(r, &first, limits.maxPixelBytes, error) < units[0].count * stripRow) {
      if (error && error->empty()) set_error(error, "TIFF strip 0 unreadable");
      return kDecodeCorrupt;
    }
  }
  ImageHeader header{ImageKind::Tiff, static_cast<int>(width), static_cast<int>(height), spp, bits, {}};
  std::uint32_t iccLen = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0) {
    const auto* b = static_cast<const std::uint8_t*>(icc);
    header.icc.assign(b, b + iccLen);
  }
  if (int rc = sink->begin(header); rc != kDecodeOk) return rc;

  const bool swab = raw && bits == 16 && TIFFIsByteSwapped(tif);
  const int bands = static_cast<int>(std::min<std::int64_t>(clamp_threads(threads), static_cast<std::int64_t>(units.size())));
  std::atomic<bool> stop{false};
  std::vector<int> codes(static_cast<std::size_t>(bands), kDecodeOk);
  std::vector<std::string> reasons(static_cast<std::size_t>(bands));
  run_bands(bands, [&](int b) {
    const std::size_t u0 = units.size() * static_cast<std::size_t>(b) / static_cast<std::size_t>(bands);
    const std::size_t u1 = units.size() * static_cast<std::size_t>(b + 1) / static_cast<std::size_t>(bands);
    auto failBand = [&](int code, std::string why) {
      codes[static_cast<std::size_t>(b)] = code;
      reasons[static_cast<std::size_t>(b)] = std::move(why);
      stop = true;
    };
    // Each band reads through a handle of its own; the first uses the one opened above.
    TiffReader own;
    TiffReader* reader = &r;
    std::vector<std::uint8_t> buf;
    try {
      if (!raw && b > 0) {
        std::string why;
        if (int rc = open_tiff(nullptr, size, &own, &why, limits, fd); rc != kDecodeOk) return failBand(rc, why);
        reader = &own;
      }
      std::int64_t largest = stripBuffer;
      if (raw)
        for (std::size_t u = u0; u < u1; ++u) largest = std::max(largest, units[u].count * stripRow);
      buf.resize(static_cast<std::size_t>(largest));
    } catch (const std::bad_alloc&) {
      return failBand(kDecodeNoMemory, "not enough memory for the image");
    }
    for (std::size_t u = u0; u < u1 && !stop; ++u) {
      const RowUnit& unit = units[u];
      const std::int64_t bytes = unit.count * stripRow;
      if (raw) {
        if (read_at(reader->file.fd, buf.data(), static_cast<std::uint64_t>(bytes), unit.offset) != bytes)
          return failBand(kDecodeCorrupt, "TIFF strip " + std::to_string(unit.strip) + " unreadable");
        if (swab) TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(buf.data()), static_cast<tmsize_t>(bytes / 2));
      } else if (unit.strip == 0 && !first.empty()) {
        std::memcpy(buf.data(), first.data(), static_cast<std::size_t>(bytes));  // decoded above
      } else {
        if (deflated) {
          // Each strip's Deflate data are checked to their end before they are decoded.
          const std::uint64_t at = TIFFGetStrileOffset(reader->tif.get(), unit.strip);
          const std::uint64_t count = TIFFGetStrileByteCount(reader->tif.get(), unit.strip);
          std::string why;
          const std::string name = "TIFF strip " + std::to_string(unit.strip) + " unreadable: ";
          if (int rc = check_deflate_chunk(reader->file, at, count, static_cast<std::uint64_t>(bytes),
                                           static_cast<std::uint64_t>(stripBuffer), name, &why);
              rc != kDecodeOk)
            return failBand(rc, why);
        }
        reader->file.firstError.clear();
        if (TIFFReadEncodedStrip(reader->tif.get(), unit.strip, buf.data(), static_cast<tmsize_t>(buf.size())) < bytes ||
            !reader->file.firstError.empty()) {
          const std::string why = "TIFF strip " + std::to_string(unit.strip) + " unreadable";
          return failBand(kDecodeCorrupt,
                          reader->file.firstError.empty() ? why : why + " (" + reader->file.firstError + ")");
        }
      }
      if (!sink->rows(static_cast<int>(unit.y0), static_cast<int>(unit.count), buf.data(), stripRow))
        return failBand(kDecodeStopped, "decoding stopped");
    }
  });
  for (int b = 0; b < bands; ++b)
    if (codes[static_cast<std::size_t>(b)] != kDecodeOk) {
      set_error(error, reasons[static_cast<std::size_t>(b)]);
      return codes[static_cast<std::size_t>(b)];
    }
  return kDecodeOk;
}

}  // namespace

int decode_image_file_rows(const std::string& path, RowSink* sink, int threads, std::string* error,
                           const DecodeLimits& limits) {
  if (!sink) return kDecodeUnreadable;
  FdCloser closer{-1};
  std::uint64_t size = 0;
  if (int rc = open_input_file(path, limits, &closer, &size, error); rc != kDecodeOk) return rc;
  const int fd = closer.fd;
  std::uint8_t head[8] = {};
  const std::int64_t headBytes = read_at(fd, head, sizeof head, 0);
  if (headBytes < 0) {
    set_error(error, "cannot read " + path);
    return kDecodeUnreadable;
  }
  if (sniff_image_kind(head, static_cast<std::size_t>(headBytes)) == ImageKind::Tiff) {
    bool other = false;
    const int rc = decode_tiff_rows(fd, size, sink, threads, error, limits, &other);
    if (!other) return rc;
  }
  // Everything else is decoded whole, then handed over.
  DecodedImage img;
  {
    std::vector<std::uint8_t> bytes;
    try {
      bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      set_error(error, "not enough memory for the image file");
      return kDecodeNoMemory;
    }
    if (read_at(fd, bytes.data(), size, 0) != static_cast<std::int64_t>(size)) {
      set_error(error, "cannot read " + path);
      return kDecodeUnreadable;
    }
    if (int rc = decode_image_memory(bytes.data(), bytes.size(), &img, error, limits); rc != kDecodeOk) return rc;
  }
  return deliver_whole(img, sink);
}

}  // namespace vt::platform
