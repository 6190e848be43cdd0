// The separate preview window through its real widgets, offscreen, on 32-bit documents: a
// settings change re-renders the view from its own document's panel only, the size level
// and zoom commands, the stored size, the preview switch, the pointer and clicks with a
// stand-in loupe, the histogram payload, hostile stored sizes and a small image.
#include "app/tonemap/qt/ToneMappingPreview.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <memory>

#include "app/shell/MyDocument.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/preview_window_test_support.h"
#include "dispatch/hdr_process.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::NotificationCenter;
using vt::platform::Preferences;

std::vector<std::uint8_t> hdrImage(int w, int h, int shift) {
  std::vector<std::uint8_t> img(4ull * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* row = img.data() + 4ull * w * y;
      row[x] = static_cast<std::uint8_t>(128 + (x + shift) % 128);
      row[w + x] = static_cast<std::uint8_t>(128 + (y * 2) % 128);
      row[2 * w + x] = static_cast<std::uint8_t>(128 + (x + y) % 128);
      row[3 * w + x] = static_cast<std::uint8_t>(124 + (x * 8) / w);
    }
  return img;
}

std::unique_ptr<MyDocument> hdrDocument(int w, int h, int shift = 0) {
  return test::rgbeDocument(w, h, hdrImage(w, h, shift), 1);
}

QByteArray block(const MethodSettings& s) { return QByteArray(reinterpret_cast<const char*>(s.v), 80); }

MethodSettings defaults(int method) {
  MethodSettings s{};
  tmparam_default(method, kKindRgbe, &s);
  return s;
}

// The bytes a preview of these settings shows, rendered by a renderer of its own.
QImage expectedImage(MyDocument& doc, IntSize base, int method, const MethodSettings& s) {
  PreviewRenderer r(PreviewTwin::Separate);
  PreviewDocument d;
  d.width = doc.wImage(), d.height = doc.hImage(), d.spp = 3, d.rowStride = 3 * d.width;
  d.imageDataHDR = doc.imageDataHDR()->bytes();
  r.setDocument(d);
  EXPECT_EQ(r.rebuildBaseInputs(base), 0);
  r.setCurrentSettings(method, s);
  r.processBasePreview(2);
  const PreviewImage& img = r.calculatedBasePreviewRep();
  return QImage(img.pixels.get(), img.w, img.h, img.w * 3, QImage::Format_RGB888).copy();
}

struct ToneMappingPreviewWindow : ::testing::Test {
  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  int panelToken = 0, otherPanel = 0;
  std::vector<QByteArray> histograms;
  int loupesMade = 0, loupeRefreshes = 0;

  void SetUp() override {
    Preferences::standard().setString(QStringLiteral("ShowHistogram"), QStringLiteral("NO"));
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("histoUpdated"), nullptr,
                                                    test::histogramRecorder(&histograms));
    test::countLoupes<ToneMappingPreview>(&loupesMade, &loupeRefreshes);
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(this);
    ToneMappingPreview::setLoupeHooks({}, {});
  }

  ToneMappingPreview* open(MyDocument& doc, const void* source) {
    auto* tp = new ToneMappingPreview(doc);
    doc.addWindowController(tp);
    tp->setSettingsSource(source);
    tp->window();
    return tp;
  }
  void send(const void* from, int method, const MethodSettings& s) {
    QVariantMap info{{"tmMethod", method}, {"tmData", block(s)}, {"isSameCoreTm3Param", 0}};
    NotificationCenter::defaultCenter().post(QStringLiteral("tmSettingsUpdated"), from, info);
  }
};

template <class T>
T* child(ToneMappingPreview* tp, const char* name) {
  return tp->window()->findChild<T*>(QString::fromLatin1(name));
}

TEST_F(ToneMappingPreviewWindow, SettingsZoomSwitchPointerAndClicks) {
  auto doc = hdrDocument(800, 600);
  auto other = hdrDocument(800, 600, 40);
  ToneMappingPreview* tp = open(*doc, &panelToken);
  ToneMappingPreview* tp2 = open(*other, &otherPanel);
  VTPreview* view = tp->previewView();
  ASSERT_NE(view, nullptr);
  // Laid out 600 × 450: level 0 is 600 × 450, the levels run 0..1.
  EXPECT_EQ(tp->renderer().baseSize(), (IntSize{600, 450}));
  EXPECT_EQ(tp->sizeLimits().minLevel, 0);
  EXPECT_EQ(tp->sizeLimits().maxLevel, 1);

  // A settings change of this document's panel re-renders; the other document stays.
  const QImage before2 = tp2->previewView()->image();
  MethodSettings s = defaults(2);
  s[0] = s[0] + 0.5f;
  send(&panelToken, 2, s);
  EXPECT_EQ(view->image(), expectedImage(*doc, {600, 450}, 2, s));
  EXPECT_EQ(tp2->previewView()->image(), before2);
  const QImage shown = view->image();
  send(&otherPanel, 2, defaults(2));
  EXPECT_EQ(view->image(), shown);

  // Zoom plus to the top level, then again: the level stays, the zoom returns to 100 %.
  child<QLineEdit>(tp, "txtPreviewZoom")->setText(QStringLiteral("150"));
  QMetaObject::invokeMethod(child<QLineEdit>(tp, "txtPreviewZoom"), "editingFinished");
  EXPECT_DOUBLE_EQ(tp->previewZoom(), 1.5);
  EXPECT_EQ(tp->previewSize(), (IntSize{800, 600}));  // limited by the image
  QTest::mouseClick(child<QPushButton>(tp, "btnZoomPlus"), Qt::LeftButton);
  EXPECT_EQ(tp->previewSizeLevel(), 1);
  const IntSize top = basePreviewSizeForLevel(1, {600, 450}, {800, 600});
  EXPECT_EQ(top, (IntSize{719, 539}));  // 800 × 0.9f truncated
  EXPECT_EQ(tp->renderer().baseSize(), top);
  EXPECT_FALSE(child<QPushButton>(tp, "btnZoomPlus")->isEnabled());
  tp->clickZoomPlus();
  EXPECT_EQ(tp->previewSizeLevel(), 1);
  EXPECT_DOUBLE_EQ(tp->previewZoom(), 1.0);
  EXPECT_EQ(child<QLineEdit>(tp, "txtPreviewZoom")->text(), "100%");
  EXPECT_EQ(view->image(), expectedImage(*doc, top, 2, s));
  const QVariantMap stored = Preferences::standard().dictionaryForKey(QStringLiteral("TMPreviewSizeSettings"));
  EXPECT_EQ(stored.value("PreviewSizeLevel").toInt(), 1);
  EXPECT_EQ(stored.value("PreviewWidth").toInt(), top.w);
  EXPECT_EQ(stored.value("PreviewHeight").toInt(), top.h);
  EXPECT_DOUBLE_EQ(stored.value("PreviewZoom").toDouble(), 1.0);

  // The preview off: zoom controls disabled, the original shown; a change waits for it.
  child<QCheckBox>(tp, "chkPreview")->setChecked(false);
  EXPECT_FALSE(child<QLineEdit>(tp, "txtPreviewZoom")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(tp, "btnFitToScreen")->isEnabled());
  MethodSettings later = defaults(1);
  send(&panelToken, 1, later);
  EXPECT_NE(view->image(), expectedImage(*doc, top, 1, later));
  histograms.clear();
  child<QCheckBox>(tp, "chkPreview")->setChecked(true);
  EXPECT_EQ(view->image(), expectedImage(*doc, top, 1, later));
  ASSERT_FALSE(histograms.empty());
  EXPECT_EQ(histograms.back().size(), 4096);

  // The pointer: the square follows it; a click makes one loupe, the next refreshes it.
  EXPECT_TRUE(view->hasMouseTracking());
  // Moves as the desktop delivers them: to the window, at window coordinates.
  tp->window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tp->window()));
  auto move = [&](QPointF p) {
    QTest::mouseMove(tp->window()->windowHandle(), view->mapTo(tp->window(), p.toPoint()));
    QCoreApplication::processEvents();
  };
  move({300, 200});
  EXPECT_TRUE(view->showLoupe());
  EXPECT_DOUBLE_EQ(view->loupeRect().width(), 719.0 * 400 / 800);
  // Qt's y = 200 from the top is 539 − 200 from the bottom.
  EXPECT_DOUBLE_EQ(view->loupeRect().y(), 339 - 179.75);
  move({-5, 200});
  EXPECT_FALSE(view->showLoupe());
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(300, 200));
  EXPECT_EQ(loupesMade, 1);
  EXPECT_EQ(view->previewClickedStatus(), 0);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(310, 210));
  EXPECT_EQ(loupesMade, 1);
  EXPECT_EQ(loupeRefreshes, 1);
  // Selection mode: a click does nothing.
  child<QCheckBox>(tp, "chkSelective")->setChecked(true);
  view->setPreviewClicked(1);
  tp->mouseDown({300, 200});
  EXPECT_EQ(view->previewClickedStatus(), 1);
  EXPECT_EQ(loupeRefreshes, 1);
}

TEST_F(ToneMappingPreviewWindow, HostileStoredSizesAndSmallImages) {
  struct Case {
    QVariantMap stored;
    int level;
    double zoom;
  };
  const Case cases[] = {
      {{{"PreviewSizeLevel", "x"}, {"PreviewZoom", QVariantList{1, 2}}}, 0, 1.0},
      {{{"PreviewSizeLevel", 1e300}, {"PreviewZoom", 1.4}, {"PreviewWidth", 1e12}, {"PreviewHeight", -3}}, 0, 1.4},
      {{{"PreviewSizeLevel", 1}, {"PreviewZoom", 0.4}, {"PreviewWidth", 800}, {"PreviewHeight", 800}}, 0, 1.0},
  };
  for (const Case& c : cases) {
    Preferences::standard().setDictionary(QStringLiteral("TMPreviewSizeSettings"), c.stored);
    auto doc = hdrDocument(800, 600);
    ToneMappingPreview* tp = open(*doc, &panelToken);
    EXPECT_EQ(tp->previewSizeLevel(), c.level);  // 800 wide: below 1024, level 0
    EXPECT_DOUBLE_EQ(tp->previewZoom(), c.zoom);
    EXPECT_EQ(tp->renderer().baseSize(), (IntSize{600, 450}));
  }
  // 400 × 294: no pointer tracking and no loupe.
  auto small = hdrDocument(400, 294);
  ToneMappingPreview* tp = open(*small, &panelToken);
  VTPreview* view = tp->previewView();
  EXPECT_FALSE(view->hasMouseTracking());
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(loupesMade, 0);
  EXPECT_EQ(view->previewClickedStatus(), 0);
  // Images with a side below 5 open without a crash.
  for (IntSize size : {IntSize{1, 40}, IntSize{3, 3}}) {
    auto tiny = hdrDocument(size.w, size.h);
    ToneMappingPreview* t = open(*tiny, &panelToken);
    send(&panelToken, 2, defaults(2));
    EXPECT_NE(t->previewView(), nullptr);
  }
}

// Start-up placement on a 1440 × 900 screen whose top 25 points are taken: beside the
// stand-in settings panel, at the stored corner, or, for a corner off the screen, at the
// best fit right of the stand-in panel.
TEST_F(ToneMappingPreviewWindow, StartUpPlacement) {
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)});
  Preferences& prefs = Preferences::standard();
  auto doc = hdrDocument(800, 600);
  // (30 + 240 + 1, 875 − 30) from the bottom left is (271, 55) from the top left: the
  // corner of the window's frame.
  EXPECT_EQ(vt::platform::frameOf(open(*doc, &panelToken)->window()).topLeft(), QPoint(271, 55));
  prefs.setArray(QStringLiteral("TopLeftTMPreviewWindow"), {100.0, 700.0});
  EXPECT_EQ(vt::platform::frameOf(open(*doc, &panelToken)->window()).topLeft(), QPoint(100, 200));
  // Off the screen to the right: the stand-in settings panel (248 wide at the stored corner)
  // leaves the best fit at its right edge.
  prefs.setArray(QStringLiteral("TMSettingsDialogTopLeft"), {40.0, 800.0});
  prefs.setArray(QStringLiteral("TopLeftTMPreviewWindow"), {5000.0, 700.0});
  QWidget* w = open(*doc, &panelToken)->window();
  EXPECT_EQ(vt::platform::frameOf(w).x(), 40 + 248);
  EXPECT_GE(vt::platform::frameOf(w).y(), 25);  // under the visible top
  EXPECT_LT(vt::platform::frameOf(w).y(), 900);
  // A hostile stored corner counts as absent.
  prefs.setArray(QStringLiteral("TopLeftTMPreviewWindow"), {QStringLiteral("x"), 700.0});
  EXPECT_EQ(vt::platform::frameOf(open(*doc, &panelToken)->window()).topLeft(), QPoint(30 + 240 + 1, 55));
  vt::platform::setScreenOverrideForTesting(std::nullopt);
}

}  // namespace
}  // namespace vt::app::tonemap
