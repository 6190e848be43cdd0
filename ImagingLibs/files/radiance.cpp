#include "files/radiance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "files/convert.h"
#include "files/image_records.h"
#include "files/replacing_file.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/variant_behaviour.h"

namespace vt {
namespace {

using files_detail::rational_from_value;
using files_detail::File;
using files_detail::scan_int;

// Widths that are written run-length encoded; all others are flat quads. Rows narrower
// than 8 are flat, as common Radiance readers expect, and a row header cannot encode 32768.
constexpr int kRleMinWidth = 8;
constexpr int kRleMaxWidth = 32767;
// Header lines are read in pieces of at most 127 bytes.
constexpr int kLineSize = 128;

// ---------------------------------------------------------------------------------------
// Header

// Parses "-Y %d +X %d" as the printf family would: returns how many values were read;
// values not read stay as they were. Only this orientation (rows top first, left to right) is
// read; a line of any other leaves both values as they were.
int parse_size_line(const char* line, int* height, int* width) {
  const char* end = line + std::strlen(line);
  const char* p = line;
  auto literal = [&](const char* text) {
    for (; *text; ++text) {
      if (*text == ' ') {
        while (p < end && files_detail::is_space(*p)) ++p;
      } else {
        if (p >= end || *p != *text) return false;
        ++p;
      }
    }
    return true;
  };
  int v = 0;
  if (!literal("-Y ") || !scan_int(p, end, &v)) return 0;
  *height = v;
  if (!literal(" +X ") || !scan_int(p, end, &v)) return 1;
  *width = v;
  return 2;
}

bool size_line_parses(const char* line) {
  int h = 0, w = 0;
  return parse_size_line(line, &h, &w) == 2;
}

// Whether a size line states another of the orientations a Radiance file may state (rows
// bottom first, mirrored, or stored by columns): only rows top first, left to right ("-Y H
// +X W") are read, and a refusal says which orientation the file has.
bool other_orientation(const char* line) {
  int h = 0, w = 0;
  return parse_size_line(line, &h, &w) < 2 && (line[0] == '-' || line[0] == '+') &&
         (line[1] == 'X' || line[1] == 'Y');
}

enum class HeaderResult { Ok, NoEnd, NoSizeLine };

// Reads header lines up to and including the end-of-header line, then the size line into
// `line`. *count receives the number of lines before the size line.
HeaderResult read_header(std::FILE* f, char* line, int* count) {
  *count = 0;
  for (;;) {
    if (!std::fgets(line, kLineSize, f)) return HeaderResult::NoEnd;
    ++*count;
    if (rgbe_end_of_header(line, kLineSize)) break;
  }
  if (!std::fgets(line, kLineSize, f)) return HeaderResult::NoSizeLine;
  return HeaderResult::Ok;
}

// The merge tool's form: the first of at most 100 lines that parses as a size line.
bool find_size_line_tessaline(std::FILE* f, char* line) {
  for (int i = 0; i < 100; ++i) {
    if (!std::fgets(line, kLineSize, f)) return false;
    if (size_line_parses(line)) return true;
  }
  return false;
}

// A header value cut at its first NUL, carriage return or line feed, never beyond max bytes:
// a line break inside a value would end the header early.
std::string header_value(const char* s, std::size_t max) {
  std::size_t n = 0;
  while (n < max && s[n] != 0 && s[n] != '\n' && s[n] != '\r') ++n;
  return std::string(s, n);
}

// ---------------------------------------------------------------------------------------
// Buffered byte source over a FILE, positioned after the header.

class ByteSource {
 public:
  explicit ByteSource(std::FILE* f) : f_(f) {}
  bool init() {
    buf_ = try_alloc<std::uint8_t>(kSize);
    return buf_ != nullptr;
  }
  int get() {
    if (pos_ == len_ && !refill()) return -1;
    return buf_[pos_++];
  }
  // Copies up to n bytes; returns how many were available.
  std::size_t read(std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !refill()) break;
      const std::size_t k = std::min(n - done, len_ - pos_);
      std::memcpy(dst + done, buf_.get() + pos_, k);
      pos_ += k;
      done += k;
    }
    return done;
  }
  // Copies the next n (<= 16) bytes without consuming them; returns how many were available.
  std::size_t peek(std::uint8_t* dst, std::size_t n) {
    if (len_ - pos_ < n) {
      std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
      while (len_ < n) {
        const std::size_t k = std::fread(buf_.get() + len_, 1, kSize - len_, f_);
        if (k == 0) break;
        len_ += k;
      }
    }
    const std::size_t k = std::min(n, len_ - pos_);
    std::memcpy(dst, buf_.get() + pos_, k);
    return k;
  }

 private:
  bool refill() {
    pos_ = 0;
    len_ = std::fread(buf_.get(), 1, kSize, f_);
    return len_ > 0;
  }
  static constexpr std::size_t kSize = 1 << 16;
  std::FILE* f_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

enum class RowStatus { Ok, HeaderShort, HeaderHigh, WidthMismatch, CountEof, DataEof, Overrun };

// The code a read returns for a row that failed: -1 for a short file, -201 for a row header
// with its high width bit set, -4 for a row of another width, -202 for runs past the row.
int row_failure_code(RowStatus status) {
  switch (status) {
    case RowStatus::HeaderHigh:
      return -201;
    case RowStatus::WidthMismatch:
      return -4;
    case RowStatus::Overrun:
      return -202;
    default:
      return -1;
  }
}

// The pixel data of a file end where its last scanline ends: a file that ends earlier is
// truncated. Run-length scanlines mark their own end (each row's header and runs), so bytes
// after the last one are not read; flat data do not, so there bytes after the last scanline
// cannot be told from bytes put into (or left over from) damaged data, and are refused. Each
// refusal prints a line naming the file and the reason; `who` begins it.
struct DataCheck {
  const char* who;
  const char* path;
  std::int64_t start;  // file position of the first scanline byte
  std::int64_t size;   // file size, -1 when unknown

  static DataCheck at(std::FILE* f, const char* who, const char* path) {
    struct stat st;
    return {who, path, static_cast<std::int64_t>(ftello(f)), fstat(fileno(f), &st) == 0 ? st.st_size : -1};
  }
  std::int64_t rest() const { return size < 0 ? -1 : size - start; }
  // Flat quads: exactly 4 × width × height bytes. Returns 0, or the scanline that the data end
  // in (refused, as short, with `shortCode`), or -202 for bytes after the last one.
  int flat(int width, int height, int shortCode, int* row) const {
    const std::int64_t need = 4 * static_cast<std::int64_t>(width) * height, have = rest();
    if (have < 0 || have == need) return 0;
    if (have < need) {
      *row = static_cast<int>(have / (4 * static_cast<std::int64_t>(width)));
      files_detail::report_damaged(who, path, "it ends in scanline %d of %d", *row, height);
      return shortCode;
    }
    files_detail::report_damaged(who, path, "%lld bytes follow its last scanline", static_cast<long long>(have - need));
    return -202;
  }
  // A scanline that failed to decode.
  void row(RowStatus status, int y, int height, int width) const;
};

void DataCheck::row(RowStatus status, int y, int height, int width) const {
  switch (status) {
    case RowStatus::Ok:
      return;
    case RowStatus::HeaderHigh:
      files_detail::report_damaged(who, path, "scanline %d of %d has no run-length header", y, height);
      return;
    case RowStatus::WidthMismatch:
      files_detail::report_damaged(who, path, "scanline %d of %d has a header for another width than %d", y, height,
                                   width);
      return;
    case RowStatus::Overrun:
      files_detail::report_damaged(who, path, "scanline %d of %d holds a run past its end or a count of 0", y, height);
      return;
    default:
      files_detail::report_damaged(who, path, "it ends in scanline %d of %d", y, height);
      return;
  }
}

// Decodes one run-length row into its four planes (4 × width bytes at `row`).
RowStatus decode_rle_row(ByteSource& in, int width, std::uint8_t* row) {
  std::uint8_t head[4];
  if (in.read(head, 4) != 4) return RowStatus::HeaderShort;
  // The first two bytes are not examined after the first row.
  if (head[2] >= 128) return RowStatus::HeaderHigh;
  if (((head[2] << 8) | head[3]) != width) return RowStatus::WidthMismatch;
  const std::size_t w = static_cast<std::size_t>(width);
  for (int plane = 0; plane < 4; ++plane) {
    std::uint8_t* d = row + plane * w;
    std::size_t pos = 0;
    while (pos < w) {
      const int c = in.get();
      if (c < 0) return RowStatus::CountEof;
      if (c > 128) {
        const std::size_t n = static_cast<std::size_t>(c - 128);
        if (n > w - pos) return RowStatus::Overrun;
        const int v = in.get();
        if (v < 0) return RowStatus::DataEof;
        std::memset(d + pos, v, n);
        pos += n;
      } else if (c >= 1) {
        const std::size_t n = static_cast<std::size_t>(c);
        if (n > w - pos) return RowStatus::Overrun;
        if (in.read(d + pos, n) != n) return RowStatus::DataEof;
        pos += n;
      } else {
        return RowStatus::Overrun;
      }
    }
  }
  return RowStatus::Ok;
}

// Spreads width quads R, G, B, E into the four planes of an RgbeImage row.
void quads_to_planes(const std::uint8_t* quads, std::size_t w, std::uint8_t* row) {
  for (std::size_t x = 0; x < w; ++x) {
    row[x] = quads[4 * x];
    row[w + x] = quads[4 * x + 1];
    row[2 * w + x] = quads[4 * x + 2];
    row[3 * w + x] = quads[4 * x + 3];
  }
}

// Whether the pixel data is run-length encoded: always flat for widths above the row
// header's range, else by the first row header (2, 2, a byte below 128). -1 on a short read.
int data_is_rle(ByteSource& in, int width) {
  if (width > kRleMaxWidth) return 0;
  std::uint8_t first[4];
  if (in.peek(first, 4) != 4) return -1;
  return first[0] == 2 && first[1] == 2 && first[2] < 128 ? 1 : 0;
}

// Run-length scanlines mark their end, so bytes after the last one are left unread, unless
// they begin as a scanline of this width does: then they are rows the header does not count
// (a lowered height), and the file is refused with a line and -202.
int scanline_after_last(ByteSource& in, int width, int height, const DataCheck& check) {
  std::uint8_t head[4];
  if (in.peek(head, 4) != 4 || head[0] != 2 || head[1] != 2 || ((head[2] << 8) | head[3]) != width) return 0;
  files_detail::report_damaged(check.who, check.path, "a scanline follows its last (%d), a row its header does not count",
                               height);
  return -202;
}

// ---------------------------------------------------------------------------------------
// Run-length encoding of one plane, at most 127 bytes per packet; runs shorter than 5 bytes
// stay inside literals. Returns the encoded length (at most 2 × w).
std::size_t encode_plane(const std::uint8_t* d, std::size_t w, std::uint8_t* out) {
  std::size_t o = 0;
  std::size_t p = 0, n = 0;  // the pending literal: n bytes from p
  // Writes `count` bytes from p as one literal packet; the next literal starts after them.
  auto literal = [&](std::size_t count) {
    out[o++] = static_cast<std::uint8_t>(count);
    std::memcpy(out + o, d + p, count);
    o += count;
    p += count;
    n = 0;
  };
  while (p < w) {
    std::size_t i = p + n;
    while (i + 1 < w && n < 127 && d[i] != d[i + 1]) {
      ++n;
      i = p + n;
    }
    if (i + 1 < w && d[i] == d[i + 1]) {
      std::size_t r = 1;
      while (r < 127 && i + r < w && d[i + r] == d[i]) ++r;
      if (r >= 5) {
        if (n > 0) literal(n);
        out[o++] = static_cast<std::uint8_t>(128 + r);
        out[o++] = d[i];
        p = i + r;
        n = 0;
      } else {
        n += r;
        if (n >= 127) literal(127);
        else if (p + n >= w) literal(n);
      }
    } else {
      // The last byte joins the pending literal unless that literal is already full.
      if (i == w - 1 && n < 127) ++n;
      if (p + n >= w || n >= 127) literal(n);
    }
  }
  return o;
}

int write_rgbe(const char* path, int width, int height, const MetadataBuf* meta, const char* profileName,
               const std::uint8_t* image) {
  if (!path || width <= 0 || height < 0 || (height > 0 && !image)) return -1;
  files_detail::ReplacingFile out(path);
  std::FILE* const f = out.file();
  if (!f) return -1;
  MetadataBuf empty{};
  const MetadataBuf& m = meta ? *meta : empty;

  std::string head = "#?RADIANCE\n";
  char tmp[96];
  const std::string model = header_value(m.model, sizeof m.model);
  if (!model.empty()) head += "CAMERA=" + model + "\n";
  const std::string date = header_value(m.date_time, sizeof m.date_time);
  if (!date.empty()) head += "CAPDATE=" + date + "\n";
  if (profileName) {
    const std::string profile = header_value(profileName, 32);
    if (!profile.empty()) head += "ICC_PROFILE=" + profile + "\n";
  }
  // The quotients are computed in single precision, then printed with a decimal point
  // whatever the host program's locale.
  auto ratio_line = [&](const char* key, int decimals, std::int32_t num, std::int32_t den) {
    if (num <= 0 || den <= 0) return;
    const int n = files_detail::format_fixed(static_cast<float>(num) / static_cast<float>(den), decimals, tmp,
                                             sizeof tmp);
    head += key;
    head.append(tmp, static_cast<std::size_t>(n));
    head += '\n';
  };
  auto int_line = [&](const char* format, std::int32_t v) {
    if (v <= 0) return;
    std::snprintf(tmp, sizeof tmp, format, v);
    head += tmp;
  };
  ratio_line("SHUTTER=", 6, m.numExposure, m.denExposure);
  ratio_line("APERTURE=", 2, m.numAperture, m.denAperture);
  int_line("ISO=%d\n", m.iso);
  ratio_line("FOCAL_LENGTH=", 2, m.numFocal, m.denFocal);
  int_line("35MM_EQUIV=%d\n", m.focal35);
  ratio_line("FOCAL_PLANE_XRESOLUTION=", 2, m.numFPX, m.denFPX);
  int_line("FOCAL_PLANE_RESOLUTIONUNIT=%d\n", m.fpUnit);
  head += "Generated with Vantoral Pro\n";
  head += "FORMAT=32-bit_rle_rgbe\n\n";
  std::snprintf(tmp, sizeof tmp, "-Y %d +X %d\n", height, width);
  head += tmp;
  if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) return -1;

  const std::size_t w = static_cast<std::size_t>(width);
  if (width < kRleMinWidth || width > kRleMaxWidth) {
    auto quads = try_alloc<std::uint8_t>(4 * w);
    if (!quads) return -4;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = image + 4 * w * static_cast<std::size_t>(y);
      for (std::size_t x = 0; x < w; ++x) {
        quads[4 * x] = row[x];
        quads[4 * x + 1] = row[w + x];
        quads[4 * x + 2] = row[2 * w + x];
        quads[4 * x + 3] = row[3 * w + x];
      }
      if (std::fwrite(quads.get(), 1, 4 * w, f) != 4 * w) {
        std::printf("vt_io_rgbe_write uncompressed failed on line %d\n", y);
        std::fflush(stdout);
        return -2;
      }
    }
  } else {
    auto out = try_alloc<std::uint8_t>(2 * w);
    if (!out) return -4;
    const std::uint8_t rowHead[4] = {2, 2, static_cast<std::uint8_t>(width >> 8),
                                     static_cast<std::uint8_t>(width & 255)};
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = image + 4 * w * static_cast<std::size_t>(y);
      if (std::fwrite(rowHead, 1, 4, f) != 4) return -1;
      for (int plane = 0; plane < 4; ++plane) {
        const std::size_t len = encode_plane(row + plane * w, w, out.get());
        if (std::fwrite(out.get(), 1, len, f) != len) return -1;
      }
    }
  }
  // A failure to flush the last bytes is a failed write too.
  if (!out.commit()) return -1;
  return height;
}

int read_rgbe(int width, int height, const char* path, std::uint8_t* image) {
  const bool scanQuietly = variant::tessaline_radiance_reading();
  if (!path) return -1;
  File f = fopen_regular(path);
  if (!f) {
    if (!scanQuietly) std::fputs("vt_io_read_rgbe - could not open input Radiance file\n", stderr);
    return -1;
  }
  if (width <= 0 || height <= 0 || !image) return -1;
  char line[kLineSize];
  if (scanQuietly) {
    if (!find_size_line_tessaline(f.get(), line)) return -1;
  } else {
    int count = 0;
    if (read_header(f.get(), line, &count) != HeaderResult::Ok) return -1;
  }
  int fileH = 0, fileW = 0;
  parse_size_line(line, &fileH, &fileW);
  if (fileW != width || fileH != height) {
    if (!scanQuietly)
      std::fprintf(stderr, "vt_io_read_rgbe - dim found in Radiance file is %d x %d  while should be %d x %d\n",
                   fileW, fileH, width, height);
    return -200;
  }
  const DataCheck check = DataCheck::at(f.get(), "vt_io_read_rgbe - ", path);
  ByteSource in(f.get());
  if (!in.init()) return -4;
  const int rle = data_is_rle(in, width);
  if (rle < 0) {
    check.row(RowStatus::HeaderShort, 0, height, width);
    return -1;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  if (rle) {
    for (int y = 0; y < height; ++y) {
      const RowStatus status = decode_rle_row(in, width, image + 4 * w * static_cast<std::size_t>(y));
      if (status != RowStatus::Ok) {
        check.row(status, y, height, width);
        return row_failure_code(status);
      }
    }
    if (const int r = scanline_after_last(in, width, height, check)) return r;
  } else {
    int row = 0;
    if (const int r = check.flat(width, height, -1, &row)) return r;
    auto quads = try_alloc<std::uint8_t>(4 * w);
    if (!quads) return -4;
    for (int y = 0; y < height; ++y) {
      if (in.read(quads.get(), 4 * w) != 4 * w) return -1;
      quads_to_planes(quads.get(), w, image + 4 * w * static_cast<std::size_t>(y));
    }
  }
  return height;
}

int read_preview(int width, int height, int pw, int ph, const char* path, std::uint8_t* preview) {
  File f = fopen_regular(path);
  if (!f) {
    std::printf("vt_io_read_preview_rgbe - could not open input Radiance file\n");
    std::fflush(stdout);
    return -1;
  }
  if (width <= 0 || height <= 0 || pw <= 0 || ph <= 0 || !preview) return -1;
  char line[kLineSize];
  int count = 0;
  if (read_header(f.get(), line, &count) != HeaderResult::Ok) return -1;
  int fileH = 0, fileW = 0;
  parse_size_line(line, &fileH, &fileW);
  if (fileW != width || fileH != height) return -200;

  const DataCheck check = DataCheck::at(f.get(), "vt_io_read_preview_rgbe - ", path);
  ByteSource in(f.get());
  if (!in.init()) return -4;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t pww = static_cast<std::size_t>(pw);
  auto row = try_alloc<std::uint8_t>(4 * w);
  if (!row) return -4;
  const int rle = data_is_rle(in, width);
  if (rle < 0) {
    std::printf("vt_io_read_preview_rgbe - fread failed\n");
    std::fflush(stdout);
    check.row(RowStatus::HeaderShort, 0, height, width);
    return -2;
  }
  std::unique_ptr<std::uint8_t[]> quads;
  if (!rle) {
    // Reading stops once every preview row is filled: the length of the data is checked
    // first, so that a file cut in its last scanlines is refused all the same.
    int missing = 0;
    if (const int r = check.flat(width, height, -2, &missing)) {
      if (r == -2) {
        std::printf("vt_io_read_preview_rgbe - fread failed for row: %d\n", missing);
        std::fflush(stdout);
      }
      return r;
    }
    quads = try_alloc<std::uint8_t>(4 * w);
    if (!quads) return -4;
  }
  const float sx = static_cast<float>(width) / static_cast<float>(pw);
  const float sy = static_cast<float>(height) / static_cast<float>(ph);
  auto source_index = [](int k, float s, int limit) {
    const float v = std::floor(static_cast<float>(k) * s);
    return v >= static_cast<float>(limit - 1) ? limit - 1 : static_cast<int>(v);
  };
  int k = 0;  // next preview row to fill
  for (int y = 0; y < height; ++y) {
    if (rle) {
      const RowStatus status = decode_rle_row(in, width, row.get());
      check.row(status, y, height, width);
      switch (status) {
        case RowStatus::Ok:
          break;
        case RowStatus::HeaderShort:
          std::printf("vt_io_read_preview_rgbe - fread failed for row: %d\n", y);
          std::fflush(stdout);
          return -2;
        case RowStatus::CountEof:
        case RowStatus::DataEof:
          std::printf("vt_io_read_preview_rgbe - EOF for row: %d\n", y);
          std::fflush(stdout);
          return -5;
        default:
          return row_failure_code(status);
      }
    } else {
      if (k >= ph) break;  // every preview row is filled
      if (in.read(quads.get(), 4 * w) != 4 * w) {
        std::printf("vt_io_read_preview_rgbe - fread failed for row: %d\n", y);
        std::fflush(stdout);
        return -2;
      }
      quads_to_planes(quads.get(), w, row.get());
    }
    while (k < ph && source_index(k, sy, height) == y) {
      std::uint8_t* out = preview + 4 * pww * static_cast<std::size_t>(k);
      for (int j = 0; j < pw; ++j) {
        const std::size_t x = static_cast<std::size_t>(source_index(j, sx, width));
        for (int plane = 0; plane < 4; ++plane) out[plane * pww + j] = row[plane * w + x];
      }
      ++k;
    }
  }
  if (rle) return scanline_after_last(in, width, height, check) ? -202 : height;
  return height;
}

int dim(const char* path, RadianceSize* size) {
  if (!path || !size) return -1;
  File f = fopen_regular(path);
  if (!f) return -1;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(f.get());
  if (length < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return -1;
  char line[kLineSize];
  int count = 0;
  if (read_header(f.get(), line, &count) != HeaderResult::Ok) return -2;
  int h = 0, w = 0;
  if (other_orientation(line)) {
    std::fprintf(stderr, "rgbe_dim - %s: its orientation \"%s\" is not read, only -Y H +X W\n", path,
                 header_value(line, kLineSize).c_str());
  } else {
    parse_size_line(line, &h, &w);
  }
  const long dataStart = std::ftell(f.get());
  size->v[0] = w;
  size->v[1] = h;
  size->v[2] = static_cast<std::int32_t>(std::min<long>(length, std::numeric_limits<std::int32_t>::max()));
  if (w <= 0 || h <= 0) return -3;
  // Refuse sizes that callers cannot allocate (4 × w × h in 64 bits against a limit) and
  // files too short to hold that many rows even in the best run-length case.
  const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
  if (pixels > kRadianceMaxPixels) return -3;
  const std::int64_t flatRow = 4 * static_cast<std::int64_t>(w);
  const std::int64_t rleRow = 4 + 8 * ((static_cast<std::int64_t>(w) + 126) / 127);
  const std::int64_t minRow = w > kRleMaxWidth ? flatRow : std::min(flatRow, rleRow);
  if (dataStart < 0 || length - dataStart < minRow * h) return -3;
  return count;
}

int read_exif(const char* path, MetadataBuf* meta) {
  if (!path || !meta) return -1;
  File f = fopen_regular(path);
  if (!f) return -1;
  meta->profileCode = kColorSpaceNone;
  char line[kLineSize];
  int count = 0;
  auto starts = [&](const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; };
  auto copy_text = [&](const char* value, char* field, std::size_t max) {
    char text[64] = {};
    std::size_t n = 0;
    while (n < max && value[n] != 0 && value[n] != '\n') {
      text[n] = value[n];
      ++n;
    }
    if (n > 0) std::memcpy(field, text, max);
  };
  auto read_float = [&](const char* value, float* x) {
    return files_detail::scan_float(value, line + std::strlen(line), x);
  };
  for (;;) {
    if (!std::fgets(line, kLineSize, f.get())) return -1;
    ++count;
    float x = 0;
    int iso = 0;
    if (starts("CAMERA=")) {
      copy_text(line + 7, meta->model, 64);
    } else if (starts("CAPDATE=")) {
      copy_text(line + 8, meta->date_time, 20);
    } else if (starts("ICC_PROFILE=")) {
      const char* v = line + 12;
      if (std::strncmp(v, "sRGB", 4) == 0) meta->profileCode = kColorSpaceSRGB;
      else if (std::strncmp(v, "Adobe RGB", 9) == 0) meta->profileCode = kColorSpaceAdobeRGB;
      else if (std::strncmp(v, "ProPhoto RGB", 12) == 0) meta->profileCode = kColorSpaceProPhotoRGB;
    } else if (starts("SHUTTER=") && read_float(line + 8, &x)) {
      rational_from_value(x, 100000, &meta->numExposure, &meta->denExposure);
    } else if (starts("APERTURE=") && read_float(line + 9, &x)) {
      rational_from_value(x, 100000, &meta->numAperture, &meta->denAperture);
    } else if (starts("FOCAL_LENGTH=") && read_float(line + 13, &x)) {
      rational_from_value(x, 100000, &meta->numFocal, &meta->denFocal);
    } else if (starts("ISO=")) {
      const char* p = line + 4;
      if (scan_int(p, line + std::strlen(line), &iso)) meta->iso = iso;
    }
    if (rgbe_end_of_header(line, kLineSize)) break;
  }
  if (!std::fgets(line, kLineSize, f.get())) return -1;
  return count;
}

}  // namespace

bool rgbe_end_of_header(const char* line, int maxLength) {
  if (!line) return false;
  if (line[0] == 0 || line[0] == '\n') return true;
  if (line[0] != ' ' && line[0] != '\t') return false;
  for (int i = 1; i < maxLength && line[i] != 0; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n') return false;
  return true;
}

int vt_io_rgbe_write(const char* path, int width, int height, const MetadataBuf* meta, const char* profileName,
                     const std::uint8_t* image) {
  try {
    return write_rgbe(path, width, height, meta, profileName, image);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int vt_io_read_rgbe(int width, int height, const char* path, std::uint8_t* image) {
  try {
    return read_rgbe(width, height, path, image);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int decomp_rle(const char* path, const RadianceSize* size, std::uint8_t* image) {
  if (!size) return -1;
  return vt_io_read_rgbe(size->v[0], size->v[1], path, image);
}

int vt_io_read_preview_rgbe(int width, int height, int previewWidth, int previewHeight, const char* path,
                            std::uint8_t* preview) {
  try {
    return read_preview(width, height, previewWidth, previewHeight, path, preview);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int rgbe_dim(const char* path, RadianceSize* size) { return dim(path, size); }

int extract_rgbe_exif(const char* path, MetadataBuf* meta) { return read_exif(path, meta); }

std::string radiance_other_orientation(const char* path) {
  if (!path) return {};
  File f = fopen_regular(path);
  if (!f) return {};
  char line[kLineSize];
  int count = 0;
  if (read_header(f.get(), line, &count) != HeaderResult::Ok || !other_orientation(line)) return {};
  return header_value(line, kLineSize);
}

}  // namespace vt
