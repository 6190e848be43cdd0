/*
 * Exercises the loading and preprocessing of a bracketed set, from headers to aligned pixels. The
 * pure choices (stack layout, exposure mode, shift limits) are checked through tables of inputs
 * and expected results. The loading tests write small JPEG and TIFF photos to a temporary
 * directory, or take sample photos, and run them through `load`, which gathers the counts, data
 * and report of one call. One test replaces the decoder to return sizes that differ from the
 * headers. Noise reduction and alignment work in place, so their tests start from a synthetic
 * stack and compare it with a copy taken beforehand.
 */
#include "app/batch/batch_set_loader.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/batch/batch_set_loading.h"
#include "app/shell/Manip.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_photo_layouts.h"

namespace vt::app::batch {
namespace {

using vt::testing::TempDir;

// A gradient picture of w × h RGB 8-bit pixels, brighter with `level`.
std::vector<std::uint8_t> picture(int w, int h, int level) {
  // The width is widened to size_t before multiplying, so the byte count is not computed in int.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 40 + level) & 0xff);
  // Samples wrap at 256 through the mask, so "brighter" holds only until a sample passes 255 and
  // starts again from 0.
  return px;
}

// One JPEG photo of a set, with its exposure record, GPS, IPTC and profile.
struct JpegPhoto {
  // The defaults describe 1/60 s at f/8 and ISO 100. Tests copy one photo and change a field or
  // two, so whatever they leave alone stays identical across the set.
  int width = 24, height = 16;
  std::int32_t expNum = 1, expDen = 60;
  std::int32_t fNum = 8, fDen = 1;
  int iso = 100;
  char latitudeRef = 'N';
  std::string iptc;                // empty: none
  std::vector<std::uint8_t> icc;   // empty: none
};

// The exposure denominator doubles as the picture's level, so photos with different exposure times
// also get different pixels. An empty profile is passed as null with length 0, and an empty IPTC
// string as length 0.
QString writeJpeg(const std::string& path, const JpegPhoto& p) {
  const std::vector<std::uint8_t> px = picture(p.width, p.height, p.expDen);
  ImageWriteSpec spec{};
  spec[kSpecWidth] = p.width;
  spec[kSpecHeight] = p.height;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = 8;
  spec[kSpecDpiX] = spec[kSpecDpiY] = 240;
  spec[kSpecIccLength] = static_cast<int>(p.icc.size());
  MetadataBuf meta{};
  meta.numExposure = p.expNum;
  meta.denExposure = p.expDen;
  meta.numAperture = p.fNum;
  meta.denAperture = p.fDen;
  meta.iso = p.iso;
  GpsInfo gps{};
  gps.latitude[0] = 45;
  gps.latitude[1] = 1;
  gps.latitudeRef = p.latitudeRef;
  // The writer's result is expected to equal the picture's height. EXPECT is used because ASSERT
  // cannot return from a function that yields a value.
  EXPECT_EQ(VTwritejpg(path.c_str(), 95, &spec, p.width * 3, p.icc.empty() ? nullptr : p.icc.data(), &meta, &gps,
                       static_cast<int>(p.iptc.size()), reinterpret_cast<const std::uint8_t*>(p.iptc.data()), 0,
                       nullptr, px.data()),
            p.height);
  return QString::fromStdString(path);
}

QString writeTiff(const std::string& path, int w, int h, int spp, int bits) {
  vt::testing::TiffPage page = vt::testing::tiff_page(w, h, spp, bits);
  // Every byte is 0x40, so a 16-bit sample reads 0x4040 in either byte order. The size follows
  // bits / 8, which suits the depths of 8 and 16 used here.
  page.pixels.assign(static_cast<std::size_t>(w) * h * spp * (bits / 8), 0x40);
  EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
  return QString::fromStdString(path);
}

// A profile of `length` bytes: its size field and signature, the rest filler.
std::vector<std::uint8_t> profileOf(std::uint32_t length) {
  // The size goes into the first four bytes, most significant first: 560 is 0x230, stored as 00 00
  // 02 30. The length must be at least 40, since the signature is copied to bytes 36 to 39.
  std::vector<std::uint8_t> icc(length, 0x11);
  for (int i = 0; i < 4; ++i) icc[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  std::memcpy(icc.data() + 36, "acsp", 4);
  return icc;
}

// An IPTC block holding one caption dataset.
std::string captionIptc() { return std::string("\x1c\x02\x78\x00\x05hello", 10); }

// HDR generation is switched on because the exposure-value mode is left undecided for a job that
// only fuses, and the loading tests check that mode.
BatchJob loaderJob() {
  BatchJob job = defaultBatchJob();
  job.generateHDR = true;
  job.nbProc = 2;
  return job;
}

BatchSetInfo setOf(const QStringList& files, int type) {
  BatchSetInfo set;
  set.files = files;
  set.type = type;
  return set;
}

// Everything one loader call leaves behind, returned by value so that a test can check the counts,
// the data and the report together.
struct Loaded {
  BatchSetLoad load;
  BatchSetData data;
  QString report;
};

// The keyword is set even when it is empty. An unset optional would make the loader read the
// TagKeyword preference, and the results would then depend on the machine's settings.
Loaded load(const BatchJob& job, const QStringList& files, int type, const QString& keyword = {}) {
  Loaded l;
  BatchLoadServices services;
  services.tagKeyword = keyword;
  l.load = loadBracketedSet(job, setOf(files, type), l.data, l.report, services);
  return l;
}

// Each row gives the headers and the layout expected from them. Three photos of 8000 × 5000 make
// exactly 120,000,000 pixels and keep 16 bits, as the limit must be exceeded; a fourth makes
// 160,000,000 and halves the sample size.
TEST(BatchSetLoaderTest, StackLayoutFollowsTheHeaders) {
  const struct {
    std::int64_t w, h;
    int spp, bits, n;
    int outSpp, outBps;
    std::int64_t used;
  } cases[] = {
      {8000, 5000, 3, 16, 3, 3, 16, 8000LL * 5000 * 3 * 3 * 2},  // 120,000,000 pixels stay 16-bit
      {8000, 5000, 3, 16, 4, 3, 8, 8000LL * 5000 * 4 * 3},       // a fourth photo: 8-bit
      {100, 50, 4, 8, 2, 3, 8, 100 * 50 * 2 * 3},                // RGBA: 3 samples
      {100, 50, 2, 16, 2, 1, 16, 100 * 50 * 2 * 2},              // grey + alpha: 1 sample
      {100, 50, 1, 8, 3, 1, 8, 100 * 50 * 3},
  };
  for (const auto& c : cases) {
    const BatchStackLayout l = batchStackLayout(c.w, c.h, c.spp, c.bits, c.n);
    EXPECT_TRUE(l.fits) << c.w << " " << c.n;
    EXPECT_EQ(l.spp, c.outSpp);
    EXPECT_EQ(l.bps, c.outBps);
    EXPECT_EQ(l.usedBytes, c.used);
    // The small cases exercise the floor: two 100 × 50 RGBA photos use 30,000 bytes yet call for a
    // buffer of 135,489,024. The first case uses 720,000,000 bytes, so there the buffer equals the
    // used size.
    EXPECT_EQ(l.bufferBytes, std::max<std::int64_t>(c.used, 135'489'024));
  }
  // Headers beyond the decoder's limits, and sizes that overflow, allocate nothing.
  EXPECT_FALSE(batchStackLayout(100000, 100000, 3, 8, 3).fits);
  // This picture has only 2,000,000 pixels, so it is the length of its side that gets it refused.
  EXPECT_FALSE(batchStackLayout(200000, 10, 3, 8, 3).fits);
  // With this count the product is about 1.3 × 10^20 bytes, beyond the 9.2 × 10^18 a signed 64-bit
  // integer can hold.
  EXPECT_FALSE(batchStackLayout(100000, 100000, 3, 16, 2147483647).fits);
  // The size is harmless here; a depth of 12 bits alone makes the layout unfit.
  EXPECT_FALSE(batchStackLayout(100, 100, 3, 12, 3).fits);
}

// The three records differ only in exposure time: a is 1/60, b is 1/250 and d is 1/15. A row with
// `repeat` uses a, a, d, so its first two photos match; the others use a, b, d.
TEST(BatchSetLoaderTest, ExposureValueMode) {
  MetadataBuf a{};
  a.numExposure = 1, a.denExposure = 60, a.numAperture = 8, a.denAperture = 1, a.iso = 100;
  MetadataBuf b = a;
  b.denExposure = 250;
  MetadataBuf d = a;
  d.denExposure = 15;
  const struct {
    bool fromExif;       // as reading left it
    bool repeat;         // two consecutive photos share their exposure
    bool forceEV;
    int matrixTag;
    bool generateHDR;
    bool wantExif;
    float wantStep;
    bool wantAmbiguous;
  } cases[] = {
      {true, false, false, 0, true, true, 0.f, false},     // distinct EXIF exposures
      {true, true, false, 0, true, false, 0.f, true},      // repeated: estimated, with the note
      {true, true, true, 0, true, false, 2.f, true},       // repeated, forced step (cmbEV 7)
      {false, false, true, 0, true, false, 2.f, false},    // no EXIF, forced step
      {false, false, false, 0, true, false, 0.f, false},   // no EXIF: estimated
      {true, true, false, 0, false, true, 0.f, false},     // fusion only: nothing decided
  };
  for (const auto& c : cases) {
    BatchJob job = defaultBatchJob();
    job.forceEV = c.forceEV;
    job.evMatrixTag = c.matrixTag;
    // Index 7 stands for a forced step of 2.0: forcedEvStep adds 1 to get 8, and 8 / 4 gives 2
    // with no fraction left. Rows without forceEV must leave the step at 0 although the index is
    // set.
    job.ev = 7;
    job.generateHDR = c.generateHDR;
    BatchSetData data;
    data.evFromExif = c.fromExif;
    data.deltaT = {a, c.repeat ? a : b, d};
    bool ambiguous = false;
    decideExposureMode(job, data, &ambiguous);
    // The streamed pointer difference prints the row's index, which tells the failing case apart.
    EXPECT_EQ(data.evFromExif, c.wantExif) << &c - cases;
    EXPECT_FLOAT_EQ(data.evStep, c.wantStep) << &c - cases;
    EXPECT_EQ(ambiguous, c.wantAmbiguous) << &c - cases;
  }
  // A tone-mapping process alone also decides.
  BatchJob job = defaultBatchJob();
  job.listRequestedHdrProcesses = QList<PresetRecord>{{{"PresetMethod", 2}, {"PresetName", "x"}}};
  BatchSetData data;
  data.deltaT = {a, a};
  // A null pointer is passed for the ambiguity flag, so decideExposureMode must accept a caller
  // that does not want it.
  decideExposureMode(job, data, nullptr);
  EXPECT_FALSE(data.evFromExif);
}

// The photos are exposed 1/15, 1/250 and 1/60 s, so the third is the median although it is neither
// first nor in the middle of the list. Giving the first photo its own latitude reference, N
// against S, shows which photo each piece of metadata came from.
TEST(BatchSetLoaderTest, LoadsAJpegSetWithItsMetadata) {
  TempDir dir;
  const std::vector<std::uint8_t> icc = profileOf(560);
  JpegPhoto first;
  first.expDen = 15;
  first.iptc = captionIptc();
  first.icc = icc;
  JpegPhoto second = first;
  second.expDen = 250;  // the darkest
  second.latitudeRef = 'S';
  second.iptc.clear();
  JpegPhoto third = first;
  third.expDen = 60;  // the median
  third.latitudeRef = 'S';
  const QStringList files = {writeJpeg(dir.file("a.jpg"), first), writeJpeg(dir.file("b.jpg"), second),
                             writeJpeg(dir.file("c.jpg"), third)};
  const Loaded l = load(loaderJob(), files, 2, QStringLiteral("Vacation"));
  EXPECT_EQ(l.load.errors, 0) << l.report.toStdString();
  EXPECT_TRUE(l.report.isEmpty());
  EXPECT_TRUE(l.load.evFromExif);
  EXPECT_FALSE(l.load.exifAmbiguous);
  EXPECT_EQ(l.load.bps, 8);
  const LoadedStack& st = l.data.stack;
  EXPECT_EQ(st.width, 24);
  EXPECT_EQ(st.height, 16);
  EXPECT_EQ(st.spp, 3);
  EXPECT_EQ(st.count, 3);
  // 24 × 16 pixels × 3 samples × 3 photos make 3,456 bytes. The vector holds just the used bytes,
  // not the larger minimum that batchStackLayout reports for the working buffer.
  EXPECT_EQ(st.pixels.size(), 24u * 16 * 3 * 3);
  // EXIF from the median photo, GPS from the first, the first photo's profile whole.
  EXPECT_EQ(l.data.medianImagePath, files[2]);
  ASSERT_EQ(l.data.deltaT.size(), 3u);
  // The whole record is compared byte for byte with the third photo's, so a single field taken
  // from another photo would fail the test.
  EXPECT_EQ(std::memcmp(&l.data.exifSaved, &l.data.deltaT[2], sizeof(MetadataBuf)), 0);
  EXPECT_EQ(l.data.gps.latitudeRef, 'N');
  EXPECT_EQ(l.data.icc, icc);
  EXPECT_EQ(l.data.nomfic0, QStringLiteral("a"));
  EXPECT_EQ(l.data.rawColorScalingNoHL, 0.f);
  // The IPTC block with the keyword: block length + keyword length + 5 bytes, the keyword in it.
  const std::size_t iptcLength = captionIptc().size();
  // The caption block is 10 bytes and "Vacation" has 8 letters, so 10 + 8 + 5 = 23 bytes are
  // expected.
  EXPECT_EQ(l.data.iptc.size(), iptcLength + 8 + 5);
  const std::string iptc(l.data.iptc.begin(), l.data.iptc.end());
  EXPECT_NE(iptc.find("Vacation"), std::string::npos);
  EXPECT_NE(iptc.find("hello"), std::string::npos);

  // A blank keyword adds nothing; without an IPTC block the keyword's block is 7 bytes more.
  EXPECT_EQ(load(loaderJob(), files, 2, QStringLiteral("   ")).data.iptc.size(), iptcLength);
  // The photo without IPTC now comes first and the one with a caption second, so the caption must
  // not be picked up from a later photo.
  const QStringList noIptc = {files[1], files[0]};
  // "Trip" has 4 letters: 4 + 5 for the keyword and 7 for starting a new block give 16 bytes.
  EXPECT_EQ(load(loaderJob(), noIptc, 2, QStringLiteral("Trip")).data.iptc.size(), 4u + 5 + 7);
  EXPECT_TRUE(load(loaderJob(), noIptc, 2, QString()).data.iptc.empty());
}

// Two profiles of 560 bytes and one of 940 form the set. The exposures are 1/500, 1/30 and 1/125
// s, which makes the third photo the median again, and the profile mismatch must neither count as
// an error nor disturb that choice.
TEST(BatchSetLoaderTest, MedianExifAndProfilesThatDiffer) {
  TempDir dir;
  JpegPhoto p;
  p.icc = profileOf(560);
  JpegPhoto q = p;
  q.icc = profileOf(940);
  ASSERT_NE(p.icc.size(), q.icc.size());
  p.expDen = 500;
  q.expDen = 30;
  JpegPhoto r = p;
  r.expDen = 125;
  const QStringList files = {writeJpeg(dir.file("p.jpg"), p), writeJpeg(dir.file("q.jpg"), q),
                             writeJpeg(dir.file("r.jpg"), r)};
  const Loaded l = load(loaderJob(), files, 2);
  EXPECT_EQ(l.load.errors, 0) << l.report.toStdString();
  EXPECT_TRUE(l.data.icc.empty());  // lengths differ: no profile in the results
  EXPECT_EQ(l.data.medianImagePath, files[2]);
  ASSERT_EQ(l.data.deltaT.size(), 3u);
  EXPECT_EQ(std::memcmp(&l.data.exifSaved, &l.data.deltaT[2], sizeof(MetadataBuf)), 0);
}

// Two ways to end up without EXIF exposure values, told apart by exifAmbiguous: records that are
// present but equal set it, while records that are absent do not. Neither is an error, and the
// stack still loads.
TEST(BatchSetLoaderTest, RepeatedExposuresAndMissingExif) {
  TempDir dir;
  JpegPhoto p;
  const QStringList same = {writeJpeg(dir.file("s1.jpg"), p), writeJpeg(dir.file("s2.jpg"), p),
                            writeJpeg(dir.file("s3.jpg"), p)};
  Loaded l = load(loaderJob(), same, 2);
  EXPECT_EQ(l.load.errors, 0);
  EXPECT_FALSE(l.load.evFromExif);
  EXPECT_TRUE(l.load.exifAmbiguous);
  EXPECT_EQ(l.load.evStep, 0.f);

  // These TIFFs carry no exposure record, and deltaT must then be empty instead of holding blank
  // records, one per photo.
  const QStringList bare = {writeTiff(dir.file("t1.tif"), 8, 6, 3, 8), writeTiff(dir.file("t2.tif"), 8, 6, 3, 8)};
  l = load(loaderJob(), bare, 1);
  EXPECT_EQ(l.load.errors, 0) << l.report.toStdString();
  EXPECT_FALSE(l.load.evFromExif);
  EXPECT_FALSE(l.load.exifAmbiguous);
  EXPECT_TRUE(l.data.deltaT.empty());
  EXPECT_EQ(l.data.stack.count, 2);
}

// Each unusable photo is written once and then combined into sets, mostly beside a good one, so
// that the report line and the error count can be pinned to a single cause.
TEST(BatchSetLoaderTest, BadSetsGiveTheirLinesAndCounts) {
  TempDir dir;
  const QString rgb8 = writeTiff(dir.file("rgb8.tif"), 8, 6, 3, 8);
  const QString rgb8b = writeTiff(dir.file("rgb8b.tif"), 8, 6, 3, 8);
  const QString rgba8 = writeTiff(dir.file("rgba8.tif"), 8, 6, 4, 8);
  const QString rgb16 = writeTiff(dir.file("rgb16.tif"), 8, 6, 3, 16);
  const QString grey8 = writeTiff(dir.file("grey8.tif"), 8, 6, 1, 8);
  const QString small = writeTiff(dir.file("small.tif"), 7, 6, 3, 8);
  const QString missing = QString::fromStdString(dir.file("missing.tif"));
  vt::testing::write_file(dir.file("junk.tif"), "not an image at all");
  const QString junk = QString::fromStdString(dir.file("junk.tif"));
  // A TIFF that lost its end (with its directory), and a JPEG whose scan ends early.
  const std::string whole = vt::testing::read_file(rgb8.toStdString());
  vt::testing::write_file(dir.file("cut.tif"), whole.substr(0, whole.size() - 100));
  const QString cut = QString::fromStdString(dir.file("cut.tif"));
  JpegPhoto big;
  big.width = 96;
  big.height = 64;
  const QString jpg = writeJpeg(dir.file("whole.jpg"), big);
  const std::string jpegBytes = vt::testing::read_file(jpg.toStdString());
  vt::testing::write_file(dir.file("cut.jpg"), jpegBytes.substr(0, jpegBytes.size() / 2));
  const QString cutJpg = QString::fromStdString(dir.file("cut.jpg"));
  // A header claiming 100000 × 100000 pixels.
  vt::testing::TiffBuilder huge(false);
  const int ifd = huge.add_ifd();
  // At 100000 × 100000 × 3 bytes a single photo would take 30,000,000,000 bytes. The claim sits
  // only in the header, so the test itself stays small.
  huge.long_entry(ifd, 256, 100000);
  huge.long_entry(ifd, 257, 100000);
  // Three little-endian 16-bit values of 8, one per channel. The length is given explicitly
  // because the string contains zero bytes, which would otherwise end it after the first
  // character.
  huge.entry(ifd, 258, 3, 3, std::string("\x08\x00\x08\x00\x08\x00", 6));
  huge.short_entry(ifd, 277, 3);
  huge.short_entry(ifd, 262, 2);
  vt::testing::write_file(dir.file("huge.tif"), huge.build());
  const QString hugeTif = QString::fromStdString(dir.file("huge.tif"));
  vt::testing::write_file(dir.file("refused.CR2"), std::string(4096, 'x'));
  const QString refused = QString::fromStdString(dir.file("refused.CR2"));
  // A CMYK photo: four samples that are no RGB.
  vt::testing::TiffPage cmykPage = vt::testing::tiff_page(8, 6, 4, 8);
  // Photometric value 5 is TIFF's separated (CMYK) colour. Alpha is turned off so that the fourth
  // sample is not described as transparency, which would make the page resemble RGBA.
  cmykPage.photometric = 5;
  cmykPage.alpha = false;
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("cmyk.tif"), cmykPage));
  const QString cmyk = QString::fromStdString(dir.file("cmyk.tif"));
  // A palette photo and an RGB photo with two extra samples, each cut short: refused as such,
  // never for a stack of the header's samples.
  const std::vector<std::uint8_t> rgb(8 * 6 * 3, 0x50);
  QStringList cutLayouts;
  for (const auto kind : {vt::testing::TiffLayoutKind::Palette4, vt::testing::TiffLayoutKind::RgbExtras8}) {
    const std::string whole = dir.file("whole_layout.tif");
    ASSERT_TRUE(vt::testing::write_tiff_layout(whole, kind, 8, 6, rgb));
    const std::string bytes = vt::testing::read_file(whole);
    // The list's current size numbers the files, giving cut0.tif for the palette photo and
    // cut1.tif for the one with extra samples; the table below relies on these names and on that
    // order.
    const std::string cutName = "cut" + std::to_string(cutLayouts.size()) + ".tif";
    vt::testing::write_file(dir.file(cutName), bytes.substr(0, bytes.size() / 2));
    cutLayouts << QString::fromStdString(dir.file(cutName));
  }

  // Errors are counted by photo where a photo itself is refused, so the unreadable raw and CMYK
  // pairs give 2, but a stack too large for the whole set counts once. The line for the cut JPEG
  // names the full path, while the other lines that name a photo use only its file name.
  const struct {
    QStringList files;
    int type;
    int errors;
    QString line;
  } cases[] = {
      {{rgb8, missing}, 1, 1, QStringLiteral("## Error - Could not load file missing.tif - No such file\r\n")},
      {{rgb8, junk}, 1, 1, QStringLiteral("## Error - Could not load file junk.tif - not a supported image\r\n")},
      {{rgb8, cut}, 1, 1, QStringLiteral("## Error - Could not load file cut.tif - truncated\r\n")},
      {{jpg, cutJpg}, 2, 1, QStringLiteral("## Error found when loading %1 - truncated\r\n").arg(cutJpg)},
      {{rgb8, small, rgb8b}, 1, 1,
       QStringLiteral("## Error: Images do not have the same size - first image is 8x6 but current image is 7x6 - "
                      "small.tif\r\n")},
      {{rgb8, rgb16}, 1, 1,
       QStringLiteral("## Error: Images do not have the same number of bits per channel - first image is 8-bit but "
                      "current image is 16-bit - rgb16.tif\r\n")},
      // The photo that differs from the others is named once, also when it comes first.
      {{rgb16, rgb8, rgb8b}, 1, 1,
       QStringLiteral("## Error: Images do not have the same number of bits per channel - first image is 8-bit but "
                      "current image is 16-bit - rgb16.tif\r\n")},
      {{rgb8, grey8}, 1, 1,
       QStringLiteral("## Error: Images do not have the same number of color channels - first image has 3 but current "
                      "image has 1 - grey8.tif\r\n")},
      {{hugeTif, hugeTif}, 1, 1, QStringLiteral("## Error: Could not allocate buffer 100000 x 100000 x 8-bit for 2 images\r\n")},
      {{refused, refused}, 11, 2, QStringLiteral("## Error - Could not load file refused.CR2 - not a supported image\r\n")},
      {{rgb8, cutLayouts[0]}, 1, 1, QStringLiteral("## Error - Could not load file cut0.tif - truncated\r\n")},
      {{rgb8, cutLayouts[1]}, 1, 1, QStringLiteral("## Error - Could not load file cut1.tif - truncated\r\n")},
      {{cmyk, cmyk}, 1, 2,
       QStringLiteral("## Error - Could not load file cmyk.tif - TIFF in CMYK colour not supported: only RGB and grey "
                      "photos are read\r\n")
           .repeated(2)},
  };
  for (const auto& c : cases) {
    const Loaded l = load(loaderJob(), c.files, c.type);
    EXPECT_EQ(l.load.errors, c.errors) << c.line.toStdString() << l.report.toStdString();
    // The report may hold several lines, so the expected text is searched for rather than compared
    // whole. The start is checked separately, and a set with errors must leave no pixels and a
    // photo count of 0.
    EXPECT_TRUE(l.report.contains(c.line)) << l.report.toStdString();
    EXPECT_TRUE(l.report.startsWith(QStringLiteral("## ")));
    EXPECT_TRUE(l.data.stack.pixels.empty());
    EXPECT_EQ(l.data.stack.count, 0);
  }
  // RGB and RGBA photos share a stack of 3 samples, each read with its own pixel step.
  const Loaded mixed = load(loaderJob(), {rgb8, rgba8}, 1);
  EXPECT_EQ(mixed.load.errors, 0) << mixed.report.toStdString();
  EXPECT_EQ(mixed.data.stack.spp, 3);
  // 8 × 6 × 3 samples × 2 photos make 288 bytes: the RGBA photo's alpha does not reach the stack.
  EXPECT_EQ(mixed.data.stack.pixels.size(), 8u * 6 * 3 * 2);
}

TEST(BatchSetLoaderTest, StackThatCannotBeAllocated) {
  TempDir dir;
  const QStringList files = {writeTiff(dir.file("a.tif"), 8, 6, 3, 16), writeTiff(dir.file("b.tif"), 8, 6, 3, 16)};
  Loaded l;
  {
    // The scope covers the load alone. It must close before the checks, which allocate memory
    // themselves when they build the expected line. With photos of 8 × 6 pixels, the size cannot
    // be the reason for the refusal.
    vt::testing::AllocFailureScope fail(1, -1);
    l = load(loaderJob(), files, 1);
  }
  EXPECT_EQ(l.load.errors, 1);
  EXPECT_EQ(l.report, QStringLiteral("## Error: Could not allocate buffer 8 x 6 x 16-bit for 2 images\r\n"));
  EXPECT_TRUE(l.data.stack.pixels.empty());
}

TEST(BatchSetLoaderTest, LoadsTheStillLifeBracket) {
  const QStringList files = {QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev-6.tif")),
                             QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev-3.tif")),
                             QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev+0.tif"))};
  const Loaded l = load(loaderJob(), files, 1);
  ASSERT_EQ(l.load.errors, 0) << l.report.toStdString();
  EXPECT_EQ(l.data.stack.width, 1240);
  EXPECT_EQ(l.data.stack.height, 846);
  EXPECT_EQ(l.data.stack.count, 3);
  // The expected size is built from the stack's own samples and depth, so the test fixes the
  // dimensions and the count without assuming the bit depth of the sample photos.
  EXPECT_EQ(l.data.stack.pixels.size(),
            static_cast<std::size_t>(1240) * 846 * 3 * l.data.stack.spp * (l.data.stack.bps / 8));
  EXPECT_EQ(l.data.nomfic0, QStringLiteral("ev-6"));
}

// Only the first photo may set the size it decodes to; any later change of geometry, or a
// photo larger than its header, abandons the set.
TEST(BatchSetLoaderTest, DecodedGeometryAgainstTheSet) {
  TempDir dir;
  const QStringList files = {writeTiff(dir.file("a.tif"), 8, 6, 3, 8), writeTiff(dir.file("b.tif"), 8, 6, 3, 8)};
  const struct {
    int w0, w1;  // decoded widths of the two photos (headers say 8)
    bool loads;
  } cases[] = {{8, 8, true}, {7, 7, true}, {7, 8, false}, {8, 7, false}, {9, 9, false}};
  // Widths 7 and 7 load although the headers say 8, and the stack takes the decoded width: 7 × 6 ×
  // 3 × 2 = 252 bytes. Widths 7 and 8 fail even though the second photo agrees with its header,
  // because the first has already fixed the size. Width 9 fails for exceeding the header.
  for (const auto& c : cases) {
    BatchLoadServices services;
    services.tagKeyword = QString();
    // Replaces the decoders of each file type. It captures the row and the file list by reference,
    // which is sound because the loader call ends within the same pass of the loop.
    services.decode = [&](const QString& path, vt::platform::RowSink* sink) {
      vt::platform::ImageHeader h;
      h.width = path == files[0] ? c.w0 : c.w1;
      h.height = 6, h.spp = 3, h.bits = 8;
      // The sink can refuse the geometry here, and its code has to be handed back unchanged and
      // before any row is sent.
      if (int rc = sink->begin(h); rc != vt::platform::kDecodeOk) return rc;
      const std::vector<std::uint8_t> rows(static_cast<std::size_t>(h.width) * 3 * 6, 77);
      return sink->rows(0, 6, rows.data(), h.width * 3) ? vt::platform::kDecodeOk : vt::platform::kDecodeStopped;
    };
    BatchSetData data;
    QString report;
    const BatchSetLoad l = loadBracketedSet(loaderJob(), setOf(files, 1), data, report, services);
    if (c.loads) {
      EXPECT_EQ(l.errors, 0) << c.w0 << " " << c.w1 << report.toStdString();
      EXPECT_EQ(data.stack.width, c.w0);
      EXPECT_EQ(data.stack.pixels.size(), static_cast<std::size_t>(c.w0) * 6 * 3 * 2);
    } else {
      EXPECT_EQ(l.errors, 1) << c.w0 << " " << c.w1;
      // The report is compared whole, so the set must be abandoned with this one line and not
      // repeat it for the other photo.
      EXPECT_EQ(report, QStringLiteral("## Inconsistent image information\r\n"));
      EXPECT_TRUE(data.stack.pixels.empty());
    }
  }
}

// A camera raw photo: converted at 16 bits, the raw flag set, our bundled profile of the
// chosen output space embedded whole.
TEST(BatchSetLoaderTest, LoadsACameraRawPhoto) {
  const QString raw = QString::fromStdString(vt::testing::data_path("raw/IMG_5952.CR2"));
  BatchJob job = loaderJob();
  // The same index, 0, is passed to extract_profile below; the two must stay equal for the
  // embedded profile to match.
  job.outColor = 0;
  const Loaded l = load(job, {raw}, 11);
  ASSERT_EQ(l.load.errors, 0) << l.report.toStdString();
  EXPECT_EQ(l.data.stack.spp, 3);
  EXPECT_EQ(l.data.stack.bps, 16);
  EXPECT_EQ(l.data.stack.count, 1);
  EXPECT_GT(l.data.stack.width, 0);
  // The JPEG test expects 0 in this field, so a value of 1 marks the set as coming from a raw
  // photo.
  EXPECT_EQ(l.data.rawColorScalingNoHL, 1.f);
  std::vector<std::uint8_t> profile;
  ASSERT_GT(vt::app::Manip().extract_profile(0, &profile), 0);
  EXPECT_EQ(l.data.icc, profile);
  EXPECT_GT(l.data.exifSaved.iso, 0);
}

// A stack of three noisy 64 × 48 RGB frames with EXIF exposures 1/15, 1/250 and 1/60.
BatchSetData noisyStack() {
  BatchSetData data;
  LoadedStack& st = data.stack;
  st.width = 64, st.height = 48, st.spp = 3, st.bps = 8, st.count = 3;
  // The frames lie one after another, 64 × 48 × 3 = 9,216 bytes each and 27,648 in all. The tests
  // below address photo k at k × 9,216.
  st.pixels.resize(64u * 48 * 3 * 3);
  // The fixed seed gives the same noise on each run. Samples range from 100 to 149, which leaves
  // the denoiser something to smooth in each frame.
  std::mt19937 gen(7);
  for (auto& b : st.pixels) b = static_cast<std::uint8_t>(100 + gen() % 50);
  for (int den : {15, 250, 60}) {
    MetadataBuf m{};
    m.numExposure = 1, m.denExposure = den, m.numAperture = 8, m.denAperture = 1, m.iso = 100;
    data.deltaT.push_back(m);
  }
  return data;
}

// With three photos, noiseReducedCount gives 3 / 2 = 1 for index 0, 3 / 2 + 1 = 2 for index 1 and
// 3 for index 2. From the darkest, the order is 1/250, 1/60, 1/15, that is photos 1, 2 and 0, so
// the choice follows exposure and not position.
TEST(BatchSetLoaderTest, NoiseReductionTakesTheDarkestFirst) {
  const struct {
    int whoNR;
    std::vector<bool> changed;  // by photo
  } cases[] = {
      {0, {false, true, false}},  // one of three: the darkest (1/250)
      {1, {false, true, true}},   // two: then 1/60
      {2, {true, true, true}},
  };
  for (const auto& c : cases) {
    BatchJob job = loaderJob();
    job.whoNR = c.whoNR;
    job.nrStrength = 100;
    BatchSetData data = noisyStack();
    // The stack is denoised in place, so a copy is needed to tell which frames were touched.
    const StackBytes before = data.stack.pixels;
    reduceNoiseInSet(job, data);
    const std::size_t frame = 64u * 48 * 3;
    for (int k = 0; k < 3; ++k) {
      // One differing byte marks a frame as changed, while a photo outside the job's share has to
      // stay identical to the last byte.
      const bool same = std::memcmp(before.data() + k * frame, data.stack.pixels.data() + k * frame, frame) == 0;
      EXPECT_EQ(!same, c.changed[static_cast<std::size_t>(k)]) << c.whoNR << " photo " << k;
    }
  }
}

TEST(BatchSetLoaderTest, AlignmentLimitsAndFailure) {
  BatchJob job = loaderJob();
  job.alignmentShift = 12;
  BatchAlignLimits l = batchAlignLimits(job, 1000, 600);
  EXPECT_FLOAT_EQ(l.limit, 0.12f);
  // 12 per cent of 1000 is 120, and of 600 is 72.
  EXPECT_EQ(l.maxDx, 120);
  EXPECT_EQ(l.maxDy, 72);
  job.alignmentShift = 0;  // not positive: 1 %
  l = batchAlignLimits(job, 1000, 650);
  EXPECT_EQ(l.maxDx, 10);
  // 1 per cent of 650 is 6.5, which is cut to 6 and not rounded to 7.
  EXPECT_EQ(l.maxDy, 6);

  // An aligner that fails (out of memory): false, and the stack stays as it was.
  for (int type : {0, 1}) {
    job.alignmentType = type;
    BatchSetData data = noisyStack();
    const StackBytes before = data.stack.pixels;
    // Starting from true means that only alignSet's own result can satisfy the check below.
    bool aligned = true;
    {
      // As in the allocation test above, the scope ends before the checks so that they run with
      // memory available.
      vt::testing::AllocFailureScope fail(1, -1);
      aligned = alignSet(job, data);
    }
    EXPECT_FALSE(aligned) << type;
    EXPECT_EQ(data.stack.width, 64);
    EXPECT_TRUE(data.stack.pixels == before);
  }

  // The shift aligner on identical frames crops nothing away.
  job.alignmentType = 0;
  // Cropping is allowed to shrink the stack. Frames that are equal need no shift, so the full 64 ×
  // 48 must remain.
  job.crop = true;
  BatchSetData flat = noisyStack();
  // The first frame is copied over the second and third, at byte offsets 9,216 and 18,432, because
  // noisyStack gives each frame its own noise.
  std::memcpy(flat.stack.pixels.data() + 64 * 48 * 3, flat.stack.pixels.data(), 64 * 48 * 3);
  std::memcpy(flat.stack.pixels.data() + 2 * 64 * 48 * 3, flat.stack.pixels.data(), 64 * 48 * 3);
  EXPECT_TRUE(alignSet(job, flat));
  EXPECT_EQ(flat.stack.width, 64);
  EXPECT_EQ(flat.stack.height, 48);
  EXPECT_EQ(flat.stack.pixels.size(), 64u * 48 * 3 * 3);
}

}  // namespace
}  // namespace vt::app::batch
