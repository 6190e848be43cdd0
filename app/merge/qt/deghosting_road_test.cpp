// Ghost removal from the merge options to the merged document, through the real windows
// (offscreen, scripted prompts): a bracket whose dark square moved in its last frame is
// merged with automatic removal and with a region marked by hand, and compared with the
// plain merge and with a merge of frames that never moved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <cmath>

#include "app/merge/qt/DeghostingController.h"
#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/VTSelectionImageView.h"
#include "app/merge/qt/deghosting_test_scene.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTWindowController.h"
#include "app/tonemap/full_size_run.h"
#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "testing/radiance_loader.h"
#include "testing/tiff_fixture.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::WindowController;

constexpr int kW = 240, kH = 160;
const QRect kStill(40, 40, 40, 40);  // the square in the first two frames
const QRect kMoved(140, 60, 40, 40);  // and in the last

struct Merged {
  std::vector<std::uint8_t> rgbe;
  double at(int x, int y) const {  // mean of the three channels
    // RgbeImage rows: red, green and blue mantissas, then exponents.
    const std::uint8_t* row = rgbe.data() + std::size_t{4} * kW * static_cast<std::size_t>(y);
    const int E = row[3 * kW + x];
    if (E == 0) return 0;
    return (row[x] + row[kW + x] + row[2 * kW + x] + 1.5) / 3.0 * std::ldexp(1.0, E - 136);
  }
};

class DeghostingRoadTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    VTWindowController::install();
  }
  void TearDown() override {
    PreprocessingController::setDeghostingDialog(nullptr);
    for (auto* d : std::vector<vt::platform::Document*>(DocumentController::shared().documents())) delete d;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWindowControllerFactory(nullptr);
    ShellTest::TearDown();
  }
  // Writes the three frames (1/4, 1, 4 units of exposure) as TIFF files; the square of the
  // last frame at `last`.
  SourcePathsAndMeta writeBracket(const std::string& name, QRect last) {
    const test::GhostBracket b = test::ghostBracket(kW, kH, {0.25f, 1.0f, 4.0f}, {kStill, kStill, last});
    SourcePathsAndMeta sources;
    const int evMilli[3] = {-2000, 0, 2000};
    for (int i = 0; i < 3; ++i) {
      vt::testing::TiffPage page = vt::testing::tiff_page(kW, kH, 3, 8);
      const std::size_t plane = std::size_t{3} * kW * kH;
      page.pixels.assign(b.stack.begin() + static_cast<std::ptrdiff_t>(plane * i),
                         b.stack.begin() + static_cast<std::ptrdiff_t>(plane * (i + 1)));
      const std::string path = dir_.file(name + std::to_string(i) + ".tif");
      EXPECT_TRUE(vt::testing::write_tiff_fixture(path, page));
      MetadataBuf record{};
      record.evMilli = evMilli[i];
      sources << QString::fromStdString(path) << QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
    }
    return sources;
  }
  // Merges through the options dialog; with ghost removal the dialog runs `script`.
  MyDocument* merge(const SourcePathsAndMeta& sources, bool ghost,
                    std::function<void(DeghostingController&)> script = {}) {
    auto* doc = new MyDocument;
    doc->setFileType(QStringLiteral("Radiance RGBE"));
    doc->setIsHdrType(1);
    DocumentController::shared().addDocument(doc);
    doc->makeWindowControllers();
    auto* wc = new PreprocessingController;
    doc->addWindowController(wc);
    wc->setImageDims({kW, kH, 3, 8});
    wc->separateSrc(sources);
    wc->window()->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
    wc->window()->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(ghost);
    if (ghost) {
      PreprocessingController::setDeghostingDialog(runDeghostingDialog);
      prompts_->expectModal([script](WindowController& w) { script(dynamic_cast<DeghostingController&>(w)); });
    }
    press(wc->window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    QElapsedTimer t;
    t.start();
    while (!(doc->imageDataHDR() && !wc->running()) && t.elapsed() < 300000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(doc->imageDataHDR());
    return doc;
  }
  // A lasso a little around `area`, marked as ghosted through the menu and given the photo of
  // the photo submenu's item `photoItem` (the photos in ascending exposure).
  static void markRegion(DeghostingController& d, QRect area, int photoItem) {
    VTSelectionImageView* view = d.selectionImageView();
    const QRect around = area.adjusted(-3, -3, 3, 3);
    QTest::mousePress(view, Qt::LeftButton, {}, around.topLeft());
    for (QPoint p : {around.topLeft(), around.topRight(), around.bottomRight(), around.bottomLeft()}) QTest::mouseMove(view, p);
    QTest::mouseRelease(view, Qt::LeftButton, {}, around.bottomLeft());
    std::unique_ptr<QMenu> menu(view->menuForPosition(area.center()));
    ASSERT_TRUE(menu);
    menu->actions()[0]->trigger();  // "Mark selection as ghosted area"
    menu.reset(view->menuForPosition(area.center()));
    ASSERT_TRUE(menu);
    QMenu* photos = menu->actions().back()->menu();
    ASSERT_TRUE(photos);
    photos->actions()[photoItem]->trigger();
  }
  static Merged pixelsOf(MyDocument* doc) {
    Merged m;
    if (doc && doc->imageDataHDR()) m.rgbe.assign(doc->imageDataHDR()->data(), doc->imageDataHDR()->data() + std::size_t{4} * kW * kH);
    return m;
  }
  // Mean relative difference of a and b over the inside of `r` (a margin of 4 pixels).
  static double meanDifference(const Merged& a, const Merged& b, QRect r) {
    double sum = 0;
    int n = 0;
    for (int y = r.top() + 4; y <= r.bottom() - 4; ++y)
      for (int x = r.left() + 4; x <= r.right() - 4; ++x) {
        sum += std::fabs(a.at(x, y) - b.at(x, y)) / std::max(b.at(x, y), 1e-9);
        ++n;
      }
    return sum / n;
  }
  // Pixels that differ by more than `tolerance` (relative) outside the rectangles grown by `margin`.
  static int differencesOutside(const Merged& a, const Merged& b, const std::vector<QRect>& areas, int margin,
                                double tolerance) {
    int count = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        bool inside = false;
        for (QRect r : areas) inside = inside || r.adjusted(-margin, -margin, margin, margin).contains(x, y);
        if (!inside && std::fabs(a.at(x, y) - b.at(x, y)) > tolerance * std::max(b.at(x, y), 1e-9)) ++count;
      }
    return count;
  }
};

TEST_F(DeghostingRoadTest, AutomaticAndSelectiveRemovalReachTheDocument) {
  const SourcePathsAndMeta moving = writeBracket("moving", kMoved);
  const SourcePathsAndMeta still = writeBracket("still", kStill);
  const Merged plain = pixelsOf(merge(moving, false));
  const Merged truth = pixelsOf(merge(still, false));  // every frame as the first two
  // Where the square moved away the plain merge holds a ghost.
  EXPECT_GT(meanDifference(plain, truth, kMoved), 0.2);

  // Automatic at strength 50 with the darkest photo (row 0, photo 0) as the base.
  MyDocument* automaticDoc = merge(moving, true, [&](DeghostingController& d) {
    QWidget* w = d.window();
    click(w->findChild<QRadioButton*>(QStringLiteral("optDeghostAutomatic")));
    type(w->findChild<QLineEdit*>(QStringLiteral("txtDeghostingStrength")), QStringLiteral("50"));
    w->findChild<QTableWidget*>(QStringLiteral("tblSourcePhotoThumbnails"))->selectRow(0);
    EXPECT_EQ(d.valIndexBasePhoto(), 0);
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  const Merged automatic = pixelsOf(automaticDoc);
  // The moved-away area comes much nearer the frames that never moved; elsewhere the result
  // is the plain merge's.
  const double ghostOfPlain = meanDifference(plain, truth, kMoved);
  EXPECT_LT(meanDifference(automatic, truth, kMoved), 0.6 * ghostOfPlain);
  EXPECT_LT(differencesOutside(automatic, plain, {kStill, kMoved}, 12, 0.03), kW * kH / 50);

  // Saved as Radiance and read back.
  const QString out = QString::fromStdString(dir_.file("automatic"));
  prompts_->expectSavePanel({true, out, 0});
  ASSERT_TRUE(saveDocumentAs(*automaticDoc));
  vt::testing::RadianceImage back;
  ASSERT_TRUE(vt::testing::load_radiance(out.toStdString() + ".hdr", &back));
  ASSERT_EQ(back.width, kW);
  ASSERT_EQ(back.height, kH);
  EXPECT_LT(meanDifference(Merged{back.rgbe}, truth, kMoved), 0.6 * ghostOfPlain);

  // Selective: a lasso around where the square went, marked through the menu, given the
  // darkest photo through the submenu, previewed, confirmed.
  const Merged selective = pixelsOf(merge(moving, true, [&](DeghostingController& d) {
    QWidget* w = d.window();
    click(w->findChild<QRadioButton*>(QStringLiteral("optDeghostSelective")));  // OK stored the automatic method
    VTSelectionImageView* view = d.selectionImageView();
    ASSERT_EQ(view->size(), QSize(kW, kH));
    markRegion(d, kMoved, 0);  // the darkest photo, 0
    EXPECT_EQ(view->regions().photoAssignedSelectedRects(), std::vector<int>{0});
    press(w->findChild<QPushButton*>(QStringLiteral("btnPreview")));
    EXPECT_EQ(d.ghostedMasks().size(), 1u);
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
  }));
  EXPECT_LT(meanDifference(selective, truth, kMoved), 0.5 * ghostOfPlain);
  EXPECT_LT(differencesOutside(selective, plain, {kMoved}, 6, 0.03), kW * kH / 50);
  EXPECT_TRUE(prefs().exists(QStringLiteral("WindowDimDeghostingOptions")));
}

// Each of the six fusion modes at full size over the merged document of the moving bracket:
// with the ghosts removed in the merge (two regions marked, both from the middle photo), the
// place the square left shows the scene behind it once, in every mode; with the document's
// masks set aside the same modes show the ghost there (the test sees it).
TEST_F(DeghostingRoadTest, EveryFusionModeShowsTheMovingObjectOnce) {
  const SourcePathsAndMeta moving = writeBracket("fused", kMoved);
  MyDocument* doc = merge(moving, true, [&](DeghostingController& d) {
    QWidget* w = d.window();
    click(w->findChild<QRadioButton*>(QStringLiteral("optDeghostSelective")));
    markRegion(d, kStill, 1);  // the middle photo, 1
    markRegion(d, kMoved, 1);
    EXPECT_EQ(d.selectionImageView()->regions().photoAssignedSelectedRects(), (std::vector<int>{1, 1}));
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  ASSERT_TRUE(doc && doc->ghostingMaskInfo());
  ASSERT_FALSE(doc->ghostingMaskInfo()->ghostMask.empty());

  tonemap::ProcessSnapshot snap;
  snap.docType = kKindRgbe;
  snap.width = doc->wImage();
  snap.height = doc->hImage();
  snap.spp = 3;
  snap.nbProc = 2;
  snap.keepAlive = doc->imageDataHDR();
  snap.image = doc->imageDataHDR()->data();
  snap.imageBytes = doc->imageDataHDR()->size();
  snap.sourceImagesDumpPath = doc->sourceImagesDumpPath().toStdString();
  snap.imagesCount = doc->imagesCount();
  snap.bpsSourcePhotos = doc->bpsSourcePhotos() == 16 ? 16 : 8;
  snap.flipOrig = doc->flipOrig();
  snap.ghostMask = doc->ghostingMaskInfo()->ghostMask;
  snap.indexFixedExpo = doc->ghostingMaskInfo()->indexFixedExpo;
  snap.estimatedDynamicRange = doc->estimatedDynamicRange();
  // The mean of the three 16-bit channels over `r`.
  auto meanOver = [](const vt::platform::BitmapRep& b, QRect r) {
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const auto* p = reinterpret_cast<const std::uint16_t*>(b.data()) + (std::size_t(y) * kW + x) * 3;
        sum += (p[0] + p[1] + p[2]) / 3.0;
        ++n;
      }
    return sum / n;
  };
  // Where the square went, against the scene on either side of it (the scene rises evenly
  // from left to right, so a clean place reads 1 and a ghost darker).
  auto ghostLevel = [&](const vt::platform::BitmapRep& b) {
    const double inside = meanOver(b, kMoved.adjusted(6, 6, -6, -6));
    const double left = meanOver(b, QRect(kMoved.left() - 14, kMoved.top() + 6, 8, kMoved.height() - 12));
    const double right = meanOver(b, QRect(kMoved.right() + 7, kMoved.top() + 6, 8, kMoved.height() - 12));
    return inside / ((left + right) / 2);
  };
  for (int method : {kMethodFusionNatural, kMethodFusionIntensive, kMethodFusionAuto, kMethodFusion2Images,
                     kMethodAverage, kMethodFusionRealEstate}) {
    SCOPED_TRACE(method);
    snap.method = method;
    ASSERT_GE(tmparam_default(method, kKindRgbe, &snap.settings), 0);
    if (method == kMethodFusion2Images) snap.settings[1] = 2.0f;  // the darkest and the brightest photo
    tonemap::ProcessRunHost host;
    tonemap::ProcessOutcome deghosted = tonemap::hdrProcessedRep(snap, host);
    ASSERT_GE(deghosted.code, 0);
    ASSERT_TRUE(deghosted.result);
    ASSERT_EQ(deghosted.result->width(), kW);
    EXPECT_NEAR(ghostLevel(*deghosted.result), 1.0, 0.06);
    // The square that stayed is still there, solid.
    EXPECT_LT(meanOver(*deghosted.result, kStill.adjusted(6, 6, -6, -6)),
              0.8 * meanOver(*deghosted.result, QRect(kStill.right() + 7, kStill.top() + 6, 8, kStill.height() - 12)));
    // Without the masks the ghost shows.
    tonemap::ProcessSnapshot plain = snap;
    plain.ghostMask.clear();
    plain.indexFixedExpo.clear();
    tonemap::ProcessOutcome ghosted = tonemap::hdrProcessedRep(plain, host);
    ASSERT_TRUE(ghosted.result);
    EXPECT_LT(ghostLevel(*ghosted.result), 0.92);
  }
}

TEST_F(DeghostingRoadTest, TheDialogSummarisesTheExposuresTheMergeWasGiven) {
  // Exposure data the photos' files do not carry (the fixtures hold no metadata): the dialog's
  // summaries come from the records handed to the merge with the photos, not from the files.
  SourcePathsAndMeta sources = writeBracket("summaries", kMoved);
  const int denominators[3] = {500, 125, 30};
  for (int i = 0; i < 3; ++i) {
    MetadataBuf record{};
    record.numExposure = 1;
    record.denExposure = denominators[i];
    record.numAperture = 80;
    record.denAperture = 10;
    record.iso = 100;
    sources[2 * i + 1] = QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
  }
  QStringList shown;
  merge(sources, true, [&](DeghostingController& d) {
    auto* table = d.window()->findChild<QTableWidget*>(QStringLiteral("tblSourcePhotoThumbnails"));
    for (int row = 0; row < table->rowCount(); ++row) shown << table->item(row, 1)->text();
    press(d.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  EXPECT_EQ(shown, (QStringList{QStringLiteral("F/8, 100, 1/500s."), QStringLiteral("F/8, 100, 1/125s."),
                                QStringLiteral("F/8, 100, 1/30s.")}));
}

}  // namespace
}  // namespace vt::app
