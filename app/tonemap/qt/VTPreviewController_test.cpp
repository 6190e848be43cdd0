// The preview inside the single window, through the real settings panel of flavour 1 and
// its widgets (offscreen) on a 32-bit document: the picture follows the panel and equals
// a render of the same settings, the size-level buttons, the zoom slider, the fit button
// and the preview switch act on it, the stored size, the histogram payload, the pointer and
// clicks reaching it through the window, and a failed size change that leaves everything
// as it was.
#include "app/tonemap/qt/VTPreviewController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include <cstring>
#include <memory>

#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/preview_window_test_support.h"
#include "foundation/alloc.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::NotificationCenter;
using vt::platform::Preferences;

using namespace test;

std::unique_ptr<MyDocument> hdrDocument(int w, int h) {
  std::vector<std::uint8_t> img(4ull * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* row = img.data() + 4ull * w * y;
      row[x] = static_cast<std::uint8_t>(128 + x % 128);
      row[w + x] = static_cast<std::uint8_t>(128 + (y * 2) % 128);
      row[2 * w + x] = static_cast<std::uint8_t>(128 + (x + y) % 128);
      row[3 * w + x] = static_cast<std::uint8_t>(124 + (x * 8) / w);
    }
  return rgbeDocument(w, h, img, 1);
}

// A picture rendered by a renderer of its own from the same document and settings.
QImage expectedImage(MyDocument& doc, IntSize base, int method, const QByteArray& block) {
  PreviewRenderer r(PreviewTwin::Embedded);
  r.setDocument(previewDocumentOf(doc, false));
  EXPECT_EQ(r.rebuildBaseInputs(base, tm3BasePreviewSize(base, {doc.wImage(), doc.hImage()})), 0);
  MethodSettings s{};
  EXPECT_EQ(block.size(), 80);
  std::memcpy(s.v, block.constData(), sizeof s.v);
  r.setCurrentSettings(method, s);
  r.processBasePreview(2);
  return previewQImage(r.calculatedBasePreviewRep());
}

struct SingleWindowPreview : SingleWindowTest {
  std::vector<QByteArray> histograms;
  int loupesMade = 0, loupeRefreshes = 0;
  std::vector<bool> loupeClosedCalls;

  void SetUp() override {
    SingleWindowTest::SetUp();
    countLoupes<VTPreviewController>(&loupesMade, &loupeRefreshes);
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(this);
    SingleWindowTest::TearDown();
  }

  void open(int w, int h) {
    doc = hdrDocument(w, h);
    makePanel();
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("histoUpdated"), &panel->panel().model(),
                                                    histogramRecorder(&histograms));
    showWithPreview([this](bool closed) { loupeClosedCalls.push_back(closed); });
  }
  // A method chosen from the window's pop-up.
  void chooseMethod(const char* title) {
    auto* methods = outlet<QComboBox>("cmbMethod");
    ASSERT_NE(methods, nullptr);
    const int i = methods->findText(QString::fromLatin1(title));
    ASSERT_GE(i, 0);
    methods->setCurrentIndex(i);
    emit methods->activated(i);
  }
  QByteArray block(int method) { return panel->panel().model().storedBlock(method); }
};

TEST_F(SingleWindowPreview, ShowsTheCurrentSettingsAndFollowsEveryChange) {
  open(640, 480);
  VTPreview* v = view();
  ASSERT_NE(v, nullptr);
  // The view as laid out is 600 × 500: level 0 of a 640 × 480 image is 600 × 450.
  EXPECT_EQ(preview->renderer().baseSize(), (IntSize{600, 450}));
  EXPECT_EQ(preview->renderer().curMethod(), 2);
  EXPECT_EQ(v->size(), QSize(600, 450));
  ASSERT_FALSE(v->image().isNull());
  EXPECT_EQ(v->image(), expectedImage(*doc, {600, 450}, 2, block(2)));

  // Another method from the window's pop-up: the picture changes to that method's render.
  const QImage before = v->image();
  chooseMethod("Ruridez Uvozozor");
  EXPECT_EQ(preview->renderer().curMethod(), 1);
  EXPECT_NE(v->image(), before);
  EXPECT_EQ(v->image(), expectedImage(*doc, {600, 450}, 1, block(1)));
  ASSERT_FALSE(histograms.empty());
  EXPECT_EQ(histograms.back().size(), 4096);
}

TEST_F(SingleWindowPreview, SizeZoomFitAndSwitchThroughTheWindowsControls) {
  open(1600, 1200);
  VTPreview* v = view();
  // Levels 0 to 5; at the lowest, minus keeps the level.
  EXPECT_EQ(preview->sizeLimits().minLevel, 0);
  EXPECT_EQ(preview->sizeLimits().maxLevel, 5);
  QTest::mouseClick(outlet<QAbstractButton>("btnZoomMinus"), Qt::LeftButton);
  EXPECT_EQ(preview->previewSizeLevel(), 0);  // already at the lowest level
  QTest::mouseClick(outlet<QAbstractButton>("btnZoomPlus"), Qt::LeftButton);
  EXPECT_EQ(preview->previewSizeLevel(), 1);
  const IntSize one = basePreviewSizeForLevel(1, {600, 500}, {1600, 1200});
  EXPECT_EQ(preview->renderer().baseSize(), one);
  EXPECT_EQ(preview->tm3BasePreviewSize(), tm3BasePreviewSize(one, {1600, 1200}));
  EXPECT_EQ(v->image(), expectedImage(*doc, one, 2, block(2)));
  QVariantMap stored = Preferences::standard().dictionaryForKey(QStringLiteral("VTPreviewSizeSettings"));
  EXPECT_EQ(stored.value("PreviewSizeLevel").toInt(), 1);
  EXPECT_EQ(stored.value("PreviewWidth").toInt(), one.w);
  EXPECT_EQ(stored.value("PreviewHeight").toInt(), one.h);

  // The zoom slider scales the display without rendering again.
  const QImage shown = v->image();
  outlet<VTSlider>("sldPreviewZoom")->setValue(150);
  EXPECT_DOUBLE_EQ(preview->previewZoom(), 1.5);
  EXPECT_EQ(outlet<QLineEdit>("txtPreviewZoom")->text(), "150%");
  EXPECT_EQ(preview->previewSize(), displayedPreviewSize(one, 1.5, {1600, 1200}));
  EXPECT_EQ(v->size(), QSize(preview->previewSize().w, preview->previewSize().h));
  EXPECT_EQ(v->image(), shown);
  // The scroll view grows no further than the window allows and stays inside it.
  auto* scroll = outlet<QScrollArea>("scrollPreview");
  EXPECT_LE(scroll->geometry().right(), outlet<QWidget>("scrollThumbnails")->x());
  // Zoom minus: one level down, back to 100 %.
  QTest::mouseClick(outlet<QAbstractButton>("btnZoomMinus"), Qt::LeftButton);
  EXPECT_EQ(preview->previewSizeLevel(), 0);
  EXPECT_DOUBLE_EQ(preview->previewZoom(), 1.0);
  EXPECT_EQ(outlet<VTSlider>("sldPreviewZoom")->value(), 100);

  // A typed zoom is compared with the zoom shown: after the slider took the preview back
  // from a typed 150 % to 100 %, typing 150 again zooms again.
  auto typeZoom = [&](const char* text) {
    auto* field = outlet<QLineEdit>("txtPreviewZoom");
    field->setText(QString::fromLatin1(text));
    emit field->editingFinished();
  };
  typeZoom("150");
  EXPECT_DOUBLE_EQ(preview->previewZoom(), 1.5);
  outlet<VTSlider>("sldPreviewZoom")->setValue(100);
  EXPECT_DOUBLE_EQ(preview->previewZoom(), 1.0);
  typeZoom("150");
  EXPECT_DOUBLE_EQ(preview->previewZoom(), 1.5);
  outlet<VTSlider>("sldPreviewZoom")->setValue(100);

  // Fit to the window: the long side fills the room left of the thumbnails.
  QTest::mouseClick(outlet<QAbstractButton>("btnFitToScreen"), Qt::LeftButton);
  const IntSize fitted = preview->renderer().baseSize();
  EXPECT_EQ(fitted.w, panel->window()->width() - 460 - 10 - 156 - 6);
  EXPECT_EQ(fitted.h, fitted.w * 1200 / 1600);
  EXPECT_EQ(v->image(), expectedImage(*doc, fitted, 2, block(2)));

  // The preview switch: off shows the original and disables the zoom; a change made while
  // off is shown when it comes back on.
  outlet<QAbstractButton>("chkPreview")->setChecked(false);
  EXPECT_FALSE(outlet<QWidget>("sldPreviewZoom")->isEnabled());
  EXPECT_FALSE(outlet<QWidget>("btnFitToScreen")->isEnabled());
  chooseMethod("Zevadizu Zuruvavuz");
  EXPECT_EQ(preview->renderer().curMethod(), 3);
  const QImage zevadizu = expectedImage(*doc, fitted, 3, block(3));
  EXPECT_NE(v->image(), zevadizu);
  histograms.clear();
  outlet<QAbstractButton>("chkPreview")->setChecked(true);
  EXPECT_TRUE(outlet<QWidget>("sldPreviewZoom")->isEnabled());
  EXPECT_EQ(v->image(), zevadizu);
  EXPECT_EQ(histograms.size(), 1u);
}

TEST_F(SingleWindowPreview, TheWindowsPointerReachesThePreview) {
  open(800, 600);
  VTPreview* v = view();
  QWidget* w = panel->window();
  EXPECT_TRUE(w->hasMouseTracking());  // both sides above 400
  // Moves as the desktop delivers them: to the window, at window coordinates.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  auto move = [&](QPoint inView) {
    QTest::mouseMove(w->windowHandle(), v->mapTo(w, inView));
    QCoreApplication::processEvents();
  };
  // Level 0 is 600 × 450: the square of the loupe's 400 pixels is 300 wide, kept inside.
  move({100, 100});
  EXPECT_TRUE(v->showLoupe());
  EXPECT_DOUBLE_EQ(v->loupeRect().width(), 600.0 * 400 / 800);
  EXPECT_DOUBLE_EQ(v->loupeRect().x(), 0);
  EXPECT_DOUBLE_EQ(v->loupeRect().y(), 450 - 300);
  move({-20, 100});  // onto the controls left of the preview
  EXPECT_FALSE(v->showLoupe());

  // A click on the preview makes one loupe and tells the panel; the next refreshes it.
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(loupesMade, 1);
  EXPECT_EQ(loupeClosedCalls, std::vector<bool>{false});
  EXPECT_EQ(v->previewClickedStatus(), 0);
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(310, 210));
  EXPECT_EQ(loupesMade, 1);
  EXPECT_EQ(loupeRefreshes, 1);
  // With the preview off the pointer does nothing.
  outlet<QAbstractButton>("chkPreview")->setChecked(false);
  EXPECT_FALSE(w->hasMouseTracking());
  QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(loupeRefreshes, 1);
}

TEST_F(SingleWindowPreview, SmallImagesAreNotTracked) {
  open(400, 294);
  EXPECT_FALSE(panel->window()->hasMouseTracking());
  QTest::mouseClick(view(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(loupesMade, 0);
  EXPECT_EQ(view()->image(), expectedImage(*doc, preview->renderer().baseSize(), 2, block(2)));
}

TEST_F(SingleWindowPreview, AFailedSizeChangeKeepsLevelSizesAndPicture) {
  open(1600, 1200);
  const QImage shown = view()->image();
  const IntSize base = preview->renderer().baseSize();
  prompts.expectAlert(0);
  vt::hooks::set_alloc_failures(1, -1);
  QTest::mouseClick(outlet<QAbstractButton>("btnZoomPlus"), Qt::LeftButton);
  vt::hooks::set_alloc_failures(0);
  ASSERT_FALSE(prompts.records().empty());
  EXPECT_EQ(prompts.records().back().message, "Could not resize preview.\n\nError code returned is -4");
  EXPECT_EQ(preview->previewSizeLevel(), 0);
  EXPECT_EQ(preview->renderer().baseSize(), base);
  EXPECT_EQ(view()->image(), shown);
  EXPECT_TRUE(outlet<QAbstractButton>("btnZoomPlus")->isEnabled());
  // The next change renders at the old size.
  chooseMethod("Ruridez Uvozozor");
  EXPECT_EQ(view()->image(), expectedImage(*doc, base, 1, block(1)));
}

}  // namespace
}  // namespace vt::app::tonemap
