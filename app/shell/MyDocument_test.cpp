// The image document: representation choice, window look-ups, the process-state notice,
// the resets of makeWindowControllers and the release of the contents.
#include <gtest/gtest.h>

#include <QFile>

#include <fstream>

#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"
#include "testing/capture.h"
#include "testing/test_window_controller.h"

namespace vt::app {
namespace {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;
using vt::platform::NotificationCenter;

// A size with a zero or negative side gives back the default-constructed representation, without
// pixels, which is how the cases below stand for an empty one. A failed creation is recorded as a
// test failure, but the helper still returns, so the caller carries on.
BitmapRep rep(int w, int h) {
  BitmapRep r;
  if (w > 0 && h > 0) {
    BitmapFormat f;
    f.width = w;
    f.height = h;
    EXPECT_EQ(BitmapRep::create(f, &r), vt::platform::kDecodeOk);
  }
  return r;
}

// The choice goes by pixel count, and an equal count does not displace an earlier pick. In the
// third case 1024 × 768 = 786432 beats 640 × 480 = 307200 at index 1, and the same size at index 2
// is not larger. In the last case 2 × 1 and 1 × 2 both have 2 pixels, so index 1 stays.
TEST(MyDocumentTest, IndexBestRepPicksTheFirstLargest) {
  struct Case { std::vector<std::pair<int, int>> sizes; int expected; };
  const Case cases[] = {
      {{}, -1},
      {{{0, 0}}, 0},  // one representation is taken as it is
      {{{640, 480}, {1024, 768}, {1024, 768}}, 1},
      {{{0, 0}, {0, 0}}, -1},
      {{{0, 0}, {2, 1}, {1, 2}}, 1},
  };
  for (const Case& c : cases) {
    std::vector<BitmapRep> reps;
    for (auto [w, h] : c.sizes) reps.push_back(rep(w, h));
    EXPECT_EQ(MyDocument::indexBestRep(reps), c.expected) << c.sizes.size();
  }
}

// The answers are positions in the document's controller list, so they hold only until a
// controller is added or removed.
TEST(MyDocumentTest, WindowLookUpsFindTheLastControllerOfAName) {
  MyDocument doc;
  EXPECT_EQ(doc.hasWinCtrl("HDRViewer"), -1);
  EXPECT_EQ(doc.hasHDRViewer(), -1);
  EXPECT_EQ(doc.vtController(), nullptr);
  doc.afficheImage(QImage(4, 4, QImage::Format_RGB32));  // nothing to show it in: no effect
  // The order fixes the expected indexes: Progress gets 0, HDRViewer gets 1 and 3, and the look-up
  // must answer 3, the later of the two.
  for (const char* name : {"Progress", "HDRViewer", "ImageProperty", "HDRViewer"})
    doc.addWindowController(new vt::testing::TestWindowController(name));
  EXPECT_EQ(doc.hasWinCtrl("HDRViewer"), 3);
  EXPECT_EQ(doc.hasHDRViewer(), 3);
  EXPECT_EQ(doc.hasWinCtrl("Progress"), 0);
  EXPECT_EQ(doc.hasWinCtrl("FinalTouch"), -1);
  // Four controllers are present, but none is named "MyDocument", so there is still no image
  // window.
  EXPECT_EQ(doc.vtController(), nullptr);
  auto* image = new vt::testing::TestWindowController("MyDocument");
  doc.addWindowController(image);
  EXPECT_EQ(doc.vtController(), image);

  // Progress stood at index 0, so its removal moves the others down by one and the last HDRViewer
  // goes from 3 to 2.
  doc.removeProgress(1);
  EXPECT_EQ(doc.hasWinCtrl("Progress"), -1);
  EXPECT_EQ(doc.hasHDRViewer(), 2);
}

// "Redo with Other Settings" sets the result aside: given back, it returns as it was (image,
// state, name, its undo step on top, saved or not as it was); something done to the image
// in between makes it come back as one step whose undo returns to that image; a new result
// drops it, and the saved state is then that of the image the undoing left.
TEST(MyDocumentTest, ARedoSetsTheResultAsideAndGivesItBackAsItWas) {
  // The ways a redo can end here; the first two share the checks after the switch, while NewResult
  // makes its own and skips them.
  enum class End { GiveBack, EditThenGiveBack, NewResult };
  struct Case {
    const char* name;
    bool resultSaved;
    End end;
  };
  const Case cases[] = {{"unsaved, given back", false, End::GiveBack},
                        {"saved, given back", true, End::GiveBack},
                        {"unsaved, an edit in between", false, End::EditThenGiveBack},
                        {"unsaved, a new result", false, End::NewResult}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyDocument doc;
    doc.setBps(32);
    doc.setFileName(QStringLiteral("/a/b.hdr"));
    doc.updateChangeCount(2);  // the 32-bit image as saved
    // The hand-off's step: the result replaces the 32-bit image.
    const auto process = [&doc](int bps, const QString& name) {
      MyDocument* d = &doc;
      // The old values are read before the change and copied into the undo step, because these
      // locals are gone by the time the step runs.
      const int was = doc.bps();
      const QString wasName = doc.fileName();
      doc.undoManager().registerUndo([d, was, wasName] {
        d->setBps(was);
        d->setFileName(wasName);
        d->setIsResult(DocumentOrigin::kOrdinary);
      });
      doc.undoManager().setActionName(QStringLiteral("Tone Mapping"));
      doc.setBps(bps);
      doc.setFileName(name);
      doc.setIsResult(DocumentOrigin::kToneMapped);
      doc.setHdrProcessType(HdrProcessState::kToneMapped);
    };
    process(16, QStringLiteral("/a/b_tonemapped"));
    // Clearing the change count here makes the 16-bit result the saved state, so a later undo to
    // the 32-bit image counts as a change.
    if (c.resultSaved) doc.updateChangeCount(2);

    // The result is captured around this callback, which has to bring the document back to the
    // 32-bit image itself.
    doc.keepResultWhileUndoing([&doc] {
      doc.undoManager().undo();
      // The step registered above puts back the depth, the name and the origin but not the process
      // code, so the code is reset by hand.
      doc.setHdrProcessType(HdrProcessState::kUnprocessed);
    });
    ASSERT_TRUE(doc.hasKeptResult());
    EXPECT_EQ(doc.bps(), 32);
    EXPECT_EQ(doc.fileName(), QStringLiteral("/a/b.hdr"));
    // The hand-off's step was the only one, and it has left the stack together with the result.
    EXPECT_FALSE(doc.undoManager().canUndo());
    // The result is still the document's work: unsaved exactly when it was.
    EXPECT_EQ(doc.isDocumentEdited(), !c.resultSaved);

    switch (c.end) {
      case End::GiveBack:
        // No tone mapping was opened on this document, so the kept result returns at once.
        doc.giveBackKeptResultUnlessToneMapping();
        EXPECT_EQ(doc.isDocumentEdited(), !c.resultSaved);
        break;
      case End::EditThenGiveBack: {
        MyDocument* d = &doc;
        // A depth of 8 marks the edited image, so that the last undo can tell it from the original
        // 32-bit one.
        doc.undoManager().registerUndo([d] { d->setBps(32); });
        doc.undoManager().setActionName(QStringLiteral("Reduce Noise"));
        doc.setBps(8);
        doc.giveBackKeptResultUnlessToneMapping();
        EXPECT_TRUE(doc.isDocumentEdited());
        break;
      }
      case End::NewResult:
        doc.dropKeptResult();
        EXPECT_FALSE(doc.isDocumentEdited());  // the 32-bit image, as saved
        process(16, QStringLiteral("/a/b_fused"));
        EXPECT_TRUE(doc.isDocumentEdited());
        EXPECT_FALSE(doc.hasKeptResult());
        doc.undoManager().undo();
        EXPECT_EQ(doc.bps(), 32);
        EXPECT_FALSE(doc.isDocumentEdited());
        // This goes on to the next case of the loop, since the checks below expect the first
        // result to be back.
        continue;
    }
    EXPECT_FALSE(doc.hasKeptResult());
    EXPECT_EQ(doc.bps(), 16);
    EXPECT_EQ(doc.fileName(), QStringLiteral("/a/b_tonemapped"));
    EXPECT_EQ(doc.isResult(), DocumentOrigin::kToneMapped);
    EXPECT_EQ(doc.hdrProcessType(), HdrProcessState::kToneMapped);
    ASSERT_TRUE(doc.undoManager().canUndo());
    // After the edit case too, the top step is the result's own, not "Reduce Noise".
    EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Tone Mapping"));
    doc.undoManager().undo();
    // One undo goes back to what the result replaced: 32 when nothing happened in between, 8 when
    // the edit had been made.
    EXPECT_EQ(doc.bps(), c.end == End::GiveBack ? 32 : 8);
    if (c.end == End::GiveBack) {
      // The 32-bit image again: saved as it was, unless the result was saved over it since.
      EXPECT_EQ(doc.isDocumentEdited(), c.resultSaved);
    }
  }
}

TEST(MyDocumentTest, SetHdrProcessTypePostsEvenWhenUnchanged) {
  MyDocument doc;
  std::vector<vt::platform::Notification> seen;
  int observer = 0;
  // The address of a local serves as the observer's key. The callback holds a reference to the
  // list, so it is removed before the list goes out of scope.
  NotificationCenter::defaultCenter().addObserver(&observer, "RefreshStateShortcutButtons", nullptr,
                                                  [&](const vt::platform::Notification& n) { seen.push_back(n); });
  doc.setHdrProcessType(1);
  doc.setHdrProcessType(1);
  NotificationCenter::defaultCenter().removeObserver(&observer);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& n : seen) {
    EXPECT_EQ(n.object, &doc);
    EXPECT_EQ(n.userInfo.value("ActiveDocumentState").toString(), "ChangedProcessStatus");
  }
  EXPECT_EQ(doc.hdrProcessType(), 1);
}

class MakeWindowControllersTest : public vt::app::test::ShellTest {};

// Each field starts with a value other than its reset value, so a reset that was left out shows
// up. The image count stays at 3 only with low-resolution sources and 8-bit photos together;
// either one alone gives 0.
TEST_F(MakeWindowControllersTest, ResetsTheCodesAndMakesTheImageWindow) {
  struct Case { bool lowRes; int bpsSource; int singleRaw; int imagesCountAfter; bool window; bool toneMapping; };
  const Case cases[] = {
      {true, 8, 0, 3, true, false},    // a merge reopened for tone mapping keeps its sources
      {true, 16, 0, 0, true, false},
      {false, 8, 0, 0, true, false},   // an opened image
      {false, 0, -1, 0, false, false}, // a cancelled raw conversion: no window
      {false, 0, 1, 0, true, true},    // a converted raw file opens tone mapping at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.singleRaw * 100 + c.bpsSource);
    int toneMappings = 0;
    MyDocument::setToneMappingStarter([&](MyDocument&) { ++toneMappings; });
    MyDocument doc;
    doc.hasClosedToneMapping_ = 2;
    doc.setNoMenuAccess(2);
    doc.keywordAdded_ = 1;
    doc.setPostProcessingFusedResult(11);
    doc.setHdrProcessType(11);
    doc.needLrReimport_ = 1;
    doc.nrBeforeTmStatus_ = 1;
    doc.singleRawStatus_ = c.singleRaw;
    doc.setImagesCount(3);
    doc.setBpsSourcePhotos(c.bpsSource);
    if (c.lowRes) doc.setLowResSourceImages(makeDataBlock(QByteArray(16, 'x')));
    doc.setCloseAgreed(true);

    int notices = 0;
    int observer = 0;
    // The observer is added after setHdrProcessType above, which posts a notice of its own that
    // must not be counted.
    NotificationCenter::defaultCenter().addObserver(&observer, "RefreshStateShortcutButtons", nullptr,
                                                    [&](const vt::platform::Notification&) { ++notices; });
    doc.makeWindowControllers();
    NotificationCenter::defaultCenter().removeObserver(&observer);
    // The starter is static and refers to a counter of this loop pass, so it is cleared before the
    // pass ends.
    MyDocument::setToneMappingStarter({});

    // The process code goes back to 0 without a notice, so the reset cannot go through
    // setHdrProcessType, which posts even for an unchanged code.
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(doc.hasClosedToneMapping_, 0);
    EXPECT_EQ(doc.fenetreModaleEnCours(), MenuAccessState::kFree);
    EXPECT_EQ(doc.keywordAdded_, 0);
    EXPECT_EQ(doc.postProcessingFusedResult(), FusionPostSteps::kNone);
    EXPECT_EQ(doc.hdrProcessType(), HdrProcessState::kUnprocessed);
    EXPECT_EQ(doc.needLrReimport_, 0);
    EXPECT_EQ(doc.nrBeforeTmStatus_, 0);
    EXPECT_FALSE(doc.closeAgreed());
    EXPECT_EQ(doc.imagesCount(), c.imagesCountAfter);
    EXPECT_EQ(doc.windowControllers().size(), c.window ? 1u : 0u);
    EXPECT_EQ(doc.vtController() != nullptr, c.window);
    if (c.window) {
      EXPECT_FALSE(doc.vtController()->isWindowVisible());  // made, not shown
    }
    EXPECT_EQ(toneMappings, c.toneMapping ? 1 : 0);
  }
}

TEST_F(MakeWindowControllersTest, TheInstalledFactoryMakesTheImageWindow) {
  MyDocument::setWindowControllerFactory([](const QString& name, MyDocument&) {
    return new vt::testing::TestWindowController(name);
  });
  MyDocument doc;
  doc.makeWindowControllers();
  // The factory is shared by all documents, so it is removed before the assertion that could end
  // the test early.
  MyDocument::setWindowControllerFactory({});
  ASSERT_NE(doc.vtController(), nullptr);
  // The type tells the factory's controller from the bare one that stands in when no factory is
  // installed.
  EXPECT_NE(dynamic_cast<vt::testing::TestWindowController*>(doc.vtController()), nullptr);
}

TEST_F(MakeWindowControllersTest, DestructionRemovesTheDumpFileOrLogsItsLoss) {
  for (const bool present : {true, false}) {
    const std::string dump = dir_.file(present ? "a.source.temp" : "gone.source.temp");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // document is destroyed.
    if (present) std::ofstream(dump) << "stack";
    // Descriptor 2 is standard error, where the message about a dump file that cannot be removed
    // is expected.
    vt::testing::CaptureFd err(2);
    {
      auto* doc = new MyDocument;
      doc->setSourceImagesDumpPath(QString::fromStdString(dump));
      doc->setImageDataHDR(makeDataBlock(QByteArray(64, 1)));
      doc->setProfileData(makeDataBlock(QByteArray(8, 2)));
      doc->undoManager().registerUndo([] {});
      // Weak references do not keep the blocks alive, so they expire only if the destruction drops
      // the last owner.
      std::weak_ptr<DataBlock> image = doc->imageDataHDR();
      std::weak_ptr<DataBlock> profile = doc->profileData();
      delete doc;
      EXPECT_TRUE(image.expired());
      EXPECT_TRUE(profile.expired());
    }
    const std::string log = err.finish();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dump)));
    // A removed file leaves the log empty; a file that was already gone gives exactly one line
    // with its path.
    EXPECT_EQ(log, present ? std::string() : "Tried but failed to remove temporary file: " + dump + "\n");
  }
}

}  // namespace
}  // namespace vt::app
