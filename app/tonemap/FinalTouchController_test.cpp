// The finishing touch without its window: band weights, the saturation table, the
// sharpening record, the working input, the live and final renders on a document double, and
// the undo steps they leave.
#include "app/tonemap/FinalTouchController.h"

#include <gtest/gtest.h>

#include <QUndoStack>

#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "platform/document.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;

// A w × h image of spp samples with a colourful pattern; rows padded by `pad` bytes.
std::shared_ptr<BitmapRep> pattern(int w, int h, int bits, int spp = 3, int pad = 0) {
  BitmapFormat f;
  f.width = w;
  f.height = h;
  f.bitsPerSample = bits;
  f.samplesPerPixel = spp;
  // The cast comes first so that the product is computed in 64 bits. The sum is in bytes with the
  // padding last: 5 pixels of 3 samples at 16 bits with pad 6 give 30 + 6 = 36.
  f.bytesPerRow = static_cast<std::int64_t>(w) * spp * bits / 8 + pad;
  auto rep = std::make_shared<BitmapRep>();
  EXPECT_EQ(BitmapRep::create(f, rep.get()), vt::platform::kDecodeOk);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        const unsigned v = (x * 37u + y * 91u + c * 70u + (x * y) % 23u) % 256u;
        if (bits == 8) rep->row(y)[x * spp + c] = static_cast<std::uint8_t>(v);
        else reinterpret_cast<std::uint16_t*>(rep->row(y))[x * spp + c] = static_cast<std::uint16_t>(v * 257u + (x + c) % 200u);
      }
  return rep;
}

// A document double that keeps the image as a shared pointer and never copies it, so the tests can
// compare pointers to learn whether the image was replaced or given back.
class FakeDocument : public FinishingDocument {
 public:
  FakeDocument(std::shared_ptr<BitmapRep> image, int bps) : image_(std::move(image)), bps_(bps) {}
  std::shared_ptr<BitmapRep> image() const override { return image_; }
  void setImage(std::shared_ptr<BitmapRep> image) override { image_ = std::move(image); }
  int bps() const override { return bps_; }
  const std::uint8_t* hslMap(std::size_t* size) const override {
    *size = mapSize_;
    return map_.get();
  }
  void setHslMap(std::unique_ptr<std::uint8_t[]> map, std::size_t size) override {
    // Only real maps are counted. Dropping the map with null leaves the counter alone, so mapsMade
    // tells how often the controller had to build one.
    if (map) ++mapsMade;
    map_ = std::move(map);
    // Tests the member, since the parameter is already moved from. A dropped map reports size 0
    // whatever size was passed.
    mapSize_ = map_ ? size : 0;
  }
  vt::platform::UndoManager& undoManager() override { return undo_; }
  void registerImageUndo() override {
    std::shared_ptr<BitmapRep> was = image_;
    // The closure shares ownership of the old bitmap, so an undo puts back the very same object
    // even after the document has moved on to another. The step gets no name here; whoever
    // registers it sets one.
    undo_.registerUndo([this, was] { image_ = was; });
  }
  int mapsMade = 0;

 private:
  std::shared_ptr<BitmapRep> image_;
  int bps_;
  std::unique_ptr<std::uint8_t[]> map_;
  std::size_t mapSize_ = 0;
  vt::platform::UndoManager undo_;
};

// Counts the calls the tests check; the other notifications fall through to the empty defaults of
// the base class.
struct RecordingView : FinishingView {
  void refreshed(int group, bool preset) override { refreshes.push_back({group, preset}); }
  void finalRenderFailed() override { ++failures; }
  void saveLayoutAndPosition() override { ++saves; }
  void closeWindow() override { ++closes; }
  std::vector<std::pair<int, bool>> refreshes;
  int failures = 0, saves = 0, closes = 0;
};

// The same adjustments applied by post_adj directly, at the given depth, to a copy; the hue
// map made from the 8-bit working input, as the live refreshes make it.
std::vector<std::uint8_t> expected(const BitmapRep& src, const FinalTouchController& c, int bits) {
  const int w = src.width(), h = src.height(), spp = src.samplesPerPixel();
  std::vector<std::uint8_t> px;
  // A 16-bit run starts from the source bytes, padding included. An 8-bit run starts from the
  // working input, which is packed when the source is 16-bit.
  if (bits == 16) px.assign(src.data(), src.data() + src.dataSize());
  else px = workingInputOf(src);
  // The row length counts samples, not bytes, and must match the layout of px. For 33 pixels of 3
  // samples with 6 bytes of padding, a 16-bit run has 204 / 2 = 102 and an 8-bit run of the same
  // image has 99.
  const int rowLen = bits == 16 ? static_cast<int>(src.bytesPerRow() / 2) : (src.bitsPerSample() == 16 ? w * spp : static_cast<int>(src.bytesPerRow()));
  const std::vector<std::uint8_t> input = workingInputOf(src);
  const int inputRow = src.bitsPerSample() == 16 ? w * spp : static_cast<int>(src.bytesPerRow());
  std::vector<std::uint8_t> hsl(static_cast<std::size_t>(w) * h * 3);
  get_hsl(1, w, h, spp, 0, inputRow, 8, input.data(), hsl.data());
  const SharpenParams s = c.sharpenParams();
  // Reads the controller's tables as they stand now, so it must be called while the adjustments
  // under test are still set. A missing table is passed as null, and px is changed in place.
  EXPECT_GT(post_adj(1, w, h, spp, 0, rowLen, bits, c.curveLUT() ? c.curveLUT()->data() : nullptr,
                     c.saturationAdjLUT() ? c.saturationAdjLUT()->data() : nullptr, &s, hsl.data(), px.data()),
            0);
  return px;
}

class FinalTouchTest : public ::testing::Test {
 protected:
  vt::testing::ScopedUserFolders folders_;
  RecordingView view_;
};

TEST(FinishingAdjustments, BandWeights) {
  const std::vector<float> orange = calculateBaseHueLUT(10, 30);
  ASSERT_EQ(orange.size(), 360u);
  EXPECT_FLOAT_EQ(orange[20], 1.0f);
  EXPECT_NEAR(orange[10], std::exp(-1.0f / 0.75f), 1e-6f);  // one half-width: about 0.2636
  EXPECT_NEAR(orange[10], 0.2636f, 1e-4f);
  auto covered = [](const std::vector<float>& w) { return std::count_if(w.begin(), w.end(), [](float v) { return v > 0; }); };
  // The cut at 0.01 falls where (d / w)² = 0.75 × ln 100, so at about 1.858 half-widths. Orange
  // has w = 10 and keeps 18 degrees on each side plus the centre, 37. Green has w = 65 and keeps
  // 120 on each side, 241.
  EXPECT_EQ(covered(orange), 37);
  EXPECT_EQ(covered(calculateBaseHueLUT(50, 180)), 241);
  // Red's centre 355 wraps: hue 0 lies 5 degrees away.
  const std::vector<float> red = calculateBaseHueLUT(330, 380);
  EXPECT_FLOAT_EQ(red[355], 1.0f);
  EXPECT_NEAR(red[0], std::exp(-(5.0f / 25) * (5.0f / 25) / 0.75f), 1e-6f);
  for (float v : red) EXPECT_TRUE(v == 0 || v >= 0.01f);
}

TEST(FinishingAdjustments, SaturationTable) {
  std::vector<std::vector<float>> weights;
  // The order of kHueBands is the order of the colour controls, so weights[i] belongs to colour
  // value i.
  for (const HueBand& b : kHueBands) weights.push_back(calculateBaseHueLUT(b.minHue, b.maxHue));
  const float none[8] = {0.4f, -0.6f, 0, 0, 0, 0, 0, 0};  // fractions count as 0
  EXPECT_FALSE(saturationTable(std::span<const float, 8>(none), weights));

  const float red[8] = {50, 0, 0, 0, 0, 0, 0, 0};
  const auto tr = saturationTable(std::span<const float, 8>(red), weights);
  ASSERT_TRUE(tr);
  EXPECT_FLOAT_EQ((*tr)[355], 0.5f);
  // Hue 0 is 5 degrees from Red's centre and the half-width is 25: 0.5 × exp(−0.04 / 0.75) is
  // about 0.474.
  EXPECT_NEAR((*tr)[0], 0.474f, 0.001f);

  // 100.7 is cut to 100, so the centre of the band reaches exactly 1.0 and not 1.007.
  const float orange[8] = {0, 100.7f, 0, 0, 0, 0, 0, 0};
  const auto to = saturationTable(std::span<const float, 8>(orange), weights);
  ASSERT_TRUE(to);
  EXPECT_FLOAT_EQ((*to)[20], 1.0f);
  EXPECT_GT((*to)[2], 0.0f);
  EXPECT_GT((*to)[38], 0.0f);
  // At 19 degrees from the centre the weight would be exp(−3.61 / 0.75), about 0.008, which is
  // below the cut and stored as 0. Hues 2 and 38, at 18 degrees, are the last ones kept.
  EXPECT_EQ((*to)[1], 0.0f);
  EXPECT_EQ((*to)[39], 0.0f);

  // Overlapping bands add up: Orange and Yellow at hue 25.
  const float both[8] = {0, 100, 100, 0, 0, 0, 0, 0};
  const auto tb = saturationTable(std::span<const float, 8>(both), weights);
  // The sum is not limited to 1: about 0.717 from Orange and 0.396 from Yellow make 1.113.
  EXPECT_FLOAT_EQ((*tb)[25], weights[1][25] + weights[2][25]);
}

TEST(FinishingAdjustments, SharpeningRecord) {
  struct Case {
    float amount, radius, threshold;
    SharpenParams want;
  };
  // An Amount below 1 clears Radius and Threshold too, while exactly 1 already counts and gives
  // 1.01. The threshold is cut towards zero, so −0.7 becomes −0 and not −1.
  const Case cases[] = {{0.9f, 3, 7, {0, 0, 0}}, {0, 2, 2, {0, 0, 0}}, {-5, 2, 2, {0, 0, 0}},
                        {50, 1, 5.9f, {1.5f, 1, 5}}, {150, 3, 2, {2.5f, 3, 2}}, {1, 0.5f, -0.7f, {1.01f, 0.5f, -0.0f}}};
  for (const Case& c : cases) {
    const SharpenParams r = sharpenRecord(c.amount, c.radius, c.threshold);
    EXPECT_FLOAT_EQ(r.amount, c.want.amount) << c.amount;
    EXPECT_FLOAT_EQ(r.radius, c.want.radius) << c.amount;
    EXPECT_FLOAT_EQ(r.threshold, c.want.threshold) << c.amount;
  }
}

TEST(FinishingAdjustments, WorkingInput) {
  const auto eight = pattern(5, 3, 8, 3, 4);  // rows of 19 bytes
  const std::vector<std::uint8_t> a = workingInputOf(*eight);
  ASSERT_EQ(a.size(), 3u * 19u);
  EXPECT_EQ(std::memcmp(a.data(), eight->data(), a.size()), 0);

  // The source rows take 36 bytes, but the packed result has 15 per row, so neither the padding
  // nor the low bytes may show up in it.
  const auto sixteen = pattern(5, 3, 16, 3, 6);
  const std::vector<std::uint8_t> b = workingInputOf(*sixteen);
  ASSERT_EQ(b.size(), 3u * 5u * 3u);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 15; ++i)
      ASSERT_EQ(b[static_cast<std::size_t>(y * 15 + i)], reinterpret_cast<const std::uint16_t*>(sixteen->row(y))[i] >> 8);
  EXPECT_TRUE(workingInputOf(BitmapRep()).empty());
}

TEST_F(FinalTouchTest, InitAloneServesTheBatch) {
  // Must be set before the controller is made, because the constructor is what reads the count. 99
  // is brought down to the upper limit of 32.
  vt::platform::Preferences::standard().setInt(QStringLiteral("MaxNumberOfCores"), 99);
  FinalTouchController batch;
  EXPECT_EQ(batch.nbProc(), 32);
  const std::vector<std::uint16_t> t = batch.getContrastCurveLUT({0.25f, 0, 0, 0.15f});
  EXPECT_EQ(t.size() * sizeof(std::uint16_t), 131072u);
  // The identity curve would hold 16384 here; the shadows value of 0.25 pulls the entry down by
  // about a quarter.
  EXPECT_NEAR(t[16384], 12310, 2);
  // The batch makes its table on a worker thread, with a controller of its own.
  std::vector<std::uint16_t> fromWorker;
  std::thread worker([&] { fromWorker = FinalTouchController().getContrastCurveLUT({0.25f, 0, 0, 0.15f}); });
  worker.join();
  EXPECT_EQ(fromWorker, t);
  // Removing the key lets the next line see the default for an absent setting.
  vt::platform::Preferences::standard().remove(QStringLiteral("MaxNumberOfCores"));
  EXPECT_EQ(FinalTouchController().nbProc(), 1);
  // Without a document, changes reach nothing.
  FinalTouchController bare;
  bare.controlChanged(0, 0, -50);
  EXPECT_FALSE(bare.refreshImage(true));
}

TEST_F(FinalTouchTest, EightBitLiveRefreshesLeaveOneStepAndClosingRendersNothing) {
  const auto original = pattern(40, 30, 8, 3, 2);
  FakeDocument doc(original, 8);
  FinalTouchController c;
  c.load(&doc, &view_);
  EXPECT_FALSE(doc.undoManager().canUndo());  // loading changes nothing

  c.chooseContrastPreset(QStringLiteral("Strong Contrast"));
  EXPECT_EQ(c.value(0, 0), -75);
  EXPECT_EQ(c.value(0, 3), 25);
  ASSERT_EQ(doc.undoManager().stack()->count(), 1);  // a document without history gets the step
  EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  c.controlChanged(1, 1, 60);
  c.controlChanged(2, 0, 100);
  // Later changes replace the live image under the step that the first one registered, so a single
  // undo takes back the whole session.
  EXPECT_EQ(doc.undoManager().stack()->count(), 1);
  EXPECT_EQ(doc.mapsMade, 1);  // the hue map is made once
  // Three changes but two notifications: the colour change is not reported to the view, although
  // it is part of the rendered image.
  ASSERT_EQ(view_.refreshes.size(), 2u);
  EXPECT_EQ(view_.refreshes[0], std::make_pair(0, true));
  EXPECT_EQ(view_.refreshes[1], std::make_pair(2, false));

  const auto live = doc.image();
  EXPECT_EQ(live->bitsPerSample(), 8);
  EXPECT_EQ(live->bytesPerRow(), original->bytesPerRow());
  // Computed from the original and not from the previous live image: each refresh starts again
  // from the input taken at loading, so adjustments do not pile up.
  const std::vector<std::uint8_t> want = expected(*original, c, 8);
  EXPECT_EQ(std::memcmp(live->data(), want.data(), want.size()), 0);

  // False is no failure here. The live result already has the document's depth, so closing keeps
  // that very bitmap and its step.
  EXPECT_FALSE(c.refreshImage(true));
  EXPECT_EQ(doc.image(), live);
  EXPECT_EQ(doc.undoManager().stack()->count(), 1);
  EXPECT_EQ(view_.saves, 1);
  // Starts at 1 so that the variable does not already hold the value of an absent map. Closing has
  // dropped the cached map.
  size_t size = 1;
  EXPECT_EQ(doc.hslMap(&size), nullptr);
  doc.undoManager().undo();
  EXPECT_EQ(doc.image(), original);
}

TEST_F(FinalTouchTest, SixteenBitDocumentsHoldSixteenBitsAndCloseAtFullPrecision) {
  const auto original = pattern(33, 21, 16, 3, 6);
  FakeDocument doc(original, 16);
  // An earlier step gives the history something to keep: closing may replace the controller's own
  // step but must leave this one in place.
  doc.registerImageUndo();
  doc.undoManager().setActionName(QStringLiteral("Tone Mapping"));
  FinalTouchController c;
  c.load(&doc, &view_);
  c.chooseContrastPreset(QStringLiteral("Medium Contrast"));
  c.controlChanged(1, 2, -40);

  // While open the document's bitmap is 16-bit, rows of w × spp × 2 bytes, each value v × 257
  // of the 8-bit live result.
  const auto live = doc.image();
  ASSERT_EQ(live->bitsPerSample(), 16);
  // Live rows are packed to 198 bytes, although the original's take 204; the final render goes
  // back to the original's row length.
  EXPECT_EQ(live->bytesPerRow(), 33 * 3 * 2);
  EXPECT_EQ(live->dataSize(), static_cast<std::size_t>(21 * 33 * 3 * 2));
  const std::vector<std::uint8_t> want8 = expected(*original, c, 8);
  for (int y = 0; y < 21; ++y)
    for (int i = 0; i < 99; ++i)
      ASSERT_EQ(reinterpret_cast<const std::uint16_t*>(live->row(y))[i], want8[static_cast<std::size_t>(y * 99 + i)] * 257);
  EXPECT_EQ(doc.undoManager().stack()->count(), 2);

  // Closing undoes the live step, renders at 16 bits and registers again.
  EXPECT_TRUE(c.refreshImage(true));
  const auto final = doc.image();
  ASSERT_EQ(final->bitsPerSample(), 16);
  EXPECT_EQ(final->bytesPerRow(), original->bytesPerRow());
  const std::vector<std::uint8_t> want16 = expected(*original, c, 16);
  // Compares whole rows, so the padding bytes must also come through from the original unchanged.
  EXPECT_EQ(std::memcmp(final->data(), want16.data(), want16.size()), 0);
  // Still two steps: the live one was replaced by the final one, not joined by it.
  EXPECT_EQ(doc.undoManager().stack()->count(), 2);
  EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  doc.undoManager().undo();
  EXPECT_EQ(doc.image(), original);
  EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Tone Mapping"));
}

TEST_F(FinalTouchTest, EachOpeningKeepsItsOwnStep) {
  const auto original = pattern(24, 16, 16);
  FakeDocument doc(original, 16);
  std::shared_ptr<BitmapRep> afterFirst;
  {
    // The scope ends the first controller before the second loads, so only the document carries
    // state from one opening to the next.
    FinalTouchController first;
    first.load(&doc, &view_);
    first.chooseContrastPreset(QStringLiteral("Strong Contrast"));
    ASSERT_TRUE(first.refreshImage(true));
    afterFirst = doc.image();
  }
  {
    FinalTouchController second;
    second.load(&doc, &view_);
    second.controlChanged(1, 1, 50);
    EXPECT_EQ(doc.undoManager().stack()->count(), 2);
    // The map cached by the first opening was dropped when it closed. Reusing it would apply the
    // hues of the image before the first opening's changes.
    EXPECT_EQ(doc.mapsMade, 2);  // a new hue map for the second opening
    ASSERT_TRUE(second.refreshImage(true));
    // The second opening worked on the first one's result.
    const std::vector<std::uint8_t> want = expected(*afterFirst, second, 16);
    EXPECT_EQ(std::memcmp(doc.image()->data(), want.data(), want.size()), 0);
  }
  doc.undoManager().undo();
  EXPECT_EQ(doc.image(), afterFirst);
  doc.undoManager().undo();
  EXPECT_EQ(doc.image(), original);
  EXPECT_FALSE(doc.undoManager().canUndo());
}

TEST_F(FinalTouchTest, GlobalUndoResetsAndTheNextChangeRegistersAgain) {
  const auto original = pattern(20, 12, 8);
  FakeDocument doc(original, 8);
  doc.registerImageUndo();
  doc.undoManager().setActionName(QStringLiteral("Fusion"));
  FinalTouchController c;
  c.load(&doc, &view_);
  c.chooseSharpenPreset(QStringLiteral("Medium Sharpening"));
  c.controlChanged(1, 0, 30);
  doc.undoManager().undo();
  // Called by hand because the document double does not forward undos. It has to follow the undo,
  // since the controller looks at the state the undo left.
  c.undoNotif();
  // Undoing the controller's own step resets the controls and keeps the window open; only undoing
  // a step below it closes the window.
  EXPECT_EQ(view_.closes, 0);
  EXPECT_EQ(c.value(2, 0), 0);
  // The radius goes back to 1, its default, unlike the other controls.
  EXPECT_EQ(c.value(2, 1), 1);
  EXPECT_EQ(c.value(1, 0), 0);
  EXPECT_FALSE(c.saturationAdjLUT());
  for (std::size_t i = 0; i < 65536; ++i) ASSERT_EQ((*c.curveLUT())[i], i);
  c.controlChanged(0, 2, 40);
  // The undone step was still on the stack for a redo. Pushing a new command discards it, so the
  // count is Fusion plus the new step, not three.
  EXPECT_EQ(doc.undoManager().stack()->count(), 2);
  EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  doc.undoManager().undo();
  c.undoNotif();
  EXPECT_EQ(view_.closes, 0);
  doc.undoManager().undo();  // the fusion itself: the window goes
  c.undoNotif();
  EXPECT_EQ(view_.closes, 1);
}

TEST_F(FinalTouchTest, ResetRevertsTheGroupChangedLast) {
  FakeDocument doc(pattern(16, 16, 8), 8);
  FinalTouchController c;
  c.load(&doc, &view_);
  c.controlChanged(1, 3, 40);
  c.controlChanged(0, 1, -30);
  c.clickReset();
  EXPECT_EQ(c.value(0, 1), 0);
  EXPECT_EQ(c.value(1, 3), 40);
  // The colour table survives because only contrast, the group changed last, is reset.
  EXPECT_TRUE(c.saturationAdjLUT());
}

TEST_F(FinalTouchTest, FailuresKeepTheImage) {
  const auto original = pattern(30, 20, 16);
  FakeDocument doc(original, 16);
  FinalTouchController c;
  std::vector<QString> lines;
  c.setLogger([&](const QString& l) { lines.push_back(l); });
  c.load(&doc, &view_);
  // The hue map cannot be allocated: the refresh is dropped and says why.
  vt::hooks::set_alloc_failures(1, -1);
  c.controlChanged(2, 0, 80);
  // Turned off before the checks, so that the later change at 90 can build its map and render.
  vt::hooks::set_alloc_failures(0);
  EXPECT_EQ(doc.image(), original);
  // A refresh that fails must not leave an undo step behind, or the user could undo a change that
  // never happened.
  EXPECT_FALSE(doc.undoManager().canUndo());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), QStringLiteral("Could not allocate  %1  bytes for hslMap").arg(30 * 20 * 3));

  // post_adj failing at the final render: the live result stays as the step, the user is told.
  c.controlChanged(2, 0, 90);
  const auto live = doc.image();
  ASSERT_NE(live, original);
  // Takes away the map left by the live refresh, so the final render cannot rely on it.
  doc.setHslMap(nullptr, 0);
  vt::hooks::set_alloc_failures(1, -1);
  EXPECT_FALSE(c.refreshImage(true));
  vt::hooks::set_alloc_failures(0);
  EXPECT_EQ(view_.failures, 1);
  // The same bitmap as before the attempt, and one undo still leads back to the original.
  EXPECT_EQ(doc.image(), live);
  EXPECT_EQ(doc.undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  doc.undoManager().undo();
  EXPECT_EQ(doc.image(), original);
}

TEST_F(FinalTouchTest, TinyImagesAndThreadCounts) {
  // A single pixel, a single column and a single row: sizes at which sharpening has no neighbours
  // in one or both directions.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 37}, std::pair{41, 1}}) {
    const auto original = pattern(w, h, 16);
    FakeDocument doc(original, 16);
    FinalTouchController c;
    c.load(&doc, &view_);
    c.controlChanged(2, 0, 150);
    c.controlChanged(0, 0, -100);
    EXPECT_TRUE(c.refreshImage(true)) << w << " x " << h;
    EXPECT_EQ(doc.image()->width(), w);
  }
  // One worker or many: the same image.
  std::vector<std::uint8_t> results[2];
  for (int k = 0; k < 2; ++k) {
    vt::platform::Preferences::standard().setInt(QStringLiteral("MaxNumberOfCores"), k == 0 ? 1 : 8);
    // Made without row padding, so the byte comparison below covers samples only. The 97 rows do
    // not divide evenly among 8 workers.
    FakeDocument doc(pattern(64, 97, 16), 16);
    FinalTouchController c;
    c.load(&doc, &view_);
    c.chooseSharpenPreset(QStringLiteral("Strong Sharpening"));
    c.controlChanged(1, 3, 70);
    c.chooseContrastPreset(QStringLiteral("Extreme Contrast"));
    ASSERT_TRUE(c.refreshImage(true));
    results[k].assign(doc.image()->data(), doc.image()->data() + doc.image()->dataSize());
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace vt::app::tonemap
