/*
 * Exercises the exposure values dialog from outside: by its public calls and by its widgets, which
 * are found by object name. The tests write small photos to the fixture's directory and pass them
 * to separateSrc as alternating path and record entries, after setNeedEvReason has said why values
 * are needed. Asking for the window loads the table, the estimates and the row order, so the row
 * checks come after it. Alerts and modal runs are scripted through prompts_, with the expected
 * answer queued before the call that raises it. The accepted values are read back from the records
 * that reconstructedSrc returns.
 */
#include "app/merge/qt/InputController.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstring>
#include <vector>

#include "app/merge/qt/exposure_values.h"
#include "app/shell/shell_test_fixture.h"
#include "files/jpeg.h"
#include "testing/metadata_bytes.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/twin_brackets.h"

namespace vt::app {
namespace {

class InputControllerTest : public test::ShellTest {
 protected:
  // A grey TIFF photo of one brightness.
  QString photo(const std::string& name, int level, int w = 24, int h = 16) {
    // Every sample gets the same byte, so level alone sets the photo's brightness and the tests
    // can predict the row order.
    vt::testing::TiffPage page = vt::testing::tiff_page(w, h, 3, 8);
    page.pixels.assign(static_cast<std::size_t>(w) * h * 3, static_cast<std::uint8_t>(level));
    const std::string path = dir_.file(name);
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
    return QString::fromStdString(path);
  }
  // Builds the record bytes that travel beside a path. The defaults mean f/8 (80/10) at ISO 100,
  // and record(0, 0) stands for a photo without an exposure time, since its denominator is zero.
  static QByteArray record(int num, int den, int fnum = 80, int fden = 10, int iso = 100) {
    MetadataBuf r{};
    r.numExposure = num;
    r.denExposure = den;
    r.numAperture = fnum;
    r.denAperture = fden;
    r.iso = iso;
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof r);
  }
  // Reads the exposure value, in thousandths, out of a rebuilt record. The block must hold a whole
  // MetadataBuf, because sizeof r bytes are copied; copying also avoids relying on the byte
  // array's alignment.
  static int word4(const QVariant& block) {
    MetadataBuf r{};
    std::memcpy(&r, block.toByteArray().constData(), sizeof r);
    return r.evMilli;
  }
  // Asking for the table also asks for the window, so this call is what gets the rows and
  // estimates ready in several tests.
  static QTableWidget* table(InputController& c) { return c.window()->findChild<QTableWidget*>(QStringLiteral("tblEV")); }
  // Columns are identified by the id in the header's user data, which does not depend on the
  // visible header text.
  static QString columnId(QTableWidget* t, int c) { return t->horizontalHeaderItem(c)->data(Qt::UserRole).toString(); }
};

TEST_F(InputControllerTest, ReasonOneWithoutExifColumnAndRowsBrightestFirst) {
  // Given darkest first.
  const QString dark = photo("dark.tif", 20), mid = photo("mid.tif", 80), bright = photo("bright.tif", 230);
  InputController input;
  input.setNeedEvReason(1);
  input.separateSrc({dark, record(0, 0), mid, record(1, 60), bright, record(1, 15)});
  EXPECT_EQ(input.hasThumb(), 0);
  QTableWidget* t = table(input);
  ASSERT_EQ(t->columnCount(), 3);
  EXPECT_EQ(columnId(t, 0), QStringLiteral("vignette"));
  EXPECT_EQ(columnId(t, 1), QStringLiteral("nomfic"));
  EXPECT_EQ(columnId(t, 2), QStringLiteral("exposureValue"));
  // The widths add up to 70 + 160 + 90 + 210 + 70 = 600. Without the exif column the window gives
  // up two thirds of that column, 140, and ends at 460; the name column takes the other third less
  // 10, so 160 + 70 - 10 = 220.
  const int full = InputController::kVignetteWidth + InputController::kNomficWidth +
                   InputController::kExposureValueWidth + InputController::kExifWidth + 70;
  EXPECT_EQ(input.window()->width(), full - InputController::kExifWidth * 2 / 3);
  EXPECT_EQ(t->columnWidth(1), InputController::kNomficWidth + InputController::kExifWidth / 3 - 10);
  EXPECT_TRUE(input.window()->findChild<QLabel*>(QStringLiteral("txtIntro"))->text().startsWith(
      QStringLiteral("The exposure information")));

  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("bright.tif"));
  EXPECT_EQ(t->item(1, 1)->text(), QStringLiteral("mid.tif"));
  EXPECT_EQ(t->item(2, 1)->text(), QStringLiteral("dark.tif"));
  ASSERT_EQ(input.evArr().size(), 3u);
  // The middle photo is the reference at 0; the brighter one lies above it and the darker one
  // below.
  EXPECT_EQ(input.evArr()[1], 0.0f);
  EXPECT_GT(input.evArr()[0], 0.0f);
  EXPECT_LT(input.evArr()[2], 0.0f);
  // The editable values start as the raw estimates snapped by snapEV, row by row, so both arrays
  // must share the row order.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(input.evArr()[k], snapEV(input.estimates()[k]));
  ASSERT_TRUE(input.vignette(0));
  EXPECT_EQ(input.vignette(0)->width(), 60);  // 24 × 16 reduced to 60 × 40
  EXPECT_EQ(input.vignette(0)->height(), 40);

  const SourcePathsAndMeta rebuilt = input.reconstructedSrc(1);
  // Three photos give six entries, path then record, so row k has its path at 2k and its record at
  // 2k + 1. The darkest photo, given first, is now at entry 4.
  ASSERT_EQ(rebuilt.size(), 6);
  EXPECT_EQ(rebuilt[0].toString(), bright);
  EXPECT_EQ(rebuilt[4].toString(), dark);
  EXPECT_EQ(word4(rebuilt[1]), static_cast<int>(std::nearbyint(input.evArr()[0] * 1000.0f)));
}

// The application's road for photos without exposure times: the dialog estimates a 16-bit
// bracket (a crop of the still-life bracket × 257) as its 8-bit twin, in the same row order.
TEST_F(InputControllerTest, ASixteenBitBracketIsEstimatedAsItsEightBitTwin) {
  // Multiplying by 257 maps 8-bit samples exactly onto 16 bits (255 × 257 = 65535), so both depths
  // hold the same picture and the estimates can be compared for equality, with no tolerance.
  vt::testing::TwinBracket twins;
  ASSERT_TRUE(vt::testing::still_life_twins(400, 300, 160, 120, &twins));
  std::vector<float> estimates[2];
  QStringList order[2];
  for (int bits : {8, 16}) {
    SourcePathsAndMeta source;
    for (int k = 0; k < 3; ++k) {
      const std::string path = dir_.file("twin" + std::to_string(bits) + "-" + std::to_string(k) + ".tif");
      ASSERT_TRUE(twins.write_tiff(k, bits, path));
      source << QString::fromStdString(path) << record(0, 0);
    }
    InputController input;
    input.setNeedEvReason(1);
    input.separateSrc(source);
    QTableWidget* rows = table(input);  // the window, set up with its estimate
    // Dividing the depth by 16 gives the slot: 8 goes to index 0 and 16 to index 1.
    estimates[bits / 16] = input.estimates();
    // File names differ between the depths only before the dash, so the part after it is kept:
    // twin16-0.tif becomes 0.tif, and the two orders can be compared directly.
    for (int k = 0; k < rows->rowCount(); ++k) order[bits / 16] << rows->item(k, 1)->text().section(QLatin1Char('-'), 1);
  }
  ASSERT_EQ(estimates[0].size(), 3u);
  EXPECT_EQ(estimates[1], estimates[0]);
  EXPECT_EQ(order[0], (QStringList{"0.tif", "1.tif", "2.tif"}));  // ev+0, ev-3, ev-6: brightest first
  EXPECT_EQ(order[1], order[0]);
  EXPECT_GT(estimates[0][0], 0.5f);
  EXPECT_LT(estimates[0][2], -0.5f);
}

TEST_F(InputControllerTest, SharedExposuresShowSummariesAndSpacingAndEdits) {
  const QString a = photo("a.tif", 40), b = photo("b.tif", 120), c = photo("c.tif", 200);
  InputController input;
  input.setNeedEvReason(3);
  // These three exposures all differ, yet the intro below speaks of three images: its count comes
  // from setNeedEvReason, not from comparing the records.
  input.separateSrc({a, record(10, 2500), b, record(25, 10, 56, 10, 200), c, record(30, 1, 110, 10)});
  QWidget* w = input.window();
  EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("txtIntro"))->text().startsWith(QStringLiteral("Three of your images")));
  EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("txtInstructions"))->text().startsWith(
      QStringLiteral("If the exposures do differ")));
  QTableWidget* t = table(input);
  ASSERT_EQ(t->columnCount(), 4);
  EXPECT_EQ(columnId(t, 3), QStringLiteral("exif"));
  // Brightest first: c, b, a.
  EXPECT_EQ(t->item(0, 3)->text(), QStringLiteral("30 sec - f/11 - 100"));
  // Exposure times of a second or more are shown as decimals, 25/10 as 2.5 sec, and shorter ones
  // as a fraction of one, so 10/2500 in the next row reads 1/250 sec.
  EXPECT_EQ(t->item(1, 3)->text(), QStringLiteral("2.5 sec - f/5.6 - 200"));
  EXPECT_EQ(t->item(2, 3)->text(), QStringLiteral("1/250 sec - f/8 - 100"));

  auto* popUp = w->findChild<QComboBox*>(QStringLiteral("cmbEV"));
  ASSERT_EQ(popUp->count(), 16);
  // The preselected spacing must be the one evSpacingItemFor picks for the raw estimates.
  EXPECT_EQ(popUp->currentIndex(), evSpacingItemFor(input.estimates()));
  choose(popUp, 3);  // "1"
  // A spacing of 1 replaces all the values, centred on the middle row: 1, 0, -1. The table cells
  // have to follow the array.
  EXPECT_EQ(input.evArr(), (std::vector<float>{1, 0, -1}));
  EXPECT_EQ(t->item(2, 2)->text(), QStringLiteral("-1"));

  // An edited value: 1.3333 becomes 1333.
  t->item(0, 2)->setData(Qt::EditRole, QStringLiteral("1.3333"));
  // The handler runs while runModal has the dialog open; pressing OK there ends the modal run with
  // 1, and Cancel ends it with 0.
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  EXPECT_EQ(prompts_->runModal(input), 1);
  const SourcePathsAndMeta rebuilt = input.reconstructedSrc(1);
  EXPECT_EQ(word4(rebuilt[1]), 1333);
  EXPECT_EQ(word4(rebuilt[3]), 0);
  EXPECT_EQ(word4(rebuilt[5]), -1000);
}

TEST_F(InputControllerTest, IntroCountsAboveNineInDigits) {
  InputController input;
  // Only two photos are loaded, so the 12 in the intro can come only from the reason passed here.
  input.setNeedEvReason(12);
  input.separateSrc({photo("x.tif", 50), record(1, 60), photo("y.tif", 90), record(1, 60)});
  EXPECT_TRUE(input.window()->findChild<QLabel*>(QStringLiteral("txtIntro"))->text().startsWith(
      QStringLiteral("12 of your images")));
}

TEST_F(InputControllerTest, PhotoWithoutImageEndsWithoutRows) {
  QFile broken(QString::fromStdString(dir_.file("broken.tif")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The length is given because the text holds a zero byte, at which a plain string write would
  // stop after three bytes. II*\0 is the little-endian TIFF signature, so the file looks like a
  // TIFF until its structure is read.
  broken.write("II*\0garbage", 11);
  broken.close();
  InputController input;
  input.setNeedEvReason(1);
  prompts_->expectAlert(0);
  // The broken photo stands between two readable ones, which shows that one failure refuses the
  // whole set and leaves no rows, not even for the photo before it.
  EXPECT_FALSE(input.separateSrc(
      {photo("ok.tif", 90), record(0, 0), broken.fileName(), record(0, 0), photo("ok2.tif", 30), record(0, 0)}));
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: broken.tif"));
  EXPECT_TRUE(prompts_->records().back().informativeText.startsWith(QStringLiteral("Not a readable TIFF file")))
      << prompts_->records().back().informativeText.toStdString();
  EXPECT_EQ(input.rowCount(), 0);
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    auto* ok = wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK"));
    EXPECT_FALSE(ok->isEnabled());
    press(ok);  // nothing happens
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnCancel")));
  });
  EXPECT_EQ(prompts_->runModal(input), 0);
  // Without rows there is nothing to rebuild, so the caller gets an empty list instead of records
  // without values.
  EXPECT_TRUE(input.reconstructedSrc(1).isEmpty());
}

// Each kind of photo that cannot be read is refused with its reason below the documented
// message; a set that reads answers true.
TEST_F(InputControllerTest, APhotoThatCannotBeReadIsRefusedWithItsReason) {
  const std::string raw = vt::testing::read_file(vt::testing::data_path("raw/IMG_5952.CR2"));
  // The cut.CR2 case keeps the first 100000 bytes, so the sample must be longer than that or
  // nothing would be cut off.
  ASSERT_GT(raw.size(), 100000u);
  const std::string tiff = vt::testing::read_file(photo("whole.tif", 90).toStdString());
  struct Case {
    const char* name;
    std::string bytes;
    QString reason;  // the start of the informative text
  } cases[] = {
      {"cut.tif", tiff.substr(0, 300), QStringLiteral("Not a readable TIFF file")},
      {"cut.CR2", raw.substr(0, 100000), QStringLiteral("The raw data is damaged.")},
      {"text.CR2", "no picture here", QStringLiteral("Not a camera raw file.")},
      {"layers.psd", "8BPS", QStringLiteral("Not a Photoshop document this program reads, or a damaged one.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vt::testing::write_file(dir_.file(c.name), c.bytes));
    // A new controller for each case keeps the rows and the reason of one refusal out of the next.
    InputController input;
    input.setNeedEvReason(1);
    prompts_->expectAlert(0);
    EXPECT_FALSE(input.separateSrc({photo("fine.tif", 90), record(0, 0), QString::fromStdString(dir_.file(c.name)),
                                    record(0, 0)}));
    ASSERT_FALSE(prompts_->records().empty());
    EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: ") + c.name);
    EXPECT_TRUE(prompts_->records().back().informativeText.startsWith(c.reason))
        << prompts_->records().back().informativeText.toStdString();
    EXPECT_EQ(input.rowCount(), 0);
  }
  // The counterpart to the refusals: two readable photos answer true and keep both rows, so a
  // separateSrc that refused everything would fail here.
  InputController whole;
  whole.setNeedEvReason(1);
  EXPECT_TRUE(whole.separateSrc({photo("a.tif", 90), record(0, 0), photo("b.tif", 30), record(0, 0)}));
  EXPECT_EQ(whole.rowCount(), 2);
}

TEST_F(InputControllerTest, EmbeddedThumbnails) {
  // A real small JPEG to embed.
  const std::string small = dir_.file("small.jpg");
  {
    std::vector<std::uint8_t> px(20 * 10 * 3, 150);
    ImageWriteSpec spec{};
    spec[kSpecWidth] = 20;
    spec[kSpecHeight] = 10;
    spec[kSpecSpp] = 3;
    spec[kSpecBits] = 8;
    ASSERT_EQ(VTwritejpg(small.c_str(), 90, &spec, 60, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data()), 10);
  }
  QFile f(QString::fromStdString(small));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const std::string thumb = f.readAll().toStdString();
  // Writes a JPEG whose Exif segment holds a TIFF structure followed by the thumbnail bytes. The
  // declared length is a parameter, so it can disagree with the bytes that are really there.
  const auto withThumb = [&](const std::string& name, std::uint32_t declared) {
    // The thumbnail follows the structure, whose size does not depend on the offset's value;
    // the offset counts from the TIFF header.
    const auto structure = [&](std::uint32_t offset) {
      vt::testing::TiffBuilder b(false);
      const int ifd0 = b.add_ifd();
      // Exif keeps the thumbnail in the second directory; tags 513 and 514 there give the offset
      // and the length of its JPEG data.
      const int ifd1 = b.add_ifd();
      b.short_entry(ifd0, 274, 1);
      b.chain({ifd0, ifd1});
      b.long_entry(ifd1, 513, offset);
      b.long_entry(ifd1, 514, declared);
      return b.build();
    };
    // The structure is built twice: once with offset 0 to measure it, then with that size as the
    // offset, which is exactly where the thumbnail is appended.
    std::string tiff = structure(static_cast<std::uint32_t>(structure(0).size()));
    tiff += thumb;
    const std::string file = vt::testing::jpeg_file({vt::testing::jpeg_exif_segment(tiff)});
    QFile out(QString::fromStdString(dir_.file(name)));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file.data(), static_cast<qint64>(file.size()));
    return out.fileName();
  };
  const QString good = withThumb("good.jpg", static_cast<std::uint32_t>(thumb.size()));
  auto bitmap = InputController::getThumbnailRep(good, 2);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 20);
  EXPECT_EQ(bitmap->height(), 10);
  // A declared length past the end of the file: no thumbnail, and nothing absurd allocated.
  EXPECT_FALSE(InputController::getThumbnailRep(withThumb("long.jpg", 0x7FFFFFF0u), 2));
  // A length of 20 bytes lies inside the file but cuts the JPEG off before its image data, so
  // decoding must fail and give no thumbnail.
  EXPECT_FALSE(InputController::getThumbnailRep(withThumb("short.jpg", 20), 2));

  // Photos with thumbnails are shown at their own size.
  InputController input;
  input.setNeedEvReason(1);
  input.separateSrc({good, record(0, 0), withThumb("good2.jpg", static_cast<std::uint32_t>(thumb.size())), record(0, 0)});
  // Both photos carry a thumbnail, and the count is known before the window is asked for.
  EXPECT_EQ(input.hasThumb(), 2);
  input.window();
  ASSERT_TRUE(input.vignette(0));
  // It stays 20 wide, whereas the 24 × 16 photo without a thumbnail in the first test is shown 60
  // wide.
  EXPECT_EQ(input.vignette(0)->width(), 20);
}

}  // namespace
}  // namespace vt::app
