/*
 * Drives whole edit sessions of the plug-in against a fake host, a fake window and a fake preset
 * column, and checks what the session asked of them. A test picks files in the host, begins the
 * session and then serves the main thread, because the preprocessing thread and the thumbnail run
 * hand their results over through its event loop. Refusals found at validation come back before
 * beginEditSession returns, while failures in the thread are reported once its end is handled.
 * Tests that need an exact moment hold a thread in a hook, damage a file when the progress panel
 * appears, or make allocations and writes fail inside a scope. The outcome is read from the
 * scripted prompts, the host's call log and store, and the fakes' counters.
 */
#include "VantoralPlugIn/VantoralEditPlugIn.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "foundation/alloc.h"
#include "foundation/rgbe.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "platform/decoder_test_fixtures.h"
#include "platform/image_decoder.h"
#include "platform/temp_files.h"
#include "testing/capture.h"
#include "testing/image_compare.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/write_failure.h"
#include "testing/tiff_fixture.h"
#include "testing/twin_brackets.h"

namespace vt::plugin {
namespace {

const std::string kStillLife = std::string(VT_DATA_DIR) + "/bracket_stilllife/";

// The window side of a session for tests: a plain widget, a dialog that applies planned
// options, and counters of what the session asked for.
struct FakeUi : PlugInUi {
  std::unique_ptr<QWidget> window;
  std::function<void(MergeOptions*)> dialog;
  std::function<void()> beforeThread;  // runs when the progress panel is shown
  // ended counts hideProgress calls. The helpers wait on it, since hiding the progress panel is
  // the visible sign that the main thread has handled the end of a piece of work.
  int dialogRuns = 0, ended = 0, ready = 0, panoramaOff = 0;
  QString progressTitle;
  QPointF panelAt;

  // The widget is made on the first call and stays owned by the fake, so windowLoaded is false
  // until the session has asked for the window once, and later calls give the same pointer.
  QWidget* loadWindow() override {
    if (!window) window = std::make_unique<QWidget>();
    return window.get();
  }
  bool windowLoaded() const override { return window != nullptr; }
  // The planned function edits the options in place. The result is true whether or not one is set,
  // so a test without a plan goes on with the options it was given.
  bool runMergeOptionsDialog(MergeOptions* o) override {
    ++dialogRuns;
    if (dialog) dialog(o);
    return true;
  }
  // With the panel size below, this fixed frame makes the panel's place predictable: centred
  // across it, x is 100 + (800 - 300) / 2 = 350.
  QRectF windowFrame() const override { return {100, 50, 800, 600}; }
  QSizeF progressPanelSize() const override { return {300, 80}; }
  void placeProgressPanel(QPointF p) override { panelAt = p; }
  void showProgress(const QString& title) override {
    progressTitle = title;
    // Runs inside the session's own call, after validation has read the files and before the
    // thread reads them again. Tests use this gap to cut a file short.
    if (beforeThread) beforeThread();
  }
  void hideProgress() override { ++ended; }
  void disablePanoramaOptions() override { ++panoramaOff; }
  void sourceReady() override { ++ready; }
  void applyPresetSettings(int method, const QByteArray& block, const std::optional<QString>& name) override {
    // The request is only recorded; no preset settings reach the plug-in through this fake.
    applied.push_back({method, block, name});
  }
  struct Applied {
    int method;
    QByteArray block;
    std::optional<QString> name;
  };
  std::vector<Applied> applied;
};

// The preset column for tests: what the session asked it to show.
struct FakeColumn : ThumbColumnUi {
  int created = 0, released = 0, imagesSet = 0, removed = 0;
  std::vector<int> shown;
  ThumbFrame frame;
  int spacing = 0;
  // No call has been made while this is still "?". An empty name is a real request, meaning that
  // no thumbnail is framed.
  QString highlighted = "?";
  QStringList categories;
  QString category;
  void createThumbnailViews(const std::vector<ThumbnailRecord>&) override { ++created; }
  void setThumbnailImages(const std::vector<ThumbnailRecord>&) override { ++imagesSet; }
  void releaseThumbnailViews() override { ++released; }
  void removeCurrentList() override {
    ++removed;
    // Emptying the list lets a test tell a column that was cleared from one that still shows the
    // previous presets.
    shown.clear();
  }
  void showPresetList(const std::vector<int>& s, const ThumbFrame& f, int sp) override {
    shown = s;
    frame = f;
    spacing = sp;
  }
  void highlightPresetThumbFor(const QString& name) override { highlighted = name; }
  void showPresetCategories(const QStringList& items, const QString& selected) override {
    categories = items;
    category = selected;
  }
};

// Serves the main thread until a thumbnail run has ended and its end has been handled.
void finishThumbnails(VantoralEditPlugIn& p) {
  test_wait::serveMainThreadUntil([&] { return p.thumbRefreshingInProgress() == 0; });
  p.waitForThumbnails();
  QCoreApplication::processEvents();
}

// Serves the main thread until the session's thread has handed over, then joins it; then
// lets the thumbnail run that the first preview starts end too.
void finishPreprocessing(VantoralEditPlugIn& p, FakeUi& ui, int endsBefore = 0) {
  test_wait::serveMainThreadUntil([&] { return ui.ended != endsBefore; });
  p.waitForPreprocessing();
  finishThumbnails(p);
}

class PlugInSession : public ::testing::Test {
 protected:
  // The stored 1 for noise reduction keeps the session from asking its noise question, so a test
  // that scripts no prompt meets none. Tests that want the question overwrite Preferences before
  // beginning the session.
  void SetUp() override {
    host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}};
    plugin = std::make_unique<VantoralEditPlugIn>(&ui);
    ASSERT_TRUE(plugin->initWithAPIManager(&host));
    ASSERT_NE(plugin->editWindow(), nullptr);
  }
  // The defaults give 8-bit RGB; format 3 with 32 bits gives floating point samples. The check is
  // an EXPECT because a fatal assertion cannot be used in a function that returns a value, so the
  // path comes back even when writing failed.
  std::string tiff(const std::string& name, int w, int h, int spp = 3, int bits = 8, int format = 1) {
    const std::string path = dir.file(name);
    auto page = vt::testing::tiff_page(w, h, spp, bits, format);
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
    return path;
  }
  // The order fixes the indices the tests rely on: the EV -3 frame is number 1, between the darker
  // and the brighter one.
  void selectStillLife() {
    host.selectFiles({QString::fromStdString(kStillLife + "ev-6.tif"), QString::fromStdString(kStillLife + "ev-3.tif"),
                      QString::fromStdString(kStillLife + "ev+0.tif")});
  }

  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  FakeUi ui;
  // Declared last so that it is destroyed first: it holds pointers to host and ui, and its
  // destructor may still have threads to join.
  std::unique_ptr<VantoralEditPlugIn> plugin;
};

// The one recorded call shows that initialisation stops at the missing edit manager and asks the
// host for nothing more.
TEST_F(PlugInSession, HostWithoutEditManagerGivesNoPlugIn) {
  FakeApertureHost none;
  none.giveEditManager = false;
  VantoralEditPlugIn p(&ui);
  EXPECT_FALSE(p.initWithAPIManager(&none));
  EXPECT_EQ(none.calls, QStringList{"apiForProtocol ApertureEditManager"});
}

TEST_F(PlugInSession, ValidationErrorsEndTheSessionWithTheirMessage) {
  // The photo refused is named with the reason: its size, its depth, why it cannot be read.
  struct Case {
    // The files are given as a function so that each case writes its fixtures only when its turn
    // comes, under its own trace. A null reason means that the decoder's wording is left open and
    // only the text around it is checked; an empty photo means that no name is expected. Where
    // both photos are too small, as in "low", the later one is the one named.
    const char* name;
    std::function<QStringList()> files;
    int code;
    const char* photo;
    const char* reason;
  } cases[] = {
      {"size", [&] { return QStringList{QString::fromStdString(tiff("a.tif", 1000, 800)), QString::fromStdString(tiff("b.tif", 1000, 801))}; }, -3, "b.tif", "b.tif is 1000 x 801 pixels; the first photo, a.tif, is 1000 x 800"},
      {"small", [&] { return QStringList{QString::fromStdString(tiff("s.tif", 9, 400))}; }, -7, "s.tif", "s.tif is 9 x 400 pixels; each side must be at least 10 pixels"},
      {"low", [&] { return QStringList{QString::fromStdString(tiff("l.tif", 400, 9)), QString::fromStdString(tiff("m.tif", 400, 9))}; }, -7, "m.tif", "m.tif is 400 x 9 pixels; each side must be at least 10 pixels"},
      {"float", [&] { return QStringList{QString::fromStdString(tiff("f.tif", 64, 64, 3, 32, 3))}; }, -2, "f.tif", "TIFF with 32-bit floating point samples not supported"},
      {"bits", [&] { return QStringList{QString::fromStdString(tiff("c.tif", 64, 64)), QString::fromStdString(tiff("d.tif", 64, 64, 3, 16))}; }, -5, "d.tif", "d.tif has 16 bits per channel; the first photo, c.tif, has 8"},
      {"channels", [&] { return QStringList{QString::fromStdString(tiff("e.tif", 64, 64)), QString::fromStdString(tiff("g.tif", 64, 64, 1))}; }, -6, "", ""},
      {"undecodable", [&] {
         std::ofstream(dir.file("x.tif")) << "II*\0garbage";
         return QStringList{QString::fromStdString(dir.file("x.tif"))};
       }, -4, "x.tif", nullptr},
      {"truncated", [&] {
         const std::string p = tiff("t.tif", 200, 200);
         // A 200 x 200 RGB picture holds 120000 bytes of samples, so 300 bytes cut it off long
         // before its end.
         std::filesystem::resize_file(p, 300);
         return QStringList{QString::fromStdString(p)};
       }, -4, "t.tif", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own host and plug-in, because a refused session is over and its window is
    // given up. Only the preferences are carried over, so that the noise question stays away here
    // too.
    FakeApertureHost h;
    h.store = host.store;
    h.selectFiles(c.files());
    VantoralEditPlugIn p(&ui);
    ASSERT_TRUE(p.initWithAPIManager(&h));
    ASSERT_NE(p.editWindow(), nullptr);
    // One prompts object serves the whole loop and keeps its records, which is why the checks
    // below look at the last record and not at the first.
    prompts.expectAlert(0);
    p.beginEditSession();
    ASSERT_FALSE(prompts.records().empty());
    EXPECT_EQ(prompts.records().back().title, "Error");
    const QString message = prompts.records().back().message;
    if (c.reason) {
      EXPECT_EQ(message, validationMessage(c.code, c.photo, c.reason));
    } else {
      EXPECT_TRUE(message.startsWith(QString("Error while loading - %1 could not be read: ").arg(c.photo))) << message.toStdString();
      EXPECT_TRUE(message.endsWith(" - error code: -4")) << message.toStdString();
    }
    // For the channels case the name is empty, and the exact comparison above already covers its
    // message.
    if (*c.photo) {
      EXPECT_TRUE(message.contains(c.photo)) << message.toStdString();
    }
    // Cancelling must be the last thing asked of the host: after a refusal the session makes no
    // further host call.
    EXPECT_EQ(h.calls.last(), "cancelEditSession");
    EXPECT_EQ(p.cntError(), 1);
    EXPECT_EQ(p.editWindow(), nullptr);
  }
}

// A version whose editable file is a CMYK TIFF or JPEG (the host exports what the library
// holds): the session ends at validation with the photo's colour model named, nothing merged.
TEST_F(PlugInSession, ACmykPhotoEndsTheSessionNamingCmyk) {
  // Four samples a pixel are needed for the separated colour set on the next line; the page helper
  // itself takes no colour model.
  auto cmykTiff = vt::testing::tiff_page(64, 64, 4, 8);
  cmykTiff.photometric = 5;  // separated
  ASSERT_TRUE(vt::testing::write_tiff_fixture(dir.file("cmyk.tif"), cmykTiff));
  const std::vector<std::uint8_t> jpeg =
      vt::platform::test_fixtures::write_jpeg(64, 64, 4, std::vector<std::uint8_t>(64 * 64 * 4, 40), false);
  ASSERT_TRUE(vt::testing::write_file(dir.file("cmyk.jpg"), std::string(jpeg.begin(), jpeg.end())));
  for (const char* name : {"cmyk.tif", "cmyk.jpg"}) {
    SCOPED_TRACE(name);
    const bool isTiff = std::string(name).ends_with(".tif");
    FakeApertureHost h;
    h.store = host.store;
    // The first photo is a valid RGB one, so the refusal has to pick out the second and name it.
    // Its name also holds the case's name, which is why the message is checked for its exact
    // start.
    h.selectFiles({QString::fromStdString(tiff(std::string("rgb-") + name + ".tif", 64, 64)),
                   QString::fromStdString(dir.file(name))});
    VantoralEditPlugIn p(&ui);
    ASSERT_TRUE(p.initWithAPIManager(&h));
    prompts.expectAlert(0);
    p.beginEditSession();
    ASSERT_FALSE(prompts.records().empty());
    const QString why = QStringLiteral("%1 in CMYK colour not supported: only RGB and grey photos are read")
                            .arg(QLatin1String(isTiff ? "TIFF" : "JPEG"));
    EXPECT_EQ(prompts.records().back().message, validationMessage(-4, QString(name), why));
    EXPECT_TRUE(prompts.records().back().message.startsWith(QString("Error while loading - %1 could not be read: ").arg(name)));
    // The file names have "cmyk" in small letters, so the capital letters can only come from the
    // reason.
    EXPECT_TRUE(prompts.records().back().message.contains(QStringLiteral("CMYK")));
    EXPECT_EQ(h.calls.last(), "cancelEditSession");
    EXPECT_EQ(p.editWindow(), nullptr);
  }
}

// Begins a session on `files` with `preferences` stored; expects the one prompt to be an alert
// and the session cancelled, and returns the alert's message.
QString refusalOf(FakeUi& ui, const QStringList& files, const QVariantMap& preferences) {
  FakeApertureHost h;
  h.store["Preferences"] = preferences;
  h.selectFiles(files);
  VantoralEditPlugIn p(&ui);
  EXPECT_TRUE(p.initWithAPIManager(&h));
  // These answers belong to this session alone, so the count of exactly one below also shows that
  // no question was asked before the refusal.
  vt::testing::ScriptedPrompts answers;
  answers.expectAlert(0);
  p.beginEditSession();
  EXPECT_EQ(answers.records().size(), 1u);
  EXPECT_EQ(h.count("cancelEditSession"), 1);
  // The refusal comes from validation, so no preprocessing thread may be running when
  // beginEditSession returns.
  EXPECT_FALSE(p.preprocessingInProgress());
  // The size check above does not stop the function; without this return the next line would index
  // an empty list.
  if (answers.records().empty()) return {};
  EXPECT_EQ(answers.records()[0].title, "Error");
  return answers.records()[0].message;
}

// Every photo the plug-in does not read is refused naming it (its file name) and why: TIFFs in
// CMYK, Lab and LogLuv colour, and a non-RGB PSD handed over as the editable file.
TEST_F(PlugInSession, AnUnreadPhotoIsRefusedByNameAndReason) {
  // The page is built from its sample layout first and the colour model is set afterwards, so that
  // each case differs from a readable TIFF in as little as possible.
  const auto page = [](int photometric, int spp, int bits) {
    auto p = vt::testing::tiff_page(64, 64, spp, bits);
    p.photometric = photometric;
    return p;
  };
  const struct {
    const char* name;
    std::function<bool(const std::string&)> write;
    const char* reasonHas;
  } cases[] = {
      {"cmyk.tif", [&](const std::string& f) { return vt::testing::write_tiff_fixture(f, page(5, 4, 8)); }, "CMYK"},
      {"lab.tif", [&](const std::string& f) { return vt::testing::write_tiff_fixture(f, page(8, 3, 8)); }, "CIE Lab colour"},
      {"logluv.tif", [&](const std::string& f) { return vt::testing::write_tiff_fixture(f, page(32845, 3, 16)); }, "LogLuv colour"},
      {"grey-psd.tif", [&](const std::string& f) {
         // "8BPS", version 1, 1 channel, 64 x 64, 8 bits, greyscale mode.
         const unsigned char header[26] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0, 0, 64, 0, 8, 0, 1};
         // 26 header bytes and 64 * 64 = 4096 bytes of grey. The name ends in .tif, so the
         // expected PSD reason can only be reached by looking at the content and not at the
         // extension.
         return vt::testing::write_file(f, std::string(reinterpret_cast<const char*>(header), sizeof header) + std::string(64 * 64, '\x40'));
       }, "PSD file is not RGB: greyscale, 1 channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write(dir.file(c.name)));
    const QString message = refusalOf(
        ui, {QString::fromStdString(tiff(std::string("rgb-") + c.name, 64, 64)), QString::fromStdString(dir.file(c.name))},
        host.store.value("Preferences").toMap());
    const QString start = QString("Error while loading - %1 could not be read: ").arg(c.name);
    EXPECT_TRUE(message.startsWith(start)) << message.toStdString();
    EXPECT_TRUE(message.endsWith(" - error code: -4")) << message.toStdString();
    EXPECT_TRUE(message.contains(c.reasonHas)) << message.toStdString();
    // The message must be longer than its fixed start and end together, which means that there is
    // some reason between them.
    EXPECT_GT(message.size(), start.size() + QString(" - error code: -4").size()) << message.toStdString();
  }
}

TEST_F(PlugInSession, AVersionWithoutEditableRecordFailsWithMinusEight) {
  host.selectFiles({QString::fromStdString(tiff("a.tif", 64, 64)), QString::fromStdString(tiff("b.tif", 64, 64))});
  // The second version still has an editable version, e1, but the host no longer knows a file for
  // it. The first one resolves normally, so the failure comes in the middle of the list.
  host.pathOf.erase("e1");
  prompts.expectAlert(0);
  plugin->beginEditSession();
  EXPECT_EQ(prompts.records().back().message, validationMessage(-8));
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

TEST_F(PlugInSession, NoSelectedVersionShowsTheDialogThenTooSmall) {
  prompts.expectAlert(0);
  plugin->beginEditSession();
  // The options dialog comes before the check that refuses an empty selection, so it is shown once
  // even with no photo.
  EXPECT_EQ(ui.dialogRuns, 1);
  EXPECT_TRUE(prompts.records().back().message.startsWith("Images are too small"));
  EXPECT_FALSE(host.store.contains("PreprocessingSettings"));  // written only with more than one
}

// A single photo too small to tone-map, or one that cannot be read, is refused before the
// noise and aberration questions: the one prompt is the refusal naming the photo.
TEST_F(PlugInSession, ASinglePhotoIsCheckedBeforeAnyQuestion) {
  // Each size case has at least one side under 10 pixels, on either axis or on both; the last case
  // is large enough and fails for its sample type instead.
  const struct {
    const char* name;
    int w, h;
    int bits;
    int code;
  } cases[] = {{"narrow.tif", 9, 400, 8, -7}, {"low.tif", 400, 9, 8, -7}, {"tiny.tif", 1, 1, 8, -7}, {"float.tif", 64, 64, 32, -2}};
  // A depth of 32 bits is written with sample format 3, floating point; the other cases use format
  // 1. refusalOf scripts a single alert, so a question asked first would show as a second prompt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both questions would be asked: nothing stored for noise, 2 for aberrations.
    const QString message = refusalOf(ui, {QString::fromStdString(tiff(c.name, c.w, c.h, 3, c.bits, c.bits == 32 ? 3 : 1))},
                                      QVariantMap{{"ApplyCAReduction", 2}});
    EXPECT_TRUE(message.contains(c.name)) << message.toStdString();
    if (c.code == -7) {
      // The text is built from the size the fixture was written with, so swapped width and height
      // would fail on the 9 x 400 and 400 x 9 cases.
      EXPECT_EQ(message, QString("Images are too small: %1 is %2 x %3 pixels; each side must be at least 10 pixels")
                             .arg(c.name).arg(c.w).arg(c.h));
    } else {
      EXPECT_TRUE(message.startsWith("Error while loading - ")) << message.toStdString();
      EXPECT_TRUE(message.endsWith("error code: -2")) << message.toStdString();
    }
  }
}

TEST_F(PlugInSession, StartLogsWorkersAndStartsFromTheDefaults) {
  selectStillLife();
  // More processors than the session uses: 48 are reported and the log line and nbProc must both
  // give 32.
  plugin->setReportedProcessors(48);
  // Standard output is captured around beginEditSession only, and finish gives it back before the
  // checks, so their own messages are not swallowed.
  vt::testing::CaptureFd out(1);
  plugin->beginEditSession();
  const std::string log = out.finish();
  EXPECT_NE(log.find("beginEditSession - Vantoral Plugin nbProc: 32  - isSandboxed:  0  - number of photos: 3"),
            std::string::npos)
      << log;
  EXPECT_EQ(plugin->nbProc(), 32);
  const MergeOptions& o = plugin->options();
  EXPECT_EQ(o.needAlign, 1);
  EXPECT_EQ(o.alignType, 1);
  EXPECT_EQ(o.includePerspectiveCorrection, 1);
  EXPECT_EQ(o.cropAlignedImages, 1);
  EXPECT_EQ(o.ghostDetection, 50);
  // The three switches are added up so that one check shows that none of them is on by default.
  EXPECT_EQ(o.needDeghost + o.needReduceNoise + o.needReduceCA, 0);
  EXPECT_EQ(plugin->fileSuffix(), "_HDR");
  EXPECT_EQ(ui.progressTitle, "Aligning & Merging");
  EXPECT_DOUBLE_EQ(ui.panelAt.x(), 350);
  EXPECT_DOUBLE_EQ(ui.panelAt.y(), 590);
  EXPECT_EQ(plugin->previewLevels().minLevel, -3);
  EXPECT_EQ(plugin->previewLevels().maxLevel, 2);
  EXPECT_TRUE(host.store.contains("PreprocessingSettings"));
  // For each version in turn the session asks for the editable version and then for its file.
  // Comparing the whole list also catches an extra or repeated host call.
  const QStringList start{"apiForProtocol ApertureEditManager", "selectedVersionIds",
                          "editableVersionsOfVersions v0 YES", "pathOfEditableFileForVersion e0",
                          "editableVersionsOfVersions v1 YES", "pathOfEditableFileForVersion e1",
                          "editableVersionsOfVersions v2 YES", "pathOfEditableFileForVersion e2"};
  EXPECT_EQ(host.calls, start);
  finishPreprocessing(*plugin, ui);
  // The log is compared again after the thread has been joined; a call made from the thread would
  // have lengthened it.
  EXPECT_EQ(host.calls, start);  // no host call from the thread
}

TEST_F(PlugInSession, StickyFusionMethodWithOneVersionStartsWithMethodOne) {
  host.store["Preferences"] = QVariantMap{{"StickySettings", 1}, {"ApplyNoiseReduction", 1}, {"Keyword", "HDR"}};
  // Method 10 is a fusion, which needs several photos. With one photo the session must fall back
  // to method 1, and the stored preset "Natural" gives way to "Default" with it.
  host.store["PreviousProcessingMethod"] = 10;
  host.store["PreviousProcessingPreset"] = "Natural";
  host.selectFiles({QString::fromStdString(tiff("p.tif", 40, 60))});
  plugin->beginEditSession();
  EXPECT_EQ(plugin->curMethod(), 1);
  EXPECT_EQ(plugin->currentPresetName().value_or("?"), "Default");
  EXPECT_EQ(plugin->keyword(), "HDR");
  EXPECT_EQ(ui.progressTitle, "Preprocessing");
  EXPECT_EQ(ui.panoramaOff, 1);
  // The photo is upright, 40 x 60, and gets a spacing of 10; the landscape bracket in the preset
  // column tests gets 11.
  EXPECT_EQ(plugin->thumbnailSpacing(), 10);
  finishPreprocessing(*plugin, ui);
  EXPECT_EQ(ui.ready, 1);
  EXPECT_TRUE(plugin->sourceImageData().has_value());
}

TEST_F(PlugInSession, MergeRoadThenCancel) {
  selectStillLife();
  ui.dialog = [](MergeOptions* o) {
    o->needDeghost = 1;
    o->ghostDetection = ghostStrengthForIndex(3);  // Strong
  };
  plugin->beginEditSession();
  finishPreprocessing(*plugin, ui);
  ASSERT_EQ(ui.ready, 1);
  // The full-size source is kept for Done; the preview works on its reduced copy.
  const auto& src = plugin->originalHdrData();
  ASSERT_TRUE(src.has_value());
  const InputDims& d = plugin->dims();
  // The source is kept as RGBE, 4 bytes a pixel, whatever the depth of the photos.
  EXPECT_EQ(src->size(), static_cast<std::size_t>(d.iMax) * d.jMax * 4);
  ASSERT_TRUE(plugin->sourceImageData().has_value());
  EXPECT_EQ(plugin->sourceImageData()->size(),
            static_cast<std::size_t>(plugin->basePreviewWidth()) * plugin->basePreviewHeight() * 4);
  // Alignment and cropping are on by default and can shrink the picture, so the size has upper
  // bounds only.
  EXPECT_LE(d.iMax, 1240);
  EXPECT_LE(d.jMax, 846);
  EXPECT_EQ(d.spp, 3);
  EXPECT_EQ(plugin->indexPhotoMediane(), 1);  // the EV -3 version
  EXPECT_TRUE(plugin->ghostMask().has_value());
  const QVariantMap stored = host.store.value("PreprocessingSettings").toMap();
  EXPECT_EQ(stored.value("GhostRemovalSettings").toMap().value("NeedGhostRemoval").toInt(), 1);
  // The dump holds the three frames.
  const QString dump = plugin->sourceImagesDumpPath();
  ASSERT_FALSE(dump.isEmpty());
  // Frames times pixels times samples times bytes a sample. Starting with a 64-bit 3 makes the
  // whole product 64-bit.
  EXPECT_EQ(QFile(dump).size(), std::int64_t{3} * d.iMax * d.jMax * d.spp * (d.bps / 8));
  // No thread is at work any more, so cancelling closes at once: the host is told, the dump is
  // deleted and the settings are stored for the next session.
  plugin->cancelEditing();
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_FALSE(QFile::exists(dump));
  EXPECT_EQ(host.store.value("PreviousProcessingMethod").toInt(), 1);
  EXPECT_EQ(host.store.value("HDRToneMappingWindow").toList().size(), 4);
  // Sticky settings (the default) with no stored preset: the empty name.
  EXPECT_TRUE(host.store.contains("PreviousProcessingPreset"));
  EXPECT_EQ(host.store.value("PreviousProcessingPreset").toString(), "");
  // Nothing was changed in this session, so what is stored for method 1 is its default block.
  EXPECT_EQ(host.store.value("PreviousSettingsMethod1").toByteArray(), getDefaultParam(1));
}

// A bracket that comes in 16 bits (a crop of the still-life bracket's frames × 257) merges as
// its 8-bit twin does: the exposures estimated from the pictures are the same, so are the base
// photo and, within rounding, the merged HDR source and its preview.
TEST_F(PlugInSession, ASixteenBitBracketMergesAsItsEightBitTwin) {
  // The factor 257 maps one full range exactly onto the other: 255 * 257 = 65535. The twins
  // therefore hold the same relative brightness in every sample, and differences in the result
  // come from how the two depths are processed.
  vt::testing::TwinBracket twins;
  ASSERT_TRUE(vt::testing::still_life_twins(400, 300, 240, 160, &twins));
  struct Merged {
    std::vector<float> factors;
    int base = -1;
    std::vector<float> hdr;  // linear RGB, 3 floats a pixel
    QByteArray preview;
  };
  // Runs a whole session for one bit depth with its own host, window and plug-in, so that nothing
  // carries over between the two runs. The results are copied out before cancelEditing releases
  // the session's data.
  const auto merge = [&](int bits) {
    Merged m;
    FakeApertureHost h;
    h.store = host.store;
    QStringList files;
    for (int k = 0; k < 3; ++k) {
      const std::string path = dir.file("twin" + std::to_string(bits) + "-" + std::to_string(k) + ".tif");
      EXPECT_TRUE(twins.write_tiff(k, bits, path));
      files << QString::fromStdString(path);
    }
    h.selectFiles(files);
    FakeUi u;
    // Without alignment nothing is cropped, so the source keeps the size of the twins. The buffer
    // and the row length used for the conversion below depend on that.
    u.dialog = [](MergeOptions* o) { o->needAlign = 0; };
    VantoralEditPlugIn p(&u);
    EXPECT_TRUE(p.initWithAPIManager(&h));
    p.beginEditSession();
    finishPreprocessing(p, u);
    EXPECT_EQ(p.cntError(), 0);
    EXPECT_EQ(p.dims().bps, bits);
    m.factors = p.exposureFactors();
    m.base = p.indexPhotoMediane();
    if (p.originalHdrData()) {
      const auto& hdr = *p.originalHdrData();
      m.hdr.resize(std::size_t(twins.width) * twins.height * 3);
      // The RGBE source is unpacked to three floats a pixel so that the two runs can be compared
      // as light values; the return value must equal the number of rows.
      EXPECT_EQ(vt::rgbe2fp(twins.width, twins.height, 3 * twins.width, 0, 0, hdr.data(), m.hdr.data()), twins.height);
    }
    if (p.tonemappedImageData()) m.preview = *p.tonemappedImageData();
    p.cancelEditing();
    return m;
  };
  const Merged m8 = merge(8), m16 = merge(16);
  // The checks inside merge do not stop the test, so this line does, before results of a failed
  // run are compared.
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(m16.factors, m8.factors);
  EXPECT_EQ(m16.base, m8.base);
  EXPECT_EQ(m8.base, 1);  // the EV -3 frame
  ASSERT_EQ(m8.factors.size(), 3u);
  // The frames are named three stops apart, a factor of 8 in light. The estimate comes from the
  // pictures, so only the order and a factor above 2 are asked for, with the darkest frame scaled
  // up most.
  EXPECT_GT(m8.factors[0], 2.0f * m8.factors[1]);
  EXPECT_GT(m8.factors[1], 2.0f * m8.factors[2]);
  // The 16-bit samples are linearised on their finer scale: the HDRs agree within a percent or
  // two, and their previews within rounding.
  ASSERT_EQ(m16.hdr.size(), m8.hdr.size());
  ASSERT_FALSE(m8.hdr.empty());
  double sum8 = 0, sum16 = 0;
  // Both sums run over the same number of samples, so their ratio is the ratio of the mean
  // brightness; a scale error between the depths shows here even if single pixels differ a little.
  for (std::size_t i = 0; i < m8.hdr.size(); ++i) sum8 += m8.hdr[i], sum16 += m16.hdr[i];
  EXPECT_NEAR(sum16 / sum8, 1.0, 0.03);
  ASSERT_EQ(m16.preview.size(), m8.preview.size());
  ASSERT_FALSE(m8.preview.isEmpty());
  const auto* a = reinterpret_cast<const std::uint8_t*>(m8.preview.constData());
  const auto* b = reinterpret_cast<const std::uint8_t*>(m16.preview.constData());
  // The preview is passed as a single row of size / 3 pixels, since only the difference sample by
  // sample matters and not the shape of the picture.
  const vt::testing::ImageDiff d = vt::testing::compare_images(vt::testing::image_ref(a, int(m8.preview.size() / 3), 1, 3),
                                                               vt::testing::image_ref(b, int(m16.preview.size() / 3), 1, 3));
  EXPECT_LT(d.meanAbs, 1.5) << "largest difference " << d.maxAbs;
}

TEST_F(PlugInSession, ReleasingTwiceDeletesTheDumpOnce) {
  // A file already holding the dump's name gets a numbered neighbour and stays as it was.
  std::string folder;
  ASSERT_TRUE(vt::platform::process_temp_folder().path(&folder));
  // The name the dump would get by itself is occupied before the session begins.
  const std::string taken = folder + "/" + vt::kTempFilePrefix + ".source.temp";
  std::ofstream(taken) << "taken";
  selectStillLife();
  ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
  plugin->beginEditSession();
  finishPreprocessing(*plugin, ui);
  const QString dump = plugin->sourceImagesDumpPath();
  ASSERT_FALSE(dump.isEmpty());
  EXPECT_NE(dump.toStdString(), taken);
  // The dump keeps the occupied name as its beginning and adds to it, which shows that it is a
  // neighbour and not an unrelated name.
  EXPECT_TRUE(dump.startsWith(QString::fromStdString(taken)));
  std::ifstream in(taken);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "taken");
  std::remove(taken.c_str());
  plugin->releaseMainObjects();
  EXPECT_FALSE(QFile::exists(dump));
  // A new file under the old dump's name stands for one written by somebody else after the first
  // release. The second release must have forgotten the path, or it would delete this file.
  std::ofstream(dump.toStdString()) << "someone else's";
  plugin->releaseMainObjects();
  EXPECT_TRUE(QFile::exists(dump));
  QFile::remove(dump);
  EXPECT_EQ(plugin->editWindow(), ui.window.get());  // the loaded window is still given
}

TEST_F(PlugInSession, CancelDuringTheMergeClosesFromTheEndHandler) {
  selectStillLife();
  std::promise<void> release;
  // A shared future is used because the hook is stored as a copyable function, and a plain future
  // cannot be copied into it.
  std::shared_future<void> latch = release.get_future().share();
  plugin->setAfterStackLoadedHook([latch] { latch.wait(); });
  plugin->beginEditSession();
  // The thread is held in the hook, so this falls within the merge without any timing. Closing has
  // to wait: the session only notes the wish, and the host hears nothing yet.
  plugin->cancelEditing();
  EXPECT_TRUE(plugin->needToClose());
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  // This has to come before finishPreprocessing, which otherwise waits for a thread that is itself
  // waiting for the latch.
  release.set_value();
  finishPreprocessing(*plugin, ui);
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(ui.ready, 0);  // no preview
  EXPECT_TRUE(plugin->releasedMainObjects());
}

TEST_F(PlugInSession, AVersionUnreadableInTheThreadIsReportedOnTheMainThread) {
  const std::string a = tiff("a.tif", 64, 64), b = tiff("b.tif", 64, 64);
  host.selectFiles({QString::fromStdString(a), QString::fromStdString(b)});
  // Validation has accepted the whole file by now; the thread then finds only its first 100 bytes.
  ui.beforeThread = [&] { std::filesystem::resize_file(b, 100); };
  prompts.expectAlert(0);
  plugin->beginEditSession();
  // The alert comes from the end handler, so it appears only once the main thread is served.
  finishPreprocessing(*plugin, ui);
  EXPECT_EQ(prompts.records().back().message, "Error while merging into HDR - a photo could no longer be read - error code: -4");
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(plugin->cntError(), 1);
  EXPECT_EQ(ui.ready, 0);
  EXPECT_EQ(plugin->editWindow(), nullptr);
}

TEST_F(PlugInSession, ASingleVersionUnreadableInTheThreadIsALoadingError) {
  const std::string a = tiff("a.tif", 64, 64);
  host.selectFiles({QString::fromStdString(a)});
  ui.beforeThread = [&] { std::filesystem::resize_file(a, 100); };
  prompts.expectAlert(0);
  plugin->beginEditSession();
  finishPreprocessing(*plugin, ui);
  // With one photo there is no merge to speak of, so the same kind of failure is worded as a
  // loading error.
  EXPECT_EQ(prompts.records().back().message,
            "Error while loading - a photo could not be read: it is damaged or not a supported image - error code: -4");
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

TEST_F(PlugInSession, SingleVersionWithNoiseReductionGivesTheDenoisedPseudoHdr) {
  host.store["Preferences"] = QVariantMap{};  // ask about noise, not about aberrations
  host.selectFiles({QString::fromStdString(kStillLife + "ev-3.tif")});
  plugin->setReportedProcessors(4);
  prompts.expectAlert(0);  // "Yes"
  plugin->beginEditSession();
  // The noise question must be the only prompt: no stored aberration setting means no question
  // about it.
  ASSERT_EQ(prompts.records().size(), 1u);
  EXPECT_EQ(prompts.records()[0].title, "Do you want to reduce noise?");
  finishPreprocessing(*plugin, ui);
  ASSERT_TRUE(plugin->originalHdrData().has_value());

  // The expected source is built here with the same steps, decoding, noise reduction and
  // conversion to RGBE, and the session's result must match it byte for byte.
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(kStillLife + "ev-3.tif", &im), vt::platform::kDecodeOk);
  // The row length is wanted in samples, so the bytes of a row are divided by the bytes of a
  // sample: 8 bits give 1, 16 bits give 2.
  const int row = static_cast<int>(im.bytesPerRow / (im.bits / 8));
  // The work area is sized with the same 1024 and 4 that denoise2 gets below; the 4 is the
  // processor count reported to the session. They must stay equal for the buffer to fit.
  std::vector<std::uint8_t> work(static_cast<std::size_t>(vt::mem4denoise(im.width, im.height, 1024, 4)));
  std::vector<std::uint8_t> den(im.pixels.size());
  float params[21];
  // The defaults fill the block first and the one changed value follows; the other way round the
  // change would be overwritten.
  vt::nr_def(params);
  params[0] = 1.5f;
  ASSERT_GE(vt::denoise2(im.width, im.height, im.spp, row, im.bits, 1024, 4, params, work.data(), im.pixels.data(), den.data()), 0);
  const std::vector<float> table = pseudoHdrTable(im.bits);
  std::vector<std::uint8_t> expect(std::size_t(im.width) * im.height * 4);
  vt::convert_to_rgbe(im.bits, im.width, im.height, im.spp, row, 0, table.data(), den.data(), expect.data());
  const auto& got = *plugin->originalHdrData();
  ASSERT_EQ(got.size(), expect.size());
  EXPECT_EQ(std::memcmp(got.data(), expect.data(), expect.size()), 0);
}

TEST_F(PlugInSession, DestroyedWhileTheThreadWaitsToHandOver) {
  selectStillLife();
  ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
  plugin->beginEditSession();
  // The thread ends its work and waits for the main thread, which does not serve it.
  while (plugin->preprocessingInProgress()) std::this_thread::yield();
  plugin.reset();  // joins without running the end handler and without a deadlock
  EXPECT_EQ(ui.ended, 0);
  // The queued hand-over is delivered now that its plug-in is gone, and it must not touch the
  // window or the host.
  QCoreApplication::processEvents();  // the stale hand-over does nothing
  EXPECT_EQ(ui.ended, 0);
  EXPECT_EQ(host.count("cancelEditSession"), 0);
}

TEST_F(PlugInSession, DestroyedDuringPreprocessing) {
  selectStillLife();
  std::promise<void> entered, release;
  std::shared_future<void> latch = release.get_future().share();
  plugin->setAfterStackLoadedHook([&entered, latch] {
    entered.set_value();
    latch.wait();
  });
  plugin->beginEditSession();
  // Waits until the thread is really inside the hook, so that the destruction below cannot come
  // before the work has begun.
  entered.get_future().wait();
  // Destroying the plug-in joins the held thread and blocks the main thread, so the release has to
  // come from another one.
  std::thread releaser([&] { release.set_value(); });
  plugin.reset();
  // The releaser uses the promise on this stack frame and must be finished before the frame goes.
  releaser.join();
  EXPECT_EQ(ui.ready, 0);
}

TEST_F(PlugInSession, AMergeWithoutResultIsReportedAsMinusThree) {
  const std::string a = tiff("a.tif", 64, 64), b = tiff("b.tif", 64, 64);
  host.selectFiles({QString::fromStdString(a), QString::fromStdString(b)});
  // With alignment on, the failing allocations would hit the aligner first and its code would be
  // shown instead of the merge's.
  ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
  prompts.expectAlert(0);
  {
    // Every engine allocation of the thread after the stack fails: the merge front gives no image.
    vt::testing::AllocFailureScope fail(2, -1);
    plugin->beginEditSession();
    // The thread has to be joined inside the scope; otherwise allocation could work again while
    // the merge is still running.
    finishPreprocessing(*plugin, ui);
  }
  EXPECT_EQ(prompts.records().back().message, "Error while merging into HDR - the photos could not be merged into one HDR image - error code: -3");
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_TRUE(plugin->sourceImagesDumpPath().isEmpty());
}


TEST_F(PlugInSession, AStackThatCannotBeAllocatedIsMinusFour) {
  const std::string a = tiff("a.tif", 64, 64), b = tiff("b.tif", 64, 64);
  host.selectFiles({QString::fromStdString(a), QString::fromStdString(b)});
  ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
  prompts.expectAlert(0);
  {
    vt::testing::AllocFailureScope fail(1);  // the stack is the thread's first allocation
    plugin->beginEditSession();
    finishPreprocessing(*plugin, ui);
  }
  // Code -4 also stands for a photo that could no longer be read, so the text is what tells the
  // two failures apart.
  EXPECT_EQ(prompts.records().back().message, "Error while merging into HDR - there is not enough memory to hold the photos - error code: -4");
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(ui.ready, 0);
  EXPECT_TRUE(plugin->sourceImagesDumpPath().isEmpty());
}

TEST_F(PlugInSession, ADumpThatCannotBeWrittenLeavesNoDumpAndNoFile) {
  std::string folder;
  ASSERT_TRUE(vt::platform::process_temp_folder().path(&folder));
  // Looks for the name part anywhere in the file name, so that dumps with an added number are
  // counted as well.
  const auto dumps = [&folder] {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().find(".source.temp") != std::string::npos) ++count;
    return count;
  };
  // The folder is shared by the whole process, so the count is compared with the one from before
  // the session and not with zero.
  const int before = dumps();
  selectStillLife();
  ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
  {
    vt::testing::WriteFailureScope full(4096);  // the disk fills up during the dump
    plugin->beginEditSession();
    finishPreprocessing(*plugin, ui);
  }
  ASSERT_EQ(ui.ready, 1);  // the merge itself stands: previews go on
  EXPECT_TRUE(plugin->sourceImagesDumpPath().isEmpty());
  EXPECT_EQ(dumps(), before);  // the partial dump is removed
  // Done with a fusion needs the dump: the result is said not to be made, and why.
  plugin->setCurMethod(10);
  prompts.expectAlert(0);
  // The first session's end has already raised the counter, so the wait below needs the present
  // value to notice the next end.
  const int ends = ui.ended;
  plugin->continueDoneEditing();
  test_wait::serveMainThreadUntil([&] { return ui.ended != ends; });  // Done's end hides the progress panel
  // The thread is joined before the prompt is read and before the session is cancelled, so the
  // cancel finds no work under way and closes directly.
  plugin->waitForPreprocessing();
  ASSERT_FALSE(prompts.records().empty());
  EXPECT_TRUE(prompts.records().back().message.endsWith("no copy of the photos was kept for fusion - error code: -5"));
  plugin->cancelEditing();
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}



// A merge whose aligner (type 1: features, 0: translation) runs out of memory: the aligner's own
// code is shown, not the merge's, and the session cancelled.
class PlugInFailedAlignment : public PlugInSession, public ::testing::WithParamInterface<int> {};

TEST_P(PlugInFailedAlignment, StillMergesThenReportsTheAlignersCode) {
  const int type = GetParam();
  const std::string a = tiff("a.tif", 96, 96), b = tiff("b.tif", 96, 96);
  host.selectFiles({QString::fromStdString(a), QString::fromStdString(b)});
  ui.dialog = [type](MergeOptions* o) {
    o->needAlign = 1;
    o->alignType = type;
  };
  prompts.expectAlert(0);
  vt::testing::CaptureFd out(1);
  {
    vt::testing::AllocFailureScope fail(2, -1);  // every allocation after the stack
    plugin->beginEditSession();
    finishPreprocessing(*plugin, ui);
  }
  const std::string printed = out.finish();
  ASSERT_FALSE(prompts.records().empty());
  const QString message = prompts.records().back().message;
  EXPECT_EQ(message, "Error while merging into HDR - there is not enough memory to align the photos - error code: -4");
  EXPECT_FALSE(message.endsWith("error code: -3"));  // the aligner's code, not the merge's
  // Only the minus sign is matched after the text: the log gives the aligner's own code, and any
  // negative value will do.
  EXPECT_NE(printed.find("Alignment could not proceed - returned code is:  -"), std::string::npos) << printed;
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(ui.ready, 0);
}

INSTANTIATE_TEST_SUITE_P(BothAligners, PlugInFailedAlignment, ::testing::Values(1, 0));

// Sessions with the preset column.
class PlugInThumbnails : public PlugInSession {
 protected:
  void SetUp() override {
    // The base class creates the plug-in, so it has to run first; the column is then set before a
    // session begins.
    PlugInSession::SetUp();
    plugin->setThumbColumn(&column);
  }
  // The column belongs to this class and is destroyed before the members of the base class. The
  // plug-in holds a pointer to it, so it has to go here, while the column still exists.
  void TearDown() override { plugin.reset(); }
  // Starts a session on the still-life bracket and serves the main thread until its
  // preprocessing has ended (the thumbnail run may still go on).
  void startStillLife() {
    selectStillLife();
    ui.dialog = [](MergeOptions* o) { o->needAlign = 0; };
    plugin->beginEditSession();
    // Unlike finishPreprocessing this does not wait for the thumbnails, so a test can act while
    // the run that follows the first preview is still going.
    test_wait::serveMainThreadUntil([&] { return ui.ended != 0; });
    plugin->waitForPreprocessing();
  }
  // Needs a finished run, since it reads the records without testing that there are any. The
  // pointer leads into the plug-in's own list and holds only as long as that list is not replaced;
  // an unknown label gives null.
  const ThumbnailRecord* record(const QString& label) const {
    for (const ThumbnailRecord& r : *plugin->factoryViewArr())
      if (r.label == label) return &r;
    return nullptr;
  }
  FakeColumn column;
};

TEST_F(PlugInThumbnails, AfterTheMergeEveryPresetIsRenderedAndShown) {
  // With the category "All" nothing is filtered out, so the number shown below equals the number
  // of records.
  host.store["ThumbListCategory"] = "All";
  startStillLife();
  EXPECT_EQ(column.created, 1);
  // The value is 10 while a run goes on and 0 after it. Which of the two is met here depends on
  // timing, and both are multiples of 10.
  EXPECT_EQ(plugin->thumbRefreshingInProgress() % 10, 0);
  finishThumbnails(*plugin);
  ASSERT_TRUE(plugin->factoryViewArr().has_value());
  const auto& records = *plugin->factoryViewArr();
  ASSERT_EQ(records.size(), 32u);
  const IntSize base = thumbnailBaseSize(plugin->basePreviewWidth(), plugin->basePreviewHeight());
  for (const ThumbnailRecord& r : records) {
    ASSERT_FALSE(r.image.isNull()) << r.label.toStdString();
    EXPECT_EQ(r.image.size(), QSize(base.w, base.h)) << r.label.toStdString();
  }
  // The pictures are handed to the column once for the whole run, not once for each preset.
  EXPECT_EQ(column.imagesSet, 1);
  EXPECT_EQ(column.shown.size(), 32u);
  EXPECT_EQ(column.frame.width, 120);  // a landscape bracket
  EXPECT_EQ(column.spacing, 11);
  EXPECT_EQ(column.highlighted, "");  // nothing framed right after a run
  EXPECT_EQ(column.categories, (QStringList{"All", "Short List", "Artistic", "Realistic", "Black & White", "Fusion"}));
  // A preset chosen from the pop-up frames its thumbnail.
  plugin->setPreset("Painterly");
  EXPECT_EQ(column.highlighted, "Painterly");
}

TEST_F(PlugInThumbnails, AClickAppliesThePresetOnlyWithThePreviewOn) {
  startStillLife();
  finishThumbnails(*plugin);
  const ThumbnailRecord* painterly = record("Painterly");
  ASSERT_NE(painterly, nullptr);
  // These are the three entries of a click, copied from the record itself, so a click that is
  // accepted must apply exactly this block.
  const QVariantMap click{{"presetLabel", painterly->label}, {"presetParam", painterly->settings},
                          {"presetMethod", painterly->method}};
  plugin->setPreviewState(false);
  plugin->thumbSelected(click);
  EXPECT_TRUE(ui.applied.empty());
  plugin->setPreviewState(true);
  // An empty click and one whose label and method do not go together with the given settings must
  // both be ignored, with the preview on as well.
  plugin->thumbSelected({});
  plugin->thumbSelected({{"presetLabel", "Wide"}, {"presetParam", painterly->settings}, {"presetMethod", 15}});
  EXPECT_TRUE(ui.applied.empty());
  // Put back to the marker for no call, so that the name found below can only come from the click
  // that follows.
  column.highlighted = "?";
  plugin->thumbSelected(click);
  ASSERT_EQ(ui.applied.size(), 1u);
  EXPECT_EQ(ui.applied[0].method, 1);
  EXPECT_EQ(ui.applied[0].block, painterly->settings);
  EXPECT_EQ(ui.applied[0].name.value_or("?"), "Painterly");
  EXPECT_EQ(plugin->currentPresetName().value_or("?"), "Painterly");
  EXPECT_EQ(column.highlighted, "Painterly");
}

TEST_F(PlugInThumbnails, ARunIsRefusedWhileOneGoesOnAndAZoomFreesNothingItReads) {
  std::promise<void> release;
  std::shared_future<void> latch = release.get_future().share();
  // Counts the runs that have really started. It is raised in the thumbnail thread and read here,
  // hence the atomic.
  std::atomic<int> held{0};
  plugin->setBeforeThumbnailsHook([latch, &held] {
    ++held;
    latch.wait();
  });
  startStillLife();
  while (held.load() == 0) std::this_thread::yield();
  EXPECT_EQ(plugin->thumbRefreshingInProgress(), 10);
  plugin->generatePresetViewsArr();  // refused
  EXPECT_EQ(column.created, 1);
  // A smaller preview replaces the session's sources while the run holds its copies.
  plugin->changeBasePreviewSizeTo(plugin->previewLevels().minLevel, false);
  release.set_value();
  finishThumbnails(*plugin);
  // One start in total: the refused call neither ran at once nor was put off until later.
  EXPECT_EQ(held.load(), 1);
  ASSERT_TRUE(plugin->factoryViewArr().has_value());
  for (const ThumbnailRecord& r : *plugin->factoryViewArr()) EXPECT_FALSE(r.image.isNull()) << r.label.toStdString();
}

TEST_F(PlugInThumbnails, CancelDuringARunStopsAndJoinsItThenCloses) {
  // The run waits at its start until the session asks it to stop.
  VantoralEditPlugIn* p = plugin.get();
  // The run goes on only when it sees the stop request, so cancelEditing has to raise the request
  // before it joins; in the other order both sides would wait for each other.
  plugin->setBeforeThumbnailsHook([p] {
    while (!p->thumbnailStopRequested()) std::this_thread::yield();
  });
  startStillLife();
  EXPECT_EQ(plugin->thumbRefreshingInProgress(), 10);
  plugin->cancelEditing();
  // In contrast to a cancel during the merge, nothing is put off: the run is joined within the
  // call and the host is told at once.
  EXPECT_FALSE(plugin->needToClose());
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(plugin->thumbRefreshingInProgress(), 0);
  EXPECT_TRUE(plugin->releasedMainObjects());
  EXPECT_FALSE(plugin->factoryViewArr().has_value());
  // The run's end, queued meanwhile, changes nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(column.imagesSet, 0);
  EXPECT_EQ(host.count("cancelEditSession"), 1);
}

TEST_F(PlugInThumbnails, AFailedRunLeavesTheColumnEmptyUntilTheNextCategoryChoice) {
  // The run's first allocation (its base image) fails.
  plugin->setBeforeThumbnailsHook([] { vt::hooks::set_alloc_failures(1, 1); });
  startStillLife();
  finishThumbnails(*plugin);
  // Both the hook and the failure count are taken back, so that the second run can succeed.
  plugin->setBeforeThumbnailsHook({});
  vt::hooks::set_alloc_failures(0);
  EXPECT_FALSE(plugin->factoryViewArr().has_value());
  EXPECT_EQ(column.released, 1);
  EXPECT_TRUE(column.shown.empty());
  // The end handler started no other run.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(plugin->thumbRefreshingInProgress(), 0);
  EXPECT_EQ(column.created, 1);
  // The next category choice tries once more, then shows only that category.
  plugin->clickPresetCategory("Black & White");
  EXPECT_EQ(column.created, 2);
  finishThumbnails(*plugin);
  ASSERT_TRUE(plugin->factoryViewArr().has_value());
  EXPECT_EQ(host.store.value("ThumbListCategory").toString(), "Black & White");
  ASSERT_FALSE(column.shown.empty());
  EXPECT_LT(column.shown.size(), 32u);
  // The column shows indices into the record list, so each one is looked up there and its
  // categories are checked.
  for (int i : column.shown)
    EXPECT_TRUE((*plugin->factoryViewArr())[static_cast<std::size_t>(i)].categories.contains("Black & White"));
  // Another choice filters the same records without rendering again.
  plugin->clickPresetCategory("All");
  EXPECT_EQ(column.created, 2);
  EXPECT_EQ(column.shown.size(), 32u);
}

TEST_F(PlugInThumbnails, AStoredFusionCategoryWithOneVersionSelectsAll) {
  host.store["ThumbListCategory"] = "Fusion";
  host.selectFiles({QString::fromStdString(tiff("p.tif", 60, 40))});
  plugin->beginEditSession();
  // With one photo there is nothing to fuse: "Fusion" is missing from the menu, and the stored
  // choice of it falls back to "All".
  EXPECT_EQ(column.categories, (QStringList{"All", "Short List", "Artistic", "Realistic", "Black & White"}));
  EXPECT_EQ(column.category, "All");
  EXPECT_EQ(plugin->presetCategory(), "All");
  finishPreprocessing(*plugin, ui);
  ASSERT_TRUE(plugin->factoryViewArr().has_value());
  // Five fewer than the 32 records a bracket gives.
  EXPECT_EQ(plugin->factoryViewArr()->size(), 27u);
  // A flat photo: the presets that clip black and white fail and keep an empty picture.
  EXPECT_FALSE(plugin->factoryViewArr()->front().image.isNull());
  // A stored category of another type is ignored too.
  host.store["ThumbListCategory"] = 7;
  plugin->populatePresetCategoryMenu();
  EXPECT_EQ(column.category, "All");
  // A category that the menu does offer is taken over, which shows that the fallback to "All"
  // applies only to values it cannot use.
  host.store["ThumbListCategory"] = "Artistic";
  plugin->populatePresetCategoryMenu();
  EXPECT_EQ(column.category, "Artistic");
}

}  // namespace
}  // namespace vt::plugin
