// Saving documents: the format choices and their preferences, what the files hold when read
// back (libtiff, the JPEG reader, the Radiance and OpenEXR readers), the keyword, the
// resolution, the linear profiles, the embedded settings, the metadata copy from the median
// source photo, the replace and read-only prompts, failures that leave the document unsaved,
// and the settings preset files.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "app/shell/DocumentOpening.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/FileUtils.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/shell_test_fixture.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/rgbe.h"
#include "platform/image_decoder.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "testing/capture.h"
#include "testing/exr_loader.h"
#include "testing/radiance_loader.h"
#include "testing/replace_targets.h"
#include "testing/tiff_loader.h"
#include "testing/write_failure.h"

namespace vt::app::test {
namespace {

using vt::platform::SavePanelAnswer;
using vt::testing::PromptRecord;

// A file that cannot be opened gives an empty array, just like an empty file. Comparisons with
// known contents therefore fail for a missing file without a separate check.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The method named by the settings packet a saved file carries (0 without one).
int embeddedMethod(const QString& path, vt::MethodSettings* settings = nullptr) {
  // The packet is looked up as plain text in the raw bytes, so one search serves every container
  // without parsing its structure. The first opening tag found counts.
  QByteArray bytes = readAll(path);
  const qsizetype start = bytes.indexOf("<x:xmpmeta");
  if (start < 0) return 0;
  const qsizetype end = bytes.indexOf("</x:xmpmeta>", start);
  // The 12 is the length of the closing tag, which belongs to the packet: with the opening tag at
  // 100 and the closing tag at 400, bytes 100 to 411 are taken. Without a closing tag the length
  // -1 takes everything up to the end of the file.
  QByteArray packet = bytes.mid(start, end < 0 ? -1 : end + 12 - start);
  // The reader gets the terminating zero as part of the packet, and the sizes passed below count
  // it.
  packet.append('\0');
  // Reading takes two passes: with -1 as the method the call returns the method that the packet
  // names, and that number then goes into the second call, which fills in the settings.
  const int method = vt::get_settings_from_xmp(-1, static_cast<int>(packet.size()), packet.data(), nullptr, nullptr);
  if (settings && method > 0) vt::get_settings_from_xmp(method, static_cast<int>(packet.size()), packet.data(), nullptr, settings);
  return method;
}

// What a float TIFF holds when read back. Fields start at zero and stay so when the file lacks the
// tag. The samples are interleaved by pixel, row after row, so pixel (x, y) starts at 3 * (y *
// width + x).
struct FloatTiff {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 0, bits = 0, format = 0;
  float xres = 0;
  QByteArray icc;
  std::vector<float> samples;
};
// Returns true only for a file with three 32-bit samples per pixel whose rows were all read. The
// tag fields are filled before that check, so they can hold values even when the result is false.
// The sample format is reported but not checked here; callers compare it themselves.
bool readFloatTiff(const QString& path, FloatTiff* out) {
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  if (!tif) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out->height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &out->spp);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out->bits);
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &out->format);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out->xres);
  // libtiff hands out a pointer to memory that it owns itself, so the profile is copied into a
  // QByteArray before TIFFClose ends the life of that memory.
  std::uint32_t iccCount = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccCount, &icc) && icc)
    out->icc = QByteArray(static_cast<const char*>(icc), static_cast<qsizetype>(iccCount));
  bool ok = out->bits == 32 && out->spp == 3;
  if (ok) {
    // Starting the product with a std::size_t keeps the whole multiplication in that type instead
    // of 32-bit arithmetic.
    out->samples.resize(std::size_t{3} * out->width * out->height);
    // The first row that fails ends the loop through `ok`. There is no early return, so the handle
    // is still closed below.
    for (std::uint32_t y = 0; y < out->height && ok; ++y)
      ok = TIFFReadScanline(tif, out->samples.data() + std::size_t{3} * out->width * y, y) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// Reads the horizontal resolution alone, whatever its unit, and rounds it to a whole number. A
// file that cannot be opened or has no such tag gives 0, which matches none of the values the
// tests expect.
std::uint16_t tiffResolutionUnitDpi(const QString& path) {
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
  float x = 0;
  if (tif) {
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
    TIFFClose(tif);
  }
  return static_cast<std::uint16_t>(std::lround(x));
}

// The fixture behind these tests. It replaces the services that would start other programs or
// depend on file permissions with recorders and a list, gives every test an empty output folder,
// and owns the documents made by its helpers. Tests that need a real service put it back
// themselves.
class SavingTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    VTWindowController::install();
    // With no applications listed, "Add application..." is the single item of the panel's list, so
    // a save with the open box ticked also runs the application panel.
    setApplicationsListingForTesting([] { return std::vector<ApplicationEntry>{}; });
    // The reset comes first so that the members not replaced below, the OpenEXR writer and the tag
    // keeper, are the application's own and not left over from elsewhere. The replacements capture
    // `this` and must be gone before the fixture is; TearDown sees to that.
    resetSavingServices();
    savingServices().copyMetadata = [this](const QString& s, const QString& d) { copies_.push_back({s, d}); };
    // Read-only files and folders are simulated by listing their exact paths in readOnly_. The
    // real permissions do not change, so the tests behave alike for any user.
    savingServices().isWritable = [this](const QString& p) { return !readOnly_.contains(p); };
    savingServices().openWith = [this](const QString& program, const QString& file) {
      opened_.push_back({program, file});
      return true;
    };
    out_ = QString::fromStdString(dir_.file("out"));
    QDir().mkpath(out_);
  }
  void TearDown() override {
    // The recorders refer to members of this fixture, so they are dropped first. The documents
    // follow while the screen override they were created under is still in place, and the base
    // fixture is taken down last.
    resetSavingServices();
    setApplicationsListingForTesting(nullptr);
    docs_.clear();
    MyDocument::setWindowControllerFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }

  // An 8/16-bit document of w × h × spp whose samples' high bytes are (x * 7 + y * 3 + c * 50) mod 256.
  MyDocument* ldrDocument(int bits, int w = 24, int h = 16, int spp = 3) {
    // The document stays in docs_ until TearDown, so the returned pointer remains valid for the
    // whole test, even when later calls make the vector grow.
    docs_.push_back(std::make_unique<MyDocument>());
    MyDocument* doc = docs_.back().get();
    vt::platform::BitmapFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerSample = bits;
    f.samplesPerPixel = spp;
    auto bitmap = std::make_shared<vt::platform::BitmapRep>();
    EXPECT_EQ(vt::platform::BitmapRep::create(f, bitmap.get()), vt::platform::kDecodeOk);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c) {
          // The cast keeps the low 8 bits. The last pixel of a 24 x 16 image, x = 23 and y = 15,
          // has 161 + 45 + 100 = 306 in channel 2, which is stored as 50.
          const std::uint8_t v = static_cast<std::uint8_t>(x * 7 + y * 3 + c * 50);
          if (bits == 8) {
            bitmap->row(y)[x * spp + c] = v;
          } else {
            // The low byte is the same in every sample, so a writer that kept the low bytes by
            // mistake would produce a flat image. A value of 0x32 becomes the word 0x325A and must
            // come out as 0x32 in an 8-bit file.
            const std::uint16_t word = static_cast<std::uint16_t>(v << 8 | 0x5A);
            // row() addresses bytes, so a 16-bit sample lies at twice its index. memcpy stores it
            // without assuming that the address is aligned for a 16-bit type.
            std::memcpy(bitmap->row(y) + 2 * (x * spp + c), &word, 2);
          }
        }
    doc->setImageDataLDR(bitmap);
    doc->setDocType(DocumentTypeName::kTIFF);
    doc->setBps(bits);
    doc->setSpp(spp);
    doc->setW(w);
    doc->setH(h);
    // 72 is the lowest resolution that a save keeps as it is; anything below it would be replaced
    // by 300.
    doc->setDPI(72);
    doc->makeWindowControllers();
    doc->vtController()->window();
    return doc;
  }
  MyDocument* hdrDocument(int w = 32, int h = 8) {
    docs_.push_back(std::make_unique<MyDocument>());
    MyDocument* doc = docs_.back().get();
    std::vector<float> rgb(3 * static_cast<std::size_t>(w) * h);
    // The values run from 0.01 to 4.00. As 37 and 400 share no factor, 400 samples in a row are
    // all different; sample 11, for example, gives 407 % 400 = 7 and so 0.08. Swapped channels or
    // shifted rows therefore show up in a comparison.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = 0.01f * static_cast<float>(1 + (i * 37) % 400);
    std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(w) * h);
    float mn = 0, mx = 0, mean = 0;
    // Packs three floats per pixel into four bytes and reports the smallest, largest and mean
    // value on the way. The mean is the one passed on to the document below.
    vt::fbuf2rgbe(w, h, 3, &mn, &mx, &mean, rgb.data(), rgbe.data());
    doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size())));
    doc->setDocType(DocumentTypeName::kRadianceRGBE);
    doc->setIsHdrType(1);
    doc->setW(w);
    doc->setH(h);
    doc->setPixMoy(mean);
    doc->makeWindowControllers();
    doc->vtController()->window();
    return doc;
  }
  // Plans the save panel's answer: the path without extension and the format's index.
  void answerPanel(const QString& name, int format, bool openSaved = false, int app = 0) {
    // The braces follow the order of SavePanelAnswer, where the application comes before the open
    // box, while this helper takes them the other way round. The leading true accepts the panel;
    // an answer of {} stands for a cancelled one.
    prompts_->expectSavePanel({true, out_ + "/" + name, format, app, openSaved});
  }
  // Refers to the prompt that was last at the time of the call. Tests finish with the reference
  // before they trigger another prompt and then ask again. At least one prompt must have been
  // shown.
  const PromptRecord& lastRecord() const { return prompts_->records().back(); }
  // A shell script of the test's folder that may be run.
  QString executable(const std::string& name, const QByteArray& body) const {
    const QString path = QString::fromStdString(dir_.file(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closed before it is used, because Linux refuses to run a file that is still open for
    // writing. The flag for running it is set afterwards.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // Reads a profile from the application's resources. A missing one gives an empty array, so the
  // caller checks the size before relying on it.
  static QByteArray profileNamed(const char* file) {
    return readAll(QString::fromStdString(vt::platform::resources_directory()) + "/" + file);
  }

  QString out_;
  QStringList readOnly_;
  std::vector<std::pair<QString, QString>> copies_, opened_;
  std::vector<std::unique_ptr<MyDocument>> docs_;
};

TEST_F(SavingTest, TheDefaultFormatsComeFromThePreferencesWithTheirFallbacks) {
  // A number outside 0..2 falls back to format 0. It is not moved to the nearest valid one, which
  // would turn 3 into 2.
  for (int stored : {3, -1}) {
    store("DefaultSaveFileFormatHDR", stored);
    EXPECT_EQ(defaultHdrSaveFormat(), 0) << stored;
  }
  store("DefaultSaveFileFormatHDR", 2);
  EXPECT_EQ(defaultHdrSaveFormat(), 2);

  store("DefaultSaveFileFormatHDR", 3);
  MyDocument* hdr = hdrDocument();
  // The cancelled panel is still recorded with everything it offered, so its format list and its
  // selection can be checked without writing a file.
  prompts_->expectSavePanel({});
  saveHDR(*hdr);
  EXPECT_EQ(lastRecord().savePanel.formats, hdrSaveFormats());
  EXPECT_EQ(lastRecord().savePanel.formatIndex, 0);
  EXPECT_EQ(lastRecord().savePanel.formats[0], "Radiance RGBE (.hdr)");

  MyDocument* eight = ldrDocument(8);
  prompts_->expectSavePanel({});
  saveDocumentAs(*eight);
  EXPECT_EQ(lastRecord().savePanel.formats, QStringList({"JPEG", "TIFF"}));
  EXPECT_EQ(lastRecord().savePanel.formatIndex, 0);
  // With no earlier format stored, both bit depths preselect JPEG. It stands first in the 8-bit
  // list but last in the 16-bit list, hence index 0 above and 2 here. Reordering a list also
  // changes what a stored index means.
  MyDocument* sixteen = ldrDocument(16);
  prompts_->expectSavePanel({});
  saveDocumentAs(*sixteen);
  EXPECT_EQ(lastRecord().savePanel.formats, QStringList({"TIFF 16-bit", "TIFF 8-bit", "JPEG"}));
  EXPECT_EQ(lastRecord().savePanel.formatIndex, 2);
  // A cancelled panel wrote nothing.
  EXPECT_TRUE(QDir(out_).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(sixteen->fileName().isEmpty());
}

TEST_F(SavingTest, JpegQualityIsKeptWithin20To100) {
  // Values outside the range become 100 and are not clamped: 19 does not turn into 20. The two
  // ends, 20 and 100, are themselves accepted.
  const std::pair<int, int> cases[] = {{19, 100}, {101, 100}, {20, 20}, {100, 100}, {75, 75}};
  for (auto [stored, quality] : cases) {
    store("GeneralQuality", stored);
    EXPECT_EQ(jpegSaveQuality(), quality) << stored;
  }
  prefs().remove("GeneralQuality");
  EXPECT_EQ(jpegSaveQuality(), 100);
}

TEST_F(SavingTest, ASixteenBitDocumentWritesHighBytesOrSixteenBits) {
  MyDocument* doc = ldrDocument(16);
  const std::uint8_t* rowZero = doc->imageDataLDR()->row(0);
  std::uint16_t first = 0;
  // The first sample has x, y and c at 0, so its high byte is 0 and the whole word is 0x005A, or
  // 90. The 16-bit file must give back exactly this word, low byte included.
  std::memcpy(&first, rowZero, 2);

  answerPanel("sixteen", 0);
  saveDocumentAs(*doc);
  vt::testing::LoadedTiff t16;
  ASSERT_TRUE(vt::testing::load_tiff((out_ + "/sixteen.tif").toStdString(), &t16));
  EXPECT_EQ(t16.bps, 16);
  EXPECT_EQ(t16.words[0], first);
  EXPECT_EQ(prefs().intForKey("LastSaveFormat16bit", -1), 0);

  answerPanel("eight", 1);
  saveDocumentAs(*doc);
  vt::testing::LoadedTiff t8;
  ASSERT_TRUE(vt::testing::load_tiff((out_ + "/eight.tif").toStdString(), &t8));
  EXPECT_EQ(t8.bps, 8);
  ASSERT_EQ(t8.bytes.size(), std::size_t{24 * 16 * 3});
  // Samples are spot-checked across rows of 3 * 24 = 72 samples. Index 73 is sample 1 of row 1,
  // with the high byte 3 + 50 = 53; index 1085 is sample 5 of row 15, with 7 + 45 + 100 = 152.
  for (int i : {0, 1, 2, 3 * 24 + 1, 3 * 24 * 15 + 5}) {
    std::uint16_t word = 0;
    std::memcpy(&word, doc->imageDataLDR()->row(i / (3 * 24)) + 2 * (i % (3 * 24)), 2);
    EXPECT_EQ(t8.bytes[static_cast<std::size_t>(i)], word >> 8) << i;
  }

  answerPanel("photo", 2);
  saveDocumentAs(*doc);
  QImage jpeg(out_ + "/photo.jpg");
  ASSERT_FALSE(jpeg.isNull());
  EXPECT_EQ(jpeg.size(), QSize(24, 16));
  // JPEG is lossy, so the red value, 70 + 15 = 85 here, is compared with a tolerance of 12 levels.
  EXPECT_NEAR(qRed(jpeg.pixel(10, 5)), (10 * 7 + 5 * 3) % 256, 12);
  EXPECT_EQ(doc->fileName(), out_ + "/photo.jpg");
  // Each successful save replaces the remembered format: it was 0 after the 16-bit TIFF and is 2
  // after the JPEG.
  EXPECT_EQ(prefs().intForKey("LastSaveFormat16bit", -1), 2);
  EXPECT_EQ(prefs().stringForKey("LastSaveDirectory", ""), out_);
}

TEST_F(SavingTest, ALowResolutionIsSavedAndKeptAs300) {
  // The limit is 72: 71 becomes 300 while 72 stays. The replacement is written back to the
  // document as well as to the file, so a second save starts from 300.
  const std::pair<int, int> cases[] = {{0, 300}, {71, 300}, {72, 72}, {240, 240}};
  int n = 0;
  for (auto [dpi, expected] : cases) {
    MyDocument* doc = ldrDocument(8);
    doc->setDPI(dpi);
    const QString name = QString("dpi%1").arg(n++);
    // Format 1 is TIFF, whose resolution tag the helper above can read back.
    answerPanel(name, 1);
    saveDocumentAs(*doc);
    EXPECT_EQ(doc->dpi(), expected) << dpi;
    EXPECT_EQ(tiffResolutionUnitDpi(out_ + "/" + name + ".tif"), expected) << dpi;
  }
}

TEST_F(SavingTest, ASixteenBitTiffKeeps300DotsPerInchThroughTheMetadataCopy) {
  // The source photo (the bracket's JPEG) carries resolution 1 without a unit; the saved
  // 16-bit TIFF keeps its own 300 dpi in inches after ExifTool copied the photo's tags.
  const QString photo = out_ + "/source.jpg";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev+0.jpg")), photo));
  // The real metadata copy takes the place of the recorder, since the point of this test is what
  // ExifTool leaves in the finished file.
  savingServices().copyMetadata = [](const QString& s, const QString& d) { FileUtils().copyMetadataFrom(s, d); };
  ASSERT_FALSE(FileUtils().exifToolProgram().empty()) << "ExifTool is not installed (scripts/install-deps)";
  MyDocument* doc = ldrDocument(16);
  // A resolution of 0 is below 72, so the save itself chooses the 300 that must survive the copy.
  doc->setDPI(0);
  // A single path makes the index of the metadata source 0, so no exposure order is needed.
  doc->setSourceFilePaths({photo});
  answerPanel("sixteen", 0);
  saveDocumentAs(*doc);
  TIFF* tif = TIFFOpen(QFile::encodeName(out_ + "/sixteen.tif").constData(), "r");
  ASSERT_NE(tif, nullptr);
  float x = 0, y = 0;
  std::uint16_t unit = 0, bits = 0;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
  // The tags are read directly here, as the helper above returns the horizontal value alone. Both
  // axes and the unit must hold, because 300 without a unit no longer says dots per inch.
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFClose(tif);
  EXPECT_EQ(bits, 16);
  EXPECT_FLOAT_EQ(x, 300.f);
  EXPECT_FLOAT_EQ(y, 300.f);
  EXPECT_EQ(unit, RESUNIT_INCH);
}

TEST_F(SavingTest, TheKeywordIsAddedOncePerDocument) {
  store("TagKeyword", "Vantoral");
  MyDocument* doc = ldrDocument(8);
  answerPanel("k1", 0);
  saveDocumentAs(*doc);
  EXPECT_EQ(doc->keywordAdded_, 1);
  // The keyword has 8 letters, so the total is 8 + 5 + 7 = 20 bytes. The expectation after the
  // second save is 20 again; adding the keyword once more would make it 33.
  EXPECT_EQ(doc->iptcLength(), 0 + 8 + 5 + 7);  // no IPTC before: 7 more
  const QByteArray first(reinterpret_cast<const char*>(doc->iptcData()->data()), doc->iptcLength());
  EXPECT_TRUE(first.contains("Vantoral"));
  answerPanel("k2", 0);
  saveDocumentAs(*doc);
  EXPECT_EQ(doc->iptcLength(), 20);
  // Counted in the bytes of the file itself, so a second copy written by the save would be noticed
  // even if the document's own IPTC block stayed the same.
  EXPECT_EQ(readAll(out_ + "/k2.jpg").count("Vantoral"), 1);

  // With IPTC data already: old length + text + 5.
  MyDocument* withIptc = ldrDocument(8);
  // These 7 bytes stand for IPTC data that the document already has. The 7 bytes added for a
  // document without any are then left out, and the sum 7 + 8 + 5 is 20 once more.
  const std::uint8_t record[] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04};
  withIptc->setIptcData(std::make_shared<DataBlock>(DataBlock::copy_of(record, sizeof record)));
  withIptc->setIptcLength(sizeof record);
  answerPanel("k3", 1);
  saveDocumentAs(*withIptc);
  EXPECT_EQ(withIptc->iptcLength(), 7 + 8 + 5);

  store("TagKeyword", "");
  MyDocument* none = ldrDocument(8);
  answerPanel("k4", 0);
  saveDocumentAs(*none);
  EXPECT_EQ(none->keywordAdded_, 0);
  EXPECT_FALSE(none->iptcData());
}

TEST_F(SavingTest, AToneMappedResultEmbedsThePreviousSettings) {
  vt::MethodSettings stored{};
  for (int i = 0; i < 20; ++i) stored[i] = 0.0f;
  stored[0] = 1.5f;
  stored[1] = 0.25f;
  store("PreviousProcessingMethod", 2);
  // The settings are stored as the raw bytes of the structure, under a key that ends in the
  // method's number. That number must agree with PreviousProcessingMethod, which is 2 here, for
  // the save to find them.
  prefs().setData("PreviousSettingsMethod2", QByteArray(reinterpret_cast<const char*>(&stored), sizeof stored));
  prefs().synchronize();
  MyDocument* result = ldrDocument(8);
  result->setIsResult(DocumentOrigin::kToneMapped);
  answerPanel("result", 1);
  saveDocumentAs(*result);
  EXPECT_EQ(embeddedMethod(out_ + "/result.tif"), 2);

  // The preferences still name method 2, but this document is not marked as a tone-mapped result.
  // Its file must therefore carry no settings packet, which the helper reports as 0.
  MyDocument* ordinary = ldrDocument(8);
  answerPanel("ordinary", 1);
  saveDocumentAs(*ordinary);
  EXPECT_EQ(embeddedMethod(out_ + "/ordinary.tif"), 0);
}

TEST_F(SavingTest, TheMedianSourcePhotoGivesItsMetadataAfterASuccessfulWrite) {
  // The middle of the five entries, position 2, holds 4, so the photo at index 4 is the source.
  // With four paths the valid indices end at 3, and the result falls back to 0. A single path or a
  // missing order also gives 0.
  const std::int32_t order[] = {3, 0, 4, 1, 2};
  DataBlock ordered = DataBlock::copy_of(order, sizeof order);
  EXPECT_EQ(metadataSourceIndex(5, &ordered), 4);
  EXPECT_EQ(metadataSourceIndex(1, &ordered), 0);
  EXPECT_EQ(metadataSourceIndex(4, &ordered), 0);  // 4 is not within four paths
  EXPECT_EQ(metadataSourceIndex(5, nullptr), 0);

  MyDocument* doc = ldrDocument(8);
  // None of these photos exists. That is enough here because the recorder notes the two paths
  // without opening them.
  doc->setSourceFilePaths({"/p/0.jpg", "/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg"});
  doc->setOrderedPhotosArr(std::make_shared<DataBlock>(DataBlock::copy_of(order, sizeof order)));
  answerPanel("merged", 0);
  saveDocumentAs(*doc);
  ASSERT_EQ(copies_.size(), 1u);
  EXPECT_EQ(copies_[0].first, "/p/4.jpg");
  EXPECT_EQ(copies_[0].second, out_ + "/merged.jpg");

  // A write that fails (the target is a folder) copies nothing.
  QDir().mkpath(out_ + "/taken.jpg");
  answerPanel("taken", 0);
  // The single planned alert is the failure. A folder in the way does not bring up the Replace
  // question.
  prompts_->expectAlert(0);
  saveDocumentAs(*doc);
  EXPECT_EQ(copies_.size(), 1u);
}

TEST_F(SavingTest, AFailedWriteLeavesTheDocumentUnsavedAndReportsTheCode) {
  MyDocument* doc = ldrDocument(8);
  doc->setFileName("/photos/original.tif");
  // Marks the document as edited. Without this, the check after the failure could not tell a mark
  // that was kept from one that had never been set.
  doc->updateChangeCount(0);
  // A known folder is stored beforehand, so a failed save that still updated the preference would
  // be seen.
  store("LastSaveDirectory", "/photos");
  QDir().mkpath(out_ + "/full.tif");  // the writer cannot replace a folder
  answerPanel("full", 1);
  prompts_->expectAlert(0);
  saveDocumentAs(*doc);
  const PromptRecord& alert = lastRecord();
  EXPECT_EQ(alert.title, "Error");
  // The message ends in a negative code, so the comparison stops at the minus sign and leaves the
  // number itself open.
  EXPECT_TRUE(alert.message.startsWith("Error when trying to save file " + out_ + "/full.tif \r\nError code: -"));
  EXPECT_EQ(doc->fileName(), "/photos/original.tif");
  EXPECT_TRUE(doc->isDocumentEdited());
  EXPECT_EQ(prefs().stringForKey("LastSaveDirectory", ""), "/photos");
  EXPECT_FALSE(prefs().exists("LastSaveFormat8bit"));
  // The state of the open box is stored even though the write failed, unlike the folder and the
  // format, which are recorded after a success.
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedImage", ""), "NO");

  // The same document is saved again after the failure. This time the name, the edited mark and
  // the format preference all change, which shows that the failed attempt left nothing blocking
  // behind.
  answerPanel("fine", 1);
  saveDocumentAs(*doc);
  EXPECT_EQ(doc->fileName(), out_ + "/fine.tif");
  EXPECT_FALSE(doc->isDocumentEdited());
  EXPECT_EQ(prefs().intForKey("LastSaveFormat8bit", -1), 1);
}

TEST_F(SavingTest, AFullDiskIsReportedAndLeavesTheDocumentUnsaved) {
  for (int format : {0, 1}) {
    MyDocument* doc = ldrDocument(8, 200, 100);
    doc->setFileName("/photos/original.tif");
    doc->updateChangeCount(0);
    const QString name = QString("full%1").arg(format);
    answerPanel(name, format);
    prompts_->expectAlert(0);
    {
      // The simulated failure lasts for the inner block alone, so that it covers the save and
      // nothing that the test does afterwards.
      vt::testing::WriteFailureScope fullDisk(100);
      saveDocumentAs(*doc);
    }
    EXPECT_TRUE(lastRecord().message.startsWith("Error when trying to save file " + out_ + "/" + name))
        << lastRecord().message.toStdString();
    EXPECT_TRUE(lastRecord().message.contains("\r\nError code: -"));
    // The system's reason follows the code in brackets. The expected text comes from strerror as
    // well, so the test does not depend on the language of the system's messages.
    EXPECT_TRUE(lastRecord().message.endsWith(QString(" (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOSPC)))))
        << lastRecord().message.toStdString();
    EXPECT_EQ(doc->fileName(), "/photos/original.tif");
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_FALSE(prefs().exists("LastSaveDirectory"));
  }
  MyDocument* hdr = hdrDocument(64, 32);
  answerPanel("fullhdr", 0);
  prompts_->expectAlert(0);
  {
    vt::testing::WriteFailureScope fullDisk(100);
    saveHDR(*hdr);
  }
  EXPECT_TRUE(lastRecord().message.startsWith("Could not save file " + out_ + "/fullhdr.hdr \r\nError code: -"))
      << lastRecord().message.toStdString();
  // 32-bit saves keep the state of their open box under a key of their own, and their failure
  // alert is worded differently from the one for 8/16-bit images.
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedHdrImage", ""), "NO");
}

// A 32-bit save in any format that fails part way over an existing file (the disk fills up)
// keeps that file byte for byte, and the alert gives the path, the code and the reason.
TEST_F(SavingTest, AFailedHdrSaveKeepsTheExistingFileAndSaysWhy) {
  const char* const extensions[] = {".hdr", ".exr", ".tif"};
  for (int format : {0, 1, 2}) {
    SCOPED_TRACE(format);
    MyDocument* hdr = hdrDocument(64, 32);
    const QString path = out_ + "/kept" + extensions[format];
    const QByteArray old = "an earlier picture";
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(old);
    }
    answerPanel(QString("kept"), format);
    // Answers are planned in the order in which the alerts appear: the Replace question, then the
    // note for float TIFF, then the failure. A change to that order in the save code has to be
    // followed here.
    prompts_->expectAlert(0);                    // Replace
    if (format == 2) prompts_->expectAlert(0);   // Save, after the note on float TIFF
    prompts_->expectAlert(0);                    // the failure
    {
      vt::testing::WriteFailureScope fullDisk(100);
      EXPECT_FALSE(saveHDR(*hdr));
    }
    EXPECT_EQ(readAll(path), old);
    // Hidden files are listed too, so an unfinished temporary file left beside the old one would
    // fail the test, even under a name starting with a dot.
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden), QStringList{"kept" + QString(extensions[format])});
    const QString message = lastRecord().message;
    EXPECT_TRUE(message.startsWith("Could not save file " + path + " \r\nError code: -")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QString(" (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOSPC)))))
        << message.toStdString();
    // The next format uses another extension. If this file stayed, the listing in the next round
    // would hold two names instead of one.
    QFile::remove(path);
  }
}

// A name typed with the extension of the chosen format gets that extension once (in the
// format's own spelling); any other typed extension stays part of the name.
TEST_F(SavingTest, ATypedExtensionOfTheChosenFormatIsNotDoubled) {
  struct Case {
    QString typed;
    bool hdr;
    int format;
    QString written;
  } cases[] = {{"a.exr", true, 1, "a.exr"},   {"b.HDR", true, 0, "b.hdr"},    {"c.tif", true, 2, "c.tif"},
               {"d", true, 0, "d.hdr"},       {"e.TIFF", true, 2, "e.tif"},   {"f.exr", true, 0, "f.exr.hdr"},
               {"g.jpeg", false, 0, "g.jpg"}, {"h.Tif", false, 1, "h.tif"},   {"i.jpg", false, 1, "i.jpg.tif"}};
  // The files of earlier cases stay in the folder, so the whole list is compared after each save.
  // A doubled extension or a stray extra file shows up at once. The list is kept sorted because
  // entryList returns its names in order.
  QStringList expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    answerPanel(c.typed, c.format);
    if (c.hdr && c.format == 2) prompts_->expectAlert(0);  // Save, after the note on float TIFF
    EXPECT_TRUE(c.hdr ? saveHDR(*hdrDocument()) : saveDocumentAs(*ldrDocument(8)));
    expected << c.written;
    expected.sort();
    EXPECT_EQ(QDir(out_).entryList(QDir::Files | QDir::Hidden), expected);
  }
}

// Save As over a plain file, a link to a file, a dangling link and a link to a pipe, in every
// format: "Replace?" is asked for each (links too); a failed save keeps every old byte and
// link, a written one leaves the link a link; the pipe is refused with its own alert.
TEST_F(SavingTest, SaveAsThroughLinksKeepsOldBytesAndLinks) {
  struct Format {
    const char* file;
    bool hdr;
    int format;
  } formats[] = {{"saved.hdr", true, 0}, {"saved.exr", true, 1}, {"saved.tif", true, 2}, {"saved.jpg", false, 0}};
  int n = 0;
  for (const Format& f : formats) {
    // The checker runs this for every kind of target and says whether the save is expected to
    // fail. The lambda plans the prompts to match and returns what the save command reported.
    const auto saveAs = [&](const vt::testing::SaveAttempt& a) {
      const bool pipe = a.target == vt::testing::SaveTarget::LinkToFifo;
      // The path comes complete from the checker, folder and extension included, so answerPanel,
      // which puts the output folder in front, cannot be used.
      prompts_->expectSavePanel({true, QString::fromStdString(a.path), f.format, 0, false});
      prompts_->expectAlert(0);                                       // Replace
      // A pipe is refused before the note on float TIFF would appear, so no answer is planned for
      // that note. It gets two alerts: Replace and the refusal.
      if (f.hdr && f.format == 2 && !pipe) prompts_->expectAlert(0);  // Save, after the note
      if (a.expectFailure) prompts_->expectAlert(0);                  // the failure or the refusal
      // Holds back what the save prints to standard error until the lambda returns.
      vt::testing::CaptureFd err(2);
      const bool saved = f.hdr ? saveHDR(*hdrDocument()) : saveDocumentAs(*ldrDocument(8));
      if (pipe) {
        EXPECT_EQ(lastRecord().message, QStringLiteral("%1 is not a regular file.  Cannot save over it.")
                                            .arg(QFileInfo(QString::fromStdString(a.path)).fileName()));
      }
      return saved;
    };
    // The counter gives each format its own folder, so targets and links of one round cannot be
    // met by the next.
    vt::testing::check_replacing_writer(dir_.file("targets" + std::to_string(n++)), f.file, saveAs, 100);
  }
}

TEST_F(SavingTest, ReplaceAndReadOnlyPromptsEndTheCommandWithoutWriting) {
  MyDocument* doc = ldrDocument(8);
  const QString existing = out_ + "/old.jpg";
  QFile f(existing);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("old");
  f.close();

  answerPanel("old", 0);
  // The answer is the index of a button: 0 is Replace and 1 is Cancel, as the button list checked
  // below shows.
  prompts_->expectAlert(1);  // Cancel
  saveDocumentAs(*doc);
  const PromptRecord& ask = lastRecord();
  EXPECT_EQ(ask.title, "old.jpg already exists. Do you want to replace it?");
  EXPECT_EQ(ask.message, "A file or folder with the same name already exists in out. Replacing it will overwrite its "
                         "current contents.");
  EXPECT_EQ(ask.buttons, QStringList({"Replace", "Cancel"}));
  EXPECT_EQ(readAll(existing), "old");

  // Two alerts follow: Replace is accepted first, and the file then turns out to be read-only. The
  // question thus comes before the check for writing, and agreeing to it does not override that
  // check.
  readOnly_ = {existing};
  answerPanel("old", 0);
  prompts_->expectAlert(0);
  prompts_->expectAlert(0);
  saveDocumentAs(*doc);
  EXPECT_EQ(lastRecord().message, "File old.jpg is read-only.  Cannot resave file.");
  EXPECT_EQ(lastRecord().title, "Error");
  EXPECT_EQ(readAll(existing), "old");

  // This replaces the earlier list, so the folder is now the one entry. The new name does not
  // exist yet, which leaves no Replace question and makes the folder decide.
  readOnly_ = {out_};
  answerPanel("new", 0);
  prompts_->expectAlert(0);
  saveDocumentAs(*doc);
  EXPECT_EQ(lastRecord().message, "Folder out is read-only.  Cannot save file in this folder.");
  EXPECT_FALSE(QFileInfo::exists(out_ + "/new.jpg"));
  EXPECT_TRUE(doc->fileName().isEmpty());

  // The 32-bit save asks the same.
  readOnly_.clear();
  MyDocument* hdr = hdrDocument();
  QFile h(out_ + "/old.hdr");
  ASSERT_TRUE(h.open(QIODevice::WriteOnly));
  h.write("old");
  h.close();
  answerPanel("old", 0);
  prompts_->expectAlert(1);
  saveHDR(*hdr);
  EXPECT_EQ(readAll(out_ + "/old.hdr"), "old");

  // Replacing writes.
  answerPanel("old", 0);
  prompts_->expectAlert(0);
  saveHDR(*hdr);
  vt::testing::RadianceImage back;
  ASSERT_TRUE(vt::testing::load_radiance((out_ + "/old.hdr").toStdString(), &back));
}

TEST_F(SavingTest, FloatTiffIsNormalisedWithTheLinearProfile) {
  MyDocument* doc = hdrDocument(32, 8);
  const QByteArray adobe = profileNamed("AdobeRGB1998.icc");
  ASSERT_GT(adobe.size(), 100);
  doc->setProfileData(makeDataBlock(adobe));
  doc->setIccLength(static_cast<int>(adobe.size()));

  // The note declined: nothing written, the box stored "NO".
  store("checkOpenSavedHdrImage", "YES");
  answerPanel("declined", 2, true);
  prompts_->expectOpenPanel(std::nullopt);  // "Add application...", the only item, offers its panel
  prompts_->expectAlert(1);
  saveHDR(*doc);
  EXPECT_EQ(lastRecord().title, "Note");
  EXPECT_EQ(lastRecord().buttons, QStringList({"Save", "Cancel"}));
  EXPECT_FALSE(QFileInfo::exists(out_ + "/declined.tif"));
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedHdrImage", ""), "NO");

  answerPanel("float", 2);
  prompts_->expectAlert(0);
  saveHDR(*doc);
  FloatTiff t;
  ASSERT_TRUE(readFloatTiff(out_ + "/float.tif", &t));
  EXPECT_EQ(t.width, 32u);
  EXPECT_EQ(t.height, 8u);
  EXPECT_EQ(t.format, SAMPLEFORMAT_IEEEFP);
  // The document was given no resolution of its own, and the float TIFF is written with 300.
  EXPECT_EQ(t.xres, 300.0f);
  EXPECT_EQ(t.icc, profileNamed("AdobeRGBLinear.icc"));
  EXPECT_EQ(doc->fileType(), DocumentTypeName::kTIFF);
  std::vector<float> expected(3 * 32 * 8);
  // The same conversion is applied to the document's pixels, with 1 as the fourth argument where
  // the OpenEXR test passes 0. Float TIFF stores all 32 bits of a sample, so the 3 * 32 * 8 = 768
  // values are compared exactly and not within a tolerance.
  vt::rgbe2fp(32, 8, 3 * 32, 1, 0, doc->imageDataHDR()->data(), expected.data());
  EXPECT_EQ(t.samples, expected);
  float lo = *std::min_element(t.samples.begin(), t.samples.end());
  EXPECT_GE(lo, 0.0f);

  // An unknown profile: none embedded.
  const QByteArray unknown(200, 'x');
  doc->setProfileData(makeDataBlock(unknown));
  doc->setIccLength(200);
  answerPanel("plain", 2);
  prompts_->expectAlert(0);
  saveHDR(*doc);
  FloatTiff p;
  ASSERT_TRUE(readFloatTiff(out_ + "/plain.tif", &p));
  EXPECT_TRUE(p.icc.isEmpty());
}

TEST_F(SavingTest, OpeningTheSavedFileWithTheChosenProgram) {
  const QString program = executable("viewer", "exit 0\n");
  // One listed application takes index 0 of the panel's list. Its path is both what gets started
  // and what is remembered in the preferences.
  setApplicationsListingForTesting([program] { return std::vector<ApplicationEntry>{{"Viewer", program}}; });
  MyDocument* doc = ldrDocument(8);
  answerPanel("shown", 0, true, 0);
  saveDocumentAs(*doc);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].first, program);
  EXPECT_EQ(opened_[0].second, out_ + "/shown.jpg");
  EXPECT_EQ(prefs().stringForKey("appForOpeningSavedImage", ""), program);
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedImage", ""), "YES");

  answerPanel("quiet", 0, false, 0);
  saveDocumentAs(*doc);
  // Still one start in total: the application remains selected, but the box is off.
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedImage", ""), "NO");
}

// The desktop's own applications for the saved file's type: a desktop entry of a private
// data folder whose program records the file it is given.
TEST_F(SavingTest, TheDesktopsApplicationForTheTypeOpensTheSavedFile) {
  std::vector<std::pair<const char*, QByteArray>> saved;
  // All four search variables are pointed at private folders, so applications installed on the
  // machine cannot appear in the panel's list. The old values are kept and put back at the end.
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    saved.push_back({name, qgetenv(name)});
    const QString folder = QString::fromStdString(dir_.file(std::string("xdg-") + name));
    QDir().mkpath(folder);
    qputenv(name, folder.toLocal8Bit());
  }
  // The reset also removes the recorder for starting programs, which is what this test needs. The
  // metadata copy is then replaced by one that does nothing, as it plays no part here.
  resetSavingServices();  // the real start of the application
  savingServices().copyMetadata = [](const QString&, const QString&) {};
  setApplicationsListingForTesting(nullptr);
  const QString record = QString::fromStdString(dir_.file("opened.txt"));
  // The script appends each argument it receives as a line of its own. A second start or an extra
  // argument would therefore add lines and break the exact comparison below.
  const QString script = executable("record-viewer", "printf '%s\\n' \"$@\" >> '" + record.toLocal8Bit() + "'\n");
  const QString apps = QString::fromStdString(dir_.file("xdg-XDG_DATA_HOME")) + "/applications";
  QDir().mkpath(apps);
  {
    // The inner block closes the desktop entry, and so completes it on disk, before the save panel
    // looks for applications.
    QFile entry(apps + "/org.example.Recorder.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.toLocal8Bit() +
                " %f\nMimeType=image/jpeg;\n");
  }
  MyDocument* doc = ldrDocument(8);
  auto* wc = dynamic_cast<VTWindowController*>(doc->vtController());
  answerPanel("shown", 0, true, 0);
  ASSERT_TRUE(saveDocumentAs(*doc));
  // The panel offered the desktop's application, and it ran once with the saved file.
  EXPECT_EQ(prompts_->records().back().savePanel.applications, (QStringList{"Recorder", "Add application..."}));
  EXPECT_EQ(wc->appPaths(), QStringList{"org.example.Recorder.desktop"});
  // The program runs as a separate process and may finish after the save has returned, so the test
  // waits up to ten seconds for the first bytes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(record).size() > 0; }, 10000));
  EXPECT_EQ(readAll(record), (out_ + "/shown.jpg\n").toLocal8Bit());
  EXPECT_EQ(prefs().stringForKey("appForOpeningSavedImage", ""), "org.example.Recorder.desktop");
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedImage", ""), "YES");

  // The box off: nothing runs (the next panel remembers the application).
  answerPanel("quiet", 0, false, 0);
  ASSERT_TRUE(saveDocumentAs(*doc));
  EXPECT_EQ(prompts_->records().back().savePanel.applicationIndex, 0);
  QTest::qWait(200);  // a start would have written by now
  EXPECT_EQ(readAll(record), (out_ + "/shown.jpg\n").toLocal8Bit());
  EXPECT_EQ(prefs().stringForKey("checkOpenSavedImage", ""), "NO");
  for (const auto& [name, value] : saved) {
    // qgetenv gives an empty value for a variable that was not set, so such a variable is removed
    // again and not set to an empty text.
    if (value.isEmpty()) qunsetenv(name);
    else qputenv(name, value);
  }
}

// With no application listed, "Add application..." stays selected with the box ticked: its
// panel runs, and the chosen program opens the saved file.
TEST_F(SavingTest, AddApplicationRunsItsPanelWhenItIsTheOnlyItem) {
  const QString program = executable("viewer", "exit 0\n");
  MyDocument* doc = ldrDocument(8);
  // Index 0 is "Add application..." itself here, because the fixture lists no applications. The
  // program chosen in the panel planned below becomes the one that opens the file.
  answerPanel("added", 0, true, 0);
  prompts_->expectOpenPanel(QStringList{program});
  ASSERT_TRUE(saveDocumentAs(*doc));
  EXPECT_EQ(lastRecord().title, "Add imaging application");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].first, program);
  EXPECT_EQ(opened_[0].second, out_ + "/added.jpg");
}

// ExifTool's listing of a file: "Group:Tag" to its value, less what describes the file
// system, ExifTool itself and the values it derives (Composite).
std::map<QString, QString> exifToolListing(const QString& path) {
  QProcess p;
  // The options print the exact group such as IFD0, repeated tags, tag names instead of
  // descriptions, and plain numbers, so that an orientation reads as 6 and not as a phrase.
  p.start(QStringLiteral("exiftool"), {"-G1", "-a", "-s", "-n", path});
  p.waitForFinished(60000);
  std::map<QString, QString> tags;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const qsizetype close = line.indexOf(']');
    // The first colon with a space on both sides separates name and value. Colons inside a value,
    // as in a date, stay part of it.
    const qsizetype colon = line.indexOf(QStringLiteral(" : "));
    if (!line.startsWith('[') || close < 0 || colon < 0) continue;
    const QString group = line.mid(1, close - 1);
    if (group == "File" || group == "System" || group == "ExifTool" || group == "Composite") continue;
    // A line "[IFD0] Orientation : 6" becomes the key "IFD0:Orientation" with the value "6";
    // trimming removes the padding around the name. When a tag repeats within its group, the last
    // value wins.
    tags[group + ":" + line.mid(close + 1, colon - close - 1).trimmed()] = line.mid(colon + 3);
  }
  return tags;
}

// File > Save over the document's own file: every tag the file held is still there, with
// the application's own over them.
TEST_F(SavingTest, SavingInPlaceKeepsEveryTagOfTheFile) {
  // The controller can open the files below as documents once their types are registered.
  registerDocumentTypes();
  savingServices().copyMetadata = [](const QString& s, const QString& d) { FileUtils().copyMetadataFrom(s, d); };
  const QString raw = QStringLiteral(VT_DATA_DIR "/raw/IMG_5952.CR2");  // its maker notes
  for (int format : {0, 1}) {  // JPEG, TIFF
    SCOPED_TRACE(format);
    MyDocument* made = ldrDocument(8, 64, 48);
    const QString name = format == 0 ? "tagged" : "tagged-tiff";
    answerPanel(name, format);
    ASSERT_TRUE(saveDocumentAs(*made));
    const QString path = out_ + "/" + name + (format == 0 ? ".jpg" : ".tif");
    QProcess tag;
    // The file just saved is given tags the application did not write: the maker notes of a raw
    // photo, GPS values, XMP entries and an orientation of 6. The loop further down would prove
    // little without them.
    tag.start(QStringLiteral("exiftool"),
              {"-q", "-overwrite_original", "-tagsfromfile", raw, "-MakerNotes", "-Make", "-Model", "-ExposureProgram",
               "-Flash", "-ExifVersion", "-IFD0:Orientation#=6", "-Software=Earlier program",
               "-ModifyDate=2024:05:01 10:00:00", "-Artist=Somebody", "-GPSLatitude=48.85", "-GPSLatitudeRef=N",
               "-GPSLongitude=2.35", "-GPSLongitudeRef=E", "-GPSAltitude=35", "-XMP-dc:Subject=still life",
               "-XMP-xmp:Rating=4", "-XMP-photoshop:Headline=Desk", path});
    ASSERT_TRUE(tag.waitForFinished(60000));
    ASSERT_EQ(tag.exitCode(), 0) << tag.readAllStandardError().toStdString();
    const std::map<QString, QString> before = exifToolListing(path);
    int makerNotes = 0;
    for (const auto& [key, value] : before) makerNotes += key.startsWith("Canon") ? 1 : 0;
    // Guards the test itself: if ExifTool had not copied the maker notes, the comparison would
    // pass with almost nothing to compare.
    ASSERT_GT(makerNotes, 100);
    ASSERT_EQ(before.count("IFD0:Orientation"), 1u);
    ASSERT_EQ(before.at("IFD0:Orientation"), "6");

    // Opened, the picture is turned upright (48 x 64); a quarter turn, then File > Save.
    auto* doc = qobject_cast<MyDocument*>(vt::platform::DocumentController::shared().openDocument(
        path, [] { return new MyDocument; }, true));
    ASSERT_NE(doc, nullptr);
    // The number of prompts is noted so that File > Save can be shown to ask nothing: no panel, no
    // Replace question and no alert.
    const std::size_t asked = prompts_->records().size();
    doc->rotate90();
    doc->saveDocument();
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(prompts_->records().size(), asked) << prompts_->records().back().message.toStdString();
    const std::map<QString, QString> after = exifToolListing(path);
    for (const auto& [key, value] : before) {
      // What described the former pixels goes: their EXIF size, IFD1's thumbnail and the
      // JPEG's chroma siting (the new file's encoding has its own).
      if (key.startsWith("IFD1:") || key == "ExifIFD:ExifImageWidth" || key == "ExifIFD:ExifImageHeight" ||
          key == "IFD0:YCbCrPositioning")
        continue;
      if (!after.count(key)) {
        ADD_FAILURE() << key.toStdString() << " lost";
        continue;
      }
      // The groups the application writes itself carry its values; all others keep theirs.
      const bool own = key.startsWith("IFD0:") || key.startsWith("ExifIFD:") || key.startsWith("JFIF:") ||
                       key.startsWith("GPS:") || key.startsWith("InteropIFD:");
      if (!own) EXPECT_EQ(after.at(key), value) << key.toStdString();
    }
    auto valueOf = [](const std::map<QString, QString>& tags, const char* key) {
      const auto it = tags.find(key);
      // A missing tag gives a text that is not empty, so a failed comparison says plainly on which
      // side the tag was absent.
      return it == tags.end() ? QStringLiteral("(none)") : it->second;
    };
    for (const char* key : {"IFD0:Make", "IFD0:Model", "IFD0:Artist", "ExifIFD:ExposureProgram", "ExifIFD:Flash"})
      EXPECT_EQ(valueOf(after, key), valueOf(before, key)) << key;
    for (const char* key : {"GPS:GPSLatitude", "GPS:GPSLongitude", "GPS:GPSAltitude"})
      EXPECT_NEAR(valueOf(after, key).toDouble(), valueOf(before, key).toDouble(), 1e-4) << key;
    // The application's own tags over the old ones: the picture is upright now.
    EXPECT_EQ(valueOf(after, "IFD0:Orientation"), "1");
    if (format == 0) {
      // The 64 x 48 pixels became 48 x 64 on opening and 64 x 48 again through the quarter turn.
      EXPECT_EQ(QImage(path).size(), QSize(64, 48));
    } else {
      vt::testing::LoadedTiff back;
      ASSERT_TRUE(vt::testing::load_tiff(path.toStdString(), &back));
      EXPECT_EQ(back.width, 64);
      EXPECT_EQ(back.height, 48);
    }
    doc->close();
  }
  // These documents were made by the controller and are not in docs_. Closing them leaves their
  // deletion to the event loop, so the pending deletions are carried out here, before the fixture
  // is taken down.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Save As OpenEXR keeps the document's radiance: bright saturated colours up to about 500
// come back within 0.1 %, none clipped, no offset.
TEST_F(SavingTest, OpenExrKeepsTheRadianceOfTheDocument) {
  savingServices().saveAsExr = [](const DataBlock& image, int w, int h, const QString& path) {
    return FileUtils().saveAsExr(image, w, h, path);
  };
  const int w = 16, h = 8;
  std::vector<float> rgb(3 * static_cast<std::size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    // Brightness runs from 480 to 499, and the strong channel changes from pixel to pixel. Pixel 0
    // is (480, 0.002, 1.0), pixel 1 is (0.02, 240.5, 1.001) and pixel 2 is (0.03, 0.002, 482).
    const float bright = 480.0f + static_cast<float>(i % 20);
    rgb[3 * i] = i % 3 == 0 ? bright : 0.01f * static_cast<float>(i + 1);
    rgb[3 * i + 1] = i % 3 == 1 ? bright * 0.5f : 0.002f;
    rgb[3 * i + 2] = i % 3 == 2 ? bright : 1.0f + 0.001f * static_cast<float>(i);
  }
  MyDocument* doc = hdrDocument(w, h);
  std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(w) * h);
  float mn = 0, mx = 0, mean = 0;
  vt::fbuf2rgbe(w, h, 3, &mn, &mx, &mean, rgb.data(), rgbe.data());
  doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size())));
  answerPanel("radiance", 1);
  ASSERT_TRUE(saveHDR(*doc));
  vt::testing::ExrImage exr;
  std::string error;
  ASSERT_TRUE(vt::testing::load_exr((out_ + "/radiance.exr").toStdString(), &exr, &error)) << error;
  ASSERT_EQ(exr.width, w);
  ASSERT_EQ(exr.height, h);
  std::vector<float> want(rgb.size());
  // The expectation is what the packed pixels hold and not the floats they were made from. RGBE
  // shares one exponent per pixel, so next to 480 a channel is stored in steps of 2 and a value
  // like 0.002 is lost before any file is written.
  vt::rgbe2fp(w, h, 3 * w, 0, 0, rgbe.data(), want.data());
  int bright = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      const float got = exr.rgb[3 * static_cast<std::size_t>(i) + c];
      // The tolerance scales with the expected value, so a channel expected to be 0 must come back
      // as exactly 0. That is how an added offset would be caught.
      EXPECT_NEAR(got, want[3 * i + c], 1e-3f * want[3 * i + c]) << i << " " << c;
      bright += got > 400.0f ? 1 : 0;
    }
  // Red exceeds 400 in 43 of the 128 pixels and blue in 42, which makes 85. Green stays below 250
  // and does not count. Clipping would bring the number down to nothing.
  EXPECT_GT(bright, 50);
  // The window's title names the saved file.
  EXPECT_EQ(doc->fileName(), out_ + "/radiance.exr");
  EXPECT_TRUE(doc->vtController()->window()->windowTitle().startsWith("radiance.exr @ "));
}

TEST_F(SavingTest, SettingsFilesAlwaysEndInXmp) {
  EXPECT_EQ(settingsFilePath("/a/b.txt"), "/a/b.xmp");
  EXPECT_EQ(settingsFilePath("/a/b"), "/a/b.xmp");
  EXPECT_EQ(settingsFilePath("/a/b.xmp"), "/a/b.xmp");
  // The dot in the folder's name is not taken for the start of an extension.
  EXPECT_EQ(settingsFilePath("/a.d/b"), "/a.d/b.xmp");
}

// A document whose XMP is the preset packet of `method`.
void setSettingsPacket(MyDocument& doc, int method, const QString& folder) {
  // The packet comes from the real preset writer with all settings at zero, goes through a file in
  // the given folder and is then handed to the document. An ASSERT in this helper ends the helper
  // alone; the calling test goes on.
  vt::MethodSettings s{};
  const QString file = folder + QString("/packet%1.xmp").arg(method);
  ASSERT_EQ(vt::write_xmp(QFile::encodeName(file).constData(), method, &s), 1);
  const QByteArray packet = readAll(file);
  doc.setXmpFinalData(makeDataBlock(packet));
  doc.setXmpFinalLength(static_cast<int>(packet.size()));
}

TEST_F(SavingTest, SettingsOfAnImageAreSavedAsAPreset) {
  MyDocument* doc = ldrDocument(8);
  EXPECT_FALSE(hasEmbeddedSettings(*doc));
  setSettingsPacket(*doc, 2, QString::fromStdString(dir_.path()));
  EXPECT_TRUE(hasEmbeddedSettings(*doc));

  // The typed extension is replaced, not kept in front of the new one: mine.txt is written as
  // mine.xmp, and no file named mine.txt may appear.
  prompts_->expectSavePanel({true, out_ + "/mine.txt"});
  saveTMSettings(*doc);
  EXPECT_EQ(lastRecord().title, "Save image settings as a Preset");
  EXPECT_EQ(lastRecord().savePanel.nameFieldValue, "ToneMappingSettings.xmp");
  EXPECT_FALSE(QFileInfo::exists(out_ + "/mine.txt"));
  vt::MethodSettings back{};
  // Asked with -1, the reader returns the method it finds in the file, so 2 confirms that the
  // preset holds the settings packet given to the image.
  EXPECT_EQ(vt::parse_xmp(QFile::encodeName(out_ + "/mine.xmp").constData(), -1, &back), 2);

  prompts_->expectSavePanel({true, out_ + "/bare"});
  saveTMSettings(*doc);
  EXPECT_TRUE(QFileInfo::exists(out_ + "/bare.xmp"));

  // The method decides the suggested name while the document has no file: 2 gave the tone-mapping
  // name above, and 15 gives the fusion name.
  setSettingsPacket(*doc, 15, QString::fromStdString(dir_.path()));
  prompts_->expectSavePanel({});
  saveTMSettings(*doc);
  EXPECT_EQ(lastRecord().savePanel.nameFieldValue, "FusionSettings.xmp");

  // Once the document has a file, its name comes before the method's. The last extension alone is
  // dropped, so "scene.final.tif" suggests "scene.final.xmp".
  doc->setFileName("/photos/scene.final.tif");
  prompts_->expectSavePanel({});
  saveTMSettings(*doc);
  EXPECT_EQ(lastRecord().savePanel.nameFieldValue, "scene.final.xmp");
}

TEST_F(SavingTest, APresetThatCannotBeWrittenIsReported) {
  MyDocument* doc = ldrDocument(8);
  setSettingsPacket(*doc, 11, QString::fromStdString(dir_.path()));
  EXPECT_TRUE(hasEmbeddedSettings(*doc));
  // The chosen folder does not exist: the preset writer cannot create the file.
  prompts_->expectSavePanel({true, out_ + "/missing/fusion"});
  prompts_->expectAlert(0);
  saveTMSettings(*doc);
  // The save panel is the first record and the alert the last, so the suggested name is looked up
  // by position.
  EXPECT_EQ(prompts_->records()[0].savePanel.nameFieldValue, "FusionSettings.xmp");
  EXPECT_EQ(lastRecord().title, "Error");
  EXPECT_EQ(lastRecord().message, "Could not save file " + out_ + "/missing/fusion.xmp \r\nError code: -1");
  EXPECT_EQ(lastRecord().buttons, QStringList{"OK"});
}

// The main road's end: open a Radiance file and a JPEG through the document controller,
// save each in every format of its list, and read every file back.
TEST_F(SavingTest, OpenedImagesSaveInEveryFormatAndReadBack) {
  registerDocumentTypes();
  auto open = [](const QString& path) {
    return qobject_cast<MyDocument*>(vt::platform::DocumentController::shared().openDocument(
        path, [] { return new MyDocument; }, true));
  };
  const QString hdrPath = QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr");
  MyDocument* hdr = open(hdrPath);
  ASSERT_NE(hdr, nullptr);
  ASSERT_TRUE(hdr->imageDataHDR());
  // The real OpenEXR writer; the other services stay the test's.
  savingServices().saveAsExr = [](const DataBlock& image, int w, int h, const QString& path) {
    return FileUtils().saveAsExr(image, w, h, path);
  };
  answerPanel("tigers", 0);
  saveHDR(*hdr);
  vt::testing::RadianceImage back;
  ASSERT_TRUE(vt::testing::load_radiance((out_ + "/tigers.hdr").toStdString(), &back));
  EXPECT_EQ(back.width, hdr->wImage());
  EXPECT_EQ(back.height, hdr->hImage());
  // The pixels must match byte for byte. Saving as Radiance writes the stored RGBE values as they
  // are, without a trip through floats that could round them.
  EXPECT_TRUE(std::equal(back.rgbe.begin(), back.rgbe.end(), hdr->imageDataHDR()->data()));
  // The shutter value of the file's own header is written again.
  vt::MetadataBuf was{}, now{};
  vt::extract_rgbe_exif(QFile::encodeName(hdrPath).constData(), &was);
  vt::extract_rgbe_exif(QFile::encodeName(out_ + "/tigers.hdr").constData(), &now);
  // Starts from a zeroed structure and copies no more than either side holds, so a document
  // without EXIF data, or with a shorter block, still gives defined values to compare.
  const vt::MetadataBuf docMeta = [&] {
    vt::MetadataBuf m{};
    if (hdr->exifInfo()) std::memcpy(&m, hdr->exifInfo()->data(), std::min(sizeof m, hdr->exifInfo()->size()));
    return m;
  }();
  EXPECT_EQ(now.numExposure, docMeta.numExposure);
  EXPECT_EQ(now.denExposure, docMeta.denExposure);

  answerPanel("tigers", 1);
  saveHDR(*hdr);
  vt::testing::ExrImage exr;
  std::string error;
  if (QFileInfo::exists(out_ + "/tigers.exr")) {
    ASSERT_TRUE(vt::testing::load_exr((out_ + "/tigers.exr").toStdString(), &exr, &error)) << error;
    EXPECT_EQ(exr.width, hdr->wImage());
    EXPECT_EQ(hdr->fileType(), DocumentTypeName::kOpenEXR);
  } else {
    // Reports the text of the last alert and lets the test go on, so the remaining formats are
    // checked even when the OpenEXR file is missing.
    ADD_FAILURE() << "no OpenEXR file: " << prompts_->records().back().message.toStdString();
  }

  answerPanel("tigers", 2);
  prompts_->expectAlert(0);
  saveHDR(*hdr);
  FloatTiff t;
  ASSERT_TRUE(readFloatTiff(out_ + "/tigers.tif", &t));
  EXPECT_EQ(static_cast<int>(t.width), hdr->wImage());

  const QString jpgPath = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/ev-3.jpg");
  MyDocument* jpg = open(jpgPath);
  ASSERT_NE(jpg, nullptr);
  ASSERT_TRUE(jpg->imageDataLDR());
  answerPanel("still", 0);
  saveDocumentAs(*jpg);
  // The second save takes the pixels in memory and not the JPEG just written, which is why the
  // TIFF can be compared exactly with the document below.
  answerPanel("still", 1);
  saveDocumentAs(*jpg);
  QImage original(jpgPath), asJpeg(out_ + "/still.jpg");
  ASSERT_FALSE(asJpeg.isNull());
  EXPECT_EQ(asJpeg.size(), original.size());
  vt::testing::LoadedTiff tif;
  ASSERT_TRUE(vt::testing::load_tiff((out_ + "/still.tif").toStdString(), &tif));
  EXPECT_EQ(tif.width, jpg->wImage());
  EXPECT_EQ(tif.bps, 8);
  // Compares the first row, three bytes per pixel, with the bitmap the document holds.
  EXPECT_TRUE(std::equal(tif.bytes.begin(), tif.bytes.begin() + 3 * tif.width, jpg->imageDataLDR()->row(0)));
  // The EXIF of the original travels with the saved files.
  EXPECT_TRUE(readAll(out_ + "/still.jpg").contains("Exif"));
  EXPECT_TRUE(readAll(out_ + "/still.tif").size() > 3 * tif.width * tif.height);
  // Both documents belong to the controller and not to docs_, so they are closed here and their
  // pending deletion is carried out before the fixture goes.
  for (MyDocument* d : {hdr, jpg}) d->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace vt::app::test
