#include "VantoralPlugIn/PlugInWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextEdit>
#include <QSettings>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <QDir>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "VantoralPlugIn/plugin_window_test_support.h"
#include "VantoralPlugIn/PluginSettingsPanel.h"
#include "app/merge/qt/merge_dark_look.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/setting_controls.h"
#include "foundation/method_settings.h"
#include "platform/screen.h"
#include "testing/oriented_bracket.h"
#include "testing/tiff_fixture.h"
#include "VantoralPlugIn/MergeOptionsDialog.h"
#include "app/shell/StringUtils.h"
#include "app/shell/HistoLumView.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "files/exif_reader.h"
#include "foundation/alloc.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "platform/image_decoder.h"
#include "testing/png_writer.h"
#include "testing/pointer_clicks.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/twin_brackets.h"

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

// "taken on tripod" and "hand-held" are one choice: whatever type the options hold, one shows
// (the one the merge runs: hand-held for 1, the shifts for any other type); a pointer click on
// the one shown keeps it, a click on the other moves the choice; Merge to HDR takes the one
// shown.
TEST(MergeOptionsDialogTest, OneAlignmentMethodAlwaysShowsAndIsTheOneMerged) {
  const struct {
    int type;
    std::vector<const char*> clicks;
    const char* shown;
    int merged;
  } cases[] = {
      {1, {}, "radAlignMatch", 1},
      {0, {}, "radAlignShift", 0},
      {2, {}, "radAlignShift", 2},  // not 1: the merge aligns by shifts, and they show
      {-1, {"radAlignShift"}, "radAlignShift", 0},
      {1, {"radAlignMatch"}, "radAlignMatch", 1},
      {1, {"radAlignShift", "radAlignShift"}, "radAlignShift", 0},
      {0, {"radAlignMatch"}, "radAlignMatch", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.clicks.size()) + " clicks");
    vt::testing::ScriptedPrompts prompts;
    MergeOptions o;
    o.alignType = c.type;
    MergeOptionsDialog dialog(&o);
    prompts.expectModal([&c](WindowController& wc) {
      auto* shift = child<QRadioButton>(wc, "radAlignShift");
      auto* match = child<QRadioButton>(wc, "radAlignMatch");
      for (const char* name : c.clicks) ASSERT_TRUE(vt::testing::clickIndicator(child<QRadioButton>(wc, name)));
      EXPECT_NE(shift->isChecked(), match->isChecked());
      EXPECT_TRUE(child<QRadioButton>(wc, c.shown)->isChecked());
      EXPECT_EQ(child<QCheckBox>(wc, "chkPerspective")->isEnabled(), match->isChecked());
      child<QPushButton>(wc, "btnMerge")->click();
    });
    dialog.run();
    EXPECT_EQ(o.alignType, c.merged);
    EXPECT_EQ(o.alignType == 1, QString(c.shown) == "radAlignMatch");
  }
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
    test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") != 0; });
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
  test_wait::serveMainThreadUntil([&] { return !window.progressPanel()->isVisible() && session.tonemappedImageData().has_value(); });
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
  test_wait::serveMainThreadUntil([&] { return host.count("importImageAtPath") != 0; });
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

// `count` versions "v0.tif", "v1.tif", ... of `size` in `dir`: a diagonal ramp, each version
// brighter than the one before, so that every method has a range to map; `orientation` is
// their orientation tag (0: none).
// `count` 8-bit RGB versions "<stem>0.tif", "<stem>1.tif", ... of `size` in `dir`, sample c of
// pixel (x, y) of version k given by `sample`; `orientation` is their orientation tag.
QStringList writeVersions(const vt::testing::TempDir& dir, const std::string& stem, QSize size, int count,
                          int orientation, const std::function<int(int x, int y, int c, int k)>& sample) {
  QStringList files;
  const int vw = size.width(), vh = size.height();
  for (int k = 0; k < count; ++k) {
    const std::string path = dir.file(stem + std::to_string(k) + ".tif");
    vt::testing::TiffPage page = vt::testing::tiff_page(vw, vh, 3, 8);
    page.pixels.resize(std::size_t(vw) * vh * 3);
    for (int y = 0; y < vh; ++y)
      for (int x = 0; x < vw; ++x)
        for (int c = 0; c < 3; ++c)
          page.pixels[(std::size_t(y) * vw + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(sample(x, y, c, k), 0, 255));
    page.orientation = orientation;
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page)) << path;
    files << QString::fromStdString(path);
  }
  return files;
}

QStringList rampVersions(const vt::testing::TempDir& dir, QSize size, int count, int orientation = 0) {
  const int vw = size.width(), vh = size.height();
  return writeVersions(dir, "v", size, count, orientation, [vw, vh](int x, int y, int c, int k) {
    return std::min(255, (x * 960 / vw / 8 + y * 640 / vh / 6 + 20 * c) * (k + 1) / 2);
  });
}

// Runs vt_aperture_host with planned answers on `images` and returns what it printed (and in
// `err` what it wrote on standard error); the test fails when it does not end normally with
// status 0 within `waitMs`.
QString runHost(const vt::testing::TempDir& dir, const std::string& plan, const QStringList& images,
                int waitMs = 600000, QString* err = nullptr) {
  const std::string answers = dir.file("answers.txt");
  std::ofstream(answers) << plan;
  QProcess host;
  host.setProgram(QString::fromStdString(binDir() + "/vt_aperture_host"));
  host.setArguments(QStringList{"--answers", QString::fromStdString(answers)} + images);
  host.start();
  EXPECT_TRUE(host.waitForFinished(waitMs));
  const QString out = QString::fromLocal8Bit(host.readAllStandardOutput());
  const QString errors = QString::fromLocal8Bit(host.readAllStandardError());
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << out.toStdString() << errors.toStdString();
  if (err) *err = errors;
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

// A store that is a named pipe (or a link to one) would block the host's start in its open:
// it is neither read nor written, the host says so on standard error and goes on.
TEST(PlugInHostProgramTest, StartsWithAPipeAsItsStore) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string storeDir = folders.configHome() + "/vt_aperture_host";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(storeDir)));
  const std::string store = storeDir + "/PlugInStore.conf";
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  const std::string answers = dir.file("answers.txt");
  std::ofstream(answers) << "modal Merge to HDR\nwindow Cancel\n";
  QProcess host;
  host.setProgram(QString::fromStdString(binDir() + "/vt_aperture_host"));
  host.setArguments({"--answers", QString::fromStdString(answers), QString::fromStdString(dir.path())});
  host.start();
  const bool ended = host.waitForFinished(300000);  // a host blocked in the open never ends
  if (!ended) {
    host.kill();
    host.waitForFinished();
  }
  ASSERT_TRUE(ended) << "the host did not end";
  const std::string err = host.readAllStandardError().toStdString();
  EXPECT_EQ(host.exitCode(), 0) << err;
  EXPECT_NE(err.find("plug-in store " + store + " is not read or written (it is not a regular file)"), std::string::npos)
      << err;
  struct stat st {};
  ASSERT_EQ(::lstat(store.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it was";
}

// An image named that is a named pipe (whatever its name), a socket or a link to a pipe would
// block the host in its open or be read without end: the host refuses it at once with the
// reason and status 1, before it makes its session folder or starts the plug-in. A folder holds
// only its regular files: one that holds nothing else has no image to edit.
TEST(PlugInHostProgramTest, RefusesAPipeOrASocketNamedAsAnImage) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir, tmp;
  const std::string good = dir.file("good.tif");
  ASSERT_TRUE(vt::testing::write_tiff_fixture(good, vt::testing::tiff_page(8, 6, 3, 8)));
  const std::string pipeTif = dir.file("pipe.tif"), pipeJpg = dir.file("pipe.jpg"), link = dir.file("link.tif");
  ASSERT_EQ(::mkfifo(pipeTif.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(pipeJpg.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipeTif.c_str(), link.c_str()), 0);
  const std::string socketPath = dir.file("socket.tif");
  ASSERT_TRUE(vt::testing::make_socket_file(socketPath));
  vt::testing::TempDir pipesOnly;
  ASSERT_EQ(::mkfifo(pipesOnly.file("a.tif").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(pipeTif.c_str(), pipesOnly.file("b.tif").c_str()), 0);
  // After a good photo: the refusal does not wait for the photos before it to be copied.
  const auto after = [&good](const std::string& image) {
    return QStringList{QString::fromStdString(good), QString::fromStdString(image)};
  };
  const struct {
    QStringList arguments;
    std::string said;
    int status;
  } cases[] = {
      {after(pipeTif), "cannot make an editable copy of " + pipeTif + " (" + pipeTif + " is a named pipe, not a regular file)",
       1},
      {after(pipeJpg), "cannot make an editable copy of " + pipeJpg + " (" + pipeJpg + " is a named pipe, not a regular file)",
       1},
      {after(link), "cannot make an editable copy of " + link + " (" + link + " leads to " + pipeTif +
                        ", which is a named pipe, not a regular file)", 1},
      {after(socketPath),
       "cannot make an editable copy of " + socketPath + " (" + socketPath + " is a socket, not a regular file)", 1},
      {{QString::fromStdString(pipesOnly.path())}, "usage: vt_aperture_host [--answers FILE] IMAGE...", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess host;
    host.setProgram(QString::fromStdString(binDir() + "/vt_aperture_host"));
    host.setArguments(c.arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(tmp.path()));
    host.setProcessEnvironment(env);
    host.start();
    const bool ended = host.waitForFinished(120000);  // a host blocked in an open never ends
    if (!ended) {
      host.kill();
      host.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the host did not end";
    const std::string err = host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), c.status) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_TRUE(host.readAllStandardOutput().isEmpty()) << "the plug-in was started";
    EXPECT_TRUE(QDir(QString::fromStdString(tmp.path())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "a session folder was made";
  }
  struct stat st {};
  ASSERT_EQ(::lstat(pipeTif.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is left as it was";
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

// The host program on a 16-bit bracket (a crop of the still-life bracket's frames × 257)
// imports the result of its 8-bit twin: the exposures estimated from the pictures are the same,
// so the two results agree within rounding, not far brighter and posterised.
TEST(PlugInHostProgramTest, ASixteenBitBracketGivesTheResultOfItsEightBitTwin) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TwinBracket twins;
  ASSERT_TRUE(vt::testing::still_life_twins(300, 200, 320, 240, &twins));
  std::vector<std::uint8_t> results[2];
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    vt::testing::TempDir dir;
    QStringList files;
    for (int k = 0; k < 3; ++k) {
      const std::string path = dir.file("frame" + std::to_string(k) + ".tif");
      ASSERT_TRUE(twins.write_tiff(k, bits, path));
      files << QString::fromStdString(path);
    }
    const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", files);
    EXPECT_TRUE(out.contains("host: endEditSession")) << out.toStdString();
    const QStringList library = QDir(QString::fromStdString(dir.file("ApertureLibrary"))).entryList(QDir::Files);
    ASSERT_EQ(library.size(), 1) << out.toStdString();
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(dir.file("ApertureLibrary/" + library[0].toStdString()), &im),
              vt::platform::kDecodeOk);
    ASSERT_EQ(im.width, twins.width);
    ASSERT_EQ(im.height, twins.height);
    ASSERT_EQ(im.bits, 8);
    ASSERT_EQ(im.spp, 3);
    for (int y = 0; y < im.height; ++y)
      results[bits / 16].insert(results[bits / 16].end(), im.pixels.begin() + std::ptrdiff_t(y) * im.bytesPerRow,
                                im.pixels.begin() + std::ptrdiff_t(y) * im.bytesPerRow + std::ptrdiff_t(im.width) * 3);
  }
  ASSERT_EQ(results[1].size(), results[0].size());
  double difference = 0;
  for (std::size_t i = 0; i < results[0].size(); ++i) difference += std::abs(int(results[1][i]) - int(results[0][i]));
  EXPECT_LT(difference / double(results[0].size()), 1.5);
}

// Cancel pressed while Done's saving runs: once the saving has ended the session is
// cancelled, its progress panel closed, nothing is written, and the host's event loop ends.
TEST(PlugInHostProgramTest, CancelDuringDonesSavingEndsTheSessionAndTheHost) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\nsaving Cancel\n",
                              {QString::fromStdString(dir.path())}, 240000);
  EXPECT_EQ(out.count("host: cancelEditSession"), 1) << out.toStdString();
  EXPECT_FALSE(out.contains("importImageAtPath"));
  EXPECT_FALSE(out.contains("endEditSession"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("ApertureLibrary"))));
}

// Done on one folder twice: the second result comes into the library under the first free
// name beside the first, which stays as it was, and both sessions end by Done's road.
TEST(PlugInHostProgramTest, DoneTwiceOnOneFolderImportsBothResults) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  copyStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString first = QString::fromStdString(dir.file("ApertureLibrary/1-ev-3_HDR.jpg"));
  const QString second = QString::fromStdString(dir.file("ApertureLibrary/1-ev-3_HDR_1.jpg"));
  std::string firstBytes;
  for (const QString& result : {first, second}) {
    SCOPED_TRACE(result.toStdString());
    const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", {QString::fromStdString(dir.path())});
    EXPECT_TRUE(out.contains("host: library " + result + "\n")) << out.toStdString();
    EXPECT_EQ(out.count("host: endEditSession"), 1) << out.toStdString();
    EXPECT_FALSE(out.contains("cancelEditSession"));
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(result.toStdString(), &im), vt::platform::kDecodeOk);
    EXPECT_GE(im.width, 1200);
    if (firstBytes.empty()) firstBytes = vt::testing::read_file(first.toStdString());
  }
  EXPECT_EQ(vt::testing::read_file(first.toStdString()), firstBytes);
  EXPECT_EQ(QDir(QString::fromStdString(dir.file("ApertureLibrary"))).entryList(QDir::Files).size(), 2);
}

// An import the library cannot take (its folder's name is taken by a file) is refused with
// its reason on standard error, and the plug-in cancels its session; the file is left alone.
TEST(PlugInHostProgramTest, AFailedImportSaysWhy) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const QStringList files = rampVersions(dir, {96, 64}, 3);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string library = dir.file("ApertureLibrary");
  std::ofstream(library) << "not a folder";
  QString err;
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", files, 600000, &err);
  const QString imported = out.section("host: importImageAtPath ", 1).section(' ', 0, 0);
  ASSERT_FALSE(imported.isEmpty()) << out.toStdString();
  EXPECT_TRUE(err.contains(QString("vt_aperture_host: %1 was not imported: the library folder %2 cannot be made")
                               .arg(imported, QString::fromStdString(library))))
      << err.toStdString();
  EXPECT_EQ(out.count("host: cancelEditSession"), 1) << out.toStdString();
  EXPECT_FALSE(out.contains("endEditSession"));
  EXPECT_EQ(vt::testing::read_file(library), "not a folder");
}

// Closing the plug-in's window as the window manager does is its Cancel: one
// cancelEditSession, the method stored, and the host ends normally.
TEST(PlugInHostProgramTest, ClosingThePlugInWindowCancelsTheSessionOnce) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const QStringList files = rampVersions(dir, {96, 64}, 3);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString out = runHost(dir, "modal Merge to HDR\nclose window\n", files);
  EXPECT_EQ(out.count("host: cancelEditSession"), 1) << out.toStdString();
  EXPECT_FALSE(out.contains("endEditSession"));
  QSettings store(QString::fromStdString(folders.configHome()) + "/vt_aperture_host/PlugInStore.conf",
                  QSettings::IniFormat);
  EXPECT_EQ(store.value("PreviousProcessingMethod").toInt(), 1);
}

// The plug-in's other windows closed through the window system in the host program: the
// merge options (nothing merged, the options not stored) and the "Processing and saving" panel
// during Done (the result neither written nor imported). Each cancels the session once.
TEST(PlugInHostProgramTest, ClosingTheOptionsOrTheProgressPanelCancelsTheSession) {
  const struct {
    const char* plan;
    bool merged;
  } cases[] = {
      {"close options\n", false},
      {"modal Merge to HDR\nwindow Done\nclose panel\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    vt::testing::ScopedUserFolders folders;
    vt::testing::TempDir dir;
    const QStringList files = rampVersions(dir, {96, 64}, 3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QString out = runHost(dir, c.plan, files, 120000);
    EXPECT_EQ(out.count("host: cancelEditSession"), 1) << out.toStdString();
    EXPECT_FALSE(out.contains("endEditSession"));
    EXPECT_FALSE(out.contains("importImageAtPath"));
    EXPECT_FALSE(out.contains("no control titled"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("ApertureLibrary"))));
    QSettings store(QString::fromStdString(folders.configHome()) + "/vt_aperture_host/PlugInStore.conf",
                    QSettings::IniFormat);
    EXPECT_EQ(store.contains("PreprocessingSettings"), c.merged);
  }
}

// Writes 8-bit RGB `pixels` of w x h as a JPEG with the engine's writer and `meta`; true on
// success.
bool writeRgbJpeg(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels,
                  const vt::MetadataBuf& meta) {
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = w;
  spec[vt::kSpecHeight] = h;
  spec[vt::kSpecSpp] = 3;
  spec[vt::kSpecBits] = 8;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 72;
  vt::MetadataBuf m = meta;
  vt::GpsInfo gps{};
  return vt::VTwritejpg(path.c_str(), 95, &spec, w * 3, nullptr, &m, &gps, 0, nullptr, 0, nullptr, pixels.data()) == h;
}

TEST(PlugInHostProgramTest, JpegAndPngVersionsGetEditableTiffCopies) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const int w = 64, h = 48;
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  vt::MetadataBuf meta{};
  meta.numExposure = 1;
  meta.denExposure = 60;
  ASSERT_TRUE(writeRgbJpeg(dir.file("a.jpg"), w, h, pixels, meta));
  ASSERT_TRUE(vt::testing::write_png(dir.file("b.png"), w, h, 3, 8, pixels.data(), w * 3));
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Cancel\n",
                              {QString::fromStdString(dir.file("a.jpg")), QString::fromStdString(dir.file("b.png"))});
  EXPECT_TRUE(out.contains("number of photos: 2")) << out.toStdString();
  EXPECT_FALSE(out.contains("alert Error")) << out.toStdString();  // both copies validate as 8-bit RGB
  EXPECT_TRUE(out.contains("host: cancelEditSession"));
}

// What the real ExifTool reads of each of `tags` in one run (a tag absent from the file is
// absent from the map), as a number where it is one.
std::map<QString, QString> exifTags(const QString& path, const QStringList& tags) {
  QStringList args{QStringLiteral("-S"), QStringLiteral("-n")};
  for (const QString& tag : tags) args << QStringLiteral("-") + tag;
  QProcess p;
  p.start(QStringLiteral("exiftool"), args << path);
  p.waitForFinished(60000);
  std::map<QString, QString> values;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    if (colon > 0) values[line.left(colon)] = line.mid(colon + 2).trimmed();
  }
  return values;
}

// The bracket's TIFFs carrying what a photographer's files carry, among them a make no
// camera table knows.
const QStringList kTagAssignments = {"-Make=Obscura Works",       "-Model=OW-1 Mark II",
                                     "-ExposureCompensation=-0.7", "-WhiteBalance=Manual",
                                     "-DateTimeOriginal=2021:06:05 10:11:12", "-GPSLatitude=48.8566",
                                     "-GPSLatitudeRef=N",          "-GPSLongitude=2.3522",
                                     "-GPSLongitudeRef=E",         "-IPTC:Keywords=harbour",
                                     "-Artist=Ann Example",        "-Copyright=(c) Ann Example",
                                     "-XMP-xmp:Rating=4"};
const QStringList kKeptTags = {"Make",         "Model",        "ExposureTime", "FNumber",   "ExposureCompensation",
                               "WhiteBalance", "DateTimeOriginal", "GPSLatitude", "GPSLongitude", "Keywords",
                               "Artist",       "Copyright",    "Rating"};

QStringList taggedStillLife(const vt::testing::TempDir& dir) {
  const QStringList files = copyStillLife(dir);
  for (const QString& f : files)
    EXPECT_EQ(QProcess::execute("exiftool", QStringList{"-q", "-overwrite_original"} + kTagAssignments + QStringList{f}), 0);
  return files;
}

void expectBaseMetadata(const QString& result, const QString& base) {
  ASSERT_TRUE(QFile::exists(result)) << result.toStdString();
  const std::map<QString, QString> wanted = exifTags(base, kKeptTags), got = exifTags(result, kKeptTags);
  for (const QString& tag : kKeptTags) {
    const QString want = wanted.count(tag) ? wanted.at(tag) : QString();
    EXPECT_FALSE(want.isEmpty()) << tag.toStdString();
    EXPECT_EQ(got.count(tag) ? got.at(tag) : QString(), want) << tag.toStdString() << " in " << result.toStdString();
  }
}

TEST(PlugInHostProgramTest, ReimportedResultKeepsTheBasePhotosMetadata) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const QStringList files = taggedStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", {QString::fromStdString(dir.path())});
  // The base version is the median exposure, EV -3.
  expectBaseMetadata(QString::fromStdString(dir.file("ApertureLibrary/1-ev-3_HDR.jpg")), files[1]);
  EXPECT_FALSE(out.contains("image files updated")) << out.toStdString();
}

// JPEG versions, as a photo library hands them over: the host's editable TIFF copies carry
// all of their metadata, so the re-imported result keeps every tag of the base version as it
// does for TIFF versions. Three small frames one stop apart keep the run short.
TEST(PlugInHostProgramTest, JpegVersionsKeepAllTheirMetadataInTheReimportedResult) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const int w = 64, h = 48;
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          pixels[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255, (x * 2 + y + 10 * c) << i));
    files << QString::fromStdString(dir.file("f" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(writeRgbJpeg(files.last().toStdString(), w, h, pixels, vt::MetadataBuf{}));
    // What the camera and the photographer wrote, as ExifTool writes it into a JPEG.
    const QStringList exposure = {QStringLiteral("-ExposureTime=1/%1").arg(240 >> i), "-FNumber=8", "-ISO=100"};
    ASSERT_EQ(QProcess::execute("exiftool", QStringList{"-q", "-overwrite_original"} + kTagAssignments + exposure +
                                                QStringList{files.last()}),
              0);
  }
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", files);
  EXPECT_TRUE(out.contains("number of photos: 3")) << out.toStdString();
  // The base version is the median exposure, the second frame.
  expectBaseMetadata(QString::fromStdString(dir.file("ApertureLibrary/1-f1_HDR.jpg")), files[1]);
}

// Portrait photos stored as landscape JPEG pixels with orientation 6 through the host program:
// its editable TIFF copies keep the orientation, and the re-imported JPEG keeps the pixels as
// stored with that orientation, so that a viewer shows it upright.
TEST(PlugInHostProgramTest, PhotosTurnedByTheirOrientationKeepItInTheReimportedResult) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  QStringList files;
  for (const std::string& p : vt::testing::write_oriented_jpeg_bracket(dir.path(), "o_", 6)) files << QString::fromStdString(p);
  ASSERT_EQ(files.size(), 3);
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", files);
  EXPECT_TRUE(out.contains("number of photos: 3")) << out.toStdString();
  const QString result = QString::fromStdString(dir.file("ApertureLibrary/1-o_1_HDR.jpg"));
  ASSERT_TRUE(QFile::exists(result)) << out.toStdString();
  const std::map<QString, QString> tags = exifTags(result, {"Orientation", "ImageWidth", "ImageHeight"});
  EXPECT_EQ(tags.count("Orientation") ? tags.at("Orientation") : QString(), QStringLiteral("6"));
  EXPECT_EQ(tags.count("ImageWidth") ? tags.at("ImageWidth") : QString(), QStringLiteral("48"));
  EXPECT_EQ(tags.count("ImageHeight") ? tags.at("ImageHeight") : QString(), QStringLiteral("32"));
}

TEST(PlugInHostProgramTest, InPlaceResultKeepsTheBaseMetadataAndTheLibraryKeepsIt) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  const QStringList files = taggedStillLife(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  {
    QSettings store(QString::fromStdString(folders.configHome()) + "/vt_aperture_host/PlugInStore.conf",
                    QSettings::IniFormat);
    store.setValue("Preferences", QVariantMap{{"ReimportSavedImage", 0}});
  }
  const QString out = runHost(dir, "modal Merge to HDR\nwindow Done\n", {QString::fromStdString(dir.path())});
  EXPECT_FALSE(out.contains("importImageAtPath")) << out.toStdString();
  EXPECT_TRUE(out.contains("host: deleteVersions editable-0,editable-2")) << out.toStdString();
  // The written TIFF stays in the library and is listed.
  const QString kept = QString::fromStdString(dir.file("ApertureLibrary/1-ev-3.tif"));
  EXPECT_TRUE(out.contains("host: library " + kept)) << out.toStdString();
  expectBaseMetadata(kept, files[1]);
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(kept.toStdString(), &im), vt::platform::kDecodeOk);
  EXPECT_GE(im.width, 1200);  // the merged result, not the untouched copy
  EXPECT_NE(vt::testing::read_file(kept.toStdString()), vt::testing::read_file(files[1].toStdString()));
}

// ---------------------------------------------------------------- window layout

// A window loaded over a session whose host store holds `store` (no versions yet).
class PlugInWindowLayoutTest : public ::testing::Test {
 protected:
  QWidget* load(const QVariantMap& store = {}) {
    for (auto it = store.begin(); it != store.end(); ++it) host.store[it.key()] = it.value();
    session.setUi(&window);
    EXPECT_TRUE(session.initWithAPIManager(&host));
    w = session.editWindow();
    EXPECT_NE(w, nullptr);
    return w;
  }
  template <class T>
  T* get(const char* name) {
    return test_support::namedChild<T>(w, name);
  }
  // The frames of the current settings tab's controls, one level into its boxes.
  std::vector<QRect> settingFrames() {
    std::vector<QRect> out;
    QWidget* page = get<QTabWidget>("tabMethod")->currentWidget();
    for (QWidget* c : page->findChildren<QWidget*>()) out.push_back(c->geometry());
    return out;
  }

  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  PlugInWindow window{&session};
  QWidget* w = nullptr;
};

// The main screen for a test: 1920 x 1080 with a menu bar of 25 at the top and a dock of 40
// at the bottom.
struct ScreenOverride {
  ScreenOverride() { vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1015)}); }
  ~ScreenOverride() { vt::platform::setScreenOverrideForTesting(std::nullopt); }
};

TEST_F(PlugInWindowLayoutTest, TitleDarkLookAndHelp) {
  load();
  EXPECT_EQ(w->windowTitle(), "Vantoral HDR Plug-In - Version 2.3.0");
  EXPECT_NE(w->findChild<QPushButton*>("btnHelp"), nullptr);
  const vt::app::MiscUtils colours;
  EXPECT_EQ(w->palette().color(QPalette::Window), colours.backDarkColor());
  // Light while on (off, it takes the dark palette's grey).
  EXPECT_EQ(get<QLineEdit>("txtStrength")->palette().color(QPalette::Active, QPalette::Text), colours.frontLightColor());
  EXPECT_EQ(get<QLabel>("lbl_sldTM3Param0")->palette().color(QPalette::WindowText), colours.frontLightColor());
  EXPECT_EQ(get<QCheckBox>("chkCont")->font().pointSize(), 9);
  EXPECT_EQ(get<QCheckBox>("chkShowThumbnails")->font().pointSize(), 9);
  EXPECT_EQ(get<QCheckBox>("chkPreview")->font().pointSize(), 11);
  EXPECT_EQ(get<QCheckBox>("chkTM3Pano360")->palette().color(QPalette::Active, QPalette::WindowText), colours.frontLightColor());
  EXPECT_EQ(get<QLabel>("txtRefresh")->palette().color(QPalette::WindowText), QColor::fromRgbF(0.7f, 0.9f, 0.7f, 1.0f));
  EXPECT_FALSE(get<QLabel>("txtRefresh")->isVisibleTo(w));
  for (const char* name : {"vertLineThumbs1", "vertLineThumbs2", "imvTmDef", "lblTmDef"})
    EXPECT_FALSE(get<QWidget>(name)->isVisibleTo(w)) << name;

  // No manual is shipped: like the application's help items, the Help button is disabled. A
  // manual put in the resources enables it in the next window.
  EXPECT_FALSE(get<QPushButton>("btnHelp")->isEnabled());
  {
    vt::testing::TempDir resources;
    const QByteArray saved = qgetenv("VT_RESOURCES_DIR");
    qputenv("VT_RESOURCES_DIR", QByteArray::fromStdString(resources.path()));
    std::ofstream(resources.file("VantoralAperturePluginManual.pdf")) << "%PDF-1.4\n";
    VantoralEditPlugIn s2;
    PlugInWindow w2(&s2);
    EXPECT_TRUE(w2.loadWindow()->findChild<QPushButton*>("btnHelp")->isEnabled());
    if (saved.isNull()) qunsetenv("VT_RESOURCES_DIR");
    else qputenv("VT_RESOURCES_DIR", saved);
  }

  // A German translation: no Help button; the other buttons stay.
  GermanTranslator german;
  QCoreApplication::installTranslator(&german);
  {
    VantoralEditPlugIn s2;
    PlugInWindow w2(&s2);
    QWidget* g = w2.loadWindow();
    EXPECT_EQ(g->findChild<QPushButton*>("btnHelp"), nullptr);
    EXPECT_NE(g->findChild<QPushButton*>("btnPreferences"), nullptr);
    g->resize(g->width() + 50, g->height() + 50);  // the layout does without it
  }
  QCoreApplication::removeTranslator(&german);
}

// Before any merge, at the minimum size, the default size and larger, with the preset column
// shown and hidden, no control covers another or the picture's area: the lighting row shows
// either its slider or its five buttons, never both.
TEST_F(PlugInWindowLayoutTest, NoControlCoversAnotherBeforeAMerge) {
  load();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  auto* slider = get<QWidget>("sldSmoothingCont");
  EXPECT_NE(slider->isVisibleTo(w), get<QWidget>("btnSmoothingM")->isVisibleTo(w));
  for (const char* name : {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingL", "btnSmoothingVL"})
    EXPECT_EQ(get<QWidget>(name)->isVisibleTo(w), get<QWidget>("btnSmoothingM")->isVisibleTo(w)) << name;
  auto* showColumn = get<QCheckBox>("chkShowThumbnails");
  for (bool column : {true, false}) {
    if (showColumn->isChecked() != column) showColumn->click();
    for (const QSize size : {w->minimumSize(), QSize(1260, 720), QSize(1600, 1000)}) {
      w->resize(size);
      EXPECT_EQ(w->size(), size);
      const QStringList covered = test_support::coveredControls(w);
      EXPECT_TRUE(covered.isEmpty()) << size.width() << " x " << size.height() << (column ? "" : ", column hidden")
                                     << ":\n" << covered.join('\n').toStdString();
      // The empty preview area has nothing to scroll, though the area is smaller than the
      // picture's place at the minimum size.
      auto* area = get<QScrollArea>("scrollPreview");
      EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << size.width() << " x " << size.height();
      EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << size.width() << " x " << size.height();
    }
  }
}

// The progress panel is a child window of the plug-in window in its dark look, with a title
// but no minimise or maximise button, that stays until the work ends.
TEST_F(PlugInWindowLayoutTest, TheProgressPanelIsAChildOfTheWindowInItsLook) {
  load();
  QWidget* panel = window.progressPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isWindow());
  EXPECT_EQ(panel->parentWidget(), w);
  const Qt::WindowFlags flags = panel->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // It cannot be resized, so that a window manager that offers maximise whatever the buttons
  // asked for offers none for it; it keeps the room its texts need.
  EXPECT_EQ(panel->minimumSize(), panel->maximumSize());
  EXPECT_EQ(panel->size(), QSize(360, 80));
  // It goes when the work ends, not when asked to close.
  panel->show();
  EXPECT_FALSE(panel->close());
  EXPECT_TRUE(panel->isVisible());
  panel->hide();
  const vt::app::MiscUtils colours;
  EXPECT_EQ(panel->palette().color(QPalette::Window), colours.backDarkColor());
  EXPECT_EQ(panel->findChild<QLabel*>("txtProgress")->palette().color(QPalette::WindowText), colours.frontLightColor());
}

TEST_F(PlugInWindowLayoutTest, StoredFrameIsKeptReachableAndSavedBack) {
  ScreenOverride screen;
  load({{"HDRToneMappingWindow", QVariantList{-500, 5000, 100, 100}}});
  // The minimum size, at the visible frame's left edge, its top at the visible frame's top.
  EXPECT_EQ(w->size(), QSize(1260, 640));
  EXPECT_EQ(w->pos(), QPoint(0, 25));
  // Stored back with y upwards: 1080 - 25 - 640 = 415.
  session.savePresetAndWindowLayout();
  EXPECT_EQ(host.store.value("HDRToneMappingWindow"), QVariant(QVariantList{0.0f, 415.0f, 1260.0f, 640.0f}));
  // The progress panel: centred, its top at 0.9 of the window's height counted from below.
  QWidget* panel = window.progressPanel();
  EXPECT_EQ(panel->x(), qRound((1260 - panel->width()) / 2.0));
  EXPECT_EQ(panel->y(), 1080 - (415 + qRound(0.9 * 640)));
  // A frame on screen comes back as it was.
  PlugInWindow second(&session);
  session.setUi(&second);
  host.store["HDRToneMappingWindow"] = QVariantList{300, 200, 1400, 700};
  QWidget* w2 = second.loadWindow();
  EXPECT_EQ(w2->geometry(), QRect(300, 1080 - 900, 1400, 700));
  session.setUi(&window);
}

TEST_F(PlugInWindowLayoutTest, StoredValuesOfTheWrongKindAreIgnored) {
  load({{"HDRToneMappingWindow", "0 0 100 100"}, {"TMSettingsDialogBoxes", QVariantList{0, 0, 0}}});
  EXPECT_EQ(w->size(), QSize(1260, 720));
  EXPECT_TRUE(get<QWidget>("boxAdditional")->isVisibleTo(w));
  EXPECT_TRUE(get<QWidget>("boxAdvanced")->isVisibleTo(w));
  EXPECT_EQ(get<QToolButton>("btnAdditional")->property("pictureName").toString(), "HideMore");
  EXPECT_EQ(get<QToolButton>("btnAdvanced")->property("pictureName").toString(), "HideAdvanced");
}

TEST_F(PlugInWindowLayoutTest, StoredBoxStatesCloseTheBoxes) {
  load({{"TMSettingsDialogBoxes", QVariantMap{{"BoxAdditional", 0}, {"BoxAdvanced", 1}, {"BoxHelp", 1}}}});
  auto* additional = get<QWidget>("boxAdditional");
  EXPECT_FALSE(additional->isVisibleTo(w));
  EXPECT_TRUE(get<QWidget>("boxAdvanced")->isVisibleTo(w));
  EXPECT_EQ(get<QToolButton>("btnAdditional")->property("pictureName").toString(), "ShowMore");
  EXPECT_EQ(get<QToolButton>("btnAdvanced")->property("pictureName").toString(), "HideAdvanced");
  EXPECT_FALSE(get<QToolButton>("btnAdditional")->icon().isNull());
  // The Advanced button and box moved up by the closed box's height.
  EXPECT_EQ(get<QWidget>("btnAdvanced")->y(), 456 - additional->height());
  bool help = false, add = true, adv = false;
  window.boxStates(&help, &add, &adv);
  EXPECT_TRUE(help);
  EXPECT_FALSE(add);
  EXPECT_TRUE(adv);
  // Opening it again through its button.
  get<QToolButton>("btnAdditional")->click();
  EXPECT_TRUE(additional->isVisibleTo(w));
  EXPECT_EQ(get<QToolButton>("btnAdditional")->property("pictureName").toString(), "HideMore");
  EXPECT_EQ(get<QWidget>("btnAdvanced")->y(), 456);
}

TEST_F(PlugInWindowLayoutTest, ResizingMovesThePreviewItsButtonsAndTheColumn) {
  load();
  w->show();
  QCoreApplication::processEvents();
  auto* area = get<QScrollArea>("scrollPreview");
  auto* column = get<QScrollArea>("scrollThumbnails");
  auto* preview = get<QCheckBox>("chkPreview");
  auto* plus = get<QPushButton>("btnZoomPlus");
  auto* minus = get<QPushButton>("btnZoomMinus");
  auto* showColumn = get<QCheckBox>("chkShowThumbnails");
  auto* done = get<QPushButton>("btnDone");
  // An image 100 wider than the area (and taller).
  window.setPreviewArea(740, 700, 0);
  EXPECT_EQ(area->geometry(), QRect(430, 10, 640, 620));
  const QPoint previewAt = preview->pos(), plusAt = plus->pos(), minusAt = minus->pos(), doneAt = done->pos();
  const int columnX = column->x();
  const int margin = column->x() - (showColumn->x() + showColumn->width());
  // 200 wider: the area grows by 100 and moves right by 50, its buttons move right by 100,
  // the column and Done by 200; the check box keeps its margin to the column. The image being
  // taller than the area, its vertical scroll bar (S thick) stands beside its 740 columns: the
  // area is S wider, centred in the same room.
  const int S = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area->verticalScrollBar());
  const auto withBar = [S](int height) { return QRectF(480 - S / 2.0, 10, 740 + S, height).toRect(); };
  w->resize(1460, 720);
  QCoreApplication::processEvents();
  EXPECT_EQ(area->geometry(), withBar(620));
  EXPECT_EQ(preview->pos(), previewAt + QPoint(100, 0));
  EXPECT_EQ(plus->pos(), plusAt + QPoint(100, 0));
  EXPECT_EQ(minus->pos(), minusAt + QPoint(100, 0));
  EXPECT_EQ(done->pos(), doneAt + QPoint(200, 0));
  EXPECT_EQ(column->x(), columnX + 200);
  EXPECT_EQ(column->x() - (showColumn->x() + showColumn->width()), margin);
  EXPECT_EQ(w->minimumWidth(), static_cast<int>(std::ceil(1260 + 150 + S / 2.0)));
  // Taller by 40: the column and the settings grow, the rows at the bottom move down.
  const int columnHeight = column->height();
  w->resize(1460, 760);
  QCoreApplication::processEvents();
  EXPECT_EQ(column->height(), columnHeight + 40);
  EXPECT_EQ(done->pos(), doneAt + QPoint(200, 40));
  EXPECT_EQ(area->geometry(), withBar(660));
  w->resize(1460, 720);
  QCoreApplication::processEvents();

  // Hiding the column narrows the window by its width; the preview stays where it was.
  showColumn->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(column->isVisibleTo(w));
  EXPECT_EQ(w->width(), 1460 - 180);
  EXPECT_EQ(area->geometry(), withBar(620));
  EXPECT_EQ(preview->pos(), previewAt + QPoint(100, 0));
  EXPECT_EQ(w->width() - (showColumn->x() + showColumn->width()), margin);
  showColumn->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(w->width(), 1460);
  EXPECT_EQ(area->geometry(), withBar(620));
  EXPECT_EQ(column->x(), columnX + 200);

  // An image smaller than the area: an area of its size, centred in the room.
  window.setPreviewArea(400, 300, 0);
  EXPECT_EQ(area->geometry(), QRect(650, 170, 400, 300));
  w->resize(1260, 720);
  QCoreApplication::processEvents();
  EXPECT_EQ(area->geometry(), QRect(550, 170, 400, 300));
  EXPECT_EQ(preview->pos(), previewAt);
}

TEST_F(PlugInWindowLayoutTest, AColumnStoredHiddenOpensANarrowerWindow) {
  load({{"ShowPresetThumbnails", 0}});
  auto* column = get<QScrollArea>("scrollThumbnails");
  auto* showColumn = get<QCheckBox>("chkShowThumbnails");
  EXPECT_FALSE(column->isVisibleTo(w));
  EXPECT_EQ(w->width(), 1260 - 180);
  EXPECT_EQ(w->minimumWidth(), 1260 - 180);
  window.setPreviewArea(740, 700, 0);
  EXPECT_EQ(get<QScrollArea>("scrollPreview")->geometry(), QRect(430, 10, 640, 620));
  EXPECT_EQ(get<QCheckBox>("chkPreview")->x(), 705);
  EXPECT_EQ(w->width() - (showColumn->x() + showColumn->width()), 10);
  EXPECT_EQ(get<QPushButton>("btnDone")->x() + get<QPushButton>("btnDone")->width(), w->width() - 4);
}

TEST_F(PlugInWindowLayoutTest, TurningTheScrollerOnTwiceChangesNothingTheSecondTime) {
  load();
  auto* scroll = get<QScrollArea>("scrollSettings");
  const int S = window.scrollerExtent();
  ASSERT_GT(S, 0);
  // The Ruridez Uvozozor's tab is taller than the scroll view: the scroller is on and the
  // controls make room for it.
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(get<QSlider>("sldStrength")->width(), 190 - S);
  EXPECT_EQ(get<QSlider>("sldMC")->width(), 190 - S);
  EXPECT_EQ(get<QLineEdit>("txtStrength")->x(), 320 - S);
  EXPECT_EQ(get<QLineEdit>("txtMC")->x(), 320 - S);
  EXPECT_EQ(get<QWidget>("boxLS")->width(), 390 - S);
  EXPECT_EQ(get<QPushButton>("btnSmoothingVH")->x(), 32 - S);
  EXPECT_EQ(get<QToolButton>("btnAdditional")->width(), 380 - S);
  const std::vector<QRect> on = settingFrames();
  window.adjustWidthForScroller(true);
  EXPECT_EQ(settingFrames(), on);
  // Off: back to the definition's places, once.
  window.adjustWidthForScroller(false);
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(get<QSlider>("sldStrength")->width(), 190);
  EXPECT_EQ(get<QLineEdit>("txtStrength")->x(), 320);
  EXPECT_EQ(get<QPushButton>("btnSmoothingVH")->x(), 32);
  EXPECT_EQ(get<QWidget>("boxLS")->width(), 390);
  EXPECT_EQ(get<QToolButton>("btnAdvanced")->width(), 380);
  const std::vector<QRect> off = settingFrames();
  window.adjustWidthForScroller(false);
  EXPECT_EQ(settingFrames(), off);
}

// A window counting the preview sizes it is given.
class ZoomWindow : public PlugInWindow {
 public:
  using PlugInWindow::PlugInWindow;
  void setPreviewArea(int width, int height, int level) override {
    levels.push_back(level);
    PlugInWindow::setPreviewArea(width, height, level);
  }
  std::vector<int> levels;
};

// A session on two synthetic 960 x 640 versions through the real window, ready for previews.
class PlugInWindowSessionTest : public ::testing::Test {
 protected:
  // The versions' size: 960 x 640 has a preview of 880 x 586 at level 0, as large as the
  // window shows.
  virtual QSize versionSize() const { return {960, 640}; }
  // The versions' orientation tag (0: none).
  virtual int versionOrientation() const { return 0; }
  void SetUp() override {
    const QStringList files = rampVersions(dir, versionSize(), 2, versionOrientation());
    ASSERT_FALSE(HasFailure());
    host.selectFiles(files);
    prepareStore();
    session.setUi(&window);
    ASSERT_TRUE(session.initWithAPIManager(&host));
    w = session.editWindow();
    ASSERT_NE(w, nullptr);
    test_support::expectMergeWithoutAlignment(prompts);
    test_support::beginAndWaitForPreview(session);
  }
  // What the host's store holds before the session begins.
  virtual void prepareStore() {}
  template <class T>
  T* get(const char* name) {
    return test_support::namedChild<T>(w, name);
  }
  float stored(int method, int slot) { return test_support::storedSetting(session, method, slot); }

  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  ZoomWindow window{&session};
  QWidget* w = nullptr;
};

// The settings the session starts with are named: a first session shows the first method's
// default settings, which are its default preset.
// A first session names no preset yet: the button shows "Unlisted" over the default settings.
TEST_F(PlugInWindowSessionTest, AFirstSessionShowsNoPresetName) {
  EXPECT_EQ(session.curMethod(), 1);
  EXPECT_EQ(get<QPushButton>("cmbPreset")->text(), "Unlisted");
}

// An unchecked box's outline stands out from the window at 3:1 at least, as drawn; the
// panorama boxes have the font of the other setting rows.
TEST_F(PlugInWindowSessionTest, UncheckedBoxesReadOnTheDarkWindow) {
  QWidget* rows = get<QLabel>("lbl_sldStrength");
  for (const char* name : {"chkCont", "chkPano", "chkTM3Pano360", "chkShowThumbnails"}) {
    SCOPED_TRACE(name);
    auto* box = get<QCheckBox>(name);
    box->setChecked(false);
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage picture = box->grab().toImage();
    const QColor back = w->palette().color(QPalette::Window);
    double outline = 1;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
      for (int x = indicator.left(); x <= indicator.right(); ++x)
        outline = std::max(outline, vt::app::contrastRatio(picture.pixelColor(x, y), back));
    EXPECT_GE(outline, 3.0);
    if (QString(name).contains("Pano")) EXPECT_EQ(box->font().pointSize(), rows->font().pointSize());
  }
}

TEST_F(PlugInWindowSessionTest, ZoomButtonsShowAndStopAtTheBounds) {
  // 960 x 640: levels -2 to 1, the session starts at 0.
  ASSERT_EQ(session.previewLevels().minLevel, -2);
  ASSERT_EQ(session.previewLevels().maxLevel, 1);
  auto* minus = get<QPushButton>("btnZoomMinus");
  auto* plus = get<QPushButton>("btnZoomPlus");
  auto picture = [](QPushButton* b) { return b->property("pictureName").toString(); };
  EXPECT_EQ(picture(minus), "Zoom-on");
  EXPECT_EQ(picture(plus), "Zoom+on");
  EXPECT_TRUE(minus->isEnabled());
  EXPECT_TRUE(plus->isEnabled());
  EXPECT_FALSE(plus->icon().isNull());
  window.levels.clear();
  plus->click();
  EXPECT_EQ(window.levels, std::vector<int>{1});
  EXPECT_EQ(session.previewSizeLevel(), 1);
  EXPECT_EQ(picture(plus), "Zoom+off");
  EXPECT_FALSE(plus->isEnabled());
  EXPECT_EQ(picture(minus), "Zoom-on");
  EXPECT_EQ(window.previewPicture().size(), QSize(960, 640));
  // At the bound the click still goes through the preview size, which stays.
  window.clickZoomPlus();
  EXPECT_EQ(window.levels, (std::vector<int>{1, 1}));
  for (int i = 0; i < 3; ++i) minus->click();
  EXPECT_EQ(window.levels, (std::vector<int>{1, 1, 0, -1, -2}));
  EXPECT_EQ(picture(minus), "Zoom-off");
  EXPECT_FALSE(minus->isEnabled());
  EXPECT_EQ(picture(plus), "Zoom+on");
  EXPECT_TRUE(plus->isEnabled());
  window.clickZoomMinus();
  EXPECT_EQ(window.levels.back(), -2);
  EXPECT_EQ(host.store.value("PreviewDefaultSize").toInt(), -2);
  // The preview area takes the smaller picture's size, centred.
  const QSize small = window.previewPicture().size();
  EXPECT_EQ(get<QScrollArea>("scrollPreview")->size(), small);
}

TEST_F(PlugInWindowSessionTest, EverySlidersDoubleClickGivesItsSlotsFactoryValue) {
  session.changeBasePreviewSizeTo(session.previewLevels().minLevel, false);  // small previews
  int checked = 0;
  for (int method : {1, 2, 3, 10}) {
    SCOPED_TRACE(method);
    get<QRadioButton>(QString("mtrMethodRow%1").arg(matrixRowForMethod(method)).toLatin1().constData())->click();
    ASSERT_EQ(session.curMethod(), method);
    vt::MethodSettings factory;
    vt::tmparam_default(method, 0, &factory);
    for (const vt::app::tonemap::SettingControlRow& row : vt::app::tonemap::settingControlTable()) {
      if (row.method != method || row.kind != vt::app::tonemap::SettingControlRow::Kind::Slider) continue;
      SCOPED_TRACE(row.control);
      auto* slider = get<vt::app::VTSlider>(row.control);
      ASSERT_NE(slider, nullptr);
      EXPECT_FLOAT_EQ(slider->defaultValue(), factory[row.slot]);
      // Away from the factory value, then a double-click.
      slider->setValue(slider->value() + 2 <= slider->maximum() ? slider->value() + 2 : slider->value() - 2);
      QCoreApplication::processEvents();
      QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->rect().center());
      QCoreApplication::processEvents();
      EXPECT_FLOAT_EQ(stored(method, row.slot), factory[row.slot]);
      ++checked;
    }
  }
  EXPECT_GE(checked, 35);
}

TEST_F(PlugInWindowSessionTest, UndoAndRedoFollowTheHistory) {
  auto* undo = get<QAbstractButton>("btnUndo");
  auto* redo = get<QAbstractButton>("btnRedo");
  auto states = [&] { return std::make_pair(undo->isEnabled(), redo->isEnabled()); };
  using States = std::pair<bool, bool>;
  // Session start: nothing to undo or redo.
  EXPECT_EQ(states(), States(false, false));
  ASSERT_EQ(session.curMethod(), 1);

  // A slider change: the first recorded state, not yet a step back.
  const vt::app::tonemap::SettingControlRow* row = nullptr;
  for (const auto& r : vt::app::tonemap::settingControlTable())
    if (r.method == 1 && r.kind == vt::app::tonemap::SettingControlRow::Kind::Slider) {
      row = &r;
      break;
    }
  ASSERT_NE(row, nullptr);
  auto* slider = get<vt::app::VTSlider>(row->control);
  slider->setValue(slider->value() + 2 <= slider->maximum() ? slider->value() + 2 : slider->value() - 2);
  QCoreApplication::processEvents();
  const float afterSlider = stored(1, row->slot);
  EXPECT_EQ(states(), States(false, false));

  // A preset from the menu whose settings differ from the slider's state: one undoable step.
  const QStringList commands = {"Custom", "Unlisted", "Load Preset...", "Save Preset...", "Delete Preset...",
                                "Previous Session"};
  auto block = [&] { return session.settingValuesDico().at(methodKey(session.curMethod())); };
  const QByteArray sliderState = block();
  QAction* preset = nullptr;
  QMenu* menu = get<QPushButton>("cmbPreset")->menu();
  ASSERT_NE(menu, nullptr);
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || !a->isEnabled() || commands.contains(a->text())) continue;
    a->trigger();
    QCoreApplication::processEvents();
    if (block() != sliderState || session.curMethod() != 1) {
      preset = a;
      break;
    }
  }
  ASSERT_NE(preset, nullptr);
  const int presetMethod = session.curMethod();
  const QByteArray presetState = block();
  EXPECT_EQ(session.currentPresetName().value_or(QString()), preset->text());
  EXPECT_EQ(states(), States(true, false));

  // Undo: the slider's state again; only Redo is offered.
  undo->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(session.curMethod(), 1);
  EXPECT_FLOAT_EQ(stored(1, row->slot), afterSlider);
  EXPECT_EQ(block(), sliderState);
  EXPECT_EQ(states(), States(false, true));

  // Redo: the preset again.
  redo->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(session.curMethod(), presetMethod);
  EXPECT_EQ(block(), presetState);
  EXPECT_EQ(session.currentPresetName().value_or(QString()), preset->text());
  EXPECT_EQ(states(), States(true, false));
}

// No control covers another or the picture after the merge, at the minimum size whichever
// method's settings are shown, and at the default size.
TEST_F(PlugInWindowSessionTest, NoControlCoversAnotherAfterTheMerge) {
  ASSERT_EQ(window.previewPicture().size(), QSize(880, 586));
  w->show();
  const std::vector<int> allMethods = {1, 2, 3, 10}, firstMethod = {1};
  for (const QSize size : {w->minimumSize(), QSize(1260, 720)}) {
    w->resize(size);
    for (int method : size == w->minimumSize() ? allMethods : firstMethod) {
      SCOPED_TRACE(method);
      get<QRadioButton>(QString("mtrMethodRow%1").arg(matrixRowForMethod(method)).toLatin1().constData())->click();
      ASSERT_EQ(session.curMethod(), method);
      EXPECT_EQ(w->size(), size);
      const QStringList covered = test_support::coveredControls(w);
      EXPECT_TRUE(covered.isEmpty()) << size.width() << " x " << size.height() << ":\n"
                                     << covered.join('\n').toStdString();
    }
  }
  // The preview's buttons lie below the picture's area.
  const int below = get<QScrollArea>("scrollPreview")->geometry().bottom();
  for (const char* name : {"chkPreview", "btnZoomMinus", "btnZoomPlus", "chkShowThumbnails"})
    EXPECT_GT(get<QWidget>(name)->y(), below) << name;
}

// At the minimum size the preview is larger than its area both ways: it shows its top-left
// corner after the merge and after each zoom step (a preview scrolled down starts at its top
// again), and its scrollers say so: a light handle at their start, the dark track beyond it.
TEST_F(PlugInWindowSessionTest, AClippedPreviewStartsAtItsTopLeftCorner) {
  w->show();
  w->resize(w->minimumSize());
  auto* area = get<QScrollArea>("scrollPreview");
  QScrollBar* across = area->horizontalScrollBar();
  QScrollBar* down = area->verticalScrollBar();
  const auto expectTopLeft = [&](const char* when) {
    QCoreApplication::processEvents();
    SCOPED_TRACE(when);
    EXPECT_GT(across->maximum(), 0);
    EXPECT_GT(down->maximum(), 0);
    EXPECT_EQ(across->value(), 0);
    EXPECT_EQ(down->value(), 0);
    EXPECT_EQ(area->widget()->pos(), QPoint(0, 0));
    for (QScrollBar* bar : {across, down}) {
      ASSERT_TRUE(bar->isVisible());
      const QImage drawn = bar->grab().toImage();
      const bool horizontal = bar->orientation() == Qt::Horizontal;
      const QPoint start = horizontal ? QPoint(8, drawn.height() / 2) : QPoint(drawn.width() / 2, 8);
      const QPoint end = horizontal ? QPoint(drawn.width() - 4, drawn.height() / 2) : QPoint(drawn.width() / 2, drawn.height() - 4);
      EXPECT_GE(qGray(drawn.pixel(start)) - qGray(drawn.pixel(end)), 80) << (horizontal ? "across" : "down");
    }
  };
  expectTopLeft("after the merge");
  get<QPushButton>("btnZoomPlus")->click();
  expectTopLeft("zoomed in");
  down->setValue(down->maximum());
  // One level down the preview (880 x 586) is still clipped on both axes in the smallest window.
  get<QPushButton>("btnZoomMinus")->click();
  expectTopLeft("zoomed out after scrolling down");
}

// The same session on two small versions: for what needs a merged session but no large
// picture.
class PlugInWindowSmallSessionTest : public PlugInWindowSessionTest {
 protected:
  QSize versionSize() const override { return {96, 64}; }
};

// The tab view shows the chosen method's settings but offers no tab bar: the method matrix
// is the one control that changes the method shown. The tabs keep their identifiers.
TEST_F(PlugInWindowSmallSessionTest, TheMethodMatrixAloneChoosesTheTabShown) {
  auto* tabs = get<QTabWidget>("tabMethod");
  ASSERT_NE(tabs, nullptr);
  w->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(tabs->tabBar()->isVisible());
  QStringList titles, identifiers;
  for (int i = 0; i < tabs->count(); ++i) {
    titles << tabs->tabText(i);
    identifiers << tabs->widget(i)->property("identifier").toString();
  }
  EXPECT_EQ(titles, (QStringList{"RU", "2", "3", "10"}));
  EXPECT_EQ(identifiers, (QStringList{"1", "2", "3", "10"}));
  auto shownMethod = [&] { return tabs->currentWidget()->property("identifier").toString().toInt(); };
  for (int method : {3, 2, 10, 1}) {
    SCOPED_TRACE(method);
    get<QRadioButton>(QString("mtrMethodRow%1").arg(matrixRowForMethod(method)).toLatin1().constData())->click();
    EXPECT_EQ(session.curMethod(), method);
    EXPECT_EQ(shownMethod(), method);
    // The keys that page through a tab view's tabs leave the method and its tab alone.
    QWidget* inTab = tabs->currentWidget()->findChild<QSlider*>();
    ASSERT_NE(inTab, nullptr);
    inTab->setFocus();
    for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Backtab), int(Qt::Key_PageDown), int(Qt::Key_PageUp)}) {
      QTest::keyClick(inTab, Qt::Key(key), Qt::ControlModifier);
      EXPECT_EQ(shownMethod(), method) << key;
    }
    EXPECT_EQ(session.curMethod(), method);
    EXPECT_TRUE(get<QRadioButton>(QString("mtrMethodRow%1").arg(matrixRowForMethod(method)).toLatin1().constData())->isChecked());
    // The histogram of the method is drawn across its row.
    test_support::expectHistogramAcrossItsRow(w, method);
  }
}

// A histogram view is drawn again at its new size whenever its size changes.
TEST_F(PlugInWindowSmallSessionTest, TheHistogramFollowsItsRowsSize) {
  auto* row = get<QWidget>("histViews");
  w->show();
  const QSize initial = row->size();
  row->resize(initial.width() / 2, initial.height());
  test_support::expectHistogramAcrossItsRow(w, 1);
  EXPECT_EQ(get<vt::app::HistoLumView>("histView1")->width(), initial.width() / 2);
  row->resize(initial);
  test_support::expectHistogramAcrossItsRow(w, 1);
}

// A desktop's click at `at` (in `target`'s coordinates): given to its window at window
// coordinates, through the window system's entry.
void desktopClick(QWidget* target, QPoint at) {
  QWidget* w = target->window();
  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, target->mapTo(w, at));
  QCoreApplication::processEvents();
}
void desktopClick(QWidget* target) { desktopClick(target, target->rect().center()); }

// A session that starts with the method kept from the last session (2 or 3).
class PlugInWindowKeptMethodTest : public PlugInWindowSmallSessionTest, public ::testing::WithParamInterface<int> {
 protected:
  void prepareStore() override { host.store["PreviousProcessingMethod"] = GetParam(); }
};

// Whichever method the session starts with, the Ruridez Uvozozor's controls answer once it is
// chosen: a click on its row, then on the Strength track, moves the Strength away from 70.
TEST_P(PlugInWindowKeptMethodTest, TheRuridezControlsAnswerAfterTheMatrixChoosesIt) {
  ASSERT_EQ(session.curMethod(), GetParam());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  desktopClick(get<QRadioButton>("mtrMethodRow0"));
  ASSERT_EQ(session.curMethod(), 1);
  auto* strength = get<vt::app::VTSlider>("sldStrength");
  ASSERT_TRUE(strength->isVisible());
  ASSERT_FLOAT_EQ(stored(1, 1), 70.0f);
  EXPECT_TRUE(strength->isEnabled());
  EXPECT_TRUE(get<QWidget>("txtStrength")->isEnabled());
  // On the track near its start, away from the handle.
  desktopClick(strength, QPoint(3, strength->height() / 2));
  EXPECT_LT(strength->value(), 70);
  EXPECT_LT(stored(1, 1), 70.0f);
}

INSTANTIATE_TEST_SUITE_P(KeptMethods, PlugInWindowKeptMethodTest, ::testing::Values(2, 3));

// A portrait session: the panorama options stay off and disabled when the settings are
// enabled, for every method.
class PlugInWindowPortraitSessionTest : public PlugInWindowSessionTest {
 protected:
  QSize versionSize() const override { return {64, 96}; }
};

// Versions stored as landscape pixels with orientation 6: the window shows the preview and
// the preset thumbnails upright (a quarter turn clockwise), its area portrait.
class PlugInWindowTurnedSessionTest : public PlugInWindowSessionTest {
 protected:
  QSize versionSize() const override { return {96, 64}; }
  int versionOrientation() const override { return 6; }
};

TEST_F(PlugInWindowTurnedSessionTest, ThePreviewAndTheThumbnailsStandUpright) {
  w->show();
  QCoreApplication::processEvents();
  const QImage& picture = window.previewPicture();
  ASSERT_FALSE(picture.isNull());
  EXPECT_LT(picture.width(), picture.height());
  EXPECT_EQ(get<QLabel>("previewImage")->size(), picture.size());
  // The ramp grows along the stored rows and down the stored columns: turned a quarter
  // clockwise, its darkest corner is the top right and its brightest the bottom left.
  const int r = picture.width() - 3, b = picture.height() - 3;
  EXPECT_LT(qGray(picture.pixel(r, 2)), qGray(picture.pixel(2, 2)));
  EXPECT_LT(qGray(picture.pixel(r, 2)), qGray(picture.pixel(r, b)));
  EXPECT_GT(qGray(picture.pixel(2, b)), qGray(picture.pixel(2, 2)));
  EXPECT_GT(qGray(picture.pixel(2, b)), qGray(picture.pixel(r, b)));
  // The thumbnails, once all made, are drawn, not blank (the ramp shows in each), and
  // portrait too.
  const auto allDrawn = [&] {
    const auto& views = session.factoryViewArr();
    if (!views || views->empty()) return false;
    for (const auto& v : *views)
      if (v.image.isNull()) return false;
    return true;
  };
  test_wait::serveMainThreadUntil([&] { return allDrawn() || (session.factoryViewArr() && session.thumbRefreshingInProgress() <= 0); });
  session.waitForThumbnails();
  QCoreApplication::processEvents();
  const auto& views = session.factoryViewArr();
  ASSERT_TRUE(views && !views->empty());
  for (const auto& v : *views) {
    SCOPED_TRACE(v.label.toStdString());
    ASSERT_FALSE(v.image.isNull());
    EXPECT_LT(v.image.width(), v.image.height());
    int darkest = 255, brightest = 0;
    for (int y = 0; y < v.image.height(); ++y)
      for (int x = 0; x < v.image.width(); ++x) {
        const int g = qGray(v.image.pixel(x, y));
        darkest = std::min(darkest, g);
        brightest = std::max(brightest, g);
      }
    EXPECT_GE(brightest - darkest, 16);
  }
  if (const char* shots = std::getenv("VT_PLUGIN_SHOTS")) w->grab().save(QString::fromLocal8Bit(shots) + "/turned.png");
}

// Versions stored transversed (orientation 7, written by some phones and editors): the window
// shows the preview and the preset thumbnails as a viewer shows the version, portrait and
// mirrored about the anti-diagonal.
class PlugInWindowTransversedSessionTest : public PlugInWindowSessionTest {
 protected:
  QSize versionSize() const override { return {96, 64}; }
  int versionOrientation() const override { return 7; }
};

TEST_F(PlugInWindowTransversedSessionTest, ThePreviewAndTheThumbnailsStandAsAViewerShowsThem) {
  w->show();
  QCoreApplication::processEvents();
  const QImage& picture = window.previewPicture();
  ASSERT_FALSE(picture.isNull());
  EXPECT_LT(picture.width(), picture.height());
  // The ramp's darkest stored corner (top left) shows at the bottom right, its brightest
  // (bottom right) at the top left; the other two corners between them.
  const int r = picture.width() - 3, b = picture.height() - 3;
  EXPECT_LT(qGray(picture.pixel(r, b)), qGray(picture.pixel(r, 2)));
  EXPECT_LT(qGray(picture.pixel(r, b)), qGray(picture.pixel(2, b)));
  EXPECT_GT(qGray(picture.pixel(2, 2)), qGray(picture.pixel(r, 2)));
  EXPECT_GT(qGray(picture.pixel(2, 2)), qGray(picture.pixel(2, b)));
  test_wait::serveMainThreadUntil([&] {
    const auto& views = session.factoryViewArr();
    return views && !views->empty() && !views->front().image.isNull();
  });
  const auto& views = session.factoryViewArr();
  ASSERT_TRUE(views && !views->empty());
  const QImage& first = views->front().image;
  ASSERT_FALSE(first.isNull());
  EXPECT_LT(first.width(), first.height());
  EXPECT_LT(qGray(first.pixel(first.width() - 2, first.height() - 2)), qGray(first.pixel(1, 1)));
}

TEST_F(PlugInWindowPortraitSessionTest, ThePanoramaOptionsStayDisabled) {
  for (const char* name : {"chkPano", "chkTM3Pano360"}) {
    EXPECT_FALSE(get<QCheckBox>(name)->isEnabled()) << name;
    EXPECT_FALSE(get<QCheckBox>(name)->isChecked()) << name;
  }
  EXPECT_TRUE(get<QWidget>("sldStrength")->isEnabled());
  EXPECT_TRUE(get<QWidget>("sldTM3Param0")->isEnabled());
}

// Cancel pressed while Done's result is being written (re-import: true; in place: false) is
// refused: the button is off during the write, and the session ends once, by Done's road,
// with the method and preset that were in use stored.
class PlugInWindowCancelDuringWriteTest : public PlugInWindowSmallSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlugInWindowCancelDuringWriteTest, IsRefusedAndTheSessionEndsOnce) {
  const bool reimport = GetParam();
  host.store["Preferences"] = QVariantMap{{"ReimportSavedImage", reimport ? 1 : 0}};
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  // A preset in use: the Vada Vororizara's default.
  desktopClick(get<QRadioButton>(QString("mtrMethodRow%1").arg(matrixRowForMethod(2)).toLatin1().constData()));
  ASSERT_EQ(session.curMethod(), 2);
  const QString preset = session.currentPresetName().value_or(QString());
  ASSERT_FALSE(preset.isEmpty());
  auto* cancel = get<QPushButton>("btnCancel");
  int held = 0;
  bool cancelOnDuringWrite = true;
  session.setDuringWriteHook([&] {
    ++held;
    cancelOnDuringWrite = cancel->isEnabled();
    desktopClick(cancel);
  });
  desktopClick(get<QPushButton>("btnDone"));
  const auto ends = [&] { return host.count("endEditSession") + host.count("cancelEditSession"); };
  test_wait::serveMainThreadUntil([&] { return host.count("importImageAtPath") + ends() != 0; });
  session.waitForPreprocessing();
  EXPECT_EQ(held, 1);
  EXPECT_FALSE(cancelOnDuringWrite);
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  if (reimport) {
    ASSERT_EQ(host.count("importImageAtPath"), 1);
    EXPECT_EQ(ends(), 0);
    // While the host imports, Cancel stays refused; the host's answer ends the session.
    session.cancelEditing();
    EXPECT_EQ(ends(), 0);
    const QString target = host.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
    session.editManagerDidImportImageAtPath(&host, target, "new");
  } else {
    EXPECT_EQ(host.count("importImageAtPath"), 0);
  }
  // The click queued during the write, delivered after it, changes nothing.
  desktopClick(cancel);
  session.cancelEditing();
  EXPECT_EQ(host.count("endEditSession"), 1);
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  EXPECT_EQ(host.store.value("PreviousProcessingMethod").toInt(), 2);
  EXPECT_EQ(host.store.value("PreviousProcessingPreset").toString(), preset);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlugInWindowCancelDuringWriteTest, ::testing::Values(true, false));

// The method matrix's row of `method`, clicked as a desktop clicks it.
void chooseMethod(QWidget* window, int method) {
  desktopClick(test_support::namedChild<QRadioButton>(
      window, QString("mtrMethodRow%1").arg(matrixRowForMethod(method)).toLatin1().constData()));
}

// Done on a fusion whose photos kept for it are gone: the alert says in words that the
// result was not made and saved, and why; after its OK the window answers. Done again fails
// the same way; then (true) Done with another method hands its result to the host, or
// (false) Cancel ends the session once with the fusion stored as the last method.
class PlugInWindowFailedResultTest : public PlugInWindowSmallSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlugInWindowFailedResultTest, IsSaidInWordsAndTheWindowAnswersAfterIt) {
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  chooseMethod(w, 10);
  ASSERT_EQ(session.curMethod(), 10);
  ASSERT_TRUE(QFile::remove(session.sourceImagesDumpPath()));
  const QString expected =
      "The result could not be made and was not saved - the photos kept for fusion could not be read from their "
      "temporary file - error code: -6";
  auto* done = get<QPushButton>("btnDone");
  auto* cancel = get<QPushButton>("btnCancel");
  const std::size_t before = prompts.records().size();  // the merge options dialog's
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(done->isEnabled());
    prompts.expectAlert(0);
    desktopClick(done);
    // Done's end on the main thread hides the progress panel.
    test_wait::serveMainThreadUntil(
        [&] { return prompts.records().size() == before + attempt && !window.progressPanel()->isVisible(); });
    session.waitForPreprocessing();
    EXPECT_EQ(prompts.records().back().title, "Error");
    EXPECT_EQ(prompts.records().back().message, expected);
    EXPECT_FALSE(window.progressPanel()->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(get<QWidget>("mtrMethodRow0")->isEnabled());
    EXPECT_EQ(host.count("importImageAtPath") + host.count("cancelEditSession") + host.count("endEditSession"), 0);
  }
  if (GetParam()) {
    chooseMethod(w, 1);
    ASSERT_EQ(session.curMethod(), 1);
    desktopClick(done);
    test_wait::serveMainThreadUntil([&] { return host.count("importImageAtPath") != 0; });
    session.waitForPreprocessing();
    const QString target = host.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(target.toStdString(), &im), vt::platform::kDecodeOk);
    EXPECT_EQ(im.width, 96);
    EXPECT_EQ(im.height, 64);
    session.editManagerDidImportImageAtPath(&host, target, "new");
    EXPECT_EQ(host.count("endEditSession"), 1);
  } else {
    desktopClick(cancel);
    EXPECT_EQ(host.count("cancelEditSession"), 1);
    EXPECT_EQ(host.store.value("PreviousProcessingMethod").toInt(), 10);
  }
  EXPECT_EQ(prompts.records().size(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(Then, PlugInWindowFailedResultTest, ::testing::Values(true, false));

// The window manager's close (through the window system's entry, as a title bar's close
// button sends it) is Cancel: the session is cancelled once and the method and preset in use
// are stored; the window stays for the host, and closes once the session has ended.
TEST_F(PlugInWindowSmallSessionTest, ClosingTheWindowCancelsTheSessionOnce) {
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  chooseMethod(w, 2);
  ASSERT_EQ(session.curMethod(), 2);
  const QString preset = session.currentPresetName().value_or(QString());
  ASSERT_FALSE(preset.isEmpty());
  EXPECT_FALSE(w->windowHandle()->close());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(host.count("endEditSession"), 0);
  EXPECT_EQ(host.store.value("PreviousProcessingMethod").toInt(), 2);
  EXPECT_EQ(host.store.value("PreviousProcessingPreset").toString(), preset);
  EXPECT_TRUE(w->windowHandle()->close());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

// Closed while Done renders, the plug-in window or (true) its "Processing and saving" panel:
// the close is refused, the session is cancelled once the rendering has handed over, and
// nothing is written or imported.
class PlugInWindowClosedDuringDoneTest : public PlugInWindowSmallSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlugInWindowClosedDuringDoneTest, CancelsOnceTheRenderingEnds) {
  std::promise<void> go;
  std::shared_future<void> latch = go.get_future().share();
  session.setBeforeFullSizeHook([latch] { latch.wait(); });
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  desktopClick(get<QPushButton>("btnDone"));
  ASSERT_TRUE(session.hdrProcessingInProgress());
  QWidget* panel = window.progressPanel();
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->windowTitle(), "Processing and saving");
  QWidget* closed = GetParam() ? panel : w;
  EXPECT_FALSE(closed->windowHandle()->close());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(session.needToClose());
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  go.set_value();
  test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") + host.count("importImageAtPath") != 0; });
  session.waitForPreprocessing();
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(host.count("importImageAtPath") + host.count("endEditSession"), 0);
  EXPECT_TRUE(session.releasedMainObjects());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList({"VantoralReimport*"}).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(WindowOrPanel, PlugInWindowClosedDuringDoneTest, ::testing::Values(false, true));

// Done with every method when memory runs out (every allocation failing from the start of
// the full-size rendering): the alert says that memory ran out, nothing is imported and the
// window is given back.
class PlugInWindowDoneOutOfMemoryTest : public PlugInWindowSmallSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlugInWindowDoneOutOfMemoryTest, SaysThatMemoryRanOut) {
  struct HookOff {
    ~HookOff() { vt::hooks::set_alloc_failures(0); }
  } off;
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  chooseMethod(w, GetParam());
  ASSERT_EQ(session.curMethod(), GetParam());
  session.waitForThumbnails();
  session.setBeforeFullSizeHook([] { vt::hooks::set_alloc_failures(1, -1); });
  const std::size_t before = prompts.records().size();
  prompts.expectAlert(0);
  desktopClick(get<QPushButton>("btnDone"));
  test_wait::serveMainThreadUntil(
      [&] { return prompts.records().size() > before && !window.progressPanel()->isVisible(); });
  session.waitForPreprocessing();
  vt::hooks::set_alloc_failures(0);
  ASSERT_GT(prompts.records().size(), before);
  const QString message = prompts.records().back().message;
  EXPECT_TRUE(message.startsWith("The result could not be made and was not saved - ")) << message.toStdString();
  EXPECT_TRUE(message.contains("memory")) << message.toStdString();
  EXPECT_TRUE(message.endsWith("error code: -4")) << message.toStdString();
  EXPECT_EQ(host.count("importImageAtPath") + host.count("cancelEditSession") + host.count("endEditSession"), 0);
  EXPECT_TRUE(get<QPushButton>("btnDone")->isEnabled());
  EXPECT_TRUE(get<QPushButton>("btnCancel")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Methods, PlugInWindowDoneOutOfMemoryTest, ::testing::Values(1, 2, 3, 10));

// Closing "Merge to HDR Options" through the window system (as the title bar's close button
// or the manager's key does) is its Cancel: nothing is merged, the options edited in it are
// not stored, and the session is cancelled once.
TEST(PlugInWindowMergeOptionsTest, ClosingTheDialogCancelsTheSession) {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  host.selectFiles(rampVersions(dir, {96, 64}, 2));
  ASSERT_FALSE(::testing::Test::HasFailure());
  VantoralEditPlugIn session;
  PlugInWindow window{&session};
  session.setUi(&window);
  ASSERT_TRUE(session.initWithAPIManager(&host));
  ASSERT_NE(session.editWindow(), nullptr);
  bool closed = false;
  prompts.expectModal([&](vt::platform::WindowController& wc) {
    QWidget* dialog = wc.window();
    EXPECT_EQ(dialog->windowTitle(), "Merge to HDR Options");
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    dialog->findChild<QCheckBox*>("chkDeghost")->click();
    ASSERT_NE(dialog->windowHandle(), nullptr);
    closed = dialog->windowHandle()->close();
  });
  session.beginEditSession();
  EXPECT_TRUE(closed);
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(host.count("endEditSession") + host.count("importImageAtPath"), 0);
  EXPECT_FALSE(session.preprocessingInProgress());
  EXPECT_FALSE(host.store.contains("PreprocessingSettings"));
  EXPECT_EQ(prompts.records().size(), 1u);  // the dialog alone: no alert
  // The plug-in window, its session over, closes as any window.
  session.editWindow()->show();
  EXPECT_TRUE(session.editWindow()->windowHandle()->close());
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

// A session of `versions` ramp photos of `size` over the real window, shown, the host's store
// holding `preferences`.
struct WindowedSession {
  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  PlugInWindow window{&session};
  QWidget* w = nullptr;
  void open(QSize size, int versions, const QVariantMap& preferences) { open(rampVersions(dir, size, versions), preferences); }
  void open(const QStringList& files, const QVariantMap& preferences) {
    host.selectFiles(files);
    ASSERT_FALSE(::testing::Test::HasFailure());
    host.store["Preferences"] = preferences;
    session.setUi(&window);
    ASSERT_TRUE(session.initWithAPIManager(&host));
    w = session.editWindow();
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  }
};

// ---------------------------------------------------------------- thin photos

// A photo or bracket the operators can tone-map, however thin (a side of 10 pixels or more):
// the plug-in shows its preview, histogram and preset thumbnails at every zoom level and with
// every method without an alert, and Done imports the result at the photo's size.
struct ThinCase {
  QSize size;
  int versions;
};

class PlugInWindowThinPhotoTest : public ::testing::TestWithParam<ThinCase> {};

TEST_P(PlugInWindowThinPhotoTest, PreviewsThumbnailsAndImportsWithoutAlert) {
  const ThinCase c = GetParam();
  WindowedSession s;
  s.open(c.size, c.versions, {{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}});
  ASSERT_FALSE(HasFailure());
  auto& prompts = s.prompts;
  auto& host = s.host;
  auto& session = s.session;
  auto& window = s.window;
  QWidget* w = s.w;
  if (c.versions > 1) test_support::expectMergeWithoutAlignment(prompts);
  test_support::beginAndWaitForPreview(session);
  const auto noAlert = [&] {
    for (const auto& r : prompts.records())
      EXPECT_NE(r.kind, vt::testing::PromptRecord::Kind::Alert) << r.message.toStdString();
  };
  noAlert();
  EXPECT_GE(session.basePreviewWidth(), 10);
  EXPECT_GE(session.basePreviewHeight(), 10);
  EXPECT_FALSE(window.previewPicture().isNull());
  EXPECT_EQ(window.previewPicture().size(), QSize(session.basePreviewWidth(), session.basePreviewHeight()));
  ASSERT_NE(window.histView(1), nullptr);
  EXPECT_FALSE(window.histView(1)->curHistoPath().empty());
  // The preset thumbnails, every one rendered.
  session.waitForThumbnails();
  test_wait::serveMainThreadUntil([&] {
    return session.factoryViewArr() && !session.factoryViewArr()->empty() && !session.factoryViewArr()->front().image.isNull();
  });
  ASSERT_TRUE(session.factoryViewArr().has_value());
  for (const ThumbnailRecord& r : *session.factoryViewArr()) EXPECT_FALSE(r.image.isNull()) << r.label.toStdString();
  // Every zoom level and every method.
  const PreviewLevels levels = session.previewLevels();
  for (int level = levels.minLevel; level <= levels.maxLevel; ++level) {
    session.changeBasePreviewSizeTo(level, false);
    EXPECT_GE(session.basePreviewWidth(), 10) << level;
    EXPECT_GE(session.basePreviewHeight(), 10) << level;
  }
  std::vector<int> methods{2, 3, 1};
  if (c.versions > 1) methods.push_back(10);
  for (int method : methods) {
    chooseMethod(w, method);
    ASSERT_EQ(session.curMethod(), method);
    ASSERT_NE(window.histView(method), nullptr);
    EXPECT_FALSE(window.histView(method)->curHistoPath().empty()) << method;
  }
  noAlert();
  // Done: the result at the photo's size, imported.
  desktopClick(test_support::namedChild<QPushButton>(w, "btnDone"));
  test_wait::serveMainThreadUntil([&] { return host.count("importImageAtPath") + host.count("cancelEditSession") != 0; });
  session.waitForPreprocessing();
  noAlert();
  ASSERT_EQ(host.count("importImageAtPath"), 1);
  const QString target = host.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(target.toStdString(), &im), vt::platform::kDecodeOk);
  EXPECT_EQ(im.width, c.size.width());
  EXPECT_EQ(im.height, c.size.height());
  session.editManagerDidImportImageAtPath(&host, target, "new");
  EXPECT_EQ(host.count("endEditSession"), 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlugInWindowThinPhotoTest,
                         ::testing::Values(ThinCase{{2000, 10}, 2}, ThinCase{{12, 3000}, 2}, ThinCase{{10, 10}, 2},
                                           ThinCase{{2000, 10}, 1}, ThinCase{{12, 3000}, 1}, ThinCase{{10, 10}, 1}));

// Versions striped red and blue along their long side, 40 pixels a stripe (version k at
// (k + 1) / count of the full brightness), so that any part of the picture 80 pixels long
// shows both colours.
QStringList stripedVersions(const vt::testing::TempDir& dir, QSize size, int count) {
  const bool landscape = size.width() >= size.height();
  return writeVersions(dir, "striped", size, count, 0, [landscape, count](int x, int y, int c, int k) {
    const bool red = ((landscape ? x : y) / 40) % 2 == 0;
    const int rgb[3] = {red ? 220 : 30, red ? 40 : 50, red ? 30 : 220};
    return rgb[c] * (k + 1) / count;
  });
}

// The stripes' colours in a drawn picture: pixels clearly red, clearly blue, and the lines
// across the picture's thin side (rows of a landscape picture, columns of a portrait one)
// that hold either.
struct StripesSeen {
  int red = 0, blue = 0, lines = 0;
};
StripesSeen stripesIn(const QImage& drawn, bool landscape) {
  StripesSeen seen;
  const int across = landscape ? drawn.height() : drawn.width(), along = landscape ? drawn.width() : drawn.height();
  for (int i = 0; i < across; ++i) {
    bool coloured = false;
    for (int j = 0; j < along; ++j) {
      const QRgb p = landscape ? drawn.pixel(j, i) : drawn.pixel(i, j);
      const int r = qRed(p), g = qGreen(p), b = qBlue(p);
      const bool red = r > 100 && r > g + 50 && r > b + 50, blue = b > 100 && b > r + 50 && b > g + 50;
      seen.red += red;
      seen.blue += blue;
      coloured = coloured || red || blue;
    }
    seen.lines += coloured;
  }
  return seen;
}

// A thin photo (2000 x 10, 3000 x 12, 12 x 3000) in the window as the host shows it: at every
// zoom level, reached with the zoom buttons, the preview area shows the picture's own pixels,
// its whole thin side in view beside the scroll bar; so does the median photo with the preview
// off; and the preset thumbnails show the picture at least 10 pixels thick.
class PlugInWindowThinPreviewTest : public ::testing::TestWithParam<ThinCase> {};

TEST_P(PlugInWindowThinPreviewTest, ShowsThePicturesOwnPixelsAtEveryZoomLevelAndInItsThumbnails) {
  const ThinCase c = GetParam();
  const bool landscape = c.size.width() > c.size.height();
  const int thin = std::min(c.size.width(), c.size.height());
  WindowedSession s;
  s.open(stripedVersions(s.dir, c.size, c.versions), {{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}});
  ASSERT_FALSE(HasFailure());
  if (c.versions > 1) test_support::expectMergeWithoutAlignment(s.prompts);
  test_support::beginAndWaitForPreview(s.session);
  QWidget* w = s.w;
  auto* area = test_support::namedChild<QScrollArea>(w, "scrollPreview");
  auto* minus = test_support::namedChild<QPushButton>(w, "btnZoomMinus");
  auto* plus = test_support::namedChild<QPushButton>(w, "btnZoomPlus");
  ASSERT_TRUE(area && minus && plus);
  const QString shots = QString::fromLocal8Bit(qgetenv("VT_PLUGIN_SHOTS"));
  const QString name = QString("thin-%1x%2").arg(c.size.width()).arg(c.size.height());
  std::set<int> levelsSeen;
  const auto expectPicture = [&](const QString& when) {
    SCOPED_TRACE(when.toStdString());
    QCoreApplication::processEvents();
    const QImage window = w->grab().toImage();
    if (!shots.isEmpty()) window.save(shots + "/" + name + "-" + when + ".png");
    const QRect view(area->viewport()->mapTo(w, QPoint(0, 0)), area->viewport()->size());
    const StripesSeen seen = stripesIn(window.copy(view), landscape);
    EXPECT_GT(seen.red, 0);
    EXPECT_GT(seen.blue, 0);
    // The thin side whole, not covered by the scroll bar.
    EXPECT_GE(seen.lines, std::min(thin, 10)) << "area " << area->width() << " x " << area->height();
  };
  const auto click = [&](QPushButton* b) {
    ASSERT_TRUE(vt::testing::clickThroughWindow(b, b->rect().center()));
    test_wait::serveMainThreadUntil([&] { return s.session.thumbRefreshingInProgress() == 0; });
    levelsSeen.insert(s.session.previewSizeLevel());
  };
  levelsSeen.insert(s.session.previewSizeLevel());
  expectPicture(QString("level%1").arg(s.session.previewSizeLevel()));
  for (int guard = 0; minus->isEnabled() && guard < 10; ++guard) {
    click(minus);
    expectPicture(QString("level%1").arg(s.session.previewSizeLevel()));
  }
  for (int guard = 0; plus->isEnabled() && guard < 10; ++guard) {
    click(plus);
    expectPicture(QString("level%1").arg(s.session.previewSizeLevel()));
  }
  const PreviewLevels levels = s.session.previewLevels();
  for (int level = levels.minLevel; level <= levels.maxLevel; ++level) EXPECT_TRUE(levelsSeen.count(level)) << level;
  // The preview off shows the median photo itself.
  ASSERT_TRUE(vt::testing::clickIndicator(test_support::namedChild<QCheckBox>(w, "chkPreview")));
  ASSERT_FALSE(s.session.previewBoxOn());
  expectPicture("preview-off");
  ASSERT_TRUE(vt::testing::clickIndicator(test_support::namedChild<QCheckBox>(w, "chkPreview")));

  // The thumbnails: every one shown at least 10 pixels thick, the picture's stripes in it (one
  // light, one dark along its long side, whatever the preset's colours), and the stripes' own
  // colours in a colour preset's.
  s.session.waitForThumbnails();
  QCoreApplication::processEvents();
  const QImage window = w->grab().toImage();
  if (!shots.isEmpty()) window.save(shots + "/" + name + "-thumbnails.png");
  int shown = 0, coloured = 0;
  for (auto* view : w->findChildren<vt::app::presets::VTPresetThumbView*>()) {
    if (!view->isVisibleTo(w) || view->visibleRegion().isEmpty()) continue;
    ++shown;
    SCOPED_TRACE(view->presetLabel().toStdString());
    EXPECT_GE(landscape ? view->height() : view->width(), 10);
    const QImage drawn = window.copy(QRect(view->mapTo(w, QPoint(0, 0)), view->size()));
    const QRect r = view->rect().adjusted(4, 4, -4, -4);
    int lightest = 0, darkest = 255;
    for (int i = 0; i < (landscape ? r.width() : r.height()); ++i) {
      const QPoint at = landscape ? QPoint(r.left() + i, r.center().y()) : QPoint(r.center().x(), r.top() + i);
      lightest = std::max(lightest, qGray(drawn.pixel(at)));
      darkest = std::min(darkest, qGray(drawn.pixel(at)));
    }
    EXPECT_GE(lightest - darkest, 20);
    const StripesSeen seen = stripesIn(drawn, landscape);
    coloured += seen.red > 0 && seen.blue > 0;
  }
  EXPECT_GE(shown, 3);
  EXPECT_GE(coloured, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlugInWindowThinPreviewTest,
                         ::testing::Values(ThinCase{{2000, 10}, 1}, ThinCase{{3000, 12}, 1}, ThinCase{{12, 3000}, 1},
                                           ThinCase{{2000, 10}, 2}),
                         [](const ::testing::TestParamInfo<ThinCase>& info) {
                           const ThinCase& c = info.param;
                           return std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + "_" +
                                  std::to_string(c.versions) + "versions";
                         });

// ---------------------------------------------------------------- closes during Done

// Every moment of Done, driven stage by stage: the plug-in window or its "Processing and
// saving" panel closed by the window manager (through the window system's entry) while the
// full-size rendering runs or has ended and not yet handed over cancels the session, with
// nothing written or imported; once the result is being written (and while the host imports
// it) the close is refused, the panel stays in front saying the result is being saved, and
// Cancel is disabled; the result is then imported and the session ends by Done's road.
enum class DoneStage { Rendering, RenderedNotHandedOver, Writing, ImportPending };

class PlugInWindowCloseAtEveryStageOfDoneTest : public PlugInWindowSmallSessionTest,
                                                public ::testing::WithParamInterface<std::tuple<DoneStage, bool>> {};

TEST_P(PlugInWindowCloseAtEveryStageOfDoneTest, CancelsOrIsVisiblyRefused) {
  const auto [stage, closePanel] = GetParam();
  const bool cancels = stage == DoneStage::Rendering || stage == DoneStage::RenderedNotHandedOver;
  QWidget* panel = window.progressPanel();
  auto* cancel = get<QPushButton>("btnCancel");
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  session.waitForThumbnails();
  test_wait::serveMainThreadUntil([&] { return session.thumbRefreshingInProgress() == 0; });
  const auto closeNow = [&] {
    QWidget* closed = closePanel ? panel : w;
    ASSERT_NE(closed->windowHandle(), nullptr);
    EXPECT_FALSE(closed->windowHandle()->close());
    EXPECT_TRUE(w->isVisible());
  };
  const auto expectRefusedVisibly = [&] {
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>("txtProgress")->text(), "Saving the result: it can no longer be cancelled.");
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(host.count("cancelEditSession"), 0);
  };
  std::promise<void> go;
  std::shared_future<void> latch = go.get_future().share();
  std::atomic<bool> held{false};
  const auto hold = [latch, &held] {
    held = true;
    latch.wait();
  };
  if (stage == DoneStage::Rendering) session.setBeforeFullSizeHook(hold);
  if (stage == DoneStage::RenderedNotHandedOver) session.setBeforeDoneHandOverHook(hold);
  bool closedWhileWriting = false;
  if (stage == DoneStage::Writing) {
    session.setDuringWriteHook([&] {
      closedWhileWriting = true;
      closeNow();
      expectRefusedVisibly();
    });
  }
  desktopClick(get<QPushButton>("btnDone"));
  if (stage == DoneStage::Rendering || stage == DoneStage::RenderedNotHandedOver) {
    // Served until the thread is held at its stage (the rendering shows its picture through
    // this thread); the close below comes before its end handler.
    test_wait::serveMainThreadUntil([&] { return held.load(); });
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    closeNow();
    go.set_value();
  }
  test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") + host.count("importImageAtPath") != 0; });
  // The thread's end handler runs (it takes the panel down) before the thread is joined.
  if (cancels) test_wait::serveMainThreadUntil([&] { return !panel->isVisible(); });
  session.waitForPreprocessing();
  if (cancels) {
    EXPECT_EQ(host.count("cancelEditSession"), 1);
    EXPECT_EQ(host.count("importImageAtPath") + host.count("endEditSession"), 0);
    EXPECT_TRUE(session.releasedMainObjects());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList({"VantoralReimport*"}).isEmpty());
    // The session over, the window closes as any window.
    EXPECT_TRUE(w->windowHandle()->close());
    return;
  }
  if (stage == DoneStage::Writing) EXPECT_TRUE(closedWhileWriting);
  ASSERT_EQ(host.count("importImageAtPath"), 1);
  // The host imports the file: the panel still says so and every close is refused.
  expectRefusedVisibly();
  if (stage == DoneStage::ImportPending) {
    closeNow();
    expectRefusedVisibly();
    desktopClick(cancel);  // disabled: nothing happens
    expectRefusedVisibly();
  }
  const QString target = host.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
  EXPECT_TRUE(QFile::exists(target));
  session.editManagerDidImportImageAtPath(&host, target, "new");
  EXPECT_EQ(host.count("endEditSession"), 1);
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(w->windowHandle()->close());
}

INSTANTIATE_TEST_SUITE_P(
    StagesWindowOrPanel, PlugInWindowCloseAtEveryStageOfDoneTest,
    ::testing::Combine(::testing::Values(DoneStage::Rendering, DoneStage::RenderedNotHandedOver, DoneStage::Writing,
                                         DoneStage::ImportPending),
                       ::testing::Bool()));

// Written in place (re-import off), the result replaces the base file: a close while it is
// being written is refused visibly too, and the session ends by Done's road.
TEST_F(PlugInWindowSmallSessionTest, ACloseWhileWritingInPlaceIsRefusedVisibly) {
  host.store["Preferences"] = QVariantMap{{"ReimportSavedImage", 0}};
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QWidget* panel = window.progressPanel();
  bool refused = false;
  session.setDuringWriteHook([&] {
    refused = !panel->windowHandle()->close() && !w->windowHandle()->close();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>("txtProgress")->text(), "Saving the result: it can no longer be cancelled.");
    EXPECT_FALSE(get<QPushButton>("btnCancel")->isEnabled());
  });
  desktopClick(get<QPushButton>("btnDone"));
  test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") + host.count("endEditSession") != 0; });
  session.waitForPreprocessing();
  EXPECT_TRUE(refused);
  EXPECT_EQ(host.count("endEditSession"), 1);
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  EXPECT_FALSE(panel->isVisible());
}

// ---------------------------------------------------------------- closes of the start's questions

// The single photo's questions and the bracket's options dialog: closing one (its title bar's
// button or the manager's key, through the window system) or closing the plug-in window while
// it is up is the session's Cancel: nothing is converted, merged or imported, and the
// session is cancelled once. Answering "Yes" goes on with noise reduction.
enum class StartClose { NoiseQuestion, WindowDuringNoise, CAQuestion, WindowDuringCA, OptionsDialog, WindowDuringOptions, NoneYes };

class PlugInWindowStartQuestionTest : public ::testing::TestWithParam<StartClose> {};

TEST_P(PlugInWindowStartQuestionTest, ACloseIsTheSessionsCancel) {
  const StartClose what = GetParam();
  const bool merge = what == StartClose::OptionsDialog || what == StartClose::WindowDuringOptions;
  // Both questions asked (noise: nothing stored; aberrations: 2).
  WindowedSession s;
  s.open({96, 64}, merge ? 2 : 1, {{"ApplyCAReduction", 2}});
  ASSERT_FALSE(HasFailure());
  auto& prompts = s.prompts;
  auto& host = s.host;
  auto& session = s.session;
  QWidget* w = s.w;
  const auto closeThrough = [](QWidget* target) {
    ASSERT_NE(target->windowHandle(), nullptr);
    target->windowHandle()->close();
  };
  // One planned answer per window: close it, close the plug-in window, or press a button.
  const auto answer = [&](const char* title, bool closeQuestion, bool closeWindow, const char* button) {
    prompts.expectModal([=](vt::platform::WindowController& wc) {
      QWidget* q = wc.window();
      EXPECT_EQ(q->windowTitle(), title);
      EXPECT_TRUE(q->isVisible());
      EXPECT_TRUE(q->windowFlags() & Qt::WindowCloseButtonHint);
      EXPECT_FALSE(w->isEnabled());  // the plug-in window waits on the question
      if (closeQuestion) closeThrough(q);
      if (closeWindow) {
        closeThrough(w);
        EXPECT_TRUE(w->isVisible());
      }
      if (button) q->findChild<QPushButton*>(button)->click();
    });
  };
  switch (what) {
    case StartClose::NoiseQuestion: answer("Do you want to reduce noise?", true, false, nullptr); break;
    case StartClose::WindowDuringNoise: answer("Do you want to reduce noise?", false, true, nullptr); break;
    case StartClose::CAQuestion:
      answer("Do you want to reduce noise?", false, false, "btnNo");
      answer("Do you want to reduce chromatic aberrations?", true, false, nullptr);
      break;
    case StartClose::WindowDuringCA:
      answer("Do you want to reduce noise?", false, false, "btnYes");
      answer("Do you want to reduce chromatic aberrations?", false, true, nullptr);
      break;
    case StartClose::OptionsDialog: answer("Merge to HDR Options", true, false, nullptr); break;
    case StartClose::WindowDuringOptions: answer("Merge to HDR Options", false, true, nullptr); break;
    case StartClose::NoneYes:
      answer("Do you want to reduce noise?", false, false, "btnYes");
      answer("Do you want to reduce chromatic aberrations?", false, false, "btnNo");
      break;
  }
  session.beginEditSession();
  EXPECT_EQ(prompts.unansweredCount(), 0);
  for (const auto& r : prompts.records()) EXPECT_NE(r.kind, vt::testing::PromptRecord::Kind::Alert) << r.message.toStdString();
  EXPECT_TRUE(w->isEnabled());
  if (what == StartClose::NoneYes) {
    EXPECT_EQ(session.options().needReduceNoise, 1);
    EXPECT_EQ(session.options().needReduceCA, 0);
    EXPECT_TRUE(session.preprocessingInProgress());
    test_wait::serveMainThreadUntil([&] { return session.tonemappedImageData().has_value() || session.cntError() != 0; });
    session.waitForPreprocessing();
    EXPECT_EQ(host.count("cancelEditSession"), 0);
    session.cancelEditing();
    EXPECT_EQ(host.count("cancelEditSession"), 1);
    return;
  }
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(host.count("endEditSession") + host.count("importImageAtPath"), 0);
  EXPECT_FALSE(session.preprocessingInProgress());
  EXPECT_FALSE(session.sourceImageData().has_value());
  EXPECT_FALSE(host.store.contains("PreprocessingSettings"));
  // The session over, the window closes as any window.
  EXPECT_TRUE(w->windowHandle()->close());
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

INSTANTIATE_TEST_SUITE_P(Closes, PlugInWindowStartQuestionTest,
                         ::testing::Values(StartClose::NoiseQuestion, StartClose::WindowDuringNoise, StartClose::CAQuestion,
                                           StartClose::WindowDuringCA, StartClose::OptionsDialog,
                                           StartClose::WindowDuringOptions, StartClose::NoneYes));

// The host program on thin photos (a bracket and a single photo): merged or converted,
// previewed and imported into its library at the photo's size, with no alert.
TEST(PlugInHostProgramTest, ImportsThinPhotosWithoutAlert) {
  const struct {
    QSize size;
    int versions;
    const char* plan;
  } cases[] = {{{2000, 10}, 3, "modal Merge to HDR\nwindow Done\n"}, {{12, 3000}, 1, "modal No\nwindow Done\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size.width());
    vt::testing::ScopedUserFolders folders;
    vt::testing::TempDir dir;
    const QStringList files = rampVersions(dir, c.size, c.versions);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QString out = runHost(dir, c.plan, files);
    EXPECT_FALSE(out.contains("alert")) << out.toStdString();
    EXPECT_TRUE(out.contains("host: importImageAtPath ")) << out.toStdString();
    EXPECT_TRUE(out.contains("host: endEditSession")) << out.toStdString();
    const QStringList library = QDir(QString::fromStdString(dir.file("ApertureLibrary"))).entryList(QDir::Files);
    ASSERT_EQ(library.size(), 1) << out.toStdString();
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(dir.file("ApertureLibrary/" + library[0].toStdString()), &im), vt::platform::kDecodeOk);
    EXPECT_EQ(im.width, c.size.width());
    EXPECT_EQ(im.height, c.size.height());
  }
}

}  // namespace
}  // namespace vt::plugin
