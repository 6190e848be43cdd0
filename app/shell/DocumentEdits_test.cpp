// The document edits through the real document window and dialogs, with the scripted prompts
// answering every dialog: quarter turns, the Control-drag crop, the Resizing dialog, the
// screen exposure, the mirror-ball unwrap, the chromatic-aberration and noise runs, and undo
// giving back the exact previous image after each.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/DocumentOpening.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/MyDocument.h"
#include "app/shell/RemapController.h"
#include "app/shell/ResizeController.h"
#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/document_reduction.h"
#include "app/shell/shell_test_fixture.h"
#include "foundation/rgbe.h"
#include "platform/bitmap_rep.h"
#include "platform/document.h"
#include "platform/screen.h"
#include "testing/radiance_loader.h"

namespace vt::app {
namespace {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;
using vt::platform::WindowController;
using vt::testing::PromptRecord;

// Holds every run at its start until released; counts the runs that arrived.
class RunGate {
 public:
  // The hook is entered by a run as it starts, on the run's own thread, and blocks there. It
  // counts the arrival first and then sleeps on the same mutex and condition variable that the
  // test thread uses.
  RunGate() {
    setReductionStartHookForTesting([this] {
      std::unique_lock<std::mutex> lock(m_);
      ++arrived_;
      // Held runs and the test thread sleep on one condition variable, so all of them are woken.
      // Waking a single sleeper could pick a held run and leave waitForArrivals asleep.
      cv_.notify_all();
      // The predicate is checked before sleeping, so a run that arrives after release() passes
      // straight through. It is still counted.
      cv_.wait(lock, [this] { return open_; });
    });
  }
  // The gate is opened before the hook is removed, so a test that leaves early through a failed
  // assertion does not strand a run inside the hook.
  ~RunGate() {
    release();
    setReductionStartHookForTesting(nullptr);
  }
  // Blocks the calling thread without handling Qt events. The count starts at construction and
  // does not go down, so a second call in the same gate must name the total: after one run, the
  // next one is waited for with 2.
  void waitForArrivals(int n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  // Opens the gate for good: nothing sets open_ back to false, so holding later runs takes a new
  // RunGate.
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Guards arrived_ and open_, which the test thread and the runs' threads share.
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

// Fixture that owns the documents a test builds, gives each a real window, and drives them through
// named commands and mouse events. Tests build documents with bitmapDocument or hdrDocument,
// snapshot them with pixels(), and compare again after each edit and its undo.
class EditsTest : public test::ShellTest {
 protected:
  void SetUp() override {
    test::ShellTest::SetUp();
    // A fixed screen keeps window and view sizes independent of the machine running the test. The
    // second rectangle is 40 rows shorter than the first.
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    VTWindowController::install();
    setApplicationsListingForTesting([] { return std::vector<ApplicationEntry>{}; });
  }
  void TearDown() override {
    // The documents go first, while the hooks and the base fixture they were created under are
    // still in place.
    docs_.clear();
    setApplicationsListingForTesting(nullptr);
    MyDocument::setWindowControllerFactory(nullptr);
    MyDocument::setToneMappingStarter(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    test::ShellTest::TearDown();
  }

  // Takes ownership into docs_ and hands back a plain pointer. The pointer stays valid when docs_
  // grows, since only the unique_ptr moves, and it ends with the docs_ entry.
  MyDocument* shown(std::unique_ptr<MyDocument> doc) {
    doc->makeWindowControllers();
    doc->vtController()->window();
    docs_.push_back(std::move(doc));
    return docs_.back().get();
  }
  // An 8/16-bit document whose every sample differs from its neighbours.
  MyDocument* bitmapDocument(int w, int h, int spp, int bits = 8, bool alpha = false) {
    auto doc = std::make_unique<MyDocument>();
    BitmapFormat f;
    f.width = w;
    f.height = h;
    f.bitsPerSample = bits;
    f.samplesPerPixel = spp;
    f.hasAlpha = alpha;
    // One or two samples per pixel mean grey, without or with alpha; three or four mean RGB.
    f.colorSpaceName = spp < 3 ? vt::platform::kCalibratedWhiteColorSpace : vt::platform::kCalibratedRGBColorSpace;
    auto bitmap = std::make_shared<BitmapRep>();
    EXPECT_EQ(BitmapRep::create(f, bitmap.get()), vt::platform::kDecodeOk);
    // The value depends only on the byte index, so a test can work out an expected byte without a
    // reference image. Byte 1 is 131, byte 2 is 262 % 253 = 9, and byte 97 is (12707 + 7) % 253 =
    // 64. The added 7 per 97 bytes stops the pattern from simply repeating every 253 bytes. In
    // 16-bit images each half of a sample is filled separately.
    for (std::size_t i = 0; i < bitmap->dataSize(); ++i)
      bitmap->data()[i] = static_cast<std::uint8_t>((i * 131 + i / 97 * 7) % 253);
    // Four marker bytes, not a usable profile. Tests compare them after an edit to see that the
    // profile was carried over to the new bitmap.
    bitmap->setIccProfile({1, 2, 3, 4});
    doc->setImageDataLDR(bitmap);
    doc->setDocType(DocumentTypeName::kTIFF);
    doc->setBps(bits);
    doc->setSpp(spp);
    doc->setW(w);
    doc->setH(h);
    return shown(std::move(doc));
  }
  // A 32-bit document of a smooth scene with fine noise, its statistics and histogram.
  MyDocument* hdrDocument(int w, int h) {
    auto doc = std::make_unique<MyDocument>();
    std::vector<float> rgb(3 * static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3 + c;
          // Brightness grows with x + y, so the top left corner is darkest, and each channel is
          // 0.3 above the one before. In a 120 × 80 image the gradient term runs from 0 to 4 * 198
          // / 200 = 3.96. The last term adds between 0 and 0.24 of repeatable noise.
          rgb[i] = 0.05f + 4.0f * static_cast<float>(x + y) / static_cast<float>(w + h) + 0.3f * c +
                   0.02f * static_cast<float>((i * 7919) % 13);
        }
    std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(w) * h);
    float mn = 0, mx = 0, mean = 0;
    // Encodes four bytes per pixel and yields the minimum, maximum and mean in the same pass. They
    // are stored on the document below, as a document read from a file would have them.
    vt::fbuf2rgbe(w, h, 3, &mn, &mx, &mean, rgb.data(), rgbe.data());
    doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size())));
    doc->setDocType(DocumentTypeName::kRadianceRGBE);
    doc->setIsHdrType(1);
    doc->setBps(32);
    doc->setSpp(3);
    doc->setW(w);
    doc->setH(h);
    doc->setPixMin(mn);
    doc->setPixMax(mx);
    doc->setPixMoy(mean);
    doc->setHisto32(makeDataBlock(QByteArray("old histogram")));
    return shown(std::move(doc));
  }

  // Gives null if the document's controller is of another class, and view() does not check for
  // that. It relies on SetUp having installed the VTWindowController factory before the document
  // was shown.
  static VTWindowController* window(MyDocument* doc) { return dynamic_cast<VTWindowController*>(doc->vtController()); }
  static VTImageView* view(MyDocument* doc) { return window(doc)->retourneView(); }

  // The document's image bytes (the RgbeImage block or the bitmap's samples).
  static std::vector<std::uint8_t> pixels(const MyDocument* doc) {
    // Returns a copy, so a snapshot taken before an edit outlives the block that the edit
    // replaces. The choice follows bps(): 32 reads the HDR block, anything else the bitmap.
    if (doc->bps() == 32) return {doc->imageDataHDR()->data(), doc->imageDataHDR()->data() + doc->imageDataHDR()->size()};
    return {doc->imageDataLDR()->data(), doc->imageDataLDR()->data() + doc->imageDataLDR()->dataSize()};
  }
  // Undoes the top step, checking its name, and that the image, size and view come back.
  static void undoTo(MyDocument* doc, const QString& name, const std::vector<std::uint8_t>& before, int w, int h) {
    // A failed ASSERT here leaves only this helper, not the calling test. The same holds for
    // command() and waitForRun().
    ASSERT_TRUE(doc->undoManager().canUndo());
    EXPECT_EQ(doc->undoManager().undoActionName(), name);
    // The direct connection runs the undo inside this call, so the checks below already see its
    // result.
    QMetaObject::invokeMethod(doc, "undo", Qt::DirectConnection);
    EXPECT_EQ(doc->wImage(), w);
    EXPECT_EQ(doc->hImage(), h);
    EXPECT_EQ(pixels(doc), before);
    EXPECT_EQ(view(doc)->tailleImage(), QSizeF(w, h));
  }
  // A menu command, as the menus send it.
  static void command(MyDocument* doc, const char* selector) {
    // The command runs to its end inside this call, including any modal dialog it opens, so the
    // answers must be queued with expectModal or expectAlert beforehand. The assertion proves only
    // that a method of that name exists; a command that the document refuses passes it too.
    ASSERT_TRUE(QMetaObject::invokeMethod(doc, selector, Qt::DirectConnection)) << selector;
  }
  // A Control-drag over the view from `from` to `to` (widget coordinates).
  static void drag(MyDocument* doc, QPoint from, QPoint to) {
    // Both points may lie outside the view, negative values included; the crop cases depend on
    // that.
    VTImageView* v = view(doc);
    QTest::mousePress(v, Qt::LeftButton, Qt::ControlModifier, from);
    QTest::mouseMove(v, from);
    QTest::mouseMove(v, to);
    QTest::mouseRelease(v, Qt::LeftButton, Qt::ControlModifier, to);
  }
  // Returns at once when no run is active. The limit is 600000 ms, ten minutes, so a run still
  // held by a RunGate must be released before this is called.
  static void waitForRun(MyDocument* doc) {
    // Events are handled until the run's end step has come back to this thread.
    ASSERT_TRUE(QTest::qWaitFor([doc] { return !doc->reductionRunning(); }, 600000));
  }
  // Asks the document the way a menu does before it opens. It changes no document data and does
  // not send the command.
  static bool enabled(MyDocument* doc, const char* action) {
    MenuItemState item;
    item.action = QString::fromLatin1(action);
    return doc->validateMenuItem(item);
  }

  // Owns the documents in the order they were shown; the test that closes a document relies on the
  // newest being last.
  std::vector<std::unique_ptr<MyDocument>> docs_;
};

// ---- Rotation ----------------------------------------------------------------------------

TEST_F(EditsTest, AQuarterTurnPutsTheBottomLeftPixelTopLeftAndUndoRestoresEverything) {
  MyDocument* doc = bitmapDocument(4000, 3000, 1);
  // A value other than 1, so that the test can tell the turn's reset to 1 from an orientation that
  // was left alone.
  doc->setOrientation(6);
  const std::vector<std::uint8_t> before = pixels(doc);
  command(doc, "rotate90");
  EXPECT_EQ(doc->wImage(), 3000);
  EXPECT_EQ(doc->hImage(), 4000);
  // A clockwise turn brings the old column 0, read from the bottom up, into the new row 0. The new
  // first pixel is therefore the old one at row 2999, column 0, which is byte 2999 * 4000.
  EXPECT_EQ(doc->imageDataLDR()->row(0)[0], before[static_cast<std::size_t>(2999) * 4000]);
  EXPECT_EQ(doc->orientation(), 1);
  EXPECT_EQ(doc->imageDataLDR()->iccProfile(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(view(doc)->tailleImage(), QSizeF(3000, 4000));
  // Edit > Undo names the step.
  MenuItemState undoItem;
  undoItem.action = "undo";
  undoItem.title = "Undo";
  // Validation also rewrites the item's title. The same item is validated again after the undo,
  // where the step name has to be gone from it.
  EXPECT_TRUE(doc->validateMenuItem(undoItem));
  EXPECT_EQ(undoItem.title, "Undo Rotate");
  undoTo(doc, "Rotate", before, 4000, 3000);
  EXPECT_FALSE(doc->validateMenuItem(undoItem));
  EXPECT_EQ(undoItem.title, "Undo");
  EXPECT_EQ(doc->orientation(), 6);  // the orientation comes back with the pixels
  // Nothing can be redone: the undo registered nothing.
  EXPECT_FALSE(doc->undoManager().canUndo());
}

TEST_F(EditsTest, TurningBothWaysGivesThePixelsBackForEveryLayout) {
  struct Case {
    int spp, bits;
    bool alpha;
  };
  // One to four samples, 8 and 16 bits, with and without alpha. The 7 × 5 size is not square, so
  // mixing up width and height would show.
  for (const Case c : {Case{3, 8, false}, Case{3, 16, false}, Case{1, 8, false}, Case{2, 16, true}, Case{4, 8, true}}) {
    MyDocument* doc = bitmapDocument(7, 5, c.spp, c.bits, c.alpha);
    // A turn drops the alpha sample, so the document ends with one sample fewer: RGBA becomes 3,
    // grey with alpha becomes 1.
    const int kept = c.alpha ? c.spp - 1 : c.spp;
    command(doc, "rotate90");
    command(doc, "rotate270");
    EXPECT_EQ(doc->wImage(), 7);
    EXPECT_EQ(doc->spp(), kept);
    const BitmapRep& back = *doc->imageDataLDR();
    // Every kept sample is where it was.
    const int bytes = c.bits / 8;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x)
        for (int s = 0; s < kept * bytes; ++s) {
          // The old and new offsets differ once alpha is gone. For 8-bit RGBA at x = 1, y = 0, s =
          // 0 the old byte is 4 and the new one 3, and the expected value is 4 * 131 % 253 = 18.
          const std::size_t from = (static_cast<std::size_t>(y) * 7 + x) * c.spp * bytes + s;
          const std::size_t at = (static_cast<std::size_t>(y) * 7 + x) * kept * bytes + s;
          const std::uint8_t expected = static_cast<std::uint8_t>((from * 131 + from / 97 * 7) % 253);
          ASSERT_EQ(back.data()[at], expected) << c.spp << " " << c.bits;
        }
    EXPECT_EQ(doc->undoManager().undoActionName(), "Rotate");
  }
  MyDocument* hdr = hdrDocument(9, 6);
  // Raises the exposure from 1 to 2 before turning, so that a turn that reset it would be noticed.
  hdr->exposureUp();
  const std::vector<std::uint8_t> before = pixels(hdr);
  command(hdr, "rotate270");
  command(hdr, "rotate90");
  EXPECT_EQ(pixels(hdr), before);
  EXPECT_EQ(hdr->exposureLevel(), 2.0f);  // the exposure stays
}

// ---- Crop ---------------------------------------------------------------------------------

TEST_F(EditsTest, TheDraggedRectangleIsScaledClippedAndCroppedAndUndone) {
  MyDocument* doc = bitmapDocument(4000, 3000, 1);
  const std::vector<std::uint8_t> before = pixels(doc);
  struct Case {
    QPoint from, to;  // the drag in the view at half size
    int x, y, w, h;   // the pixel block kept
  };
  // At half size one view pixel covers two image pixels: (10,20) to (110,70) gives the block at
  // 20,40 of 200 × 100. A start left of or above the view moves to 0 while the dragged size is
  // kept: -30 to 70 still gives 200 columns. Only the far edges shorten the block: 3900 + 200
  // passes 4000, so 100 columns remain.
  const Case cases[] = {
      {{10, 20}, {110, 70}, 20, 40, 200, 100},
      {{-30, 20}, {70, 70}, 0, 40, 200, 100},          // starts left of the view: full width from column 0
      {{10, -40}, {110, 10}, 20, 0, 200, 100},         // starts above the view
      {{1950, 1480}, {2050, 1530}, 3900, 2960, 100, 40},  // reaches past the right and bottom edges
      {{-100, -100}, {2100, 1600}, 0, 0, 4000, 3000},  // around the whole view
  };
  for (const Case& c : cases) {
    // Set again for each case, because the coordinates hold only at half size and the crop and
    // undo before it have replaced the image.
    window(doc)->scaleImageTo(0.5f);
    ASSERT_EQ(view(doc)->width(), 2000);
    drag(doc, c.from, c.to);
    command(doc, "crop");
    ASSERT_EQ(doc->wImage(), c.w) << c.from.x();
    ASSERT_EQ(doc->hImage(), c.h);
    const BitmapRep& cut = *doc->imageDataLDR();
    // Checks a grid of pixels rather than each one, which keeps the 4000 × 3000 case quick. Row 0
    // and column 0 are on the grid, so a block shifted at its origin is caught.
    for (int y = 0; y < c.h; y += 7)
      for (int x = 0; x < c.w; x += 5)
        ASSERT_EQ(cut.row(y)[x], before[static_cast<std::size_t>(c.y + y) * 4000 + c.x + x]) << x << "," << y;
    undoTo(doc, "Cropping", before, 4000, 3000);
  }
  EXPECT_TRUE(prompts_->records().empty());
}

TEST_F(EditsTest, NoRectangleOrOneOutsideTheImageShowsTheCropNoteAndChangesNothing) {
  MyDocument* doc = bitmapDocument(400, 300, 3);
  const std::vector<std::uint8_t> before = pixels(doc);
  auto clickOK = [](WindowController& wc) { QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnOK"), Qt::LeftButton); };
  // The first crop is sent with no drag at all; the two in the loop follow drags that lie wholly
  // right of or below the 400 × 300 view.
  prompts_->expectModal(clickOK);
  command(doc, "crop");
  window(doc)->scaleImageTo(1.0f);
  for (auto [from, to] : std::initializer_list<std::pair<QPoint, QPoint>>{{QPoint(410, 20), QPoint(500, 60)},
                                                                        {QPoint(20, 310), QPoint(60, 400)}}) {
    drag(doc, from, to);
    prompts_->expectModal(clickOK);
    command(doc, "crop");
  }
  ASSERT_EQ(prompts_->records().size(), 3u);
  for (const PromptRecord& r : prompts_->records()) EXPECT_EQ(r.windowNibName, "CropMessage");
  EXPECT_FALSE(doc->undoManager().canUndo());
  EXPECT_EQ(pixels(doc), before);
}

TEST_F(EditsTest, ACropOfA32BitImageRefreshesItsStatisticsAndExposure) {
  MyDocument* doc = hdrDocument(120, 80);
  const std::vector<std::uint8_t> before = pixels(doc);
  const float oldMin = doc->pixMin(), oldMax = doc->pixMax(), oldMoy = doc->pixMoy();
  command(doc, "exposureUp");
  window(doc)->scaleImageTo(1.0f);
  // At full size this keeps columns 10 to 39 and rows 10 to 29. There x + y runs from 20 to 68,
  // against 198 at the far corner, so the mean must fall.
  drag(doc, {10, 10}, {40, 30});  // near the darkest corner
  command(doc, "crop");
  ASSERT_EQ(doc->wImage(), 30);
  // Cropping puts the exposure back to 1; the undo further down must bring back the 2 set before
  // it.
  EXPECT_EQ(doc->exposureLevel(), 1.0f);
  float mn, mx, moy;
  // The expected mean is worked out here from the cropped pixels, independently of what the
  // document stored.
  vt::hdrMinMax(30, 20, doc->imageDataHDR()->data(), &mn, &mx, &moy);
  EXPECT_EQ(doc->pixMoy(), moy);
  EXPECT_LT(doc->pixMoy(), oldMoy);
  ASSERT_TRUE(doc->histo32());
  // A recomputed histogram has 65536 counters of 4 bytes, 262144 bytes in all, and so cannot be
  // taken for the 13-byte block.
  EXPECT_EQ(doc->histo32()->size(), 65536u * 4);
  undoTo(doc, "Cropping", before, 120, 80);
  EXPECT_EQ(doc->pixMin(), oldMin);
  EXPECT_EQ(doc->pixMax(), oldMax);
  EXPECT_EQ(doc->pixMoy(), oldMoy);
  EXPECT_EQ(doc->histo32()->size(), 13u);  // the old histogram block itself
  EXPECT_EQ(doc->exposureLevel(), 2.0f);
}

// ---- Resize -------------------------------------------------------------------------------

TEST_F(EditsTest, TheResizingDialogKeepsTheRatioAndRefusesEnlargements) {
  MyDocument* doc = bitmapDocument(4000, 3000, 1);
  // Runs while the dialog is open, inside the resize command below. A failed ASSERT leaves only
  // this callback.
  prompts_->expectModal([&](WindowController& wc) {
    auto* dialog = qobject_cast<ResizeController*>(&wc);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kModalWindow);
    EXPECT_EQ(wc.window()->windowTitle(), "Resizing - " + doc->displayName());
    EXPECT_TRUE(dialog->btnRatio()->isChecked());
    EXPECT_EQ(dialog->txtWidth()->text(), "4000");
    EXPECT_EQ(dialog->txtHeight()->text(), "3000");
    // The other side follows the image's ratio: 1000 * 3000 / 4000 = 750. In the other direction a
    // height of 300 gives a width of 400.
    type(dialog->txtWidth(), "1000", false);
    EXPECT_EQ(dialog->txtHeight()->text(), "750");
    type(dialog->txtWidth(), "1001", false);
    EXPECT_EQ(dialog->txtHeight()->text(), "750");  // 750.75 truncated
    type(dialog->txtHeight(), "300", false);
    EXPECT_EQ(dialog->txtWidth()->text(), "400");
    // Wider than the image's 4000 pixels, so OK raises the note and the dialog stays open for the
    // next entries.
    type(dialog->txtWidth(), "5000", false);
    press(dialog->btnOK());  // the note; the dialog stays
    // A zero width is refused without a message, which is why only two prompts are recorded at the
    // end: the dialog and the note.
    type(dialog->txtWidth(), "0", false);
    press(dialog->btnOK());  // nothing
    click(dialog->btnRatio());
    type(dialog->txtWidth(), "10", false);
    // The 0 is left over from the coupled entry of width 0 above. It stays when 10 is typed,
    // because the ratio button is now off.
    EXPECT_EQ(dialog->txtHeight()->text(), "0");  // not coupled any more
    press(dialog->btnCancel());
  });
  // Answers the note that the width of 5000 raises. It has to be queued before the command, since
  // dialog and note both run inside it.
  prompts_->expectAlert(0);
  command(doc, "resize");
  ASSERT_EQ(prompts_->records().size(), 2u);
  EXPECT_EQ(prompts_->records()[1].title, "Note");
  EXPECT_EQ(prompts_->records()[1].message, "Vantoral only resizes to a smaller size");
  EXPECT_EQ(prompts_->records()[1].buttons, QStringList{"OK"});
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
  EXPECT_EQ(doc->wImage(), 4000);
  EXPECT_FALSE(doc->undoManager().canUndo());
  EXPECT_EQ(doc->hasWinCtrl("ResizeWindow"), -1);
}

TEST_F(EditsTest, ResizingDownsizesEveryKindAndUndoGivesTheImageBack) {
  // Covers 8-bit RGB, 16-bit grey with alpha, and 32-bit. Only the width is typed below; the
  // coupled height follows as 20 * 30 / 40 = 15.
  for (MyDocument* doc : {bitmapDocument(40, 30, 3), bitmapDocument(40, 30, 2, 16, true), hdrDocument(40, 30)}) {
    const std::vector<std::uint8_t> before = pixels(doc);
    const float oldMoy = doc->pixMoy();
    prompts_->expectModal([](WindowController& wc) {
      auto* dialog = qobject_cast<ResizeController*>(&wc);
      type(dialog->txtWidth(), "20", false);
      press(dialog->btnOK());
    });
    command(doc, "resize");
    EXPECT_EQ(doc->wImage(), 20);
    EXPECT_EQ(doc->hImage(), 15);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
    if (doc->bps() == 32) {
      EXPECT_EQ(doc->imageDataHDR()->size(), 20u * 15 * 4);
      float mn, mx, moy;
      vt::hdrMinMax(20, 15, doc->imageDataHDR()->data(), &mn, &mx, &moy);
      EXPECT_EQ(doc->pixMoy(), moy);
    } else {
      EXPECT_EQ(doc->imageDataLDR()->width(), 20);
      EXPECT_EQ(doc->imageDataLDR()->iccProfile(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    }
    undoTo(doc, "Resizing", before, 40, 30);
    EXPECT_EQ(doc->pixMoy(), oldMoy);
  }
  // The same size is accepted.
  MyDocument* doc = bitmapDocument(40, 30, 3);
  // OK is pressed with the sizes the dialog opened with. The image keeps its 40 × 30 size, yet an
  // undo step is recorded.
  prompts_->expectModal([](WindowController& wc) { press(qobject_cast<ResizeController*>(&wc)->btnOK()); });
  command(doc, "resize");
  EXPECT_EQ(doc->undoManager().undoActionName(), "Resizing");
  EXPECT_EQ(doc->wImage(), 40);
}

// ---- Exposure -----------------------------------------------------------------------------

TEST_F(EditsTest, ExposureStepsChangeOnlyTheScreenImageOfA32BitDocument) {
  MyDocument* doc = hdrDocument(20, 10);
  const std::vector<std::uint8_t> before = pixels(doc);
  const QImage first = view(doc)->image();
  // Each step up doubles the level and a step down halves it: 1, 2, 4, 8, then back to 4.
  for (const char* step : {"exposureUp", "exposureUp", "exposureUp", "exposureDown"}) command(doc, step);
  EXPECT_EQ(doc->exposureLevel(), 4.0f);
  EXPECT_EQ(pixels(doc), before);
  EXPECT_NE(view(doc)->image(), first);
  // Renders the unchanged pixels at level 4 and expects the view to show the same image, so the
  // exposure acts only on the way to the screen.
  EXPECT_EQ(view(doc)->image(), window(doc)->rgbeScreenRep(*doc->imageDataHDR(), 4.0f));
  EXPECT_FALSE(doc->undoManager().canUndo());
  MyDocument* photo = bitmapDocument(20, 10, 3);
  // An 8-bit document takes the command but ignores it; its level stays at 1.
  command(photo, "exposureUp");
  EXPECT_EQ(photo->exposureLevel(), 1.0f);
}

// ---- Unwrap -------------------------------------------------------------------------------

TEST_F(EditsTest, UnwrappingThroughTheDialogDoublesTheWidthAndIsUndone) {
  MyDocument* doc = hdrDocument(1000, 800);
  const std::vector<std::uint8_t> before = pixels(doc);
  const float oldMoy = doc->pixMoy();
  RemapController* dialog = nullptr;
  prompts_->expectModal([&](WindowController& wc) {
    // The dialog belongs to the command that opened it, so this pointer is used only inside the
    // callback.
    dialog = qobject_cast<RemapController*>(&wc);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(wc.window()->windowTitle(), "Unwrap Mirror Ball - " + doc->displayName());
    EXPECT_FALSE(dialog->progressBar()->isVisible());
    click(wc.window()->findChild<QRadioButton*>("mtrInterpolationRow1"));
    EXPECT_EQ(dialog->interpolation(), 1);
    press(dialog->btnOK());
  });
  command(doc, "remap");
  EXPECT_EQ(doc->wImage(), 2000);
  EXPECT_EQ(doc->hImage(), 800);
  EXPECT_EQ(doc->imageDataHDR()->size(), 2000u * 800 * 4);
  EXPECT_NE(doc->pixMoy(), oldMoy);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
  EXPECT_EQ(doc->hasWinCtrl("RemapWindow"), -1);
  undoTo(doc, "Unwrap", before, 1000, 800);
  EXPECT_EQ(doc->pixMoy(), oldMoy);

  // Cancel: nothing, no undo step.
  prompts_->expectModal([](WindowController& wc) { press(qobject_cast<RemapController*>(&wc)->btnCancel()); });
  command(doc, "remap");
  EXPECT_EQ(doc->wImage(), 1000);
  EXPECT_FALSE(doc->undoManager().canUndo());
}

TEST_F(EditsTest, TinyAndGreyImagesUnwrapInEveryMode) {
  struct Case {
    int w, h, spp, bits;
    bool alpha;
  };
  // Sizes down to a single row, where sampling has hardly any neighbours to draw on. Unlike a
  // turn, the unwrap keeps the alpha sample, so the data size exactly doubles along with the
  // width.
  for (const Case c : {Case{2, 2, 1, 8, false}, Case{3, 1, 2, 16, true}, Case{5, 4, 4, 8, true}, Case{2, 2, 3, 16, false}}) {
    for (int row = 0; row < 3; ++row) {
      MyDocument* doc = bitmapDocument(c.w, c.h, c.spp, c.bits, c.alpha);
      const std::vector<std::uint8_t> before = pixels(doc);
      prompts_->expectModal([row](WindowController& wc) {
        click(wc.window()->findChild<QRadioButton*>(QStringLiteral("mtrInterpolationRow%1").arg(row)));
        press(qobject_cast<RemapController*>(&wc)->btnOK());
      });
      command(doc, "remap");
      ASSERT_EQ(doc->wImage(), 2 * c.w);
      EXPECT_EQ(doc->imageDataLDR()->samplesPerPixel(), c.spp);
      EXPECT_EQ(doc->imageDataLDR()->dataSize(), 2 * before.size());
      undoTo(doc, "Unwrap", before, c.w, c.h);
    }
  }
  MyDocument* hdr = hdrDocument(3, 1);
  prompts_->expectModal([](WindowController& wc) { press(qobject_cast<RemapController*>(&wc)->btnOK()); });
  command(hdr, "remap");
  EXPECT_EQ(hdr->wImage(), 6);
}

// ---- Chromatic aberrations and noise ------------------------------------------------------

TEST_F(EditsTest, TheNoiseTileSizeFollowsTheThreadCount) {
  struct Case {
    int threads, tile;
  };
  // Fewer than 4 threads give tiles of 2048, 4 to 7 give 1024, and 8 or more give 512. A count of
  // 0 is treated like one thread.
  for (const Case c : {Case{1, 2048}, Case{3, 2048}, Case{4, 1024}, Case{7, 1024}, Case{8, 512}, Case{32, 512},
                       Case{40, 512}, Case{0, 2048}})
    EXPECT_EQ(noiseTileSize(c.threads), c.tile) << c.threads;
  // MaxNumberOfCores absent: one thread.
  EXPECT_EQ(vt::platform::engineThreadCount(), 1);
}

TEST_F(EditsTest, AberrationsNeedThreeSamplesPerPixel) {
  // One sample is too few and four, RGB with alpha, too many. The command is dropped before a run,
  // a progress window or an undo step exists.
  for (int spp : {1, 4}) {
    MyDocument* doc = bitmapDocument(96, 96, spp, 8, spp == 4);
    command(doc, "reduceCA");
    EXPECT_FALSE(doc->reductionRunning());
    EXPECT_FALSE(doc->undoManager().canUndo());
    EXPECT_EQ(doc->hasWinCtrl("Progress"), -1);
  }
}

TEST_F(EditsTest, ReductionsRunInTheBackgroundAndUndoRestoresTheExactPixels) {
  struct Case {
    bool hdr;
    const char* command;
    const char* name;
  };
  for (const Case c : {Case{true, "reduceNoise", "Reduce Noise"}, Case{true, "reduceCA", "Reduce Chromatic Aberrations"},
                       Case{false, "reduceCA", "Reduce Chromatic Aberrations"}, Case{false, "reduceNoise", "Reduce Noise"}}) {
    MyDocument* doc = c.hdr ? hdrDocument(96, 96) : bitmapDocument(96, 96, 3);
    const std::vector<std::uint8_t> before = pixels(doc);
    command(doc, c.command);
    // The command returns while the run is still going. The progress window and the undo step are
    // both in place by then, before there is a result.
    ASSERT_TRUE(doc->reductionRunning());
    const int progress = doc->hasWinCtrl("Progress");
    ASSERT_GE(progress, 0);
    EXPECT_EQ(doc->undoManager().undoActionName(), c.name);
    waitForRun(doc);
    EXPECT_EQ(doc->hasWinCtrl("Progress"), -1);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
    // Only noise reduction must change the pixels here. The aberration run is not required to find
    // anything to correct in these synthetic images.
    if (std::string(c.command) == "reduceNoise") {
      EXPECT_NE(pixels(doc), before);
    }
    if (!c.hdr) {
      EXPECT_EQ(doc->imageDataLDR()->iccProfile(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    }
    undoTo(doc, c.name, before, 96, 96);
  }
  EXPECT_TRUE(prompts_->records().empty());
}

TEST_F(EditsTest, AGreyNoiseReductionEndsWithTheMemoryAlertAndTheImageUnchanged) {
  MyDocument* doc = bitmapDocument(64, 64, 1);
  const std::vector<std::uint8_t> before = pixels(doc);
  // Queued before the run starts, because the alert appears when the run ends, while events are
  // being handled.
  prompts_->expectAlert(0);
  command(doc, "reduceNoise");
  waitForRun(doc);
  ASSERT_EQ(prompts_->records().size(), 1u);
  EXPECT_EQ(prompts_->records()[0].title, "Error");
  EXPECT_EQ(prompts_->records()[0].message, "Insufficient memory to proceed");
  EXPECT_EQ(prompts_->records()[0].buttons, QStringList{"OK"});
  EXPECT_EQ(doc->hasWinCtrl("Progress"), -1);
  EXPECT_EQ(pixels(doc), before);
}

TEST_F(EditsTest, AFailedAllocationInARunShowsTheAlertAndKeepsTheImage) {
  for (const char* cmd : {"reduceNoise", "reduceCA"}) {
    MyDocument* doc = bitmapDocument(96, 96, 3);
    const std::vector<std::uint8_t> before = pixels(doc);
    prompts_->expectAlert(0);
    {
      // Spans the wait as well as the command, since the run goes on working after the command
      // returns. The scope closes before the checks, so they run under normal allocation.
      vt::testing::AllocFailureScope failing(1, -1);
      command(doc, cmd);
      waitForRun(doc);
    }
    // Records add up over both passes of the loop, so the last one belongs to this pass.
    EXPECT_EQ(prompts_->records().back().message, "Insufficient memory to proceed");
    EXPECT_EQ(pixels(doc), before);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
  }
}

TEST_F(EditsTest, ANoiseReductionAskedByToneMappingEndsByOpeningToneMapping) {
  int starts = 0;
  MyDocument::setToneMappingStarter([&](MyDocument&) { ++starts; });
  MyDocument* doc = bitmapDocument(96, 96, 3);
  const QImage shownBefore = view(doc)->image();
  // Marks the noise run as a step on the way to tone mapping: when it ends, the starter set above
  // is called once instead of the window being refreshed.
  doc->nrBeforeTmStatus_ = 1;
  command(doc, "reduceNoise");
  waitForRun(doc);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(view(doc)->image(), shownBefore);  // the window was not refreshed
}

TEST_F(EditsTest, WhileARunWorksEditsUndoAndASecondRunWaitAndACloseDropsTheResult) {
  MyDocument* doc = hdrDocument(96, 96);
  // Leaves an undo step on the stack. Without it, undo would be disabled during the run merely for
  // having nothing to undo.
  command(doc, "rotate90");
  const std::vector<std::uint8_t> turned = pixels(doc);
  {
    RunGate gate;
    command(doc, "reduceNoise");
    // Makes sure the run has really started and is held, so that the checks below cannot race with
    // its end.
    gate.waitForArrivals(1);
    for (const char* a : {"rotate90", "crop", "resize", "remap", "reduceNoise", "reduceCA", "undo"})
      EXPECT_FALSE(enabled(doc, a)) << a;
    // Sent anyway (a shortcut, a script): refused.
    command(doc, "rotate90");
    command(doc, "undo");
    command(doc, "reduceCA");
    EXPECT_EQ(pixels(doc), turned);
    EXPECT_EQ(doc->wImage(), 96);
    // The commands sent during the run left no trace: the top step is still the one recorded when
    // the run started.
    EXPECT_EQ(doc->undoManager().undoActionName(), "Reduce Noise");
    gate.release();
    waitForRun(doc);
  }
  EXPECT_TRUE(enabled(doc, "undo"));
  // Takes back only the noise reduction, which leaves the turned image.
  command(doc, "undo");
  EXPECT_EQ(pixels(doc), turned);

  // A document closed during its run waits for the run and drops the result.
  MyDocument* closing = hdrDocument(96, 96);
  {
    RunGate gate;
    command(closing, "reduceNoise");
    gate.waitForArrivals(1);
    // Released before the document is destroyed: closing waits for the run, and a run still held
    // at the gate would keep it waiting forever.
    gate.release();
    // Destroys the document shown last, which is `closing`; the pointer must not be used after
    // this line.
    docs_.pop_back();
  }
  // Lets anything the dropped run had queued for this thread be handled now, when the document no
  // longer exists.
  QCoreApplication::processEvents();
}

TEST_F(EditsTest, TwoDocumentsReduceNoiseAtOnce) {
  MyDocument* a = bitmapDocument(96, 96, 3);
  MyDocument* b = bitmapDocument(96, 96, 3);
  MyDocument* alone = bitmapDocument(96, 96, 3);
  // This run goes alone and to its end, giving the reference for the two overlapping runs. All
  // three documents start with identical pixels.
  command(alone, "reduceNoise");
  waitForRun(alone);
  {
    RunGate gate;
    command(a, "reduceNoise");
    command(b, "reduceNoise");
    // Waiting for two arrivals before releasing proves that the second run did not wait for the
    // first to finish.
    gate.waitForArrivals(2);  // both runs are inside at the same time
    gate.release();
    waitForRun(a);
    waitForRun(b);
  }
  EXPECT_EQ(pixels(a), pixels(alone));
  EXPECT_EQ(pixels(b), pixels(alone));
}

// ---- The road: files opened, edited, undone, saved and read back --------------------------

TEST_F(EditsTest, OpenedFilesAreEditedUndoneSavedAndReadBack) {
  registerDocumentTypes();
  resetSavingServices();
  // Saving goes through replaceable services; this one does nothing, so the saves below copy no
  // metadata from the source files.
  savingServices().copyMetadata = [](const QString&, const QString&) {};
  const QString out = QString::fromStdString(dir_.file("out"));
  QDir().mkpath(out);
  auto open = [](const QString& path) {
    return qobject_cast<MyDocument*>(vt::platform::DocumentController::shared().openDocument(
        path, [] { return new MyDocument; }, true));
  };
  MyDocument* hdr = open(QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr"));
  MyDocument* jpg = open(QStringLiteral(VT_DATA_DIR "/bracket_stilllife/ev-3.jpg"));
  ASSERT_TRUE(hdr && jpg);
  for (MyDocument* doc : {hdr, jpg}) {
    const std::vector<std::uint8_t> original = pixels(doc);
    const int w = doc->wImage(), h = doc->hImage();
    command(doc, "rotate90");
    command(doc, "reduceCA");
    // Edits are refused while a run is going, so each run has to end before the next command is
    // sent.
    waitForRun(doc);
    command(doc, "reduceNoise");
    waitForRun(doc);
    window(doc)->scaleImageTo(1.0f);
    // At full size the drag matches image pixels, so the crop keeps 100 × 80. The resize then
    // gives 50 × 40 and the unwrap 100 × 40, which is what the width checks follow.
    drag(doc, {10, 10}, {110, 90});
    command(doc, "crop");
    EXPECT_EQ(doc->wImage(), 100);
    prompts_->expectModal([](WindowController& wc) {
      type(qobject_cast<ResizeController*>(&wc)->txtWidth(), "50", false);
      press(qobject_cast<ResizeController*>(&wc)->btnOK());
    });
    command(doc, "resize");
    EXPECT_EQ(doc->wImage(), 50);
    prompts_->expectModal([](WindowController& wc) { press(qobject_cast<RemapController*>(&wc)->btnOK()); });
    command(doc, "remap");
    EXPECT_EQ(doc->wImage(), 100);
    int steps = 0;
    // Unwinds the whole stack and counts it. The six steps are the turn, the two reductions, the
    // crop, the resize and the unwrap, so each edit recorded exactly one.
    while (doc->undoManager().canUndo()) {
      command(doc, "undo");
      ++steps;
    }
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(doc->wImage(), w);
    EXPECT_EQ(doc->hImage(), h);
    EXPECT_EQ(pixels(doc), original);
  }
  // Edited images saved and read back.
  command(hdr, "rotate90");
  // The panel's answer has no extension; the file is then read back as turned.hdr, so saving has
  // to add it.
  prompts_->expectSavePanel({true, out + "/turned", 0, 0, false});
  ASSERT_TRUE(saveHDR(*hdr));
  vt::testing::RadianceImage back;
  ASSERT_TRUE(vt::testing::load_radiance((out + "/turned.hdr").toStdString(), &back));
  EXPECT_EQ(back.width, hdr->wImage());
  EXPECT_EQ(back.height, hdr->hImage());
  // The RGBE bytes must come back exactly, not just nearly: saving does not re-encode the pixels.
  EXPECT_TRUE(std::equal(back.rgbe.begin(), back.rgbe.end(), hdr->imageDataHDR()->data()));

  command(jpg, "rotate270");
  prompts_->expectSavePanel({true, out + "/turned", 1, 0, false});
  ASSERT_TRUE(saveDocumentAs(*jpg));
  QDir dir(out);
  // The name is looked up by pattern because the extension depends on the format saved. Exactly
  // one match is expected; turned.hdr from the first save does not fit either pattern.
  const QStringList saved = dir.entryList({"turned.jp*", "turned.tif*"}, QDir::Files);
  ASSERT_EQ(saved.size(), 1) << saved.join(',').toStdString();
  std::vector<BitmapRep> reps;
  ASSERT_EQ(vt::platform::decode_bitmap_reps_file((out + "/" + saved.front()).toStdString(), &reps), vt::platform::kDecodeOk);
  EXPECT_EQ(reps.front().width(), jpg->wImage());
  EXPECT_EQ(reps.front().height(), jpg->hImage());
  // Takes the empty metadata service out again, so that it does not carry over into later tests.
  resetSavingServices();
  // These two were opened through the document controller and are not in docs_, so clearing docs_
  // in TearDown would not free them.
  for (auto* d : {hdr, jpg}) delete d;
}

}  // namespace
}  // namespace vt::app
