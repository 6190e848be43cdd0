// Saving batch results: free names, finishing data, the write description (resolution,
// 16 to 8, resizing), the settings embedded and the metadata copy, failed writes, and the
// settings files of a run. Every file goes to the test's own temporary folder.
#include "app/batch/batch_saving.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "platform/image_decoder.h"
#include "testing/write_failure.h"

namespace vt::app::batch {
namespace {

// Gives each test a temporary folder of its own, removed with the fixture, and a list of the
// metadata copies asked for. Tests that look for leftovers compare entries() with the names they
// made themselves.
class BatchSavingTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  // The assertion leaves only this helper, not the calling test. The bytes reach the disk when the
  // QFile closes at the end of the function.
  void touch(const QString& name, const QByteArray& bytes = "x") const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // System is included because Qt lists broken symbolic links under it, and Hidden for names that
  // start with a dot, so a leftover of either kind shows up. Folders are not listed.
  QStringList entries() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

  // A saving request recording the metadata copies instead of running the copy program.
  BatchSaveInput input(const QString& name, bool jpeg = false) {
    BatchSaveInput in;
    in.path = path(name);
    in.jpeg = jpeg;
    // Keeps the format index in step with the file type; tests that need the two to disagree set
    // selSaveAs afterwards.
    in.selSaveAs = jpeg ? 2 : 0;
    in.dpi = 240;
    // The function holds a pointer to the fixture, so a request must not outlive its test. It
    // returns 0, the success status, and is called only when the test also sets medianImagePath.
    in.copyMetadata = [this](const QString& source, const QString& dest, QString*) {
      copies_.append({source, dest});
      return 0;
    };
    return in;
  }

  QTemporaryDir dir_;
  QList<std::pair<QString, QString>> copies_;
};

// A width × height image whose samples run over the whole range of their depth.
BatchResultImage gradient(int width, int height, int spp, int depth) {
  BatchResultImage image;
  image.width = width;
  image.height = height;
  image.spp = spp;
  image.depth = depth;
  const std::size_t samples = static_cast<std::size_t>(width) * height * spp;
  image.pixels.resize(samples * (depth / 8));
  for (std::size_t i = 0; i < samples; ++i) {
    // 7919 is odd, so the products modulo 65536 repeat only after 65,536 samples. The samples
    // begin 0, 7919, 15838; at 8 bits their high bytes are kept, 0, 30, 61.
    const std::uint32_t v = static_cast<std::uint32_t>((i * 7919u) % 65536u);
    if (depth == 16) {
      const std::uint16_t s = static_cast<std::uint16_t>(v);
      // Copied as bytes in the machine's own order, because the pixel buffer is a byte buffer for
      // both depths.
      std::memcpy(&image.pixels[2 * i], &s, 2);
    } else {
      image.pixels[i] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return image;
}

platform::DecodedImage decode(const QString& file) {
  platform::DecodedImage out;
  std::string error;
  // A function that returns a value cannot use ASSERT, so a failed decode is recorded here and the
  // caller goes on with whatever the image holds.
  EXPECT_EQ(platform::decode_image_file(file.toStdString(), &out, &error), platform::kDecodeOk) << error;
  return out;
}

ImageFileInfo tiffInfo(const QString& file) {
  ImageFileInfo info{};
  EXPECT_GT(getTiffInfo(QFile::encodeName(file).constData(), &info), 0);
  return info;
}

// The method of the settings packet embedded in a written file; 0 without one.
int embeddedMethod(const QString& file) {
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  const qsizetype begin = bytes.indexOf("<x:xmpmeta");
  const qsizetype end = bytes.indexOf("</x:xmpmeta>", begin);
  // Either tag missing means that no packet was embedded. This is the expected answer for methods
  // without a settings form, so it is not reported as a failure.
  if (begin < 0 || end < 0) return 0;
  QByteArray packet = bytes.mid(begin, end - begin + 13);
  // The packet is cut out of the middle of the file, so it gets a terminating zero byte of its
  // own, which the size passed on includes.
  packet.append('\0');
  return get_settings_from_xmp(-1, static_cast<int>(packet.size()), packet.constData(), nullptr, nullptr);
}

// The ICC profile a written file carries.
std::vector<std::uint8_t> embeddedProfile(const QString& file, bool jpeg) {
  std::vector<std::uint8_t> buffer(1 << 16);
  const QByteArray p = QFile::encodeName(file);
  const int n = jpeg ? jpg_profile(p.constData(), buffer.data(), static_cast<int>(buffer.size()))
                     : tif_profile(p.constData(), buffer.data(), static_cast<int>(buffer.size()));
  // A missing or unreadable profile becomes an empty vector, so comparing it with the expected
  // bytes fails in the test itself.
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buffer;
}

QByteArray settingsBytes(float first) {
  MethodSettings s{};
  // Twenty rising values, so that a shifted or dropped entry shows: starting at 3, entry 0 is 3
  // and entry 19 is 22.
  for (int i = 0; i < 20; ++i) s[i] = first + static_cast<float>(i);
  return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// --- Names already taken ----------------------------------------------------------------

TEST_F(BatchSavingTest, TakenNamesCountFromTheFirstName) {
  EXPECT_EQ(untakenPath(path("X.jpg")), path("X.jpg"));
  touch("X.jpg");
  EXPECT_EQ(untakenPath(path("X.jpg")), path("X_1.jpg"));
  touch("X_1.jpg");
  // The number is applied to the name that was asked for, not to the last candidate tried.
  EXPECT_EQ(untakenPath(path("X.jpg")), path("X_2.jpg"));  // not X_1_1.jpg
  touch("Set01.tar.hdr");
  EXPECT_EQ(untakenPath(path("Set01.tar.hdr")), path("Set01.tar_1.hdr"));
  touch("noext");
  EXPECT_EQ(untakenPath(path("noext")), path("noext_1"));
  // A folder takes a name just as a file does, and its dot is treated as the start of an
  // extension.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.d")));
  EXPECT_EQ(untakenPath(path("folder.d")), path("folder_1.d"));
}

TEST_F(BatchSavingTest, ADanglingLinkCountsAsTaken) {
  // The link points to a name that is never created. A test that followed links would call R.tif
  // free, and opening it for writing would create elsewhere.tif.
  ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere.tif")).constData(), QFile::encodeName(path("R.tif")).constData()), 0);
  EXPECT_EQ(untakenPath(path("R.tif")), path("R_1.tif"));
  // untakenPath creates nothing, so the claim comes to the same name as the line before.
  EXPECT_EQ(claimUntakenPath(path("R.tif")), path("R_1.tif"));
  EXPECT_FALSE(QFileInfo::exists(path("elsewhere.tif")));
}

TEST_F(BatchSavingTest, ClaimingCreatesTheFreeNameOnce) {
  const QString first = claimUntakenPath(path("R.tif"));
  // The empty file left by the first claim is what makes the name taken for the second.
  const QString second = claimUntakenPath(path("R.tif"));
  EXPECT_EQ(first, path("R.tif"));
  EXPECT_EQ(second, path("R_1.tif"));
  EXPECT_EQ(QFileInfo(second).size(), 0);
  // A plain file stands where a folder is needed, so the open fails with an error other than
  // EEXIST and the claim gives up instead of trying numbers.
  touch("plain");
  EXPECT_TRUE(claimUntakenPath(path("plain/R.tif")).isEmpty());
}

// --- Finishing data -----------------------------------------------------------------------

TEST(BatchFinishing, TitlesGiveTheirNumbersAndTriples) {
  const struct {
    const char* title;
    std::array<float, 4> numbers;
  } contrast[] = {{"Mild Contrast", {0.25f, 0, 0, 0.15f}},
                  {"Medium Contrast", {0.5f, 0, 0, 0.25f}},
                  {"Strong Contrast", {0.75f, 0.25f, 0.25f, 0.5f}},
                  {"Extreme Contrast", {1.0f, 0.5f, 0.5f, 0.75f}},
                  {"Custom", {0, 0, 0, 0}}};
  for (const auto& c : contrast) EXPECT_EQ(batchContrastNumbers(QString::fromLatin1(c.title)), c.numbers) << c.title;
  const struct {
    const char* title;
    float a, r, t;
  } sharpen[] = {{"None", 0, 1, 0},
                 {"Mild Sharpening", 1.5f, 1, 5},
                 {"Medium Sharpening", 2, 2, 5},
                 {"Strong Sharpening", 2.5f, 3, 2},
                 {"", 0, 1, 0}};
  for (const auto& s : sharpen) {
    const SharpenParams p = batchSharpenTriple(QString::fromLatin1(s.title));
    EXPECT_EQ(p.amount, s.a) << s.title;
    EXPECT_EQ(p.radius, s.r) << s.title;
    EXPECT_EQ(p.threshold, s.t) << s.title;
  }
  // The pop-ups' items: None, a separator, then the presets.
  EXPECT_EQ(contrastPresetTitle(2), QStringLiteral("Mild Contrast"));
  EXPECT_EQ(contrastPresetTitle(5), QStringLiteral("Extreme Contrast"));
  EXPECT_EQ(sharpenPresetTitle(4), QStringLiteral("Strong Sharpening"));
  // Index 1 is the separator of the pop-up, which has no title.
  EXPECT_TRUE(contrastPresetTitle(1).isEmpty());
}

TEST(BatchFinishing, MildContrastTableHasTheWorkedEntries) {
  // Contrast index 2 is Mild Contrast; the sharpening stays on None.
  const BatchFinishingData d = populateFinishingTouchData(2, kFinishingNoneIndex);
  ASSERT_TRUE(d.applies());
  ASSERT_EQ(d.contrastCurveLUT->size(), 65536u);
  // The curve darkens the lower quarter point and lightens the upper one: 16384 goes down to about
  // 12310 and 49152 up to about 52701. The tolerance of 3 leaves room for rounding.
  EXPECT_NEAR((*d.contrastCurveLUT)[16384], 12310, 3);
  EXPECT_NEAR((*d.contrastCurveLUT)[49152], 52701, 3);
  // Sharpening on None still fills the triple, with amount 0; without it applies() would be false
  // and the contrast would be skipped.
  EXPECT_EQ(d.sharpenData->amount, 0.f);
  EXPECT_EQ(d.sharpenData->radius, 1.f);
}

TEST(BatchFinishing, NoneContrastIsTheIdentityAndBothNoneSetNothing) {
  const BatchFinishingData sharpenOnly = populateFinishingTouchData(kFinishingNoneIndex, 2);
  ASSERT_TRUE(sharpenOnly.applies());
  // Both ends of the table and two entries between them; the last index shows that the table
  // covers the full 16-bit range.
  for (int i : {0, 1, 12345, 65535}) EXPECT_EQ((*sharpenOnly.contrastCurveLUT)[i], i);
  EXPECT_EQ(sharpenOnly.sharpenData->amount, 1.5f);

  const BatchFinishingData none = populateFinishingTouchData(QStringLiteral("None"), QStringLiteral("None"));
  EXPECT_TRUE(none.bothNone);
  EXPECT_FALSE(none.applies());
  EXPECT_FALSE(none.contrastCurveLUT.has_value());
  EXPECT_FALSE(none.sharpenData.has_value());
}

// --- Shared rules -------------------------------------------------------------------------

TEST(BatchSavingRules, ResolutionMethodAndSettings) {
  // 72 is the lowest value that is kept and 71 the highest that is replaced; zero and negative
  // values fall under the same rule.
  for (auto [dpi, written] : {std::pair{72, 72}, {0, 300}, {71, 300}, {-5, 300}, {240, 240}})
    EXPECT_EQ(resolutionToWrite(dpi), written) << dpi;
  for (int m = 0; m <= 16; ++m) {
    // The accepted methods are spelled out here, so a change to the switch in xmpMethodNumber
    // shows up as a difference.
    const bool hasSettings = m == 1 || m == 2 || m == 3 || m == 10 || m == 11 || m == 15;
    EXPECT_EQ(xmpMethodNumber(m), hasSettings ? m : 0) << m;
  }
  EXPECT_TRUE(writesHighBytes(16, 1));
  EXPECT_TRUE(writesHighBytes(16, 2));
  EXPECT_FALSE(writesHighBytes(16, 0));
  EXPECT_FALSE(writesHighBytes(8, 2));
  EXPECT_EQ(settingsFromData(settingsBytes(3.f))[19], 22.f);
  // One byte short of the 80 needed. The filler bytes are not zero, so a partial copy would show
  // in the first float.
  EXPECT_EQ(settingsFromData(QByteArray(79, '\x7f'))[0], 0.f);  // too short: zeros
}

// --- Saving -------------------------------------------------------------------------------

TEST_F(BatchSavingTest, TiffResolutionAsWritten) {
  for (auto [dpi, written] : {std::pair{72, 72}, {0, 300}, {71, 300}}) {
    BatchResultImage image = gradient(8, 6, 3, 8);
    BatchSaveInput in = input(QStringLiteral("dpi%1.tif").arg(dpi));
    in.dpi = dpi;
    QString out;
    // Default finishing data has bothNone set, so the save goes through without finishing.
    ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
    EXPECT_EQ(tiffInfo(out)[kTiffInfoResolution], written) << dpi;
  }
  BatchResultImage image = gradient(8, 6, 3, 8);
  BatchSaveInput in = input(QStringLiteral("dpi.jpg"), true);
  in.dpi = 0;
  QString out;
  ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
  ImageFileInfo info{};
  // The same rule seen through the JPEG writer: a dpi of 0 must come out as a density of 300.
  ASSERT_GT(infojpg(QFile::encodeName(out).constData(), &info), 0);
  EXPECT_EQ(info[kJpegInfoDensityX], 300);
}

TEST_F(BatchSavingTest, SixteenBitsAreWrittenAsHighBytesForEightBitFormats) {
  const BatchResultImage source = gradient(9, 5, 3, 16);
  for (int selSaveAs : {0, 1}) {
    // Saving may change the image in place, so each pass works on a fresh copy of the source.
    BatchResultImage image = source;
    BatchSaveInput in = input(QStringLiteral("depth%1.tif").arg(selSaveAs));
    in.selSaveAs = selSaveAs;
    QString out;
    ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
    EXPECT_EQ(tiffInfo(out)[kTiffInfoBits], selSaveAs == 0 ? 16 : 8);
    const platform::DecodedImage back = decode(out);
    // The source holds 9 x 5 x 3 samples in 270 bytes; the 8-bit file must decode to 135.
    ASSERT_EQ(back.pixels.size(), source.pixels.size() / (selSaveAs == 0 ? 1 : 2));
    for (std::size_t i = 0; i < back.pixels.size() / (back.bits / 8); ++i) {
      std::uint16_t s;
      std::memcpy(&s, &source.pixels[2 * i], 2);
      if (selSaveAs == 0) {
        std::uint16_t b;
        std::memcpy(&b, &back.pixels[2 * i], 2);
        ASSERT_EQ(b, s) << i;
      } else {
        // The low byte is dropped, not rounded: 7919 is 30 x 256 + 239 and is written as 30.
        ASSERT_EQ(back.pixels[i], s >> 8) << i;
      }
    }
  }
  // JPEG from 16 bits: an 8-bit file of the same size, also when the format index is not
  // JPEG's.
  for (int selSaveAs : {2, 0}) {
    BatchResultImage image = source;
    BatchSaveInput in = input(QStringLiteral("depth%1.jpg").arg(selSaveAs), true);
    in.selSaveAs = selSaveAs;
    QString out;
    ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
    const platform::DecodedImage back = decode(out);
    EXPECT_EQ(back.bits, 8);
    EXPECT_EQ(back.width, 9);
    EXPECT_EQ(back.height, 5);
  }
}

TEST_F(BatchSavingTest, ResizingBoundsEachSideOnItsOwn) {
  const struct {
    int w, h;
    bool on;
    int W, H;
    int outW, outH;
  } cases[] = {
      {4000, 3000, true, 2000, 2000, 2000, 2000},  // aspect ratio not kept
      {4000, 3000, true, 5000, 2000, 4000, 2000},
      {400, 300, true, 400, 300, 400, 300},        // fits: unchanged
      {400, 300, true, 0, 200, 400, 300},          // empty or zero field: no resizing
      {400, 300, true, 200, 0, 400, 300},
      {400, 300, false, 200, 200, 400, 300},
  };
  int k = 0;
  for (const auto& c : cases) {
    BatchResultImage image = gradient(c.w, c.h, 1, 8);
    // The counter gives each case its own name, so no case meets the file of an earlier one and
    // gets a number.
    BatchSaveInput in = input(QStringLiteral("size%1.tif").arg(k++));
    in.resize = c.on;
    in.resizeWidth = c.W;
    in.resizeHeight = c.H;
    QString out;
    ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
    const ImageFileInfo info = tiffInfo(out);
    EXPECT_EQ(info[kInfoWidth], c.outW) << c.w << "x" << c.h << " into " << c.W << "x" << c.H;
    EXPECT_EQ(info[kInfoHeight], c.outH);
    // The caller's image must report the new size as well, not only the written file.
    EXPECT_EQ(image.width, c.outW);
  }
}

TEST_F(BatchSavingTest, ResizedSixteenBitResultKeepsItsDepthAndValues) {
  // A flat image of the byte value that turns a 16-bit resample into an 8-bit one when the
  // destination starts with it: the destination is cleared first.
  BatchResultImage image;
  image.width = 64;
  image.height = 48;
  image.spp = 3;
  image.depth = 16;
  // 168 is 0xA8, so each 16-bit sample reads 0xA8A8 in either byte order.
  image.pixels.assign(static_cast<std::size_t>(64) * 48 * 3 * 2, 168);
  BatchSaveInput in = input(QStringLiteral("flat.tif"));
  in.resize = true;
  in.resizeWidth = 32;
  in.resizeHeight = 20;
  QString out;
  ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
  const platform::DecodedImage back = decode(out);
  ASSERT_EQ(back.bits, 16);
  ASSERT_EQ(back.width, 32);
  ASSERT_EQ(back.height, 20);
  for (std::size_t i = 0; i < back.pixels.size(); i += 2) {
    std::uint16_t v;
    std::memcpy(&v, &back.pixels[i], 2);
    // Averaging equal samples must give the same value, so any other number means that the samples
    // were taken at the wrong depth.
    ASSERT_EQ(v, 0xA8A8) << i;
  }
}

TEST_F(BatchSavingTest, FinishingRunsOnlyWhenAPopUpIsNotNone) {
  const BatchResultImage source = gradient(40, 30, 3, 16);
  // Finishing data of an earlier run with a strong curve, then a run with both at "None".
  const BatchFinishingData earlier = populateFinishingTouchData(4, 4);
  const BatchFinishingData none = populateFinishingTouchData(0, 0);
  BatchResultImage plain = source;
  ASSERT_GT(saveResultImage(input(QStringLiteral("none.tif")), plain, none), 0);
  // With both on None the pixels in memory stay as they were, and the 16-bit TIFF must give them
  // back exactly.
  EXPECT_EQ(plain.pixels, source.pixels);
  EXPECT_EQ(decode(path("none.tif")).pixels, source.pixels);

  BatchResultImage finished = source;
  BatchSaveInput in = input(QStringLiteral("strong.tif"));
  in.nbProc = 4;
  ASSERT_GT(saveResultImage(in, finished, earlier), 0);
  EXPECT_NE(finished.pixels, source.pixels);
  // Finishing works in place, so the file has to hold exactly what the caller's image holds after
  // the save.
  EXPECT_EQ(decode(path("strong.tif")).pixels, finished.pixels);

  // The same finishing on one thread gives the same picture.
  BatchResultImage single = source;
  BatchSaveInput one = input(QStringLiteral("strong1.tif"));
  one.nbProc = 1;
  ASSERT_GT(saveResultImage(one, single, earlier), 0);
  // The number of threads may change only the speed; a difference would point to rows that depend
  // on how the work was split.
  EXPECT_EQ(single.pixels, finished.pixels);
}

TEST_F(BatchSavingTest, SettingsAreEmbeddedOnlyForMethodsWithASettingsForm) {
  // The first six methods have a settings form and the last four do not. All get the same full
  // settings, so a missing packet can only come from the method number.
  for (int method : {1, 2, 3, 10, 11, 15, 4, 12, 13, 0}) {
    for (bool jpeg : {false, true}) {
      BatchResultImage image = gradient(8, 8, 3, 8);
      BatchSaveInput in = input(QStringLiteral("m%1.%2").arg(method).arg(jpeg ? "jpg" : "tif"), jpeg);
      in.method = method;
      in.settings = settingsBytes(1.f);
      QString out;
      ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
      EXPECT_EQ(embeddedMethod(out), xmpMethodNumber(method)) << method << (jpeg ? " jpg" : " tif");
    }
  }
}

TEST_F(BatchSavingTest, MetadataIsEmbeddedAndCopiedFromTheMedianPhotoAfterAWrite) {
  std::vector<std::uint8_t> icc(600);
  // A running pattern, so that a shifted or shortened profile does not compare equal; the header
  // fields that matter are then set over it.
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 13);
  icc[0] = 0;
  icc[1] = 0;
  icc[2] = 0x02;
  // The size field is big-endian: 0x0258 is 2 x 256 + 88 = 600, the length of the vector.
  icc[3] = 0x58;  // size field: 600
  std::memcpy(&icc[12], "mntrRGB XYZ ", 12);  // an RGB display profile
  // An ICC header carries this signature at byte 36.
  std::memcpy(&icc[36], "acsp", 4);
  const std::string keyword = "BracketKeyword";
  std::vector<std::uint8_t> iptc(keyword.size() + 5 + 7);
  ASSERT_GE(add_iptc_keyword(0, nullptr, static_cast<int>(keyword.size()),
                             reinterpret_cast<const std::uint8_t*>(keyword.data()), iptc.data()),
            0);
  for (bool jpeg : {false, true}) {
    BatchResultImage image = gradient(16, 12, 3, 8);
    BatchSaveInput in = input(jpeg ? QStringLiteral("meta.jpg") : QStringLiteral("meta.tif"), jpeg);
    // The request holds only a view of the profile, as it does of the IPTC block below, so both
    // vectors must live until the save is done.
    in.icc = icc;
    in.exif.numExposure = 1;
    in.exif.denExposure = 480;
    in.gps.latitude[0] = 48;
    in.gps.latitude[1] = 1;
    in.gps.latitudeRef = 'N';
    in.iptc = iptc;
    // No such file exists. The recording copier only notes the name, so the test sees the request
    // and not a real copy.
    in.medianImagePath = path("median.tif");
    QString out;
    // Cleared in each pass so that the count below belongs to this save alone.
    copies_.clear();
    ASSERT_GT(saveResultImage(in, image, {}, &out), 0);
    EXPECT_EQ(embeddedProfile(out, jpeg), icc);
    ExifInfo exif{};
    ASSERT_EQ(getExifData(QFile::encodeName(out).constData(), jpeg ? kExifKindJpeg : kExifKindTiff, &exif), 1);
    MetadataBuf meta{};
    GpsInfo gps{};
    metadataBufFromExifInfo(&exif, &meta, &gps);
    // The exposure is compared as a quotient, so a fraction written with other terms but the same
    // value passes.
    EXPECT_NEAR(static_cast<double>(meta.numExposure) / meta.denExposure, 1.0 / 480, 1e-7);
    // Checked before the division below, which would otherwise divide by zero if the latitude were
    // missing.
    ASSERT_GT(gps.latitude[1], 0);
    EXPECT_EQ(gps.latitude[0] / gps.latitude[1], 48);
    EXPECT_EQ(gps.latitudeRef, 'N');
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("BracketKeyword"));
    ASSERT_EQ(copies_.size(), 1);
    EXPECT_EQ(copies_[0].first, path("median.tif"));
    // The copy must go to the path that was really written, which can differ from the requested
    // one when the name was taken.
    EXPECT_EQ(copies_[0].second, out);
  }
  // No median photo: no copy.
  BatchResultImage image = gradient(4, 4, 3, 8);
  copies_.clear();
  ASSERT_GT(saveResultImage(input(QStringLiteral("nomedian.tif")), image, {}), 0);
  EXPECT_TRUE(copies_.isEmpty());
}

TEST_F(BatchSavingTest, ATakenNameIsNeverWrittenOver) {
  touch("Set01Default.jpg", "earlier");
  BatchResultImage image = gradient(8, 8, 3, 8);
  QString out;
  ASSERT_GT(saveResultImage(input(QStringLiteral("Set01Default.jpg"), true), image, {}, &out), 0);
  EXPECT_EQ(out, path("Set01Default_1.jpg"));
  QFile earlier(path("Set01Default.jpg"));
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  // The old file must keep its content as well as its name; a writer that opened it and then
  // failed would already have emptied it.
  EXPECT_EQ(earlier.readAll(), QByteArray("earlier"));
}

TEST_F(BatchSavingTest, AFailedWriteLeavesNothingAndCopiesNothing) {
  touch("plain");
  const QString median = path("median.tif");
  {
    BatchResultImage image = gradient(8, 8, 3, 8);
    // The parent of the wanted name is a plain file, so the save fails at the claim, before a
    // writer runs.
    BatchSaveInput in = input(QStringLiteral("plain/R.tif"));
    in.medianImagePath = median;
    EXPECT_LE(saveResultImage(in, image, {}), 0);
  }
  for (bool jpeg : {false, true}) {
    // Here the claim succeeds and the write itself is made to fail, so the empty file has to be
    // removed again. The scope ends with each pass, which sets it up anew for the other format.
    vt::testing::WriteFailureScope full(100);
    BatchResultImage image = gradient(64, 64, 3, 8);
    BatchSaveInput in = input(jpeg ? QStringLiteral("R.jpg") : QStringLiteral("R.tif"), jpeg);
    in.medianImagePath = median;
    // A marker value, to show that writtenPath is left alone on failure and not cleared.
    QString out = QStringLiteral("unchanged");
    EXPECT_LE(saveResultImage(in, image, {}, &out), 0);
    EXPECT_EQ(out, QStringLiteral("unchanged"));
  }
  EXPECT_TRUE(copies_.isEmpty());
  // Only the file made by the test remains: no result, no empty claim and no numbered name.
  EXPECT_EQ(entries(), QStringList{QStringLiteral("plain")});
}

TEST_F(BatchSavingTest, AnImageShorterThanItsSizeIsRefused) {
  BatchResultImage image = gradient(8, 8, 3, 16);
  // 8 x 8 pixels with 3 samples of 2 bytes need 384 bytes; 383 must be refused, since a writer
  // would read past the end.
  image.pixels.resize(image.pixels.size() - 1);
  EXPECT_EQ(saveResultImage(input(QStringLiteral("short.tif")), image, {}), -1);
  image = gradient(8, 8, 3, 8);
  // The buffer fits the size here; the depth alone, neither 8 nor 16, is the ground for refusal.
  image.depth = 12;
  EXPECT_EQ(saveResultImage(input(QStringLiteral("odd.tif")), image, {}), -1);
  // Both refusals come before the name is claimed, so not even an empty file may appear.
  EXPECT_TRUE(entries().isEmpty());
}

// --- Settings files of a run ----------------------------------------------------------------

// The bytes of the settings file of these settings, written alone elsewhere.
QByteArray settingsFile(int method, const QByteArray& settings) {
  // The folder goes away when the function returns, which is fine because the bytes have been read
  // by then.
  QTemporaryDir other;
  const QString file = QDir(other.path()).filePath(QStringLiteral("reference.xmp"));
  const MethodSettings s = settingsFromData(settings);
  EXPECT_EQ(write_xmp(QFile::encodeName(file).constData(), method, &s), 1);
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

QByteArray contents(const QString& file) {
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
  return f.readAll();
}

TEST_F(BatchSavingTest, ARunRewritesItsOwnSettingsFile) {
  const QByteArray first = settingsBytes(2.f), second = settingsBytes(5.f);
  // If the two settings gave the same file, the comparisons below could not tell a rewrite from a
  // file left as it was.
  ASSERT_NE(settingsFile(15, first), settingsFile(15, second));
  BatchSettingsFiles files(dir_.path());
  EXPECT_GT(files.write(QStringLiteral("Natural01"), 15, first), 0);
  EXPECT_EQ(files.pathFor(QStringLiteral("Natural01")), path("Natural01.xmp"));
  EXPECT_EQ(contents(path("Natural01.xmp")), settingsFile(15, first));
  EXPECT_GT(files.write(QStringLiteral("Natural01"), 15, second), 0);  // the next set
  // The second write must reuse the remembered path, so no Natural01_1.xmp may appear.
  EXPECT_EQ(entries(), QStringList{QStringLiteral("Natural01.xmp")});
  EXPECT_EQ(contents(path("Natural01.xmp")), settingsFile(15, second));

  // A later run finds the file there before it: it takes a free name and keeps to it.
  BatchSettingsFiles next(dir_.path());
  EXPECT_GT(next.write(QStringLiteral("Natural01"), 15, first), 0);
  // The repeat checks that the numbered name is remembered too; a second claim would have produced
  // Natural01_2.xmp.
  EXPECT_GT(next.write(QStringLiteral("Natural01"), 15, first), 0);
  EXPECT_EQ(next.pathFor(QStringLiteral("Natural01")), path("Natural01_1.xmp"));
  EXPECT_EQ(entries(), (QStringList{QStringLiteral("Natural01.xmp"), QStringLiteral("Natural01_1.xmp")}));
  EXPECT_EQ(contents(path("Natural01.xmp")), settingsFile(15, second));
  EXPECT_EQ(contents(path("Natural01_1.xmp")), settingsFile(15, first));
}

TEST_F(BatchSavingTest, SettingsFilesThatCannotBeWrittenAreMissing) {
  BatchSettingsFiles files(dir_.path());
  // 40 bytes are fewer than the 80 needed, so the call returns 0 before it claims a name.
  EXPECT_EQ(files.write(QStringLiteral("Short01"), 1, QByteArray(40, '\0')), 0);       // no settings
  // Here the name is claimed first and the method is turned down by write_xmp, so the claim has to
  // be released.
  EXPECT_LT(files.write(QStringLiteral("Enhancer01"), 12, settingsBytes(1.f)), 0);    // no settings form
  {
    vt::testing::WriteFailureScope full(0);
    EXPECT_LT(files.write(QStringLiteral("Ruridez01"), 1, settingsBytes(1.f)), 0);
  }
  EXPECT_TRUE(entries().isEmpty());
  // A failed first write is not remembered, so pathFor does not name a file that is not there.
  EXPECT_TRUE(files.pathFor(QStringLiteral("Ruridez01")).isEmpty());
  touch("plain");
  // The folder given is a plain file, so no name can be claimed in it and the write returns -1.
  BatchSettingsFiles inFile(path("plain"));
  EXPECT_LT(inFile.write(QStringLiteral("Ruridez01"), 1, settingsBytes(1.f)), 0);
}

}  // namespace
}  // namespace vt::app::batch
