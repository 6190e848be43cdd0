// The image decoder's public face: it tells the formats apart and hands each to its reader
// (tiff_decoder.cpp, jpeg_decoder.cpp, png_decoder.cpp, exr_decoder.cpp). Every size a header
// gives is checked (64-bit arithmetic, the caller's limits) before the pixel buffer is
// allocated; library errors end the decoding with a one-line reason.
#include "platform/image_decoder.h"
#include "platform/bitmap_rep.h"
#include "platform/decoder_internal.h"
#include "platform/exr_decoder.h"

#include "foundation/input_file.h"
#include "foundation/psd_colour.h"
#include "foundation/refusals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {
namespace detail {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Checks the geometry of an image about to be decoded against the limits.
int check_geometry(std::int64_t width, std::int64_t height, int spp, int bits, const DecodeLimits& limits,
                   std::string* error, int maxSpp) {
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
            const DecodeLimits& limits, std::string* error, int maxSpp, bool allocate) {
  if (int rc = check_geometry(width, height, spp, bits, limits, error, maxSpp); rc != kDecodeOk) return rc;
  const std::int64_t rowBytes = width * spp * (bits / 8);
  try {
    if (allocate) out->pixels.assign(static_cast<std::size_t>(rowBytes * height), 0);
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

std::string colour_model_refusal(const char* format, const std::string& model) {
  return std::string(format) + " in " + model + " colour not supported: only RGB and grey photos are read";
}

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

}  // namespace detail

using namespace detail;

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

// A whole file's bytes. The buffer is not cleared first: read() writes every byte of it, and
// clearing tens of megabytes only to overwrite them cost as much as reading them.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t count = 0;
  const std::uint8_t* data() const { return buffer.get(); }
  std::size_t size() const { return count; }
};

// Reads the whole of a file opened by open_input_file.
int read_open_file(const std::string& path, int fd, std::uint64_t size, FileBytes* bytes, std::string* error) {
  bytes->count = static_cast<std::size_t>(size);
  bytes->buffer.reset(new (std::nothrow) std::uint8_t[bytes->count ? bytes->count : 1]);
  if (!bytes->buffer) {
    bytes->count = 0;
    set_error(error, "not enough memory for the image file");
    return kDecodeNoMemory;
  }
  if (read_at(fd, bytes->buffer.get(), bytes->count, 0) != static_cast<std::int64_t>(bytes->count)) {
    set_error(error, "cannot read " + path);
    return kDecodeUnreadable;
  }
  return kDecodeOk;
}

// Reads a whole regular file within the size limit.
int read_whole_file(const std::string& path, FileBytes* bytes, std::string* error, const DecodeLimits& limits) {
  FdCloser closer{-1};
  std::uint64_t size = 0;
  if (int rc = open_input_file(path, limits, &closer, &size, error); rc != kDecodeOk) return rc;
  return read_open_file(path, closer.fd, size, bytes, error);
}

// A file opened by open_input_file: a TIFF is decoded where it lies (libtiff reads each strip
// or tile from the file: a TIFF's data are never copied whole into memory first), any other
// kind is read whole. Sets *tiff for a TIFF.
int open_file_kind(const std::string& path, const DecodeLimits& limits, FdCloser* file, std::uint64_t* size,
                   bool* tiff, std::string* error) {
  if (int rc = open_input_file(path, limits, file, size, error); rc != kDecodeOk) return rc;
  std::uint8_t head[8] = {};
  const std::int64_t headBytes = read_at(file->fd, head, sizeof head, 0);
  *tiff = sniff_image_kind(head, static_cast<std::size_t>(std::max<std::int64_t>(headBytes, 0))) == ImageKind::Tiff;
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
  FdCloser file{-1};
  std::uint64_t size = 0;
  bool tiff = false;
  if (int rc = open_file_kind(path, limits, &file, &size, &tiff, error); rc != kDecodeOk) return rc;
  if (tiff) {
    const int rc = decode_tiff(nullptr, static_cast<std::size_t>(size), out, error, limits, file.fd);
    if (rc != kDecodeOk) {
      *out = DecodedImage{};
      return rc;
    }
    out->kind = ImageKind::Tiff;
    return kDecodeOk;
  }
  FileBytes bytes;
  if (int rc = read_open_file(path, file.fd, size, &bytes, error); rc != kDecodeOk) return rc;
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
    FileBytes bytes;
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
    set_error(error, vt::not_an_image_refusal());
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
  FdCloser file{-1};
  std::uint64_t size = 0;
  bool tiff = false;
  if (int rc = open_file_kind(path, limits, &file, &size, &tiff, error); rc != kDecodeOk) return rc;
  if (tiff) {
    const int rc = decode_tiff_reps(nullptr, static_cast<std::size_t>(size), reps, error, limits, file.fd);
    if (rc != kDecodeOk) reps->clear();
    return rc;
  }
  FileBytes bytes;
  if (int rc = read_open_file(path, file.fd, size, &bytes, error); rc != kDecodeOk) return rc;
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
