// The JPEG reader, through libjpeg, from memory.
#include "platform/decoder_internal.h"

#include "foundation/input_file.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The whole-image coefficient arrays of a file of several scans (progressive, or sequential
// with its components in scans of their own). The library would allocate them at once for the
// size the frame header claims, and zero them: here each row of blocks is allocated, zeroed,
// when a scan first reaches it, so that data which end or go wrong early cost only the rows
// they reached (decoding stops at once then, see jpeg_message).
struct CoefficientRows {
  struct Array {
    JDIMENSION blocksPerRow = 0, maxAccess = 0;
    std::vector<JBLOCKROW> rows;  // null until reached
    std::vector<std::unique_ptr<JBLOCK[]>> storage;
  };
  std::vector<std::unique_ptr<Array>> arrays;
  std::int64_t bytes = 0;   // allocated so far
  std::int64_t budget = 0;  // the most they may take
};

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  bool truncated;
  char damage[JMSG_LENGTH_MAX];  // the first warning of damaged data, empty without one
  std::vector<JpegIccPart>* iccParts;
  bool scanning;  // the header is read: the scans are
  bool noMemory;  // the coefficient rows reached their budget or were refused
  CoefficientRows* coefficients;
};

JpegError* error_of(j_common_ptr cinfo) { return reinterpret_cast<JpegError*>(cinfo->err); }

bool jpeg_damaged(const JpegError& e) { return e.truncated || e.damage[0] != 0; }

// The reason a file is refused once its scans are read: data that end early, damaged data, or
// what the library said.
std::string jpeg_refusal(const JpegError& e) {
  if (e.truncated || (e.scanning && e.damage[0] == 0 && e.text[0] == 0)) return "JPEG data ends before the image does";
  if (e.damage[0] != 0) return std::string("JPEG data damaged (") + e.damage + ")";
  return std::string("JPEG: ") + e.text;
}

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
  // Once the scans are read, such a warning ends the decoding on the spot: the library would go
  // on through the rest of the claimed picture (allocating it) only for it to be refused.
  if (level >= 0) return;
  auto* e = error_of(cinfo);
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    e->truncated = true;
  } else if (((code == JWRN_EXTRANEOUS_DATA && e->scanning) || code == JWRN_HUFF_BAD_CODE ||
              code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC) &&
             e->damage[0] == 0) {
    (*cinfo->err->format_message)(cinfo, e->damage);
  }
  if (e->scanning && jpeg_damaged(*e)) std::longjmp(e->jump, 1);
}

// The memory manager's requests for whole-image block arrays (the coefficient controller's
// only ones) and its accesses to them, over CoefficientRows.
jvirt_barray_ptr request_coefficients(j_common_ptr cinfo, int pool, boolean, JDIMENSION blocksPerRow,
                                      JDIMENSION numRows, JDIMENSION maxAccess) {
  JpegError* e = error_of(cinfo);
  if (pool != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
  CoefficientRows::Array* made = nullptr;
  try {
    auto a = std::make_unique<CoefficientRows::Array>();
    a->blocksPerRow = blocksPerRow;
    a->maxAccess = maxAccess;
    a->rows.assign(numRows, nullptr);
    a->storage.resize(numRows);
    e->coefficients->arrays.push_back(std::move(a));
    made = e->coefficients->arrays.back().get();
  } catch (const std::bad_alloc&) {
    made = nullptr;
  }
  if (!made) {
    e->noMemory = true;
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  }
  return reinterpret_cast<jvirt_barray_ptr>(made);
}

JBLOCKARRAY access_coefficients(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count,
                                boolean) {
  JpegError* e = error_of(cinfo);
  auto* a = reinterpret_cast<CoefficientRows::Array*>(ptr);
  const std::size_t rows = a->rows.size();
  if (count > a->maxAccess || start > rows || count > rows - start) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  const auto rowBytes = static_cast<std::int64_t>(sizeof(JBLOCK)) * a->blocksPerRow;
  for (std::size_t r = start; r < start + count; ++r) {
    if (a->rows[r]) continue;
    JBLOCK* row = nullptr;
    if (e->coefficients->bytes <= e->coefficients->budget - rowBytes)
      row = new (std::nothrow) JBLOCK[std::max<JDIMENSION>(a->blocksPerRow, 1)]();
    if (!row) {
      e->noMemory = true;
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 11);
    }
    a->storage[r].reset(row);
    a->rows[r] = row;
    e->coefficients->bytes += rowBytes;
  }
  return a->rows.data() + start;
}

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

// The bytes of the entropy-coded data starting at `at`, up to the marker that ends them (restart
// markers and stuffed zero bytes are part of the data); *end is that marker's offset, or `size`.
std::uint64_t entropy_bytes(const std::uint8_t* data, std::size_t size, std::size_t at, std::size_t* end) {
  std::size_t p = at;
  for (;;) {
    const auto* ff = static_cast<const std::uint8_t*>(p < size ? std::memchr(data + p, 0xFF, size - p) : nullptr);
    const std::size_t q = ff ? static_cast<std::size_t>(ff - data) : size;
    if (q + 1 >= size) {
      *end = size;
      return q - at;
    }
    const std::uint8_t m = data[q + 1];
    if (m != 0 && (m < 0xD0 || m > 0xD7)) {
      *end = q;
      return q - at;
    }
    p = q + 2;
  }
}

// Whether Huffman-coded data can hold the picture their frame header claims. Every 8 x 8 block
// of every component is coded at least once in a scan that spends at least one bit on each of
// its blocks: any scan of a sequential file (a DC code, then at least an end-of-block code), the
// DC scans of a progressive one (a Huffman code per block, or a refinement bit; the AC scans may
// pass over thousands of blocks in an end-of-band run). So no such scan holds more blocks than
// eight times its bytes, and each component must have one: data that do not are refused before
// anything of the picture is allocated, whatever the header says. The walk over the markers
// costs a search for 0xFF bytes, far less than decoding them. Arithmetic-coded data have no such
// bound (the coding supplies zeros once a scan's bytes end, and a flat picture of any size takes
// a few hundred bytes): they are held to the rows they reach as they decode (CoefficientRows).
bool jpeg_data_hold_frame(const jpeg_decompress_struct& cinfo, const std::uint8_t* data, std::size_t size) {
  if (cinfo.arith_code) return true;
  const int comps = cinfo.num_components;
  const std::uint64_t mcusPerRow = (std::uint64_t{cinfo.image_width} + 8 * cinfo.max_h_samp_factor - 1) /
                                   (8 * static_cast<std::uint64_t>(cinfo.max_h_samp_factor));
  const std::uint64_t mcuRows = (std::uint64_t{cinfo.image_height} + 8 * cinfo.max_v_samp_factor - 1) /
                                (8 * static_cast<std::uint64_t>(cinfo.max_v_samp_factor));
  unsigned covered = 0;
  // One scan: the indices of its components and its spectral start, then its data.
  int scanComps[MAX_COMPS_IN_SCAN] = {};
  int count = cinfo.comps_in_scan, ss = cinfo.Ss;
  for (int k = 0; k < count; ++k) scanComps[k] = cinfo.cur_comp_info[k]->component_index;
  std::size_t p = size - cinfo.src->bytes_in_buffer;  // the first scan's data
  for (;;) {
    std::size_t end = size;
    const std::uint64_t bytes = entropy_bytes(data, size, p, &end);
    if (count > 0 && (!cinfo.progressive_mode || ss == 0)) {
      std::uint64_t blocks = 0;
      if (count == 1) {
        const jpeg_component_info& c = cinfo.comp_info[scanComps[0]];
        blocks = std::uint64_t{c.width_in_blocks} * c.height_in_blocks;
      } else {
        for (int k = 0; k < count; ++k) {
          const jpeg_component_info& c = cinfo.comp_info[scanComps[k]];
          blocks += static_cast<std::uint64_t>(c.h_samp_factor) * c.v_samp_factor * mcusPerRow * mcuRows;
        }
      }
      if (blocks > 8 * bytes) return false;
      for (int k = 0; k < count; ++k) covered |= 1u << scanComps[k];
    }
    // The markers up to the next scan; bytes between them are left to the library.
    bool next = false;
    p = end;
    while (p < size && !next) {
      while (p < size && data[p] != 0xFF) ++p;
      while (p < size && data[p] == 0xFF) ++p;
      if (p >= size || data[p] == 0xD9) break;
      const std::uint8_t m = data[p++];
      if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // no length
      if (size - p < 2) break;
      const std::size_t length = std::size_t{data[p]} << 8 | data[p + 1];
      if (length < 2 || length > size - p) break;
      const int n = length >= 6 ? data[p + 2] : 0;
      if (m == 0xDA && n >= 1 && n <= MAX_COMPS_IN_SCAN && length >= 6 + std::size_t{2} * n) {
        next = true;
        count = n;
        for (int k = 0; k < n; ++k) {
          scanComps[k] = -1;
          for (int c = 0; c < comps; ++c)
            if (cinfo.comp_info[c].component_id == data[p + 3 + 2 * k]) scanComps[k] = c;
          if (scanComps[k] < 0) count = 0;  // refused by the library; no bound from it here
        }
        ss = data[p + 3 + 2 * n];
      }
      p += length;
    }
    if (!next) break;
  }
  return covered == (1u << comps) - 1;  // at most MAX_COMPONENTS (10)
}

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
  // Constructed before the jump point, so that they are never skipped: a band of decoded rows,
  // its row pointers and the coefficient rows of a file of several scans.
  std::vector<std::uint8_t> band;
  std::vector<JSAMPROW> bandRows;
  CoefficientRows coefficients;
  err.coefficients = &coefficients;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    if (err.noMemory) {
      set_error(error, "not enough memory for the image");
      return kDecodeNoMemory;
    }
    set_error(error, jpeg_refusal(err));
    return kDecodeCorrupt;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->request_virt_barray = request_coefficients;
  cinfo.mem->access_virt_barray = access_coefficients;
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
  if (code == kDecodeOk && !jpeg_data_hold_frame(cinfo, data, size)) {
    code = kDecodeCorrupt;
    set_error(error, "JPEG data ends before the image does");
  }
  constexpr std::int64_t kBandRows = 16;
  const std::int64_t rowBytes = std::int64_t{cinfo.output_width} * spp;
  const std::int64_t imageBytes = rowBytes * cinfo.output_height;
  if (code == kDecodeOk) {
    try {
      band.resize(static_cast<std::size_t>(rowBytes * kBandRows));
      bandRows.resize(kBandRows);
    } catch (const std::bad_alloc&) {
      set_error(error, "not enough memory for the image");
      code = kDecodeNoMemory;
    }
  }
  if (code != kDecodeOk) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    return code;
  }
  for (std::int64_t r = 0; r < kBandRows; ++r) bandRows[static_cast<std::size_t>(r)] = band.data() + r * rowBytes;
  // The library's own work arrays and the coefficient rows each share what is left of the
  // memory beside the image; beyond it the decoding stops with an error instead of exhausting it.
  const std::int64_t left = std::max<std::int64_t>(usable_memory_bytes() - imageBytes, 1);
  cinfo.mem->max_memory_to_use = static_cast<long>(left);
  coefficients.budget = left;
  // A file of several scans is read whole here, its coefficients growing as the scans reach
  // them, and stops at the first sign of truncation or damage.
  jpeg_start_decompress(&cinfo);
  // The result's room is reserved, not filled: rows are appended band by band as they are
  // decoded, so data that end early touch only the rows they reached.
  try {
    out->pixels.reserve(static_cast<std::size_t>(imageBytes));
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->spp = spp;
  out->bits = 8;
  out->bytesPerRow = rowBytes;
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, bandRows.data(), static_cast<JDIMENSION>(kBandRows));
    if (got == 0) break;
    try {
      out->pixels.insert(out->pixels.end(), band.data(), band.data() + got * rowBytes);
    } catch (const std::bad_alloc&) {
      jpeg_destroy_decompress(&cinfo);
      *out = DecodedImage{};
      set_error(error, "not enough memory for the image");
      return kDecodeNoMemory;
    }
  }
  // The rest of the data, up to the end marker, must be sound too.
  if (cinfo.output_scanline == cinfo.output_height) jpeg_finish_decompress(&cinfo);
  if (cinfo.output_scanline < cinfo.output_height) {
    jpeg_destroy_decompress(&cinfo);
    *out = DecodedImage{};
    set_error(error, jpeg_refusal(err));
    return kDecodeCorrupt;
  }
  jpeg_icc(iccParts, &out->icc);
  jpeg_destroy_decompress(&cinfo);
  return kDecodeOk;
}

}  // namespace vt::platform::detail
