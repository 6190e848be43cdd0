// The batch window's pictures through its real widgets: the raw white-balance choices, the
// options sheet's temperature checks, the preview sheet and what it hands back, and the
// source thumbnail of the selected file.
#include "app/batch/qt/BatchRawPreview.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include "app/batch/qt/batch_qt_test_support.h"
#include "app/batch/qt/batch_window_test_fixture.h"

namespace vt::app::batch {
namespace {

using test::BatchWindowTest;
using vt::testing::PromptRecord;

// Fixture for the picture tests. Prompts are scripted through prompts_ and temporary files live
// under source_; the fake converter writes conversions_ and lastTemperature_, so both read as
// unchanged while the real decoder is in use.
class BatchPicturesTest : public BatchWindowTest {
 protected:
  // EXPECT is used rather than ASSERT because the function returns a value, and a fatal assertion
  // needs a void function.
  QDialog* options(BatchController* c) {
    click(c, "btnMorePreprocessingOptions");
    EXPECT_TRUE(c->hdrPanel()->isVisible());
    return c->hdrPanel();
  }
  static QDialog* previewSheet(BatchController* c) { return c->rawPreview()->sheet(); }
  template <class T>
  static T* inPreview(BatchController* c, const char* name) {
    // The search starts at the preview sheet, so a widget of the main window or the options sheet
    // is not found here. A missing name is reported and null is returned.
    T* w = previewSheet(c)->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // A converter that fills the preview grey and counts its calls.
  void fakeConversions(BatchController* c, int result = 1) {
    // The lambda writes members of the test through this, so the converter may run only while the
    // test object exists.
    c->rawPreview()->setConverter([this, result](int, const QString&, const vt::RawConvertParams& p,
                                                 vt::RawInfo& info, std::uint8_t* out) {
      ++conversions_;
      lastTemperature_ = p[vt::kRawParamTemperature];
      // A result below 1 stands for a failed conversion and returns before out is touched. Any
      // other result only means success, since the value returned then comes from info.
      if (result < 1) return result;
      std::memset(out, 90, static_cast<std::size_t>(3 * info[vt::kRawInfoSpp] * info[vt::kRawInfoBits]));
      return info[vt::kRawInfoBits];
    });
  }
  // The options sheet has to be open first because the preview button sits on it, and the file
  // answer is queued before the click that asks for it. The ASSERT leaves only this helper, not
  // the calling test.
  void openPreview(BatchController* c) {
    options(c);
    prompts_.expectOpenPanel(QStringList{raw_});
    click(c, "btnPreviewRaw");
    ASSERT_TRUE(previewSheet(c)->isVisible());
    EXPECT_FALSE(c->hdrPanel()->isVisible());
  }
  static void choosePreview(BatchController* c, const QString& item) {
    auto* box = inPreview<QComboBox>(c, "cmbPreviewWB");
    const int i = box->findText(item);
    ASSERT_GE(i, 0);
    // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user, so
    // the signal is emitted by hand to reach handlers connected to it.
    box->setCurrentIndex(i);
    emit box->activated(i);
  }

  const QString raw_ = QString::fromStdString(vt::testing::data_path("raw/IMG_5952.CR2"));
  int conversions_ = 0;
  // Starts at a value that no test here expects, so a converter that was not called cannot pass
  // for one that was.
  int lastTemperature_ = -100;
};

// Walks the white-balance menu first, leaving Custom at 6500, and then presses OK with one typed
// temperature after another. The second half depends on the state left by the first.
TEST_F(BatchPicturesTest, WhiteBalanceItemsAndTheOptionsSheetChecks) {
  BatchController* c = open();
  options(c);
  auto* field = find<QLineEdit>(c, "txtTemperature");
  choose(c, "cmbWB", "Daylight");
  EXPECT_EQ(field->text(), "5500");
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(c->currentJob().valTemperature, 5500);
  choose(c, "cmbWB", "Custom");  // keeps 5500, now editable
  EXPECT_EQ(field->text(), "5500");
  EXPECT_TRUE(field->isEnabled());
  // Auto blanks the field and is stored as -1, so the next change to Custom finds no number to
  // keep.
  choose(c, "cmbWB", "Auto");
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(c->currentJob().valTemperature, -1);
  choose(c, "cmbWB", "Custom");  // an empty field is filled
  EXPECT_EQ(field->text(), "6500");
  EXPECT_EQ(c->currentJob().valTemperature, 6500);

  // One typed temperature and what OK makes of it. A null alertTitle means no prompt may appear; a
  // null alertMessage means the text is not compared.
  struct Case {
    const char* typed;
    bool closes;
    int value;
    const char* alertTitle;
    const char* alertMessage;
  };
  // The order matters. The two refused rows come first and expect 6500, the value left by Custom
  // above; after the 1500 row has stored 2000, a refused entry would leave 2000 instead.
  const Case cases[] = {
      {"0", false, 6500, "Error",
       "Invalid value for temperature.\r\n\r\nPlease enter a numeric value between 2000 and 50000, or select another "
       "setting than Custom for the White Balance"},
      {"", false, 6500, "Error", nullptr},
      {"1500", true, 2000, "Note", "Temperature can not be lower than 2000.  1500 has been replaced by 2000\r\n\r\n"},
      {"60000", true, 50000, "Note", "Temperature can not be higher than 50000.  60000 has been replaced by 50000\r\n\r\n"},
      {"5000", true, 5000, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // A refused OK leaves the sheet open, so the button is pressed again only after a row that
    // closed it.
    if (!c->hdrPanel()->isVisible()) options(c);
    type(c, "txtTemperature", k.typed);
    // Counting from here shows that the click raised exactly one prompt, or none for a value in
    // range such as 5000.
    const std::size_t before = prompts_.records().size();
    if (k.alertTitle) prompts_.expectAlert(0);
    click(c, "btnOKSettingsHDR");
    EXPECT_EQ(c->hdrPanel()->isVisible(), !k.closes);
    EXPECT_EQ(c->currentJob().valTemperature, k.value);
    ASSERT_EQ(prompts_.records().size(), before + (k.alertTitle ? 1 : 0));
    if (k.alertTitle) {
      EXPECT_EQ(prompts_.records().back().title, k.alertTitle);
      if (k.alertMessage) {
        EXPECT_EQ(prompts_.records().back().message, k.alertMessage);
      }
    }
    // The field must show the corrected number as well: typing 60000 leaves 50000 in both the job
    // and the field.
    if (k.closes) {
      EXPECT_EQ(field->text(), QString::number(k.value));
    }
  }
}

// Opens the preview several times in one window, because each opening must start from what the
// previous OK handed back. The first opening uses the real decoder, the later ones the fake
// converter.
TEST_F(BatchPicturesTest, PreviewSheetHandsItsChoiceBackToTheOptions) {
  BatchController* c = open();
  openPreview(c);  // the raw decoder's own conversion
  const PromptRecord& panel = prompts_.records().back();
  EXPECT_EQ(panel.title, "Load RAW file for preview of White Balance setting");
  EXPECT_EQ(panel.message, "Load");
  EXPECT_TRUE(panel.openPanel.fileTypes.contains("CR2"));
  EXPECT_FALSE(panel.openPanel.fileTypes.contains("tif"));
  vt::RawInfo info{};
  float primaries[12] = {1.f};
  ASSERT_EQ(vt::get_raw_info(raw_.toLocal8Bit().constData(), primaries, &info), vt::kRawInfoKnown);
  // The expected size is worked out from the dimensions the file itself reports, so no pixel count
  // is fixed in the test.
  const RawPreviewSize qv = rawPreviewSize(300, info[vt::kRawInfoWidth], info[vt::kRawInfoHeight]);
  EXPECT_EQ(c->rawPreview()->previewSize().width, qv.width);
  EXPECT_EQ(c->rawPreview()->previewSize().height, qv.height);
  auto* view = inPreview<QLabel>(c, "wbPreview");
  EXPECT_EQ(view->pixmap().size(), QSize(qv.width, qv.height));
  EXPECT_EQ(inPreview<QComboBox>(c, "cmbPreviewWB")->currentText(), "As Shot");
  EXPECT_FALSE(inPreview<QLineEdit>(c, "txtPreviewTemperature")->isEnabled());

  // As Shot accepted.
  click(c, "btnPreviewOK");
  EXPECT_FALSE(previewSheet(c)->isVisible());
  EXPECT_TRUE(c->hdrPanel()->isVisible());
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "As Shot");
  // As Shot is stored as 0, which keeps it apart from the -1 of Auto.
  EXPECT_EQ(c->currentJob().valTemperature, 0);

  // Installed only now, so the picture size above was checked on a real conversion; from here on
  // calls are counted.
  fakeConversions(c);
  // Cloudy: 6500.
  openPreview(c);
  choosePreview(c, "Cloudy");
  EXPECT_EQ(inPreview<QLineEdit>(c, "txtPreviewTemperature")->text(), "6500");
  click(c, "btnPreviewOK");
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "Cloudy");
  EXPECT_EQ(c->currentJob().valTemperature, 6500);
  EXPECT_FALSE(find<QLineEdit>(c, "txtTemperature")->isEnabled());

  // Custom 5000, applied: the options go to "Custom" showing 5000, still editable.
  openPreview(c);
  EXPECT_EQ(inPreview<QComboBox>(c, "cmbPreviewWB")->currentText(), "Cloudy");
  choosePreview(c, "Custom");
  EXPECT_TRUE(inPreview<QLineEdit>(c, "txtPreviewTemperature")->isEnabled());
  QLineEdit* previewField = inPreview<QLineEdit>(c, "txtPreviewTemperature");
  previewField->setText("5000");
  // Read after the choice of Custom, so a redraw caused by that choice is not counted and the
  // difference of one belongs to Apply alone.
  const int before = conversions_;
  inPreview<QPushButton>(c, "btnApply")->click();
  EXPECT_EQ(conversions_, before + 1);
  EXPECT_EQ(lastTemperature_, 5000);
  click(c, "btnPreviewOK");
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "Custom");
  EXPECT_EQ(find<QLineEdit>(c, "txtTemperature")->text(), "5000");
  EXPECT_TRUE(find<QLineEdit>(c, "txtTemperature")->isEnabled());
  EXPECT_EQ(c->currentJob().valTemperature, 5000);

  // Checks of Apply; a failed conversion leaves the picture; Cancel keeps the options.
  openPreview(c);
  EXPECT_EQ(inPreview<QComboBox>(c, "cmbPreviewWB")->currentText(), "Custom");
  // This pointer was fetched during the previous opening. Using it again relies on the sheet
  // keeping its widgets between openings.
  EXPECT_EQ(previewField->text(), "5000");
  previewField->setText("1500");
  prompts_.expectAlert(0);
  inPreview<QPushButton>(c, "btnApply")->click();
  EXPECT_EQ(prompts_.records().back().title, "Note");
  EXPECT_EQ(previewField->text(), "2000");
  // A value that is too low is raised and still applied: 1500 gives the note, then 2000 in the
  // field and as the preview's temperature.
  EXPECT_EQ(c->rawPreview()->previewTemperature(), 2000);
  previewField->setText("0");
  prompts_.expectAlert(0);
  const int calls = conversions_;
  inPreview<QPushButton>(c, "btnApply")->click();
  EXPECT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(conversions_, calls);  // refused: no redraw
  // A pixmap's cache key changes when its contents are replaced, so an equal key later proves the
  // old picture is still shown.
  const qint64 shown = view->pixmap().cacheKey();
  // With -3 the converter returns before writing any pixels, as a failed decode would.
  fakeConversions(c, -3);
  choosePreview(c, "Daylight");
  inPreview<QPushButton>(c, "btnApply")->click();
  EXPECT_EQ(view->pixmap().cacheKey(), shown);
  click(c, "btnPreviewCancel");
  // The preview had moved on to 2000 and then Daylight, yet the job keeps the 5000 accepted by the
  // last OK.
  EXPECT_EQ(c->currentJob().valTemperature, 5000);
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "Custom");
  EXPECT_TRUE(c->hdrPanel()->isVisible());
}

// The file has a raw extension but holds 4096 identical characters, so the refusal must come from
// its contents. The fake converter is installed to show that conversion is never reached.
TEST_F(BatchPicturesTest, AFileTheRawDecoderCannotDescribeIsIgnored) {
  BatchController* c = open();
  fakeConversions(c);
  options(c);
  const std::string notRaw = source_.file("fake.CR2");
  vt::testing::write_file(notRaw, std::string(4096, 'x'));
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(notRaw)});
  click(c, "btnPreviewRaw");
  EXPECT_FALSE(previewSheet(c)->isVisible());
  EXPECT_TRUE(c->hdrPanel()->isVisible());
  EXPECT_EQ(conversions_, 0);
}

TEST_F(BatchPicturesTest, SelectingASourceFileShowsItsThumbnail) {
  BatchController* c = open();
  const std::string thumb = test::jpegBytes(40, 30, QColor(20, 180, 40));
  vt::testing::write_file(source_.file("good.jpg"), test::photoWithThumbnail(thumb, static_cast<std::uint32_t>(thumb.size())));
  // The same thumbnail is given a length 100000 bytes greater than its real size. Such a file must
  // show nothing.
  vt::testing::write_file(source_.file("past_end.jpg"),
                          test::photoWithThumbnail(thumb, static_cast<std::uint32_t>(thumb.size() + 100000)));
  click(c, "optSelectFiles");
  prompts_.expectOpenPanel(QStringList{raw_, QString::fromStdString(source_.file("good.jpg")),
                                       QString::fromStdString(vt::testing::data_path("bracket_stilllife/ev+0.tif")),
                                       QString::fromStdString(source_.file("past_end.jpg"))});
  click(c, "btnChooseSource");
  auto* table = find<QTableWidget>(c, "tblFileList");
  auto* thumbView = find<QLabel>(c, "thumbView");
  auto select = [&](const QString& name) {
    const QList<QTableWidgetItem*> items = table->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name.toStdString();
    // Cleared first so that every pick starts from an empty selection.
    table->clearSelection();
    table->selectRow(items.first()->row());
  };
  enum Shown { Emptied, Picture, Thumb40x30 };
  // The order alternates pictures with empty results, so each Emptied row follows a shown picture
  // and proves that the old one was removed.
  const std::pair<const char*, Shown> cases[] = {
      {"good.jpg", Thumb40x30}, {"ev+0.tif", Emptied}, {"IMG_5952.CR2", Picture}, {"past_end.jpg", Emptied}};
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    select(name);
    EXPECT_TRUE(find<QPushButton>(c, "btnRemove")->isEnabled());
    const QPixmap p = thumbView->pixmap();
    EXPECT_EQ(p.isNull(), shown == Emptied);
    if (shown == Thumb40x30) {
      EXPECT_EQ(p.size(), QSize(40, 30));
      // JPEG is lossy, so the centre pixel of the 40 by 30 picture may differ from the original
      // green of 180 by up to 12.
      EXPECT_NEAR(p.toImage().pixelColor(20, 15).green(), 180, 12);
    }
  }
  table->clearSelection();
  EXPECT_TRUE(thumbView->pixmap().isNull());
  EXPECT_FALSE(find<QPushButton>(c, "btnRemove")->isEnabled());
}

}  // namespace
}  // namespace vt::app::batch
