// The JPEG reader, through libjpeg, from memory.
#include "platform/decoder_internal.h"

#include "foundation/input_file.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace vt::platform::detail {
namespace {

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

}  // namespace

int decode_jpeg(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
                const DecodeLimits& limits, bool headerOnly) {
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

}  // namespace vt::platform::detail
