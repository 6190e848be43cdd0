/*
 * Writes small OpenEXR files with the library, reads them back as byte strings and patches header
 * or chunk fields in copies of them. exr_samples makes the sound files; exr_lies and
 * exr_whole_copies each take one and leave it unchanged. The helpers walk the file format itself:
 * version flags, attributes, chunk offset table, chunk. Patches overwrite bytes in place, so the
 * offsets in the table still hold. They count on the samples' windows starting at (0, 0).
 */
#include "testing/exr_lies.h"

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputPart.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "testing/exr_writer.h"
#include "testing/support.h"

namespace vt::testing {

namespace {

// Repeatable values from 0 to 27 in steps of 0.25, which a half holds exactly, as it does their
// halves; index 4 gives 47 x 0.25 + 1 = 12.75.
std::vector<float> values(int w, int h) {
  std::vector<float> v(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.25f * static_cast<float>((i * 37) % 101) + static_cast<float>(i % 3);
  return v;
}

// Two parts of R, G, B, the first holding `values`, the second the same halved.
void write_two_parts(const std::string& path, Imf::Compression compression, bool tiled, int w, int h) {
  const std::vector<float> v = values(w, h);
  std::vector<Imath::half> first(v.begin(), v.end()), second(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) second[i] = Imath::half(v[i] / 2);
  std::vector<Imf::Header> headers;
  for (const char* name : {"first", "second"}) {
    Imf::Header header(w, h);
    header.compression() = compression;
    header.setName(name);
    header.setType(tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (tiled) header.setTileDescription(Imf::TileDescription(16, 8, Imf::ONE_LEVEL));
    for (const char* c : {"R", "G", "B"}) header.channels().insert(c, Imf::Channel(Imf::HALF));
    headers.push_back(header);
  }
  Imf::MultiPartOutputFile out(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (int part = 0; part < 2; ++part) {
    const char* base = reinterpret_cast<const char*>(part == 0 ? first.data() : second.data());
    Imf::FrameBuffer fb;
    // The samples are interleaved 2-byte halves, so channel k starts 2k bytes in and pixels stand
    // 6 bytes apart.
    for (int k = 0; k < 3; ++k)
      fb.insert(k == 0 ? "R" : k == 1 ? "G" : "B",
                Imf::Slice(Imf::HALF, const_cast<char*>(base) + 2 * k, 6, 6 * static_cast<std::size_t>(w)));
    if (tiled) {
      Imf::TiledOutputPart p(out, part);
      p.setFrameBuffer(fb);
      p.writeTiles(0, p.numXTiles() - 1, 0, p.numYTiles() - 1);
    } else {
      Imf::OutputPart p(out, part);
      p.setFrameBuffer(fb);
      p.writePixels(h);
    }
  }
}

// memcpy allows any alignment; the bytes are taken in host order, which matches the file's
// little-endian integers on a little-endian machine.
std::uint32_t le32(const std::string& f, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

std::uint64_t le64(const std::string& f, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, f.data() + at, 8);
  return v;
}

// Keeps the low 32 bits, so a negative value is stored in two's complement: -16 becomes FFFFFFF0.
void put32(std::string* f, std::size_t at, std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  std::memcpy(f->data() + at, &u, 4);
}

bool multi_part(const std::string& f) { return le32(f, 4) & 0x1000; }
// The 0x200 flag marks single-part tiled files only; a multi-part file is recognised by the type
// name of its tile description attribute.
bool tiled(const std::string& f) { return (le32(f, 4) & 0x200) || f.find(std::string("tiledesc\0", 9)) != std::string::npos; }

// Where the first part's chunk table begins: after its header (or, in a multi-part file, after
// the empty header that ends the list).
std::size_t table_start(const std::string& f) {
  // Skips the 4-byte magic number and the 4-byte version field.
  std::size_t pos = 8;
  for (;;) {
    // A header that starts with its own end byte is the empty one closing a multi-part list.
    const bool empty = f[pos] == 0;
    while (f[pos] != 0) {
      pos = f.find('\0', pos) + 1;  // name
      pos = f.find('\0', pos) + 1;  // type
      // The value's size stands in the 4 bytes before it, so an attribute of any type can be
      // stepped over.
      pos += 4 + le32(f, pos);
    }
    ++pos;
    if (!multi_part(f) || empty) return pos;
  }
}

// The position of the packed size in the chunk the n-th entry of the first part's table names.
std::size_t chunk_size_at(const std::string& f, int n) {
  const std::size_t chunk = le64(f, table_start(f) + 8 * static_cast<std::size_t>(n));
  // Before the size come the part number (multi-part only) and then the row number or four tile
  // coordinates: for a chunk at 1000 the size is at 1004 in a plain scanline file and at 1020 in a
  // two-part tiled one.
  return chunk + (multi_part(f) ? 4 : 0) + (tiled(f) ? 16 : 4);
}

// The position of the first box of the named window (xmin, ymin, xmax, ymax).
std::size_t window_at(const std::string& f, const char* name) {
  const std::string key = std::string(name) + std::string("\0box2i\0", 7);
  const std::size_t at = f.find(key);
  if (at == std::string::npos) throw std::runtime_error("no window");
  // The 4 bytes skipped after the type name are the attribute's size field.
  return at + key.size() + 4;
}

std::string with_window(const std::string& f, const char* name, int field, std::int64_t delta) {
  std::string g = f;
  const std::size_t at = window_at(f, name) + 4 * static_cast<std::size_t>(field);
  // The field is read as signed before the delta is added. With a width of 64, xmax 63 plus 131072
  // - 64 gives 131071, which makes 131072 columns.
  put32(&g, at, static_cast<std::int32_t>(le32(f, at)) + delta);
  return g;
}

}  // namespace

std::vector<ExrSample> exr_samples(const std::string& dir, int w, int h) {
  const struct {
    Imf::Compression compression;
    const char* name;
  } compressions[] = {{Imf::NO_COMPRESSION, "none"}, {Imf::RLE_COMPRESSION, "rle"},     {Imf::ZIPS_COMPRESSION, "zips"},
                      {Imf::ZIP_COMPRESSION, "zip"},  {Imf::PIZ_COMPRESSION, "piz"},     {Imf::PXR24_COMPRESSION, "pxr24"},
                      {Imf::B44_COMPRESSION, "b44"},  {Imf::B44A_COMPRESSION, "b44a"},   {Imf::DWAA_COMPRESSION, "dwaa"},
                      {Imf::DWAB_COMPRESSION, "dwab"}};
  std::vector<ExrSample> samples;
  const std::string path = dir + "/sample.exr";
  for (const auto& c : compressions)
    for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT})
      for (const bool tile : {false, true}) {
        ExrFixture fx;
        fx.channels = {"R", "G", "B"};
        fx.type = type;
        fx.compression = c.compression;
        fx.tiled = tile;
        write_exr(path, fx, w, h, values(w, h));
        // The writer has closed the file by now, so the bytes include the finished chunk table;
        // the next pass overwrites the same path.
        samples.push_back({std::string(c.name) + (type == Imf::HALF ? " half" : " float") + (tile ? " tiles" : " scanlines"),
                           read_file(path), w, h});
      }
  for (const auto& c : {compressions[0], compressions[3], compressions[4]})
    for (const bool tile : {false, true}) {
      write_two_parts(path, c.compression, tile, w, h);
      samples.push_back({std::string(c.name) + " two parts" + (tile ? " tiles" : " scanlines"), read_file(path), w, h});
    }
  return samples;
}

std::vector<ExrLie> exr_lies(const ExrSample& s) {
  const std::string& f = s.bytes;
  const std::size_t at = f.find(std::string("compression\0compression\0", 24));
  if (at == std::string::npos) throw std::runtime_error("no compression");
  // After 24 bytes of name and type and the 4-byte size, the value is one byte holding the
  // compression's enum number.
  const int compression = f[at + 28];
  // B44 and DWA code blocks of 4 and 8 pixels: a window raised within the last block still has
  // its data (the block's filling), so their windows are raised past a whole block.
  const bool blocks = compression >= 6;
  const int step = blocks ? 16 : 1;
  std::vector<ExrLie> lies = {
      {"xmax raised by " + std::to_string(step), with_window(f, "dataWindow", 2, step), "OpenEXR"},
      {"xmin moved to -" + std::to_string(step), with_window(f, "dataWindow", 0, -step), "OpenEXR"},
      {"ymax raised by 16", with_window(f, "dataWindow", 3, 16), "OpenEXR"},
      {"ymin moved to -16", with_window(f, "dataWindow", 1, -16), "OpenEXR"},
      {"131072 columns", with_window(f, "dataWindow", 2, 131072 - s.width), "OpenEXR"},
  };
  std::string zeroFirst = f, zeroLast = f;
  put32(&zeroFirst, chunk_size_at(f, 0), 0);
  lies.push_back({"first chunk of size 0", zeroFirst, "holds no data"});
  // The first part's chunk count: tiles of 16 x 8, or as many rows a chunk as the compression
  // takes.
  static const int rowsPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  // Both divisions round up: 40 x 20 pixels make 3 x 3 tiles, or 2 chunks of 16 rows. The
  // compression byte indexes the row table, so that table must keep the enum's order.
  const int chunks = tiled(f) ? ((s.width + 15) / 16) * ((s.height + 7) / 8)
                              : (s.height + rowsPerChunk[compression] - 1) / rowsPerChunk[compression];
  put32(&zeroLast, chunk_size_at(f, chunks - 1), 0);
  lies.push_back({"chunk " + std::to_string(chunks - 1) + " of size 0", zeroLast, "holds no data"});
  return lies;
}

std::vector<std::pair<std::string, std::string>> exr_whole_copies(const ExrSample& s) {
  // Every part's display window (parts share theirs).
  std::string display = s.bytes;
  const std::string key = std::string("displayWindow\0box2i\0", 20);
  for (std::size_t at = display.find(key); at != std::string::npos; at = display.find(key, at + 1)) {
    // Past the size field, xmax lies 8 bytes into the box and ymax 12; the minimum corner stays as
    // it was.
    put32(&display, at + key.size() + 4 + 8, 131071);
    put32(&display, at + key.size() + 4 + 12, 131071);
  }
  return {{"1 byte after the last chunk", s.bytes + std::string(1, '\0')},
          {"4096 bytes after the last chunk", s.bytes + std::string(4096, '\x5A')},
          {"a display window of 131072 x 131072", display}};
}

}  // namespace vt::testing
