// The header is walked first (every attribute within the file, none twice), then read with
// the OpenEXR core library, which checks the attributes' values; the image size, the chunk
// table and the size of one decoded chunk are then checked against our limits, and every chunk
// of the image against the file and against its rows, without decoding anything: each lies
// inside the file, its leader is the one its place in the table gives, and its packed bytes
// can expand to its rows (DWA and B44 chunks, whose sizes their own bytes tell, must be those
// of their rows). Only then is the result allocated, so it is allocated only for data that
// can be there. The chunks are then decoded, each once, on every processor, straight into the
// float result, and each must decode to exactly the bytes its rows need (a header that claims
// more or fewer columns or rows than the data hold is damage); a failing chunk ends the
// reading and the result is dropped. Bytes after the last chunk are not part of the image and
// are left alone. Library exceptions end the decoding with a one-line reason.
#include "platform/exr_decoder.h"

#include <sys/mman.h>

#include "foundation/input_file.h"
#include "foundation/threads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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
#include <zlib.h>
#include <Imath/half.h>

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

// ---------------------------------------------------------------- core library context

struct CoreSource {
  const std::uint8_t* data;
  std::uint64_t size;
  std::mutex lock;  // chunks are decoded on several threads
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
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user || !msg) return;
  auto* s = static_cast<CoreSource*>(user);
  try {
    const std::lock_guard<std::mutex> hold(s->lock);
    if (s->firstError.empty()) s->firstError = msg;
  } catch (const std::exception&) {
    // The reason stays without the library's words.
  }
}

struct CoreContext {
  exr_context_t ctxt = nullptr;
  ~CoreContext() {
    if (ctxt) exr_finish(&ctxt);
  }
};

// ---------------------------------------------------------------- what a chunk can hold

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

bool is_dwa(exr_compression_t compression) {
  return compression == EXR_COMPRESSION_DWAA || compression == EXR_COMPRESSION_DWAB;
}

// Compressions whose chunks the C++ library decodes: the core library of this OpenEXR does not
// decode DWA, and misreads B44 chunks of float samples and some edge tiles.
bool read_by_cxx(exr_compression_t compression) {
  return is_dwa(compression) || compression == EXR_COMPRESSION_B44 || compression == EXR_COMPRESSION_B44A;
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

// How many samples of a channel sampled every s pixels lie in a..b.
std::int64_t num_samples(std::int64_t s, std::int64_t a, std::int64_t b) {
  auto divp = [](std::int64_t x, std::int64_t y) { return x >= 0 ? x / y : -((y - 1 - x) / y); };
  const std::int64_t a1 = divp(a, s), b1 = divp(b, s);
  return b1 - a1 + (a1 * s < a ? 0 : 1);
}

// A DWA chunk codes each channel one of three ways, chosen by rules on the channel's name
// (after its last dot) and sample type: lossy 8 × 8 blocks, run-length bytes, or deflated
// bytes. The rules travel in the chunk (its version 2) or are the format's first ones.
enum DwaScheme { kDwaDeflated = 0, kDwaBlocks = 1, kDwaRunLength = 2 };
struct DwaRule {
  std::string suffix;
  int scheme = kDwaDeflated;
  int type = 0;  // 0 unsigned, 1 half, 2 float
  bool anyCase = false;
};

std::vector<DwaRule> dwa_first_rules() {
  std::vector<DwaRule> rules;
  for (const char* s : {"r", "red", "g", "grn", "green", "b", "blu", "blue", "y", "by", "ry"})
    for (int type : {1, 2}) rules.push_back({s, kDwaBlocks, type, true});
  for (int type : {0, 1, 2}) rules.push_back({"a", kDwaRunLength, type, true});
  return rules;
}

// The rules a version 2 chunk carries after its sizes: their byte count (2 bytes, itself
// included), then for each a name, a byte of scheme and case, and a byte of sample type.
bool dwa_chunk_rules(const std::uint8_t* p, std::uint64_t packed, std::vector<DwaRule>* rules) {
  if (packed < 90) return false;
  const std::uint64_t total = p[88] | (p[89] << 8);
  if (total < 2 || total > packed - 88) return false;
  const std::uint8_t* at = p + 90;
  const std::uint8_t* end = p + 88 + total;
  while (at < end) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    if (!zero || end - zero < 3) return false;
    DwaRule rule;
    rule.suffix.assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(zero - at));
    rule.scheme = (zero[1] >> 2) & 3;
    rule.anyCase = zero[1] & 1;
    rule.type = zero[2];
    if (rule.scheme > kDwaRunLength || rule.type > 2) return false;
    rules->push_back(std::move(rule));
    at = zero + 3;
  }
  return true;
}

// Whether the sizes a compressed DWA chunk records are those of the rows it covers
// (minX..maxX × minY..maxY): one DC value for every 8 × 8 block of every channel coded in
// blocks, at most 63 AC values a block, and exactly the bytes of the channels coded by
// run-length and of those deflated as they are. A window that claims more or fewer rows or
// columns than the chunk was written for changes those counts, unless it stays within the
// last block of the blocks' own filling.
bool dwa_chunk_fits_rows(const std::uint8_t* p, std::uint64_t packed, const exr_attr_chlist_t* list,
                         std::int64_t minX, std::int64_t maxX, std::int64_t minY, std::int64_t maxY) {
  if (packed < 88) return false;
  auto field = [&](int i) { return le64(p + 8 * i); };
  std::vector<DwaRule> rules;
  if (field(0) >= 2) {
    if (!dwa_chunk_rules(p, packed, &rules)) return false;
  } else {
    rules = dwa_first_rules();
  }
  std::uint64_t blocks = 0, runBytes = 0, plainBytes = 0;
  for (int i = 0; i < list->num_channels; ++i) {
    const exr_attr_chlist_entry_t& c = list->entries[i];
    std::string name(c.name.str ? c.name.str : "", static_cast<std::size_t>(std::max(0, c.name.length)));
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(0, dot + 1);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    int scheme = kDwaDeflated;
    for (const DwaRule& r : rules)  // the last rule that matches decides
      if (r.type == static_cast<int>(c.pixel_type) && (r.anyCase ? lower : name) == r.suffix) scheme = r.scheme;
    if (c.x_sampling < 1 || c.y_sampling < 1) return false;
    const std::uint64_t w = static_cast<std::uint64_t>(std::max<std::int64_t>(0, num_samples(c.x_sampling, minX, maxX)));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max<std::int64_t>(0, num_samples(c.y_sampling, minY, maxY)));
    const std::uint64_t bytes = w * h * (c.pixel_type == EXR_PIXEL_HALF ? 2 : 4);
    if (scheme == kDwaBlocks) blocks += ((w + 7) / 8) * ((h + 7) / 8);
    else if (scheme == kDwaRunLength) runBytes += bytes;
    else plainBytes += bytes;
  }
  return field(9) == blocks && field(8) <= 63 * blocks && field(7) == runBytes && field(1) == plainBytes;
}

// The bytes a B44 or B44A chunk of the rows minX..maxX × minY..maxY takes: for each channel
// in turn, half samples in 4 × 4 blocks of 14 bytes, or 3 for a flat block (its third byte
// 52 or more), other samples as they are. 0 when the blocks pass the chunk's end.
std::uint64_t b44_chunk_bytes(const std::uint8_t* p, std::uint64_t packed, const exr_attr_chlist_t* list,
                              std::int64_t minX, std::int64_t maxX, std::int64_t minY, std::int64_t maxY) {
  std::uint64_t at = 0;
  for (int i = 0; i < list->num_channels; ++i) {
    const exr_attr_chlist_entry_t& c = list->entries[i];
    if (c.x_sampling < 1 || c.y_sampling < 1) return 0;
    const auto w = static_cast<std::uint64_t>(std::max<std::int64_t>(0, num_samples(c.x_sampling, minX, maxX)));
    const auto h = static_cast<std::uint64_t>(std::max<std::int64_t>(0, num_samples(c.y_sampling, minY, maxY)));
    if (c.pixel_type != EXR_PIXEL_HALF) {
      at += w * h * 4;
      continue;
    }
    for (std::uint64_t b = ((w + 3) / 4) * ((h + 3) / 4); b > 0; --b) {
      if (packed - std::min(at, packed) < 3) return 0;
      at += p[at + 2] >= (13 << 2) ? 3 : 14;
    }
  }
  return at;
}

// ---------------------------------------------------------------- the chunks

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

// One chunk of the full-resolution image and where its pixels go in the window.
struct Chunk {
  exr_chunk_info_t info{};
  std::int64_t x0 = 0, y0 = 0;  // its first column and row, counted from the window's corner
  bool tiled = false;
};

std::string chunk_place(const Chunk& c, std::int64_t windowY) {
  return c.tiled ? "tile " + std::to_string(c.info.start_x) + ", " + std::to_string(c.info.start_y)
                 : "chunk at row " + std::to_string(windowY + c.y0);
}

// Everything a reading needs once the header has been checked.
struct Image {
  exr_context_t ctxt = nullptr;
  exr_compression_t compression = EXR_COMPRESSION_NONE;
  const exr_attr_chlist_t* channels = nullptr;
  exr_attr_box2i_t window{};
  std::int64_t width = 0, height = 0;
  ChannelChoice choice;
  std::vector<Chunk> chunks;
};

// The chunk table of the first part and every chunk of its full-resolution image, before
// anything is allocated for the pixels. The table: every offset lies after it and every
// chunk's stated size ends inside the file and is not 0 (a file cut short is refused even
// where the library would rebuild its table by scanning; bytes taken out of a chunk show as
// chunks that pass the end or begin where the table does not say). Each chunk of the image,
// through the core library: its leader is the one its place in the table gives; it holds no
// more than its rows need (a chunk that packs no smaller is stored as it is) and, stored as it
// is, exactly that; and its packed bytes can expand to its rows (for DWA, the sizes in its own
// header are those of its rows). Whether it decodes to exactly its rows is seen as it is read.
// Bytes after the last chunk are not part of the image.
int plan_chunks(const std::uint8_t* data, std::size_t size, const HeaderLayout& layout, exr_storage_t storage,
                std::int64_t tableChunks, Image* img, std::string* error) {
  auto corrupt = [&](const std::string& why) {
    set_error(error, why);
    return kDecodeCorrupt;
  };
  const bool tiled = storage == EXR_STORAGE_TILED;
  // A scanline chunk begins with its y coordinate and packed size; a tile, with its four
  // coordinates and packed size; in a file of several parts, both after the part's number.
  const std::uint64_t leader = (tiled ? 20 : 8) + (layout.multiPart ? 4 : 0);
  const std::uint64_t tableEnd = layout.end + 8 * static_cast<std::uint64_t>(tableChunks);
  if (tableEnd > size) return corrupt("OpenEXR data ends before the image does");
  for (std::int64_t i = 0; i < tableChunks; ++i) {
    const std::uint64_t offset = le64(data + layout.end + 8 * static_cast<std::uint64_t>(i));
    if (offset < tableEnd) return corrupt("OpenEXR chunk table inconsistent");
    if (offset > size || size - offset < leader) return corrupt("OpenEXR data ends before the image does");
    const std::uint64_t packed = le32(data + offset + leader - 4);
    if (packed > size - offset - leader) return corrupt("OpenEXR data ends before the image does");
    if (packed == 0) return corrupt("OpenEXR chunk " + std::to_string(i) + " holds no data");
  }

  const exr_attr_box2i_t& dw = img->window;
  const double expansion = max_expansion(img->compression);
  auto take = [&](exr_result_t rc, Chunk c, const std::string& place) {
    if (rc != EXR_ERR_SUCCESS) return corrupt("OpenEXR " + place + " unreadable or not where the chunk table says");
    const exr_chunk_info_t& i = c.info;
    const std::string where = chunk_place(c, dw.min.y);
    if (i.packed_size == 0) return corrupt("OpenEXR " + where + " holds no data");
    if (i.packed_size > i.unpacked_size || (img->compression == EXR_COMPRESSION_NONE && i.packed_size != i.unpacked_size))
      return corrupt("OpenEXR " + where + " holds " + std::to_string(i.packed_size) + " bytes for rows of " +
                     std::to_string(i.unpacked_size));
    if (i.data_offset > size || i.packed_size > size - i.data_offset)
      return corrupt("OpenEXR data ends before the image does");
    const bool coded = i.packed_size < i.unpacked_size;
    const bool dwa = is_dwa(img->compression) && coded;
    const std::uint8_t* p = data + i.data_offset;
    if (static_cast<double>(i.unpacked_size) > static_cast<double>(i.packed_size) * expansion + 4096 ||
        (dwa && i.unpacked_size > dwa_capacity(p, i.packed_size)))
      return corrupt("OpenEXR " + where + " of " + std::to_string(i.packed_size) + " bytes cannot hold the " +
                     std::to_string(i.unpacked_size) + " bytes its rows need");
    const std::int64_t minX = dw.min.x + c.x0, minY = dw.min.y + c.y0;
    const std::int64_t maxX = minX + i.width - 1, maxY = minY + i.height - 1;
    const bool b44 = coded && (img->compression == EXR_COMPRESSION_B44 || img->compression == EXR_COMPRESSION_B44A);
    if ((dwa && !dwa_chunk_fits_rows(p, i.packed_size, img->channels, minX, maxX, minY, maxY)) ||
        (b44 && b44_chunk_bytes(p, i.packed_size, img->channels, minX, maxX, minY, maxY) != i.packed_size))
      return corrupt("OpenEXR " + where + " does not decode to the " + std::to_string(i.unpacked_size) +
                     " bytes its rows need");
    img->chunks.push_back(c);
    return kDecodeOk;
  };
  if (tiled) {
    int32_t tw = 0, th = 0;
    if (exr_get_tile_sizes(img->ctxt, 0, 0, 0, &tw, &th) != EXR_ERR_SUCCESS || tw < 1 || th < 1)
      return corrupt("OpenEXR tile size unreadable");
    const std::int64_t nx = (img->width + tw - 1) / tw, ny = (img->height + th - 1) / th;
    for (std::int64_t ty = 0; ty < ny; ++ty)
      for (std::int64_t tx = 0; tx < nx; ++tx) {
        Chunk c;
        c.tiled = true;
        c.x0 = tx * tw;
        c.y0 = ty * th;
        const exr_result_t rc =
            exr_read_tile_chunk_info(img->ctxt, 0, static_cast<int>(tx), static_cast<int>(ty), 0, 0, &c.info);
        if (const int r = take(rc, c, "tile " + std::to_string(tx) + ", " + std::to_string(ty))) return r;
      }
  } else {
    int32_t lines = 0;
    if (exr_get_scanlines_per_chunk(img->ctxt, 0, &lines) != EXR_ERR_SUCCESS || lines < 1)
      return corrupt("OpenEXR chunk height unreadable");
    for (std::int64_t y = dw.min.y; y <= dw.max.y; y += lines) {
      Chunk c;
      c.y0 = y - dw.min.y;
      const exr_result_t rc = exr_read_scanline_chunk_info(img->ctxt, 0, static_cast<int>(y), &c.info);
      if (const int r = take(rc, c, "chunk at row " + std::to_string(y))) return r;
    }
  }
  return kDecodeOk;
}

// Reads and checks the header and the chunks; fills `img`.
int check_header(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits, const HeaderLayout& layout,
                 CoreSource* src, CoreContext* core, Image* img, std::string* error) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = core_error;
  init.user_data = src;
  init.read_fn = core_read;
  init.size_fn = core_size;
  auto fail = [&](int code, const std::string& why) {
    set_error(error, src->firstError.empty() ? why : why + " (" + src->firstError + ")");
    return code;
  };
  if (exr_start_read(&core->ctxt, "image", &init) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "not a readable OpenEXR file");
  img->ctxt = core->ctxt;

  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  if (exr_get_storage(core->ctxt, 0, &storage) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "OpenEXR part unreadable");
  if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)
    return fail(kDecodeUnsupported, "OpenEXR deep images are not supported");

  exr_attr_box2i_t& dw = img->window;
  if (exr_get_data_window(core->ctxt, 0, &dw) != EXR_ERR_SUCCESS) return fail(kDecodeCorrupt, "OpenEXR data window missing");
  const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
  const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
  if (w < 1 || h < 1) return fail(kDecodeCorrupt, "image has no pixels");
  if (w > limits.maxSide || h > limits.maxSide)
    return fail(kDecodeTooLarge, "image size " + std::to_string(w) + " x " + std::to_string(h) + " is beyond the limit");

  const exr_attr_chlist_t* channels = nullptr;
  if (exr_get_channels(core->ctxt, 0, &channels) != EXR_ERR_SUCCESS || !channels)
    return fail(kDecodeCorrupt, "OpenEXR channel list missing");
  img->channels = channels;
  ChannelChoice* choice = &img->choice;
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
  if (exr_get_compression(core->ctxt, 0, &img->compression) != EXR_ERR_SUCCESS)
    return fail(kDecodeCorrupt, "OpenEXR compression unreadable");

  // Each chunk has an entry of 8 bytes in the offset table, so a file has at least that much
  // room per chunk; the reader's buffers for one chunk stay within the pixel budget.
  int32_t chunks = 0;
  std::uint64_t unpacked = 0;
  if (exr_get_chunk_count(core->ctxt, 0, &chunks) != EXR_ERR_SUCCESS || chunks < 1 ||
      static_cast<std::uint64_t>(chunks) > size / 8)
    return fail(kDecodeCorrupt, "OpenEXR chunk table inconsistent");
  if (exr_get_chunk_unpacked_size(core->ctxt, 0, &unpacked) != EXR_ERR_SUCCESS ||
      unpacked > static_cast<std::uint64_t>(limits.maxPixelBytes))
    return fail(kDecodeTooLarge, "OpenEXR chunks are beyond the memory limit");

  const std::int64_t rowBytes = w * static_cast<std::int64_t>(choice->names.size()) * 4;
  if (rowBytes > limits.maxPixelBytes / h)
    return fail(kDecodeTooLarge, "image of " + std::to_string(w) + " x " + std::to_string(h) +
                                     " pixels is beyond the memory limit");
  if (!fits_in_memory(rowBytes * h)) return fail(kDecodeTooLarge, too_large_text(w, h, rowBytes * h));
  img->width = w;
  img->height = h;
  // The first part's table comes first after the headers.
  return plan_chunks(data, size, layout, storage, chunks, img, error);
}

// ---------------------------------------------------------------- ZIP and PXR24 chunks

// ZIP and PXR24 deflate their rows; this reading inflates each chunk once, requiring the
// stream to fill exactly the bytes its rows take in the format and to end exactly at the
// chunk's end, then rearranges them into samples. ZIP undoes a running sum over the bytes and
// interleaves their two halves; PXR24 keeps each row and channel as planes of the bytes of
// differences, with float samples cut to their 24 high bits.

// The channels in the order their samples follow each other in a chunk's rows, and which
// sample of the result each gives (-1: none).
struct Lane {
  exr_pixel_type_t type = EXR_PIXEL_HALF;
  int xs = 1, ys = 1;
  int sample = -1;
};

int sample_bytes(exr_pixel_type_t type) { return type == EXR_PIXEL_HALF ? 2 : 4; }

std::vector<Lane> lanes_of(const Image& img) {
  std::vector<Lane> lanes;
  for (int i = 0; i < img.channels->num_channels; ++i) {
    const exr_attr_chlist_entry_t& c = img.channels->entries[i];
    Lane lane;
    lane.type = c.pixel_type;
    lane.xs = c.x_sampling;
    lane.ys = c.y_sampling;
    const std::string name(c.name.str ? c.name.str : "", static_cast<std::size_t>(std::max(0, c.name.length)));
    const auto at = std::find(img.choice.names.begin(), img.choice.names.end(), name);
    if (at != img.choice.names.end()) lane.sample = static_cast<int>(at - img.choice.names.begin());
    lanes.push_back(lane);
  }
  return lanes;
}

// Calls f(row, lane, samples) for every channel of every row of the chunk, in their order.
template <class F>
void for_each_run(const Image& img, const std::vector<Lane>& lanes, const Chunk& c, F f) {
  const std::int64_t minX = img.window.min.x + c.x0, maxX = minX + c.info.width - 1;
  const std::int64_t minY = img.window.min.y + c.y0;
  for (std::int64_t row = 0; row < c.info.height; ++row)
    for (const Lane& lane : lanes) {
      if (((minY + row) % lane.ys + lane.ys) % lane.ys != 0) continue;
      f(row, lane, static_cast<std::size_t>(std::max<std::int64_t>(0, num_samples(lane.xs, minX, maxX))));
    }
}

// The bytes of a chunk's rows, or (`pxr24`) of its planes, where float samples keep 3 bytes.
std::uint64_t run_bytes(const Image& img, const std::vector<Lane>& lanes, const Chunk& c, bool pxr24) {
  std::uint64_t sum = 0;
  for_each_run(img, lanes, c, [&](std::int64_t, const Lane& lane, std::size_t w) {
    sum += static_cast<std::uint64_t>(pxr24 && lane.type == EXR_PIXEL_FLOAT ? 3 : sample_bytes(lane.type)) * w;
  });
  return sum;
}

// ZIP's bytes: a running sum from 128, then the first half of the bytes interleaved with the
// second.
void zip_rearrange(const std::uint8_t* z, std::size_t n, std::uint8_t* u) {
  const std::size_t half = (n + 1) / 2;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < half; ++i) {
    sum = static_cast<std::uint8_t>(i == 0 ? z[0] : sum + z[i] - 128);
    u[2 * i] = sum;
  }
  for (std::size_t i = half; i < n; ++i) {
    sum = static_cast<std::uint8_t>(sum + z[i] - 128);
    u[2 * (i - half) + 1] = sum;
  }
}

// PXR24's planes: for each row and channel, the bytes of the differences between neighbouring
// samples, highest byte first, plane after plane (float samples without their lowest byte).
void pxr24_rearrange(const Image& img, const std::vector<Lane>& lanes, const Chunk& c, const std::uint8_t* z,
                     std::uint8_t* u) {
  std::size_t zAt = 0, uAt = 0;
  for_each_run(img, lanes, c, [&](std::int64_t, const Lane& lane, std::size_t w) {
    const int bytes = sample_bytes(lane.type);
    const int planes = lane.type == EXR_PIXEL_FLOAT ? 3 : bytes;
    const int shift = lane.type == EXR_PIXEL_FLOAT ? 8 : 0;
    std::uint32_t value = 0;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t d = 0;
      for (int k = 0; k < planes; ++k) d = d << 8 | z[zAt + static_cast<std::size_t>(k) * w + x];
      value += d << shift;
      for (int k = 0; k < bytes; ++k) u[uAt + x * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(k)] =
          static_cast<std::uint8_t>(value >> (8 * k));
    }
    zAt += static_cast<std::size_t>(planes) * w;
    uAt += static_cast<std::size_t>(bytes) * w;
  });
}

// The sum over rows and channels of how far each sample lies from its left neighbour (halves
// by their order as numbers).
double roughness(const Image& img, const std::vector<Lane>& lanes, const Chunk& c, const std::uint8_t* u) {
  double sum = 0;
  std::size_t at = 0;
  for_each_run(img, lanes, c, [&](std::int64_t, const Lane& lane, std::size_t w) {
    std::int64_t prev = 0;
    for (std::size_t x = 0; x < w; ++x) {
      std::int64_t v;
      if (lane.type == EXR_PIXEL_HALF) {
        const int h = u[at] | (u[at + 1] << 8);
        v = (h & 0x8000) ? -(h & 0x7FFF) : h;
        at += 2;
      } else {
        v = le32(u + at) >> 16;
        at += 4;
      }
      if (x > 0) sum += static_cast<double>(v > prev ? v - prev : prev - v);
      prev = v;
    }
  });
  return sum;
}

// Writes a chunk's decoded rows `u` into the chosen samples of the result.
void convert_rows(const Image& img, const std::vector<Lane>& lanes, const Chunk& c, const std::uint8_t* u,
                  DecodedImage* out) {
  const auto spp = static_cast<std::size_t>(out->spp);
  std::size_t at = 0;
  for_each_run(img, lanes, c, [&](std::int64_t row, const Lane& lane, std::size_t w) {
    const std::size_t bytes = static_cast<std::size_t>(sample_bytes(lane.type));
    if (lane.sample >= 0) {
      auto* dst = reinterpret_cast<float*>(out->pixels.data() + (c.y0 + row) * out->bytesPerRow) +
                  static_cast<std::size_t>(c.x0) * spp + static_cast<std::size_t>(lane.sample);
      const std::uint8_t* src = u + at;
      if (lane.type == EXR_PIXEL_HALF) {
        Imath::half h;
        for (std::size_t x = 0; x < w; ++x, dst += spp) {
          h.setBits(static_cast<std::uint16_t>(src[2 * x] | (src[2 * x + 1] << 8)));
          *dst = h;
        }
      } else if (lane.type == EXR_PIXEL_UINT) {
        for (std::size_t x = 0; x < w; ++x, dst += spp) *dst = static_cast<float>(le32(src + 4 * x));
      } else {
        for (std::size_t x = 0; x < w; ++x, dst += spp) std::memcpy(dst, src + 4 * x, 4);
      }
    }
    at += bytes * w;
  });
}

// ZIP and PXR24 both deflate their rows, and on half and unsigned samples both inflate to
// exactly the rows' bytes; each turns those bytes into samples by a rearrangement that takes
// any bytes. Relabelled, a chunk therefore decodes to the right number of samples, all wrong,
// and nothing in the bytes can tell. What tells them apart is the picture: the rearrangement
// the file was written with gives samples that follow their neighbours, the other one gives
// noise. So some chunks are also rearranged the other way, and the file is refused when one
// of them reads over four times as rough its own way as the other: a picture's samples, read
// right, are never rougher than noise. (A picture that is noise either way reads as labelled.)
struct Roughness {
  int noise = 0;  // chunks that read as noise their own way and as a picture the other way
};

// The reading's scratch, kept from chunk to chunk.
struct DeflatedScratch {
  std::vector<std::uint8_t> inflated, rows, other;
};

// Decodes one ZIP, ZIPS or PXR24 chunk into the result. `compare`: where ZIP and PXR24 could
// stand for each other, also counts the chunk in `sum` when it reads as noise its own way and
// as a picture the other way.
int decode_deflated(const std::uint8_t* data, const Image& img, const std::vector<Lane>& lanes, const Chunk& c,
                    bool compare, DeflatedScratch* s, Roughness* sum, DecodedImage* out, std::string* reason) {
  const std::uint8_t* packed = data + c.info.data_offset;
  const bool pxr24 = img.compression == EXR_COMPRESSION_PXR24;
  const std::uint64_t rowBytes = run_bytes(img, lanes, c, false), inflated = run_bytes(img, lanes, c, pxr24);
  bool floats = false, sampled = false;
  for (const Lane& lane : lanes) {
    floats = floats || lane.type == EXR_PIXEL_FLOAT;
    sampled = sampled || lane.xs != 1 || lane.ys != 1;
  }
  s->inflated.resize(static_cast<std::size_t>(inflated));
  s->rows.resize(static_cast<std::size_t>(rowBytes));
  uLongf produced = static_cast<uLongf>(inflated);
  uLong consumed = static_cast<uLong>(c.info.packed_size);
  const int z = uncompress2(s->inflated.data(), &produced, packed, &consumed);
  if (rowBytes != c.info.unpacked_size || z != Z_OK || produced != inflated || consumed != c.info.packed_size) {
    *reason = "OpenEXR " + chunk_place(c, img.window.min.y) + " does not decode to the " +
              std::to_string(c.info.unpacked_size) + " bytes its rows need";
    return kDecodeCorrupt;
  }
  if (pxr24) pxr24_rearrange(img, lanes, c, s->inflated.data(), s->rows.data());
  else zip_rearrange(s->inflated.data(), s->inflated.size(), s->rows.data());
  convert_rows(img, lanes, c, s->rows.data(), out);
  // Float samples give the two formats different sizes; only halves and unsigned samples on
  // every pixel are read the other way too.
  if (compare && !floats && !sampled) {
    s->other.resize(s->rows.size());
    if (pxr24) zip_rearrange(s->inflated.data(), s->inflated.size(), s->other.data());
    else pxr24_rearrange(img, lanes, c, s->inflated.data(), s->other.data());
    if (roughness(img, lanes, c, s->rows.data()) > 4 * roughness(img, lanes, c, s->other.data())) ++sum->noise;
  }
  return kDecodeOk;
}

// ---------------------------------------------------------------- pixels (core library)

void size_result(const Image& img, DecodedImage* out) {
  const int spp = static_cast<int>(img.choice.names.size());
  const std::int64_t rowBytes = img.width * spp * 4;
  assign_zeroed(&out->pixels, static_cast<std::size_t>(rowBytes * img.height));
  out->width = static_cast<int>(img.width);
  out->height = static_cast<int>(img.height);
  out->spp = spp;
  out->bits = 32;
  out->bytesPerRow = rowBytes;
}

// What one thread of the reading found.
struct BandResult {
  int code = kDecodeOk;
  std::string reason;
  Roughness roughness;
};

// Decodes chunks (taken in turn from `next`) straight into the float result, each once, until
// one fails anywhere: ZIP, ZIPS and PXR24 here, RLE and PIZ through the core library, which
// refuses a chunk that does not give exactly the bytes of its rows; the chosen channels are
// then converted into their places.
void decode_band(const std::uint8_t* data, const Image& img, std::atomic<std::size_t>* next,
                 std::atomic<bool>* failed, const std::vector<bool>& compare, DecodedImage* out,
                 BandResult* result) {
  exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
  bool started = false;
  const bool deflated = img.compression == EXR_COMPRESSION_ZIP || img.compression == EXR_COMPRESSION_ZIPS ||
                        img.compression == EXR_COMPRESSION_PXR24;
  try {
    const std::vector<Lane> lanes = lanes_of(img);
    DeflatedScratch scratch;
    for (std::size_t n = next->fetch_add(1); n < img.chunks.size() && !failed->load(); n = next->fetch_add(1)) {
      const Chunk& c = img.chunks[n];
      if (c.info.packed_size == c.info.unpacked_size) {  // stored as it is
        if (run_bytes(img, lanes, c, false) != c.info.unpacked_size) {
          result->code = kDecodeCorrupt;
          result->reason = "OpenEXR " + chunk_place(c, img.window.min.y) + " does not hold its rows";
          break;
        }
        convert_rows(img, lanes, c, data + c.info.data_offset, out);
        continue;
      }
      if (deflated) {
        result->code = decode_deflated(data, img, lanes, c, compare[n], &scratch, &result->roughness, out,
                                       &result->reason);
        if (result->code != kDecodeOk) break;
        continue;
      }
      exr_result_t rc = started ? exr_decoding_update(img.ctxt, 0, &c.info, &decoder)
                                : exr_decoding_initialize(img.ctxt, 0, &c.info, &decoder);
      started = true;
      // Only decompressed there: the samples are converted here, as for the other chunks.
      if (rc == EXR_ERR_SUCCESS) rc = exr_decoding_choose_default_routines(img.ctxt, 0, &decoder);
      if (rc == EXR_ERR_SUCCESS) {
        decoder.unpack_and_convert_fn = nullptr;
        rc = exr_decoding_run(img.ctxt, 0, &decoder);
      }
      if (rc == EXR_ERR_SUCCESS && !decoder.unpacked_buffer) rc = EXR_ERR_CORRUPT_CHUNK;
      // (The core library also reports some data that decode short as lack of memory; its
      // buffers are no larger than the chunk's packed bytes can decode to.)
      if (rc != EXR_ERR_SUCCESS) {
        result->code = kDecodeCorrupt;
        result->reason = "OpenEXR " + chunk_place(c, img.window.min.y) + " does not decode to the " +
                         std::to_string(c.info.unpacked_size) + " bytes its rows need";
        break;
      }
      convert_rows(img, lanes, c, static_cast<const std::uint8_t*>(decoder.unpacked_buffer), out);
    }
  } catch (const std::bad_alloc&) {
    result->code = kDecodeNoMemory;
    result->reason = "not enough memory for the image";
  }
  if (result->code != kDecodeOk) failed->store(true);
  if (started) exr_decoding_destroy(img.ctxt, &decoder);
}

int decode_chunks(const std::uint8_t* data, const Image& img, DecodedImage* out, std::string* error) {
  size_result(img, out);
  const int bands = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(hardware_threads()), img.chunks.size()));
  std::vector<BandResult> results(static_cast<std::size_t>(std::max(1, bands)));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Where ZIP and PXR24 could stand for each other, about sixteen of the chunks that are
  // compressed (the others read alike either way), spread over the image, are also read the
  // other way.
  std::vector<std::size_t> coded;
  for (std::size_t i = 0; i < img.chunks.size(); ++i)
    if (img.chunks[i].info.packed_size < img.chunks[i].info.unpacked_size) coded.push_back(i);
  std::vector<bool> compare(img.chunks.size(), false);
  const std::size_t picks = std::min<std::size_t>(16, coded.size());
  for (std::size_t k = 0; k < picks; ++k) compare[coded[k * coded.size() / picks]] = true;
  run_bands(std::max(1, bands), [&](int band) {
    decode_band(data, img, &next, &failed, compare, out, &results[static_cast<std::size_t>(band)]);
  });
  Roughness total;
  for (const BandResult& r : results) {
    if (r.code != kDecodeOk) {
      set_error(error, r.reason);
      return r.code;
    }
    total.noise += r.roughness.noise;
  }
  if (total.noise > 0) {
    set_error(error, std::string("OpenEXR pixels are not coded as ") +
                         (img.compression == EXR_COMPRESSION_PXR24 ? "PXR24" : "ZIP") + ", which the header names");
    return kDecodeCorrupt;
  }
  return kDecodeOk;
}

// ---------------------------------------------------------------- pixels (C++ library: DWA, B44)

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

// DWA and B44 chunks are read by the C++ library, once; their sizes were checked against their
// rows with the chunks.
int read_cxx_pixels(const std::uint8_t* data, std::size_t size, const Image& img, DecodedImage* out,
                    std::string* error) {
  size_result(img, out);
  const int spp = out->spp;
  MemoryStream stream(data, size);
  Imf::InputFile file(stream);
  const Imath::Box2i dw = file.header().dataWindow();
  if (std::int64_t{dw.max.x} - dw.min.x + 1 != img.width || std::int64_t{dw.max.y} - dw.min.y + 1 != img.height) {
    set_error(error, "OpenEXR header inconsistent");
    return kDecodeCorrupt;
  }
  if (!file.isComplete()) {
    set_error(error, "OpenEXR data ends before the image does");
    return kDecodeCorrupt;
  }
  Imf::FrameBuffer frame;
  for (int k = 0; k < spp; ++k)
    frame.insert(img.choice.names[k],
                 Imf::Slice::Make(Imf::FLOAT, out->pixels.data() + 4 * k, dw, static_cast<std::size_t>(spp) * 4,
                                  static_cast<std::size_t>(out->bytesPerRow)));
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  return kDecodeOk;
}

}  // namespace

void assign_zeroed(std::vector<std::uint8_t>* bytes, std::size_t size) {
  bytes->clear();
  bytes->reserve(size);
  const std::size_t page = std::size_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes->data());
  const std::uintptr_t first = (begin + page - 1) / page * page, last = (begin + size) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  bytes->assign(size, 0);
}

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
  bool withAlpha = false;
  try {
    HeaderLayout layout;
    CoreSource src{data, size, {}, {}};
    CoreContext core;
    Image img;
    rc = walk_headers(data, size, error, &layout);
    if (rc == kDecodeOk) rc = check_header(data, size, limits, layout, &src, &core, &img, error);
    if (rc == kDecodeOk)
      rc = read_by_cxx(img.compression) ? read_cxx_pixels(data, size, img, out, error) : decode_chunks(data, img, out, error);
    withAlpha = img.choice.alpha;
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
  if (alpha) *alpha = withAlpha;
  return kDecodeOk;
}

}  // namespace vt::platform
