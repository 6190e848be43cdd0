// Previews, the full-size rendering and the result written back, through the session object
// with a recording window and the fake host.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "VantoralPlugIn/PluginMiscUtils.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "VantoralPlugIn/plugin_rules.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/tiff_writer.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "platform/image_decoder.h"
#include "testing/capture.h"
#include "testing/oriented_bracket.h"
#include "testing/qt_user_folders.h"
#include "testing/ramp_photo.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::plugin {
namespace {

// The trailing slash matters: copyOf() appends a bare file name to this string, so "ev-3.tif"
// becomes a full path without any further joining.
const std::string kStillLife = std::string(VT_DATA_DIR) + "/bracket_stilllife/";

// Stands in for the window side of the plug-in. It draws nothing: each callback counts its calls
// and keeps the latest arguments, so that a test can compare counters before and after a step. The
// counters only go up, and a test that starts a second session on the same object has to reset
// those it waits on.
struct RecordingUi : PlugInUi {
  std::unique_ptr<QWidget> window;
  std::function<void(MergeOptions*)> dialog;
  int ended = 0, renders = 0, histograms = 0, indicator = 0;
  RenderedBitmap last;
  int lastBaseW = 0, lastBaseH = 0, histMethod = 0, histMax = 0;
  std::vector<std::int64_t> bins;

  // The widget is made on the first request and kept, which is also what turns windowLoaded()
  // true. This object owns it and the caller gets a plain pointer, so the pointer is valid only as
  // long as this object lives.
  QWidget* loadWindow() override {
    if (!window) window = std::make_unique<QWidget>();
    return window.get();
  }
  bool windowLoaded() const override { return window != nullptr; }
  // The answer is always "accepted". A test changes the options through the dialog function; with
  // none set, the options go back exactly as they came.
  bool runMergeOptionsDialog(MergeOptions* o) override {
    if (dialog) dialog(o);
    return true;
  }
  // The waits in start() and done() watch this counter, because hiding the progress panel marks
  // the end of a run that writes or imports nothing.
  void hideProgress() override { ++ended; }
  // The base size is kept apart from the bitmap's own size because the two can differ: method 3
  // renders the still life at 1025 x 699 while the base width reported with it stays 880.
  void showRendering(const RenderedBitmap& b, int w, int h) override {
    ++renders;
    last = b;
    lastBaseW = w;
    lastBaseH = h;
  }
  // Counted apart from showRendering(). A bitmap that is merely shown again, or the plain photo,
  // reaches showRendering() without a histogram, so this counter tells real renderings from mere
  // display.
  void setHistogram(int method, const std::vector<std::int64_t>& b, int max) override {
    ++histograms;
    histMethod = method;
    bins = b;
    histMax = max;
  }
  // Only requests to show the indicator count; hiding it leaves the number alone, so one show and
  // hide pair adds 1.
  void showRefreshIndicator(bool shown) override { indicator += shown ? 1 : 0; }
};

class PlugInRendering : public ::testing::Test {
 protected:
  // The preferences are stored before the plug-in meets the host. Tests that need others replace
  // the whole map afterwards but before start(), so they must repeat whichever of these two
  // entries they still want.
  void SetUp() override {
    host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}};
    plugin = std::make_unique<VantoralEditPlugIn>(&ui);
    ASSERT_TRUE(plugin->initWithAPIManager(&host));
    ASSERT_NE(plugin->editWindow(), nullptr);
  }
  // The clock is set through a free function and so outlives the fixture. An empty function is put
  // back here so that a fixed time from one test doesn't name the folders of the next.
  void TearDown() override { setReimportClock({}); }

  // A copy of a still-life photo in the test's folder (the host's editable copy).
  std::string copyOf(const std::string& name) {
    // copy_file throws when the target exists, so each name can be copied once per test. Working
    // on a copy matters because tests truncate these files and the plug-in may write into them.
    const std::string to = dir.file(name);
    std::filesystem::copy_file(kStillLife + name, to);
    return to;
  }
  // A synthetic photo: a gradient at an exposure factor.
  std::string photo(const std::string& name, int w, int h, double factor, int bits = 8) {
    // The gradient runs from 0.05 to just under 0.95 before the factor is applied, so a factor of
    // 1 never clips. For 160 x 120 and factor 0.25 the first sample is 0.0125 * 255 = 3.19, stored
    // as 3; with factor 4 the first channel clips to 255 from x + y = 67 on. Only 8 and 16 bits
    // are meant to be passed.
    vt::testing::TiffPage page = vt::testing::tiff_page(w, h, 3, bits);
    const int max = bits == 8 ? 255 : 65535;
    page.pixels.assign(std::size_t(w) * h * 3 * (bits / 8), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          // The shift of 9 steps per channel keeps the three samples of a pixel different, so the
          // photo is coloured and a mix-up of channels would change the values. The 18 in the
          // divisor makes room for the largest shift, 9 * 2.
          const double v = std::min(1.0, (0.05 + 0.9 * (x + y + 9 * c) / double(w + h + 18)) * factor);
          const int s = static_cast<int>(v * max);
          const std::size_t i = (std::size_t(y) * w + x) * 3 + c;
          if (bits == 8) {
            page.pixels[i] = static_cast<std::uint8_t>(s);
          } else {
            const std::uint16_t s16 = static_cast<std::uint16_t>(s);
            // The pixel buffer is a byte vector, so the 16-bit sample is copied in, in the
            // machine's own byte order, instead of being written through a cast pointer.
            std::memcpy(&page.pixels[i * 2], &s16, 2);
          }
        }
    const std::string path = dir.file(name);
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and can't be used
    // in a function that returns a string.
    EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
    return path;
  }
  // Runs a session up to its first preview. The main thread has to serve events while the work
  // goes on, and only after the panel is hidden is the worker waited for. The wait looks for a
  // non-zero ended count, so a second call in the same test needs ui.ended set back to 0, or the
  // condition would hold at once.
  void start(const QStringList& files) {
    host.selectFiles(files);
    plugin->beginEditSession();
    test_wait::serveMainThreadUntil([&] { return ui.ended != 0; });
    plugin->waitForPreprocessing();
  }
  void startSingleStillLife() { start({QString::fromStdString(copyOf("ev-3.tif"))}); }
  // Three exposures of one gradient, a factor of 4 (two stops) apart. They coincide pixel for
  // pixel, so alignment is switched off. The dialog function stays in ui after this method
  // returns, which is why deghost is captured by value.
  void startSyntheticMerge(int w = 160, int h = 120, bool deghost = false) {
    ui.dialog = [deghost](MergeOptions* o) {
      o->needAlign = 0;
      o->needDeghost = deghost ? 1 : 0;
    };
    start({QString::fromStdString(photo("a.tif", w, h, 0.25)), QString::fromStdString(photo("b.tif", w, h, 1.0)),
           QString::fromStdString(photo("c.tif", w, h, 4.0))});
  }
  // Done, served until the written result has been handed on to the host (the progress panel
  // stays until the host has imported it) or put in place (the panel hidden).
  void done() {
    // Both counts are taken before the work starts, so done() can be called several times in one
    // test: only a change since this call ends the wait. A failed run ends it through the panel
    // being hidden, a re-import through the new host call.
    const int before = ui.ended;
    const int imports = host.count("importImageAtPath");
    plugin->continueDoneEditing();
    test_wait::serveMainThreadUntil([&] { return ui.ended != before || host.count("importImageAtPath") != imports; });
    plugin->waitForPreprocessing();
  }
  // The fake host logs a call as its name and arguments separated by spaces, so "importImageAtPath
  // /d/a.jpg NO " yields "/d/a.jpg". A path containing a space would be cut short. The first
  // import in the log wins, so a test that imports repeatedly has to clear host.calls; with no
  // import the result is empty.
  QString importedPath() const {
    for (const QString& c : host.calls)
      if (c.startsWith("importImageAtPath ")) return c.section(' ', 1, 1);
    return {};
  }

  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  RecordingUi ui;
  // Declared last so that it is destroyed first: the plug-in was given the addresses of host and
  // ui, and these, like the folder with its photos, must still exist while it shuts down.
  std::unique_ptr<VantoralEditPlugIn> plugin;
};

// The 1240 x 846 still life is previewed at two sizes, one for method 3 and one for the others.
// Each method change must deliver a bitmap, a histogram and the kept bytes at the size that
// belongs to that method.
TEST_F(PlugInRendering, FirstPreviewAtLevelZeroForEachToneMapper) {
  startSingleStillLife();
  EXPECT_EQ(plugin->basePreviewWidth(), 880);
  EXPECT_EQ(plugin->basePreviewHeight(), 600);
  EXPECT_EQ(plugin->tm3BasePreviewWidth(), 1025);
  EXPECT_EQ(plugin->tm3BasePreviewHeight(), 699);
  EXPECT_TRUE(plugin->settingsEnabled());
  // The session start renders once by itself, before any control is touched.
  ASSERT_EQ(ui.renders, 1);
  EXPECT_EQ(ui.last.width, 880);
  EXPECT_EQ(ui.last.bits, 8);
  EXPECT_EQ(ui.lastBaseW, 880);
  for (int method : {2, 3, 1}) {
    SCOPED_TRACE(method);
    plugin->setCurMethod(method);
    plugin->refreshFromControlChange();
    const int w = method == 3 ? 1025 : 880, h = method == 3 ? 699 : 600;
    EXPECT_EQ(ui.last.width, w);
    EXPECT_EQ(ui.last.height, h);
    EXPECT_EQ(ui.lastBaseW, 880);
    EXPECT_EQ(ui.histMethod, method);
    ASSERT_EQ(ui.bins.size(), 256u);
    std::int64_t total = 0;
    for (auto b : ui.bins) total += b;
    // Every pixel is counted once whatever its number of samples: 880 * 600 = 528000 for methods 1
    // and 2, 1025 * 699 = 716475 for method 3.
    EXPECT_EQ(total, std::int64_t{w} * h);
    EXPECT_GE(ui.histMax, 1);
    ASSERT_TRUE(plugin->tonemappedImageData());
    EXPECT_EQ(plugin->tonemappedImageData()->size(), qsizetype(w) * h * 3);
  }
  EXPECT_FALSE(plugin->currentPresetName().has_value());
  // One showing for each of the three control changes in the loop.
  EXPECT_EQ(ui.indicator, 3);
  // The Zevadizu Zuruvavuz kept its analysis at its own size, and its measured range.
  ASSERT_TRUE(plugin->tm3WorkPreview());
  // pyram_len2() gives a number of elements, and the kept buffer is measured in bytes, four per
  // element.
  EXPECT_EQ(static_cast<std::uint64_t>(plugin->tm3WorkPreview()->size()), pyram_len2(1025, 699) * 4);
  EXPECT_NE(plugin->tm3DR(), 0.0f);
}

// The kept range is used as a probe. The test plants a value that no measurement would give and
// looks whether it survives a refresh: if it does, the analysis was reused; if it is replaced, the
// analysis ran again.
TEST_F(PlugInRendering, ZevadizuReusesItsCoreOnlyWhenTheCoreSettingsAreTheSame) {
  startSingleStillLife();
  plugin->setCurMethod(3);
  plugin->refreshPreview();
  const float measured = plugin->tm3DR();
  const QByteArray first = *plugin->tonemappedImageData();
  // Same core: slot 18 takes the kept value, so a changed kept value changes the mapping.
  QByteArray block = plugin->settingValuesDico().at(methodKey(3));
  // Storing the unchanged block is what establishes "same core"; the check on the next line guards
  // the premise of everything that follows.
  plugin->updateSettingValuesDicoMethod(3, block);
  ASSERT_TRUE(plugin->isSameCoreTm3Param());
  // Doubling and adding 1 gives a different value even for a measured 0; a measured 3 would become
  // 7.
  plugin->setTm3DR(measured * 2.0f + 1.0f);
  plugin->refreshPreview();
  EXPECT_EQ(plugin->tm3DR(), measured * 2.0f + 1.0f);  // not replaced by a reuse run
  EXPECT_NE(*plugin->tonemappedImageData(), first);
  // Not same core: the wrapper's value comes back.
  float changed[20];
  // The settings block is 20 floats, 80 bytes. It is copied into a float array to be edited and
  // wrapped again as bytes when stored.
  std::memcpy(changed, block.constData(), 80);
  // Slot 0 belongs to the core settings, so this one change is enough to make isSameCoreTm3Param()
  // false.
  changed[0] += 1.0f;
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  ASSERT_FALSE(plugin->isSameCoreTm3Param());
  plugin->refreshPreview();
  EXPECT_NE(plugin->tm3DR(), measured * 2.0f + 1.0f);
}

// The stored-settings test alone would demand a new analysis on every refresh here. The refresh
// must nevertheless notice that the kept analysis was made with the same analysis settings and map
// that one again, with bytes equal to a fresh run.
TEST_F(PlugInRendering, ZevadizuReMapsItsKeptAnalysisForTheSameAnalysisSettingsWithTheSameBytes) {
  startSingleStillLife();
  // A stored core change: the stored settings' core test says "changed" from here on.
  float changed[20];
  std::memcpy(changed, plugin->settingValuesDico().at(methodKey(3)).constData(), 80);
  changed[0] += 1.0f;
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  ASSERT_FALSE(plugin->isSameCoreTm3Param());
  plugin->setCurMethod(3);
  plugin->refreshPreview();
  ASSERT_TRUE(plugin->tonemappedImageData());
  const QByteArray analysed = *plugin->tonemappedImageData();
  const float measured = plugin->tm3DR();
  // Another method and back, and a refresh with nothing changed: the same bytes.
  plugin->setCurMethod(1);
  plugin->refreshPreview();
  plugin->setCurMethod(3);
  plugin->refreshPreview();
  EXPECT_EQ(*plugin->tonemappedImageData(), analysed);
  plugin->refreshPreview();
  EXPECT_EQ(*plugin->tonemappedImageData(), analysed);
  EXPECT_EQ(plugin->tm3DR(), measured);
  // They were mappings of the kept analysis: a changed kept range is used, not measured again.
  plugin->setTm3DR(measured * 2.0f + 1.0f);
  plugin->refreshPreview();
  EXPECT_EQ(plugin->tm3DR(), measured * 2.0f + 1.0f);
  EXPECT_NE(*plugin->tonemappedImageData(), analysed);
  // A mapping slot changed as well: still a mapping, and the same bytes as a session that
  // analyses these settings afresh.
  plugin->setTm3DR(measured);
  // Slot 4 takes part in the mapping only: the picture follows it, while the measured range stays
  // as it was.
  changed[4] += 0.5f;
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  plugin->refreshPreview();
  const QByteArray mapped = *plugin->tonemappedImageData();
  EXPECT_EQ(plugin->tm3DR(), measured);
  // From here slot 0 goes from x + 1 to x and back to x + 1, with a refresh at each of the last
  // two. The refresh at x replaces the kept analysis, so the final settings, although equal to
  // those behind the mapped bytes, find nothing to reuse. Equal bytes then show that reuse and a
  // fresh analysis agree. Without the detour the last refresh would only map the kept analysis
  // again.
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  changed[0] -= 1.0f;
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  plugin->refreshPreview();  // another core: analysed again
  changed[0] += 1.0f;
  plugin->updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(changed), 80));
  ASSERT_FALSE(plugin->isSameCoreTm3Param());
  plugin->refreshPreview();  // analysed afresh
  EXPECT_EQ(*plugin->tonemappedImageData(), mapped);
  EXPECT_EQ(plugin->tm3DR(), measured);
}

// With the box off the window gets the reduced photo, and the settings are disabled. The rendering
// kept from before must survive, because switching the box on shows those bytes instead of
// computing them anew.
TEST_F(PlugInRendering, PreviewBoxShowsTheMedianPhotoThenTheKeptRendering) {
  startSingleStillLife();
  const QByteArray kept = *plugin->tonemappedImageData();
  // The histogram count is used although the variable is named for renderings: showing the photo
  // raises ui.renders too, while a histogram comes only with a real rendering.
  const int renders = ui.histograms;
  plugin->setPreviewState(false);
  EXPECT_FALSE(plugin->settingsEnabled());
  ASSERT_TRUE(plugin->lowResSourceImages());
  const std::size_t photoBytes = std::size_t(880) * 600 * 3;
  ASSERT_EQ(plugin->lowResSourceImages()->size(), photoBytes);
  EXPECT_EQ(ui.last.width, 880);
  // One comparison over the whole block works because the rows of both buffers are packed: 880 * 3
  // = 2640 bytes each, with no padding.
  EXPECT_EQ(std::memcmp(ui.last.samples.constData(), plugin->lowResSourceImages()->data(), photoBytes), 0);
  EXPECT_EQ(*plugin->tonemappedImageData(), kept);  // mode 1 keeps nothing
  // While the box is off no refresh renders.
  plugin->refreshPreview();
  EXPECT_EQ(ui.histograms, renders);
  plugin->setPreviewState(true);
  EXPECT_TRUE(plugin->settingsEnabled());
  EXPECT_EQ(ui.histograms, renders);  // shown again, not rendered again
  EXPECT_EQ(ui.last.samples, kept);
}

// A single photo with an alpha sample (8-bit opaque or not, 16-bit, 8-bit grey + alpha) gives
// the preview, the thumbnails and the written 16-bit TIFF of the same photo without alpha.
TEST_F(PlugInRendering, ASinglePhotoWithAlphaRendersAsThePhotoWithoutIt) {
  struct Rendered {
    RenderedBitmap preview;
    std::vector<QImage> thumbnails;
    vt::platform::DecodedImage written;
  };
  // The photo of ramps; with 2 or 4 samples the alpha `alpha`.
  const auto session = [&](int bits, int spp, int alpha) {
    vt::testing::TempDir d;
    const std::string path = d.file("photo.tif");
    EXPECT_TRUE(vt::testing::write_ramp_photo(path, 120, 80, spp, bits, alpha));
    FakeApertureHost hst;
    hst.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}, {"SaveFileFormat", 2}};
    hst.selectFiles({QString::fromStdString(path)});
    RecordingUi u;
    VantoralEditPlugIn p(&u);
    Rendered out;
    EXPECT_TRUE(p.initWithAPIManager(&hst));
    p.beginEditSession();
    test_wait::serveMainThreadUntil([&] { return u.ended != 0; });
    p.waitForPreprocessing();
    // The run's end is handed to the main thread without waiting.
    p.waitForThumbnails();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    out.preview = u.last;
    if (p.factoryViewArr())
      for (const ThumbnailRecord& r : *p.factoryViewArr()) out.thumbnails.push_back(r.image);
    p.continueDoneEditing();
    // Both conditions are needed: the import may already be logged while the processing flag is
    // still set, and an unset flag alone doesn't tell that a file was handed over.
    test_wait::serveMainThreadUntil([&] { return !p.hdrProcessingInProgress() && hst.count("importImageAtPath") != 0; });
    p.waitForPreprocessing();
    // value(0) gives an empty string when nothing was imported, so the decoding check below fails
    // with a message instead of an access outside the list.
    const QString written = hst.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
    EXPECT_EQ(vt::platform::decode_image_file(written.toStdString(), &out.written), vt::platform::kDecodeOk) << written.toStdString();
    p.releaseMainObjects();
    return out;
  };
  struct Case { int bits, spp, alpha; };
  for (const Case& c : {Case{8, 4, 255}, Case{8, 4, 204}, Case{16, 4, 204}, Case{8, 2, 204}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit, " << c.spp << " samples, alpha " << c.alpha);
    // The reference photo has one sample fewer, so 4 becomes 3 (colour) and 2 becomes 1 (grey).
    // The alpha argument of 0 has no effect there, as such a photo has no alpha sample.
    const Rendered expected = session(c.bits, c.spp - 1, 0);
    const Rendered got = session(c.bits, c.spp, c.alpha);
    ASSERT_GT(expected.preview.width, 0);
    EXPECT_EQ(got.preview.spp, c.spp - 1);
    EXPECT_EQ(got.preview.width, expected.preview.width);
    EXPECT_EQ(got.preview.samples, expected.preview.samples);
    // Without this check two empty lists would compare equal and the loop below would check
    // nothing.
    ASSERT_FALSE(expected.thumbnails.empty());
    ASSERT_EQ(got.thumbnails.size(), expected.thumbnails.size());
    for (std::size_t i = 0; i < got.thumbnails.size(); ++i) {
      EXPECT_FALSE(got.thumbnails[i].isNull()) << i;
      EXPECT_EQ(got.thumbnails[i], expected.thumbnails[i]) << i;
    }
    EXPECT_EQ(got.written.spp, c.spp - 1);
    EXPECT_EQ(got.written.bits, 16);
    EXPECT_EQ(got.written.width, 120);
    EXPECT_EQ(got.written.pixels, expected.written.pixels);
  }
}

// The first argument is the preview level: 0 gives 880 x 600 and 1 gives 1.2 times that, 1056 x
// 720. The level asked for is stored in the host's preferences even when the rebuild fails,
// whereas the preview's dimensions change only on success.
TEST_F(PlugInRendering, ZoomInAndOutAndAFailedRebuildKeepsTheOldSize) {
  startSingleStillLife();
  plugin->changeBasePreviewSizeTo(1, false);
  EXPECT_EQ(plugin->basePreviewWidth(), 1056);
  EXPECT_EQ(host.store.value("PreviewDefaultSize").toInt(), 1);
  EXPECT_EQ(ui.last.width, 1056);
  // The source image takes four bytes per pixel and must be rebuilt together with the preview,
  // here 1056 * 720 * 4 = 3041280 bytes.
  EXPECT_EQ(plugin->sourceImageData()->size(), std::size_t(1056) * 720 * 4);
  plugin->changeBasePreviewSizeTo(0, false);
  EXPECT_EQ(plugin->basePreviewWidth(), 880);
  EXPECT_EQ(ui.last.width, 880);
  // Every new preview starts a thumbnail run on its own thread, whose allocations count too:
  // it ends before the rebuild's first allocation is made to fail.
  plugin->waitForThumbnails();
  {
    // The inner block limits the failing allocations to the rebuild; the checks after it allocate
    // strings of their own.
    vt::testing::AllocFailureScope fail(1);
    prompts.expectAlert(0);
    plugin->changeBasePreviewSizeTo(-1, false);
  }
  ASSERT_FALSE(prompts.records().empty());
  EXPECT_EQ(prompts.records().back().message, "Error while generating preview - there is not enough memory for the preview - error code: -4");
  EXPECT_EQ(plugin->basePreviewWidth(), 880);
  EXPECT_EQ(plugin->basePreviewHeight(), 600);
  EXPECT_EQ(host.store.value("PreviewDefaultSize").toInt(), -1);
}

// With a 120 x 90 photo the preview has the photo's own size, so no resampling hides how 16 bits
// become 8. The low byte is dropped, not rounded: the first sample is 3276, and 3276 >> 8 is 12,
// where scaling with rounding would give 13.
TEST_F(PlugInRendering, ASixteenBitPhotoAtFullPreviewSizeGetsItsHighBytes) {
  const std::string p = photo("s16.tif", 120, 90, 1.0, 16);
  start({QString::fromStdString(p)});
  ASSERT_EQ(plugin->basePreviewWidth(), 120);
  ASSERT_TRUE(plugin->lowResSourceImages());
  const auto& low = *plugin->lowResSourceImages();
  ASSERT_EQ(low.size(), std::size_t(120) * 90 * 3);
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(p, &im), vt::platform::kDecodeOk);
  // The comparison leaves out the last row and the last pixel of each row. The decoded photo is
  // addressed through its own bytesPerRow, the reduced one with packed rows of 120 * 3 = 360
  // bytes.
  for (int y = 0; y < 89; ++y)
    for (int x = 0; x < 119 * 3; ++x) {
      std::uint16_t s;
      std::memcpy(&s, im.pixels.data() + y * im.bytesPerRow + x * 2, 2);
      ASSERT_EQ(low[std::size_t(y) * 360 + x], s >> 8) << y << "," << x;
    }
}

// The strip's ratio is 20000 / 20 = 1000, so 10 rows call for 10000 columns and a rendering of
// 100000 pixels. Method 3 has a base size of its own and is checked against that.
TEST_F(PlugInRendering, AThinStripPreviewsWithoutFault) {
  // The level's 2000 × 2 is thinner than the operators take: the preview is made at the
  // smallest size they take, 10 rows with the strip's ratio, and every operator renders it.
  start({QString::fromStdString(photo("strip.tif", 20000, 20, 1.0))});
  EXPECT_TRUE(prompts.records().empty());
  EXPECT_EQ(plugin->basePreviewWidth(), 10000);
  EXPECT_EQ(plugin->basePreviewHeight(), 10);
  EXPECT_GE(plugin->tm3BasePreviewHeight(), 10);
  for (int method : {2, 3, 10}) {
    const int renders = ui.renders;
    plugin->setCurMethod(method);
    plugin->refreshPreview();
    EXPECT_EQ(ui.renders, renders + 1) << method;
    EXPECT_EQ(ui.last.width * ui.last.height, method == 3 ? plugin->tm3BasePreviewWidth() * plugin->tm3BasePreviewHeight() : 100000);
  }
}

// A preview is made from the reduced photos in memory, while Done reads the full-size photos from
// a dump file. Damaging the dump therefore breaks Done alone, and the test checks that neither the
// session nor the kept preview suffers.
TEST_F(PlugInRendering, FusionPreviewAndItsSourcesFaults) {
  startSyntheticMerge(160, 120, true);
  // The ghost mask at the preview size.
  ASSERT_TRUE(plugin->downsizedGhostMaskBuf());
  const int W = plugin->basePreviewWidth(), H = plugin->basePreviewHeight();
  // One bit per pixel, with an extra byte that covers a pixel count not divisible by 8: a preview
  // of 160 x 120 takes 2400 + 1 bytes.
  EXPECT_EQ(plugin->downsizedGhostMaskBuf()->size(), std::size_t(W) * H / 8 + 1);
  plugin->setCurMethod(10);
  plugin->refreshPreview();
  EXPECT_EQ(ui.histMethod, 10);
  ASSERT_TRUE(plugin->tonemappedImageData());
  const QByteArray kept = *plugin->tonemappedImageData();
  const int renders = ui.renders;
  // Done renders at full size from the dump: truncated → -7 with its log line, deleted → -6.
  // Each time the result is said not to be made, nothing is written or imported, and the
  // settings (Done among them) come back.
  const QString dump = plugin->sourceImagesDumpPath();
  ASSERT_FALSE(dump.isEmpty());
  // Three photos of 160 x 120 with 3 one-byte samples need 172800 bytes, the number in the log
  // line, so 1000 bytes are clearly too few. The log goes to standard output and is captured
  // around done() only.
  std::filesystem::resize_file(dump.toStdString(), 1000);
  prompts.expectAlert(0);
  vt::testing::CaptureFd out(1);
  done();
  const std::string log = out.finish();
  ASSERT_EQ(prompts.records().size(), 1u) << log;
  EXPECT_NE(log.find("len data dumped is 1000  but should be at least 172800  - 3 images at 160 x 120  spp: 3  bps: 8"),
            std::string::npos);
  EXPECT_EQ(prompts.records().back().message,
            "The result could not be made and was not saved - the temporary file of the photos kept for fusion is "
            "incomplete - error code: -7");
  EXPECT_TRUE(plugin->settingsEnabled());
  // The same path is used again on the next Done, now with no file behind it, which separates
  // "cannot be read" (-6) from "incomplete" (-7).
  QFile::remove(dump);
  prompts.expectAlert(0);
  done();
  EXPECT_EQ(prompts.records().back().message,
            "The result could not be made and was not saved - the photos kept for fusion could not be read from their "
            "temporary file - error code: -6");
  EXPECT_TRUE(plugin->settingsEnabled());
  EXPECT_EQ(host.count("importImageAtPath"), 0);
  EXPECT_EQ(prompts.records().size(), 2u);
  // A failed full-size run must leave the preview alone: no new bitmap is shown and the kept bytes
  // are the earlier ones.
  EXPECT_EQ(ui.renders, renders);
  EXPECT_EQ(*plugin->tonemappedImageData(), kept);
  // The session goes on: a preview of another method at the preview size, then Done with it
  // hands a full-size result to the host.
  plugin->setCurMethod(1);
  plugin->refreshPreview();
  EXPECT_EQ(ui.renders, renders + 1);
  EXPECT_EQ(ui.last.width, W);
  EXPECT_EQ(ui.last.height, H);
  done();
  ASSERT_EQ(host.count("importImageAtPath"), 1);
  vt::platform::DecodedImage im;
  ASSERT_EQ(vt::platform::decode_image_file(importedPath().toStdString(), &im), vt::platform::kDecodeOk);
  EXPECT_EQ(im.width, 160);
  EXPECT_EQ(im.height, 120);
  EXPECT_EQ(prompts.records().size(), 2u);
}

// The reduced photos serve every fusion preview: neither the Natural settings (the photos are
// handed over) nor the Real-Estate ones (the engine rewrites its stack, so it gets a copy)
// change them, and a refresh with the same settings shows the same bytes.
TEST_F(PlugInRendering, FusionPreviewsLeaveTheReducedPhotosAsTheyAre) {
  // Deghosting is switched on for this merge, so the fusion works with a ghost mask as well as
  // with the photos.
  startSyntheticMerge(160, 120, true);
  ASSERT_TRUE(plugin->lowResSourceImages());
  // A copy of the vector, taken before the first fusion, so that a change made in place shows up
  // in the later comparisons.
  const std::vector<std::uint8_t> photos = *plugin->lowResSourceImages();
  plugin->setCurMethod(10);
  // Both setting blocks are stored under the same method, 10; the settings and not the method
  // number decide which way the engine goes. The second refresh in each round would differ if the
  // first had altered its input.
  for (const QByteArray& settings : {getDefaultParam(kMethodFusionNatural), getDefaultParam(kMethodFusionRealEstate)}) {
    plugin->updateSettingValuesDicoMethod(10, settings);
    plugin->refreshPreview();
    ASSERT_TRUE(plugin->tonemappedImageData());
    const QByteArray first = *plugin->tonemappedImageData();
    EXPECT_EQ(*plugin->lowResSourceImages(), photos);
    plugin->refreshPreview();
    EXPECT_EQ(*plugin->tonemappedImageData(), first);
    EXPECT_EQ(*plugin->lowResSourceImages(), photos);
  }
}

// A single photo has no dump, yet its preview does have reduced photos, so the two failures have
// to be brought about separately: the first by Done, the second by damaging the photo and
// rebuilding the preview.
TEST_F(PlugInRendering, FusionWithoutSourcesReportsItsCodes) {
  const std::string p = copyOf("ev-3.tif");
  start({QString::fromStdString(p)});
  plugin->setCurMethod(10);
  // Full size without a dump: -5.
  prompts.expectAlert(0);
  done();
  EXPECT_TRUE(prompts.records().back().message.endsWith("no copy of the photos was kept for fusion - error code: -5"));
  // A preview without low-resolution photos: -6 (the photo no longer decodes).
  std::filesystem::resize_file(p, 500);
  // Method 1 is chosen before the size changes, because the rebuild renders at once and fusion
  // would already fail there. The rebuild finds the photo unreadable and ends without reduced
  // photos, while the preview itself is still made.
  plugin->setCurMethod(1);
  plugin->changeBasePreviewSizeTo(-1, false);
  EXPECT_FALSE(plugin->lowResSourceImages());
  const QByteArray kept = *plugin->tonemappedImageData();
  const int renders = ui.renders;
  plugin->setCurMethod(10);
  prompts.expectAlert(0);
  plugin->refreshPreview();
  EXPECT_EQ(prompts.records().back().message,
            QString("Unexpected error for Preview %1 x %2  - from original image 1240 x 846  (3 samples, 8-bit) - Error Code: -6\r\n")
                .arg(plugin->basePreviewWidth())
                .arg(plugin->basePreviewHeight()));
  // The failed fusion preview shows nothing and leaves the bytes of method 1 in place.
  EXPECT_EQ(ui.renders, renders);
  EXPECT_EQ(*plugin->tonemappedImageData(), kept);
}

// ---------------------------------------------------------------- saving

TEST_F(PlugInRendering, DefaultsWriteAJpegIntoANewFolderThatTheHostImports) {
  // A fixed clock makes the folder name predictable: the seconds are appended to the prefix,
  // giving VantoralReimport1700000000.
  setReimportClock([] { return std::int64_t{1700000000}; });
  host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}, {"Keyword", "HDR"}};
  startSingleStillLife();
  done();
  const QString target = importedPath();
  const QString folder = QString::fromStdString(dir.path()) + "/VantoralReimport1700000000";
  // No format and no suffix are set in the preferences, so this name shows both defaults: JPEG,
  // and "_HDR" after the base photo's name.
  EXPECT_EQ(target, folder + "/ev-3_HDR.jpg");
  EXPECT_TRUE(host.calls.contains(QString("importImageAtPath %1 NO ").arg(target)));
  EXPECT_TRUE(plugin->isProcessedForSaving());
  // After Done the kept image is the full-size one: 1240 * 846 * 3 = 3147120 bytes.
  EXPECT_EQ(plugin->tonemappedImageData()->size(), qsizetype(1240) * 846 * 3);
  // The JPEG: full size, 300 dpi, the base photo's camera and exposure time.
  ImageFileInfo info{};
  ASSERT_EQ(infojpg(target.toLocal8Bit().constData(), &info), 8);
  EXPECT_EQ(info[0], 1240);
  EXPECT_EQ(info[1], 846);
  EXPECT_EQ(info[kJpegInfoDensityX], 300);
  ExifInfo written{}, base{};
  ASSERT_EQ(getExifData(target.toLocal8Bit().constData(), kExifKindJpeg, &written), 1);
  ASSERT_EQ(getExifData((dir.path() + "/ev-3.tif").c_str(), kExifKindTiff, &base), 1);
  EXPECT_NEAR(written.exposureTime, 1.0f / 480.0f, 1e-6f);
  EXPECT_STREQ(written.model, base.model);
  EXPECT_STREQ(written.date_time, base.date_time);
  // No preview after the full-size rendering.
  const int renders = ui.renders;
  // Once the result has been processed for saving, a refresh must not replace the full-size image
  // by a preview.
  plugin->refreshPreview();
  EXPECT_EQ(ui.renders, renders);
  // The host's callback.
  plugin->editManagerDidImportImageAtPath(&host, target, "new1");
  EXPECT_TRUE(host.calls.contains("addHierarchicalKeywords HDR new1"));
  EXPECT_TRUE(host.calls.contains("deleteVersions e0"));
  EXPECT_EQ(host.calls.last(), "endEditSession");
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.path()) + "/ev-3.tif"));
}

// The editable copy the host makes of a JPEG photo: a TIFF of its pixels as stored, with its
// EXIF and its orientation.
std::string editableTiffOf(const std::string& jpeg) {
  // The pixels are written as they are stored, not turned, and the orientation is passed on as a
  // tag. Turning them here as well would stand the photo up twice. The path must end in a dot and
  // three letters, since four characters are cut: "x.jpg" becomes "x.tif".
  vt::platform::DecodedImage im;
  EXPECT_EQ(vt::platform::decode_image_file(jpeg, &im), vt::platform::kDecodeOk);
  vt::ExifInfo exif{};
  EXPECT_EQ(vt::getExifData(jpeg.c_str(), vt::kExifKindJpeg, &exif), 1);
  vt::MetadataBuf meta{};
  vt::GpsInfo gps{};
  vt::metadataBufFromExifInfo(&exif, &meta, &gps);
  vt::ImageWriteSpec spec{};
  spec[kSpecWidth] = im.width;
  spec[kSpecHeight] = im.height;
  spec[kSpecSpp] = im.spp;
  spec[kSpecBits] = im.bits;
  spec[kSpecDpiX] = spec[kSpecDpiY] = 72;
  spec[kSpecOrientation] = exif.orientation;
  const std::string tiff = jpeg.substr(0, jpeg.size() - 4) + ".tif";
  // buf2tif() reports the number of rows written, so anything but the full height means an
  // incomplete file.
  EXPECT_EQ(vt::buf2tif(im.pixels.data(), &spec, static_cast<int>(im.bytesPerRow), nullptr, &meta, &gps, 0, nullptr, 0,
                        nullptr, 0, nullptr, tiff.c_str()),
            im.height);
  return tiff;
}

// A written result as a viewer shows it: its first samples turned by its EXIF orientation.
std::string resultProblem(const QString& path) {
  // Returns an empty string for an upright result and otherwise a text for the test's message. The
  // pixels are turned first by the file's own orientation, so both stored geometry with a tag and
  // already upright pixels would pass.
  vt::platform::DecodedImage im;
  if (vt::platform::decode_image_file(path.toStdString(), &im) != vt::platform::kDecodeOk) return "cannot be decoded";
  vt::ExifInfo exif{};
  const int kind = path.endsWith(QStringLiteral(".jpg")) ? vt::kExifKindJpeg : vt::kExifKindTiff;
  // A file whose EXIF can't be read counts as orientation 1, meaning its pixels are judged just as
  // they are stored.
  if (vt::getExifData(path.toLocal8Bit().constData(), kind, &exif) != 1) exif.orientation = 1;
  int w = im.width, h = im.height;
  const std::vector<float> plane =
      vt::testing::first_sample_plane(im.pixels.data(), w, h, im.bytesPerRow, im.spp, im.bits);
  // Width and height are passed by address because a quarter turn or a transpose exchanges them;
  // the check that follows needs the new values.
  const std::vector<float> shown = vt::testing::as_viewer_shows(plane, &w, &h, exif.orientation);
  return vt::testing::upright_scene_problem(shown, w, h, 1.5);
}

// Photos stored turned or mirrored with the EXIF orientation that stands them up (quarter
// turns 6 and 8, a half turn 3, a transpose 5; the host's editable copies keep it): the
// preview stands upright, and the result, JPEG or TIFF, keeps the photos' stored geometry with
// their orientation, so that a viewer shows it upright.
TEST_F(PlugInRendering, PhotosTurnedByTheirOrientationArePreviewedAndSavedUpright) {
  for (const int orientation : {6, 8, 3, 5}) {
    for (const int format : {0, 1}) {  // a JPEG, then a TIFF, each imported by the host
      SCOPED_TRACE(orientation * 10 + format);
      // The host is shared by all eight rounds. Without clearing the log importedPath() would keep
      // returning the file of the first round.
      host.calls.clear();
      host.store["Preferences"] = QVariantMap{{"SaveFileFormat", format}};
      plugin = std::make_unique<VantoralEditPlugIn>(&ui);
      ASSERT_TRUE(plugin->initWithAPIManager(&host));
      // All rounds write into one folder, so the names carry orientation and format: "o6f0_" for
      // orientation 6 saved as JPEG.
      const std::string stem = "o" + std::to_string(orientation) + "f" + std::to_string(format) + "_";
      const auto photos = vt::testing::write_oriented_jpeg_bracket(dir.path(), stem, orientation);
      ASSERT_EQ(photos.size(), 3u);
      QStringList editable;
      for (const auto& p : photos) editable << QString::fromStdString(editableTiffOf(p));
      ui.dialog = [](MergeOptions* o) {
        o->needAlign = 0;
        o->needDeghost = 0;
      };
      // start() waits for ended to become non-zero; left over from the previous round, it would
      // end that wait immediately.
      ui.ended = ui.renders = 0;
      start(editable);
      EXPECT_EQ(plugin->shownOrientation(), orientation);
      ASSERT_GT(ui.renders, 0);
      // A reference to the window's latest bitmap, to be used before done(), which may put another
      // one there. These pixels are checked without applying the orientation, because the preview
      // has to be upright by itself.
      const RenderedBitmap& shown = ui.last;
      EXPECT_EQ(shown.width, ui.lastBaseW);
      EXPECT_EQ(shown.height, ui.lastBaseH);
      EXPECT_EQ(vt::testing::upright_scene_problem(
                    vt::testing::first_sample_plane(reinterpret_cast<const std::uint8_t*>(shown.samples.constData()),
                                                    shown.width, shown.height, shown.bytesPerRow, shown.spp, shown.bits),
                    shown.width, shown.height, 1.5),
                "")
          << "preview";
      done();
      const QString target = importedPath();
      ASSERT_FALSE(target.isEmpty());
      EXPECT_EQ(resultProblem(target), "") << target.toStdString();
    }
  }
}

// Two things decide where the result goes: the re-import preference and whether the host allows
// imports. If either says no, the result replaces the base photo's editable file in place;
// otherwise it becomes a new file that the host imports. Each case runs with a folder, host and
// plug-in of its own.
TEST_F(PlugInRendering, SavingRoads) {
  struct Case {
    const char* name;
    QVariantMap prefs;
    bool canImport;
    const char* suffix;  // of the written file (re-import road), empty: in place
    int depth;
    bool stacked;
  } cases[] = {
      {"in place even for JPEG", {{"ReimportSavedImage", 0}, {"SaveFileFormat", 0}}, true, "", 8, false},
      {"smart album", {}, false, "", 8, false},
      {"16-bit TIFF", {{"SaveFileFormat", 2}}, true, "_HDR.tif", 16, false},
      {"stacked", {{"StackWithSource", 1}, {"SaveFileFormat", 1}}, true, "_HDR.tif", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::testing::TempDir d;
    const std::string a = d.file("a.tif"), b = d.file("b.tif");
    // The host gets the copies in the case's own folder, so a result written in place can't carry
    // over into the next case.
    std::filesystem::copy_file(photo("pa.tif", 96, 64, 0.5), a);
    std::filesystem::copy_file(photo("pb.tif", 96, 64, 2.0), b);
    std::filesystem::remove(dir.file("pa.tif"));
    std::filesystem::remove(dir.file("pb.tif"));
    FakeApertureHost h;
    QVariantMap prefs = c.prefs;
    prefs["Keyword"] = "kw";
    h.store["Preferences"] = prefs;
    h.importAllowed = c.canImport;
    h.selectFiles({QString::fromStdString(a), QString::fromStdString(b)});
    RecordingUi u;
    u.dialog = [](MergeOptions* o) { o->needAlign = 0; };
    VantoralEditPlugIn p(&u);
    ASSERT_TRUE(p.initWithAPIManager(&h));
    ASSERT_NE(p.editWindow(), nullptr);
    p.beginEditSession();
    test_wait::serveMainThreadUntil([&] { return u.ended != 0; });
    p.waitForPreprocessing();
    // Each entry pairs the path of an editable file with its version id. The median photo is the
    // base of the merge and so the file that an in-place result overwrites.
    const QString basePath = p.refEditableVersions()[std::size_t(p.indexPhotoMediane())].first;
    const QString baseId = p.refEditableVersions()[std::size_t(p.indexPhotoMediane())].second;
    const std::string before = vt::testing::read_file(basePath.toStdString());
    // With exactly two photos, 1 minus the base's index is the other one.
    const QString otherPath = p.refEditableVersions()[std::size_t(1 - p.indexPhotoMediane())].first;
    const std::string otherBefore = vt::testing::read_file(otherPath.toStdString());
    // The alert's answer has to be queued before Done, because the note is shown during the run.
    // Answer 1 is remembered in the host's store as "No", so the note isn't wanted again.
    if (!c.canImport) prompts.expectAlert(1);  // "Don't show again"
    p.continueDoneEditing();
    // The two roads end differently: an in-place save closes the session by itself, while a
    // re-import leaves it open until the host reports back, so the import call has to serve as the
    // end mark.
    test_wait::serveMainThreadUntil([&] { return !p.hdrProcessingInProgress() && (h.calls.contains("endEditSession") || h.count("importImageAtPath") != 0); });
    p.waitForPreprocessing();
    if (!c.canImport) {
      ASSERT_FALSE(prompts.records().empty());
      EXPECT_EQ(prompts.records().back().title, "Note: The saved image won't be imported");
      EXPECT_EQ(h.store.value("ShowSmartAlbumPrompt").toString(), "No");
    }
    QString written;
    if (std::string(c.suffix).empty()) {
      written = basePath;
      EXPECT_NE(vt::testing::read_file(basePath.toStdString()), before);
      EXPECT_TRUE(h.calls.contains("addHierarchicalKeywords kw " + baseId));
      // Version ids follow the selection, e0 and e1. In place the base version survives with the
      // keyword and the other one is deleted, the reverse of a re-import, where the new version
      // takes over.
      const QString other = baseId == "e0" ? "e1" : "e0";
      EXPECT_TRUE(h.calls.contains("deleteVersions " + other));
      EXPECT_EQ(h.calls.last(), "endEditSession");
    } else {
      EXPECT_EQ(vt::testing::read_file(basePath.toStdString()), before);
      written = h.calls.filter("importImageAtPath ").value(0).section(' ', 1, 1);
      EXPECT_TRUE(written.endsWith(QFileInfo(basePath).completeBaseName() + c.suffix)) << written.toStdString();
      // The fourth field of the logged call lists the versions to stack with. It is "v0,v1" for
      // the two source photos and empty when stacking is off.
      EXPECT_EQ(h.calls.filter("importImageAtPath ").value(0).section(' ', 3, 3), c.stacked ? QString("v0,v1") : QString());
    }
    EXPECT_EQ(vt::testing::read_file(otherPath.toStdString()), otherBefore);  // only the base file is written
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(written.toStdString(), &im), vt::platform::kDecodeOk);
    EXPECT_EQ(im.bits, c.depth);
    EXPECT_EQ(im.width, 96);
    p.releaseMainObjects();
  }
}

// The stored quality is a percentage that is clamped before being divided by 100: 250 gives 1.0,
// -5 gives 0.0 and 5 gives 0.05. An unset value counts as full quality.
TEST_F(PlugInRendering, NamesQualityAndCleanUpRules) {
  struct Q {
    QVariant stored;
    double fraction;
  } qualities[] = {{250, 1.0}, {-5, 0.0}, {QVariant(), 1.0}, {5, 0.05}, {100, 1.0}};
  for (const Q& q : qualities) EXPECT_DOUBLE_EQ(jpegQualityFraction(q.stored), q.fraction);
  // Slashes and null characters are dropped from the suffix and the rest is kept in order.
  EXPECT_EQ(sanitizedSuffix(QString("_a/b") + QChar('\0') + "c"), "_abc");
  const QString d = QString::fromStdString(dir.path());
  EXPECT_EQ(reimportTargetPath(d, "/x/base.tif", "", true), d + "/base.jpg");
  // Removing the slashes turns "/../_HDR" into ".._HDR", which is just part of a file name, so the
  // target stays inside the given folder.
  EXPECT_EQ(reimportTargetPath(d, "/x/base.tif", "/../_HDR", false), d + "/base.._HDR.tif");
  // The temporary streams close at the end of their statements, so both files exist when the next
  // name is chosen. base.jpg and base_1.jpg are taken, hence base_2.jpg; existing files are never
  // picked as the target.
  std::ofstream(dir.file("base.jpg")) << "mine";
  std::ofstream(dir.file("base_1.jpg")) << "mine too";
  EXPECT_EQ(reimportTargetPath(d, "/x/base.tif", "", true), d + "/base_2.jpg");
  // Both parts are required, the full prefix and a number after it.
  EXPECT_TRUE(isReimportFolderName("VantoralReimport1700000000"));
  EXPECT_FALSE(isReimportFolderName("VantoralReimport"));
  EXPECT_FALSE(isReimportFolderName("Reimport1700000000"));
  EXPECT_EQ(reimportFolderName(42), "VantoralReimport42");
}

// When the new folder can't be made, the result goes beside the base photo. With an empty suffix
// and TIFF format its name would be ev-3.tif, the base file itself, so the numbering has to step
// in and gives ev-3_1.tif.
TEST_F(PlugInRendering, AFolderThatCannotBeMadeNeverCostsTheBaseFile) {
  setReimportClock([] { return std::int64_t{1234}; });
  host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}, {"FileSuffix", ""}, {"SaveFileFormat", 1}};
  const std::string base = copyOf("ev-3.tif");
  // A file where the folder would go: the folder cannot be made.
  std::ofstream(dir.file("VantoralReimport1234")) << "not a folder";
  start({QString::fromStdString(base)});
  const std::string before = vt::testing::read_file(base);
  vt::testing::CaptureFd out(1);
  done();
  EXPECT_NE(out.finish().find("createDirectoryAtPath failed for "), std::string::npos);
  const QString target = importedPath();
  EXPECT_EQ(target, QString::fromStdString(dir.file("ev-3_1.tif")));
  EXPECT_EQ(vt::testing::read_file(base), before);
  // The host does not import: the written file goes, the base file and its folder stay.
  plugin->editManagerDidNotImportImageAtPath(&host, target, "error");
  EXPECT_EQ(host.calls.last(), "cancelEditSession");
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_EQ(vt::testing::read_file(base), before);
  // The clean-up removes only what the run wrote. The file that blocked the folder bears a folder
  // name of the right form and still has to stay.
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.file("VantoralReimport1234"))));
  EXPECT_TRUE(prompts.records().empty());
}

TEST_F(PlugInRendering, AResultThatCannotBeMadeWritesNothingAndCancelStillWorks) {
  setReimportClock([] { return std::int64_t{99}; });
  startSingleStillLife();
  plugin->setCurMethod(7);  // no such method: no result
  prompts.expectAlert(0);
  plugin->continueDoneEditing();
  // The session start hid the panel once, so the failed Done makes it two. The processing flag is
  // checked as well, so that the wait can't end before the run is over.
  test_wait::serveMainThreadUntil([&] { return !plugin->hdrProcessingInProgress() && ui.ended >= 2; });
  plugin->waitForPreprocessing();
  ASSERT_EQ(prompts.records().size(), 1u);
  EXPECT_EQ(prompts.records()[0].message, "The result could not be made and was not saved - the method gave no image - error code: -1");
  EXPECT_EQ(host.count("importImageAtPath"), 0);
  // The folder is made only once there is something to put in it, so a run without a result leaves
  // no empty folder behind.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("VantoralReimport99"))));
  EXPECT_TRUE(plugin->settingsEnabled());
  EXPECT_FALSE(plugin->writingResult());
  plugin->cancelEditing();
  EXPECT_EQ(host.calls.last(), "cancelEditSession");
}

// Records on which thread each alert is shown.
struct ThreadCheckingPrompts : vt::testing::ScriptedPrompts {
  std::vector<bool> onMain;
  // Notes the thread first and then passes the request on, so the queued answers and the records
  // work as in the base class.
  int alert(const vt::platform::AlertRequest& r) override {
    onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    return ScriptedPrompts::alert(r);
  }
};

TEST_F(PlugInRendering, AFullSizeFusionFailureIsShownOnTheMainThread) {
  startSingleStillLife();
  // Made after the fixture's own prompts, it is the one that receives the alerts for the rest of
  // this test.
  ThreadCheckingPrompts checking;
  plugin->setCurMethod(10);
  checking.expectAlert(0);
  vt::testing::CaptureFd out(1);
  done();  // no dump for a single version: -5 on the processing thread
  // The failure arises on the processing thread and its alert is handed to the main thread, so it
  // may still be pending when done() returns; serving events until it is recorded avoids a race.
  test_wait::serveMainThreadUntil([&] { return !checking.records().empty(); });
  out.finish();
  ASSERT_EQ(checking.onMain.size(), 1u);
  EXPECT_TRUE(checking.onMain[0]);
  EXPECT_TRUE(checking.records()[0].message.endsWith("no copy of the photos was kept for fusion - error code: -5"));
  EXPECT_EQ(host.count("importImageAtPath"), 0);  // nothing to write
  plugin->cancelEditing();
  EXPECT_EQ(host.calls.last(), "cancelEditSession");
}

TEST_F(PlugInRendering, SaveFormatTwoRendersSixteenBitsAtFullSize) {
  host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}, {"SaveFileFormat", 2}};
  start({QString::fromStdString(photo("p.tif", 64, 48, 1.0))});
  // Called directly instead of through Done: the full-size rendering runs within this call,
  // without saving anything. Format 2 doubles the sample size, so 64 * 48 * 3 * 2 = 18432 bytes.
  plugin->hdrProcess(-1);
  ASSERT_TRUE(plugin->tonemappedImageData());
  EXPECT_EQ(plugin->tonemappedImageData()->size(), qsizetype(64) * 48 * 3 * 2);
  EXPECT_EQ(ui.last.bits, 16);
}

// The hook holds the rendering at its start, which makes the order certain: the cancel arrives
// while the run is under way. It may only note the wish to close; the host hears of it after the
// run has ended, since the rendering still uses the session's data.
TEST_F(PlugInRendering, CancelDuringTheFullSizeRenderingWritesNothing) {
  setReimportClock([] { return std::int64_t{77}; });
  start({QString::fromStdString(photo("p.tif", 64, 48, 1.0))});
  std::promise<void> release;
  // A shared future can be copied, which the hook's function object needs and a plain future
  // doesn't allow. The lambda takes its own copy.
  std::shared_future<void> latch = release.get_future().share();
  plugin->setBeforeFullSizeHook([latch] { latch.wait(); });
  plugin->continueDoneEditing();
  plugin->cancelEditing();
  EXPECT_TRUE(plugin->needToClose());
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  release.set_value();
  test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") != 0; });
  plugin->waitForPreprocessing();
  EXPECT_EQ(host.count("importImageAtPath"), 0);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("VantoralReimport77"))));
  EXPECT_TRUE(plugin->releasedMainObjects());
}

// A thumbnail run that ends while the full-size rendering goes on leaves a close request to
// the rendering's end handler: nothing is released under the rendering thread.
TEST_F(PlugInRendering, AThumbnailRunEndingDuringTheFullSizeRenderingLeavesTheCloseToIt) {
  std::promise<void> thumbsGo, renderGo;
  std::shared_future<void> thumbsLatch = thumbsGo.get_future().share(), renderLatch = renderGo.get_future().share();
  // Set before start(), because the first preview already launches the thumbnail run.
  plugin->setBeforeThumbnailsHook([thumbsLatch] { thumbsLatch.wait(); });
  start({QString::fromStdString(photo("p.tif", 64, 48, 1.0))});
  ASSERT_EQ(plugin->thumbRefreshingInProgress(), 10);
  plugin->setBeforeFullSizeHook([renderLatch] { renderLatch.wait(); });
  plugin->continueDoneEditing();
  plugin->cancelEditing();
  EXPECT_TRUE(plugin->needToClose());
  thumbsGo.set_value();
  // The run's thread is finished first; its end handler then needs the main thread to serve
  // events. Only after both can the next checks show that the handler left the close request
  // alone.
  plugin->waitForThumbnails();
  QCoreApplication::processEvents();  // the run's end handler
  EXPECT_EQ(host.count("cancelEditSession"), 0);
  EXPECT_FALSE(plugin->releasedMainObjects());
  // At least one of the image buffers the rendering may read has to be there still.
  EXPECT_TRUE(plugin->originalHdrData().has_value() || plugin->sourceImageData().has_value());
  renderGo.set_value();
  test_wait::serveMainThreadUntil([&] { return host.count("cancelEditSession") != 0; });
  plugin->waitForPreprocessing();
  // Exactly one: the thumbnail run and the rendering both end with the close request pending, but
  // only the latter may act on it.
  EXPECT_EQ(host.count("cancelEditSession"), 1);
  EXPECT_EQ(host.count("importImageAtPath"), 0);
  EXPECT_TRUE(plugin->releasedMainObjects());
}

}  // namespace
}  // namespace vt::plugin
