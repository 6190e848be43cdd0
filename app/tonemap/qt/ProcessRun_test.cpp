// The process button's road on real documents and windows (offscreen, scripted prompts): the
// progress window of the run, the in-place hand-off with its undo, name and new image window,
// the waiting client's file, the large file's TIFF with its save panel, failures, and two
// documents processed at once.
#include "app/tonemap/qt/ProcessRun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/shell/ProgressController.h"
#include "app/tonemap/qt/preview_window_test_support.h"
#include "dispatch/hdr_process.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "platform/image_decoder.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "testing/hdr_scene.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap {
namespace {

using vt::app::DataBlock;
using vt::app::MyDocument;
using vt::platform::BitmapRep;
using vt::platform::Preferences;
using vt::testing::PromptRecord;

// Small enough for full runs in a test: one 8-bit RGB photo of this size takes 120 × 80 × 3 =
// 28,800 bytes.
constexpr int kW = 120, kH = 80;

// One panel with its window and its run. Members are destroyed in reverse order, so the run, which
// joins its worker and refers to the panel, goes before the panel.
struct Bench {
  std::unique_ptr<SettingsPanel> panel;
  vt::testing::TestWindowController* window = nullptr;  // owned by the document
  QStringList log;
  std::unique_ptr<ProcessRun> run;
  // Set by the run's onEnded callback, the last step of endProcess.
  bool ended = false;
};

class ProcessRunTest : public ::testing::Test {
 protected:
  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  std::unique_ptr<vt::testing::ScriptedPrompts> prompts_ = std::make_unique<vt::testing::ScriptedPrompts>();
  std::vector<MyDocument*> docs_;
  // What the panel sees as its client's wait state, through the callbacks set up in bench; 1 while
  // a client waits.
  int clientState_ = 0;
  // The client request. The run reads it through a lambda each time it asks, so a test may change
  // it after the bench is built; left empty, it means no request.
  QVariantMap automation_;

  void TearDown() override {
    // Benches go first: destroying a run waits for its worker, which may still read pixels of a
    // document, and the run holds a reference to that document.
    benches_.clear();
    for (MyDocument* d : docs_) delete d;
    // No event loop is running at this point, so objects given to deleteLater are deleted by
    // sending their events by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The opener is shared by the whole process and captures locals of the finished test by
    // reference, so it must not reach the next test.
    ProcessRun::setFinishingTouchOpener({});
    EXPECT_EQ(prompts_->unansweredCount(), 0);
  }

  // The fixture takes over the document from its unique pointer and deletes it in TearDown, so a
  // test may use the plain pointer to its end.
  MyDocument* hdrDocument(const QString& name = QStringLiteral("b.hdr"), unsigned seed = 1) {
    auto* d = test::hdrSceneDocument(kW, kH, QString::fromStdString(dir_.path()) + QStringLiteral("/") + name, 3, seed)
                  .release();
    docs_.push_back(d);
    return d;
  }
  // A merged document that keeps a stack of three 8-bit photos.
  MyDocument* fusionDocument() {
    MyDocument* d = hdrDocument(QStringLiteral("m.hdr"));
    // 3 × 28,800 = 86,400 bytes, the photos one after another.
    std::vector<std::uint8_t> stack(3u * kW * kH * 3);
    // A ramp along each row, 40 higher in each following photo: column 10 holds 20, 60 and 100. At
    // the right edge of the third photo 238 + 80 = 318 wraps to 62 in eight bits.
    for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<std::uint8_t>((i / 3 % kW) * 2 + i / (kW * kH * 3) * 40);
    const std::string path = dir_.file("m.source.temp");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the document is pointed at it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stack.data()), static_cast<std::streamsize>(stack.size()));
    d->setSourceImagesDumpPath(QString::fromStdString(path));
    d->setBpsSourcePhotos(8);
    return d;
  }

  // Joins a panel, a window and a run to a document the way the program does, with the run
  // installed as the panel's process handler. With client set, the panel believes that a client
  // waits for its picture.
  Bench& bench(MyDocument* doc, int method, bool client = false) {
    // Kept behind a pointer so that the address of a bench stays the same when the vector grows;
    // the window's log and the onEnded lambda both hold on to it.
    benches_.push_back(std::make_unique<Bench>());
    Bench& b = *benches_.back();
    ClientWaitState wait;
    if (client) {
      // Set again for each client bench, since the answer to an earlier one may have changed it.
      clientState_ = 1;
      wait.get = [this] { return clientState_; };
      wait.set = [this](int v) { clientState_ = v; };
    }
    b.panel = std::make_unique<SettingsPanel>(0, wait);
    b.panel->model().setCurMethod(method);
    b.window = new vt::testing::TestWindowController(QStringLiteral("SettingsAdjustments"), &b.log);
    doc->addWindowController(b.window);
    b.window->window();
    b.run = std::make_unique<ProcessRun>(*b.panel, b.window, *doc, [this] { return automation_; });
    b.run->attach();
    b.run->setOnEnded([&b] { b.ended = true; });
    return b;
  }
  // Clicks and waits for the end of the run. Not for a click that starts no run: onEnded is not
  // called then, and the wait would last to its limit. The ASSERT leaves only this helper, so the
  // calling test carries on after a timeout.
  static void process(Bench& b) {
    b.ended = false;
    b.panel->clickProcess();
    // qWaitFor turns the event loop, which the queued endProcess needs in order to be delivered; a
    // plain blocking wait would not end. The limit is 300,000 ms, five minutes.
    ASSERT_TRUE(QTest::qWaitFor([&b] { return b.ended; }, 300000));
  }
  std::vector<std::unique_ptr<Bench>> benches_;
};

// Clicks by hand instead of through process, to look at the state between the click and the
// ending. endProcess needs the event loop, so the progress window is still there for these checks
// however quickly the worker finishes.
TEST_F(ProcessRunTest, TheResultReplacesTheDocumentAsOneUndoableStep) {
  MyDocument* doc = hdrDocument();
  // Held to compare after the undo: the document must get back this very block, not an equal copy.
  const auto hdr = doc->imageDataHDR();
  int finishing = 0;
  ProcessRun::setFinishingTouchOpener([&](MyDocument&) { ++finishing; });
  Bench& b = bench(doc, kMethodVada);
  b.panel->clickProcess();
  // The progress window is up and shows this run only.
  const int p = doc->hasWinCtrl(QStringLiteral("Progress"));
  ASSERT_GE(p, 0);
  auto* progress = qobject_cast<ProgressController*>(doc->windowControllers()[static_cast<std::size_t>(p)]);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->observedRun(), b.panel.get());
  EXPECT_FALSE(b.window->window()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&b] { return b.ended; }, 300000));

  EXPECT_EQ(doc->bps(), 16);
  EXPECT_EQ(doc->isResult(), DocumentOrigin::kToneMapped);
  EXPECT_EQ(doc->hdrProcessType(), HdrProcessState::kToneMapped);
  EXPECT_EQ(doc->isHdrType(), 0);
  EXPECT_EQ(doc->fileType(), QStringLiteral("TIFF"));
  EXPECT_EQ(doc->docType(), QStringLiteral("TIFF"));
  EXPECT_EQ(doc->imagesCount(), 0);
  EXPECT_EQ(doc->fileName(), QString::fromStdString(dir_.path()) + QStringLiteral("/b_tonemapped"));
  ASSERT_TRUE(doc->imageDataLDR());
  EXPECT_EQ(doc->imageDataLDR()->bitsPerSample(), 16);
  EXPECT_EQ(doc->imageDataLDR()->width(), kW);
  EXPECT_GE(doc->hasWinCtrl(QStringLiteral("MyDocument")), 0);
  EXPECT_EQ(doc->processingMethod(), kMethodVada);
  ASSERT_TRUE(doc->xmpFinalData());
  EXPECT_EQ(doc->xmpFinalLength(), static_cast<int>(doc->xmpFinalData()->size()));
  // Once per hand-off, through the installed opener in place of performPostProcess.
  EXPECT_EQ(finishing, 1);
  // A negative index means the window is gone from the document's list.
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("Progress")), 0);
  EXPECT_TRUE(b.log.contains(QStringLiteral("SettingsAdjustments:willClose")));
  EXPECT_EQ(Preferences::standard().intForKey(QStringLiteral("PreviousProcessingMethod"), 0), kMethodVada);

  ASSERT_TRUE(doc->undoManager().canUndo());
  EXPECT_EQ(doc->undoManager().undoActionName(), QStringLiteral("Tone Mapping"));
  // Checks the captured state field by field. The image count, for one, went to 0 with the
  // hand-off and has to return to 3.
  doc->undoManager().undo();
  EXPECT_EQ(doc->bps(), 32);
  EXPECT_EQ(doc->isHdrType(), 1);
  EXPECT_EQ(doc->imageDataHDR(), hdr);
  EXPECT_FALSE(doc->imageDataLDR());
  EXPECT_EQ(doc->imagesCount(), 3);
  EXPECT_EQ(doc->docType(), DocumentTypeName::kRadianceRGBE);
  EXPECT_EQ(doc->fileName(), QString::fromStdString(dir_.path()) + QStringLiteral("/b.hdr"));
  EXPECT_EQ(doc->hdrProcessType(), HdrProcessState::kUnprocessed);
  EXPECT_EQ(doc->isResult(), DocumentOrigin::kOrdinary);
}

TEST_F(ProcessRunTest, AFusedResultIsNamedFusedAndTheFinishingTouchCanBeTurnedOff) {
  // The opener is installed all the same, so a count of 0 shows that the preference stopped the
  // call.
  Preferences::standard().setString(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  int finishing = 0;
  ProcessRun::setFinishingTouchOpener([&](MyDocument&) { ++finishing; });
  // A fusion reads the stack of photos, so a plain HDR document would not do: without its stack
  // file the run ends with an error code.
  MyDocument* doc = fusionDocument();
  Bench& b = bench(doc, kMethodFusionNatural);
  process(b);
  ASSERT_EQ(b.run->lastCode() >= 0, true);
  EXPECT_EQ(doc->fileName(), QString::fromStdString(dir_.path()) + QStringLiteral("/m_fused"));
  EXPECT_EQ(doc->undoManager().undoActionName(), QStringLiteral("Fusion"));
  EXPECT_EQ(finishing, 0);
  doc->undoManager().undo();
  EXPECT_EQ(doc->imagesCount(), 3);
}

// Preferences are added one on top of the other. First there are none, so the method decides the
// suffix; then type 1 puts "x" in its place; last "NO" drops the suffix although type 1 is still
// set.
TEST_F(ProcessRunTest, ResultNames) {
  EXPECT_EQ(ProcessRun::resultName(QStringLiteral("/a/b.hdr"), 10), QStringLiteral("/a/b_fused"));
  EXPECT_EQ(ProcessRun::resultName(QStringLiteral("/a/b.hdr"), 1), QStringLiteral("/a/b_tonemapped"));
  EXPECT_EQ(ProcessRun::resultName(QString(), 1), QString());
  Preferences& prefs = Preferences::standard();
  prefs.setInt(QStringLiteral("DocumentNameSuffixType"), 1);
  prefs.setString(QStringLiteral("DocumentNameSuffixValue"), QStringLiteral("x"));
  EXPECT_EQ(ProcessRun::resultName(QStringLiteral("/a/b.hdr"), 10), QStringLiteral("/a/bx"));
  prefs.setString(QStringLiteral("DocumentNameSuffixNeed"), QStringLiteral("NO"));
  EXPECT_EQ(ProcessRun::resultName(QStringLiteral("/a/b.hdr"), 10), QStringLiteral("/a/b"));
}

TEST_F(ProcessRunTest, AutomationDepthFollowsTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    QVariant depth;
    int bits;
  } cases[] = {{"photo.jpg", 16, 8},  {"PHOTO.JPG", 16, 8}, {"photo.jpeg", 16, 8}, {"photo.tif", 16, 16},
               {"photo.tif", 8, 8},   {"photo.tif", QVariant(), 16}};
  // The extension outranks the depth for JPEG in any letter case, and an invalid QVariant stands
  // for a request without a depth.
  for (const Case& c : cases)
    EXPECT_EQ(ProcessRun::automationBits(QString::fromLatin1(c.path), c.depth), c.bits) << c.path;
  const QString base = QString::fromStdString(dir_.path());
  // Empty files are enough, as only their existence is looked at. With photo.jpg and photo_1.jpg
  // taken, the search stops at photo_2.jpg.
  QFile(base + QStringLiteral("/photo.jpg")).open(QIODevice::WriteOnly);
  QFile(base + QStringLiteral("/photo_1.jpg")).open(QIODevice::WriteOnly);
  EXPECT_EQ(ProcessRun::uniqueOutputPath(base + QStringLiteral("/photo.jpg")), base + QStringLiteral("/photo_2.jpg"));
  EXPECT_EQ(ProcessRun::uniqueOutputPath(base + QStringLiteral("/new.tif")), base + QStringLiteral("/new.tif"));
  // A dangling link is taken: the file would be written wherever it leads.
  ASSERT_TRUE(QFile::link(base + QStringLiteral("/nowhere/r.tif"), base + QStringLiteral("/r.tif")));
  // QFileInfo::exists follows the link and finds nothing, so only the isSymLink test keeps r.tif
  // from being returned as free.
  EXPECT_EQ(ProcessRun::uniqueOutputPath(base + QStringLiteral("/r.tif")), base + QStringLiteral("/r_1.tif"));
}

TEST_F(ProcessRunTest, AWaitingClientGetsItsFileAtTheDepthItAskedFor) {
  const QString base = QString::fromStdString(dir_.path());
  // Two names already taken, so the first case has to be written as photo_2.jpg.
  QFile(base + QStringLiteral("/photo.jpg")).open(QIODevice::WriteOnly);
  QFile(base + QStringLiteral("/photo_1.jpg")).open(QIODevice::WriteOnly);
  // The path and depth asked for, then the file and the bits expected. The written path differs
  // from the asked one only in the first case.
  struct Case {
    QString path;
    QVariant depth;
    QString written;
    int bits;
  } cases[] = {{base + "/photo.jpg", 16, base + "/photo_2.jpg", 8},
               {base + "/PHOTO2.JPG", 16, base + "/PHOTO2.JPG", 8},
               {base + "/photo.jpeg", 16, base + "/photo.jpeg", 8},
               {base + "/photo.tif", 16, base + "/photo.tif", 16},
               {base + "/eight.tif", 8, base + "/eight.tif", 8},
               {base + "/plain.tif", QVariant(), base + "/plain.tif", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    MyDocument* doc = hdrDocument();
    automation_ = {{QStringLiteral("outputPath"), c.path}};
    // A request without a depth leaves the key out altogether, which the run reads as an invalid
    // QVariant.
    if (c.depth.isValid()) automation_.insert(QStringLiteral("outputDepth"), c.depth);
    int saved = 0;
    // The observer counts into a local of this loop pass, so it is removed before the pass ends.
    vt::platform::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
          if (n.userInfo.value(QStringLiteral("actionTaken")).toString() == QStringLiteral("Saved")) ++saved;
        });
    Bench& b = bench(doc, kMethodVada, true);
    EXPECT_EQ(b.panel->clientWaitsForAction(), 1);
    process(b);
    vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Exactly one, although closeWindows also looks for a waiting client after the save.
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(doc->hasImageData());  // freeMainObjects
    vt::platform::DecodedImage read;
    ASSERT_EQ(vt::platform::decode_image_file(c.written.toStdString(), &read), vt::platform::kDecodeOk);
    EXPECT_EQ(read.bits, c.bits);
    EXPECT_EQ(read.width, kW);
  }
}

// The client a run has answered ("Saved" for its file, "Cancel" when the file cannot be
// written) is not answered again when the panel closes afterwards: the panel and its run
// answer through one record.
TEST_F(ProcessRunTest, AClientTheRunAnsweredIsNotAnsweredAgainByThePanelsClose) {
  // An ordinary file named like a folder, so the second path below it cannot be created.
  QFile(QString::fromStdString(dir_.file("blocked"))).open(QIODevice::WriteOnly);
  struct Case {
    QString path;
    const char* answer;
  };
  const Case cases[] = {{QString::fromStdString(dir_.file("answered.tif")), "Saved"},
                        {QString::fromStdString(dir_.file("blocked/answered.tif")), "Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    automation_ = {{QStringLiteral("outputPath"), c.path}};
    QStringList actions;
    vt::platform::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
          actions << n.userInfo.value(QStringLiteral("actionTaken")).toString();
        });
    Bench& b = bench(hdrDocument(), kMethodVada, true);
    // Only the failed save opens an alert; the successful one must get by without a prompt.
    if (QLatin1String(c.answer) == QLatin1String("Cancel")) prompts_->expectAlert(0);
    process(b);
    // Asks the panel the way a closing window would. It has to agree, and must not post another
    // action.
    EXPECT_TRUE(b.panel->windowShouldClose());
    vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Comparing the whole list catches a second answer as well as a wrong one.
    EXPECT_EQ(actions, QStringList{QLatin1String(c.answer)});
  }
}

// A client's file that cannot be written: an alert with the path and the system's reason,
// "Cancel" for the client, and the workspace back as it was, the document untouched.
TEST_F(ProcessRunTest, AClientPathThatCannotBeWrittenIsReportedAndKeepsTheWorkspace) {
  MyDocument* doc = hdrDocument();
  const auto hdr = doc->imageDataHDR();
  // A file standing where the folder should be (root ignores permissions).
  QFile(QString::fromStdString(dir_.file("notadir"))).open(QIODevice::WriteOnly);
  const QString path = QString::fromStdString(dir_.file("notadir/out.tif"));
  // A depth of 8 on a 32-bit document: the save sets the document to 8 first, so the later check
  // for 32 shows that the old depth was put back.
  automation_ = {{QStringLiteral("outputPath"), path}, {QStringLiteral("outputDepth"), 8}};
  QStringList actions;
  std::size_t alertsWhenAnswered = 0;
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
        actions << n.userInfo.value(QStringLiteral("actionTaken")).toString();
        // How many prompts had been shown when the answer arrived. If it equals the count from
        // before the run, the client was told before the alert opened.
        alertsWhenAnswered = prompts_->records().size();
      });
  int finishing = 0;
  ProcessRun::setFinishingTouchOpener([&](MyDocument&) { ++finishing; });
  Bench& b = bench(doc, kMethodVada, true);
  // Shown first, because the run notes only visible windows for bringing back.
  b.window->showWindow();
  prompts_->expectAlert(0);
  const std::size_t alertsBefore = prompts_->records().size();
  process(b);
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(actions, QStringList{QStringLiteral("Cancel")});
  // The client is answered before the alert waits for the photographer.
  EXPECT_EQ(alertsWhenAnswered, alertsBefore);
  ASSERT_FALSE(prompts_->records().empty());
  const PromptRecord& alert = prompts_->records().back();
  EXPECT_EQ(alert.title, QStringLiteral("Error"));
  // The -1 is the save's own result; the text in brackets is the system's reason, here that a part
  // of the path is not a folder.
  EXPECT_EQ(alert.message, QStringLiteral("Could not save file %1 \r\nError code: -1 (%2)")
                               .arg(path, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
  // The document keeps its image and depth; no result, no finishing touch.
  EXPECT_EQ(doc->bps(), 32);
  EXPECT_EQ(doc->imageDataHDR(), hdr);
  EXPECT_FALSE(doc->undoManager().canUndo());
  EXPECT_EQ(finishing, 0);
  // The workspace is shown again, without the progress window, and was not closed.
  EXPECT_TRUE(b.window->window()->isVisible());
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("Progress")), 0);
  // A failed client save returns before closeWindows, so the panel is not even asked to close.
  EXPECT_FALSE(b.log.contains(QStringLiteral("SettingsAdjustments:shouldClose")));
}

TEST_F(ProcessRunTest, ALargeFilesResultGoesToTheTiffChosenFirst) {
  const int W = 200, H = 150;
  const std::string file = dir_.file("large.hdr");
  // A real file larger than the document's pixels in memory. The size of the TIFF then shows which
  // of the two the run processed.
  const auto img = vt::testing::make_hdr_scene(W, H, 9);
  ASSERT_GE(vt_io_rgbe_write(file.c_str(), W, H, nullptr, nullptr, img.data()), 0);
  const QString out = QString::fromStdString(dir_.file("result.tif"));
  // The index into the formats offered: 0 for 16-bit, 1 for 8-bit. Both rounds write to the same
  // path, so the second replaces the first file; the numbering of client files does not apply
  // here.
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    MyDocument* doc = hdrDocument();  // its 120 × 80 pixels stand for the file's 200 × 150
    doc->setFileName(QString::fromStdString(file));
    doc->openDownsized_ = 1;
    Bench& b = bench(doc, kMethodZevadizu);
    vt::platform::SavePanelAnswer answer;
    answer.ok = true;
    answer.path = out;
    answer.formatIndex = format;
    // Both answers are set up before the click, because the save panel opens inside clickProcess.
    // The alert is the closing "Information" message.
    prompts_->expectSavePanel(answer);
    prompts_->expectAlert(0);
    process(b);
    const auto& records = prompts_->records();
    ASSERT_GE(records.size(), 2u);
    // The last two prompts of this round are the save panel and then the alert, whatever earlier
    // rounds recorded.
    const PromptRecord& panel = records[records.size() - 2];
    EXPECT_EQ(panel.savePanel.formats, (QStringList{QStringLiteral("TIFF 16-bit"), QStringLiteral("TIFF 8-bit")}));
    // Proposed from the document's file name without its extension.
    EXPECT_EQ(panel.savePanel.nameFieldValue, QStringLiteral("large"));
    const PromptRecord& done = records.back();
    EXPECT_EQ(done.title, QStringLiteral("Information"));
    EXPECT_EQ(done.message, QStringLiteral("Tone Mapping completed - Resulting image saved as result.tif in ") +
                                QString::fromStdString(dir_.path()));
    ImageFileInfo info{};
    ASSERT_GT(getTiffInfo(out.toStdString().c_str(), &info), 0);
    EXPECT_EQ(info[kInfoWidth], W);
    EXPECT_EQ(info[kInfoHeight], H);
    EXPECT_EQ(info[kTiffInfoBits], format == 0 ? 16 : 8);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The settings used are written into the TIFF along with the picture.
    EXPECT_TRUE(f.readAll().contains("vantoral_settings"));
    EXPECT_EQ(doc->bps(), 32);  // the document itself is unchanged
    EXPECT_FALSE(doc->undoManager().canUndo());
    EXPECT_LT(doc->hasWinCtrl(QStringLiteral("Progress")), 0);
  }
}

TEST_F(ProcessRunTest, ACancelledSavePanelStartsNothing) {
  MyDocument* doc = hdrDocument();
  doc->openDownsized_ = 1;
  Bench& b = bench(doc, kMethodVada);
  prompts_->expectSavePanel({});
  // Clicked directly, since a cancelled panel starts no run and ended would stay false.
  b.panel->clickProcess();
  EXPECT_FALSE(b.run->running());
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("Progress")), 0);
  // Cancelling closes the settings panel too, not just the save panel.
  EXPECT_TRUE(b.log.contains(QStringLiteral("SettingsAdjustments:willClose")));
}

TEST_F(ProcessRunTest, FailuresAreShownAndOnlyCloseTheWindows) {
  // A large file's TIFF that cannot be written: its folder is missing.
  const std::string file = dir_.file("large.hdr");
  const auto img = vt::testing::make_hdr_scene(64, 48, 2);
  // The source is readable, so the run itself succeeds and only the writing of its result fails.
  ASSERT_GE(vt_io_rgbe_write(file.c_str(), 64, 48, nullptr, nullptr, img.data()), 0);
  MyDocument* doc = hdrDocument();
  doc->setFileName(QString::fromStdString(file));
  doc->openDownsized_ = 1;
  Bench& b = bench(doc, kMethodVada);
  vt::platform::SavePanelAnswer answer;
  answer.ok = true;
  answer.path = QString::fromStdString(dir_.file("missing/out.tif"));
  prompts_->expectSavePanel(answer);
  prompts_->expectAlert(0);
  process(b);
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
  // No reason in brackets here, unlike the client's save: buf2tif gives back a code and nothing
  // else.
  EXPECT_EQ(prompts_->records().back().message,
            QStringLiteral("Could not save file ") + answer.path + QStringLiteral(" \r\nError code: -1"));

  // A fusion without its stack file.
  MyDocument* fused = hdrDocument();
  // hdrDocument sets no stack of photos, which is what makes the fusion fail.
  Bench& f = bench(fused, kMethodFusionIntensive);
  prompts_->expectAlert(0);
  process(f);
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Tone Mapping failed with error code -5"));
  // The failing branch changes neither image nor depth and registers no undo step.
  EXPECT_EQ(fused->bps(), 32);
  EXPECT_FALSE(fused->undoManager().canUndo());
  EXPECT_LT(fused->hasWinCtrl(QStringLiteral("Progress")), 0);
  EXPECT_TRUE(f.log.contains(QStringLiteral("SettingsAdjustments:willClose")));
  // The method is remembered although its run failed.
  EXPECT_EQ(Preferences::standard().intForKey(QStringLiteral("PreviousProcessingMethod"), 0), kMethodFusionIntensive);

  // The same failure for a waiting client: the client is told "Cancel" once, before the alert
  // (it need not wait for the photographer to read it), and nothing is saved for it.
  MyDocument* waited = hdrDocument();
  automation_ = {{QStringLiteral("outputPath"), QString::fromStdString(dir_.file("client.tif"))}};
  std::vector<std::pair<QString, std::size_t>> told;  // each action with the prompts asked by then
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
        told.emplace_back(n.userInfo.value(QStringLiteral("actionTaken")).toString(), prompts_->records().size());
      });
  Bench& w = bench(waited, kMethodFusionIntensive, true);
  // Counted before the run, to compare with the number of prompts at the moment the client was
  // told.
  const std::size_t asked = prompts_->records().size();
  prompts_->expectAlert(0);
  process(w);
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, QStringLiteral("Cancel"));
  EXPECT_EQ(told[0].second, asked);
  // One alert and no more: closing the panel afterwards must not ask about an unsaved image.
  ASSERT_EQ(prompts_->records().size(), asked + 1);
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Tone Mapping failed with error code -5"));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir_.file("client.tif"))));
  EXPECT_TRUE(w.log.contains(QStringLiteral("SettingsAdjustments:willClose")));
}

// Two documents processed at once both finish, each as when processed alone; a preview
// rendered meanwhile on another thread is as when rendered alone.
TEST_F(ProcessRunTest, TwoDocumentsProcessedAtOnce) {
  // Processes one scene with nothing else at work and copies out the bytes of its result, the
  // reference for the run of the same seed below.
  auto resultAlone = [&](unsigned seed) {
    MyDocument* d = hdrDocument(QStringLiteral("alone.hdr"), seed);
    Bench& b = bench(d, kMethodRuridez);
    process(b);
    return std::vector<std::uint8_t>(d->imageDataLDR()->data(), d->imageDataLDR()->data() + d->imageDataLDR()->dataSize());
  };
  const auto alone1 = resultAlone(1), alone2 = resultAlone(2);
  const auto previewSource = vt::testing::make_hdr_scene(64, 48, 7);
  // Calls hdr_process directly and does not take the lock for full-size runs, so it can overlap
  // with the run that holds it. Each call works on its own copy of the source; the output is 64 ×
  // 48 × 3 = 9,216 bytes.
  auto preview = [&] {
    std::vector<std::uint8_t> src(previewSource), out(64 * 48 * 3);
    MethodSettings s{};
    tmparam_default(kMethodVada, kKindRgbe, &s);
    float stats[10] = {};
    hdr_process(2, 1, 64, 48, 3, 64 * 3, 32, 8, kMethodVada, s.v, stats, nullptr, nullptr, nullptr, src.data(),
                out.data());
    return out;
  };
  const auto previewAlone = preview();

  MyDocument* d1 = hdrDocument(QStringLiteral("one.hdr"), 1);
  MyDocument* d2 = hdrDocument(QStringLiteral("two.hdr"), 2);
  Bench& b1 = bench(d1, kMethodRuridez);
  Bench& b2 = bench(d2, kMethodRuridez);
  // Both clicks come before the event loop turns, so neither run can be handed over before the
  // other is started.
  b1.panel->clickProcess();
  b2.panel->clickProcess();
  EXPECT_GE(d2->hasWinCtrl(QStringLiteral("Progress")), 0);  // the second waits with its window up
  std::vector<std::uint8_t> previewDuring;
  std::thread other([&] { previewDuring = preview(); });
  // Joined before previewDuring is read, so that vector needs no lock. The two runs go on
  // meanwhile on their own threads.
  other.join();
  // One wait for both, as the order in which the two workers get the lock is not fixed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return b1.ended && b2.ended; }, 300000));
  EXPECT_TRUE(previewDuring == previewAlone);
  auto bytes = [](MyDocument* d) {
    return std::vector<std::uint8_t>(d->imageDataLDR()->data(), d->imageDataLDR()->data() + d->imageDataLDR()->dataSize());
  };
  // Byte for byte, and each against its own seed, so state leaking from one run into the other
  // would show up as a difference.
  EXPECT_TRUE(bytes(d1) == alone1);
  EXPECT_TRUE(bytes(d2) == alone2);
}

}  // namespace
}  // namespace vt::app::tonemap
