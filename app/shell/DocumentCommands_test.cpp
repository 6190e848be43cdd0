// The document commands: zoom with and without the HDR viewer, the modal and non-modal
// inspection windows, opening tone mapping (the single-image notice, the alpha-free
// copy, the windows of each interface mode), the return from tone mapping, and the close
// request with its save prompt, each through the scripted prompts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <map>
#include <memory>

#include "app/shell/DocumentSaving.h"
#include "app/shell/HDRViewerController.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/tone_mapping_windows.h"
#include "files/xmp_writer.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "testing/test_window_controller.h"

namespace vt::app {
namespace {

using vt::platform::NotificationCenter;
using vt::platform::WindowController;
using vt::testing::PromptRecord;

// The image window: a zoom, a fitting zoom and the image it shows.
class ImageWindowDouble : public vt::testing::TestWindowController, public DocumentImageWindow {
 public:
  // The nib name given to the base is the key the tests count and look up, so it must stay equal
  // to the name the document asks its factory for.
  ImageWindowDouble() : TestWindowController("MyDocument") {}
  void showImage(const QImage& image) override { shown = image; }
  void createHDRViewer() override {}
  float niveauZoom() const override { return zoom; }
  void scaleImageTo(float z) override { zoom = z; }
  float niveauZoomPourEcran() override { return fit; }
  QImage shownImage() override { return shown; }
  // Stands in for rendering: the 4 x 2 green picture differs from anything a test sets by hand, so
  // finding it later proves the document asked the window to render.
  void formatAndSetScreenImageForDoc(MyDocument&) override {
    shown = QImage(4, 2, QImage::Format_RGB888);
    shown.fill(Qt::green);
  }
  void setSkipProgress(bool v) override { skipProgress = v; }

  float zoom = 1.0f;
  float fit = 1.0f;
  QImage shown;
  bool skipProgress = false;
};

// A tone-mapping window: records what the document gives it and hands its close to the
// document, as the workspace's windows do.
class ToneMappingWindowDouble : public vt::testing::TestWindowController, public ToneMappingWindowOps {
 public:
  // The log belongs to the fixture and is shared by its windows, so it has to outlive them.
  ToneMappingWindowDouble(const QString& name, QStringList* log) : TestWindowController(name, log) {}
  void setBpr(int v) override { bpr = v; }
  void setIsLargeFileProc(int v) override { largeFile = v; }
  void setColorSyncProfileData(const QByteArray& p) override { profile = p; }
  int nibType() const override { return type; }
  int clientWaitsForAction() const override { return clientWaits; }
  void receiveUpdateTMPreviewNotif(const vt::platform::Notification&) override { ++settingsUpdates; }
  void displayHisto() override { ++histoRequests; }
  int isVerticalMode() const override { return vertical; }
  void setIsVerticalMode(int v) override { vertical = v; }

  // bpr and largeFile start at -1, which tells "was not given" apart from a real 0. vertical
  // starts at 1, so a single toggle is expected to leave 0.
  int bpr = -1, largeFile = -1, type = 0, clientWaits = 0, settingsUpdates = 0, histoRequests = 0, vertical = 1;
  QByteArray profile;

 protected:
  // The settings panel and the preview tell the document before they close.
  bool windowShouldClose() override {
    // Logged before the document is told, so the entry is there even if the document closes
    // further windows from within the call.
    log().append(windowNibName() + ":shouldClose");
    const QString name = windowNibName();
    // Other names, such as PresetThumbnails, skip this call. Closing the thumbnails therefore just
    // removes that window, while closing one of these three lets the document start the return
    // from tone mapping.
    if (name == "SettingsAdjustments" || name == "PreviewAndAdjust" || name == "ToneMappingPreview") {
      if (auto* doc = qobject_cast<MyDocument*>(document())) doc->gereClosePourFenetre(this);
    }
    return true;
  }
};

// Counts rather than looks up, because the tests must notice a second window of the same name,
// which a lookup by name would hide.
int countNamed(const MyDocument& doc, const QString& name) {
  int n = 0;
  for (auto* wc : doc.windowControllers()) n += wc->windowNibName() == name ? 1 : 0;
  return n;
}

// Fixture with window doubles in place of the image window and the workspace windows. The
// factories record what was asked for and what was made, so a test can run a command on a document
// and then inspect both.
class DocumentCommandsTest : public vt::app::test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Returning null for the other names leaves them to the document, which is how the histogram
    // tests get real windows with a histOK button to click.
    MyDocument::setWindowControllerFactory([](const QString& name, MyDocument&) -> WindowController* {
      if (name == "MyDocument") return new ImageWindowDouble;
      return nullptr;
    });
    MyDocument::setWorkspaceWindowFactory([this](const QString& name, MyDocument&) -> WindowController* {
      // The name is noted before the refusal is looked at, so asked_ also holds windows that were
      // refused. An empty asked_ means the document did not even try.
      asked_ << name;
      if (refused_.contains(name)) return nullptr;
      auto* wc = new ToneMappingWindowDouble(name, &log_);
      // The single window reports nib type 1; the others keep 0.
      if (name == "PreviewAndAdjust") wc->type = 1;
      wc->clientWaits = clientWaits_;
      // One entry per name: a later window of the same name replaces the earlier one. The QPointer
      // does not own the window and turns null when it is deleted.
      made_[name] = wc;
      return wc;
    });
    MyDocument::setNoiseReductionCommand([this](MyDocument&) { ++noiseReductions_; });
  }
  void TearDown() override {
    // The documents go first, while the factories that capture this fixture are still installed
    // and the log their windows write to still exists.
    docs_.clear();
    MyDocument::setWindowControllerFactory(nullptr);
    MyDocument::setWorkspaceWindowFactory(nullptr);
    MyDocument::setNoiseReductionCommand(nullptr);
    // Windows released with deleteLater are destroyed here; without an event loop they would
    // otherwise live on past the fixture they point to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }

  // A document of w × h × spp samples of `bits` with its image window made.
  MyDocument* document(int bits, int spp = 3, int w = 12, int h = 10, const QString& type = DocumentTypeName::kTIFF) {
    docs_.push_back(std::make_unique<MyDocument>());
    MyDocument* doc = docs_.back().get();
    doc->setBps(bits);
    doc->setSpp(spp);
    doc->setW(w);
    doc->setH(h);
    doc->setDocType(type);
    // A 32-bit image gets 4 bytes per pixel whatever spp says: 12 x 10 makes 480 bytes. Each float
    // is 0x40404040, a finite positive value, so the data has no NaN or zero pixels.
    if (bits == 32) {
      doc->setIsHdrType(1);
      doc->setImageDataHDR(makeDataBlock(QByteArray(4 * w * h, 0x40)));
    } else {
      vt::platform::BitmapFormat f;
      f.width = w;
      f.height = h;
      f.bitsPerSample = bits;
      f.samplesPerPixel = spp;
      f.hasAlpha = spp == 2 || spp == 4;
      // 12 pixels of 3 samples at 8 bits take 36 bytes, and the row is 42 long. The 6 spare bytes
      // expose code that computes the row length instead of reading it.
      f.bytesPerRow = std::int64_t{bits / 8} * spp * w + 6;  // rows with spare bytes
      auto rep = std::make_shared<vt::platform::BitmapRep>();
      EXPECT_EQ(vt::platform::BitmapRep::create(f, rep.get()), vt::platform::kDecodeOk);
      // Each byte depends on its row and offset, so a shifted copy shows up: row 1, byte 5 holds
      // 69. Values wrap at 256, so row 4 repeats row 0. The spare bytes at the row end are not
      // written here.
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < (bits / 8) * spp * w; ++i) rep->row(y)[i] = static_cast<std::uint8_t>(y * 64 + i);
      doc->setImageDataLDR(rep);
    }
    // Comes last, so the windows are made for a document whose size, type and pixels are already
    // set.
    doc->makeWindowControllers();
    return doc;
  }
  // Gives null when the document has no image window or one of another class; during tone mapping
  // it is null.
  ImageWindowDouble* imageWindow(MyDocument* doc) { return dynamic_cast<ImageWindowDouble*>(doc->vtController()); }

  std::vector<std::unique_ptr<MyDocument>> docs_;
  QStringList asked_, refused_, log_;
  std::map<QString, QPointer<ToneMappingWindowDouble>> made_;
  int clientWaits_ = 0;
  int noiseReductions_ = 0;
};

// ---- Zoom ------------------------------------------------------------------------------

TEST_F(DocumentCommandsTest, ZoomStepsByOnePointTwoAndTheViewerFollows) {
  MyDocument* doc = document(32);
  ImageWindowDouble* w = imageWindow(doc);
  doc->zoomIn();
  // The double starts at zoom 1, so one step in gives 1.2 and one step out returns to 1 within
  // rounding.
  EXPECT_FLOAT_EQ(w->zoom, 1.2f);
  doc->zoomOut();
  EXPECT_NEAR(w->zoom, 1.0f, 1e-6f);

  auto* viewer = new HDRViewerController;
  doc->addWindowController(viewer);
  // zoomNormal is expected to take the window's fitting zoom: 0.25 gives a viewer scale of 1 /
  // 0.25 = 4.
  w->fit = 0.25f;
  doc->zoomNormal();
  EXPECT_FLOAT_EQ(w->zoom, 0.25f);
  EXPECT_FLOAT_EQ(viewer->echelle(), 4.0f);
  doc->zoomIn();
  // The zoom is now 0.25 x 1.2 = 0.3, so the viewer's scale falls to about 3.33.
  EXPECT_NEAR(viewer->echelle(), 4.0f / 1.2f, 1e-5f);
  // After every command the viewer's scale is 1 / niveauZoom.
  using Command = void (MyDocument::*)();
  // Starting from 0.3 the zoom runs 0.36, 0.432, 0.36, 1, 0.833, 0.25, 0.208. The mix of steps and
  // absolute commands catches a viewer that keeps its own running scale instead of following the
  // window.
  for (Command c : {&MyDocument::zoomIn, &MyDocument::zoomIn, &MyDocument::zoomOut, &MyDocument::zoom100,
                    &MyDocument::zoomOut, &MyDocument::zoomNormal, &MyDocument::zoomOut}) {
    (doc->*c)();
    // The tolerance grows with the scale, because the rounding error of repeated float steps is
    // relative: at 4.8 it is 4.8e-5.
    EXPECT_NEAR(viewer->echelle(), 1.0f / w->zoom, 1e-5f * viewer->echelle());
  }
  doc->zoom100();
  EXPECT_FLOAT_EQ(w->zoom, 1.0f);
  EXPECT_FLOAT_EQ(viewer->echelle(), 1.0f);
}

// ---- Inspection windows ----------------------------------------------------------------

TEST_F(DocumentCommandsTest, HistogramWindowsRunModallyAndAreReleased) {
  MyDocument* doc = document(32);
  auto* viewer = new HDRViewerController;
  doc->addWindowController(viewer);
  // Without this the closed viewer would stay in the document's list, and the check inside the
  // modal handler would still find it.
  doc->releaseWhenClosed(viewer);
  viewer->showWindow();
  // An impossible start value, so a modal session that did not run cannot pass the check on it
  // below.
  int during = -1;
  // The handler must be queued before the command: the modal session runs inside viewHist32, which
  // does not return until the handler has clicked OK.
  prompts_->expectModal([&](WindowController& wc) {
    during = doc->fenetreModaleEnCours();
    EXPECT_EQ(wc.windowNibName(), "Hist32Window");
    EXPECT_EQ(doc->hasHDRViewer(), -1);  // the viewer closed first
    QTest::mouseClick(wc.window()->findChild<QPushButton*>("histOK"), Qt::LeftButton);
  });
  doc->viewHist32();
  EXPECT_EQ(during, MenuAccessState::kModalWindow);
  // Both states matter: the document is locked while the window runs and has to be free
  // afterwards, or later menu commands would stay refused.
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
  EXPECT_EQ(doc->hasWinCtrl("Hist32Window"), -1);

  // The same round trip for 8-bit data, which goes through viewHistogram and a different window.
  MyDocument* eight = document(8);
  prompts_->expectModal([&](WindowController& wc) {
    during = eight->fenetreModaleEnCours();
    EXPECT_EQ(wc.windowNibName(), "HistogramWindow");
    QTest::mouseClick(wc.window()->findChild<QPushButton*>("histOK"), Qt::LeftButton);
  });
  eight->viewHistogram();
  EXPECT_EQ(during, MenuAccessState::kModalWindow);
  EXPECT_EQ(eight->fenetreModaleEnCours(), MenuAccessState::kFree);
  EXPECT_EQ(eight->hasWinCtrl("HistogramWindow"), -1);
}

TEST_F(DocumentCommandsTest, ImagePropertiesOpenOnceAndAgainAfterClosing) {
  MyDocument* doc = document(8);
  doc->getImageInfo();
  // The second call must bring up the existing window instead of adding another, hence a count of
  // 1.
  doc->getImageInfo();
  EXPECT_EQ(countNamed(*doc, "ImageProperty"), 1);
  WindowController* info = doc->windowControllerNamed("ImageProperty");
  EXPECT_TRUE(info->isWindowVisible());
  info->performClose();
  EXPECT_EQ(doc->hasWinCtrl("ImageProperty"), -1);  // released when its window closed
  doc->getImageInfo();
  EXPECT_EQ(countNamed(*doc, "ImageProperty"), 1);
}

TEST_F(DocumentCommandsTest, EmbeddedSettingsNeedSettingsInTheImage) {
  MyDocument* doc = document(8);
  doc->getEmbeddedSettings();
  // With no settings in the image the document gives up before it reaches the factory, so the name
  // was not even asked for.
  EXPECT_FALSE(asked_.contains("EmbeddedSettings"));
  vt::MethodSettings s{};
  const QString file = QString::fromStdString(dir_.file("packet.xmp"));
  // Writes a real packet through the project's own writer, so the document parses what the
  // application itself would embed. Zeroed settings are enough: their presence is tested, not
  // their values.
  ASSERT_EQ(vt::write_xmp(QFile::encodeName(file).constData(), 2, &s), 1);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  doc->setXmpOrigData(makeDataBlock(f.readAll()));
  doc->getEmbeddedSettings();
  doc->getEmbeddedSettings();
  // One request for two calls: the second finds the open window. Checking the requests as well as
  // the count also catches a window made and then thrown away.
  EXPECT_EQ(asked_.count("EmbeddedSettings"), 1);
  EXPECT_EQ(countNamed(*doc, "EmbeddedSettings"), 1);
}

// ---- Opening tone mapping --------------------------------------------------------------

TEST_F(DocumentCommandsTest, TheSingleImageNoticeShowsOnlyForAnOrdinaryEightBitImage) {
  // nrBefore is the mark left when the user chose noise reduction first; pref is the stored
  // preference, where null means that nothing is stored.
  struct Case { int isResult, nrBefore, isRaw, bps; const char* pref; bool shown; };
  const Case cases[] = {
      {0, 0, 0, 8, nullptr, true},   // an 8-bit JPEG
      {0, 0, 0, 8, "YES", true},
      {0, 0, 0, 8, "NO", false},
      {0, 0, 0, 16, nullptr, false}, // a 16-bit TIFF
      {2, 0, 0, 32, nullptr, false}, // a merge result
      {2, 0, 0, 8, nullptr, false},
      {0, 1, 0, 8, nullptr, false},  // back from the noise reduction it asked for
      {0, 0, 1, 8, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.isResult << c.nrBefore << c.isRaw << c.bps << (c.pref ? c.pref : "-"));
    // The preference outlives a case, so a null has to remove it; otherwise the "NO" of the third
    // case would silence the notice in the later ones.
    if (c.pref) store("ShowSingleImageMessage", c.pref);
    else prefs().remove("ShowSingleImageMessage");
    MyDocument* doc = document(c.bps, 3, 12, 10, c.bps == 8 ? DocumentTypeName::kJPEG : DocumentTypeName::kTIFF);
    doc->setIsResult(c.isResult);
    doc->nrBeforeTmStatus_ = c.nrBefore;
    doc->setIsRaw(c.isRaw);
    // The records pile up over the cases, so each case compares with the count it started from.
    const auto before = prompts_->records().size();
    if (c.shown) {
      prompts_->expectModal([](WindowController& wc) {
        EXPECT_EQ(wc.windowNibName(), "SingleImageMessage");
        QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      });
    }
    doc->procToneMapping();
    EXPECT_EQ(prompts_->records().size() - before, c.shown ? 1u : 0u);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);  // Cancel tone maps as it is
    // In the case that starts with 1 the mark is used up by this run, so the next tone mapping of
    // the same document would show the notice again.
    EXPECT_EQ(doc->nrBeforeTmStatus_, 0);
  }
  // Cancel, or no notice at all, must not start the noise reduction.
  EXPECT_EQ(noiseReductions_, 0);
}

TEST_F(DocumentCommandsTest, TheNoticesOkReducesNoiseFirst) {
  MyDocument* doc = document(8, 3, 12, 10, DocumentTypeName::kJPEG);
  prompts_->expectModal([](WindowController& wc) {
    QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  doc->procToneMapping();
  // OK hands over to the noise reduction and stops there: the mark is set, no workspace window is
  // requested and the image window stays until the command comes back.
  EXPECT_EQ(noiseReductions_, 1);
  EXPECT_EQ(doc->nrBeforeTmStatus_, 1);
  EXPECT_TRUE(asked_.isEmpty());
  EXPECT_NE(doc->vtController(), nullptr);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
  // The end of the noise reduction opens tone mapping again, without the notice.
  doc->procToneMapping();
  // No modal is queued for this second call. The mark of 1 suppresses the notice and is then
  // cleared to 0.
  EXPECT_EQ(doc->nrBeforeTmStatus_, 0);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);
}

TEST_F(DocumentCommandsTest, AlphaIsDroppedBeforeToneMapping) {
  // 8-bit photos open tone mapping without the note about single photos.
  store(QStringLiteral("ShowSingleImageMessage"), QStringLiteral("NO"));
  struct Case { QString type; int bits; int spp; };
  // Covers gray with alpha (2 samples to 1) and colour with alpha (4 to 3) at both depths, since
  // the result's colour space depends on the samples kept.
  for (const Case& c : {Case{DocumentTypeName::kPNG, 16, 4}, Case{DocumentTypeName::kTIFF, 16, 2},
                        Case{DocumentTypeName::kPNG, 8, 4}, Case{DocumentTypeName::kTIFF, 8, 4},
                        Case{DocumentTypeName::kPNG, 8, 2}}) {
    SCOPED_TRACE(qPrintable(c.type + QString::number(c.bits) + "/" + QString::number(c.spp)));
    const int bytes = c.bits / 8, kept = c.spp - 1;
    MyDocument* doc = document(c.bits, c.spp, 11, 10, c.type);
    std::vector<std::uint8_t> icc = {1, 2, 3, 4, 5};
    // Holding the source keeps the old bitmap alive after the document replaces it. That makes the
    // address comparison meaningful and leaves its pixels there to compare with.
    const auto source = doc->imageDataLDR();
    source->setIccProfile(icc);
    doc->procToneMapping();
    const auto& out = *doc->imageDataLDR();
    EXPECT_NE(&out, source.get());
    EXPECT_EQ(doc->spp(), kept);
    EXPECT_EQ(out.samplesPerPixel(), kept);
    EXPECT_EQ(out.bitsPerSample(), c.bits);
    EXPECT_FALSE(out.hasAlpha());
    EXPECT_EQ(out.colorSpaceName(), kept == 1 ? vt::platform::kCalibratedWhiteColorSpace
                                              : vt::platform::kCalibratedRGBColorSpace);
    // The copy is packed without the source's 6 spare bytes: 16-bit colour with alpha goes from
    // rows of 94 bytes to 2 x 11 x 3 = 66.
    EXPECT_EQ(out.bytesPerRow(), bytes * 11 * kept);
    // Compares pixel by pixel because the strides differ. For 16-bit colour with alpha, pixel 1
    // starts at byte 6 in the copy and at byte 8 in the source, and 6 bytes must match. Alpha is
    // the last sample, so it is simply left out.
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 11; ++x)
        EXPECT_EQ(std::memcmp(out.row(y) + bytes * kept * x, source->row(y) + bytes * c.spp * x, bytes * kept), 0);
    // The panel gets the new row length and the bitmap's own profile.
    ASSERT_TRUE(made_.count("PreviewAndAdjust"));
    // A panel still given the old row length would read the copy askew, so the value has to be
    // that of the new bitmap.
    EXPECT_EQ(made_["PreviewAndAdjust"]->bpr, bytes * 11 * kept);
    EXPECT_EQ(made_["PreviewAndAdjust"]->profile, QByteArray("\x01\x02\x03\x04\x05"));
    asked_.clear();
  }
}

TEST_F(DocumentCommandsTest, AnAlphaFreeCopyThatCannotBeMadeLeavesTheDocumentAlone) {
  MyDocument* doc = document(16, 4, 11, 10, DocumentTypeName::kPNG);
  const auto source = doc->imageDataLDR();
  WindowController* image = doc->vtController();
  {
    // The scope covers just the one call; the failure ends with the block, so the checks below can
    // allocate as usual.
    vt::testing::AllocFailureScope failing(1, -1);
    doc->procToneMapping();
  }
  // Compares the pointers, not the pixels: the document must still hold the very same bitmap. With
  // spp still 4, its description and its data agree.
  EXPECT_EQ(doc->imageDataLDR(), source);
  EXPECT_EQ(doc->spp(), 4);
  EXPECT_TRUE(asked_.isEmpty());
  // The same window as before, not one closed and made anew.
  EXPECT_EQ(doc->vtController(), image);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
}

TEST_F(DocumentCommandsTest, EachInterfaceModeMakesItsWindows) {
  // Mode 1 is the layout with separate windows, the one that heeds the thumbnails preference;
  // modes 0 and 2 both lead to the single window.
  struct Case { int mode; const char* thumbs; QStringList windows; };
  const Case cases[] = {
      {1, nullptr, {"SettingsAdjustments", "ToneMappingPreview", "PresetThumbnails"}},
      {1, "NO", {"SettingsAdjustments", "ToneMappingPreview"}},
      {0, nullptr, {"PreviewAndAdjust"}},
      {2, nullptr, {"PreviewAndAdjust"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    store("InterfaceMode", c.mode);
    if (c.thumbs) store("ShowPresetThumbnails", c.thumbs);
    else prefs().remove("ShowPresetThumbnails");
    MyDocument* doc = document(8, 3, 10, 10);
    // Starts as a merge result so that the check for kOrdinary below proves that opening tone
    // mapping resets the origin.
    doc->setIsResult(DocumentOrigin::kMergeResult);
    doc->openDownsized_ = 1;
    doc->setProfileData(makeDataBlock("ICC"));
    // The image the window shows is kept; a window showing none renders one first.
    QImage shown(3, 3, QImage::Format_RGB888);
    shown.fill(Qt::red);
    // Cases alternate: the first and third give the window a red 3 x 3 image, the second and
    // fourth leave it empty and expect the double's green rendering.
    if (n++ % 2 == 0) {
      imageWindow(doc)->shown = shown;
    } else {
      shown = QImage(4, 2, QImage::Format_RGB888);  // what the window renders
      shown.fill(Qt::green);
    }
    made_.clear();
    doc->procToneMapping();
    QStringList names;
    for (auto* wc : doc->windowControllers()) names << wc->windowNibName();
    // Compares the whole list, so the order counts too and a leftover image window would fail it.
    EXPECT_EQ(names, c.windows);
    for (const QString& name : c.windows) {
      // operator[] adds a null entry for a missing name, so this stops the test before the null is
      // dereferenced.
      ASSERT_TRUE(made_[name]);
      EXPECT_TRUE(made_[name]->isWindowVisible());
      // The image has no alpha, so its bitmap is not copied and the panels get the original row
      // length, 36 with the spare bytes.
      EXPECT_EQ(made_[name]->bpr, 3 * 10 + 6);
      EXPECT_EQ(made_[name]->profile, "ICC");
      // The thumbnails are left out of this check; the large-file flag comes from openDownsized_,
      // set to 1 above.
      if (name != "PresetThumbnails") {
        EXPECT_EQ(made_[name]->largeFile, 1);
      }
    }
    EXPECT_EQ(doc->vtController(), nullptr);  // the image window went away
    EXPECT_EQ(doc->screenRepImage(), shown);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);
    EXPECT_EQ(doc->isResult(), DocumentOrigin::kOrdinary);
    EXPECT_EQ(doc->hasClosedToneMapping_, 0);
    // The first window made is remembered as the last key window: the settings panel in mode 1,
    // the single window otherwise.
    EXPECT_EQ(prefs().stringForKey("LastKeyWindow", ""), c.windows.first());
  }
}

TEST_F(DocumentCommandsTest, WithoutASeparatePreviewTheSingleWindowOpens) {
  store("InterfaceMode", 1);
  refused_ << "ToneMappingPreview";
  MyDocument* doc = document(32);
  doc->procToneMapping();
  EXPECT_EQ(countNamed(*doc, "PreviewAndAdjust"), 1);
  // Once the preview is refused the document falls back to the single window, which has no use for
  // separate thumbnails, so they are not requested.
  EXPECT_FALSE(asked_.contains("PresetThumbnails"));
  // No settings panel: tone mapping does not open and the image window stays.
  refused_ << "PreviewAndAdjust";
  MyDocument* other = document(32);
  // Now the fallback is refused as well. The image window must survive, so the document may not
  // give it up before a workspace window exists.
  other->procToneMapping();
  EXPECT_NE(other->vtController(), nullptr);
  EXPECT_EQ(other->fenetreModaleEnCours(), MenuAccessState::kFree);
  EXPECT_EQ(other->windowControllers().size(), 1u);
}

// The operators need 10 pixels on each side: a narrower or lower photo of any depth is refused
// with one alert before any window of the workspace is made (and before the notice about single
// photos); from 10 x 10 on, tone mapping opens.
TEST_F(DocumentCommandsTest, APhotoNarrowerOrLowerThanTenPixelsIsRefusedBeforeAnyWindow) {
  // The limit applies to each side by itself: 2000 x 1 is refused despite its pixel count. 9 and
  // 10 sit on either side of the boundary.
  struct Case { int bits, w, h; bool opens; };
  const Case cases[] = {{8, 9, 10, false}, {8, 10, 9, false}, {32, 1, 1, false}, {16, 2000, 1, false},
                        {8, 10, 10, true}, {32, 10, 2000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << "-bit " << c.w << " x " << c.h);
    MyDocument* doc = document(c.bits, 3, c.w, c.h, c.bits == 8 ? DocumentTypeName::kJPEG : DocumentTypeName::kTIFF);
    const auto before = prompts_->records().size();
    // Names from earlier cases would otherwise make the emptiness check of a refused photo fail.
    asked_.clear();
    if (c.opens && c.bits == 8) {
      prompts_->expectModal([](WindowController& wc) {  // the notice about single photos
        QTest::mouseClick(wc.window()->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      });
    } else if (!c.opens) {
      // Just the alert is scripted here, though some refused cases are 8-bit JPEGs: the size test
      // has to come before the notice.
      prompts_->expectAlert(0);
    }
    doc->procToneMapping();
    if (c.opens) {
      EXPECT_EQ(prompts_->records().size() - before, c.bits == 8 ? 1u : 0u);
      EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);
      EXPECT_FALSE(asked_.isEmpty());
      continue;
    }
    ASSERT_EQ(prompts_->records().size() - before, 1u);
    EXPECT_EQ(prompts_->records().back().kind, vt::testing::PromptRecord::Kind::Alert);
    EXPECT_EQ(prompts_->records().back().message,
              QString("Too small to be tone mapped: %1 is %2 x %3 pixels; each side must be at least 10 pixels.")
                  .arg(doc->displayName())
                  .arg(c.w)
                  .arg(c.h));
    EXPECT_TRUE(asked_.isEmpty());
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
    EXPECT_NE(doc->vtController(), nullptr);
  }
}

TEST_F(DocumentCommandsTest, ThePreviewFollowsTheSettingsPanelAndFeedsTheHistogramPanel) {
  store("InterfaceMode", 1);
  MyDocument* doc = document(32);
  doc->procToneMapping();
  // Posted with this document's own panel as sender. The double has two bases, and the cast picks
  // the window controller one, the pointer type the document knows its windows by.
  NotificationCenter::defaultCenter().post("tmSettingsUpdated",
                                           static_cast<WindowController*>(made_["SettingsAdjustments"].data()), {});
  NotificationCenter::defaultCenter().post("tmSettingsUpdated", nullptr, {});
  // Two posts, one update: the post without a sender is not taken for this document's panel.
  EXPECT_EQ(made_["ToneMappingPreview"]->settingsUpdates, 1);

  doc->viewHistogram();
  doc->viewHistogram();
  EXPECT_EQ(countNamed(*doc, "HistoSettings"), 1);
  // The second viewHistogram finds the panel open, so the preview is not asked for its histogram
  // again.
  EXPECT_EQ(made_["ToneMappingPreview"]->histoRequests, 1);
  EXPECT_TRUE(doc->windowControllerNamed("HistoSettings")->isWindowVisible());

  doc->togglePresetOrientation();
  EXPECT_EQ(made_["PresetThumbnails"]->vertical, 0);
  // The thumbnails do not report their close to the document, so tone mapping stays open and the
  // window can be brought back.
  made_["PresetThumbnails"]->performClose();
  EXPECT_EQ(doc->hasWinCtrl("PresetThumbnails"), -1);
  doc->viewPresetThumbnails();
  EXPECT_EQ(countNamed(*doc, "PresetThumbnails"), 1);
}

// ---- The return from tone mapping ------------------------------------------------------

TEST_F(DocumentCommandsTest, ClosingEitherSeparateWindowBringsTheImageWindowBackOnce) {
  for (const char* first : {"ToneMappingPreview", "SettingsAdjustments"}) {
    for (const bool histogram : {true, false}) {
      SCOPED_TRACE(::testing::Message() << first << histogram);
      store("InterfaceMode", 1);
      MyDocument* doc = document(32);
      // Gives the window a known picture before it goes away, to compare with the one shown after
      // the return.
      imageWindow(doc)->formatAndSetScreenImageForDoc(*doc);
      const QImage kept = imageWindow(doc)->shownImage();
      doc->procToneMapping();
      // An extra window of the workspace, unknown to the factory, to prove that the return clears
      // it away too.
      doc->addWindowController(new vt::testing::TestWindowController("TMPreviewLoupe"));
      if (histogram) doc->viewHistogram();
      // Both starting points must end in the same state, whichever window the user closes and
      // whether or not the histogram panel is open.
      made_[first]->performClose();

      QStringList names;
      for (auto* wc : doc->windowControllers()) names << wc->windowNibName();
      EXPECT_EQ(names, QStringList{"MyDocument"});
      // 3 marks a return from the separate windows; the single window leaves 2, and opening tone
      // mapping sets 0.
      EXPECT_EQ(doc->hasClosedToneMapping_, 3);
      EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
      EXPECT_EQ(prefs().stringForKey("ShowHistogram", ""), histogram ? "YES" : "NO");
      ASSERT_NE(imageWindow(doc), nullptr);
      // This is a newly made double whose image starts empty, so an equal picture means the
      // document kept it and handed it back.
      EXPECT_EQ(imageWindow(doc)->shown, kept);
      EXPECT_TRUE(imageWindow(doc)->skipProgress);
      EXPECT_TRUE(imageWindow(doc)->isWindowVisible());
      // The closed windows are deleted later, not at once; the QPointers in made_ turn null only
      // after this.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(made_.empty() || !made_["SettingsAdjustments"]);  // released
      made_.clear();
    }
  }
}

TEST_F(DocumentCommandsTest, TheSingleWindowBringsTheImageWindowBack) {
  MyDocument* doc = document(32);
  // No InterfaceMode is stored here, and the default leads to the single window.
  doc->procToneMapping();
  doc->viewHistogram();  // the panel follows the single window's preview
  EXPECT_EQ(made_["PreviewAndAdjust"]->histoRequests, 1);
  made_["PreviewAndAdjust"]->performClose();
  EXPECT_EQ(countNamed(*doc, "MyDocument"), 1);
  EXPECT_EQ(doc->windowControllers().size(), 1u);
  EXPECT_EQ(doc->hasClosedToneMapping_, 2);
  EXPECT_EQ(prefs().stringForKey("ShowHistogram", ""), "YES");
}

TEST_F(DocumentCommandsTest, NoImageWindowForAResultOrAWaitingClient) {
  struct Case { int mode; bool result; int clientWaits; };
  for (const Case& c : {Case{1, true, 0}, Case{1, false, 1}, Case{0, true, 0}, Case{0, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.result << c.clientWaits);
    store("InterfaceMode", c.mode);
    // Must be set before tone mapping opens, because the factory copies it into each window as it
    // is made.
    clientWaits_ = c.clientWaits;
    MyDocument* doc = document(32);
    doc->procToneMapping();
    // Has to come after procToneMapping, which resets the origin when it opens.
    if (c.result) doc->setIsResult(DocumentOrigin::kToneMapped);  // as the tone-mapping run leaves it
    made_[c.mode == 1 ? "ToneMappingPreview" : "PreviewAndAdjust"]->performClose();
    EXPECT_TRUE(doc->windowControllers().empty());
    // A waiting client gets 1, asking for a re-import; a plain result leaves 0. In both cases the
    // document ends with no window.
    EXPECT_EQ(doc->needLrReimport_, c.clientWaits);
    made_.clear();
  }
}

// ---- Menu validation through the document ----------------------------------------------

TEST_F(DocumentCommandsTest, TheDocumentValidatesFromItsOwnState) {
  MyDocument* doc = document(32);
  // More than one image is what turns the menu title into "Tone Map / Fuse".
  doc->setImagesCount(3);
  imageWindow(doc)->showWindow();
  // Validation depends on the active window, and a test run has no user to activate one.
  QApplication::setActiveWindow(doc->vtController()->window());
  MenuItemState tm{"procToneMapping", true, false, "Tone Map"};
  EXPECT_TRUE(doc->validateMenuItem(tm));
  EXPECT_EQ(tm.title, "Tone Map / Fuse");
  MenuItemState hist{"viewHist32", true, false, "32-bit Histogram"};
  EXPECT_TRUE(doc->validateMenuItem(hist));
  doc->procToneMapping();
  MenuItemState again{"procToneMapping", true, false, "Tone Map"};
  // Tone mapping is already open, so the same item is refused the second time.
  EXPECT_FALSE(doc->validateMenuItem(again));
}

// ---- The close request -----------------------------------------------------------------

class CloseRequestTest : public vt::app::test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A fixed screen keeps window placement independent of the machine that runs the tests.
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    VTWindowController::install();
    setApplicationsListingForTesting([] { return std::vector<ApplicationEntry>{}; });
    // Reset first, then replace: the other order would wipe out the stubs below.
    resetSavingServices();
    savingServices().copyMetadata = [](const QString&, const QString&) {};
    // Reads the member at the time of the call, so a test can make the folder read-only after the
    // set-up.
    savingServices().isWritable = [this](const QString&) { return writable_; };
    savingServices().openWith = [](const QString&, const QString&) { return true; };
    out_ = QString::fromStdString(dir_.file("out"));
    QDir().mkpath(out_);
  }
  void TearDown() override {
    // A document that closed during the test has already been deleted and its QPointer is null,
    // which delete ignores.
    for (auto& d : docs_) delete d.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    resetSavingServices();
    setApplicationsListingForTesting(nullptr);
    MyDocument::setWindowControllerFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }
  // A changed 8-bit document named `name`, shown in its window.
  MyDocument* changedDocument(const QString& name, bool changed = true) {
    // Not held by a unique_ptr, because a successful close deletes the document itself; the
    // fixture just watches it.
    auto* doc = new MyDocument;
    docs_.push_back(doc);
    vt::platform::BitmapFormat f;
    f.width = 8;
    f.height = 4;
    auto rep = std::make_shared<vt::platform::BitmapRep>();
    EXPECT_EQ(vt::platform::BitmapRep::create(f, rep.get()), vt::platform::kDecodeOk);
    doc->setImageDataLDR(rep);
    doc->setDocType(DocumentTypeName::kTIFF);
    doc->setBps(8);
    doc->setSpp(3);
    doc->setW(8);
    doc->setH(4);
    doc->setFileName(out_ + "/" + name);
    vt::platform::DocumentController::shared().addDocument(doc);
    doc->makeWindowControllers();
    doc->showWindows();
    // Marks the document as edited; without it the close request is answered without a prompt.
    if (changed) doc->updateChangeCount(0);
    return doc;
  }
  // An empty result means the callback was not called, which equals neither true nor false and so
  // fails the test. The callback writes to a local variable, so the answer must arrive before
  // canCloseDocument returns.
  static std::optional<bool> ask(MyDocument* doc) {
    std::optional<bool> answer;
    doc->canCloseDocument([&](bool close) { answer = close; });
    return answer;
  }
  // The values are positions in the alert's button list: Save, Cancel, Don't Save.
  static constexpr int kSave = 0, kCancel = 1, kDontSave = 2;

  std::vector<QPointer<MyDocument>> docs_;
  QString out_;
  bool writable_ = true;
};

TEST_F(CloseRequestTest, TheSavePromptAndItsThreeAnswers) {
  // saveOk matters just for the Save button. A refused close keeps both the process type and the
  // edited mark, so the user can go on as before.
  struct Case { int button; bool saveOk; bool answer; int processType; bool editedAfter; };
  const Case cases[] = {
      {kDontSave, false, true, HdrProcessState::kSavePromptAnswered, false},
      {kCancel, false, false, HdrProcessState::kToneMapped, true},
      {kSave, true, true, HdrProcessState::kSavePromptAnswered, false},
      {kSave, false, false, HdrProcessState::kToneMapped, true},  // the save panel cancelled (F1)
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    MyDocument* doc = changedDocument(QString("photo%1.tif").arg(++n));
    doc->setHdrProcessType(HdrProcessState::kToneMapped);
    const auto before = prompts_->records().size();
    prompts_->expectAlert(c.button);
    // Scripted in the order they appear: the alert first, then the panel that Save brings up.
    if (c.button == kSave) prompts_->expectSavePanel({c.saveOk, out_ + QString("/saved%1").arg(n), 0});
    EXPECT_EQ(ask(doc), c.answer);
    // Taken by index, not from the end, since a save panel may have added a record after the
    // alert.
    const PromptRecord& alert = prompts_->records()[before];
    EXPECT_EQ(alert.message, QString("Do you want to save the changes you made in the document photo%1.tif?").arg(n));
    EXPECT_EQ(alert.window, doc->windowControllers().front()->window());  // shown over the document's window
    EXPECT_EQ(alert.informativeText, "Your changes will be lost if you don't save them");
    EXPECT_EQ(alert.buttons, (QStringList{"Save", "Cancel", "Don't Save"}));
    EXPECT_EQ(doc->hdrProcessType(), c.processType);
    EXPECT_EQ(doc->isDocumentEdited(), c.editedAfter);
    if (c.button == kSave && c.saveOk) {
      // The panel's answer carries no extension; the save adds .jpg although the document's type
      // is TIFF.
      EXPECT_TRUE(QFile::exists(out_ + QString("/saved%1.jpg").arg(n)));
    }
  }
}

TEST_F(CloseRequestTest, AFailedSaveKeepsTheDocument) {
  MyDocument* doc = changedDocument("photo.tif");
  // Takes effect on the stub already installed, so the save fails after the user has chosen a
  // name. That needs a third prompt, the alert about the folder.
  writable_ = false;
  prompts_->expectAlert(kSave);
  prompts_->expectSavePanel({true, out_ + "/saved", 0});
  prompts_->expectAlert(0);  // the folder is read-only
  // A failed save counts as a refusal to close, or the changes would be lost.
  EXPECT_EQ(ask(doc), false);
  EXPECT_TRUE(doc->isDocumentEdited());
  EXPECT_EQ(doc->hdrProcessType(), HdrProcessState::kUnprocessed);
}

TEST_F(CloseRequestTest, AnUnchangedDocumentClosesWithoutAsking) {
  MyDocument* doc = changedDocument("calm.tif", false);
  EXPECT_EQ(ask(doc), true);
  EXPECT_TRUE(prompts_->records().empty());
}

TEST_F(CloseRequestTest, EveryDocumentIsAskedInItsTurnAndEveryCallerAnswered) {
  MyDocument* first = changedDocument("first.tif");
  MyDocument* second = changedDocument("second.tif");
  prompts_->expectAlert(kDontSave);
  EXPECT_EQ(ask(first), true);
  // The first document's agreement does not close the second without asking (F2).
  prompts_->expectAlert(kCancel);
  EXPECT_EQ(ask(second), false);
  ASSERT_EQ(prompts_->records().size(), 2u);
  EXPECT_TRUE(prompts_->records()[1].message.contains("second.tif"));
  // A document that agreed is not asked again, and still answered.
  first->updateChangeCount(0);
  // The document is edited again and no alert is scripted, so true can come only from the
  // agreement remembered from the first request.
  EXPECT_EQ(ask(first), true);
  EXPECT_EQ(prompts_->records().size(), 2u);
  // Making its windows again forgets the agreement.
  first->makeWindowControllers();
  prompts_->expectAlert(kCancel);
  // With new windows the document is in use again, so it asks once more, and Cancel now refuses
  // the close.
  EXPECT_EQ(ask(first), false);
}

TEST_F(CloseRequestTest, TheCloseButtonWithACancelledSaveLeavesTheDocumentOpen) {
  MyDocument* doc = changedDocument("kept.tif");
  // Watches the document through the deferred deletions; a raw pointer could not tell whether it
  // had been deleted.
  QPointer<MyDocument> alive(doc);
  prompts_->expectAlert(kSave);
  prompts_->expectSavePanel({false, {}});
  doc->vtController()->performClose();
  // Runs pending deletions first, so a document wrongly queued for deletion would be gone before
  // the check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(alive);
  const auto& open = vt::platform::DocumentController::shared().documents();
  EXPECT_NE(std::find(open.begin(), open.end(), doc), open.end());
  EXPECT_TRUE(doc->vtController()->isWindowVisible());
  // "Don't Save" closes it.
  prompts_->expectAlert(kDontSave);
  doc->vtController()->performClose();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The same button and window as before; the different answer alone now lets the close go through
  // and the document be deleted.
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace vt::app
