// The document image window: the zoom in the title, the screen rendering of a 32-bit image
// (exact samples, and the same bytes on 1 and N threads), the window's standard frame and
// the HDR viewer's placement, the window of an 8/16-bit document and of one without an
// image, and the save panel's accessory with its list of programs.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QComboBox>
#include <QFile>
#include <QScrollArea>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "app/shell/DocumentSaving.h"
#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"
#include "testing/test_window_controller.h"

namespace vt::app::test {
namespace {

using vt::testing::PromptRecord;

// One RgbeImage pixel per entry: (R, G, B, E), in a w × 1 image.
std::vector<std::uint8_t> rgbeRow(const std::vector<std::array<std::uint8_t, 4>>& pixels) {
  // Each row is planar: all R bytes, then all G, B and E. Two pixels give R0 R1 G0 G1 B0 B1 E0 E1,
  // so component c of pixel x lies at c × w + x.
  const int w = static_cast<int>(pixels.size());
  std::vector<std::uint8_t> row(4 * static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 4; ++c) row[static_cast<std::size_t>(c * w + x)] = pixels[static_cast<std::size_t>(x)][c];
  return row;
}

std::vector<std::uint8_t> render(const std::vector<std::uint8_t>& rgbe, int w, int h, float pixMoy, float f,
                                 int threads) {
  // The output starts as 0xAB, so a sample the renderer fails to write shows up as 171 instead of
  // passing for black.
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(w) * h, 0xAB);
  renderRgbeScreen(rgbe.data(), w, h, pixMoy, f, threads, out.data(), 3 * w);
  return out;
}

TEST(VTWindowTitle, ShowsTheZoomInPerCent) {
  EXPECT_EQ(windowTitleForZoom("name", 0.5f), "name @ 50%");
  EXPECT_EQ(windowTitleForZoom("a.hdr", 1.0f), "a.hdr @ 100%");
  EXPECT_EQ(windowTitleForZoom("b", 0.2134f), "b @ 21%");
  // The number is padded to two characters, so a one-digit zoom leaves two spaces after the @.
  EXPECT_EQ(windowTitleForZoom("c", 0.05f), "c @  5%");
}

TEST(VTWindowRendering, ExposureTableRunsFromTwoToTheMinus128To2ToThe127) {
  const DataBlock table = generateExpLUT();
  ASSERT_EQ(table.size(), 256 * sizeof(float));
  float t[256];
  std::memcpy(t, table.data(), sizeof t);
  // 2^-128 lies below the smallest normal float (2^-126) and exists only as a subnormal. The check
  // against zero below catches a table whose first entry was flushed to 0.
  EXPECT_EQ(t[0], std::ldexp(1.0f, -128));
  EXPECT_GT(t[0], 0.0f);
  EXPECT_EQ(t[128], 1.0f);
  EXPECT_EQ(t[129], 2.0f);
  EXPECT_EQ(t[255], std::ldexp(1.0f, 127));
}

TEST(VTWindowRendering, SamplesAreScaledByPixMoyClippedAndTruncated) {
  struct Case {
    std::array<std::uint8_t, 4> pixel;
    float pixMoy, f;
    std::array<std::uint8_t, 3> expected;
  };
  // Expected bytes are sample × 2^(E − 128) × scale. In the last case the scale is 0.25, so 100,
  // 10 and 1 become 25, 2.5 and 0.25, stored as 25, 2 and 0. The negative pixMoy case has f = 3 to
  // show that f is dropped too when the scale falls back to 1.
  const Case cases[] = {
      {{128, 64, 1, 128}, 128, 1, {128, 64, 1}},      // 128 × 1.0 × 1
      {{255, 100, 127, 129}, 128, 1, {255, 200, 254}},  // 510 clipped to 255
      {{200, 200, 200, 0}, 128, 1, {0, 0, 0}},        // exponent 0 is black
      {{3, 5, 255, 127}, 128, 1, {1, 2, 127}},        // 1.5, 2.5, 127.5 truncated
      {{100, 10, 1, 128}, 0, 1, {100, 10, 1}},        // pixMoy 0: scale 1
      {{100, 10, 1, 128}, -5, 3, {100, 10, 1}},       // negative pixMoy: scale 1
      {{100, 10, 1, 128}, 64, 1, {200, 20, 2}},       // 1 × 128 / 64
      {{100, 10, 1, 128}, 256, 0.5f, {25, 2, 0}},     // 0.5 × 128 / 256
  };
  for (const Case& c : cases) {
    // With w = 1 the planar and interleaved orders are the same four bytes, so these cases check
    // the arithmetic and not the plane layout.
    const auto out = render(rgbeRow({c.pixel}), 1, 1, c.pixMoy, c.f, 1);
    EXPECT_EQ(out[0], c.expected[0]) << int(c.pixel[0]) << " E " << int(c.pixel[3]) << " pixMoy " << c.pixMoy;
    EXPECT_EQ(out[1], c.expected[1]);
    EXPECT_EQ(out[2], c.expected[2]);
  }
}

TEST(VTWindowRendering, BytesDoNotDependOnTheThreadCount) {
  // 131 rows do not divide evenly by 2, 7 or 32 (remainders 1, 5 and 3), so the bands differ in
  // height and a lost or repeated remainder row changes the bytes.
  const int w = 257, h = 131;
  std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(w) * h);
  // A fixed seed gives the same image on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& b : rgbe) b = static_cast<std::uint8_t>(random());
  const auto one = render(rgbe, w, h, 93.7f, 1.3f, 1);
  // 200 is above both the limit of 32 threads and the number of rows, so it checks that an
  // excessive request is still rendered correctly.
  for (int threads : {2, 7, 32, 200}) EXPECT_EQ(render(rgbe, w, h, 93.7f, 1.3f, threads), one) << threads;
  // A band whose thread cannot start runs on the caller: the same bytes.
  vt::testing::ThreadFailureScope failures(1, 3);
  EXPECT_EQ(render(rgbe, w, h, 93.7f, 1.3f, 8), one);
}

TEST(VTWindowFrames, StandardFrameKeepsTheTopAndIsCutToTheDefaultFrame) {
  const QMarginsF margins(0, 20, 0, 0);  // a title bar of 20 above the content
  // QRectF's y holds the bottom edge here, so a frame's top is y + height, although Qt itself
  // would call y the top.
  const QRectF d(0, 40, 1920, 1100);     // the default frame: bottom 40, top 1140
  // Content at (100, 500) 400 × 300 (top 800): the new content 600 × 200 keeps its top.
  QRectF f = standardFrame(QRectF(100, 500, 400, 300), margins, 600, 200, d);
  // The content bottom becomes 800 − 200 = 600, and the title bar makes the frame 220 high. The
  // left edge stays at 100, so the window grows to the right.
  EXPECT_EQ(f, QRectF(100, 600, 600, 220));
  // Too tall: D's height and bottom; too wide: D's width and left edge.
  f = standardFrame(QRectF(100, 500, 400, 300), margins, 3000, 2000, d);
  EXPECT_EQ(f, QRectF(0, 40, 1920, 1100));
  // Below D's bottom: moved up to it; left of D's left edge: moved right to it.
  f = standardFrame(QRectF(-50, 300, 400, 300), margins, 400, 500, QRectF(10, 200, 1900, 1000));
  // Keeping the content's top at 600 would put the bottom at 600 − 500 = 100. Raising it to 200
  // lifts the whole frame, whose height stays 500 + 20, so here the top edge is not kept.
  EXPECT_EQ(f, QRectF(10, 200, 400, 520));
}

TEST(VTWindowFrames, TheViewerGoesLeftOfTheImageWindowMovingItWhenNeeded) {
  const QRectF visible(0, 0, 1920, 1160);
  // Image window at the screen's left edge: moved right by the viewer's width + 5.
  ViewerPlacement p = placeHdrViewer(visible, QRectF(0, 300, 800, 600), 300);
  EXPECT_TRUE(p.windowMoved);
  // The y of a top-left corner is the frame's top in upward coordinates: 300 + 600 = 900. The
  // viewer's left edge is then 305 − 300 = 5, and both tops are level.
  EXPECT_EQ(p.windowTopLeft, QPointF(305, 900));
  EXPECT_EQ(p.viewerTopLeft, QPointF(5, 900));
  // Room on its left: the window stays, the viewer sits against it.
  p = placeHdrViewer(visible, QRectF(1000, 300, 800, 600), 300);
  EXPECT_FALSE(p.windowMoved);
  EXPECT_EQ(p.windowTopLeft, QPointF(1000, 900));
  // 1000 − 300 = 700 is still inside the visible frame, so no move is needed and no gap is left
  // between the two windows.
  EXPECT_EQ(p.viewerTopLeft, QPointF(700, 900));
}

// Runs real window controllers on documents the fixture owns, with a fixed screen size and a
// program list chosen by the test, so results do not depend on the machine's display or installed
// applications.
class VTWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    VTWindowController::install();
    // The listing is read at each call, so a test can change listing_ between two panels. The
    // lambda holds this fixture's address, which is why TearDown must remove it.
    setApplicationsListingForTesting([this] { return listing_; });
  }
  void TearDown() override {
    setApplicationsListingForTesting(nullptr);
    VTWindowController::setHDRViewerFactory(nullptr);
    // The documents go while the screen override and the base fixture are still in place. The
    // hooks reset around this line are global and would otherwise carry over into the next test.
    docs_.clear();
    MyDocument::setWindowControllerFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }

  MyDocument* newDocument() {
    // docs_ owns the document and the caller only borrows it. The pointer stays valid when the
    // vector grows, because only the unique_ptr moves.
    docs_.push_back(std::make_unique<MyDocument>());
    return docs_.back().get();
  }
  // Fills each pixel with (128, 64, 32) and exponent 128, whose table factor is 1. With the
  // default pixMoy of 128 the scale is 1 as well, so the screen shows those same values; pixMoy 64
  // doubles them.
  MyDocument* hdrDocument(int w, int h, float pixMoy = 128) {
    MyDocument* doc = newDocument();
    doc->setDocType(DocumentTypeName::kRadianceRGBE);
    doc->setIsHdrType(1);
    doc->setW(w);
    doc->setH(h);
    doc->setPixMoy(pixMoy);
    std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A row takes 4 × w bytes, one run of w bytes per component, hence the offsets 0, w, 2w
        // and 3w below.
        std::uint8_t* row = rgbe.data() + 4 * static_cast<std::size_t>(w) * y;
        row[x] = 128;
        row[w + x] = 64;
        row[2 * w + x] = 32;
        row[3 * w + x] = 128;
      }
    doc->setImageDataHDR(std::make_shared<DataBlock>(DataBlock::copy_of(rgbe.data(), rgbe.size())));
    return doc;
  }
  VTWindowController* windowOf(MyDocument* doc) {
    doc->makeWindowControllers();
    auto* wc = dynamic_cast<VTWindowController*>(doc->vtController());
    EXPECT_NE(wc, nullptr);
    // The result is unused: the call is there to have the window built, so that tests can reach
    // its view and title at once. A controller of another type fails the expectation and comes
    // back as null.
    if (wc) wc->window();
    return wc;
  }
  // A file the listing points at (the panel drops programs that do not exist only when remembered).
  QString program(const QString& name) {
    const QString path = QString::fromStdString(dir_.file(name.toStdString()));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    // The execute permission matters: setApp refuses a chosen file that lacks it, as the test with
    // notes.txt shows.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

  std::vector<ApplicationEntry> listing_;
  std::vector<std::unique_ptr<MyDocument>> docs_;
};

TEST_F(VTWindowTest, ZoomIsStoredPositiveAndShownInTheTitle) {
  MyDocument* doc = hdrDocument(64, 32);
  doc->setFileName("/tmp/x/scene.hdr");
  VTWindowController* wc = windowOf(doc);
  wc->scaleImageTo(-2.0f);
  EXPECT_EQ(wc->niveauZoom(), 2.0f);
  EXPECT_EQ(wc->window()->windowTitle(), "scene.hdr @ 200%");
  // The view's size follows the image size times the zoom: 64 × 32 at 2 gives 128 × 64.
  EXPECT_EQ(wc->retourneView()->size(), QSize(128, 64));
  wc->scaleImageTo(0.5f);
  EXPECT_EQ(wc->window()->windowTitle(), "scene.hdr @ 50%");
  // After an undone resize the view takes the new size at the zoom; the zoom stays.
  wc->resetAfterUndo(QSizeF(40, 20), 0.5f);
  // The size passed in is the unscaled one: 40 × 20 at zoom 0.5 gives a view of 20 × 10.
  EXPECT_EQ(wc->retourneView()->size(), QSize(20, 10));
  EXPECT_EQ(wc->niveauZoom(), 0.5f);
}

TEST_F(VTWindowTest, A32BitDocumentIsRenderedAtExposureOne) {
  MyDocument* doc = hdrDocument(80, 40, 64);
  // Starting from a level other than 1 proves that opening the window resets the document's
  // exposure, as checked below.
  doc->setExposureLevel(3.0f);
  VTWindowController* wc = windowOf(doc);
  const QImage& shown = wc->retourneView()->image();
  ASSERT_EQ(shown.size(), QSize(80, 40));
  // The scale is 2, so 128 becomes 256 and is clipped to 255, while 64 and 32 double to 128 and
  // 64.
  EXPECT_EQ(shown.pixel(5, 5), qRgb(255, 128, 64));  // × 128 / 64
  EXPECT_EQ(doc->exposureLevel(), 1.0f);
  EXPECT_EQ(wc->retourneView()->tailleImage(), QSizeF(80, 40));
  EXPECT_EQ(wc->niveauZoom(), 1.0f);
  // A block shorter than the document's size is not rendered.
  doc->setW(81);
  // A width of 81 needs 4 × 81 × 40 = 12960 bytes but the block holds 12800, so the result is a
  // null image rather than a read past the end.
  EXPECT_TRUE(wc->rgbeScreenRep(*doc->imageDataHDR(), 1.0f).isNull());
}

TEST_F(VTWindowTest, An8Or16BitDocumentTakesItsSizeFromTheBitmap) {
  MyDocument* doc = newDocument();
  doc->setDocType(DocumentTypeName::kTIFF);
  vt::platform::BitmapFormat format;
  format.width = 30;
  format.height = 20;
  format.bitsPerSample = 16;
  format.samplesPerPixel = 4;
  format.hasAlpha = true;
  auto bitmap = std::make_shared<vt::platform::BitmapRep>();
  ASSERT_EQ(vt::platform::BitmapRep::create(format, bitmap.get()), vt::platform::kDecodeOk);
  // The high bytes are 255, 128 and 1. The last sample is alpha and has no effect on the shown
  // pixel.
  std::uint16_t first[4] = {0xFF00, 0x8000, 0x0100, 0xFFFF};
  std::memcpy(bitmap->row(0), first, sizeof first);
  doc->setImageDataLDR(bitmap);
  // These sizes and the sample count are wrong on purpose: loading the window must replace them
  // with the bitmap's 30, 20 and 4.
  doc->setW(1);
  doc->setH(1);
  doc->setSpp(3);
  VTWindowController* wc = windowOf(doc);
  EXPECT_EQ(doc->wImage(), 30);
  EXPECT_EQ(doc->hImage(), 20);
  EXPECT_EQ(doc->spp(), 4);
  EXPECT_EQ(wc->retourneView()->image().pixel(0, 0), qRgb(255, 128, 1));
}

TEST_F(VTWindowTest, ADocumentWithoutAnImageGetsAHiddenWindow) {
  // No type, size or image is set, so this covers loading the controller with nothing to show.
  MyDocument* doc = newDocument();
  VTWindowController* wc = windowOf(doc);
  EXPECT_TRUE(wc->isWindowLoaded());
  EXPECT_FALSE(wc->isWindowVisible());
  EXPECT_TRUE(wc->shouldCloseDocument());
}

TEST_F(VTWindowTest, TheWindowFitsTheImageAndStaysOnTheScreen) {
  MyDocument* doc = hdrDocument(6000, 20);  // fits at 1280.64 / 6000
  VTWindowController* wc = windowOf(doc);
  EXPECT_FLOAT_EQ(wc->niveauZoom(), 1280.64f / 6000.0f);
  // 6000 × (1280.64 / 6000) is 1280.64, which is rounded to 1281 and not truncated.
  EXPECT_EQ(wc->retourneView()->width(), 1281);
  wc->scaleImageTo(1.0f);  // 6000 wide: the window is cut to the screen
  EXPECT_LE(wc->window()->frameGeometry().width(), 1920);
}

TEST_F(VTWindowTest, CreatingTheViewerPlacesItAndReportsTheCursor) {
  MyDocument* doc = hdrDocument(200, 100);
  VTWindowController* wc = windowOf(doc);
  VTWindowController::setHDRViewerFactory([](MyDocument&) {
    auto* viewer = new vt::testing::TestWindowController("HDRViewer");
    viewer->window()->resize(300, 200);
    return viewer;
  });
  // At the left edge there is no room for a viewer 300 wide, which forces the image window to
  // move.
  wc->window()->move(0, 100);
  wc->createHDRViewer();
  // The value is compared as a number and not as a truth value: 0 also means that the viewer is
  // there.
  ASSERT_GE(doc->hasHDRViewer(), 0);
  EXPECT_EQ(wc->window()->frameGeometry().left(), 305);  // the viewer's 300 + 5
  EXPECT_EQ(doc->windowControllerNamed("HDRViewer")->window()->frameGeometry().left(), 5);

  QVariantMap seen;
  // The callback writes to the local variable seen, so the observer has to be removed before the
  // test returns.
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, "coordChange", wc, [&](const vt::platform::Notification& n) { seen = n.userInfo; });
  QMouseEvent move(QEvent::MouseMove, QPointF(30, 40), QPointF(30, 40), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers the event before it returns, so seen is already filled when the values are
  // read.
  QApplication::sendEvent(wc->retourneView(), &move);
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(seen.value("coordX").toFloat(), 30.0f);
  EXPECT_EQ(seen.value("coordY").toFloat(), 60.0f);  // from the bottom of the 100-high view
}

TEST_F(VTWindowTest, EveryPanelListsTheDesktopsApplicationsForItsFormats) {
  listing_ = {{"Viewer", program("viewer")}, {"Editor", program("editor")}};
  VTWindowController* wc = windowOf(hdrDocument(8, 8));
  // The scripted answer gives, in order: accepted, path, format index, application index and the
  // state of the box.
  prompts_->expectSavePanel({true, "/tmp/a", 0, 0, false});
  int format = -1, app = -1;
  ASSERT_TRUE(wc->showSavePanel({"Radiance RGBE (.hdr)", "OpenEXR (.exr)", "Floating Point TIFF (.tif)"}, 0, &format,
                                0, &app));
  const PromptRecord& first = prompts_->records().back();
  EXPECT_EQ(first.savePanel.applications, QStringList({"Viewer", "Editor", "Add application..."}));
  // The save asks its own replace question once the extension is known.
  EXPECT_FALSE(first.savePanel.confirmOverwrite);
  // The paths run parallel to the list but have no entry for "Add application...", so they are one
  // shorter and an application's index is valid in both.
  EXPECT_EQ(wc->appPaths(), QStringList({listing_[0].path, listing_[1].path}));

  // Dropping Editor between the panels shows that the list is built anew for each panel and not
  // kept from the first.
  listing_.pop_back();
  prompts_->expectSavePanel({true, "/tmp/b", 1, 0, false});
  ASSERT_TRUE(wc->showSavePanel({"JPEG", "TIFF"}, 1, &format, 0, &app));
  EXPECT_EQ(prompts_->records().back().savePanel.applications, QStringList({"Viewer", "Add application..."}));
  EXPECT_EQ(prompts_->records().back().savePanel.formats, QStringList({"JPEG", "TIFF"}));
  EXPECT_EQ(prompts_->records().back().savePanel.formatIndex, 1);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(app, 0);
}

TEST_F(VTWindowTest, ARememberedProgramOutsideTheListIsAppendedAndSelected) {
  listing_ = {{"Viewer", program("viewer")}, {"Editor", program("editor")}};
  const QString remembered = program("gimp");
  // The key for the remembered program depends on the formats offered, not on the document: this
  // 32-bit document with JPEG and TIFF uses this key, while the next test, with hdrSaveFormats(),
  // uses appForOpeningSavedHdrImage.
  store("appForOpeningSavedImage", remembered);
  store("checkOpenSavedImage", "YES");
  VTWindowController* wc = windowOf(hdrDocument(8, 8));
  prompts_->expectSavePanel({true, "/tmp/a", 0, 2, true});
  int format = -1, app = -1;
  ASSERT_TRUE(wc->showSavePanel({"JPEG", "TIFF"}, 0, &format, 0, &app));
  const vt::platform::SavePanelRequest& r = prompts_->records().back().savePanel;
  EXPECT_EQ(r.applications, QStringList({"Viewer", "Editor", "gimp", "Add application..."}));
  // The caller passed 0 as the default application, so the remembered program takes precedence
  // over that argument.
  EXPECT_EQ(r.applicationIndex, 2);  // the remembered program, appended and selected
  EXPECT_TRUE(r.checkBoxValue);
  EXPECT_EQ(wc->appPaths().last(), remembered);
  EXPECT_EQ(app, 2);
  EXPECT_TRUE(wc->cmbApp()->isEnabled());
  ASSERT_TRUE(wc->appPathsForOpeningSavedImage().has_value());
}

TEST_F(VTWindowTest, ARememberedProgramInTheListIsSelectedAndAMissingOneIgnored) {
  listing_ = {{"ps4", program("ps4")}, {"ps5", program("ps5")}};
  store("appForOpeningSavedHdrImage", listing_[1].path);
  VTWindowController* wc = windowOf(hdrDocument(8, 8));
  prompts_->expectSavePanel({false, {}, -1, -1, false});
  // The value 7 differs from the indexes used here, so any write to the out parameters after a
  // cancel would be seen.
  int format = 7, app = 7;
  EXPECT_FALSE(wc->showSavePanel(hdrSaveFormats(), 2, &format, 0, &app));
  EXPECT_EQ(prompts_->records().back().savePanel.applicationIndex, 1);
  EXPECT_EQ(prompts_->records().back().savePanel.formatIndex, 2);
  EXPECT_EQ(format, 7);  // a cancelled panel writes nothing back
  EXPECT_EQ(app, 7);

  store("appForOpeningSavedHdrImage", "/no/such/program");
  prompts_->expectSavePanel({false, {}, -1, -1, false});
  wc->showSavePanel(hdrSaveFormats(), 0, &format, 0, &app);
  EXPECT_EQ(prompts_->records().back().savePanel.applications,
            QStringList({"ps4", "ps5", "Add application..."}));
  // The stored path does not exist, so it is neither appended nor selected and the caller's
  // default index 0 applies.
  EXPECT_EQ(prompts_->records().back().savePanel.applicationIndex, 0);
  EXPECT_FALSE(prompts_->records().back().savePanel.checkBoxValue);
  EXPECT_FALSE(wc->appPathsForOpeningSavedImage().has_value());
}

TEST_F(VTWindowTest, AddApplicationTakesAnExecutableProgram) {
  VTWindowController* wc = windowOf(hdrDocument(8, 8));
  prompts_->expectSavePanel({false, {}, -1, -1, false});
  int format = -1, app = -1;
  wc->showSavePanel({"JPEG", "TIFF"}, 0, &format, 0, &app);
  // listing_ is empty in this test, so the only entry is "Add application...".
  ASSERT_EQ(wc->cmbApp()->count(), 1);
  click(wc->chkOpenSaved());
  EXPECT_TRUE(wc->cmbApp()->isEnabled());

  // A cancelled panel changes nothing; a file that cannot run is not added.
  prompts_->expectOpenPanel(std::nullopt);
  // Makes the first entry current, here "Add application...", because setApp acts on the current
  // entry.
  QTest::keyClick(wc->cmbApp(), Qt::Key_Home);
  wc->setApp();
  EXPECT_EQ(wc->cmbApp()->count(), 1);
  const QString text = QString::fromStdString(dir_.file("notes.txt"));
  // The temporary QFile creates an empty file and closes it at the end of the statement. No
  // execute permission is set, so the program is refused.
  QFile(text).open(QIODevice::WriteOnly);
  prompts_->expectOpenPanel(QStringList{text});
  wc->setApp();
  EXPECT_EQ(wc->cmbApp()->count(), 1);

  const QString viewer = program("viewer");
  prompts_->expectOpenPanel(QStringList{viewer});
  wc->setApp();
  EXPECT_EQ(prompts_->records().back().title, "Add imaging application");
  ASSERT_EQ(wc->cmbApp()->count(), 2);
  // The new program goes in front of "Add application...", which stays last, and is named after
  // its file.
  EXPECT_EQ(wc->cmbApp()->itemText(0), "viewer");
  EXPECT_EQ(wc->cmbApp()->itemText(1), "Add application...");
  EXPECT_EQ(wc->cmbApp()->currentIndex(), 0);
  EXPECT_EQ(wc->appPaths(), QStringList{viewer});
  // A second click clears the box, which disables the list again.
  click(wc->chkOpenSaved());
  EXPECT_FALSE(wc->cmbApp()->isEnabled());
}

TEST(VTWindowPrograms, FormatTitlesGiveTheirExtensions) {
  const std::vector<std::pair<QString, QString>> table = {
      {"JPEG", "jpg"}, {"TIFF", "tif"}, {"TIFF 16-bit", "tif"}, {"TIFF 8-bit", "tif"},
      {"Radiance RGBE (.hdr)", "hdr"}, {"OpenEXR (.exr)", "exr"}, {"Floating Point TIFF (.tif)", "tif"}, {"Other", ""}};
  // "Floating Point TIFF (.tif)" does not start with TIFF and gets its extension from the
  // parentheses; a title matching no rule gives an empty string. The title is streamed as a
  // std::string so that a failure names the row.
  for (const auto& [title, extension] : table) EXPECT_EQ(extensionOfFormat(title), extension) << title.toStdString();
}

}  // namespace
}  // namespace vt::app::test
