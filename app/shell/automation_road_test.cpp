// The Lightroom client's road end to end: the application wired as the program wires it
// (offscreen, scripted prompts answering every dialog) answers on the channel as the user's
// running instance, and the real VantoralClient, started as a child program, hands it a
// folder of photos and waits for the result. Each test has its own runtime, configuration
// and data folders.
#include "app/shell/application_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/merge/qt/PreprocessingController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/refusal_cases_test_fixture.h"
#include "app/shell/MyDocument.h"
#include "app/shell/app_windows_fixture.h"
#include "app/shell/automation_endpoint.h"
#include "app/shell/shell_test_fixture.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/VTPreview.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/tiff_writer.h"
#include "platform/document.h"
#include "platform/image_decoder.h"
#include "platform/local_channel.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "testing/held_alerts.h"
#include "testing/ramp_photo.h"
#include "testing/tiff_layouts.h"

extern char** environ;

namespace vt::app {
namespace {

namespace ch = vt::platform::channel;
namespace fs = std::filesystem;
using vt::platform::DocumentController;

const std::string kBracket = VT_DATA_DIR "/bracket_stilllife/";

// Frame `k` of a tiny bracket of 8-bit RGB photos, each four times as bright as the one before
// (clipped at 255), and the image-write record that describes its pixels.
std::vector<std::uint8_t> tinyFrame(int width, int height, int k, ImageWriteSpec* spec) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        px[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::min(255, (8 + x + y + 6 * c) << (2 * k)));
  *spec = ImageWriteSpec{};
  (*spec)[kSpecWidth] = width;
  (*spec)[kSpecHeight] = height;
  (*spec)[kSpecSpp] = 3;
  (*spec)[kSpecBits] = 8;
  return px;
}

std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// The settings panel of the document merged from the photos of `folder`.
tonemap::SettingsPanelController* settingsPanelFor(const std::string& folder) {
  for (MyDocument* doc : openDocuments()) {
    if (QFileInfo(doc->fileName()).absolutePath() != QString::fromStdString(folder)) continue;
    for (auto* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p;
  }
  return nullptr;
}

tonemap::SettingsPanelController* settingsPanel() {
  for (MyDocument* doc : openDocuments())
    for (auto* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p;
  return nullptr;
}

// Serves the event loop until `done` holds, for ten minutes at the most.
bool serveUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 600000); }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whether a process has ended: no such process, or one that waits to be reaped.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// The client, a child program with its output in files of the test.
class ClientRun {
 public:
  ClientRun(const std::vector<std::string>& args, const std::string& outputStem) : out_(outputStem + ".out") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (outputStem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(VT_CLIENT_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VT_CLIENT_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ClientRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      finished();
    }
  }
  // Whether it has ended (the event loop keeps running meanwhile when polled from it).
  bool finished() {
    if (pid_ <= 0) return true;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid_ = -1;
    return true;
  }
  // Serves the application until the client ends; its exit status.
  int status() {
    EXPECT_TRUE(serveUntil([this] { return finished(); }));
    return status_;
  }
  std::string out() const { return slurp(out_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_;
};

class AutomationRoadTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    useOwnRuntimeFolder();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    frame_ = std::make_unique<ApplicationFrame>();
    wiring_ = std::make_unique<ApplicationWiring>(*frame_);
    endpoint_ = std::make_unique<AutomationEndpoint>(frame_->delegate());
    ASSERT_TRUE(endpoint_->start());
    ASSERT_TRUE(endpoint_->isRunningInstance());
  }
  void TearDown() override {
    endpoint_.reset();
    for (MyDocument* doc : openDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    wiring_.reset();
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    ShellTest::TearDown();
  }

  // A folder of the test holding copies of the bracket's frames under the given names.
  std::string photos(const std::string& name, const std::vector<std::pair<std::string, std::string>>& copies) {
    const std::string folder = dir_.file(name);
    fs::create_directories(folder);
    for (const auto& [from, to] : copies) fs::copy_file(kBracket + from, folder + "/" + to);
    return folder;
  }
  std::string bracket(const std::string& name) {
    return photos(name, {{"ev+0.tif", "ev+0.tif"}, {"ev-3.tif", "ev-3.tif"}, {"ev-6.tif", "ev-6.tif"}});
  }
  // A tiny bracket of three JPEG photos (1/250, 1/60 and 1/15 s) of `width` x `kHeight`
  // pixels, written by the test: the merged picture's width tells whose it is.
  std::string tinyBracket(const std::string& name, int width, int kHeight = 48) {
    const std::string folder = dir_.file(name);
    fs::create_directories(folder);
    const std::pair<int, int> shots[] = {{1, 250}, {1, 60}, {1, 15}};
    for (int k = 0; k < 3; ++k) {
      ImageWriteSpec spec;
      const std::vector<std::uint8_t> px = tinyFrame(width, kHeight, k, &spec);
      MetadataBuf meta{};
      meta.numExposure = shots[k].first;
      meta.denExposure = shots[k].second;
      meta.numAperture = 80;
      meta.denAperture = 10;
      meta.iso = 100;
      GpsInfo gps{};
      const std::string path = folder + "/p" + std::to_string(k) + ".jpg";
      EXPECT_EQ(VTwritejpg(path.c_str(), 95, &spec, width * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, px.data()),
                kHeight);
    }
    return folder;
  }
  // A w x h ramp photo written by the test and opened with File > Open: its document (null,
  // with a failure, unless exactly one document is open).
  MyDocument* openedThroughTheMenu(const std::string& name, int w, int h) {
    const std::string path = dir_.file(name + ".tif");
    EXPECT_TRUE(vt::testing::write_ramp_photo(path, w, h, 3, 8, 0));
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
    frame_->menu().action(QStringLiteral("openDocument"))->trigger();
    EXPECT_EQ(openDocuments().size(), 1u);
    return openDocuments().size() == 1 ? openDocuments().front() : nullptr;
  }
  // The process button of the panel, pressed with its window shown.
  static QAbstractButton* processButton(tonemap::SettingsPanelController* panel) {
    return panel->outlet<QAbstractButton>("btnProcess");
  }
  static void process(tonemap::SettingsPanelController* panel) {
    panel->showWindow();
    press(processButton(panel));
  }
  // The width of the picture in a file; 0 when it cannot be read.
  static int widthOf(const std::string& path) {
    vt::platform::DecodedImage image;
    return vt::platform::decode_image_file(path, &image) == vt::platform::kDecodeOk ? image.width : 0;
  }

  std::unique_ptr<ClientRun> client(const std::vector<std::string>& args) {
    return std::make_unique<ClientRun>(args, dir_.file("client" + std::to_string(++runs_)));
  }

  std::unique_ptr<ApplicationFrame> frame_;
  std::unique_ptr<ApplicationWiring> wiring_;
  std::unique_ptr<AutomationEndpoint> endpoint_;
  int runs_ = 0;
};

// The road: a bracket exported into a temporary export folder, merged with the request's
// options, tone-mapped and processed, the result saved where the client asked, the client
// told 0; the exported photos are deleted with the document's contents, the result and its
// folder stay.
TEST_F(AutomationRoadTest, BracketMergedToneMappedAndSavedForTheWaitingClient) {
  const std::string folder = bracket("temp_lrexport2vantoral_0123456789");
  const std::string out = folder + "/VantoralResult.tif";
  auto run = client({"-a1", "-w", "-o", out, "-fo", folder, "ToneMap", "ev+0.tif"});

  // The merge ran with the request's options, stored as the merge preferences, and tone
  // mapping opened on its result.
  ASSERT_TRUE(serveUntil([] { return settingsPanel() != nullptr; }));
  const QVariantMap align = prefs().dictionaryForKey("PreprocessingSettings").value("AlignmentSettings").toMap();
  EXPECT_EQ(align.value("NeedAlignment").toInt(), 1);
  EXPECT_EQ(align.value("AlignmentType").toInt(), 0);
  EXPECT_EQ(align.value("Crop").toInt(), 1);
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 2);  // the panel took the request
  tonemap::SettingsPanelController* panel = settingsPanel();
  panel->showWindow();
  press(panel->outlet<QAbstractButton>("btnProcess"));
  EXPECT_EQ(run->status(), 0) << run->out();
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);

  vt::platform::DecodedImage image;
  ASSERT_EQ(vt::platform::decode_image_file(out, &image), vt::platform::kDecodeOk);
  // The bracket was shot from a tripod: shift alignment moves no photo and crops nothing.
  EXPECT_EQ(image.width, 1240);
  EXPECT_EQ(image.height, 846);
  EXPECT_EQ(image.bits, 8);
  const std::string bytes = slurp(out);
  EXPECT_NE(bytes.find("<x:xmpmeta"), std::string::npos);
  vt::ExifInfo saved{}, median{};
  ASSERT_EQ(vt::getExifData(out.c_str(), vt::kExifKindTiff, &saved), 1);
  ASSERT_EQ(vt::getExifData((kBracket + "ev-3.tif").c_str(), vt::kExifKindTiff, &median), 1);
  EXPECT_NEAR(saved.exposureTime, median.exposureTime, 1e-7f);
  for (const char* photo : {"ev+0.tif", "ev-3.tif", "ev-6.tif"}) EXPECT_FALSE(fs::exists(folder + "/" + photo)) << photo;
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(AutomationRoadTest, FailedChecksAndRefusalsEndTheClient) {
  // Photos of two kinds: the merge's checks refuse them and tell the client.
  const std::string mixed = photos("mixed", {{"ev+0.tif", "a.tif"}, {"ev-3.tif", "b.jpg"}});
  prompts_->expectAlert(0);
  auto run = client({"-w", "-o", dir_.file("o.tif"), "-fo", mixed, "ToneMap", "a.tif"});
  EXPECT_EQ(run->status(), 1) << run->out();
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
  // An empty folder: refused at once.
  fs::create_directory(dir_.file("empty"));
  auto empty = client({"-w", "-o", dir_.file("o.tif"), "-fo", dir_.file("empty"), "ToneMap", "a.tif"});
  EXPECT_EQ(empty->status(), 255);
  EXPECT_NE(empty->out().find("retour AEGetDescData: -2\n"), std::string::npos);
  // A single photo that cannot be opened: the opening reports it, and the client hears 1.
  const std::string broken = dir_.file("broken");
  fs::create_directory(broken);
  std::ofstream(broken + "/IMG_1.tif") << "not a photo";
  prompts_->expectAlert(0);
  auto bad = client({"-w", "-o", dir_.file("o.tif"), "-fo", broken, "ToneMap", "IMG_1.tif"});
  EXPECT_EQ(bad->status(), 1) << bad->out();
}

// A single photo whose 32-bit layout no reader takes (float grey with two extra samples is
// read as grey; 32-bit integers, float YCbCr, LogLuv are not): its opening is refused with
// one notice naming the layout, no document stays, nothing is written and the client hears 1.
TEST_F(AutomationRoadTest, ASinglePhotoOfARefusedFloatLayoutEndsTheClientWithItsFailure) {
  using vt::testing::TiffExtras;
  const struct {
    vt::testing::TiffLayoutCase layout;
    const char* reason;
  } cases[] = {
      {{1, 32, 2, TiffExtras::None}, "TIFF with 32-bit unsigned integer samples not supported."},
      {{3, 32, 6, TiffExtras::None}, "TIFF in YCbCr colour with 32-bit floating point samples not supported."},
      {{3, 32, 32845, TiffExtras::None}, "TIFF in LogLuv colour not supported: only RGB and grey photos are read."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string folder = dir_.file("refused" + std::to_string(++n));
    fs::create_directory(folder);
    ASSERT_TRUE(vt::testing::write_tiff_fixture(folder + "/IMG_1.tif", vt::testing::tiff_layout_page(c.layout, 16, 12)));
    const std::string out = dir_.file("o" + std::to_string(n) + ".tif");
    prompts_->expectAlert(0);
    const std::size_t before = prompts_->records().size();
    auto run = client({"-w", "-o", out, "-fo", folder, "ToneMap", "IMG_1.tif"});
    EXPECT_EQ(run->status(), 1) << run->out();
    ASSERT_EQ(prompts_->records().size(), before + 1);
    EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not open IMG_1.tif."));
    EXPECT_EQ(prompts_->records().back().informativeText, QString::fromLatin1(c.reason));
    EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
    EXPECT_TRUE(openDocuments().empty());
    EXPECT_FALSE(fs::exists(out));
  }
}

// The refusal table's reasons as they reach the application through a waiting client: a single
// photo refused at its opening or where tone mapping would begin, a set refused by the merge's
// checks. Each is said as the program's own roads say it, naming the photo, and the client
// hears 1 with nothing written.
TEST_F(AutomationRoadTest, EveryRefusalOfTheTableEndsTheWaitingClientNamingThePhoto) {
  const std::string good = dir_.file("good.tif");
  ASSERT_TRUE(test::writePhoto(good, 24, 16));
  int n = 0;
  for (const test::Refused& r : test::refusedPhotos()) {
    const bool single = !r.opened.message.isEmpty() || !r.toneMapped.isEmpty();
    const bool set = !single && !r.bracketed.message.isEmpty();
    if (!single && !set) continue;  // a size question, asked before any refusal
    SCOPED_TRACE(r.name);
    const std::string folder = dir_.file("table" + std::to_string(++n));
    fs::create_directory(folder);
    ASSERT_TRUE(r.write(folder + "/" + r.name));
    if (set) fs::copy_file(good, folder + "/good.tif");
    const std::string out = dir_.file("table" + std::to_string(n) + ".tif");
    const bool psd = r.name.ends_with(".psd");
    const std::size_t before = prompts_->records().size();
    for (int i = 0; i < (psd ? 2 : 1); ++i) prompts_->expectAlert(0);
    auto run = client({"-w", "-o", out, "-fo", folder, "ToneMap", r.name});
    EXPECT_EQ(run->status(), 1) << run->out();
    ASSERT_EQ(prompts_->records().size(), before + (psd ? 2 : 1));
    const auto& alert = prompts_->records().back();
    if (!r.opened.message.isEmpty()) {
      EXPECT_EQ(alert.message, r.opened.message);
      EXPECT_EQ(alert.informativeText, r.opened.informative);
    } else if (!r.toneMapped.isEmpty()) {
      EXPECT_EQ(alert.message, r.toneMapped);
    } else {
      // The set's order is the folder's: the refused photo is named, the other one maybe too.
      EXPECT_EQ(alert.message, r.bracketed.message);
      EXPECT_TRUE((alert.message + alert.informativeText).contains(QString::fromStdString(r.name)))
          << alert.informativeText.toStdString();
    }
    EXPECT_TRUE(serveUntil([this] { return frame_->delegate().automationRequests().empty(); }));
    EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
    for (MyDocument* doc : openDocuments()) delete doc;
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(n, 8);  // every reason but a size that differs, which the merge asks about
}

// A folder of photos cut short (whole headers, no pixels, no exposure data): the set is refused
// with one alert that names a photo and says why, before any exposure question, and the client
// hears its failure.
TEST_F(AutomationRoadTest, UnreadablePhotosAreRefusedWithTheirReasonBeforeAnyExposureQuestion) {
  const std::string folder = bracket("cut");
  for (const char* name : {"ev+0.tif", "ev-3.tif", "ev-6.tif"}) fs::resize_file(folder + "/" + name, 300);
  prompts_->expectAlert(0);
  auto run = client({"-w", "-o", dir_.file("o.tif"), "-fo", folder, "ToneMap", "ev+0.tif"});
  EXPECT_EQ(run->status(), 1) << run->out();
  const auto& said = prompts_->records();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].kind, vt::testing::PromptRecord::Kind::Alert);
  EXPECT_TRUE(said[0].message.startsWith(QStringLiteral("Could not load file: ev"))) << said[0].message.toStdString();
  EXPECT_TRUE(said[0].informativeText.startsWith(QStringLiteral("Not a readable TIFF file")))
      << said[0].informativeText.toStdString();
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
  EXPECT_TRUE(serveUntil([] { return openDocuments().empty(); }));
  EXPECT_FALSE(fs::exists(dir_.file("o.tif")));
}

TEST_F(AutomationRoadTest, SinglePhotoOpensToneMappingAndQuittingAnswersTheClient) {
  const std::string folder = photos("single", {{"ev-3.tif", "IMG_10.tif"}});
  // The notice about tone-mapping a single photo, answered OK.
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  auto run = client({"-w", "-o", dir_.file("o.tif"), "-fo", folder, "ToneMap", "IMG_10.tif"});
  ASSERT_TRUE(serveUntil([] { return settingsPanel() != nullptr; }));
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->fileName(), QString::fromStdString(folder + "/IMG_10.tif"));
  EXPECT_EQ(frame_->delegate().automationDico().value("outputPath").toString(), QString::fromStdString(dir_.file("o.tif")));
  EXPECT_TRUE(frame_->delegate().applicationShouldTerminate());
  EXPECT_EQ(run->status(), 1) << run->out();
}

// Quit from the menu while a client waits: the document in tone mapping is asked about once
// ("Don't Save"), the client is answered, the documents close and the program's event loops
// end once.
TEST_F(AutomationRoadTest, QuitWhileAClientWaitsAnswersItAndEnds) {
  const std::string folder = photos("waiting", {{"ev-3.tif", "IMG_11.tif"}});
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  int loopsEnded = 0;
  frame_->delegate().services().endEventLoops = [&loopsEnded] { ++loopsEnded; };
  auto run = client({"-w", "-o", dir_.file("o.tif"), "-fo", folder, "ToneMap", "IMG_11.tif"});
  ASSERT_TRUE(serveUntil([] { return settingsPanel() != nullptr; }));
  EXPECT_GT(frame_->delegate().automationWaitAction(), 0);
  QAction* quit = frame_->menu().action(QStringLiteral("terminate"));
  ASSERT_NE(quit, nullptr);
  if (openDocuments().at(0)->isDocumentEdited()) prompts_->expectAlert(2);
  quit->trigger();
  EXPECT_EQ(loopsEnded, 1);
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
  EXPECT_EQ(run->status(), 1) << run->out();
}

// Quit while a client waits, with another document whose saved image has since been given a
// new one (an undo back past the save, then an edit): that document is asked about once, and
// "Cancel" keeps it, its window and its image, and keeps the client waiting; at the next Quit
// "Don't Save" lets the program answer the client and end.
TEST_F(AutomationRoadTest, QuitWhileAClientWaitsAsksAboutANewImageAndCancelKeepsBoth) {
  int loopsEnded = 0;
  frame_->delegate().services().endEventLoops = [&loopsEnded] { ++loopsEnded; };
  MyDocument* changed = openedThroughTheMenu("saved", 64, 48);
  ASSERT_NE(changed, nullptr);
  QWidget* window = changed->vtController()->window();
  test::giveMenuCommand(*frame_, "rotate90", window);
  test::giveMenuCommand(*frame_, "saveDocument", window);  // written back to its own file
  ASSERT_FALSE(changed->isDocumentEdited());
  test::giveMenuCommand(*frame_, "undo", window);
  test::giveMenuCommand(*frame_, "rotate270", window);
  ASSERT_TRUE(changed->isDocumentEdited());
  const auto image = changed->imageDataLDR();

  const std::string folder = photos("waiting", {{"ev-3.tif", "IMG_12.tif"}});
  prompts_->expectModal([](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  auto run = client({"-w", "-o", dir_.file("o.tif"), "-fo", folder, "ToneMap", "IMG_12.tif"});
  ASSERT_TRUE(serveUntil([] { return settingsPanel() != nullptr; }));
  ASSERT_EQ(openDocuments().size(), 2u);
  ASSERT_GT(frame_->delegate().automationWaitAction(), 0);
  auto questions = [this] {
    QStringList asked;
    for (const auto& r : prompts_->records())
      if (r.message.startsWith(QStringLiteral("Do you want to save the changes"))) asked << r.message;
    return asked;
  };
  QAction* quit = frame_->menu().action(QStringLiteral("terminate"));
  ASSERT_NE(quit, nullptr);
  prompts_->expectAlert(1);  // "Cancel"
  quit->trigger();
  EXPECT_EQ(questions(), QStringList{"Do you want to save the changes you made in the document saved.tif?"});
  EXPECT_EQ(loopsEnded, 0);
  ASSERT_EQ(openDocuments().size(), 2u);
  EXPECT_TRUE(changed->vtController()->isWindowVisible());
  EXPECT_EQ(changed->imageDataLDR(), image);
  EXPECT_TRUE(changed->isDocumentEdited());
  EXPECT_GT(frame_->delegate().automationWaitAction(), 0);
  EXPECT_FALSE(run->finished());

  prompts_->expectAlert(2);  // "Don't Save"
  if (openDocuments().at(1)->isDocumentEdited()) prompts_->expectAlert(2);
  quit->trigger();
  ASSERT_GE(questions().size(), 2);
  EXPECT_EQ(questions()[1], questions()[0]);
  EXPECT_EQ(loopsEnded, 1);
  EXPECT_TRUE(openDocuments().empty());
  EXPECT_EQ(run->status(), 1) << run->out();
}

// Two clients one after the other on two brackets, the second workspace saved first: each
// client gets its own picture in its own file, and nobody's file is written twice.
TEST_F(AutomationRoadTest, OverlappingClientsEachGetTheirOwnPicture) {
  const std::string setA = tinyBracket("set1", 64), setB = tinyBracket("set3", 72);
  const std::string outA = dir_.file("A.jpg"), outB = dir_.file("B.jpg");
  auto a = client({"-w", "-o", outA, "-fo", setA, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(setA) != nullptr; }));
  auto b = client({"-w", "-o", outB, "-fo", setB, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(setB) != nullptr; }));
  // Both workspaces offer the hand-off.
  for (const std::string& set : {setA, setB})
    EXPECT_EQ(processButton(settingsPanelFor(set))->text(), QStringLiteral("Save and Re-import"));
  EXPECT_EQ(frame_->delegate().automationRequests().size(), 2u);

  process(settingsPanelFor(setB));
  EXPECT_EQ(b->status(), 0) << b->out();
  EXPECT_EQ(widthOf(outB), 72);
  EXPECT_FALSE(a->finished());  // A still waits for its own
  EXPECT_FALSE(fs::exists(outA));
  process(settingsPanelFor(setA));
  EXPECT_EQ(a->status(), 0) << a->out();
  EXPECT_EQ(widthOf(outA), 64);
  EXPECT_EQ(widthOf(outB), 72);
  for (const char* name : {"A_1.jpg", "B_1.jpg"}) EXPECT_FALSE(fs::exists(dir_.file(name))) << name;
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
  // The documents that handed their pictures over are gone with their workspaces.
  EXPECT_TRUE(serveUntil([] { return openDocuments().empty(); }));
}

// Ten clients at once on ten brackets, saved in a shuffled order: every client gets its own
// picture, and nothing waits at the end.
TEST_F(AutomationRoadTest, TenClientsAtOnceEachGetTheirOwnPicture) {
  constexpr int kClients = 10;
  std::vector<std::string> sets, outs;
  std::vector<std::unique_ptr<ClientRun>> runs;
  for (int k = 0; k < kClients; ++k) {
    sets.push_back(tinyBracket("set" + std::to_string(k), 64 + 2 * k));
    outs.push_back(dir_.file("out" + std::to_string(k) + ".jpg"));
  }
  for (int k = 0; k < kClients; ++k) runs.push_back(client({"-w", "-o", outs[k], "-fo", sets[k], "ToneMap", "p0.jpg"}));
  ASSERT_TRUE(serveUntil([&] {
    for (const std::string& set : sets)
      if (!settingsPanelFor(set)) return false;
    return true;
  }));
  for (const std::string& set : sets)
    EXPECT_EQ(processButton(settingsPanelFor(set))->text(), QStringLiteral("Save and Re-import")) << set;
  int saved = 0;
  for (int k : {6, 2, 9, 0, 4, 7, 1, 8, 5, 3}) {
    SCOPED_TRACE(k);
    process(settingsPanelFor(sets[k]));
    EXPECT_EQ(runs[k]->status(), 0) << runs[k]->out();
    EXPECT_EQ(widthOf(outs[k]), 64 + 2 * k);
    ++saved;
    int stillWaiting = 0;
    for (auto& r : runs)
      if (!r->finished()) ++stillWaiting;
    EXPECT_EQ(stillWaiting, kClients - saved);
  }
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
  EXPECT_TRUE(serveUntil([] { return openDocuments().empty(); }));
}

// The application's own alerts (Qt's message boxes, each with its nested event loop, where
// windows closed meanwhile are deleted) stand in for the scripted ones while alive; each is
// answered with its first button once `ready` holds.
class RealAlertsAnswered {
 public:
  RealAlertsAnswered(vt::testing::ScriptedPrompts* scripted, std::function<bool()> ready)
      : scripted_(scripted), ready_(std::move(ready)) {
    vt::platform::Prompts::setCurrent(&real_);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || !ready_() || box->buttons().isEmpty()) return;
      messages_ << box->text();
      box->buttons().first()->click();
    });
    poll_.start(20);
  }
  ~RealAlertsAnswered() { vt::platform::Prompts::setCurrent(scripted_); }
  const QStringList& messages() const { return messages_; }

 private:
  vt::platform::QtPrompts real_;
  vt::testing::ScriptedPrompts* scripted_;
  std::function<bool()> ready_;
  QTimer poll_;
  QStringList messages_;
};

// Whether a progress window is open.
bool progressShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->findChild<QProgressBar*>()) return true;
  return false;
}

// A request whose photos fail the merge's checks comes while another request's merge shows
// its progress: its alert is up when that merge ends and its progress window goes. The
// application goes on; the first client gets its picture, the second its failure.
TEST_F(AutomationRoadTest, AFailingRequestDuringAnotherMergeLeavesTheApplicationRunning) {
  const std::string setA = bracket("setA");
  const std::string setB = photos("setB", {{"ev-6.tif", "ev-6.tif"}, {"ev-3.tif", "ev-3.jpg"}});
  const std::string outA = dir_.file("A.jpg"), outB = dir_.file("B.jpg");
  RealAlertsAnswered alerts(prompts_.get(), [&] { return settingsPanelFor(setA) != nullptr; });
  auto a = client({"-w", "-o", outA, "-fo", setA, "ToneMap", "ev+0.tif"});
  ASSERT_TRUE(serveUntil([] { return progressShown(); }));
  auto b = client({"-w", "-o", outB, "-fo", setB, "ToneMap", "ev-6.tif"});
  EXPECT_EQ(b->status(), 1) << b->out();
  EXPECT_EQ(alerts.messages().size(), 1) << alerts.messages().join("\n").toStdString();
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(setA) != nullptr; }));
  process(settingsPanelFor(setA));
  EXPECT_EQ(a->status(), 0) << a->out();
  EXPECT_EQ(widthOf(outA), 1240);
  EXPECT_FALSE(fs::exists(outB));
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
}

// Twenty clients at once: ten on good brackets, ten whose requests fail in five ways (photos
// of two kinds, an unreadable photo, a photo cut short, an empty folder, a missing folder),
// with the application's own alerts answered as they come up. The application keeps running,
// every good client gets its own picture and every failing one its failure; nothing is left
// waiting.
TEST_F(AutomationRoadTest, TenGoodAndTenFailingRequestsAtOnceAreEachAnswered) {
  constexpr int kGood = 10;
  struct Failing {
    std::string folder;
    int status;  // the client's exit status
  };
  std::vector<Failing> failing;
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(k);
    const std::string mixed = tinyBracket("mixed" + n, 64);
    fs::rename(mixed + "/p1.jpg", mixed + "/p1.tif");
    const std::string unreadable = tinyBracket("unreadable" + n, 64);
    std::ofstream(unreadable + "/p1.jpg", std::ios::trunc) << "not a photo";
    // Whole headers and a few bytes of pixels: the checks pass, the merge cannot load it.
    const std::string cut = tinyBracket("cut" + n, 64);
    const std::string bytes = slurp(cut + "/p1.jpg");
    const std::size_t scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    fs::resize_file(cut + "/p1.jpg", scan + 40);
    const std::string empty = dir_.file("empty" + n);
    fs::create_directory(empty);
    failing.push_back({mixed, 1});
    failing.push_back({unreadable, 1});
    failing.push_back({cut, 1});
    failing.push_back({empty, 255});
    failing.push_back({dir_.file("missing" + n), 255});
  }
  std::vector<std::string> sets, outs;
  for (int k = 0; k < kGood; ++k) {
    sets.push_back(tinyBracket("good" + std::to_string(k), 64 + 2 * k));
    outs.push_back(dir_.file("good" + std::to_string(k) + ".jpg"));
  }
  RealAlertsAnswered alerts(prompts_.get(), [] { return true; });
  std::vector<std::unique_ptr<ClientRun>> good, bad;
  for (int k = 0; k < kGood; ++k) {
    good.push_back(client({"-w", "-o", outs[k], "-fo", sets[k], "ToneMap", "p0.jpg"}));
    bad.push_back(client({"-w", "-o", dir_.file("bad" + std::to_string(k) + ".jpg"), "-fo", failing[k].folder,
                          "ToneMap", "p0.jpg"}));
  }
  // Bounded: a request left unanswered fails the test instead of holding it.
  const bool settled = QTest::qWaitFor(
      [&] {
        for (auto& r : bad)
          if (!r->finished()) return false;
        for (const std::string& set : sets)
          if (!settingsPanelFor(set)) return false;
        return true;
      },
      120000);
  for (int k = 0; k < kGood; ++k) {
    EXPECT_TRUE(bad[k]->finished()) << failing[k].folder;
    EXPECT_NE(settingsPanelFor(sets[k]), nullptr) << sets[k];
  }
  ASSERT_TRUE(settled) << alerts.messages().join("\n").toStdString();
  for (int k = 0; k < kGood; ++k)
    EXPECT_EQ(bad[k]->status(), failing[k].status) << failing[k].folder << "\n" << bad[k]->out();
  // One alert for each set of photos that failed.
  EXPECT_EQ(alerts.messages().size(), 6) << alerts.messages().join("\n").toStdString();
  for (int k = 0; k < kGood; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(good[k]->finished());
    process(settingsPanelFor(sets[k]));
    EXPECT_EQ(good[k]->status(), 0) << good[k]->out();
    EXPECT_EQ(widthOf(outs[k]), 64 + 2 * k);
  }
  for (int k = 0; k < kGood; ++k) EXPECT_FALSE(fs::exists(dir_.file("bad" + std::to_string(k) + ".jpg"))) << k;
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
}

// File > Close on a waiting client's workspace asks about the unsaved merged image; "Don't
// Save" answers that client with 1 at once, while another client keeps waiting and later
// gets its picture.
TEST_F(AutomationRoadTest, ClosingAClientsWorkspaceAsksAndAnswersOnlyThatClient) {
  const std::string setA = tinyBracket("set1", 64), setB = tinyBracket("set2", 70);
  const std::string outA = dir_.file("A.jpg"), outB = dir_.file("B.jpg");
  auto a = client({"-w", "-o", outA, "-fo", setA, "ToneMap", "p0.jpg"});
  auto b = client({"-w", "-o", outB, "-fo", setB, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(setA) && settingsPanelFor(setB); }));
  tonemap::SettingsPanelController* panelA = settingsPanelFor(setA);
  // Both merged documents carry the same file name; whichever was made second is shown with
  // " (2)", and the clients' requests may arrive in either order.
  const QString name = qobject_cast<MyDocument*>(panelA->document())->displayName();
  EXPECT_TRUE(name.startsWith(QFileInfo(qobject_cast<MyDocument*>(panelA->document())->fileName()).fileName()));

  prompts_->expectAlert(2);  // "Don't Save"
  test::giveMenuCommand(*frame_, "performClose", panelA->window());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().message,
            QStringLiteral("Do you want to save the changes you made in the document %1?").arg(name));
  EXPECT_EQ(a->status(), 1) << a->out();
  EXPECT_FALSE(b->finished());
  EXPECT_TRUE(serveUntil([&] { return settingsPanelFor(setA) == nullptr; }));
  EXPECT_FALSE(fs::exists(outA));

  process(settingsPanelFor(setB));
  EXPECT_EQ(b->status(), 0) << b->out();
  EXPECT_EQ(widthOf(outB), 70);
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
}

// A client's file that cannot be written: an alert names the path and the system's reason,
// the client gets 1, and the workspace stays open, its Process button now processing in
// place.
TEST_F(AutomationRoadTest, AnUnwritableOutputPathIsReportedAndTheWorkspaceStays) {
  const std::string set = tinyBracket("set1", 64);
  const std::string out = dir_.file("missing") + "/C.jpg";
  auto run = client({"-w", "-o", out, "-fo", set, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(set) != nullptr; }));
  tonemap::SettingsPanelController* panel = settingsPanelFor(set);
  prompts_->expectAlert(0);
  process(panel);
  EXPECT_EQ(run->status(), 1) << run->out();
  ASSERT_FALSE(prompts_->records().empty());
  const auto& alert = prompts_->records().back();
  EXPECT_EQ(alert.title, QStringLiteral("Error"));
  EXPECT_TRUE(alert.message.contains(QString::fromStdString(out))) << alert.message.toStdString();
  EXPECT_TRUE(alert.message.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << alert.message.toStdString();
  EXPECT_FALSE(fs::exists(out));
  // The workspace is back, with its document and no finishing touch.
  ASSERT_EQ(settingsPanelFor(set), panel);
  EXPECT_TRUE(panel->window()->isVisible());
  MyDocument* doc = qobject_cast<MyDocument*>(panel->document());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->windowControllerNamed(QStringLiteral("FinalTouch")), nullptr);
  EXPECT_EQ(doc->windowControllerNamed(QStringLiteral("Progress")), nullptr);
  EXPECT_NE(doc->imageDataHDR(), nullptr);
  EXPECT_EQ(processButton(panel)->text(), QStringLiteral("Process"));
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
}

// "CreateHDR" always goes to a new instance, which a test cannot be: the request is sent
// here by the test itself.
TEST_F(AutomationRoadTest, CreateHDRShowsTheMergeOptionsAndKeepsNoWait) {
  const std::string folder = bracket("create");
  ch::Event request("VTtx", "Proc");
  request.addText(ch::kDirectObject, folder);
  request.addText("proc", "CreateHDR");
  request.addLong("wait", 1);
  request.addText("opat", dir_.file("o.tif"));
  request.addLong("psnl", getpid());
  ch::Fd fd = ch::connect_to(endpoint_->instanceSocketPath(), 1000);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(ch::send_event(fd.get(), request, 1000));
  std::optional<ch::Event> reply;
  ASSERT_TRUE(serveUntil([&] {
    ch::Event e;
    if (ch::receive_event(fd.get(), &e, 0)) reply = e;
    for (MyDocument* doc : openDocuments())
      if (auto* wc = doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")); wc && wc->isWindowVisible())
        return reply.has_value();
    return false;
  }));
  EXPECT_EQ(reply->longParam(ch::kDirectObject), 1);
  EXPECT_EQ(openDocuments()[0]->imageDataHDR(), nullptr);  // not merged
  EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
  EXPECT_TRUE(frame_->delegate().automationDico().isEmpty());
}

// The client starts the real program when no instance answers; that instance answers an empty
// folder with -2 and is then ended by its process id.
TEST_F(AutomationRoadTest, ClientStartsTheProgramWhenNoneRuns) {
  endpoint_.reset();
  fs::create_directory(dir_.file("empty"));
  auto run = client({"-fo", dir_.file("empty"), "ToneMap", "a.tif"});
  EXPECT_EQ(run->status(), 255);
  const std::string out = run->out();
  EXPECT_NE(out.find("LSOpenApplication  OK \n"), std::string::npos) << out;
  EXPECT_NE(out.find("retour AEGetDescData: -2\n"), std::string::npos) << out;
  // The started instance: the one socket of the folder named by a process id.
  pid_t started = 0;
  for (const auto& entry : fs::directory_iterator(ch::channel_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("app-", 0) == 0) started = std::stoi(name.substr(4));
  }
  ASSERT_GT(started, 0);
  ASSERT_NE(started, getpid());
  ASSERT_EQ(kill(started, SIGTERM), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone(started); }, 30000));
}

// Every file under `folder`, folders included.
std::vector<std::string> entriesUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    found.push_back(it->path().string());
  return found;
}

// A request handed to a program the client started, with a temporary folder of the test's
// own: the merge leaves its source file there while the document is open, and once the
// program has ended, nothing of it is left.
TEST_F(AutomationRoadTest, NothingIsLeftInTheTemporaryFolderAfterAHandOffAndTheEnd) {
  endpoint_.reset();
  const std::string folder = bracket("handed");
  const std::string tmp = dir_.file("tmp");
  fs::create_directory(tmp);
  const QByteArray savedTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QByteArray::fromStdString(tmp));
  auto run = client({"-a1", "-fo", folder, "ToneMap", "ev+0.tif"});
  if (savedTmp.isNull()) qunsetenv("TMPDIR");
  else qputenv("TMPDIR", savedTmp);
  run->status();  // the client has handed the request over and ended
  pid_t started = 0;
  for (const auto& entry : fs::directory_iterator(ch::channel_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("app-", 0) == 0) started = std::stoi(name.substr(4));
  }
  ASSERT_GT(started, 0);
  ASSERT_NE(started, getpid());
  auto holdsSourceFile = [&] {
    for (const std::string& path : entriesUnder(tmp))
      if (path.size() > 12 && path.compare(path.size() - 12, 12, ".source.temp") == 0) return true;
    return false;
  };
  const bool merged = QTest::qWaitFor(holdsSourceFile, 120000);
  ASSERT_EQ(kill(started, SIGTERM), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gone(started); }, 30000));
  EXPECT_TRUE(merged);
  const std::vector<std::string> left = entriesUnder(tmp);
  EXPECT_TRUE(left.empty()) << left.size() << " left, first: " << (left.empty() ? std::string() : left[0]);
}

// The separate windows: a client's workspace is its settings window and its preview window.
// Whichever of the two is closed, by File > Close or by its close button, the unsaved merged
// image is asked about first; "Cancel" keeps both windows open and the client waiting, "Don't
// Save" answers that client with 1 at once while the others keep waiting, and a client whose
// workspace is processed still gets its own picture.
TEST_F(AutomationRoadTest, SeparateWindowsClosingAClientsWorkspaceAsksAndAnswersOnlyThatClient) {
  store(QStringLiteral("InterfaceMode"), 1);
  store(QStringLiteral("ShowPresetThumbnails"), QStringLiteral("NO"));
  struct Way {
    const char* window;  // the window closed
    bool byMenu;         // File > Close, else its close button
  };
  const Way ways[] = {{"ToneMappingPreview", true}, {"ToneMappingPreview", false}, {"SettingsAdjustments", true},
                      {"SettingsAdjustments", false}};
  constexpr int kWays = 4;
  std::vector<std::string> sets;
  std::vector<std::unique_ptr<ClientRun>> runs;
  // Clients 0 to 3 are closed each in one way, 4 is processed, 5 is answered by Quit.
  for (int k = 0; k <= kWays + 1; ++k) {
    sets.push_back(tinyBracket("sep" + std::to_string(k), 64 + 2 * k));
    runs.push_back(client({"-w", "-o", dir_.file("sep" + std::to_string(k) + ".jpg"), "-fo", sets[k], "ToneMap", "p0.jpg"}));
  }
  auto documentOf = [&](int k) -> MyDocument* {
    tonemap::SettingsPanelController* panel = settingsPanelFor(sets[k]);
    return panel ? qobject_cast<MyDocument*>(panel->document()) : nullptr;
  };
  ASSERT_TRUE(serveUntil([&] {
    for (int k = 0; k <= kWays + 1; ++k)
      if (!documentOf(k) || !documentOf(k)->windowControllerNamed(QStringLiteral("ToneMappingPreview")) ||
          documentOf(k)->hasWinCtrl(QStringLiteral("HistoSettings")) < 0)
        return false;
    return true;
  }));
  // Each workspace's histogram panel opens once its windows are shown: all of them are open
  // before the test takes a window to the front.
  QCoreApplication::processEvents();
  for (int k = 0; k <= kWays + 1; ++k) {
    EXPECT_EQ(processButton(settingsPanelFor(sets[k]))->text(), QStringLiteral("Save and Re-import")) << k;
    EXPECT_EQ(documentOf(k)->windowControllerNamed(QStringLiteral("PreviewAndAdjust")), nullptr) << k;
  }

  for (int k = 0; k < kWays; ++k) {
    const Way& way = ways[k];
    SCOPED_TRACE(std::string(way.window) + (way.byMenu ? " by File > Close" : " by its close button"));
    // The documents closed before have left the list: the six share one file name, and a
    // document's title carries its rank among those still open (" (2)", " (3)" ...).
    ASSERT_TRUE(serveUntil([&] { return openDocuments().size() == static_cast<std::size_t>(kWays + 2 - k); }));
    MyDocument* doc = documentOf(k);
    ASSERT_NE(doc, nullptr);
    const QString question =
        QStringLiteral("Do you want to save the changes you made in the document %1?").arg(doc->displayName());
    auto closeIt = [&] {
      vt::platform::WindowController* wc = doc->windowControllerNamed(QLatin1String(way.window));
      ASSERT_NE(wc, nullptr);
      if (way.byMenu) test::giveMenuCommand(*frame_, "performClose", wc->window());
      else wc->window()->close();
    };
    // "Cancel": the question, and nothing closes.
    const std::size_t asked = prompts_->records().size();
    prompts_->expectAlert(1);
    closeIt();
    ASSERT_EQ(prompts_->records().size(), asked + 1);
    EXPECT_EQ(prompts_->records().back().message, question);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const char* name : {"SettingsAdjustments", "ToneMappingPreview"}) {
      vt::platform::WindowController* wc = doc->windowControllerNamed(QLatin1String(name));
      ASSERT_NE(wc, nullptr) << name;
      EXPECT_TRUE(wc->window()->isVisible()) << name;
    }
    EXPECT_FALSE(runs[k]->finished());
    // "Don't Save": asked once, this client answered with 1, the workspace gone.
    prompts_->expectAlert(2);
    closeIt();
    ASSERT_EQ(prompts_->records().size(), asked + 2);
    EXPECT_EQ(prompts_->records().back().message, question);
    EXPECT_EQ(runs[k]->status(), 1) << runs[k]->out();
    for (int other = k + 1; other <= kWays + 1; ++other) EXPECT_FALSE(runs[other]->finished()) << other;
    EXPECT_TRUE(serveUntil([&] { return settingsPanelFor(sets[k]) == nullptr; }));
    EXPECT_EQ(documentOf(k), nullptr);
    EXPECT_EQ(frame_->delegate().automationRequests().size(), static_cast<std::size_t>(kWays + 1 - k));
  }

  process(settingsPanelFor(sets[kWays]));
  EXPECT_EQ(runs[kWays]->status(), 0) << runs[kWays]->out();
  EXPECT_EQ(widthOf(dir_.file("sep" + std::to_string(kWays) + ".jpg")), 64 + 2 * kWays);
  for (int k = 0; k < kWays; ++k) EXPECT_FALSE(fs::exists(dir_.file("sep" + std::to_string(k) + ".jpg"))) << k;
  EXPECT_FALSE(runs[kWays + 1]->finished());

  // Quit: the last workspace's image is asked about, and its client hears 1.
  int loopsEnded = 0;
  frame_->delegate().services().endEventLoops = [&loopsEnded] { ++loopsEnded; };
  EXPECT_TRUE(serveUntil([&] { return documentOf(kWays) == nullptr; }));
  const std::size_t asked = prompts_->records().size();
  prompts_->expectAlert(2);
  frame_->menu().action(QStringLiteral("terminate"))->trigger();
  EXPECT_EQ(prompts_->records().size(), asked + 1);
  EXPECT_EQ(loopsEnded, 1);
  EXPECT_EQ(runs[kWays + 1]->status(), 1) << runs[kWays + 1]->out();
  EXPECT_FALSE(fs::exists(dir_.file("sep" + std::to_string(kWays + 1) + ".jpg")));
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
  EXPECT_TRUE(openDocuments().empty());
}

// "Save" in the question about a waiting client's unsaved workspace (File > Close on its
// Adjust and Preview window) is the client's Save and Re-import: the picture is processed,
// saved where the client asked and handed to it, and the workspace closes.
TEST_F(AutomationRoadTest, SaveInTheClosingQuestionSavesForTheWaitingClient) {
  const std::string set = tinyBracket("set1", 66);
  const std::string out = dir_.file("S.jpg");
  auto run = client({"-w", "-o", out, "-fo", set, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(set) != nullptr; }));
  tonemap::SettingsPanelController* panel = settingsPanelFor(set);
  const std::size_t asked = prompts_->records().size();
  prompts_->expectAlert(0);  // "Save"
  test::giveMenuCommand(*frame_, "performClose", panel->window());
  ASSERT_EQ(prompts_->records().size(), asked + 1);
  EXPECT_EQ(run->status(), 0) << run->out();
  EXPECT_EQ(widthOf(out), 66);
  EXPECT_TRUE(serveUntil([&] { return settingsPanelFor(set) == nullptr; }));
  EXPECT_TRUE(frame_->delegate().automationRequests().empty());
}

// Workspaces of clients that arrive together open at places of their own, a cascade within
// the screen's available area.
TEST_F(AutomationRoadTest, ClientWorkspacesCascadeWithinTheScreen) {
  constexpr int kClients = 4;
  std::vector<std::string> sets;
  std::vector<std::unique_ptr<ClientRun>> runs;
  for (int k = 0; k < kClients; ++k) {
    sets.push_back(tinyBracket("cascade" + std::to_string(k), 64 + 2 * k));
    runs.push_back(client({"-w", "-o", dir_.file("c" + std::to_string(k) + ".jpg"), "-fo", sets[k], "ToneMap", "p0.jpg"}));
  }
  ASSERT_TRUE(serveUntil([&] {
    for (const std::string& set : sets)
      if (!settingsPanelFor(set) || !settingsPanelFor(set)->isWindowVisible()) return false;
    return true;
  }));
  QCoreApplication::processEvents();
  const QRect area = vt::platform::availableArea();
  std::vector<QPoint> places;
  for (const std::string& set : sets) {
    const QRect frame = vt::platform::frameOf(settingsPanelFor(set)->window());
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    for (const QPoint& p : places) EXPECT_NE(frame.topLeft(), p);
    places.push_back(frame.topLeft());
  }
  // Quit answers the clients.
  frame_->delegate().services().endEventLoops = [] {};
  for (int k = 0; k < kClients; ++k) prompts_->expectAlert(2);
  frame_->menu().action(QStringLiteral("terminate"))->trigger();
  for (auto& run : runs) EXPECT_EQ(run->status(), 1) << run->out();
}

// A photo too small for the tone-mapping operators (1 x 1, a strip 1 pixel wide), single or
// bracketed, handed over by a waiting client: one alert in all, naming it too small, before any
// part of the workspace opens; the client gets its failure status at once, nothing is written
// and the application serves the next client.
TEST_F(AutomationRoadTest, APhotoTooSmallToToneMapIsRefusedOnceAndAnswersTheWaitingClient) {
  struct Case {
    int width, height;
    bool bracket;
  };
  const Case cases[] = {{1, 1, false}, {1, 2000, false}, {1, 1, true}, {1, 2000, true}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.bracket ? " bracket" : " photo"));
    const std::string name = "small" + std::to_string(++k);
    std::string folder;
    if (c.bracket) {
      folder = tinyBracket(name, c.width, c.height);
    } else {
      folder = dir_.file(name);
      fs::create_directories(folder);
      ASSERT_TRUE(vt::testing::write_ramp_photo(folder + "/IMG_1.tif", c.width, c.height, 3, 8, 0));
    }
    const std::size_t asked = prompts_->records().size();
    prompts_->expectAlert(0);
    const std::string out = dir_.file(name + ".tif");
    auto run = client({"-w", "-o", out, "-fo", folder, "ToneMap", "x"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->finished(); }, 30000)) << run->out();
    EXPECT_EQ(run->status(), 1) << run->out();
    // Once the client has its answer, nothing more is asked.
    QTest::qWait(200);
    ASSERT_EQ(prompts_->records().size(), asked + 1);
    const auto& alert = prompts_->records().back();
    EXPECT_EQ(alert.kind, vt::testing::PromptRecord::Kind::Alert);
    EXPECT_TRUE(alert.message.startsWith(QStringLiteral("Too small to be tone mapped: ")) &&
                alert.message.endsWith(QStringLiteral(" is ") + QString::number(c.width) + QStringLiteral(" x ") +
                                       QString::number(c.height) +
                                       QStringLiteral(" pixels; each side must be at least 10 pixels.")))
        << alert.message.toStdString();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(frame_->delegate().automationRequests().empty());
    EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
    EXPECT_EQ(settingsPanel(), nullptr);
    // The photo stays open in its image window.
    ASSERT_EQ(openDocuments().size(), 1u);
    MyDocument* doc = openDocuments().front();
    ASSERT_NE(doc->vtController(), nullptr);
    EXPECT_TRUE(doc->vtController()->isWindowVisible());
    EXPECT_EQ(doc->windowControllerNamed(QStringLiteral("Progress")), nullptr);
    delete doc;
  }
  // The application serves the next client.
  const std::string set = tinyBracket("after", 66);
  const std::string out = dir_.file("after.jpg");
  auto run = client({"-w", "-o", out, "-fo", set, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(set) != nullptr; }));
  process(settingsPanelFor(set));
  EXPECT_EQ(run->status(), 0) << run->out();
  EXPECT_EQ(widthOf(out), 66);
}

// The same photos through the menus: File > Open then Tone Map (twice: each time refused the
// same way), and Load Bracketed Photos merged with the merge result shown, then Tone Map, or
// going on to tone mapping at once. Each Tone Map gives exactly one alert, naming the photo as
// too small; nothing of the workspace opens and the document stays in its image window.
TEST_F(AutomationRoadTest, APhotoTooSmallToToneMapIsRefusedOnceThroughTheMenus) {
  frame_->menu().installInTopLevelWindows();
  auto imageWindow = [](MyDocument* doc) {
    vt::platform::WindowController* wc = doc->windowControllerNamed(QStringLiteral("MyDocument"));
    return wc ? wc->window() : nullptr;
  };
  // Tone Map from the document's window: one alert, naming the size.
  auto refusedOnce = [&](MyDocument* doc, int width, int height) {
    QWidget* window = imageWindow(doc);
    ASSERT_NE(window, nullptr);
    const std::size_t asked = prompts_->records().size();
    prompts_->expectAlert(0);
    test::giveMenuCommand(*frame_, "procToneMapping", window);
    QTest::qWait(100);
    ASSERT_EQ(prompts_->records().size(), asked + 1);
    const auto& alert = prompts_->records().back();
    EXPECT_EQ(alert.kind, vt::testing::PromptRecord::Kind::Alert);
    EXPECT_EQ(alert.message, QStringLiteral("Too small to be tone mapped: %1 is %2 x %3 pixels; each side must be at "
                                            "least 10 pixels.")
                                 .arg(doc->displayName())
                                 .arg(width)
                                 .arg(height));
    EXPECT_EQ(settingsPanel(), nullptr);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
    ASSERT_NE(doc->vtController(), nullptr);
    EXPECT_TRUE(doc->vtController()->isWindowVisible());
  };
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 2000}, {2000, 1}, {9, 40}};
  int k = 0;
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE("File > Open, " + std::to_string(w) + " x " + std::to_string(h));
    const std::size_t before = prompts_->records().size();
    MyDocument* doc = openedThroughTheMenu("open" + std::to_string(++k), w, h);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(prompts_->records().size(), before + 1);  // the open panel alone
    refusedOnce(doc, w, h);
    refusedOnce(doc, w, h);
    delete doc;
  }
  for (const bool showMerged : {true, false}) {
    SCOPED_TRACE(showMerged ? "Load Bracketed Photos, then Tone Map" : "Load Bracketed Photos, tone mapping at once");
    const std::string folder = tinyBracket(showMerged ? "menuShown" : "menuAtOnce", 1, 2000);
    QStringList paths;
    for (int i = 0; i < 3; ++i) paths << QString::fromStdString(folder + "/p" + std::to_string(i) + ".jpg");
    prompts_->expectModal([&](vt::platform::WindowController& wc) {
      wc.window()->findChild<QCheckBox*>(QStringLiteral("chkShowHDR"))->setChecked(showMerged);
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    const std::size_t before = prompts_->records().size();
    prompts_->expectOpenPanel(paths);
    if (!showMerged) prompts_->expectAlert(0);
    frame_->menu().action(QStringLiteral("radianceMap"))->trigger();
    ASSERT_EQ(openDocuments().size(), 1u);
    MyDocument* doc = openDocuments().front();
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    ASSERT_NE(options, nullptr);
    options->window()->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
    options->window()->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(false);
    press(options->window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
    QTest::qWait(100);
    std::size_t alerts = 0;
    for (std::size_t i = before; i < prompts_->records().size(); ++i)
      if (prompts_->records()[i].kind == vt::testing::PromptRecord::Kind::Alert) ++alerts;
    EXPECT_EQ(alerts, showMerged ? 0u : 1u);
    if (showMerged) refusedOnce(doc, 1, 2000);
    else EXPECT_TRUE(prompts_->records().back().message.startsWith(QStringLiteral("Too small to be tone mapped: ")));
    EXPECT_EQ(settingsPanel(), nullptr);
    delete doc;
  }
}

// Photos of the operators' minimum (10 pixels on a side), whose preview the view would
// downsize below it, tone map through the menus in both interfaces without an alert: the
// preview is drawn at the smallest size the operators accept, and Process makes the result.
TEST_F(AutomationRoadTest, PhotosOfTheSmallestSizeToneMapWithoutAnAlert) {
  frame_->menu().installInTopLevelWindows();
  store(QStringLiteral("ShowSingleImageMessage"), QStringLiteral("NO"));
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  const std::pair<int, int> sizes[] = {{10, 10}, {2000, 10}, {12, 3000}};
  int k = 0;
  for (const int mode : {0, 1}) {
    store(QStringLiteral("InterfaceMode"), mode);
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE("InterfaceMode " + std::to_string(mode) + ", " + std::to_string(w) + " x " + std::to_string(h));
      const std::size_t before = prompts_->records().size();
      MyDocument* doc = openedThroughTheMenu("least" + std::to_string(++k), w, h);
      ASSERT_NE(doc, nullptr);
      test::giveMenuCommand(*frame_, "procToneMapping", doc->windowControllerNamed(QStringLiteral("MyDocument"))->window());
      tonemap::SettingsPanelController* panel = settingsPanel();
      ASSERT_NE(panel, nullptr);
      QWidget* previewWindow =
          mode == 1 ? doc->windowControllerNamed(QStringLiteral("ToneMappingPreview"))->window() : panel->window();
      auto* preview = previewWindow->findChild<tonemap::VTPreview*>(QStringLiteral("previewView"));
      ASSERT_NE(preview, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !preview->image().isNull(); }, 30000));
      EXPECT_GE(std::min(preview->image().width(), preview->image().height()), 10);
      process(panel);
      EXPECT_TRUE(serveUntil([&] {
        return doc->bps() == 16 && doc->hasWinCtrl(QStringLiteral("Progress")) < 0 &&
               doc->fenetreModaleEnCours() == MenuAccessState::kFree;
      }));
      EXPECT_EQ(doc->wImage(), w);
      EXPECT_EQ(doc->hImage(), h);
      for (std::size_t i = before; i < prompts_->records().size(); ++i)
        EXPECT_NE(prompts_->records()[i].kind, vt::testing::PromptRecord::Kind::Alert)
            << prompts_->records()[i].message.toStdString();
      delete doc;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// Frame `k` of a tiny bracket as a TIFF whose EXIF names a camera and a date but holds no
// exposure time, aperture or ISO (what an export that keeps only part of the EXIF gives).
bool writeTiffWithoutExposureTags(const std::string& path, int k) {
  ImageWriteSpec spec;
  const std::vector<std::uint8_t> px = tinyFrame(64, 48, k, &spec);
  MetadataBuf meta{};
  std::snprintf(meta.model, sizeof meta.model, "%s", "Test camera");
  std::snprintf(meta.date_time, sizeof meta.date_time, "%s", "2024:05:01 10:00:00");
  GpsInfo gps{};
  return vt::buf2tif(px.data(), &spec, 64 * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, 0, nullptr,
                     path.c_str()) == 48;
}

// Photos without exposure data handed over by a waiting client: as through Load Bracketed
// Photos, the exposure values are asked for, the photos are merged and tone-mapped, and the
// client gets its picture. In the plug-in's export folder and in any other; in the short form
// and in the README's (alignment, every photo named after the command); a PNG bracket of 8-bit
// RGB and of 16-bit RGBA, TIFFs without EXIF and TIFFs whose EXIF has no exposure data.
TEST_F(AutomationRoadTest, PhotosWithoutExposureDataAreAskedForAndMergedForTheWaitingClient) {
  struct Case {
    const char* folder;
    const char* kind;
    int frames;
    bool namedAndAligned;
    bool exifWithoutExposure;
    std::function<bool(const std::string&, int)> write;
  };
  const Case cases[] = {
      {"temp_lrexport2vantoral_0123456780", "png", 3, false, false,
       [](const std::string& path, int i) { return vt::testing::write_png_bracket_frame(path, 64, 48, i); }},
      {"temp_lrexport2vantoral_0123456781", "tif", 3, false, false,
       [](const std::string& path, int) { return vt::testing::write_ramp_photo(path, 64, 48, 3, 8, 0); }},
      {"exported tiffs", "tif", 2, true, true, writeTiffWithoutExposureTags},
      {"exported pngs", "png", 2, true, false,
       [](const std::string& path, int) { return vt::testing::write_ramp_photo(path, 64, 48, 4, 16, 255); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir_.file(c.folder);
    fs::create_directories(folder);
    std::vector<std::string> args;
    if (c.namedAndAligned) args.push_back("-a1");
    const std::string out = dir_.file(std::string(c.folder) + ".tif");
    args.insert(args.end(), {"-w", "-o", out, "-fo", folder, "ToneMap"});
    for (int i = 0; i < c.frames; ++i) {
      const std::string name = "p" + std::to_string(i) + "." + c.kind;
      ASSERT_TRUE(c.write(folder + "/" + name, i));
      if (i == 0 || c.namedAndAligned) args.push_back(name);
    }
    if (c.exifWithoutExposure) {
      // The fixture's EXIF is there, without exposure data.
      ExifInfo exif{};
      MetadataBuf record{};
      GpsInfo gps{};
      vt::getExifData((folder + "/p0.tif").c_str(), 0, &exif);
      vt::metadataBufFromExifInfo(&exif, &record, &gps);
      EXPECT_STREQ(record.model, "Test camera");
      EXPECT_EQ(record.numExposure, 0);
      EXPECT_EQ(record.numAperture, 0);
      EXPECT_EQ(record.iso, 0);
    }
    const std::size_t asked = prompts_->records().size();
    prompts_->expectModal([&](vt::platform::WindowController& wc) {  // the exposure values
      EXPECT_EQ(wc.windowNibName(), QStringLiteral("InputWindow"));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    auto run = client(args);
    ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(folder) != nullptr || run->finished(); })) << run->out();
    ASSERT_NE(settingsPanelFor(folder), nullptr) << run->out();
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    process(settingsPanelFor(folder));
    EXPECT_EQ(run->status(), 0) << run->out();
    EXPECT_EQ(widthOf(out), 64);
    for (std::size_t k = asked; k < prompts_->records().size(); ++k)
      EXPECT_NE(prompts_->records()[k].kind, vt::testing::PromptRecord::Kind::Alert)
          << prompts_->records()[k].message.toStdString();
  }
}

// Every road on which a waiting client's request ends in an alert: photos too small to tone
// map (single, and brackets whose merged image is too small), photos the merge's checks refuse,
// a single photo that cannot be opened, and a bracket whose photo cannot be read for the
// exposure question. The person leaves the alert up: the client ends with status 1 while it is
// still open, the alert is the only one, and OK closes it. A normal request then succeeds.
TEST_F(AutomationRoadTest, ARefusedRequestEndsItsClientWhileTheAlertIsStillUp) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // fills the folder; its first photo
    const char* message;                                        // how the alert begins
  };
  const auto single = [](int w, int h) {
    return [w, h](const std::string& folder) {
      EXPECT_TRUE(vt::testing::write_ramp_photo(folder + "/IMG_1.tif", w, h, 3, 8, 0));
      return std::string("IMG_1.tif");
    };
  };
  const auto smallBracket = [this](int w, int h) {
    return [this, w, h](const std::string& folder) {
      tinyBracket(fs::path(folder).filename().string(), w, h);
      return std::string("p0.jpg");
    };
  };
  const Case cases[] = {
      {"1 x 1 photo", single(1, 1), "Too small to be tone mapped: IMG_1.tif is 1 x 1 pixels"},
      {"9 x 400 photo", single(9, 400), "Too small to be tone mapped: IMG_1.tif is 9 x 400 pixels"},
      {"2000 x 9 photo", single(2000, 9), "Too small to be tone mapped: IMG_1.tif is 2000 x 9 pixels"},
      {"9 x 400 bracket", smallBracket(9, 400), "Too small to be tone mapped: "},
      {"2000 x 9 bracket", smallBracket(2000, 9), "Too small to be tone mapped: "},
      {"photos of two kinds",
       [](const std::string& folder) {
         fs::copy_file(kBracket + "ev+0.tif", folder + "/a.tif");
         fs::copy_file(kBracket + "ev-3.tif", folder + "/b.jpg");
         return std::string("a.tif");
       },
       "All images should have the same file extension."},
      {"photos cut short",
       [](const std::string& folder) {
         for (const char* name : {"ev+0.tif", "ev-3.tif"}) {
           fs::copy_file(kBracket + name, folder + "/" + name);
           fs::resize_file(folder + "/" + name, 300);
         }
         return std::string("ev+0.tif");
       },
       "Could not load file: ev"},
      {"photos whose pixels are cut short (found by the merge run)",
       [](const std::string& folder) {
         for (const char* name : {"ev+0.tif", "ev-3.tif"}) {
           fs::copy_file(kBracket + name, folder + "/" + name);
           fs::resize_file(folder + "/" + name, fs::file_size(folder + "/" + name) * 3 / 4);
         }
         return std::string("ev+0.tif");
       },
       "Could not load file: ev"},
      {"a photo that cannot be opened",
       [](const std::string& folder) {
         std::ofstream(folder + "/IMG_1.tif") << "not a photo";
         return std::string("IMG_1.tif");
       },
       "The document “IMG_1.tif” could not be opened."},
      {"a photo unreadable for the exposure question",
       [](const std::string& folder) {
         // JPEG photos without exposure data; the second one's pixels are cut short.
         for (int i = 0; i < 2; ++i) {
           ImageWriteSpec spec;
           const std::vector<std::uint8_t> px = tinyFrame(64, 48, i, &spec);
           MetadataBuf meta{};
           GpsInfo gps{};
           const std::string path = folder + "/p" + std::to_string(i) + ".jpg";
           EXPECT_EQ(VTwritejpg(path.c_str(), 95, &spec, 64 * 3, nullptr, &meta, &gps, 0, nullptr, 0, nullptr, px.data()), 48);
         }
         fs::resize_file(folder + "/p1.jpg", fs::file_size(folder + "/p1.jpg") * 3 / 4);
         return std::string("p0.jpg");
       },
       "Could not load file: p1.jpg"},
  };
  ClientRun* current = nullptr;
  int held = 0, endedWhileUp = 0;
  vt::testing::HeldAlerts alerts(*prompts_, [&](const vt::platform::AlertRequest&) {
    ++held;
    if (current && QTest::qWaitFor([&] { return current->finished(); }, 30000)) ++endedWhileUp;
  });
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.file("refused" + std::to_string(++k));
    fs::create_directories(folder);
    const std::string first = c.make(folder);
    const std::string out = dir_.file("refused" + std::to_string(k) + ".tif");
    const std::size_t asked = prompts_->records().size();
    held = endedWhileUp = 0;
    prompts_->expectAlert(0);  // OK
    auto run = client({"-w", "-o", out, "-fo", folder, "ToneMap", first});
    current = run.get();
    ASSERT_TRUE(serveUntil([&] { return held > 0 || run->finished(); })) << run->out();
    current = nullptr;
    EXPECT_EQ(held, 1);
    EXPECT_EQ(endedWhileUp, 1) << "the client waited for the alert to close";
    EXPECT_EQ(run->status(), 1) << run->out();
    ASSERT_EQ(prompts_->records().size(), asked + 1);
    const auto& alert = prompts_->records().back();
    EXPECT_EQ(alert.kind, vt::testing::PromptRecord::Kind::Alert);
    EXPECT_TRUE(alert.message.startsWith(QString::fromUtf8(c.message))) << alert.message.toStdString();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(serveUntil([this] { return frame_->delegate().automationRequests().empty(); }));
    EXPECT_EQ(frame_->delegate().automationWaitAction(), 0);
    EXPECT_EQ(settingsPanel(), nullptr);
    for (MyDocument* doc : openDocuments()) delete doc;
  }
  // The application serves the next client, who gets its picture.
  held = 0;
  const std::string set = tinyBracket("after", 66);
  const std::string out = dir_.file("after.jpg");
  auto run = client({"-w", "-o", out, "-fo", set, "ToneMap", "p0.jpg"});
  ASSERT_TRUE(serveUntil([&] { return settingsPanelFor(set) != nullptr || run->finished(); })) << run->out();
  ASSERT_NE(settingsPanelFor(set), nullptr);
  process(settingsPanelFor(set));
  EXPECT_EQ(run->status(), 0) << run->out();
  EXPECT_EQ(widthOf(out), 66);
  EXPECT_EQ(held, 0);
}

}  // namespace
}  // namespace vt::app
