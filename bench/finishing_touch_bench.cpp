// The finishing touch on a 6000 × 4000 16-bit document: one live refresh (the 8-bit working
// copy, the hue map already cached) after a contrast change, a colour change and a
// sharpening change, and the final 16-bit render at closing. Workers: MaxNumberOfCores = the
// machine's processors, in a private preferences folder.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/tonemap/FinalTouchController.h"
#include "foundation/threads.h"
#include "platform/document.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"

namespace {

using vt::app::tonemap::FinalTouchController;
using vt::platform::BitmapRep;

// Drives a FinalTouchController over a minimal in-memory document, as the finishing panel would. A
// Session joins private preferences, a Document and a controller, and makes one first change so
// that the hue map exists before timing starts. The live benchmarks keep one session for all their
// iterations; the final render builds a new one each time.
constexpr int kW = 6000, kH = 4000;

std::shared_ptr<BitmapRep> picture() {
  static std::shared_ptr<BitmapRep> made = [] {
    vt::platform::BitmapFormat f;
    f.width = kW;
    f.height = kH;
    f.bitsPerSample = 16;
    f.samplesPerPixel = 3;
    auto rep = std::make_shared<BitmapRep>();
    BitmapRep::create(f, rep.get());
    for (int y = 0; y < kH; ++y) {
      auto* row = reinterpret_cast<std::uint16_t*>(rep->row(y));
      // The unsigned sum is cut to 16 bits, which gives a busy pattern that is the same on every
      // run: sample 1 of row 0 is 97 + 0 + 7 = 104.
      for (int i = 0; i < kW * 3; ++i) row[i] = static_cast<std::uint16_t>((i * 97u + y * 131u + (i ^ y) * 7u) & 0xffffu);
    }
    return rep;
  }();
  return made;
}

// Holds the image by shared pointer, so new documents start from the one bitmap of picture()
// without copying it, and owns the hue map alone.
class Document : public vt::app::tonemap::FinishingDocument {
 public:
  Document() : image_(picture()) {}
  std::shared_ptr<BitmapRep> image() const override { return image_; }
  void setImage(std::shared_ptr<BitmapRep> image) override { image_ = std::move(image); }
  int bps() const override { return 16; }
  const std::uint8_t* hslMap(std::size_t* size) const override {
    *size = size_;
    return map_.get();
  }
  void setHslMap(std::unique_ptr<std::uint8_t[]> map, std::size_t size) override {
    map_ = std::move(map);
    // Tested after the move, so a null map always goes with size 0, whatever size the caller
    // passed.
    size_ = map_ ? size : 0;
  }
  vt::platform::UndoManager& undoManager() override { return undo_; }
  void registerImageUndo() override {
    // The undo step keeps the earlier bitmap alive and puts the pointer back; no pixels are
    // copied. It also captures this, which holds because undo_ is a member and goes away with the
    // document.
    auto was = image_;
    undo_.registerUndo([this, was] { image_ = was; });
  }

 private:
  std::shared_ptr<BitmapRep> image_;
  std::unique_ptr<std::uint8_t[]> map_;
  std::size_t size_ = 0;
  vt::platform::UndoManager undo_;
};

// Member order matters: the folders are in place before the preference is written, and the
// controller is destroyed before the document whose address it was given.
struct Session {
  vt::testing::ScopedUserFolders folders;
  Document doc;
  std::unique_ptr<FinalTouchController> c;
  Session() {
    // Written before the controller is created, so that it finds the worker count already set.
    vt::platform::Preferences::standard().setInt(QStringLiteral("MaxNumberOfCores"), vt::hardware_threads());
    c = std::make_unique<FinalTouchController>();
    c->load(&doc, nullptr);
    c->controlChanged(1, 2, 10);  // the hue map is made by this first refresh
  }
};

void live(benchmark::State& state, int group, int index) {
  Session s;
  int k = 0;
  // The value alternates between 20 and 30, so every call brings a real change of the control.
  for (auto _ : state) s.c->controlChanged(group, index, static_cast<float>(20 + (k++ % 2) * 10));
}

void BM_LiveContrast(benchmark::State& state) { live(state, 0, 0); }
void BM_LiveColour(benchmark::State& state) { live(state, 1, 1); }
void BM_LiveSharpen(benchmark::State& state) { live(state, 2, 0); }

void BM_FinalRender(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    s->c->chooseContrastPreset(QStringLiteral("Strong Contrast"));
    s->c->chooseSharpenPreset(QStringLiteral("Mild Sharpening"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(s->c->refreshImage(true));
    state.PauseTiming();
    // Destroyed while the clock is stopped; left to the end of the loop body, the teardown would
    // count as rendering time.
    s.reset();
    state.ResumeTiming();
  }
}

// Five iterations pass 20, 30, 20, 30, 20. The fixed count keeps the library from repeating the
// costly setup while it searches for one.
BENCHMARK(BM_LiveContrast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LiveColour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LiveSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FinalRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
