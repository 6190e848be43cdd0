// The single-photo batch run through its window: the suffix alerts of OK, the checks before
// any work, the settings stored when a run starts, the selected rows, Stop while a file is
// tone-mapped, a source folder deleted after it was chosen, and the real files of every kind
// through the editor's custom settings into 16-bit TIFFs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/batch/qt/ConvertWindowTest.h"
#include "app/batch/qt/batch_qt_test_support.h"
#include "files/exif_reader.h"
#include "files/raw_convert.h"
#include "files/tiff_writer.h"
#include "files/xmp_reader.h"
#include "platform/image_decoder.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

using test::ConvertWindowTest;
using test::Gate;

class ConvertRunTest : public ConvertWindowTest {
 protected:
  void TearDown() override {
    gate_.release();  // a failed test never leaves the run waiting
    ConvertWindowTest::TearDown();
  }
  void photos(std::initializer_list<const char*> names) {
    for (const char* n : names)
      ASSERT_TRUE(vt::testing::write_file(source_.file(n), test::jpegBytes(40, 30, QColor(90, 120, 160))));
  }
  // Records each run's job; with `hold`, the run waits at the gate when it starts tone-mapping
  // its first file, after telling the test (on the main thread) that it got there.
  void watch(ConvertController* c, bool hold = false) {
    c->setRunHook([this, hold](ConvertJob& job, ConvertRunHost& host) {
      ++runs_;
      job_ = job;
      if (!hold) return;
      auto store = host.storeMethodSettings;
      host.storeMethodSettings = [this, store](int method, const QByteArray& data) {
        QMetaObject::invokeMethod(&reached_, &QEventLoop::quit, Qt::QueuedConnection);
        gate_.wait();
        if (store) store(method, data);
      };
    });
  }
  QString conversion(int n) const {
    return QDir(QString::fromStdString(source_.path())).filePath(QStringLiteral("VantoralConversion%1").arg(n));
  }
  static QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

  Gate gate_{true};
  QEventLoop reached_;
  int runs_ = 0;
  ConvertJob job_;
};

TEST_F(ConvertRunTest, SuffixOfThirtyThreeCharactersAndSuffixWithASlash) {
  photos({"a.jpg"});
  ConvertController* c = openOn();
  watch(c);
  const QString suffix = QStringLiteral("_abcdefghijklmnopqrstuvwxyz012345");
  ASSERT_EQ(suffix.size(), 33);
  type(c, "txtSuffix", suffix);
  prompts_.expectAlert(1);  // Cancel
  click(c, "btnOK");
  const vt::testing::PromptRecord note = prompts_.records().back();
  EXPECT_EQ(note.title, "Note");
  EXPECT_EQ(note.message,
            "The suffix you entered is 33 characters long.  It will be shortened to the first 32 characters.\r\n");
  EXPECT_EQ(note.buttons, (QStringList{"OK", "Cancel"}));
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(find<QLineEdit>(c, "txtSuffix")->text(), suffix);

  prompts_.expectAlert(0);  // OK
  click(c, "btnOK");
  ASSERT_EQ(runs_, 1);
  EXPECT_EQ(find<QLineEdit>(c, "txtSuffix")->text(), suffix.left(32));
  EXPECT_EQ(job_.options.suffix, suffix.left(32));
  waitForEnd(c);
  EXPECT_EQ(filesIn(conversion(1)), QStringList{"a" + suffix.left(32) + ".jpg"}) << reportOf(c).toStdString();

  // A suffix holding "/" would write outside the results folder: refused, no run.
  type(c, "txtSuffix", "_x/../y");
  prompts_.expectAlert(0);
  click(c, "btnOK");
  EXPECT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(prompts_.records().back().message, "The suffix can not contain the character \"/\".\r\n");
  EXPECT_EQ(runs_, 1);
}

TEST_F(ConvertRunTest, ChecksBeforeTheRunAndSettingsStoredWhenItStarts) {
  photos({"a.jpg"});
  ConvertController* c = openOn();
  watch(c);
  choose(c, "cmbSaveLDR", "TIFF 8-bit");
  click(c, "mtrSelectDestRow1");
  prompts_.expectAlert(0);
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(prompts_.records().back().message,
            "Destination folder empty - Cannot run batch.\r\n\r\nPlease choose a destination location or check "
            "option Same as source.\r\n\r\n");
  EXPECT_EQ(reportOf(c), "*** Batch could not proceed\n");
  EXPECT_FALSE(prefs().exists("BatchSingleSettings"));
  EXPECT_FALSE(prefs().exists("BatchSingleDefaultFolders"));

  prompts_.expectOpenPanel(QStringList{QString::fromStdString(dest_.path())});
  click(c, "btnChooseDest");
  click(c, "btnOK");
  waitForEnd(c);
  const QString dest = QString::fromStdString(dest_.path());
  EXPECT_TRUE(reportOf(c).endsWith("*** Batch successfully completed ***\nResults are in:\n" + dest + "\n"))
      << reportOf(c).toStdString();
  EXPECT_EQ(filesIn(dest), QStringList{"a.tif"});
  EXPECT_EQ(prefs().arrayForKey("BatchSingleDefaultFolders"),
            (QVariantList{QString::fromStdString(source_.path()), dest}));
  const QVariantMap stored = prefs().dictionaryForKey("BatchSingleSettings");
  EXPECT_EQ(stored.value("SaveFormatLDR").toInt(), 1);
  EXPECT_EQ(stored.value("ProcessType").toInt(), 0);
  // The next window starts in the stored source folder with the stored format.
  ConvertController* next = open();
  EXPECT_EQ(next->sourcePath(), QString::fromStdString(source_.path()));
  EXPECT_EQ(next->fileList(), QStringList{"a.jpg"});
  EXPECT_EQ(find<QComboBox>(next, "cmbSaveLDR")->currentText(), "TIFF 8-bit");
}

TEST_F(ConvertRunTest, SelectedRowsRunInListOrderAndTheResultsLinkOpensTheFolder) {
  photos({"c.jpg", "a.jpg", "b.jpg"});
  ConvertController* c = openOn();
  watch(c);
  auto* table = find<QTableWidget>(c, "tblFileList");
  ASSERT_EQ(table->rowCount(), 3);
  table->setSelectionMode(QAbstractItemView::MultiSelection);
  table->selectRow(2);
  table->selectRow(0);
  // A built-in preset of the Vada Vororizara: the run's method stays for the next run.
  const PresetRecord* vada = nullptr;
  for (const PresetRecord& e : c->presetDicoArr())
    if (e.value("PresetMethod").toInt() == 2 && e.value("SettingType").toString() == "Preset") vada = &e;
  ASSERT_NE(vada, nullptr);
  const QString preset = vada->value("PresetName").toString();
  choose(c, "cmbPreset", preset);
  click(c, "btnOK");
  waitForEnd(c);
  ASSERT_EQ(runs_, 1);
  EXPECT_EQ(job_.selectedRows, (QList<int>{0, 2}));
  EXPECT_EQ(filesIn(conversion(1)), (QStringList{"a.jpg", "c.jpg"}));
  const QString text = reportOf(c);
  EXPECT_EQ(text.toStdString(), shown("Reducing noise...\r\nTone mapping with preset " + preset + ": a.jpg\r\n"
                        "Reducing noise...\r\nTone mapping with preset " + preset + ": c.jpg\r\n"
                        "*** Batch successfully completed ***\r\nResults are in:\r" + conversion(1) + "\r\n").toStdString());
  EXPECT_EQ(c->curMethod(), 2);
  EXPECT_EQ(c->methodSettings().data(2), vada->value("PresetParam").toByteArray());
  ASSERT_TRUE(test::clickOnText(find<QTextEdit>(c, "tvwReport"), conversion(1)));
  EXPECT_EQ(opened_, QStringList{conversion(1)});

  // The next run over all rows goes into the next numbered folder.
  table->clearSelection();
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(filesIn(conversion(2)), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(ConvertRunTest, StopWhileAFileIsToneMappedSavesThatFileFirst) {
  photos({"a.jpg", "b.jpg"});
  ConvertController* c = openOn();
  watch(c, true);
  click(c, "optProcessCustomSettings");
  gate_.close();
  click(c, "btnOK");
  reached_.exec();

  // Running: only Stop is usable; the title carries the badge.
  EXPECT_TRUE(c->window()->windowTitle().contains("Batching"));
  EXPECT_TRUE(find<QProgressBar>(c, "avancementIndicator")->isVisible());
  EXPECT_FALSE(find<QPushButton>(c, "btnOK")->isVisible());
  EXPECT_FALSE(find<QPushButton>(c, "btnCancel")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(c, "btnStop")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(c, "btnStop")->isFlat());
  click(c, "btnStop");
  gate_.release();
  waitForEnd(c);

  EXPECT_EQ(reportOf(c).toStdString(), shown("Reducing noise...\r\nTone mapping with Ruridez Uvozozor: a.jpg\r\n"
                               "*** Batch stopped by user\r\n"
                               "Results are in:\r" + conversion(1) + "\r\n").toStdString());
  // A stopped run never says it completed.
  EXPECT_FALSE(reportOf(c).contains("completed"));
  EXPECT_EQ(filesIn(conversion(1)), QStringList{"a.jpg"});
  EXPECT_TRUE(find<QTextEdit>(c, "tvwReport")->toHtml().contains("href"));
  // Idle again.
  EXPECT_FALSE(c->window()->windowTitle().contains("Batching"));
  EXPECT_FALSE(find<QProgressBar>(c, "avancementIndicator")->isVisible());
  EXPECT_TRUE(find<QPushButton>(c, "btnOK")->isVisible());
  EXPECT_TRUE(find<QPushButton>(c, "btnCancel")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(c, "btnStop")->isEnabled());
}

// A destination the run cannot write into stops it before any photo is loaded: the report
// and the alert name the folder and the reason.
TEST_F(ConvertRunTest, UnwritableDestinationStopsTheRunBeforeAnyPhoto) {
  photos({"a.jpg"});
  for (const test::UnwritableDestination& k : test::kUnwritableDestinations) {
    SCOPED_TRACE(k.what);
    vt::testing::TempDir place;
    const QString folder = test::makeUnwritableDestination(k, place);
    if (folder.isEmpty()) continue;
    ConvertController* c = openOn();
    watch(c);
    click(c, "mtrSelectDestRow1");
    prompts_.expectOpenPanel(QStringList{folder});
    click(c, "btnChooseDest");
    prompts_.expectAlert(0);
    click(c, "btnOK");
    waitForEnd(c);
    const QString report = reportOf(c);
    EXPECT_TRUE(report.startsWith("## Error: Cannot write into the destination folder " + folder + " - " + k.reason))
        << report.toStdString();
    EXPECT_FALSE(report.contains("Tone mapping")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("*** Batch could not proceed\n"));
    EXPECT_EQ(prompts_.records().back().title, "Error");
    if (k.needsNonRoot) {
      EXPECT_TRUE(prompts_.records().back().message.contains(folder + "\r\n" + k.reason));
      ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    c->window()->close();
  }
}

// Options changed while a run proceeds apply to the files that follow.
TEST_F(ConvertRunTest, OptionsChangedDuringTheRunApplyToTheNextFiles) {
  photos({"a.jpg", "b.jpg"});
  ConvertController* c = openOn();
  watch(c, true);
  gate_.close();
  click(c, "btnOK");
  reached_.exec();
  choose(c, "cmbSaveLDR", "TIFF 16-bit");
  type(c, "txtSuffix", "_late");
  gate_.release();
  waitForEnd(c);
  EXPECT_EQ(filesIn(conversion(1)), (QStringList{"a.jpg", "b_late.tif"}));
}

TEST_F(ConvertRunTest, SourceFolderDeletedAfterItWasChosen) {
  photos({"a.jpg"});
  ConvertController* c = openOn();
  watch(c);
  const QString source = QString::fromStdString(source_.path());
  ASSERT_TRUE(QDir(source).removeRecursively());
  // The missing folder is named as the source, with its path, whatever the destination is.
  const QString line = "## Error: Source folder does not exist: " + source + " - Batch not started\n";
  const QString message = "Source folder does not exist - Cannot run batch.\r\n\r\n" + source +
                          "\r\n\r\nPlease choose a source folder.\r\n\r\n";
  prompts_.expectAlert(0);
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(prompts_.records().back().message, message);
  EXPECT_FALSE(reportOf(c).contains("Destination")) << reportOf(c).toStdString();
  EXPECT_EQ(reportOf(c), line + "*** Batch could not proceed\n");
  click(c, "mtrSelectDestRow1");
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(dest_.path())});
  click(c, "btnChooseDest");
  prompts_.expectAlert(0);
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(prompts_.records().back().message, message);
  EXPECT_EQ(reportOf(c), line + "*** Batch could not proceed\n");
  EXPECT_TRUE(filesIn(QString::fromStdString(dest_.path())).isEmpty());
  EXPECT_FALSE(find<QTextEdit>(c, "tvwReport")->toHtml().contains("href"));
}

// Real files of every kind: a JPEG photo, a Radiance and an OpenEXR image, a camera raw file,
// a floating-point TIFF with an exposure time, and a text file, tone-mapped with custom
// Zevadizu Zuruvavuz settings edited in the editor into 16-bit TIFFs.
TEST_F(ConvertRunTest, EveryKindThroughTheEditorsSettingsInto16BitTiffs) {
  struct Source {
    const char* data;
    const char* name;
  };
  const Source copies[] = {{"bracket_stilllife/ev-3.jpg", "ev-3.jpg"},
                           {"hdr/Tigers.hdr", "Tigers.hdr"},
                           {"hdr/Desk.exr", "Desk.exr"},
                           {"raw/IMG_5952.CR2", "IMG_5952.CR2"}};
  for (const Source& s : copies)
    ASSERT_TRUE(QFile::copy(QString::fromStdString(vt::testing::data_path(s.data)),
                            QString::fromStdString(source_.file(s.name))));
  ASSERT_TRUE(vt::testing::write_file(source_.file("readme.txt"), "not a photo"));
  // The float TIFF: 320 × 200 floats, 1/50 s.
  constexpr int kW = 320, kH = 200;
  std::vector<float> floats(std::size_t{kW} * kH * 3);
  for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = 0.02f + 4.f * static_cast<float>(i % 997) / 997.f;
  ImageWriteSpec spec{};
  spec[kSpecWidth] = kW;
  spec[kSpecHeight] = kH;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = 32;
  spec[kSpecDpiX] = spec[kSpecDpiY] = 72;
  MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = 50;
  meta.profileCode = -1;
  ASSERT_EQ(vt::buf2tif(floats.data(), &spec, kW * 3 * 4, nullptr, &meta, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                        source_.file("scene.tif").c_str()),
            kH);
  vt::ExifInfo sceneExif{};
  ASSERT_EQ(vt::getExifData(source_.file("scene.tif").c_str(), vt::kExifKindTiff, &sceneExif), 1);
  ASSERT_NEAR(sceneExif.exposureTime, 1.f / 50, 1e-6f);
  prefs().setInt("MaxNumberOfCores", 4);

  ConvertController* c = openOn();
  watch(c);
  const QStringList listed = c->fileList();
  EXPECT_EQ(listed.size(), 5) << listed.join(' ').toStdString();
  EXPECT_FALSE(listed.contains("readme.txt"));
  click(c, "optProcessCustomSettings");
  choose(c, "cmbCustomSettings", "Zevadizu Zuruvavuz");
  const float strength = c->methodSettings().tm[2].v[0] + 1.f;
  prompts_.expectModal([strength](vt::platform::WindowController& wc) {
    auto* field = wc.window()->findChild<QLineEdit*>("txtTM3Param0");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(strength));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  click(c, "btnSetCustomSettings");
  ASSERT_FLOAT_EQ(c->methodSettings().tm[2].v[0], strength);
  click(c, "chkSaveCustomSettings");
  choose(c, "cmbSaveLDR", "TIFF 16-bit");
  click(c, "chkCA");
  click(c, "chkNR");  // off: the photos' noise reduction is another test's
  type(c, "txtSuffix", "_tm");
  click(c, "btnOK");
  waitForEnd(c);

  QString expected;
  for (const QString& name : listed) {
    if (name.endsWith(".CR2")) expected += "> Converting RAW file " + name + "...\r\n";
    expected += "Reducing chromatic aberrations...\r\nTone mapping with Zevadizu Zuruvavuz: " + name + "\r\n";
  }
  expected += "*** Batch successfully completed ***\r\nResults are in:\r" + conversion(1) + "\r\n";
  EXPECT_EQ(reportOf(c).toStdString(), shown(expected).toStdString());

  struct Result {
    const char* name;
    int width, height;
    float exposure;  // seconds; 0 none
  };
  // The raw file's shown size as the decoder identifies it; the HDR images' from their headers.
  RawInfo raw{};
  float primaries[12] = {};
  ASSERT_EQ(vt::get_raw_info(source_.file("IMG_5952.CR2").c_str(), primaries, &raw), vt::kRawInfoKnown);
  // The photos' results carry their exposure times; the Radiance and OpenEXR results none.
  // The float TIFF gets no copy from its source, but keeps the exposure time its own
  // metadata holds, as the writer embeds every source's metadata.
  const Result results[] = {{"ev-3_tm.tif", 1240, 846, 1.f / 480},
                            {"IMG_5952_tm.tif", raw[kRawInfoWidth], raw[kRawInfoHeight],
                             static_cast<float>(raw[kRawInfoExposure]) / 100000.f},
                            {"Tigers_tm.tif", 400, 294, 0.f},
                            {"Desk_tm.tif", 644, 874, 0.f},
                            {"scene_tm.tif", kW, kH, 1.f / 50}};
  EXPECT_EQ(filesIn(conversion(1)), (QStringList{"Desk_tm.tif", "IMG_5952_tm.tif", "Tigers_tm.tif",
                                                 "ZevadizuZuruvavuz.xmp", "ev-3_tm.tif", "scene_tm.tif"}));
  for (const Result& r : results) {
    SCOPED_TRACE(r.name);
    const std::string path = QDir(conversion(1)).filePath(QString::fromLatin1(r.name)).toStdString();
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(path, &im), vt::platform::kDecodeOk);
    EXPECT_EQ(im.bits, 16);
    EXPECT_EQ(im.spp, 3);
    EXPECT_EQ(im.width, r.width);
    EXPECT_EQ(im.height, r.height);
    vt::ExifInfo exif{};
    vt::getExifData(path.c_str(), vt::kExifKindTiff, &exif);
    EXPECT_NEAR(exif.exposureTime, r.exposure, r.exposure * 1e-3f);
  }
  EXPECT_GT(raw[kRawInfoExposure], 0);
  MethodSettings back{};
  ASSERT_GE(vt::parse_xmp(QDir(conversion(1)).filePath("ZevadizuZuruvavuz.xmp").toStdString().c_str(), 3, &back), 0);
  EXPECT_FLOAT_EQ(back.v[0], strength);
}

}  // namespace
}  // namespace vt::app::batch
