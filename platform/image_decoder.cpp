// TIFF through libtiff, JPEG through libjpeg and PNG through libpng, read from memory. Every
// size a header gives is checked (64-bit arithmetic, the caller's limits) before the pixel
// buffer is allocated; library errors end the decoding with a one-line reason.
#include "platform/image_decoder.h"
#include "platform/bitmap_rep.h"
#include "platform/exr_decoder.h"

#include "foundation/input_file.h"
#include "foundation/threads.h"
#include "files/psd_reader.h"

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
// Warnings are silent, but for those of the JPEG codec: it reports data that end early or are
// damaged as warnings and fills the rest of the strip with grey. Those are errors here.
int tiff_warning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
  if (module && std::strcmp(module, "JPEGLib") == 0) return tiff_error(tif, user, module, fmt, ap);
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

int open_tiff(const std::uint8_t* data, std::size_t size, TiffReader* r, std::string* error,
              const DecodeLimits& limits, int fd = -1) {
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
  r->tif.reset(TIFFClientOpenExt("image", "rm", &r->file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                 mem_map, mem_unmap, r->opts.get()));
  if (!r->tif) {
    const std::string why = "not a readable TIFF file";
    set_error(error, r->file.firstError.empty() ? why : why + " (" + r->file.firstError + ")");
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

// Reads the layout tags, with libtiff's defaults; false without an image size.
bool read_tiff_layout(TIFF* tif, TiffLayout* l) {
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height))
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l->format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &l->fillOrder);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))
    l->photometric = l->spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  return true;
}

// Whether the stored data of the current directory can hold `need` bytes of samples: the sum
// of its strips' or tiles' byte counts (each at most the file's size) times the most the
// compression can expand (none 1, PackBits 64, deflate 1032, LZW below 4096). Other
// compressions are not bounded here.
bool tiff_data_can_fill(TIFF* tif, std::uint16_t compression, std::uint64_t fileSize, std::uint64_t need) {
  std::uint64_t ratio = 0;
  if (compression == COMPRESSION_NONE) ratio = 1;
  else if (compression == COMPRESSION_PACKBITS) ratio = 64;
  else if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) ratio = 1032;
  else if (compression == COMPRESSION_LZW) ratio = 4096;
  if (ratio == 0) return true;
  const std::uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < chunks && stored * ratio < need; ++i)
    stored += std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize);
  return stored * ratio >= need;
}

// Whether every strip or tile the image of the current directory needs lies inside the file and
// holds its data: an uncompressed one every byte of its rows (the bytes libtiff works out from
// the image's layout, subsampled chroma and packed indices included), a compressed one every
// byte its byte count gives. libtiff's reads of the missing data fail, but its RGBA reader went
// on past a failed strip with the bytes of the one before. The counts are those libtiff holds
// for the directory, also when it cut a single uncompressed strip into smaller ones. kDecodeOk,
// or kDecodeCorrupt with the strip or tile named.
int check_tiff_chunks(TIFF* tif, const TiffLayout& l, std::uint64_t fileSize, std::string* why) {
  const bool tiled = TIFFIsTiled(tif);
  const char* kind = tiled ? "tile" : "strip";
  const std::uint64_t W = l.width, H = l.height;
  const std::uint64_t planes = l.planar == PLANARCONFIG_SEPARATE && l.spp > 1 ? l.spp : 1;
  std::uint64_t perPlane = 0;
  std::uint32_t rps = 0;
  if (tiled) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0) {
      set_error(why, "TIFF tile size missing");
      return kDecodeCorrupt;
    }
    perPlane = ((W + tw - 1) / tw) * ((H + th - 1) / th);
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
  const std::uint64_t tileBytes = tiled && plain ? TIFFTileSize64(tif) : 0;
  for (std::uint64_t i = 0; i < perPlane * planes; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    const std::uint64_t at = TIFFGetStrileOffset(tif, n), count = TIFFGetStrileByteCount(tif, n);
    const std::string name = std::string("TIFF ") + kind + " " + std::to_string(i) + " unreadable: ";
    if (plain) {
      std::uint64_t need = tileBytes;
      if (!tiled) {
        const std::uint64_t y0 = (i % perPlane) * rps;
        need = TIFFVStripSize64(tif, static_cast<std::uint32_t>(std::min<std::uint64_t>(rps, H - y0)));
      }
      if (count < need) {
        set_error(why, name + "it holds " + std::to_string(count) + " of the " + std::to_string(need) +
                           " bytes of its pixels");
        return kDecodeCorrupt;
      }
      if (at > fileSize || need > fileSize - at) {
        set_error(why, name + "the file ends before its data do");
        return kDecodeCorrupt;
      }
    } else if (count == 0 || at > fileSize || count > fileSize - at) {
      set_error(why, name + (count == 0 ? "it holds no data" : "the file ends before its data do"));
      return kDecodeCorrupt;
    }
  }
  return kDecodeOk;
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
      if (!wholeBytes && !(floating && (l.bits == 32 || l.bits == 16)))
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
    if (int rc = check_tiff_chunks(tif, l, r.file.size, error); rc != kDecodeOk) return rc;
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
  if (!read_tiff_layout(tif, &layout)) return fail(kDecodeCorrupt, "TIFF without image size");
  const std::uint16_t photometric = layout.photometric;
  // The colour model and the samples are decided first: a model or layout that no road reads
  // is refused by name, also by the integer decoder.
  const TiffColour colour = tiff_colour(tif, layout);
  if (colour.way == TiffColour::Refused) return fail(colour.code, colour.reason);
  // Grey or RGB floats are read by the representations alone.
  if (colour.floatingPoint && !allowFloat) return fail(kDecodeUnsupported, "TIFF samples are not unsigned integers");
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
  if (int rc = check_tiff_chunks(tif, layout, r.file.size, error); rc != kDecodeOk) return rc;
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

  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) || tw == 0 ||
        th == 0)
      return fail(kDecodeCorrupt, "TIFF tile size missing");
    const std::int64_t tileRow = std::int64_t{tw} * pixelBytes;
    const std::int64_t need = tileRow * th;
    if (need > limits.maxPixelBytes || !sized_buffer(TIFFTileSize(tif)) ||
        static_cast<std::int64_t>(buf.size()) < need)
      return fail(kDecodeCorrupt, "TIFF tile size invalid");
    for (int p = 0; p < planes; ++p)
      for (std::int64_t y = 0; y < H; y += th)
        for (std::int64_t x = 0; x < W; x += tw) {
          const std::uint32_t t = TIFFComputeTile(tif, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                                  0, static_cast<std::uint16_t>(p));
          r.file.firstError.clear();
          if (TIFFReadEncodedTile(tif, t, buf.data(), static_cast<tmsize_t>(buf.size())) < need ||
              !r.file.firstError.empty())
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
    if (!sized_buffer(TIFFStripSize(tif)) || static_cast<std::int64_t>(buf.size()) < stripRow * rps)
      return fail(kDecodeCorrupt, "TIFF strip size invalid");
    for (int p = 0; p < planes; ++p)
      for (std::int64_t s = 0; s < stripsPerPlane; ++s) {
        const std::int64_t y0 = s * rps;
        const std::int64_t rows = std::min<std::int64_t>(rps, H - y0);
        const auto strip = static_cast<std::uint32_t>(p * stripsPerPlane + s);
        r.file.firstError.clear();
        if (TIFFReadEncodedStrip(tif, strip, buf.data(), static_cast<tmsize_t>(buf.size())) < rows * stripRow ||
            !r.file.firstError.empty())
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
  // a missing restart marker as damaged. Other warnings (an unknown JFIF revision or Adobe
  // transform, odd scan parameters the library reads all the same) are not about the samples.
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    e->truncated = true;
  } else if ((code == JWRN_EXTRANEOUS_DATA || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
              code == JWRN_MUST_RESYNC) &&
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

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char text[256];
  char damage[256];  // the first warning about the image data, empty without one
  std::uint64_t imageBytes;  // of the image data chunks
};

void png_read_mem(png_structp png, png_bytep dst, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > s->size - s->pos) png_error(png, "PNG data ends before the image does");
  std::memcpy(dst, s->data + s->pos, n);
  s->pos += n;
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

// Walks the chunks of PNG data up to IEND before libpng reads them: libpng allocates a chunk's
// length before reading its contents, so a length that reaches past the end of the data refuses
// the file here. Gives the bytes of the image data chunks (IDAT). Data that end between two
// chunks are left to libpng, which finds them truncated.
int scan_png_chunks(const std::uint8_t* data, std::size_t size, std::uint64_t* imageBytes, std::string* error) {
  *imageBytes = 0;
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
    at += std::size_t{12} + length;
    if (type == "IEND") break;
  }
  return kDecodeOk;
}

int decode_png(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
               const DecodeLimits& limits) {
  PngSource src{data, size, 0, {}, {}, 0};
  if (int rc = scan_png_chunks(data, size, &src.imageBytes, error); rc != kDecodeOk) return rc;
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
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile && profileLen > 0)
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
    set_error(error, errno == EISDIR || errno == EINVAL ? path + " is not a regular file"
                                                         : "cannot open " + path + ": " + std::strerror(errno));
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
    case ImageKind::Unknown: set_error(error, "not a TIFF, JPEG or PNG image"); break;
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
  if (int rc = open_tiff(nullptr, static_cast<std::size_t>(size), &r, error, limits, fd); rc != kDecodeOk) return rc;
  TiffLayout layout;
  if (!read_tiff_layout(r.tif.get(), &layout)) {
    set_error(error, "TIFF without image size");
    return kDecodeCorrupt;
  }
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
    out->plainFloat = colour.floatingPoint && layout.bits == 32 && colour.way == TiffColour::AsStored &&
                      (layout.spp == colour.colour || layout.spp == colour.colour + 1);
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
  if (!read_tiff_layout(tif, &layout)) {
    *other = true;
    return kDecodeOk;
  }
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
  if (!streamable) {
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
  if (int rc = check_tiff_chunks(tif, layout, size, error); rc != kDecodeOk) return rc;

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
      } else {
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
