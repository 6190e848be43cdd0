// The histogram panel and view: column-to-bin mapping, line heights, display maximum and the
// read-outs under the pointer; the panel driven by "histoUpdated" through its widgets.
#include "app/shell/HistoSettings.h"

#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <optional>

#include "app/shell/HistoLumView.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/notification_center.h"

namespace vt::app {
namespace {

TEST(HistoLumViewModel, ColumnsMapToBins) {
  for (int l = 0; l < 256; ++l) EXPECT_EQ(histoColumnBin(l, 256.0f), l);
  for (int l : {0, 1, 2, 63, 127}) EXPECT_EQ(histoColumnBin(l, 128.0f), static_cast<int>(l * 255.0f / 127.0f + 0.5f));
  EXPECT_EQ(histoColumnBin(127, 128.0f), 255);
  EXPECT_EQ(histoColumnBin(1, 128.0f), 2);  // about every second bin
}

TEST(HistoLumViewModel, HeightsScaleClipAndSkipEmptyBins) {
  HistoCounts c{};
  c[0] = 0;
  c[1] = 10;
  c[2] = 300;  // far above the display maximum: clipped
  const auto h = histoColumnHeights(c, 100, 256.0f, 101.0f);
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[0], 0.0f);
  EXPECT_FLOAT_EQ(h[1], 10 * 1.0f + 1);  // ys = (101 - 1) / 100
  EXPECT_FLOAT_EQ(h[2], 101.0f);
  EXPECT_TRUE(histoColumnHeights(c, 0, 256.0f, 101.0f).empty());
}

TEST(HistoSettingsModel, DisplayMaxFollowsLargestCountBelowFivePercent) {
  HistoCounts c{};
  c[10] = 300000;  // 30 % of the pixels
  c[20] = 49999;
  c[30] = 50000;  // exactly 5 %: not below
  c[40] = 600000 - 49999 - 50000;
  EXPECT_EQ(histoDisplayMax(c, 1000000), 49999);
  EXPECT_EQ(histoDisplayMax(HistoCounts{}, 0), 1);
}

// A view 240 points wide at window x 4, its bottom 22 points above the window's.
const QRectF kReadoutView(4, 22, 240, 100);

TEST(HistoSettingsModel, ReadoutGeometryAndPercentile) {
  HistoCounts c{};
  c[0] = 7;
  c[10] = 250000 - 7;
  c[64] = 1000;
  c[255] = 1000000 - 250000 - 1000;
  auto r = histoReadout(4, 30, kReadoutView, c, 1000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, 0);
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(r->percentile, "0.00");
  r = histoReadout(243, 30, kReadoutView, c, 1000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, 255);
  // Each column reads the level the view draws there: column 60 draws level 64.
  ASSERT_EQ(histoColumnBin(60, 240.0f), 64);
  r = histoReadout(4 + 60.5, 30, kReadoutView, c, 1000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, 64);
  EXPECT_EQ(r->percentile, "25.00");
  for (int column = 0; column < 240; ++column)
    EXPECT_EQ(histoReadout(4 + column, 30, kReadoutView, c, 1000000)->level, histoColumnBin(column, 240.0f)) << column;
  for (auto [x, y] : {std::pair{3.9, 30.0}, {244.0, 30.0}, {100.0, 21.9}, {100.0, 122.1}})
    EXPECT_FALSE(histoReadout(x, y, kReadoutView, c, 1000000)) << x << "," << y;
}

TEST(HistoSettingsModel, LargeCountsAndEmptyTotals) {
  // Sums past 2^31 stay exact; a zero pixel count gives no percentile rather than a division.
  HistoCounts c{};
  c[0] = 2000000000;
  c[1] = 2000000000;
  auto r = histoReadout(4 + 2, 30, kReadoutView, c, 4000000000LL);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, 2);
  EXPECT_EQ(r->percentile, "100.00");
  r = histoReadout(4, 30, kReadoutView, HistoCounts{}, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->percentile.isEmpty());
}

TEST(HistoSettingsModel, SplitsThePreviewBlock) {
  QByteArray block(4096, 0);
  const std::int32_t v[4] = {11, 22, 33, 44};
  for (int q = 0; q < 4; ++q) std::memcpy(block.data() + q * 1024 + 5 * 4, &v[q], 4);
  const auto parts = splitPreviewHistograms(block);
  ASSERT_TRUE(parts);
  for (int q = 0; q < 4; ++q) EXPECT_EQ((*parts)[q][5], v[q]);
  EXPECT_FALSE(splitPreviewHistograms(QByteArray(4095, 0)));
}

// The panel (260 x 300) beside the tone-mapping windows: never over the settings or the
// preview, always on the visible screen.
TEST(HistoSettingsModel, ThePanelOpensBesideTheSettingsAndOnTheScreen) {
  const QSize panel(260, 300);
  struct Row {
    const char* what;
    QRect visible, settings;
    std::optional<QRect> preview;
    QPoint want;
  } const rows[] = {
      // Separate windows: settings at the left, the preview right of it: right of the preview,
      // the bottoms aligned.
      {"separate 1920", {0, 0, 1920, 1160}, {0, 0, 420, 900}, QRect(430, 0, 1000, 700), {1440, 390}},
      // The preview reaches the screen's right edge: right of the settings, below the preview.
      {"separate 1366", {0, 0, 1366, 728}, {0, 0, 420, 728}, QRect(430, 0, 936, 400), {430, 418}},
      // The single window: right of it when the screen has room.
      {"single 1920", {0, 0, 1920, 1160}, {100, 50, 1400, 900}, std::nullopt, {1510, 640}},
      // The single window fills the screen: its bottom-right corner, on screen.
      {"single 1366", {0, 0, 1366, 728}, {0, 0, 1366, 728}, std::nullopt, {1106, 418}},
  };
  for (const Row& r : rows) {
    const QPoint p = histoPanelPlace(panel, r.settings, r.preview, r.visible);
    const QRect placed(p, panel);
    EXPECT_TRUE(r.visible.contains(placed)) << r.what;
    if (!r.settings.contains(r.visible)) {
      EXPECT_FALSE(placed.intersects(r.settings)) << r.what;
      if (r.preview) EXPECT_FALSE(placed.intersects(*r.preview)) << r.what;
    }
    EXPECT_EQ(p, r.want) << r.what << ": " << p.x() << ", " << p.y();
  }
}

class HistoSettingsWindow : public test::ShellTest {};

QByteArray previewBlock(std::int32_t lumBig, std::int32_t red5) {
  QByteArray block(4096, 0);
  auto put = [&](int q, int bin, std::int32_t v) { std::memcpy(block.data() + (q * 256 + bin) * 4, &v, 4); };
  put(0, 0, 100);
  put(0, 64, lumBig);
  put(0, 128, 1000000 - 100 - lumBig);
  put(1, 5, red5);
  return block;
}

TEST_F(HistoSettingsWindow, FollowsHistoUpdatedAndReadsUnderThePointer) {
  HistoSettings panel;
  const int source = 0;  // stands for the preview window's controller
  auto& center = vt::platform::NotificationCenter::defaultCenter();
  center.addObserver(&panel, QStringLiteral("histoUpdated"), &source,
                     [&](const vt::platform::Notification& n) { panel.receiveUpdateHistoNotif(n); });
  panel.showWindow();
  center.post(QStringLiteral("histoUpdated"), &source,
              {{QStringLiteral("histoData"), previewBlock(30000, 9)}, {QStringLiteral("updateHistMax"), QStringLiteral("YES")}});
  EXPECT_EQ(panel.pixelsCount(), 1000000);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(panel.view(c)->histMax(), 30000);
  EXPECT_FALSE(panel.view(0)->curHistoPath().empty());

  // The pointer over the luminance view's first column reads level 0.
  HistoLumView* v = panel.view(0);
  const QPoint inView(0, v->mapFrom(panel.window(), QPoint(0, panel.window()->height() - 40)).y());
  QTest::mouseMove(v, inView);
  EXPECT_EQ(panel.txtLevel()->text(), "0");
  EXPECT_EQ(panel.txtCount()->text(), "100");
  EXPECT_EQ(panel.txtPercentile()->text(), "0.00");

  // Another tab reads and draws the selected channel in its colour; the pixel count stays
  // the first histogram's.
  panel.tabChannel()->setCurrentIndex(1);
  EXPECT_EQ(panel.currentHisto(), 1);
  EXPECT_EQ(panel.view(1)->clr(), 1);
  EXPECT_EQ(panel.histoData()[5], 9);
  center.post(QStringLiteral("histoUpdated"), &source,
              {{QStringLiteral("histoData"), QByteArray(4096, 0)}, {QStringLiteral("updateHistMax"), QStringLiteral("YES")}});
  EXPECT_EQ(panel.pixelsCount(), 1000000);
  EXPECT_EQ(panel.view(0)->histMax(), 1);

  // Closing stores the top-left corner.
  panel.performClose();
  const QVariantList tl = prefs().arrayForKey(QStringLiteral("TopLeftHistoSettingsWindow"));
  EXPECT_EQ(tl.size(), 2);
  center.removeObserver(&panel);
}

}  // namespace
}  // namespace vt::app
