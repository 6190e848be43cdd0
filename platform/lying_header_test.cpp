// Files whose headers lie about their data, on the decoder's roads (whole image, bitmap
// representations, row by row, header alone): TIFF size tags raised over every compression
// libtiff here writes, TIFF tags that steer the decoding with a count or type that cannot be
// read, single-byte changes inside TIFF Deflate data. Each is refused with a reason (the tag
// named), nothing delivered and no allocation beyond what the file holds, or decodes to the
// sound file's pixels. Harmless bytes do not refuse whole pictures: a JPEG with padding among
// its header's markers, a PNG without its end chunk; a damaged PNG profile is dropped.
#include "platform/bitmap_rep.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>

#include "testing/allocation_probe.h"
#include "testing/support.h"
#include "testing/tiff_entries.h"
#include "testing/tiff_fixture.h"

namespace vt::platform::lying_header {
namespace {

using vt::testing::TempDir;
using vt::testing::TiffPage;

// A sink that must never be reached by a refused file.
class NoRowsSink : public RowSink {
 public:
  int begin(const ImageHeader&) override {
    begun = true;
    return kDecodeOk;
  }
  bool rows(int, int, const std::uint8_t*, std::int64_t) override { return true; }
  bool begun = false;
};

// What one road made of a file: its code, its reason and the pixels (empty after a refusal).
struct Outcome {
  int code = kDecodeOk;
  std::string why;
  std::vector<std::uint8_t> pixels;
  bool delivered = false;  // the row sink was begun
};

struct Road {
  const char* name;
  std::function<Outcome(const std::string&)> run;
};

const std::vector<Road> kRoads = {
    {"whole image",
     [](const std::string& p) {
       Outcome o;
       DecodedImage img;
       o.code = decode_image_file(p, &img, &o.why);
       o.pixels = std::move(img.pixels);
       o.delivered = !o.pixels.empty();
       return o;
     }},
    {"representations",
     [](const std::string& p) {
       Outcome o;
       std::vector<BitmapRep> reps;
       o.code = decode_bitmap_reps_file(p, &reps, &o.why);
       if (!reps.empty()) o.pixels.assign(reps[0].data(), reps[0].data() + reps[0].dataSize());
       o.delivered = !reps.empty();
       return o;
     }},
    {"row by row",
     [](const std::string& p) {
       Outcome o;
       test_fixtures::RowsInto sink;
       NoRowsSink none;
       o.code = decode_image_file_rows(p, &sink, 2, &o.why);
       if (o.code == kDecodeOk) o.pixels = std::move(sink.pixels);
       o.delivered = sink.header.width > 0;
       return o;
     }},
    {"header",
     [](const std::string& p) {
       Outcome o;
       ImageHeader h;
       o.code = decode_image_header(p, &h, &o.why);
       o.delivered = o.code == kDecodeOk;
       return o;
     }},
};

// Sets a scalar entry of the first directory.
void set_value(std::string& b, std::uint16_t tag, std::uint32_t v) {
  ASSERT_TRUE(vt::testing::set_tiff_value(b, tag, v)) << tag;
}

std::string tiff_bytes(const TempDir& dir, const TiffPage& page) {
  static int written = 0;
  const std::string path = dir.file("fixture" + std::to_string(++written) + ".tif");
  if (!vt::testing::write_tiff_fixture(path, page)) return {};
  return vt::testing::read_file(path);
}

// A photo-like pattern (smooth, so that every compression keeps it close).
std::vector<std::uint8_t> smooth(int w, int h, int spp, int bits) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < spp; ++k) {
        const unsigned v = static_cast<unsigned>((x * 5 + y * 3 + k * 40) % 256);
        if (bits == 8) {
          out.push_back(static_cast<std::uint8_t>(v));
        } else {
          const std::uint16_t s = static_cast<std::uint16_t>(v * 257 + x);
          out.push_back(static_cast<std::uint8_t>(s));
          out.push_back(static_cast<std::uint8_t>(s >> 8));
        }
      }
  return out;
}

// Every compression libtiff here may read.
constexpr int kEveryCompression[] = {COMPRESSION_NONE,      COMPRESSION_LZW,       COMPRESSION_JPEG,
                                     COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS, COMPRESSION_PIXARLOG,
                                     COMPRESSION_LZMA,      COMPRESSION_ZSTD,      COMPRESSION_WEBP,
                                     COMPRESSION_LERC,      COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};

// A 120 x 82 page of the given compression in strips of 16 rows or 16 x 16 tiles: RGB, or a
// 1-bit palette for the compressions of bilevel data.
TiffPage lying_subject(int compression, bool tiled) {
  const bool bilevel = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
  TiffPage p = vt::testing::tiff_page(120, 82, bilevel ? 1 : 3, bilevel ? 1 : 8);
  p.compression = compression;
  if (bilevel) {
    p.photometric = PHOTOMETRIC_PALETTE;
    p.pixels.assign(15 * 82, 0x5A);
    p.extra_tags = [](struct tiff* t) {
      static std::uint16_t r[2] = {0, 65535}, g[2] = {0, 32768}, b[2] = {0, 1000};
      TIFFSetField(t, TIFFTAG_COLORMAP, r, g, b);
    };
  } else {
    p.pixels = smooth(120, 82, 3, 8);
  }
  if (compression == COMPRESSION_JPEG) {
    p.photometric = PHOTOMETRIC_YCBCR;
    p.extra_tags = [](struct tiff* t) {
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    };
  }
  if (tiled) {
    p.tile_width = p.tile_height = 16;
  } else {
    p.rows_per_strip = 16;
  }
  return p;
}

// The file refused on every road, with a TIFF reason, nothing delivered, and no allocation
// above `cap` bytes.
void expect_refused_everywhere(const std::string& path, const std::string& reasonPart, std::size_t cap) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    Outcome o;
    int refusedAllocations = 0;
    {
      vt::testing::LargeAllocationProbe probe(cap);
      o = road.run(path);
      refusedAllocations = probe.refused();
    }
    EXPECT_TRUE(o.code == kDecodeCorrupt || o.code == kDecodeTooLarge) << o.code << " " << o.why;
    EXPECT_NE(o.why.find(reasonPart), std::string::npos) << o.why;
    EXPECT_FALSE(o.delivered);
    EXPECT_TRUE(o.pixels.empty());
    EXPECT_EQ(refusedAllocations, 0) << "an allocation beyond what the file holds was tried";
  }
}

// Size tags raised far beyond the data, for every compression libtiff here writes, in strips
// and tiles: refused on every road before the image is allocated (no single allocation above
// 4 MB is even tried, where the claimed images take hundreds of megabytes).
TEST(LyingHeader, SizeTagsClaimingMoreThanTheDataHoldAreRefusedForEveryCompression) {
  TempDir dir;
  int tried = 0;
  for (const int compression : kEveryCompression) {
    if (!TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression))) continue;
    for (const bool tiled : {false, true}) {
      // Some codecs write no tiles (CCITT, PixarLog). (libtiff's JBIG codec writes nothing
      // of these pages: it is not among them.)
      if (tiled && (compression == COMPRESSION_PIXARLOG || compression == COMPRESSION_CCITTFAX3 ||
                    compression == COMPRESSION_CCITTFAX4))
        continue;
      const TiffPage page = lying_subject(compression, tiled);
      const std::string sound = tiff_bytes(dir, page);
      ASSERT_FALSE(sound.empty()) << compression << " " << tiled;
      const std::string path = dir.file("lying.tif");
      {
        // The sound file decodes (this codec and layout are read).
        ASSERT_TRUE(vt::testing::write_file(path, sound));
        DecodedImage img;
        std::string why;
        ASSERT_EQ(decode_image_file(path, &img, &why), kDecodeOk) << compression << " " << tiled << ": " << why;
      }
      struct Lie {
        const char* what;
        std::uint32_t width, height, tile;  // 0: as stored
      };
      for (const Lie& lie : {Lie{"8000 x 8000", 8000, 8000, 0}, Lie{"width 8176", 8176, 0, 0},
                             Lie{"height 9000", 0, 9000, 0}, Lie{"tiles of 4096", 0, 0, 4096}}) {
        if (lie.tile && !tiled) continue;
        // CCITT Group 4 codes each row against the one before, a row at the least in one code
        // whatever its width: a raised width decodes to whole rows, and is not told from a
        // sound file by its data (allocation stays bounded by the height its strips hold).
        if (compression == COMPRESSION_CCITTFAX4 && lie.width && !lie.height) continue;
        SCOPED_TRACE(std::to_string(compression) + (tiled ? " tiled " : " strips ") + lie.what);
        std::string bytes = sound;
        if (lie.width) set_value(bytes, 256, lie.width);
        if (lie.height) set_value(bytes, 257, lie.height);
        if (lie.tile) {
          set_value(bytes, 322, lie.tile);
          set_value(bytes, 323, lie.tile);
        }
        ASSERT_TRUE(vt::testing::write_file(path, bytes));
        expect_refused_everywhere(path, "TIFF", std::size_t{4} << 20);
        ++tried;
      }
    }
  }
  EXPECT_GE(tried, 30);
}

// Float TIFFs whose size tags lie: refused by the float road (the representations) before the
// image is allocated, whatever their compression; the decision names none of them as read by
// the plain float reader unless it is one uncompressed strip.
TEST(LyingHeader, FloatTiffSizeTagsClaimingMoreThanTheDataHoldAreRefused) {
  TempDir dir;
  std::vector<float> f(120 * 82 * 3);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.001f * static_cast<float>(i % 1013);
  struct Layout {
    int compression, predictor;
    bool tiled;
    bool plain;  // read by the plain float reader
  };
  for (const Layout& l : {Layout{COMPRESSION_NONE, 0, false, true}, Layout{COMPRESSION_ADOBE_DEFLATE, 3, false, false},
                          Layout{COMPRESSION_LZW, 0, false, false}, Layout{COMPRESSION_ZSTD, 0, true, false}}) {
    if (!TIFFIsCODECConfigured(static_cast<std::uint16_t>(l.compression))) continue;
    SCOPED_TRACE(std::to_string(l.compression) + (l.tiled ? " tiled" : ""));
    TiffPage p = vt::testing::tiff_page(120, 82, 3, 32, SAMPLEFORMAT_IEEEFP);
    p.pixels = vt::testing::sample_bytes(f);
    p.compression = l.compression;
    p.predictor = l.predictor;
    if (l.tiled) p.tile_width = p.tile_height = 16;
    const std::string sound = tiff_bytes(dir, p);
    ASSERT_FALSE(sound.empty());
    const std::string path = dir.file("float.tif");
    ASSERT_TRUE(vt::testing::write_file(path, sound));
    ImageLayout layout;
    ASSERT_EQ(check_tiff_layout(path, &layout), kDecodeOk);
    EXPECT_EQ(layout.plainFloat, l.plain);
    for (const std::uint32_t side : {8000u, 20000u}) {
      std::string bytes = sound;
      set_value(bytes, 256, side);
      set_value(bytes, 257, side);
      ASSERT_TRUE(vt::testing::write_file(path, bytes));
      vt::testing::LargeAllocationProbe probe(std::size_t{4} << 20);
      std::vector<BitmapRep> reps;
      std::string why;
      EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &why), kDecodeCorrupt) << why;
      EXPECT_NE(why.find("TIFF"), std::string::npos) << why;
      EXPECT_TRUE(reps.empty());
      EXPECT_EQ(probe.refused(), 0);
    }
  }
}

// A tag that steers the decoding, given a count or a type that cannot be read as the file
// states it, or values past the end of the file: refused on every road, the tag named.
TEST(LyingHeader, SteeringTagsThatCannotBeReadRefuseTheFileNamingThem) {
  TempDir dir;
  // Predictor 2 on LZW and Deflate strips; tiles; a palette; JPEG-compressed YCbCr.
  TiffPage lzw = lying_subject(COMPRESSION_LZW, false);
  lzw.predictor = 2;
  TiffPage deflate16 = vt::testing::tiff_page(40, 30, 3, 16);
  deflate16.pixels = smooth(40, 30, 3, 16);
  deflate16.compression = COMPRESSION_ADOBE_DEFLATE;
  deflate16.predictor = 2;
  deflate16.rows_per_strip = 8;
  TiffPage tiled = lying_subject(COMPRESSION_ADOBE_DEFLATE, true);
  TiffPage palette = vt::testing::tiff_page(40, 30, 1, 8);
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.rows_per_strip = 10;
  palette.pixels = smooth(40, 30, 1, 8);
  palette.extra_tags = [](struct tiff* t) {
    static std::vector<std::uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) r[i] = static_cast<std::uint16_t>(i * 257), g[i] = 65535 - r[i], b[i] = 1000;
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  };
  TiffPage jpeg = lying_subject(COMPRESSION_JPEG, false);
  TiffPage separate = vt::testing::tiff_page(40, 30, 4, 8);
  separate.pixels = smooth(40, 30, 4, 8);
  separate.separate_planes = true;
  separate.rows_per_strip = 10;
  separate.extra_tags = [](struct tiff* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB); };

  struct Lie {
    const char* subject;
    std::uint16_t tag;
    const char* name;
    int type;             // -1: as stored
    std::int64_t count;   // -1: as stored
  };
  const std::vector<Lie> lies = {
      {"lzw", 317, "Predictor", -1, 0},
      {"lzw", 317, "Predictor", -1, 0x80000000LL},
      {"lzw", 317, "Predictor", 2, -1},
      {"deflate16", 317, "Predictor", -1, 2},
      {"deflate16", 258, "BitsPerSample", -1, 2},
      {"deflate16", 258, "BitsPerSample", 12, -1},
      {"deflate16", 277, "SamplesPerPixel", -1, 0},
      {"deflate16", 259, "Compression", -1, 0},
      {"deflate16", 262, "PhotometricInterpretation", -1, 0},
      {"deflate16", 262, "PhotometricInterpretation", 11, -1},
      {"deflate16", 273, "StripOffsets", -1, 0},
      {"deflate16", 273, "StripOffsets", -1, 2},
      {"deflate16", 279, "StripByteCounts", -1, 0},
      {"deflate16", 278, "RowsPerStrip", -1, 0},
      {"deflate16", 256, "ImageWidth", 2, -1},
      {"deflate16", 257, "ImageLength", -1, 3},
      {"tiled", 324, "TileOffsets", -1, 0},
      {"tiled", 325, "TileByteCounts", -1, 5},
      {"tiled", 322, "TileWidth", -1, 0},
      {"tiled", 323, "TileLength", 5, -1},
      {"palette", 320, "ColorMap", -1, 3 * 16},
      {"palette", 320, "ColorMap", -1, 3 * 256 - 1},
      {"palette", 320, "ColorMap", 4, -1},
      {"palette", 320, "ColorMap", 1, -1},
      {"jpeg", 530, "YCbCrSubsampling", -1, 1},
      {"jpeg", 530, "YCbCrSubsampling", -1, 0},
      {"jpeg", 347, "JPEGTables", 3, -1},
      {"separate", 284, "PlanarConfiguration", -1, 0},
      {"separate", 266, "FillOrder", 2, 1},
      {"separate", 339, "SampleFormat", -1, 2},
      {"separate", 338, "ExtraSamples", -1, 7},
  };
  const std::vector<std::pair<const char*, TiffPage>> subjects = {{"lzw", lzw},         {"deflate16", deflate16},
                                                                  {"tiled", tiled},     {"palette", palette},
                                                                  {"jpeg", jpeg},       {"separate", separate}};
  const std::string path = dir.file("lying.tif");
  for (const Lie& lie : lies) {
    SCOPED_TRACE(std::string(lie.subject) + " " + lie.name + " type " + std::to_string(lie.type) + " count " +
                 std::to_string(lie.count));
    std::string bytes;
    for (const auto& s : subjects)
      if (std::strcmp(s.first, lie.subject) == 0) bytes = tiff_bytes(dir, s.second);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(vt::testing::write_file(path, bytes));
    {
      DecodedImage img;
      std::string why;
      ASSERT_EQ(decode_image_file(path, &img, &why), kDecodeOk) << why;
    }
    ASSERT_TRUE(vt::testing::set_tiff_type_count(bytes, lie.tag, lie.type, lie.count)) << "no entry for " << lie.name;
    ASSERT_TRUE(vt::testing::write_file(path, bytes));
    expect_refused_everywhere(path, std::string("TIFF tag ") + lie.name + " cannot be read", std::size_t{4} << 20);
  }
  // A palette file cut inside its colour map (written after the directory).
  {
    const std::string bytes = tiff_bytes(dir, palette);
    std::size_t colourMap = 0;
    for (const vt::testing::TiffRawEntry& e : vt::testing::tiff_first_directory(bytes))
      if (e.tag == 320) colourMap = e.field;
    ASSERT_GT(colourMap, 0u);
    ASSERT_LT(colourMap + 100, bytes.size());
    ASSERT_TRUE(vt::testing::write_file(path, bytes.substr(0, colourMap + 100)));
    expect_refused_everywhere(path, "TIFF tag ColorMap cannot be read", std::size_t{4} << 20);
  }
}

// Deflate and ZSTD data held to where they end, in one strip or one tile whose byte count is
// changed: cut short, both are refused on every road; counting bytes after the data, Deflate
// data still end with their stream (bytes after it are not read: the same pixels), while the
// ZSTD data must use every byte of the strip or tile, and the bytes after their frame are
// refused.
TEST(LyingHeader, DeflateAndZstdDataMustEndWhereTheirStripOrTileDoes) {
  TempDir dir;
  const std::string path = dir.file("ends.tif");
  for (const int compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD})
    for (const bool tiled : {false, true}) {
      TiffPage page = vt::testing::tiff_page(120, 82, 3, 16);
      page.pixels = smooth(120, 82, 3, 16);
      page.compression = compression;
      page.predictor = 2;
      if (tiled) page.tile_width = 128, page.tile_height = 96;  // one tile
      const std::string sound = tiff_bytes(dir, page);
      ASSERT_FALSE(sound.empty());
      const std::uint16_t countTag = tiled ? 325 : 279, offsetTag = tiled ? 324 : 273;
      const std::uint32_t count = vt::testing::tiff_values(sound, countTag).at(0);
      const std::uint32_t at = vt::testing::tiff_values(sound, offsetTag).at(0);
      ASSERT_LE(std::uint64_t{at} + count + 8, sound.size());
      for (const int change : {-8, -1, 1, 8}) {
        SCOPED_TRACE(std::to_string(compression) + (tiled ? " tile" : " strip") + " count " + std::to_string(change));
        std::string bytes = sound;
        ASSERT_TRUE(vt::testing::set_tiff_values(bytes, countTag, static_cast<std::uint32_t>(count + change)));
        ASSERT_TRUE(vt::testing::write_file(path, bytes));
        if (change < 0 || compression == COMPRESSION_ZSTD) {
          expect_refused_everywhere(path, "TIFF", std::size_t{4} << 20);
          continue;
        }
        for (const Road& road : kRoads) {
          SCOPED_TRACE(road.name);
          const Outcome o = road.run(path);
          EXPECT_EQ(o.code, kDecodeOk) << o.why;
          if (road.name != std::string("header")) EXPECT_TRUE(o.pixels == page.pixels);
        }
      }
    }
}

// Every single-byte change inside the Deflate data of TIFFs (8 and 16 bit, strips and tiles,
// with and without predictor, floats): refused, or decoded to the sound file's pixels; never
// accepted with other pixels.
TEST(LyingHeader, EveryByteFlipInDeflateDataIsRefusedOrHarmless) {
  TempDir dir;
  struct Subject {
    const char* name;
    TiffPage page;
  };
  std::vector<Subject> subjects;
  {
    TiffPage p = vt::testing::tiff_page(24, 20, 3, 8);
    p.pixels = smooth(24, 20, 3, 8);
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    p.rows_per_strip = 8;
    subjects.push_back({"8-bit strips", p});
    p.predictor = 2;
    subjects.push_back({"8-bit strips, predictor", p});
    TiffPage q = vt::testing::tiff_page(24, 20, 3, 16);
    q.pixels = smooth(24, 20, 3, 16);
    q.compression = COMPRESSION_ADOBE_DEFLATE;
    q.predictor = 2;
    subjects.push_back({"16-bit strips, predictor", q});
    q.tile_width = q.tile_height = 16;
    subjects.push_back({"16-bit tiles, predictor", q});
    TiffPage s = vt::testing::tiff_page(24, 20, 3, 8);
    s.pixels = smooth(24, 20, 3, 8);
    s.compression = COMPRESSION_DEFLATE;
    s.separate_planes = true;
    subjects.push_back({"8-bit planes, old Deflate code", s});
    std::vector<float> f(24 * 20 * 3);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.01f * static_cast<float>(i % 97);
    TiffPage fl = vt::testing::tiff_page(24, 20, 3, 32, SAMPLEFORMAT_IEEEFP);
    fl.pixels = vt::testing::sample_bytes(f);
    fl.compression = COMPRESSION_ADOBE_DEFLATE;
    fl.predictor = 3;
    fl.rows_per_strip = 10;
    subjects.push_back({"float strips, float predictor", fl});
  }
  const std::string path = dir.file("flipped.tif");
  for (const Subject& s : subjects) {
    SCOPED_TRACE(s.name);
    const std::string sound = tiff_bytes(dir, s.page);
    ASSERT_FALSE(sound.empty());
    ASSERT_TRUE(vt::testing::write_file(path, sound));
    const bool isFloat = s.page.sample_format == SAMPLEFORMAT_IEEEFP;
    std::vector<Outcome> soundOutcomes;
    for (const Road& road : kRoads) soundOutcomes.push_back(road.run(path));
    ASSERT_EQ(soundOutcomes[1].code, kDecodeOk) << soundOutcomes[1].why;
    // The Deflate data: every strip or tile.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks;
    {
      TIFF* t = TIFFOpen(path.c_str(), "r");
      ASSERT_NE(t, nullptr);
      const std::uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
      for (std::uint32_t i = 0; i < n; ++i) chunks.emplace_back(TIFFGetStrileOffset(t, i), TIFFGetStrileByteCount(t, i));
      TIFFClose(t);
    }
    int refused = 0, harmless = 0;
    for (const auto& [at, count] : chunks)
      for (std::uint64_t k = 0; k < count; ++k) {
        std::string bytes = sound;
        bytes[at + k] = static_cast<char>(bytes[at + k] ^ 0x5A);
        ASSERT_TRUE(vt::testing::write_file(path, bytes));
        for (std::size_t r = 0; r < kRoads.size(); ++r) {
          if (kRoads[r].name == std::string("header")) continue;  // reads no samples
          if (isFloat && r != 1) continue;                        // floats: representations only
          const Outcome o = kRoads[r].run(path);
          if (o.code == kDecodeOk) {
            EXPECT_TRUE(o.pixels == soundOutcomes[r].pixels)
                << kRoads[r].name << ": byte " << at + k << " changed, pixels wrong with status 0";
            ++harmless;
          } else {
            EXPECT_EQ(o.code, kDecodeCorrupt) << o.why;
            EXPECT_TRUE(o.pixels.empty());
            ++refused;
          }
        }
      }
    EXPECT_GT(refused, 0);
    RecordProperty(s.name, std::to_string(refused) + " refused, " + std::to_string(harmless) + " harmless");
  }
}

// A JPEG with two zero bytes of padding after its quantisation table is read with the sound
// file's pixels (damage inside its coded data still refuses it: see damaged_image_test).
TEST(LyingHeader, JpegHeaderPaddingIsReadWithTheSoundPixels) {
  const std::vector<std::uint8_t> px = test_fixtures::pattern(48, 32, 3, 8);
  const std::vector<std::uint8_t> sound = test_fixtures::write_jpeg(48, 32, 3, px, false);
  DecodedImage ref;
  ASSERT_EQ(decode_image_memory(sound.data(), sound.size(), &ref), kDecodeOk);
  std::size_t dqt = 0;
  for (std::size_t i = 2; i + 3 < sound.size(); ++i)
    if (sound[i] == 0xFF && sound[i + 1] == 0xDB) {
      dqt = i;
      break;
    }
  ASSERT_GT(dqt, 0u);
  const std::size_t afterDqt = dqt + 2 + (sound[dqt + 2] << 8 | sound[dqt + 3]);
  std::vector<std::uint8_t> padded = sound;
  padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(afterDqt), {0, 0});
  DecodedImage img;
  std::string why;
  EXPECT_EQ(decode_image_memory(padded.data(), padded.size(), &img, &why), kDecodeOk) << why;
  EXPECT_TRUE(img.pixels == ref.pixels);
  std::vector<BitmapRep> reps;
  EXPECT_EQ(decode_bitmap_reps_memory(padded.data(), padded.size(), &reps, &why), kDecodeOk) << why;
}

// A PNG written by libpng, with a colour profile when `icc`.
std::vector<std::uint8_t> png_bytes(int w, int h, const std::vector<std::uint8_t>& px, bool icc) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A profile header without tags, and bytes after it.
  std::vector<std::uint8_t> profile(600);
  for (std::size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
  profile[2] = 600 >> 8, profile[3] = 600 & 0xFF;
  profile[8] = 2, profile[9] = 0x10;
  std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
  std::memcpy(&profile[36], "acsp", 4);
  profile[128] = profile[129] = profile[130] = profile[131] = 0;
  png_set_benign_errors(png, 1);
  if (icc) png_set_iCCP(png, info, "test", 0, profile.data(), static_cast<png_uint_32>(profile.size()));
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, px.data() + static_cast<std::size_t>(y) * w * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A PNG whose only fault is a missing end chunk is read with the sound file's pixels (a PNG cut
// before its image data still is not); a profile chunk that fails its CRC or its zlib check is
// dropped and the picture read.
TEST(LyingHeader, PngWithoutEndChunkIsReadAndADamagedProfileDropped) {
  const std::vector<std::uint8_t> px = test_fixtures::pattern(33, 21, 3, 8);
  const std::vector<std::uint8_t> sound = png_bytes(33, 21, px, true);
  ASSERT_FALSE(sound.empty());
  DecodedImage ref;
  std::string why;
  ASSERT_EQ(decode_image_memory(sound.data(), sound.size(), &ref, &why), kDecodeOk) << why;
  ASSERT_FALSE(ref.icc.empty());
  ASSERT_TRUE(ref.pixels == px);

  std::vector<std::uint8_t> noEnd(sound.begin(), sound.end() - 12);
  DecodedImage img;
  EXPECT_EQ(decode_image_memory(noEnd.data(), noEnd.size(), &img, &why), kDecodeOk) << why;
  EXPECT_TRUE(img.pixels == px);
  std::vector<BitmapRep> reps;
  EXPECT_EQ(decode_bitmap_reps_memory(noEnd.data(), noEnd.size(), &reps, &why), kDecodeOk) << why;
  // Cut at the chunk before the image data: no image.
  std::size_t idat = 0;
  for (std::size_t i = 8; i + 8 < sound.size(); i += 12 + (sound[i] << 24 | sound[i + 1] << 16 | sound[i + 2] << 8 | sound[i + 3]))
    if (std::memcmp(&sound[i + 4], "IDAT", 4) == 0) {
      idat = i;
      break;
    }
  ASSERT_GT(idat, 0u);
  std::vector<std::uint8_t> noData(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(idat));
  EXPECT_EQ(decode_image_memory(noData.data(), noData.size(), &img, &why), kDecodeCorrupt);

  // Every single-byte change inside the profile chunk's contents or CRC.
  std::size_t iccp = 0;
  for (std::size_t i = 8; i + 8 < sound.size(); i += 12 + (sound[i] << 24 | sound[i + 1] << 16 | sound[i + 2] << 8 | sound[i + 3]))
    if (std::memcmp(&sound[i + 4], "iCCP", 4) == 0) {
      iccp = i;
      break;
    }
  ASSERT_GT(iccp, 0u);
  const std::size_t length = sound[iccp] << 24 | sound[iccp + 1] << 16 | sound[iccp + 2] << 8 | sound[iccp + 3];
  for (std::size_t k = iccp + 8; k < iccp + 12 + length; ++k) {
    SCOPED_TRACE(k - iccp);
    std::vector<std::uint8_t> bytes = sound;
    bytes[k] ^= 0x21;
    EXPECT_EQ(decode_image_memory(bytes.data(), bytes.size(), &img, &why), kDecodeOk) << why;
    EXPECT_TRUE(img.pixels == px);
    EXPECT_TRUE(img.icc.empty() || img.icc == ref.icc) << "a damaged profile was kept, changed";
  }
}

// Lies that are consistent: size tags raised to 20000 x 20000 (WebP: 16383, its most) with the
// RowsPerStrip of a single strip and the frame header of every JPEG or WebP strip agreeing, for
// every compression, in strips of 16 rows (the width raised) and in one strip (both sides).
// Refused on every road, naming the photo's format, nothing delivered and no allocation beyond
// 4 MB tried, where the claimed images take over a gigabyte.
TEST(LyingHeader, ConsistentLiesAreRefusedBeforeTheImageIsAllocated) {
  TempDir dir;
  const std::string path = dir.file("consistent.tif");
  int tried = 0;
  for (const int compression : kEveryCompression) {
    if (!TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression))) continue;
    const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    const std::uint32_t side = compression == COMPRESSION_WEBP ? 16383 : 20000;
    for (const bool oneStrip : {false, true}) {
      // A raised width decodes to whole rows of Group 4 codes (see above), and fax strips are
      // checked by decoding them twice, in buffers of a strip: a single strip is not lied about.
      if (fax && (oneStrip || compression == COMPRESSION_CCITTFAX4)) continue;
      SCOPED_TRACE(std::to_string(compression) + (oneStrip ? " one strip" : " strips"));
      TiffPage page = lying_subject(compression, false);
      if (oneStrip) page.rows_per_strip = 82;
      std::string bytes = tiff_bytes(dir, page);
      ASSERT_FALSE(bytes.empty());
      set_value(bytes, 256, side);
      if (oneStrip) {
        set_value(bytes, 257, side);
        set_value(bytes, 278, side);
      }
      if (compression == COMPRESSION_JPEG || compression == COMPRESSION_WEBP) {
        ASSERT_TRUE(vt::testing::restate_tiff_frames(bytes, compression, side, oneStrip ? side : 16));
      }
      ASSERT_TRUE(vt::testing::write_file(path, bytes));
      expect_refused_everywhere(path, "TIFF", std::size_t{4} << 20);
      ++tried;
    }
  }
  EXPECT_GE(tried, 16);
}

// Data that decode to more or fewer bytes than the layout needs, for every compression: the
// samples' size halved (BitsPerSample 16 -> 8), RGB relabelled YCbCr (whose default
// subsampling halves the bytes), SampleFormat relabelled, the compression relabelled, every
// strip pointing at the first one's data; and one uncompressed strip whose ImageLength was
// raised, which libtiff would read with the bytes that follow it by estimating its byte count.
// Refused on every road, nothing delivered.
TEST(LyingHeader, DataDecodingToOtherBytesThanTheLayoutNeedsAreRefused) {
  TempDir dir;
  const std::string path = dir.file("relabelled.tif");
  int tried = 0;
  for (const int compression : kEveryCompression) {
    // Fax data are bilevel: relabelled, they decode to rows of other widths (see above).
    if (!TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression)) || compression == COMPRESSION_CCITTFAX3 ||
        compression == COMPRESSION_CCITTFAX4)
      continue;
    // 8-bit RGB, and 16-bit where the codec takes it; strips of 16 rows.
    const bool eightBit = compression == COMPRESSION_WEBP || compression == COMPRESSION_JPEG;
    const TiffPage page = lying_subject(compression, false);
    TiffPage deep = page;
    deep.bits = 16;
    deep.pixels = smooth(120, 82, 3, 16);
    deep.predictor = compression == COMPRESSION_LZW || compression == COMPRESSION_ZSTD ? 2 : 0;
    const std::string sound = tiff_bytes(dir, page), sound16 = eightBit ? std::string() : tiff_bytes(dir, deep);
    ASSERT_FALSE(sound.empty());
    struct Lie {
      const char* what;
      std::function<bool(std::string&)> apply;
      bool deep = false;  // told of the 16-bit subject
    };
    std::vector<Lie> lies = {
        {"SampleFormat signed", [](std::string& b) { return vt::testing::set_tiff_values(b, 339, 2); }},
        {"strips sharing one offset",
         [](std::string& b) { return vt::testing::set_tiff_values(b, 273, vt::testing::tiff_values(b, 273).at(0)); }},
        {"compression relabelled",
         [compression](std::string& b) {
           // PackBits of samples that hardly repeat holds as many bytes as its rows, a run
           // header in 128 bytes: told from uncompressed samples by nothing.
           const int other = compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS ? COMPRESSION_LZW
                                                                                                      : COMPRESSION_NONE;
           return vt::testing::set_tiff_value(b, 259, static_cast<std::uint32_t>(other));
         }},
    };
    // PixarLog data state nowhere what they decode to, and libtiff stops decoding them once a
    // strip's rows are full: more data than the rows need would be found only by decoding them
    // a second time, which sound files must not pay for. ZSTD data are decoded to their end.
    const bool untold = compression == COMPRESSION_PIXARLOG;
    if (compression != COMPRESSION_JPEG && !untold)
      lies.push_back({"RGB relabelled YCbCr", [](std::string& b) { return vt::testing::set_tiff_value(b, 262, 6); }});
    if (!eightBit && !untold)
      lies.push_back({"BitsPerSample halved", [](std::string& b) { return vt::testing::set_tiff_values(b, 258, 8); }, true});
    for (const Lie& lie : lies) {
      SCOPED_TRACE(std::to_string(compression) + " " + lie.what);
      std::string bytes = lie.deep ? sound16 : sound;
      ASSERT_TRUE(lie.apply(bytes));
      ASSERT_TRUE(vt::testing::write_file(path, bytes));
      for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        const Outcome o = road.run(path);
        EXPECT_NE(o.code, kDecodeOk) << "read with other pixels";
        EXPECT_FALSE(o.delivered);
        EXPECT_TRUE(o.pixels.empty());
      }
      ++tried;
    }
  }
  EXPECT_GE(tried, 30);
  // One uncompressed strip of all rows, a profile after it, ImageLength raised by 2.
  TiffPage page = vt::testing::tiff_page(40, 30, 3, 8);
  page.pixels = smooth(40, 30, 3, 8);
  page.icc.assign(600, 0x7F);
  std::string bytes = tiff_bytes(dir, page);
  ASSERT_FALSE(bytes.empty());
  set_value(bytes, 278, 0xFFFFFFFFu);  // as without the tag: one strip
  set_value(bytes, 257, 32);
  ASSERT_TRUE(vt::testing::write_file(path, bytes));
  expect_refused_everywhere(path, "TIFF", std::size_t{4} << 20);
  // The same of floats: not left to the plain float reader, and refused by the representations.
  TiffPage floats = vt::testing::tiff_page(40, 30, 3, 32, SAMPLEFORMAT_IEEEFP);
  floats.pixels = vt::testing::sample_bytes(std::vector<float>(40 * 30 * 3, 0.5f));
  floats.icc.assign(600, 0x7F);
  bytes = tiff_bytes(dir, floats);
  set_value(bytes, 278, 0xFFFFFFFFu);
  set_value(bytes, 257, 32);
  ASSERT_TRUE(vt::testing::write_file(path, bytes));
  ImageLayout layout;
  std::string why;
  ASSERT_EQ(check_tiff_layout(path, &layout, &why), kDecodeOk) << why;
  EXPECT_FALSE(layout.plainFloat);
  std::vector<BitmapRep> reps;
  EXPECT_EQ(decode_bitmap_reps_file(path, &reps, &why), kDecodeCorrupt);
  EXPECT_NE(why.find("StripByteCounts"), std::string::npos) << why;
}

// Whole pictures that peers read: a JPEG-compressed TIFF whose strip holds two zero bytes
// between its header's markers, and a palette TIFF with an alpha sample (as office software and
// image tools write it). Each is read on every road with the pixels of its sound twin (the
// palette's alpha set aside).
TEST(LyingHeader, JpegHeaderPaddingAndPaletteAlphaTiffsAreReadAsTheirTwins) {
  TempDir dir;
  struct Pair {
    const char* what;
    std::string twin, subject;
  };
  std::vector<Pair> pairs;
  if (TIFFIsCODECConfigured(COMPRESSION_JPEG)) {
    TiffPage page = lying_subject(COMPRESSION_JPEG, false);
    page.rows_per_strip = 82;  // one strip: its offset and count lie in their entries
    const std::string sound = tiff_bytes(dir, page);
    ASSERT_FALSE(sound.empty());
    const std::uint32_t at = vt::testing::tiff_values(sound, 273).at(0), count = vt::testing::tiff_values(sound, 279).at(0);
    std::string strip = sound.substr(at, count);
    std::size_t frame = 2;
    while (frame + 1 < strip.size() && !(static_cast<std::uint8_t>(strip[frame]) == 0xFF &&
                                         (static_cast<std::uint8_t>(strip[frame + 1]) & 0xFC) == 0xC0))
      ++frame;
    ASSERT_LT(frame + 1, strip.size());
    strip.insert(frame, std::string(2, '\0'));
    std::string padded = sound + strip;
    set_value(padded, 273, static_cast<std::uint32_t>(sound.size()));
    set_value(padded, 279, count + 2);
    pairs.push_back({"JPEG in TIFF, padded header", sound, padded});
  }
  {
    TiffPage twin = vt::testing::tiff_page(40, 30, 1, 8);
    twin.photometric = PHOTOMETRIC_PALETTE;
    twin.rows_per_strip = 10;
    twin.pixels = smooth(40, 30, 1, 8);
    twin.extra_tags = [](struct tiff* t) {
      static std::vector<std::uint16_t> r(256), g(256), b(256);
      for (int i = 0; i < 256; ++i) r[i] = static_cast<std::uint16_t>(i * 257), g[i] = 65535 - r[i], b[i] = 1000;
      TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    };
    TiffPage alpha = twin;
    alpha.spp = 2;
    alpha.pixels.clear();
    for (std::size_t i = 0; i < twin.pixels.size(); ++i) alpha.pixels.insert(alpha.pixels.end(), {twin.pixels[i], 200});
    pairs.push_back({"palette + alpha", tiff_bytes(dir, twin), tiff_bytes(dir, alpha)});
  }
  const std::string twinPath = dir.file("twin.tif"), path = dir.file("subject.tif");
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    ASSERT_TRUE(vt::testing::write_file(twinPath, pair.twin));
    ASSERT_TRUE(vt::testing::write_file(path, pair.subject));
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      const Outcome want = road.run(twinPath), got = road.run(path);
      ASSERT_EQ(want.code, kDecodeOk) << want.why;
      EXPECT_EQ(got.code, kDecodeOk) << got.why;
      EXPECT_TRUE(got.pixels == want.pixels);
    }
  }
}

}  // namespace
}  // namespace vt::platform::lying_header
