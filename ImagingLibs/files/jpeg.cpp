/*
 * Runs libjpeg behind four entry points that check their arguments and turn failures into negative
 * codes. A write goes from VTwritejpg to write_jpeg, which builds the metadata blocks and row
 * buffer and collects borrowed pointers to them in a WriteJob; run_write then makes the library
 * calls. The split matters because library errors leave by longjmp, so objects with destructors
 * stay in the outer function. infojpg and jpg_profile share run_read_header, where a non-null info
 * chooses the summary and a null one the profile copy. vtread_jpg_thumbnail decodes through a
 * source manager that reads the caller's bytes in place.
 */
#include "files/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "files/convert.h"
#include "files/exif_writer.h"
#include "files/replacing_file.h"
#include "files/xmp_writer.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"

namespace vt {
namespace {

using files_detail::File;
using files_detail::ReplacingFile;

// Library errors return to the recovery point of the call that owns this manager: every
// call has its own, so JPEG work may overlap on several threads. The frames between the
// setjmp and the library hold no object with a destructor.
struct ErrorManager {
  // Must stay the first member: the library holds a pointer to pub, and the error handler casts it
  // back to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump makes the owner's setjmp return 1,
// which enters its cleanup branch.
extern "C" void gere_jpeglib_erreur(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// The library's own message text is not printed.
extern "C" void silent_message(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the two replacements have to come after it.
void init_errors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = gere_jpeglib_erreur;
  err->pub.output_message = silent_message;
}

const char kXmpId[29] = "http://ns.adobe.com/xap/1.0/";  // with its terminating NUL: 29 bytes

// Everything a write needs, prepared before the recovery point is set.
struct WriteJob {
  std::FILE* file;
  int quality;
  int width, height, components, xdpi, ydpi;
  // Counted in samples, not bytes: with highBytes set, a row takes twice as many bytes in pixels.
  int rowStride;
  bool highBytes;
  const std::uint8_t* pixels;
  std::uint8_t* row8;  // one-row buffer of the 16-to-8 path
  // The job owns none of these blocks. A null exif or xmp, or a zero iptcLength or iccLength,
  // means that marker is not written.
  const std::uint8_t* exif;
  int exifLength;
  const std::uint8_t* iptc;
  int iptcLength;
  const char* xmp;
  int xmpLength;
  const std::uint8_t* icc;
  int iccLength;
};

// The bytes written after a jpeg_write_m_header call must add up to the length announced there,
// because the library does not count them.
void write_bytes(j_compress_ptr cinfo, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) jpeg_write_m_byte(cinfo, p[i]);
}

// Returns the number of rows or -3. The file stays open, since the library's stdio destination
// flushes it but does not close it; committing it is left to write_jpeg.
int run_write(const WriteJob* job) {
  jpeg_compress_struct cinfo;
  // Zeroing first lets the recovery branch call jpeg_destroy_compress even if creation itself
  // fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  init_errors(&err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::fputs("jpeglib call from VTwritejpg returned an error\n", stderr);
    return -3;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, job->file);
  cinfo.image_width = static_cast<JDIMENSION>(job->width);
  cinfo.image_height = static_cast<JDIMENSION>(job->height);
  cinfo.input_components = job->components;
  // One component is grey and everything else is declared RGB. The library accepts just three
  // components for RGB, so a count of 2 or 4 ends in the -3 branch.
  cinfo.in_color_space = job->components < 2 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, and they reset density and quality, so those are set
  // afterwards.
  jpeg_set_defaults(&cinfo);
  // Unit 1 is dots per inch.
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(job->xdpi);
  cinfo.Y_density = static_cast<UINT16>(job->ydpi);
  // TRUE limits the quantization values to 8 bits, which baseline decoders need at low qualities.
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  // This writes SOI and the JFIF APP0 marker. The application markers must follow here, before the
  // first scanline call, which emits the tables and frame header.
  jpeg_start_compress(&cinfo, TRUE);

  if (job->exif) {
    // The announced length leaves out the marker's own two length bytes, which the library adds.
    // The 6 is the identifier written next.
    jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned>(job->exifLength + 6));
    write_bytes(&cinfo, "Exif\0\0", 6);
    write_bytes(&cinfo, job->exif, static_cast<std::size_t>(job->exifLength));
  }
  if (job->iptcLength > 0) {
    const int n = job->iptcLength;
    // The 26 extra bytes are 14 of identifier, 4 of 8BIM, 2 of resource number, 2 of empty name
    // and 4 of length. With n = 15 a pad byte is added and the payload is 42 bytes.
    jpeg_write_m_header(&cinfo, JPEG_APP0 + 13, static_cast<unsigned>(n + 26 + (n & 1)));
    write_bytes(&cinfo, "Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22);
    // The big-endian length is that of the data without the pad byte.
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    write_bytes(&cinfo, len, 4);
    write_bytes(&cinfo, job->iptc, static_cast<std::size_t>(n));
    if (n & 1) jpeg_write_m_byte(&cinfo, 0);
  }
  if (job->xmp) {
    jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned>(job->xmpLength + 29));
    write_bytes(&cinfo, kXmpId, 29);
    write_bytes(&cinfo, job->xmp, static_cast<std::size_t>(job->xmpLength));
  }
  if (job->iccLength > 0) {
    // Rounds up: 65519 bytes give one chunk, 65520 give two, the second holding a single byte.
    const int chunks = (job->iccLength + kJpegIccChunk - 1) / kJpegIccChunk;
    for (int c = 0; c < chunks; ++c) {
      const int size = c + 1 < chunks ? kJpegIccChunk : job->iccLength - c * kJpegIccChunk;
      // A full chunk takes 65519 + 14 = 65533 bytes, the most a marker can carry besides its
      // length field.
      jpeg_write_m_header(&cinfo, JPEG_APP0 + 2, static_cast<unsigned>(size + 14));
      write_bytes(&cinfo, "ICC_PROFILE\0", 12);
      // Chunk numbers start at 1. Number and count are one byte each, so write_jpeg leaves out
      // profiles needing more than 255 chunks.
      jpeg_write_m_byte(&cinfo, c + 1);
      jpeg_write_m_byte(&cinfo, chunks);
      write_bytes(&cinfo, job->icc + static_cast<std::size_t>(c) * kJpegIccChunk, static_cast<std::size_t>(size));
    }
  }
  const std::size_t stride = static_cast<std::size_t>(job->rowStride);
  for (int r = 0; r < job->height; ++r) {
    JSAMPROW row;
    if (job->highBytes) {
      const auto* src = reinterpret_cast<const std::uint16_t*>(job->pixels) + stride * static_cast<std::size_t>(r);
      // Keeps the high byte without rounding: 0x10AB becomes 0x10. The full stride is converted,
      // padding included, which is why row8 holds rowStride samples.
      for (std::size_t i = 0; i < stride; ++i) job->row8[i] = static_cast<std::uint8_t>(src[i] >> 8);
      row = job->row8;
    } else {
      // The library's row type is not const, though compression just reads the row.
      row = const_cast<JSAMPROW>(job->pixels + stride * static_cast<std::size_t>(r));
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return job->height;
}

// ICC profile carried in APP2 markers, checked for completeness and consistency.
struct IccChunks {
  // Chunks are stored from index 1, so 256 slots cover the largest one-byte number, 255. The
  // pointers belong to the decompressor and end with it.
  int count = 0;  // number of chunks; 0 when there is no complete, consistent profile
  jpeg_saved_marker_ptr chunk[256] = {};
  long total = 0;
};

// Fills icc only once the whole set has passed; on an early return count stays 0, which callers
// read as no profile.
void find_icc(const jpeg_decompress_struct* cinfo, IccChunks* icc) {
  int n = -1;
  jpeg_saved_marker_ptr seen[256] = {};
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    // The length test comes first because the comparison and the two counter bytes need 14 bytes.
    // APP2 markers of other kinds are passed over.
    if (m->marker != JPEG_APP0 + 2 || m->data_length < 14 || std::memcmp(m->data, "ICC_PROFILE\0", 12) != 0) continue;
    const int chunks = m->data[13];
    if (n < 0) n = chunks;
    else if (chunks != n) return;  // inconsistent
    int seq = m->data[12];
    // A lone chunk numbered 0 of 1 is accepted as chunk 1.
    if (seq == 0 && n == 1) seq = 1;
    if (seq == 0 || seq > n || seen[seq]) return;
    seen[seq] = m;
  }
  // n is still -1 when no ICC marker was found.
  if (n <= 0) return;
  long total = 0;
  for (int s = 1; s <= n; ++s) {
    // A gap rejects the profile: with chunks 1 and 3 of 3, slot 2 is empty.
    if (!seen[s]) return;
    total += static_cast<long>(seen[s]->data_length) - 14;
  }
  if (total == 0) return;
  icc->count = n;
  icc->total = total;
  for (int s = 1; s <= n; ++s) icc->chunk[s] = seen[s];
}

// Reads the header of the file; copies the profile into buffer when one is given.
int run_read_header(std::FILE* file, ImageFileInfo* info, std::uint8_t* buffer, int capacity, const char* message) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  init_errors(&err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fputs(message, stderr);
    return -3;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  // Must precede jpeg_read_header, since APP2 contents are otherwise dropped. The limit 0xFFFF
  // keeps even the longest marker whole.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  // Computes the output size and component count without starting the decompression.
  jpeg_calc_output_dimensions(&cinfo);
  IccChunks icc;
  find_icc(&cinfo, &icc);
  int result;
  if (info) {
    (*info)[kInfoWidth] = static_cast<std::int32_t>(cinfo.output_width);
    (*info)[kInfoHeight] = static_cast<std::int32_t>(cinfo.output_height);
    (*info)[kJpegInfoComponents] = cinfo.output_components;
    (*info)[kJpegInfoBits] = 8;
    (*info)[kJpegInfoDensityX] = cinfo.X_density;
    (*info)[kJpegInfoDensityY] = cinfo.Y_density;
    // Without a profile the caller's entry keeps its former value.
    if (icc.count > 0) (*info)[kInfoIccLength] = static_cast<std::int32_t>(icc.total);
    result = 8;
  } else if (icc.count == 0) {
    result = 0;
  } else if (icc.total > capacity) {
    // Tested before any copying, so a null buffer, passed with capacity 0, is never written to.
    result = -2;
  } else {
    long at = 0;
    for (int s = 1; s <= icc.count; ++s) {
      const std::size_t n = icc.chunk[s]->data_length - 14;
      std::memcpy(buffer + at, icc.chunk[s]->data + 14, n);
      at += static_cast<long>(n);
    }
    result = static_cast<int>(icc.total);
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

// In-memory source of one call.
struct MemorySource {
  // First member, so that the callbacks can cast cinfo->src back to MemorySource.
  jpeg_source_mgr pub;
  const JOCTET* data;
  std::size_t length;
};

extern "C" void thumbnail_src_init(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.next_input_byte = src->data;
  src->pub.bytes_in_buffer = src->length;
}

// Called only when the decoder wants bytes beyond the end of the data.
extern "C" boolean thumbnail_src_fill(j_decompress_ptr cinfo) {
  // All the data was in the buffer from the start, so there is nothing to refill. Raising an error
  // makes truncated data fail instead of yielding a partial picture.
  cinfo->err->msg_code = JERR_INPUT_EOF;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  return FALSE;
}

extern "C" void thumbnail_src_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  // Skipping exactly to the end is allowed; one byte more is an error. The cast is sound because
  // count is positive here.
  if (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
    cinfo->err->msg_code = JERR_INPUT_EOF;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    return;
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

extern "C" void thumbnail_src_term(j_decompress_ptr) {}

// out has no capacity argument: the caller must provide width * height * components bytes, as
// learned from a mode 1 call. In other modes the three size pointers are not written.
int run_thumbnail(const std::uint8_t* data, int length, int mode, int* width, int* height, int* components,
                  std::uint8_t* out) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  init_errors(&err);
  cinfo.err = &err.pub;
  MemorySource src;
  std::memset(&src, 0, sizeof src);
  src.data = data;
  src.length = static_cast<std::size_t>(length);
  src.pub.init_source = thumbnail_src_init;
  src.pub.fill_input_buffer = thumbnail_src_fill;
  src.pub.skip_input_data = thumbnail_src_skip;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = thumbnail_src_term;
  // Changed after setjmp, so without volatile its value would be indeterminate after the jump.
  // Null until allocated, which free accepts.
  std::uint8_t* volatile row = nullptr;
  if (setjmp(err.jump)) {
    std::free(row);
    jpeg_destroy_decompress(&cinfo);
    std::fputs("jpeglib call from vtread_jpg_thumbnail returned an error\n", stderr);
    return -3;
  }
  jpeg_create_decompress(&cinfo);
  // Set after creation, because jpeg_create_decompress clears the structure except for the error
  // manager.
  cinfo.src = &src.pub;
  jpeg_read_header(&cinfo, TRUE);
  jpeg_calc_output_dimensions(&cinfo);
  if (mode == 1) {
    if (width) *width = static_cast<int>(cinfo.output_width);
    if (height) *height = static_cast<int>(cinfo.output_height);
    if (components) *components = cinfo.output_components;
    const int h = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return h;
  }
  jpeg_start_decompress(&cinfo);
  const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
  row = static_cast<std::uint8_t*>(std::malloc(rowBytes == 0 ? 1 : rowBytes));
  if (!row) {
    jpeg_destroy_decompress(&cinfo);
    return -4;
  }
  std::size_t stored = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row;
    jpeg_read_scanlines(&cinfo, &r, 1);
    std::memcpy(out + stored, row, rowBytes);
    stored += rowBytes;
  }
  std::free(row);
  // jpeg_finish_decompress can still raise an error; the null keeps the recovery branch from
  // freeing the row twice.
  row = nullptr;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return static_cast<int>(stored);
}

int write_jpeg(const char* path, int quality, const ImageWriteSpec* spec, int rowStride, const std::uint8_t* icc,
               const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
               const MethodSettings* settings, const void* pixels) {
  if (!path || !spec || !pixels) return -1;
  const ImageWriteSpec& s = *spec;
  const int width = s[kSpecWidth], height = s[kSpecHeight], components = s[kSpecSpp];
  // A row must hold at least width * components samples, so 64 RGB pixels need 192. The 64-bit
  // product cannot overflow. Bad arguments are turned away before the file is opened.
  if (width <= 0 || height <= 0 || components < 1 ||
      static_cast<std::int64_t>(rowStride) < static_cast<std::int64_t>(width) * components)
    return -1;
  ReplacingFile file(path);
  if (!file.file()) {
    std::fprintf(stderr, "can't open %s\n", path);
    return -1;
  }
  WriteJob job{};
  job.file = file.file();
  job.quality = quality;
  job.width = width;
  job.height = height;
  job.components = components;
  // The JFIF density fields have 16 bits: unclamped, 70000 would wrap to 4464.
  job.xdpi = std::clamp(s[kSpecDpiX], 0, 65535);
  job.ydpi = std::clamp(s[kSpecDpiY], 0, 65535);
  job.rowStride = rowStride;
  job.highBytes = s[kSpecFrom16] == 1;
  job.pixels = static_cast<const std::uint8_t*>(pixels);

  // row8, exif and xmp are owned here and must outlive run_write, which sees bare pointers.
  std::unique_ptr<std::uint8_t[]> row8;
  if (job.highBytes) {
    row8 = try_alloc<std::uint8_t>(static_cast<std::size_t>(rowStride));
    if (!row8) return -4;
    job.row8 = row8.get();
  }

  // EXIF: IFD0 holds the orientation and one entry for each present part.
  const MetadataBuf empty{};
  const GpsInfo noGps{};
  const MetadataBuf& m = meta ? *meta : empty;
  const GpsInfo& g = gps ? *gps : noGps;
  int ec = 0, ed = 0, gc = 0, gd = 0, modelLen = 0, makeLen = 0, dateLen = 0, gpsDateLen = 0, lensLen = 0;
  char make[64];
  get_exif_count(&m, &ec, &ed, &g, &gc, &gd, &modelLen, &makeLen, &dateLen, &gpsDateLen, &lensLen, make);
  // Orientation alone gives k = 1 and no EXIF block; a model name makes it 2.
  const int k = 1 + (makeLen > 0) + (modelLen > 0) + (ec > 0) + (gc > 0);
  std::unique_ptr<std::uint8_t[]> exif;
  if (k > 1) {
    const int predicted = exif_block_length(ec, ed, gc, gd, modelLen, makeLen, dateLen);
    exif = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(predicted));
    // The block is used only if the written length equals the predicted one. Otherwise, or when
    // memory is short, the image is written without EXIF.
    if (exif && write_exif_buf(ec, ed, gc, gd, modelLen, makeLen, dateLen, gpsDateLen, s[kSpecOrientation], &m, &g, make,
                               exif.get()) == predicted) {
      job.exif = exif.get();
      job.exifLength = predicted;
    }
  }

  // IPTC: a block too large for one marker is left out; the image is still written.
  if (iptcLength > 0 && iptc) {
    // 65533 is the marker limit: 65506 bytes make 65532 and fit, while 65507 make 65534 with the
    // pad byte.
    if (static_cast<std::int64_t>(iptcLength) + 26 + (iptcLength & 1) > 65533) {
      std::fprintf(stderr, "VTwritejpg: IPTC block of %d bytes too large for a JPEG marker, left out\n", iptcLength);
    } else {
      job.iptc = iptc;
      job.iptcLength = iptcLength;
    }
  }

  // XMP settings packet, with the lens text (its field may lack the NUL: copy into 65 bytes).
  std::unique_ptr<char[]> xmp;
  if (method > 0 || lensLen > 0) {
    char lens[65] = {};
    std::memcpy(lens, m.lens, 64);
    // The first pass only measures, the second writes into a zeroed buffer with one spare byte as
    // terminator. A result of 0 or less means no packet.
    const int p = embed_xmp(kXmpMeasure, method, settings, lensLen, lens, nullptr);
    if (p > 0) xmp = try_alloc_zeroed<char>(static_cast<std::size_t>(p) + 1);
    if (xmp) {
      embed_xmp(kXmpWrite, method, settings, lensLen, lens, xmp.get());
      job.xmp = xmp.get();
      job.xmpLength = p;
    }
  }

  // ICC profile in chunks numbered by one byte each.
  if (s[kSpecIccLength] > 0 && icc) {
    // 255 chunks hold 16707345 bytes; the sum is taken in 64 bits so that a huge length cannot
    // overflow.
    if ((static_cast<std::int64_t>(s[kSpecIccLength]) + kJpegIccChunk - 1) / kJpegIccChunk > 255) {
      std::fprintf(stderr, "VTwritejpg: ICC profile of %d bytes too large for a JPEG file, left out\n",
                   s[kSpecIccLength]);
    } else {
      job.icc = icc;
      job.iccLength = s[kSpecIccLength];
    }
  }
  const int rows = run_write(&job);
  // Returning here skips commit, so a failed write is not put in place.
  if (rows < 0) return rows;
  if (!file.commit()) {
    std::fputs("jpeglib call from VTwritejpg returned an error\n", stderr);
    return -3;
  }
  return rows;
}

}  // namespace

int VTwritejpg(const char* path, int quality, const ImageWriteSpec* spec, int rowStride, const std::uint8_t* icc,
               const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
               const MethodSettings* settings, const void* pixels) {
  // Turns an allocation failure thrown while the blocks are prepared into the same -4 as a failed
  // row buffer.
  try {
    return write_jpeg(path, quality, spec, rowStride, icc, meta, gps, iptcLength, iptc, method, settings, pixels);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int infojpg(const char* path, ImageFileInfo* info) {
  if (!path || !info) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  return run_read_header(file.get(), info, nullptr, 0, "jpeglib call from infojpg returned an error\n");
}

int jpg_profile(const char* path, std::uint8_t* buffer, int capacity) {
  if (!path) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  // With no buffer, a file that has a profile gives -2 and one without gives 0.
  if (!buffer) capacity = 0;
  return run_read_header(file.get(), nullptr, buffer, capacity, "jpeglib call from jpg_profile returned an error\n");
}

int vtread_jpg_thumbnail(const std::uint8_t* data, int length, int mode, int* width, int* height, int* components,
                         std::uint8_t* out) {
  if (!data || length <= 0 || (mode != 1 && !out)) return -1;
  return run_thumbnail(data, length, mode, width, height, components, out);
}

}  // namespace vt
