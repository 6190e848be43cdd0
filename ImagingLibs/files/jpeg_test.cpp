/*
 * Checks the JPEG entry points mostly by round trip: small gradients are written to a temporary
 * folder, taken apart with the local marker parser, and read back through the metadata, profile
 * and thumbnail readers. For cases the writer cannot produce, with_segments splices hand-made
 * segments into a freshly written file. Tests that provoke errors capture descriptor 2 around the
 * calls, so the messages can be compared or kept out of the test output. The last test runs
 * failing and succeeding calls in parallel.
 */
#include "files/jpeg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/exif_reader.h"
#include "files/xmp_reader.h"
#include "testing/capture.h"
#include "testing/image_compare.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/write_failure.h"

namespace vt {
namespace {

using testing::CaptureFd;
using testing::TempDir;

// data is the payload alone, without the marker code and the two length bytes.
struct Marker {
  int code;
  std::string data;
};

// The markers of a JPEG file from SOI up to (not including) the start of scan.
std::vector<Marker> markers(const std::string& f) {
  std::vector<Marker> out;
  std::size_t p = 2;
  // Also stops where a marker should begin but the byte is not 0xFF, so a wrongly announced length
  // shows up as missing markers.
  while (p + 4 <= f.size() && static_cast<std::uint8_t>(f[p]) == 0xFF) {
    const int code = static_cast<std::uint8_t>(f[p + 1]);
    if (code == 0xDA) break;
    // The stored length counts its own two bytes. A JFIF APP0 with length 16 gives 14 bytes of
    // data, and p moves from 2 to 20.
    const std::size_t len = static_cast<std::uint8_t>(f[p + 2]) << 8 | static_cast<std::uint8_t>(f[p + 3]);
    out.push_back({code, f.substr(p + 4, len - 2)});
    p += 2 + len;
  }
  return out;
}

// The two resolutions differ so that swapped X and Y would be noticed, and orientation 6 differs
// from the usual 1.
ImageWriteSpec rgb_spec(int w, int h, int spp = 3) {
  ImageWriteSpec s{};
  s[kSpecWidth] = w;
  s[kSpecHeight] = h;
  s[kSpecSpp] = spp;
  s[kSpecBits] = 8;
  s[kSpecDpiX] = 300;
  s[kSpecDpiY] = 240;
  s[kSpecOrientation] = 6;
  return s;
}

// Smooth ramps survive JPEG compression with little loss, and the step of 30 between channels
// exposes a swapped order. At 64 by 48 with three channels the peak is 126 + 47 + 60 = 233, so
// nothing wraps.
std::vector<std::uint8_t> gradient(int w, int h, int spp) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * spp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) px[(static_cast<std::size_t>(y) * w + x) * spp + c] = static_cast<std::uint8_t>(x * 2 + y + c * 30);
  return px;
}

// The aperture is the fraction 2200/100, read back as 22. The ampersand in the lens name has to
// survive the XML of the XMP packet.
MetadataBuf canon() {
  MetadataBuf m{};
  std::strcpy(m.model, "Canon EOS 30D");
  m.numExposure = 1;
  m.denExposure = 400;
  m.numAperture = 2200;
  m.denAperture = 100;
  m.iso = 640;
  std::strcpy(m.date_time, "2013:07:14 18:05:00");
  std::strcpy(m.lens, "EF-S 17-55 & more");
  return m;
}

// Shows the intended pair of calls: mode 1 gives the dimensions, from which the buffer for the
// full decode is sized.
std::string decode_file(const std::string& bytes, int* w, int* h, int* c) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int n = static_cast<int>(bytes.size());
  EXPECT_GT(vtread_jpg_thumbnail(data, n, 1, w, h, c, nullptr), 0);
  std::string px(static_cast<std::size_t>(*w) * *h * *c, '\0');
  EXPECT_EQ(vtread_jpg_thumbnail(data, n, 0, w, h, c, reinterpret_cast<std::uint8_t*>(px.data())),
            static_cast<int>(px.size()));
  return px;
}

TEST(Jpeg, WrittenFileCarriesEveryMarkerInOrder) {
  TempDir dir;
  const std::string path = dir.file("a.jpg");
  const int w = 64, h = 48;
  const auto px = gradient(w, h, 3);
  ImageWriteSpec spec = rgb_spec(w, h);
  std::vector<std::uint8_t> icc(100);
  for (int i = 0; i < 100; ++i) icc[i] = static_cast<std::uint8_t>(i);
  spec[kSpecIccLength] = 100;
  // The length 15 takes in the literal's terminating NUL, which makes it odd and forces the pad
  // byte.
  const std::string iptc("\x1C\x02\x00\x00\x02\x00\x02\x1C\x02\x19\x00\x02HD", 14 + 1);  // odd length 15
  GpsInfo gps{};
  gps.latitudeRef = 'N';
  gps.latitude[0] = 0;
  gps.latitude[1] = 1;
  MethodSettings s{};
  s[1] = 70;
  const MetadataBuf meta = canon();
  ASSERT_EQ(VTwritejpg(path.c_str(), 90, &spec, w * 3, icc.data(), &meta, &gps, static_cast<int>(iptc.size()),
                       reinterpret_cast<const std::uint8_t*>(iptc.data()), 1, &s, px.data()),
            h);
  const std::string f = testing::read_file(path);
  ASSERT_EQ(f.substr(0, 2), "\xFF\xD8");
  const auto ms = markers(f);
  // Five application markers (JFIF, EXIF, IPTC, XMP, ICC) and at least one table.
  ASSERT_GE(ms.size(), 6u);
  EXPECT_EQ(ms[0].code, 0xE0);
  EXPECT_EQ(ms[0].data.substr(0, 5), std::string("JFIF\0", 5));
  // The JFIF payload has 5 bytes of identifier and 2 of version, so the unit is at 7 and the
  // densities start at 8.
  EXPECT_EQ(ms[0].data[7], 1);  // dots per inch
  EXPECT_EQ(ms[0].data.substr(8, 4), testing::be16(300) + testing::be16(240));
  EXPECT_EQ(ms[1].code, 0xE1);
  EXPECT_EQ(ms[1].data.substr(0, 6), std::string("Exif\0\0", 6));
  EXPECT_EQ(ms[2].code, 0xED);
  // 26 bytes of resource framing plus one pad byte: 15 + 27 = 42.
  EXPECT_EQ(ms[2].data.size(), iptc.size() + 27);  // odd: padded
  // Starts after the 14-byte Photoshop identifier. The recorded length is 15, not the padded 16.
  EXPECT_EQ(ms[2].data.substr(14, 12), "8BIM" + testing::be16(0x0404) + testing::be16(0) + testing::be32(15));
  EXPECT_EQ(ms[3].code, 0xE1);
  EXPECT_EQ(ms[3].data.substr(0, 29), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  EXPECT_EQ(ms[4].code, 0xE2);
  EXPECT_EQ(ms[4].data.substr(0, 14), std::string("ICC_PROFILE\0\1\1", 14));
  EXPECT_EQ(ms[5].code, 0xDB);  // then the library's tables

  // Read back through the metadata reader.
  ExifInfo info{};
  ASSERT_EQ(getExifData(path.c_str(), kExifKindJpeg, &info), 1);
  EXPECT_STREQ(info.model, "Canon EOS 30D");
  EXPECT_FLOAT_EQ(info.exposureTime, 1.0f / 400);
  EXPECT_FLOAT_EQ(info.fNumber, 22.0f);
  EXPECT_EQ(info.iso, 640);
  EXPECT_EQ(info.orientation, 6);
  EXPECT_STREQ(info.date_time, "2013:07:14 18:05:00");
  EXPECT_EQ(std::string(info.lens, strnlen(info.lens, 64)), "EF-S 17-55 & more");
  EXPECT_EQ(info.latitudeRef, 'N');
  EXPECT_EQ(info.latitude[1], 1);  // 0/1 degrees kept
  EXPECT_EQ(info.iptc_datalen, 15);
  // The offset counts from the start of the file, so the raw bytes can be compared directly.
  EXPECT_EQ(f.substr(static_cast<std::size_t>(info.iptc_offset), 15), iptc);
  ASSERT_GT(info.xmp_datalen, 0);
  // The extra zero byte terminates the packet, and the size passed below counts it.
  std::vector<char> packet(static_cast<std::size_t>(info.xmp_datalen) + 1, 0);
  std::memcpy(packet.data(), f.data() + info.xmp_offset, static_cast<std::size_t>(info.xmp_datalen));
  MethodSettings back{};
  EXPECT_GT(get_settings_from_xmp(1, info.xmp_datalen + 1, packet.data(), nullptr, &back), 0);
  EXPECT_EQ(back[1], 70);

  ImageFileInfo fi{};
  EXPECT_EQ(infojpg(path.c_str(), &fi), 8);
  EXPECT_EQ(fi[kInfoWidth], w);
  EXPECT_EQ(fi[kInfoHeight], h);
  EXPECT_EQ(fi[kJpegInfoComponents], 3);
  EXPECT_EQ(fi[kJpegInfoBits], 8);
  EXPECT_EQ(fi[kJpegInfoDensityX], 300);
  EXPECT_EQ(fi[kJpegInfoDensityY], 240);
  EXPECT_EQ(fi[kInfoIccLength], 100);
  std::vector<std::uint8_t> got(100);
  EXPECT_EQ(jpg_profile(path.c_str(), got.data(), 100), 100);
  EXPECT_EQ(got, icc);
  // One byte short of the profile is refused outright, not filled partly.
  EXPECT_EQ(jpg_profile(path.c_str(), got.data(), 99), -2);  // never past the caller's buffer

  int dw, dh, dc;
  const std::string dec = decode_file(f, &dw, &dh, &dc);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  ASSERT_EQ(dc, 3);
  const auto* decoded = reinterpret_cast<const std::uint8_t*>(dec.data());
  // Compression is lossy, so the pixels are compared with a tolerance.
  EXPECT_TRUE(testing::images_within(testing::image_ref(decoded, w, h, 3), testing::image_ref(px, w, h, 3),
                                     {.tolerance = 11}));
}

// Tests both sides of the chunk limit: 65519 bytes fill one marker, 65520 need a second one.
TEST(Jpeg, IccChunking) {
  TempDir dir;
  const auto px = gradient(8, 8, 3);
  for (int len : {65519, 65520}) {
    SCOPED_TRACE(len);
    std::vector<std::uint8_t> icc(static_cast<std::size_t>(len));
    // The pattern repeats after 256 bytes, so lost or shifted bytes at the join would show.
    for (int i = 0; i < len; ++i) icc[i] = static_cast<std::uint8_t>(i * 7);
    ImageWriteSpec spec = rgb_spec(8, 8);
    spec[kSpecIccLength] = len;
    // The same name serves both lengths, so the second pass also replaces an existing file.
    const std::string path = dir.file("icc.jpg");
    ASSERT_EQ(VTwritejpg(path.c_str(), 80, &spec, 24, icc.data(), nullptr, nullptr, 0, nullptr, 0, nullptr, px.data()), 8);
    std::vector<Marker> app2;
    for (const auto& m : markers(testing::read_file(path)))
      if (m.code == 0xE2) app2.push_back(m);
    ASSERT_EQ(app2.size(), len == 65519 ? 1u : 2u);
    // 65533 bytes, the most a marker can hold next to its length field.
    EXPECT_EQ(app2[0].data.size(), 65519u + 14);
    EXPECT_EQ(app2[0].data[12], 1);
    // The count byte in the first marker must match the number of markers found.
    EXPECT_EQ(static_cast<int>(app2[0].data[13]), static_cast<int>(app2.size()));
    if (app2.size() == 2) {
      EXPECT_EQ(app2[1].data.size(), 1u + 14);
    }
    std::vector<std::uint8_t> back(static_cast<std::size_t>(len));
    EXPECT_EQ(jpg_profile(path.c_str(), back.data(), len), len);
    EXPECT_EQ(back, icc);
  }
}

// A written JPEG with extra segments inserted after its APP0 marker (and APP0 dropped when asked).
std::string with_segments(const std::vector<std::string>& segs, bool keepApp0 = true) {
  TempDir dir;
  const auto px = gradient(8, 8, 3);
  ImageWriteSpec spec = rgb_spec(8, 8);
  const std::string path = dir.file("b.jpg");
  EXPECT_EQ(VTwritejpg(path.c_str(), 80, &spec, 24, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data()), 8);
  const std::string f = testing::read_file(path);
  // APP0 starts at offset 2 and its length field at 4. That length counts from the field itself,
  // so 16 puts the end at 20.
  const std::size_t app0End = 4 + ((static_cast<std::uint8_t>(f[4]) << 8) | static_cast<std::uint8_t>(f[5]));
  // Without APP0 just the two SOI bytes are kept; the new segments follow in either case.
  std::string out = keepApp0 ? f.substr(0, app0End) : f.substr(0, 2);
  for (const auto& s : segs) out += s;
  return out + f.substr(app0End);
}

// seq and count are written as given, even when they contradict each other, so that broken sets
// can be built.
std::string icc_segment(int seq, int count, const std::string& bytes) {
  return testing::jpeg_segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + static_cast<char>(count) + bytes);
}

// The accepted sets are a single chunk numbered 0 and two chunks in reverse order. A gap, a
// repeated number, differing counts, an empty profile and a marker shorter than the ICC header all
// have to read as no profile.
TEST(Jpeg, ProfileReassembly) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> segs;
    std::string profile;  // empty: none
  } cases[] = {
      {"0 of 1", {icc_segment(0, 1, "abc")}, "abc"},
      {"out of order", {icc_segment(2, 2, "def"), icc_segment(1, 2, "abc")}, "abcdef"},
      {"1 and 3 of 3", {icc_segment(1, 3, "a"), icc_segment(3, 3, "c")}, ""},
      {"twice 1", {icc_segment(1, 2, "a"), icc_segment(1, 2, "b")}, ""},
      {"counts differ", {icc_segment(1, 2, "a"), icc_segment(2, 3, "b")}, ""},
      {"empty chunks", {icc_segment(1, 1, "")}, ""},
      {"short marker", {testing::jpeg_segment(0xE2, "ICC_PROF")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("p.jpg");
    ASSERT_TRUE(testing::write_file(path, with_segments(c.segs)));
    // 16 bytes are more than any profile in the table needs, so -2 cannot occur here.
    std::vector<std::uint8_t> buf(16, 0);
    EXPECT_EQ(jpg_profile(path.c_str(), buf.data(), 16), static_cast<int>(c.profile.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(c.profile.size())), c.profile);
    ImageFileInfo fi{};
    // A value that cannot be a length: it must still be there when the file has no usable profile.
    fi[kInfoIccLength] = -7;
    EXPECT_EQ(infojpg(path.c_str(), &fi), 8);
    EXPECT_EQ(fi[kInfoIccLength], c.profile.empty() ? -7 : static_cast<int>(c.profile.size()));
  }
  // Without a JFIF marker the library's default densities are reported.
  const std::string path = dir.file("nojfif.jpg");
  ASSERT_TRUE(testing::write_file(path, with_segments({}, false)));
  ImageFileInfo fi{};
  EXPECT_EQ(infojpg(path.c_str(), &fi), 8);
  // libjpeg sets both densities to 1 when no JFIF marker supplies them.
  EXPECT_EQ(fi[kJpegInfoDensityX], 1);
  EXPECT_EQ(fi[kJpegInfoDensityY], 1);
}

TEST(Jpeg, MetadataMarkersOnlyWhenThereIsSomething) {
  TempDir dir;
  const auto px = gradient(8, 8, 3);
  ImageWriteSpec spec = rgb_spec(8, 8);
  const std::string path = dir.file("m.jpg");
  // Writes the same path anew on each call and returns its markers. Index 0 is the JFIF marker, so
  // index 1 shows what was added, or the first table if nothing was.
  auto codes = [&](const MetadataBuf& m, int method) {
    EXPECT_EQ(VTwritejpg(path.c_str(), 80, &spec, 24, nullptr, &m, nullptr, 0, nullptr, method, nullptr, px.data()), 8);
    return markers(testing::read_file(path));
  };
  MetadataBuf m{};
  auto ms = codes(m, 0);  // orientation only: no EXIF, no XMP
  EXPECT_EQ(ms[1].code, 0xDB);
  std::strcpy(m.model, "ILCE-7");
  ms = codes(m, 0);
  ASSERT_EQ(ms[1].code, 0xE1);
  // Skips the 6 identifier bytes and the 8-byte TIFF header; IFD0 begins there with its entry
  // count.
  EXPECT_EQ(ms[1].data[6 + 8], 2);  // IFD0 entry count: Model and orientation
  EXPECT_EQ(ms[2].code, 0xDB);
  MetadataBuf lensOnly{};
  std::strcpy(lensOnly.lens, "Lens");
  // A lens text alone leads to an XMP packet but no EXIF block, so the first APP1 found is the XMP
  // one.
  ms = codes(lensOnly, 0);
  ASSERT_EQ(ms[1].code, 0xE1);
  EXPECT_NE(ms[1].data.find("<aux:Lens>Lens</aux:Lens>"), std::string::npos);
  EXPECT_EQ(ms[1].data.find("vttm"), std::string::npos);
}

TEST(Jpeg, GreyHighBytesAndOversizeIptc) {
  TempDir dir;
  const int w = 16, h = 4;
  std::vector<std::uint16_t> px(static_cast<std::size_t>(w) * h);
  // The cast cuts the value to 16 bits, so the high bytes run 0, 16 up to 240 in each row. The low
  // byte 0xAB is there to be dropped: 0x10AB must come back as about 0x10.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>((i * 16) << 8 | 0xAB);
  ImageWriteSpec spec = rgb_spec(w, h, 1);
  spec[kSpecFrom16] = 1;
  // 65508 + 26 = 65534, one byte above the marker limit, so the block is left out with a message
  // while the image is still written.
  std::string iptc(65508, '\x1C');
  const std::string path = dir.file("g.jpg");
  CaptureFd err(2);
  const int r = VTwritejpg(path.c_str(), 100, &spec, w, nullptr, nullptr, nullptr, static_cast<int>(iptc.size()),
                           reinterpret_cast<const std::uint8_t*>(iptc.data()), 0, nullptr, px.data());
  const std::string text = err.finish();
  ASSERT_EQ(r, h);
  EXPECT_NE(text.find("IPTC"), std::string::npos);
  int dw, dh, dc;
  const std::string dec = decode_file(testing::read_file(path), &dw, &dh, &dc);
  EXPECT_EQ(dc, 1);
  for (std::size_t i = 0; i < px.size(); ++i)
    EXPECT_NEAR(static_cast<std::uint8_t>(dec[i]), px[i] >> 8, 2) << i;
  for (const auto& m : markers(testing::read_file(path))) EXPECT_NE(m.code, 0xED);
  // 65506 bytes still fit (65507, odd, needs a pad byte and does not).
  iptc.resize(65506);
  ASSERT_EQ(VTwritejpg(path.c_str(), 100, &spec, w, nullptr, nullptr, nullptr, static_cast<int>(iptc.size()),
                       reinterpret_cast<const std::uint8_t*>(iptc.data()), 0, nullptr, px.data()),
            h);
  // With no EXIF to write, the IPTC marker comes directly after JFIF.
  EXPECT_EQ(markers(testing::read_file(path))[1].code, 0xED);
}

// The results are gathered while standard error is captured and checked afterwards. The captured
// text is compared whole, so adding or reordering calls changes the expected string.
TEST(Jpeg, Failures) {
  TempDir dir;
  const auto px = gradient(8, 8, 4);
  ImageWriteSpec spec = rgb_spec(8, 8, 4);  // four samples given as RGB
  CaptureFd err(2);
  const int four = VTwritejpg(dir.file("f.jpg").c_str(), 80, &spec, 32, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data());
  // The folder does not exist, so the call stops at opening the file and returns -1, not the -3 of
  // a library error.
  const int noDir = VTwritejpg(dir.file("no/f.jpg").c_str(), 80, &spec, 32, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data());
  // The stride of 32 now exceeds the 24 samples needed, which is allowed: the rest of a row is
  // padding.
  spec[kSpecSpp] = 3;
  int full;
  {
    // The inner block limits the write failure to this one call; bad.jpg must be written normally
    // afterwards.
    testing::WriteFailureScope disk(100);
    full = VTwritejpg(dir.file("full.jpg").c_str(), 80, &spec, 32, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                      px.data());
  }
  // A failed write must not leave a partial file under the target name.
  const bool fullLeftBehind = std::filesystem::exists(dir.file("full.jpg"));
  // After SOI and the APP0 code, the letters ga are read as the length 0x6761, or 26465 bytes,
  // though only five more follow.
  ASSERT_TRUE(testing::write_file(dir.file("bad.jpg"), "\xFF\xD8\xFF\xE0garbage"));
  ImageFileInfo fi{};
  const int info = infojpg(dir.file("bad.jpg").c_str(), &fi);
  std::uint8_t buf[4];
  const int prof = jpg_profile(dir.file("bad.jpg").c_str(), buf, 4);
  const std::string text = err.finish();
  EXPECT_EQ(four, -3);
  EXPECT_EQ(noDir, -1);
  EXPECT_EQ(full, -3);
  EXPECT_FALSE(fullLeftBehind);
  EXPECT_EQ(info, -3);
  EXPECT_EQ(prof, -3);
  EXPECT_EQ(text, "jpeglib call from VTwritejpg returned an error\ncan't open " + dir.file("no/f.jpg") +
                      "\njpeglib call from VTwritejpg returned an error\njpeglib call from infojpg returned an error\n"
                      "jpeglib call from jpg_profile returned an error\n");
  EXPECT_EQ(infojpg(dir.file("none.jpg").c_str(), &fi), -1);
  EXPECT_EQ(jpg_profile(dir.file("none.jpg").c_str(), buf, 4), -1);
}

TEST(Jpeg, ThumbnailDecoderStaysInsideItsBytes) {
  // The APP3 payload is something the decoder skips, so a cut inside it exercises the skip
  // callback and not just the refill.
  const std::string f = with_segments({testing::jpeg_segment(0xE3, std::string(300, 'x'))});
  int w = -1, h = -1, c = -1;
  // The filler 0xEE shows whether the size query touches the output.
  std::vector<std::uint8_t> out(8 * 8 * 3, 0xEE);
  EXPECT_EQ(vtread_jpg_thumbnail(reinterpret_cast<const std::uint8_t*>(f.data()), static_cast<int>(f.size()), 1, &w, &h, &c, out.data()), 8);
  EXPECT_EQ(out[0], 0xEE);  // mode 1 writes nothing
  CaptureFd err(2);
  // The cuts fall near the end of the file, inside the 300-byte segment, and inside the JFIF
  // marker. Each has to give -3.
  for (std::size_t n : {f.size() - 40, std::size_t{100}, std::size_t{10}}) {
    // Exact-size copy of the truncated data: ASan reports any read beyond it.
    std::unique_ptr<std::uint8_t[]> part(new std::uint8_t[n]);
    std::memcpy(part.get(), f.data(), n);
    EXPECT_EQ(vtread_jpg_thumbnail(part.get(), static_cast<int>(n), 0, &w, &h, &c, out.data()), -3) << n;
  }
  EXPECT_NE(err.finish().find("jpeglib call from vtread_jpg_thumbnail returned an error\n"), std::string::npos);
  EXPECT_EQ(vtread_jpg_thumbnail(nullptr, 10, 1, &w, &h, &c, nullptr), -1);
}

TEST(Jpeg, TwoThreadsAtOnce) {
  // Failing and succeeding JPEG work overlap: each call keeps its own recovery point.
  const std::string good = with_segments({});
  // Half a file makes the decoder run out of data, so this thread takes the error path in every
  // round.
  const std::string bad = good.substr(0, good.size() / 2);
  // Atomic because the two workers and the main thread may all increment it.
  std::atomic<int> wrong{0};
  CaptureFd err(2);
  auto decode = [&](const std::string& bytes, int expected) {
    for (int i = 0; i < 200; ++i) {
      int w, h, c;
      std::vector<std::uint8_t> out(8 * 8 * 3);
      const int r = vtread_jpg_thumbnail(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         static_cast<int>(bytes.size()), 0, &w, &h, &c, out.data());
      if (r != expected) ++wrong;
    }
  };
  // std::thread copies its arguments, so cref is used to share the strings; they outlive the
  // threads, which are joined below.
  std::thread a(decode, std::cref(bad), -3);
  std::thread b(decode, std::cref(good), 8 * 8 * 3);
  TempDir dir;
  const auto px = gradient(8, 8, 3);
  ImageWriteSpec spec = rgb_spec(8, 8);
  // The main thread writes files while both workers decode, so a recovery point shared between
  // calls would send an error into the wrong one.
  for (int i = 0; i < 50; ++i)
    if (VTwritejpg(dir.file("t.jpg").c_str(), 80, &spec, 24, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data()) != 8) ++wrong;
  a.join();
  b.join();
  // Ends the capture after the joins, so the messages of the failing decodes stay out of the test
  // output. Their text is not checked.
  err.finish();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vt
