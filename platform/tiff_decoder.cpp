// The TIFF reader, through libtiff, from memory or from an open file read with pread. What the
// data show decides, not what the header claims: every strip or tile is held to the bytes its
// rows need (check_tiff_chunks before anything is decoded, read_chunk as each decodes), and the
// image grows as they decode (grow_rows).
#include "platform/decoder_internal.h"

#include "foundation/input_file.h"
#include "foundation/refusals.h"

#include "foundation/threads.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <Imath/half.h>
#include <tiffio.h>
#include <zlib.h>
#include <zstd.h>

namespace vt::platform::detail {
namespace {

// The encoded TIFF: bytes in memory, or a file read with pread (so that several readers can
// share one descriptor, each with its own position).
struct MemFile {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t pos;
  std::string firstError;
  int fd = -1;
  // libtiff's warning that it replaced the strip byte counts of the directory it read with an
  // estimate of its own: the counts the file states are wrong or missing, and the estimate
  // takes whatever bytes follow the data (a profile, the next directory) as samples.
  std::string repair;
};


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
  auto* f = static_cast<MemFile*>(user);
  char text[512];
  va_list copy;
  va_copy(copy, ap);
  std::vsnprintf(text, sizeof text, fmt, copy);
  va_end(copy);
  if (std::strstr(text, "calculating from imagelength")) {
    if (f->repair.empty()) f->repair = text;
    return 1;
  }
  // Bytes between the markers of a JPEG header (padding a writer left) are read past, as by
  // every JPEG reader; before a restart marker or the end they lie inside the coded data.
  if (module && std::strcmp(module, "JPEGLib") == 0 && std::strstr(text, "extraneous bytes before marker")) {
    const char* m = std::strstr(text, "marker 0x");
    const unsigned long marker = m ? std::strtoul(m + 9, nullptr, 16) : 0;
    if (marker != 0xD9 && (marker < 0xD0 || marker > 0xD7)) return 1;
  }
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

class ChunkDecoder;

// An open TIFF held in memory; it stays where it was opened (libtiff keeps its address).
struct TiffReader {
  MemFile file{};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts;
  std::unique_ptr<TIFF, TiffCloser> tif;
  // The decoder of the strips or tiles this reader decodes itself (own_decoding), made at its
  // first chunk.
  std::unique_ptr<ChunkDecoder> own;
  TiffReader() = default;
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
};

int check_first_tiff_tags(const MemFile& f, std::string* why);

int open_tiff(const std::uint8_t* data, std::size_t size, TiffReader* r, std::string* error,
              const DecodeLimits& limits, int fd = -1, const char* mode = "rm") {
  r->file = MemFile{data, size, 0, {}, fd, {}};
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
  std::uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
  // The byte count of a single strip as the file states it (libtiff may cut one uncompressed
  // strip into several of its own); 0 for several strips, tiles, or none stated.
  std::uint64_t statedSingleCount = 0;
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
int check_tiff_tags_at(const MemFile& f, bool big, std::uint64_t dir, std::string* why,
                       std::uint64_t* singleCount = nullptr) {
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

  if (const Entry* counts = entry(279); singleCount && counts && counts->count == 1) *singleCount = first(*counts);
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
    // A colour map holds 16-bit values: libtiff reads any other integer type as if it were.
    if (t.kind == SteeringTag::ColourMap) typeOk = e.type == 3;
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

int check_tiff_tags(TIFF* tif, const MemFile& f, std::string* why, std::uint64_t* singleCount = nullptr) {
  return check_tiff_tags_at(f, TIFFIsBigTIFF(tif), TIFFCurrentDirOffset(tif), why, singleCount);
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
  const auto& file = *static_cast<const MemFile*>(TIFFClientdata(tif));
  if (int rc = check_tiff_tags(tif, file, why, &l->statedSingleCount); rc != kDecodeOk) return rc;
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
  // Asked of the codecs this reader decodes itself only: the tag belongs to the codec.
  if (l->compression == COMPRESSION_ADOBE_DEFLATE || l->compression == COMPRESSION_DEFLATE ||
      l->compression == COMPRESSION_ZSTD)
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &l->predictor);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))
    l->photometric = l->spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  return kDecodeOk;
}

// Whether the stored data of the current directory can hold `need` bytes of samples: the sum
// of its strips' or tiles' byte counts (each at most the file's size) times the most the
// compression can expand (none 1, PackBits 64, deflate 1032, LZW below 4096, PixarLog's
// deflated 16-bit values twice deflate's). JPEG and WebP are bounded by the least their data
// spend on each block (least_coded_bytes); the other compressions are not bounded here.
std::uint64_t tiff_expansion(std::uint16_t compression) {
  if (compression == COMPRESSION_NONE) return 1;
  if (compression == COMPRESSION_PACKBITS) return 64;
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) return 1032;
  if (compression == COMPRESSION_LZW) return 4096;
  if (compression == COMPRESSION_PIXARLOG) return 2064;
  return 0;
}

// The least bytes the coded data of a frame of w x h pixels take. Huffman-coded JPEG spends at
// least a bit on every 8 x 8 block of each component (its DC difference; two with the end of
// block in a sequential scan): one byte for every 16 luma blocks is half the least of the
// smallest real files. WebP codes macroblocks of 16 x 16 pixels with at least their mode: one
// byte for every 4096 pixels stays far under any real photo. 0 for the other compressions.
std::uint64_t least_coded_bytes(std::uint16_t compression, std::uint64_t w, std::uint64_t h) {
  if (compression == COMPRESSION_JPEG) return ((w + 7) / 8 * ((h + 7) / 8) + 15) / 16;
  if (compression == COMPRESSION_WEBP) return (w * h + 4095) / 4096;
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

// Compressions whose stored data bound the samples they decode to: none, PackBits, LZW, Deflate
// and PixarLog by the most they expand (tiff_data_can_fill), JPEG and WebP by the least their
// data spend on the frame each strip or tile states (check_tiff_chunks). The others (CCITT,
// LZMA, ZSTD, LERC, ...) are decoded into an image that grows with them, large strips a row at
// a time, so that data holding less than their header claims cost what they decode to.
bool tiff_size_bounded(std::uint16_t compression) {
  return tiff_expansion(compression) > 0 || least_coded_bytes(compression, 1, 1) > 0;
}

bool tiff_deflated(std::uint16_t compression) {
  return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// Whether this reader decodes the strips or tiles of a layout itself, from their coded bytes,
// rather than through libtiff: Deflate and ZSTD with a predictor it undoes as libtiff does.
// libtiff stops decoding them once a chunk's rows are full, so neither the end of the data
// (Deflate's checksum) nor data that decode to more than the rows need would be seen without a
// second decoding; decoded here, once, both are.
bool own_decoding(const TiffLayout& l) {
  if (!tiff_deflated(l.compression) && l.compression != COMPRESSION_ZSTD) return false;
  if (l.fillOrder != FILLORDER_MSB2LSB) return false;
  switch (l.predictor) {
    case PREDICTOR_NONE:
      return l.bits <= 8 || l.bits == 16 || l.bits == 24 || l.bits == 32 || l.bits == 64;
    case PREDICTOR_HORIZONTAL:
      return l.bits == 8 || l.bits == 16 || l.bits == 32;
    case PREDICTOR_FLOATINGPOINT:
      return l.format == SAMPLEFORMAT_IEEEFP && (l.bits == 16 || l.bits == 24 || l.bits == 32 || l.bits == 64);
    default:
      return false;
  }
}

// The frame size the JPEG data of a strip or tile (`count` bytes at `at`, inside the file)
// state in their frame header; false when they hold none before their scan.
bool jpeg_frame_size(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint32_t* w, std::uint32_t* h) {
  const std::uint64_t end = at + count;
  std::uint8_t b[5];
  if (count < 4 || !file_bytes(f, at, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
  std::uint64_t p = at + 2;
  while (end - p >= 4) {
    if (!file_bytes(f, p, b, 2)) return false;
    if (b[0] != 0xFF) {  // padding between the header's markers (libjpeg reads past it)
      ++p;
      continue;
    }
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

// Reads the coded bytes of a strip or tile (`count` bytes at `at`, inside the file) a block at
// a time.
class CodedBytes {
 public:
  CodedBytes(const MemFile& f, std::uint64_t at, std::uint64_t count) : f_(f), at_(at), end_(at + count) {}
  bool next(std::uint8_t* b) {
    if (pos_ == have_ && !refill()) return false;
    *b = block_[pos_++];
    return true;
  }

 private:
  bool refill() {
    const std::uint64_t take = std::min<std::uint64_t>(block_.size(), end_ - at_);
    if (take == 0 || !file_bytes(f_, at_, block_.data(), take)) return false;
    at_ += take;
    pos_ = 0;
    have_ = static_cast<std::size_t>(take);
    return true;
  }
  const MemFile& f_;
  std::uint64_t at_, end_;
  std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(std::size_t{1} << 16);
  std::size_t pos_ = 0, have_ = 0;
};

// The bytes PackBits data decode to, from their run headers alone.
std::uint64_t packbits_length(CodedBytes& in) {
  std::uint64_t total = 0;
  std::uint8_t b;
  while (in.next(&b)) {
    const int n = static_cast<std::int8_t>(b);
    if (n == -128) continue;
    const int run = n >= 0 ? n + 1 : 1 - n;
    total += static_cast<std::uint64_t>(run);
    for (int k = n >= 0 ? run : 1; k > 0; --k)
      if (!in.next(&b)) return total;
  }
  return total;
}

// The bytes LZW data (MSB-first codes, as libtiff writes them) decode to, from the lengths of
// the table's strings alone; false for the old bit order or codes libtiff itself refuses.
bool lzw_length(CodedBytes& in, std::uint64_t* total) {
  constexpr int kClear = 256, kEnd = 257, kFirst = 258, kTable = 4096 + 1024;
  std::vector<std::uint32_t> length(kTable, 1);
  int bits = 9, free = kFirst, prev = -1;
  std::uint64_t buffer = 0;
  int held = 0;
  bool first = true;
  *total = 0;
  for (;;) {
    while (held < bits) {
      std::uint8_t b;
      if (!in.next(&b)) return true;  // data ending without their end code: libtiff stops there too
      if (first && b == 0) {
        std::uint8_t c = 0;
        if (!in.next(&c) || (c & 1)) return false;  // the old, LSB-first codes
        buffer = c;
        held = 8;
        first = false;
        continue;
      }
      first = false;
      buffer = (buffer << 8 | b) & 0xFFFFFFFFu;
      held += 8;
    }
    const int code = static_cast<int>((buffer >> (held - bits)) & ((1u << bits) - 1));
    held -= bits;
    if (code == kEnd) return true;
    if (code == kClear) {
      free = kFirst;
      bits = 9;
      prev = -1;
      continue;
    }
    if (prev < 0) {
      if (code > kClear) return false;
      *total += 1;
      prev = code;
      continue;
    }
    if (code > free || free >= kTable) return false;
    const std::uint32_t before = length[static_cast<std::size_t>(prev)];
    *total += code < free ? length[static_cast<std::size_t>(code)] : before + 1;
    length[static_cast<std::size_t>(free++)] = before + 1;
    if (free >= (1 << bits) - 1 && bits < 12) ++bits;
    prev = code;
  }
}

// The bytes an xz stream (libtiff's LZMA data) decodes to, as the index at its end records
// them; false where it holds no readable index.
bool xz_length(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint64_t* total) {
  std::uint8_t foot[12];
  std::uint64_t end = at + count;
  // Stream padding: groups of four zero bytes after the footer.
  while (end - at >= 12 && file_bytes(f, end - 4, foot, 4) && !(foot[0] | foot[1] | foot[2] | foot[3])) end -= 4;
  if (end - at < 24 || !file_bytes(f, end - 12, foot, 12) || foot[10] != 'Y' || foot[11] != 'Z') return false;
  const std::uint64_t indexSize =
      (std::uint64_t{foot[4]} | std::uint64_t{foot[5]} << 8 | std::uint64_t{foot[6]} << 16 | std::uint64_t{foot[7]} << 24) * 4 + 4;
  if (indexSize > end - at - 24) return false;
  CodedBytes in(f, end - 12 - indexSize, indexSize);
  auto vli = [&](std::uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 63; shift += 7) {
      std::uint8_t b;
      if (!in.next(&b)) return false;
      *v |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  std::uint8_t indicator;
  std::uint64_t records = 0, unpadded = 0, size = 0;
  if (!in.next(&indicator) || indicator != 0 || !vli(&records)) return false;
  *total = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    if (!vli(&unpadded) || !vli(&size)) return false;
    *total += size;
  }
  return true;
}

// The bytes a LERC blob decodes to, as its header states its rows, columns, values a pixel
// and their type; false for a blob compressed further or a header not read.
bool lerc_length(const MemFile& f, std::uint64_t at, std::uint64_t count, std::uint64_t* total) {
  std::uint8_t h[50];
  if (count < sizeof h || !file_bytes(f, at, h, sizeof h) || std::memcmp(h, "Lerc2 ", 6) != 0) return false;
  auto le = [&](int i) {
    return static_cast<std::int32_t>(std::uint32_t{h[i]} | std::uint32_t{h[i + 1]} << 8 | std::uint32_t{h[i + 2]} << 16 |
                                     std::uint32_t{h[i + 3]} << 24);
  };
  const std::int32_t version = le(6);
  if (version < 4) return false;
  // Key, version, checksum, rows, columns, values a pixel, valid pixels, block size, blob size,
  // data type.
  const std::int32_t rows = le(14), cols = le(18), dims = le(22), type = le(38);
  static const int kTypeBytes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  if (rows <= 0 || cols <= 0 || dims <= 0 || type < 0 || type > 7) return false;
  *total = std::uint64_t(rows) * std::uint64_t(cols) * std::uint64_t(dims) * std::uint64_t(kTypeBytes[type]);
  return true;
}

// What the coded data of a strip or tile decode to, for the compressions that tell it without
// being decoded (PackBits, LZW, LZMA, LERC); false for the others.
bool coded_length(const MemFile& f, std::uint16_t compression, std::uint64_t at, std::uint64_t count,
                  std::uint64_t* total) {
  if (compression == COMPRESSION_LZMA) return xz_length(f, at, count, total);
  if (compression == COMPRESSION_LERC) return lerc_length(f, at, count, total);
  if (compression != COMPRESSION_PACKBITS && compression != COMPRESSION_LZW) return false;
  CodedBytes in(f, at, count);
  if (compression == COMPRESSION_PACKBITS) {
    *total = packbits_length(in);
    return true;
  }
  return lzw_length(in, total);
}

// Whether the coded data of a strip or tile (`count` bytes at `at`, inside the file) decode to
// no more than the bytes `room` allows, for the compressions that tell it without being
// decoded; padding under a row beyond `need` passes. kDecodeOk, or kDecodeCorrupt with the
// reason after `name`.
int check_coded_length(const MemFile& f, std::uint16_t compression, std::uint64_t at, std::uint64_t count,
                       std::uint64_t need, std::uint64_t room, std::uint64_t rowBytes, const std::string& name,
                       std::string* why) {
  std::uint64_t decoded = 0;
  if (!coded_length(f, compression, at, count, &decoded) || decoded <= room || decoded - need < rowBytes)
    return kDecodeOk;
  set_error(why, name + "its data decode to " + std::to_string(decoded) + " bytes where its pixels take " +
                     std::to_string(need));
  return kDecodeCorrupt;
}

// Byte counts libtiff estimated in place of those the file states are damage, not data: the
// estimate takes whatever follows the strip for its rows. kDecodeOk, or kDecodeCorrupt.
int check_stated_counts(const MemFile& file, std::string* why) {
  if (file.repair.empty()) return kDecodeOk;
  set_error(why, "TIFF tag StripByteCounts cannot be read: " + file.repair);
  return kDecodeCorrupt;
}

// The most a tile may take beyond the image it holds: a tile is at most four times the image's
// bytes or 16 MB, whichever is more (a small image in one large tile is sound; a tile size that
// would take gigabytes for a few pixels is not).
constexpr std::uint64_t kTileBytesBeyondImage = std::uint64_t{16} << 20;

// Whether every strip or tile the image of the current directory needs lies inside the file and
// holds its data: an uncompressed one every byte of its rows (the bytes libtiff works out from
// the image's layout, subsampled chroma and packed indices included), a compressed one every
// byte its byte count gives; JPEG data a frame that covers the part of the image the strip or
// tile holds, in at least the bytes such a frame takes; no two sharing bytes; and (when
// `inflate`) Deflate data a sound stream of the strip's or tile's bytes (check_deflate_chunk),
// data that tell what they decode to no more than its rows (check_coded_length): the
// row-by-row decoder checks those of each strip as it reads it. libtiff's reads
// of the missing data fail, but its RGBA reader went on past a failed strip with the bytes of
// the one before, and its JPEG codec fills the rows its data lack with nothing. The counts are
// those libtiff holds for the directory, also when it cut a single uncompressed strip into
// smaller ones. kDecodeOk, or kDecodeCorrupt with the strip or tile named.
int check_tiff_chunks(TIFF* tif, const TiffLayout& l, const MemFile& file, bool inflate, std::string* why,
                      bool decodedHere = false) {
  if (int rc = check_stated_counts(file, why); rc != kDecodeOk) return rc;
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
  const std::uint64_t rowBytes = std::max<std::uint64_t>(tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif), 1);
  // One uncompressed strip as stored, which libtiff may have cut into several: its stated count
  // is held to the same rule as each strip's.
  if (plain && !tiled && l.statedSingleCount > 0) {
    const std::uint64_t need = TIFFVStripSize64(tif, static_cast<std::uint32_t>(H));
    if (l.statedSingleCount > need && l.statedSingleCount - need >= rowBytes) {
      set_error(why, "TIFF strip 0 unreadable: it holds " + std::to_string(l.statedSingleCount) +
                         " bytes where its pixels take " + std::to_string(need));
      return kDecodeCorrupt;
    }
  }
  // The data of every strip or tile, to tell those that share bytes.
  struct Range {
    std::uint64_t at, count;
    std::uint32_t n;
  };
  std::vector<Range> ranges;
  try {
    ranges.reserve(static_cast<std::size_t>(perPlane * planes));
  } catch (const std::bad_alloc&) {
    set_error(why, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  std::uint16_t subX = 1, subY = 1;
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subX, &subY);
  for (std::uint64_t i = 0; i < perPlane * planes; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    const std::uint64_t at = TIFFGetStrileOffset(tif, n), count = TIFFGetStrileByteCount(tif, n);
    const std::string name = std::string("TIFF ") + kind + " " + std::to_string(i) + " unreadable: ";
    // The part of the image the strip or tile holds, and the bytes its data may hold beyond its
    // rows: padding under a row, or the rows a last strip stores whole. More could be samples
    // or planes the header undercounts.
    const std::uint64_t k = i % perPlane;
    const std::uint64_t x0 = tiled ? (k % across) * tw : 0, y0 = tiled ? (k / across) * th : k * rps;
    const std::uint64_t partW = tiled ? std::min<std::uint64_t>(tw, W - x0) : W;
    const std::uint64_t partH = std::min<std::uint64_t>(tiled ? th : rps, H - y0);
    const std::uint64_t need = tiled ? tileBytes : TIFFVStripSize64(tif, static_cast<std::uint32_t>(partH));
    const std::uint64_t room = !tiled && k + 1 == perPlane ? std::max(need, TIFFVStripSize64(tif, rps)) : need;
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
      if (count - need >= rowBytes && count > room) {
        set_error(why, name + "it holds " + std::to_string(count) + " bytes where its pixels take " +
                           std::to_string(need));
        return kDecodeCorrupt;
      }
      ranges.push_back({at, need, n});
      continue;
    }
    ranges.push_back({at, count, n});
    if (inflate)
      if (int rc = check_coded_length(file, l.compression, at, count, need, room, rowBytes, name, why); rc != kDecodeOk)
        return rc;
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
      // WebP data decode to their frame's samples, 8 bits each, whatever the rows need.
      if (const std::uint64_t decoded = std::uint64_t{jw} * jh * l.spp;
          !jpeg && decoded > room && decoded - need >= rowBytes) {
        set_error(why, name + "its data decode to " + std::to_string(decoded) + " bytes where its pixels take " +
                           std::to_string(need));
        return kDecodeCorrupt;
      }
      if (count < least_coded_bytes(l.compression, jw, jh)) {
        set_error(why, name + "its " + std::to_string(count) + " bytes of " + format + " data cannot code the " +
                           std::to_string(jw) + " x " + std::to_string(jh) + " pixels their frame states");
        return kDecodeCorrupt;
      }
    } else if (inflate && tiff_deflated(l.compression) && !(decodedHere && own_decoding(l))) {
      const std::uint64_t most = tiled ? tileBytes : TIFFVStripSize64(tif, rps);
      if (int rc = check_deflate_chunk(file, at, count, need, most, name, why); rc != kDecodeOk) return rc;
    }
  }
  // Strips or tiles whose data share bytes: each would decode what another holds.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.at < b.at; });
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].at < ranges[i - 1].at + ranges[i - 1].count) {
      const std::uint32_t a = std::min(ranges[i - 1].n, ranges[i].n), b = std::max(ranges[i - 1].n, ranges[i].n);
      set_error(why, std::string("TIFF ") + kind + " " + std::to_string(b) + " unreadable: its data lie over those of " +
                         kind + " " + std::to_string(a));
      return kDecodeCorrupt;
    }
  return kDecodeOk;
}

// Decodes the Deflate or ZSTD data of one strip or tile at a time, once, row by row or whole,
// into the caller's buffer, and undoes the predictor and the file's byte order as libtiff
// does. The data must end where the rows do: a Deflate stream at its end, past its checksum, a
// ZSTD frame complete with every coded byte used; decoded bytes beyond the rows are refused
// (begin's `extra` allows those a last strip may store whole). Reasons go to the file's first
// error, as libtiff's do.
class ChunkDecoder {
 public:
  ChunkDecoder(TIFF* tif, const TiffLayout& l) : l_(l) {
    zstd_ = l.compression == COMPRESSION_ZSTD;
    const bool tiled = TIFFIsTiled(tif);
    rowBytes_ = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    stride_ = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.spp;
    swab_ = TIFFIsByteSwapped(tif) && l.predictor != PREDICTOR_FLOATINGPOINT && l.bits >= 16;
  }
  ~ChunkDecoder() {
    if (zInit_) inflateEnd(&z_);
    if (ds_) ZSTD_freeDStream(ds_);
  }
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // Starts on a chunk's `count` coded bytes at `at` (inside the file, as check_tiff_chunks
  // found), that may decode to `extra` bytes beyond their rows.
  bool begin(MemFile& f, std::uint64_t at, std::uint64_t count, std::uint64_t extra) {
    f_ = &f;
    extra_ = extra;
    done_ = false;
    if (count == 0 || at > f.size || count > f.size - at) return fail("the file ends before its data do");
    if (f.fd < 0) {
      in_ = f.data + at;
    } else {
      if (!grow(coded_, count) || !file_bytes(f, at, coded_.data(), count)) return fail("its data cannot be read");
      in_ = coded_.data();
    }
    inSize_ = count;
    if (zstd_) {
      if (!ds_ && !(ds_ = ZSTD_createDStream())) return fail("not enough memory");
      ZSTD_DCtx_reset(ds_, ZSTD_reset_session_only);
      zin_ = ZSTD_inBuffer{in_, static_cast<std::size_t>(count), 0};
      last_ = 1;
      return true;
    }
    if (!zInit_) {
      z_ = z_stream{};
      if (inflateInit(&z_) != Z_OK) return fail("not enough memory");
      zInit_ = true;
    } else if (inflateReset(&z_) != Z_OK) {
      return fail("its Deflate data cannot be decoded");
    }
    z_.next_in = const_cast<Bytef*>(in_);
    z_.avail_in = 0;
    zRead_ = 0;
    return true;
  }

  // The next `bytes` decoded bytes (whole rows) into `dst`.
  bool rows(std::uint8_t* dst, std::uint64_t bytes) {
    std::uint64_t got = 0;
    if (!decode(dst, bytes, &got)) return false;
    if (got < bytes) return fail("its data end before its rows do");
    return unpredict(dst, bytes);
  }

  // Decodes the next `bytes` bytes and keeps none of them.
  bool skip(std::uint64_t bytes) {
    std::uint8_t scratch[4096];
    while (bytes > 0) {
      std::uint64_t got = 0;
      const std::uint64_t want = std::min<std::uint64_t>(sizeof scratch, bytes);
      if (!decode(scratch, want, &got)) return false;
      if (got < want) return fail("its data end before its rows do");
      bytes -= got;
    }
    return true;
  }

  // The data must end here, with at most `extra` bytes more.
  bool end() {
    std::uint8_t scratch[4096];
    std::uint64_t more = 0;
    while (!done_) {
      std::uint64_t got = 0;
      const std::uint64_t room = std::min<std::uint64_t>(sizeof scratch, extra_ - more + 1);
      if (!decode(scratch, room, &got)) return false;
      more += got;
      if (more > extra_) return fail("its data decode to more bytes than its rows take");
      if (got < room && !done_) return fail("its data end early");
    }
    return true;
  }

 private:
  bool fail(const std::string& why) {
    if (f_ && f_->firstError.empty()) f_->firstError = why;
    return false;
  }

  static bool grow(std::vector<std::uint8_t>& v, std::uint64_t n) {
    try {
      if (v.size() < n) v.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Decodes up to `want` bytes into dst (*got of them); stops short only where the data end
  // (done_ set) and fails where they are damaged or run out before their end.
  bool decode(std::uint8_t* dst, std::uint64_t want, std::uint64_t* got) {
    *got = 0;
    if (zstd_) {
      ZSTD_outBuffer out{dst, static_cast<std::size_t>(want), 0};
      while (out.pos < out.size) {
        if (zin_.pos == zin_.size && last_ == 0) {
          done_ = true;
          break;
        }
        const std::size_t before = out.pos;
        const std::size_t inBefore = zin_.pos;
        last_ = ZSTD_decompressStream(ds_, &out, &zin_);
        if (ZSTD_isError(last_))
          return fail(std::string("its ZSTD data are damaged (") + ZSTD_getErrorName(last_) + ")");
        if (out.pos == before && zin_.pos == inBefore && last_ != 0)
          return fail("its ZSTD data end before their frame does");
      }
      // Rows full: a frame that ends with its last byte used is the end of the data.
      if (zin_.pos == zin_.size && last_ == 0) done_ = true;
      *got = out.pos;
      return true;
    }
    z_.next_out = dst;
    std::uint64_t left = want;
    while (left > 0 && !done_) {
      if (z_.avail_in == 0 && zRead_ < inSize_) {
        const std::uint64_t take = std::min<std::uint64_t>(inSize_ - zRead_, std::uint64_t{1} << 30);
        z_.next_in = const_cast<Bytef*>(in_ + zRead_);
        z_.avail_in = static_cast<uInt>(take);
        zRead_ += take;
      }
      const uInt step = static_cast<uInt>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
      z_.avail_out = step;
      const uInt inBefore = z_.avail_in;
      const int ret = inflate(&z_, Z_NO_FLUSH);
      left -= step - z_.avail_out;
      if (ret == Z_STREAM_END) {
        done_ = true;
      } else if (ret == Z_BUF_ERROR || (ret == Z_OK && z_.avail_out == step && z_.avail_in == inBefore)) {
        if (z_.avail_in == 0 && zRead_ == inSize_) return fail("its Deflate data end before their checksum");
        if (z_.avail_in != 0) return fail("its Deflate data are damaged");
      } else if (ret != Z_OK) {
        const std::string text = z_.msg ? z_.msg : "invalid data";
        return fail(text == "incorrect data check" ? std::string("its Deflate data fail their checksum")
                                                   : "its Deflate data are damaged (" + text + ")");
      }
    }
    *got = want - left;
    return true;
  }

  // libtiff's predictors undone and samples put in the machine's order, a row at a time.
  bool unpredict(std::uint8_t* p, std::uint64_t bytes) {
    const bool horizontal = l_.predictor == PREDICTOR_HORIZONTAL;
    const bool floating = l_.predictor == PREDICTOR_FLOATINGPOINT;
    if (!swab_ && !horizontal && !floating) return true;
    if (rowBytes_ == 0 || bytes % rowBytes_ != 0) return fail("its rows cannot be decoded");
    const std::uint64_t bps = (l_.bits + 7u) / 8u, stride = stride_;
    if ((horizontal || floating) && rowBytes_ % (bps * stride) != 0) return fail("its rows cannot be decoded");
    if (floating && !grow(row_, rowBytes_)) return fail("not enough memory");
    for (std::uint64_t at = 0; at < bytes; at += rowBytes_) {
      std::uint8_t* row = p + at;
      if (swab_) swab(row, rowBytes_ / bps);
      if (horizontal) {
        if (l_.bits == 8) accumulate<std::uint8_t>(row, rowBytes_, stride);
        else if (l_.bits == 16) accumulate<std::uint16_t>(row, rowBytes_ / 2, stride);
        else accumulate<std::uint32_t>(row, rowBytes_ / 4, stride);
      } else if (floating) {
        // Bytes differenced across the row, then planes of each sample's bytes, most
        // significant first, put back together.
        for (std::uint64_t i = stride; i < rowBytes_; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
        std::memcpy(row_.data(), row, static_cast<std::size_t>(rowBytes_));
        const std::uint64_t count = rowBytes_ / bps;
        for (std::uint64_t c = 0; c < count; ++c)
          for (std::uint64_t b = 0; b < bps; ++b) {
            const std::uint64_t plane = kBigEndianHost ? b : bps - b - 1;
            row[bps * c + b] = row_[plane * count + c];
          }
      }
    }
    return true;
  }

  template <typename T>
  static void accumulate(std::uint8_t* row, std::uint64_t count, std::uint64_t stride) {
    for (std::uint64_t i = stride; i < count; ++i) {
      T a, b;
      std::memcpy(&a, row + (i - stride) * sizeof(T), sizeof(T));
      std::memcpy(&b, row + i * sizeof(T), sizeof(T));
      b = static_cast<T>(a + b);
      std::memcpy(row + i * sizeof(T), &b, sizeof(T));
    }
  }

  void swab(std::uint8_t* row, std::uint64_t count) const {
    switch (l_.bits) {
      case 16: TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t*>(row), static_cast<tmsize_t>(count)); break;
      case 24: TIFFSwabArrayOfTriples(row, static_cast<tmsize_t>(count)); break;
      case 32: TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(row), static_cast<tmsize_t>(count)); break;
      case 64: TIFFSwabArrayOfLong8(reinterpret_cast<std::uint64_t*>(row), static_cast<tmsize_t>(count)); break;
      default: break;
    }
  }

  static constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

  TiffLayout l_;
  bool zstd_ = false, swab_ = false;
  std::uint64_t rowBytes_ = 0, stride_ = 1;
  MemFile* f_ = nullptr;
  std::uint64_t extra_ = 0;
  bool done_ = false;
  const std::uint8_t* in_ = nullptr;
  std::uint64_t inSize_ = 0, zRead_ = 0;
  std::vector<std::uint8_t> coded_, row_;
  z_stream z_{};
  bool zInit_ = false;
  ZSTD_DStream* ds_ = nullptr;
  ZSTD_inBuffer zin_{};
  std::size_t last_ = 1;
};

TiffReader::~TiffReader() = default;

// The bytes beyond its rows strip or tile `n` (of `need` bytes) may decode to: the rows a last
// strip of a plane may store whole.
std::uint64_t chunk_extra(TIFF* tif, const TiffLayout& l, std::uint32_t n, std::uint64_t need) {
  if (TIFFIsTiled(tif)) return 0;
  std::uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > l.height) rps = l.height;
  const std::uint64_t perPlane = (std::uint64_t{l.height} + rps - 1) / rps;
  if ((n + 1) % perPlane != 0) return 0;
  const std::uint64_t full = TIFFVStripSize64(tif, rps);
  return full > need ? full - need : 0;
}

// This reader's decoder begun on strip or tile `n` of `need` bytes (own_decoding), or null with
// the reason in the file's first error.
ChunkDecoder* begin_own_chunk(TiffReader& r, const TiffLayout& l, std::uint32_t n, std::uint64_t need) {
  TIFF* tif = r.tif.get();
  try {
    if (!r.own) r.own = std::make_unique<ChunkDecoder>(tif, l);
  } catch (const std::bad_alloc&) {
    if (r.file.firstError.empty()) r.file.firstError = "not enough memory";
    return nullptr;
  }
  const std::uint64_t at = TIFFGetStrileOffset(tif, n), count = TIFFGetStrileByteCount(tif, n);
  return r.own->begin(r.file, at, count, chunk_extra(tif, l, n, need)) ? r.own.get() : nullptr;
}

// Decodes strip or tile `n` (own_decoding) into the `need` bytes at `dst`: true when its data
// decode to exactly those bytes and end there.
bool decode_own_chunk(TiffReader& r, const TiffLayout& l, std::uint32_t n, std::uint8_t* dst, std::int64_t need) {
  if (need <= 0) return false;
  ChunkDecoder* d = begin_own_chunk(r, l, n, static_cast<std::uint64_t>(need));
  return d && d->rows(dst, static_cast<std::uint64_t>(need)) && d->end();
}

// The largest strip or tile verify_tiff_decoding decodes whole (twice); larger strips are
// decoded a row at a time.
constexpr std::uint64_t kVerifiedChunkBytes = std::uint64_t{64} << 20;

// Decodes every strip or tile of the current directory, keeping nothing, before libtiff's RGBA
// reader takes them: for the codecs that end a strip whose data run out early with success and
// leave its last rows unwritten (CCITT), and for bands too large for a raster of their own
// whose compression does not bound what they decode to (decode_tiff_rgba). A strip or tile
// that decodes to fewer samples than the header claims refuses the file before its image is
// allocated: each is decoded twice, into buffers filled with different bytes, and a byte that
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

// Decodes every strip or tile of the current directory, keeping nothing, for the compressions
// this reader decodes itself (own_decoding) ahead of a reader of libtiff's that decodes them
// again (decode_tiff_rgba): their data must end where their rows do. kDecodeOk, or
// kDecodeCorrupt with the strip or tile named.
int check_own_chunks(TiffReader& r, const TiffLayout& l, std::string* why) {
  TIFF* tif = r.tif.get();
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t rps = 0;
  if (!tiled) TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > l.height) rps = l.height;
  const std::uint64_t perPlane = (std::uint64_t{l.height} + rps - 1) / rps;
  const std::uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t n = 0; n < chunks; ++n) {
    const std::uint64_t rows = std::min<std::uint64_t>(rps, l.height - (n % perPlane) * rps);
    const std::uint64_t need = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
    r.file.firstError.clear();
    ChunkDecoder* d = begin_own_chunk(r, l, n, need);
    if (!d || !d->skip(need) || !d->end()) {
      set_error(why, std::string("TIFF ") + (tiled ? "tile " : "strip ") + std::to_string(n) + " unreadable (" +
                         r.file.firstError + ")");
      return kDecodeCorrupt;
    }
  }
  return kDecodeOk;
}

// The largest buffer a strip is decoded into when its compression does not bound what it
// decodes to; larger strips are decoded a row at a time, and the image grows with them.
constexpr std::int64_t kChunkBufferBytes = std::int64_t{16} << 20;

// Decodes strip or tile `n` of the current directory into `buf` (more than `need` bytes): true
// when it decodes to exactly the `need` bytes its rows take, with no error from the codec. The
// one rule for every compression on every road: Deflate and ZSTD are decoded here, once, to the
// end of their data (ChunkDecoder); libtiff is asked for one byte more than the rows of the
// others need and says how many it decoded.
bool read_chunk(TiffReader& r, const TiffLayout& l, std::uint32_t n, std::vector<std::uint8_t>& buf,
                std::int64_t need) {
  TIFF* tif = r.tif.get();
  if (need <= 0 || static_cast<std::int64_t>(buf.size()) <= need) return false;
  r.file.firstError.clear();
  if (own_decoding(l)) return decode_own_chunk(r, l, n, buf.data(), need);
  const auto size = static_cast<tmsize_t>(need + 1);
  const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadEncodedTile(tif, n, buf.data(), size)
                                        : TIFFReadEncodedStrip(tif, n, buf.data(), size);
  return got == need && r.file.firstError.empty();
}

// Gives a decoded image whose geometry is set the pixels of its rows [0, rows): the buffer
// doubles while the rows decoded so far are under a sixteenth of the image the header claims,
// and takes the whole image once they are not. A header claiming more than the data hold thus
// costs at most a small multiple of what they decode to. false when memory runs out.
bool grow_rows(DecodedImage* out, std::int64_t rows) {
  const auto want = static_cast<std::size_t>(rows * out->bytesPerRow);
  if (out->pixels.size() >= want) return true;
  try {
    if (out->pixels.capacity() < want) {
      const auto whole = static_cast<std::size_t>(out->height) * static_cast<std::size_t>(out->bytesPerRow);
      out->pixels.reserve(rows * 16 >= out->height ? whole
                                                   : std::max(want, std::min(whole, 2 * out->pixels.capacity())));
    }
    out->pixels.resize(want);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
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
      // 8-bit indices may come with one extra sample (alpha, as office software and image
      // tools write it), set aside like every alpha of a converted model.
      if (!(l.spp == 1 || (l.spp == 2 && integer && l.bits == 8 && l.planar == PLANARCONFIG_CONTIG)) ||
          (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8))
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

// The compressions whose codec may end a strip early with success, its last rows left as they
// were (CCITT: a Group 4 end-of-block mark before the rows do).
bool tiff_ends_silently(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Decodes the current directory as 8-bit RGB through libtiff's RGBA reader (palette colours,
// YCbCr), rows top to bottom as stored: the Orientation tag is left to the caller, as for every
// other image. The reader is asked for one band of strips or tiles at a time, so that each is
// decoded once and the image grows with them.
int decode_tiff_rgba(TiffReader& r, const TiffLayout& l, DecodedImage* out, std::string* error,
                     const DecodeLimits& limits) {
  TIFF* tif = r.tif.get();
  auto fail = [&](int code, const std::string& why) {
    set_error(error, r.file.firstError.empty() ? why : why + " (" + r.file.firstError + ")");
    return code;
  };
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t band = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
  }
  if (band == 0 || band > l.height) band = l.height;
  // The stored data must be able to hold the image (packed indices, subsampled chroma) before
  // the buffers are made.
  if (l.width <= limits.maxSide && l.height <= limits.maxSide) {
    const std::uint64_t plane = TIFFVStripSize64(tif, l.height);
    const std::uint64_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    if (plane == 0 || !tiff_data_can_fill(tif, l.compression, r.file.size, plane * planes))
      return fail(kDecodeCorrupt, "TIFF data ends before the image does");
    if (int rc = check_tiff_chunks(tif, l, r.file, true, error, true); rc != kDecodeOk) return rc;
    if (own_decoding(l))
      if (int rc = check_own_chunks(r, l, error); rc != kDecodeOk) return rc;
    // A codec that ends strips early with success is found out by decoding them first; so is
    // a large band whose compression does not bound what it decodes to (Deflate and ZSTD are
    // held to their rows by check_own_chunks above).
    if (tiff_ends_silently(l.compression) || (!own_decoding(l) && !tiff_size_bounded(l.compression) &&
                                              std::uint64_t{band} * l.width * 4 > kChunkBufferBytes))
      if (int rc = verify_tiff_decoding(r, l, error); rc != kDecodeOk) return rc;
  }
  // A band's raster of 4 bytes a pixel comes on top of the result's 3.
  if (int rc = check_geometry(l.width, l.height, 4, 8, limits, error); rc != kDecodeOk) return rc;
  if (int rc = prepare(out, l.width, l.height, 3, 8, limits, error, 4, false); rc != kDecodeOk) return rc;
  std::vector<std::uint32_t> raster;
  try {
    raster.resize(static_cast<std::size_t>(std::uint64_t{l.width} * band));
  } catch (const std::bad_alloc&) {
    return fail(kDecodeNoMemory, "not enough memory for the image");
  }
  char why[1024] = {};
  TIFFRGBAImage img{};
  // The reader stops at the first strip or tile it cannot read (by default it would go on with
  // the samples of the one before); any error it reports fails the decoding.
  if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&img, tif, 1, why))
    return fail(kDecodeUnsupported, std::string("TIFF colour conversion not possible: ") + why);
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  for (std::uint32_t y0 = 0; y0 < l.height; y0 += band) {
    const std::uint32_t rows = std::min(band, l.height - y0);
    img.row_offset = static_cast<int>(y0);
    img.col_offset = 0;
    r.file.firstError.clear();
    if (!TIFFRGBAImageGet(&img, raster.data(), l.width, rows) || !r.file.firstError.empty())
      return fail(kDecodeCorrupt, "TIFF data unreadable");
    if (!grow_rows(out, y0 + rows)) return fail(kDecodeNoMemory, "not enough memory for the image");
    std::uint8_t* d = out->pixels.data() + std::int64_t{y0} * out->bytesPerRow;
    for (std::size_t i = 0; i < std::size_t{rows} * l.width; ++i) {
      const std::uint32_t px = raster[i];
      *d++ = static_cast<std::uint8_t>(TIFFGetR(px));
      *d++ = static_cast<std::uint8_t>(TIFFGetG(px));
      *d++ = static_cast<std::uint8_t>(TIFFGetB(px));
    }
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

// Decodes the stored samples of the current directory, every sample of each pixel. The image
// grows as its strips or tiles decode (grow_rows), each decoded once (read_chunk); a strip too
// large for a buffer of its own whose compression does not bound what it decodes to is decoded
// a row at a time straight into the image.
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
  // is refused before anything is decoded. (Sides and sample sizes bounded first, so the
  // product stays inside 64 bits.)
  if (width <= limits.maxSide && height <= limits.maxSide && spp <= kMaxTiffSamples && bits <= 32 &&
      !tiff_data_can_fill(tif, compression, r.file.size, std::uint64_t{width} * height * spp * bits / 8))
    return fail(kDecodeCorrupt, "TIFF data ends before the image does");
  if (int rc = check_tiff_chunks(tif, layout, r.file, true, error, true); rc != kDecodeOk) return rc;
  // Sizes beyond the limits are refused as such before anything is decoded. Floats are stored
  // 32 bits a sample whatever the file holds.
  if (int rc = prepare(out, width, height, spp, floating ? 32 : bits, limits, error, kMaxTiffSamples, false);
      rc != kDecodeOk)
    return rc;

  const std::int64_t sampleBytes = bits / 8;          // in the file's chunks
  const std::int64_t outSampleBytes = out->bits / 8;  // in the result
  const bool widen = outSampleBytes != sampleBytes;   // half floats become floats
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const int planes = separate ? spp : 1;
  const std::int64_t pixelBytes = separate ? sampleBytes : sampleBytes * spp;  // in one chunk
  const std::int64_t W = width, H = height;
  const std::int64_t dstPixel = outSampleBytes * spp;

  // Copies a chunk of cw × ch pixels (chunk rows chunkRow bytes apart) at (x0, y0), plane p.
  auto place = [&](const std::uint8_t* chunk, std::int64_t chunkRow, std::int64_t x0, std::int64_t y0,
                   std::int64_t cw, std::int64_t ch, int p) {
    const int chunkSamples = separate ? 1 : spp;
    for (std::int64_t y = 0; y < ch; ++y) {
      const std::uint8_t* s = chunk + y * chunkRow;
      std::uint8_t* d =
          out->pixels.data() + (y0 + y) * out->bytesPerRow + x0 * dstPixel + (separate ? p * outSampleBytes : 0);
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
  auto grow = [&](std::int64_t rows) {
    return grow_rows(out, rows) ? kDecodeOk : fail(kDecodeNoMemory, "not enough memory for the image");
  };
  std::vector<std::uint8_t> buf;
  auto sized_buffer = [&](std::int64_t n) {
    if (n <= 0 || n >= limits.maxPixelBytes) return false;
    try {
      buf.resize(static_cast<std::size_t>(n) + 1);  // one byte more than a chunk needs: see read_chunk
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };

  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0)
      return fail(kDecodeCorrupt, "TIFF tile size missing");
    const std::int64_t tileRow = std::int64_t{tw} * pixelBytes;
    const std::int64_t need = tileRow * th;
    if (need != static_cast<std::int64_t>(TIFFTileSize64(tif)) || !sized_buffer(need)) return fail(kDecodeCorrupt, "TIFF tile size invalid");
    for (int p = 0; p < planes; ++p)
      for (std::int64_t y = 0; y < H; y += th)
        for (std::int64_t x = 0; x < W; x += tw) {
          const std::uint32_t t = TIFFComputeTile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                  0, static_cast<std::uint16_t>(p));
          if (!read_chunk(r, layout, t, buf, need)) return fail(kDecodeCorrupt, "TIFF tile " + std::to_string(t) + " unreadable");
          const std::int64_t rows = std::min<std::int64_t>(th, H - y);
          if (int rc = grow(y + rows); rc != kDecodeOk) return rc;
          place(buf.data(), tileRow, x, y, std::min<std::int64_t>(tw, W - x), rows, p);
        }
    return kDecodeOk;
  }
  std::uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > height) rps = height;
  const std::int64_t stripRow = W * pixelBytes;
  const std::int64_t stripsPerPlane = (H + rps - 1) / rps;
  if (static_cast<std::int64_t>(TIFFNumberOfStrips(tif)) < stripsPerPlane * planes)
    return fail(kDecodeCorrupt, "TIFF strips missing");
  if (stripRow != static_cast<std::int64_t>(TIFFScanlineSize64(tif))) return fail(kDecodeCorrupt, "TIFF strip size invalid");
  // Subsampled YCbCr is not read in rows; every other layout is, by every codec.
  const bool byRows = !tiff_size_bounded(compression) && stripRow * rps > kChunkBufferBytes;
  if (!sized_buffer(byRows ? stripRow : stripRow * rps)) return fail(kDecodeCorrupt, "TIFF strip size invalid");
  // Strips this reader decodes itself whose rows are the image's rows, and whose data were
  // found able to hold them (Deflate's most expansion): the image grows by a strip before it
  // decodes. ZSTD data bound nothing, and the image grows only with what they decoded.
  const bool direct = own_decoding(layout) && tiff_size_bounded(compression) && !separate && !widen &&
                      out->bytesPerRow == stripRow;
  for (int p = 0; p < planes; ++p)
    for (std::int64_t s = 0; s < stripsPerPlane; ++s) {
      const std::int64_t y0 = s * rps;
      const std::int64_t rows = std::min<std::int64_t>(rps, H - y0);
      const auto strip = static_cast<std::uint32_t>(p * stripsPerPlane + s);
      if (!byRows && direct) {
        // Decoded straight into the image's rows: grown by the strip first, as much as the
        // buffer it would otherwise be decoded into.
        if (int rc = grow(y0 + rows); rc != kDecodeOk) return rc;
        r.file.firstError.clear();
        if (!decode_own_chunk(r, layout, strip, out->pixels.data() + y0 * out->bytesPerRow, rows * stripRow))
          return fail(kDecodeCorrupt, "TIFF strip " + std::to_string(strip) + " unreadable");
        continue;
      }
      if (!byRows) {
        if (!read_chunk(r, layout, strip, buf, rows * stripRow))
          return fail(kDecodeCorrupt, "TIFF strip " + std::to_string(strip) + " unreadable");
        if (int rc = grow(y0 + rows); rc != kDecodeOk) return rc;
        place(buf.data(), stripRow, 0, y0, W, rows, p);
        continue;
      }
      // ZSTD a row at a time through the same decoder, held to the end of its data.
      const std::string unreadable = "TIFF strip " + std::to_string(strip) + " unreadable";
      r.file.firstError.clear();
      ChunkDecoder* own = own_decoding(layout) ? begin_own_chunk(r, layout, strip, rows * stripRow) : nullptr;
      if (own_decoding(layout) && !own) return fail(kDecodeCorrupt, unreadable);
      for (std::int64_t y = y0; y < y0 + rows; ++y) {
        if (own ? !own->rows(buf.data(), static_cast<std::uint64_t>(stripRow))
                : TIFFReadScanline(tif, buf.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(p)) < 0 ||
                      !r.file.firstError.empty())
          return fail(kDecodeCorrupt, unreadable);
        if (int rc = grow(y + 1); rc != kDecodeOk) return rc;
        place(buf.data(), stripRow, 0, y, W, 1, p);
      }
      if (own && !own->end()) return fail(kDecodeCorrupt, unreadable);
    }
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

}  // namespace

int decode_tiff(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits, int fd) {
  TiffReader r;
  if (int rc = open_tiff(data, size, &r, error, limits, fd); rc != kDecodeOk) return rc;
  return decode_tiff_directory(r, out, nullptr, false, error, limits);
}

int decode_tiff_reps(const std::uint8_t* data, std::size_t size, std::vector<BitmapRep>* reps, std::string* error,
                     const DecodeLimits& limits, int fd) {
  TiffReader r;
  if (int rc = open_tiff(data, size, &r, error, limits, fd); rc != kDecodeOk) return rc;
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
    r.file.repair.clear();  // of the next directory
  } while (TIFFReadDirectory(r.tif.get()));
  if (reps->empty()) {
    set_error(error, firstRefusal != kDecodeOk ? firstReason : "TIFF file holds no image");
    return firstRefusal != kDecodeOk ? firstRefusal : kDecodeCorrupt;
  }
  return kDecodeOk;
}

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
    // The plain reader takes the strip as its count says: one libtiff estimated is left to the
    // representations, which refuse it (check_stated_counts).
    const bool oneStrip = !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1 && r.file.repair.empty() &&
                          layout.compression == COMPRESSION_NONE && layout.fillOrder == FILLORDER_MSB2LSB &&
                          (layout.planar == PLANARCONFIG_CONTIG || layout.spp == 1);
    out->plainFloat = colour.floatingPoint && layout.bits == 32 && colour.way == TiffColour::AsStored &&
                      (layout.spp == colour.colour || layout.spp == colour.colour + 1) && oneStrip;
  }
  return kDecodeOk;
}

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
  // Data whose size only their decoding tells are decoded whole, the image growing with them.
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

  // Data that tell what they decode to are held to their strip's rows before they are decoded
  // (check_tiff_chunks leaves that to this road); Deflate data are checked to their end as they
  // decode (read_chunk).
  auto check_strip_data = [&](TiffReader& reader, std::uint32_t strip, std::int64_t bytes, std::string* why) {
    const std::uint64_t at = TIFFGetStrileOffset(reader.tif.get(), strip);
    const std::uint64_t count = TIFFGetStrileByteCount(reader.tif.get(), strip);
    const auto need = static_cast<std::uint64_t>(bytes), full = static_cast<std::uint64_t>(stripRow * rps);
    const bool last = (strip + 1) % static_cast<std::uint64_t>(strips) == 0;
    const std::string name = "TIFF strip " + std::to_string(strip) + " unreadable: ";
    if (deflated && !own_decoding(layout))
      return check_deflate_chunk(reader.file, at, count, need, static_cast<std::uint64_t>(stripBuffer), name, why);
    return check_coded_length(reader.file, compression, at, count, need, last ? std::max(need, full) : need,
                              static_cast<std::uint64_t>(stripRow), name, why);
  };

  // The first strip is decoded before the sink is begun (which allocates the image): data that
  // decode to fewer samples than the header claims fail here. Its rows are delivered below.
  std::vector<std::uint8_t> first;
  if (!raw) {
    if (int rc = check_strip_data(r, 0, units[0].count * stripRow, error); rc != kDecodeOk) return rc;
    try {
      first.resize(static_cast<std::size_t>(stripBuffer) + 1);
    } catch (const std::bad_alloc&) {
      set_error(error, "not enough memory for the image");
      return kDecodeNoMemory;
    }
    if (!read_chunk(r, layout, 0, first, units[0].count * stripRow))
      return fail(kDecodeCorrupt, "TIFF strip 0 unreadable", r.file.firstError);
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
      buf.resize(static_cast<std::size_t>(largest) + 1);  // one byte more than a strip needs: see read_chunk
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
        std::string why;
        if (int rc = check_strip_data(*reader, unit.strip, bytes, &why); rc != kDecodeOk) return failBand(rc, why);
        if (!read_chunk(*reader, layout, unit.strip, buf, bytes)) {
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

}  // namespace vt::platform::detail
