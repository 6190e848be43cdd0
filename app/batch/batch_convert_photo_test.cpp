/*
 * Checks the single-photo batch steps from loading to saving, mostly on tiny pictures whose
 * samples follow a formula, so that expected pixels can be computed in the test. Files are written
 * into a temporary folder and read through load(), which returns the status, the report text and
 * the photo together. The loaded photo then feeds the reductions, the tone mappers or
 * saveResultImage. Tone-mapped and HDR pixels are compared byte for byte with direct calls of the
 * lower-level functions, so the parameters set here must match those the wrappers use. Camera raw
 * cases mostly replace the decoder entries of ConvertLoadServices and so need no real raw file.
 */
#include "app/batch/batch_convert_photo.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>

#include "app/merge/file_kinds.h"
#include "files/jpeg.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "files/tiff_writer.h"
#include "foundation/hdr_stats.h"
#include "foundation/pyramid.h"
#include "foundation/rgbe.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/write_failure.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::app::batch {
namespace {

using vt::testing::TempDir;

// Interleaved samples of a smooth colour picture: sample c of pixel (x, y).
std::vector<std::uint8_t> picture8(int w, int h, int spp) {
  // The cast keeps the low eight bits, so larger pictures wrap: at 48 × 40 with 3 samples the last
  // one is 20 + 141 + 78 + 80 = 319, stored as 63. Tests compare with this same function, so the
  // wrap does no harm.
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * spp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) v[(static_cast<std::size_t>(y) * w + x) * spp + c] = static_cast<std::uint8_t>(20 + 3 * x + 2 * y + 40 * c);
  return v;
}

// Writes a TIFF fixture and returns its path. The format is the TIFF sample format, 1 for unsigned
// integers and 3 for floating point. A failed write only marks the test as failed; the path is
// still returned.
std::string tiff(const TempDir& dir, const char* name, int w, int h, int spp, int bits, int format = 1,
                 std::vector<std::uint8_t> pixels = {}) {
  auto page = vt::testing::tiff_page(w, h, spp, bits, format);
  // Without pixels of its own the page gets picture8 with one "channel" for each byte of a pixel.
  // For 3 samples of 16 bits that is 3 × 16 / 8 = 6 channels, so each 16-bit sample is made of two
  // neighbouring byte channels.
  page.pixels = pixels.empty() ? picture8(w, h, spp * bits / 8) : std::move(pixels);
  const std::string path = dir.file(name);
  EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
  return path;
}

// A Photoshop file with raw planar channels (channel c of pixel (x, y) = 10 c + 3 y + x).
std::string psd(const TempDir& dir, const char* name, int channels, int w, int h, int depth) {
  using vt::testing::be16;
  using vt::testing::be32;
  // The Photoshop header is big-endian and has a fixed order: signature, version 1, six reserved
  // zero bytes, channel count, height before width, depth and colour mode. The mode is 3 (RGB)
  // whatever the channel count, so a one-channel file made here still calls itself RGB.
  std::string out = "8BPS" + be16(1) + std::string(6, '\0') + be16(static_cast<std::uint16_t>(channels)) +
                    be32(static_cast<std::uint32_t>(h)) + be32(static_cast<std::uint32_t>(w)) +
                    be16(static_cast<std::uint16_t>(depth)) + be16(3);
  // Three zero lengths leave the colour mode data, the image resources and the layer section
  // empty; the final 16-bit zero says that the channel data is not compressed.
  out += be32(0) + be32(0) + be32(0) + be16(0);
  // Channels follow one another whole, not interleaved. Samples are big-endian, so the leading
  // bytes are zero and the value sits in the last one: at 16 bits, channel 2 of pixel (2, 1) is 20
  // + 3 + 2 = 25, written as 0 and 25.
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int b = 0; b < depth / 8; ++b) out += static_cast<char>(b + 1 < depth / 8 ? 0 : 10 * c + 3 * y + x);
  const std::string path = dir.file(name);
  EXPECT_TRUE(vt::testing::write_file(path, out));
  return path;
}

// What the raw converter gives for a 4 × 3 photo: 16-bit RGB rows, byte i holding i.
std::shared_ptr<vt::platform::BitmapRep> rawBitmap16() {
  vt::platform::BitmapFormat f;
  f.width = 4;
  f.height = 3;
  f.bitsPerSample = 16;
  f.samplesPerPixel = 3;
  f.bitsPerPixel = 48;
  // Six bytes per pixel and no padding give rows of 24 bytes and 72 bytes in all. That stays below
  // 256, so each byte of the pattern is different and a shifted or swapped sample would show.
  f.bytesPerRow = 4 * 6;
  auto bmp = std::make_shared<vt::platform::BitmapRep>();
  EXPECT_EQ(vt::platform::BitmapRep::create(f, bmp.get()), vt::platform::kDecodeOk);
  for (std::size_t i = 0; i < bmp->dataSize(); ++i) bmp->data()[i] = static_cast<std::uint8_t>(i);
  return bmp;
}

// The default services without a tag keyword, so that the metadata of a loaded photo does not
// depend on a preference. Tests that want a keyword or a replaced decoder change the returned
// copy.
ConvertLoadServices services() {
  ConvertLoadServices s = defaultConvertLoadServices();
  s.tagKeyword.reset();
  return s;
}

// Holds the report as text because a ConvertReport has a mutex and cannot be copied out of load().
struct LoadOutcome {
  ConvertLoad result;
  QString report;
  ConvertPhoto photo;
};
// Runs loadConvertPhoto with default options and a fresh report, so the returned text holds the
// lines of this one load and can be compared whole. The default services are built anew for each
// call that does not pass its own.
LoadOutcome load(const std::string& path, int type, const ConvertLoadServices& s = services(), bool ruridez = false) {
  LoadOutcome o;
  ConvertReport report;
  o.result = loadConvertPhoto(QString::fromStdString(path), type, ruridez, ConvertOptions{}, s, o.photo, report);
  o.report = report.text();
  return o;
}

TEST(ConvertLoad, PhotosOfEightAndSixteenBits) {
  TempDir dir;
  // RGBA 8-bit TIFF: packed RGB, the fourth sample dropped.
  auto rgba = load(tiff(dir, "rgba.tif", 5, 4, 4, 8), 1);
  ASSERT_EQ(rgba.result, ConvertLoad::Loaded) << rgba.report.toStdString();
  const auto src = picture8(5, 4, 4);
  // 5 × 4 pixels of 3 bytes make 60. The check is a lower bound because the buffer is allowed to
  // be longer than the image.
  ASSERT_GE(rgba.photo.pixels.size(), 60u);
  // The source advances by 4 samples per pixel and the result by 3: the blue of the last pixel, p
  // = 19, is result byte 59 and source byte 78. An alpha sample left in place would shift
  // everything after the first pixel.
  for (int p = 0; p < 20; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(rgba.photo.pixels[p * 3 + c], src[p * 4 + c]) << p;
  EXPECT_EQ(rgba.photo.bits(), 8);
  EXPECT_EQ(rgba.photo.spec[kSpecSpp], 3);

  // The failures of the table: their lines, each a counted failure.
  struct Case {
    std::string path;
    int type;
    QString line;
  };
  const std::vector<Case> cases = {
      {tiff(dir, "grey.tif", 5, 4, 1, 8), 1,
       QStringLiteral("## Only color images are supported - found samplesPerPixel 1  for file: grey.tif\r\n")},
      {psd(dir, "five.psd", 5, 4, 3, 8), 3,
       QStringLiteral("## Only color images are supported - found samplesPerPixel 5  for file: five.psd\r\n")},
      {psd(dir, "deep.psd", 3, 4, 3, 32), 3, QStringLiteral("## Could not load deep.psd - damaged or not a supported image\r\n")},
      {dir.file("none.jpg"), 2, QStringLiteral("## Could not load none.jpg - No such file\r\n")},
  };
  // The whole report is compared, so a second line or a missing line end fails the case as well as
  // a wrong text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto o = load(c.path, c.type);
    EXPECT_EQ(o.result, ConvertLoad::Failed);
    EXPECT_EQ(o.report, c.line);
  }

  // A PSD with an alpha channel: RGB with every pixel in place.
  auto alpha = load(psd(dir, "alpha.psd", 4, 4, 3, 8), 3);
  ASSERT_EQ(alpha.result, ConvertLoad::Loaded) << alpha.report.toStdString();
  // The file is planar and the loaded pixels are interleaved, so this checks the reordering too.
  // Pixel (3, 2), channel 2, is at index (2 × 4 + 3) × 3 + 2 = 35 and must hold 20 + 6 + 3 = 29.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(alpha.photo.pixels[(y * 4 + x) * 3 + c], 10 * c + 3 * y + x);

  // 16-bit TIFF stays 16-bit.
  auto sixteen = load(tiff(dir, "s.tif", 6, 5, 3, 16), 1);
  ASSERT_EQ(sixteen.result, ConvertLoad::Loaded);
  EXPECT_EQ(sixteen.photo.bits(), 16);
  // 6 × 5 pixels, 3 samples and 2 bytes per sample give 180 bytes; a photo reduced to 8 bits would
  // give 90.
  EXPECT_EQ(sixteen.photo.imageBytes(), 6u * 5 * 3 * 2);
}

TEST(ConvertLoad, TagKeywordOnlyWhenNotBlank) {
  TempDir dir;
  const std::string path = tiff(dir, "k.tif", 5, 4, 3, 8);
  // An empty keyword and one made of spaces are both set, unlike the reset one in services(), yet
  // neither may produce an IPTC block.
  for (const char* keyword : {"", "   "}) {
    ConvertLoadServices s = services();
    s.tagKeyword = QString::fromLatin1(keyword);
    const auto o = load(path, 1, s);
    ASSERT_EQ(o.result, ConvertLoad::Loaded);
    EXPECT_TRUE(o.photo.iptc.empty()) << "'" << keyword << "'";
  }
  ConvertLoadServices s = services();
  s.tagKeyword = QStringLiteral("holiday");
  const auto o = load(path, 1, s);
  ASSERT_EQ(o.result, ConvertLoad::Loaded);
  // Only the size is checked, 19 bytes for a keyword of seven letters, so changing the word means
  // changing the sum.
  EXPECT_EQ(o.photo.iptc.size(), 7u + 5 + 7);
}

TEST(ConvertLoad, TruncatedAndHostileFiles) {
  TempDir dir;
  const std::string good = tiff(dir, "g.tif", 40, 30, 3, 8);
  const std::string bytes = vt::testing::read_file(good);
  ImageWriteSpec spec{};
  spec[kSpecWidth] = 40;
  spec[kSpecHeight] = 30;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = 8;
  const auto px = picture8(40, 30, 3);
  MetadataBuf meta{};
  GpsInfo gps{};
  // The 120 is the length of a row in bytes, 40 pixels × 3 samples, and must follow the width if
  // the picture changes.
  ASSERT_GT(vt::VTwritejpg(dir.file("g.jpg").c_str(), 90, &spec, 120, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, px.data()), 0);
  const std::string jpg = vt::testing::read_file(dir.file("g.jpg"));
  std::vector<std::uint8_t> rgbe(rgbe_size(40, 30), 0x80);
  ASSERT_GT(vt::vt_io_rgbe_write(dir.file("g.hdr").c_str(), 40, 30, &meta, "", rgbe.data()), 0);
  const std::string hdr = vt::testing::read_file(dir.file("g.hdr"));
  struct Case {
    const char* name;
    const std::string* whole;
    int type;
  };
  for (const Case& c : {Case{"t.tif", &bytes, 1}, Case{"t.jpg", &jpg, 2}, Case{"t.hdr", &hdr, 100}}) {
    // The cuts give an empty file, one that ends inside its header, one with half its bytes and
    // one that lacks only the last three. The last subtraction needs a file of at least three
    // bytes, which the successful writes above provide.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, c.whole->size() / 2, c.whole->size() - 3}) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      // The same name is overwritten for each cut, so a load sees the bytes of its own cut and
      // nothing from the previous one.
      ASSERT_TRUE(vt::testing::write_file(dir.file(c.name), c.whole->substr(0, cut)));
      const auto o = load(dir.file(c.name), c.type);
      if (o.result == ConvertLoad::Loaded) continue;  // a decoder may fill what is missing
      EXPECT_EQ(o.result, ConvertLoad::Failed);
      EXPECT_TRUE(o.report.startsWith(QStringLiteral("## "))) << o.report.toStdString();
    }
  }
  // A Radiance file whose pixels cannot be read is abandoned, not tone-mapped black.
  ASSERT_TRUE(vt::testing::write_file(dir.file("short.hdr"), hdr.substr(0, hdr.size() - 40)));
  // The loop above accepts a cut file that still loads. Here failure is required, since missing
  // Radiance pixels would otherwise go on to the tone mapper as if they were picture.
  const auto r = load(dir.file("short.hdr"), 100);
  EXPECT_EQ(r.result, ConvertLoad::Failed);
  EXPECT_EQ(r.report, QStringLiteral("## Could not load short.hdr - damaged or not a supported image\r\n"));
}

TEST(ConvertLoad, HdrImagesBecomeTheirRgbeImage) {
  TempDir dir;
  // Radiance: a buffer of pyram_len floats, the file's pixels at its start.
  std::vector<std::uint8_t> rgbe(rgbe_size(33, 21));
  // The bytes run from 100 to 149 and repeat, so the comparison below notices displaced pixels,
  // which a constant fill would hide.
  for (std::size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(100 + i % 50);
  MetadataBuf meta{};
  meta.profileCode = -1;
  ASSERT_GT(vt::vt_io_rgbe_write(dir.file("a.hdr").c_str(), 33, 21, &meta, "", rgbe.data()), 0);
  const auto r = load(dir.file("a.hdr"), 100);
  ASSERT_EQ(r.result, ConvertLoad::Loaded) << r.report.toStdString();
  // This load does not ask for Ruridez, and the Radiance buffer still has the pyramid length,
  // counted in floats of 4 bytes. The image itself takes only 33 × 21 × 4 = 2772 bytes, which is
  // why the next check compares just the start.
  EXPECT_EQ(r.photo.pixels.size(), static_cast<std::size_t>(vt::pyram_len(33, 21)) * 4);
  EXPECT_EQ(0, std::memcmp(r.photo.pixels.data(), rgbe.data(), rgbe.size()));
  EXPECT_EQ(r.photo.bits(), 32);

  // Float TIFF and OpenEXR: fbuf2rgbe of their floats. Half floats are read by no road: the
  // photo is refused naming its samples, as everywhere.
  std::vector<float> f(9 * 7 * 3);
  // Values cycle from 0.25 to 3.25 in steps of 0.25. The period of 13 is not a multiple of the 3
  // samples, so the channels of a pixel differ and a channel mix-up changes the result.
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.25f * static_cast<float>(1 + i % 13);
  std::vector<std::uint8_t> expect(rgbe_size(9, 7));
  float mn, mx, mean;
  // The minimum, maximum and mean are outputs that the function takes and this test does not look
  // at; only the RGBE bytes are compared.
  vt::fbuf2rgbe(9, 7, 3, &mn, &mx, &mean, f.data(), expect.data());
  for (int bits : {32, 16}) {
    SCOPED_TRACE(bits);
    auto page = vt::testing::tiff_page(9, 7, 3, bits, 3);
    // The same floats are encoded at the depth of the page, so the two passes differ in sample
    // width and not in picture content.
    page.pixels = bits == 32 ? vt::testing::sample_bytes(f) : vt::testing::half_sample_bytes(f);
    ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("f.tif"), page));
    const auto t = load(dir.file("f.tif"), 1);
    if (bits == 16) {
      EXPECT_EQ(t.result, ConvertLoad::Failed);
      EXPECT_EQ(t.report, QStringLiteral("## Could not load f.tif - TIFF with 16-bit floating point samples not supported\r\n"));
      continue;
    }
    ASSERT_EQ(t.result, ConvertLoad::Loaded) << t.report.toStdString();
    EXPECT_EQ(t.photo.bits(), 32);
    EXPECT_EQ(0, std::memcmp(t.photo.pixels.data(), expect.data(), expect.size()));
  }
  const std::string exr = vt::testing::data_path("hdr/Desk.exr");
  std::vector<vt::platform::BitmapRep> reps;
  ASSERT_EQ(vt::platform::decode_bitmap_reps_file(exr, &reps), vt::platform::kDecodeOk);
  const auto& rep = reps.front();
  std::vector<float> floats(static_cast<std::size_t>(rep.width()) * rep.height() * rep.samplesPerPixel());
  // Rows are copied one at a time because a bitmap may pad its rows, while fbuf2rgbe gets the
  // samples packed. The factor 4 is the size of a float.
  for (int y = 0; y < rep.height(); ++y)
    std::memcpy(floats.data() + static_cast<std::size_t>(y) * rep.width() * rep.samplesPerPixel(), rep.row(y),
                static_cast<std::size_t>(rep.width()) * rep.samplesPerPixel() * 4);
  std::vector<std::uint8_t> exrExpect(rgbe_size(rep.width(), rep.height()));
  vt::fbuf2rgbe(rep.width(), rep.height(), rep.samplesPerPixel(), &mn, &mx, &mean, floats.data(), exrExpect.data());
  ConvertLoadServices noHelper = services();
  // An empty function takes the OpenEXR helper away. The load must still succeed, with the pixels
  // that fbuf2rgbe makes from the decoder's own floats.
  noHelper.exrRgbe = nullptr;
  const auto e = load(exr, 101, noHelper);
  ASSERT_EQ(e.result, ConvertLoad::Loaded) << e.report.toStdString();
  EXPECT_EQ(0, std::memcmp(e.photo.pixels.data(), exrExpect.data(), exrExpect.size()));
  EXPECT_EQ(e.photo.spec[kSpecDpiX], 0);
}

TEST(ConvertLoad, CameraRaw) {
  TempDir dir;
  // The content is not raw data at all. The file only has to exist, because the replaced services
  // decide what is identified and decoded.
  ASSERT_TRUE(vt::testing::write_file(dir.file("x.CR2"), "raw"));
  ConvertLoadServices s = services();
  s.identifyRaw = [](const std::string&, RawInfo&) { return -1; };
  auto o = load(dir.file("x.CR2"), 11, s);
  EXPECT_EQ(o.result, ConvertLoad::Unidentified);
  EXPECT_EQ(o.report, QStringLiteral("## Error - Could not load file x.CR2 - not a supported image\r\n"));

  // Identified: a 16-bit conversion stays 16-bit with 3 samples; the options reach the decoder;
  // the profile is the bundled one with its real length.
  QVariantMap seen;
  s.identifyRaw = [](const std::string&, RawInfo&) { return 16; };
  // The lambda stores the options through a reference, so seen must outlive the use of s. It is
  // read after the load to learn what the converter was asked for.
  s.rawBitmap = [&](const QString&, RawInfo&, const QVariantMap& options) {
    seen = options;
    return rawBitmap16();
  };
  // The profile length depends on the id, so the length alone tells which profile was requested:
  // colour index 2 must give the 102 bytes expected below, and any other id a different number.
  s.bundleProfile = [](int id, std::vector<std::uint8_t>* p) {
    p->assign(100 + static_cast<std::size_t>(id), 1);
    return 100 + id;
  };
  ConvertReport report;
  ConvertPhoto photo;
  ConvertOptions options;
  options.wbIndex = 7;
  options.outColorIndex = 2;
  ASSERT_EQ(loadConvertPhoto(QString::fromStdString(dir.file("x.CR2")), 11, false, options, s, photo, report),
            ConvertLoad::Loaded);
  EXPECT_EQ(report.text(), QStringLiteral("> Converting RAW file x.CR2...\r\n"));
  EXPECT_EQ(photo.bits(), 16);
  EXPECT_EQ(photo.spec[kSpecSpp], 3);
  EXPECT_EQ(photo.spec[kSpecIccLength], 102);
  EXPECT_EQ(photo.spec[kSpecOrientation], 1);
  // The 72 bytes are the whole bitmap of rawBitmap16, so this shows that 16-bit samples pass
  // through with neither scaling nor byte swapping.
  for (std::size_t i = 0; i < 72; ++i) EXPECT_EQ(photo.pixels[i], static_cast<std::uint8_t>(i));
  EXPECT_EQ(seen.value(QStringLiteral("Temperature")).toInt(), 0) << "Custom converts as shot";
  EXPECT_EQ(seen.value(QStringLiteral("OutputColorSpace")).toInt(), 2);
  // FlipNeeded belongs with the orientation of 1 checked above: the converter is asked to turn the
  // picture, so the spec must not ask for another turn.
  EXPECT_EQ(seen.value(QStringLiteral("FlipNeeded")).toInt(), 1);
}

TEST(ConvertPreprocessing, LinesOncePerStepAndTemporaryCopy) {
  TempDir dir;
  auto o = load(tiff(dir, "p.tif", 64, 48, 3, 8), 1);
  ASSERT_EQ(o.result, ConvertLoad::Loaded);
  ConvertReport report;
  int posts = 0;
  report.onUpdate = [&] { ++posts; };
  reduceAberrations(o.photo, report);
  reduceNoise(o.photo, 100, 2, report);
  EXPECT_EQ(report.text(), QStringLiteral("Reducing chromatic aberrations...\r\nReducing noise...\r\n"));
  // Each reduction refreshes the window once, so two steps give two posts. A post per line or per
  // thread would show here as another count.
  EXPECT_EQ(posts, 2);

  // An HDR image: only the aberration line.
  std::vector<std::uint8_t> rgbe(rgbe_size(64, 48), 0x90);
  MetadataBuf meta{};
  ASSERT_GT(vt::vt_io_rgbe_write(dir.file("h.hdr").c_str(), 64, 48, &meta, "", rgbe.data()), 0);
  auto h = load(dir.file("h.hdr"), 100);
  ASSERT_EQ(h.result, ConvertLoad::Loaded);
  ConvertReport hr;
  reduceAberrations(h.photo, hr);
  // Noise reduction is called on the HDR photo and must add no line; the text expected below comes
  // from the aberration step alone.
  reduceNoise(h.photo, 50, 2, hr);
  EXPECT_EQ(hr.text(), QStringLiteral("Reducing chromatic aberrations...\r\n"));

  // The temporary copy: "<prefix>.batch<k>.temp" holding the decoded data, made in the folder
  // of the preference; a taken name gets another.
  ConvertReport tr;
  const std::string first = writeTemporaryCopy(o.photo, 3, QString::fromStdString(dir.path()), tr);
  // The arguments are the same as in the first call, and the first file still exists. Creation is
  // exclusive, so the second copy has to take another name rather than overwrite it.
  const std::string second = writeTemporaryCopy(o.photo, 3, QString::fromStdString(dir.path()), tr);
  EXPECT_EQ(first, dir.file(std::string(kTempFilePrefix) + ".batch3.temp"));
  EXPECT_NE(second, first);
  // This photo was loaded without room for the pyramid, and the copy holds the image bytes: 64 ×
  // 48 × 3 = 9216.
  EXPECT_EQ(vt::testing::read_file(first).size(), o.photo.imageBytes());
  EXPECT_TRUE(tr.text().isEmpty());
  ConvertReport bad;
  EXPECT_TRUE(writeTemporaryCopy(o.photo, 0, QStringLiteral("/proc/no/such"), bad).size() > 0)
      << "a missing folder falls back to the private folder";
}

TEST(ConvertWrappers, EachEqualsItsOperator) {
  TempDir dir;
  // The last argument asks for a Ruridez load, so the pixel buffer holds at least pyram_len(48,
  // 40) floats. The same photo goes to all three wrappers, and the Ruridez one needs that room.
  auto loaded = load(tiff(dir, "w.tif", 48, 40, 3, 8), 1, services(), true);
  ASSERT_EQ(loaded.result, ConvertLoad::Loaded);
  // Kept const so that all three operators start from the same pixels. The Vada wrapper replaces
  // the pixels of its photo and therefore gets a copy further down.
  const ConvertPhoto photo = loaded.photo;
  ConvertReport report;
  DimParam d;
  OptimParam o;

  // Zevadizu Zuruvavuz, 16-bit output: max(4wh, 2·w·h·3) + its work size.
  MethodSettings z;
  vt::tmparam_default(3, 0, &z);
  const auto zr = zevadizuTonemapped(photo, z, 0, 2, report);
  ASSERT_TRUE(zr);
  vt::init_dim_param(&d);
  d[kDimWidth] = 48; d[kDimHeight] = 40; d[kDimSpp] = 3; d[kDimBitsIn] = 8; d[kDimBitsOut] = 16;
  // A row has 48 × 3 = 144 samples. The output stride stays 144 although the samples are 16 bits
  // wide, so strides count samples here and not bytes.
  d[kDimStrideIn] = 144; d[kDimStrideOut] = 144;
  vt::init_optim_param(&o);
  o.nThreads = 2;
  std::uint64_t work = 0;
  vt::mem4zevadizu(2, &work, d);
  // The result comes first, 48 × 40 × 6 = 11520 bytes, with the work area behind it. The wrapper
  // must hand back only those first 11520 bytes, which the size check below confirms.
  std::vector<std::uint8_t> zbuf(48 * 40 * 6 + work);
  // The operator takes its settings through a pointer that allows writing, so it gets its own
  // copy. The wrapper takes them by value, so z still holds the defaults at this point.
  MethodSettings z2 = z;
  ASSERT_GE(vt::vt_tm_zevadizu(nullptr, &z2, 0, nullptr, photo.pixels.data(), work, d, o, zbuf.data()), 0);
  ASSERT_EQ(zr->size(), 48u * 40 * 6);
  EXPECT_EQ(0, std::memcmp(zr->data(), zbuf.data(), zr->size()));

  // Ruridez Uvozozor, 8-bit output: the work buffer shrunk to w·h·3.
  MethodSettings r;
  vt::tmparam_default(1, 0, &r);
  // The path only has to be non-empty here: the run succeeds although no such file exists, and its
  // result matches a direct run on the pixels in memory.
  const auto rr = ruridezTonemapped("/unused/but/given", photo, r, 2, 1, report);
  ASSERT_TRUE(rr) << report.text().toStdString();
  EXPECT_EQ(rr->size(), 48u * 40 * 3);
  vt::init_dim_param(&d);
  d[kDimWidth] = 48; d[kDimHeight] = 40; d[kDimSpp] = 3; d[kDimBitsIn] = 8; d[kDimBitsOut] = 8;
  d[kDimStrideIn] = 144; d[kDimStrideOut] = 144;
  vt::init_optim_param(&o);
  o.nThreads = 1;
  // The direct run has to begin in the same mode as the wrapper, or the two results could not be
  // compared byte for byte.
  o.startMode = kStartCoarse;
  std::uint64_t total = 0;
  vt::mem4ruridez(2, &r, nullptr, &total, d);
  // The operator works in a buffer of the full size reported by mem4ruridez. Only its start is the
  // picture, 48 × 40 × 3 = 5760 bytes, and the comparison stops there.
  std::vector<std::uint8_t> rbuf(total);
  std::vector<float> lin(256);
  // One linear value for each of the 256 levels of an 8-bit sample. The table is used again below
  // to build the expected RGBE pixels, so it must not be changed in between.
  vt::camcurve(0, 256, lin.data());
  float scale[256];
  vt::exp_lut(scale, -8);
  float stats[10] = {};
  ASSERT_GT(vt::vt_tm_ruridez(2, &r, stats, scale, lin.data(), nullptr, d, o, photo.pixels.data(), rbuf.data()), 0);
  EXPECT_EQ(0, std::memcmp(rr->data(), rbuf.data(), rr->size()));
  // The refusal is silent: the same report is used throughout this test and must still be empty at
  // its end.
  EXPECT_FALSE(ruridezTonemapped("", photo, r, 2, 1, report)) << "no temporary copy, no run";

  // Vada Vororizara on an 8-bit photo: the pixels become their RgbeImage first.
  ConvertPhoto v = photo;
  MethodSettings vs{};
  const auto vr = vadaTonemapped(v, vs, 1, 2, report);
  ASSERT_TRUE(vr);
  std::vector<std::uint8_t> rgbe(rgbe_size(48, 40));
  vt::convert_to_rgbe(8, 48, 40, 3, 144, 0, lin.data(), photo.pixels.data(), rgbe.data());
  // The replaced buffer has exactly 48 × 40 × 4 = 7680 bytes. The extra room of the Ruridez load
  // is gone, so the vectors can be compared as a whole.
  ASSERT_EQ(v.pixels.size(), rgbe.size());
  EXPECT_EQ(v.pixels, rgbe);
  EXPECT_EQ(v.bits(), 32);
  float vstats[10] = {};
  vt::logMinMaxMoy(48, 40, scale, rgbe.data(), vstats);
  std::vector<std::uint8_t> vout(48 * 40 * 3);
  // The dimensions are set up anew so that nothing from the Ruridez run remains. No input depth or
  // stride is given, because the input is now an RGBE image.
  vt::init_dim_param(&d);
  d[kDimWidth] = 48; d[kDimHeight] = 40; d[kDimSpp] = 3; d[kDimBitsOut] = 8; d[kDimStrideOut] = 144;
  vt::init_optim_param(&o);
  o.nThreads = 2;
  ASSERT_GE(vt::tm_simple(&vs, vstats, scale, rgbe.data(), vout.data(), d, o), 0);
  EXPECT_EQ(*vr, vout);
  // The report has gone through all three wrappers, so an empty text here means that none of them
  // wrote a line, including the call without a temporary copy.
  EXPECT_TRUE(report.text().isEmpty()) << report.text().toStdString();
}

TEST(ConvertSave, NamesFormatsResolutionAndMetadataCopy) {
  TempDir dir;
  auto loaded = load(tiff(dir, "IMG_1.tif", 8, 6, 3, 8), 1);
  ASSERT_EQ(loaded.result, ConvertLoad::Loaded);
  ConvertPhoto photo = loaded.photo;
  ASSERT_EQ(photo.spec[kSpecDpiX], 0);
  // 8 × 6 pixels with 3 samples of 2 bytes, as save format 0 expects. The buffer must match the
  // format, since ConvertResult does not carry its own depth.
  ConvertResult sixteen(8 * 6 * 3 * 2, 0x40);
  QStringList copies;
  ConvertSaveInput in;
  in.path = QString::fromStdString(dir.file("IMG_1.tif"));
  in.saveFormat = 0;
  in.suffix = QStringLiteral("_hdr");
  in.method = 3;
  MethodSettings s{};
  // A pointer, not a copy: s has to live as long as in is used for saving.
  in.settings = &s;
  in.sourcePath = QStringLiteral("/source/IMG_1.jpg");
  in.sourceType = 2;
  in.copyMetadata = [&](const QString& src, const QString& dest) {
    copies << src + QLatin1Char('>') + QFileInfo(dest).fileName();
    return 0;
  };
  // Takes the name that path and suffix would give. The result must then go to IMG_1_hdr_1.tif,
  // with the number after the suffix, and the file that was there must keep its content.
  ASSERT_TRUE(vt::testing::write_file(dir.file("IMG_1_hdr.tif"), "taken"));
  QString written;
  EXPECT_GT(saveResultImage(in, photo, sixteen, &written), 0);
  EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("IMG_1_hdr_1.tif"));
  EXPECT_EQ(copies, QStringList{QStringLiteral("/source/IMG_1.jpg>IMG_1_hdr_1.tif")});
  ImageFileInfo info{};
  vt::platform::DecodedImage img;
  ASSERT_EQ(vt::platform::decode_image_file(written.toStdString(), &img), vt::platform::kDecodeOk);
  EXPECT_EQ(img.bits, 16) << "an 8-bit source under TIFF 16-bit";
  (void)info;
  EXPECT_EQ(vt::testing::read_file(dir.file("IMG_1_hdr.tif")), "taken");

  // JPEG; an HDR source (and a floating-point TIFF) gets no EXIF copy.
  copies.clear();
  in.saveFormat = 2;
  in.quality = 80;
  in.path = QString::fromStdString(dir.file("IMG_1.jpg"));
  // The type alone marks the source as HDR here. The second save below uses an ordinary TIFF type
  // with sourceBits 32 instead, and both ways must skip the copy.
  in.sourceType = 100;
  ConvertResult eight(8 * 6 * 3, 0x40);
  EXPECT_GT(saveResultImage(in, photo, eight, &written), 0);
  EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("IMG_1_hdr.jpg"));
  in.sourceType = 1;
  photo.sourceBits = 32;
  // The name IMG_1_hdr.jpg is taken by the save before, so this one goes to a numbered name; only
  // the status and the missing metadata copy matter here.
  EXPECT_GT(saveResultImage(in, photo, eight, &written), 0);
  EXPECT_TRUE(copies.isEmpty());

  // A write that fails leaves nothing under the result's name.
  {
    // The braces end this scope before the folder is inspected. The result is given as 8-bit
    // samples, matching save format 1.
    vt::testing::WriteFailureScope full(100);
    in.path = QString::fromStdString(dir.file("Full.tif"));
    in.saveFormat = 1;
    EXPECT_LE(saveResultImage(in, photo, eight, &written), 0);
  }
  // The written path is filled in even when the write fails, so it can be used to check that no
  // file has that name. The pattern in the next check also covers numbered and suffixed names.
  EXPECT_FALSE(QFileInfo::exists(written));
  EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList({QStringLiteral("Full*")}, QDir::Files).size(), 0);
}


TEST(ConvertLoad, UnsupportedDepthsAndChannelCounts) {
  TempDir dir;
  const auto colour = [](int spp, const char* name) {
    return QStringLiteral("## Only color images are supported - found samplesPerPixel %1  for file: %2\r\n")
        .arg(spp)
        .arg(QLatin1String(name));
  };
  struct Case {
    std::string path;
    int type;
    QString line;
  };
  const auto notLoaded = [](const char* name, const char* reason) {
    return QStringLiteral("## Could not load %1 - %2\r\n").arg(QLatin1String(name), QLatin1String(reason));
  };
  // A separated page with four samples has the same layout as RGBA and differs only in its
  // photometric tag. The loader must therefore go by the colour model and not just by the sample
  // count.
  const auto cmyk = [&] {
    auto page = vt::testing::tiff_page(5, 4, 4, 8);
    page.photometric = 5;  // separated
    page.pixels = picture8(5, 4, 4);
    EXPECT_TRUE(vt::testing::write_tiff_fixture(dir.file("cmyk.tif"), page));
    return dir.file("cmyk.tif");
  };
  const std::string f64 = tiff(dir, "f64.tif", 5, 4, 3, 64, 3);
  std::vector<vt::platform::BitmapRep> reps;
  std::string f64Reason;
  // The expected reason is taken from the decoder itself, so the test follows its wording. The
  // next check only requires that the text names the 64-bit depth.
  ASSERT_NE(vt::platform::decode_bitmap_reps_file(f64, &reps, &f64Reason), vt::platform::kDecodeOk);
  EXPECT_NE(f64Reason.find("64"), std::string::npos) << f64Reason;
  const std::vector<Case> cases = {
      {tiff(dir, "ga.tif", 5, 4, 2, 8), 1, colour(2, "ga.tif")},
      {tiff(dir, "g16.tif", 5, 4, 1, 16), 1, colour(1, "g16.tif")},
      // Bitmaps the decoders do not make: no bitmap, the file is not loaded.
      // Colour models the decoder does not read: named.
      {cmyk(), 1, notLoaded("cmyk.tif", "TIFF in CMYK colour not supported: only RGB and grey photos are read")},
      // Samples the decoder does not read: named in its words.
      {f64, 1, notLoaded("f64.tif", f64Reason.c_str())},
      // A Photoshop document that is not RGB: named as every road names it.
      {psd(dir, "grey.psd", 1, 4, 3, 8), 3, notLoaded("grey.psd", "PSD file is not RGB: RGB, 1 channel")},
      {psd(dir, "two.psd", 2, 4, 3, 16), 3, notLoaded("two.psd", "PSD file is not RGB: RGB, 2 channels")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto o = load(c.path, c.type);
    EXPECT_EQ(o.result, ConvertLoad::Failed);
    EXPECT_EQ(o.report, c.line);
    // A refused file must leave the photo without pixels, so that a later step cannot take a
    // half-loaded buffer for a picture.
    EXPECT_TRUE(o.photo.pixels.empty());
  }
  // RGB with two more samples not marked as alpha: the colour samples, without them.
  const auto five = load(tiff(dir, "five.tif", 5, 4, 5, 8), 1);
  ASSERT_EQ(five.result, ConvertLoad::Loaded) << five.report.toStdString();
  const std::vector<std::uint8_t> fiveSamples = picture8(5, 4, 5);
  ASSERT_GE(five.photo.pixels.size(), 5u * 4 * 3);
  const std::uint8_t* got = five.photo.pixels.data();
  // The source step is 5 samples and the result step 3: for the last pixel, px = 19, the third
  // sample is result byte 59 and source byte 97.
  for (std::size_t px = 0; px < 20; ++px)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(got[px * 3 + k], fiveSamples[px * 5 + k]) << px;
  // A palette TIFF: the colours of its map, as 8-bit RGB.
  auto palettePage = vt::testing::tiff_page(5, 4, 1, 8);
  palettePage.photometric = 3;
  palettePage.pixels = picture8(5, 4, 1);
  palettePage.extra_tags = [](TIFF* t) {
    // The tables are static, so they outlive the call that hands their addresses to libtiff. Blue
    // is zero for each entry, while red rises and green falls with the index.
    static std::vector<std::uint16_t> r(256), g(256), b(256, 0);
    for (int i = 0; i < 256; ++i) {
      // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte, so 28 becomes 28
      // × 256 + 28, 255 becomes 65535, and the reduction to 8 bits gives the index back exactly.
      r[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 257);
      g[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((255 - i) * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  };
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("palette.tif"), palettePage));
  const auto palette = load(dir.file("palette.tif"), 1);
  ASSERT_EQ(palette.result, ConvertLoad::Loaded) << palette.report.toStdString();
  // Pixel 7 is x = 2, y = 1 in a picture 5 wide, with index 20 + 6 + 2 = 28. Its colour must be
  // red 28, green 255 − 28 = 227 and blue 0, not the index repeated as grey.
  EXPECT_EQ(palette.photo.pixels.data()[3 * 7], palettePage.pixels[7]);
  EXPECT_EQ(palette.photo.pixels.data()[3 * 7 + 1], 255 - palettePage.pixels[7]);
  EXPECT_EQ(palette.photo.pixels.data()[3 * 7 + 2], 0);
  // A 16-bit PSD keeps its depth and its pixels.
  const auto deep = load(psd(dir, "d16.psd", 3, 4, 3, 16), 3);
  ASSERT_EQ(deep.result, ConvertLoad::Loaded) << deep.report.toStdString();
  EXPECT_EQ(deep.photo.bits(), 16);
  const auto* px = reinterpret_cast<const std::uint16_t*>(deep.photo.pixels.data());
  // Pixel (2, 1), channel 2, must read as 25. The file stores it as the bytes 0 and 25, so a
  // loader that kept the big-endian order would give 6400 on a little-endian machine.
  EXPECT_EQ(px[(1 * 4 + 2) * 3 + 2], 10 * 2 + 3 * 1 + 2);
}

// Every kind cut short at several places: a clear line or a complete photo, never a crash or
// a read past a buffer (the sanitizer build checks the latter).
TEST(ConvertLoad, TruncatedFilesOfEveryKind) {
  TempDir dir;
  std::vector<float> f(24 * 16 * 3);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.1f * static_cast<float>(1 + i % 29);
  auto single = vt::testing::tiff_page(24, 16, 3, 32, 3);
  single.pixels = vt::testing::sample_bytes(f);
  auto half = vt::testing::tiff_page(24, 16, 3, 16, 3);
  half.pixels = vt::testing::half_sample_bytes(f);
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("single.tif"), single));
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("half.tif"), half));
  struct Kind {
    const char* name;
    std::string whole;
    int type;
  };
  const std::vector<Kind> kinds = {
      {"t.psd", vt::testing::read_file(psd(dir, "p.psd", 3, 24, 16, 8)), 3},
      {"t16.psd", vt::testing::read_file(psd(dir, "p16.psd", 4, 24, 16, 16)), 3},
      {"t.tif", vt::testing::read_file(dir.file("single.tif")), 1},
      {"h.tif", vt::testing::read_file(dir.file("half.tif")), 1},
      {"t.exr", vt::testing::read_file(vt::testing::data_path("hdr/Desk.exr")), 101},
      {"t.CR2", vt::testing::read_file(vt::testing::data_path("raw/IMG_5952.CR2")), 11},
  };
  // A header that claims far more pixels than the file holds.
  {
    using vt::testing::be16;
    using vt::testing::be32;
    // The header claims 30000 × 30000 × 3 bytes, 2.7 GB, while the file has 104 bytes. That is
    // below the 8 GiB default of maxPixelBytes, so the size limit alone would not turn it away.
    const std::string huge = "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(30000) + be32(30000) + be16(8) +
                             be16(3) + be32(0) + be32(0) + be32(0) + be16(0) + std::string(64, '\x40');
    ASSERT_TRUE(vt::testing::write_file(dir.file("huge.psd"), huge));
    const auto o = load(dir.file("huge.psd"), 3);
    EXPECT_EQ(o.result, ConvertLoad::Failed);
    EXPECT_EQ(o.report, QStringLiteral("## Could not load huge.psd - damaged or not a supported image\r\n"));
  }
  for (const Kind& k : kinds) {
    // With more than 100 bytes the four cuts are all different and stay inside the file: 0, 20, at
    // least 33 and at least 94. It also shows that the test data was really read.
    ASSERT_GT(k.whole.size(), 100u) << k.name;
    for (std::size_t cut : {std::size_t{0}, std::size_t{20}, k.whole.size() / 3, k.whole.size() - 7}) {
      SCOPED_TRACE(std::string(k.name) + " cut at " + std::to_string(cut));
      ASSERT_TRUE(vt::testing::write_file(dir.file(k.name), k.whole.substr(0, cut)));
      const auto o = load(dir.file(k.name), k.type);
      const QString name = QString::fromLatin1(k.name);
      switch (o.result) {
        case ConvertLoad::Loaded:
          EXPECT_GT(o.photo.width(), 0);
          // A load that reports success must have a buffer for the whole image, even when the
          // decoder filled in what the file lacked.
          EXPECT_GE(o.photo.pixels.size(), o.photo.imageBytes());
          break;
        case ConvertLoad::Unidentified:
          // Only the camera raw kind may end as unidentified; for the others this status would
          // hide a failure that has to be counted.
          EXPECT_EQ(k.type, 11);
          EXPECT_TRUE(o.report.startsWith(QStringLiteral("## Error - Could not load file ") + name + QStringLiteral(" - ")))
              << o.report.toStdString();
          EXPECT_EQ(o.report.count(QStringLiteral("\r\n")), 1);
          break;
        case ConvertLoad::Failed: {
          // One line naming the file (after the raw conversion's own line).
          QString rest = o.report;
          // The converting line is written before decoding and may precede the error. Removing it
          // leaves the error line alone, and for the other kinds there is nothing to remove.
          rest.remove(QStringLiteral("> Converting RAW file ") + name + QStringLiteral("...\r\n"));
          EXPECT_TRUE(rest.startsWith(QStringLiteral("## "))) << o.report.toStdString();
          // ... and why it could not be read.
          EXPECT_TRUE(rest.contains(name + QStringLiteral(" - ")) || rest.endsWith(name + QStringLiteral(" \r\n")) ||
                      rest.endsWith(name + QStringLiteral("\r\n")))
              << o.report.toStdString();
          // Exactly one line end means that one failure is reported once, not by both the decoder
          // and the loader.
          EXPECT_EQ(rest.count(QStringLiteral("\r\n")), 1) << o.report.toStdString();
          break;
        }
      }
    }
  }
}

TEST(ConvertLoad, RawWhiteBalanceAndRefusedRaw) {
  TempDir dir;
  ASSERT_TRUE(vt::testing::write_file(dir.file("x.CR2"), "raw"));
  ConvertLoadServices s = services();
  s.identifyRaw = [](const std::string&, RawInfo&) { return 16; };
  QVariantMap seen;
  s.rawBitmap = [&](const QString&, RawInfo&, const QVariantMap& options) {
    seen = options;
    return rawBitmap16();
  };
  // The white-balance menu as the converter receives it: As Shot and Custom convert as shot,
  // Auto asks for the decoder's own balance, the others for their temperature.
  const int kelvin[] = {0, -1, 5500, 6500, 7500, 2850, 3800, 0};
  for (int index = 0; index < 8; ++index) {
    SCOPED_TRACE(index);
    ConvertOptions options;
    options.wbIndex = index;
    // Report and photo are new in each pass because report text accumulates; a shared report would
    // hold two converting lines at index 1.
    ConvertReport report;
    ConvertPhoto photo;
    ASSERT_EQ(loadConvertPhoto(QString::fromStdString(dir.file("x.CR2")), 11, false, options, s, photo, report),
              ConvertLoad::Loaded);
    EXPECT_EQ(report.text(), QStringLiteral("> Converting RAW file x.CR2...\r\n"));
    // Comparing variants is stricter than toInt(): a missing key gives an invalid variant, which
    // differs from 0, while toInt() would turn it into 0 and hide the gap.
    EXPECT_EQ(seen.value(QStringLiteral("Temperature")), QVariant(kelvin[index]));
    EXPECT_EQ(seen.value(QStringLiteral("ConversionType")), QVariant(0));
    EXPECT_EQ(seen.value(QStringLiteral("HighlightRecoveryNeeded")), QVariant(0));
  }
  // A raw file the converter refuses after identifying it: its line after the converting line.
  s.rawBitmap = [](const QString&, RawInfo&, const QVariantMap&) { return std::shared_ptr<vt::platform::BitmapRep>(); };
  const auto o = load(dir.file("x.CR2"), 11, s);
  EXPECT_EQ(o.result, ConvertLoad::Failed);
  EXPECT_EQ(o.report, QStringLiteral("> Converting RAW file x.CR2...\r\n## Could not load x.CR2 - not a supported image\r\n"));
}

// A TIFF holding camera raw data (maker code 45) is a raw file of type 19 unless TifAsRaw is
// "NO": it goes through the raw converter and its result gets the EXIF copy of a photo.
TEST(ConvertLoad, RawDataInTiffForm) {
  TempDir dir;
  const std::string path = tiff(dir, "k.tif", 5, 4, 3, 8);
  // Counts the identifications, so the test can tell whether a TIFF was really examined or its
  // type was settled without asking.
  int asked = 0;
  vt::FileKindOptions o;
  o.identify = [&](const std::string&, RawInfo& info) {
    ++asked;
    info[kRawInfoCameraMatrix] = kRawInfoTiffRaw;
    return kRawInfoKnown;
  };
  EXPECT_EQ(vt::determineTypeFichier(path, convertFileKinds(), o), 19);
  // With the option off the file stays type 1, and the counter must still be 1 from the call
  // before: identification is skipped, not merely ignored.
  o.tifAsRaw = false;
  EXPECT_EQ(vt::determineTypeFichier(path, convertFileKinds(), o), 1);
  EXPECT_EQ(asked, 1) << "no identification when TifAsRaw is NO";
  o.tifAsRaw = true;
  o.identify = [](const std::string&, RawInfo& info) {
    info[kRawInfoCameraMatrix] = 1;
    return kRawInfoKnown;
  };
  EXPECT_EQ(vt::determineTypeFichier(path, convertFileKinds(), o), 1) << "another maker code: a TIFF";
  EXPECT_TRUE(isConvertListedType(19));
  EXPECT_TRUE(isConvertPhotoType(19));

  ConvertLoadServices s = services();
  s.identifyRaw = [](const std::string&, RawInfo&) { return kRawInfoKnown; };
  s.rawBitmap = [](const QString&, RawInfo&, const QVariantMap&) { return rawBitmap16(); };
  const auto raw = load(path, 19, s);
  ASSERT_EQ(raw.result, ConvertLoad::Loaded);
  EXPECT_EQ(raw.report, QStringLiteral("> Converting RAW file k.tif...\r\n"));
  EXPECT_EQ(raw.photo.bits(), 16);
  // The file on disk is 5 × 4 at 8 bits and the converter's bitmap 4 × 3 at 16 bits. A width of 4
  // therefore shows that the pixels came from the raw converter and not from the TIFF reader.
  EXPECT_EQ(raw.photo.width(), 4);
}

TEST(ConvertSave, ResolutionQualityDepthAndFailedWrites) {
  TempDir dir;
  auto loaded = load(tiff(dir, "IMG_2.tif", 8, 6, 3, 8), 1);
  ASSERT_EQ(loaded.result, ConvertLoad::Loaded);
  const ConvertPhoto photo = loaded.photo;
  ConvertResult eight(8 * 6 * 3);
  // The multiples of 7 wrap at 256, which gives a picture with strong changes. JPEG files of
  // different quality then differ clearly, which a flat colour might not show.
  for (std::size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<std::uint8_t>(7 * i);
  int copies = 0;
  ConvertSaveInput in;
  in.sourcePath = QStringLiteral("/source/IMG_2.tif");
  in.sourceType = 1;
  in.copyMetadata = [&](const QString&, const QString&) { return ++copies; };
  // A source without a resolution is written at 300 × 300 dpi.
  in.path = QString::fromStdString(dir.file("r.tif"));
  in.saveFormat = 1;
  QString written;
  ASSERT_GT(saveResultImage(in, photo, eight, &written), 0);
  ImageFileInfo info{};
  ASSERT_GE(vt::getTiffInfo(written.toStdString().c_str(), &info), 0);
  EXPECT_EQ(info[4], 300);
  vt::platform::DecodedImage img;
  ASSERT_EQ(vt::platform::decode_image_file(written.toStdString(), &img), vt::platform::kDecodeOk);
  EXPECT_EQ(img.bits, 8);
  // JPEG at the stepper's quality: the bytes of the writer at that quality.
  for (int quality : {35, 90}) {
    SCOPED_TRACE(quality);
    in.path = QString::fromStdString(dir.file("q" + std::to_string(quality) + ".jpg"));
    in.saveFormat = 2;
    in.quality = quality;
    // Without a copy function nothing touches the file after the writer, so its bytes can be
    // compared with those of a direct call. The empty function also has to be accepted for a photo
    // source.
    in.copyMetadata = nullptr;
    ASSERT_GT(saveResultImage(in, photo, eight, &written), 0);
    ImageWriteSpec spec = photo.spec;
    // The photo has no resolution and saveResultImage replaces it with 300 dpi. The direct call
    // needs the same values, since the resolution is part of the JPEG header and the files would
    // differ without it.
    spec[kSpecDpiX] = spec[kSpecDpiY] = 300;
    const std::string direct = dir.file("direct.jpg");
    ASSERT_GT(vt::VTwritejpg(direct.c_str(), quality, &spec, 24, nullptr, &photo.meta, &photo.gps, 0, nullptr, 0,
                             nullptr, eight.data()),
              0);
    EXPECT_EQ(vt::testing::read_file(written.toStdString()), vt::testing::read_file(direct));
  }
  // A result whose folder has gone: a failed status, no file, no EXIF copy.
  in.copyMetadata = [&](const QString&, const QString&) { return ++copies; };
  copies = 0;
  // The subfolder is never created, so the file cannot be opened. The copy counter was reset just
  // before, which lets the check below prove that a failed write is not followed by a metadata
  // copy.
  in.path = QString::fromStdString(dir.file("gone/r.tif"));
  in.saveFormat = 0;
  ConvertResult sixteen(8 * 6 * 3 * 2, 0x11);
  EXPECT_LE(saveResultImage(in, photo, sixteen, &written), 0);
  EXPECT_EQ(copies, 0);
  EXPECT_FALSE(QFileInfo::exists(written));
  // A name longer than the file system takes fails the same way.
  in.path = QString::fromStdString(dir.file(std::string(250, 'n') + ".tif"));
  // The name alone has 254 characters and would fit the usual limit of 255 bytes. The suffix
  // brings it to 260, so the failure comes from the name that saving builds and not from the path
  // given.
  in.suffix = QStringLiteral("_toned");
  EXPECT_LE(saveResultImage(in, photo, sixteen, &written), 0);
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList({QStringLiteral("nnn*")}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST(ConvertWrappers, ZevadizuEightBitResultHoldsFourBytesPerPixel) {
  TempDir dir;
  auto loaded = load(tiff(dir, "z.tif", 30, 20, 3, 8), 1);
  ASSERT_EQ(loaded.result, ConvertLoad::Loaded);
  MethodSettings z;
  vt::tmparam_default(3, 0, &z);
  ConvertReport report;
  // For 8-bit output the larger of 4·w·h and w·h·3 is the result's size.
  const auto r = zevadizuTonemapped(loaded.photo, z, 2, 1, report);
  ASSERT_TRUE(r);
  // 30 × 20 × 4 = 2400 bytes against 1800 for the picture itself, so code that uses this result
  // must take the image size from the photo and not from the buffer.
  EXPECT_EQ(r->size(), 30u * 20 * 4);
  const auto r16 = zevadizuTonemapped(loaded.photo, z, 0, 1, report);
  ASSERT_TRUE(r16);
  // Save formats 1 and 2 both mean 8-bit output and must give the same picture. Only the first
  // 1800 bytes are compared, because the remaining 600 are not part of the image.
  EXPECT_EQ(0, std::memcmp(r->data(), zevadizuTonemapped(loaded.photo, z, 1, 1, report)->data(), 30 * 20 * 3));
}
}  // namespace
}  // namespace vt::app::batch
