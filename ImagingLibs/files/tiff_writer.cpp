/*
 * Writes uncompressed little-endian TIFF files with their metadata, and finds and replaces the ICC
 * profile of an existing file. The two public writers check the spec and wrap their pixels in a
 * RowSource, which write_tiff calls band by band. write_tiff works out every offset and builds the
 * directory in memory before it opens the output, then writes header, pixels and directory in that
 * order, so it never seeks back. update_tif_profile relies on get_tif_tag for the entry's
 * position, appends the new profile and then redirects the entry to it.
 */
#include "files/tiff_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "files/exif_writer.h"
#include "files/replacing_file.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/alloc.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "foundation/variant_behaviour.h"

namespace vt {
namespace {

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;
// Entry 305 takes its count from sizeof, which includes the terminating NUL that an ASCII value
// must have.
constexpr char kSoftware[] = "Vantoral Tessaline";
constexpr int kMaxDirectories = 64;

// Stores the low 16 bits, least significant byte first, whatever the machine's byte order: 258
// becomes 2, 1. Higher bits are dropped, so callers must pass values that fit.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// Each byte is widened to unsigned before the shift; a top byte of 128 or more shifted by 24 as an
// int would run into the sign bit.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Types without a case count as one byte a value, which is right for kByte, kAscii and kUndefined.
// A wider type used in a directory to be moved needs its own case, or relocate_directory would
// take its offset for an inline value.
std::uint32_t type_size(std::uint32_t type) {
  switch (type) {
    case kShort: return 2;
    case kLong: return 4;
    case kRational: return 8;
    default: return 1;
  }
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  // Values stored outside the entry start as 0 in write_tiff and get their offset once the value
  // area is laid out.
  std::uint32_t value;  // inline value (SHORT in the low half) or offset
};

// A method whose settings a caller's packet may carry so that it is kept as it is.
bool keeps_packet(int method) {
  // In these forms methods 3 and 15 drop out, so a caller's packet with their settings is not kept
  // on account of them.
  if (variant::tessaline_settings_forms()) return method == 1 || method == 2 || method == 10 || method == 11;
  return method == 1 || method == 2 || method == 3 || method == 10 || method == 11 || method == 15;
}

// Moves the offsets of the directory at `at` inside `block` by `delta` (values longer than 4
// bytes only): the EXIF and GPS directories are copied to another position of the file.
void relocate_directory(std::uint8_t* block, std::size_t blockLength, std::size_t at, std::int64_t delta) {
  if (at + 2 > blockLength) return;
  const std::uint32_t n = get16(block + at);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = at + 2 + 12 * static_cast<std::size_t>(i);
    if (e + 12 > blockLength) return;
    // The product is formed in 64 bits, since a count near 2^32 times 8 would wrap and could look
    // like an inline value. One RATIONAL is 8 bytes, so its field is an offset and moves; one LONG
    // is 4 bytes and stays.
    const std::uint64_t size = static_cast<std::uint64_t>(type_size(get16(block + e + 2))) * get32(block + e + 4);
    if (size > 4) put32(block + e + 8, static_cast<std::uint32_t>(get32(block + e + 8) + delta));
  }
}

// The image an ImageWriteSpec describes, as it goes into the file: 1 or 3 samples of b bytes a pixel.
struct OutputShape {
  // bits keeps the code from the spec, which may be kFormatHalfOut rather than a number of bits; b
  // (bytes a sample) and s (samples a pixel) are what sizes are computed from.
  int w = 0, h = 0, bits = 0;
  std::uint32_t b = 0, s = 0;
  std::uint64_t rowBytes() const { return static_cast<std::uint64_t>(w) * s * b; }
};
// Leaves *out untouched when it refuses. Extra samples are dropped: 2 become 1 and 4 become 3. The
// conversion from 16-bit input is accepted only with 8-bit output.
bool output_shape(const ImageWriteSpec& spec, OutputShape* out) {
  const int w = spec[kSpecWidth], h = spec[kSpecHeight], spp = spec[kSpecSpp], bits = spec[kSpecBits];
  const bool from16 = spec[kSpecFrom16] == 1;
  if (w <= 0 || h <= 0 || spp < 1 || spp > 4 || (bits != 8 && bits != 16 && bits != 32 && bits != kFormatHalfOut) ||
      (from16 && bits != 8))
    return false;
  *out = {w, h, bits, bits == kFormatHalfOut ? 2u : static_cast<std::uint32_t>(bits / 8), spp >= 3 ? 3u : 1u};
  return true;
}

// Puts rows y0 .. y0 + rows − 1 of the image, as they go into the file, into `band` (room for
// the rows) or returns where they already lie back to back; null when they cannot be had.
using RowSource = std::function<const std::uint8_t*(int y0, int rows, std::uint8_t* band)>;

// The pixels are written a band of rows (about 4 MiB) at a time.
int band_rows(const OutputShape& o) {
  // A row of 4000 RGB floats is 48000 bytes, which gives 87 rows a band. A row longer than 4 MiB
  // still gets a band of one, and a small image never gets more rows than it has.
  const std::uint64_t rows = (std::uint64_t{4} << 20) / std::max<std::uint64_t>(o.rowBytes(), 1);
  return static_cast<int>(std::clamp<std::uint64_t>(rows, 1, static_cast<std::uint64_t>(o.h)));
}

// Returns the height, -1 for a failure before the first byte is written, -2 for the header, -3 for
// the pixels and -12 for the directory or the final commit. o must come from output_shape for the
// same spec. needsBand may be false only if source never touches its band argument, because no
// band is allocated then.
int write_tiff(const OutputShape& o, const RowSource& source, bool needsBand, const ImageWriteSpec& spec,
               const std::uint8_t* profile, const MetadataBuf* meta, const GpsInfo* gps, int iptcLength,
               const std::uint8_t* iptc, int method, const MethodSettings* settings, int xmpLength, const char* xmp,
               const char* path) {
  const int w = o.w, h = o.h, bits = o.bits;
  const bool isFloat = bits == 32 || bits == kFormatHalfOut;
  const std::uint32_t b = o.b, s = o.s;
  const std::uint64_t P = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * s * b;

  // Metadata counts, sizes and the Make text.
  int ec = 0, ed = 0, gc = 0, gd = 0, modelLen = 0, makeLen = 0, dateLen = 0, gpsDateLen = 0, lensLen = 0;
  char make[64] = {};
  get_exif_count(meta, &ec, &ed, gps, &gc, &gd, &modelLen, &makeLen, &dateLen, &gpsDateLen, &lensLen, make);
  // The corrected value goes both into entry 274 and to the EXIF writer, so the two cannot
  // disagree.
  const int orientation = spec[kSpecOrientation] >= 1 && spec[kSpecOrientation] <= 8 ? spec[kSpecOrientation] : 1;

  // ICC: only RGB profiles (signature at bytes 16..18) longer than 20 bytes are examined.
  std::uint32_t icc = spec[kSpecIccLength] > 0 && profile ? static_cast<std::uint32_t>(spec[kSpecIccLength]) : 0;
  if (icc > 20 && std::memcmp(profile + 16, "RGB", 3) != 0) icc = 0;

  // XMP packet, in the order of the decisions: a caller's packet with settings, a new settings
  // packet, a caller's packet as it is, a lens-only packet. The entry's count is always the
  // number of bytes written.
  std::vector<char> packet;
  std::uint32_t xmpCount = 0;
  const bool callerPacket = xmpLength > 0 && xmp;
  // One terminating NUL is not counted: a packet of 101 bytes ending in 0 is written as 100.
  int callerBytes = callerPacket ? xmpLength - (xmp[xmpLength - 1] == 0 ? 1 : 0) : 0;
  bool callerWithSettings = false;
  if (callerPacket) {
    // The caller's bytes need not end in NUL, so the settings are searched in a terminated copy.
    std::vector<char> z(static_cast<std::size_t>(callerBytes) + 1, 0);
    std::memcpy(z.data(), xmp, static_cast<std::size_t>(callerBytes));
    callerWithSettings = keeps_packet(get_settings_from_xmp(kXmpReadMethod, callerBytes + 1, z.data(), nullptr, nullptr));
  }
  // One byte longer than the 64 copied, so the text stays terminated even when the record's field
  // is full.
  char lens[65] = {};
  if (meta) std::memcpy(lens, meta->lens, 64);
  // Runs embed_xmp twice, first to measure and then to write, with the same arguments so that the
  // lengths agree. The buffer is one byte longer than measured and filled with blanks beforehand.
  // If there is nothing to write, packet stays empty and xmpCount 0.
  auto newPacket = [&](int m) {
    const int len = embed_xmp(kXmpMeasure, m, settings, lensLen, lens, nullptr);
    if (len <= 0) return;
    packet.assign(static_cast<std::size_t>(len) + 1, ' ');
    embed_xmp(kXmpWrite, m, settings, lensLen, lens, packet.data());
    xmpCount = static_cast<std::uint32_t>(len) + 1;
  };
  const char* xmpBytes = nullptr;
  if (callerWithSettings) {
    xmpBytes = xmp, xmpCount = static_cast<std::uint32_t>(callerBytes);
  } else if (method > 0) {
    // A caller's packet without settings to keep is replaced here and not merged. Should the new
    // packet come out empty, the file gets no XMP at all, since the later branches are no longer
    // reached.
    newPacket(method);
    xmpBytes = packet.data();
  } else if (callerPacket) {
    xmpBytes = xmp, xmpCount = static_cast<std::uint32_t>(callerBytes);
  } else if (lensLen > 0) {
    newPacket(0);
    xmpBytes = packet.data();
  }
  // From here on a null xmpBytes alone decides that there is no entry 700 and no space for it.
  if (xmpCount == 0) xmpBytes = nullptr;

  const std::uint32_t iptcBytes = iptcLength > 0 && iptc ? static_cast<std::uint32_t>(iptcLength) : 0;
  // Entry 33723 is written as LONGs, so its length must be a multiple of four: 10 bytes become 12,
  // a count of 3. The padding is zero because the block it lands in is zeroed.
  const std::uint32_t iptcPadded = (iptcBytes + 3u) & ~3u;

  // The EXIF and GPS directories as the EXIF writer lays them out, to be moved into this file.
  std::vector<std::uint8_t> exifBlock;
  std::size_t subStart = 0, exifDir = 0, gpsDir = 0;
  if (ec > 0 || gc > 0) {
    // write_exif_buf is given no capacity, so this sum has to cover whatever it writes: header,
    // main directory, texts, then for each of the two directories 2 + 4 bytes plus 12 an entry and
    // its data, with 64 bytes to spare. A change to that layout must be followed here.
    const std::size_t cap = 8 + 2 + 12 * 5 + 4 + static_cast<std::size_t>(makeLen) + modelLen + 6 + 12 * ec + ed +
                            6 + 12 * gc + gd + 64;
    exifBlock.assign(cap, 0);
    const MetadataBuf empty{};
    const int len = write_exif_buf(ec, ed, gc, gd, modelLen, makeLen, dateLen, gpsDateLen, orientation,
                                   meta ? meta : &empty, gps, make, exifBlock.data());
    if (len <= 0) return -1;
    exifBlock.resize(static_cast<std::size_t>(len));
    // The block begins with an 8-byte TIFF header, so the main directory's count is at 8 and its
    // entries start at 10. Only the pointers to the EXIF and GPS directories are of interest; the
    // other entries are built anew below.
    const std::uint32_t n = get16(exifBlock.data() + 8);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* e = exifBlock.data() + 10 + 12 * i;
      if (get16(e) == 34665) exifDir = get32(e + 8);
      if (get16(e) == 34853) gpsDir = get32(e + 8);
    }
    // Everything from here to the end of the block is copied. This relies on the EXIF directory
    // lying ahead of the GPS one when both are present.
    subStart = exifDir ? exifDir : gpsDir;
    if (subStart == 0 || subStart >= exifBlock.size()) return -1;
  }
  const std::size_t subLength = exifBlock.empty() ? 0 : exifBlock.size() - subStart;

  // Entries in ascending tag order.
  const bool longSides = w > 65535 || h > 65535;
  // A SHORT ends at 65535. If either side is larger, width, height and rows per strip all become
  // LONG.
  const std::uint16_t sideType = longSides ? kLong : kShort;
  std::vector<Entry> entries;
  entries.push_back({256, sideType, 1, static_cast<std::uint32_t>(w)});
  entries.push_back({257, sideType, 1, static_cast<std::uint32_t>(h)});
  // With one sample this value is final; with three, the three SHORTs need 6 bytes and the field
  // is replaced by an offset below.
  entries.push_back({258, kShort, s, static_cast<std::uint32_t>(bits == kFormatHalfOut ? 16 : bits)});
  entries.push_back({259, kShort, 1, 1});
  entries.push_back({262, kShort, 1, s == 3 ? 2u : 1u});
  if (makeLen > 0) entries.push_back({271, kAscii, static_cast<std::uint32_t>(makeLen), 0});
  if (modelLen > 0) entries.push_back({272, kAscii, static_cast<std::uint32_t>(modelLen), 0});
  // The pixels follow the 8-byte header directly, as one strip: entry 278 gives the full height as
  // rows per strip.
  entries.push_back({273, kLong, 1, 8});
  entries.push_back({274, kShort, 1, static_cast<std::uint32_t>(orientation)});
  entries.push_back({277, kShort, 1, s});
  entries.push_back({278, sideType, 1, static_cast<std::uint32_t>(h)});
  // A P beyond 32 bits is cut here, but the check on end below then refuses the file before
  // anything is written.
  entries.push_back({279, kLong, 1, static_cast<std::uint32_t>(P)});
  entries.push_back({282, kRational, 1, 0});
  entries.push_back({283, kRational, 1, 0});
  entries.push_back({284, kShort, 1, 1});
  entries.push_back({296, kShort, 1, 2});
  if (isFloat) {
    entries.push_back({305, kAscii, sizeof kSoftware, 0});
    entries.push_back({339, kShort, 3, 0});
  }
  if (xmpBytes) entries.push_back({700, kByte, xmpCount, 0});
  if (iptcBytes) entries.push_back({33723, kLong, iptcPadded / 4, 0});
  if (exifDir) entries.push_back({34665, kLong, 1, 0});
  if (icc) entries.push_back({34675, kUndefined, icc, 0});
  if (gpsDir) entries.push_back({34853, kLong, 1, 0});
  // The tag must have been added above, as the search result is dereferenced unchecked; each use
  // below therefore repeats the condition of its push_back.
  auto entry = [&](int tag) -> Entry& {
    return *std::find_if(entries.begin(), entries.end(), [tag](const Entry& e) { return e.tag == tag; });
  };

  // Value area: every part starts at an even offset.
  const std::uint64_t dirAt = 8 + P + (P & 1);
  // The entry count is fixed from here on, because every offset below depends on it. An 8-bit RGB
  // image of one pixel without metadata has P = 3 and 14 entries: the directory is at 12 and the
  // values start at 12 + 2 + 168 + 4 = 186.
  const std::uint64_t N = entries.size();
  const std::uint64_t valuesAt = dirAt + 2 + 12 * N + 4;
  std::uint64_t cur = valuesAt;
  // Hands out the next free file offset and rounds the length up to even, so 5 bytes take 6. The
  // order of the calls is the order of the values in the file.
  auto place = [&](std::uint64_t length) {
    const std::uint64_t at = cur;
    cur += length + (length & 1);
    return at;
  };
  const std::uint64_t bitsAt = s == 3 ? place(6) : 0;
  const std::uint64_t makeAt = makeLen > 0 ? place(static_cast<std::uint64_t>(makeLen)) : 0;
  const std::uint64_t modelAt = modelLen > 0 ? place(static_cast<std::uint64_t>(modelLen)) : 0;
  const std::uint64_t xresAt = place(8), yresAt = place(8);
  const std::uint64_t softwareAt = isFloat ? place(sizeof kSoftware) : 0;
  const std::uint64_t formatAt = isFloat ? place(6) : 0;
  const std::uint64_t iccAt = icc ? place(icc) : 0;
  const std::uint64_t xmpAt = xmpBytes ? place(xmpCount) : 0;
  const std::uint64_t iptcAt = iptcBytes ? place(iptcPadded) : 0;
  const std::uint64_t subAt = subLength ? place(subLength) : 0;
  const std::uint64_t end = cur;
  // Classic TIFF offsets are 32-bit: refuse a file that would not fit.
  if (end > 0xFFFFFFFFull) return -1;

  const std::size_t blockLength = static_cast<std::size_t>(end - dirAt);
  // Zeroed memory supplies the padding bytes and also the four bytes after the last entry, where 0
  // says that no further directory follows.
  auto block = try_alloc_zeroed<std::uint8_t>(blockLength);
  if (!block) return -1;
  std::uint8_t* blk = block.get();
  // Takes an offset in the file and gives its place in the block, which begins at dirAt. Only
  // offsets from place may be passed.
  auto at = [&](std::uint64_t fileOffset) { return blk + (fileOffset - dirAt); };

  if (s == 3) {
    entry(258).value = static_cast<std::uint32_t>(bitsAt);
    for (int i = 0; i < 3; ++i) put16(at(bitsAt) + 2 * i, bits == kFormatHalfOut ? 16 : static_cast<std::uint32_t>(bits));
  }
  if (makeLen > 0) {
    entry(271).value = static_cast<std::uint32_t>(makeAt);
    std::memcpy(at(makeAt), make, static_cast<std::size_t>(std::min(makeLen, 64)));
  }
  if (modelLen > 0) {
    entry(272).value = static_cast<std::uint32_t>(modelAt);
    std::memcpy(at(modelAt), meta->model, static_cast<std::size_t>(std::min(modelLen, 64)));
    // Forces the last counted byte to NUL, as an ASCII value must end in one whatever the record's
    // field holds.
    at(modelAt)[modelLen - 1] = 0;
  }
  // The resolution is stored as a fraction over 1000: 300 becomes 300000/1000. The product is
  // formed in 64 bits and clamped, so a negative value gives 0 and a huge one the largest
  // numerator. Both axes get the horizontal value.
  const std::int64_t res = static_cast<std::int64_t>(spec[kSpecDpiX]) * 1000;
  const std::uint32_t resNum = static_cast<std::uint32_t>(std::clamp<std::int64_t>(res, 0, 0xFFFFFFFFll));
  for (std::uint64_t r : {xresAt, yresAt}) {
    put32(at(r), resNum);
    put32(at(r) + 4, 1000);
  }
  entry(282).value = static_cast<std::uint32_t>(xresAt);
  entry(283).value = static_cast<std::uint32_t>(yresAt);
  if (isFloat) {
    entry(305).value = static_cast<std::uint32_t>(softwareAt);
    std::memcpy(at(softwareAt), kSoftware, sizeof kSoftware);
    entry(339).value = static_cast<std::uint32_t>(formatAt);
    // Sample format 3 stands for IEEE floating point and applies to 32-bit and half floats alike.
    for (int i = 0; i < 3; ++i) put16(at(formatAt) + 2 * i, 3);
  }
  if (icc) {
    entry(34675).value = static_cast<std::uint32_t>(iccAt);
    std::memcpy(at(iccAt), profile, icc);
  }
  if (xmpBytes) {
    entry(700).value = static_cast<std::uint32_t>(xmpAt);
    std::memcpy(at(xmpAt), xmpBytes, xmpCount);
  }
  if (iptcBytes) {
    entry(33723).value = static_cast<std::uint32_t>(iptcAt);
    std::memcpy(at(iptcAt), iptc, iptcBytes);
  }
  if (subLength) {
    // The offsets inside the copied part count from the start of the block they were made in. If
    // that part moves from 100 to 500, all of them grow by 400, as do the two directory pointers.
    // The relocation must precede the copy, since it works on exifBlock.
    const std::int64_t delta = static_cast<std::int64_t>(subAt) - static_cast<std::int64_t>(subStart);
    if (exifDir) relocate_directory(exifBlock.data(), exifBlock.size(), exifDir, delta);
    if (gpsDir) relocate_directory(exifBlock.data(), exifBlock.size(), gpsDir, delta);
    std::memcpy(at(subAt), exifBlock.data() + subStart, subLength);
    if (exifDir) entry(34665).value = static_cast<std::uint32_t>(exifDir + delta);
    if (gpsDir) entry(34853).value = static_cast<std::uint32_t>(gpsDir + delta);
  }
  put16(blk, static_cast<std::uint32_t>(N));
  // Written last, when every entry has its final value or offset.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = blk + 2 + 12 * i;
    put16(e, entries[i].tag);
    put16(e + 2, entries[i].type);
    put32(e + 4, entries[i].count);
    // A single SHORT occupies the first two bytes of the field; the other two remain 0 from the
    // allocation.
    if (entries[i].type == kShort && entries[i].count == 1)
      put16(e + 8, entries[i].value);
    else
      put32(e + 8, entries[i].value);
  }

  // Opened only now, so that a refusal for size, memory or EXIF data returns without touching the
  // output. Every error return below leaves without calling commit.
  files_detail::ReplacingFile out(path);
  std::FILE* f = out.file();
  if (!f) {
    std::fprintf(stderr, "Could not open for writing file:  %s\n", path);
    return -1;
  }
  std::uint8_t header[8] = {'I', 'I', 42, 0};
  // The directory lies behind the pixels, and its position is already known, so the header needs
  // no later correction.
  put32(header + 4, static_cast<std::uint32_t>(dirAt));
  if (std::fwrite(header, 1, 8, f) != 8) return -2;

  const std::uint64_t outRow = o.rowBytes();
  const int bandRows = band_rows(o);
  std::vector<std::uint8_t> band;
  if (needsBand) band.resize(static_cast<std::size_t>(outRow) * static_cast<std::size_t>(bandRows));
  for (int y0 = 0; y0 < h; y0 += bandRows) {
    const int rows = std::min(bandRows, h - y0);
    // The source may answer with its own memory instead of the band, so only the returned pointer
    // is written. The last band can have fewer rows than the buffer has room for.
    const std::uint8_t* bytes = source(y0, rows, band.data());
    const std::size_t length = static_cast<std::size_t>(outRow) * static_cast<std::size_t>(rows);
    if (!bytes || std::fwrite(bytes, 1, length, f) != length) return -3;
  }
  // Matches the P & 1 in dirAt; without this byte an odd amount of pixels would leave every offset
  // one too high.
  if ((P & 1) && std::fputc(0, f) == EOF) return -3;
  if (std::fwrite(blk, 1, blockLength, f) != blockLength) return -12;
  if (!out.commit()) return -12;
  return h;
}

}  // namespace

int buf2tif(const void* pixels, const ImageWriteSpec* spec, int rowStride, const std::uint8_t* profile,
            const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
            const MethodSettings* settings, int xmpLength, const char* xmp, const char* path) {
  if (!pixels || !spec || !path) return -1;
  OutputShape o;
  if (!output_shape(*spec, &o)) return -1;
  const int spp = (*spec)[kSpecSpp];
  const bool from16 = (*spec)[kSpecFrom16] == 1;
  const std::uint64_t inRowBytes = static_cast<std::uint64_t>(o.w) * static_cast<std::uint64_t>(spp) * (from16 ? 2 : o.b);
  // rowStride counts 16-bit samples when the input is converted from 16 bits, and bytes otherwise.
  // For 100 pixels of 4 such samples a row takes 800 bytes, so the stride must be at least 400.
  const std::uint64_t strideBytes = from16 ? 2 * static_cast<std::uint64_t>(rowStride) : static_cast<std::uint64_t>(rowStride);
  // A single row is never stepped over, so its stride may be smaller than the row, though not
  // negative.
  if (rowStride < 0 || (o.h > 1 && strideBytes < inRowBytes)) return -1;
  const std::uint64_t outRow = o.rowBytes();
  const std::uint8_t* src = static_cast<const std::uint8_t*>(pixels);
  const std::uint32_t s = o.s, b = o.b;
  // Rows that go into the file as they are and lie back to back are written from where they are.
  const bool asTheyAre = !from16 && spp == static_cast<int>(s) && (o.h == 1 || strideBytes == outRow);
  // Captures by reference, which holds because write_tiff uses the source only while this call is
  // running.
  const RowSource source = [&](int y0, int rows, std::uint8_t* band) -> const std::uint8_t* {
    if (asTheyAre) return src + static_cast<std::uint64_t>(y0) * strideBytes;
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* in = src + static_cast<std::uint64_t>(y0 + r) * strideBytes;
      std::uint8_t* row = band + static_cast<std::size_t>(r) * static_cast<std::size_t>(outRow);
      if (from16) {
        const std::uint16_t* in16 = reinterpret_cast<const std::uint16_t*>(in);
        // Keeps the high byte of each sample without rounding: 0xABCD becomes 0xAB. Samples from s
        // onward are skipped.
        for (int x = 0; x < o.w; ++x)
          for (std::uint32_t c = 0; c < s; ++c)
            row[static_cast<std::size_t>(x) * s + c] = static_cast<std::uint8_t>(in16[static_cast<std::size_t>(x) * spp + c] >> 8);
      } else if (spp != static_cast<int>(s)) {
        // Copies the first s of the spp samples, so the fourth of four or the second of two is
        // left out.
        for (int x = 0; x < o.w; ++x)
          std::memcpy(row + static_cast<std::size_t>(x) * s * b, in + static_cast<std::size_t>(x) * spp * b, s * b);
      } else {
        // The samples match but the rows have gaps between them, which this copy leaves behind.
        std::memcpy(row, in, static_cast<std::size_t>(outRow));
      }
    }
    return band;
  };
  // Running out of memory in the vectors of write_tiff becomes the error code -1 instead of an
  // exception for the caller.
  try {
    return write_tiff(o, source, !asTheyAre, *spec, profile, meta, gps, iptcLength, iptc, method, settings,
                      xmpLength, xmp, path);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int rgbe2tif(const std::uint8_t* image, int normalise, const ImageWriteSpec* spec, const std::uint8_t* profile,
             const MetadataBuf* meta, const GpsInfo* gps, int iptcLength, const std::uint8_t* iptc, int method,
             const MethodSettings* settings, int xmpLength, const char* xmp, const char* path) {
  if (!image || !spec || !path) return -1;
  OutputShape o;
  const int bits = (*spec)[kSpecBits];
  if (!output_shape(*spec, &o) || (*spec)[kSpecSpp] != 3 || (*spec)[kSpecFrom16] == 1 ||
      (bits != 32 && bits != kFormatHalfOut))
    return -1;
  const int half = bits == kFormatHalfOut ? 1 : 0;
  float lo = 0.0f, scale = 1.0f;
  // The range is taken once over the whole image before any band is converted; a range for each
  // band would scale the bands differently. If none can be had, the pixels go in without
  // normalisation.
  const bool norm = normalise == 1 && rgbe2fp_range(o.w, o.h, image, &lo, &scale);
  const std::size_t inRow = 4 * static_cast<std::size_t>(o.w);
  const RowSource source = [&](int y0, int rows, std::uint8_t* band) -> const std::uint8_t* {
    // The stride of 3 × w is in samples, with no gap between rows. Fewer rows than asked for gives
    // null, which write_tiff reports as -3.
    return rgbe2fp_mapped(o.w, rows, 3 * o.w, norm, lo, scale, half, image + inRow * static_cast<std::size_t>(y0),
                          band) == rows
               ? band
               : nullptr;
  };
  try {
    return write_tiff(o, source, true, *spec, profile, meta, gps, iptcLength, iptc, method, settings, xmpLength, xmp,
                      path);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Returns the position of the first matching 12-byte entry in the directory chain, -1 if there is
// none, -2 for a file that is not little-endian TIFF or has an empty directory, and -3 for a
// failed read or seek. The header is read from the current position, so file must stand at its
// start.
int get_tif_tag(std::FILE* file, int tag, std::uint32_t* count, std::uint32_t* value) {
  if (!file) return -2;
  std::uint8_t head[8];
  if (std::fread(head, 1, 8, file) != 8 || head[0] != 'I' || head[1] != 'I' || get16(head + 2) != 42) return -2;
  std::uint32_t next = get32(head + 4);
  std::vector<std::uint32_t> seen;
  while (next != 0) {
    // A chain that returns to a directory already walked, or is implausibly long, ends here.
    if (static_cast<int>(seen.size()) >= kMaxDirectories || std::find(seen.begin(), seen.end(), next) != seen.end())
      return -1;
    seen.push_back(next);
    if (fseeko(file, static_cast<off_t>(next), SEEK_SET) != 0) return -3;
    std::uint8_t n2[2];
    if (std::fread(n2, 1, 2, file) != 2) return -3;
    const std::uint32_t n = get16(n2);
    if (n == 0) return -2;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t e[12];
      // Taken before the read, so that it names the entry's first byte and update_tif_profile can
      // reach the count at 4 and the value at 8 from it.
      const off_t pos = ftello(file);
      if (std::fread(e, 1, 12, file) != 12) return -3;
      if (static_cast<int>(get16(e)) == tag) {
        if (pos < 0 || pos > INT32_MAX) return -3;  // not representable as the result
        const std::uint32_t type = get16(e + 2), c = get32(e + 4);
        if (count) *count = c;
        // One or two SHORTs fit into the field, and the first of them is returned. In all other
        // cases the whole field is given, which is an offset when the values are longer than 4
        // bytes.
        if (value) *value = type == kShort && c < 3 ? get16(e + 8) : get32(e + 8);
        return static_cast<int>(pos);
      }
    }
    std::uint8_t o[4];
    if (std::fread(o, 1, 4, file) != 4) return -3;
    // The entries were read one after another, so the file now stands at the four bytes that
    // follow the last one, the offset of the next directory. A 0 ends the walk.
    next = get32(o);
  }
  return -1;
}

int update_tif_profile(int profileLength, const std::uint8_t* profile, const char* path) {
  if (profileLength <= 0 || !profile || !path) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "Can not open input file for reading\n");
    return -1;
  }
  std::uint32_t count = 0, value = 0;
  const int entryAt = get_tif_tag(f, 34675, &count, &value);
  std::fclose(f);
  // A file without a profile entry is left as it is and reported as 0; no entry is added.
  if (entryAt == -1) return 0;
  if (entryAt < 0) return -2;

  f = std::fopen(path, "r+b");
  if (!f) {
    std::fprintf(stderr, "Can not open input file for update\n");
    return -1;
  }
  auto fail = [&](int code) {
    std::fclose(f);
    return code;
  };
  std::uint8_t tag[2];
  // The file was closed and opened again since the search, so the tag is checked once more before
  // anything is changed.
  if (fseeko(f, entryAt, SEEK_SET) != 0 || std::fread(tag, 1, 2, f) != 2) return fail(-2);
  if (get16(tag) != 34675) return fail(-1);
  if (fseeko(f, 0, SEEK_END) != 0) return fail(-2);
  const off_t length = ftello(f);
  if (length < 0) return fail(-2);
  // Append first, at an even offset; the entry points at the new bytes only once they are in.
  const std::uint64_t newAt = static_cast<std::uint64_t>(length) + (length & 1);
  // The end of the new profile must remain within 32-bit offsets, as in write_tiff.
  if (newAt + static_cast<std::uint64_t>(profileLength) > 0xFFFFFFFFull) return fail(-2);
  bool ok = !(length & 1) || std::fputc(0, f) != EOF;
  ok = ok && std::fwrite(profile, 1, static_cast<std::size_t>(profileLength), f) == static_cast<std::size_t>(profileLength);
  // Brings a failed append to light while the entry still points at the old profile and the file
  // can be cut back to its former length.
  ok = ok && std::fflush(f) == 0;
  if (!ok) {
    std::fflush(f);
    if (ftruncate(fileno(f), length) != 0) { /* the unreferenced tail is harmless */ }
    return fail(-2);
  }
  // Count and offset are adjacent in the entry and are replaced by one write of 8 bytes; tag and
  // type stay. The old profile's bytes remain in the file, no longer referred to by this entry.
  std::uint8_t patch[8];
  put32(patch, static_cast<std::uint32_t>(profileLength));
  put32(patch + 4, static_cast<std::uint32_t>(newAt));
  if (fseeko(f, entryAt + 4, SEEK_SET) != 0 || std::fwrite(patch, 1, 8, f) != 8) return fail(-2);
  // The patched bytes may still be buffered, so a failure to write them can first show here. The
  // fail helper is not used because it would close the file a second time.
  if (std::fclose(f) != 0) return -2;
  return profileLength;
}

}  // namespace vt
