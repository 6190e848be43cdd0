#include "VantoralPlugIn/PlugInWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QSettings>
#include <QTranslator>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/MergeOptionsDialog.h"
#include "app/shell/StringUtils.h"
#include "app/shell/HistoLumView.h"
#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "platform/image_decoder.h"
#include "testing/png_writer.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::plugin {
namespace {

using vt::platform::WindowController;

template <class T>
T* child(WindowController& wc, const char* name) {
  T* w = wc.window()->findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST(MergeOptionsDialogTest, ControlsTitlesAndTheMainRoad) {
  vt::testing::ScriptedPrompts prompts;
  MergeOptions o;
  MergeOptionsDialog dialog(&o);
  prompts.expectModal([](WindowController& wc) {
    EXPECT_EQ(wc.window()->windowTitle(), "Merge to HDR Options");
    EXPECT_EQ(wc.window()->size(), QSize(450, 410));
    struct Title {
      const char* name;
      const char* text;
    } titles[] = {{"chkAlign", "Align images"},          {"chkCrop", "Crop aligned images"},
                  {"chkPerspective", "include perspective correction"}, {"chkDeghost", "Remove ghosts"},
                  {"chkDenoise", "Reduce noise on"},     {"chkRemoveCA", "Reduce Chromatic Aberrations"}};
    for (const Title& t : titles) EXPECT_EQ(child<QCheckBox>(wc, t.name)->text(), t.text);
    EXPECT_EQ(child<QRadioButton>(wc, "radAlignShift")->text(), "taken on tripod");
    EXPECT_EQ(child<QRadioButton>(wc, "radAlignMatch")->text(), "hand-held");
    EXPECT_EQ(child<QLabel>(wc, "lblDeghostingLabel")->text(), "Deghosting:");
    EXPECT_EQ(child<QPushButton>(wc, "btnMerge")->text(), "Merge to HDR");
    auto* strength = child<QComboBox>(wc, "cmbDeghosting");
    EXPECT_EQ(strength->count(), 5);
    EXPECT_EQ(strength->currentText(), "Medium");
    EXPECT_FALSE(strength->isEnabled());
    EXPECT_EQ(child<QComboBox>(wc, "cmbNoiseWhichPhotos")->itemText(1), "Normal exposure and underexposed");
    EXPECT_FALSE(child<QComboBox>(wc, "cmbNoiseWhichPhotos")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>(wc, "chkAlign")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(wc, "radAlignMatch")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());

    // Enabling rules.
    child<QRadioButton>(wc, "radAlignShift")->click();
    EXPECT_FALSE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());
    child<QRadioButton>(wc, "radAlignMatch")->click();
    EXPECT_TRUE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());
    child<QCheckBox>(wc, "chkAlign")->click();
    EXPECT_FALSE(child<QCheckBox>(wc, "chkCrop")->isEnabled());
    EXPECT_FALSE(child<QRadioButton>(wc, "radAlignShift")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());
    child<QCheckBox>(wc, "chkAlign")->click();
    child<QCheckBox>(wc, "chkDenoise")->click();
    EXPECT_TRUE(child<QComboBox>(wc, "cmbNoiseWhichPhotos")->isEnabled());
    child<QCheckBox>(wc, "chkDenoise")->click();

    child<QCheckBox>(wc, "chkDeghost")->click();
    EXPECT_TRUE(strength->isEnabled());
    strength->setCurrentIndex(3);
    emit strength->activated(3);
    child<QPushButton>(wc, "btnMerge")->click();
  });
  dialog.run();
  EXPECT_EQ(o.needDeghost, 1);
  EXPECT_EQ(o.ghostDetection, 65);
  EXPECT_EQ(o.needAlign, 1);
  EXPECT_EQ(o.alignType, 1);
  EXPECT_EQ(o.needReduceNoise, 0);
  EXPECT_EQ(ghostParamsFor(o.needDeghost, o.ghostDetection).level, 62);
}

TEST(MergeOptionsDialogTest, HoverShowsTheFirstParagraphOfTheHelp) {
  MergeOptions o;
  MergeOptionsDialog dialog(&o);
  QWidget* w = dialog.window();
  auto* help = w->findChild<QTextEdit*>("txtHelp");
  auto* align = w->findChild<QCheckBox*>("chkAlign");
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(align, &enter);
  const QString full = vt::app::StringUtils().contextualHelpFor("AlignImages");
  ASSERT_FALSE(full.isEmpty());
  EXPECT_EQ(help->toPlainText(), full.left(full.indexOf("\n\n") < 0 ? full.size() : full.indexOf("\n\n")));
  EXPECT_FALSE(help->toPlainText().contains("\n\n"));
  QApplication::sendEvent(align, &leave);
  EXPECT_TRUE(help->toPlainText().isEmpty());
  // The noise pop-up has no help.
  QApplication::sendEvent(w->findChild<QComboBox*>("cmbNoiseWhichPhotos"), &enter);
  EXPECT_TRUE(help->toPlainText().isEmpty());
}

class GermanTranslator : public QTranslator {
 public:
  QString translate(const char*, const char* source, const char*, int) const override {
    return QString(source) == "LanguageVersion" ? QString("Deutsch") : QString();
  }
  bool isEmpty() const override { return false; }
};

TEST(MergeOptionsDialogTest, GermanSizes) {
  GermanTranslator german;
  QCoreApplication::installTranslator(&german);
  MergeOptions o;
  MergeOptionsDialog dialog(&o);
  EXPECT_TRUE(dialog.isGerman());
  QWidget* w = dialog.window();
  EXPECT_EQ(w->height(), 430);
  EXPECT_EQ(w->findChild<QLabel*>("lblDeghostingLabel")->width(), 55);
  EXPECT_EQ(w->findChild<QCheckBox*>("chkDenoise")->width(), 135);
  EXPECT_EQ(w->findChild<QPushButton*>("btnMerge")->width(), 135);
  QCoreApplication::removeTranslator(&german);
}

TEST(PrefSheetTest, ShowsStoredValuesInRangeAndStoresAllTenKeys) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  ASSERT_TRUE(session.initWithAPIManager(&host));
  session.setKeyword("");
  session.setFileSuffix("_HDR");
  host.store["Preferences"] = QVariantMap{{"SaveJpegQuality", 5}, {"SaveFileFormat", 0}};
  PrefSheet sheet(&session);
  prompts.expectModal([](WindowController& wc) {
    EXPECT_EQ(child<QSpinBox>(wc, "stpPrefQuality")->value(), 100);  // 5 is not shown
    EXPECT_TRUE(child<QSpinBox>(wc, "stpPrefQuality")->isEnabled());
    child<QCheckBox>(wc, "chkPrefReimport")->click();  // off
    EXPECT_FALSE(child<QComboBox>(wc, "cmbPrefSaveFormat")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(wc, "stpPrefQuality")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(wc, "chkPrefStackWithSource")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(wc, "txtFileSuffix")->isEnabled());
    child<QPushButton>(wc, "btnPrefDefaults")->click();
    EXPECT_TRUE(child<QCheckBox>(wc, "chkPrefReimport")->isChecked());
    EXPECT_TRUE(child<QComboBox>(wc, "cmbPrefSaveFormat")->isEnabled());
    EXPECT_EQ(child<QComboBox>(wc, "cmbPrefNeedNR")->currentIndex(), 2);
    EXPECT_EQ(child<QComboBox>(wc, "cmbPrefReduceCA")->currentIndex(), 1);
    child<QLineEdit>(wc, "txtKeyword")->setText("HDR");
    child<QLineEdit>(wc, "txtFileSuffix")->setText("_merged");
    child<QPushButton>(wc, "btnPrefClose")->click();
  });
  sheet.setPref();
  const QVariantMap stored = host.store.value("Preferences").toMap();
  EXPECT_EQ(stored.size(), 10);
  EXPECT_EQ(stored.value("SaveJpegQuality").toInt(), 100);
  EXPECT_EQ(stored.value("StickySettings").toInt(), 1);
  EXPECT_EQ(stored.value("Keyword").toString(), "HDR");
  EXPECT_EQ(session.keyword(), "HDR");
  EXPECT_EQ(session.fileSuffix(), "_merged");
}

std::string binDir() {
  const char* bin = std::getenv("VT_BIN_DIR");
  return bin ? bin : "";
}

const QString kStillLife = QString(VT_DATA_DIR) + "/bracket_stilllife/";

// Copies the still-life bracket's three TIFFs into `dir` (the tests never write into the
// shared data) and returns the copies' paths.
QStringList copyStillLife(const vt::testing::TempDir& dir) {
  QStringList files;
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
    const QString copy = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(QFile::copy(kStillLife + name, copy)) << name;
    files << copy;
  }
  return files;
}

TEST(PlugInLibraryTest, TheRealLibraryMergesThroughTheFakeHost) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  const QStringList files = copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  void* handle = dlopen((binDir() + "/libVantoralPlugIn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto create = reinterpret_cast<ApertureEditPlugInFactory>(dlsym(handle, kPlugInFactorySymbol));
  ASSERT_NE(create, nullptr);
  auto setPrompts = reinterpret_cast<ApertureEditPlugInSetPrompts>(dlsym(handle, kPlugInPromptsSymbol));
  ASSERT_NE(setPrompts, nullptr);
  setPrompts(&prompts);
  FakeApertureHost host;
  host.selectFiles(files);
  {
    std::unique_ptr<ApertureEditPlugIn> plugin(create());
    ASSERT_TRUE(plugin->initWithAPIManager(&host));
    QWidget* window = plugin->editWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->findChild<QPushButton*>("btnDone"), nullptr);
    prompts.expectModal([](WindowController& wc) {
      child<QCheckBox>(wc, "chkDeghost")->click();
      auto* strength = child<QComboBox>(wc, "cmbDeghosting");
      strength->setCurrentIndex(strength->findText("Strong"));
      emit strength->activated(strength->currentIndex());
      child<QPushButton>(wc, "btnMerge")->click();
    });
    plugin->beginEditSession();
    const QVariantMap stored = host.store.value("PreprocessingSettings").toMap();
    EXPECT_EQ(stored.value("GhostRemovalSettings").toMap().value("NeedGhostRemoval").toInt(), 1);
    // Cancel while the merge runs: the end handler closes the session.
    window->findChild<QPushButton*>("btnCancel")->click();
    EXPECT_EQ(host.count("cancelEditSession"), 0);
    while (host.count("cancelEditSession") == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(host.count("cancelEditSession"), 1);
  }
  setPrompts(nullptr);
  dlclose(handle);
}

TEST(PlugInWindowRoadTest, PreviewsZoomAndDoneThroughTheWindow) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  const QStringList files = copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  setReimportClock([] { return std::int64_t{1600000000}; });
  FakeApertureHost host;
  host.selectFiles(files);
  VantoralEditPlugIn session;
  PlugInWindow window(&session);
  session.setUi(&window);
  ASSERT_TRUE(session.initWithAPIManager(&host));
  QWidget* w = session.editWindow();
  ASSERT_NE(w, nullptr);
  prompts.expectModal([](WindowController& wc) {
    child<QCheckBox>(wc, "chkAlign")->click();  // off: the frames keep their full size
    child<QPushButton>(wc, "btnMerge")->click();
  });
  session.beginEditSession();
  while (window.progressPanel()->isVisible() || !session.tonemappedImageData())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  session.waitForPreprocessing();
  auto* preview = w->findChild<QLabel*>("previewImage");
  ASSERT_NE(preview, nullptr);
  for (int method : {1, 2, 3, 10}) {
    SCOPED_TRACE(method);
    session.setCurMethod(method);
    session.refreshFromControlChange();
    EXPECT_EQ(window.previewPicture().size(), QSize(880, 600));
    EXPECT_EQ(preview->size(), QSize(880, 600));
    vt::app::HistoLumView* hist = w->findChild<vt::app::HistoLumView*>(QString("histView%1").arg(method));
    ASSERT_NE(hist, nullptr);
    EXPECT_TRUE(hist->isVisibleTo(w));
    EXPECT_GT(hist->histMax(), 0);
    hist->display();
    EXPECT_FALSE(hist->curHistoPath().empty());
  }
  // The Preview box through its widget.
  auto* box = w->findChild<QCheckBox*>("chkPreview");
  ASSERT_NE(box, nullptr);
  box->click();
  EXPECT_FALSE(session.previewBoxOn());
  box->click();
  EXPECT_TRUE(session.previewBoxOn());
  // Zoom to level 1 and back.
  session.setCurMethod(1);
  session.changeBasePreviewSizeTo(1, false);
  EXPECT_EQ(window.previewPicture().size(), QSize(1056, 720));
  session.changeBasePreviewSizeTo(0, false);
  EXPECT_EQ(window.previewPicture().size(), QSize(880, 600));
  // Done: the host is asked to import a full-size JPEG with the EV -3 photo's exposure.
  w->findChild<QPushButton*>("btnDone")->click();
  while (host.count("importImageAtPath") == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  session.waitForPreprocessing();
  const QString target = host.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
  EXPECT_EQ(target, QString::fromStdString(dir.file("VantoralReimport1600000000/ev-3_HDR.jpg")));
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(target.toStdString(), &im), vt::platform::kDecodeOk);
  EXPECT_EQ(im.width, 1240);
  EXPECT_EQ(im.height, 846);
  vt::ExifInfo exif{};
  ASSERT_EQ(vt::getExifData(target.toLocal8Bit().constData(), vt::kExifKindJpeg, &exif), 1);
  EXPECT_NEAR(exif.exposureTime, 1.0f / 480.0f, 1e-6f);
  session.editManagerDidImportImageAtPath(&host, target, "new");
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("VantoralReimport1600000000"))));
  EXPECT_EQ(host.calls.last(), "endEditSession");
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"})
    EXPECT_EQ(vt::testing::read_file(dir.file(name)), vt::testing::read_file((kStillLife + name).toStdString())) << name;
  setReimportClock({});
}

// Runs vt_aperture_host with planned answers on `images` and returns what it printed; the
// test fails when it does not end normally with status 0.
QString runHost(const vt::testing::TempDir& dir, const std::string& plan, const QStringList& images) {
  const std::string answers = dir.file("answers.txt");
  std::ofstream(answers) << plan;
  QProcess host;
  host.setProgram(QString::fromStdString(binDir() + "/vt_aperture_host"));
  host.setArguments(QStringList{"--answers", QString::fromStdString(answers)} + images);
  host.start();
  EXPECT_TRUE(host.waitForFinished(600000));
  const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << out.toStdString() << host.readAllStandardError().toStdString();
  return out;
}

TEST(PlugInHostProgramTest, RunsWithPlannedAnswers) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString out = runHost(dir, "modal Remove ghosts|Strong|Merge to HDR\nwindow Cancel\n", {QString::fromStdString(dir.path())});
  for (const char* call : {"host: apiForProtocol ApertureEditManager", "host: selectedVersionIds",
                           "host: editableVersionsOfVersions version-2 YES",
                           "host: pathOfEditableFileForVersion editable-2", "host: cancelEditSession"})
    EXPECT_TRUE(out.contains(call)) << call << "\n" << out.toStdString();
  EXPECT_TRUE(out.contains("number of photos: 3"));
  // The store is the host's own INI file, apart from the application's preferences.
  QSettings store(QString::fromStdString(folders.configHome()) + "/vt_aperture_host/PlugInStore.conf",
                  QSettings::IniFormat);
  EXPECT_TRUE(store.contains("PreprocessingSettings"));
  EXPECT_EQ(store.value("PreviousProcessingMethod").toInt(), 1);
}

TEST(PlugInHostProgramTest, MergesAndWritesTheResultIntoItsLibrary) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", {QString::fromStdString(dir.path())});
  for (const char* call : {"host: canImport", "host: importImageAtPath ", "host: editableVersionIds",
                           "host: deleteVersions editable-0,editable-1,editable-2", "host: endEditSession"})
    EXPECT_TRUE(out.contains(call)) << call << "\n" << out.toStdString();
  EXPECT_FALSE(out.contains("cancelEditSession"));
  // The result: "<base>_HDR.jpg" of the EV -3 photo at full size in the host's library.
  const QString result = QString::fromStdString(dir.file("ApertureLibrary/1-ev-3_HDR.jpg"));
  ASSERT_TRUE(QFile::exists(result)) << out.toStdString();
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(result.toStdString(), &im), vt::platform::kDecodeOk);
  EXPECT_LE(im.width, 1240);
  EXPECT_LE(im.height, 846);
  EXPECT_GE(im.width, 1200);
  EXPECT_GE(im.height, 800);
}

TEST(PlugInHostProgramTest, JpegAndPngVersionsGetEditableTiffCopies) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const int w = 64, h = 48;
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = w;
  spec[vt::kSpecHeight] = h;
  spec[vt::kSpecSpp] = 3;
  spec[vt::kSpecBits] = 8;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 72;
  vt::MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = 60;
  vt::GpsInfo gps{};
  ASSERT_EQ(vt::VTwritejpg(dir.file("a.jpg").c_str(), 95, &spec, w * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, pixels.data()), h);
  ASSERT_TRUE(vt::testing::write_png(dir.file("b.png"), w, h, 3, 8, pixels.data(), w * 3));
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Cancel\n",
                              {QString::fromStdString(dir.file("a.jpg")), QString::fromStdString(dir.file("b.png"))});
  EXPECT_TRUE(out.contains("number of photos: 2")) << out.toStdString();
  EXPECT_FALSE(out.contains("alert Error")) << out.toStdString();  // both copies validate as 8-bit RGB
  EXPECT_TRUE(out.contains("host: cancelEditSession"));
}

}  // namespace
}  // namespace vt::plugin
