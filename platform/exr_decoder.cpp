// The header is walked first (every attribute within the file, none twice), then read with
// the OpenEXR core library, which checks the attributes' values; the image size, the chunk
// table and the size of one decoded chunk are then checked against our limits, and every chunk
// of the image against the file and against its rows: each lies inside the file, its leader is
// the one its place in the table gives, and it decodes to exactly the bytes its rows need (a
// header that claims more columns or rows than the data hold is damage). Those checks allocate
// at most one chunk at a time, and only once every chunk's claim is within what its packed
// bytes can decode to, so the image is allocated only for data that are there. Bytes after the
// last chunk are not part of the image and are left alone. Only a file that passes all of that
// reaches the C++ reader, which decodes the chosen channels straight into the float result.
// Library exceptions end the decoding with a one-line reason.
#include "platform/exr_decoder.h"
#include "foundation/input_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <openexr.h>

namespace vt::platform {

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// ---------------------------------------------------------------- header walk

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// Whether an attribute value of n bytes is exactly what the C++ reader reads for its type.
// That reader reads the standard types by their content, not by the declared size, so a size
// that disagrees would make it read the rest of the header differently from this walk.
bool value_fits_type(const std::string& type, const std::uint8_t* v, std::size_t n, std::size_t maxText) {
  static const struct {
    const char* type;
    std::size_t size;
  } fixed[] = {{"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
               {"double", 8}, {"envmap", 1}, {"float", 4},   {"int", 4},   {"keycode", 28}, {"lineOrder", 1},
               {"m33f", 36},  {"m33d", 72},  {"m44f", 64},   {"m44d", 128}, {"rational", 8}, {"tiledesc", 9},
               {"timecode", 8}, {"v2i", 8},  {"v2f", 8},     {"v2d", 16},  {"v3i", 12},     {"v3f", 12},
               {"v3d", 24}};
  for (const auto& f : fixed)
    if (type == f.type) return n == f.size;
  if (type == "chlist") {  // entries of a name and 16 bytes, then an empty name as the last byte
    std::size_t at = 0;
    while (at < n && v[at] != 0) {
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(v + at, 0, std::min(n - at, maxText + 1)));
      if (!end) return false;
      at = static_cast<std::size_t>(end - v) + 1 + 16;
    }
    return at + 1 == n;
  }
  if (type == "preview") {  // width, height, then 4 bytes a pixel
    if (n < 8) return false;
    return std::uint64_t{le32(v)} * le32(v + 4) * 4 == n - 8;
  }
  if (type == "stringvector") {  // strings as a length and that many bytes, filling the value
    std::size_t at = 0;
    while (at < n) {
      if (n - at < 4) return false;
      const std::uint32_t len = le32(v + at);
      at += 4;
      if (len > n - at) return false;
      at += len;
    }
    return true;
  }
  if (type == "floatvector") return n % 4 == 0;
  return true;  // strings and other types: read by their size
}

// The layout the header walk found: where the first part's chunk table begins.
struct HeaderLayout {
  std::size_t end = 0;  // the byte after the last header
  bool multiPart = false;
};

// Walks the header (or, in a multi-part file, the headers) as the C++ reader reads them:
// every attribute name and type name ends within the length the format allows, every size is
// not negative, fits in what is left of the file and is what the type's reader reads, and no
// name comes twice in one header. So the C++ reader never allocates an attribute beyond the
// file's size and reads the same values as the core library's check below. Fills `layout`.
int walk_headers(const std::uint8_t* data, std::size_t size, std::string* error, HeaderLayout* layout) {
  auto corrupt = [&](const char* why) {
    set_error(error, why);
    return kDecodeCorrupt;
  };
  // Another kind of file (a TIFF, a JPEG, a Photoshop document) is named as such, not as an
  // OpenEXR file of an unknown version.
  if (size < 4 || sniff_image_kind(data, size) != ImageKind::OpenExr) return corrupt("not an OpenEXR file");
  if (size < 8) return corrupt("OpenEXR data ends before the header does");
  const std::uint32_t version = le32(data + 4);
  if ((version & 0xFF) != 2) return corrupt("OpenEXR version not supported");
  const bool longNames = version & 0x400;
  const bool multiPart = version & 0x1000;
  const std::size_t maxText = longNames ? 255 : 31;  // characters before the terminating zero
  std::size_t pos = 8;
  // A text of at most maxText characters and its zero; false when it does not end in time.
  auto text = [&](std::string* out) {
    const std::size_t limit = std::min(size - pos, maxText + 1);
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data + pos, 0, limit));
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(data + pos), static_cast<std::size_t>(end - (data + pos)));
    pos += out->size() + 1;
    return true;
  };
  for (int part = 0;; ++part) {
    std::set<std::string> names;
    for (;;) {
      std::string name, type;
      if (pos >= size || !text(&name)) return corrupt("OpenEXR attribute name unreadable");
      if (name.empty()) break;  // the end of this header
      if (!text(&type) || type.empty()) return corrupt("OpenEXR attribute type unreadable");
      if (size - pos < 4) return corrupt("OpenEXR data ends before the header does");
      const auto n = static_cast<std::int32_t>(le32(data + pos));
      pos += 4;
      if (n < 0 || static_cast<std::uint64_t>(n) > size - pos ||
          !value_fits_type(type, data + pos, static_cast<std::size_t>(n), maxText))
        return corrupt("OpenEXR attribute size inconsistent");
      if (!names.insert(name).second) return corrupt("OpenEXR attribute given twice");
      pos += static_cast<std::size_t>(n);
    }
    if (names.empty() && part > 0) break;  // the empty header that ends a multi-part list
    if (names.empty()) return corrupt("OpenEXR header empty");
    if (!multiPart) break;
  }
  layout->end = pos;
  layout->multiPart = multiPart;
  return kDecodeOk;
}

std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t{le32(p + 4)} << 32; }

// The chunk table of the first part and the chunks it points at: every offset lies after
// the table and every chunk's stated size ends inside the file. A file cut short is then
// refused even where the library would rebuild its table by scanning; bytes taken out of a
// chunk show as chunks that pass the end or begin where the table does not say. The pixel data
// end where the chunk that ends last ends: bytes after it are not read.
int check_chunks(const std::uint8_t* data, std::size_t size, std::size_t tableStart, std::int64_t chunks, bool tiled,
                 bool multiPart, std::string* error) {
  auto corrupt = [&](const std::string& why) {
    set_error(error, why);
    return kDecodeCorrupt;
  };
  // A scanline chunk begins with its y coordinate and packed size; a tile, with its four
  // coordinates and packed size; in a file of several parts, both after the part's number.
  const std::uint64_t leader = (tiled ? 20 : 8) + (multiPart ? 4 : 0);
  const std::uint64_t tableEnd = tableStart + 8 * static_cast<std::uint64_t>(chunks);
  if (tableEnd > size) return corrupt("OpenEXR data ends before the image does");
  for (std::int64_t i = 0; i < chunks; ++i) {
    const std::uint64_t offset = le64(data + tableStart + 8 * static_cast<std::uint64_t>(i));
    if (offset < tableEnd) return corrupt("OpenEXR chunk table inconsistent");
    if (offset > size || size - offset < leader) return corrupt("OpenEXR data ends before the image does");
    const std::uint64_t packed = le32(data + offset + leader - 4);
    if (packed > size - offset - leader) return corrupt("OpenEXR data ends before the image does");
    if (packed == 0) return corrupt("OpenEXR chunk " + std::to_string(i) + " holds no data");
  }
  return kDecodeOk;
}

// ---------------------------------------------------------------- header check (core library)

struct CoreSource {
  const std::uint8_t* data;
  std::uint64_t size;
  std::string firstError;
};

int64_t core_read(exr_const_context_t, void* user, void* buffer, uint64_t sz, uint64_t offset,
                  exr_stream_error_func_ptr_t) {
  auto* s = static_cast<CoreSource*>(user);
  if (offset >= s->size) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(sz, s->size - offset);
  std::memcpy(buffer, s->data + offset, take);
  return static_cast<int64_t>(take);
}

int64_t core_size(exr_const_context_t, void* user) { return static_cast<int64_t>(static_cast<CoreSource*>(user)->size); }

void core_error(exr_const_context_t ctxt, exr_result_t, const char* msg) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user) return;
  auto* s = static_cast<CoreSource*>(user);
  if (s->firstError.empty() && msg) s->firstError = msg;
}

struct CoreContext {
  exr_context_t ctxt = nullptr;
  ~CoreContext() {
    if (ctxt) exr_finish(&ctxt);
  }
};

// How many times its packed size one chunk can decode to at most, by compression: the largest
// expansion each format's own coding allows, so that a header claiming more pixels than its
// chunks can hold is refused before anything is allocated for them.
double max_expansion(exr_compression_t compression) {
  switch (compression) {
    case EXR_COMPRESSION_NONE:
      return 1;
    case EXR_COMPRESSION_RLE:  // a run of 128 equal bytes from 2
      return 64;
    case EXR_COMPRESSION_ZIPS:
    case EXR_COMPRESSION_ZIP:  // Deflate's own limit
      return 1032;
    case EXR_COMPRESSION_PXR24:  // Deflate's, with 24-bit floats widened to 32 bits
      return 1032.0 * 4 / 3;
    case EXR_COMPRESSION_PIZ:  // 256 equal 16-bit values in a Huffman run of 10 bits
      return 410;
    case EXR_COMPRESSION_B44:
    case EXR_COMPRESSION_B44A:  // a 4 × 4 block of halves (32 bytes) from 3
      return 11;
    default:  // DWA: each 8 × 8 block's DC and AC values deflated once more
      return 70000;
  }
}

// What one DWA chunk of `packed` bytes at `p` can decode to at most, from the sizes its own
// header gives (eleven 64-bit numbers): the DC values of its 8 × 8 blocks (one a block and
// channel, each block at most 64 float samples), its run-length and its unclassified channels'
// bytes; each count no more than its deflated size can hold. 0 when the header is cut.
std::uint64_t dwa_capacity(const std::uint8_t* p, std::uint64_t packed) {
  if (packed < 88) return 0;
  auto field = [&](int i) { return le64(p + 8 * i); };
  auto within = [&](std::uint64_t claimed, std::uint64_t compressed, std::uint64_t ratio) {
    return std::min(claimed, std::min(compressed, packed) * ratio);
  };
  const std::uint64_t unknown = within(field(1), field(2), 1032);
  const std::uint64_t dcValues = within(field(9), field(4), 516);  // 2-byte values, deflated
  const std::uint64_t rleBytes = within(field(6), field(5), 1032);
  const std::uint64_t rleRaw = std::min(field(7), rleBytes * 64);  // a run of 128 bytes from 2
  return dcValues * 64 * 4 + rleRaw + unknown;
}

// Every chunk of the first part's full-resolution image, through the core library: its leader
// must be the one its place in the table gives, it must hold data, no more than its rows need
// (a chunk that packs no smaller is stored as it is), and no less than its compression can
// expand to them (for DWA, than the sizes in its own header allow); uncompressed, exactly its
// rows. Once all chunks pass, each compressed chunk is decoded on its own and must give
// exactly the bytes of its rows: a window that claims more columns or rows than the data hold
// is refused here, with one chunk in memory at a time. (DWA chunks, which the core library
// does not decode, are checked by the C++ reader as it reads them; B44 and DWA code whole
// blocks of 4 and 8 pixels, so a window that passes the image's last column by less than its
// block shows the block's own filling.)
int check_chunk_data(exr_context_t ctxt, const std::uint8_t* data, std::size_t size, exr_storage_t storage,
                     const exr_attr_box2i_t& dw, std::string* error) {
  auto corrupt = [&](const std::string& why) {
    set_error(error, why);
    return kDecodeCorrupt;
  };
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  if (exr_get_compression(ctxt, 0, &compression) != EXR_ERR_SUCCESS) return corrupt("OpenEXR compression unreadable");
  std::vector<exr_chunk_info_t> infos;
  auto where = [&](const exr_chunk_info_t& c) {
    return storage == EXR_STORAGE_TILED
               ? "tile " + std::to_string(c.start_x) + ", " + std::to_string(c.start_y)
               : "chunk at row " + std::to_string(c.start_y);
  };
  auto take = [&](exr_result_t rc, const exr_chunk_info_t& c, const std::string& place) {
    if (rc != EXR_ERR_SUCCESS) return corrupt("OpenEXR " + place + " unreadable or not where the chunk table says");
    if (c.packed_size == 0) return corrupt("OpenEXR " + where(c) + " holds no data");
    if (c.packed_size > c.unpacked_size || (compression == EXR_COMPRESSION_NONE && c.packed_size != c.unpacked_size))
      return corrupt("OpenEXR " + where(c) + " holds " + std::to_string(c.packed_size) + " bytes for rows of " +
                     std::to_string(c.unpacked_size));
    const bool dwa = compression == EXR_COMPRESSION_DWAA || compression == EXR_COMPRESSION_DWAB;
    if (c.data_offset > size || c.packed_size > size - c.data_offset)
      return corrupt("OpenEXR data ends before the image does");
    if (static_cast<double>(c.unpacked_size) > static_cast<double>(c.packed_size) * max_expansion(compression) + 4096 ||
        (dwa && c.packed_size < c.unpacked_size && c.unpacked_size > dwa_capacity(data + c.data_offset, c.packed_size)))
      return corrupt("OpenEXR " + where(c) + " of " + std::to_string(c.packed_size) +
                     " bytes cannot hold the " + std::to_string(c.unpacked_size) + " bytes its rows need");
    infos.push_back(c);
    return kDecodeOk;
  };
  if (storage == EXR_STORAGE_TILED) {
    int32_t tw = 0, th = 0;
    if (exr_get_tile_sizes(ctxt, 0, 0, 0, &tw, &th) != EXR_ERR_SUCCESS || tw < 1 || th < 1)
      return corrupt("OpenEXR tile size unreadable");
    const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1, h = std::int64_t{dw.max.y} - dw.min.y + 1;
    const std::int64_t nx = (w + tw - 1) / tw, ny = (h + th - 1) / th;
    for (std::int64_t ty = 0; ty < ny; ++ty)
      for (std::int64_t tx = 0; tx < nx; ++tx) {
        exr_chunk_info_t c{};
        const exr_result_t rc = exr_read_tile_chunk_info(ctxt, 0, static_cast<int>(tx), static_cast<int>(ty), 0, 0, &c);
        if (const int r = take(rc, c, "tile " + std::to_string(tx) + ", " + std::to_string(ty))) return r;
      }
  } else {
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(ctxt, 0, &lines) != EXR_ERR_SUCCESS || lines < 1)
      return corrupt("OpenEXR chunk height unreadable");
    for (std::int64_t y = dw.min.y; y <= dw.max.y; y += lines) {
      exr_chunk_info_t c{};
      const exr_result_t rc = exr_read_scanline_chunk_info(ctxt, 0, static_cast<int>(y), &c);
      if (const int r = take(rc, c, "chunk at row " + std::to_string(y))) return r;
    }
  }
  if (compression == EXR_COMPRESSION_NONE || compression == EXR_COMPRESSION_DWAA ||
      compression == EXR_COMPRESSION_DWAB)
    return kDecodeOk;

  exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
  bool started = false;
  int result = kDecodeOk;
  for (const exr_chunk_info_t& c : infos) {
    if (c.packed_size == c.unpacked_size) continue;  // stored as it is
    exr_result_t rc = started ? exr_decoding_update(ctxt, 0, &c, &decoder) : exr_decoding_initialize(ctxt, 0, &c, &decoder);
    started = true;
    // Only decompressed: no channel is converted or copied anywhere.
    if (rc == EXR_ERR_SUCCESS) rc = exr_decoding_choose_default_routines(ctxt, 0, &decoder);
    if (rc == EXR_ERR_SUCCESS) {
      decoder.unpack_and_convert_fn = nullptr;
      rc = exr_decoding_run(ctxt, 0, &decoder);
    }
    // (The core library also reports some data that decode short as lack of memory; the
    // buffers here are no larger than the chunk's packed bytes can decode to.)
    if (rc != EXR_ERR_SUCCESS) {
      result = corrupt("OpenEXR " + where(c) + " does not decode to the " + std::to_string(c.unpacked_size) +
                       " bytes its rows need");
      break;
    }
  }
  if (started) exr_decoding_destroy(ctxt, &decoder);
  return result;
}

// Which channels the result takes, in the order of its samples.
struct ChannelChoice {
  std::vector<std::string> names;
  bool alpha = false;
};

bool has_channel(const exr_attr_chlist_t* list, const char* name) {
  const std::size_t n = std::strlen(name);
  for (int i = 0; i < list->num_channels; ++i) {
    const exr_attr_string_t& s = list->entries[i].name;
    if (s.length == static_cast<int32_t>(n) && s.str && std::memcmp(s.str, name, n) == 0) return true;
  }
  return false;
}

int sampling_of(const exr_attr_chlist_t* list, const std::string& name, int* xs, int* ys) {
  for (int i = 0; i < list->num_channels; ++i) {
    const exr_attr_string_t& s = list->entries[i].name;
    if (s.length == static_cast<int32_t>(name.size()) && s.str && std::memcmp(s.str, name.data(), name.size()) == 0) {
      *xs = list->entries[i].x_sampling;
      *ys = list->entries[i].y_sampling;
      return 1;
    }
  }
  return 0;
}

// Reads and checks the header; fills the data window and the channel choice.
int check_header(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, const HeaderLayout& layout,
                 ChannelChoice* choice, std::int64_t* width, std::int64_t* height, std::string* error) {
  CoreSource src{data, size, {}};
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = core_error;
  init.user_data = &src;
  init.read_fn = core_read;
  init.size_fn = core_size;
  CoreContext core;
  auto fail = [&](int code, const std::string& why) {
    set_error(error, src.firstError.empty() ? why : why + " (" + src.firstError + ")");
    return code;
  };
  if (exr_start_read(&core.ctxt, "image", &init) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "not a readable OpenEXR file");

  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  if (exr_get_storage(core.ctxt, 0, &storage) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "OpenEXR part unreadable");
  if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)
    return fail(kDecodeUnsupported, "OpenEXR deep images are not supported");

  exr_attr_box2i_t dw{};
  if (exr_get_data_window(core.ctxt, 0, &dw) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "OpenEXR data window missing");
  const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
  const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
  if (w < 1 || h < 1) return fail(kDecodeCorrupt, "image has no pixels");
  if (w > limits.maxSide || h > limits.maxSide)
    return fail(kDecodeTooLarge, "image size " + std::to_string(w) + " x " + std::to_string(h) + " is beyond the limit");

  const exr_attr_chlist_t* channels = nullptr;
  if (exr_get_channels(core.ctxt, 0, &channels) != EXR_ERR_SUCCESS || !channels)
    return fail(kDecodeCorrupt, "OpenEXR channel list missing");
  choice->names.clear();
  if (has_channel(channels, "R") && has_channel(channels, "G") && has_channel(channels, "B")) {
    choice->names = {"R", "G", "B"};
  } else if (has_channel(channels, "Y")) {
    if (has_channel(channels, "RY") || has_channel(channels, "BY"))
      return fail(kDecodeUnsupported, "OpenEXR luminance-chroma images are not supported");
    choice->names = {"Y"};
  } else {
    return fail(kDecodeUnsupported, "OpenEXR image without R, G and B or Y channels");
  }
  choice->alpha = has_channel(channels, "A");
  if (choice->alpha) choice->names.push_back("A");
  for (const std::string& name : choice->names) {
    int xs = 0, ys = 0;
    if (!sampling_of(channels, name, &xs, &ys) || xs != 1 || ys != 1)
      return fail(kDecodeUnsupported, "OpenEXR subsampled channels are not supported");
  }

  // Each chunk has an entry of 8 bytes in the offset table, so a file has at least that much
  // room per chunk; the reader's buffers for one chunk stay within the pixel budget.
  int32_t chunks = 0;
  std::uint64_t unpacked = 0;
  if (exr_get_chunk_count(core.ctxt, 0, &chunks) != EXR_ERR_SUCCESS || chunks < 1 ||
      static_cast<std::uint64_t>(chunks) > size / 8)
    return fail(kDecodeCorrupt, "OpenEXR chunk table inconsistent");
  if (exr_get_chunk_unpacked_size(core.ctxt, 0, &unpacked) != EXR_ERR_SUCCESS ||
      unpacked > static_cast<std::uint64_t>(limits.maxPixelBytes))
    return fail(kDecodeTooLarge, "OpenEXR chunks are beyond the memory limit");
  // The first part's table comes first after the headers.
  if (const int rc = check_chunks(data, size, layout.end, chunks, storage == EXR_STORAGE_TILED, layout.multiPart, error);
      rc != kDecodeOk)
    return rc;

  const std::int64_t rowBytes = w * static_cast<std::int64_t>(choice->names.size()) * 4;
  if (rowBytes > limits.maxPixelBytes / h)
    return fail(kDecodeTooLarge, "image of " + std::to_string(w) + " x " + std::to_string(h) +
                                     " pixels is beyond the memory limit");
  if (!fits_in_memory(rowBytes * h)) return fail(kDecodeTooLarge, too_large_text(w, h, rowBytes * h));
  if (const int rc = check_chunk_data(core.ctxt, data, size, storage, dw, error); rc != kDecodeOk) return rc;
  *width = w;
  *height = h;
  return kDecodeOk;
}

// ---------------------------------------------------------------- pixels (C++ library)

class MemoryStream : public Imf::IStream {
 public:
  MemoryStream(const std::uint8_t* data, std::size_t size) : Imf::IStream("image"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::uint64_t>(n) > size_ - std::min<std::uint64_t>(pos_, size_))
      throw std::runtime_error("OpenEXR data ends before the image does");
    std::memcpy(c, data_ + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < size_;
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

int read_pixels(const std::uint8_t* data, std::size_t size, const ChannelChoice& choice, std::int64_t width,
                std::int64_t height, DecodedImage* out, std::string* error) {
  const int spp = static_cast<int>(choice.names.size());
  const std::int64_t rowBytes = width * spp * 4;
  out->pixels.assign(static_cast<std::size_t>(rowBytes * height), 0);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->spp = spp;
  out->bits = 32;
  out->bytesPerRow = rowBytes;

  MemoryStream stream(data, size);
  Imf::InputFile file(stream);
  const Imath::Box2i dw = file.header().dataWindow();
  if (std::int64_t{dw.max.x} - dw.min.x + 1 != width || std::int64_t{dw.max.y} - dw.min.y + 1 != height) {
    set_error(error, "OpenEXR header inconsistent");
    return kDecodeCorrupt;
  }
  if (!file.isComplete()) {
    set_error(error, "OpenEXR data ends before the image does");
    return kDecodeCorrupt;
  }
  Imf::FrameBuffer frame;
  for (int k = 0; k < spp; ++k)
    frame.insert(choice.names[k],
                 Imf::Slice::Make(Imf::FLOAT, out->pixels.data() + 4 * k, dw, static_cast<std::size_t>(spp) * 4,
                                  static_cast<std::size_t>(rowBytes)));
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  return kDecodeOk;
}

}  // namespace

int decode_openexr_memory(const std::uint8_t* data, std::size_t size, DecodedImage* out, bool* alpha,
                          std::string* error, const DecodeLimits& limits) {
  if (!out) return kDecodeUnreadable;
  *out = DecodedImage{};
  if (alpha) *alpha = false;
  if (!data || size == 0) {
    set_error(error, "no image data");
    return kDecodeUnreadable;
  }
  int rc = kDecodeOk;
  ChannelChoice choice;
  try {
    std::int64_t width = 0, height = 0;
    HeaderLayout layout;
    rc = walk_headers(data, size, error, &layout);
    if (rc == kDecodeOk) rc = check_header(data, size, limits, layout, &choice, &width, &height, error);
    if (rc == kDecodeOk) rc = read_pixels(data, size, choice, width, height, out, error);
  } catch (const std::bad_alloc&) {
    set_error(error, "not enough memory for the image");
    rc = kDecodeNoMemory;
  } catch (const std::exception& e) {
    set_error(error, std::string("OpenEXR: ") + e.what());
    rc = kDecodeCorrupt;
  } catch (...) {
    set_error(error, "OpenEXR: unreadable data");
    rc = kDecodeCorrupt;
  }
  if (rc != kDecodeOk) {
    *out = DecodedImage{};
    return rc;
  }
  out->kind = ImageKind::OpenExr;
  if (alpha) *alpha = choice.alpha;
  return kDecodeOk;
}

}  // namespace vt::platform
